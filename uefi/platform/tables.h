// The configuration tables that we publish. Kernels rely on these layouts; docs/protocol.md describes them.
#pragma once

#include "uefi/firmware/types.h"

constexpr guid processor_mode_table_guid{0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

// Filled in two steps: the entry fields before the table is installed, the exit fields after boot
// services have ended.
struct processor_mode_record {
    uint32_t entry_cpsr;
    uint32_t entry_sctlr;
    uint32_t exit_cpsr;
    uint32_t exit_sctlr;
};
static_assert(sizeof(processor_mode_record) == 16);

constexpr guid memreserve_table_guid{0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

struct memreserve_entry {
    int32_t size; // slots that follow
    int32_t count; // slots in use
    // 0 when no entry follows, as in the one that we publish.
    uint64_t next;
};
static_assert(sizeof(memreserve_entry) == 16);

constexpr guid random_seed_table_guid{0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

struct random_seed_table {
    // Counts the bytes in `seed` and not this field: 32 fresh and 32 carried bytes give 64.
    uint32_t size;
    uint8_t seed[];
};
static_assert(sizeof(random_seed_table) == 4);

constexpr guid tpm_log_table_guid{0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// Its three bytes of padding end up behind the log, as zeros.
struct tpm_log_table {
    // The length of the log alone, without the fields before it.
    uint32_t size;
    // A length in bytes, not a number of events. The final events themselves are not copied into
    // `log`.
    uint32_t final_events_bytes;
    // Holds the numeric value of the log's event_log_format.
    uint8_t version;
    uint8_t log[];
};
static_assert(offsetof(tpm_log_table, log) == 9 && sizeof(tpm_log_table) == 12);

constexpr guid framebuffer_info_table_guid{
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// Packed, because framebuffer_flags lies at offset 54 and base_high at 58. With natural alignment
// both would move up by two bytes.
struct [[gnu::packed]] framebuffer_info_table {
    static constexpr uint8_t uefi_video = 0x70;
    static constexpr uint32_t flag_always = 1U << 0;
    static constexpr uint32_t flag_base_high = 1U << 1;

    // The number in each zero_at_ name is the field's offset, which helps to check the layout
    // after a change.
    uint8_t zero_at_0[15];
    uint8_t video_type;
    uint8_t zero_at_16[2];
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    // The lower half of a 64-bit address: 0x480000000 is split into 0x80000000 here and 4 in
    // base_high.
    uint32_t base_low;
    uint32_t framebuffer_size;
    uint8_t zero_at_32[4];
    uint16_t line_length;
    uint8_t red_size;
    uint8_t red_position;
    uint8_t green_size;
    uint8_t green_position;
    uint8_t blue_size;
    uint8_t blue_position;
    uint8_t reserved_size;
    uint8_t reserved_position;
    uint8_t zero_at_46[4];
    uint16_t fixed_one;
    uint8_t zero_at_52[2];
    uint32_t framebuffer_flags;
    uint32_t base_high;
    uint8_t zero_at_62[2];
};
// These offsets lie behind the runs of zeros, so a wrong length in one of them stops the build.
static_assert(offsetof(framebuffer_info_table, width) == 18 && offsetof(framebuffer_info_table, line_length) == 36);
static_assert(offsetof(framebuffer_info_table, fixed_one) == 50 && offsetof(framebuffer_info_table, base_high) == 58);
static_assert(sizeof(framebuffer_info_table) == 64);
