// The complex (typed item stream): byte layouts against fixtures written from the item table,
// round trips, and the reader's refusals - cut items, wrong tags, unterminated strings and
// array sizes that overflow 32 bits. Truncated inputs are copied into exact-size heap blocks,
// so AddressSanitizer catches any read past the end.
#include "TBX_DS_Complex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The buffer triple the AddData writers take by address: start pointer, allocated capacity and
// bytes used. The destructor releases p with free, so the writers must leave a malloc-family block
// there.
struct Buf {
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    ~Buf() { free(p); }
    // Copies only the len bytes in use, so any spare capacity past len never affects a comparison.
    Bytes bytes() const { return Bytes(p, p + len); }
};

// An exact-size heap copy of the first n bytes, so nothing past them is readable.
struct Exact {
    std::unique_ptr<unsigned char[]> data;
    int len;
    // Allocates at least one byte, so data is never null even for a zero-length prefix, while len
    // keeps the requested n so the reader sees no bytes at all.
    Exact(const Bytes& b, int n) : data(new unsigned char[n > 0 ? n : 1]), len(n) {
        if (n > 0) {
            memcpy(data.get(), b.data(), static_cast<size_t>(n));
        }
    }
};

// Each case writes one item into an empty buffer and compares the whole output. The fixtures show
// the layout: a tag with low nibble F (0x0F NULL up to 0xCF COMPLEX), then the value in
// little-endian order. For example, INT -2 is 6F FE FF FF FF, and FLOAT 1.0 is the 8-byte double
// 3FF0000000000000 with its bytes reversed. String lengths are 16 bits (small) or 32 bits (big)
// and count the terminating zero, so "ab" gets length 3 and a null string gets length 1.
TEST(Tlv, WritersProduceTheItemLayouts) {
    // Fixtures written by hand from the item table (tag, little-endian value).
    struct Case {
        const char* what;
        std::function<int(Buf&)> write;
        Bytes expect;
    } cases[] = {
        {"NULL", [](Buf& b) { return TBX_F_DS_CPX_AddData_NULL(&b.p, &b.cap, &b.len); }, {0x0F}},
        {"CHAR -1", [](Buf& b) { return TBX_F_DS_CPX_AddData_CHAR(&b.p, &b.cap, &b.len, -1); }, {0x1F, 0xFF}},
        {"BYTE", [](Buf& b) { return TBX_F_DS_CPX_AddData_BYTE(&b.p, &b.cap, &b.len, 0xAB); }, {0x2F, 0xAB}},
        {"BOOL keeps the low byte",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_BOOL(&b.p, &b.cap, &b.len, 0x1234); },
         {0x3F, 0x34}},
        {"SHORT -2",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_SHORT(&b.p, &b.cap, &b.len, -2); },
         {0x4F, 0xFE, 0xFF}},
        {"USHORT",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_USHORT(&b.p, &b.cap, &b.len, 0x1234); },
         {0x5F, 0x34, 0x12}},
        {"INT -2",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_INT(&b.p, &b.cap, &b.len, -2); },
         {0x6F, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"UINT",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_UINT(&b.p, &b.cap, &b.len, 0x01020304u); },
         {0x7F, 0x04, 0x03, 0x02, 0x01}},
        {"FLOAT 1.0",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_FLOAT(&b.p, &b.cap, &b.len, 1.0); },
         {0x8F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"STRING_SMALL ab",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, "ab"); },
         {0x9F, 0x03, 0x00, 0x61, 0x62, 0x00}},
        {"STRING_SMALL null",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, nullptr); },
         {0x9F, 0x01, 0x00, 0x00}},
        {"STRING_BIG ab",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_STRING_BIG(&b.p, &b.cap, &b.len, "ab"); },
         {0xAF, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x00}},
        {"ARRAY of three USHORT",
         [](Buf& b) {
             // Three little-endian 16-bit values (1, 2, 0xFFFF). The array layout is tag, 4-byte
             // element type (5 here), 4-byte count (3), then the 6 raw bytes.
             const unsigned char data[6] = {1, 0, 2, 0, 0xFF, 0xFF};
             return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, data, 6, 5, 3);
         },
         {0xBF, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 1, 0, 2, 0, 0xFF, 0xFF}},
        {"empty ARRAY",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, nullptr, 0, 6, 0); },
         {0xBF, 0x06, 0, 0, 0, 0, 0, 0, 0}},
        {"COMPLEX",
         [](Buf& b) {
             const unsigned char inner[2] = {0x0F, 0x0F};
             // Two NULL items as raw content; the COMPLEX header's 4-byte length (2) counts only
             // these bytes, not its own 5-byte header.
             return TBX_F_DS_CPX_AddData_COMPLEX(&b.p, &b.cap, &b.len, inner, 2);
         },
         {0xCF, 0x02, 0x00, 0x00, 0x00, 0x0F, 0x0F}},
        {"COMPLEX with null data counts as empty",
         [](Buf& b) { return TBX_F_DS_CPX_AddData_COMPLEX(&b.p, &b.cap, &b.len, nullptr, 7); },
         {0xCF, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Buf b;
        // An ASSERT stops the test at the first failed write, because a refused write leaves
        // nothing meaningful to compare.
        ASSERT_EQ(c.write(b), 1);
        EXPECT_EQ(b.bytes(), c.expect);
    }
}

// Every case starts from a buffer that already holds one INT item and expects the writer to return
// 0 and leave those bytes exactly as they were. The array cases break one rule each: an element
// type outside the accepted ones, 8 bytes where 3 ints need 12, a negative count, null data with a
// nonzero length, and a count whose byte size wraps in 32-bit arithmetic.
TEST(Tlv, RefusedWritesKeepTheEarlierItems) {
    const unsigned char data[8] = {};
    // 65534 characters plus the zero give a 16-bit length of 65535, the largest a small string can
    // declare; one more character would need 65536.
    const std::string longest(65534, 'x');
    const std::string tooLong(65535, 'x');
    struct Case {
        const char* what;
        std::function<int(Buf&)> write;
    } cases[] = {
        {"element type 0",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, data, 1, 0, 1); }},
        {"element type 9",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, data, 1, 9, 1); }},
        {"length is not count x size",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, data, 8, 6, 3); }},
        {"negative count",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, data, 0, 6, -1); }},
        {"data missing",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, nullptr, 4, 6, 1); }},
        // 0x40000000 x 4 wraps to 0 in 32 bits; the product must be taken in 64.
        {"count x size wraps in 32 bits",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, data, 0, 6, 0x40000000); }},
        {"small string of 65535 characters",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, tooLong.c_str()); }},
        {"missing buffer variables",
         [&](Buf& b) { return TBX_F_DS_CPX_AddData_INT(&b.p, nullptr, &b.len, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Buf b;
        // The 5-byte INT baseline makes any truncation or stray append by a refused writer visible
        // in the comparison.
        ASSERT_EQ(TBX_F_DS_CPX_AddData_INT(&b.p, &b.cap, &b.len, 7), 1);
        const Bytes before = b.bytes();
        EXPECT_EQ(c.write(b), 0);
        EXPECT_EQ(b.bytes(), before);
    }
    Buf b;
    EXPECT_EQ(TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, longest.c_str()), 1);
    // Tag (1) + 16-bit length (2) + 65534 characters + zero = 3 + 65535 bytes.
    EXPECT_EQ(b.len, 3 + 65535);
    // The length bytes FF FF read as 65535 in little-endian order.
    EXPECT_EQ(b.p[1], 0xFF);
    EXPECT_EQ(b.p[2], 0xFF);
}

// One record holding every item kind, and how to read each item back.
struct Item {
    const char* what;
    int start;
    int end;
    // Takes the buffer, its length and the cursor. The tests expect the cursor to move to the
    // item's end on success and to stay put on refusal.
    std::function<int(const unsigned char*, int, int*)> read;
};

struct Record {
    Buf buf;
    std::vector<Item> items;
    // 300 characters: long enough to need a big string, and it fits the 400-byte buffer used
    // later.
    std::string big = std::string(300, 'B');
};

// Appends thirteen items, one of each kind, in a fixed order: NULL, CHAR, BYTE, BOOL, SHORT,
// USHORT, INT, UINT, FLOAT, STRING_SMALL, STRING_BIG, ARRAY, COMPLEX. Later tests rely on that
// order, for example index 10 being STRING_BIG.
void BuildRecord(Record& r) {
    Buf& b = r.buf;
    // Records the buffer length before and after each write as the item's range. The ASSERT inside
    // returns only from this lambda, so every caller checks HasFatalFailure afterwards.
    auto mark = [&](const char* what, std::function<int()> write,
                    std::function<int(const unsigned char*, int, int*)> read) {
        const int start = b.len;
        ASSERT_EQ(write(), 1) << what;
        r.items.push_back({what, start, b.len, read});
    };
    mark(
        "NULL", [&] { return TBX_F_DS_CPX_AddData_NULL(&b.p, &b.cap, &b.len); },
        [](const unsigned char* p, int n, int* pos) { return TBX_F_DS_CPX_GetNextData_NULL(p, n, pos); });
    mark(
        "CHAR", [&] { return TBX_F_DS_CPX_AddData_CHAR(&b.p, &b.cap, &b.len, -5); },
        [](const unsigned char* p, int n, int* pos) {
            char v = 0;
            return TBX_F_DS_CPX_GetNextData_CHAR(p, n, pos, &v) == 1 && v == -5 ? 1 : 0;
        });
    mark(
        "BYTE", [&] { return TBX_F_DS_CPX_AddData_BYTE(&b.p, &b.cap, &b.len, 200); },
        [](const unsigned char* p, int n, int* pos) {
            unsigned char v = 0;
            return TBX_F_DS_CPX_GetNextData_BYTE(p, n, pos, &v) == 1 && v == 200 ? 1 : 0;
        });
    mark(
        "BOOL", [&] { return TBX_F_DS_CPX_AddData_BOOL(&b.p, &b.cap, &b.len, 0x1FF); },
        [](const unsigned char* p, int n, int* pos) {
            unsigned int v = 0;
            // BOOL keeps only the low byte, so 0x1FF comes back as 0xFF.
            return TBX_F_DS_CPX_GetNextData_BOOL(p, n, pos, &v) == 1 && v == 0xFF ? 1 : 0;
        });
    mark(
        "SHORT", [&] { return TBX_F_DS_CPX_AddData_SHORT(&b.p, &b.cap, &b.len, -30000); },
        [](const unsigned char* p, int n, int* pos) {
            short v = 0;
            return TBX_F_DS_CPX_GetNextData_SHORT(p, n, pos, &v) == 1 && v == -30000 ? 1 : 0;
        });
    mark(
        "USHORT", [&] { return TBX_F_DS_CPX_AddData_USHORT(&b.p, &b.cap, &b.len, 60000); },
        [](const unsigned char* p, int n, int* pos) {
            unsigned short v = 0;
            return TBX_F_DS_CPX_GetNextData_USHORT(p, n, pos, &v) == 1 && v == 60000 ? 1 : 0;
        });
    mark(
        "INT", [&] { return TBX_F_DS_CPX_AddData_INT(&b.p, &b.cap, &b.len, INT_MIN); },
        [](const unsigned char* p, int n, int* pos) {
            int v = 0;
            return TBX_F_DS_CPX_GetNextData_INT(p, n, pos, &v) == 1 && v == INT_MIN ? 1 : 0;
        });
    mark(
        "UINT", [&] { return TBX_F_DS_CPX_AddData_UINT(&b.p, &b.cap, &b.len, 4294967295u); },
        [](const unsigned char* p, int n, int* pos) {
            unsigned int v = 0;
            return TBX_F_DS_CPX_GetNextData_UINT(p, n, pos, &v) == 1 && v == 4294967295u ? 1 : 0;
        });
    mark(
        "FLOAT", [&] { return TBX_F_DS_CPX_AddData_FLOAT(&b.p, &b.cap, &b.len, -2.75e-300); },
        [](const unsigned char* p, int n, int* pos) {
            double v = 0;
            return TBX_F_DS_CPX_GetNextData_FLOAT(p, n, pos, &v) == 1 && v == -2.75e-300 ? 1 : 0;
        });
    mark(
        "STRING_SMALL", [&] { return TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, "camera 1"); },
        [](const unsigned char* p, int n, int* pos) {
            char v[64] = {};
            // PB_STRING copies into a caller-owned fixed buffer; 64 bytes is far more than "camera
            // 1" needs.
            return TBX_F_DS_CPX_GetNextData_PB_STRING(p, n, pos, v, sizeof(v)) == 1 &&
                           strcmp(v, "camera 1") == 0
                       ? 1
                       : 0;
        });
    // A local copy, captured by value in the reader. The reader is stored in items and runs after
    // BuildRecord returns, when this local no longer exists.
    const std::string big = r.big;
    mark(
        "STRING_BIG", [&] { return TBX_F_DS_CPX_AddData_STRING_BIG(&b.p, &b.cap, &b.len, big.c_str()); },
        [big](const unsigned char* p, int n, int* pos) {
            // s starts null and cap 0, so the reader allocates the string block; the caller frees
            // it.
            unsigned char* s = nullptr;
            int cap = 0;
            const int ok = TBX_F_DS_CPX_GetNextData_STRING(p, n, pos, &s, &cap);
            const bool same = ok == 1 && big == reinterpret_cast<char*>(s);
            free(s);
            return same ? 1 : 0;
        });
    mark(
        "ARRAY",
        [&] {
            const int32_t v[3] = {1, -1, 0x7FFFFFFF};
            unsigned char raw[12];
            for (int i = 0; i < 3; ++i) {
                for (int k = 0; k < 4; ++k) {
                    // Serialises each int32 in little-endian order by hand: -1 becomes FF FF FF FF
                    // at bytes 4..7, and 0x7FFFFFFF ends in 0x7F at byte 11. The reader below
                    // checks exactly those bytes.
                    raw[i * 4 + k] = static_cast<unsigned char>(static_cast<uint32_t>(v[i]) >> (8 * k));
                }
            }
            // 12 bytes = 3 elements x 4 bytes, with element type 6.
            return TBX_F_DS_CPX_AddData_ARRAY(&b.p, &b.cap, &b.len, raw, 12, 6, 3);
        },
        [](const unsigned char* p, int n, int* pos) {
            int type = 0;
            int count = 0;
            unsigned char* data = nullptr;
            int cap = 0;
            // The reader allocates data for the elements and reports the type and count from the
            // header.
            const int ok = TBX_F_DS_CPX_GetNextData_ARRAY(p, n, pos, &type, &count, &data, &cap);
            const bool same =
                ok == 1 && type == 6 && count == 3 && data != nullptr && data[4] == 0xFF && data[11] == 0x7F;
            free(data);
            return same ? 1 : 0;
        });
    // A nested complex written in place and closed by patching its length.
    const int head = b.len;
    mark(
        "COMPLEX",
        [&] {
            // Writes a 5-byte header with length 0, then UINT 77 (5 bytes) and "in" (tag + 2 + 3 =
            // 6 bytes). ModifyComplexDataLen receives the whole span, b.len - head = 16, and
            // stores 16 - 5 = 11. Bitwise & still makes every call, and the result is 1 only if
            // all four returned 1.
            return TBX_F_DS_CPX_AddData_COMPLEX(&b.p, &b.cap, &b.len, nullptr, 0) &
                   TBX_F_DS_CPX_AddData_UINT(&b.p, &b.cap, &b.len, 77) &
                   TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, "in") &
                   TBX_F_DS_CPX_ModifyComplexDataLen(b.p + head, b.len - head);
        },
        [](const unsigned char* p, int n, int* pos) {
            const int before = *pos;
            unsigned int v = 0;
            char s[8] = {};
            // Steps over the 5-byte header only (NestedComplexLengthMustFit sees the cursor stop
            // at 5), so the inner items are read next with the ordinary readers.
            if (TBX_F_DS_CPX_GetNextData_COMPLEX(p, n, pos) != 1) {
                return 0;
            }
            if (TBX_F_DS_CPX_GetNextData_UINT(p, n, pos, &v) != 1 ||
                TBX_F_DS_CPX_GetNextData_PB_STRING(p, n, pos, s, sizeof(s)) != 1 || v != 77 ||
                strcmp(s, "in") != 0) {
                *pos = before; // a failure part-way through counts as a refusal of the whole item
                return 0;
            }
            return 1;
        });
}

// Reads the record back from cursor 0. Each item must start exactly where the previous one ended,
// and the last must end at the buffer's end.
TEST(Tlv, RecordOfEveryKindReadsBack) {
    Record r;
    BuildRecord(r);
    ASSERT_FALSE(HasFatalFailure());
    // The byte after the COMPLEX tag is the low byte of its patched length, 11.
    EXPECT_EQ(r.buf.p[r.items.back().start + 1], 11); // nested length: 5 (UINT) + 6 (STRING "in")
    int pos = 0;
    for (const auto& item : r.items) {
        SCOPED_TRACE(item.what);
        ASSERT_EQ(pos, item.start);
        ASSERT_EQ(item.read(r.buf.p, r.buf.len, &pos), 1);
        EXPECT_EQ(pos, item.end);
    }
    EXPECT_EQ(pos, r.buf.len);
    EXPECT_EQ(TBX_F_DS_CPX_CheckComplex(r.buf.p, r.buf.len), 1);
}

// For each item, every prefix that ends inside it is copied into an exact-size block. The reader,
// started at the item's start with all earlier items intact, must refuse and leave the cursor
// there. The full prefix then proves the item reads once its last byte is present.
TEST(Tlv, ItemCutAtEveryBytePositionIsRefusedAndCursorStays) {
    Record r;
    BuildRecord(r);
    ASSERT_FALSE(HasFatalFailure());
    const Bytes all = r.buf.bytes();
    for (const auto& item : r.items) {
        SCOPED_TRACE(item.what);
        for (int cut = item.start; cut < item.end; ++cut) {
            Exact e(all, cut);
            int pos = item.start;
            EXPECT_EQ(item.read(e.data.get(), e.len, &pos), 0) << "cut at " << cut;
            EXPECT_EQ(pos, item.start) << "cut at " << cut;
        }
        Exact whole(all, item.end);
        int pos = item.start;
        EXPECT_EQ(item.read(whole.data.get(), whole.len, &pos), 1);
    }
    for (int cut = 0; cut < static_cast<int>(all.size()); ++cut) {
        // A prefix is valid only when it ends on a top-level item boundary, or is empty. The ends
        // of the UINT and string inside the nested complex do not count, because the declared
        // length 11 is not yet covered there.
        const bool boundary = cut == 0 || std::any_of(r.items.begin(), r.items.end(),
                                                      [&](const Item& i) { return i.end == cut; });
        Exact e(all, cut);
        EXPECT_EQ(TBX_F_DS_CPX_CheckComplex(e.data.get(), e.len), boundary ? 1 : 0) << cut;
    }
}

// Every reader is tried at the start of every other item and must refuse without moving the
// cursor. Two pairs are skipped: a reader at its own item, and a string reader at either string
// kind, since both string readers take both kinds.
TEST(Tlv, ReaderAtAnotherTypeRefusesAndCursorStays) {
    Record r;
    BuildRecord(r);
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& reader : r.items) {
        for (const auto& item : r.items) {
            // rfind with position 0 is a prefix test: true only if the label begins with "STRING".
            const bool bothStrings = std::string(reader.what).rfind("STRING", 0) == 0 &&
                                     std::string(item.what).rfind("STRING", 0) == 0;
            if (&reader == &item || bothStrings) {
                continue;
            }
            int pos = item.start;
            EXPECT_EQ(reader.read(r.buf.p, r.buf.len, &pos), 0) << reader.what << " at " << item.what;
            EXPECT_EQ(pos, item.start);
        }
    }
    // Both string readers take either string kind.
    ASSERT_STREQ(r.items[10].what, "STRING_BIG");
    int pos = r.items[10].start;
    // 400 bytes hold the 300 characters and the zero, so the result is not cut.
    char s[400] = {};
    ASSERT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(r.buf.p, r.buf.len, &pos, s, sizeof(s)), 1);
    EXPECT_EQ(std::string(s), r.big);
    // Bad cursors and arguments.
    for (int bad : {-1, r.buf.len, INT_MAX}) {
        int p = bad;
        EXPECT_EQ(TBX_F_DS_CPX_GetNextData_NULL(r.buf.p, r.buf.len, &p), 0);
        EXPECT_EQ(p, bad);
    }
    int v = 0;
    int p0 = 0;
    // A null buffer with a positive length, then a null cursor pointer: both refused.
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_INT(nullptr, 5, &p0, &v), 0);
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_INT(r.buf.p, r.buf.len, nullptr, &v), 0);
}

// Each item's declared length lies within the bytes present but may lack a terminating zero. Both
// readers must return a terminated string built only from the declared bytes and must move the
// cursor over the whole declared length. With a zero in the middle, the text stops at "a" while
// the cursor still passes all 4 bytes.
TEST(Tlv, StringsWithoutTerminatingZeroAreTerminatedNeverReadPast) {
    struct Case {
        const char* what;
        Bytes item;
        const char* text;
    } cases[] = {
        {"small, no zero", {0x9F, 0x03, 0x00, 'a', 'b', 'c'}, "abc"},
        {"big, no zero", {0xAF, 0x02, 0x00, 0x00, 0x00, 'x', 'y'}, "xy"},
        {"length 0", {0x9F, 0x00, 0x00}, ""},
        {"zero in the middle", {0x9F, 0x04, 0x00, 'a', 0, 'b', 0}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size copy, so a reader that looked for a zero past the declared bytes would run
        // off the heap block.
        Exact e(c.item, static_cast<int>(c.item.size()));
        int pos = 0;
        unsigned char* s = nullptr;
        int cap = 0;
        ASSERT_EQ(TBX_F_DS_CPX_GetNextData_STRING(e.data.get(), e.len, &pos, &s, &cap), 1);
        EXPECT_STREQ(reinterpret_cast<char*>(s), c.text);
        EXPECT_EQ(pos, e.len);
        free(s);
        // A 3-byte buffer holds at most 2 characters plus a zero, so "abc" comes back as "ab".
        // Pre-filling with '#' shows whether the reader wrote the zero itself.
        char fixed[3] = {'#', '#', '#'};
        pos = 0;
        ASSERT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(e.data.get(), e.len, &pos, fixed, sizeof(fixed)), 1);
        EXPECT_EQ(std::string(fixed), std::string(c.text).substr(0, 2));
        EXPECT_EQ(pos, e.len);
    }
    // A declared length beyond the received bytes is refused.
    const Bytes longer = {0x9F, 0x10, 0x00, 'a', 'b', 0};
    Exact e(longer, static_cast<int>(longer.size()));
    int pos = 0;
    char out[32];
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(e.data.get(), e.len, &pos, out, sizeof(out)), 0);
    EXPECT_EQ(pos, 0);
    // The same input with a zero-size output buffer is refused as well.
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(e.data.get(), e.len, &pos, out, 0), 0);
}

// "0123456789" is 10 characters plus a zero, so the length is 11 and the item is 14 bytes. out[5]
// keeps "0123" and its zero, yet the cursor lands at 14, so the following INT still reads as 5.
TEST(Tlv, FixedBufferStringIsCutButCursorPassesTheWholeItem) {
    Buf b;
    ASSERT_EQ(TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, "0123456789"), 1);
    ASSERT_EQ(b.len, 14);
    ASSERT_EQ(TBX_F_DS_CPX_AddData_INT(&b.p, &b.cap, &b.len, 5), 1);
    int pos = 0;
    char out[5];
    ASSERT_EQ(TBX_F_DS_CPX_GetNextData_PB_STRING(b.p, b.len, &pos, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "0123");
    EXPECT_EQ(pos, 14);
    int v = 0;
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_INT(b.p, b.len, &pos, &v), 1);
    EXPECT_EQ(v, 5);
}

// The first read needs 15 bytes (14 characters + zero) and allocates exactly that. "short" needs
// 6, which fits, so the second read must reuse the same block rather than allocate again.
TEST(Tlv, GrowableStringBufferIsReusedWhenLargeEnough) {
    Buf b;
    ASSERT_EQ(TBX_F_DS_CPX_AddData_STRING_SMALL(&b.p, &b.cap, &b.len, "long text here"), 1);
    ASSERT_EQ(TBX_F_DS_CPX_AddData_STRING_BIG(&b.p, &b.cap, &b.len, "short"), 1);
    int pos = 0;
    unsigned char* s = nullptr;
    int cap = 0;
    ASSERT_EQ(TBX_F_DS_CPX_GetNextData_STRING(b.p, b.len, &pos, &s, &cap), 1);
    EXPECT_EQ(cap, 15);
    unsigned char* first = s;
    ASSERT_EQ(TBX_F_DS_CPX_GetNextData_STRING(b.p, b.len, &pos, &s, &cap), 1);
    EXPECT_EQ(s, first);
    EXPECT_STREQ(reinterpret_cast<char*>(s), "short");
    free(s);
}

// Array headers whose count x element size is 2^32 or more, plus headers with too few data bytes
// or an unknown element type. In 32-bit arithmetic 2^29 x 8, 2^30 x 4 and 2^31 x 2 all wrap to 0,
// which the zero data bytes present would satisfy. The count 0xFFFFFFFF with only 8 data bytes
// must be refused too.
TEST(Tlv, ArraySizesAreComputedWithoutOverflow) {
    // Headers whose count x element size is 2^32 or more: in 32-bit arithmetic they wrap to a
    // small size that the bytes present would satisfy.
    struct Case {
        const char* what;
        Bytes item;
    } cases[] = {
        {"2^29 doubles (2^32 bytes)", {0xBF, 8, 0, 0, 0, 0x00, 0x00, 0x00, 0x20}},
        {"2^30 ints (2^32 bytes)", {0xBF, 6, 0, 0, 0, 0x00, 0x00, 0x00, 0x40}},
        {"2^31 shorts (2^32 bytes)", {0xBF, 5, 0, 0, 0, 0x00, 0x00, 0x00, 0x80}},
        {"2^32 - 1 doubles", {0xBF, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"one int, two bytes present", {0xBF, 6, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB}},
        {"element type 0", {0xBF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"element type 9", {0xBF, 9, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Exact e(c.item, static_cast<int>(c.item.size()));
        int pos = 0;
        int type = -1;
        int count = -1;
        unsigned char* data = nullptr;
        int cap = 0;
        // A refusal must not move the cursor or allocate the data block, and the checker must
        // refuse the same bytes.
        EXPECT_EQ(TBX_F_DS_CPX_GetNextData_ARRAY(e.data.get(), e.len, &pos, &type, &count, &data, &cap), 0);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(TBX_F_DS_CPX_CheckComplex(e.data.get(), e.len), 0);
    }
    // An empty array reads without touching the data buffer.
    const Bytes empty = {0xBF, 7, 0, 0, 0, 0, 0, 0, 0};
    int pos = 0;
    int type = 0;
    int count = -1;
    unsigned char* data = nullptr;
    int cap = 0;
    // Type 7 with count 0: the 9-byte header alone is a whole item, the data pointer stays null,
    // and the cursor moves to 9.
    ASSERT_EQ(TBX_F_DS_CPX_GetNextData_ARRAY(empty.data(), 9, &pos, &type, &count, &data, &cap), 1);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(pos, 9);
}

// A nested length must fit the bytes after its header: 6 with only 2 present is refused, and so is
// 0xFFFFFFFF. A length of exactly 2 is accepted, and the cursor stops at 5, just past the header.
TEST(Tlv, NestedComplexLengthMustFit) {
    const Bytes tooLong = {0xCF, 0x06, 0, 0, 0, 0x0F, 0x0F};
    int pos = 0;
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_COMPLEX(tooLong.data(), 7, &pos), 0);
    EXPECT_EQ(pos, 0);
    const Bytes huge = {0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_COMPLEX(huge.data(), 6, &pos), 0);
    EXPECT_EQ(pos, 0);
    const Bytes fits = {0xCF, 0x02, 0, 0, 0, 0x0F, 0x0F};
    EXPECT_EQ(TBX_F_DS_CPX_GetNextData_COMPLEX(fits.data(), 7, &pos), 1);
    EXPECT_EQ(pos, 5);

    unsigned char item[5] = {0xCF, 0, 0, 0, 0};
    // The length passed counts the 5-byte header, so 4 is refused. A non-COMPLEX tag is refused
    // without touching its bytes. 5 + 0x01020304 stores 0x01020304 as 04 03 02 01.
    EXPECT_EQ(TBX_F_DS_CPX_ModifyComplexDataLen(item, 4), 0);
    unsigned char notComplex[5] = {0x6F, 0, 0, 0, 0};
    EXPECT_EQ(TBX_F_DS_CPX_ModifyComplexDataLen(notComplex, 9), 0);
    EXPECT_EQ(notComplex[1], 0);
    EXPECT_EQ(TBX_F_DS_CPX_ModifyComplexDataLen(item, 5 + 0x01020304), 1);
    EXPECT_EQ(Bytes(item, item + 5), (Bytes{0xCF, 0x04, 0x03, 0x02, 0x01}));
}

// Each bad tag follows a valid NULL item, so the checker must walk past the first item to find it.
// A null pointer is refused even with length 0, while a non-null pointer with length 0 is an
// empty, valid record.
TEST(Tlv, CheckerRefusesUnknownTags) {
    for (unsigned char tag : {0x00, 0x10, 0x0E, 0xDF, 0xEF, 0xFF}) {
        const Bytes b = {0x0F, tag};
        EXPECT_EQ(TBX_F_DS_CPX_CheckComplex(b.data(), 2), 0) << int(tag);
    }
    EXPECT_EQ(TBX_F_DS_CPX_CheckComplex(nullptr, 0), 0);
    const Bytes empty = {0};
    EXPECT_EQ(TBX_F_DS_CPX_CheckComplex(empty.data(), 0), 1);
}

} // namespace
