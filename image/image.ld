/* The image, linked at address 0. Passed through the C preprocessor. tools/check_link.py checks what ASSERT cannot. */

#include "image/layout.h"

#define DECODER(sections) *libdecoder.a:*(sections) *libxz.a:*(sections)

ENTRY(image_prologue)

SECTIONS
{
    .header 0 : { KEEP(*(.header)) }

    .text HEADER_SIZE : {
        text_start = .;
        KEEP(*(.startup.entry))
        KEEP(*(.startup.caches_on))
        uncached_code_start = .;
        KEEP(*(.startup.cpu_table))
        KEEP(*(.startup.caches_off))
        KEEP(*(.startup.caches_clean))
        clean_routines_end = .;
        KEEP(*(.startup.handover))
        KEEP(*(.startup.hyp_stub))
        assembly_end = .;

        decoder_start = .;
        DECODER(.text .text.*)
        decoder_end = .;

        *(.text .text.*)
    }

    .rodata : {
        rodata_start = .;
        KEEP(*(.extension_table))
        extension_table_end = .;
        *(.rodata .rodata.*)
    }

    .payload : { KEEP(*(.payload)) }

    /* The linker counts pointer words from the start of their output section, so they need one of their own. */
    .got ALIGN(SECTION_ALIGNMENT) : {
        data_start = .;
        pointer_words = .;
        *(.got)
        pointer_words_end = .;
        *(.got.plt)
    }

    .data : {
        *(.data .data.*)
        . = ALIGN(FILE_ALIGNMENT);
        file_end = .;
    }

    .bss : {
        bss_start = .;
        *(.bss .bss.*)
        . = ALIGN(16);
        bss_end = .;
    }

    /* Part of the PE image, so that UEFI firmware gives this memory to nobody else. */
    .workspace (NOLOAD) : {
        . += STACK_SIZE;
        stack_top = .;
        . += HEAP_SIZE;
        . = ALIGN(FILE_ALIGNMENT);
        memory_end = .;
    }

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}

text_size = ABSOLUTE(data_start - text_start);
data_virtual_size = ABSOLUTE(memory_end - data_start);

/* For the tools */
uefi_kernel_capacity = UEFI_KERNEL_CAPACITY;
code_budget = CODE_BUDGET;

/* The file */
ASSERT(image_prologue == 0 && startup_entry == HEADER_SIZE, "loaders expect the header first and the start-up after it")
ASSERT(extension_table == rodata_start, "the extension table opens the read-only data")
ASSERT(xz_payload - text_start <= CODE_BUDGET, "code and read-only data have outgrown their budget")
ASSERT(xz_payload_end == payload_size_word + SIZE_WORD_BYTES, "the decoder takes its bound from the end of its input")
ASSERT(data_start == ALIGN(xz_payload_end, SECTION_ALIGNMENT), "a section that no PE header covers follows the payload")
ASSERT(file_end == data_start + DATA_RAW_SIZE, "firmware would load only part of the initialised data")
ASSERT(bss_start == file_end, "the move takes the start of BSS for the end of the file")
ASSERT(uefi_boot_main % 4 == 0, "firmware would call the PE entry in Thumb state")

/* Alignments */
ASSERT((bss_end - bss_start) % 16 == 0, "BSS is cleared four words at a time")
ASSERT(stack_top % 8 == 0, "compiled code expects a stack aligned to 8 bytes")
ASSERT(hvc_handover_table % 32 == 0 && hvc_service_table % 32 == 0, "HVBAR ignores the low five address bits")
ASSERT(mmu_switch % 32 == 0, "the instructions around the MMU switch must be fetched in one cache line")

/* The range that the UEFI entry cleans */
ASSERT(uncached_code_start == cpu_table_dispatch && caches_enable < cpu_table_dispatch &&
       cpu_table_dispatch < cpu_cache_ops_table && cpu_cache_ops_table < caches_disable &&
       caches_disable < caches_clean_range && caches_clean_range < hvc_handover_table &&
       hvc_handover_table < jump_to_kernel && jump_to_kernel < hyp_mmu_off_and_jump &&
       hyp_mmu_off_and_jump < startup_from_uefi && startup_from_uefi < uncached_code_end,
       "code that runs with the caches off would not have been cleaned to memory")

/* The move */
ASSERT(clean_routines_end <= fixup_pointers_and_clear_bss + MOVE_GAP - (MOVE_ALIGNMENT - 1),
       "the moved copy could land on the clean routines, which the old image has yet to run")
ASSERT(startup_layout_reload < fixup_pointers_and_clear_bss && fixup_pointers_and_clear_bss < startup_layout_table,
       "the layout table would be left behind by the move, or overwritten by the kernel")
