#pragma once

#include "uefi/firmware/types.h"

struct load_file2_protocol {
    static constexpr guid id{0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

    status (*load_file)(
        load_file2_protocol* self, const device_path_node* path, bool boot_policy, size_t* size, void* buffer);
};

// A whole device path that names a medium by nothing but a GUID.
struct vendor_media_path {
    device_path_node media{.type = 0x04, .subtype = 0x03, .length = sizeof(device_path_node) + sizeof(guid)};
    guid vendor;
    device_path_node end{.type = 0x7f, .subtype = 0xff, .length = sizeof(device_path_node)};
};
static_assert(sizeof(vendor_media_path) == 24);
