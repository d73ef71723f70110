/*
 * Runs the hypervisor setup and the small hvc service of the startup code on a modelled ARM
 * processor. The first test compares the complete log of system operations, order included. The
 * second points hvbar at the service table and then makes one call after another on the same
 * processor, so each step builds on the mode and registers left by the step before.
 */
#include "tests/support/modelled_cpu.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t load_address = 0x80100000;

TEST(prepare_hyp_mode, leaves_a_neutral_hypervisor_and_touches_the_gic_only_where_it_may)
{
    const struct {
        uint32_t id_pfr1;
        // A refused write leaves icc_hsre at 0x6, with bit 0 clear; the setup has to notice that
        // and leave ich_hcr alone.
        bool refuses_system_registers;
        std::string gic;
    } rows[] = {
        {0x00011011, false, ""},
        {0x10011011, false, "icc_hsre=0xf isb_instruction ich_hcr "},
        {0x10011011, true, "icc_hsre=0xf isb_instruction "},
    };
    for (const auto& row : rows) {
        modelled_cpu cpu(load_address);
        cpu.set_cpsr(hyp_mode);
        cpu.cp15.insert({{"hdcr", 0xfe4}, {"mpidr", 0x80000001}, {"id_pfr1", row.id_pfr1}, {"icc_hsre", 0x6}});
        cpu.cp15["sctlr"] = 0x00dd01d8;
        if (row.refuses_system_registers)
            cpu.read_only.insert("icc_hsre");

        EXPECT_TRUE(cpu.call("prepare_hyp_mode"));
        // Of the 0xfe4 in hdcr just the low five bits survive, which gives 0x4.
        EXPECT_EQ(cpu.operations,
            "hvbar=" + hex(cpu.address("hvc_service_table"))
                + " hcr hcptr hstr hsctlr hdcr=0x4 sctlr=0xc50078 vpidr=0x412fc0f1 vmpidr=0x80000001 " + row.gic);
    }
}

TEST(hyp_stub, serves_its_two_calls_from_supervisor_mode_and_no_other)
{
    modelled_cpu cpu(load_address);
    const uint32_t table = cpu.cp15["hvbar"] = cpu.address("hvc_service_table");

    constexpr uint32_t caller = 0x1000;
    cpu.write(caller, {"\x70\x00\x40\xe1", 4}); // hvc 0
    cpu.set(0, 2);
    EXPECT_EQ(cpu.run(caller, caller + 4), caller + 4);
    EXPECT_EQ(cpu.get(0), 0x0badca11U);
    EXPECT_EQ(cpu.cp15["hvbar"], table);

    EXPECT_EQ(cpu.call("hvc_set_vector_base", {0x2000}), 0U);
    // The call has moved the vectors to 0x2000, so the table is put back for the hvc calls that
    // follow.
    EXPECT_EQ(std::exchange(cpu.cp15["hvbar"], table), 0x2000U);
    EXPECT_EQ(cpu.cpsr() & 0x1f, svc_mode);

    cpu.set(0, 0x3000);
    EXPECT_EQ(cpu.run(cpu.address("hvc_continue_in_hyp"), 0x3000), 0x3000U);
    EXPECT_EQ(cpu.cpsr() & 0x1f, hyp_mode);

    // An hvc made in hypervisor mode enters at offset 8, not at the 0x14 used from supervisor
    // mode, and the run ends there instead of reaching caller + 4.
    EXPECT_EQ(cpu.run(caller, caller + 4), table + 8);
}

} // namespace
