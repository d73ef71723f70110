#pragma once

// Publishes an empty list of memory reservations. Only we can add a configuration table; the kernel can add to a list.
void install_memreserve_table();
