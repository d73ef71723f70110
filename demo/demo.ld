/* A raw kernel that runs at any address and never writes to itself, so that a test can compare it with its file. */

ENTRY(kernel_entry)

SECTIONS
{
    .text 0 : { KEEP(*(.entry)) *(.text .text.* .rodata .rodata.*) }
    .data : { *(.got .data .data.* .bss .bss.*) }
    /DISCARD/ : { *(.ARM.exidx*) }
}

ASSERT(SIZEOF(.data) == 0, "the demo kernel has neither variables nor anything to relocate")
