# XZ Embedded and libfdt, compiled from their unpatched sources.

set(XZ_EMBEDDED_DIR "" CACHE PATH "Your own copy of XZ Embedded (xz.h, xz_config.h, xz_dec_*.c); empty to download it")
set(LIBFDT_DIR "" CACHE PATH "Your own copy of libfdt (libfdt.h, fdt*.c); empty to download it")
set(DOWNLOAD_DIR "${CMAKE_BINARY_DIR}/../libraries" CACHE PATH "Where downloaded sources go; the presets share it")

# Unless the user has set `variable`, points it at `folder` out of a Debian source package.
function(provide_sources variable package tarball sha256 folder)
    if(${variable})
        return()
    endif()
    cmake_path(GET folder FILENAME name)
    string(SUBSTRING ${sha256} 0 12 version)
    cmake_path(SET sources NORMALIZE "${DOWNLOAD_DIR}/${name}-${version}")
    if(NOT EXISTS "${sources}")
        message(NOTICE "Fetching ${folder} from the source package ${package}")
        execute_process(
            COMMAND "${PROJECT_SOURCE_DIR}/tools/fetch-library" ${package} ${tarball} ${sha256} ${folder} "${sources}"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(${variable} "${sources}" PARENT_SCOPE)
endfunction()

provide_sources(XZ_EMBEDDED_DIR busybox busybox_1.35.0.orig.tar.bz2
    faeeb244c35a348a334f4a59e44626ee870fb07b6884d68c10ae8bc19f83a694 archival/libarchive/unxz)
provide_sources(LIBFDT_DIR u-boot u-boot_2023.01+dfsg.orig.tar.xz
    e75da6f089d063aaef39a1c17f1631791d87700662624e18de2121fa39a1ed44 scripts/dtc/libfdt)

set(xz_sources xz_dec_stream.c xz_dec_lzma2.c xz_dec_bcj.c)
list(TRANSFORM xz_sources PREPEND "${XZ_EMBEDDED_DIR}/")
add_library(xz STATIC ${xz_sources})
target_include_directories(xz SYSTEM PUBLIC "${XZ_EMBEDDED_DIR}")
target_compile_definitions(xz PRIVATE XZ_DEC_SINGLE XZ_DEC_ARM NOINLINE= malloc=heap_alloc free=heap_release)

set(fdt_sources fdt.c fdt_ro.c fdt_rw.c fdt_sw.c fdt_wip.c fdt_empty_tree.c)
list(TRANSFORM fdt_sources PREPEND "${LIBFDT_DIR}/")
add_library(fdt STATIC ${fdt_sources})
target_include_directories(fdt SYSTEM PUBLIC "${LIBFDT_DIR}")

# For tools/lint.
file(WRITE "${CMAKE_BINARY_DIR}/library_folders" "${XZ_EMBEDDED_DIR}\n${LIBFDT_DIR}\n")
