#pragma once

#include "uefi/firmware/types.h"

// Builds the kernel's devicetree from `source` (null for none), leaves boot services and switches the runtime services
// to their virtual addresses. After a success no boot service may be called; after a failure the new tree is released.
status build_kernel_devicetree_and_exit(handle image, uint32_t* new_tree, uint64_t initrd_start, uint64_t initrd_size,
    const char* command_line, const void* source, uint32_t source_size);
