@ Turning the MMU, or the protection unit, and the caches on.

#include "startup/caches.inc"

        .equ    WINDOW_GRANULE_SHIFT,   18      @ RAM is taken to start at the 256 KiB boundary below the page table
        .equ    WINDOW_SECTIONS,        256
        .equ    V7_CACHEABLE,           SECTION_TYPE | SECTION_B | SECTION_C
        .equ    V4_CACHEABLE,           V7_CACHEABLE | SECTION_XN
        .equ    STRONGLY_ORDERED,       SECTION_TYPE | SECTION_XN

        .section .startup.caches_on, "ax"

@ The page table goes below kernel_destination: nothing of value may lie there.
routine caches_enable
        dispatch    on_slot
end_routine caches_enable

routine v6_enable_mmu_and_caches
        read_cp15   r0, SCTLR
        bic         r0, r0, #SCTLR_A
        orr         r0, r0, #SCTLR_U
        write_cp15  r0, SCTLR
        b           v4_enable_mmu_and_caches
end_routine v6_enable_mmu_and_caches

routine v4_enable_mmu_and_caches
        mov         outer_return, lr
        mov         cacheable_bits, #V4_CACHEABLE
        bl          build_section_page_table
        write_cp15  zero, DRAIN_WRITE_BUFFER
        write_cp15  zero, INVALIDATE_TLBS
        read_cp15   r0, SCTLR
        orr         r0, r0, #SCTLR_I | SCTLR_RR
        orr         r0, r0, #SCTLR_P | SCTLR_D
        bl          load_page_table_and_enable
        write_cp15  zero, INVALIDATE_TLBS
        mov         pc, outer_return
end_routine v4_enable_mmu_and_caches

routine faraday_enable_mmu_and_caches
        mov         outer_return, lr
        mov         cacheable_bits, #V4_CACHEABLE
        bl          build_section_page_table
        write_cp15  zero, INVALIDATE_BOTH_CACHES
        write_cp15  zero, DRAIN_WRITE_BUFFER
        write_cp15  zero, INVALIDATE_TLBS
        read_cp15   r0, SCTLR
        orr         r0, r0, #SCTLR_I
        bl          load_page_table_and_enable
        write_cp15  zero, INVALIDATE_TLBS
        mov         pc, outer_return
end_routine faraday_enable_mmu_and_caches

@ A core with a protection unit in place of an MMU gets only its caches turned on.
routine v7_enable_mmu_and_caches
        mov         outer_return, lr
        allow_cp15_barriers r0
        read_cp15   r0, ID_MMFR0
        ands        cacheable_bits, r0, #MMFR0_VMSA
        movne       cacheable_bits, #V7_CACHEABLE
        blne        build_section_page_table

        cmp         cacheable_bits, #0              @ from here on, "ne" means that there is an MMU
        write_cp15  zero, CP15_DSB
        write_cp15_if ne, zero, INVALIDATE_TLBS
        read_cp15   r0, SCTLR
        bic         r0, r0, #SCTLR_TRE | SCTLR_A    @ without remapping, C and B alone give the memory type
        orr         r0, r0, #SCTLR_U
        orr         r0, r0, #SCTLR_I | SCTLR_RR
        orr         r0, r0, #SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN
        beq         1f

        orr         r0, r0, #SCTLR_M
        read_cp15   r1, TTBCR
        bic         r1, r1, #TTBCR_EAE | TTBCR_PD0 | TTBCR_N
        write_cp15  page_table, TTBR0
        mov         r2, #DACR_DOMAIN0_CLIENT        @ so that execute-never keeps prefetches away from devices
        write_cp15  r2, DACR
        write_cp15  r1, TTBCR

1:      write_cp15  zero, CP15_ISB
        write_cp15  r0, SCTLR
        read_cp15   r0, SCTLR
        write_cp15  zero, CP15_ISB
        mov         pc, outer_return
end_routine v7_enable_mmu_and_caches

@ Region 7 outranks the others, so it alone is set up: all 4 GiB, cacheable and writable.
routine mpu_split_enable_caches
        mov         r0, #MPU_WHOLE_SPACE
        write_cp15  r0, MPU_DATA_REGION7
        write_cp15  r0, MPU_CODE_REGION7
        mov         r0, #MPU_REGION7_BIT
        write_cp15  r0, MPU_DATA_CACHEABLE
        write_cp15  r0, MPU_CODE_CACHEABLE
        write_cp15  r0, MPU_BUFFERABLE
        mov         r0, #MPU_REGION7_READ_WRITE
        write_cp15  r0, MPU_CODE_ACCESS
        write_cp15  r0, MPU_DATA_ACCESS

        write_cp15  zero, DRAIN_WRITE_BUFFER
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, INVALIDATE_DCACHE
        read_cp15   r0, SCTLR
        orr         r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D
        orr         r0, r0, #SCTLR_I
        write_cp15  r0, SCTLR
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, INVALIDATE_DCACHE
        return
end_routine mpu_split_enable_caches

routine mpu_unified_enable_caches
        mov         r0, #MPU_WHOLE_SPACE
        write_cp15  r0, MPU_DATA_REGION7
        mov         r0, #MPU_REGION7_BIT
        write_cp15  r0, MPU_DATA_CACHEABLE
        write_cp15  r0, MPU_BUFFERABLE
        mov         r0, #MPU_REGION7_READ_WRITE
        write_cp15  r0, MPU_DATA_ACCESS

        write_cp15  zero, INVALIDATE_MPU_UNIFIED_CACHE
        read_cp15   r0, SCTLR
        orr         r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
        write_cp15  r0, SCTLR
        write_cp15  zero, INVALIDATE_MPU_UNIFIED_CACHE
        return
end_routine mpu_unified_enable_caches

@ Maps all 4 GiB onto themselves. A window of 256 MiB from the start of RAM, and the code that is running, get
@ cacheable_bits; the rest may be devices and is strongly ordered.
@ Returns page_table. Clobbers r0 to r3 and ip.
routine build_section_page_table
        sub         page_table, kernel_destination, #PAGE_TABLE_SIZE
        bic         page_table, page_table, #(PAGE_TABLE_SIZE - 1) & 0xff00
        bic         page_table, page_table, #(PAGE_TABLE_SIZE - 1) & 0x00ff

        @ Counting in sections, nothing overflows: a window that would pass 4 GiB ends there.
        mov         r1, page_table, lsr #WINDOW_GRANULE_SHIFT
        add         r1, r1, #(1 << (SECTION_SHIFT - WINDOW_GRANULE_SHIFT)) - 1
        mov         r1, r1, lsr #SECTION_SHIFT - WINDOW_GRANULE_SHIFT
        orr         r2, cacheable_bits, #SECTION_READ_WRITE
        ldr         r3, =STRONGLY_ORDERED | SECTION_READ_WRITE
        mov         r0, #0
1:      sub         ip, r0, r1
        cmp         ip, #WINDOW_SECTIONS
        orrlo       ip, r2, r0, lsl #SECTION_SHIFT
        orrhs       ip, r3, r0, lsl #SECTION_SHIFT
        str         ip, [page_table, r0, lsl #2]
        add         r0, r0, #1
        cmp         r0, #SECTION_COUNT
        blo         1b

        @ Two sections, counted from the lowest code that runs under this table: a boundary may lie between it and us.
        address_of  r0, startup_layout_reload
        mov         r0, r0, lsr #SECTION_SHIFT
        orr         ip, r2, r0, lsl #SECTION_SHIFT
        add         r0, page_table, r0, lsl #2
        str         ip, [r0]
        adds        ip, ip, #1 << SECTION_SHIFT
        strcc       ip, [r0, #4]                    @ the last section has no next
        return
end_routine build_section_page_table

@ Switches to page_table, with r0 as the control register less its M, C and W bits. Clobbers r0 and r1.
routine load_page_table_and_enable
        orr         r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
        write_cp15  page_table, TTBR0
        mov         r1, #DACR_ALL_MANAGER
        write_cp15  r1, DACR

        .balign     32
entry_point mmu_switch
        write_cp15  r0, SCTLR
        read_cp15   r0, SCTLR
        add         pc, lr, r0, lsr #32             @ adds nothing, but cannot start before the read has ended
end_routine load_page_table_and_enable
