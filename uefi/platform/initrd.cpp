/*
 * Works out how high an initrd may lie for a given kernel address, and loads one through the
 * firmware's LoadFile2 protocol. The loader locates the provider by its device path, asks for the
 * size, allocates pages and asks again for the data. The outputs are written just before a success
 * is returned, so a failure leaves them alone.
 */
#include "uefi/platform/initrd.h"

#include "common/address.h"
#include "uefi/firmware/load_file2.h"
#include "uefi/firmware/services.h"
#include "uefi/memory/pages.h"
#include "uefi/text/message.h"

namespace {

constexpr vendor_media_path initrd_vendor_path{.vendor = ORVEX_EFI_INITRD_MEDIA_GUID};

// Leaves `path` at the part that the provider's handle did not match.
status find_provider(const device_path_node*& path, load_file2_protocol*& provider)
{
    handle device = nullptr;
    const status located = boot().locate_device_path(&load_file2_protocol::id, &path, &device);
    return failed(located) ? located : handle_protocol(device, provider);
}

} // namespace

uint32_t initrd_limit(uint32_t kernel_destination)
{
    constexpr uint32_t reach = 512 * mib;
    // The limit counts from the 4 MiB boundary at or below the kernel: 0x40208000 gives a base of
    // 0x40000000 and a limit of 0x60000000.
    const uint32_t base = align_down(kernel_destination, 4 * mib);
    // Compared by subtraction, because the sum for a base of 0xf0000000 would not fit into 32
    // bits.
    return base > anywhere - reach ? anywhere : base + reach;
}

status load_initrd_via_load_file2(uint32_t* initrd_addr, uint32_t* initrd_size, uint32_t hard_limit)
{
    if (initrd_addr == nullptr || initrd_size == nullptr)
        return status::invalid_parameter;

    const device_path_node* path = &initrd_vendor_path.media;
    load_file2_protocol* provider = nullptr;
    const status found = find_provider(path, provider);
    if (found == status::not_found) {
        *initrd_addr = 0;
        *initrd_size = 0;
        return status::success;
    }
    if (failed(found))
        return found;

    // With size 0 and no buffer, the provider has to answer buffer_too_small and state the size.
    // Any other answer, success included, is a load error.
    size_t needed = 0;
    if (provider->load_file(provider, path, false, &needed, nullptr) != status::buffer_too_small)
        return status::load_error;

    uint32_t block = 0;
    if (const status allocated = allocate_pages_below(needed, &block, hard_limit); failed(allocated))
        return allocated;

    // A copy, so that `needed` still states the allocated size when the pages are freed.
    size_t loaded = needed;
    if (failed(provider->load_file(provider, path, false, &loaded, pointer_to<void>(block)))) {
        ignore(free_sized_pages(needed, block));
        return status::load_error;
    }

    *initrd_addr = block;
    *initrd_size = loaded;
    print_message(LEVEL_INFO "Loaded initrd from ORVEX_EFI_INITRD_MEDIA_GUID device path\n");
    return status::success;
}
