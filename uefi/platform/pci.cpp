/*
 * Finds the handles that offer PCI I/O, disconnects the drivers of devices behind bridges, and
 * then clears the bus master bit in the PCI-to-PCI bridges themselves. The handle list is fetched
 * in two calls, one for its size and one for its contents. Both passes run over that same list,
 * and a device that cannot be read is passed over.
 */
#include "uefi/platform/pci.h"

#include "uefi/firmware/pci_io.h"
#include "uefi/firmware/services.h"
#include "uefi/text/message.h"

#include <span>

namespace {

constexpr uint32_t command_register = 0x04;
constexpr uint16_t bus_master_enable = 1U << 2;

// A 16-bit read here gives the subclass in the low byte and the base class in the high byte, so a
// bridge, class 06 and subclass 04, reads as 0x0604.
constexpr uint32_t class_register = 0x0a;
constexpr uint16_t vga_controller = 0x0300;
constexpr uint16_t pci_to_pci_bridge = 0x0604;

constexpr char locate_failure[] = LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n";

pci_io_protocol* pci_io_of(handle device)
{
    pci_io_protocol* pci = nullptr;
    return failed(handle_protocol(device, pci)) ? nullptr : pci;
}

bool read_word(pci_io_protocol* pci, uint32_t offset, uint16_t& word)
{
    return !failed(pci->read_config(pci, pci_width::uint16, offset, 1, &word));
}

// Bus 0 counts as not behind a bridge, and so does a device whose location cannot be read.
bool is_behind_bridge(pci_io_protocol* pci)
{
    size_t segment = 0;
    size_t bus = 0;
    size_t device = 0;
    size_t function = 0;
    return !failed(pci->get_location(pci, &segment, &bus, &device, &function)) && bus != 0;
}

// A display stays connected: the kernel may go on using its framebuffer.
void disconnect_drivers(handle device)
{
    pci_io_protocol* const pci = pci_io_of(device);
    uint16_t kind = 0;
    // The order matters: the class is compared only after it was read. If any step fails, the
    // drivers stay connected.
    if (pci != nullptr && is_behind_bridge(pci) && read_word(pci, class_register, kind) && kind != vga_controller)
        ignore(boot().disconnect_controller(device, nullptr, nullptr));
}

void close_bridge(handle device)
{
    pci_io_protocol* const pci = pci_io_of(device);
    uint16_t kind = 0;
    if (pci == nullptr || !read_word(pci, class_register, kind) || kind != pci_to_pci_bridge)
        return;

    uint16_t command = 0;
    if (!read_word(pci, command_register, command) || (command & bus_master_enable) == 0)
        return;
    // The bit is known to be set here, so the exclusive or clears it and keeps the others: 0x0007
    // becomes 0x0003.
    command ^= bus_master_enable;
    if (failed(pci->write_config(pci, pci_width::uint16, command_register, 1, &command)))
        print_message(LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

// Every driver goes first, while it can still finish its transfers.
void stop_devices(std::span<const handle> devices)
{
    for (const handle device : devices)
        disconnect_drivers(device);
    for (const handle device : devices)
        close_bridge(device);
}

} // namespace

void stop_pci_bus_mastering()
{
    size_t size = 0;
    // Without a buffer, buffer_too_small is the answer that brings the size. A machine without
    // such handles gives not_found, which is no error and prints nothing.
    if (const status measured = locate_handles(pci_io_protocol::id, size, nullptr);
        measured != status::buffer_too_small) {
        if (failed(measured) && measured != status::not_found)
            print_message(locate_failure);
        return;
    }

    handle* pci_handle = nullptr;
    if (failed(allocate_pool(pci_handle, size))) {
        print_message(LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    if (failed(locate_handles(pci_io_protocol::id, size, pci_handle)))
        print_message(locate_failure);
    else
        stop_devices({pci_handle, size / sizeof(handle)});
    // Reached whether or not the second call worked, as the list is ours in both cases.
    free_pool(pci_handle);
}
