/*
 * Gives libFuzzer its entry point and hands each input to the try_input linked in with it.
 */
#include "tests/fuzz/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try_input({data, size});
    return 0;
}
