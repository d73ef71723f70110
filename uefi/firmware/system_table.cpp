#include "uefi/firmware/system_table.h"

#include <cstring>
#include <span>

efi_system_table* system_table = nullptr;

void* find_config_table(guid id)
{
    for (const auto& entry : std::span(system_table->configuration_tables, system_table->number_of_table_entries)) {
        if (memcmp(&entry.vendor_guid, &id, sizeof id) == 0)
            return entry.vendor_table;
    }
    return nullptr;
}
