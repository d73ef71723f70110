// What "video=efifb:..." asks for.
#pragma once

#include "uefi/firmware/graphics_output.h"

enum class video_kind : uint32_t {
    none = 0,
    mode_number = 1,
    resolution = 2,
    automatic = 3,
    list = 4,
};

constexpr auto any_layout = pixel_layout{-1};
constexpr uint8_t any_depth = 0;

struct video_request {
    video_kind kind;
    uint32_t mode_or_width;
    uint32_t height;
    pixel_layout pixel_format;
    uint8_t depth;
};

extern video_request video_option;

// Reads a list of "mode=N", "WxH", "WxH-rgb", "WxH-bgr", "WxH-DEPTH", "auto" and "list".
// The last sound item wins; any other is skipped without a word.
void parse_video_option(const char* list);
