// The one firmware, and processor, that all host tests and fuzzers run the loader on.
//
// It keeps a real memory map and knows what is allocated and open. Breaking its rules is recorded in `faults`; touching
// memory that is not allocated is left to AddressSanitizer. Making one puts the loader's globals back as at load.
#pragma once

#include "common/address.h"
#include "common/processor.h"
#include "uefi/firmware/graphics_output.h"
#include "uefi/firmware/loaded_image.h"
#include "uefi/firmware/system_table.h"
#include "uefi/firmware/tcg2.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using strings = std::vector<std::string>;

constexpr uint32_t ram = 0x80000000; // Pages here are real. Others may be in the map, as long as nobody touches them.
constexpr uint32_t ram_size = 128 * mib;
constexpr auto device_error = status{0x80000007};

struct fake_region {
    memory_type type;
    uint64_t start;
    uint64_t size;
    uint64_t attribute = 0;
};

inline fake_region free_region(uint64_t start, uint64_t size)
{
    return {memory_type::conventional, start, size};
}

inline fake_region runtime_region(uint64_t start, uint64_t size)
{
    return {memory_type::runtime_services_data, start, size, memory_descriptor::runtime_attribute};
}

struct fake_file {
    std::string content;
    std::optional<uint64_t> claimed_size{};
};

struct fake_variable {
    std::string value;
    uint32_t attributes = 0;
};

struct fake_display {
    std::vector<graphics_mode_info> modes;
    uint32_t current = 0;
    bool is_console = false;
    uint64_t base = 0x10000000;
};

struct fake_pci_device {
    size_t bus;
    uint16_t kind;
    uint16_t command;
    bool connected = true;
};

struct fake_event_log {
    uint64_t location;
    uint64_t last_entry;
};

// What startup_from_uefi throws, in place of never returning.
struct kernel_entry {
    uint32_t destination;
    const void* devicetree;
    uint32_t devicetree_size;
};

struct fake_firmware {
    fake_firmware();
    ~fake_firmware();
    fake_firmware(const fake_firmware&) = delete;
    fake_firmware& operator=(const fake_firmware&) = delete;

    // The machine, for a test to shape.
    processor_state processor{.cpsr = 0x1d3, .control = 0x00c5187d};
    uint32_t id_mmfr0 = 0x10201105;
    std::vector<fake_region> regions{free_region(ram, ram_size)};
    size_t desc_size = 48;
    std::map<std::u16string, fake_file> files;
    size_t longest_read = SIZE_MAX;
    std::optional<std::string> initrd;
    std::map<std::u16string, fake_variable> variables;
    std::deque<fake_display> displays;
    std::deque<fake_pci_device> pci_devices;
    bool has_rng = false; // It gives 'R' bytes for the raw algorithm and 'D' for the default one.
    bool key_is_pressed = false;
    std::map<event_log_format, fake_event_log> event_logs;

    void set_load_options(std::u16string_view options); // without a NUL
    static void set_kernel_size(uint32_t size);
    void add_table(const guid& id, const std::string& content); // in a pool block of its own

    // Makes a service's `nth` call from now fail. One that releases something still does.
    void fail(const std::string& service, status result = device_error, int nth = 1);

    // Sees every call first, and may fail it. It may also change the machine; a changed map wants a new `map_key`.
    std::function<status(const std::string& service)> before_call = [](const auto&) { return status::success; };
    size_t map_key = 1;

    // What has happened.
    strings calls; // a service's name, then what matters of its arguments
    std::vector<std::u16string> chunks;
    strings freed_blocks; // as they were when they came back
    bool exited = false;
    std::string final_map;
    std::string virtual_map;
    strings faults;

    [[nodiscard]] std::string console() const; // ASCII, without carriage returns
    [[nodiscard]] strings calls_to(const std::string& prefix) const;
    [[nodiscard]] std::string table(const guid& id, memory_type type = memory_type::loader_data) const;

    // Names all that is allocated or open, but for the installed tables, and takes it off the books: whatever a test
    // does not claim is a leak.
    strings claim();

    // What the loader is given.
    efi_system_table system{};
    loaded_image_protocol image{};
    [[nodiscard]] handle image_handle() { return reinterpret_cast<handle>(&image); }

    // The books, for the services.
    struct pool_block {
        std::vector<char> bytes;
        memory_type type;
        std::string name = "pool";
    };
    std::map<void*, pool_block> pool;
    std::vector<configuration_table> tables;
    int open_handles = 0;

    // Records a call and says whether it is to fail.
    status enter(const std::string& service, const std::string& arguments = "");
    void require(bool condition, const std::string& rule);
    void* allocate(size_t size, memory_type type);
    void install(const guid& id, void* content);

private:
    std::vector<char16_t> load_options;
};

// There is only ever one, since a firmware's services are plain functions.
extern fake_firmware* current_firmware;

// fake_memory.cpp and fake_devices.cpp each fill in their services.
void provide_memory_services(boot_services& boot);
void provide_device_services(boot_services& boot);
simple_text_input_protocol* fake_keyboard();
