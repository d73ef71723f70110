/*
 * Derives four colours from the table's channel layout and paints the framebuffer pixel by pixel.
 */
#include "demo/screen.h"

#include "common/address.h"

#include <cstring>

void draw_quarters(const framebuffer_info_table& screen)
{
    // Position 16 and size 8 give 0xff0000.
    const auto channel = [](uint32_t position, uint32_t size) { return ((1U << size) - 1) << position; };
    const uint32_t red = channel(screen.red_position, screen.red_size);
    const uint32_t green = channel(screen.green_position, screen.green_size);
    const uint32_t blue = channel(screen.blue_position, screen.blue_size);
    const uint32_t colours[2][2] = {{red, green}, {blue, red | green | blue}};

    // In little-endian order, a colour's first pixel_size bytes are its low ones.
    const uint32_t pixel_size = screen.depth / 8;
    for (uint32_t y = 0; y < screen.height; ++y) {
        // A line may be longer than its visible pixels, so each start is computed from
        // line_length.
        auto* pixel = pointer_to<uint8_t>(screen.base_low + y * screen.line_length);
        for (uint32_t x = 0; x < screen.width; ++x, pixel += pixel_size)
            memcpy(pixel, &colours[y < screen.height / 2 ? 0 : 1][x < screen.width / 2 ? 0 : 1], pixel_size);
    }
}
