#include "startup/report.h"

extern "C" {

void put_character(char character);

// The names by which the division routine and stack-protected code know two of the reports.
[[noreturn, gnu::alias("report_division_by_zero")]] void __aeabi_idiv0();
[[noreturn, gnu::alias("report_stack_corruption")]] void __stack_chk_fail();
}

void put_message(const char* text)
{
    for (; *text != '\0'; ++text)
        put_character(*text);
}

void halt_with_message(const char* text)
{
    put_message("\n\n");
    put_message(text);
    put_message("\n\n -- System halted");
    for (;;)
        asm volatile(""); // C++ may assume that a loop without an effect ends.
}

void report_division_by_zero()
{
    halt_with_message("Attempting division by 0!");
}

void report_stack_corruption()
{
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

void report_buffer_overflow(const char* /*name*/)
{
    halt_with_message("detected buffer overflow");
}
