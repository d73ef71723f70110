// Where the kernel goes.
#pragma once

#include "uefi/firmware/types.h"

// Reserves room for the start-up's page table and the decoded kernel, above a 2 MiB boundary.
// Writes its results only when it succeeds.
status reserve_kernel_memory(uint32_t* kernel_destination, uint32_t* reserve_addr, uint32_t* reserve_size);

// Copies an image into new pages, at `preferred` if they are free. The old pages stay allocated.
status relocate_image(
    uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size, uint32_t preferred, uint32_t align, uint32_t min);
