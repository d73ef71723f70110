/*
 * Lays out the UEFI protocols for reading files. The path runs from open_volume() to the root
 * directory, then through its open() to a file, whose get_info() and read() fill the caller's
 * buffers until close().
 */
#pragma once

#include "uefi/firmware/types.h"

// The file's name follows this record.
struct file_info {
    static constexpr guid id{0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

    // Counts this record and the name after it, while file_size counts the file's contents.
    uint64_t size;
    uint64_t file_size;
    uint64_t physical_size;
    uint8_t create_time[16];
    uint8_t last_access_time[16];
    uint8_t modification_time[16];
    uint64_t attribute;
};
static_assert(sizeof(file_info) == 80);

enum class file_mode : uint64_t { read = 1 };

struct file_protocol {
    uint64_t revision;
    status (*open)(file_protocol* self, file_protocol** opened, const char16_t* name, file_mode mode, uint64_t flags);
    status (*close)(file_protocol* self);
    void* remove;
    // `size` goes in as the room in the buffer and comes back as the bytes read.
    status (*read)(file_protocol* self, size_t* size, void* buffer);
    void* write;
    void* get_position;
    void* set_position;
    status (*get_info)(file_protocol* self, const guid* kind, size_t* size, void* buffer);
};
// 8 bytes of revision and seven pointers of 4 make 36.
static_assert(offsetof(file_protocol, get_info) == 36);

struct simple_file_system_protocol {
    static constexpr guid id{0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

    uint64_t revision;
    status (*open_volume)(simple_file_system_protocol* self, file_protocol** root);
};
