// Load options, through their conversion, the option parser and the search for files.

#include "tests/fuzz/target.h"
#include "tests/support/fake_firmware.h"
#include "uefi/firmware/services.h"
#include "uefi/memory/pages.h"
#include "uefi/options/command_line.h"
#include "uefi/options/options.h"
#include "uefi/platform/files.h"

#include <cstring>

void try_input(std::span<const uint8_t> input)
{
    fake_firmware firmware;
    firmware.files = {{u"a", {std::string(3000, 'a')}}, {u"", {}}};
    firmware.image.load_options = reinterpret_cast<const char16_t*>(input.data());
    firmware.image.load_options_size = input.size();

    int32_t size = 0;
    char* const line = command_line_from_load_options(&firmware.image, &size);
    // The size counts the terminating zero, so a line has at most 1023 characters.
    expect(size <= 1024 && strlen(line) < static_cast<size_t>(size));
    expect(!failed(apply_command_line_options(line)));
    free_pool(line);

    uint32_t address = 0;
    uint32_t loaded = 0;
    // A failed load is acceptable. Both results start at 0, so the release below has defined
    // values even if nothing was loaded.
    ignore(load_files_from_option(&firmware.image, u"dtb=", 8, anywhere, anywhere, &address, &loaded));
    ignore(free_sized_pages(loaded, address));
    // Whatever the options were, all pages and pool blocks must have been given back by now.
    expect(firmware.faults.empty() && firmware.claim().empty());
}
