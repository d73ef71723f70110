@ Making what was written as data reach memory and the instruction stream.

#include "startup/caches.inc"

@ The ARM940T's data cache, as an index operation addresses it
        .equ    MPU_SEGMENTS,           8
        .equ    MPU_SEGMENT_SHIFT,      5
        .equ    MPU_INDEXES,            64
        .equ    MPU_INDEX_SHIFT,        26

@ What evicts the data cache of a processor that does not describe it
        .equ    DEFAULT_EVICTION_SIZE,  0x10000
        .equ    DEFAULT_LINE_SIZE,      32
        .equ    LONGEST_LINE_SIZE,      64

.macro return_if_caches_off
        tst         kernel_destination, #caches_off_flag
        return      ne
.endm

        .section .startup.caches_clean, "ax"

@ Cleans at least [r0, r1) and invalidates the instruction cache. With caches_off_flag it leaves the data cache alone.
routine caches_clean_range
        mov         range_end, r1
        dispatch    clean_slot
end_routine caches_clean_range

routine v7_clean_caches
        allow_cp15_barriers r1
        tst         kernel_destination, #caches_off_flag
        bne         2f
        read_cp15   r1, ID_MMFR1
        tst         r1, #MMFR1_WHOLE_CACHE
        write_cp15_if ne, zero, CLEAN_INVALIDATE_DCACHE
        bne         2f

        read_cp15   r1, CTR
        extract_bits r1, r1, CTR_DMINLINE
        mov         r2, #4
        mov         r1, r2, lsl r1                  @ the line size
        sub         r2, r1, #1
        bic         r0, r0, r2
        sub         range_end, range_end, #1        @ the last line, because the one after it may be past 4 GiB
        bic         range_end, range_end, r2
        cmp         range_end, r0
        blo         2f
1:      write_cp15  r0, CLEAN_INVALIDATE_DCACHE_LINE
        cmp         r0, range_end
        add         r0, r0, r1
        bne         1b

2:      write_cp15  zero, CP15_DSB
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, CP15_DSB
        write_cp15  zero, CP15_ISB
        return
end_routine v7_clean_caches

routine v6_clean_caches
        tst         kernel_destination, #caches_off_flag
        write_cp15_if eq, zero, CLEAN_INVALIDATE_DCACHE
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15_if eq, zero, CLEAN_INVALIDATE_UNIFIED_CACHE
        write_cp15  zero, CP15_DSB
        return
end_routine v6_clean_caches

routine v5_test_clean_caches
        return_if_caches_off
1:      read_cp15   APSR_nzcv, TEST_CLEAN_INVALIDATE_DCACHE
        bne         1b
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, DRAIN_WRITE_BUFFER
        return
end_routine v5_test_clean_caches

@ These processors have no common way to clean a whole cache. Reading twice its size pushes every dirty line out.
routine v4_evict_caches_by_reading
        return_if_caches_off
        mov         r1, #DEFAULT_EVICTION_SIZE
        mov         r2, #DEFAULT_LINE_SIZE
        read_cp15   r3, CTR
        cmp         r3, main_id                     @ an ID register that does not exist reads as the main ID
        beq         1f
        extract_bits r0, r3, CTR_DCACHE_SIZE
        mov         r1, #2 * 512
        mov         r1, r1, lsl r0
        tst         r3, #CTR_DCACHE_M
        addne       r1, r1, r1, lsr #1
        extract_bits r0, r3, CTR_DCACHE_LINE
        mov         r2, #8
        mov         r2, r2, lsl r0

1:      adr         r0, v4_evict_caches_by_reading  @ our own code is sure to be cacheable
        bic         r0, r0, #LONGEST_LINE_SIZE - 1
2:      ldr         r3, [r0], r2
        subs        r1, r1, r2
        bhi         2b
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, INVALIDATE_DCACHE
        write_cp15  zero, DRAIN_WRITE_BUFFER
        return
end_routine v4_evict_caches_by_reading

routine faraday_clean_caches
        return_if_caches_off
        write_cp15  zero, CLEAN_INVALIDATE_DCACHE
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, DRAIN_WRITE_BUFFER
        return
end_routine faraday_clean_caches

routine mpu_split_clean_caches
        return_if_caches_off
        mov         r0, #(MPU_SEGMENTS - 1) << MPU_SEGMENT_SHIFT
1:      orr         r1, r0, #(MPU_INDEXES - 1) << MPU_INDEX_SHIFT
2:      write_cp15  r1, CLEAN_INVALIDATE_DCACHE_INDEX
        subs        r1, r1, #1 << MPU_INDEX_SHIFT
        bhs         2b
        subs        r0, r0, #1 << MPU_SEGMENT_SHIFT
        bhs         1b
        write_cp15  zero, INVALIDATE_ICACHE
        write_cp15  zero, DRAIN_WRITE_BUFFER
        return
end_routine mpu_split_clean_caches

@ This cache writes through, so nothing in it is dirty.
routine mpu_unified_invalidate_cache
        return_if_caches_off
        write_cp15  zero, INVALIDATE_MPU_UNIFIED_CACHE
        return
end_routine mpu_unified_invalidate_cache
