#include "tests/support/fake_firmware.h"

#include "startup/uefi_entry.h"
#include "uefi/firmware/variables.h"
#include "uefi/handover/runtime_map.h"
#include "uefi/options/options.h"
#include "uefi/options/video.h"
#include "uefi/text/message.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

fake_firmware* current_firmware = nullptr;

// To the loader this is constant, and need not be aligned.
uint8_t writable_size_word[4] asm("payload_size_word");

namespace {

// A tuple of references, so assigning to it writes the globals themselves. A global that is not
// listed here keeps its value from one test to the next.
auto loader_globals()
{
    return std::tie(message_threshold, noinitrd, novamap, disable_early_pci_dma, nokaslr, nochunk,
        efi_option_reset_flag, video_option, runtime_map_identity);
}

// Passing by value turns the references into copies, which later changes to the globals do not
// reach.
const auto globals_at_load = std::apply([](auto... values) { return std::tuple(values...); }, loader_globals());

// It stays mapped from one firmware to the next, or the allocator might move in.
void clear_ram()
{
    static bool is_ours = false;
    void* const wanted = pointer_to<void>(ram);
    // The first mapping must not replace anything that is already there. Later ones replace our
    // own, which drops the old contents and makes all pages inaccessible again.
    const int placement = std::exchange(is_ours, true) ? MAP_FIXED : MAP_FIXED_NOREPLACE;
    // Compared with the wanted address and not just with MAP_FAILED, since a kernel that does not
    // know the flag may place the mapping elsewhere. Pages start without access, and retype opens
    // them as they are allocated.
    if (mmap(wanted, ram_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | placement, -1, 0) != wanted)
        throw std::runtime_error("the fake firmware's RAM is taken");
}

status output_string(simple_text_output_protocol* /*self*/, const char16_t* text)
{
    // Kept before the call can fail, so a test sees the text either way.
    current_firmware->chunks.emplace_back(text);
    return current_firmware->enter("OutputString");
}

status install_configuration_table(const guid* id, void* table)
{
    const status result = current_firmware->enter("InstallConfigurationTable", table != nullptr ? "" : "null");
    // A removal takes effect even if the call is to fail, but a new table is installed only on
    // success.
    if (!failed(result) || table == nullptr)
        current_firmware->install(*id, table);
    return result;
}

status exit_boot_services(handle image, size_t map_key)
{
    fake_firmware& firmware = *current_firmware;
    if (const status injected = firmware.enter("ExitBootServices"); failed(injected))
        return injected;
    firmware.require(image == firmware.image_handle(), "the exit takes the image's handle");
    // The key has to be that of the current map. If the map is read at key 5 and a pool allocation
    // then makes it 6, an exit with 5 is refused and boot services stay available for another try.
    firmware.exited = map_key == firmware.map_key;
    return firmware.exited ? status::success : status::invalid_parameter;
}

status set_virtual_address_map(size_t size, size_t desc_size, uint32_t desc_ver, memory_descriptor* map)
{
    fake_firmware& firmware = *current_firmware;
    firmware.require(firmware.exited && desc_size == firmware.desc_size && desc_ver == 1,
        "the virtual map comes after the exit, in the firmware's own format");
    // A copy of the raw bytes, since the loader's buffer may be gone when the test looks.
    firmware.virtual_map.assign(reinterpret_cast<char*>(map), size);
    return firmware.enter("SetVirtualAddressMap");
}

status get_variable(const char16_t* name, const guid* vendor, uint32_t* attributes, size_t* size, void* data)
{
    const std::u16string_view wanted = name;
    if (const status injected = current_firmware->enter("GetVariable"); failed(injected))
        return injected;

    const auto found = current_firmware->variables.find(name);
    // The name decides which vendor a variable belongs to. Asking with the other guid finds
    // nothing, even if the name exists.
    const guid& owner = wanted.starts_with(u"Mok") ? mok_variable_guid : global_variable_guid;
    if (found == current_firmware->variables.end() || *vendor != owner)
        return status::not_found;

    const auto& [value, its_attributes] = found->second;
    // The needed size is stored in either case. A buffer that is too small gets neither data nor
    // attributes.
    if (std::exchange(*size, value.size()) < value.size())
        return status::buffer_too_small;
    value.copy(static_cast<char*>(data), value.size());
    if (attributes != nullptr)
        *attributes = its_attributes;
    return status::success;
}

} // namespace

fake_firmware::fake_firmware()
{
    static simple_text_output_protocol console_out{nullptr, output_string};
    static runtime_services runtime{};
    static boot_services boot{};
    runtime.set_virtual_address_map = set_virtual_address_map;
    runtime.get_variable = get_variable;
    boot.install_configuration_table = install_configuration_table;
    boot.exit_boot_services = exit_boot_services;
    provide_memory_services(boot);
    provide_device_services(boot);

    memcpy(&system.header.signature, "IBI SYST", sizeof system.header.signature);
    system.con_in = fake_keyboard();
    system.con_out = &console_out;
    system.boot = &boot;
    system.runtime = &runtime;
    // The address of `files` is the handle for which find_interface offers the file system.
    image.device_handle = reinterpret_cast<handle>(&files);

    clear_ram();
    current_firmware = this;
    system_table = &system;
    loader_globals() = globals_at_load;
    set_kernel_size(mib);
}

fake_firmware::~fake_firmware()
{
    current_firmware = nullptr;
    system_table = nullptr;
}

void fake_firmware::set_load_options(std::u16string_view options)
{
    // Holds exactly the options and no terminator, so that AddressSanitizer notices a loader that
    // reads on.
    load_options = std::vector<char16_t>(options.begin(), options.end());
    image.load_options = load_options.data();
    // Counted in bytes: the five characters of u"quiet" give 10.
    image.load_options_size = load_options.size() * sizeof(char16_t);
}

void fake_firmware::set_kernel_size(uint32_t size)
{
    memcpy(writable_size_word, &size, sizeof size);
}

void fake_firmware::add_table(const guid& id, const std::string& content)
{
    void* const block = memcpy(allocate(content.size(), memory_type::loader_data), content.data(), content.size());
    install(id, block);
}

void fake_firmware::fail(const std::string& service, status result, int nth)
{
    // Wraps the hook that was there, so several failures can be set up side by side. `mutable`
    // lets the lambda count down its own copy of `nth`.
    before_call = [=, others = before_call](const std::string& called) mutable {
        // Asked on every call, even one that fails here, so that the counts of earlier hooks stay
        // right.
        const status otherwise = others(called);
        // Counts down on matching names only. With nth = 2 the first call leaves 1 and passes, the
        // second reaches 0 and fails, and later ones go below 0 and pass.
        return called == service && --nth == 0 ? result : otherwise;
    };
}

std::string fake_firmware::console() const
{
    std::string text;
    for (const std::u16string& chunk : chunks)
        text.append(chunk.begin(), chunk.end());
    std::erase(text, '\r');
    return text;
}

strings fake_firmware::calls_to(const std::string& prefix) const
{
    strings matching = calls;
    // Matches from the start of the record: "AllocateP" finds both pages and pool, "AllocatePool
    // 64" begins with one size.
    std::erase_if(matching, [&](const std::string& call) { return !call.starts_with(prefix); });
    return matching;
}

// Empty unless it is installed, and fills a pool block of that type.
std::string fake_firmware::table(const guid& id, memory_type type) const
{
    const auto block = pool.find(find_config_table(id));
    if (block == pool.end() || block->second.type != type)
        return "";
    return {block->second.bytes.begin(), block->second.bytes.end()};
}

strings fake_firmware::claim()
{
    // The parentheses matter: they make one entry per open handle, where braces would list
    // elements.
    strings held(std::exchange(open_handles, 0), "open handle");
    for (auto& [address, block] : pool) {
        const bool installed = std::any_of(tables.begin(), tables.end(),
            [content = address](const configuration_table& entry) { return entry.vendor_table == content; });
        // An empty name marks a block as claimed, so a second claim does not report it again.
        if (!installed && !block.name.empty())
            held.push_back(std::exchange(block.name, ""));
    }
    for (fake_region& region : regions) {
        if (region.type == memory_type::loader_data) {
            held.push_back(std::to_string(region.size / page_size) + " pages");
            // Another type keeps the pages allocated but hides them from the next claim. From here
            // on free_pages refuses them too.
            region.type = memory_type::acpi_reclaim;
        }
    }
    // Pool blocks come in the order of their addresses, which differ from run to run.
    std::sort(held.begin(), held.end());
    return held;
}

status fake_firmware::enter(const std::string& service, const std::string& arguments)
{
    require(!exited || service == "SetVirtualAddressMap", service + " is gone after the exit");
    // Logged before the hook decides, so failed calls are in the list as well.
    calls.push_back(arguments.empty() ? service : service + " " + arguments);
    return before_call(service);
}

void fake_firmware::require(bool condition, const std::string& rule)
{
    if (!condition)
        faults.push_back(rule);
}

void* fake_firmware::allocate(size_t size, memory_type type)
{
    // Filled with something other than zero, so that a loader which forgets to initialise a block
    // is noticed.
    constexpr char rubbish = 0x5a;
    std::vector<char> bytes(size, rubbish);
    void* const address = bytes.data();
    // Moving a vector hands over its buffer, so the address taken above stays valid and can be the
    // key.
    pool[address] = {std::move(bytes), type};
    ++map_key;
    return address;
}

void fake_firmware::install(const guid& id, void* content)
{
    // Leaves one entry per guid at most: a new table replaces the old one, and null just removes
    // it.
    std::erase_if(tables, [&](const configuration_table& entry) { return entry.vendor_guid == id; });
    if (content != nullptr)
        tables.push_back({id, content});
    // The vector may have moved its elements, so the system table is brought up to date after each
    // change.
    system.configuration_tables = tables.data();
    system.number_of_table_entries = tables.size();
}

uint32_t read_cpsr()
{
    return current_firmware->processor.cpsr;
}

// Hypervisor mode's is the one that matters there, so SCTLR then holds something else.
uint32_t read_sctlr()
{
    return is_hyp_mode(read_cpsr()) ? 0 : current_firmware->processor.control;
}

uint32_t read_hsctlr()
{
    current_firmware->require(is_hyp_mode(read_cpsr()), "HSCTLR is undefined outside hypervisor mode");
    return current_firmware->processor.control;
}

uint32_t read_id_mmfr0()
{
    return current_firmware->id_mmfr0;
}

void startup_from_uefi(uint32_t destination, const void* devicetree, uint32_t devicetree_size)
{
    current_firmware->require(current_firmware->exited, "the start-up runs after the exit");
    // Unwinds through the loader back to the test, which finds the arguments in the exception.
    throw kernel_entry{destination, devicetree, devicetree_size};
}
