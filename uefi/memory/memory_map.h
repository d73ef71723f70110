#pragma once

#include "uefi/firmware/types.h"

#include <iterator>

// Where a fetch leaves its results: in the caller's own variables.
struct memory_map_record {
    memory_descriptor** map;
    size_t* map_size;
    size_t* desc_size;
    uint32_t* desc_ver; // may be null
    size_t* key; // may be null
    size_t* buff_size;
};

// Room that a fetched map has to spare, so that it can be fetched again when nothing may be allocated any more.
constexpr size_t spare_descriptors = 8;

// Fetches the map into a pool block, which the caller then owns.
status fetch_memory_map(const memory_map_record* record);

// A memory map for a range-for loop, and its own iterator. The firmware's descriptors may be longer than ours.
class descriptor_range {
public:
    descriptor_range(memory_descriptor* map, size_t map_size, size_t desc_size)
        : place(reinterpret_cast<uint8_t*>(map))
        , step(desc_size)
        , left(map_size / desc_size)
    {
    }

    explicit descriptor_range(const memory_map_record& record)
        : descriptor_range(*record.map, *record.map_size, *record.desc_size)
    {
    }

    [[nodiscard]] descriptor_range begin() const { return *this; }
    [[nodiscard]] static std::default_sentinel_t end() { return {}; }

    bool operator==(std::default_sentinel_t /*end*/) const { return left == 0; }
    memory_descriptor& operator*() const { return *reinterpret_cast<memory_descriptor*>(place); }
    void operator++()
    {
        place += step;
        --left;
    }

private:
    uint8_t* place;
    size_t step;
    size_t left;
};
