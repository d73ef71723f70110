// The loader's printf. It knows %c, %d, %i, %o, %p, %s, %u, %x and %X, with flags, width, precision and the lengths
// hh, h, l and ll. Any other conversion ends the output.
//
// %ls and %lc take UTF-16 and write UTF-8; their width and precision count bytes, and no character is ever cut.
//
// Both routines return the length of the whole output, however little of it fits, and unless `size` is 0 they end the
// buffer with a NUL.
#pragma once

#include <cstdarg>
#include <cstddef>

int format_va(char* buffer, size_t size, const char* format, va_list arguments);
int format_string(char* buffer, size_t size, const char* format, ...);
