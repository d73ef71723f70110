// Where things lie, in the file and in RAM. Macros, because assembly and the linker script read them too.
#pragma once

// The file. Every byte's offset is also its distance from the first byte once loaded.
#define HEADER_SIZE 0x1000
#define SECTION_ALIGNMENT 0x1000
#define FILE_ALIGNMENT 0x200
#define CODE_BUDGET (44 * 1024)
#define SIZE_WORD_BYTES 4
#define DATA_RAW_SIZE 0x200

// Behind the file: BSS, then these two.
#define STACK_SIZE 0x1000
#define HEAP_SIZE 0x10000

// The kernel lies this far above its base, with our page table directly below it.
#define KERNEL_RAM_OFFSET 0x8000
#define PAGE_TABLE_SIZE 0x4000
#define KERNEL_BASE_ALIGNMENT 0x200000

// Plain boot. Until a devicetree says otherwise, RAM starts at the 128 MiB boundary below the image.
#define RAM_GUESS_MASK 0xf8000000
#define CACHE_POSTPONE_MARGIN (0x100000 + PAGE_TABLE_SIZE)

// An image that is in the kernel's way moves to (kernel end + MOVE_GAP), rounded down to MOVE_ALIGNMENT.
#define MOVE_GAP 0x900
#define MOVE_ALIGNMENT 0x100
#define MOVE_BLOCK_SIZE 32

// UEFI boot. The reservation starts this far above the kernel's base and holds the page table and the kernel.
#define RESERVATION_OFFSET 0x3000
#define RESERVATION_SIZE 0x2000000
#define UEFI_KERNEL_CAPACITY (RESERVATION_OFFSET + RESERVATION_SIZE - KERNEL_RAM_OFFSET)
