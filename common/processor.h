// All that compiled code knows of the processor's registers.
#pragma once

#include <cstdint>

extern "C" {
uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr(); // undefined outside hypervisor mode
uint32_t read_id_mmfr0();
}

constexpr uint32_t psr_mode = 0x1f;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t sctlr_m = 1U << 0;
constexpr uint32_t mmfr0_vmsa = 0xf;

struct processor_state {
    uint32_t cpsr;
    uint32_t control; // the register that governs the mode: HSCTLR or SCTLR
};

constexpr bool is_hyp_mode(uint32_t cpsr)
{
    return (cpsr & psr_mode) == mode_hyp;
}

inline processor_state read_processor_state()
{
    const uint32_t cpsr = read_cpsr();
    return {cpsr, is_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr()};
}
