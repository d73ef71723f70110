/*
 * Picks the loader's own options out of the command line and records them in globals.
 * apply_command_line_options makes a private copy, and apply_tokens walks it token by token,
 * passing "efi=" lists to apply_efi_list and "video=efifb:" lists to parse_video_option. Nothing
 * resets the globals first, so a second call builds on the results of the one before.
 */
#include "uefi/options/options.h"

#include "uefi/firmware/services.h"
#include "uefi/options/command_line.h"
#include "uefi/options/tokens.h"
#include "uefi/options/video.h"
#include "uefi/text/message.h"

#include <cstring>

bool noinitrd = false;
bool novamap = false;
bool disable_early_pci_dma = false;
bool nokaslr = true;
bool nochunk = false;
bool efi_option_reset_flag = false;

namespace {

void apply_efi_list(const char* list)
{
    // Assigned rather than only set, so a later "efi=" token without the word clears it:
    // "efi=novamap efi=debug" leaves novamap false.
    nochunk = option_list_contains(list, "nochunk");
    novamap = option_list_contains(list, "novamap");
    efi_option_reset_flag = false;
    if (option_list_contains(list, "disable_early_pci_dma"))
        disable_early_pci_dma = true;
    // Tested after its opposite, so this form wins when one list holds both, whatever their order.
    if (option_list_contains(list, "no_disable_early_pci_dma"))
        disable_early_pci_dma = false;
    if (option_list_contains(list, "debug"))
        message_threshold = debug_threshold;
}

void apply_tokens(char* line)
{
    static constexpr char our_framebuffer[] = "efifb:";

    for (char* position = skip_blanks(line); *position != '\0';) {
        const char* param = nullptr;
        const char* value = nullptr;
        position = split_next_token(position, param, value);
        // Captures `param` by value, so it has to be created after the split has set it.
        const auto is = [param](const char* name) { return strcmp(param, name) == 0; };

        // A bare "--" ends the options that are looked at here; "--=x" does not.
        if (is("--") && value == nullptr)
            return;
        if (is("nokaslr"))
            nokaslr = true;
        else if (is("quiet"))
            message_threshold = quiet_threshold;
        else if (is("noinitrd"))
            noinitrd = true;
        else if (is("efi") && value != nullptr)
            apply_efi_list(value);
        else if (is("video") && value != nullptr && has_prefix(value, our_framebuffer))
            parse_video_option(value + strlen(our_framebuffer));
    }
}

} // namespace

bool query_efi_option_reset_flag()
{
    return !efi_option_reset_flag;
}

status apply_command_line_options(const char* command_line)
{
    if (command_line == nullptr)
        return status::success;

    // The tokenizer cuts up what it reads.
    const size_t length = strnlen(command_line, longest_command_line);
    char* copy = nullptr;
    if (const status allocated = allocate_pool(copy, length + 1); failed(allocated))
        return allocated;
    memcpy(copy, command_line, length);
    copy[length] = '\0';

    apply_tokens(copy);
    // Nothing points into the copy any more: the flags are plain values, and parse_video_option
    // stores only parsed numbers.
    free_pool(copy);
    return status::success;
}
