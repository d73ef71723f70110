// The devicetree that the kernel gets.
#pragma once

#include "common/address.h"
#include "uefi/memory/memory_map.h"

constexpr uint32_t kernel_tree_capacity = 2 * mib;

struct chosen_values {
    const char* command_line; // may be null
    uint64_t initrd_start;
    uint64_t initrd_size;
};

// The firmware's own tree, or null. `size` is written only with a tree.
const void* devicetree_from_config_table(uint32_t* size);

// Builds a packed tree in a buffer of the full capacity, from `source` or, when that is null, from nothing.
// A `source_size` of 0 means that it is not known. The properties of the memory map are only placeholders.
[[nodiscard]] bool build_kernel_tree(void* tree, const void* source, uint32_t source_size, const chosen_values& values);

// Fills those placeholders in. It neither allocates nor prints, so the map stays valid.
[[nodiscard]] bool describe_memory_map(void* tree, const memory_map_record& record);
