/*
 * Filters a message by the tag at the front of its format, then formats it into a fixed stack
 * buffer and writes it to the console.
 */
#include "uefi/text/message.h"

#include "uefi/text/console.h"
#include "uefi/text/format.h"

int32_t message_threshold = default_threshold;

namespace {

constexpr char tag_start = '\001';
constexpr char continuation = 'c'; // goes on with an earlier message, so it has no prefix
constexpr size_t tag_length = 2;
constexpr size_t message_capacity = 256;

} // namespace

int print_message(const char* format, ...)
{
    const char tag = format[0] == tag_start ? format[1] : '\0';
    const bool levelled = tag >= '0' && tag <= '7';
    // At threshold 7, tag '6' is shown and '7' is dropped. Continuations count as untagged here,
    // so they can appear even when the message they follow was dropped.
    if (levelled ? tag - '0' >= message_threshold : message_threshold < 0)
        return 0;

    if (levelled)
        console_write("EFI stub: ");
    if (levelled || tag == continuation)
        format += tag_length;

    char text[message_capacity];
    va_list arguments;
    va_start(arguments, format);
    const int length = format_va(text, sizeof text, format, arguments);
    va_end(arguments);

    console_write(text);
    // The length excludes the NUL, so 255 bytes fit and 256 are cut.
    if (static_cast<size_t>(length) < sizeof text)
        return length;
    console_write("[Message truncated]\n");
    return -1;
}
