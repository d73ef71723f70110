#pragma once

#include "uefi/platform/tables.h"

// Fills the screen's quarters with red, green, blue and white, knowing nothing but the table.
void draw_quarters(const framebuffer_info_table& screen);
