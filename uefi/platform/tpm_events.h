// Measures the events of a TPM log. They carry no outer length, so they can be trusted only as far as they describe
// themselves, and they lie at any alignment.
#pragma once

#include <cstdint>

// In 64 bits, because it need not fit into 32.
uint64_t tcg_1_2_event_size(const uint8_t* event);

// `header` is the log's first event, which lists the digests. Gives 0 when either is malformed or the size too large.
uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* header);
