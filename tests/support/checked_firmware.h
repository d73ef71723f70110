#pragma once

#include "tests/support/fake_firmware.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Fails the test that leaks on it or breaks its rules.
struct checked_firmware : fake_firmware {
    ~checked_firmware()
    {
        EXPECT_THAT(faults, IsEmpty());
        EXPECT_THAT(claim(), IsEmpty()) << "leaked";
    }
};

// As the console shows them.
inline std::string messages(const strings& texts)
{
    std::string shown;
    for (const std::string& text : texts)
        shown += "EFI stub: " + text + "\n";
    return shown;
}
