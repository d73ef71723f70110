/*
 * Holds the system table pointer, which must be set before the linear search here follows it.
 */
#include "uefi/firmware/system_table.h"

#include <span>

efi_system_table* system_table = nullptr;

void* find_config_table(guid id)
{
    for (const auto& entry : std::span(system_table->configuration_tables, system_table->number_of_table_entries)) {
        if (entry.vendor_guid == id)
            return entry.vendor_table;
    }
    return nullptr;
}
