/*
 * Saves the CPSR and SCTLR in a record from the pool and publishes that record as a configuration
 * table. The exit values are written later into the same record through the global pointer, so the
 * installation must have succeeded before record_exit_processor_mode runs.
 */
#include "uefi/platform/processor_mode.h"

#include "common/processor.h"
#include "uefi/firmware/services.h"
#include "uefi/text/message.h"

processor_mode_record* active_mode_record = nullptr;

namespace {

bool has_lpae()
{
    // The field has four bits, so 8 to 15 stand for negative values: 5 passes, while 3 and 15 do
    // not.
    constexpr uint32_t long_descriptors = 5;
    constexpr uint32_t first_negative = 8; // ID fields are signed
    const uint32_t vmsa = read_id_mmfr0() & mmfr0_vmsa;
    return vmsa >= long_descriptors && vmsa < first_negative;
}

status publish_if_supported(processor_mode_record* record)
{
    if (const status installed = install_configuration_table(processor_mode_table_guid, record); failed(installed)) {
        print_message(LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
        return installed;
    }
    if (!has_lpae()) {
        print_message(LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
        // The caller frees the record after a failure, so the table has to go first, or the
        // firmware's list would still point at it.
        remove_configuration_table(processor_mode_table_guid);
        return status::unsupported;
    }
    return status::success;
}

} // namespace

status install_processor_mode_table()
{
    const auto [cpsr, control] = read_processor_state();
    print_message(LEVEL_INFO "Entering in %s mode with MMU %sabled\n", is_hyp_mode(cpsr) ? "HYP" : "SVC",
        (control & sctlr_m) != 0 ? "en" : "dis");

    if (const status allocated = allocate_pool(active_mode_record, sizeof *active_mode_record); failed(allocated)) {
        print_message(LEVEL_ERROR "ERROR: allocate_pool() failed\n");
        return allocated;
    }
    // The entry half is filled in before the record is published. The exit half has no meaning
    // until record_exit_processor_mode has run.
    active_mode_record->entry_cpsr = cpsr;
    active_mode_record->entry_sctlr = control;

    const status result = publish_if_supported(active_mode_record);
    if (failed(result))
        free_pool(active_mode_record);
    return result;
}

void record_exit_processor_mode()
{
    const auto [cpsr, control] = read_processor_state();
    active_mode_record->exit_cpsr = cpsr;
    active_mode_record->exit_sctlr = control;
}
