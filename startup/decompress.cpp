#include "common/address.h"
#include "image/payload.h"
#include "startup/heap.h"
#include "startup/report.h"
#include "startup/xz_glue.h"

// The start-up calls this once the pointer words are fixed and BSS is clear. It returns only with a decoded kernel.
extern "C" void decompress_payload(uint8_t* destination, uintptr_t heap, uintptr_t heap_end)
{
    heap_start = heap;
    heap_bound = heap_end;

    put_message("Uncompressing Orvex...");
    const size_t payload_length = address_of(xz_payload_end) - address_of(xz_payload);
    if (xz_unpack_to_buffer(xz_payload, payload_length, destination, halt_with_message) != 0)
        halt_with_message("decompressor returned an error");
    put_message(" done, booting the kernel.\n");
}
