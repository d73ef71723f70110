@ The accessors of processor.h. They are calls, so the compiler cannot hoist one into a mode where it is undefined.

#include "common/assembly.inc"
#include "common/processor.inc"

.macro accessor name, register:vararg
routine \name
        read_cp15   r0, \register
        return
end_routine \name
.endm

        .text

routine read_cpsr
        mrs         r0, cpsr
        return
end_routine read_cpsr

        accessor    read_sctlr, SCTLR
        accessor    read_hsctlr, HSCTLR
        accessor    read_id_mmfr0, ID_MMFR0
