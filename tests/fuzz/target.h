#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

// What each fuzzer defines. A sanitizer's report, a hang or a broken expectation is a finding.
void try_input(std::span<const uint8_t> input);

inline void expect(bool condition)
{
    if (!condition)
        abort();
}
