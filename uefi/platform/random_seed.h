#pragma once

#include "uefi/firmware/types.h"

// From the firmware's default algorithm.
status read_rng_bytes(size_t length, uint8_t* buffer);

// Publishes 32 fresh bytes, followed by the seed that an earlier loader may have left. After a failure that earlier
// seed is still in place.
status install_random_seed_table();
