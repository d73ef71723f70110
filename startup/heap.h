// The decoder's heap. It only grows, and is free again once every block has been released.
#pragma once

#include "image/pointer_words.h"

#include <cstddef>
#include <cstdint>

extern "C" {

VIA_POINTER_WORD extern uintptr_t heap_start;
VIA_POINTER_WORD extern uintptr_t heap_bound;
VIA_POINTER_WORD extern uintptr_t heap_next; // 0 until the first block is handed out
VIA_POINTER_WORD extern int32_t heap_live_blocks;

// XZ Embedded's malloc and free.
[[nodiscard]] void* heap_alloc(size_t size);
void heap_release(void* block);
}
