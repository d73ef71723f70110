/*
 * Gets random bytes from the firmware's RNG protocol, either into a caller's buffer or into a seed
 * table for the kernel. For the table, fresh bytes and an earlier seed are put together in a new
 * block, which is installed under the same GUID. The old block is wiped and freed after that has
 * succeeded, never before.
 */
#include "uefi/platform/random_seed.h"

#include "uefi/firmware/rng.h"
#include "uefi/firmware/services.h"
#include "uefi/platform/tables.h"
#include "uefi/text/message.h"

#include <cstring>

namespace {

constexpr uint32_t fresh_size = 32;
constexpr uint32_t longest_carry = 512;

// The firmware may hand this block to anyone next, so the wipe must not be optimised away.
void wipe(void* secret, size_t size)
{
    memset(secret, 0, size);
    // The empty assembly takes the pointer and claims to touch memory, so the compiler has to
    // assume that the zeros are read.
    asm volatile("" : : "r"(secret) : "memory");
}

status draw_fresh_bytes(rng_protocol* rng, uint8_t* out)
{
    const status raw = rng->get_rng(rng, &rng_protocol::raw_algorithm, fresh_size, out);
    // The default algorithm is a fallback for unsupported alone. Any other failure of the raw one
    // is returned as it is.
    return raw == status::unsupported ? rng->get_rng(rng, rng_protocol::default_algorithm, fresh_size, out) : raw;
}

status publish_seed(rng_protocol* rng, const random_seed_table* previous, uint32_t carry)
{
    // An earlier seed of 32 bytes gives 4 + 32 + 32 = 68 bytes here and a `size` field of 64.
    const size_t table_size = sizeof(random_seed_table) + fresh_size + carry;
    random_seed_table* table = nullptr;
    if (const status allocated = allocate_pool(table, table_size, memory_type::acpi_reclaim); failed(allocated)) {
        print_message(LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        return allocated;
    }

    status result = draw_fresh_bytes(rng, table->seed);
    if (!failed(result)) {
        table->size = fresh_size + carry;
        if (carry > 0)
            memcpy(table->seed + fresh_size, previous->seed, carry);
        result = install_configuration_table(random_seed_table_guid, table);
    }
    if (failed(result)) {
        // The block may already hold fresh or carried bytes, so all of it is cleared before the
        // pool gets it back.
        wipe(table, table_size);
        free_pool(table);
        print_message(LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    }
    return result;
}

} // namespace

status read_rng_bytes(size_t length, uint8_t* buffer)
{
    rng_protocol* rng = nullptr;
    const status found = locate_protocol(rng);
    return failed(found) ? found : rng->get_rng(rng, rng_protocol::default_algorithm, length, buffer);
}

status install_random_seed_table()
{
    rng_protocol* rng = nullptr;
    if (const status found = locate_protocol(rng); failed(found))
        return found;

    auto* const previous = static_cast<random_seed_table*>(find_config_table(random_seed_table_guid));
    // A seed that is too long is left out whole, not cut: a size of 512 carries 512 bytes, 513
    // carries none.
    const uint32_t carry = previous != nullptr && previous->size <= longest_carry ? previous->size : 0;

    const status result = publish_seed(rng, previous, carry);
    if (failed(result) && previous != nullptr) {
        print_message(LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
    } else if (carry > 0) {
        // The new table holds these bytes now and has replaced the old one. A carry above 0 also
        // implies that `previous` is not null.
        wipe(previous->seed, carry);
        free_pool(previous);
    }
    return result;
}
