// All that the UEFI loader sees of the start-up.
#pragma once

#include <cstdint>

// Decodes the kernel to `destination` and enters it. Boot services must be gone.
extern "C" [[noreturn]] void startup_from_uefi(uint32_t destination, const void* devicetree, uint32_t devicetree_size);
