// The system table, through which every call into the firmware goes. Services that we never call are left untyped.
#pragma once

#include "uefi/firmware/simple_text.h"
#include "uefi/firmware/types.h"

// Begins the system, boot and runtime tables alike. Its 24 bytes put the first boot service at
// offset 24.
struct table_header {
    uint64_t signature;
    uint32_t revision;
    uint32_t header_size;
    uint32_t crc32;
    uint32_t reserved;
};

enum class locate_search_type : uint32_t { by_protocol = 2 };
enum class event_type : uint32_t { timer = 0x80000000 };
enum class timer_delay : uint32_t { relative = 2 };

// The firmware fills this in, so a service is found by its position alone. Removing or moving a
// void* slot would send every later call to the wrong function.
struct boot_services {
    table_header header;
    void* raise_tpl;
    void* restore_tpl;
    status (*allocate_pages)(allocate_type how, memory_type type, size_t pages, uint64_t* address);
    status (*free_pages)(uint64_t address, size_t pages);
    // `size` goes in as the room at `map` and comes back as the bytes used or needed. Step through
    // the result by `desc_size`, which may be larger than sizeof(memory_descriptor).
    status (*get_memory_map)(size_t* size, memory_descriptor* map, size_t* key, size_t* desc_size, uint32_t* desc_ver);
    status (*allocate_pool)(memory_type type, size_t size, void** block);
    status (*free_pool)(void* block);
    status (*create_event)(event_type type, size_t priority, void* notify, void* context, event_handle* created);
    // One millisecond is 10,000 of these units.
    status (*set_timer)(event_handle timer, timer_delay delay, uint64_t hundreds_of_nanoseconds);
    status (*wait_for_event)(size_t count, const event_handle* events, size_t* index);
    void* signal_event;
    status (*close_event)(event_handle closed);
    void* check_event;
    void* install_protocol_interface;
    void* reinstall_protocol_interface;
    void* uninstall_protocol_interface;
    status (*handle_protocol)(handle owner, const guid* protocol, void** interface);
    void* reserved;
    void* register_protocol_notify;
    status (*locate_handle)(locate_search_type how, const guid* protocol, void* key, size_t* size, handle* handles);
    // On success `path` is moved on to the part of the device path that the found device does not
    // cover.
    status (*locate_device_path)(const guid* protocol, const device_path_node** path, handle* device);
    status (*install_configuration_table)(const guid* id, void* table);
    void* load_image;
    void* start_image;
    void* exit;
    void* unload_image;
    // `map_key` must come from the latest get_memory_map(). An allocation in between can change
    // the map, and then the call fails and a new key is needed.
    status (*exit_boot_services)(handle image, size_t map_key);
    void* get_next_monotonic_count;
    status (*stall)(size_t microseconds);
    void* set_watchdog_timer;
    void* connect_controller;
    status (*disconnect_controller)(handle controller, handle driver, handle child);
    void* open_protocol;
    void* close_protocol;
    void* open_protocol_information;
    void* protocols_per_handle;
    void* locate_handle_buffer;
    status (*locate_protocol)(const guid* protocol, void* registration, void** interface);
};
// The header's 24 bytes and two pointers make 32; sixteen pointers make 88.
static_assert(offsetof(boot_services, allocate_pages) == 32 && offsetof(boot_services, handle_protocol) == 88);
static_assert(offsetof(boot_services, exit_boot_services) == 128 && offsetof(boot_services, locate_protocol) == 172);

struct runtime_services {
    table_header header;
    void* get_time;
    void* set_time;
    void* get_wakeup_time;
    void* set_wakeup_time;
    // `size` is that of the whole map in bytes, not a count of descriptors.
    status (*set_virtual_address_map)(size_t size, size_t desc_size, uint32_t desc_ver, memory_descriptor* map);
    void* convert_pointer;
    // `size` goes in as the room at `data` and comes back as the variable's length.
    status (*get_variable)(const char16_t* name, const guid* vendor, uint32_t* attributes, size_t* size, void* data);
};
static_assert(offsetof(runtime_services, get_variable) == 48);

struct configuration_table {
    guid vendor_guid;
    void* vendor_table;
};
// The firmware lays the entries end to end, so this size is also the step from one to the next.
static_assert(sizeof(configuration_table) == 20);

struct efi_system_table {
    // Stored little-endian, the lowest byte 0x49 comes first, and the bytes in memory spell the
    // text.
    static constexpr uint64_t signature = 0x54535953'20494249; // "IBI SYST"

    table_header header;
    const char16_t* firmware_vendor;
    uint32_t firmware_revision;
    handle console_in_handle;
    simple_text_input_protocol* con_in;
    handle console_out_handle;
    simple_text_output_protocol* con_out;
    handle standard_error_handle;
    simple_text_output_protocol* std_err;
    runtime_services* runtime;
    boot_services* boot;
    size_t number_of_table_entries;
    configuration_table* configuration_tables;
};
// The header and eight 4-byte fields come before `runtime`, 24 + 32 = 56, and four more fields end
// the table at 72.
static_assert(offsetof(efi_system_table, runtime) == 56 && sizeof(efi_system_table) == 72);

// Null until it is assigned, and find_config_table() does not check for that.
extern efi_system_table* system_table;

// The first configuration table with this GUID, or null.
void* find_config_table(guid id);
