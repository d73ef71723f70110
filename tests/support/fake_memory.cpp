// The fake firmware's pool, pages and memory map.

#include "tests/support/fake_firmware.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace {

// Larger requests are refused with out_of_resources, so big buffers have to come from
// AllocatePages.
constexpr size_t largest_pool_block = 256 * kib;

// The first address after the region, not its last byte.
uint64_t end_of(const fake_region& region)
{
    return region.start + region.size;
}

void join_free_neighbours(std::vector<fake_region>& regions)
{
    // Goes backwards, so that erasing entry i does not shift those still to be visited, and a row
    // of free regions shrinks into one. Relies on the regions being sorted by address.
    for (size_t i = regions.size() - 1; i > 0; --i) {
        fake_region& before = regions[i - 1];
        if (before.type == memory_type::conventional && regions[i].type == before.type
            && end_of(before) == regions[i].start) {
            before.size += regions[i].size;
            regions.erase(regions.begin() + static_cast<ptrdiff_t>(i));
        }
    }
}

// False unless one region of type `from` holds the whole range.
bool retype(uint64_t start, uint64_t size, memory_type from, memory_type to)
{
    auto& regions = current_firmware->regions;
    const auto holder = std::find_if(regions.begin(), regions.end(), [&](const fake_region& region) {
        return region.type == from && region.start <= start && start + size <= end_of(region);
    });
    if (holder == regions.end() || size == 0 || start % page_size != 0)
        return false;

    // Copied because erasing the holder below invalidates the iterator.
    const fake_region whole = *holder;
    const fake_region below{from, whole.start, start - whole.start};
    const fake_region above{from, start + size, end_of(whole) - (start + size)};
    // Taking 0x1000 bytes at 0x80001000 from a region of 0x4000 at 0x80000000 leaves 0x1000 below
    // and 0x2000 above. The order keeps the map sorted, and parts of size zero are dropped next.
    regions.insert(regions.erase(holder), {below, {to, start, size}, above});
    std::erase_if(regions, [](const fake_region& region) { return region.size == 0; });
    // Only free regions are joined, so allocations that touch stay separate and one call cannot
    // free both.
    join_free_neighbours(regions);
    ++current_firmware->map_key;

    // Ranges outside the fake RAM exist just in the map. Inside it, freed pages lose all access,
    // so a late use of them crashes.
    if (start >= ram && start + size <= ram + ram_size)
        mprotect(pointer_to<void>(start), size, to == memory_type::conventional ? PROT_NONE : PROT_READ | PROT_WRITE);
    return true;
}

// From the top down, as real firmware does.
std::optional<uint64_t> highest_place(uint64_t size, uint64_t last_byte)
{
    std::optional<uint64_t> best;
    for (const fake_region& region : current_firmware->regions) {
        // `last_byte` is inclusive. With RAM from 0x80000000 to 0x88000000 and a limit of
        // 0x83ffffff, the end is cut to 0x84000000, and a single page goes to 0x83fff000.
        const uint64_t end = std::min(end_of(region), last_byte + 1);
        if (region.type == memory_type::conventional && region.start + size <= end)
            best = std::max(best.value_or(0), end - size);
    }
    return best;
}

status allocate_pages(allocate_type how, memory_type type, size_t pages, uint64_t* address)
{
    if (const status injected = current_firmware->enter("AllocatePages"); failed(injected))
        return injected;
    current_firmware->require(*address <= UINT32_MAX, "a 32-bit loader has no use for memory above 4 GiB");

    const uint64_t size = uint64_t{pages} * page_size;
    // The address is an input as well: the exact place for one kind of request, and the highest
    // usable byte for the others.
    const std::optional<uint64_t> start = how == allocate_type::address ? *address : highest_place(size, *address);
    if (!start || !retype(*start, size, memory_type::conventional, type))
        return status::not_found;
    *address = *start;
    return status::success;
}

status free_pages(uint64_t address, size_t pages)
{
    // Freed before the call can fail. The range may be a part of an allocation, but must lie in
    // one loader_data region.
    const bool freed
        = retype(address, uint64_t{pages} * page_size, memory_type::loader_data, memory_type::conventional);
    current_firmware->require(freed, "only allocated pages can be freed");
    return current_firmware->enter("FreePages", std::to_string(pages));
}

status allocate_pool(memory_type type, size_t size, void** block)
{
    if (const status injected = current_firmware->enter("AllocatePool", std::to_string(size)); failed(injected))
        return injected;
    if (size > largest_pool_block)
        return status::out_of_resources;
    *block = current_firmware->allocate(size, type);
    return status::success;
}

status free_pool(void* block)
{
    fake_firmware& firmware = *current_firmware;
    // Taking the entry out keeps its bytes alive until they are saved in `freed_blocks`. The
    // memory goes when this function returns, and AddressSanitizer then sees any later use.
    const auto entry = firmware.pool.extract(block);
    firmware.require(!entry.empty(), "only an allocated pool block can be freed");
    for (const configuration_table& table : firmware.tables)
        firmware.require(table.vendor_table != block, "an installed table cannot be freed");
    if (!entry.empty())
        firmware.freed_blocks.emplace_back(entry.mapped().bytes.begin(), entry.mapped().bytes.end());
    // Every pool call that changes something makes the last map stale, so the loader has to read
    // it again before the exit.
    ++firmware.map_key;
    return firmware.enter("FreePool");
}

status get_memory_map(size_t* size, memory_descriptor* map, size_t* key, size_t* desc_size, uint32_t* desc_ver)
{
    fake_firmware& firmware = *current_firmware;
    // The buffer has to be the start of a pool block, even for a call that just asks for the size,
    // or at() throws. The name makes claim tell it from other blocks.
    firmware.pool.at(map).name = "memory map";
    if (const status injected = firmware.enter("GetMemoryMap"); failed(injected))
        return injected;

    std::string bytes;
    for (const auto& [type, start, region_size, attribute] : firmware.regions) {
        const memory_descriptor descriptor{type, 0, start, 0, region_size / page_size, attribute};
        bytes.append(reinterpret_cast<const char*>(&descriptor), sizeof descriptor);
        // Entries are `desc_size` apart, which may be more than the structure holds. The filler
        // exposes a loader that steps by its own sizeof instead.
        bytes.append(firmware.desc_size - sizeof descriptor, '\xee');
    }

    *desc_size = firmware.desc_size;
    // A buffer that is too small learns the needed size but gets no key, so it cannot be used for
    // the exit.
    if (std::exchange(*size, bytes.size()) < bytes.size())
        return status::buffer_too_small;
    memcpy(map, bytes.data(), bytes.size());
    *key = firmware.map_key;
    *desc_ver = 1;
    // The last map handed out in full, for a test to compare with what the loader passes on.
    firmware.final_map = bytes;
    return status::success;
}

} // namespace

void provide_memory_services(boot_services& boot)
{
    boot.allocate_pages = allocate_pages;
    boot.free_pages = free_pages;
    boot.allocate_pool = allocate_pool;
    boot.free_pool = free_pool;
    boot.get_memory_map = get_memory_map;
}
