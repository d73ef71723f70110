/*
 * Carries out a video request on one graphics device. Each choose_ function returns a mode number
 * and falls back to the current mode when it finds nothing suitable, and switch_to does nothing
 * for the current mode, so a request that cannot be met leaves the display as it was. Modes are
 * examined through query_mode, which hands out copies of the firmware's answers. A list request
 * changes no mode: it prints the modes and waits for a key.
 */
#include "uefi/platform/graphics_mode.h"

#include "uefi/firmware/services.h"
#include "uefi/platform/pixels.h"
#include "uefi/text/console.h"
#include "uefi/text/keystroke.h"
#include "uefi/text/message.h"

namespace {

// The texts in list_modes spell this out as 10 seconds, so they must change along with it.
constexpr uint32_t reading_time = 10'000'000; // microseconds

uint8_t depth_of(const graphics_mode_info& info)
{
    return mode_pixel_depth(info.pixel_format, info.pixel_information);
}

uint32_t area_of(const graphics_mode_info& info)
{
    return info.horizontal_resolution * info.vertical_resolution;
}

bool query_mode(graphics_output_protocol* device, uint32_t mode, graphics_mode_info& info)
{
    size_t size = 0;
    graphics_mode_info* answer = nullptr;
    if (failed(device->query_mode(device, mode, &size, &answer)))
        return false;
    // QueryMode allocates its answer from the pool and leaves freeing it to the caller, so it is
    // copied out first. `info` is written only on success.
    info = *answer;
    free_pool(answer);
    return true;
}

// Whether this is a mode that we could switch to.
bool query_alternative(graphics_output_protocol* device, uint32_t mode, graphics_mode_info& info)
{
    // The current mode is left out because the callers start from its info already. `info` has to
    // be filled before its format is tested, so the order of the tests counts.
    return mode != device->mode->mode && query_mode(device, mode, info) && is_usable(info.pixel_format);
}

uint32_t choose_by_number(graphics_output_protocol* device, uint32_t wanted)
{
    const uint32_t current = device->mode->mode;
    if (wanted == current)
        return current;

    graphics_mode_info info{};
    // Valid modes run from 0 to max_mode - 1. Each check relies on the one before it, and each
    // failure prints its own message and keeps the current mode.
    if (wanted >= device->mode->max_mode)
        print_message(LEVEL_ERROR "ERROR: Requested mode is invalid\n");
    else if (!query_mode(device, wanted, info))
        print_message(LEVEL_ERROR "ERROR: Couldn't get mode information\n");
    else if (!is_usable(info.pixel_format))
        print_message(LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
    else
        return wanted;
    return current;
}

bool matches(const graphics_mode_info& info, const video_request& request)
{
    // Size must match exactly, while any_layout and any_depth match everything: "1024x768-32"
    // accepts any layout whose depth is 32.
    return info.horizontal_resolution == request.mode_or_width && info.vertical_resolution == request.height
        && (request.pixel_format == any_layout || request.pixel_format == info.pixel_format)
        && (request.depth == any_depth || request.depth == depth_of(info));
}

uint32_t choose_by_resolution(graphics_output_protocol* device, const video_request& request)
{
    // Checked first so that a fitting current mode stays, even if a mode with a lower number fits
    // too.
    if (matches(*device->mode->info, request))
        return device->mode->mode;

    for (uint32_t mode = 0, count = device->mode->max_mode; mode < count; ++mode) {
        // The first match in mode order wins. `info` starts uninitialised and is read only after
        // query_alternative has filled it.
        if (graphics_mode_info info; query_alternative(device, mode, info) && matches(info, request))
            return mode;
    }
    print_message(LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
    return device->mode->mode;
}

bool is_better(const graphics_mode_info& info, const graphics_mode_info& than)
{
    // Area decides and depth only breaks a tie: 1920x1080 (2073600 pixels) beats 1600x1200
    // (1920000) at any depth. Equal modes are not better, so the earlier choice stands.
    return area_of(info) != area_of(than) ? area_of(info) > area_of(than) : depth_of(info) > depth_of(than);
}

uint32_t choose_best(graphics_output_protocol* device)
{
    uint32_t best = device->mode->mode;
    // A copy, because the loop overwrites it and the device's own info must not change.
    graphics_mode_info best_info = *device->mode->info;
    for (uint32_t mode = 0, count = device->mode->max_mode; mode < count; ++mode) {
        if (graphics_mode_info info; query_alternative(device, mode, info) && is_better(info, best_info)) {
            best = mode;
            best_info = info;
        }
    }
    return best;
}

const char* layout_name(pixel_layout layout)
{
    switch (layout) {
    case pixel_layout::rgb:
        return "rgb";
    case pixel_layout::bgr:
        return "bgr";
    case pixel_layout::bit_mask:
        return ""; // Its depth stands there instead.
    case pixel_layout::blt_only:
        return "blt";
    default:
        return "xxx";
    }
}

void list_modes(graphics_output_protocol* device)
{
    const uint32_t count = device->mode->max_mode;
    print_message("Available graphics modes are 0-%u\n", count - 1);
    console_write("  * = current mode\n  - = unusable mode\n");

    for (uint32_t mode = 0; mode < count; ++mode) {
        // A mode that cannot be queried is left out of the list; one that is merely unusable is
        // shown with a '-'.
        if (graphics_mode_info info; query_mode(device, mode, info)) {
            // In printf terms, a precision of 0 prints nothing for the value 0. An rgb mode thus
            // ends in "-rgb" and a 32-bit bit_mask mode in "-32", the same forms that the video
            // option takes.
            print_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == device->mode->mode ? '*' : ' ',
                is_usable(info.pixel_format) ? ' ' : '-', info.horizontal_resolution, info.vertical_resolution,
                layout_name(info.pixel_format), info.pixel_format == pixel_layout::bit_mask ? depth_of(info) : 0);
        }
    }

    console_write("\nPress any key to continue (or wait 10 seconds)\n");
    input_key key{};
    // A timeout is a normal way to go on. Any other failure would return at once, so a plain stall
    // keeps the list on screen instead; which key was pressed does not matter.
    if (const status waited = await_keystroke(reading_time, &key); failed(waited) && waited != status::timeout) {
        print_message(LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        ignore(boot().stall(reading_time));
    }
}

void switch_to(graphics_output_protocol* device, uint32_t mode)
{
    // Setting a mode clears the screen, so the mode already in force is not set again.
    if (mode != device->mode->mode && failed(device->set_mode(device, mode)))
        print_message(LEVEL_ERROR "ERROR: Failed to set requested mode\n");
}

} // namespace

void apply_video_request(graphics_output_protocol* device, const video_request& request)
{
    switch (request.kind) {
    case video_kind::none:
        break;
    case video_kind::mode_number:
        switch_to(device, choose_by_number(device, request.mode_or_width));
        break;
    case video_kind::resolution:
        switch_to(device, choose_by_resolution(device, request));
        break;
    case video_kind::automatic:
        switch_to(device, choose_best(device));
        break;
    case video_kind::list:
        list_modes(device);
        break;
    }
}
