/*
 * Checks the way from load options to settings: conversion to a command line, splitting into
 * tokens, the flags and video request they set, and the character and number helpers underneath.
 * The flags and video_option are globals that parsing changes in place, so each row has to start
 * from their defaults. A fresh checked_firmware does that for the flags, and the video test clears
 * its variable itself.
 */
#include "tests/support/checked_firmware.h"
#include "uefi/firmware/services.h"
#include "uefi/options/command_line.h"
#include "uefi/options/ctype.h"
#include "uefi/options/numbers.h"
#include "uefi/options/options.h"
#include "uefi/options/tokens.h"
#include "uefi/options/video.h"
#include "uefi/text/message.h"

using namespace std::string_literals;

namespace {

TEST(command_line, is_the_load_options_in_utf8_cut_at_a_blank_outside_quotes)
{
    // A line holds at most 1023 bytes and a terminator. 2 + 1021 just fits; 4 + 1020 is cut back
    // to the last blank. The limit counts UTF-8 bytes, so 511 two-byte characters are too many,
    // and as U+00A0 is no place to cut, nothing is left of that line. A lone surrogate becomes
    // U+FFFD, but a high one at the very end is dropped.
    const struct {
        std::u16string options;
        std::string line;
        bool cut = false;
    } rows[] = {
        {u"", ""},
        {u"a\0b"s, "a"},
        {u"a\nb", "a"},
        {u"\u00e9\u20ac\U0001f600\xdc00\xd800-", "\u00e9\u20ac\U0001f600\ufffd\ufffd-"},
        {u"a\xd800", "a"},
        {u"a " + std::u16string(1021, 'b'), "a " + std::string(1021, 'b')},
        {u"a b\t" + std::u16string(1020, 'c'), "a b", true},
        {u"a\u00a0" + std::u16string(511, 0xe9), "", true},
        {u"a \"b c\" d=\"e " + std::u16string(2000, 'f'), "a \"b c\"", true},
    };
    for (const auto& row : rows) {
        checked_firmware firmware;
        firmware.set_load_options(row.options);
        int32_t size = 0;
        char* const line = command_line_from_load_options(&firmware.image, &size);
        EXPECT_EQ(line, row.line);
        EXPECT_EQ(size, static_cast<int32_t>(row.line.size() + 1));
        const auto complaint
            = "ERROR: Command line is too long: truncated to " + std::to_string(row.line.size()) + " bytes";
        EXPECT_EQ(firmware.console(), row.cut ? messages({complaint}) : "");
        free_pool(line);
    }
}

TEST(tokens, split_at_blanks_and_the_first_equals_sign_and_lose_their_quotes)
{
    // Just one pair of quotes is removed, around a whole token or a whole value; quotes further
    // inside stay. An equals sign in first place belongs to the name. The byte 0xa0 counts as a
    // blank, so the UTF-8 form of U+00E0 is split in its middle.
    const std::pair<std::string, std::string> rows[] = {
        {" a=\"b c\" \t d", "[a|b c][d]"},
        {"\"x y\" \"p=q r\"", "[x y][p|q r]"},
        {"=a=b=c e=", "[=a|b=c][e|]"},
        {"a\"b c\"d e=f\"g\"", "[a\"b c\"d][e|f\"g\"]"},
        {"\u00e0b", "[\xc3][b]"},
        {"a=\"", "[a|]"},
        {"\"", "[]"},
    };
    // Copies each line, because the splitter writes terminators into it.
    for (auto [line, expected] : rows) {
        std::string found;
        for (char* next = skip_blanks(line.data()); *next != '\0';) {
            const char* param = nullptr;
            const char* value = nullptr;
            // Returns the start of the next token with the blanks before it skipped, which is why
            // the loop needs to test only for the end of the string. A null value means there was
            // no equals sign, unlike an empty one.
            next = split_next_token(next, param, value);
            found += "["s + param + (value != nullptr ? "|"s + value : "") + "]";
        }
        EXPECT_EQ(found, expected);
    }
}

TEST(options, the_last_token_to_write_a_flag_wins)
{
    // The number is the message threshold: 7 by default, 4 after quiet, 10 after efi=debug. Values
    // of plain flags are ignored, so noinitrd=0 sets it. Each efi= token writes novamap and
    // nochunk anew, so an empty one clears them, but it touches the PCI flag only when that is
    // named; there the "no_" form wins in either order. Only a bare "--" ends parsing.
    const std::pair<const char*, std::string> rows[] = {
        {nullptr, "7"},
        {"quiet=no noinitrd=0 nokaslr=0", "4 noinitrd"},
        {"Quiet quietly efi video efi=novamap=1,xdebug", "7"},
        {"quiet efi=,,debug,novamap,nochunk", "10 novamap nochunk"},
        {"efi=debug,novamap,nochunk,disable_early_pci_dma quiet efi=", "4 pci"},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", "7"},
        {"--=1 quiet -- efi=debug", "4"},
        {"video=vesafb:auto", "7"},
        {"video=\"efifb:auto\"", "7 video"},
    };
    for (const auto& [line, expected] : rows) {
        const checked_firmware firmware;
        EXPECT_EQ(apply_command_line_options(line), status::success);
        EXPECT_EQ(std::to_string(message_threshold) + (noinitrd ? " noinitrd" : "") + (novamap ? " novamap" : "")
                + (nochunk ? " nochunk" : "") + (disable_early_pci_dma ? " pci" : "")
                + (video_option.kind == video_kind::automatic ? " video" : ""),
            expected);
    }
}

TEST(options, restore_the_two_flags_that_nothing_else_changes)
{
    const checked_firmware firmware;
    // Both start opposite to the state expected at the end, or the test would pass without any
    // parsing.
    nokaslr = false;
    efi_option_reset_flag = true;
    EXPECT_FALSE(query_efi_option_reset_flag());
    EXPECT_EQ(apply_command_line_options("nokaslr=0 efi="), status::success);
    EXPECT_TRUE(nokaslr && query_efi_option_reset_flag());
}

TEST(video_option, keeps_the_last_sound_item)
{
    using fields = std::array<int, 5>; // kind, mode or width, height, layout, depth
    // A malformed item is skipped and the one before it stands, yet "mode=" is sound and means 0.
    // Numbers of modes may be octal or hexadecimal, sizes are decimal. "auto" and "list" change
    // the kind alone and leave older fields in place. The depth is kept in 8 bits: 280 - 256 = 24.
    const std::pair<const char*, fields> rows[] = {
        {"mode=0x10", {1, 16, 0, 0, 0}},
        {"mode=010,mode=0x,mode=3k", {1, 8, 0, 0, 0}},
        {"mode=5,mode=", {1, 0, 0, 0, 0}},
        {"auto,0800x600", {2, 800, 600, -1, 0}},
        {"800x600-16,1x2-rgb", {2, 1, 2, 0, 0}},
        {"800x600-bgr,auto", {3, 800, 600, 1, 0}},
        {"800x600-280", {2, 800, 600, -1, 24}},
        {"mode=3,list", {4, 3, 0, 0, 0}},
        {"1024X768,1024x,x768,1024x768-,1024x768-rgbx,auto2,listing,,", {0, 0, 0, 0, 0}},
    };
    for (const auto& [text, expected] : rows) {
        // Needed for each row, as rejected items leave the previous request untouched.
        video_option = {};
        parse_video_option(text);
        const auto& [kind, width, height, layout, depth] = video_option;
        EXPECT_EQ((fields{int(kind), int(width), int(height), int(layout), depth}), expected) << text;
    }
}

TEST(ctype, classes_follow_latin_1)
{
    // The samples sit where classes change, such as F and G or 0xde and 0xdf. 0xa0 has the same
    // classes as a space, which is why the tokenizer splits there.
    for (const auto& [character, classes] :
        std::map<uint8_t, uint8_t>{{0x00, 0x08}, {'\r', 0x28}, {' ', 0xa0}, {'9', 0x04}, {'F', 0x41}, {'G', 0x01},
            {'a', 0x42}, {'~', 0x10}, {0x9f, 0x00}, {0xa0, 0xa0}, {0xd7, 0x10}, {0xde, 0x01}, {0xdf, 0x02}})
        EXPECT_EQ(ctype_table[character], classes) << int{character};
}

TEST(numbers, are_read_as_far_as_their_base_allows)
{
    const auto read = [](auto parser, const char* text, auto... base) {
        const char* end = nullptr;
        const auto value = parser(text, &end, base...);
        return std::to_string(value) + "|" + end;
    };
    // "0x" counts as a prefix in base 0 only if a hexadecimal digit follows, but base 16 skips it
    // regardless. No letter after f is a digit, even in base 36. Overflow wraps: 2^64 + 1 reads as
    // 1, and 0x100000005 keeps its low 32 bits, 5.
    const std::pair<std::string, std::string> rows[] = {
        {read(string_to_u64, "0X1fg", 0), "31|g"},
        {read(string_to_u64, "019", 0), "1|9"},
        {read(string_to_u64, "0xg", 0), "0|xg"},
        {read(string_to_u64, "0xg", 16), "0|g"},
        {read(string_to_u64, "0x1", 10), "0|x1"},
        {read(string_to_u64, "fg", 36), "15|g"},
        {read(string_to_u64, "18446744073709551617", 0), "1|"},
        {read(string_to_long, "-0x100000005,", 0), "-5|,"},
        {read(parse_size, "4K,"), "4096|,"},
        {read(parse_size, "3e"), std::to_string(3ULL << 60) + "|"},
        {read(parse_size, "2X"), "2|X"},
        {read(parse_size, "2"), "2|"},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}

TEST(numbers, lists_expand_ranges_and_stay_inside_their_array)
{
    // Slot 0 receives the count and is written even when nints is 0, which only counts. Otherwise
    // nints includes that slot, so 3 leaves room for two numbers. A range stops when the array is
    // full, with the rest starting at its upper bound. A falling range such as 7-5 ends the parse:
    // 7 is stored but not counted.
    const struct {
        const char* text;
        int32_t nints;
        std::vector<int32_t> ints;
        const char* rest;
    } rows[] = {
        {"1,-2,0x3 z", 5, {3, 1, -2, 3, 0}, " z"},
        {"1,5-7,9", 6, {5, 1, 5, 6, 7, 9}, ""},
        {"1,5-7,9", 0, {5}, ""},
        {"1,2,3", 3, {2, 1, 2}, "3"},
        {"-2147483648-2147483647", 3, {2, INT32_MIN, INT32_MIN + 1}, "2147483647"},
        {"4,7-5", 4, {1, 4, 7, 0}, "5"},
        {"-x", 2, {0, 0}, "x"},
    };
    for (const auto& row : rows) {
        // Has exactly the expected length, so slots the parser leaves alone must still be 0.
        std::vector<int32_t> ints(row.ints.size());
        EXPECT_STREQ(parse_int_list(row.text, row.nints, ints.data()), row.rest);
        EXPECT_EQ(ints, row.ints) << row.text;
    }
}

} // namespace
