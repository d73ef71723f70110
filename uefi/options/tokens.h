// The command line's words, and the comma-separated lists in their values.
#pragma once

bool has_prefix(const char* text, const char* prefix);

char* skip_blanks(char* position);

// Cuts the token at `position` into `param` and `value`, in place, and returns the next token. Without an '=', `value`
// is null. Double quotes protect blanks; those around the token or its value are removed.
char* split_next_token(char* position, const char*& param, const char*& value);

bool is_item_end(char character);

// The position after the next ',', or the end of the list.
const char* next_list_item(const char* list);

bool option_list_contains(const char* list, const char* item);
