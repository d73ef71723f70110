// Binary fixtures, as strings.
#pragma once

#include "common/devicetree.h"

#include <string>
#include <vector>

template <typename T>
std::string bytes_of(const T& value)
{
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

// Correct on a little-endian host, since the bytes are taken as they lie in memory.
inline std::string le16(uint16_t value)
{
    return bytes_of(value);
}

inline std::string le32(uint32_t value)
{
    return bytes_of(value);
}

inline std::string le64(uint64_t value)
{
    return bytes_of(value);
}

inline std::string zeros(size_t count)
{
    return std::string(count, '\0');
}

// Devicetree cells are big-endian, so cells({1}) is 00 00 00 01.
inline std::string cells(std::initializer_list<uint32_t> values)
{
    std::string bytes;
    for (const uint32_t value : values)
        bytes += bytes_of(cpu_to_fdt32(value));
    return bytes;
}

inline std::string c_string(const std::string& text)
{
    return text + '\0';
}

inline std::string patched(std::string bytes, size_t offset, const std::string& patch)
{
    // A patch that runs past the end lengthens the string instead of failing.
    return bytes.replace(offset, patch.size(), patch);
}

// Devicetrees

using properties = std::vector<std::pair<std::string, std::string>>;

struct tree_node {
    std::string name;
    properties values;
};

inline std::string make_tree(const properties& root, const std::vector<tree_node>& children, int reservations = 0)
{
    std::string blob = zeros(3 << 20);
    void* const tree = blob.data();
    // Leaves the node open, so that the root can take its children before it is closed. Each call
    // needs its own fdt_end_node.
    const auto write = [&](const tree_node& node) {
        fdt_begin_node(tree, node.name.c_str());
        for (const auto& [name, value] : node.values)
            fdt_property(tree, name.c_str(), value.data(), static_cast<int>(value.size()));
    };

    fdt_create(tree, static_cast<int>(blob.size()));
    for (int i = 0; i < reservations; ++i)
        fdt_add_reservemap_entry(tree, i, 1);
    fdt_finish_reservemap(tree);
    write({"", root});
    for (const tree_node& child : children) {
        write(child);
        fdt_end_node(tree);
    }
    fdt_end_node(tree);
    fdt_finish(tree);
    // Cuts the 3 MiB work area down to the size fdt_finish recorded.
    return blob.substr(0, fdt_totalsize(tree));
}

// Its first property, which the root must have, gets a length that leads back to its own tag.
inline std::string with_endless_property(const std::string& tree)
{
    // The root's tag and its empty name take 8 bytes and the property's tag 4, so its length is at
    // 12 and its data at 20. Adding -12 to 20 leads back to the tag at 8.
    return patched(tree, fdt_off_dt_struct(tree.data()) + 12, cells({-12U}));
}

// Every block moves up by two bytes.
inline std::string misaligned(std::string tree)
{
    // The pointer is taken after the insertion, which may move the string. The offsets then grow
    // by 2, so the content still reads the same but off its alignment.
    void* const header = tree.insert(sizeof(fdt_header), 2, '\0').data();
    fdt_set_off_mem_rsvmap(header, fdt_off_mem_rsvmap(header) + 2);
    fdt_set_off_dt_struct(header, fdt_off_dt_struct(header) + 2);
    fdt_set_off_dt_strings(header, fdt_off_dt_strings(header) + 2);
    fdt_set_totalsize(header, tree.size());
    return tree;
}

inline std::string property_of(const void* tree, const char* path, const char* name)
{
    int length = 0;
    const void* const value = fdt_getprop(tree, fdt_path_offset(tree, path), name, &length);
    // A missing node or property gives a null value and a negative length, so the length is used
    // just when there is a value. An empty property returns an empty string, not absent.
    return value != nullptr ? std::string(static_cast<const char*>(value), length) : "absent";
}
