#include "uefi/handover/exit.h"

#include "uefi/firmware/services.h"
#include "uefi/handover/kernel_tree.h"
#include "uefi/handover/runtime_map.h"
#include "uefi/memory/pages.h"
#include "uefi/options/options.h"
#include "uefi/platform/pci.h"
#include "uefi/text/message.h"

namespace {

struct exit_context {
    memory_descriptor* runtime_map;
    size_t* runtime_count;
    void* new_tree;
    size_t runtime_capacity; // in bytes
};

// Runs between the last look at the map and the exit, so it must not allocate, free or print.
using exit_callback = status (*)(const memory_map_record* record, const exit_context* context);

status patch_final_memory_map(const memory_map_record* record, const exit_context* context)
{
    if (runtime_map_size(*record) > context->runtime_capacity)
        return status::buffer_too_small;
    assign_runtime_addresses(
        *record->map, *record->map_size, *record->desc_size, context->runtime_map, context->runtime_count);
    return describe_memory_map(context->new_tree, *record) ? status::success : status::load_error;
}

status leave_boot_services(
    handle image, const memory_map_record* record, const exit_context* context, exit_callback callback)
{
    if (disable_early_pci_dma)
        stop_pci_bus_mastering();

    if (const status fetched = fetch_memory_map(record); failed(fetched))
        return fetched;
    if (const status prepared = callback(record, context); failed(prepared)) {
        free_pool(*record->map);
        return prepared;
    }
    if (const status left = boot().exit_boot_services(image, *record->key); left != status::invalid_parameter)
        return left;

    // An event changed the map under us. The firmware is half shut down now, which stops its events but also rules out
    // allocating: one more try is enough, and it has to make do with the spare room in the buffer.
    *record->map_size = *record->buff_size;
    const status fetched
        = boot().get_memory_map(record->map_size, *record->map, record->key, record->desc_size, record->desc_ver);
    if (failed(fetched))
        return fetched;
    if (const status prepared = callback(record, context); failed(prepared))
        return prepared;
    return boot().exit_boot_services(image, *record->key);
}

bool build_and_leave(handle image, const memory_map_record& record, const exit_context& context, const void* source,
    uint32_t source_size, const chosen_values& values)
{
    if (!build_kernel_tree(context.new_tree, source, source_size, values)) {
        print_message(LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
        return false;
    }
    if (failed(leave_boot_services(image, &record, &context, patch_final_memory_map))) {
        print_message(LEVEL_ERROR "ERROR: Exit boot services failed.\n");
        return false;
    }
    switch_to_runtime_map(record, context.runtime_map, *context.runtime_count);
    return true;
}

} // namespace

status build_kernel_devicetree_and_exit(handle image, uint32_t* new_tree, uint64_t initrd_start, uint64_t initrd_size,
    const char* command_line, const void* source, uint32_t source_size)
{
    // The first map is fetched only for its buffer: the runtime map needs one while allocating is still allowed.
    memory_descriptor* runtime_map = nullptr;
    size_t map_size = 0;
    size_t desc_size = 0;
    uint32_t desc_ver = 0;
    size_t key = 0;
    size_t buff_size = 0;
    memory_map_record record{&runtime_map, &map_size, &desc_size, &desc_ver, &key, &buff_size};
    if (const status fetched = fetch_memory_map(&record); failed(fetched)) {
        print_message(LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return fetched;
    }

    print_message(LEVEL_INFO "Exiting boot services...\n");
    memory_descriptor* final_map = nullptr;
    record.map = &final_map;

    if (failed(allocate_pages_below(kernel_tree_capacity, new_tree, anywhere))) {
        print_message(LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    } else {
        size_t runtime_count = 0;
        const exit_context context{runtime_map, &runtime_count, pointer_to<void>(*new_tree), buff_size};
        if (build_and_leave(image, record, context, source, source_size, {command_line, initrd_start, initrd_size}))
            return status::success;
        ignore(free_sized_pages(kernel_tree_capacity, *new_tree));
    }
    free_pool(runtime_map);
    return status::load_error;
}
