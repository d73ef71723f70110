// The digits of a 64-bit number, on a processor that cannot divide.
#pragma once

#include <array>
#include <cstdint>
#include <span>

enum class radix { octal, decimal, hexadecimal };

// Octal is the longest: 64 bits at three a digit.
using digit_scratch = std::array<char, (64 + 2) / 3>;

// Returns the part of `scratch` that holds the digits. There are no leading zeros, so 0 has no digits at all.
std::span<const char> write_digits(digit_scratch& scratch, uint64_t value, radix base, bool lower_case);
