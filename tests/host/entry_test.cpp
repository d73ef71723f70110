/*
 * Drives the UEFI loader from uefi_boot_main to the jump into the kernel, against a fake firmware
 * that logs calls and keeps account of memory. The jump arrives as a thrown kernel_entry, so
 * run_loader can tell a boot from a failure that returns. The first tests pin down single boots:
 * order of steps, source of the devicetree, options and messages. The last one repeats the boot,
 * failing a different firmware call each time, and checks either an orderly retreat or a boot
 * whose losses were all reported.
 */
#include "tests/support/blobs.h"
#include "tests/support/checked_firmware.h"
#include "uefi/firmware/config_tables.h"
#include "uefi/platform/tables.h"

extern "C" status uefi_boot_main(handle image_handle, efi_system_table* table);

namespace {

struct outcome {
    status result = status::success;
    // Filled in only when the result is success.
    kernel_entry entry{};
};

// Success comes only from the catch branch: the kernel never returns to the loader, so an ordinary
// return has to carry a failure. The global system_table is cleared first, so that no run can lean
// on the firmware of the one before.
outcome run_loader(fake_firmware& firmware)
{
    system_table = nullptr;
    try {
        const status result = uefi_boot_main(firmware.image_handle(), &firmware.system);
        EXPECT_TRUE(failed(result)) << "the loader returns only to report a failure";
        return {result};
    } catch (const kernel_entry& entry) {
        EXPECT_EQ(entry.destination, ram + 0x8000);
        EXPECT_EQ(entry.devicetree_size, fdt_totalsize(entry.devicetree));
        return {status::success, entry};
    }
}

// The two trees differ in their model, which is how a test tells which of them reached the kernel.
const std::string firmware_tree = make_tree({{"model", "firmware"}}, {});
const std::string file_tree = make_tree({{"model", "file"}}, {});

// A machine on which every step has work to do. The initrd takes 3 pages, the file 1.
void equip(fake_firmware& firmware, const std::u16string& more_options = u"")
{
    // Static because the firmware is given its address and uses it after this function has
    // returned.
    static const std::string log = zeros(32);
    firmware.set_load_options(u"dtb=tree video=efifb:auto efi=disable_early_pci_dma " + more_options);
    firmware.regions.insert(firmware.regions.end(), 30, runtime_region(0, page_size));
    firmware.files[u"tree"] = {file_tree};
    firmware.add_table(devicetree_table_guid, firmware_tree);
    firmware.initrd = std::string(10'000, 'i');
    // Secure boot reads as on, but MokSBStateRT makes it count as off. Without that the loader
    // would ignore dtb=tree.
    firmware.variables = {{u"SecureBoot", {"\1"}}, {u"SetupMode", {zeros(1)}}, {u"MokSBStateRT", {"\1"}}};
    // The second mode is larger than the first, so efifb:auto has a reason to call SetMode.
    firmware.displays = {{{{0, 1, 1, pixel_layout::rgb, {}, 1}, {0, 2, 2, pixel_layout::rgb, {}, 2}}}};
    firmware.pci_devices = {{0, 0x0604, 4}, {1, 0x0200, 4}};
    firmware.has_rng = true;
    firmware.add_table(random_seed_table_guid, le32(1) + "s");
    // The 32 zero bytes are one complete TCG 1.2 event: two words, a 20-byte digest and a data
    // size of 0. The first event is therefore also the last, and both addresses are the same.
    firmware.event_logs[event_log_format::tcg_1_2] = {address_of(log.data()), address_of(log.data())};
}

TEST(entry, a_wrong_signature_is_refused_without_a_call)
{
    checked_firmware firmware;
    // Flips just the top bit, which a comparison of the low 32 bits would not notice.
    firmware.system.header.signature ^= 1ULL << 63;
    EXPECT_EQ(run_loader(firmware).result, status::invalid_parameter);
    // Not even a message may be printed, since the console is reached through the table that was
    // just refused.
    EXPECT_THAT(firmware.calls, IsEmpty());
}

TEST(entry, a_full_boot_takes_its_steps_in_order_and_hands_everything_over)
{
    checked_firmware firmware;
    equip(firmware, u"efi=debug");
    ASSERT_EQ(run_loader(firmware).result, status::success);

    EXPECT_EQ(firmware.console(),
        messages({"Entering in SVC mode with MMU enabled", "Booting Orvex Kernel...",
            "DEBUG: image addr == 0x80008000, reserve_addr == 0x80003000", "Using DTB from command line",
            "Loaded initrd from ORVEX_EFI_INITRD_MEDIA_GUID device path", "Exiting boot services..."}));

    const strings steps{"SetMode", "AllocatePages", "GetEventLog", "GetVariable", "Open", "LoadFile", "GetRNG",
        "DisconnectController", "ExitBootServices", "SetVirtualAddressMap"};
    strings seen;
    // Keeps the first call of each listed service, in the order made. For the first AllocatePages
    // the counts are 1 and 0, so it is added; for a second they are 1 and 1, and for an unlisted
    // service 0 and 0, so both are passed over.
    for (const std::string& call : firmware.calls) {
        if (std::count(steps.begin(), steps.end(), call) > std::count(seen.begin(), seen.end(), call))
            seen.push_back(call);
    }
    EXPECT_EQ(seen, steps);

    EXPECT_EQ(firmware.table(memreserve_table_guid), zeros(16));
    EXPECT_EQ(firmware.table(processor_mode_table_guid), bytes_of(firmware.processor) + bytes_of(firmware.processor));
    // What is still claimed goes with the kernel: 1 page for the devicetree file, 3 for the initrd
    // and the 8192 pages, or 32 MiB, of the relocated image among it.
    EXPECT_THAT(firmware.claim(),
        ElementsAre("1 pages", "3 pages", "512 pages", "8192 pages", "memory map", "memory map", "pool"));
}

TEST(entry, the_devicetree_comes_from_files_only_when_secure_boot_is_known_to_be_off)
{
    const std::string ignored = "ERROR: Ignoring DTB from command line.";
    const std::string from_table = "Using DTB from configuration table";
    const struct {
        std::u16string options;
        // Content of the SecureBoot variable: a zero byte is off and \1 is on. The ten bytes of
        // "unreadable" leave the state undetermined, which is treated like on.
        std::string secure_boot;
        std::string table;
        std::string model;
        // The loader looks for the text dtb= anywhere in the options, so even xdtb=tree draws the
        // message about an ignored devicetree.
        strings said;
    } rows[] = {
        {u"dtb=tree", zeros(1), firmware_tree, "file", {"Using DTB from command line"}},
        {u"", zeros(1), firmware_tree, "firmware", {from_table}},
        {u"", zeros(1), "", "absent", {"Generating empty DTB"}},
        {u"", zeros(1), patched(firmware_tree, 0, "?"), "absent",
            {"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...", "Generating empty DTB"}},
        {u"xdtb=tree", "\1", firmware_tree, "firmware", {"UEFI Secure Boot is enabled.", ignored, from_table}},
        {u"dtb=tree", "unreadable", firmware_tree, "firmware",
            {"ERROR: Could not determine UEFI Secure Boot status.", ignored, from_table}},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.set_load_options(row.options);
        firmware.files[u"tree"] = {file_tree};
        firmware.variables[u"SecureBoot"] = {row.secure_boot};
        // A row with an empty table stands for firmware that has no devicetree to offer.
        if (!row.table.empty())
            firmware.add_table(devicetree_table_guid, row.table);

        const auto [result, entry] = run_loader(firmware);
        ASSERT_EQ(result, status::success);
        EXPECT_EQ(property_of(entry.devicetree, "/", "model"), row.model);
        // The text on both sides pins the messages down completely: nothing else may be printed
        // between them.
        EXPECT_THAT(firmware.console(), HasSubstr("Kernel...\n" + messages(row.said) + "EFI stub: Exiting"));
        // Five claims belong to every boot without an initrd; the page that holds the devicetree
        // file is the sixth.
        EXPECT_EQ(firmware.claim().size(), row.model == "file" ? 6U : 5U);
    }
}

TEST(entry, quiet_and_noinitrd_are_honoured)
{
    checked_firmware firmware;
    equip(firmware, u"quiet noinitrd");
    const auto [result, entry] = run_loader(firmware);
    ASSERT_EQ(result, status::success);
    // The line about the processor mode appears in spite of quiet; all later ones are suppressed.
    EXPECT_EQ(firmware.console(), messages({"Entering in SVC mode with MMU enabled"}));
    EXPECT_EQ(property_of(entry.devicetree, "/chosen", "orvex,initrd-start"), "absent");
    // The firmware still offers its initrd, so the missing 3 pages show that it was not even
    // loaded.
    EXPECT_THAT(firmware.claim(), Not(testing::Contains("3 pages")));
}

TEST(entry, passes_on_what_it_knows_of_the_firmware_and_of_the_kernel)
{
    checked_firmware firmware;
    firmware.initrd = std::string(10'000, 'i');
    // All zeros says that no runtime service is supported, so SetVirtualAddressMap must not be
    // called.
    firmware.add_table(rt_properties_table::id, zeros(8));
    // Exactly the size of the initrd, so it would be a perfect fit if the loader did not keep to
    // its limit.
    firmware.regions.push_back(free_region(ram + 512 * mib + page_size, 3 * page_size)); // just out of reach

    const auto [result, entry] = run_loader(firmware);
    ASSERT_EQ(result, status::success);
    EXPECT_THAT(firmware.calls_to("SetVirtualAddressMap"), IsEmpty());
    // Devicetree cells are big-endian, so comparing them as strings compares the numbers. A
    // missing property reads "absent", which sorts above any address starting with a zero byte and
    // fails as well.
    EXPECT_LT(property_of(entry.devicetree, "/chosen", "orvex,initrd-start"), cells({0, ram + ram_size}));
    EXPECT_THAT(firmware.claim(), testing::Contains("3 pages"));
}

TEST(entry, a_devicetree_file_that_is_one_byte_short_is_refused)
{
    checked_firmware firmware;
    equip(firmware);
    // The header still states the full size, which no longer matches what can be read.
    firmware.files[u"tree"].content.pop_back();
    EXPECT_EQ(run_loader(firmware).result, status::load_error);
    EXPECT_THAT(firmware.console(), HasSubstr("ERROR: Truncated device tree! foo!\n"));
}

// What a loader that gives up says last, and what it does after that.
struct way_out {
    std::optional<status> result; // the failing call's own, unless given here
    // Calls expected after the last message, in order.
    strings releases;
};

// Keyed by the last error printed. The further the boot got, the longer the list: each failure
// first releases what was claimed most recently and then does what earlier failures do. After the
// relocation, for example, FreePages 8192 comes in front of the steps for a failed relocation.
std::map<std::string, way_out> ways_out()
{
    const std::string remove_table = "InstallConfigurationTable null";
    return {
        {"ERROR: allocate_pool() failed", {}},
        {"ERROR: install_configuration_table() failed", {{}, {"FreePool"}}},
        {"ERROR: Failed to get loaded image protocol", {}},
        {"ERROR: getting command line via LOADED_IMAGE_PROTOCOL", {status::out_of_resources, {}}},
        {"ERROR: Failed to parse options", {{}, {"FreePool"}}},
        {"ERROR: Failed to relocate kernel", {{}, {remove_table, "FreePool", "FreePool"}}},
        {"ERROR: Failed to load device tree!", {{}, {"FreePages 8192", remove_table, "FreePool", "FreePool"}}},
        {"ERROR: Failed to update FDT and exit boot services",
            {{}, {"FreePages 3", "FreePages 1", "FreePages 8192", remove_table, "FreePool", "FreePool"}}},
    };
}

void expect_orderly_retreat(fake_firmware& firmware, const std::string& failing, status injected, status result)
{
    const std::string console = firmware.console();
    const size_t start = console.rfind("ERROR");
    ASSERT_NE(start, std::string::npos);
    // Cuts the last message out of the console without its newline. A message that ways_out does
    // not list makes at() throw, so an unexpected last error fails the test.
    const way_out expected = ways_out().at(console.substr(start, console.size() - start - 1));

    // The first-fit search and the exit have statuses of their own.
    const bool no_place = failing == "AllocatePages" && console.ends_with("relocate kernel\n");
    const bool no_exit = console.find("Exiting") != std::string::npos;
    // A status named in the table comes before the injected one, and the two special cases come
    // before both.
    EXPECT_EQ(result, no_place ? status::not_found : no_exit ? status::load_error : expected.result.value_or(injected));

    // Searching backwards finds the last output, and base() of a reverse iterator points one past
    // it, so the range holds just the calls made after the last message.
    const auto last_words = std::find(firmware.calls.rbegin(), firmware.calls.rend(), "OutputString");
    EXPECT_EQ(strings(last_words.base(), firmware.calls.end()), expected.releases);
    EXPECT_EQ(find_config_table(framebuffer_info_table_guid), nullptr);
    // Nothing may stay claimed, except that a failed ExitBootServices leaves the memory map
    // behind.
    EXPECT_EQ(firmware.claim(), failing == "ExitBootServices" ? strings{"memory map"} : strings{});
}

// A boot may go on without an optional part only if it says so. Each EXPECT_NE on two truth values
// demands that exactly one holds: the part is there, or its error was printed.
void expect_sound_boot(fake_firmware& firmware, const kernel_entry& entry)
{
    const auto said = [&](const char* text) { return firmware.console().find(text) != std::string::npos; };
    const bool has_initrd = property_of(entry.devicetree, "/chosen", "orvex,initrd-start") != "absent";
    const bool has_file = property_of(entry.devicetree, "/", "model") == "file";
    EXPECT_NE(has_initrd, said("ERROR: Failed to load initrd!"));
    EXPECT_NE(has_file, said("ERROR: Ignoring DTB from command line."));
    EXPECT_NE(firmware.table(memreserve_table_guid) == zeros(16), said("memreserve"));
    // The size passed to the kernel has to be that of the map in force when boot services ended.
    EXPECT_EQ(property_of(entry.devicetree, "/chosen", "orvex,uefi-mmap-size"), cells({firmware.final_map.size()}));

    strings held{"512 pages", "8192 pages", "memory map", "memory map", "pool"};
    // The truth value serves as a count and inserts one entry or none.
    held.insert(held.end(), has_initrd, "3 pages");
    held.insert(held.end(), has_file, "1 pages");
    held.insert(held.end(), said("ERROR: Failed to install memreserve config table!"), "pool");
    EXPECT_THAT(firmware.claim(), testing::UnorderedElementsAreArray(held));
}

TEST(entry, whichever_call_fails_the_boot_goes_on_soundly_or_backs_out_in_order)
{
    std::string said;
    for (const char16_t* options : {u"", u"video=efifb:list"}) {
        // Any text that is not empty will do, to get the loop started.
        std::string failing = "any";
        // Each round fails one call further on. When nth exceeds the number of calls nothing is
        // failed, failing stays empty, and the loop ends after that undisturbed boot has been
        // checked too.
        for (size_t nth = 1; !failing.empty(); ++nth) {
            checked_firmware firmware;
            equip(firmware, options);
            failing = "";
            // Fails exactly one call, at the moment the log has nth entries, and notes its name
            // for the checks below.
            firmware.before_call = [&](const std::string& service) {
                if (firmware.calls.size() != nth)
                    return status::success;
                failing = service;
                return device_error;
            };

            const auto [result, entry] = run_loader(firmware);
            SCOPED_TRACE("call " + std::to_string(nth) + ", " + failing + "\n" + firmware.console());
            // Either outcome is allowed for any call; what counts is that the loader's state fits
            // the outcome.
            if (failed(result))
                expect_orderly_retreat(firmware, failing, device_error, result);
            else
                expect_sound_boot(firmware, entry);
            said += firmware.console();
        }
    }

    // Proves that the rounds reached every way out in the table, so an entry that can no longer
    // happen is noticed.
    for (const auto& [last_words, way] : ways_out())
        EXPECT_THAT(said, HasSubstr(messages({last_words})));
    // None of these is in ways_out, so they are not the last error of a failed boot: either the
    // boot goes on, or a more general message follows.
    for (const char* other :
        {"ERROR: Unable to retrieve UEFI memory map.", "ERROR: Failed to allocate memreserve entry!",
            "ERROR: Unable to allocate memory for new device tree.", "ERROR: Unable to allocate memory for event log"})
        EXPECT_THAT(said, HasSubstr(messages({other})));
}

} // namespace
