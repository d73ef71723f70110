// The fake firmware's protocols. A handle is the address of the device that a test has described.

#include "tests/support/fake_firmware.h"

#include "uefi/firmware/file_system.h"
#include "uefi/firmware/load_file2.h"
#include "uefi/firmware/pci_io.h"
#include "uefi/firmware/rng.h"

#include <algorithm>
#include <cstring>

namespace {

// Records the call, and runs the service unless the call is to fail.
status serve(const std::string& service, auto body)
{
    const status injected = current_firmware->enter(service);
    // An injected failure returns before the body runs, so the caller's outputs and the machine
    // stay as they were. An injected status that is no failure is dropped in favour of the body's
    // own result.
    return failed(injected) ? injected : body(*current_firmware);
}

// Overwrites the caller's pointer even when nothing is found. The status for that case comes from
// the caller: HandleProtocol says unsupported, LocateProtocol says not_found.
status answer(void** interface, void* found, status otherwise)
{
    *interface = found;
    return found != nullptr ? status::success : otherwise;
}

// Files

struct open_file : file_protocol {
    // A copy, so a handle that is already open does not see later changes to the firmware's
    // `files`. Each handle also has its own position.
    fake_file file;
    size_t position = 0;
};

file_protocol* open_handle(const fake_file& file);

status open(file_protocol* /*self*/, file_protocol** opened, const char16_t* name, file_mode mode, uint64_t flags)
{
    return serve("Open", [&](fake_firmware& firmware) {
        firmware.require(mode == file_mode{1} && flags == 0, "files are only read");
        // Asked first because operator[] would add an empty file under the unknown name. The name
        // is the whole key: the directory in `self` plays no part.
        if (!firmware.files.contains(name))
            return status::not_found;
        *opened = open_handle(firmware.files[name]);
        return status::success;
    });
}

status close(file_protocol* self)
{
    // The handle must come from open_handle, which makes every one an open_file. Release and count
    // come before the call is recorded, so an injected failure changes just the returned status.
    delete static_cast<open_file*>(self);
    --current_firmware->open_handles;
    return current_firmware->enter("Close");
}

status read(file_protocol* self, size_t* size, void* buffer)
{
    return serve("Read", [&](fake_firmware& firmware) {
        auto& opened = *static_cast<open_file*>(self);
        // Lets a test force short reads. With 10 bytes of content and a longest_read of 4, reads
        // that ask for 10 return 4, 4, 2 and then 0.
        const size_t wanted = std::min(*size, firmware.longest_read);
        *size = opened.file.content.copy(static_cast<char*>(buffer), wanted, opened.position);
        // Grows by what was really copied, so it never passes the end of the content, where copy
        // would throw.
        opened.position += *size;
        return status::success;
    });
}

status get_info(file_protocol* self, const guid* /*kind*/, size_t* size, void* buffer)
{
    return serve("GetInfo", [&](fake_firmware&) {
        const fake_file& file = static_cast<open_file*>(self)->file;
        // The caller's size decides how much is cleared. All fields but the file size therefore
        // read as zero.
        memset(buffer, 0, *size);
        // A claimed size lets a test report a length that differs from what read will deliver.
        static_cast<file_info*>(buffer)->file_size = file.claimed_size.value_or(file.content.size());
        return status::success;
    });
}

file_protocol* open_handle(const fake_file& file)
{
    // Balanced by close. What is still counted here when claim runs is reported as an open handle.
    ++current_firmware->open_handles;
    // The values follow the member order of file_protocol. Null stands for services that the fake
    // does not offer, so a call to one of them crashes the test.
    return new open_file{{0, open, close, nullptr, read, nullptr, nullptr, nullptr, get_info}, file};
}

status open_volume(simple_file_system_protocol* /*self*/, file_protocol** root)
{
    // The root directory is an ordinary open_file with no content. It counts as an open handle
    // too, and has to be closed like any file.
    return serve("OpenVolume", [&](fake_firmware&) {
        *root = open_handle({});
        return status::success;
    });
}

// Initrd

const std::string_view initrd_path{
    "\x04\x03\x14\x00\x27\xe4\x68\x55\xfc\x68\x3d\x4f\xac\x74\xca\x55\x52\x31\xcc\x68\x7f\xff\x04\x00", 24};

status locate_device_path(const guid* /*protocol*/, const device_path_node** path, handle* device)
{
    return serve("LocateDevicePath", [&](fake_firmware& firmware) {
        // Compared by length and not as a C string, because the path contains zero bytes. On a
        // match the caller's pointer moves past the first node, which leaves the rest of the path
        // for load_file to check.
        const auto* const bytes = reinterpret_cast<const char*>(*path);
        if (!firmware.initrd || std::string_view(bytes, initrd_path.size()) != initrd_path)
            return status::not_found;
        *path = reinterpret_cast<const device_path_node*>(bytes + (*path)->length);
        *device = reinterpret_cast<handle>(&firmware.initrd);
        return status::success;
    });
}

status load_file(load_file2_protocol* /*self*/, const device_path_node* path, bool policy, size_t* size, void* buffer)
{
    return serve("LoadFile", [&](fake_firmware& firmware) {
        firmware.require(path->type == 0x7f && !policy, "LoadFile takes the rest of the path, and no boot policy");
        const std::string& content = firmware.initrd.value();
        // The needed size is stored in any case, while the old one is compared. For a 5-byte
        // initrd, a call with size 0 sets it to 5 and returns buffer_too_small; a second call with
        // 5 and a buffer copies. A null buffer is refused whatever its size.
        if (std::exchange(*size, content.size()) < content.size() || buffer == nullptr)
            return status::buffer_too_small;
        content.copy(static_cast<char*>(buffer), content.size());
        return status::success;
    });
}

// Graphics

struct display_interface : graphics_output_protocol {
    fake_display* display;
    graphics_mode state;
};

// Rebuilds what the loader sees from the display that the test described. The mode points into
// this same object and into the display's `modes`, so neither may move while the loader uses it,
// and `current` must be an index of `modes`.
void refresh(display_interface& interface)
{
    auto& [modes, current, is_console, base] = *interface.display;
    interface.state = {modes.size(), current, &modes[current], sizeof(graphics_mode_info), base, 0};
    interface.mode = &interface.state;
}

status query_mode(graphics_output_protocol* self, uint32_t mode, size_t* size, graphics_mode_info** info)
{
    // The description is a pool block that the caller has to free, or claim lists it. Allocating
    // it also changes the map key. An unknown mode number makes at() throw.
    return serve("QueryMode", [&](fake_firmware& firmware) {
        *size = sizeof **info;
        *info = static_cast<graphics_mode_info*>(firmware.allocate(*size, memory_type::loader_data));
        **info = static_cast<display_interface*>(self)->display->modes.at(mode);
        return status::success;
    });
}

status set_mode(graphics_output_protocol* self, uint32_t mode)
{
    return serve("SetMode", [&](fake_firmware&) {
        static_cast<display_interface*>(self)->display->current = mode;
        // Without this the loader would go on seeing the number and description of the mode
        // before.
        refresh(*static_cast<display_interface*>(self));
        return status::success;
    });
}

graphics_output_protocol* interface_of(fake_display* display)
{
    // Outlives a single firmware, so a later display may turn up at an address that is already a
    // key. A map keeps its entries in place when others are added, which the pointers into them
    // rely on.
    static std::map<fake_display*, display_interface> interfaces;
    // Assigned anew on each request, so nothing is left from an earlier display at this address.
    // The mode is null until refresh points it at the entry's own state.
    display_interface& interface = interfaces[display] = {{query_mode, set_mode, nullptr, nullptr}, display, {}};
    refresh(interface);
    return &interface;
}

// PCI

struct pci_interface : pci_io_protocol {
    fake_pci_device* device;
};

// Returns a reference so that reading and writing share one choice of register: offset 4 is the
// device's command, 10 its kind. A wrong access is recorded as a fault but still goes on, and then
// lands on `kind`.
uint16_t& config_word(pci_io_protocol* self, pci_width width, uint32_t offset, size_t count)
{
    current_firmware->require(width == pci_width{1} && count == 1 && (offset == 4 || offset == 10), "no such register");
    fake_pci_device& device = *static_cast<pci_interface*>(self)->device;
    return offset == 4 ? device.command : device.kind;
}

status read_config(pci_io_protocol* self, pci_width width, uint32_t offset, size_t count, void* buffer)
{
    return serve("Pci.Read", [&](fake_firmware&) {
        *static_cast<uint16_t*>(buffer) = config_word(self, width, offset, count);
        return status::success;
    });
}

status write_config(pci_io_protocol* self, pci_width width, uint32_t offset, size_t count, void* buffer)
{
    return serve("Pci.Write", [&](fake_firmware&) {
        config_word(self, width, offset, count) = *static_cast<uint16_t*>(buffer);
        return status::success;
    });
}

status get_location(pci_io_protocol* self, size_t* segment, size_t* bus, size_t* device, size_t* function)
{
    // Segment, device and function are fixed, so the bus is what tells one device from another.
    return serve("GetLocation", [&](fake_firmware&) {
        *segment = *device = *function = 1;
        *bus = static_cast<pci_interface*>(self)->device->bus;
        return status::success;
    });
}

pci_io_protocol* interface_of(fake_pci_device* device)
{
    static std::map<fake_pci_device*, pci_interface> interfaces;
    // The first request creates the entry with null services. The fields below are set on every
    // request, which also covers a new device at an old address.
    pci_interface& interface = interfaces[device];
    interface.read_config = read_config;
    interface.write_config = write_config;
    interface.get_location = get_location;
    interface.device = device;
    return &interface;
}

status disconnect_controller(handle controller, handle /*driver*/, handle /*child*/)
{
    return serve("DisconnectController", [&](fake_firmware& firmware) {
        reinterpret_cast<fake_pci_device*>(controller)->connected = false;
        // Disconnecting a driver counts as a change of the memory map. A key fetched earlier no
        // longer lets ExitBootServices succeed.
        ++firmware.map_key;
        return status::success;
    });
}

// RNG and TPM

status get_rng(rng_protocol* /*self*/, const guid* algorithm, size_t length, uint8_t* out)
{
    // No algorithm means the default one. Any other pointer is taken for the raw algorithm,
    // without a look at its guid.
    memset(out, algorithm != nullptr ? 'R' : 'D', length); // Even a call that fails may have left some bytes.
    return current_firmware->enter("GetRNG");
}

status get_event_log(tcg2_protocol* /*self*/, event_log_format format, uint64_t* location, uint64_t* last, uint8_t* cut)
{
    return serve("GetEventLog", [&](fake_firmware& firmware) {
        // Looking up with operator[] alone would add a log, and locate_protocol offers the TPM as
        // soon as there is one.
        if (!firmware.event_logs.contains(format))
            return status::invalid_parameter;
        *location = firmware.event_logs[format].location;
        *last = firmware.event_logs[format].last_entry;
        *cut = 0;
        return status::success;
    });
}

// Keyboard and timer

status read_key_stroke(simple_text_input_protocol* /*self*/, input_key* key)
{
    *key = {0, u'k'};
    // The key is handed over whatever `key_is_pressed` says. That flag just decides which event
    // wait_for_event reports.
    return current_firmware->enter("ReadKeyStroke");
}

status create_event(event_type /*type*/, size_t /*priority*/, void* /*notify*/, void* /*context*/, event_handle* made)
{
    // The address of the counter serves as the event. All events made here are therefore equal,
    // but differ from the keyboard's. The counter is shared with files.
    return serve("CreateEvent", [&](fake_firmware& firmware) {
        *made = reinterpret_cast<event_handle>(&++firmware.open_handles);
        return status::success;
    });
}

status wait_for_event(size_t count, const event_handle* events, size_t* index)
{
    return serve("WaitForEvent", [&](fake_firmware& firmware) {
        // With a key pressed the keyboard's event fires, otherwise the first event that is not the
        // keyboard's. For {keyboard, timer} and no key, the tests give false and true, so the
        // index is 1. If none fires, the index equals the count.
        const auto fires
            = [&](event_handle waited) { return (waited == fake_keyboard()->wait_for_key) == firmware.key_is_pressed; };
        *index = std::find_if(events, events + count, fires) - events;
        return status::success;
    });
}

status close_event(event_handle /*closed*/)
{
    --current_firmware->open_handles;
    return current_firmware->enter("CloseEvent");
}

// Finding them

void* find_interface(fake_firmware& firmware, void* owner, const guid& id)
{
    static simple_file_system_protocol file_system{0, open_volume};
    static load_file2_protocol initrd{load_file};

    // The image, the files and the initrd are recognised by their address inside the firmware, so
    // each handle offers just its own protocol.
    if (id == loaded_image_protocol::id && owner == &firmware.image)
        return owner;
    if (id == simple_file_system_protocol::id && owner == &firmware.files)
        return &file_system;
    if (id == load_file2_protocol::id && owner == &firmware.initrd)
        return &initrd;
    if (id == graphics_output_protocol::id)
        return interface_of(static_cast<fake_display*>(owner));
    // The guid is compared first, since `owner` may be something else than a display and must not
    // be read as one. The same holds for the casts around it.
    if (id == console_out_device_guid && static_cast<fake_display*>(owner)->is_console)
        return owner;
    if (id == pci_io_protocol::id)
        return interface_of(static_cast<fake_pci_device*>(owner));
    return nullptr;
}

status handle_protocol(handle owner, const guid* protocol, void** interface)
{
    return serve("HandleProtocol", [&](fake_firmware& firmware) {
        return answer(interface, find_interface(firmware, owner, *protocol), status::unsupported);
    });
}

status locate_protocol(const guid* protocol, void* /*registration*/, void** interface)
{
    static rng_protocol rng{nullptr, get_rng};
    static tcg2_protocol tcg2{nullptr, get_event_log};
    return serve("LocateProtocol", [&](fake_firmware& firmware) {
        // Any guid but the RNG's is answered as the TPM's, which is there as soon as a test adds
        // an event log.
        if (*protocol == rng_protocol::id)
            return answer(interface, firmware.has_rng ? &rng : nullptr, status::not_found);
        return answer(interface, firmware.event_logs.empty() ? nullptr : &tcg2, status::not_found);
    });
}

status list_handles(auto& devices, size_t* size, handle* handles)
{
    if (devices.empty())
        return status::not_found;
    // Sizes are in bytes. With two devices and a size of 0, the size becomes that of two handles
    // and the caller has to come back with a larger buffer. No devices at all leaves the size
    // untouched.
    if (const size_t needed = devices.size() * sizeof(handle); std::exchange(*size, needed) < needed)
        return status::buffer_too_small;
    // Has to be a reference: the handle is the address of the element itself, which
    // disconnect_controller and find_interface cast back.
    for (auto& device : devices)
        *handles++ = reinterpret_cast<handle>(&device);
    return status::success;
}

status locate_handle(locate_search_type /*how*/, const guid* protocol, void* /*key*/, size_t* size, handle* handles)
{
    return serve("LocateHandle", [&](fake_firmware& firmware) {
        return *protocol == pci_io_protocol::id ? list_handles(firmware.pci_devices, size, handles)
                                                : list_handles(firmware.displays, size, handles);
    });
}

} // namespace

simple_text_input_protocol* fake_keyboard()
{
    // Its own address makes a wait_for_key that is not null and equals no other event.
    static simple_text_input_protocol keyboard{nullptr, read_key_stroke, reinterpret_cast<event_handle>(&keyboard)};
    return &keyboard;
}

void provide_device_services(boot_services& boot)
{
    boot.handle_protocol = handle_protocol;
    boot.locate_protocol = locate_protocol;
    boot.locate_handle = locate_handle;
    boot.locate_device_path = locate_device_path;
    boot.disconnect_controller = disconnect_controller;
    boot.create_event = create_event;
    boot.wait_for_event = wait_for_event;
    boot.close_event = close_event;
    // No time passes. The ticks end up in the call's record, so 500 ticks read as "SetTimer 500",
    // and Stall does the same with its microseconds.
    boot.set_timer = [](event_handle, timer_delay, uint64_t ticks) {
        return current_firmware->enter("SetTimer", std::to_string(ticks));
    };
    boot.stall = [](size_t microseconds) { return current_firmware->enter("Stall", std::to_string(microseconds)); };
}
