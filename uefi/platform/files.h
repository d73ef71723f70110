#pragma once

#include "uefi/firmware/loaded_image.h"

// Reads every file that the load options name after `prefix` (of `prefix_size` bytes), from the volume that we were
// loaded from, back to back into one block of pages: below `soft_limit` if there is room, else below `hard_limit`.
// With no such file, address and size are 0. After a failure nothing stays open or allocated.
status load_files_from_option(const loaded_image_protocol* image, const char16_t* prefix, int32_t prefix_size,
    uint32_t soft_limit, uint32_t hard_limit, uint32_t* load_addr, uint32_t* load_size);
