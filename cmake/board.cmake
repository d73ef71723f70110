# All of the image but its kernel, as libraries for tools/pack.py to link, and the demo kernel.

target_sources(common PRIVATE common/division.cpp common/processor.S common/string.cpp)
target_sources(decoder PRIVATE startup/decompress.cpp)
target_sources(startup PRIVATE
    image/header.S
    startup/caches_clean.S
    startup/caches_off.S
    startup/caches_on.S
    startup/cpu_table.S
    startup/entry.S
    startup/handover.S
    startup/hyp_stub.S
    startup/report.cpp)

add_executable(demo demo/entry.S demo/kernel.cpp demo/print.cpp demo/runtime.cpp demo/screen.cpp
    uefi/text/digits.cpp uefi/text/format.cpp)
target_link_libraries(demo PRIVATE common)
target_link_options(demo PRIVATE -nostdlib -T${PROJECT_SOURCE_DIR}/demo/demo.ld -Wl,--gc-sections,--fix-v4bx)
set_target_properties(demo PROPERTIES SUFFIX .elf LINK_DEPENDS ${PROJECT_SOURCE_DIR}/demo/demo.ld)

set(compiled_options
    -Os -g -ffreestanding -fPIC -fno-stack-protector -fno-unwind-tables
    "SHELL:-include \"${PROJECT_SOURCE_DIR}/image/position_independent.h\""
    # libfdt needs int32_t to be int, as it is on the host. This toolchain would make it long.
    -U__INT32_TYPE__ -D__INT32_TYPE__=int -U__UINT32_TYPE__ -D__UINT32_TYPE__=unsigned)
foreach(target ${product_libraries} demo)
    target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:C,CXX>:${compiled_options}>"
        "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>")
endforeach()

# Nearly all of a boot is spent in two files. Their options were chosen by `make bench`: the first scheduling pass makes
# the range decoder spill its state, and the rest keep that state in registers from one symbol to the next.
set_source_files_properties("${XZ_EMBEDDED_DIR}/xz_dec_lzma2.c" PROPERTIES COMPILE_OPTIONS
    "-O3;-fno-schedule-insns;--param=max-inline-insns-auto=400;-fgcse-sm;-mtune=cortex-a15")
set_source_files_properties(startup/crc32.cpp PROPERTIES COMPILE_OPTIONS -O2)

target_compile_options(fdt PRIVATE -ffunction-sections -fdata-sections)
target_compile_options(xz PRIVATE -ffunction-sections)

# The loader runs before the pointer fix-up and the BSS clear. GCC reaches an inline variable, such as a protocol's
# GUID, through a pointer word unless it sees the whole program. Seeing it also saves a tenth of the loader's size.
set_target_properties(uefi PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
target_compile_options(uefi PRIVATE -fwhole-program -fno-zero-initialized-in-bss)

add_custom_command(OUTPUT image.ld
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -I${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/image/image.ld -o image.ld
    DEPENDS image/image.ld image/layout.h
    VERBATIM)
add_custom_command(OUTPUT demo.bin
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:demo> demo.bin
    DEPENDS demo
    VERBATIM)
add_custom_target(parts ALL DEPENDS image.ld demo.bin)
