/*
 * Computes the size of a single log event from its own fields, for the older format with one SHA-1
 * digest and for the crypto-agile one with several. A crypto-agile event does not state how long
 * its digests are, so their sizes are looked up in the log's first event. Sums are kept in 64 bits
 * and checked before they are narrowed.
 */
#include "uefi/platform/tpm_events.h"

#include "common/bytes.h"

#include <cstddef>
#include <cstring>

namespace {

struct [[gnu::packed]] tcg_1_2_event {
    uint32_t pcr_index;
    uint32_t event_type;
    uint8_t digest[20];
    uint32_t event_size;
};
static_assert(sizeof(tcg_1_2_event) == 32);

struct [[gnu::packed]] digest_algorithm {
    uint16_t id;
    uint16_t digest_size;
};

struct [[gnu::packed]] spec_id_event {
    tcg_1_2_event head;
    char signature[16];
    uint32_t platform_class;
    uint32_t version;
    uint32_t number_of_algorithms;
    digest_algorithm algorithms[];
};
static_assert(offsetof(spec_id_event, algorithms) == 60);

// Then come the digests, each after its algorithm's id, then the size of the data, then the data.
struct [[gnu::packed]] crypto_agile_event {
    uint32_t pcr_index;
    uint32_t event_type;
    uint32_t digest_count;
};

constexpr uint32_t ev_no_action = 3;

// The signature has 15 characters, so comparing 16 bytes covers the terminating zero as well. With
// no algorithms listed, no digest could be measured.
bool is_sound(const spec_id_event& header)
{
    static constexpr uint8_t no_digest[sizeof header.head.digest]{};
    return header.head.pcr_index == 0 && header.head.event_type == ev_no_action
        && memcmp(header.head.digest, no_digest, sizeof no_digest) == 0
        && memcmp(header.signature, "Spec ID Event03", sizeof header.signature) == 0
        && header.number_of_algorithms != 0;
}

// Searches by id, so an event may have its digests in another order than the header lists them.
const digest_algorithm* find_algorithm(const spec_id_event& header, uint16_t id)
{
    for (uint32_t i = 0; i < header.number_of_algorithms; ++i) {
        if (header.algorithms[i].id == id)
            return &header.algorithms[i];
    }
    return nullptr;
}

} // namespace

uint64_t tcg_1_2_event_size(const uint8_t* event)
{
    return uint64_t{sizeof(tcg_1_2_event)} + reinterpret_cast<const tcg_1_2_event*>(event)->event_size;
}

uint32_t crypto_agile_event_size(const uint8_t* event, const uint8_t* header)
{
    const auto& spec_id = *reinterpret_cast<const spec_id_event*>(header);
    const auto& head = *reinterpret_cast<const crypto_agile_event*>(event);
    if (!is_sound(spec_id) || head.digest_count != spec_id.number_of_algorithms)
        return 0;

    // With a SHA-1 digest, a SHA-256 digest and 10 bytes of data: 12, then + 2 + 20 = 34, then + 2
    // + 32 = 68, then + 4 + 10 = 82.
    uint64_t size = sizeof head;
    for (uint32_t i = 0; i < head.digest_count; ++i) {
        const digest_algorithm* const algorithm = find_algorithm(spec_id, read_le16(event + size));
        if (algorithm == nullptr)
            return 0;
        size += sizeof algorithm->id + algorithm->digest_size;
        // Checked in every round, so that a large digest count cannot carry the next read beyond
        // 32 bits of offset.
        if (size > UINT32_MAX)
            return 0;
    }

    const uint32_t data_size = read_le32(event + size);
    size += uint64_t{sizeof data_size} + data_size;
    // Type 0 without data is taken for blank memory, not for an event.
    const bool is_blank = head.event_type == 0 && data_size == 0;
    return is_blank || size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}
