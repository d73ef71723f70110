// What the host's own C library stands in for in the other tests.

#include "tests/support/modelled_cpu.h"

#include <gtest/gtest.h>

#include <random>

using namespace std::string_literals;

namespace {

constexpr uint32_t load_address = 0x80100000;

// Every row starts from the same bytes, and both strings begin at an odd address, one byte past a
// word boundary.
TEST(string_routines, behave_as_in_c_at_any_alignment)
{
    constexpr uint32_t a = 0x1001;
    constexpr uint32_t b = a + 8;
    // Two C strings, at a and at b = a + 8, that agree in five bytes and then differ in 0xe9
    // against 'd'; the sign of the result tells whether bytes are compared as unsigned. The s
    // suffix keeps the inner zero bytes.
    const std::string before = "abcab\xe9\0\0abcabd\0"s;
    const struct {
        const char* routine;
        // Only the low byte of a character argument counts: -0x17 finds the 0xe9, and 0x100 + 'x'
        // fills with 'x'.
        std::vector<uint32_t> arguments;
        uint32_t result;
        std::string after{};
    } rows[] = {
        {"strlen", {a}, 6},
        {"strnlen", {a, 4}, 4},
        {"memcmp", {a, b, 5}, 0},
        {"memcmp", {a, b, 6}, 0xe9 - 'd'},
        {"strcmp", {b, a}, static_cast<uint32_t>('d' - 0xe9)},
        {"strcmp", {a + 6, a + 7}, 0},
        {"strncmp", {a, b, 5}, 0},
        {"memchr", {a, static_cast<uint32_t>(-0x17), 6}, a + 5},
        {"memchr", {a, 'c', 2}, 0},
        {"strrchr", {a, 'b'}, a + 4},
        {"strrchr", {a, 0}, a + 6},
        {"strrchr", {a, 'd'}, 0},
        {"strstr", {b, b + 3}, b + 3},
        {"strstr", {a, b}, 0},
        {"strstr", {a + 6, a + 6}, a + 6},
        {"memset", {a, 0x100 + 'x', 2}, a, "xxcab"},
        {"memcpy", {a, b + 4, 2}, a, "bdcab"},
        {"memmove", {a + 1, a, 3}, a + 1, "aabcb"},
        {"memmove", {a, a + 1, 3}, a, "bcaab"},
    };
    modelled_cpu cpu(load_address);
    for (const auto& row : rows) {
        cpu.write(a, before);
        EXPECT_EQ(cpu.call(row.routine, row.arguments), row.result) << row.routine;
        // Compares the whole buffer, so a row without an after text also shows that its routine
        // wrote nothing there.
        EXPECT_EQ(cpu.read(a, before.size()), row.after + before.substr(row.after.size())) << row.routine;
    }
}

TEST(division, is_exact)
{
    modelled_cpu cpu(load_address);
    std::mt19937 random;
    std::vector<uint32_t> values{1, 2, 3, 48, 0x7fffffff, 0x80000000, 0xffffffff};
    // The generator has its default seed, so the numbers repeat from run to run; the shifts spread
    // them from 32 bits down to at most 10. Zero is no divisor here, because dividing by it halts.
    for (int shift = 0; shift < 24; shift += 2)
        values.push_back(random() >> shift);
    for (const uint32_t dividend : values) {
        for (const uint32_t divisor : values)
            ASSERT_EQ(cpu.call("__aeabi_uidiv", {dividend, divisor}), dividend / divisor);
    }
}

TEST(fatal_reports, halt_with_their_text_even_before_the_pointer_fix_up)
{
    for (const auto& [routine, text] : {
             std::pair{"__aeabi_uidiv", "Attempting division by 0!"},
             {"__stack_chk_fail", "stack-protector: Kernel stack is corrupted\r\n"},
             {"report_buffer_overflow", "detected buffer overflow"},
         }) {
        modelled_cpu cpu(load_address);
        // An empty result means that the routine did not return. The arguments make the division 1
        // / 0.
        EXPECT_EQ(cpu.call(routine, {1, 0}), std::nullopt);
        EXPECT_EQ(cpu.serial_output, "\r\n\r\n"s + text + "\r\n\r\n -- System halted");
    }
}

} // namespace
