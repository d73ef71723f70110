/*
 * Checks how TPM event sizes are measured and how the event log is copied into a configuration
 * table. The helpers build events in the old and the crypto-agile layout byte by byte, and the
 * rows then damage single fields or claim huge sizes. The log test puts addresses of these strings
 * into the fake firmware, so the strings must outlive the install call.
 */
#include "tests/support/blobs.h"
#include "tests/support/checked_firmware.h"
#include "uefi/platform/tables.h"
#include "uefi/platform/tpm_events.h"
#include "uefi/platform/tpm_log.h"

namespace {

using enum event_log_format;

std::string old_event(uint32_t type, const std::string& data)
{
    return le32(0) + le32(type) + zeros(20) + le32(data.size()) + data;
}

std::string spec_id(const std::string& algorithms)
{
    // The old event header takes 32 bytes, so the signature covers offsets 32 to 47 and the
    // algorithm count sits at 56. Each algorithm is an id and a digest size, four bytes together.
    return old_event(3, c_string("Spec ID Event03") + zeros(8) + le32(algorithms.size() / 4) + algorithms + zeros(1));
}

const std::string header = spec_id(le16(4) + le16(20) + le16(11) + le16(32));
// The order is the reverse of the header's, so digest sizes have to be looked up by id.
const std::string digests = le32(2) + le16(11) + std::string(32, 'd') + le16(4) + std::string(20, 'd');

std::string agile_event(uint32_t data_size, uint32_t type = 1)
{
    // A claimed size of 100 or more gets no data behind it, which allows sizes near 4 GiB.
    return le32(7) + le32(type) + digests + le32(data_size) + std::string(data_size < 100 ? data_size : 0, 'e');
}

const std::string sound = agile_event(3);

TEST(tpm_event, measures_0_unless_it_and_the_header_are_sound)
{
    // An event takes 72 bytes plus its data, so UINT32_MAX - 72 just fits and UINT32_MAX - 70
    // overflows to a size of 0. Where the header lists id 11 twice, the first size counts: 12 + 34
    // + 34 + 4 = 84. Type 0 with no data also measures 0.
    const std::tuple<std::string, std::string, uint32_t> rows[] = {
        {sound, header, 12 + 34 + 22 + 4 + 3},
        {agile_event(0), header, 72},
        {agile_event(0, 0), header, 0},
        {agile_event(UINT32_MAX - 72), header, UINT32_MAX},
        {agile_event(UINT32_MAX - 70), header, 0},
        {patched(sound, 8, le32(1)), header, 0},
        {patched(sound, 12, le16(12)), header, 0},
        {patched(sound, 46, le16(11) + zeros(32) + le32(0)), spec_id(le16(11) + le16(32) + le16(11) + le16(1)), 84},
        {sound, patched(header, 0, "\1"), 0},
        {sound, patched(header, 4, "\4"), 0},
        {sound, patched(header, 27, "\1"), 0},
        {sound, patched(header, 47, "!"), 0},
        {patched(sound, 8, le32(0)), spec_id(""), 0},
    };
    const auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
    for (const auto& row : rows) {
        const auto& [event, its_header, size] = row;
        EXPECT_EQ(crypto_agile_event_size(bytes(event), bytes(its_header)), size) << "row " << &row - rows;
    }
}

std::string table_of(const std::string& log, uint32_t final_bytes, char version)
{
    // The table is 12 bytes longer than the log: 9 in front and 3 zeros behind.
    return le32(log.size()) + le32(final_bytes) + version + log + zeros(3);
}

std::string final_events(uint64_t count, const std::string& events)
{
    return le64(1) + le64(count) + events;
}

TEST(tpm_log, is_copied_up_to_the_end_of_its_last_event_if_that_size_fits)
{
    constexpr int empty = INT32_MIN;
    const int second = static_cast<int>(header.size());
    const std::string old = old_event(1, "abc");
    const std::string two_events = final_events(2, sound + sound);
    // An event that measures 0 ends the copy or the count, so an endless final count stops after
    // 75 bytes. A total beyond 32 bits, or a last entry before the log, gives no table. For the
    // old format the final events are not counted.
    const struct {
        event_log_format format;
        std::string log;
        int last_entry;
        std::string final_events;
        std::string table;
    } rows[] = {
        {crypto_agile, header + sound + "beyond", second, "", table_of(header + sound, 0, 2)},
        {crypto_agile, header + sound, second, two_events, table_of(header + sound, 150, 2)},
        {crypto_agile, header, empty, two_events, table_of("", 150, 2)},
        {crypto_agile, header + agile_event(UINT32_MAX), second, "", table_of(header, 0, 2)},
        {crypto_agile, header, empty, final_events(UINT64_MAX, sound + zeros(12)), table_of("", 75, 2)},
        {crypto_agile, header, empty, final_events(2, sound + agile_event(UINT32_MAX - 72)), ""},
        {crypto_agile, header + agile_event(UINT32_MAX - 72), second, "", ""},
        {tcg_1_2, old + old + "beyond", 35, two_events, table_of(old + old, 0, 1)},
        {tcg_1_2, patched(old, 28, le32(UINT32_MAX - 20)), 0, "", ""},
        {tcg_1_2, patched(old, 28, le32(UINT32_MAX - 40)), 0, "", ""},
        {tcg_1_2, old, -1, "", ""},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        const uint32_t location = address_of(row.log.data());
        // Must come before the next line, which fills this same slot in the crypto-agile rows. In
        // the others it leaves just the old log to be found.
        firmware.event_logs[crypto_agile] = {0, 0};
        firmware.event_logs[row.format] = {location, row.last_entry == empty ? 0 : location + row.last_entry};
        if (!row.final_events.empty())
            firmware.add_table(tcg2_final_events_table::id, row.final_events);
        install_tpm_log_table();
        EXPECT_EQ(firmware.table(tpm_log_table_guid), row.table) << "row " << &row - rows;
        EXPECT_EQ(firmware.console(), "");
    }
}

} // namespace
