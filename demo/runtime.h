// The firmware as a kernel finds it: its tables now point into the virtual map.
#pragma once

#include "uefi/firmware/system_table.h"
#include "uefi/memory/memory_map.h"

// Where an address of the virtual map lies while the MMU is off.
uintptr_t physical_address(const descriptor_range& map, const void* pointer);

// Maps the runtime regions at their virtual addresses alone, and asks the firmware for a variable through them.
// Leaves the MMU on. For supervisor mode.
void call_runtime_service(const efi_system_table& table, const descriptor_range& map, uintptr_t kernel);
