/*
 * Reads one-byte firmware variables and derives from them whether Secure Boot is in force. It
 * counts as enabled when SecureBoot reads as nonzero, the machine is not in setup mode, and no
 * volatile MokSBStateRT switches it off.
 */
#include "uefi/platform/secure_boot.h"

#include "uefi/firmware/system_table.h"
#include "uefi/firmware/variables.h"
#include "uefi/text/message.h"

namespace {

status read_byte(const char16_t* name, const guid& vendor, uint8_t& value, uint32_t* attributes = nullptr)
{
    size_t size = sizeof value;
    return system_table->runtime->get_variable(name, &vendor, attributes, &size, &value);
}

bool in_setup_mode()
{
    uint8_t setup_mode = 0;
    // When the read fails the value stays 0, which counts as not being in setup mode.
    ignore(read_byte(u"SetupMode", global_variable_guid, setup_mode));
    return setup_mode == 1;
}

// Only a volatile variable comes from this very boot. A stored one could have been left by any earlier kernel.
bool switched_off_by_first_stage()
{
    // A variable that is absent or unreadable switches nothing off.
    uint8_t switched_off = 0;
    uint32_t attributes = 0;
    return !failed(read_byte(u"MokSBStateRT", mok_variable_guid, switched_off, &attributes))
        && (attributes & variable_non_volatile) == 0 && switched_off == 1;
}

} // namespace

secure_boot_state query_secure_boot_state()
{
    uint8_t secure_boot = 0;
    const status read = read_byte(u"SecureBoot", global_variable_guid, secure_boot);
    // Absence is an answer, namely disabled. Any other failure leaves the question open and is
    // reported as undetermined.
    if (read == status::not_found)
        return secure_boot_state::disabled;
    if (failed(read)) {
        print_message(LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_state::undetermined;
    }

    if (in_setup_mode() || secure_boot == 0 || switched_off_by_first_stage())
        return secure_boot_state::disabled;
    print_message(LEVEL_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_state::enabled;
}
