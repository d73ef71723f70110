/*
 * Runs the start-up's cache routines on a modelled processor and checks what they did. The tests
 * choose a processor by its main ID, preset its registers and call `operate`, which makes the
 * call, checks the kept registers and the memory written, and returns the log of operations. They
 * then compare that log in exact order, or look at the loads or the page table left in the model.
 */
#include "tests/support/modelled_cpu.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t load_address = 0x81000000;
constexpr uint32_t destination = 0x80008000;
constexpr uint32_t caches_off_flag = 1;
constexpr uint32_t arm926 = 0x41069265;

// Calls a cache routine as the start-up does, checks that it keeps its side of that contract, and says what it did.
std::string operate(modelled_cpu& cpu, const std::string& routine, uint32_t destination_word = destination,
    const std::vector<uint32_t>& range = {0x1000, 0x1040})
{
    // Four different values, so that a swap among r4 to r7 shows as well as a loss. r4 carries the
    // destination and its flag.
    for (int kept = 4; kept <= 7; ++kept)
        cpu.set(kept, destination_word + kept - 4);
    cpu.operations.clear();
    cpu.written_lines.clear();

    EXPECT_TRUE(cpu.call(routine, range)) << routine;
    for (int kept = 4; kept <= 7; ++kept)
        EXPECT_EQ(cpu.get(kept), destination_word + kept - 4) << routine;
    // The table is the 16 KiB below the destination's 16 KiB boundary: 0x80008001 gives
    // 0x80004000.
    const uint32_t table = (destination_word & ~0x3fff) - 0x4000;
    // Only caches_enable may write, and only inside its table. A line below the table wraps to a
    // large number and stays in the list as an error.
    std::erase_if(
        cpu.written_lines, [&](uint32_t line) { return routine == "caches_enable" && line - table < 0x4000; });
    EXPECT_TRUE(cpu.written_lines.empty()) << routine;
    // Drops the space after the last operation. With an empty log the count wraps to the largest
    // size_t, and substr returns an empty string.
    return cpu.operations.substr(0, cpu.operations.size() - 1);
}

// Segment 7 with index 63 comes first, as 0xfc0000e0; the last operand, 0, is expected as a bare
// name.
std::string every_index()
{
    std::string operations;
    for (int segment = 7; segment >= 0; --segment) {
        for (uint32_t index = 64; index-- > 0;)
            operations
                += index + segment == 0 ? "clean_index " : "clean_index=" + hex(index << 26 | segment << 5) + " ";
    }
    return operations;
}

TEST(cpu_table, each_processor_gets_its_operations_in_order)
{
    const std::string v4_table = "dsb invalidate_tlbs ttbr0=0x80004000 dacr=0xffffffff ";
    const std::string v4_on = v4_table + "sctlr=0x503f invalidate_tlbs";
    const std::string v4_off = "sctlr=0x5032 invalidate_both invalidate_tlbs";
    const std::string evict = "invalidate_i invalidate_d dsb";
    const std::string test_clean = "test_clean test_clean test_clean invalidate_i dsb";
    // Each row holds main IDs that must behave alike. An empty string demands that the call does
    // nothing.
    const struct {
        std::vector<uint32_t> main_ids;
        std::string on;
        std::string clean;
        std::string off;
        std::string clean_while_off{};
    } rows[] = {
        // Those that match an early entry would match a later one too.
        {{0x41020600, 0x41027100, 0x41827100, 0x54027000, 0x69011234}, "", "", ""},
        {{0x41807204}, v4_on, "", v4_off},
        {{0x41807400},
            "d_region7=0x3f ttbr0=0x80 dacr=0x80 d_access=0xc000 invalidate_unified sctlr=0xf invalidate_unified",
            "invalidate_unified", "sctlr=0x2 invalidate_unified"},
        {{0x41029401, 0x41059461},
            "d_region7=0x3f i_region7=0x3f ttbr0=0x80 i_cacheable=0x80 dacr=0x80 i_access=0xc000 d_access=0xc000 "
            "dsb invalidate_i invalidate_d sctlr=0x102f invalidate_i invalidate_d",
            every_index() + "invalidate_i dsb", "sctlr=0x1022 dsb invalidate_d invalidate_i"},
        {{0x4401a108, 0x4401a11b, 0x6901b119, 0x56056901, 0x41129200, 0x69054117}, v4_on, evict, v4_off},
        {{arm926, 0x56158400, 0x56251311, 0x4106a262}, v4_on, test_clean, v4_off},
        {{0x66015261}, "invalidate_both " + v4_table + "sctlr=0x100f invalidate_tlbs", "clean_d invalidate_i dsb",
            "sctlr=0x1002 invalidate_both invalidate_tlbs"},
        {{0x4107b362}, "sctlr=0x400000 " + v4_table + "sctlr=0x40503d invalidate_tlbs",
            "clean_d invalidate_i clean_unified dsb", "sctlr=0x405030 invalidate_both invalidate_tlbs",
            "invalidate_i dsb"},
        {{cortex_a15, 0x410fb767},
            "sctlr=0x22 isb_instruction dsb invalidate_tlbs ttbr0=0x80004000 dacr=0xfffffffd ttbcr isb sctlr=0x40503d "
            "isb",
            "clean_line=0x1000 clean_line=0x1020 dsb invalidate_i dsb isb",
            "sctlr=0x405038 invalidate_tlbs invalidate_predictor dsb isb", "dsb invalidate_i dsb isb"},
    };
    for (const auto& row : rows) {
        for (const uint32_t main_id : row.main_ids) {
            SCOPED_TRACE(hex(main_id));
            // One model serves all four calls, so their order matters: each starts from what the
            // last one left. With v4_on the control register goes from 0x2 to 0x503f, and
            // caches_disable then clears bits 0, 2 and 3, which gives 0x5032.
            modelled_cpu cpu(load_address, main_id);
            cpu.cp15["sctlr"] = 0x2;
            EXPECT_EQ(operate(cpu, "caches_enable"), row.on);
            EXPECT_EQ(operate(cpu, "caches_clean_range"), row.clean);
            EXPECT_EQ(operate(cpu, "caches_disable"), row.off);
            EXPECT_EQ(operate(cpu, "caches_clean_range", destination | caches_off_flag), row.clean_while_off);
        }
    }
}

TEST(v7_caches, undo_what_earlier_software_left_and_need_no_mmu)
{
    modelled_cpu cpu(load_address);
    // Bit 5 is set already, so no separate write to set it is expected first. Bit 11 survives in
    // 0x40583d and bit 28 is dropped; of TTBCR only bit 5 is left.
    cpu.cp15["sctlr"] = 0x10000820;
    cpu.cp15["ttbcr"] = 0x80000037;
    EXPECT_EQ(operate(cpu, "caches_enable"),
        "dsb invalidate_tlbs ttbr0=0x80004000 dacr=0xfffffffd ttbcr=0x20 isb sctlr=0x40583d isb");

    modelled_cpu cortex_r5(load_address, 0x411fc153);
    // The low four bits are 0, which means no MMU. Bit 0 of the control register must stay clear,
    // and no table may be built: the word checked below would be its last entry.
    cortex_r5.cp15["id_mmfr0"] = 0x00210030;
    EXPECT_EQ(operate(cortex_r5, "caches_enable"), "sctlr=0x20 isb_instruction dsb isb sctlr=0x40503c isb");
    EXPECT_EQ(cortex_r5.read_word(destination - 4), 0U);
}

TEST(v7_caches, clean_every_line_that_the_range_touches)
{
    // The end is exclusive but the start is rounded down to its line, so an empty range at 0x1004
    // still cleans one line and one at 0x1000 none. The third range crosses 0x80000000, where a
    // signed comparison would go wrong. The fourth ends at 0, the top of the address space. The
    // last expects one clean of the whole cache instead of lines.
    const struct {
        std::vector<uint32_t> range;
        std::string cleaned;
        uint32_t id_mmfr1 = 0;
    } rows[] = {
        {{0x1004, 0x1004}, "clean_line=0x1000 "},
        {{0x1000, 0x1000}, ""},
        {{0x7fffffff, 0x80000001}, "clean_line=0x7fffffc0 clean_line=0x80000000 "},
        {{0xffffff81, 0}, "clean_line=0xffffff80 clean_line=0xffffffc0 "},
        {{0x1000, 0x2000}, "clean_d ", 0x00020000},
    };
    for (const auto& row : rows) {
        modelled_cpu cpu(load_address);
        cpu.cp15["ctr"] = 0x8444c003;
        cpu.cp15["id_mmfr1"] = row.id_mmfr1;
        EXPECT_EQ(operate(cpu, "caches_clean_range", destination, row.range),
            "sctlr=0x20 isb_instruction " + row.cleaned + "dsb invalidate_i dsb isb");
    }
}

TEST(eviction, reads_as_much_as_the_cache_type_register_asks_for)
{
    constexpr uint32_t strongarm = 0x6901b119;
    // The first value is the main ID itself and gets 64 KiB in steps of 32. The others ask for
    // twice their cache: 512 << 6 is 32 KiB, doubled 0x10000; 512 << 4 is 8 KiB, with bit 14 half
    // as much again, doubled 0x6000.
    for (const auto& [ctr, size, stride] : {std::array<uint32_t, 3>{strongarm, 0x10000, 32},
             {6 << 18 | 1 << 12, 0x10000, 16}, {4 << 18 | 1 << 14 | 3 << 12, 0x6000, 64}}) {
        modelled_cpu cpu(load_address, strongarm);
        cpu.cp15["ctr"] = ctr;
        operate(cpu, "caches_clean_range");

        const uint32_t routine = cpu.address("v4_evict_caches_by_reading");
        // The eviction starts reading at the routine itself, rounded down to 64 bytes, so lower
        // loads do not count.
        std::erase_if(cpu.loads, [&](uint32_t from) { return from < (routine & ~63); });
        ASSERT_EQ(cpu.loads.size(), size / stride);
        EXPECT_EQ(cpu.loads.front(), routine & ~63);
        EXPECT_EQ(cpu.loads.back() - cpu.loads.front(), size - stride);
    }
}

TEST(page_table, is_flat_and_caches_only_the_window_and_the_running_code)
{
    // A table at 0x80004000 starts the window in its own section, one at 0x80044000 in the next.
    // The last row puts the routine that builds the table on a 1 MiB boundary, and the section
    // before it must be cached too.
    const struct {
        uint32_t main_id;
        uint32_t image;
        uint32_t destination;
        uint32_t window; // in sections, like the next
        uint32_t code;
    } rows[] = {
        {arm926, 0x81000000, destination, 0x800, 0x810},
        {cortex_a15, 0x20000000, destination | caches_off_flag, 0x800, 0x200},
        {cortex_a15, 0x8ff00000, 0x80048000, 0x801, 0x8ff},
        {cortex_a15, 0xfff00000, 0xf8008000, 0xf80, 0xfff},
        {cortex_a15, 0x20100000 - at("build_section_page_table"), destination, 0x800, 0x200},
    };
    for (const auto& row : rows) {
        modelled_cpu cpu(row.image, row.main_id);
        operate(cpu, "caches_enable", row.destination);
        const uint32_t table = cpu.cp15["ttbr0"];
        EXPECT_EQ(table, (row.destination & ~caches_off_flag) - 0x4000);

        // Bits 2 and 3 make a section bufferable and cacheable. On ARMv7 bit 4 forbids execution,
        // so it is absent from 0xc0e.
        const uint32_t cacheable = row.main_id == arm926 ? 0xc1e : 0xc0e;
        for (uint32_t section = 0; section < 4096; ++section) {
            // Sections below a start wrap to large numbers, so one comparison tests both ends, and
            // a range that reaches section 4095 does not go on at 0.
            const bool cached = section - row.window < 256 || section - row.code < 2;
            ASSERT_EQ(hex(cpu.read_word(table + 4 * section)), hex(section << 20 | (cached ? cacheable : 0xc12)));
        }
    }
}

} // namespace
