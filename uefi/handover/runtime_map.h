// The virtual addresses at which the kernel will call the firmware's runtime services.
#pragma once

#include "uefi/memory/memory_map.h"

constexpr uint64_t runtime_virtual_base = 0x20000000;

// Runtime regions keep their physical addresses.
extern bool runtime_map_identity;

// Sets that flag, and perhaps `novamap`, by what the firmware says of itself.
void read_runtime_properties();

// Gives every runtime region of `map` its virtual address and, unless `novamap` is set, copies it to `runtime_map`.
// That must have room for runtime_map_size().
void assign_runtime_addresses(
    memory_descriptor* map, size_t map_size, size_t desc_size, memory_descriptor* runtime_map, size_t* count);

size_t runtime_map_size(const memory_map_record& record);

// For after the exit from boot services. When the firmware refuses, the final map says so with virtual addresses of 0.
void switch_to_runtime_map(const memory_map_record& final_map, memory_descriptor* runtime_map, size_t count);
