/*
 * Formats each message in a buffer on the stack, then hands it to semihosting in one call.
 */
#include "demo/print.h"

#include "uefi/text/format.h"

extern "C" void semihosting_write(const char* text);

void print(const char* format, ...)
{
    char text[1100]; // for the longest command line
    va_list arguments;
    va_start(arguments, format);
    format_va(text, sizeof text, format, arguments);
    va_end(arguments);
    semihosting_write(text);
}
