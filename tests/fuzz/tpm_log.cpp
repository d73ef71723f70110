// A format byte, the offsets of the last event and of the final-events table, and then the log.

#include "uefi/platform/tpm_log.h"
#include "common/bytes.h"
#include "tests/fuzz/target.h"
#include "tests/support/fake_firmware.h"
#include "uefi/platform/tables.h"
#include "uefi/platform/tpm_events.h"

#include <cstring>

namespace {

// A log has no outer length, so the loader must follow its fields wherever they lead. Here they lead into zeros, which
// end every walk, unless they count digests by the million or skip data by the megabyte: those inputs are passed over.
constexpr size_t longest_input = 4 * kib;
constexpr size_t most_algorithms = 64;
constexpr size_t algorithm_count_offset = 56;
alignas(8) uint8_t memory[16 * mib];

} // namespace

void try_input(std::span<const uint8_t> input)
{
    constexpr size_t preamble = 5;
    if (input.size() < preamble || input.size() > longest_input)
        return;
    memset(memory, 0, longest_input);
    memcpy(memory, input.data() + preamble, input.size() - preamble);
    const auto format = event_log_format{input[0] % 2U + 1};
    uint8_t* const last = memory + read_le16(&input[1]);
    uint8_t* const final_events = memory + align_down<size_t>(read_le16(&input[3]), 8);

    if (read_le32(memory + algorithm_count_offset) > most_algorithms)
        return;
    const uint8_t* event = final_events + sizeof(tcg2_final_events_table);
    for (uint32_t size = 1; size != 0; event += size) {
        size = crypto_agile_event_size(event, memory);
        if (size > mib)
            return;
    }

    fake_firmware firmware;
    firmware.event_logs[format] = {address_of(memory), address_of(last)};
    firmware.install(tcg2_final_events_table::id, final_events);
    install_tpm_log_table();

    const std::string table = firmware.table(tpm_log_table_guid);
    expect(table.empty() || table.size() == uint64_t{read_le32(table.data())} + sizeof(tpm_log_table));
    expect(firmware.faults.empty() && firmware.claim().empty());
}
