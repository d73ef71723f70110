#include "startup/xz_glue.h"

#include "common/bytes.h"
#include "image/layout.h"

#include <xz.h>

namespace {

xz_ret decode(const uint8_t* in, size_t in_size, uint8_t* out)
{
    if (in_size < SIZE_WORD_BYTES)
        return XZ_BUF_ERROR;

    // In single-call mode the output is also the dictionary, so the decoder needs no memory for one.
    xz_crc32_init();
    xz_dec* const decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr)
        return XZ_MEM_ERROR;

    // The start-up made room for as much as the size word says. What follows that room may be ourselves.
    const uint32_t out_size = read_le32(in + in_size - SIZE_WORD_BYTES);
    xz_buf buffers{.in = in, .in_pos = 0, .in_size = in_size, .out = out, .out_pos = 0, .out_size = out_size};
    const xz_ret result = xz_dec_run(decoder, &buffers);
    xz_dec_end(decoder);
    return result;
}

const char* describe(xz_ret failure)
{
    switch (failure) {
    case XZ_MEM_ERROR:
        return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}

} // namespace

int xz_unpack_to_buffer(const uint8_t* in, size_t in_size, uint8_t* out, void (*error)(const char* text))
{
    const xz_ret result = decode(in, in_size, out);
    if (result == XZ_STREAM_END)
        return 0;
    error(describe(result));
    return -1;
}
