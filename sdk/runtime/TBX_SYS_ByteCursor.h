// The one bounded reader and writer for wire and file bytes. A cursor runs over
// [pointer, end); a read or write that would pass the end sets a sticky error, moves
// nothing and yields zeros, so a chain of field reads is checked once at its end
// ("if (!r.Ok()) refuse"). Sizes are computed in 64 bits: a length from outside can
// never wrap the bound.
#pragma once

#include "TBX_SYS_ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tbxbo {

class Reader {
  public:
    Reader(const void* in_pData, size_t in_ulLen)
        : m_p(static_cast<const unsigned char*>(in_pData)), m_pBegin(m_p),
          m_pEnd(in_pData == nullptr ? m_p : m_p + in_ulLen) {}

    bool Ok() const { return !m_bError; }
    // Marks the read failed from outside (a field value the caller refuses).
    void Fail() { m_bError = true; }
    size_t Left() const { return m_bError ? 0 : static_cast<size_t>(m_pEnd - m_p); }
    size_t Pos() const { return static_cast<size_t>(m_p - m_pBegin); }
    const unsigned char* Here() const { return m_p; }
    // True when in_ullCount more bytes are there (no error set either way).
    bool Has(uint64_t in_ullCount) const {
        return !m_bError && in_ullCount <= static_cast<uint64_t>(m_pEnd - m_p);
    }

    uint8_t U8() { return Take(1) ? m_pLast[0] : 0; }
    uint16_t U16() { return Take(2) ? Get16(m_pLast) : 0; }
    uint32_t U24() { return Take(3) ? Get24(m_pLast) : 0; }
    uint32_t U32() { return Take(4) ? Get32(m_pLast) : 0; }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return Take(8) ? Get64(m_pLast) : 0; }
    uint16_t U16BE() { return Take(2) ? Get16BE(m_pLast) : 0; }
    uint32_t U32BE() { return Take(4) ? Get32BE(m_pLast) : 0; }

    // Moves on without reading.
    bool Skip(uint64_t in_ullCount) { return Take(in_ullCount); }
    // Moves to an offset from the start, for layouts given as a table of offsets; an offset
    // past the end sets the error like a short read.
    bool Seek(uint64_t in_ullPos) {
        if (m_bError || in_ullPos > static_cast<uint64_t>(m_pEnd - m_pBegin)) {
            m_bError = true;
            return false;
        }
        m_p = m_pBegin + in_ullPos;
        return true;
    }
    // Copies in_ulLen bytes out; on a short read nothing is copied and the output is zeroed.
    bool Bytes(void* out_pBuf, size_t in_ulLen) {
        if (!Take(in_ulLen)) {
            if (out_pBuf != nullptr) {
                memset(out_pBuf, 0, in_ulLen);
            }
            return false;
        }
        if (in_ulLen != 0) {
            memcpy(out_pBuf, m_pLast, in_ulLen);
        }
        return true;
    }
    // A pointer to the next in_ullCount bytes, consumed; null on a short read.
    const unsigned char* Span(uint64_t in_ullCount) { return Take(in_ullCount) ? m_pLast : nullptr; }
    // A fixed text field of in_iSize bytes into a buffer of the same size, always
    // terminated inside it (see GetText).
    bool Text(char* out_sText, int in_iSize) {
        if (in_iSize <= 0) {
            return Ok();
        }
        if (!Take(static_cast<uint64_t>(in_iSize))) {
            memset(out_sText, 0, static_cast<size_t>(in_iSize));
            return false;
        }
        GetText(m_pLast, out_sText, in_iSize);
        return true;
    }

  private:
    bool Take(uint64_t in_ullCount) {
        if (m_bError || in_ullCount > static_cast<uint64_t>(m_pEnd - m_p)) {
            m_bError = true;
            return false;
        }
        m_pLast = m_p;
        m_p += in_ullCount;
        return true;
    }

    const unsigned char* m_p;
    const unsigned char* m_pBegin;
    const unsigned char* m_pEnd;
    const unsigned char* m_pLast = nullptr;
    bool m_bError = false;
};

class Writer {
  public:
    Writer(void* out_pData, size_t in_ulCap)
        : m_p(static_cast<unsigned char*>(out_pData)), m_pBegin(m_p),
          m_pEnd(out_pData == nullptr ? m_p : m_p + in_ulCap) {}

    bool Ok() const { return !m_bError; }
    size_t Pos() const { return static_cast<size_t>(m_p - m_pBegin); }
    size_t Left() const { return m_bError ? 0 : static_cast<size_t>(m_pEnd - m_p); }
    unsigned char* Here() { return m_p; }

    void U8(uint8_t v) {
        if (Take(1)) {
            m_pLast[0] = v;
        }
    }
    void U16(uint16_t v) {
        if (Take(2)) {
            Put16(m_pLast, v);
        }
    }
    void U32(uint32_t v) {
        if (Take(4)) {
            Put32(m_pLast, v);
        }
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v) {
        if (Take(8)) {
            Put64(m_pLast, v);
        }
    }
    void U16BE(uint16_t v) {
        if (Take(2)) {
            Put16BE(m_pLast, v);
        }
    }
    void U32BE(uint32_t v) {
        if (Take(4)) {
            Put32BE(m_pLast, v);
        }
    }
    void Zeros(uint64_t in_ullCount) {
        if (Take(in_ullCount)) {
            memset(m_pLast, 0, static_cast<size_t>(in_ullCount));
        }
    }
    void Bytes(const void* in_pData, size_t in_ulLen) {
        if (Take(in_ulLen) && in_ulLen != 0) {
            memcpy(m_pLast, in_pData, in_ulLen);
        }
    }
    // A fixed text field of in_iSize bytes: at most in_iSize - 1 characters, zero-filled.
    void Text(const char* in_sText, int in_iSize) {
        if (in_iSize > 0 && Take(static_cast<uint64_t>(in_iSize))) {
            PutText(m_pLast, in_sText, in_iSize);
        }
    }

  private:
    bool Take(uint64_t in_ullCount) {
        if (m_bError || in_ullCount > static_cast<uint64_t>(m_pEnd - m_p)) {
            m_bError = true;
            return false;
        }
        m_pLast = m_p;
        m_p += in_ullCount;
        return true;
    }

    unsigned char* m_p;
    unsigned char* m_pBegin;
    unsigned char* m_pEnd;
    unsigned char* m_pLast = nullptr;
    bool m_bError = false;
};

} // namespace tbxbo
