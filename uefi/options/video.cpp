/*
 * Parses the list after "video=efifb:" into video_option. The take_ helpers share one text cursor,
 * which each moves past what it recognises, and parse_item tries the forms in turn on a working
 * copy of the request. parse_video_option stores that copy only if the item was understood to its
 * end.
 */
#include "uefi/options/video.h"

#include "uefi/options/ctype.h"
#include "uefi/options/numbers.h"
#include "uefi/options/tokens.h"

#include <cstring>

video_request video_option{};

namespace {

bool take_word(const char*& text, const char* word)
{
    if (!has_prefix(text, word))
        return false;
    text += strlen(word);
    return true;
}

template <typename T>
bool take_decimal(const char*& text, T& value)
{
    if (!is_digit(*text))
        return false;
    value = static_cast<T>(string_to_u64(text, &text, 10));
    return true;
}

bool take_resolution(const char*& text, video_request& request)
{
    // The request starts as a copy of the option so far. Without this reset,
    // "800x600-rgb,1024x768" would still ask for rgb.
    request.pixel_format = any_layout;
    request.depth = any_depth;
    if (!take_decimal(text, request.mode_or_width) || !take_word(text, "x") || !take_decimal(text, request.height))
        return false;

    // Both names are tried before the bare "-", which would swallow the dash and then insist on
    // digits, as in "1024x768-32".
    if (take_word(text, "-rgb"))
        request.pixel_format = pixel_layout::rgb;
    else if (take_word(text, "-bgr"))
        request.pixel_format = pixel_layout::bgr;
    else if (take_word(text, "-"))
        return take_decimal(text, request.depth);
    return true;
}

// May leave `request` half written when it fails.
bool parse_item(const char* text, video_request& request)
{
    if (take_word(text, "mode=")) {
        request.kind = video_kind::mode_number;
        request.mode_or_width = static_cast<uint32_t>(string_to_u64(text, &text, automatic_base));
    } else if (take_word(text, "auto")) {
        request.kind = video_kind::automatic;
    } else if (take_word(text, "list")) {
        request.kind = video_kind::list;
    } else if (take_resolution(text, request)) {
        request.kind = video_kind::resolution;
    } else {
        return false;
    }
    // Rejects leftovers: "autox" matches "auto" but stops at the 'x'.
    return is_item_end(*text);
}

} // namespace

void parse_video_option(const char* list)
{
    for (; *list != '\0'; list = next_list_item(list)) {
        // A failed parse may have changed `request`, so video_option is assigned only after
        // success.
        if (video_request request = video_option; parse_item(list, request))
            video_option = request;
    }
}
