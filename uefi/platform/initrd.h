#pragma once

#include "uefi/firmware/types.h"

// Whoever has an initrd for us offers it on the vendor media device path with this GUID.
constexpr guid ORVEX_EFI_INITRD_MEDIA_GUID{
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// The highest address at which a kernel at this destination can reach an initrd.
uint32_t initrd_limit(uint32_t kernel_destination);

// When nobody offers one, that is a success with address and size 0.
status load_initrd_via_load_file2(uint32_t* initrd_addr, uint32_t* initrd_size, uint32_t hard_limit);
