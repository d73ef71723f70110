@ Where the start-up's messages go. Assembled when a kernel is packed: PL011_BASE, if defined, is the address of a
@ serial port that the boot loader has set up.

#include "common/assembly.inc"

        .equ    PL011_DATA,             0x00
        .equ    PL011_FLAGS,            0x18
        .equ    PL011_TRANSMIT_FULL,    1 << 5
        .equ    LINE_FEED,              0x0a
        .equ    CARRIAGE_RETURN,        0x0d

.macro transmit register
0:      ldr         r2, [r1, #PL011_FLAGS]
        tst         r2, #PL011_TRANSMIT_FULL
        bne         0b
        str         \register, [r1, #PL011_DATA]
.endm

        .text

@ void put_character(char)
routine put_character
#ifdef PL011_BASE
        ldr         r1, =PL011_BASE
        cmp         r0, #LINE_FEED
        bne         1f
        mov         r3, #CARRIAGE_RETURN
        transmit    r3
1:      transmit    r0
#endif
        return
end_routine put_character
