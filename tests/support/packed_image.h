#pragma once

#include <cstdint>
#include <map>
#include <string>

constexpr uint32_t test_uart = 0xf0000000;

struct packed_image {
    std::string kernel; // Never run, only compared.
    std::string file;
    std::map<std::string, uint32_t> symbols;
};

// The real image, packed on first use by the tool that users run. It speaks through a PL011 at `test_uart`.
const packed_image& image();

// Where a symbol lies in the file.
inline uint32_t at(const std::string& symbol)
{
    return image().symbols.at(symbol);
}
