/*
 * Builds a page table, turns the MMU on and calls one UEFI runtime service at its virtual address.
 * The tables are cleared, then filled with a flat map of the kernel's memory and with the runtime
 * regions, and only then enabled. Before that point, physical_address does the same translation by
 * arithmetic.
 */
#include "demo/runtime.h"

#include "common/address.h"
#include "demo/print.h"
#include "image/layout.h"
#include "uefi/firmware/variables.h"

extern "C" void enable_translation(const uint32_t* first_level);

namespace {

// Every second-level table there can be, in one piece: the entry of a page is at its number.
struct translation_tables {
    static constexpr uint32_t sections = 4096;
    static constexpr uint32_t pages_per_section = 256;
    static constexpr uint32_t table_type = 0x1;
    static constexpr uint32_t uncached_page = 0x72; // small page of normal memory, full access

    uint32_t first_level[sections];
    uint32_t pages[sections * pages_per_section];
};

// In the upper part of the memory that the loader reserved for us.
constexpr uint32_t tables_offset = 24 * mib;

void clear(translation_tables& tables)
{
    // The memory may hold anything, and a zero entry is what makes an access fault.
    for (uint32_t& page : tables.pages)
        page = 0;
    for (uint32_t i = 0; i < translation_tables::sections; ++i) {
        const uint32_t* const second_level = &tables.pages[i * translation_tables::pages_per_section];
        // Each second-level table takes 1 KiB, and its alignment leaves the low bits free for the
        // type.
        tables.first_level[i] = address_of(second_level) | translation_tables::table_type;
    }
}

void map_pages(translation_tables& tables, uint64_t virtual_start, uint64_t physical_start, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        // A page's number is its index: 0x80008000 / 0x1000 gives entry 0x80008.
        tables.pages[virtual_start / page_size + i]
            = static_cast<uint32_t>(physical_start + i * page_size) | translation_tables::uncached_page;
    }
}

} // namespace

uintptr_t physical_address(const descriptor_range& map, const void* pointer)
{
    for (const memory_descriptor& region : map) {
        // For a pointer below the region this wraps to a huge offset, so one comparison tests both
        // ends.
        const uint64_t offset = address_of(pointer) - region.virtual_start;
        if (is_runtime(region) && offset < region.number_of_pages * page_size)
            return static_cast<uintptr_t>(region.physical_start + offset);
    }
    return address_of(pointer);
}

void call_runtime_service(const efi_system_table& table, const descriptor_range& map, uintptr_t kernel)
{
    const uintptr_t base = kernel - KERNEL_RAM_OFFSET;
    auto& tables = *pointer_to<translation_tables>(base + tables_offset);
    clear(tables);
    // The running code must keep its address when the MMU comes on. The tables themselves stay
    // unmapped, so they cannot be changed afterwards.
    map_pages(tables, base, base, tables_offset / page_size);
    for (const memory_descriptor& region : map) {
        if (is_runtime(region))
            map_pages(tables, region.virtual_start, region.physical_start, region.number_of_pages);
    }

    const runtime_services* const runtime = table.runtime;
    enable_translation(tables.first_level);

    char language[16] = {};
    // One byte is held back, so the text ends in a NUL even if the firmware fills the rest.
    size_t size = sizeof language - 1;
    const status result = runtime->get_variable(u"PlatformLang", &global_variable_guid, nullptr, &size, language);
    print("runtime service: %#p\n", runtime->get_variable);
    print("runtime answer: status %#x, PlatformLang \"%s\"\n", result, language);
}
