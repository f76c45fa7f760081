// The fuzzer's input read as a stream of values: a value past the end reads as zeros, a
// block as the bytes that are left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FuzzInput {
    const uint8_t* p = nullptr;
    size_t n = 0;
    uint8_t Byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    std::vector<unsigned char> Bytes(size_t want) {
        const size_t k = want < n ? want : n;
        std::vector<unsigned char> out(p, p + k);
        p += k;
        n -= k;
        return out;
    }
};
