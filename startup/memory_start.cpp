/*
 * Finds where RAM starts by comparing the memory banks of a devicetree with a guess. The tree is
 * vetted first, then the root's cell counts settle how its bank lists are cut up. Doubt ends in
 * the guess: no usable tree, an unsupported cell count, or no bank low enough.
 */
#include "startup/memory_start.h"

#include "common/address.h"
#include "common/bytes.h"
#include "common/devicetree.h"
#include "image/layout.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

constexpr uint32_t cell_size = sizeof(fdt32_t);
// This is 0xffe00000; rounding up anything higher would wrap to 0.
constexpr uint32_t highest_base = align_down<uint32_t>(UINT32_MAX, KERNEL_BASE_ALIGNMENT);

using property = std::span<const uint8_t>;

// A missing property has no data(); an empty one has.
property find_property(const void* tree, int node, const char* name)
{
    int length = 0;
    const void* const value = fdt_getprop(tree, node, name, &length);
    if (value == nullptr)
        return {};
    return {static_cast<const uint8_t*>(value), static_cast<size_t>(std::max(length, 0))};
}

uint32_t root_cell_count(const void* tree, const char* name)
{
    const int root = fdt_path_offset(tree, "/");
    const property count = root < 0 ? property{} : find_property(tree, root, name);
    return count.size() < cell_size ? 1 : read_be32(count.data());
}

bool is_supported(uint32_t cell_count)
{
    return cell_count == 1 || cell_count == 2;
}

// Empty for a node that is not memory.
property bank_list(const void* tree, int node)
{
    // The value need not end in a NUL, so nothing after it may be read.
    const property type = find_property(tree, node, "device_type");
    const auto* const text = reinterpret_cast<const char*>(type.data());
    // Without the size test, a value of "mem" would pass as a prefix.
    if (type.size() < strlen("memory") || strncmp(text, "memory", type.size()) != 0)
        return {};

    const property usable = find_property(tree, node, "orvex,usable-memory");
    // A usable-memory property that is present but empty still hides "reg" and leaves no bank.
    return usable.data() != nullptr ? usable : find_property(tree, node, "reg");
}

// Moves `list` past what it reads, so the caller must have checked its length. Cells 0x1 and
// 0x80000000 give 0x180000000.
uint64_t take_cells(property& list, uint32_t count)
{
    uint64_t value = 0;
    for (; count > 0; --count, list = list.subspan(cell_size))
        value = value << 32 | read_be32(list.data());
    return value;
}

} // namespace

uint32_t find_memory_start(uint32_t ram_base_guess, const void* devicetree)
{
    // The magic is read by bytes because the pointer may have any alignment, and it must be right
    // before the walk.
    if (devicetree == nullptr || read_be32(devicetree) != FDT_MAGIC || !devicetree_is_walkable(devicetree))
        return ram_base_guess;

    const uint32_t address_cells = root_cell_count(devicetree, "#address-cells");
    const uint32_t size_cells = root_cell_count(devicetree, "#size-cells");
    if (!is_supported(address_cells) || !is_supported(size_cells))
        return ram_base_guess;

    // Stays above highest_base if no bank counts, which selects the guess.
    uint32_t lowest = UINT32_MAX;
    for (int node = fdt_next_node(devicetree, -1, nullptr); node >= 0;
         node = fdt_next_node(devicetree, node, nullptr)) {
        for (property banks = bank_list(devicetree, node); banks.size() >= (address_cells + size_cells) * cell_size;) {
            const uint64_t base = take_cells(banks, address_cells);
            const uint64_t size = take_cells(banks, size_cells);
            if (size == 0 || base > UINT32_MAX)
                continue;
            // Testing the base first keeps the subtraction from wrapping, and no end address is
            // computed that could overflow.
            if (base <= ram_base_guess && ram_base_guess - base < size)
                return ram_base_guess;
            lowest = std::min(lowest, static_cast<uint32_t>(base));
        }
    }
    // A lowest bank at 0x80100000 gives 0x80200000.
    return lowest > highest_base ? ram_base_guess : align_up(lowest, KERNEL_BASE_ALIGNMENT);
}
