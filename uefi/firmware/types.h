// The words that all of UEFI is written in, as they are on a 32-bit processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(sizeof(void*) == 4, "every layout here is the 32-bit one");

enum class [[nodiscard]] status : uint32_t{
    success = 0,
    load_error = 0x80000001,
    invalid_parameter = 0x80000002,
    unsupported = 0x80000003,
    buffer_too_small = 0x80000005,
    out_of_resources = 0x80000009,
    not_found = 0x8000000e,
    timeout = 0x80000012,
};

// Warnings count as failures.
constexpr bool failed(status result)
{
    return result != status::success;
}

// For a failure that nothing could be done about.
constexpr void ignore(status /*result*/) { }

struct guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(guid) == 16);

inline bool operator==(const guid& left, const guid& right)
{
    return memcmp(&left, &right, sizeof left) == 0;
}

using handle = struct opaque_handle*;
using event_handle = struct opaque_event*;

struct device_path_node {
    uint8_t type;
    uint8_t subtype;
    uint16_t length;
};

constexpr uint32_t page_size = 4096;

enum class memory_type : uint32_t {
    loader_data = 2,
    runtime_services_data = 6,
    conventional = 7,
    acpi_reclaim = 9,
};

enum class allocate_type : uint32_t {
    max_address = 1,
    address = 2,
};

// The firmware chooses the distance between descriptors, so they cannot be trusted to lie on 8-byte boundaries.
struct [[gnu::packed, gnu::aligned(4)]] memory_descriptor
{
    static constexpr uint64_t runtime_attribute = 1ULL << 63;

    memory_type type;
    uint32_t padding;
    uint64_t physical_start;
    uint64_t virtual_start;
    uint64_t number_of_pages;
    uint64_t attribute;
};
static_assert(offsetof(memory_descriptor, physical_start) == 8 && sizeof(memory_descriptor) == 40);

constexpr bool is_runtime(const memory_descriptor& region)
{
    return (region.attribute & memory_descriptor::runtime_attribute) != 0;
}
