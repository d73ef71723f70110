/*
 * Formats text in the manner of vsnprintf. format_va copies plain characters and hands each
 * conversion to parse_conversion, which reads flags, width, precision and length, and then to
 * convert, which takes the value and writes it. Both advance the same argument list, so they must
 * run in this order. All output goes through put, which stores what fits and counts everything.
 */
#include "uefi/text/format.h"

#include "uefi/text/digits.h"
#include "uefi/text/unicode.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t flag_zero_pad = 0x01;
constexpr uint8_t flag_signed = 0x02;
constexpr uint8_t flag_plus = 0x04;
constexpr uint8_t flag_space = 0x08;
constexpr uint8_t flag_left = 0x10;
constexpr uint8_t flag_lower = 0x20;
constexpr uint8_t flag_alternate = 0x40;
// Set by the `l` modifier. It makes %ls and %lc take UTF-16, and the integer conversions pay no
// attention to it.
constexpr uint8_t flag_wide = 0x80;

enum class length_modifier { none, hh, h, l, ll };

struct conversion {
    uint8_t flags = 0;
    uint32_t width = 0;
    int precision = -1; // negative when absent
    length_modifier length = length_modifier::none;
};

bool has(const conversion& spec, uint8_t flag)
{
    return (spec.flags & flag) != 0;
}

uint32_t precision_or(const conversion& spec, uint32_t absent)
{
    return spec.precision < 0 ? absent : static_cast<uint32_t>(spec.precision);
}

// Output

struct output {
    char* buffer;
    size_t size;
    size_t position; // goes on counting when the buffer is full
};

void put(output& out, char byte)
{
    // With size 0 nothing is stored, so the buffer may then be null.
    if (out.position < out.size)
        out.buffer[out.position] = byte;
    ++out.position;
}

void put_bytes(output& out, const char* bytes, uint32_t count)
{
    while (count-- > 0)
        put(out, *bytes++);
}

// Adds what `used` lacks of `wanted`.
void fill(output& out, char byte, uint32_t used, uint32_t wanted)
{
    for (; used < wanted; ++used)
        put(out, byte);
}

// `length` must be exactly what `put_content` writes, because padding on the left goes out before
// the content does. Zero padding is not done here but in convert_integer.
void put_field(output& out, const conversion& spec, uint32_t length, auto put_content)
{
    if (!has(spec, flag_left))
        fill(out, ' ', length, spec.width);
    put_content();
    if (has(spec, flag_left))
        fill(out, ' ', length, spec.width);
}

void put_utf8(output& out, char32_t code_point)
{
    const uint32_t length = utf8_length(code_point);
    if (length == 1) {
        put(out, static_cast<char>(code_point));
    } else if (out.position + length >= out.size) {
        // The terminator would cut it, so the text ends before it.
        put(out, '\0');
        // Together with the zero this counts the full length, which takes the position to `size`
        // or beyond, so nothing later is stored behind the terminator. With size 8, position 6 and
        // three bytes, the zero goes to index 6 and the position becomes 9.
        out.position += length - 1;
    } else {
        // For U+20AC the shift runs 12, 6, 0 and gives e2 82 ac.
        uint32_t shift = (length - 1) * continuation_bits;
        put(out, static_cast<char>(utf8_lead_tag(length) | code_point >> shift));
        while (shift > 0) {
            shift -= continuation_bits;
            put(out, static_cast<char>(continuation_tag | (code_point >> shift & continuation_mask)));
        }
    }
}

// Text

// Takes the next character and charges its UTF-8 length to `budget`. Gives 0 at the end of either. Nothing is read that
// the budget could not pay for: the text need not be terminated.
char32_t take_character(const char16_t*& text, uint32_t& budget)
{
    if (budget == 0)
        return 0;

    char32_t character = *text++;
    if (is_high_surrogate(character)) {
        if (budget < longest_utf8_sequence)
            return 0;
        // A high surrogate without its partner stays as it is here and becomes the replacement
        // character below. The unit after it is not used up.
        if (is_low_surrogate(*text))
            character = join_surrogates(static_cast<char16_t>(character), *text++);
    }
    if (is_surrogate(character))
        character = replacement_character;

    // A character that does not fit ends the text whole: with two bytes left, one of three bytes
    // is not begun.
    if (character == 0 || utf8_length(character) > budget)
        return 0;
    budget -= utf8_length(character);
    return character;
}

// Returns the bytes that it took.
uint32_t transcode(output& out, const char16_t* text, uint32_t budget)
{
    uint32_t left = budget;
    while (const char32_t character = take_character(text, left))
        put_utf8(out, character);
    return budget - left;
}

void put_utf16(output& out, const conversion& spec, const char16_t* text, uint32_t budget)
{
    // Has size 0, so the first pass only counts. The padding needs that length before the second
    // pass writes the same characters.
    output nowhere{};
    put_field(out, spec, transcode(nowhere, text, budget), [&] { transcode(out, text, budget); });
}

void put_text(output& out, const conversion& spec, const char* text, uint32_t length)
{
    put_field(out, spec, length, [&] { put_bytes(out, text, length); });
}

void convert_string(output& out, const conversion& spec, const void* text)
{
    static constexpr char absent[] = "(null)";
    constexpr uint32_t absent_length = sizeof absent - 1;

    // Also the limit for strnlen, so text with a precision need not be terminated.
    const uint32_t budget = precision_or(spec, INT32_MAX);
    const auto* const bytes = static_cast<const char*>(text);
    // The substitute appears whole or not at all: a null pointer gives nothing with %.3s and
    // "(null)" with %.6s.
    if (text == nullptr)
        put_text(out, spec, absent, budget < absent_length ? 0 : absent_length);
    else if (has(spec, flag_wide))
        put_utf16(out, spec, static_cast<const char16_t*>(text), budget);
    else
        put_text(out, spec, bytes, strnlen(bytes, budget));
}

void convert_character(output& out, const conversion& spec, int value)
{
    // The second unit ends the text for transcode. A wide 0 therefore gives no bytes, while a
    // narrow one puts a zero byte.
    const std::array<char16_t, 2> units{static_cast<char16_t>(value), 0};
    const char byte = static_cast<char>(value);
    if (has(spec, flag_wide))
        put_utf16(out, spec, units.data(), INT32_MAX);
    else
        put_text(out, spec, &byte, 1);
}

// Integers

// A signed value comes back sign-extended.
uint64_t take_integer(const conversion& spec, va_list& arguments)
{
    if (spec.length == length_modifier::ll)
        return va_arg(arguments, uint64_t);

    // An `l` falls under the last case and reads 32 bits, the same as no modifier.
    const int unused_bits = spec.length == length_modifier::hh ? 24 : spec.length == length_modifier::h ? 16 : 0;
    // Shifting up and down again drops the unused bits. With hh, 0xff becomes 0xff000000 and then
    // -1 when signed, or 255 when unsigned.
    const uint32_t raised = va_arg(arguments, uint32_t) << unused_bits;
    if (has(spec, flag_signed))
        return static_cast<uint64_t>(int64_t{static_cast<int32_t>(raised) >> unused_bits});
    return raised >> unused_bits;
}

const char* sign_of(const conversion& spec, bool negative)
{
    if (negative)
        return "-";
    if (has(spec, flag_plus))
        return "+";
    return has(spec, flag_space) ? " " : "";
}

void convert_integer(output& out, const conversion& spec, radix base, va_list& arguments)
{
    uint64_t value = take_integer(spec, arguments);
    const char* prefix = "";
    if (has(spec, flag_signed)) {
        const bool negative = static_cast<int64_t>(value) < 0;
        prefix = sign_of(spec, negative);
        // Negating the unsigned value is defined for the lowest number too: 0x8000000000000000
        // stays the same and is the right magnitude.
        value = negative ? -value : value;
    }

    digit_scratch scratch;
    const std::span<const char> digits = write_digits(scratch, value, base, has(spec, flag_lower));

    // Zero has no digits, so the default precision of 1 supplies its single '0', and a precision
    // of 0 leaves it empty. 42 with %.5d has a field of 5 and gives 00042.
    uint32_t digit_field = std::max<uint32_t>(precision_or(spec, 1), digits.size());
    // Adds the octal zero only where the precision has not brought one already: 8 with %#o gives
    // 010, and 0 stays a single 0.
    if (has(spec, flag_alternate) && base == radix::octal && digit_field == digits.size())
        ++digit_field;
    // No sign is lost here, as only the decimal conversions set flag_signed.
    if (has(spec, flag_alternate) && base == radix::hexadecimal && digit_field > 0)
        prefix = has(spec, flag_lower) ? "0x" : "0X";

    const uint32_t prefix_length = strnlen(prefix, 2);
    // The zeros belong between prefix and digits, so the digit field is widened instead of the
    // padding: -42 with %06d has a prefix of 1 and a field of 5, giving -00042.
    if (has(spec, flag_zero_pad) && prefix_length + digit_field < spec.width)
        digit_field = spec.width - prefix_length;

    put_field(out, spec, prefix_length + digit_field, [&] {
        put_bytes(out, prefix, prefix_length);
        fill(out, '0', digits.size(), digit_field);
        put_bytes(out, digits.data(), digits.size());
    });
}

// The format

bool skip(const char*& cursor, char expected)
{
    if (*cursor != expected)
        return false;
    ++cursor;
    return true;
}

uint8_t flag_for(char character)
{
    switch (character) {
    case '0':
        return flag_zero_pad;
    case '+':
        return flag_plus;
    case ' ':
        return flag_space;
    case '-':
        return flag_left;
    case '#':
        return flag_alternate;
    default:
        return 0;
    }
}

// Gives 0 when there is neither a star nor a digit, so "%.s" means a precision of 0.
int parse_format_int(const char*& cursor, va_list& arguments)
{
    if (skip(cursor, '*'))
        return va_arg(arguments, int);

    uint32_t value = 0;
    for (; *cursor >= '0' && *cursor <= '9'; ++cursor)
        value = value * 10 + static_cast<uint32_t>(*cursor - '0');
    return static_cast<int>(value);
}

// Reads what stands between the '%' and the conversion character.
conversion parse_conversion(const char*& cursor, va_list& arguments)
{
    conversion spec;
    // A leading '0' is used up as a flag before the width is read: %08x has zero padding and width
    // 8.
    for (; flag_for(*cursor) != 0; ++cursor)
        spec.flags |= flag_for(*cursor);

    const int width = parse_format_int(cursor, arguments);
    spec.width = static_cast<uint32_t>(width);
    // A negative width can come from a star argument and means left alignment. It is negated as an
    // unsigned number, which is defined even for INT_MIN.
    if (width < 0) {
        spec.flags |= flag_left;
        spec.width = -spec.width;
    }

    if (skip(cursor, '.'))
        spec.precision = parse_format_int(cursor, arguments);
    // A negative precision from a star counts as absent, so zero padding then stays in force.
    if (has(spec, flag_left) || spec.precision >= 0)
        spec.flags &= static_cast<uint8_t>(~flag_zero_pad);

    if (skip(cursor, 'h'))
        spec.length = skip(cursor, 'h') ? length_modifier::hh : length_modifier::h;
    else if (skip(cursor, 'l'))
        spec.length = skip(cursor, 'l') ? length_modifier::ll : length_modifier::l;
    if (spec.length == length_modifier::l)
        spec.flags |= flag_wide;
    return spec;
}

// False for a conversion character that we do not know.
bool convert(output& out, conversion spec, char character, va_list& arguments)
{
    radix base = radix::hexadecimal;
    switch (character) {
    case 'c':
        convert_character(out, spec, va_arg(arguments, int));
        return true;
    case 's':
        convert_string(out, spec, va_arg(arguments, const void*));
        return true;
    case 'd':
    case 'i':
        // The value is signed but otherwise handled as for 'u', hence the fall through.
        spec.flags |= flag_signed;
        [[fallthrough]];
    case 'u':
        base = radix::decimal;
        break;
    case 'o':
        base = radix::octal;
        break;
    case 'p':
        // A pointer is read as one 32-bit argument whatever modifier was given. Without a
        // precision it gets all its digits: 0x1f becomes 0000001f with pointers of four bytes.
        spec.length = length_modifier::none;
        spec.precision = static_cast<int>(precision_or(spec, 2 * sizeof(void*)));
        [[fallthrough]];
    case 'x':
        spec.flags |= flag_lower;
        break;
    case 'X':
        break;
    default:
        return false;
    }
    convert_integer(out, spec, base, arguments);
    return true;
}

} // namespace

int format_va(char* buffer, size_t size, const char* format, va_list arguments)
{
    output out{buffer, size, 0};
    while (*format != '\0') {
        // For "%%" the first sign is skipped and the second is put out as plain text.
        if (!skip(format, '%') || *format == '%') {
            put(out, *format++);
            continue;
        }
        const conversion spec = parse_conversion(format, arguments);
        // After an unknown character the rest of the format is dropped, since the type of its
        // argument is unknown and later ones could not be found. A lone '%' at the end also stops
        // here, before anything behind the terminator is read.
        if (!convert(out, spec, *format++, arguments))
            break;
    }
    // Text of 20 bytes in a buffer of 8 gets its terminator at index 7; text of 3 bytes gets it at
    // index 3.
    if (size != 0)
        buffer[std::min(out.position, size - 1)] = '\0';
    // The length of the whole text without the terminator, so a result of `size` or more tells the
    // caller that it was cut.
    return static_cast<int>(out.position);
}

int format_string(char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = format_va(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}
