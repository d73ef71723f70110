// Configuration tables in which the firmware describes itself and the board.
#pragma once

#include "uefi/firmware/types.h"

constexpr guid devicetree_table_guid{0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// The two halves form one 64-bit attribute field, and non_executable_pe_data is a bit of the
// lower.
struct properties_table {
    static constexpr guid id{0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
    static constexpr uint32_t non_executable_pe_data = 1U << 0;

    uint32_t version;
    uint32_t length;
    uint32_t memory_protection_low;
    uint32_t memory_protection_high;
};

// Each bit of runtime_services_supported stands for a service that still works after boot services
// end; set_virtual_address_map is one such bit.
struct rt_properties_table {
    static constexpr guid id{0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
    static constexpr uint32_t set_virtual_address_map = 1U << 7;

    uint16_t version;
    uint16_t length;
    uint32_t runtime_services_supported;
};
