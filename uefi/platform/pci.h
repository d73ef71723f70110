#pragma once

// Keeps devices behind PCI bridges from writing to memory before the kernel is ready for them.
void stop_pci_bus_mastering();
