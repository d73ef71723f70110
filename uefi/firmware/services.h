// The boot services that are called from many places, with types in place of void pointers.
#pragma once

#include "uefi/firmware/system_table.h"

inline const boot_services& boot()
{
    return *system_table->boot;
}

// Runs a service that answers through a void**, and writes `out` only when it succeeds.
template <typename T>
status receive(T*& out, auto service)
{
    void* answer = nullptr;
    const status result = service(&answer);
    if (!failed(result))
        out = static_cast<T*>(answer);
    return result;
}

template <typename T>
status allocate_pool(T*& block, size_t size, memory_type type = memory_type::loader_data)
{
    return receive(block, [&](void** answer) { return boot().allocate_pool(type, size, answer); });
}

inline void free_pool(void* block)
{
    ignore(boot().free_pool(block));
}

template <typename protocol>
status handle_protocol(handle owner, protocol*& interface)
{
    return receive(interface, [&](void** answer) { return boot().handle_protocol(owner, &protocol::id, answer); });
}

template <typename protocol>
status locate_protocol(protocol*& interface)
{
    return receive(interface, [](void** answer) { return boot().locate_protocol(&protocol::id, nullptr, answer); });
}

// `size` counts bytes. With too few, the answer is `buffer_too_small` and `size` says how many are needed.
inline status locate_handles(const guid& protocol, size_t& size, handle* handles)
{
    return boot().locate_handle(locate_search_type::by_protocol, &protocol, nullptr, &size, handles);
}

inline status install_configuration_table(const guid& id, void* table)
{
    return boot().install_configuration_table(&id, table);
}

inline void remove_configuration_table(const guid& id)
{
    ignore(install_configuration_table(id, nullptr));
}
