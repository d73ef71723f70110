@ The first page of the file: at once ARM code for a boot loader and a PE/COFF header for UEFI firmware.
@ The image is linked at address 0, so here an address is a file offset. The image itself reads none of this.

#include "image/layout.h"
#include "common/assembly.inc"

        .equ    PE_MACHINE_ARM,             0x01c2
        .equ    PE_FILE_EXECUTABLE,         0x0002
        .equ    PE_FILE_NO_LINE_NUMBERS,    0x0004
        .equ    PE_FILE_32_BIT,             0x0100
        .equ    PE_FILE_NO_DEBUG,           0x0200
        .equ    PE32_MAGIC,                 0x010b
        .equ    PE_EFI_APPLICATION,         10
        .equ    PE_DIRECTORIES,             6           @ the fifth is where a signing tool enters its certificate
        .equ    PE_SECTION_CODE,            0x00000020
        .equ    PE_SECTION_DATA,            0x00000040
        .equ    PE_SECTION_EXECUTE,         0x20000000
        .equ    PE_SECTION_READ,            0x40000000
        .equ    PE_SECTION_WRITE,           0x80000000

.macro pe_section name, start, virtual_size, raw_size, characteristics
0:      .ascii      "\name"
        .org        0b + 8
        .word       \virtual_size, \start
        .word       \raw_size, \start                   @ the file offset equals the address
        .word       0, 0                                @ no relocations, no line numbers,
        .short      0, 0                                @ and their counts
        .word       \characteristics
.endm

        .section .header, "ax"

entry_point image_prologue
        eor         r5, r5, #0x4d000                    @ its first two bytes read "MZ"
        eor         r5, r5, #0x4d000                    @ and this undoes it
        .rept 6
        mov         r0, r0
        .endr
        b           startup_entry

header_magic:               .word   0x016f2818          @ a kernel image that decodes itself
header_load_start:          .word   0                   @ it runs wherever it is placed
header_image_end:           .word   file_end
header_endian_marker:       .word   0x04030201
header_magic2:              .word   0x45454545          @ the next word is valid
header_extension_offset:    .word   extension_table
e_lfanew:                   .word   pe_signature

pe_signature:
        .ascii      "PE\0\0"
        .short      PE_MACHINE_ARM                      @ Machine
        .short      2                                   @ NumberOfSections
        .word       0, 0, 0                             @ TimeDateStamp, PointerToSymbolTable, NumberOfSymbols
        .short      pe_sections - pe_optional_header    @ SizeOfOptionalHeader
        .short      PE_FILE_EXECUTABLE | PE_FILE_NO_LINE_NUMBERS | PE_FILE_32_BIT | PE_FILE_NO_DEBUG

pe_optional_header:
        .short      PE32_MAGIC
        .byte       2, 0x14                             @ linker version
        .word       text_size                           @ SizeOfCode
        .word       data_virtual_size                   @ SizeOfInitializedData
        .word       0                                   @ SizeOfUninitializedData
        .word       uefi_boot_main                      @ AddressOfEntryPoint
        .word       text_start                          @ BaseOfCode
        .word       data_start                          @ BaseOfData
        .word       0                                   @ ImageBase
        .word       SECTION_ALIGNMENT, FILE_ALIGNMENT
        .short      0, 0                                @ operating system version
        .short      1, 0                                @ image version
        .short      0, 0                                @ subsystem version
        .word       0                                   @ Win32VersionValue
        .word       memory_end                          @ SizeOfImage
        .word       HEADER_SIZE                         @ SizeOfHeaders
        .word       0                                   @ CheckSum
        .short      PE_EFI_APPLICATION                  @ Subsystem
        .short      0                                   @ DllCharacteristics
        .word       0, 0, 0, 0, 0                       @ stack and heap reserve and commit, LoaderFlags
        .word       PE_DIRECTORIES                      @ NumberOfRvaAndSizes
        .fill       PE_DIRECTORIES, 8, 0

pe_sections:
        pe_section  .text, text_start, text_size, text_size, (PE_SECTION_CODE | PE_SECTION_EXECUTE | PE_SECTION_READ)
        pe_section  .data, data_start, data_virtual_size, DATA_RAW_SIZE, \
                    (PE_SECTION_DATA | PE_SECTION_READ | PE_SECTION_WRITE)

        armv7       nop
        armv7       nop
        .org        HEADER_SIZE

@ Entries for boot loaders, ended by a zero word. Each is its length in words, a tag and its data.
        .section .extension_table, "a"
        .balign     4

entry_point extension_table
memory_needs_entry:
        .word       (1f - memory_needs_entry) / 4
        .ascii      "QMRT"
        .word       payload_size_word
        .word       0x00038f50                          @ further bytes that a loader should allow for
kernel_ram_offset:
        .word       KERNEL_RAM_OFFSET
        .word       HEAP_SIZE
1:      .word       0
