/*
 * Cuts the command line into parameters and values, and searches comma-separated lists.
 * split_next_token writes NULs into the caller's buffer and returns pointers into it, so these
 * live only as long as the buffer. It expects to start on a token, which is why callers run
 * skip_blanks once before the first; after that it skips the blanks itself.
 */
#include "uefi/options/tokens.h"

#include "uefi/options/ctype.h"

#include <cstring>

bool has_prefix(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

char* skip_blanks(char* position)
{
    while (is_blank(*position))
        ++position;
    return position;
}

char* split_next_token(char* position, const char*& param, const char*& value)
{
    const bool token_quoted = *position == '"';
    char* const start = token_quoted ? position + 1 : position;

    char* split = nullptr;
    char* end = start;
    for (bool in_quotes = token_quoted; *end != '\0' && (in_quotes || !is_blank(*end)); ++end) {
        // Only the first '=' splits, and not one that starts the token: "a=b=c" has the value
        // "b=c", while "=x" is all parameter.
        if (*end == '"')
            in_quotes = !in_quotes;
        else if (*end == '=' && split == nullptr && end != start)
            split = end;
    }

    const bool value_quoted = split != nullptr && split[1] == '"';
    param = start;
    value = nullptr;
    if (split != nullptr) {
        *split = '\0';
        value = value_quoted ? split + 2 : split + 1;
    }
    // Only a quote that closes an opening one is dropped.
    if ((token_quoted || value_quoted) && end[-1] == '"')
        end[-1] = '\0';
    // At the end of the line `end` stays on the NUL, so the caller's loop sees an empty rest and
    // stops.
    if (*end != '\0')
        *end++ = '\0';
    return skip_blanks(end);
}

bool is_item_end(char character)
{
    return character == ',' || character == '\0';
}

const char* next_list_item(const char* list)
{
    while (!is_item_end(*list))
        ++list;
    return *list == ',' ? list + 1 : list;
}

bool option_list_contains(const char* list, const char* item)
{
    for (; *list != '\0'; list = next_list_item(list)) {
        // The second test rejects longer words: "debugger" begins with "debug" but has no ',' or
        // NUL after it.
        if (has_prefix(list, item) && is_item_end(list[strlen(item)]))
            return true;
    }
    return false;
}
