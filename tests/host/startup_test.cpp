/*
 * Checks the search for the start of memory in a devicetree, the heap, the XZ wrapper and the
 * CRC-32 against fixed addresses and values. The trees are put together in memory with the helpers
 * here and in blobs.h, and some are damaged on purpose. The heap keeps its state in globals, so a
 * test that allocates, directly or through the XZ code, calls set_up_heap first.
 */
#include "common/address.h"
#include "startup/heap.h"
#include "startup/memory_start.h"
#include "startup/xz_glue.h"
#include "tests/support/blobs.h"

#include <gtest/gtest.h>
#include <xz.h>

namespace {

constexpr uint32_t guess = 0x80000000;

tree_node memory(const std::string& reg, const properties& more = {}, const std::string& type = c_string("memory"))
{
    tree_node node{"memory", {{"device_type", type}, {"reg", reg}}};
    node.values.insert(node.values.end(), more.begin(), more.end());
    return node;
}

std::string tree(uint32_t address_cells, uint32_t size_cells, const std::vector<tree_node>& nodes)
{
    return make_tree({{"#address-cells", cells({address_cells})}, {"#size-cells", cells({size_cells})}}, nodes);
}

TEST(memory_start, is_the_guess_if_a_bank_holds_it_and_else_the_lowest_bank_rounded_up)
{
    const std::string low_bank = cells({0x40000000, mib});
    // A bank's end is exclusive: 0x7f000000 plus 16 MiB stops right at the guess and does not hold
    // it. Otherwise the lowest base is rounded up to 2 MiB, so 0x40008000 gives 0x40200000, and
    // 0xffe00001 would pass 32 bits and falls back to the guess. Banks that are empty or start
    // above 4 GiB are skipped, and so is an incomplete last entry. An orvex,usable-memory list
    // replaces reg even when it is empty.
    const std::pair<std::string, uint32_t> rows[] = {
        {tree(1, 1, {memory(low_bank + cells({0x7f000000, 32 * mib}))}), guess},
        {tree(1, 1, {memory(low_bank), memory(cells({guess, 1}))}), guess},
        {tree(1, 1, {memory(cells({0x7f000000, 16 * mib}))}), 0x7f000000},
        {tree(1, 1, {memory(cells({0x60000000, mib})), memory(cells({0x40008000, mib}))}), 0x40200000},
        {tree(1, 1, {memory(cells({0, mib}))}), 0},
        {tree(1, 1, {memory(cells({0x70000000, 0xffffffff}))}), guess},
        {tree(2, 2, {memory(cells({0, 0x200000, 0xffffffff, 0xffffffff}))}), guess},
        {tree(2, 1, {memory(cells({1, 0, mib, 0, 0, 0, 0, 0x40000000, mib}))}), 0x40000000},
        {tree(1, 1, {memory(cells({0xffe00000, mib}))}), 0xffe00000},
        {tree(1, 1, {memory(cells({0xffe00001, mib}))}), guess},

        // Which list is read, and how much of it
        {tree(1, 1, {memory(low_bank + cells({0}) + "\1\1\1")}), 0x40000000},
        {tree(1, 1, {memory(cells({guess, mib}), {{"orvex,usable-memory", low_bank}})}), 0x40000000},
        {tree(1, 1, {memory(low_bank, {{"orvex,usable-memory", ""}})}), guess},
        {tree(1, 1, {memory(low_bank, {}, c_string("memory-controller"))}), guess},
        {tree(1, 1, {memory(low_bank, {}, "memory")}), 0x40000000},
        {tree(1, 1, {memory(low_bank, {}, "mem")}), guess},
        {make_tree({{"#size-cells", "\2"}, {"device_type", c_string("memory")}, {"reg", low_bank}}, {}), 0x40000000},

        // Trees of no use
        {tree(3, 1, {memory(cells({0, 0, 0, mib}))}), guess},
        {tree(1, 0, {memory(low_bank)}), guess},
        {tree(0, 1, {memory(low_bank)}), guess},
        {tree(1, 1, {}), guess},
        {patched(tree(1, 1, {memory(low_bank)}), 3, "?"), guess},
        {misaligned(tree(1, 1, {memory(low_bank)})), guess},
        {with_endless_property(tree(1, 1, {memory(low_bank)})), guess},
    };
    for (const auto& row : rows)
        EXPECT_EQ(find_memory_start(guess, row.first.data()), row.second) << "row " << &row - rows;
    EXPECT_EQ(find_memory_start(guess, nullptr), guess);
}

void set_up_heap(uintptr_t start, uintptr_t size)
{
    heap_start = start;
    heap_bound = start + size;
    // With no next address and no live blocks, the first allocation starts at heap_start.
    heap_next = 0;
    heap_live_blocks = 0;
}

TEST(heap, hands_out_aligned_blocks_and_is_free_again_with_the_last_release)
{
    // The bound is 0x1100 and a block must end below it: from 0x1008, 0xf8 bytes would end on it
    // and are refused, while 0xf7 fit. A release just lowers the live count, whatever pointer it
    // gets, and an empty block counts as live. At zero the heap starts over at 0x1000.
    set_up_heap(0x1000, 0x100);
    EXPECT_EQ(address_of(heap_alloc(5)), 0x1000U);
    EXPECT_EQ(address_of(heap_alloc(0)), 0x1008U);
    EXPECT_EQ(heap_alloc(0xf8), nullptr);
    heap_release(nullptr);
    EXPECT_EQ(address_of(heap_alloc(0xf7)), 0x1008U);
    heap_release(nullptr);
    heap_release(nullptr);
    EXPECT_EQ(address_of(heap_alloc(1)), 0x1000U);
}

TEST(heap, refuses_a_size_that_would_wrap)
{
    // In 32 bits, 0xc0000000 + 0x40000000 is 0 and adding 0xffffffff gives 0xbfffffff. Both lie
    // below the bound, so comparing the sum alone would let them pass.
    set_up_heap(0xc0000000, 0x10000);
    EXPECT_EQ(heap_alloc(0x40000000), nullptr);
    EXPECT_EQ(heap_alloc(0xffffffff), nullptr);
}

TEST(xz_glue, reports_a_heap_that_is_too_small_and_leaves_it_empty)
{
    // Static, because a lambda passed as a plain function pointer cannot capture a local.
    static std::string reported;
    std::vector<uint32_t> heap(1024);
    set_up_heap(address_of(heap.data()), heap.size() * sizeof heap[0]);
    const uint8_t payload[8] = {};
    EXPECT_EQ(xz_unpack_to_buffer(payload, sizeof payload, nullptr, [](const char* text) { reported = text; }), -1);
    EXPECT_EQ(reported, "XZ decompressor ran out of memory");
    EXPECT_EQ(heap_live_blocks, 0);
}

TEST(crc32, is_the_same_at_any_alignment_and_in_any_two_pieces)
{
    xz_crc32_init();
    for (size_t offset = 0; offset < 4; ++offset) {
        const std::string text = zeros(offset) + "123456789";
        const auto* const digits = reinterpret_cast<const uint8_t*>(&text[offset]);
        // 0xcbf43926 is the standard CRC-32 check value of these nine digits. The first piece's
        // result seeds the second, and splits 0 and 9 make one piece empty.
        for (size_t split = 0; split <= 9; ++split)
            EXPECT_EQ(xz_crc32(digits + split, 9 - split, xz_crc32(digits, split, 0)), 0xcbf43926);
    }
}

} // namespace
