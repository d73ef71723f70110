/*
 * Lays out the UEFI graphics protocol, from which a caller reaches the current mode, its
 * framebuffer and the format of its pixels.
 */
#pragma once

#include "uefi/firmware/types.h"

enum class pixel_layout : int32_t {
    rgb = 0,
    bgr = 1,
    bit_mask = 2,
    blt_only = 3, // no framebuffer
};

// They mean something only when the format is bit_mask.
struct pixel_masks {
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t reserved;
};

struct graphics_mode_info {
    uint32_t version;
    uint32_t horizontal_resolution;
    uint32_t vertical_resolution;
    pixel_layout pixel_format;
    pixel_masks pixel_information;
    // It can exceed the horizontal resolution, so rows must be stepped by this and not by the
    // visible width.
    uint32_t pixels_per_scan_line;
};
static_assert(sizeof(graphics_mode_info) == 36);

struct graphics_mode {
    uint32_t max_mode; // how many there are
    uint32_t mode;
    graphics_mode_info* info;
    size_t size_of_info;
    uint64_t frame_buffer_base;
    size_t frame_buffer_size;
};
// Four fields of 4 bytes end exactly at 16, so the 64-bit address needs no padding before it.
static_assert(offsetof(graphics_mode, frame_buffer_base) == 16);

struct graphics_output_protocol {
    static constexpr guid id{0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

    status (*query_mode)(graphics_output_protocol* self, uint32_t mode, size_t* size, graphics_mode_info** info);
    status (*set_mode)(graphics_output_protocol* self, uint32_t mode);
    void* blt;
    graphics_mode* mode;
};
