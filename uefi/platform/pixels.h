// What a graphics mode says about its pixels.
#pragma once

#include "uefi/firmware/graphics_output.h"

// Whether a kernel can draw in it without the firmware.
constexpr bool is_usable(pixel_layout layout)
{
    return layout <= pixel_layout::bit_mask;
}

// The lowest set bit, and how far it is from there to the highest, both included. An empty mask gives 0 and 0.
constexpr void mask_to_position_and_size(uint32_t mask, uint8_t* position, uint8_t* size)
{
    for (*position = 0; mask != 0 && (mask & 1) == 0; mask >>= 1)
        ++*position;
    for (*size = 0; mask != 0; mask >>= 1)
        ++*size;
}

// The depth by which modes are compared: all that the masks span, with any gaps between them.
constexpr uint8_t mode_pixel_depth(pixel_layout layout, pixel_masks masks)
{
    uint8_t position = 0;
    uint8_t depth = 32;
    if (layout == pixel_layout::bit_mask)
        mask_to_position_and_size(masks.red | masks.green | masks.blue | masks.reserved, &position, &depth);
    return depth;
}
