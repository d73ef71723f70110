/*
 * Produces the devicetree for the kernel in two phases that share one buffer. build_kernel_tree
 * fills the buffer from a source tree or from nothing, drops the memory reservations, writes
 * /chosen and packs the result. describe_memory_map runs later, between the last fetch of the
 * memory map and the exit from boot services, and overwrites the all-ones properties that the
 * first phase left in /chosen. The second phase thus depends on the first having created those
 * properties at their exact widths.
 */
#include "uefi/handover/kernel_tree.h"

#include "common/devicetree.h"
#include "uefi/firmware/config_tables.h"
#include "uefi/firmware/system_table.h"
#include "uefi/text/message.h"

#include <cstring>

namespace {

constexpr int root_node = 0;

constexpr char mmap_start[] = "orvex,uefi-mmap-start";
constexpr char mmap_size[] = "orvex,uefi-mmap-size";
constexpr char mmap_desc_size[] = "orvex,uefi-mmap-desc-size";
constexpr char mmap_desc_ver[] = "orvex,uefi-mmap-desc-ver";

bool copy_source(void* tree, const void* source, uint32_t source_size)
{
    if (fdt_check_header(source) != 0) {
        print_message(LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    // The total size can be read only once the header has passed. A source_size of 0x1000 with a
    // total size of 0x1200 is refused, while a source_size of 0 skips the comparison.
    if (source_size != 0 && source_size < fdt_totalsize(source)) {
        print_message(LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }

    // fdt_open_into would take the error of an unterminated reservation block for its size.
    if (!devicetree_is_walkable(source) || fdt_num_mem_rsv(source) < 0)
        return false;

    // It also relabels a tree of an old version without converting it, after which the tags may fall elsewhere.
    return fdt_open_into(source, tree, kernel_tree_capacity) == 0 && devicetree_is_walkable(tree);
}

bool create_empty(void* tree)
{
    if (fdt_create_empty_tree(tree, kernel_tree_capacity) != 0)
        return false;
    const int root = fdt_path_offset(tree, "/");
    fdt_setprop_u32(tree, root, "#address-cells", 2);
    fdt_setprop_u32(tree, root, "#size-cells", 2);
    return true;
}

// Under UEFI the memory map alone says what is in use.
void delete_reservations(void* tree)
{
    // Deleting an entry moves the later ones down, so the loop runs from last to first. A negative
    // count, which reports an error, gives no iterations.
    for (int entry = fdt_num_mem_rsv(tree) - 1; entry >= 0; --entry)
        fdt_del_mem_rsv(tree, entry);
}

bool write_command_line(void* tree, int chosen, const char* line)
{
    // A null or empty line writes nothing, so a bootargs property that came with the source tree
    // stays as it was.
    return line == nullptr || *line == '\0' || fdt_setprop_string(tree, chosen, "bootargs", line) == 0;
}

bool write_initrd(void* tree, int chosen, uint64_t start, uint64_t size)
{
    // The end is exclusive: a start of 0x48000000 and a size of 0x1000 give an end of 0x48001000.
    return size == 0
        || (fdt_setprop_u64(tree, chosen, "orvex,initrd-start", start) == 0
            && fdt_setprop_u64(tree, chosen, "orvex,initrd-end", start + size) == 0);
}

bool write_firmware_properties(void* tree, int chosen)
{
    // An in-place write cannot change a property's length, so each placeholder has the width of
    // its later value: 64 bits for the map's address, 32 for the others.
    return fdt_setprop_u64(tree, chosen, "orvex,uefi-system-table", address_of(system_table)) == 0
        && fdt_setprop_u64(tree, chosen, mmap_start, UINT64_MAX) == 0
        && fdt_setprop_u32(tree, chosen, mmap_size, UINT32_MAX) == 0
        && fdt_setprop_u32(tree, chosen, mmap_desc_size, UINT32_MAX) == 0
        && fdt_setprop_u32(tree, chosen, mmap_desc_ver, UINT32_MAX) == 0;
}

bool write_chosen(void* tree, const chosen_values& values)
{
    int chosen = fdt_subnode_offset(tree, root_node, "chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(tree, root_node, "chosen");

    // Writing a node's properties moves only what comes after them, so its offset holds.
    return chosen >= 0 && write_command_line(tree, chosen, values.command_line)
        && write_initrd(tree, chosen, values.initrd_start, values.initrd_size)
        && write_firmware_properties(tree, chosen);
}

} // namespace

const void* devicetree_from_config_table(uint32_t* size)
{
    const void* const tree = find_config_table(devicetree_table_guid);
    if (tree == nullptr)
        return nullptr;
    if (fdt_check_header(tree) != 0) {
        print_message(LEVEL_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = fdt_totalsize(tree);
    return tree;
}

bool build_kernel_tree(void* tree, const void* source, uint32_t source_size, const chosen_values& values)
{
    if (!(source != nullptr ? copy_source(tree, source, source_size) : create_empty(tree)))
        return false;
    delete_reservations(tree);
    if (!write_chosen(tree, values))
        return false;
    // The edits above need the free room up to the capacity, so packing comes last. It cuts the
    // total size down to what is used.
    fdt_pack(tree);
    return true;
}

bool describe_memory_map(void* tree, const memory_map_record& record)
{
    // This may run twice, when the first exit attempt finds the map changed. Overwriting in place
    // makes the repeat harmless, and it needs no free room in the packed tree. The record's
    // desc_ver must not be null here.
    const int chosen = fdt_path_offset(tree, "/chosen");
    return chosen >= 0 && fdt_setprop_inplace_u64(tree, chosen, mmap_start, address_of(*record.map)) == 0
        && fdt_setprop_inplace_u32(tree, chosen, mmap_size, *record.map_size) == 0
        && fdt_setprop_inplace_u32(tree, chosen, mmap_desc_size, *record.desc_size) == 0
        && fdt_setprop_inplace_u32(tree, chosen, mmap_desc_ver, *record.desc_ver) == 0;
}
