// Character classes, for Latin-1.
#pragma once

#include <array>
#include <cstdint>

// Each class is a single bit, so one entry can hold several and one mask can ask for several. 'a'
// holds ctype_lower | ctype_hex_letter, which is 0x42.
constexpr uint8_t ctype_upper = 0x01;
constexpr uint8_t ctype_lower = 0x02;
constexpr uint8_t ctype_digit = 0x04;
constexpr uint8_t ctype_control = 0x08;
constexpr uint8_t ctype_punct = 0x10;
constexpr uint8_t ctype_space = 0x20;
constexpr uint8_t ctype_hex_letter = 0x40;
constexpr uint8_t ctype_hard_space = 0x80;

inline constexpr std::array<uint8_t, 256> ctype_table = [] {
    struct range {
        uint8_t first;
        uint8_t last;
    };
    std::array<uint8_t, 256> table{};
    const auto mark = [&](uint8_t classes, std::initializer_list<range> ranges) {
        for (const auto [first, last] : ranges) {
            // The counter is wider than uint8_t because a range may end at 0xff. An 8-bit counter
            // would wrap to 0 there and the loop would not end.
            for (unsigned character = first; character <= last; ++character)
                table[character] |= classes;
        }
    };
    mark(ctype_upper, {{'A', 'Z'}, {0xc0, 0xd6}, {0xd8, 0xde}});
    mark(ctype_lower, {{'a', 'z'}, {0xdf, 0xf6}, {0xf8, 0xff}});
    mark(ctype_digit, {{'0', '9'}});
    mark(ctype_control, {{0x00, 0x1f}, {0x7f, 0x7f}});
    mark(ctype_punct, {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}, {0xa1, 0xbf}, {0xd7, 0xd7}, {0xf7, 0xf7}});
    // Tab to carriage return are marked as control characters too. Since mark() ORs its bits in,
    // they keep both classes, 0x28.
    mark(ctype_space, {{'\t', '\r'}});
    mark(ctype_space | ctype_hard_space, {{' ', ' '}, {0xa0, 0xa0}});
    mark(ctype_hex_letter, {{'A', 'F'}, {'a', 'f'}});
    return table;
}();

constexpr bool is_in_class(char character, uint8_t classes)
{
    // Where char is signed, 0xa0 would be a negative index without this cast.
    return (ctype_table[static_cast<uint8_t>(character)] & classes) != 0;
}

constexpr bool is_blank(char character)
{
    // False for NUL, so a loop that skips blanks stops at the end of a string.
    return is_in_class(character, ctype_space);
}

constexpr bool is_digit(char character)
{
    return is_in_class(character, ctype_digit);
}

constexpr bool is_hex_digit(char character)
{
    return is_in_class(character, ctype_digit | ctype_hex_letter);
}

// Meant for comparing with a lower-case letter; it does not leave other characters alone.
constexpr char fold_case(char character)
{
    // Sets bit 0x20: 'X' (0x58) becomes 'x' (0x78), but NUL becomes a space.
    return static_cast<char>(character | ('a' - 'A'));
}
