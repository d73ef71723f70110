// Numbers stored at any alignment. Before ARMv6 an unaligned load does not fail: it quietly gives the wrong value.
#pragma once

#include <cstdint>

inline uint16_t read_le16(const void* place)
{
    const auto* const bytes = static_cast<const uint8_t*>(place);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t read_le32(const void* place)
{
    const auto* const bytes = static_cast<const uint8_t*>(place);
    return read_le16(bytes) | uint32_t{read_le16(bytes + 2)} << 16;
}

inline uint32_t read_be32(const void* place)
{
    const auto* const bytes = static_cast<const uint8_t*>(place);
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}
