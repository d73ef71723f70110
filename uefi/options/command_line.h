#pragma once

#include "uefi/firmware/loaded_image.h"

constexpr uint32_t longest_command_line = 1023;

// The load options as UTF-8, in a pool block that the caller owns, or null. `size` counts the NUL too.
// A line that is too long is cut at its last blank outside double quotes, so that the kernel gets no half option.
[[nodiscard]] char* command_line_from_load_options(const loaded_image_protocol* image, int32_t* size);
