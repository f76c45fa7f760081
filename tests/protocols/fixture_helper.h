// Byte fixtures written field by field from the layout tables, independent of the codecs
// under test: every value is placed at the offset the table gives, little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct Fix {
    std::vector<uint8_t> b;
    explicit Fix(size_t n) : b(n, 0) {}
    Fix& u32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    Fix& s32(size_t off, int32_t v) { return u32(off, static_cast<uint32_t>(v)); }
    Fix& u16(size_t off, uint16_t v) {
        b.at(off) = static_cast<uint8_t>(v);
        b.at(off + 1) = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Fix& u8(size_t off, uint8_t v) {
        b.at(off) = v;
        return *this;
    }
    Fix& str(size_t off, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) {
            b.at(off + i) = static_cast<uint8_t>(s[i]);
        }
        return *this;
    }
    Fix& bytes(size_t off, const std::vector<uint8_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) {
            b.at(off + i) = v[i];
        }
        return *this;
    }
    // 16-bit year, 16-bit month, day, hour, minute, second, 32-bit reserved.
    Fix& time(size_t off, uint16_t y, uint16_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s,
              uint32_t r = 0) {
        return u16(off, y)
            .u16(off + 2, mo)
            .u8(off + 4, d)
            .u8(off + 5, h)
            .u8(off + 6, mi)
            .u8(off + 7, s)
            .u32(off + 8, r);
    }
    // Fifteen 32-bit words of a media frame head.
    Fix& frameHead(size_t off, const uint32_t (&w)[15]) {
        for (int i = 0; i < 15; ++i) {
            u32(off + 4 * i, w[i]);
        }
        return *this;
    }
    Fix& append(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};
