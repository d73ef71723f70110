/*
 * Decodes UTF-8 and passes it to the firmware's console as zero-terminated UTF-16, in chunks from
 * a buffer on the stack. A line feed gets a carriage return in front, and characters beyond 16
 * bits become surrogate pairs. Empty text causes no output call.
 */
#include "uefi/text/console.h"

#include "uefi/firmware/system_table.h"
#include "uefi/text/unicode.h"

namespace {

// A chunk goes out once it has this many units. The character that gets it there may bring one more.
constexpr size_t chunk_mark = 126;
// At most 125 units wait when a character is taken. It adds up to two, and the terminator makes
// 128.
constexpr size_t chunk_capacity = 130;

status console_output_utf16(const char16_t* text)
{
    return system_table->con_out->output_string(system_table->con_out, text);
}

// Gives 3 for 0xe2, and stops at 8 for 0xff because zeros are shifted in.
uint32_t leading_ones(uint8_t byte)
{
    uint32_t count = 0;
    while ((byte << count & 0x80) != 0)
        ++count;
    return count;
}

// For e2 82 ac the value grows from 2 to 0x82 to 0x20ac. After a malformed sequence only the lead
// byte is used up, so decoding resumes with the byte behind it.
char32_t take_character(const uint8_t*& text)
{
    const uint8_t lead = *text++;
    const uint32_t length = leading_ones(lead);
    if (length < 2 || length > longest_utf8_sequence)
        return lead;

    char32_t value = lead ^ utf8_lead_tag(length);
    for (uint32_t i = 0; i < length - 1; ++i) {
        // The terminator is no continuation byte, so a sequence cut short ends here and nothing
        // behind the text is read.
        if ((text[i] & ~continuation_mask) != continuation_tag)
            return lead;
        value = value << continuation_bits | (text[i] & continuation_mask);
    }
    // The length comparison refuses overlong forms, such as c0 80 for 0.
    if (value > last_code_point || is_surrogate(value) || utf8_length(value) != length)
        return lead;

    text += length - 1;
    return value;
}

} // namespace

void console_write(const char* text)
{
    char16_t chunk[chunk_capacity];
    size_t count = 0;

    for (const auto* next = reinterpret_cast<const uint8_t*>(text); *next != '\0';) {
        const char32_t character = take_character(next);
        if (character == '\n')
            chunk[count++] = '\r';
        if (character < first_paired_code_point) {
            chunk[count++] = static_cast<char16_t>(character);
        } else {
            chunk[count++] = high_surrogate_of(character);
            chunk[count++] = low_surrogate_of(character);
        }

        if (count >= chunk_mark || *next == '\0') {
            chunk[count] = 0;
            ignore(console_output_utf16(chunk));
            count = 0;
        }
    }
}
