// The complex readers driven by random type sequences over random bytes, and a write-then-read
// round trip of random items. Any reader that moves the cursor on failure, moves it outside
// the buffer or reads past the end (caught by AddressSanitizer: the bytes sit in an exact-size
// block) aborts.
#include "TBX_DS_Complex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Aborting turns any broken promise into a crash that the fuzzer records along with its input.
void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Maps an array element type from 1 to 8 to its width in bytes, so type 6 gives 4 and type 8 gives
// 8. Any other type gives 0, which ReadOne's array check rejects.
int ElementSize(int type) {
    static const int kSizes[9] = {0, 1, 1, 1, 2, 2, 4, 4, 8};
    return type >= 1 && type <= 8 ? kSizes[type] : 0;
}

// Holds a malloc-style buffer and its capacity, passed by address to the readers and writers so
// they can grow it. The destructor releases it with free.
struct Growable {
    unsigned char* p = nullptr;
    int cap = 0;
    ~Growable() { free(p); }
};

// Calls the reader for kind at the cursor; returns its result and checks its promises.
int ReadOne(int kind, int sizeHint, const unsigned char* buf, int len, int* pos, Growable& scratch) {
    // The cursor from before the call lets the checks at the end tell how far a successful read
    // moved it, and whether a failed read left it alone.
    const int before = *pos;
    int r = 0;
    switch (kind) {
    case 0:
        r = TBX_F_DS_CPX_GetNextData_NULL(buf, len, pos);
        break;
    case 1: {
        char v;
        r = TBX_F_DS_CPX_GetNextData_CHAR(buf, len, pos, &v);
        break;
    }
    case 2: {
        unsigned char v;
        r = TBX_F_DS_CPX_GetNextData_BYTE(buf, len, pos, &v);
        break;
    }
    case 3: {
        unsigned int v = 0;
        r = TBX_F_DS_CPX_GetNextData_BOOL(buf, len, pos, &v);
        // The value starts at 0, so a successful bool read must store something that fits in one
        // byte.
        Check(r == 0 || v <= 255);
        break;
    }
    case 4: {
        short v;
        r = TBX_F_DS_CPX_GetNextData_SHORT(buf, len, pos, &v);
        break;
    }
    case 5: {
        unsigned short v;
        r = TBX_F_DS_CPX_GetNextData_USHORT(buf, len, pos, &v);
        break;
    }
    case 6: {
        int v;
        r = TBX_F_DS_CPX_GetNextData_INT(buf, len, pos, &v);
        break;
    }
    case 7: {
        unsigned int v;
        r = TBX_F_DS_CPX_GetNextData_UINT(buf, len, pos, &v);
        break;
    }
    case 8: {
        double v;
        r = TBX_F_DS_CPX_GetNextData_FLOAT(buf, len, pos, &v);
        break;
    }
    case 9:
        r = TBX_F_DS_CPX_GetNextData_STRING(buf, len, pos, &scratch.p, &scratch.cap);
        // On success the returned text must end with a zero inside the capacity the reader
        // reports.
        Check(r == 0 || strnlen(reinterpret_cast<char*>(scratch.p), static_cast<size_t>(scratch.cap)) <
                            static_cast<size_t>(scratch.cap));
        break;
    case 10: {
        char fixed[17];
        // The capacity runs from 1 to 16; a hint of 15 gives 16. The 'X' fill makes an
        // unterminated result visible, and byte 16 is never in the capacity, so it acts as a guard
        // that any write past size would change.
        const int size = 1 + sizeHint % 16;
        memset(fixed, 'X', sizeof(fixed));
        r = TBX_F_DS_CPX_GetNextData_PB_STRING(buf, len, pos, fixed, size);
        Check(r == 0 || strnlen(fixed, static_cast<size_t>(size)) < static_cast<size_t>(size));
        Check(fixed[16] == 'X');
        break;
    }
    case 11: {
        int type = 0;
        int count = 0;
        r = TBX_F_DS_CPX_GetNextData_ARRAY(buf, len, pos, &type, &count, &scratch.p, &scratch.cap);
        if (r == 1) {
            // A successful array read must report a known type and a non-negative count.
            Check(ElementSize(type) > 0 && count >= 0);
            // It must also consume a 9-byte header plus count times the width; type 6 with count 3
            // moves the cursor 12 + 9 = 21 bytes.
            Check(static_cast<int64_t>(count) * ElementSize(type) + 9 == *pos - before);
        }
        break;
    }
    case 12:
        r = TBX_F_DS_CPX_GetNextData_COMPLEX(buf, len, pos);
        // The complex reader consumes only the 5-byte header and leaves the contents for the
        // caller.
        Check(r == 0 || *pos == before + 5);
        break;
    default:
        break;
    }
    // Every reader returns only 0 or 1.
    Check(r == 0 || r == 1);
    // Success must advance the cursor and keep it within len. Failure must leave it where it was.
    Check(r == 1 ? (*pos > before && *pos <= len) : *pos == before);
    return r;
}

// When the checker accepts a buffer, every top-level item must read with its own reader
// (nested complexes are skipped whole) and the walk must end exactly at the end.
void CrossCheck(const unsigned char* buf, int len) {
    // The whole-item walk runs only on buffers the checker accepts.
    if (TBX_F_DS_CPX_CheckComplex(buf, len) != 1) {
        return;
    }
    Growable scratch;
    int pos = 0;
    while (pos < len) {
        // The high nibble of each item's first byte gives its kind.
        const int kind = buf[pos] >> 4;
        if (kind == 12) {
            int inner = pos;
            // This check has to pass before the four length bytes are read below, because success
            // shows they lie within the buffer.
            Check(TBX_F_DS_CPX_GetNextData_COMPLEX(buf, len, &inner) == 1);
            // A little-endian content length follows the tag; the bytes 10 00 00 00 give 16, so
            // the walk jumps 16 bytes past the header.
            const uint32_t n =
                static_cast<uint32_t>(buf[pos + 1]) | (static_cast<uint32_t>(buf[pos + 2]) << 8) |
                (static_cast<uint32_t>(buf[pos + 3]) << 16) | (static_cast<uint32_t>(buf[pos + 4]) << 24);
            pos = inner + static_cast<int>(n);
            continue;
        }
        // Kind 10 goes to the growing string reader, kind 9, because the fixed-size reader would
        // need a caller-chosen capacity.
        Check(ReadOne(kind == 10 ? 9 : kind, 15, buf, len, &pos, scratch) == 1);
    }
    // Items must tile the buffer, so the last one ends exactly at len.
    Check(pos == len);
}

// Writes items chosen by the input, then reads them back in the same order.
void RoundTrip(const uint8_t* data, size_t size) {
    // Items are appended to out, and len tracks how many bytes are used.
    Growable out;
    int len = 0;
    // Each entry keeps what was written, so the read-back can compare against it.
    struct Written {
        int kind;
        uint64_t value;
        std::vector<unsigned char> bytes;
    };
    std::vector<Written> items;
    size_t i = 0;
    // At most 64 items are written.
    while (i < size && items.size() < 64) {
        // Kind runs from 0 to 11. The value takes up to 8 little-endian bytes; when the input runs
        // short, the upper bytes stay zero.
        const int kind = data[i++] % 12;
        uint64_t v = 0;
        for (int k = 0; k < 8 && i < size; ++k) {
            v |= static_cast<uint64_t>(data[i++]) << (8 * k);
        }
        Written w{kind, v, {}};
        int ok = 0;
        switch (kind) {
        case 0:
            ok = TBX_F_DS_CPX_AddData_NULL(&out.p, &out.cap, &len);
            break;
        case 1:
            ok = TBX_F_DS_CPX_AddData_CHAR(&out.p, &out.cap, &len, static_cast<char>(v));
            break;
        case 2:
            ok = TBX_F_DS_CPX_AddData_BYTE(&out.p, &out.cap, &len, static_cast<unsigned char>(v));
            break;
        case 3:
            ok = TBX_F_DS_CPX_AddData_BOOL(&out.p, &out.cap, &len, static_cast<unsigned int>(v));
            break;
        case 4:
            ok = TBX_F_DS_CPX_AddData_SHORT(&out.p, &out.cap, &len, static_cast<short>(v));
            break;
        case 5:
            ok = TBX_F_DS_CPX_AddData_USHORT(&out.p, &out.cap, &len, static_cast<unsigned short>(v));
            break;
        case 6:
            ok = TBX_F_DS_CPX_AddData_INT(&out.p, &out.cap, &len, static_cast<int>(v));
            break;
        case 7:
            ok = TBX_F_DS_CPX_AddData_UINT(&out.p, &out.cap, &len, static_cast<unsigned int>(v));
            break;
        case 8: {
            double d;
            memcpy(&d, &v, sizeof(d));
            ok = TBX_F_DS_CPX_AddData_FLOAT(&out.p, &out.cap, &len, d);
            break;
        }
        case 9:
        case 10: {
            // Text is 0 to 23 bytes long. Setting the low bit keeps every byte nonzero, so c_str
            // holds the whole text.
            const size_t n = v % 24;
            for (size_t k = 0; k < n && i < size; ++k) {
                w.bytes.push_back(data[i++] | 1); // no zero inside the text
            }
            std::string text(w.bytes.begin(), w.bytes.end());
            ok = kind == 9 ? TBX_F_DS_CPX_AddData_STRING_SMALL(&out.p, &out.cap, &len, text.c_str())
                           : TBX_F_DS_CPX_AddData_STRING_BIG(&out.p, &out.cap, &len, text.c_str());
            break;
        }
        case 11: {
            // Type runs from 1 to 8, and count from 0 to 7 taken from the second byte; v = 0x0305
            // gives type 6, count 3 and 12 data bytes. Once the input runs out, the data is padded
            // with zeros.
            const int type = 1 + static_cast<int>(v % 8);
            const int count = static_cast<int>((v >> 8) % 8);
            for (int k = 0; k < count * ElementSize(type); ++k) {
                w.bytes.push_back(i < size ? data[i++] : 0);
            }
            // The value now holds the type, which the read-back compares.
            w.value = static_cast<uint64_t>(type);
            ok = TBX_F_DS_CPX_AddData_ARRAY(&out.p, &out.cap, &len, w.bytes.data(),
                                            static_cast<int>(w.bytes.size()), type, count);
            break;
        }
        }
        Check(ok == 1);
        items.push_back(w);
    }
    // An exact-size copy lets AddressSanitizer catch any read past len. One byte is allocated when
    // len is 0.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[len > 0 ? len : 1]);
    if (len > 0) {
        memcpy(exact.get(), out.p, static_cast<size_t>(len));
    }
    // Whatever the writers produce must pass the checker.
    Check(TBX_F_DS_CPX_CheckComplex(exact.get(), len) == 1);
    int pos = 0;
    Growable scratch;
    for (const Written& w : items) {
        const uint64_t v = w.value;
        switch (w.kind) {
        case 0:
            Check(TBX_F_DS_CPX_GetNextData_NULL(exact.get(), len, &pos) == 1);
            break;
        case 1: {
            char r;
            Check(TBX_F_DS_CPX_GetNextData_CHAR(exact.get(), len, &pos, &r) == 1 &&
                  r == static_cast<char>(v));
            break;
        }
        case 2: {
            unsigned char r;
            Check(TBX_F_DS_CPX_GetNextData_BYTE(exact.get(), len, &pos, &r) == 1 &&
                  r == static_cast<unsigned char>(v));
            break;
        }
        case 3: {
            unsigned int r;
            // The writer took an unsigned int, but only the low byte comes back.
            Check(TBX_F_DS_CPX_GetNextData_BOOL(exact.get(), len, &pos, &r) == 1 && r == (v & 0xFF));
            break;
        }
        case 4: {
            short r;
            Check(TBX_F_DS_CPX_GetNextData_SHORT(exact.get(), len, &pos, &r) == 1 &&
                  r == static_cast<short>(v));
            break;
        }
        case 5: {
            unsigned short r;
            Check(TBX_F_DS_CPX_GetNextData_USHORT(exact.get(), len, &pos, &r) == 1 &&
                  r == static_cast<unsigned short>(v));
            break;
        }
        case 6: {
            int r;
            Check(TBX_F_DS_CPX_GetNextData_INT(exact.get(), len, &pos, &r) == 1 && r == static_cast<int>(v));
            break;
        }
        case 7: {
            unsigned int r;
            Check(TBX_F_DS_CPX_GetNextData_UINT(exact.get(), len, &pos, &r) == 1 &&
                  r == static_cast<unsigned int>(v));
            break;
        }
        case 8: {
            double r;
            Check(TBX_F_DS_CPX_GetNextData_FLOAT(exact.get(), len, &pos, &r) == 1);
            uint64_t bits;
            memcpy(&bits, &r, sizeof(bits));
            // The double is compared by its bits, so NaNs and signed zeros must survive unchanged
            // where == would fail.
            Check(bits == v);
            break;
        }
        // Small and big strings both read back through the one growing string reader.
        case 9:
        case 10:
            Check(TBX_F_DS_CPX_GetNextData_STRING(exact.get(), len, &pos, &scratch.p, &scratch.cap) == 1);
            Check(std::string(reinterpret_cast<char*>(scratch.p)) ==
                  std::string(w.bytes.begin(), w.bytes.end()));
            break;
        case 11: {
            int type = 0;
            int count = 0;
            Check(TBX_F_DS_CPX_GetNextData_ARRAY(exact.get(), len, &pos, &type, &count, &scratch.p,
                                                 &scratch.cap) == 1);
            Check(type == static_cast<int>(v) &&
                  static_cast<size_t>(count * ElementSize(type)) == w.bytes.size());
            // The memcmp is skipped for an empty array, whose scratch buffer may never have been
            // allocated.
            Check(w.bytes.empty() || memcmp(scratch.p, w.bytes.data(), w.bytes.size()) == 0);
            break;
        }
        }
    }
    // The read-back must consume every written byte.
    Check(pos == len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // First byte: how many of the following bytes are the reader sequence; the rest is the
    // buffer that the readers walk.
    size_t nOps = data[0] % 48;
    if (nOps > size - 1) {
        nOps = size - 1;
    }
    const uint8_t* ops = data + 1;
    const int len = static_cast<int>(size - 1 - nOps);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[len > 0 ? len : 1]);
    if (len > 0) {
        memcpy(buf.get(), data + 1 + nOps, static_cast<size_t>(len));
    }
    Growable scratch;
    int pos = 0;
    for (size_t k = 0; k < nOps; ++k) {
        // The low part chooses the reader (0 to 12), and the high nibble becomes the fixed-string
        // size hint. All calls share one cursor, so a failed read leaves the next reader starting
        // at the same spot.
        ReadOne(ops[k] % 13, ops[k] >> 4, buf.get(), len, &pos, scratch);
    }
    CrossCheck(buf.get(), len);
    // The round trip reinterprets the whole input, independent of the buffer walked above.
    RoundTrip(data, size);
    return 0;
}
