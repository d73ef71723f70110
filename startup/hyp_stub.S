@ Hypervisor mode: how the start-up leaves it, and the small stub that stays behind to let it back in.

#include "startup/registers.inc"

@ HVC #0 with the call number in r0 and its argument in r1.
        .equ    HVC_SET_VECTOR_BASE, 0
        .equ    HVC_CONTINUE_IN_HYP, 1

@ Borrowed: the start-up fills these two only after prepare_hyp_mode.
value                   .req    kernel_destination
scratch                 .req    boot_machine_number

        .section .startup.hyp_stub, "ax"

@ Makes hypervisor mode transparent to the modes below it and installs the stub. In any other mode it does nothing.
@ Clobbers only kernel_destination and boot_machine_number.
routine prepare_hyp_mode
        test_hyp_mode cpsr, scratch
        return      ne

        adr         value, hvc_service_table
        write_cp15  value, HVBAR

        mov         scratch, #0             @ no traps, no second stage, no MMU or caches of its own
        write_cp15  scratch, HCR
        write_cp15  scratch, HCPTR
        write_cp15  scratch, HSTR
        write_cp15  scratch, HSCTLR

        read_cp15   value, HDCR
        and         value, value, #HDCR_HPMN
        write_cp15  value, HDCR

        read_cp15   value, SCTLR
        orr         value, value, #SCTLR_CP15BEN
        bic         value, value, #SCTLR_ITD | SCTLR_SED
        bic         value, value, #SCTLR_WXN | SCTLR_UWXN
        write_cp15  value, SCTLR

        read_cp15   value, MIDR             @ supervisor mode reads these copies, and picks its cache routines by them
        write_cp15  value, VPIDR
        read_cp15   value, MPIDR
        write_cp15  value, VMPIDR

        read_cp15   value, ID_PFR1
        tst         value, #PFR1_GIC_REGISTERS
        return      eq
        read_cp15   value, ICC_HSRE
        orr         value, value, #ICC_HSRE_SRE | ICC_HSRE_ENABLE
        write_cp15  value, ICC_HSRE
        armv7       isb
        read_cp15   value, ICC_HSRE         @ secure firmware may refuse, and then ICH_HCR is undefined
        tst         value, #ICC_HSRE_SRE
        write_cp15_if ne, scratch, ICH_HCR
        return
end_routine prepare_hyp_mode

@ Returns in supervisor mode with IRQ and FIQ masked; from hypervisor mode, with asynchronous aborts masked too.
@ Clobbers r0 and r1.
routine enter_supervisor_mode
        mrs         r0, cpsr
        bic         r0, r0, #PSR_MODE
        orr         r0, r0, #MODE_SVC | PSR_I | PSR_F
        test_hyp_mode cpsr, r1
        beq         1f
        mov         r1, lr                  @ lr is banked
        msr         cpsr_c, r0
        mov         pc, r1

1:      orr         r0, r0, #PSR_A          @ only an exception return leaves hypervisor mode
        msr         spsr_cxsf, r0
        armv7       msr elr_hyp, lr
        armv7       eret
end_routine enter_supervisor_mode

@ Points HVBAR at the table in r0. Returns 0 in r0; clobbers r1.
routine hvc_set_vector_base
        mov         r1, r0
        mov         r0, #HVC_SET_VECTOR_BASE
        armv7       hvc 0
        return
end_routine hvc_set_vector_base

@ Goes on at the address in r0, in hypervisor mode. Does not return.
routine hvc_continue_in_hyp
        mov         r1, r0
        mov         r0, #HVC_CONTINUE_IN_HYP
        armv7       hvc 0
end_routine hvc_continue_in_hyp

@ Serves a call in hypervisor mode. The result is in r0; no other register changes.
routine hyp_stub_call_handler
        cmp         r0, #HVC_CONTINUE_IN_HYP
        moveq       pc, r1
        cmp         r0, #HVC_SET_VECTOR_BASE
        write_cp15_if eq, r1, HVBAR         @ its call number is also its result
        ldrne       r0, hyp_bad_call_code
        armv7       eret
end_routine hyp_stub_call_handler

        .balign     VECTOR_TABLE_ALIGNMENT
entry_point hvc_service_table
        b           .                       @ not used
        b           .                       @ undefined instruction
        b           .                       @ HVC in hypervisor mode
        b           .                       @ prefetch abort
        b           .                       @ data abort
        b           hyp_stub_call_handler   @ HVC in supervisor mode
        b           .                       @ IRQ
        b           .                       @ FIQ

hyp_bad_call_code:
        .word       0x0badca11
