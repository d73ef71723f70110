// A devicetree, through memory-start detection and through the loader's editing of it.

#include "common/devicetree.h"
#include "startup/memory_start.h"
#include "tests/fuzz/target.h"
#include "tests/support/fake_firmware.h"
#include "uefi/handover/kernel_tree.h"

void try_input(std::span<const uint8_t> input)
{
    // Only its header says how long a tree is, so that has to be true.
    std::vector<uint8_t> tree(input.begin(), input.end());
    if (tree.size() < sizeof(fdt_header))
        return;
    fdt_set_totalsize(tree.data(), tree.size());

    expect(find_memory_start(0x80000000, tree.data()) % (2 * mib) == 0);

    const fake_firmware firmware;
    static std::vector<uint8_t> edited(kernel_tree_capacity);
    if (build_kernel_tree(edited.data(), tree.data(), tree.size(), {"a command line", 1, 1})) {
        expect(fdt_check_header(edited.data()) == 0 && fdt_num_mem_rsv(edited.data()) == 0);
        expect(fdt_getprop(edited.data(), fdt_path_offset(edited.data(), "/chosen"), "bootargs", nullptr) != nullptr);
    }
}
