// A stream and its size word, through the real decoder and heap.

#include "common/address.h"
#include "common/bytes.h"
#include "image/layout.h"
#include "startup/heap.h"
#include "startup/xz_glue.h"
#include "tests/fuzz/target.h"

#include <vector>

void try_input(std::span<const uint8_t> input)
{
    const uint32_t room = input.size() < SIZE_WORD_BYTES ? 0 : read_le32(input.last(SIZE_WORD_BYTES).data());
    if (room > mib)
        return;

    alignas(8) static uint8_t heap[HEAP_SIZE];
    heap_start = address_of(heap);
    heap_bound = heap_start + sizeof heap;

    std::vector<uint8_t> out(room + 1); // so that even no room has an address
    const auto error = [](const char* text) { expect(text[0] != 'B'); }; // "Bug in the XZ decompressor"
    (void)xz_unpack_to_buffer(input.data(), input.size(), out.data() + 1, error);
    expect(heap_live_blocks == 0);
}
