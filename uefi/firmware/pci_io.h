/*
 * Lays out the UEFI protocol for a PCI device, typed only for configuration space and the device's
 * location.
 */
#pragma once

#include "uefi/firmware/types.h"

enum class pci_width : uint32_t { uint16 = 1 };

struct pci_io_protocol {
    static constexpr guid id{0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

    void* poll_memory;
    void* poll_io;
    void* read_memory;
    void* write_memory;
    void* read_io;
    void* write_io;
    /* `offset` is in bytes but `count` in units of `width`, so two of uint16 move 4 bytes. */
    status (*read_config)(pci_io_protocol* self, pci_width width, uint32_t offset, size_t count, void* buffer);
    status (*write_config)(pci_io_protocol* self, pci_width width, uint32_t offset, size_t count, void* buffer);
    void* copy_memory;
    void* map;
    void* unmap;
    void* allocate_buffer;
    void* free_buffer;
    void* flush;
    status (*get_location)(pci_io_protocol* self, size_t* segment, size_t* bus, size_t* device, size_t* function);
};
/* Six pointers precede read_config and fourteen precede get_location. */
static_assert(offsetof(pci_io_protocol, read_config) == 24 && offsetof(pci_io_protocol, get_location) == 56);
