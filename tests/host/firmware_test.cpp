/*
 * Checks identifiers and the lookup of configuration tables. The identifiers are compared as text
 * with constants written out a second time, and the lookup runs on a hand-made array hung into the
 * simulated system table.
 */
#include "tests/support/checked_firmware.h"
#include "uefi/firmware/config_tables.h"
#include "uefi/firmware/rng.h"
#include "uefi/firmware/variables.h"

namespace {

// A boot on real firmware would notice a slip in any other.
TEST(guids, that_only_the_fake_firmware_answers_to_are_the_published_ones)
{
    const std::pair<guid, std::string> rows[] = {
        {console_out_device_guid, "d3b36f2c-d551-11d4-9a460090273fc14d"},
        {mok_variable_guid, "605dab50-e046-4300-abb63dd810dd8b23"},
        {properties_table::id, "880aaca3-4adc-4a04-9079b747340825e5"},
        {rng_protocol::raw_algorithm, "e43176d7-b6e8-4827-b7847ffdc4b68561"},
        {rt_properties_table::id, "eb66918a-7eef-402a-842e931d21c38ae9"},
        {tcg2_final_events_table::id, "1e2ed096-30e2-4254-bd89863bbef82325"},
    };
    for (const auto& [id, expected] : rows) {
        // 8 + 4 + 4 + 16 digits, three dashes and the terminator make exactly 36; data4 is printed
        // without the usual dash after its second byte.
        char text[36];
        int length = snprintf(text, sizeof text, "%08x-%04x-%04x-", id.data1, id.data2, id.data3);
        for (const uint8_t byte : id.data4)
            length += snprintf(text + length, sizeof text - length, "%02x", byte);
        EXPECT_EQ(text, expected);
    }
}

TEST(config_table, lookup_gives_the_first_entry_with_the_whole_guid)
{
    checked_firmware firmware;
    EXPECT_EQ(find_config_table(devicetree_table_guid), nullptr);

    // Differs in the last byte only, so a comparison that stops early would return contents[0].
    // The duplicate behind the right entry shows that the search stops at the first match.
    guid almost = devicetree_table_guid;
    ++almost.data4[7];
    int contents[3] = {};
    configuration_table entries[]
        = {{almost, &contents[0]}, {devicetree_table_guid, &contents[1]}, {devicetree_table_guid, &contents[2]}};
    firmware.system.configuration_tables = entries;
    firmware.system.number_of_table_entries = std::size(entries);
    EXPECT_EQ(find_config_table(devicetree_table_guid), &contents[1]);
}

} // namespace
