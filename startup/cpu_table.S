@ Which cache routines serve which processor.

#include "startup/caches.inc"

        .section .startup.cpu_table, "ax"

@ Jumps into the slot at offset r3 of the first entry that matches this processor.
@ The routine finds main_id and zero set, and r0, range_end and lr untouched.
routine cpu_table_dispatch
        read_cp15   main_id, MIDR
        mov         zero, #0
        adr         ip, cpu_cache_ops_table
1:      ldr         r1, [ip, #id_value]
        ldr         r2, [ip, #id_mask]
        eor         r1, r1, main_id
        tst         r1, r2
        addeq       pc, ip, r3
        add         ip, ip, #cpu_entry_size
        b           1b
end_routine cpu_table_dispatch

@ Slots are instructions, not addresses, so that the table needs no fix-up.
.macro slot target
  .ifc \target, none
        return
  .else
        b           \target
  .endif
.endm

.macro cpu value, mask, on=none, off=none, clean=none
        .word       \value, \mask
        slot        \on
        slot        \off
        slot        \clean
.endm

#define V4_MMU v4_enable_mmu_and_caches, v4_disable_mmu_and_caches

entry_point cpu_cache_ops_table
        cpu 0x41000000, 0xff00f000                                      @ before ARM7
        cpu 0x41007000, 0xfff8fe00                                      @ ARM7 without Thumb
        cpu 0x41807200, 0xffffff00, V4_MMU                              @ ARM720T: writes through
        cpu 0x41007400, 0xff00ff00, mpu_unified_enable_caches, mpu_unified_disable_caches, \
                                    mpu_unified_invalidate_cache        @ ARM740T
        cpu 0x41009400, 0xff00ff00, mpu_split_enable_caches, mpu_split_disable_caches, \
                                    mpu_split_clean_caches              @ ARM940T
        cpu 0x41069260, 0xff0ffff0, V4_MMU, v5_test_clean_caches        @ ARM926EJ-S
        cpu 0x00007000, 0x0000f000                                      @ any other ARM7
        cpu 0x4401a100, 0xffffffe0, V4_MMU, v4_evict_caches_by_reading  @ StrongARM SA-110, SA-1100
        cpu 0x6901b110, 0xfffffff0, V4_MMU, v4_evict_caches_by_reading  @ StrongARM SA-1110
        cpu 0x56056900, 0xffffff00, V4_MMU, v4_evict_caches_by_reading  @ Marvell, part 0x690
        cpu 0x56158000, 0xfffff000, V4_MMU, v5_test_clean_caches        @ Marvell, parts 0x8xx
        cpu 0x56050000, 0xff0f0000, V4_MMU, v5_test_clean_caches        @ any other Marvell ARMv5TE
        cpu 0x66015261, 0xff01fff1, faraday_enable_mmu_and_caches, v4_disable_mmu_and_caches, \
                                    faraday_clean_caches                @ Faraday FA526
        cpu 0x00020000, 0x000f0000, V4_MMU, v4_evict_caches_by_reading  @ ARMv4T
        cpu 0x00050000, 0x000f0000, V4_MMU, v4_evict_caches_by_reading  @ ARMv5TE
        cpu 0x00060000, 0x000f0000, V4_MMU, v5_test_clean_caches        @ ARMv5TEJ
        cpu 0x0007b000, 0x000ff000, v6_enable_mmu_and_caches, v4_disable_mmu_and_caches, \
                                    v6_clean_caches                     @ ARM11
        cpu 0x000f0000, 0x000f0000, v7_enable_mmu_and_caches, v7_disable_mmu_and_caches, \
                                    v7_clean_caches                     @ ARMv7, and ARM11 with ID registers
        cpu 0x00000000, 0x00000000                                      @ the rest decode uncached
