#pragma once

#include <cstddef>
#include <cstdint>

// Decodes a payload, that is an XZ stream and its size word, to `out`, and writes no more than that word allows.
// Returns 0, or tells `error` what went wrong and returns -1. The heap must be set up.
[[nodiscard]] int xz_unpack_to_buffer(const uint8_t* in, size_t in_size, uint8_t* out, void (*error)(const char* text));
