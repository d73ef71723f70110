/*
 * Runs the handover to the kernel on a simulated firmware and checks what it leaves: the device
 * tree, the memory map the tree points to, the virtual addresses given to runtime regions, and the
 * allocations still held. Every test goes through leave(); those that succeed then read the result
 * back from the tree. Regions, tables, hooks and injected failures have to be set on the firmware
 * before that call. Each table row gets a firmware of its own, so nothing arranged for one row may
 * reach the next.
 */
#include "common/bytes.h"
#include "tests/support/blobs.h"
#include "tests/support/checked_firmware.h"
#include "uefi/firmware/config_tables.h"
#include "uefi/handover/exit.h"
#include "uefi/handover/runtime_map.h"
#include "uefi/options/options.h"

namespace {

// What claim() reports after a successful exit: the 2 MiB buffer of the tree (512 pages of 4 KiB)
// and two memory maps. With boot services gone, nothing can free them any more.
const strings handed_over{"512 pages", "memory map", "memory map"};

struct outcome {
    status result;
    const void* tree;
};

// An empty source becomes a null pointer, which asks for a tree made from nothing. The initrd
// starts one page below 4 GiB, so one larger than a page ends above 4 GiB.
outcome leave(fake_firmware& firmware, const std::string& source = "", const char* line = "", uint64_t initrd_size = 0,
    uint32_t source_size = 0)
{
    uint32_t tree = 0;
    const status result = build_kernel_devicetree_and_exit(firmware.image_handle(), &tree, 0xfffff000, initrd_size,
        line, source.empty() ? nullptr : source.data(), source_size);
    return {result, pointer_to<void>(tree)};
}

std::vector<uint64_t> virtual_starts(const std::string& map, size_t desc_size)
{
    std::vector<uint64_t> starts;
    // Steps by the descriptor size in use, not by sizeof: the tests pass both 44 and 48, and a
    // wrong step would read later entries from their middle. A size of 0 would never end.
    for (size_t offset = 0; offset < map.size(); offset += desc_size) {
        if (const auto& region = *reinterpret_cast<const memory_descriptor*>(&map[offset]); is_runtime(region))
            starts.push_back(uint64_t{region.virtual_start});
    }
    return starts;
}

std::string map_in_chosen(const void* tree)
{
    const auto low_cell = [&](const char* name) {
        const std::string value = property_of(tree, "/chosen", name);
        // The last four bytes are the whole of a one-cell value and the low half of a two-cell
        // one. A value shorter than four bytes would make the index wrap.
        return read_be32(&value[value.size() - 4]);
    };
    return {pointer_to<char>(low_cell("orvex,uefi-mmap-start")), low_cell("orvex,uefi-mmap-size")};
}

TEST(kernel_tree, made_from_nothing_holds_the_cell_counts_and_chosen)
{
    checked_firmware firmware;
    const auto [result, tree] = leave(firmware, "", "a b", 0x2000);
    ASSERT_EQ(result, status::success);

    EXPECT_EQ(property_of(tree, "/", "#address-cells") + property_of(tree, "/", "#size-cells"), cells({2, 2}));
    // Addresses take two cells, high half first. The initrd ends at 0xfffff000 + 0x2000 =
    // 0x100001000, hence the cells 1 and 0x1000; a sum kept in 32 bits would lose the 1.
    for (const auto& [name, value] : properties{
             {"bootargs", c_string("a b")},
             {"orvex,initrd-start", cells({0, 0xfffff000})},
             {"orvex,initrd-end", cells({1, 0x1000})},
             {"orvex,uefi-system-table", cells({0, address_of(&firmware.system)})},
             {"orvex,uefi-mmap-desc-size", cells({48})},
             {"orvex,uefi-mmap-desc-ver", cells({1})},
         })
        EXPECT_EQ(property_of(tree, "/chosen", name.c_str()), value) << name;
    EXPECT_EQ(map_in_chosen(tree), firmware.final_map);
    EXPECT_LT(fdt_totalsize(tree), 1024U);
    EXPECT_EQ(firmware.claim(), handed_over);
}

TEST(kernel_tree, keeps_what_we_do_not_write_and_loses_its_reservations)
{
    checked_firmware firmware;
    // The empty command line and the initrd size of 0 leave the first two values alone. "odd" has
    // three bytes, so the map size must replace it with a value of another length.
    const properties chosen{{"bootargs", "old"}, {"orvex,initrd-end", "kept"}, {"orvex,uefi-mmap-size", "odd"}};
    const std::string source = make_tree({{"model", "m"}}, {{"chosen", chosen}}, 3);
    const auto [result, tree] = leave(firmware, source, "", 0, source.size());
    ASSERT_EQ(result, status::success);

    // Cell counts are added only to a tree made from nothing, so here property_of answers "absent"
    // for them.
    EXPECT_EQ(property_of(tree, "/", "model") + property_of(tree, "/", "#size-cells"), "mabsent");
    EXPECT_EQ(property_of(tree, "/chosen", "bootargs") + property_of(tree, "/chosen", "orvex,initrd-end"), "oldkept");
    EXPECT_EQ(map_in_chosen(tree), firmware.final_map);
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    EXPECT_EQ(firmware.claim(), handed_over);
}

TEST(kernel_tree, an_unusable_source_fails_with_everything_released)
{
    const std::string sound = make_tree({{"model", "m"}}, {});
    // Ends properly under the rules of version 3, where a value of 8 bytes or more is padded to an
    // 8-byte boundary and both 4s are no-op tags. Once labelled version 17, the padding no longer
    // counts: the walk takes the 3 before -12U for a property tag with length -12, and its 12-byte
    // header minus 12 leads back to the same tag forever.
    const std::string endless_once_relabelled = cells({FDT_MAGIC, 128, 56, 120, 40, 3, 2, 0, 8, 0}) + zeros(16)
        + cells({FDT_BEGIN_NODE, 0, FDT_PROP, 8, 0, 0, 0, FDT_PROP, 4, 4, FDT_PROP, 3, -12U, 0, FDT_END_NODE, FDT_END})
        + c_string("abc") + c_string("def");
    // `said` holds what is printed between the two fixed messages, and is empty where a tree is
    // refused without a reason of its own. The last two rows concern the 2 MiB buffer: one value
    // fills it alone, the other leaves 200 bytes that the tree's own structure and /chosen cannot
    // share.
    const struct {
        std::string source;
        uint32_t size;
        strings said;
    } rows[] = {
        {patched(sound, 0, "?"), 0, {"ERROR: Device Tree header not valid!"}},
        {sound, sound.size() - 1, {"ERROR: Truncated device tree! foo!"}},
        {patched(sound, offsetof(fdt_header, off_mem_rsvmap), cells({align_down(sound.size(), 4)})), 0, {}},
        {misaligned(sound), 0, {}},
        {with_endless_property(sound), 0, {}},
        {endless_once_relabelled, 0, {}},
        {make_tree({{"too large", zeros(2 * mib)}}, {}), 0, {}},
        {make_tree({{"leaves no room", zeros(2 * mib - 200)}}, {}), 0, {}},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        EXPECT_EQ(leave(firmware, row.source, "", 0, row.size).result, status::load_error) << "row " << &row - rows;
        EXPECT_EQ(firmware.console(),
            messages({"Exiting boot services..."}) + messages(row.said)
                + messages({"ERROR: Unable to construct new device tree."}));
    }
}

TEST(runtime_map, is_packed_from_its_base_unless_the_firmware_or_the_user_objects)
{
    // Packing starts at 0x20000000. The first region keeps its offset of 0x1000. The second is 4
    // MiB on a 2 MiB boundary and gets such a boundary again, 0x20200000. The third follows at
    // 0x20600000, and the fourth, which is not 2 MiB aligned, directly after that 1 MiB at
    // 0x20700000.
    const std::vector<uint64_t> physical{0x10001000, 0x10200000, 0x90000000, 0x1'0001'0000};
    const std::vector<uint64_t> packed{0x20001000, 0x20200000, 0x20600000, 0x20700000};
    const std::vector<uint64_t> none;
    // Physical addresses told to the firmware mean the call is still made, with an identity map;
    // an empty list means it is not made at all. When the call itself fails, the exit still
    // succeeds, but the kernel finds zeros instead of the packed addresses.
    const struct {
        std::function<void(fake_firmware&)> arrange;
        std::vector<uint64_t> told_to_kernel;
        std::vector<uint64_t> told_to_firmware;
    } rows[] = {
        {[](auto& firmware) { firmware.add_table(properties_table::id, le64(0) + le64(~1ULL)); }, packed, packed},
        {[](auto& firmware) { firmware.add_table(properties_table::id, le64(0) + le64(1)); }, physical, physical},
        {[](auto& firmware) { firmware.add_table(rt_properties_table::id, le32(0) + le32(0x80)); }, packed, packed},
        {[](auto& firmware) { firmware.add_table(rt_properties_table::id, le32(0) + le32(~0x80)); }, physical, none},
        {[](auto&) { novamap = true; }, physical, none},
        {[](auto& firmware) { firmware.fail("SetVirtualAddressMap"); }, {0, 0, 0, 0}, packed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(&row - rows);
        checked_firmware firmware;
        firmware.desc_size = 44;
        firmware.regions = {runtime_region(physical[0], 3 * page_size), free_region(ram, ram_size),
            runtime_region(physical[1], 4 * mib), runtime_region(physical[2], mib),
            runtime_region(physical[3], 4 * mib)};
        row.arrange(firmware);
        // Follows arrange, so that the tables a row adds are there to be read.
        read_runtime_properties();
        const auto [result, tree] = leave(firmware);
        ASSERT_EQ(result, status::success);
        EXPECT_EQ(virtual_starts(map_in_chosen(tree), 44), row.told_to_kernel);
        EXPECT_EQ(virtual_starts(firmware.virtual_map, 44), row.told_to_firmware);
        EXPECT_EQ(firmware.calls_to("SetVirtualAddressMap").empty(), row.told_to_firmware.empty());
        EXPECT_EQ(firmware.claim(), handed_over);
    }
}

// Adds runtime regions just before each of the first `times` calls of a service.
void grow_map_before(fake_firmware& firmware, const std::string& service, size_t regions, size_t times = 1)
{
    // At 48 bytes each, 40 regions outgrow the first 1280-byte buffer. The next one is sized to
    // the map plus eight descriptors, so growth by 8 still fits and growth by 9 does not.
    firmware.regions.insert(firmware.regions.end(), 40, {memory_type::acpi_reclaim, 0, page_size});
    firmware.before_call = [&firmware, service, regions, times](const std::string& called) {
        // The call is already logged when the hook runs, so the count includes it.
        if (called == service && firmware.calls_to(service).size() <= times) {
            firmware.regions.insert(firmware.regions.end(), regions, runtime_region(0, page_size));
            // Makes the key that the caller holds stale, and ExitBootServices refuses a stale key.
            ++firmware.map_key;
        }
        return status::success;
    };
}

TEST(exit, a_stale_key_gets_one_more_try_in_the_same_buffer)
{
    checked_firmware firmware;
    firmware.regions.push_back(runtime_region(0, page_size));
    grow_map_before(firmware, "ExitBootServices", 8);
    const auto [result, tree] = leave(firmware);
    ASSERT_EQ(result, status::success);

    // Nothing may be allocated between the two tries, because after a failed ExitBootServices only
    // the memory map calls remain usable.
    EXPECT_THAT(strings(firmware.calls.end() - 5, firmware.calls.end()),
        ElementsAre("GetMemoryMap", "ExitBootServices", "GetMemoryMap", "ExitBootServices", "SetVirtualAddressMap"));
    // Only sizes are compared, since the runtime entries in the kernel's map now carry virtual
    // starts.
    EXPECT_EQ(map_in_chosen(tree).size(), firmware.final_map.size());
    EXPECT_THAT(virtual_starts(firmware.virtual_map, 48),
        testing::AllOf(testing::SizeIs(9), testing::Contains(0x20000000), virtual_starts(map_in_chosen(tree), 48)));
    EXPECT_EQ(firmware.claim(), handed_over);
}

TEST(exit, fails_when_the_map_will_not_hold_still_or_outgrows_a_buffer)
{
    // The first row makes the key stale on both tries. The second adds nine regions, one more than
    // fits, so no second try is made. The third grows the map while pages are being allocated, and
    // the exit is not even attempted.
    const struct {
        std::string service;
        size_t regions;
        size_t times;
        size_t tries;
        strings left; // Once the exit has been tried, its map is not freed.
    } rows[] = {
        {"ExitBootServices", 1, 2, 2, {"memory map"}},
        {"ExitBootServices", 9, 1, 1, {"memory map"}},
        {"AllocatePages", 50, 1, 0, {}},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        grow_map_before(firmware, row.service, row.regions, row.times);
        EXPECT_EQ(leave(firmware).result, status::load_error);
        EXPECT_EQ(firmware.console(), messages({"Exiting boot services...", "ERROR: Exit boot services failed."}));
        EXPECT_EQ(firmware.calls_to("ExitBootServices").size(), row.tries);
        EXPECT_EQ(firmware.claim(), row.left);
    }
}

} // namespace
