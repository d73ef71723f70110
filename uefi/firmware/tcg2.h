#pragma once

#include "uefi/firmware/types.h"

enum class event_log_format : uint32_t {
    tcg_1_2 = 1,
    crypto_agile = 2,
};

struct tcg2_protocol {
    static constexpr guid id{0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

    void* get_capability;
    status (*get_event_log)(
        tcg2_protocol* self, event_log_format format, uint64_t* location, uint64_t* last_entry, uint8_t* truncated);
};

// What was measured after the log was first asked for. Crypto-agile events follow this record, back to back.
struct tcg2_final_events_table {
    static constexpr guid id{0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

    uint64_t version;
    uint64_t number_of_events;
};
