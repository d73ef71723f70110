// What UTF-8 and UTF-16 make of a code point.
#pragma once

#include <cstdint>

constexpr char32_t replacement_character = 0xfffd;
constexpr char32_t first_paired_code_point = 0x10000;
constexpr char32_t last_code_point = 0x10ffff;

constexpr char32_t first_high_surrogate = 0xd800;
constexpr char32_t first_low_surrogate = 0xdc00;
constexpr uint32_t surrogate_bits = 10;
constexpr uint32_t surrogate_mask = (1U << surrogate_bits) - 1;

constexpr uint32_t longest_utf8_sequence = 4;
constexpr uint32_t continuation_tag = 0x80;
constexpr uint32_t continuation_bits = 6;
constexpr uint32_t continuation_mask = (1U << continuation_bits) - 1;

constexpr bool is_high_surrogate(char32_t unit)
{
    // The range is 0xd800 to 0xdbff, as the mask is 0x3ff.
    return unit >= first_high_surrogate && unit <= first_high_surrogate + surrogate_mask;
}

constexpr bool is_low_surrogate(char32_t unit)
{
    return unit >= first_low_surrogate && unit <= first_low_surrogate + surrogate_mask;
}

constexpr bool is_surrogate(char32_t unit)
{
    return is_high_surrogate(unit) || is_low_surrogate(unit);
}

// Both halves must be checked beforehand, since masking hides a wrong one. 0xd83d and 0xde00 give
// 0x10000 + 0xf400 + 0x200 = 0x1f600.
constexpr char32_t join_surrogates(char16_t high, char16_t low)
{
    return first_paired_code_point + ((high & surrogate_mask) << surrogate_bits) + (low & surrogate_mask);
}

// Needs a code point of at least 0x10000, or the subtraction wraps. 0x1f600 leaves 0xf600, whose
// top bits 0x3d give 0xd83d.
constexpr char16_t high_surrogate_of(char32_t code_point)
{
    return static_cast<char16_t>(first_high_surrogate + ((code_point - first_paired_code_point) >> surrogate_bits));
}

constexpr char16_t low_surrogate_of(char32_t code_point)
{
    // No subtraction is needed, because the low ten bits of 0x10000 are zero.
    return static_cast<char16_t>(first_low_surrogate + (code_point & surrogate_mask));
}

// Does not validate: a lone surrogate counts as 3 bytes, and a value past last_code_point as 4.
constexpr uint32_t utf8_length(char32_t code_point)
{
    if (code_point < 0x80)
        return 1;
    if (code_point < 0x800)
        return 2;
    return code_point < first_paired_code_point ? 3 : 4;
}

// The first byte of a longer sequence starts with as many ones as the sequence has bytes.
constexpr uint8_t utf8_lead_tag(uint32_t length)
{
    // The cast keeps the low byte: length 3 shifts to 0x1fe0 and leaves 0xe0. Length 1 would give
    // 0x80, the continuation tag, so single bytes must not use this.
    return static_cast<uint8_t>(0xff00U >> length);
}
