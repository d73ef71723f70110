@ The start-up: from a boot loader's jump to a decoded kernel. It runs from top to bottom.
@
@ The order in memory matters too. A move leaves behind what lies before startup_layout_reload, and the kernel may
@ overwrite all that lies before fixup_pointers_and_clear_bss.

#include "startup/registers.inc"

recorded_boot_mode      .req    kept
copy_start              .req    kept
displacement            .req    kept

@ \register = the address that a position-independent word of the layout table stands for. Clobbers ip and lr.
.macro locate register, word, base
        adr         ip, \base
        ldr         lr, \word
        add         \register, ip, lr
.endm

        .section .startup.entry, "ax"

@ Entered in supervisor, hypervisor or user mode, with the MMU and the data cache off.
@ r1 = machine number, r2 = boot data.
routine startup_entry
        mrs         recorded_boot_mode, cpsr
        bl          prepare_hyp_mode
        mov         boot_machine_number, r1
        mov         boot_data_pointer, r2

        tst         recorded_boot_mode, #PSR_PRIVILEGED
        bne         1f
        mov         r0, #SEMIHOSTING_ENTER_SVC      @ only a debug monitor can get us out of user mode
        svc         #SEMIHOSTING_SVC
1:      bl          enter_supervisor_mode
        msr         spsr_cxsf, recorded_boot_mode   @ it stays there until the hand-over
end_routine startup_entry

routine choose_kernel_destination
        and         r0, pc, #RAM_GUESS_MASK
        mov         r1, boot_data_pointer
        locate      sp, layout_stack_top, layout_stack_top
        bl          find_memory_start
        add         kernel_destination, r0, #KERNEL_RAM_OFFSET

        @ The page table goes below the destination. Where that could be on top of us, the caches have to wait.
cache_test:
        locate      r0, layout_postpone_bound, cache_test
        cmp         ip, kernel_destination          @ ip is cache_test
        cmplo       kernel_destination, r0
        orrlo       kernel_destination, kernel_destination, #caches_off_flag
        blhs        caches_enable
end_routine choose_kernel_destination

@ Decides whether the image is in the kernel's way. A moved copy starts here again, and then never is.
routine startup_layout_reload
        locate      sp, layout_stack_top, layout_stack_top
        add         r0, sp, #HEAP_SIZE + PAGE_TABLE_SIZE
        cmp         kernel_destination, r0
        bhs         fixup_pointers_and_clear_bss    @ page table and kernel lie above the heap

        bl          find_kernel_end
        adr         r0, fixup_pointers_and_clear_bss
        cmp         r1, r0
        bls         fixup_pointers_and_clear_bss    @ the kernel ends below all that is still needed
end_routine startup_layout_reload

@ r1 = the kernel's end.
routine move_image_above_kernel
        add         r2, r1, #MOVE_GAP
        bic         r2, r2, #MOVE_ALIGNMENT - 1
        adr         copy_start, startup_layout_reload
        bic         copy_start, copy_start, #MOVE_BLOCK_SIZE - 1
        sub         r2, r2, copy_start              @ a multiple of 32, so the vector tables stay aligned

        test_hyp_mode spsr, r0
        bne         1f
        address_of  r0, hvc_service_table           @ now, because the copy may overwrite the old table
        add         r0, r0, r2
        bl          hvc_set_vector_base

1:      locate      ip, layout_file_end, layout_stack_top
        add         ip, ip, #MOVE_BLOCK_SIZE - 1
        bic         ip, ip, #MOVE_BLOCK_SIZE - 1
        add         lr, ip, r2
2:      ldmdb       ip!, {r0-r3, r8-r11}            @ from the top down, since the two may overlap
        stmdb       lr!, {r0-r3, r8-r11}
        cmp         ip, copy_start
        bhi         2b

        sub         displacement, lr, ip
        mov         r0, lr
        add         r1, sp, displacement
        bl          caches_clean_range
        adr         r0, startup_layout_reload
        add         pc, r0, displacement
end_routine move_image_above_kernel

@ The UEFI road joins here. sp = the stack top.
routine fixup_pointers_and_clear_bss
        adr         r0, startup_layout_table
        ldm         r0, {r1, r2, r3, r8, r9}        @ the table itself, BSS and the pointer words, as linked
        subs        displacement, r0, r1
        beq         2f
        add         r2, r2, displacement
        add         r3, r3, displacement
        add         r8, r8, displacement
        add         r9, r9, displacement
1:      ldr         r0, [r8]
        add         r0, r0, displacement
        str         r0, [r8], #4
        cmp         r8, r9
        blo         1b

2:      mov         r0, #0
3:      .rept 4
        str         r0, [r2], #4
        .endr
        cmp         r2, r3
        blo         3b
end_routine fixup_pointers_and_clear_bss

routine unpack_and_enter_kernel
        tst         kernel_destination, #caches_off_flag
        bic         kernel_destination, kernel_destination, #caches_off_flag
        blne        caches_enable

        mov         r0, kernel_destination
        mov         r1, sp
        add         r2, sp, #HEAP_SIZE
        bl          decompress_payload

        bl          find_kernel_end
        mov         r0, kernel_destination
        bl          caches_clean_range
        b           kernel_handover
end_routine unpack_and_enter_kernel

@ Returns the first address after the decoded kernel in r1. Clobbers r0 and r2.
routine find_kernel_end
        adr         r0, layout_size_word
        ldr         r1, [r0]
        add         r0, r0, r1
        bic         r1, kernel_destination, #caches_off_flag
        .irp byte, 0, 1, 2, 3                       @ the size word has no alignment
        ldrb        r2, [r0, #\byte]
        add         r1, r1, r2, lsl #8 * \byte
        .endr
        return
end_routine find_kernel_end

entry_point startup_layout_table
        .word       startup_layout_table
        .word       bss_start, bss_end
        .word       pointer_words, pointer_words_end
entry_point layout_stack_top
        .word       stack_top - layout_stack_top
layout_file_end:
        .word       file_end - layout_stack_top
layout_postpone_bound:
        .word       bss_end + CACHE_POSTPONE_MARGIN - cache_test
layout_size_word:
        .word       payload_size_word - layout_size_word
