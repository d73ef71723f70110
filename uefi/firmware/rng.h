/*
 * Lays out the UEFI protocol that fills a buffer with random bytes.
 */
#pragma once

#include "uefi/firmware/types.h"

struct rng_protocol {
    static constexpr guid id{0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
    static constexpr guid raw_algorithm{0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
    /* A null algorithm leaves the choice to the firmware. */
    static constexpr const guid* default_algorithm = nullptr;

    void* get_info;
    status (*get_rng)(rng_protocol* self, const guid* algorithm, size_t length, uint8_t* out);
};
