/*
 * Allocates and frees whole pages below 4 GiB through the firmware's boot services. Addresses are
 * computed in 64 bits and narrowed only once they are known to fit. The first-fit search has no
 * firmware call of its own: it walks a fetched memory map and asks for exact addresses until one
 * is granted.
 */
#include "uefi/memory/pages.h"

#include "common/address.h"
#include "uefi/firmware/services.h"
#include "uefi/memory/memory_map.h"

#include <algorithm>

namespace {

constexpr uint64_t address_space = 1ULL << 32;

status allocate_pages(allocate_type how, uint32_t size, uint64_t& address)
{
    // All 4 GiB. No firmware has them, but one that turned the count back into bytes would see 0 and agree.
    if (pages_for(size) == address_space / page_size)
        return status::out_of_resources;
    return boot().allocate_pages(how, memory_type::loader_data, pages_for(size), &address);
}

status allocate_in_map(const descriptor_range& map, uint32_t size, uint32_t align, uint32_t* address, uint32_t min)
{
    for (const memory_descriptor& region : map) {
        const uint64_t region_start = region.physical_start;
        if (region.type != memory_type::conventional || region_start >= address_space)
            continue;

        // The alignment is at least a page, whatever the caller asks for. Rounding up may carry
        // the start past the region's end, which the check on `end` catches.
        const uint64_t start = align_up(std::max<uint64_t>(region_start, min), std::max(align, page_size));
        const uint64_t end = start + uint64_t{pages_for(size)} * page_size;
        if (end > address_space || end > region_start + region.number_of_pages * page_size)
            continue;

        // The map is only a snapshot, so the firmware may still refuse a range that looks free.
        // The search then moves on to the next region.
        if (!failed(allocate_pages_at(size, static_cast<uint32_t>(start)))) {
            *address = static_cast<uint32_t>(start);
            return status::success;
        }
    }
    return status::not_found;
}

} // namespace

status allocate_pages_below(uint32_t size, uint32_t* address, uint32_t max)
{
    // The firmware takes an inclusive limit. With 4 KiB pages, a max of 0x12345 gives a bound of
    // 0x12000 and a limit of 0x11fff. A max below 0xfff leaves no whole page, and the 64-bit sum
    // keeps UINT32_MAX from wrapping to 0.
    const uint64_t bound = align_down(uint64_t{max} + 1, page_size);
    if (bound == 0)
        return status::not_found;

    uint64_t place = bound - 1;
    const status result = allocate_pages(allocate_type::max_address, size, place);
    if (!failed(result))
        *address = static_cast<uint32_t>(place);
    return result;
}

status allocate_pages_at(uint32_t size, uint32_t address)
{
    uint64_t place = address;
    return allocate_pages(allocate_type::address, size, place);
}

status allocate_first_fit_pages(uint32_t size, uint32_t align, uint32_t* address, uint32_t min)
{
    memory_descriptor* map = nullptr;
    size_t map_size = 0;
    size_t desc_size = 0;
    size_t buff_size = 0;
    const memory_map_record record{&map, &map_size, &desc_size, nullptr, nullptr, &buff_size};
    if (const status fetched = fetch_memory_map(&record); failed(fetched))
        return fetched;

    const status result = allocate_in_map(descriptor_range(record), size, align, address, min);
    free_pool(map);
    return result;
}

status free_sized_pages(uint32_t size, uint32_t address)
{
    return size == 0 ? status::success : boot().free_pages(address, pages_for(size));
}
