@ The way out to the kernel, and the way in from the UEFI loader.
@ Both run with the caches off, so they end the range that startup_from_uefi cleans.

#include "startup/registers.inc"

        .equ    NO_MACHINE_NUMBER, 0xffffffff

devicetree_size         .req    kept

        .section .startup.handover, "ax"

        .balign     VECTOR_TABLE_ALIGNMENT
entry_point hvc_handover_table
        b           .                       @ reset
        b           .                       @ undefined instruction
        b           hyp_mmu_off_and_jump    @ HVC in hypervisor mode
        b           .                       @ prefetch abort
        b           .                       @ data abort
        b           jump_to_kernel          @ HVC in supervisor mode
        b           .                       @ IRQ
        b           .                       @ FIQ

@ Turns the caches off and enters the kernel, in hypervisor mode if that is how we came. The kernel must be clean.
routine kernel_handover
        bl          caches_disable
        test_hyp_mode spsr, r0
        bne         jump_to_kernel
        adr         r0, hvc_handover_table
        bl          hvc_set_vector_base     @ if we never left hypervisor mode, this call is already the way out
        armv7       hvc 0
end_routine kernel_handover

routine jump_to_kernel
        mov         r0, #0
        mov         r1, boot_machine_number
        mov         r2, boot_data_pointer
        mov         pc, kernel_destination
end_routine jump_to_kernel

@ caches_disable knows only SCTLR, which has no say in hypervisor mode.
routine hyp_mmu_off_and_jump
        read_cp15   r0, HSCTLR
        bic         r0, r0, #SCTLR_M | SCTLR_C
        write_cp15  r0, HSCTLR
        armv7       isb
        b           jump_to_kernel
end_routine hyp_mmu_off_and_jump

@ r0 = kernel destination, r1 = devicetree, r2 = its size. Boot services are gone; it never returns.
routine startup_from_uefi
        mov         kernel_destination, r0
        mov         boot_data_pointer, r1
        mov         devicetree_size, r2

        @ The firmware loaded us through its caches, and may have left us there.
        address_of  r0, cpu_table_dispatch
        adr         r1, uncached_code_end
        bl          caches_clean_range

        mrs         r0, cpsr
        msr         spsr_cxsf, r0
        test_hyp_mode cpsr, r0
        bne         .Loutside_hyp_mode
        read_cp15   r0, HSCTLR
        tst         r0, #SCTLR_M
        beq         .Lhyp_mmu_is_off

        @ Only hypervisor mode has the firmware's mapping and caches, so decode there.
        bic         r0, r0, #SCTLR_TE
        write_cp15  r0, HSCTLR
        adr         r0, hvc_handover_table
        write_cp15  r0, HVBAR
        armv7       isb
        b           .Lmode_is_settled

.Lhyp_mmu_is_off:
        mov         r2, kernel_destination
        bl          prepare_hyp_mode
        bl          enter_supervisor_mode
        mov         r0, #MODE_HYP
        msr         spsr_cxsf, r0
        orr         kernel_destination, r2, #caches_off_flag
        b           .Lmode_is_settled

.Loutside_hyp_mode:
        read_cp15   r0, SCTLR
        tst         r0, #SCTLR_M
        orreq       kernel_destination, kernel_destination, #caches_off_flag

.Lmode_is_settled:
        mov         r0, boot_data_pointer
        add         r1, boot_data_pointer, devicetree_size
        bl          caches_clean_range

        address_of  r0, layout_stack_top
        ldr         r1, [r0]
        add         sp, r0, r1
        mov         boot_machine_number, #NO_MACHINE_NUMBER
        b           fixup_pointers_and_clear_bss
end_routine startup_from_uefi

entry_point uncached_code_end
