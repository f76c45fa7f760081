// The connection-parameter object: the name table, adding entries with their limits,
// parsing strings, and reading values back.
#include "TBX_VPI_DevConnectParamParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ParamCloser {
    void operator()(void* p) const { TBX_F_VPI_CP_DestroyConnectParam(p); }
};
using ParamPtr = std::unique_ptr<void, ParamCloser>;

// A failed create is recorded as a test failure but still returned, so later calls with the null
// handle go to the library's null checks.
ParamPtr NewParam() {
    ParamPtr p(TBX_F_VPI_CP_CreateConnectParam());
    EXPECT_NE(p, nullptr);
    return p;
}

// Building a std::string needs a non-null result, so this is called only with a live handle.
std::string Text(void* p) {
    return TBX_F_VPI_CP_GetParamStr(p);
}

// Every id's first value, in id order, as (id, value) pairs.
std::vector<std::pair<int, std::string>> Values(void* p) {
    std::vector<std::pair<int, std::string>> out;
    // GetParamValue gives the first entry for an id, so a repeated id appears once, with its first
    // value.
    for (int id = 0; id < TBX_D_VPI_CP_MAX_PARAM_NUM; ++id) {
        if (const char* v = TBX_F_VPI_CP_GetParamValue(p, id)) {
            out.emplace_back(id, v);
        }
    }
    return out;
}

TEST(ConnParamObject, NameTableHoldsFifteenNames) {
    ParamPtr p = NewParam();
    const char* names[] = {"VendorId", "DevIp",     "DevPort",     "DevUserName", "DevUserPwd",
                           "DevChNo",  "DevId",     "DevStreamNo", "RtspUrl",     "SipUrl",
                           "HttpUrl",  "ExtParam1", "ExtParam2",   "ExtParam3",   "ExtParam4"};
    // Ids 0 to 14 each give the listed name; -1, 15, 49, 50 and INT_MAX give none.
    for (int id = 0; id < 15; ++id) {
        ASSERT_NE(TBX_F_VPI_CP_GetParamNameStrByParamId(p.get(), id), nullptr) << id;
        EXPECT_STREQ(TBX_F_VPI_CP_GetParamNameStrByParamId(p.get(), id), names[id]);
    }
    for (int id : {-1, 15, 49, 50, INT_MAX}) {
        EXPECT_EQ(TBX_F_VPI_CP_GetParamNameStrByParamId(p.get(), id), nullptr) << id;
    }
    EXPECT_EQ(TBX_F_VPI_CP_GetParamNameStrByParamId(nullptr, 0), nullptr);
}

TEST(ConnParamObject, AddBuildsTheStringInOrder) {
    ParamPtr p = NewParam();
    EXPECT_EQ(Text(p.get()), "");
    // Each add appends "Name=value", comma-separated, in call order; an empty value gives
    // "DevUserPwd=", and "/", "?" and "=" inside a value are kept as they are.
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 0, "2060"), 1);
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 4, ""), 1);
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 8, "rtsp://h/x?a=b"), 1);
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 0, "9999"), 1) << "an id may come twice";
    EXPECT_EQ(Text(p.get()), "VendorId=2060,DevUserPwd=,RtspUrl=rtsp://h/x?a=b,VendorId=9999");
    EXPECT_STREQ(TBX_F_VPI_CP_GetParamValue(p.get(), 0), "2060") << "the first one wins";
    EXPECT_STREQ(TBX_F_VPI_CP_GetParamValue(p.get(), 4), "");
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 1), nullptr);

    // A clear empties both the string and the values, and the object takes adds again.
    EXPECT_EQ(TBX_F_VPI_CP_ClearParam(p.get()), 1);
    EXPECT_EQ(Text(p.get()), "");
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 0), nullptr);
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 5, "3"), 1);
    EXPECT_EQ(Text(p.get()), "DevChNo=3");
}

TEST(ConnParamObject, AddRefusesBadEntriesAndLeavesTheObjectAlone) {
    ParamPtr p = NewParam();
    ASSERT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 0, "1"), 1);
    // Ids outside 0 to 14, a null value, or a value with a comma are each refused; a comma would
    // split the entry when the string is parsed.
    struct Case {
        int id;
        const char* value;
    } cases[] = {{-1, "x"}, {50, "x"},    {INT_MIN, "x"}, {15, "x"},
                 {49, "x"}, {1, nullptr}, {1, "a,b"},     {1, ","}};
    for (const Case& c : cases) {
        EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), c.id, c.value), 0) << c.id;
    }
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(nullptr, 0, "1"), 0);
    EXPECT_EQ(Text(p.get()), "VendorId=1");
    EXPECT_EQ(Values(p.get()).size(), 1u);
}

TEST(ConnParamObject, AtMostFiftyEntries) {
    ParamPtr p = NewParam();
    // Fifty entries of one id fit; the fifty-first, of any id, returns 0 and leaves the string
    // unchanged.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 5, "1"), 1) << i;
    }
    const std::string before = Text(p.get());
    EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 6, "1"), 0);
    EXPECT_EQ(Text(p.get()), before);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 6), nullptr);
}

// An entry needs the value's length + 32 bytes of free room (1024 minus the string's
// length); one character more is refused and changes nothing.
TEST(ConnParamObject, AnEntryMustLeaveItsRoomInTheString) {
    // For first 100: used is 8 + 100 = 108 and fits is 1024 - 108 - 32 = 884, so an 885-character
    // HttpUrl is refused and an 884-character one is added. For 480: used 488, fits 504.
    for (size_t first : {0u, 100u, 480u}) {
        SCOPED_TRACE(first);
        ParamPtr p = NewParam();
        ASSERT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 8, std::string(first, 'r').c_str()), 1);
        const size_t used = 8 + first; // "RtspUrl=" and the value
        const size_t fits = 1024 - used - 32;
        const std::string tooLong(fits + 1, 'h');
        EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 10, tooLong.c_str()), 0);
        EXPECT_EQ(Text(p.get()).size(), used);
        EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 10), nullptr);
        const std::string justFits(fits, 'h');
        EXPECT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 10, justFits.c_str()), 1);
        // The string still stays below 1024 bytes with the entry that just fits.
        EXPECT_LE(Text(p.get()).size(), 1023u);
    }
}

TEST(ConnParamObject, LongValueIsStoredCutWhileTheStringKeepsItWhole) {
    ParamPtr p = NewParam();
    const std::string v600(600, 'v');
    ASSERT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 9, v600.c_str()), 1);
    // The stored value keeps 511 of the 600 characters.
    EXPECT_EQ(std::string(TBX_F_VPI_CP_GetParamValue(p.get(), 9)), std::string(511, 'v'));
    EXPECT_EQ(Text(p.get()), "SipUrl=" + v600);
    // The parser skips a pair of that size.
    ParamPtr q = NewParam();
    // The parse reports success although that pair is dropped.
    EXPECT_EQ(TBX_F_VPI_CP_ParserParamStr(q.get(), Text(p.get()).c_str()), 1);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(q.get(), 9), nullptr);
}

// text is parsed into a fresh object; result is the expected return and values the (id, value)
// pairs Values should give, in id order.
struct ParseCase {
    std::string text;
    int result;
    std::vector<std::pair<int, std::string>> values;
};

TEST(ConnParamObject, ParsesPairsByTheRules) {
    const std::string v511(511, 'a');
    const std::string v512(512, 'b');
    // Unknown names are skipped, names must match case and spacing exactly, a value runs from the
    // first "=" to the next comma so "a=b=c" stays whole, a trailing comma is ignored, and the
    // first of a repeated id wins. A value of 511 characters is kept and one of 512 drops its
    // pair.
    const ParseCase cases[] = {
        {"VendorId=1009,Foo=1,DevChNo=2", 1, {{0, "1009"}, {5, "2"}}},
        {"DevUserPwd=a=b=c,DevIp=x", 1, {{1, "x"}, {4, "a=b=c"}}},
        {"", 1, {}},
        {"VendorId=1,", 1, {{0, "1"}}},
        {"DevIp=,DevPort=", 1, {{1, ""}, {2, ""}}},
        {"devip=x,DEVIP=y,DevIp =z", 1, {}},
        // A pair without "=" runs into the next name, and both are skipped.
        {"Foo,DevIp=1.2.3.4,DevChNo=3", 1, {{5, "3"}}},
        {"DevIp", 1, {}},
        // An empty name ends the parse.
        {"=x,VendorId=1", 1, {}},
        {"VendorId=1,=x,DevChNo=2", 1, {{0, "1"}}},
        {"DevChNo=1,DevChNo=2", 1, {{5, "1"}}},
        {"RtspUrl=" + v511 + ",DevChNo=4", 1, {{5, "4"}, {8, v511}}},
        {"RtspUrl=" + v512 + ",DevChNo=4", 1, {{5, "4"}}},
        {std::string(64, 'N') + "=1,DevChNo=5", 1, {{5, "5"}}},
        // Two long values do not fit one string: the parse fails.
        {"RtspUrl=" + std::string(500, 'c') + ",SipUrl=" + std::string(500, 'd'),
         0,
         {{8, std::string(500, 'c')}}},
    };
    // Each case gets a fresh object, so values from one case never carry into the next.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        ParamPtr p = NewParam();
        EXPECT_EQ(TBX_F_VPI_CP_ParserParamStr(p.get(), c.text.c_str()), c.result);
        EXPECT_EQ(Values(p.get()), c.values);
    }
    // A null handle or a null string returns 0.
    EXPECT_EQ(TBX_F_VPI_CP_ParserParamStr(nullptr, "VendorId=1"), 0);
    ParamPtr p = NewParam();
    EXPECT_EQ(TBX_F_VPI_CP_ParserParamStr(p.get(), nullptr), 0);
}

TEST(ConnParamObject, FiftyOneKnownPairsFailAtTheLast) {
    std::string text;
    // This builds "DevChNo=0,DevChNo=1,...,DevChNo=50"; the fifty-first pair passes the
    // fifty-entry limit, so the parse returns 0. Cutting at the last comma leaves fifty pairs,
    // which parse and rebuild the same string.
    for (int i = 0; i < 51; ++i) {
        text += (i ? "," : "") + std::string("DevChNo=") + std::to_string(i);
    }
    ParamPtr p = NewParam();
    EXPECT_EQ(TBX_F_VPI_CP_ParserParamStr(p.get(), text.c_str()), 0);
    ParamPtr q = NewParam();
    const std::string fifty = text.substr(0, text.rfind(','));
    EXPECT_EQ(TBX_F_VPI_CP_ParserParamStr(q.get(), fifty.c_str()), 1);
    EXPECT_EQ(Text(q.get()), fifty);
}

TEST(ConnParamObject, SizedCopyCutsAndTerminates) {
    ParamPtr p = NewParam();
    ASSERT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 1, "10.0.0.5"), 1);
    struct Case {
        int size;
        std::string want;
    } cases[] = {{4, "10."},        {1, ""},         {8, "10.0.0."},  {9, "10.0.0.5"},
                 {100, "10.0.0.5"}, {0, "10.0.0.5"}, {-1, "10.0.0.5"}};
    for (const Case& c : cases) {
        char out[16];
        // The 'Z' fill shows that nothing is written past the given size.
        memset(out, 'Z', sizeof out);
        ASSERT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 1, c.size, out), 1) << c.size;
        EXPECT_EQ(std::string(out), c.want) << c.size;
        if (c.size > 0 && c.size < 16) {
            EXPECT_EQ(out[c.size], 'Z') << "nothing written past the size";
        }
    }
    char out[16];
    // An unset id, or a null output buffer, returns 0.
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 2, 16, out), 0);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(p.get(), 1, 16, nullptr), 0);
}

TEST(ConnParamObject, NumbersReadLikeAtoiAndNeverOverflow) {
    // In range, the C library's atoi is the oracle.
    for (const char* text :
         {"123", "-7", "  42", "+5", "12ab", "abc", "", "2147483647", "-2147483648", "0x10"}) {
        // Each text is stored as given, so leading spaces, a sign, trailing letters and "0x10",
        // read as 0, follow atoi's rules.
        ParamPtr p = NewParam();
        ASSERT_EQ(TBX_F_VPI_CP_AddParam(p.get(), 5, text), 1);
        int v = -99;
        ASSERT_EQ(TBX_F_VPI_CP_GetParamValueByInt(p.get(), 5, &v), 1);
        EXPECT_EQ(v, std::atoi(text)) << text;
    }
    // Out of range they saturate.
    struct Wide {
        const char* text;
        int want;
    } wide[] = {{"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX}, {"-2147483649", INT_MIN}};
    for (const Wide& w : wide) {
        ParamPtr p = NewParam();
        TBX_F_VPI_CP_AddParam(p.get(), 5, w.text);
        int v = 0;
        ASSERT_EQ(TBX_F_VPI_CP_GetParamValueByInt(p.get(), 5, &v), 1);
        EXPECT_EQ(v, w.want) << w.text;
    }
    // Ports keep the low 16 bits.
    struct Port {
        const char* text;
        unsigned short want;
    } ports[] = {{"34567", 34567}, {"65535", 65535}, {"65536", 0}, {"70000", 4464}, {"-1", 65535}};
    for (const Port& c : ports) {
        ParamPtr p = NewParam();
        TBX_F_VPI_CP_AddParam(p.get(), 2, c.text);
        unsigned short v = 1;
        ASSERT_EQ(TBX_F_VPI_CP_GetParamValueByUShort(p.get(), 2, &v), 1);
        EXPECT_EQ(v, c.want) << c.text;
    }
    // An object with no entries returns 0 from the number reads, and a null handle gives 0 or
    // null.
    ParamPtr p = NewParam();
    int v = 5;
    unsigned short w = 5;
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValueByInt(p.get(), 5, &v), 0);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValueByUShort(p.get(), 2, &w), 0);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValueByInt(nullptr, 5, &v), 0);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamValue(nullptr, 5), nullptr);
    EXPECT_EQ(TBX_F_VPI_CP_GetParamStr(nullptr), nullptr);
}

} // namespace
