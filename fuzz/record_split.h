// Cuts a fuzz input into records: a control byte, a 16-bit little-endian length, then that
// many bytes (only what is left at the end of the input). fn(control, bytes) runs for each
// of at most max records, on a copy of exactly the record's bytes that it may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Fn> void ForEachRecord(const uint8_t* data, size_t size, int max, Fn&& fn) {
    size_t pos = 0;
    for (int n = 0; n < max && pos + 3 <= size; ++n) {
        const uint8_t control = data[pos];
        size_t len = static_cast<size_t>(data[pos + 1] | (data[pos + 2] << 8));
        pos += 3;
        if (len > size - pos) {
            len = size - pos;
        }
        std::vector<unsigned char> bytes(data + pos, data + pos + len);
        pos += len;
        fn(control, bytes);
    }
}
