#pragma once

#include <cstdint>

// A message's level is a tag at the front of its format: the byte 1 and a digit.
#define LEVEL_ERROR "\0013"
#define LEVEL_WARNING "\0014"
#define LEVEL_INFO "\0016"
#define LEVEL_DEBUG "\0017"

// Only levels below the threshold are shown. Untagged text is shown unless the threshold is negative.
constexpr int32_t quiet_threshold = 4;
constexpr int32_t default_threshold = 7;
constexpr int32_t debug_threshold = 10;
extern int32_t message_threshold;

// Formats as format.h says. Returns the length shown, without the prefix, or -1 for a message that had to be cut.
int print_message(const char* format, ...);
