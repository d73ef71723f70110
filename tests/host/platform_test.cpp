/*
 * Runs the platform services against a simulated firmware and compares what they leave on it:
 * tables, PCI command registers, console text and freed memory. A test or table row builds its own
 * checked_firmware, sets processor state, variables, devices or failures on it, and then calls the
 * code under test. That code gets no firmware argument, so the object must be alive during the
 * call. Its destructor expects no faults and no leftover blocks, so a test has to claim a block
 * that is meant to remain.
 */
#include "tests/support/blobs.h"
#include "tests/support/checked_firmware.h"
#include "uefi/firmware/variables.h"
#include "uefi/platform/pci.h"
#include "uefi/platform/processor_mode.h"
#include "uefi/platform/random_seed.h"
#include "uefi/platform/secure_boot.h"

namespace {

TEST(processor_mode, is_recorded_at_entry_and_exit_from_the_register_that_governs_it)
{
    // The low five bits of the first word are the Arm mode: 0x1da gives 0x1a, HYP, and 0x01f gives
    // System mode, which is announced as SVC. Bit 0 of the second word is the MMU enable.
    for (const auto& [entry, line] : {
             std::pair{processor_state{0x1da, 0x1001}, "Entering in HYP mode with MMU enabled"},
             {{0x01f, 0x1000}, "Entering in SVC mode with MMU disabled"},
         }) {
        checked_firmware firmware;
        firmware.processor = entry;
        ASSERT_EQ(install_processor_mode_table(), status::success);
        // The state changes between the two calls, so the last two words match only if the exit
        // call reads the processor again.
        firmware.processor = {0x0d3, 0x78};
        record_exit_processor_mode();
        EXPECT_EQ(firmware.table(processor_mode_table_guid), bytes_of(entry) + le32(0x0d3) + le32(0x78));
        EXPECT_EQ(firmware.console(), messages({line}));
    }
}

TEST(processor_mode, a_processor_without_lpae_is_refused)
{
    for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
        checked_firmware firmware;
        // Just the low four bits vary, and 5 to 7 are accepted. The fixed upper digits would upset
        // a check that did not mask them off.
        firmware.id_mmfr0 = 0x10201100 | vmsa;
        const bool refused = vmsa < 5 || vmsa > 7;
        EXPECT_EQ(install_processor_mode_table(), refused ? status::unsupported : status::success) << vmsa;
        EXPECT_EQ(firmware.tables.empty(), refused);
        EXPECT_EQ(firmware.console().ends_with("ERROR: This LPAE kernel is not supported by your CPU\n"), refused);
    }
}

TEST(secure_boot, follows_the_three_variables)
{
    using enum secure_boot_state;
    const fake_variable zero{zeros(1)}, one{"\1"}, two{"\2"}, too_long{"\1\1"}, stored{"\1", variable_non_volatile};
    // The bytes 1 and 2 in SecureBoot both count as on, but SetupMode and MokSBStateRT turn the
    // state off with 1 and not with 2. A MokSBStateRT that is non-volatile or too long is ignored,
    // while a SecureBoot that is too long leaves the state undetermined after one read.
    const struct {
        std::map<std::u16string, fake_variable> variables;
        secure_boot_state state;
        size_t reads;
    } rows[] = {
        {{}, disabled, 1},
        {{{u"SecureBoot", too_long}}, undetermined, 1},
        {{{u"SecureBoot", zero}}, disabled, 2},
        {{{u"SecureBoot", one}, {u"SetupMode", one}}, disabled, 2},
        {{{u"SecureBoot", two}, {u"SetupMode", two}}, enabled, 3},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", one}}, disabled, 3},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", stored}}, enabled, 3},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", too_long}}, enabled, 3},
        {{{u"SecureBoot", one}, {u"MokSBStateRT", two}}, enabled, 3},
    };
    // A disabled state has no entry, so the lookup below yields an empty list and silence is
    // expected.
    std::map<secure_boot_state, strings> said{{enabled, {"UEFI Secure Boot is enabled."}},
        {undetermined, {"ERROR: Could not determine UEFI Secure Boot status."}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(&row - rows);
        checked_firmware firmware;
        firmware.variables = row.variables;
        EXPECT_EQ(query_secure_boot_state(), row.state);
        EXPECT_EQ(firmware.calls_to("GetVariable").size(), row.reads);
        EXPECT_EQ(firmware.console(), messages(said[row.state]));
    }
}

TEST(pci, drivers_behind_bridges_go_first_and_then_the_bridges_close)
{
    checked_firmware firmware;
    // Bit 2 of a command is bus mastering: 0x107 becomes 0x103, and 0x3 has nothing to clear. Of
    // the devices whose first number is 1, the VGA display, class 0x0300, keeps its driver.
    firmware.pci_devices = {{0, 0x0604, 0x107}, {1, 0x0604, 0x3}, {0, 0x0600, 0x7}, {1, 0x0300, 0x7}, {1, 0x0380, 0x7}};
    stop_pci_bus_mastering();

    std::vector<std::pair<int, bool>> left;
    for (const fake_pci_device& device : firmware.pci_devices)
        left.emplace_back(device.command, device.connected);
    EXPECT_EQ(left, (decltype(left){{0x103, true}, {0x3, false}, {0x7, true}, {0x7, true}, {0x7, false}}));
    // Keeps Pci.Write and the names that start with D, so the comparison shows both disconnects
    // coming before the write.
    std::erase_if(firmware.calls, [](const auto& call) { return call != "Pci.Write" && call[0] != 'D'; });
    EXPECT_THAT(firmware.calls, ElementsAre("DisconnectController", "DisconnectController", "Pci.Write"));
}

TEST(pci, a_failure_is_reported_and_one_bridge_does_not_stop_the_next)
{
    // A not_found is silent from the first LocateHandle call but an error from the second. A
    // last_command of 4 means the second bridge was not reached, and 0 that the loop went on after
    // the first one failed.
    const struct {
        std::string failing;
        status injected;
        int nth;
        strings said;
        uint16_t last_command;
    } rows[] = {
        {"LocateHandle", status::not_found, 1, {}, 4},
        {"LocateHandle", device_error, 1, {"ERROR: Failed to locate PCI I/O handles'"}, 4},
        {"LocateHandle", status::not_found, 2, {"ERROR: Failed to locate PCI I/O handles'"}, 4},
        {"AllocatePool", device_error, 1, {"ERROR: Failed to allocate memory for 'pci_handle'"}, 4},
        {"Pci.Read", device_error, 2, {}, 0},
        {"Pci.Write", device_error, 1, {"ERROR: Failed to disable PCI busmastering"}, 0},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.pci_devices.assign(2, {0, 0x0604, 4});
        firmware.fail(row.failing, row.injected, row.nth);
        stop_pci_bus_mastering();
        EXPECT_EQ(firmware.console(), messages(row.said));
        EXPECT_EQ(firmware.pci_devices[0].command, 4);
        EXPECT_EQ(firmware.pci_devices[1].command, row.last_command) << row.failing;
    }
}

std::string seed_table(const std::string& seed)
{
    return le32(seed.size()) + seed;
}

TEST(random_seed, carries_over_an_earlier_seed_of_up_to_512_bytes_and_wipes_it)
{
    // 512 is the largest size carried over, giving 32 + 512 = 544 bytes of seed. At 513 the
    // earlier seed is left out whole, not cut.
    for (const size_t size : {0, 1, 512, 513}) {
        checked_firmware firmware;
        firmware.has_rng = true;
        firmware.add_table(random_seed_table_guid, seed_table(std::string(size, 'e')));
        ASSERT_EQ(install_random_seed_table(), status::success);

        const size_t carried = size <= 512 ? size : 0;
        EXPECT_EQ(firmware.table(random_seed_table_guid, memory_type::acpi_reclaim),
            seed_table(std::string(32, 'R') + std::string(carried, 'e')));
        // A carried seed is zeroed before its block is freed, while its length word stays. For 0
        // and 513 the old block is not freed, and the claim below keeps it from counting as a
        // leak.
        EXPECT_EQ(firmware.freed_blocks, carried > 0 ? strings{seed_table(zeros(size))} : strings{});
        EXPECT_EQ(firmware.claim().size(), carried > 0 ? 0U : 1U);
        EXPECT_EQ(firmware.console(), "");
    }
}

TEST(random_seed, comes_from_the_default_algorithm_where_there_is_no_raw_one)
{
    checked_firmware firmware;
    uint8_t bytes[2] = {};
    EXPECT_EQ(read_rng_bytes(sizeof bytes, bytes), status::not_found);
    EXPECT_EQ(install_random_seed_table(), status::not_found);

    firmware.has_rng = true;
    // The refusal hits the first request, for the raw algorithm, whose bytes are R. The retry
    // yields D from the default one.
    firmware.fail("GetRNG", status::unsupported);
    EXPECT_EQ(install_random_seed_table(), status::success);
    EXPECT_EQ(firmware.table(random_seed_table_guid, memory_type::acpi_reclaim), seed_table(std::string(32, 'D')));
    EXPECT_EQ(read_rng_bytes(sizeof bytes, bytes), status::success);
    EXPECT_THAT(bytes, ElementsAre('D', 'D'));
    EXPECT_EQ(firmware.console(), "");
}

TEST(random_seed, a_failure_wipes_the_new_seed_and_keeps_the_earlier_one)
{
    const std::string no_seed = "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL";
    // The freed block must be zero throughout: 4 bytes of length, 32 of new seed and 3 carried
    // over from the old one. If AllocatePool fails there is no block to wipe.
    const std::tuple<std::string, std::string, strings> rows[] = {
        {"AllocatePool", "WARNING: Failed to allocate memory for RNG seed.", {}},
        {"GetRNG", no_seed, {zeros(4 + 32 + 3)}},
        {"InstallConfigurationTable", no_seed, {zeros(4 + 32 + 3)}},
    };
    for (const auto& [failing, warning, freed] : rows) {
        checked_firmware firmware;
        firmware.has_rng = true;
        firmware.add_table(random_seed_table_guid, seed_table("old"));
        firmware.fail(failing);
        EXPECT_EQ(install_random_seed_table(), device_error);
        EXPECT_EQ(firmware.table(random_seed_table_guid), seed_table("old"));
        EXPECT_EQ(firmware.freed_blocks, freed);
        EXPECT_EQ(
            firmware.console(), messages({warning}) + "EFI stub: WARNING: Retaining bootloader-supplied seed only");
    }
}

} // namespace
