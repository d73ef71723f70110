#include "startup/heap.h"

#include "common/address.h"

uintptr_t heap_start;
uintptr_t heap_bound;
uintptr_t heap_next;
int32_t heap_live_blocks;

void* heap_alloc(size_t size)
{
    if (size > INT32_MAX)
        return nullptr;

    // In 64 bits, so that an end beyond 4 GiB cannot wrap to below the bound.
    const uint64_t block = align_up<uint64_t>(heap_next != 0 ? heap_next : heap_start, 4);
    if (block + size >= heap_bound)
        return nullptr;

    heap_next = static_cast<uintptr_t>(block + size);
    ++heap_live_blocks;
    return pointer_to<void>(block);
}

void heap_release(void* /*block*/)
{
    if (--heap_live_blocks == 0)
        heap_next = heap_start;
}
