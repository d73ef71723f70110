// The options that the loader itself honours. The kernel gets the command line whole, whatever we make of it.
#pragma once

#include "uefi/firmware/types.h"

extern bool noinitrd;
extern bool novamap;
extern bool disable_early_pci_dma;

// Accepted and recorded, but no step depends on them.
extern bool nokaslr;
extern bool nochunk;
extern bool efi_option_reset_flag;

// True while that flag is clear.
bool query_efi_option_reset_flag();

// Sets the flags above, `message_threshold` and `video_option`. The last token to write one wins.
status apply_command_line_options(const char* command_line);
