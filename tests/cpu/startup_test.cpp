/*
 * Boots the whole image on a modelled ARM processor, from its first instruction or its UEFI entry
 * up to the first instruction of the unpacked kernel. Each test chooses a load address, processor
 * mode and cache state and runs to the destination; expect_handed_over then checks the kernel's
 * bytes, the registers and the caches. Some runs stop halfway, in the copy that the startup code
 * makes of itself when the kernel would overwrite it, and the expected place of that copy comes
 * from displacement_of_copy.
 */
#include "tests/support/blobs.h"
#include "tests/support/modelled_cpu.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t destination = 0x80008000;
constexpr uint32_t machine_number = 0x1234;
constexpr uint32_t boot_data = 0x90000000;
constexpr uint32_t mode_and_masks = 0x1ff;

// Memory starts at 0x80000000 here, and the destination lies 0x8000 above that start.
const std::string tree
    = make_tree({}, {{"memory", {{"device_type", c_string("memory")}, {"reg", cells({0x80000000, 0x10000000})}}}});

uint32_t kernel_end()
{
    return destination + image().kernel.size();
}

void expect_handed_over(const modelled_cpu& cpu, uint32_t stopped_at, uint32_t r1, uint32_t cpsr)
{
    ASSERT_EQ(hex(stopped_at), hex(destination)) << cpu.serial_output;
    // Compared inside EXPECT_TRUE so that a failure does not print the whole kernel.
    EXPECT_TRUE(cpu.read(destination, image().kernel.size()) == image().kernel);
    EXPECT_TRUE(cpu.is_clean(destination, image().kernel.size()));
    EXPECT_EQ((std::array{cpu.get(0), cpu.get(1), cpu.get(2)}), (std::array{0U, r1, boot_data}));
    EXPECT_EQ(hex(cpu.cpsr() & mode_and_masks), hex(cpsr));
    // Bit 0 is the MMU and bit 2 the data cache. Both control registers are checked, since the
    // kernel may be entered in either mode.
    EXPECT_EQ((cpu.cp15.at("sctlr") | cpu.cp15.at("hsctlr")) & 0x5, 0U) << "the MMU or the data cache is on";
    EXPECT_EQ(cpu.serial_output, "Uncompressing Orvex... done, booting the kernel.\r\n");
}

void plain_boot(modelled_cpu& cpu, uint32_t cpsr_at_kernel = 0xd3)
{
    // The kernel must get 0 in r0, so a different value at the start shows that the startup code
    // sets it.
    cpu.set(0, 0xbad);
    cpu.set(1, machine_number);
    cpu.set(2, boot_data);
    const uint32_t stopped_at = cpu.run(cpu.address("image_prologue"), destination);
    expect_handed_over(cpu, stopped_at, machine_number, cpsr_at_kernel);
}

// The copy begins 0x900 past the kernel's end, rounded down to 256 bytes, with the 32-byte block
// that holds startup_layout_reload. Adding the result to an address in the image gives the same
// spot in the copy.
uint32_t displacement_of_copy(const modelled_cpu& cpu)
{
    return ((kernel_end() + 0x900) & ~0xff) - (cpu.address("startup_layout_reload") & ~31);
}

TEST(plain_boot, moves_the_image_just_when_it_is_in_the_way_and_writes_nowhere_else)
{
    // At this load address the 0x10000 bytes past the stack end exactly where the 0x4000 bytes for
    // the page table, right below the destination, begin. Four bytes higher the two would overlap.
    const uint32_t just_clear_below = destination - 0x4000 - 0x10000 - at("stack_top");
    // Code in front of fixup_pointers_and_clear_bss has done its work by the time the kernel is
    // unpacked and may be overwritten, so the image is clear once that routine starts at the
    // kernel's end.
    const uint32_t just_clear_above = kernel_end() - at("fixup_pointers_and_clear_bss");
    const struct {
        uint32_t load_address;
        bool moves;
        // True when cache_test runs below the destination and the page table, 0x4000 below the
        // destination, starts less than 1 MiB past bss_end. The rows step over both limits by 4
        // bytes.
        bool postpones_caches;
    } rows[] = {
        {0x80000000, true, true},
        {destination - at("cache_test") - 4, true, true},
        {destination - at("cache_test"), true, false},
        {destination + 0x10004, true, false},
        {just_clear_above - 4, true, false},
        {just_clear_above, false, false},
        {0x87f00000, false, false},
        // Only a devicetree can put the destination this far above the image.
        {just_clear_below + 4, true, true},
        {just_clear_below, false, true},
        {destination - 0x104000 - at("bss_end") + 4, false, true},
        {destination - 0x104000 - at("bss_end"), false, false},
        {0, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(hex(row.load_address));
        modelled_cpu cpu(row.load_address);
        cpu.write(boot_data, tree);
        cpu.set(1, machine_number);
        cpu.set(2, boot_data);
        cpu.cp15["sctlr"] = 0x1000; // A boot loader may leave the instruction cache on.

        const uint32_t displacement = row.moves ? displacement_of_copy(cpu) : 0;
        // The run pauses here, in the copy if there is one, because the state of the caches at
        // this point shows whether they were postponed.
        const uint32_t fixup = cpu.address("fixup_pointers_and_clear_bss") + displacement;
        ASSERT_EQ(cpu.run(row.load_address, fixup), fixup);
        EXPECT_EQ(cpu.data_cache_is_on(), !row.postpones_caches);

        expect_handed_over(cpu, cpu.run(fixup, destination), machine_number, 0xd3);

        // Forgives the lines that overlap the range from start up to, but not including, end.
        // Rounding start down also takes in a line that is covered only in part.
        const auto allow = [&](uint32_t start, uint32_t end) {
            auto& lines = cpu.written_lines;
            lines.erase(lines.lower_bound(start & -modelled_cpu::line_size), lines.lower_bound(end));
        };
        allow(destination - 0x4000, kernel_end());
        allow(cpu.address("bss_end"), cpu.address("stack_top"));
        // A moved image is written from the start of its copy, an unmoved one only from its data
        // on; both also use the 0x10000 bytes past the stack.
        allow(cpu.address(row.moves ? "startup_layout_reload" : "data_start") + displacement,
            cpu.address("stack_top") + 0x10000 + displacement);
        // What is left was written outside every permitted range.
        EXPECT_TRUE(cpu.written_lines.empty());
    }
}

TEST(plain_boot, reads_all_four_bytes_of_the_size_word)
{
    modelled_cpu cpu(0x80000000);
    cpu.write(cpu.address("payload_size_word"), le32(0x01020304));
    // The kernel would end at 0x80008000 + 0x01020304 = 0x81028304; adding 0x900 and rounding down
    // to 256 gives 0x81028c00. The four bytes of the size differ, so a lost or swapped one would
    // send the copy elsewhere.
    const uint32_t copy = 0x81028c00 + at("startup_layout_reload") % 32;
    EXPECT_EQ(cpu.run(0x80000000, copy), copy);
}

TEST(plain_boot, cleans_the_copy_and_the_kernel_where_one_operation_cleans_the_whole_cache)
{
    for (const uint32_t main_id : {0x41069265, 0x66015261, 0x4107b362}) {
        SCOPED_TRACE(hex(main_id));
        // So close above the destination the image is in the way, which makes every run copy
        // itself before it unpacks.
        modelled_cpu cpu(destination + 0x100, main_id);
        plain_boot(cpu);
    }
}

TEST(plain_boot, from_user_mode_asks_the_debug_monitor_first)
{
    for (const uint32_t mode : {user_mode, system_mode, svc_mode}) {
        modelled_cpu cpu(0x81000000);
        cpu.set_cpsr(mode);
        plain_boot(cpu);
        // User mode cannot change its own mode and needs the semihosting call to reach supervisor
        // mode. System mode is privileged and manages without.
        EXPECT_EQ(cpu.operations.starts_with("semihosting=0x17 "), mode == user_mode);
    }
}

TEST(plain_boot, from_hypervisor_mode_takes_its_vectors_along_and_goes_back_there)
{
    modelled_cpu cpu(destination + 0x100);
    cpu.set_cpsr(hyp_mode);
    plain_boot(cpu, 0x1da);
    // The kernel overwrites the image where it was loaded, so hvbar has to point at the table in
    // the copy.
    EXPECT_EQ(cpu.cp15["hvbar"], cpu.address("hvc_handover_table") + displacement_of_copy(cpu));
}

TEST(plain_boot, needs_less_than_half_its_stack)
{
    modelled_cpu cpu(0x81000000);
    cpu.write(boot_data, tree);
    plain_boot(cpu);
    const uint32_t depth = cpu.address("stack_top") - cpu.lowest_sp;
    std::cout << "deepest stack: " << depth << " bytes\n";
    // A depth of 0 would mean that no stack use was recorded and the limit below proved nothing.
    EXPECT_GT(depth, 0U);
    EXPECT_LT(depth, (at("stack_top") - at("bss_end")) / 2);
}

TEST(uefi_entry, cleans_itself_and_the_devicetree_and_hands_over_in_the_mode_it_came_in)
{
    constexpr uint32_t on = 0x1025;
    constexpr uint32_t thumb_exceptions = 1U << 30;
    const struct {
        uint32_t cpsr;
        uint32_t control;
        uint32_t cpsr_at_kernel;
    } rows[] = {
        {svc_mode | 0x80, on, svc_mode | 0x80},
        {svc_mode, 0, svc_mode},
        {hyp_mode | 0x80, on | thumb_exceptions, hyp_mode | 0x80},
        {hyp_mode, thumb_exceptions, hyp_mode | 0x1c0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(&row - rows);
        // One byte more than a page, so that the last byte has a cache line to itself, which a
        // clean that rounds the size down would miss.
        constexpr uint32_t tree_size = 0x1001;
        const bool mmu_on = (row.control & 1) != 0;
        const bool hyp = (row.cpsr & 0x1f) == hyp_mode;

        modelled_cpu cpu(0xa0000000);
        cpu.set_cpsr(row.cpsr);
        cpu.cp15[hyp ? "hsctlr" : "sctlr"] = row.control;
        // With the caches on, the image and the tree may still be in the cache alone and have to
        // be cleaned before it goes off.
        if (mmu_on) {
            cpu.make_dirty(cpu.address("image_prologue"), image().file.size());
            cpu.make_dirty(boot_data, tree_size);
        }
        cpu.set(0, destination);
        cpu.set(1, boot_data);
        cpu.set(2, tree_size);

        // This entry receives no machine number, so the kernel gets all ones in r1.
        expect_handed_over(cpu, cpu.run(cpu.address("startup_from_uefi"), destination), 0xffffffff, row.cpsr_at_kernel);
        EXPECT_TRUE(cpu.is_clean(boot_data, tree_size));
        // Startup sets a translation table of its own only if the firmware left the MMU off.
        EXPECT_EQ(cpu.cp15.contains("ttbr0"), !mmu_on);
        EXPECT_EQ(cpu.cp15["hvbar"], hyp ? cpu.address("hvc_handover_table") : 0);
        if (hyp && mmu_on) {
            // The Thumb exception bit must be gone from hsctlr before the vectors are installed.
            // The MMU and the data cache, bits 0 and 2, go off only after the hvc back into
            // hypervisor mode, which turns 0x1025 into 0x1020.
            const std::string vectors = "hsctlr=0x1025 hvbar=" + hex(cpu.cp15["hvbar"]) + " isb_instruction ";
            EXPECT_NE(cpu.operations.find(vectors), std::string::npos);
            EXPECT_TRUE(cpu.operations.ends_with("hvc hsctlr=0x1020 isb_instruction "));
        }
    }
}

} // namespace
