/*
 * Allocates one list entry from the pool, sets it to no slots and no successor, and installs it as
 * a configuration table. A failure is printed, not returned to the caller.
 */
#include "uefi/platform/memreserve.h"

#include "uefi/firmware/services.h"
#include "uefi/platform/tables.h"
#include "uefi/text/message.h"

void install_memreserve_table()
{
    memreserve_entry* entry = nullptr;
    if (failed(allocate_pool(entry, sizeof *entry))) {
        print_message(LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    *entry = {.size = 0, .count = 0, .next = 0};
    if (failed(install_configuration_table(memreserve_table_guid, entry)))
        print_message(LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
}
