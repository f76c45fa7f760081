// Byte-order helpers for wire and file formats: every multi-byte field is written and
// read byte by byte, never by copying a structure. The SDK's own formats are
// little-endian; a few device protocols use big-endian words.
#pragma once

#include <cstdint>
#include <cstring>

namespace tbxbo {

inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void Put64(unsigned char* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A 24-bit little-endian field (some device heads carry lengths in three bytes).
inline uint32_t Get24(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16);
}

inline uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t Get32s(const unsigned char* p) {
    return static_cast<int32_t>(Get32(p));
}

inline uint64_t Get64(const unsigned char* p) {
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

inline void Put16BE(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void Put32BE(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint16_t Get16BE(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t Get32BE(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// A text field of in_iSize bytes: at most in_iSize - 1 characters and zeros after them.
inline void PutText(unsigned char* p, const char* in_sText, int in_iSize) {
    memset(p, 0, static_cast<size_t>(in_iSize));
    if (in_sText != nullptr) {
        size_t n = strnlen(in_sText, static_cast<size_t>(in_iSize - 1));
        memcpy(p, in_sText, n);
    }
}

// Copies a text into a fixed text field of in_ulSize bytes: at most in_ulSize - 1
// characters, the rest zero-filled (a null text leaves the field empty).
inline void CopyText(char* out_sField, size_t in_ulSize, const char* in_sText) {
    if (in_ulSize == 0) {
        return;
    }
    PutText(reinterpret_cast<unsigned char*>(out_sField), in_sText, static_cast<int>(in_ulSize));
}

// Reads a text field into a buffer of the same size; the last byte is always a zero, so
// a field without one from outside still ends inside its buffer.
inline void GetText(const unsigned char* p, char* out_sText, int in_iSize) {
    memcpy(out_sText, p, static_cast<size_t>(in_iSize - 1));
    out_sText[in_iSize - 1] = '\0';
    size_t n = strnlen(out_sText, static_cast<size_t>(in_iSize));
    memset(out_sText + n, 0, static_cast<size_t>(in_iSize) - n);
}

} // namespace tbxbo
