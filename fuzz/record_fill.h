// A record of the type filled from the start of a fuzz input, zero beyond the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <class T> T Fill(const uint8_t* data, size_t size) {
    static_assert(std::is_trivially_copyable_v<T>);
    T rec;
    memset(&rec, 0, sizeof rec);
    memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
    return rec;
}
