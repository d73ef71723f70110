// A kernel that does nothing but report what it was handed, a "name: value" to a line.

#include "common/address.h"
#include "common/bytes.h"
#include "common/devicetree.h"
#include "common/processor.h"
#include "demo/print.h"
#include "demo/runtime.h"
#include "demo/screen.h"
#include "uefi/firmware/config_tables.h"

#include <cstring>
#include <span>

extern "C" uint32_t read_hvbar();

// As entry.S pushes it.
struct handed {
    uint32_t r0;
    uint32_t r1;
    const void* r2;
    // Where this kernel lies; call_runtime_service derives its base from it.
    uintptr_t address;
    uint32_t timer_ticks;
};

namespace {

constexpr uint32_t mode_svc = 0x13;
constexpr uint32_t sctlr_c = 1U << 2;
constexpr uint32_t sctlr_i = 1U << 12;

void report_processor(const handed& boot)
{
    const auto [cpsr, control] = read_processor_state();
    // HSCTLR and SCTLR keep these three bits at the same places, so one lambda reads either.
    const auto state = [bits = control](uint32_t bit) { return (bits & bit) != 0 ? "on" : "off"; };

    print("address: %#p\n", boot.address);
    print("r0: %#p\nr1: %#p\nr2: %#p\n", boot.r0, boot.r1, boot.r2);
    print("mode: %s\n", is_hyp_mode(cpsr) ? "hypervisor" : (cpsr & psr_mode) == mode_svc ? "supervisor" : "other");
    print("cpsr: %#p\n", cpsr);
    print("MMU: %s\ndata cache: %s\ninstruction cache: %s\n", state(sctlr_m), state(sctlr_c), state(sctlr_i));
    // HVBAR belongs to hypervisor mode; reading it from supervisor mode is an undefined
    // instruction.
    if (is_hyp_mode(cpsr))
        print("hvbar: %#p\n", read_hvbar());
    if (boot.timer_ticks != 0)
        print("timer ticks: %u\n", boot.timer_ticks);
}

// Accepts at least one character and a closing NUL. A control character or an inner NUL fails, so
// a list of several strings is shown by its size. A length of 1 or less is refused without reading
// `value`.
bool is_text(const char* value, int length)
{
    for (int i = 0; i < length - 1; ++i) {
        if (value[i] < ' ')
            return false;
    }
    return length > 1 && value[length - 1] == '\0';
}

// Of a number of one or two cells; 0 for anything else.
uint32_t low_cell(const void* value, int length)
{
    // Cells are big-endian with the high one first, so the last four bytes count: 00 00 00 01 80
    // 00 00 00 gives 0x80000000. A property that libfdt cannot find has a negative length and
    // gives 0 without a read.
    return length == 4 || length == 8 ? read_be32(static_cast<const char*>(value) + length - 4) : 0;
}

// Of other values only the size is shown: some of them are secret seeds.
void report_chosen(const void* tree, int chosen)
{
    // Without a /chosen node the offset is negative; libfdt answers that with a negative error,
    // and the loop ends before it starts.
    for (int at = fdt_first_property_offset(tree, chosen); at >= 0; at = fdt_next_property_offset(tree, at)) {
        const char* name = nullptr;
        int length = 0;
        const auto* const value = static_cast<const char*>(fdt_getprop_by_offset(tree, at, &name, &length));
        if (strstr(name, "orvex,") == name)
            print("/chosen/%s: %#p\n", name, low_cell(value, length));
        else if (strstr(name, "seed") == nullptr && is_text(value, length))
            print("/chosen/%s: %s\n", name, value);
        else
            print("/chosen/%s: %d bytes\n", name, length);
    }
}

void report_table(const configuration_table& entry)
{
    // The names lie inside the table instead of behind pointers. The longest has 19 characters and
    // a NUL, which fills the 20.
    static constexpr struct {
        guid id;
        char name[20];
    } known[] = {
        {devicetree_table_guid, "firmware devicetree"},
        {framebuffer_info_table_guid, "framebuffer"},
        {memreserve_table_guid, "memory reservation"},
        {processor_mode_table_guid, "processor mode"},
        {random_seed_table_guid, "random seed"},
        {tpm_log_table_guid, "TPM event log"},
    };

    const guid& id = entry.vendor_guid;
    print("table %08x-%04x-%04x", id.data1, id.data2, id.data3);
    // Dashes go before bytes 0 and 2, so the bytes 1 to 8 come out as -0102-030405060708.
    for (size_t i = 0; i < sizeof id.data4; ++i)
        print(i == 0 || i == 2 ? "-%02x" : "%02x", id.data4[i]);
    print(": %#p", entry.vendor_table);
    for (const auto& table : known) {
        if (id == table.id)
            print(" %s", table.name);
    }
    print("\n");
}

void report_firmware(const void* tree, int chosen, uintptr_t kernel)
{
    const auto number = [&](const char* name) {
        int length = 0;
        const void* const value = fdt_getprop(tree, chosen, name, &length);
        return low_cell(value, length);
    };
    // A missing property reads as 0 and so gives a null pointer here, which ends the firmware
    // report.
    const auto* const table = pointer_to<const efi_system_table>(number("orvex,uefi-system-table"));
    if (table == nullptr)
        return;

    const descriptor_range map(pointer_to<memory_descriptor>(number("orvex,uefi-mmap-start")),
        number("orvex,uefi-mmap-size"), number("orvex,uefi-mmap-desc-size"));
    // The system table holds this array's virtual address, which is not mapped yet, so the memory
    // map translates it first. Each entry's vendor_table is used as it stands.
    const auto* const entries = pointer_to<configuration_table>(physical_address(map, table->configuration_tables));
    for (const configuration_table& entry : std::span(entries, table->number_of_table_entries)) {
        report_table(entry);
        if (entry.vendor_guid == framebuffer_info_table_guid)
            draw_quarters(*static_cast<framebuffer_info_table*>(entry.vendor_table));
    }
    // This comes last because it leaves the MMU on with only the runtime regions and the 24 MiB
    // from the kernel's base mapped; the devicetree may be out of reach then. Hypervisor mode has
    // a different page table format, so it is left out.
    if (!is_hyp_mode(read_cpsr()))
        call_runtime_service(*table, map, kernel);
}

} // namespace

extern "C" void kernel_main(const handed& boot)
{
    print("\nOrvex demo kernel\n");
    report_processor(boot);
    // r2 can hold something other than a devicetree, so the header is checked before any field is
    // used.
    if (boot.r2 != nullptr && fdt_check_header(boot.r2) == 0) {
        print("devicetree: %u bytes\n", fdt_totalsize(boot.r2));
        const int chosen = fdt_path_offset(boot.r2, "/chosen");
        report_chosen(boot.r2, chosen);
        report_firmware(boot.r2, chosen, boot.address);
    }
    print("End of report\n");
}
