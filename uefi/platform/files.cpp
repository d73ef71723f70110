/*
 * Searches the UTF-16 load options for a prefix, opens the file named after each occurrence and
 * appends its contents to one growing block of pages. load_files_from_option creates the
 * files_block, and load_from_device, append_named_files and append_file pass it on by reference.
 * The `options` view serves as the cursor: finding a prefix and taking a name both shorten it from
 * the front. Volume and file are closed by the functions that opened them, while the block is
 * released at the top if anything fails.
 */
#include "uefi/platform/files.h"

#include "common/address.h"
#include "uefi/firmware/file_system.h"
#include "uefi/firmware/services.h"
#include "uefi/memory/pages.h"
#include "uefi/text/message.h"

#include <cstring>

namespace {

using utf16_view = std::span<const char16_t>;

constexpr size_t longest_name = 255;

// The name to open is built where GetInfo later puts the file's own.
struct file_info_buffer {
    file_info info;
    char16_t name[longest_name + 1];
};
// The name takes 256 * 2 = 512 bytes, which leaves 80 for file_info. The name that GetInfo writes
// after the fixed fields thus lands in `name`.
static_assert(sizeof(file_info_buffer) == 592);

// It always spans just the pages that `size` needs.
struct files_block {
    uint32_t soft_limit;
    uint32_t hard_limit;
    // Address and size 0 stand for a block without pages; extend() then has nothing to copy.
    uint32_t address = 0;
    uint32_t size = 0;
};

// The place to mend the load options of a firmware that garbles them. None that we know does.
void load_options_hook(const char16_t** /*options*/, uint32_t* /*size*/) { }

// Drops all up to and including the next prefix that has something after it. It counts inside a word too.
bool skip_past_prefix(utf16_view& options, utf16_view prefix)
{
    // The strict comparison keeps memcmp inside the view and leaves at least one unit for the
    // name.
    for (; options.size() > prefix.size(); options = options.subspan(1)) {
        if (memcmp(options.data(), prefix.data(), prefix.size_bytes()) == 0) {
            options = options.subspan(prefix.size());
            return true;
        }
    }
    return false;
}

void take_name(utf16_view& options, char16_t* name)
{
    // Leading separators go and inner ones are turned into the backslash that UEFI paths use:
    // "/EFI/initrd" is opened as "EFI\initrd".
    while (!options.empty() && (options.front() == '/' || options.front() == '\\'))
        options = options.subspan(1);

    size_t length = 0;
    // The unit that ends a name is consumed with it. A name of more than 255 units is cut, and its
    // rest stays in `options` for the next prefix search.
    while (length < longest_name && !options.empty()) {
        const char16_t unit = options.front();
        options = options.subspan(1);
        if (unit == '\0' || unit == ' ' || unit == '\n')
            break;
        name[length++] = unit == '/' ? u'\\' : unit;
    }
    name[length] = '\0';
}

status allocate_within_limits(const files_block& block, uint32_t size, uint32_t* address)
{
    // The soft limit is tried only if it is the stricter one. Lack of memory leads on to the hard
    // limit; any other result is returned at once.
    if (block.soft_limit < block.hard_limit) {
        if (const status low = allocate_pages_below(size, address, block.soft_limit); low != status::out_of_resources)
            return low;
    }
    return allocate_pages_below(size, address, block.hard_limit);
}

status extend(files_block& block, uint64_t more)
{
    // Comparing with what is left cannot wrap, as adding first could. With 0xfffff000 bytes in
    // use, 0xfff more still fit and 0x1000 do not.
    if (more > UINT32_MAX - block.size)
        return status::out_of_resources;

    const uint32_t size = block.size + static_cast<uint32_t>(more);
    // Room left in the last page is used first: with 4096-byte pages, growing from 5000 to 8000
    // bytes stays within two pages and moves nothing. Otherwise the whole block moves to a new
    // place, so addresses into it must not be kept across a call.
    if (pages_for(size) > pages_for(block.size)) {
        uint32_t address = 0;
        if (const status allocated = allocate_within_limits(block, size, &address); failed(allocated))
            return allocated;
        if (block.size != 0)
            memcpy(pointer_to<void>(address), pointer_to<const void>(block.address), block.size);
        // The old pages go only after the copy, and with the old size, which is why block.size is
        // updated last. If the allocation fails, the block is unchanged and the caller can still
        // free it.
        ignore(free_sized_pages(block.size, block.address));
        block.address = address;
    }
    block.size = size;
    return status::success;
}

// Fills the block from `position` to its end.
status read_into(const files_block& block, uint32_t position, file_protocol* file)
{
    while (position < block.size) {
        // `count` goes in as the bytes wanted and comes back as the bytes read. A read may deliver
        // less, hence the loop.
        size_t count = block.size - position;
        if (const status read = file->read(file, &count, pointer_to<void>(block.address + position)); failed(read))
            return read;
        // UEFI reports the end of a file as a successful read of 0 bytes; without this test the
        // loop would never end.
        if (count == 0)
            return status::load_error; // The file is shorter than it said.
        position += count;
    }
    return status::success;
}

status append_file(files_block& block, file_protocol* file, file_info_buffer& buffer)
{
    size_t buffer_size = sizeof buffer;
    if (const status described = file->get_info(file, &file_info::id, &buffer_size, &buffer); failed(described)) {
        print_message(LEVEL_ERROR "ERROR: Failed to get file info\n");
        return described;
    }

    // Taken before the block grows: the new file starts right where the last one ended. After a
    // file of 100 bytes, one of 50 fills bytes 100 to 149.
    const uint32_t position = block.size;
    if (const status extended = extend(block, buffer.info.file_size); failed(extended)) {
        print_message(LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
        return extended;
    }

    const status read = read_into(block, position, file);
    if (failed(read))
        print_message(LEVEL_ERROR "ERROR: Failed to read file\n");
    return read;
}

// `options` begins with the first name.
status append_named_files(files_block& block, file_protocol* volume, utf16_view options, utf16_view prefix)
{
    // The body runs before the first search because the caller has already skipped the first
    // prefix.
    do {
        file_info_buffer buffer;
        take_name(options, buffer.name);

        file_protocol* file = nullptr;
        if (const status opened = volume->open(volume, &file, buffer.name, file_mode::read, 0); failed(opened)) {
            print_message(LEVEL_ERROR "ERROR: Failed to open file: %ls\n", buffer.name);
            return opened;
        }
        const status appended = append_file(block, file, buffer);
        // Closed before the result is looked at, so that success and failure both release the
        // file.
        ignore(file->close(file));
        if (failed(appended))
            return appended;
    } while (skip_past_prefix(options, prefix));
    return status::success;
}

status load_from_device(files_block& block, handle device, utf16_view options, utf16_view prefix)
{
    simple_file_system_protocol* fs_proto = nullptr;
    if (const status found = handle_protocol(device, fs_proto); failed(found)) {
        print_message(LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
        return found;
    }
    file_protocol* volume = nullptr;
    if (const status opened = fs_proto->open_volume(fs_proto, &volume); failed(opened)) {
        print_message(LEVEL_ERROR "ERROR: Failed to open volume\n");
        return opened;
    }

    const status result = append_named_files(block, volume, options, prefix);
    ignore(volume->close(volume));
    return result;
}

} // namespace

status load_files_from_option(const loaded_image_protocol* image, const char16_t* prefix, int32_t prefix_size,
    uint32_t soft_limit, uint32_t hard_limit, uint32_t* load_addr, uint32_t* load_size)
{
    if (load_addr == nullptr || load_size == nullptr)
        return status::invalid_parameter;

    const char16_t* load_options = image->load_options;
    uint32_t load_options_size = image->load_options_size;
    load_options_hook(&load_options, &load_options_size);
    utf16_view options = load_option_units(load_options, load_options_size);
    const utf16_view wanted = load_option_units(prefix, static_cast<uint32_t>(prefix_size));

    files_block block{soft_limit, hard_limit};
    if (skip_past_prefix(options, wanted)) {
        if (const status loaded = load_from_device(block, image->device_handle, options, wanted); failed(loaded)) {
            // Files already read in are dropped too, and the caller's outputs stay untouched.
            ignore(free_sized_pages(block.size, block.address));
            return loaded;
        }
    }
    *load_addr = block.address;
    *load_size = block.size;
    return status::success;
}
