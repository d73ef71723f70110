// Tells the kernel in which state the firmware started us, and in which it left us.
#pragma once

#include "uefi/platform/tables.h"

extern processor_mode_record* active_mode_record;

// Also refuses a processor without the Large Physical Address Extension, which the kernel needs.
status install_processor_mode_table();

// For after the exit from boot services: it calls no firmware.
void record_exit_processor_mode();
