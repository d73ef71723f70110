// The C string routines that we and our two libraries need. A byte at a time, so they are safe at any alignment, also
// with the MMU off.

#include <cstdint>
#include <cstring>

size_t strnlen(const char* text, size_t limit)
{
    size_t length = 0;
    // The limit is tested first, so text[limit] is never read and text without a NUL yields the
    // limit.
    while (length < limit && text[length] != '\0')
        ++length;
    return length;
}

size_t strlen(const char* text)
{
    return strnlen(text, SIZE_MAX);
}

void* memset(void* block, int value, size_t size)
{
    auto* const bytes = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value);
    return block;
}

void* memcpy(void* to, const void* from, size_t size)
{
    return memmove(to, from, size);
}

void* memmove(void* to, const void* from, size_t size)
{
    auto* const target = static_cast<uint8_t*>(to);
    const auto* const source = static_cast<const uint8_t*>(from);
    // A source byte must be read before the copy overwrites it, so the order of the blocks decides
    // the direction. Moving 4 bytes from 100 to 102 starts with 103 to 105; going upwards would
    // overwrite 102 before reading it.
    if (target <= source) {
        for (size_t i = 0; i < size; ++i)
            target[i] = source[i];
    } else {
        // The test sees the old size and the body the new one, so the indexes run from size - 1
        // down to 0.
        while (size-- > 0)
            target[size] = source[size];
    }
    return to;
}

int memcmp(const void* left, const void* right, size_t size)
{
    const auto* const a = static_cast<const uint8_t*>(left);
    const auto* const b = static_cast<const uint8_t*>(right);
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return a[i] - b[i];
    }
    return 0;
}

void* memchr(const void* block, int value, size_t size)
{
    const auto* const bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == static_cast<uint8_t>(value))
            return const_cast<uint8_t*>(bytes + i);
    }
    return nullptr;
}

int strncmp(const char* left, const char* right, size_t limit)
{
    for (size_t i = 0; i < limit; ++i) {
        // Characters compare as unsigned bytes, so 0x80 sorts after 'a' whether or not char is
        // signed.
        const int difference = static_cast<uint8_t>(left[i]) - static_cast<uint8_t>(right[i]);
        if (difference != 0 || left[i] == '\0')
            return difference;
    }
    return 0;
}

int strcmp(const char* left, const char* right)
{
    return strncmp(left, right, SIZE_MAX);
}

char* strrchr(const char* text, int character)
{
    const char* last = nullptr;
    // The NUL is compared too before the loop ends, so a search for character 0 finds the
    // terminator.
    do {
        if (*text == static_cast<char>(character))
            last = text;
    } while (*text++ != '\0');
    return const_cast<char*>(last);
}

char* strstr(const char* text, const char* wanted)
{
    const size_t length = strlen(wanted);
    do {
        // An empty `wanted` matches at once, and strncmp stops at the NUL of a rest that is too
        // short.
        if (strncmp(text, wanted, length) == 0)
            return const_cast<char*>(text);
    } while (*text++ != '\0');
    return nullptr;
}
