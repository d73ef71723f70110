#pragma once

#include <cstdint>

// Where RAM starts: the guess, unless `devicetree` describes banks and none holds it; then the lowest bank, rounded up
// to 2 MiB. The boot data may be anything, or absent.
//
// This runs before the pointer fix-up and the BSS clear, so neither it nor what it calls may use a global variable.
extern "C" uint32_t find_memory_start(uint32_t ram_base_guess, const void* devicetree);
