@ The demo kernel's first instructions, and the few things that C++ cannot say.

#include "common/assembly.inc"
#include "common/processor.inc"

        .section .entry, "ax"

routine kernel_entry
        @ First of all the time, if the processor keeps it: `make bench` wants to know.
        mov         r4, #0
        read_cp15   r5, MIDR
        mvn         r5, r5
        tst         r5, #MIDR_ARCHITECTURE
        bne         1f
        read_cp15   r5, ID_PFR1
        tst         r5, #PFR1_GENERIC_TIMER
        armv7       mrrcne p15, 0, r4, r5, CNTPCT

1:      adr         r3, kernel_entry
        mov         sp, r3                  @ the page table below us has served its purpose
        push        {r0-r4, lr}             @ a `handed` record, padded to 8 bytes
        mov         r0, sp
        bl          kernel_main
entry_point __aeabi_idiv0
        b           .
end_routine kernel_entry

        .text

routine semihosting_write
        mov         r1, r0
        mov         r0, #SEMIHOSTING_WRITE0
        mov         ip, lr                  @ a real SVC exception would take lr
        svc         #SEMIHOSTING_SVC
        mov         pc, ip
end_routine semihosting_write

routine read_hvbar
        read_cp15   r0, HVBAR
        return
end_routine read_hvbar

@ r0 = a first-level table of short descriptors. ARMv7, supervisor mode.
routine enable_translation
        mov         r1, #0
        write_cp15  r1, TTBCR
        write_cp15  r0, TTBR0
        write_cp15  r1, INVALIDATE_TLBS
        mov         r1, #DACR_ALL_MANAGER
        write_cp15  r1, DACR
        armv7       isb
        read_cp15   r0, SCTLR
        orr         r0, r0, #SCTLR_M
        write_cp15  r0, SCTLR
        armv7       isb
        return
end_routine enable_translation
