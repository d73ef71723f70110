// The start-up's messages, and its one way to fail. Safe before the pointer fix-up: the UEFI loader can end up here.
#pragma once

#include "image/pointer_words.h"

extern "C" {

void put_message(const char* text);

VIA_POINTER_WORD [[noreturn]] void halt_with_message(const char* text);

[[noreturn]] void report_division_by_zero();
[[noreturn]] void report_stack_corruption();
[[noreturn]] void report_buffer_overflow(const char* name);
}
