/*
 * Turns command line text into numbers, with string_to_u64 doing the digit work for signed
 * numbers, sizes and lists alike. Progress is reported through a cursor: each reader leaves it on
 * the first character it did not use, and parse_list_item recognises a missing number by a cursor
 * that has not moved past the digits' start. parse_int_list calls parse_list_item in a loop and
 * expands the ranges itself.
 */
#include "uefi/options/numbers.h"

#include "uefi/options/ctype.h"

#include <algorithm>
#include <cstring>

namespace {

bool has_hex_prefix(const char* text)
{
    return text[0] == '0' && fold_case(text[1]) == 'x';
}

uint32_t base_of(const char* text)
{
    // Without a hex digit after the prefix, "0xg" is octal: the value is 0 and reading stops at
    // the 'x'.
    if (has_hex_prefix(text) && is_hex_digit(text[2]))
        return 16;
    return text[0] == '0' ? 8 : 10;
}

// Valid only for what is_hex_digit accepts. 'F' folds to 'f' and gives 15.
uint32_t digit_value(char digit)
{
    return static_cast<uint32_t>(is_digit(digit) ? digit - '0' : fold_case(digit) - 'a' + 10);
}

} // namespace

uint64_t string_to_u64(const char* text, const char** end, uint32_t base)
{
    if (base == automatic_base)
        base = base_of(text);
    if (base == 16 && has_hex_prefix(text))
        text += 2;

    uint64_t value = 0;
    // A digit that the base lacks ends the number: "019" is octal, gives 1 and stops at the '9'.
    for (; is_hex_digit(*text) && digit_value(*text) < base; ++text)
        value = value * base + digit_value(*text);
    if (end != nullptr)
        *end = text;
    return value;
}

int32_t string_to_long(const char* text, const char** end, uint32_t base)
{
    // The negation is unsigned and wraps, and the cast keeps the low 32 bits, so "-5" comes out as
    // -5.
    return static_cast<int32_t>(*text == '-' ? -string_to_u64(text + 1, end, base) : string_to_u64(text, end, base));
}

uint64_t parse_size(const char* text, const char** end)
{
    static constexpr char suffixes[] = "kmgtpe";

    uint64_t value = string_to_u64(text, &text, automatic_base);
    if (const auto* suffix = static_cast<const char*>(memchr(suffixes, fold_case(*text), sizeof suffixes - 1))) {
        // One factor of 1024 for each suffix up to the one found: "2G" passes k, m and g, giving
        // 2147483648.
        for (const char* step = suffixes; step <= suffix; ++step)
            value *= 1024;
        ++text;
    }
    if (end != nullptr)
        *end = text;
    return value;
}

list_item parse_list_item(const char** cursor, int32_t* value)
{
    const char* const text = *cursor;
    if (text == nullptr || *text == '\0')
        return list_item::none;

    const int32_t number = string_to_long(text, cursor, automatic_base);
    if (value != nullptr)
        *value = number;

    // For a lone "-" the cursor ends just after the sign, so that is the place to compare with. By
    // then `value` has already been set to 0.
    const char* const digits = *text == '-' ? text + 1 : text;
    if (*cursor == digits)
        return list_item::none;
    if (**cursor == ',') {
        ++*cursor;
        return list_item::more;
    }
    return **cursor == '-' ? list_item::range : list_item::last;
}

const char* parse_int_list(const char* text, int32_t nints, int32_t* ints)
{
    const bool storing = nints != 0;
    // ints[0] is kept for the count, so `nints` 4 leaves room for 3. When only counting, ints[0]
    // serves as the scratch slot, so the caller must supply it even then.
    const int32_t room = storing ? std::max(nints, int32_t{1}) - 1 : INT32_MAX;
    int32_t count = 0;

    while (count < room) {
        int32_t* const slot = &ints[storing ? count + 1 : 0];
        const list_item item = parse_list_item(&text, slot);
        if (item == list_item::none)
            break;
        if (item != list_item::range) {
            ++count;
            if (item == list_item::last)
                break;
            continue;
        }

        // All but the range's last value. The cursor stays on that one, and the next round reads it.
        const int32_t first = *slot;
        const int32_t last = string_to_long(++text, nullptr, automatic_base);
        if (last < first)
            break;
        // The subtraction is done in 64 bits because the ends may lie further apart than int32_t
        // can hold. "5-8" takes 5, 6 and 7 here, or just 5 and 6 if two slots are left.
        const auto taken = static_cast<int32_t>(std::min<int64_t>(int64_t{last} - first, room - count));
        for (int32_t i = 0; storing && i < taken; ++i)
            slot[i] = first + i;
        count += taken;
    }
    // Written last, since ints[0] may have been the scratch slot until now.
    ints[0] = count;
    return text;
}
