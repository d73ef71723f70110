/*
 * Turns the UTF-16 load options into a UTF-8 command line in a pool block that the caller owns. A
 * first pass measures how many bytes to keep, and that length then both sizes the block and bounds
 * the conversion.
 */
#include "uefi/options/command_line.h"

#include "uefi/firmware/services.h"
#include "uefi/options/ctype.h"
#include "uefi/text/format.h"
#include "uefi/text/message.h"
#include "uefi/text/unicode.h"

#include <span>

namespace {

// How many bytes of UTF-8 the command line keeps.
uint32_t measure(std::span<const char16_t> units)
{
    uint32_t length = 0;
    uint32_t cut_point = 0;
    bool in_quotes = false;

    for (size_t i = 0; i < units.size() && units[i] != '\0' && units[i] != '\n'; ++i) {
        char32_t character = units[i];
        if (is_high_surrogate(character)) {
            if (i + 1 == units.size())
                break;
            if (is_low_surrogate(units[i + 1]))
                character = join_surrogates(static_cast<char16_t>(character), units[++i]);
        } else if (character == '"') {
            in_quotes = !in_quotes;
        } else if (utf8_length(character) == 1 && is_blank(static_cast<char>(character)) && !in_quotes) {
            // The cut falls before a blank outside quotes, so truncation drops whole arguments and
            // never splits a quoted one. If "quiet" is followed by an argument that does not fit,
            // 5 bytes remain; with no such blank, nothing does.
            cut_point = length;
        }

        length += utf8_length(character);
        if (length > longest_command_line) {
            print_message(LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", cut_point);
            return cut_point;
        }
    }
    return length;
}

} // namespace

char* command_line_from_load_options(const loaded_image_protocol* image, int32_t* size)
{
    const uint32_t length = measure(load_option_units(image->load_options, image->load_options_size));

    char* line = nullptr;
    // The extra byte holds the terminator, which the reported size also counts.
    if (failed(allocate_pool(line, length + 1)))
        return nullptr;
    format_string(line, length + 1, "%.*ls", length, image->load_options);
    *size = static_cast<int32_t>(length + 1);
    return line;
}
