// The UEFI entry: the loader's steps, in their order.
//
// All of the loader runs before the start-up has fixed the pointer words or cleared BSS. Its globals therefore have
// initialisers, which puts them in the file, and none of them starts out as an address.

#include "common/devicetree.h"
#include "startup/uefi_entry.h"
#include "uefi/firmware/services.h"
#include "uefi/handover/exit.h"
#include "uefi/handover/kernel_tree.h"
#include "uefi/handover/runtime_map.h"
#include "uefi/memory/pages.h"
#include "uefi/memory/placement.h"
#include "uefi/options/command_line.h"
#include "uefi/options/options.h"
#include "uefi/platform/files.h"
#include "uefi/platform/graphics.h"
#include "uefi/platform/initrd.h"
#include "uefi/platform/memreserve.h"
#include "uefi/platform/processor_mode.h"
#include "uefi/platform/random_seed.h"
#include "uefi/platform/secure_boot.h"
#include "uefi/platform/tpm_log.h"
#include "uefi/text/message.h"

#include <cstring>

namespace {

// A run of pages below 4 GiB, with its size in bytes. A size of 0 means that nothing is held:
// release then frees nothing, and choose_devicetree looks elsewhere.
struct page_block {
    uint32_t address = 0;
    uint32_t size = 0;
};

// What goes to the kernel, or back to the firmware if we fail. Releasing what was never obtained does nothing.
struct holdings {
    char* command_line = nullptr;
    framebuffer_info_table* framebuffer = nullptr;
    page_block reservation;
    page_block dtb_files;
    page_block initrd;
};

// Runs only after a failure, because a successful boot_kernel never returns. The new devicetree is
// not among the holdings, since build_kernel_devicetree_and_exit releases it itself.
void release(const holdings& held)
{
    for (const page_block& block : {held.initrd, held.dtb_files, held.reservation})
        ignore(free_sized_pages(block.size, block.address));
    free_framebuffer_info_table(held.framebuffer);
    if (held.command_line != nullptr)
        free_pool(held.command_line);
}

// The message is used as the format string itself, so a percent sign in it would be taken for a
// conversion.
status give_up(status reason, const char* message)
{
    print_message(message);
    return reason;
}

// Nobody has signed these files, and a devicetree can make a kernel do anything.
status load_dtb_files(const loaded_image_protocol* image, holdings& held)
{
    // Any state other than disabled keeps the files out. That is not a failure: dtb_files keeps
    // its size of 0, and the boot goes on with the firmware's tree or an empty one.
    if (query_secure_boot_state() == secure_boot_state::disabled) {
        return load_files_from_option(
            image, u"dtb=", 4 * sizeof(char16_t), anywhere, anywhere, &held.dtb_files.address, &held.dtb_files.size);
    }
    if (strstr(held.command_line, "dtb=") != nullptr)
        print_message(LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
    return status::success;
}

// A loaded file wins over the firmware's own tree. When there is neither, the result is null,
// `size` keeps the caller's value, and build_kernel_tree starts from an empty tree.
const void* choose_devicetree(page_block dtb_files, uint32_t* size)
{
    if (dtb_files.size != 0) {
        print_message(LEVEL_INFO "Using DTB from command line\n");
        *size = dtb_files.size;
        return pointer_to<const void>(dtb_files.address);
    }
    const void* const tree = devicetree_from_config_table(size);
    if (tree != nullptr)
        print_message(LEVEL_INFO "Using DTB from configuration table\n");
    else
        print_message(LEVEL_INFO "Generating empty DTB\n");
    return tree;
}

// Returns only to say why it could not.
status boot_kernel(handle image_handle, holdings& held)
{
    if (const status result = install_processor_mode_table(); failed(result))
        return result;

    loaded_image_protocol* image = nullptr;
    if (const status result = handle_protocol(image_handle, image); failed(result))
        return give_up(result, LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");

    int32_t command_line_size = 0;
    held.command_line = command_line_from_load_options(image, &command_line_size);
    if (held.command_line == nullptr)
        return give_up(status::out_of_resources, LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    if (const status result = apply_command_line_options(held.command_line); failed(result))
        return give_up(result, LEVEL_ERROR "ERROR: Failed to parse options\n");

    print_message(LEVEL_INFO "Booting Orvex Kernel...\n");
    held.framebuffer = publish_framebuffer();

    uint32_t kernel_destination = 0;
    // These names refer to the fields of `held`, so what is reserved here is released by
    // uefi_boot_main if any later step fails. The initrd below is handled in the same way.
    auto& [reserve_addr, reserve_size] = held.reservation;
    if (const status result = reserve_kernel_memory(&kernel_destination, &reserve_addr, &reserve_size); failed(result))
        return give_up(result, LEVEL_ERROR "ERROR: Failed to relocate kernel\n");

    install_tpm_log_table();

    if (const status result = load_dtb_files(image, held); failed(result))
        return give_up(result, LEVEL_ERROR "ERROR: Failed to load device tree!\n");
    uint32_t source_size = 0;
    const void* const source = choose_devicetree(held.dtb_files, &source_size);

    auto& [initrd_addr, initrd_size] = held.initrd;
    // The limit for the initrd depends on where the kernel goes, so the reservation has to come
    // first. A failure is only reported and the boot continues, unlike a failure to load a
    // devicetree file.
    if (!noinitrd && failed(load_initrd_via_load_file2(&initrd_addr, &initrd_size, initrd_limit(kernel_destination))))
        print_message(LEVEL_ERROR "ERROR: Failed to load initrd!\n");

    ignore(install_random_seed_table());
    // This must come before the exit, where assign_runtime_addresses and switch_to_runtime_map act
    // on the flags that it sets.
    read_runtime_properties();
    install_memreserve_table();

    uint32_t new_tree = 0;
    const status result = build_kernel_devicetree_and_exit(
        image_handle, &new_tree, initrd_addr, initrd_size, held.command_line, source, source_size);
    if (failed(result))
        return give_up(result, LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n");

    // Boot services are gone from here on, so nothing below may allocate, free or report an error
    // through them.
    record_exit_processor_mode();
    const auto* const tree = pointer_to<const void>(new_tree);
    // The tree was packed, so its total size is what it uses and not the 2 MiB of its buffer.
    // Control does not come back, which is why no return follows.
    startup_from_uefi(kernel_destination, tree, fdt_totalsize(tree));
}

} // namespace

extern "C" [[gnu::used]] status uefi_boot_main(handle image_handle, efi_system_table* table)
{
    // Set before anything else, because the later steps reach the firmware's tables through this
    // global. A wrong signature can return at once, as nothing is held yet.
    system_table = table;
    if (table->header.signature != efi_system_table::signature)
        return status::invalid_parameter;

    // Kept here and not in boot_kernel, so that each of its early returns leads to the same single
    // release.
    holdings held;
    const status reason = boot_kernel(image_handle, held);
    release(held);
    return reason;
}
