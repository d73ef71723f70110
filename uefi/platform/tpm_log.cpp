/*
 * Fetches the TPM event log from the firmware, measures it, and publishes a copy with a small
 * header as a configuration table. The length is the distance from the first event to the last
 * plus the size of the last one, which tpm_events works out. The final events are measured too,
 * but only their length is published. If a step fails, no table is installed.
 */
#include "uefi/platform/tpm_log.h"

#include "common/address.h"
#include "uefi/firmware/services.h"
#include "uefi/firmware/tcg2.h"
#include "uefi/platform/tables.h"
#include "uefi/platform/tpm_events.h"
#include "uefi/text/message.h"

#include <cstring>

namespace {

// The firmware says where the log begins and where its last event does, but not where that one ends.
struct event_log {
    event_log_format format;
    uint64_t location;
    uint64_t last_entry; // 0 in an empty log
};

// Sizes are added up in 64 bits, and this stands for any that a table cannot state.
constexpr uint64_t too_large = 1ULL << 32;

bool find_log(tcg2_protocol* tcg2, event_log_format format, event_log& log)
{
    uint8_t truncated = 0;
    // Reset for each format, so that nothing from a failed attempt remains. A success with
    // location 0 counts as no log.
    log = {format, 0, 0};
    return !failed(tcg2->get_event_log(tcg2, format, &log.location, &log.last_entry, &truncated)) && log.location != 0;
}

uint64_t measure_log(const event_log& log)
{
    if (log.last_entry == 0)
        return 0;

    const auto* const first = pointer_to<const uint8_t>(log.location);
    const auto* const last = pointer_to<const uint8_t>(log.last_entry);
    // Otherwise the subtraction below would wrap round.
    if (last < first)
        return too_large;
    // The first event serves as the header that lists the digest sizes; the older format needs
    // none.
    const uint64_t last_size
        = log.format == event_log_format::tcg_1_2 ? tcg_1_2_event_size(last) : crypto_agile_event_size(last, first);
    // With the first event at 0x1000, the last at 0x1200 and 82 bytes in the last, this is 512 +
    // 82 = 594.
    return address_of(last) - address_of(first) + last_size;
}

uint64_t measure_final_events(const event_log& log)
{
    if (log.format != event_log_format::crypto_agile)
        return 0;
    const auto* const table = static_cast<tcg2_final_events_table*>(find_config_table(tcg2_final_events_table::id));
    if (table == nullptr)
        return 0;

    uint64_t total = 0;
    // The limit on `total` ends the walk even when the number of events is huge. Each size fits
    // into 32 bits, so the sum cannot overflow.
    for (uint64_t i = 0; i < table->number_of_events && total < too_large; ++i) {
        // The events follow directly after the table's fixed part, and `total` is the offset of
        // the next one.
        const auto* const event = pointer_to<const uint8_t>(address_of(table + 1) + total);
        const uint32_t size = crypto_agile_event_size(event, pointer_to<const uint8_t>(log.location));
        if (size == 0)
            break; // Nothing tells where the next one begins.
        total += size;
    }
    return total;
}

void publish(const event_log& log, uint32_t size, uint32_t final_events_bytes)
{
    tpm_log_table* table = nullptr;
    if (failed(allocate_pool(table, sizeof *table + size))) {
        print_message(LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    memset(table, 0, sizeof *table + size);
    table->size = size;
    table->final_events_bytes = final_events_bytes;
    table->version = static_cast<uint8_t>(log.format);
    memcpy(table->log, pointer_to<const void>(log.location), size);
    // Once installed, the block has to stay allocated, because the configuration table refers to
    // it.
    if (failed(install_configuration_table(tpm_log_table_guid, table)))
        free_pool(table);
}

} // namespace

void install_tpm_log_table()
{
    tcg2_protocol* tcg2 = nullptr;
    if (failed(locate_protocol(tcg2)))
        return;

    event_log log{};
    // The crypto-agile log is preferred, and the older format is asked for only when there is
    // none.
    if (!find_log(tcg2, event_log_format::crypto_agile, log) && !find_log(tcg2, event_log_format::tcg_1_2, log))
        return;

    const uint64_t size = measure_log(log);
    // The 12 bytes of header count as well, so that the allocation size stays below 2^32. A size
    // of 0xfffffff4 is already refused, and so is too_large itself.
    if (sizeof(tpm_log_table) + size >= too_large)
        return;
    const uint64_t final_events_bytes = measure_final_events(log);
    if (final_events_bytes < too_large)
        publish(log, static_cast<uint32_t>(size), static_cast<uint32_t>(final_events_bytes));
}
