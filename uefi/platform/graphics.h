// Leaves the kernel a description of the firmware's framebuffer.
#pragma once

#include "uefi/platform/tables.h"

// The three below in their order. Gives the installed table, or null on a board without usable graphics.
[[nodiscard]] framebuffer_info_table* publish_framebuffer();

// Zeroed and already installed, or null.
[[nodiscard]] framebuffer_info_table* alloc_framebuffer_info_table();

// Chooses among the handles with `protocol`, whose list takes `size` bytes, carries out `video_option` on that device
// and describes the mode that is then in force.
status setup_graphics_output(framebuffer_info_table* table, const guid* protocol, size_t size);

// Takes null too.
void free_framebuffer_info_table(framebuffer_info_table* table);
