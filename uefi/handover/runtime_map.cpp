#include "uefi/handover/runtime_map.h"

#include "common/address.h"
#include "uefi/firmware/config_tables.h"
#include "uefi/firmware/system_table.h"
#include "uefi/options/options.h"

#include <cstring>

bool runtime_map_identity = false;

namespace {

constexpr uint64_t small_granule = 64 * kib;
constexpr uint64_t large_granule = 2 * mib;

// Places a region at or above `next`, and moves `next` past it. The region keeps its offset within 64 KiB, and a large
// one its 2 MiB alignment, so that the kernel can map it with pages of that size.
uint64_t place(const memory_descriptor& region, uint64_t& next)
{
    const uint64_t offset = region.physical_start % small_granule;
    const uint64_t size = offset + region.number_of_pages * page_size;
    const bool is_large = size >= large_granule && region.physical_start % large_granule == 0;

    const uint64_t start = align_up(next, is_large ? large_granule : small_granule);
    next = start + size;
    return start + offset;
}

} // namespace

void read_runtime_properties()
{
    // Such firmware splits each driver into code and data regions, which must stay the same distance apart.
    const auto* const properties = static_cast<properties_table*>(find_config_table(properties_table::id));
    runtime_map_identity
        = properties != nullptr && (properties->memory_protection_low & properties_table::non_executable_pe_data) != 0;

    const auto* const runtime = static_cast<rt_properties_table*>(find_config_table(rt_properties_table::id));
    if (runtime != nullptr && (runtime->runtime_services_supported & rt_properties_table::set_virtual_address_map) == 0)
        novamap = true;
}

void assign_runtime_addresses(
    memory_descriptor* map, size_t map_size, size_t desc_size, memory_descriptor* runtime_map, size_t* count)
{
    uint64_t next = runtime_virtual_base;
    *count = 0;
    for (memory_descriptor& region : descriptor_range(map, map_size, desc_size)) {
        if (!is_runtime(region))
            continue;
        region.virtual_start = novamap || runtime_map_identity ? region.physical_start : place(region, next);
        if (!novamap) {
            memcpy(reinterpret_cast<uint8_t*>(runtime_map) + *count * desc_size, &region, desc_size);
            ++*count;
        }
    }
}

size_t runtime_map_size(const memory_map_record& record)
{
    size_t size = 0;
    for (const memory_descriptor& region : descriptor_range(record)) {
        if (is_runtime(region) && !novamap)
            size += *record.desc_size;
    }
    return size;
}

void switch_to_runtime_map(const memory_map_record& final_map, memory_descriptor* runtime_map, size_t count)
{
    if (novamap)
        return;

    const size_t desc_size = *final_map.desc_size;
    const runtime_services& runtime = *system_table->runtime;
    if (!failed(runtime.set_virtual_address_map(count * desc_size, desc_size, *final_map.desc_ver, runtime_map)))
        return;

    for (memory_descriptor& region : descriptor_range(final_map)) {
        if (is_runtime(region))
            region.virtual_start = 0;
    }
}
