#include "uefi/text/digits.h"

// Each of these writes backwards from `end`.
namespace {

constexpr int group_digits = 4;

// `value` is below 10000.
void emit_four_digits(char* end, uint32_t value)
{
    for (int i = 0; i < group_digits; ++i) {
        const uint32_t tens = value * 3277 >> 15; // value / 10 in this range
        *--end = static_cast<char>('0' + value - tens * 10);
        value = tens;
    }
}

// Writes value % 10000 and returns value / 10000. Exact below 1,128,869,999; no group exceeds 1,125,520,955.
uint32_t emit_four_digits_divmod(char* end, uint32_t value)
{
    const auto quotient = static_cast<uint32_t>(uint64_t{value} * 0x346dc5d7 >> 43);
    emit_four_digits(end, value - quotient * 10000);
    return quotient;
}

// Long multiplication in base 10000, of the value's 16-bit pieces by their weights:
//   2^16 =               6'5536
//   2^32 =         42'9496'7296
//   2^48 =   281'4749'7671'0656
char* emit_decimal(char* end, uint64_t value)
{
    const uint32_t d0 = static_cast<uint16_t>(value);
    const uint32_t d1 = static_cast<uint16_t>(value >> 16);
    const uint32_t d2 = static_cast<uint16_t>(value >> 32);
    const uint32_t d3 = static_cast<uint16_t>(value >> 48);
    const uint32_t groups[] = {
        d0 + 5536 * d1 + 7296 * d2 + 656 * d3,
        6 * d1 + 9496 * d2 + 7671 * d3,
        42 * d2 + 4749 * d3,
        281 * d3,
    };

    char* first = end;
    uint32_t carry = 0;
    for (const uint32_t group : groups) {
        carry = emit_four_digits_divmod(first, group + carry);
        first -= group_digits;
    }
    emit_four_digits(first, carry);
    first -= group_digits;

    while (first != end && *first == '0')
        ++first;
    return first;
}

// A template, because a 64-bit shift by a variable would call the compiler's library.
template <int bits_per_digit>
char* emit_bits(char* end, uint64_t value, bool lower_case)
{
    const char case_bit = lower_case ? 'a' - 'A' : 0; // '0' to '9' have it already
    for (; value != 0; value >>= bits_per_digit)
        *--end = static_cast<char>("0123456789ABCDEF"[value % (1 << bits_per_digit)] | case_bit);
    return end;
}

} // namespace

std::span<const char> write_digits(digit_scratch& scratch, uint64_t value, radix base, bool lower_case)
{
    char* const end = scratch.data() + scratch.size();
    if (base == radix::decimal)
        return {emit_decimal(end, value), end};
    return {base == radix::octal ? emit_bits<3>(end, value, lower_case) : emit_bits<4>(end, value, lower_case), end};
}
