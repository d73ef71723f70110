// Pages of loader data, by size in bytes. An allocation writes `address` only when it succeeds.
#pragma once

#include "uefi/firmware/types.h"

constexpr uint32_t anywhere = UINT32_MAX;

// Rounds up without the addition that would wrap near 4 GiB.
constexpr uint32_t pages_for(uint32_t size)
{
    return size / page_size + (size % page_size != 0 ? 1 : 0);
}

// The last byte lies at or below `max`.
status allocate_pages_below(uint32_t size, uint32_t* address, uint32_t max);

status allocate_pages_at(uint32_t size, uint32_t address);

// The first place in the memory map's own order, at or above `min`. `align` is a power of two.
status allocate_first_fit_pages(uint32_t size, uint32_t align, uint32_t* address, uint32_t min);

// A size of 0 frees nothing.
status free_sized_pages(uint32_t size, uint32_t address);
