/*
 * Finds memory for the kernel. reserve_kernel_memory allocates one alignment step more than it
 * needs, picks an aligned base whose reservation lies inside, and gives the surplus at both ends
 * back. relocate_image is independent of it and moves an image that is already loaded into newly
 * allocated pages.
 */
#include "uefi/memory/placement.h"

#include "common/address.h"
#include "common/bytes.h"
#include "image/payload.h"
#include "uefi/memory/pages.h"
#include "uefi/text/message.h"

#include <cstring>

namespace {

// Wherever this much begins, a reservation with an aligned base lies inside it.
constexpr uint32_t allocation_size = RESERVATION_SIZE + KERNEL_BASE_ALIGNMENT;

static_assert(RESERVATION_OFFSET + PAGE_TABLE_SIZE <= KERNEL_RAM_OFFSET, "the page table must lie in the reservation");

} // namespace

status reserve_kernel_memory(uint32_t* kernel_destination, uint32_t* reserve_addr, uint32_t* reserve_size)
{
    uint32_t allocation = 0;
    const status allocated = read_le32(payload_size_word) > UEFI_KERNEL_CAPACITY
        ? status::out_of_resources
        : allocate_first_fit_pages(allocation_size, page_size, &allocation, 0);
    if (failed(allocated)) {
        print_message(LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return allocated;
    }

    // The first pages above the base are never touched, so they need not be ours.
    uint32_t kernel_base = align_down(allocation, KERNEL_BASE_ALIGNMENT);
    // The base may lie below the allocation, but the reservation may not. With a 2 MiB alignment
    // and an offset under 1 MiB, an allocation at 0x40300000 rounds down to 0x40200000, which is
    // too low, so the base becomes 0x40400000.
    if (allocation > kernel_base + RESERVATION_OFFSET) {
        kernel_base += KERNEL_BASE_ALIGNMENT;
        print_message(
            LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", allocation, kernel_base);
    }

    *reserve_addr = kernel_base + RESERVATION_OFFSET;
    *reserve_size = RESERVATION_SIZE;
    // The two surplus pieces add up to KERNEL_BASE_ALIGNMENT. Either may be empty, and freeing a
    // size of 0 does nothing.
    const uint32_t below = *reserve_addr - allocation;
    ignore(free_sized_pages(below, allocation));
    ignore(free_sized_pages(allocation_size - RESERVATION_SIZE - below, *reserve_addr + RESERVATION_SIZE));

    *kernel_destination = kernel_base + KERNEL_RAM_OFFSET;
    print_message(
        LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *kernel_destination, *reserve_addr);
    return status::success;
}

status relocate_image(
    uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size, uint32_t preferred, uint32_t align, uint32_t min)
{
    if (image_addr == nullptr || image_size == 0 || image_size > alloc_size)
        return status::invalid_parameter;

    uint32_t new_addr = preferred;
    // `align` and `min` apply only to the fallback search; the preferred address is tried as it
    // is.
    if (failed(allocate_pages_at(alloc_size, preferred))) {
        if (const status allocated = allocate_first_fit_pages(alloc_size, align, &new_addr, min); failed(allocated)) {
            print_message(LEVEL_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return allocated;
        }
    }
    // Only image_size bytes are written, so the rest of the allocation keeps its old contents. The
    // caller's address changes only after the copy.
    memcpy(pointer_to<void>(new_addr), pointer_to<const void>(*image_addr), image_size);
    *image_addr = new_addr;
    return status::success;
}
