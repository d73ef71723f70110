// Addresses as numbers. Wherever this code runs, memory is mapped onto itself.
#pragma once

#include <cstdint>
#include <type_traits>

constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * kib;

// Firmware states addresses in 64 bits; the low half is what a pointer can hold.
template <typename T>
T* pointer_to(uint64_t address)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

inline uintptr_t address_of(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// `alignment` is a power of two.
template <typename T>
constexpr T align_down(T value, std::type_identity_t<T> alignment)
{
    return value & ~(alignment - 1);
}

template <typename T>
constexpr T align_up(T value, std::type_identity_t<T> alignment)
{
    return align_down<T>(value + (alignment - 1), alignment);
}
