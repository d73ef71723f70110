/*
 * Loads files named in the load options, and the initrd, from a simulated firmware, and checks
 * content, address, messages and allocations. load_files() sets up a small file system and the
 * options, then returns what the loader wrote into a `loaded` block. The block starts with marker
 * values, so a test can tell an output that was left alone from one set to 0. Whoever receives a
 * loaded block has to give its pages back, which take_content() or claim() does.
 */
#include "tests/support/checked_firmware.h"
#include "uefi/memory/pages.h"
#include "uefi/platform/files.h"
#include "uefi/platform/initrd.h"

using namespace std::string_literals;

namespace {

// Neither 0, which stands for nothing loaded, nor a possible page address.
constexpr uint32_t untouched = 1;

struct loaded {
    status result = status::success;
    uint32_t address = untouched;
    uint32_t size = untouched;
};

// Copies the bytes before it frees the pages, so a block can be taken only once. An empty block
// with address and size 0 gives an empty string.
std::string take_content(const loaded& block)
{
    std::string content(pointer_to<char>(block.address), pointer_to<char>(block.address + block.size));
    ignore(free_sized_pages(block.size, block.address));
    return content;
}

loaded load_files(fake_firmware& firmware, std::u16string_view options, uint32_t soft_limit = anywhere)
{
    firmware.files.insert({{u"a", {"AA"}}, {u"dir\\b", {"B"}}, {u"t\tb", {"T"}}, {u"", {"?"}}, {u"empty", {""}},
        {u"page", {std::string(4096, 'P')}}, {std::u16string(255, 'n'), {"N"}}});
    firmware.set_load_options(options);
    loaded block;
    // 8 is the length of the option in bytes: four 16-bit characters without the terminator.
    block.result
        = load_files_from_option(&firmware.image, u"dtb=", 8, soft_limit, anywhere, &block.address, &block.size);
    return block;
}

TEST(files, are_found_anywhere_in_the_options_and_loaded_back_to_back)
{
    // The option is matched case-sensitively, even inside a word and after a NUL. A newline ends a
    // name but a tab does not, leading slashes are dropped, and a name stops after 255 characters,
    // where a new option may start at once. Content of 4096 bytes fills its page, so the next file
    // forces a second allocation, while a third still fits in it.
    const struct {
        std::u16string options;
        std::string content;
        size_t allocations;
    } rows[] = {
        {u"quiet DTB=a dtb=", "", 0},
        {u"dtb=empty", "", 0},
        {u"xdtb=a\ndtb=\\/dir/b\0dtb=t\tb"s, "AABT", 1},
        {u"dtb=page dtb=a dtb=a", std::string(4096, 'P') + "AAAA", 2},
        {u"dtb= a", "?", 1},
        {u"dtb=" + std::u16string(255, 'n') + u"dtb=a", "NAA", 1},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.longest_read = 1000;
        const loaded block = load_files(firmware, row.options);
        ASSERT_EQ(block.result, status::success) << firmware.console();
        EXPECT_EQ(take_content(block), row.content);
        EXPECT_EQ(firmware.calls_to("AllocatePages").size(), row.allocations);
    }
}

TEST(files, a_failure_is_reported_and_leaves_nothing_behind)
{
    // The first file is loaded by the time the second fails, so its page must be released too.
    // Sizes are checked before they are added or narrowed: 2^32 + 1 would shrink to 1 in 32 bits,
    // and 2^32 - 4096 plus the 4096 bytes already loaded would wrap to 0.
    const struct {
        fake_file second;
        std::string failing;
        int nth;
        status result;
        std::string message;
    } rows[] = {
        {{"x"}, "HandleProtocol", 1, device_error, "ERROR: Failed to handle fs_proto"},
        {{"x"}, "OpenVolume", 1, device_error, "ERROR: Failed to open volume"},
        {{"x"}, "Open", 2, device_error, "ERROR: Failed to open file: my\\second"},
        {{"x"}, "GetInfo", 2, device_error, "ERROR: Failed to get file info"},
        {{"x"}, "AllocatePages", 2, device_error, "ERROR: Failed to allocate memory for files"},
        {{"x"}, "Read", 2, device_error, "ERROR: Failed to read file"},
        {{"x", 2}, "", 0, status::load_error, "ERROR: Failed to read file"},
        {{"x", (1ULL << 32) + 1}, "", 0, status::out_of_resources, "ERROR: Failed to allocate memory for files"},
        {{"x", (1ULL << 32) - 4096}, "", 0, status::out_of_resources, "ERROR: Failed to allocate memory for files"},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.files[u"my\\second"] = row.second;
        firmware.fail(row.failing, device_error, row.nth);
        const loaded block = load_files(firmware, u"dtb=page dtb=my/second");
        EXPECT_EQ(block.result, row.result) << row.message;
        EXPECT_EQ(block.address, untouched);
        EXPECT_EQ(firmware.console(), messages({row.message}));
    }
}

TEST(files, pass_the_soft_limit_only_when_memory_below_it_has_run_out)
{
    // Injecting success changes nothing, so the page ends at the soft limit. out_of_resources
    // leads to a second request without that limit, which ends at the top of memory; another error
    // is final.
    for (const auto& [first_answer, address] : {std::pair{status::success, ram + mib - page_size},
             {status::out_of_resources, ram + ram_size - page_size}, {status::not_found, untouched}}) {
        checked_firmware firmware;
        firmware.fail("AllocatePages", first_answer);
        EXPECT_EQ(load_files(firmware, u"dtb=a", ram + mib).address, address);
        EXPECT_EQ(firmware.claim().size(), address == untouched ? 0U : 1U);
    }
}

TEST(initrd, is_absent_only_when_nobody_offers_one)
{
    const std::string content(5000, 'i');
    // not_found means that there is no initrd only while its provider is being looked up. The same
    // status from a later step is a failure.
    const struct {
        std::string failing;
        status injected;
        int nth;
        status result;
        std::string content;
    } rows[] = {
        {"", status::success, 0, status::success, content},
        {"LocateDevicePath", status::not_found, 1, status::success, ""},
        {"HandleProtocol", status::not_found, 1, status::success, ""},
        {"HandleProtocol", device_error, 1, device_error, ""},
        {"AllocatePages", status::not_found, 1, status::not_found, ""},
        {"LoadFile", status::not_found, 1, status::load_error, ""},
        {"LoadFile", device_error, 2, status::load_error, ""},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.initrd = content;
        firmware.fail(row.failing, row.injected, row.nth);
        loaded block;
        ASSERT_EQ(load_initrd_via_load_file2(&block.address, &block.size, ram + mib), row.result) << row.failing;
        EXPECT_EQ(firmware.console().empty(), row.content.empty());
        // 5000 bytes need two pages, hence 0x2000 below the limit. Absence is a success with
        // address 0, and a failure leaves the address alone.
        EXPECT_EQ(block.address, failed(row.result) ? untouched : row.content.empty() ? 0 : ram + mib - 0x2000);
        if (!failed(row.result)) {
            EXPECT_EQ(take_content(block), row.content);
        }
    }
}

TEST(initrd, limit_lies_512_mib_above_the_kernel_but_never_wraps)
{
    // 0x40608000 + 0x20000000 = 0x60608000, rounded down to a multiple of 4 MiB, is 0x60400000.
    // The last sum would pass 4 GiB and is held at the highest 32-bit address.
    EXPECT_EQ(initrd_limit(0x40608000), 0x60400000U);
    EXPECT_EQ(initrd_limit(0xdfe08000), 0xffc00000U);
    EXPECT_EQ(initrd_limit(0xe0008000), 0xffffffffU);
}

} // namespace
