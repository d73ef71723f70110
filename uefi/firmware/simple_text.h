// The firmware's console.
#pragma once

#include "uefi/firmware/types.h"

struct input_key {
    uint16_t scan_code;
    char16_t character;
};

struct simple_text_input_protocol {
    void* reset;
    status (*read_key_stroke)(simple_text_input_protocol* self, input_key* key);
    event_handle wait_for_key;
};

struct simple_text_output_protocol {
    void* reset;
    status (*output_string)(simple_text_output_protocol* self, const char16_t* text);
};

constexpr guid console_out_device_guid{0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

// No more than a mark on the handles that the console writes to.
struct console_out_device_protocol {
    static constexpr guid id = console_out_device_guid;
};
