// The compiler's call for unsigned division. The toolchain's own is built for ARMv4T, which StrongARM cannot run.

#include <cstdint>

extern "C" {

[[noreturn]] void __aeabi_idiv0();

uint32_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor)
{
    if (divisor == 0)
        __aeabi_idiv0();

    uint32_t quotient = 0;
    for (int bit = 31; bit >= 0; --bit) {
        if (dividend >> bit >= divisor) {
            dividend -= divisor << bit;
            quotient |= 1U << bit;
        }
    }
    return quotient;
}
}
