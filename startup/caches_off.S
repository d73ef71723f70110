@ Turning the MMU, or the protection unit, and the data cache off. The instruction cache stays as it is.

#include "startup/caches.inc"

.macro clear_control_bits bits:vararg
        read_cp15   r0, SCTLR
        bic         r0, r0, #\bits
        write_cp15  r0, SCTLR
.endm

        .section .startup.caches_off, "ax"

@ Dirty lines are lost: clean first. On ARMv7 that also allows the barriers used here.
routine caches_disable
        dispatch    off_slot
end_routine caches_disable

routine v4_disable_mmu_and_caches
        clear_control_bits SCTLR_M | SCTLR_C | SCTLR_W
        write_cp15  zero, INVALIDATE_BOTH_CACHES
        write_cp15  zero, INVALIDATE_TLBS
        return
end_routine v4_disable_mmu_and_caches

routine v7_disable_mmu_and_caches
        clear_control_bits SCTLR_M | SCTLR_C
        write_cp15  zero, INVALIDATE_TLBS
        write_cp15  zero, INVALIDATE_BRANCH_PREDICTOR
        write_cp15  zero, CP15_DSB
        write_cp15  zero, CP15_ISB
        return
end_routine v7_disable_mmu_and_caches

routine mpu_split_disable_caches
        clear_control_bits SCTLR_M | SCTLR_C | SCTLR_W
        write_cp15  zero, DRAIN_WRITE_BUFFER
        write_cp15  zero, INVALIDATE_DCACHE
        write_cp15  zero, INVALIDATE_ICACHE
        return
end_routine mpu_split_disable_caches

routine mpu_unified_disable_caches
        clear_control_bits SCTLR_M | SCTLR_C | SCTLR_W
        write_cp15  zero, INVALIDATE_MPU_UNIFIED_CACHE
        return
end_routine mpu_unified_disable_caches
