/*
 * Checks the formatter, the console writer and the message printer, which turn a format and its
 * arguments into UTF-8, then UTF-16 chunks, then filtered output. The formatter is compared with
 * snprintf where the two agree and with fixed strings elsewhere. Console and message tests read
 * the result back from a checked_firmware.
 */
#include "tests/support/checked_firmware.h"
#include "uefi/text/console.h"
#include "uefi/text/format.h"
#include "uefi/text/message.h"

#include <random>

using namespace std::string_literals;

namespace {

template <typename... values>
std::string formatted(const char* format, values... arguments)
{
    char buffer[128];
    const int length = format_string(buffer, sizeof buffer, format, arguments...);
    // Taking the returned length keeps a zero byte written by %c. The output must stay under 128
    // bytes, because that length also counts text that was cut off.
    return {buffer, static_cast<size_t>(length)};
}

TEST(format, integers_agree_with_the_c_library_wherever_we_do_not_depart_from_it)
{
    // The default seed makes each run try the same formats and values.
    std::mt19937_64 random;
    const auto pick = [&](const strings& choices) { return choices[random() % choices.size()]; };
    for (int round = 0; round < 50'000; ++round) {
        const std::string length = pick({"", "hh", "h", "l", "ll"});
        const std::string format = "%" + pick({"", "-", "#", "+"}) + pick({"", "0", " ", "#"}) + pick({"", "3", "24"})
            + pick({"", ".", ".1", ".5", ".23"}) + length + pick({"d", "i", "u", "o", "x", "X"}) + "|%d";
        // Shifting by 0 to 63 bits gives numbers of every magnitude. Each seventh round sets the
        // upper bits instead, which covers small negative numbers.
        const uint64_t value = round % 7 == 0 ? ~0ULL << random() % 64 : random() >> random() % 64;
        // Looks at the low byte, since that is what hh prints: 0x100 is a zero there.
        if (format.find('#') != std::string::npos && static_cast<uint8_t>(value) == 0)
            continue; // We give a zero its prefix too.

        const auto compare = [&](auto argument) {
            char expected[128];
            snprintf(expected, sizeof expected, format.c_str(), argument, 7);
            return formatted(format.c_str(), argument, 7) == expected;
        };
        // An l argument is passed as 32 bits too, which fits a long of that size. The trailing %d
        // shows whether the right width was consumed.
        ASSERT_TRUE(length == "ll" ? compare(value) : compare(static_cast<uint32_t>(value))) << format << " " << value;
    }
}

TEST(format, conversions_of_our_own)
{
    const char16_t* const mixed = u"h\u00e9\u20ac\U0001f600!";
    const char16_t lone_high[] = {'a', 0xd800, 'C', 0};
    // Width and precision of %ls count UTF-8 bytes: the mixed text takes 1 + 2 + 3 + 4 + 1 = 11,
    // so width 13 adds two spaces and precision 5 stops before the three-byte euro sign. A null
    // string prints as (null) whole or, if the precision is below 6, not at all.
    const std::pair<std::string, std::string> rows[] = {
        {formatted("%llo", ~0ULL), "1777777777777777777777"},
        {formatted("%#x|%#.0x|%#o|%#.0o", 0, 0, 0, 0), "0x0||0|0"},
        {formatted("%*d|%0*d|%.*d|%05.*d", -5, 42, -5, 42, -1, 42, -1, 42), "42   |42   |42|00042"},
        {formatted("%p|%#p|%.2p|%#012p|%llp|%.0p", 0x12ab, 0x12ab, 0x12ab, 0x12ab, 1, 0),
            "000012ab|0x000012ab|12ab|0x00000012ab|00000001|"},
        {formatted("%8s|%.5s|%.6ls", nullptr, nullptr, nullptr), "  (null)||(null)"},
        {formatted("%05s|%-4.2s|%.*s|%lls", "ab", "abc", -1, "abc", "x"), "   ab|ab  |abc|x"},
        {formatted("%c%c%3c|%%", 0x141, 0, 'z'), "A\0  z|%"s},
        {formatted("%5lc|%lc|%lc|%.1lc", 0x20ac, 0xdc00, 0, 0xe9), "  \u20ac|\ufffd||\u00e9"},
        {formatted("%-13ls|", mixed), "h\u00e9\u20ac\U0001f600!  |"},
        {formatted("%.2ls|%.5ls|%.10ls", mixed, mixed, mixed), "h|h\u00e9|h\u00e9\u20ac\U0001f600"},
        {formatted("%.4ls|%.5ls", lone_high, lone_high), "a|a\ufffdC"},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}

TEST(format, an_unknown_conversion_ends_the_output)
{
    for (const char* format : {"ab%", "ab%5%|c", "ab%e|", "ab%n|", "ab%zu|", "ab%hld|", "ab%llld|"})
        EXPECT_EQ(formatted(format, 1), "ab") << format;
}

TEST(format, a_short_buffer_is_terminated_and_cuts_no_character)
{
    for (const auto& [size, expected] : std::vector<std::pair<size_t, std::string>>{
             {1, ""}, {3, "h"}, {4, "h\u00e9"}, {6, "h\u00e9"}, {7, "h\u00e9\u20ac"}, {8, "h\u00e9\u20ac|"}}) {
        std::vector<char> buffer(size, '?');
        // The full length is 6 + 1 + 300 = 307 whatever the size. Six bytes hold just three of
        // text, because the euro sign would leave no room for the terminator.
        EXPECT_EQ(format_string(buffer.data(), size, "%ls|%300d", u"h\u00e9\u20ac", 7), 307);
        EXPECT_EQ(buffer.data(), expected);
    }
    EXPECT_EQ(format_string(nullptr, 0, "%d%ls", 12, u"\u00e9"), 4);
}

TEST(format, utf16_is_not_read_past_its_budget)
{
    // After three bytes of output, 0xd800 would use up the budget of 6 exactly. It is dropped
    // without a look at the next unit, which lies outside the array.
    const std::vector<char16_t> unterminated{'a', 0xe9, 0xd800};
    EXPECT_EQ(formatted("%.*ls", 6, unterminated.data()), "a\u00e9");
    EXPECT_EQ(formatted("%.*ls", 0, unterminated.data() + 3), "");
}

TEST(console, converts_to_utf16_in_chunks_that_split_no_pair)
{
    // A chunk is sent once it holds 126 units, so a pair or a CR LF that starts at 125 may stretch
    // it to 127. Malformed UTF-8 passes through byte by byte, each as one unit.
    const std::string most(125, 'x');
    const std::u16string most16(125, 'x');
    const std::pair<std::string, std::vector<std::u16string>> rows[] = {
        {"", {}},
        {"a\r\nb", {u"a\r\r\nb"}},
        {"\u00e9\u20ac\uffff\U0010ffff", {u"\u00e9\u20ac\xffff\xdbff\xdfff"}},
        {"\x80-\xc3-\xc0\x80\xed\xa0\x80", {u"\x80-\xc3-\xc0\x80\xed\xa0\x80"}},
        {"\xf4\x90\x80\x80\xff\xe2\x82", {u"\xf4\x90\x80\x80\xff\xe2\x82"}},
        {most + "y", {most16 + u"y"}},
        {most + "yz", {most16 + u"y", u"z"}},
        {most + "\nz", {most16 + u"\r\n", u"z"}},
        {most + "\U0001f600z", {most16 + u"\U0001f600", u"z"}},
    };
    for (const auto& [text, chunks] : rows) {
        checked_firmware firmware;
        // A failed write must not keep the second chunk from being sent.
        firmware.fail("OutputString");
        console_write(text.c_str());
        EXPECT_EQ(firmware.chunks, chunks) << text;
    }
}

TEST(message, is_filtered_by_its_tag_and_cut_at_255_bytes)
{
    // A level is shown if it is below the threshold. The tag c prints without the prefix, and 8 is
    // no level, so its tag stays in the text. The result leaves out the prefix and is -1 after a
    // cut.
    const struct {
        int32_t threshold;
        const char* format;
        std::string shown;
        int result;
    } rows[] = {
        {7, LEVEL_INFO "n=%d", "EFI stub: n=5", 3},
        {7, LEVEL_DEBUG "n", "", 0},
        {10, LEVEL_DEBUG "n", "EFI stub: n", 1},
        {4, LEVEL_WARNING "n", "", 0},
        {4, LEVEL_ERROR "n", "EFI stub: n", 1},
        {0, "\0010n", "", 0},
        {0, "\001cn", "n", 1},
        {0, "\0018n", "\0018n", 3},
        {0, "\001", "\001", 1},
        {-1, "n", "", 0},
        {7, "%255d", std::string(254, ' ') + "5", 255},
        {7, "%256d", std::string(255, ' ') + "[Message truncated]\n", -1},
    };
    for (const auto& row : rows) {
        const checked_firmware firmware;
        message_threshold = row.threshold;
        EXPECT_EQ(print_message(row.format, 5), row.result) << row.format;
        EXPECT_EQ(firmware.console(), row.shown);
    }
}

} // namespace
