/*
 * Publishes the framebuffer table for simulated displays and checks its bytes, the choice of
 * device and mode, and the screen that lists the modes. Each test sets up displays and failures,
 * then calls published(), which parses a video request, publishes the table and returns its
 * content. The request travels from the parser to the publisher through shared state, so parsing
 * has to come first.
 */
#include "tests/support/blobs.h"
#include "tests/support/checked_firmware.h"
#include "uefi/options/video.h"
#include "uefi/platform/graphics.h"

namespace {

using enum pixel_layout;

constexpr pixel_masks masks_24{0xff0000, 0xff00, 0xff, 0};
// Bit 10 belongs to no colour: three fields of 5 bits give a depth of 15, not 16.
constexpr pixel_masks masks_with_gap{0xf800, 0x03e0, 0x1f, 0};

graphics_mode_info mode(uint32_t width, uint32_t height, pixel_layout layout, pixel_masks masks = {})
{
    // Eight pixels of padding per line keep line length and width apart: at 32 bits, 800 pixels
    // take (800 + 8) * 4 = 3232 bytes.
    return {0, width, height, layout, masks, width + 8};
}

std::string published(const fake_firmware& firmware, const char* request = "")
{
    parse_video_option(request);
    const framebuffer_info_table* const table = publish_framebuffer();
    // Without a usable display both sides are null, and the content returned is empty.
    EXPECT_EQ(table, find_config_table(framebuffer_info_table_guid));
    return firmware.table(framebuffer_info_table_guid, memory_type::runtime_services_data);
}

TEST(graphics, the_table_describes_the_mode_in_force)
{
    // Width and line length are stored in 16 bits, so 65536 + 800 is published as 800. At depth 15
    // the line takes 808 * 15 / 8 = 1515 bytes. Only a base above 4 GiB fills the high half and
    // changes the 1 before it to 3.
    const struct {
        graphics_mode_info info;
        uint64_t base;
        uint16_t depth;
        uint16_t line_length;
        std::array<uint8_t, 8> sizes_and_positions;
    } rows[] = {
        {mode(800, 600, rgb), 0x1000, 32, 3232, {8, 0, 8, 8, 8, 16, 8, 24}},
        {mode(65536 + 800, 600, bgr), 0x5'0000'1000, 32, 3232, {8, 16, 8, 8, 8, 0, 8, 24}},
        {mode(800, 600, bit_mask, masks_24), 0x1000, 24, 2424, {8, 16, 8, 8, 8, 0, 0, 0}},
        {mode(800, 600, bit_mask, masks_with_gap), 0x1000, 15, 1515, {5, 11, 5, 5, 5, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.displays = {{.modes = {row.info}, .base = row.base}};
        const uint32_t base_high = row.base >> 32;
        EXPECT_EQ(published(firmware),
            zeros(15) + '\x70' + zeros(2) + le16(800) + le16(600) + le16(row.depth) + le32(0x1000)
                + le32(row.line_length * 600) + zeros(4) + le16(row.line_length) + bytes_of(row.sizes_and_positions)
                + zeros(4) + le16(1) + zeros(2) + le32(base_high != 0 ? 3 : 1) + le32(base_high) + zeros(2));
    }
}

TEST(graphics, the_console_is_preferred_among_usable_devices)
{
    const auto device = [](uint32_t width, pixel_layout layout, bool is_console) {
        return fake_display{.modes = {mode(width, 1, layout)}, .is_console = is_console};
    };
    // The width names the device. The first usable console wins, then the first usable device of
    // another kind; a console that offers only blt does not count.
    const std::pair<std::deque<fake_display>, std::string> rows[] = {
        {{device(1, rgb, false), device(2, bgr, true), device(3, bgr, true)}, le16(2)},
        {{device(1, blt_only, true), device(2, rgb, false), device(3, rgb, false)}, le16(2)},
        {{device(1, blt_only, true)}, ""},
        {{}, ""},
    };
    for (const auto& [displays, width] : rows) {
        checked_firmware firmware;
        firmware.displays = displays;
        const std::string table = published(firmware);
        // The width lies behind 15 + 1 + 2 = 18 bytes.
        EXPECT_EQ(table.empty() ? "" : table.substr(18, 2), width);
    }
}

TEST(graphics, a_request_picks_its_mode_or_says_why_not)
{
    const std::vector modes{mode(800, 600, bit_mask, masks_24), mode(1024, 768, bgr), mode(4000, 3000, blt_only),
        mode(800, 600, rgb), mode(1920, 1080, bit_mask, masks_with_gap), mode(1920, 1080, bit_mask, masks_24),
        mode(1080, 1920, bit_mask, masks_24), mode(1024, 768, rgb)};
    // Mode 1 is in force at the start and stays so after a bad request. A plain resolution takes
    // the first match; if the query for mode 0 fails, the search goes on to mode 3. Depth 16
    // accepts the 15-bit mode. "auto" takes the largest usable area, then the greatest depth, then
    // the lowest number: mode 5 beats 4 on depth and 6 on order.
    const struct {
        const char* request;
        uint32_t chosen;
        strings said{};
        std::string failing{};
    } rows[] = {
        {"mode=1", 1},
        {"mode=3", 3},
        {"mode=8", 1, {"ERROR: Requested mode is invalid"}},
        {"mode=2", 1, {"ERROR: Invalid PixelFormat"}},
        {"mode=3", 1, {"ERROR: Couldn't get mode information"}, "QueryMode"},
        {"mode=3", 1, {"ERROR: Failed to set requested mode"}, "SetMode"},
        {"1024x768-32", 1},
        {"1024x768-rgb", 7},
        {"800x600", 0},
        {"800x600", 3, {}, "QueryMode"},
        {"800x600-32", 3},
        {"1920x1080-16", 4},
        {"4000x3000", 1, {"ERROR: Couldn't find requested mode"}},
        {"auto", 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        checked_firmware firmware;
        firmware.displays = {{modes, 1}};
        firmware.fail(row.failing);
        EXPECT_EQ(published(firmware, row.request).substr(18, 2), le16(modes[row.chosen].horizontal_resolution));
        EXPECT_EQ(firmware.displays[0].current, row.chosen);
        // SetMode is not called for the mode already in force, so a count of 1 with mode 1 chosen
        // can only come from the failing attempt.
        EXPECT_EQ(firmware.calls_to("SetMode").size(), row.chosen != 1 || row.failing == "SetMode" ? 1U : 0U);
        EXPECT_EQ(firmware.console(), messages(row.said));
    }
}

TEST(graphics, the_list_stays_on_screen_until_a_key_or_for_ten_seconds)
{
    // Mode 3 is missing because its query, the fourth, is made to fail; the list goes on after it.
    const std::string list = "Available graphics modes are 0-4\n"
                             "  * = current mode\n  - = unusable mode\n"
                             "Mode   0   : Resolution 800x600-24\n"
                             "Mode   1 * : Resolution 1024x768-bgr\n"
                             "Mode   2  -: Resolution 640x480-blt\n"
                             "Mode   4  -: Resolution 1x2-xxx\n"
                             "\nPress any key to continue (or wait 10 seconds)\n";
    for (const std::string what : {"key", "no key", "no keyboard", "CreateEvent", "SetTimer", "ReadKeyStroke"}) {
        SCOPED_TRACE(what);
        checked_firmware firmware;
        firmware.displays = {{{mode(800, 600, bit_mask, masks_24), mode(1024, 768, bgr), mode(640, 480, blt_only),
                                  mode(1, 1, rgb), mode(1, 2, pixel_layout{4})},
            1}};
        firmware.fail("QueryMode", device_error, 4);
        // The first three names belong to no service, so they make nothing fail.
        firmware.fail(what);
        firmware.key_is_pressed = what != "no key";
        if (what == "no keyboard")
            firmware.system.con_in = nullptr;
        EXPECT_THAT(published(firmware, "list"), Not(IsEmpty()));

        // True for "key" and "no key" alone; "no keyboard" ends differently.
        const bool waited = what.ends_with("key");
        const strings complaint{"ERROR: Unable to read key, continuing in 10 seconds"};
        EXPECT_EQ(firmware.console(), list + messages(waited ? strings{} : complaint));
        // Both are ten seconds: the timer counts in units of 100 ns, Stall in microseconds.
        EXPECT_THAT(firmware.calls, testing::Contains(waited ? "SetTimer 100000000" : "Stall 10000000"));
        EXPECT_EQ(firmware.calls_to("Stall").empty(), waited);
    }
}

} // namespace
