/*
 * Encodes bytes as padded Base64 and decodes the leading run of alphabet characters in a text. A
 * table built at compile time maps each byte to its 6-bit value, or 64 for a non-alphabet byte.
 * LeadingRun uses that table to find where decoding stops, and DecodedSize turns the run length
 * into a byte count. Base64decode sizes its output with Base64decode_len and delegates to
 * TBX_F_BST_Base64DecodeEx, which checks the capacity before writing anything beyond a first zero.
 */
#include "TBX_BST_Base64.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each Base64 character, 64 for every other byte.
struct DecodeTable {
    unsigned char v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; ++i) {
            v[i] = 64;
        }
        for (int i = 0; i < 64; ++i) {
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
        }
    }
};
// '=' and the terminating zero both map to 64, so a run always ends at padding or at the end of
// the string.
constexpr DecodeTable kDecode;

// Length of the leading run of Base64 characters, capped so sizes stay within an int.
size_t LeadingRun(const char* in_sText) {
    const auto* p = reinterpret_cast<const unsigned char*>(in_sText);
    size_t n = 0;
    // The cap of 1431655764 characters keeps (n + 3) / 4 * 3 + 1 in Base64decode_len at most
    // 1073741824.
    while (kDecode.v[p[n]] < 64 && n < static_cast<size_t>(INT_MAX / 3 * 2)) {
        ++n;
    }
    return n;
}

// Bytes that a run of n characters carries: 3 per group of 4, then 1 for 2 characters
// and 2 for 3; a single last character holds only 6 bits and gives no byte.
int64_t DecodedSize(size_t in_nRun) {
    const size_t rest = in_nRun % 4;
    // For example, a run of 6 gives 3 + 1 = 4 bytes and a run of 5 gives 3 + 0 = 3.
    return static_cast<int64_t>(in_nRun / 4 * 3 + (rest == 0 ? 0 : rest - 1));
}

} // namespace

int Base64encode_len(int in_iLen) {
    if (in_iLen < 0) {
        return 0;
    }
    // For example, 4 bytes give (6 / 3) * 4 + 1 = 9: two groups of four characters plus the zero.
    // The sum is done in 64 bits so a large length is caught by the INT_MAX check instead of
    // overflowing.
    const int64_t size = (static_cast<int64_t>(in_iLen) + 2) / 3 * 4 + 1;
    return size > INT_MAX ? 0 : static_cast<int>(size);
}

int Base64encode(char* out_sText, const char* in_pData, int in_iLen) {
    // A zero length with null data is allowed; it writes only the terminating zero and returns 1.
    if (out_sText == nullptr || (in_pData == nullptr && in_iLen > 0) || Base64encode_len(in_iLen) == 0) {
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(in_pData);
    char* p = out_sText;
    int i = 0;
    for (; i + 2 < in_iLen; i += 3) {
        *p++ = kAlphabet[s[i] >> 2];
        *p++ = kAlphabet[((s[i] & 0x03) << 4) | (s[i + 1] >> 4)];
        *p++ = kAlphabet[((s[i + 1] & 0x0f) << 2) | (s[i + 2] >> 6)];
        *p++ = kAlphabet[s[i + 2] & 0x3f];
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=". The '=' after the inner if is the final pad in both cases.
    if (i < in_iLen) {
        *p++ = kAlphabet[s[i] >> 2];
        if (i + 1 == in_iLen) {
            *p++ = kAlphabet[(s[i] & 0x03) << 4];
            *p++ = '=';
        } else {
            *p++ = kAlphabet[((s[i] & 0x03) << 4) | (s[i + 1] >> 4)];
            *p++ = kAlphabet[(s[i + 1] & 0x0f) << 2];
        }
        *p++ = '=';
    }
    *p++ = '\0';
    return static_cast<int>(p - out_sText);
}

int Base64decode_len(const char* in_sText) {
    if (in_sText == nullptr) {
        return 1;
    }
    const size_t n = LeadingRun(in_sText);
    // Rounds the run up to whole groups, so the bound is never below DecodedSize + 1. For example,
    // a run of 6 gives 7 against 5 actually needed.
    return static_cast<int>((n + 3) / 4 * 3 + 1);
}

int TBX_F_BST_Base64DecodedLen(const char* in_sText) {
    if (in_sText == nullptr) {
        return 0;
    }
    return static_cast<int>(DecodedSize(LeadingRun(in_sText)));
}

int Base64decode(char* out_pData, const char* in_sText) {
    return TBX_F_BST_Base64DecodeEx(out_pData, Base64decode_len(in_sText), in_sText);
}

int TBX_F_BST_Base64DecodeEx(char* out_pData, int in_iOutCap, const char* in_sText) {
    if (out_pData == nullptr || in_iOutCap <= 0) {
        return 0;
    }
    // The output is made empty first, so every later return of 0 leaves a valid empty text.
    out_pData[0] = '\0';
    if (in_sText == nullptr) {
        return 0;
    }
    const size_t run = LeadingRun(in_sText);
    const int64_t size = DecodedSize(run);
    // For example, capacity 5 with a run of 6 needs 4 + 1 = 5 bytes and passes; capacity 4 writes
    // nothing more.
    if (size + 1 > in_iOutCap) {
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(in_sText);
    auto* out = reinterpret_cast<unsigned char*>(out_pData);
    size_t i = 0;
    for (; i + 4 <= run; i += 4) {
        const uint32_t v = (static_cast<uint32_t>(kDecode.v[s[i]]) << 18) |
                           (static_cast<uint32_t>(kDecode.v[s[i + 1]]) << 12) |
                           (static_cast<uint32_t>(kDecode.v[s[i + 2]]) << 6) | kDecode.v[s[i + 3]];
        *out++ = static_cast<unsigned char>(v >> 16);
        *out++ = static_cast<unsigned char>(v >> 8);
        *out++ = static_cast<unsigned char>(v);
    }
    const size_t rest = run - i;
    // A single leftover character (rest 1) is skipped, matching DecodedSize.
    if (rest >= 2) {
        const uint32_t v = (static_cast<uint32_t>(kDecode.v[s[i]]) << 18) |
                           (static_cast<uint32_t>(kDecode.v[s[i + 1]]) << 12) |
                           (rest == 3 ? static_cast<uint32_t>(kDecode.v[s[i + 2]]) << 6 : 0);
        *out++ = static_cast<unsigned char>(v >> 16);
        if (rest == 3) {
            *out++ = static_cast<unsigned char>(v >> 8);
        }
    }
    *out = '\0';
    return static_cast<int>(size);
}
