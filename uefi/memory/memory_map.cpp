/*
 * Fetches the firmware's memory map by trial, growing a pool buffer until the map fits with
 * spare_descriptors to spare. Each round frees its buffer unless it succeeds, so a failure leaves
 * the caller a null map and nothing to free.
 */
#include "uefi/memory/memory_map.h"

#include "uefi/firmware/services.h"

namespace {

constexpr size_t first_guess = 32 * sizeof(memory_descriptor);

} // namespace

status fetch_memory_map(const memory_map_record* record)
{
    size_t& map_size = *record->map_size;
    size_t& desc_size = *record->desc_size;
    size_t& buff_size = *record->buff_size;
    *record->map = nullptr;

    // The failed call reports the size it needs. With 4608 bytes and descriptors of 48, the next
    // buffer has 4608 + 8 * 48 = 4992 bytes.
    for (buff_size = first_guess;; buff_size = map_size + spare_descriptors * desc_size) {
        memory_descriptor* buffer = nullptr;
        if (const status allocated = allocate_pool(buffer, buff_size); failed(allocated))
            return allocated;

        size_t key = 0;
        uint32_t version = 0;
        map_size = buff_size;
        desc_size = 0;
        const status fetched = boot().get_memory_map(&map_size, buffer, &key, &desc_size, &version);
        if (!failed(fetched) && (buff_size - map_size) / desc_size >= spare_descriptors) {
            if (record->desc_ver != nullptr)
                *record->desc_ver = version;
            if (record->key != nullptr)
                *record->key = key;
            *record->map = buffer;
            return status::success;
        }

        free_pool(buffer);
        if (failed(fetched) && fetched != status::buffer_too_small)
            return fetched;
    }
}
