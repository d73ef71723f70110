// Numbers on the command line. None of these skips blanks or reports an overflow: values wrap.
// Where `end` is not null, it receives the first position that was not read.
#pragma once

#include <cstdint>

// Hexadecimal after "0x", octal after another "0", else decimal.
constexpr uint32_t automatic_base = 0;

uint64_t string_to_u64(const char* text, const char** end, uint32_t base);

// Also takes a leading '-'.
int32_t string_to_long(const char* text, const char** end, uint32_t base);

// A number with an optional binary suffix: K, M, G, T, P or E.
uint64_t parse_size(const char* text, const char** end);

enum class list_item {
    none = 0,
    last = 1,
    more = 2, // the cursor has passed a ','
    range = 3, // the cursor stands on a '-'
};

list_item parse_list_item(const char** cursor, int32_t* value);

// Reads a list such as "1,5-8" into ints[1] to ints[nints - 1], and their number into ints[0]. With `nints` 0 it only
// counts. Returns where it stopped.
const char* parse_int_list(const char* text, int32_t nints, int32_t* ints);
