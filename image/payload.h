// The compressed kernel that travels in the image.
#pragma once

#include "image/layout.h"
#include "image/pointer_words.h"

#include <cstdint>

extern "C" {

// The XZ stream and, as the last bytes before `xz_payload_end`, its size word.
VIA_POINTER_WORD extern const uint8_t xz_payload[];
VIA_POINTER_WORD extern const uint8_t xz_payload_end[];

// The size of the decoded kernel: little-endian, at whatever alignment the stream happens to end.
extern const uint8_t payload_size_word[SIZE_WORD_BYTES];
}
