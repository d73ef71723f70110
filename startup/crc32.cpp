// The CRC-32 that XZ Embedded leaves to its user. It runs over every byte of the kernel, so it is built for speed.

#include "common/address.h"
#include "image/pointer_words.h"

#include <xz.h>

#include <bit>

// xz_crc32_init must fill this before xz_crc32 runs.
VIA_POINTER_WORD uint32_t xz_crc32_table[256];

namespace {

constexpr uint32_t reflected_polynomial = 0xedb88320;

using aliasing_word [[gnu::may_alias]] = uint32_t;

uint32_t shift_out_byte(uint32_t crc)
{
    return xz_crc32_table[crc & 0xff] ^ (crc >> 8);
}

} // namespace

void xz_crc32_init()
{
    // Entry n is what eight single-bit steps make of n. For 0x80, seven shifts leave 1, and the
    // eighth gives 0xedb88320.
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ ((value & 1) != 0 ? reflected_polynomial : 0);
        xz_crc32_table[byte] = value;
    }
}

uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc)
{
    static_assert(std::endian::native == std::endian::little, "a word's first byte must be shifted out first");

    const uint8_t* const end = buf + size;
    // Inverting on the way in and out lets a caller pass the last result to continue, or 0 to
    // begin.
    crc = ~crc;
    // Single bytes lead up to a multiple of 4, as the word loads below need alignment.
    for (; buf != end && address_of(buf) % 4 != 0; ++buf)
        crc = shift_out_byte(crc ^ *buf);
    for (const uint8_t* const words_end = end - (end - buf) % 4; buf != words_end; buf += 4) {
        // One load takes in four bytes, which then leave lowest first.
        crc ^= *reinterpret_cast<const aliasing_word*>(buf);
        crc = shift_out_byte(shift_out_byte(shift_out_byte(shift_out_byte(crc))));
    }
    for (; buf != end; ++buf)
        crc = shift_out_byte(crc ^ *buf);
    return ~crc;
}
