/*
 * Describes the firmware's framebuffer in a table that the kernel can find as a UEFI configuration
 * table. publish_framebuffer learns the size of the handle list, has the table installed empty,
 * and then lets setup_graphics_output pick a device, apply the video request and fill the table
 * in. The request comes from the global video_option, so the command line has to be parsed before
 * this runs.
 */
#include "uefi/platform/graphics.h"

#include "uefi/firmware/services.h"
#include "uefi/platform/graphics_mode.h"
#include "uefi/platform/pixels.h"

#include <cstring>
#include <span>

namespace {

// The usable device that shows the console, or else the first usable one.
graphics_output_protocol* choose_device(std::span<const handle> handles)
{
    graphics_output_protocol* first = nullptr;
    for (const handle candidate : handles) {
        graphics_output_protocol* device = nullptr;
        // The order matters: without the protocol there is no `device` whose mode could be
        // examined.
        if (failed(handle_protocol(candidate, device)) || !is_usable(device->mode->info->pixel_format))
            continue;
        // Only the presence of this protocol counts, and `mark` is not used. The first usable
        // device that has it ends the search.
        if (console_out_device_protocol* mark = nullptr; !failed(handle_protocol(candidate, mark)))
            return device;
        if (first == nullptr)
            first = device;
    }
    return first;
}

pixel_masks masks_of(const graphics_mode_info& info)
{
    if (info.pixel_format == pixel_layout::bit_mask)
        return info.pixel_information;
    // Masks apply to a little-endian 32-bit pixel, so red in the lowest byte means red comes first
    // in memory.
    if (info.pixel_format == pixel_layout::rgb)
        return {.red = 0x000000ff, .green = 0x0000ff00, .blue = 0x00ff0000, .reserved = 0xff000000};
    // Whatever is neither bit_mask nor rgb is treated as bgr, with blue in the lowest byte.
    return {.red = 0x00ff0000, .green = 0x0000ff00, .blue = 0x000000ff, .reserved = 0xff000000};
}

void describe(framebuffer_info_table& table, const graphics_mode& mode)
{
    const graphics_mode_info& info = *mode.info;
    table.video_type = framebuffer_info_table::uefi_video;
    table.fixed_one = 1;
    table.width = static_cast<uint16_t>(info.horizontal_resolution);
    table.height = static_cast<uint16_t>(info.vertical_resolution);

    // The 64-bit address is split in two: 0x180000000 gives low 0x80000000 and high 1, and a high
    // half other than 0 also sets flag_base_high.
    table.base_low = static_cast<uint32_t>(mode.frame_buffer_base);
    table.base_high = static_cast<uint32_t>(mode.frame_buffer_base >> 32);
    table.framebuffer_flags
        = framebuffer_info_table::flag_always | (table.base_high != 0 ? framebuffer_info_table::flag_base_high : 0);

    const pixel_masks masks = masks_of(info);
    mask_to_position_and_size(masks.red, &table.red_position, &table.red_size);
    mask_to_position_and_size(masks.green, &table.green_position, &table.green_size);
    mask_to_position_and_size(masks.blue, &table.blue_position, &table.blue_size);
    mask_to_position_and_size(masks.reserved, &table.reserved_position, &table.reserved_size);

    // Reserved bits count as well, so the four 8-bit masks of rgb or bgr make a depth of 32.
    table.depth = static_cast<uint16_t>(table.red_size + table.green_size + table.blue_size + table.reserved_size);
    // Based on the scan line rather than the width, as lines may be padded: 1376 pixels per line
    // at depth 32 take 5504 bytes, even if only 1366 are visible.
    table.line_length = static_cast<uint16_t>(info.pixels_per_scan_line * table.depth / 8);
    table.framebuffer_size = uint32_t{table.line_length} * table.height;
}

status describe_best_device(framebuffer_info_table& table, std::span<const handle> handles)
{
    graphics_output_protocol* const device = choose_device(handles);
    if (device == nullptr)
        return status::not_found;
    // Must come before describe(), which reads the mode in force. If the request cannot be met,
    // the current mode is described.
    apply_video_request(device, video_option);
    describe(table, *device->mode);
    return status::success;
}

} // namespace

framebuffer_info_table* publish_framebuffer()
{
    size_t size = 0;
    // With no buffer, "too small" is the hoped-for answer, and it brings the size needed. Any
    // other status means there is no list to fetch.
    if (locate_handles(graphics_output_protocol::id, size, nullptr) != status::buffer_too_small)
        return nullptr;

    framebuffer_info_table* const table = alloc_framebuffer_info_table();
    if (table != nullptr && failed(setup_graphics_output(table, &graphics_output_protocol::id, size))) {
        free_framebuffer_info_table(table);
        return nullptr;
    }
    return table;
}

framebuffer_info_table* alloc_framebuffer_info_table()
{
    framebuffer_info_table* table = nullptr;
    // Memory of this type is kept after boot services end, so the kernel can still read the table.
    if (failed(allocate_pool(table, sizeof *table, memory_type::runtime_services_data)))
        return nullptr;

    memset(table, 0, sizeof *table);
    // The firmware records just the pointer, so fields filled in later are visible through the
    // installed entry.
    if (failed(install_configuration_table(framebuffer_info_table_guid, table))) {
        free_pool(table);
        return nullptr;
    }
    return table;
}

status setup_graphics_output(framebuffer_info_table* table, const guid* protocol, size_t size)
{
    handle* handles = nullptr;
    if (const status allocated = allocate_pool(handles, size); failed(allocated))
        return allocated;

    status result = locate_handles(*protocol, size, handles);
    // `size` is in bytes: 24 with 8-byte handles makes a span of 3.
    if (!failed(result))
        result = describe_best_device(*table, {handles, size / sizeof(handle)});
    free_pool(handles);
    return result;
}

void free_framebuffer_info_table(framebuffer_info_table* table)
{
    if (table == nullptr)
        return;
    // Uninstalled first, or the firmware's list would point at freed memory.
    remove_configuration_table(framebuffer_info_table_guid);
    free_pool(table);
}
