/*
 * Lays out the UEFI record of a loaded program and gives its load options as a span.
 */
#pragma once

#include "uefi/firmware/types.h"

#include <span>

struct loaded_image_protocol {
    static constexpr guid id{0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

    uint32_t revision;
    handle parent_handle;
    void* system_table;
    handle device_handle;
    device_path_node* file_path;
    void* reserved;
    uint32_t load_options_size; // in bytes
    const char16_t* load_options; // need not end in a NUL
};
static_assert(offsetof(loaded_image_protocol, load_options) == 28);

inline std::span<const char16_t> load_option_units(const char16_t* options, uint32_t size)
{
    // A null pointer gives an empty span whatever the size, and an odd last byte is dropped: 7
    // bytes make 3 units.
    return {options, options == nullptr ? 0 : size / sizeof(char16_t)};
}
