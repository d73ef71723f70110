/*
 * Checks the memory helpers on a simulated firmware: fetching the memory map, allocating pages
 * below a limit or by first fit, and placing the kernel. Most tests are tables whose rows describe
 * free memory and the address expected from it. Addresses are 32 bits wide while regions may lie
 * higher, so many rows sit right at the 4 GiB edge, where a sum could wrap. Pages taken are
 * released or claimed before a test ends.
 */
#include "tests/support/checked_firmware.h"
#include "uefi/firmware/services.h"
#include "uefi/memory/memory_map.h"
#include "uefi/memory/pages.h"
#include "uefi/memory/placement.h"

#include <cstring>

namespace {

// Not page aligned, so it cannot be mistaken for a result.
constexpr uint32_t untouched = 1;

TEST(memory_map, is_fetched_again_until_eight_descriptors_are_spare)
{
    // The first buffer has 1280 bytes. 24 descriptors of 40 bytes leave exactly 320, room for
    // eight; with 25 only seven fit, and the next buffer gets (25 + 8) * 40 = 1320. In the last
    // row the map has 102 entries at first, giving 110 * 48 = 5280, but 104 at the second call,
    // which leaves six spare and leads to 112 * 48 = 5376.
    const struct {
        size_t descriptors;
        size_t desc_size;
        size_t growth; // with each call, as when our own buffer splits a region
        strings allocations;
    } rows[] = {
        {24, 40, 0, {"AllocatePool 1280"}},
        {25, 40, 0, {"AllocatePool 1280", "AllocatePool 1320"}},
        {100, 44, 0, {"AllocatePool 1280", "AllocatePool 4752"}},
        {100, 48, 2, {"AllocatePool 1280", "AllocatePool 5280", "AllocatePool 5376"}},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.regions.assign(row.descriptors, runtime_region(0, page_size));
        firmware.desc_size = row.desc_size;
        firmware.before_call = [&](const std::string& service) {
            if (service == "GetMemoryMap" && firmware.calls_to(service).size() <= 2)
                firmware.regions.insert(firmware.regions.end(), row.growth, runtime_region(0, page_size));
            return status::success;
        };

        memory_descriptor* map = nullptr;
        size_t size = 0, desc_size = 0, key = 0, buff_size = 0;
        // The null pointer shows that a caller may leave out the descriptor version.
        const memory_map_record record{&map, &size, &desc_size, nullptr, &key, &buff_size};
        ASSERT_EQ(fetch_memory_map(&record), status::success);
        EXPECT_EQ(firmware.calls_to("AllocatePool"), row.allocations);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(map), size), firmware.final_map);
        // The capacity of the buffer, not the size of the map in it.
        EXPECT_EQ(buff_size, firmware.pool.at(map).bytes.size());
        EXPECT_EQ(key, firmware.map_key);
        free_pool(map);
    }
}

TEST(pages, end_at_or_below_the_limit_and_nothing_wraps)
{
    // `max` is the last byte that may be used, so 0x5fff still admits the page at 0x5000 and
    // 0x5000 does not. The last size would wrap to 0 when rounded up to whole pages.
    const struct {
        uint32_t size;
        uint32_t max;
        uint32_t address;
    } rows[] = {
        {1, 0xffffffff, 0xfffff000},
        {0x1001, 0x5fff, 0x4000},
        {0x1000, 0x5000, 0x4000},
        {1, 0xfff, 0},
        {1, 0xffe, untouched},
        {0xfffff001, 0xffffffff, untouched},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.regions = {free_region(0, 8ULL << 30)};
        uint32_t address = untouched;
        const status result = allocate_pages_below(row.size, &address, row.max);
        EXPECT_EQ(address, row.address);
        // A request that cannot fit is refused before the firmware is asked.
        EXPECT_EQ(firmware.calls.empty(), row.address == untouched);
        EXPECT_EQ(failed(result), row.address == untouched);
        // Releasing size 0 succeeds whatever the address is.
        EXPECT_EQ(free_sized_pages(failed(result) ? 0 : row.size, address), status::success);
    }
}

TEST(pages, first_fit_takes_the_first_region_in_map_order_that_will_do)
{
    // 0x1001 bytes need two pages. The region at 9 MiB wins over the lower one at 2 MiB because it
    // comes first in the map. An alignment of 16 is raised to a page, so the minimum 0x1001 gives
    // 0x2000. Aligned to 1 MiB, the region from 0x1000 has only one page left. Ending exactly at 4
    // GiB is allowed, ending beyond it is not.
    const struct {
        std::vector<fake_region> regions;
        uint32_t align;
        uint32_t min;
        uint32_t address;
        bool first_try_fails = false;
    } rows[] = {
        {{runtime_region(0, mib), free_region(mib, 0x1000), free_region(9 * mib, mib), free_region(2 * mib, mib)}, 0, 0,
            9 * mib},
        {{free_region(0, mib)}, 16, 0x1001, 0x2000},
        {{free_region(0x1000, mib), free_region(2 * mib + 0x1000, 2 * mib)}, mib, 0, 3 * mib},
        {{free_region(0, 0x2000), free_region(mib, 0x2000)}, 0, 0, mib, true},
        {{free_region(4ULL << 30, mib), free_region(0xfffff000, mib)}, 0, 0, untouched},
        {{free_region(0xffffe000, mib)}, 0, 0, 0xffffe000},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.regions = row.regions;
        if (row.first_try_fails)
            firmware.fail("AllocatePages");
        uint32_t address = untouched;
        const status result = allocate_first_fit_pages(0x1001, row.align, &address, row.min);
        EXPECT_EQ(address, row.address);
        EXPECT_EQ(result, row.address == untouched ? status::not_found : status::success);
        EXPECT_EQ(firmware.claim(), failed(result) ? strings{} : strings{"2 pages"});
    }
}

TEST(placement, keeps_just_the_reservation_above_an_aligned_base)
{
    // The reservation begins 0x3000 above the base, so memory below that point need not be free:
    // starting at ram + 0x3000 keeps the base, and 0x1000 more moves it to the next multiple of 2
    // MiB.
    const struct {
        uint32_t free_from;
        uint32_t base;
        std::string console;
    } rows[] = {
        {ram, ram, ""},
        {ram + 0x3000, ram, ""},
        {ram + 0x4000, ram + 2 * mib,
            messages({"Free memory starts at 0x80004000, setting kernel_base to 0x80200000"})},
        {0xfdd00000, 0xfde00000, messages({"Free memory starts at 0xfdd00000, setting kernel_base to 0xfde00000"})},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.regions = {free_region(row.free_from, 34 * mib)};
        uint32_t destination = 0, address = 0, size = 0;
        ASSERT_EQ(reserve_kernel_memory(&destination, &address, &size), status::success);
        EXPECT_EQ(destination, row.base + 0x8000);
        EXPECT_EQ(address, row.base + 0x3000);
        EXPECT_EQ(size, 32 * mib);
        EXPECT_EQ(firmware.console(), row.console);
        EXPECT_EQ(free_sized_pages(size, address), status::success);
    }
}

TEST(placement, refuses_a_kernel_that_would_not_fit_before_it_allocates)
{
    checked_firmware firmware;
    uint32_t destination = untouched, address = 0, size = 0;
    // The kernel starts at 0x8000 and the reservation at 0x3000, so 0x5000 of the 32 MiB lie in
    // front of it. One byte more than the rest is refused.
    fake_firmware::set_kernel_size(32 * mib - 0x5000 + 1);
    EXPECT_EQ(reserve_kernel_memory(&destination, &address, &size), status::out_of_resources);
    EXPECT_EQ(firmware.console(), messages({"ERROR: Unable to allocate memory for uncompressed kernel."}));
    EXPECT_EQ(destination, untouched);
    // Calls are matched by the start of their name, so this covers pages and pool alike.
    EXPECT_THAT(firmware.calls_to("Allocate"), IsEmpty());

    fake_firmware::set_kernel_size(32 * mib - 0x5000);
    EXPECT_EQ(reserve_kernel_memory(&destination, &address, &size), status::success);
    EXPECT_THAT(firmware.claim(), ElementsAre("8192 pages"));
}

TEST(placement, an_image_moves_to_its_preferred_address_or_else_the_first_fit)
{
    checked_firmware firmware;
    static const char image[] = "an image";
    const auto relocate = [](uint32_t image_size, uint32_t alloc_size) {
        // On failure the address must still point to the original, so the string check below holds
        // in both cases.
        uint32_t address = address_of(image);
        const status result = relocate_image(&address, image_size, alloc_size, ram + 8 * mib, mib, ram + 1);
        EXPECT_STREQ(pointer_to<char>(address), image);
        return failed(result) ? static_cast<uint32_t>(result) : address;
    };

    EXPECT_EQ(relocate(sizeof image, 0x2000), ram + 8 * mib);
    // The first copy still occupies the preferred address, so the search starts at ram + 1 and
    // rounds up to the next 1 MiB.
    EXPECT_EQ(relocate(sizeof image, 0x2000), ram + mib);
    EXPECT_EQ(status{relocate(0, 1)}, status::invalid_parameter);
    EXPECT_EQ(status{relocate(2, 1)}, status::invalid_parameter);
    EXPECT_EQ(status{relocate(1, ram_size)}, status::not_found);
    EXPECT_EQ(firmware.console(), messages({"ERROR: Failed to allocate usable memory for kernel."}));
    EXPECT_THAT(firmware.claim(), ElementsAre("2 pages", "2 pages"));
}

} // namespace
