#pragma once

#include "uefi/firmware/graphics_output.h"
#include "uefi/options/video.h"

// Switches the device to the mode asked for, or lists its modes. What cannot be done is reported, and the mode stays.
void apply_video_request(graphics_output_protocol* device, const video_request& request);
