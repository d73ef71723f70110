#pragma once

#include "uefi/firmware/simple_text.h"

// Gives `timeout` when no key comes in time, and `unsupported` when the firmware has no keyboard.
status await_keystroke(uint32_t microseconds, input_key* key);
