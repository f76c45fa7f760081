// Connection strings of every vendor variant: the exact text each builder writes, reading
// it back, which pairs each reader requires, the defaults of optional pairs, and the
// refusals that keep a built string from reading back differently.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<const char*>;
using Got = std::vector<std::string>;

// Turns a number into its decimal text, so numeric outputs (int, unsigned short) can sit beside
// text outputs in one Got vector and be compared with a single EXPECT_EQ.
std::string S(long v) {
    return std::to_string(v);
}

// One builder/reader pair of a vendor variant, described as data so every test below can loop over
// the same table.
struct Variant {
    // Shown in SCOPED_TRACE messages, and checked by name to skip EPMY's null-address case.
    const char* name;
    // The text arguments the builder is called with in the basic case, in argument order.
    std::vector<std::string> texts;
    // Wraps the builder with its numeric arguments fixed. It takes the texts as raw pointers, so
    // the refusal test can swap one of them for a bad pointer or null.
    std::function<int(char*, const Texts&)> set;
    // The exact text the builder must write. The required-pairs test also takes its pair names, in
    // order, from this text.
    std::string expected;
    // The reader: its result, and every output as text in argument order.
    std::function<int(const char*, Got*)> get;
    // What reading `expected` must give, element by element in the order the reader lambda fills
    // Got.
    Got got;
    // Pairs the reader requires; pairs it reads when present, with what it gives when absent
    // (as the output's text and its place in Got).
    std::vector<std::string> required;
    // Maps a pair name to the Got index it sets and the text that index holds when the pair is
    // absent. For example, GeneralEx maps DevStreamNo to {6, "0"}.
    std::map<std::string, std::pair<size_t, std::string>> optional;
};

// Builds the whole table afresh on each call. Each test holds the returned vector alive for its
// loop, so the `texts` strings stay valid while Ptrs points into them.
std::vector<Variant> Variants() {
    std::vector<Variant> v;
    // The password "p=w" shows that a value containing "=" is written and read back unchanged.
    v.push_back({"General",
                 {"192.168.1.10", "admin", "p=w"},
                 [](char* o, const Texts& t) {
                     return TBX_F_MPI_MON_VCP_General_SetConnParam(o, 2060, t[0], 34567, t[1], t[2], 3);
                 },
                 "VendorId=2060,DevIp=192.168.1.10,DevPort=34567,DevUserName=admin,DevUserPwd=p=w,DevChNo=3",
                 [](const char* s, Got* g) {
                     // Outputs start at values the reader would not produce here, so an output it
                     // never writes shows up as a mismatch.
                     int vendor = -1, ch = -1;
                     unsigned short port = 0;
                     char ip[64] = "", user[64] = "", pwd[64] = "";
                     int r = TBX_F_MPI_MON_VCP_General_GetConnParam(s, &vendor, ip, 64, &port, user, 64, pwd,
                                                                    64, &ch);
                     *g = {S(vendor), ip, S(port), user, pwd, S(ch)};
                     return r;
                 },
                 {"2060", "192.168.1.10", "34567", "admin", "p=w", "3"},
                 {"VendorId", "DevIp", "DevPort", "DevUserName", "DevUserPwd", "DevChNo"},
                 {}});
    // Same as General plus DevStreamNo. Its reader treats that pair as optional and gives 0
    // without it.
    v.push_back({"GeneralEx",
                 {"192.168.1.10", "admin", "pw"},
                 [](char* o, const Texts& t) {
                     return TBX_F_MPI_MON_VCP_General_SetConnParamEx(o, 1009, t[0], 5800, t[1], t[2], 3, 1);
                 },
                 "VendorId=1009,DevIp=192.168.1.10,DevPort=5800,DevUserName=admin,DevUserPwd=pw,DevChNo=3,"
                 "DevStreamNo=1",
                 [](const char* s, Got* g) {
                     int vendor = -1, ch = -1, stream = -1;
                     unsigned short port = 0;
                     char ip[64] = "", user[64] = "", pwd[64] = "";
                     int r = TBX_F_MPI_MON_VCP_General_GetConnParamEx(s, &vendor, ip, 64, &port, user, 64,
                                                                      pwd, 64, &ch, &stream);
                     *g = {S(vendor), ip, S(port), user, pwd, S(ch), S(stream)};
                     return r;
                 },
                 {"1009", "192.168.1.10", "5800", "admin", "pw", "3", "1"},
                 {"VendorId", "DevIp", "DevPort", "DevUserName", "DevUserPwd", "DevChNo"},
                 {{"DevStreamNo", {6, "0"}}}});
    // The empty password is written as "DevUserPwd=" and must read back empty. DevId and
    // DevStreamNo are optional for this reader.
    v.push_back(
        {"P2PGeneral",
         {"A1", "10.0.0.5", "admin", ""},
         [](char* o, const Texts& t) {
             return TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(o, 2060, t[0], t[1], 34567, t[2], t[3], 0, 1);
         },
         "VendorId=2060,DevId=A1,DevIp=10.0.0.5,DevPort=34567,DevUserName=admin,DevUserPwd=,DevChNo=0,"
         "DevStreamNo=1",
         [](const char* s, Got* g) {
             int vendor = -1, ch = -1, stream = -1;
             unsigned short port = 0;
             // id and pwd start as "?" so a reader that skips them, instead of writing empty text,
             // fails the comparison.
             char id[64] = "?", ip[128] = "", user[64] = "", pwd[64] = "?";
             int r = TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(s, &vendor, id, 64, ip, 128, &port, user, 64,
                                                               pwd, 64, &ch, &stream);
             *g = {S(vendor), id, ip, S(port), user, pwd, S(ch), S(stream)};
             return r;
         },
         {"2060", "A1", "10.0.0.5", "34567", "admin", "", "0", "1"},
         {"VendorId", "DevIp", "DevPort", "DevUserName", "DevUserPwd", "DevChNo"},
         {{"DevId", {1, ""}}, {"DevStreamNo", {7, "0"}}}});

    // The variants with address, port, user, password and channel behind a fixed vendor.
    struct IpVariant {
        const char* name;
        int vendor;
        int (*set)(char*, const char*, unsigned short, const char*, const char*, int);
        // A std::function rather than a plain function pointer, so KXSP's reader, which also takes
        // buffer sizes, can be fitted to the shared signature by a lambda.
        std::function<int(const char*, char*, unsigned short*, char*, char*, int*)> get;
    };
    const IpVariant ipVariants[] = {
        {"KXSP", 1005, TBX_F_MPI_MON_VCP_KXSP_SetConnParam,
         [](const char* s, char* ip, unsigned short* port, char* user, char* pwd, int* ch) {
             // Passes 64 as each size, matching the buffers the shared reader lambda below
             // allocates.
             return TBX_F_MPI_MON_VCP_KXSP_GetConnParam(s, ip, 64, port, user, 64, pwd, 64, ch);
         }},
        {"CDSB", 2080, TBX_F_MPI_MON_VCP_CDSB_SetConnParam, TBX_F_MPI_MON_VCP_CDSB_GetConnParam},
        {"HMCP", 1006, TBX_F_MPI_MON_VCP_HMCP_SetConnParam, TBX_F_MPI_MON_VCP_HMCP_GetConnParam},
    };
    // The three variants share texts, numbers and expected format; only the vendor number in the
    // text differs.
    for (const IpVariant& iv : ipVariants) {
        // Copied out of the array element so the lambdas capture them by value; ipVariants goes
        // away when Variants returns, but the lambdas live on in the table.
        auto set = iv.set;
        auto get = iv.get;
        v.push_back({iv.name,
                     {"cam.local", "u1", "s3cret"},
                     [set](char* o, const Texts& t) { return set(o, t[0], 8000, t[1], t[2], 2); },
                     "VendorId=" + S(iv.vendor) +
                         ",DevIp=cam.local,DevPort=8000,DevUserName=u1,DevUserPwd=s3cret,DevChNo=2",
                     [get](const char* s, Got* g) {
                         int ch = -1;
                         unsigned short port = 0;
                         char ip[64] = "", user[64] = "", pwd[64] = "";
                         int r = get(s, ip, &port, user, pwd, &ch);
                         *g = {ip, S(port), user, pwd, S(ch)};
                         return r;
                     },
                     {"cam.local", "8000", "u1", "s3cret", "2"},
                     {"DevIp", "DevPort", "DevUserName", "DevUserPwd", "DevChNo"},
                     {}});
    }
    // Only an address and a channel. The reader's address buffer is 40 bytes, the fixed size the
    // truncation test checks for CDSB.
    v.push_back({"FCAM",
                 {"10.1.1.1"},
                 [](char* o, const Texts& t) { return TBX_F_MPI_MON_VCP_FCAM_SetConnParam(o, t[0], 1); },
                 "VendorId=1006,DevIp=10.1.1.1,DevChNo=1",
                 [](const char* s, Got* g) {
                     int ch = -1;
                     char ip[40] = "";
                     int r = TBX_F_MPI_MON_VCP_FCAM_GetConnParam(s, ip, &ch);
                     *g = {ip, S(ch)};
                     return r;
                 },
                 {"10.1.1.1", "1"},
                 {"DevIp", "DevChNo"},
                 {}});
    // No text arguments at all, so the refusal test's inner loop does nothing here and only the
    // null output buffer is checked.
    v.push_back({"OWSP",
                 {},
                 [](char* o, const Texts&) { return TBX_F_MPI_MON_VCP_OWSP_SetConnParam(o, 123456, 2); },
                 "VendorId=1004,DevId=123456,DevChNo=2",
                 [](const char* s, Got* g) {
                     int dev = -1, ch = -1;
                     int r = TBX_F_MPI_MON_VCP_OWSP_GetConnParam(s, &dev, &ch);
                     *g = {S(dev), S(ch)};
                     return r;
                 },
                 {"123456", "2"},
                 {"DevId", "DevChNo"},
                 {}});
    v.push_back(
        {"HDTP",
         {"HD0001", "pw"},
         [](char* o, const Texts& t) { return TBX_F_MPI_MON_VCP_HDTP_SetConnParam(o, t[0], t[1], 1); },
         "VendorId=1008,DevId=HD0001,DevUserPwd=pw,DevChNo=1",
         [](const char* s, Got* g) {
             int ch = -1;
             char id[32] = "", pwd[32] = "";
             int r = TBX_F_MPI_MON_VCP_HDTP_GetConnParam(s, id, pwd, &ch);
             *g = {id, pwd, S(ch)};
             return r;
         },
         {"HD0001", "pw", "1"},
         {"DevId", "DevUserPwd", "DevChNo"},
         {}});
    // Unlike HDTP it writes a user name and stream. Its reader gives "admin" for a missing user
    // name (Got index 1) and 0 for a missing stream (index 4).
    v.push_back({"HDTPEx",
                 {"HD0001", "op", "pw"},
                 [](char* o, const Texts& t) {
                     return TBX_F_MPI_MON_VCP_HDTP_SetConnParamEx(o, t[0], t[1], t[2], 1, 1);
                 },
                 "VendorId=1008,DevId=HD0001,DevUserName=op,DevUserPwd=pw,DevChNo=1,DevStreamNo=1",
                 [](const char* s, Got* g) {
                     int ch = -1, stream = -1;
                     char id[32] = "", user[32] = "", pwd[32] = "";
                     int r = TBX_F_MPI_MON_VCP_HDTP_GetConnParamEx(s, id, user, pwd, &ch, &stream);
                     *g = {id, user, pwd, S(ch), S(stream)};
                     return r;
                 },
                 {"HD0001", "op", "pw", "1", "1"},
                 {"DevId", "DevUserPwd", "DevChNo"},
                 {{"DevUserName", {1, "admin"}}, {"DevStreamNo", {4, "0"}}}});
    // DevId comes last in this variant's string, after the channel, and all six pairs are
    // required.
    v.push_back({"SHTL",
                 {"10.2.2.2", "u", "p", "SH1"},
                 [](char* o, const Texts& t) {
                     return TBX_F_MPI_MON_VCP_SHTL_SetConnParam(o, t[0], 9000, t[1], t[2], 4, t[3]);
                 },
                 "VendorId=2110,DevIp=10.2.2.2,DevPort=9000,DevUserName=u,DevUserPwd=p,DevChNo=4,DevId=SH1",
                 [](const char* s, Got* g) {
                     int ch = -1;
                     unsigned short port = 0;
                     char ip[40] = "", user[64] = "", pwd[64] = "", id[32] = "";
                     int r = TBX_F_MPI_MON_VCP_SHTL_GetConnParam(s, ip, &port, user, pwd, &ch, id);
                     *g = {ip, S(port), user, pwd, S(ch), id};
                     return r;
                 },
                 {"10.2.2.2", "9000", "u", "p", "4", "SH1"},
                 {"DevIp", "DevPort", "DevUserName", "DevUserPwd", "DevChNo", "DevId"},
                 {}});
    // The variants with a device id and a channel behind a fixed vendor.
    struct IdVariant {
        const char* name;
        int vendor;
        int (*set)(char*, const char*, int);
        int (*get)(const char*, char*, int*);
    };
    const IdVariant idVariants[] = {
        {"KXPU", 2011, TBX_F_MPI_MON_VCP_KXPU_SetConnParam, TBX_F_MPI_MON_VCP_KXPU_GetConnParam},
        {"SZLC", 2120, TBX_F_MPI_MON_VCP_SZLC_SetConnParam, TBX_F_MPI_MON_VCP_SZLC_GetConnParam},
    };
    // Both id variants share the text "K9-0001" and channel 7; only the vendor number differs.
    for (const IdVariant& iv : idVariants) {
        // Copied for the same reason as in the address loop: idVariants does not outlive Variants.
        auto set = iv.set;
        auto get = iv.get;
        v.push_back({iv.name,
                     {"K9-0001"},
                     [set](char* o, const Texts& t) { return set(o, t[0], 7); },
                     "VendorId=" + S(iv.vendor) + ",DevId=K9-0001,DevChNo=7",
                     [get](const char* s, Got* g) {
                         int ch = -1;
                         char id[32] = "";
                         int r = get(s, id, &ch);
                         *g = {id, S(ch)};
                         return r;
                     },
                     {"K9-0001", "7"},
                     {"DevId", "DevChNo"},
                     {}});
    }
    // ExtParam3 is 40000, above the signed 16-bit maximum of 32767, so reading it into anything
    // but an unsigned short would show.
    v.push_back(
        {"EPMY",
         {"EP-77", "10.0.0.9"},
         [](char* o, const Texts& t) {
             return TBX_F_MPI_MON_VCP_EPMY_SetConnParam(o, t[0], 1, t[1], 554, 3, 40000);
         },
         "VendorId=1010,DevId=EP-77,DevIp=10.0.0.9,DevPort=554,ExtParam1=1,ExtParam2=3,ExtParam3=40000",
         [](const char* s, Got* g) {
             int ext1 = -1, ext2 = -1;
             unsigned short port = 0, ext3 = 0;
             // 16 bytes hold a dotted quad of at most 15 characters plus the terminator.
             char id[32] = "", ip[16] = "";
             int r = TBX_F_MPI_MON_VCP_EPMY_GetConnParam(s, id, &ext1, ip, &port, &ext2, &ext3);
             *g = {id, S(ext1), ip, S(port), S(ext2), S(ext3)};
             return r;
         },
         {"EP-77", "1", "10.0.0.9", "554", "3", "40000"},
         {"DevId", "DevIp", "DevPort", "ExtParam1", "ExtParam2", "ExtParam3"},
         {}});
    return v;
}

// The pointers refer into the given strings and stay valid only as long as that vector is
// unchanged and alive.
Texts Ptrs(const std::vector<std::string>& texts) {
    Texts t;
    for (const std::string& s : texts) {
        t.push_back(s.c_str());
    }
    return t;
}

// The string without the pair of one name.
std::string Without(const std::string& text, const std::string& name) {
    // Example: "A=1,B=2" without "A" gives "B=2". "A=1" is dropped, then "B=2" is kept with no
    // leading comma.
    std::string out;
    size_t start = 0;
    // Uses "<=" so the pair after the last comma is still processed once `end` runs to the end of
    // the text.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        // Matching "name=" rather than just the name keeps a pair whose name merely starts with
        // `name` from being dropped too.
        if (pair.compare(0, name.size() + 1, name + "=") != 0) {
            out += (out.empty() ? "" : ",") + pair;
        }
        start = end + 1;
    }
    return out;
}

// Lists the pair names in string order. It takes each name as the text up to the next "=", so
// every pair is expected to contain one.
std::vector<std::string> Names(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        names.push_back(text.substr(start, text.find('=', start) - start));
        size_t comma = text.find(',', start);
        // After the last pair, start jumps to the end and the loop stops.
        start = comma == std::string::npos ? text.size() : comma + 1;
    }
    return names;
}

TEST(VendorConnParam, EveryVariantBuildsItsTextAndReadsItBack) {
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        char out[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
        // Prefilled with 'Z' so the comparison only passes if the builder ends its text with a
        // terminator right where `expected` ends.
        memset(out, 'Z', sizeof out);
        // ASSERT because reading back an unbuilt buffer would be meaningless.
        ASSERT_EQ(v.set(out, Ptrs(v.texts)), 1);
        EXPECT_EQ(std::string(out), v.expected);
        Got got;
        EXPECT_EQ(v.get(out, &got), 1);
        EXPECT_EQ(got, v.got);
    }
}

TEST(VendorConnParam, ReadersRequireTheirPairsAndDefaultTheOptionalOnes) {
    for (const Variant& v : Variants()) {
        // Drops each pair of the basic string in turn and reads what is left.
        for (const std::string& name : Names(v.expected)) {
            SCOPED_TRACE(std::string(v.name) + " without " + name);
            const std::string text = Without(v.expected, name);
            Got got;
            const int r = v.get(text.c_str(), &got);
            bool required = false;
            for (const std::string& req : v.required) {
                required = required || req == name;
            }
            if (required) {
                // A missing required pair fails the reader; its outputs are not checked in that
                // case.
                EXPECT_EQ(r, 0);
                continue;
            }
            // Otherwise the read must succeed and give the basic outputs, with only the optional
            // slot changed. For example, HDTPEx without DevUserName expects {"HD0001", "admin",
            // "pw", "1", "1"}.
            ASSERT_EQ(r, 1);
            Got want = v.got;
            auto opt = v.optional.find(name);
            if (opt != v.optional.end()) {
                want[opt->second.first] = opt->second.second;
            }
            EXPECT_EQ(got, want);
        }
        Got got;
        EXPECT_EQ(v.get(nullptr, &got), 0) << v.name;
        // An empty string succeeds only where nothing is required. Every variant in the table
        // lists required pairs, so each expects 0 here.
        EXPECT_EQ(v.get("", &got), v.required.empty() ? 1 : 0) << v.name;
    }
}

// A text with ",", a missing text or a text longer than a value can be would build a
// string that reads back differently: each is refused and the buffer left as it was.
TEST(VendorConnParam, BuildersRefuseTextsThatWouldNotReadBack) {
    // 512 characters is more than any value these builders accept. The largest value accepted
    // elsewhere in this file is 450 characters.
    const std::string tooLong(512, 'x');
    for (const Variant& v : Variants()) {
        for (size_t i = 0; i < v.texts.size(); ++i) {
            // An embedded comma, a lone comma, a null pointer and an overlong text, tried in each
            // argument position one at a time.
            for (const char* bad : {"a,b", ",", static_cast<const char*>(nullptr), tooLong.c_str()}) {
                // EPMY's text 1 is the address, which its builder writes as an empty value when
                // null.
                if (bad == nullptr && std::string(v.name) == "EPMY" && i == 1) {
                    continue; // a missing address is written as an empty value
                }
                SCOPED_TRACE(std::string(v.name) + " text " + std::to_string(i) + " " +
                             (bad ? std::string(bad).substr(0, 8) : "null"));
                Texts t = Ptrs(v.texts);
                t[i] = bad;
                char out[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
                memset(out, 'Z', sizeof out);
                EXPECT_EQ(v.set(out, t), 0);
                // Only the first 16 bytes are checked, which is enough to see that nothing, not
                // even a terminator, was written.
                EXPECT_EQ(std::string(out, 16), std::string(16, 'Z'));
            }
        }
        // A null output buffer is refused even with good texts.
        EXPECT_EQ(v.set(nullptr, Ptrs(v.texts)), 0) << v.name;
    }
}

TEST(VendorConnParam, BuiltStringMayNotExceedItsLimit) {
    // With id and address at 480 each, the text would be 88 + 960 = 1048 characters, past the 1023
    // checked below; this is refused even though 480 is under the 512 refused per value.
    const std::string a(480, 'a');
    const std::string b(480, 'b');
    char out[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(out, 2060, a.c_str(), b.c_str(), 1, "u", "p", 0, 0),
              0);
    // The first byte is still 'Z', so a refused build writes nothing.
    EXPECT_EQ(out[0], 'Z');
    // The largest values that fit still read back whole.
    const std::string id(450, 'i');
    const std::string pwd(450, 'p');
    ASSERT_EQ(
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(out, 2060, id.c_str(), "h", 1, "u", pwd.c_str(), 0, 0), 1);
    EXPECT_LE(strlen(out), 1023u);
    int vendor = 0, ch = 0, stream = 0;
    unsigned short port = 0;
    // 512-byte buffers, so the reader cuts nothing and the 450-character values must come back
    // whole.
    char gid[512], ip[512], user[512], gpwd[512];
    ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(out, &vendor, gid, 512, ip, 512, &port, user, 512,
                                                        gpwd, 512, &ch, &stream),
              1);
    EXPECT_EQ(std::string(gid), id);
    EXPECT_EQ(std::string(gpwd), pwd);
}

TEST(VendorConnParam, ReadersCutTextsToTheirSizes) {
    char out[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    int vendor = 0, ch = 0, stream = 0;
    unsigned short port = 0;
    char id[64], ip[4], user[64], pwd[64];
    ASSERT_EQ(
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(out, 2060, "A1", "10.0.0.5", 34567, "admin", "", 0, 1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(out, &vendor, id, 64, ip, 4, &port, user, 64, pwd, 64,
                                                        &ch, &stream),
              1);
    EXPECT_STREQ(ip, "10.");

    // Fixed sizes: 40 for CDSB's address, 64 for its user, 16 for EPMY's address, 32 for
    // device ids.
    const std::string l100(100, 'L');
    char ip40[40], user64[64], pwd64[64];
    // 100-character values are accepted by the builder; only the reader cuts them to its fixed
    // sizes.
    ASSERT_EQ(TBX_F_MPI_MON_VCP_CDSB_SetConnParam(out, l100.c_str(), 1, l100.c_str(), l100.c_str(), 1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_VCP_CDSB_GetConnParam(out, ip40, &port, user64, pwd64, &ch), 1);
    // 40-, 64- and 64-byte buffers leave 39, 63 and 63 characters after the terminator.
    EXPECT_EQ(strlen(ip40), 39u);
    EXPECT_EQ(strlen(user64), 63u);
    EXPECT_EQ(strlen(pwd64), 63u);
    char id32[32], ip16[16];
    int e1 = 0, e2 = 0;
    unsigned short e3 = 0;
    // The 17-character address is accepted here and cut by the reader to the 15 that fit in 16
    // bytes.
    ASSERT_EQ(TBX_F_MPI_MON_VCP_EPMY_SetConnParam(out, l100.c_str(), 0, "255.255.255.255.1", 1, 0, 0), 1);
    ASSERT_EQ(TBX_F_MPI_MON_VCP_EPMY_GetConnParam(out, id32, &e1, ip16, &port, &e2, &e3), 1);
    EXPECT_EQ(strlen(id32), 31u);
    EXPECT_STREQ(ip16, "255.255.255.255");
}

TEST(VendorConnParam, EdgeCasesOfTheReaders) {
    // A missing address builds an empty value, which reads back empty.
    char out[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // A null address builds "DevIp=" with an empty value.
    ASSERT_EQ(TBX_F_MPI_MON_VCP_EPMY_SetConnParam(out, "EP", 0, nullptr, 0, 0, 0), 1);
    EXPECT_STREQ(out, "VendorId=1010,DevId=EP,DevIp=,DevPort=0,ExtParam1=0,ExtParam2=0,ExtParam3=0");
    // Only what the reader needs: HDTP's extended reader defaults user and stream.
    char id[32], user[32], pwd[32];
    int ch = -1, stream = -1;
    // Only the three pairs HDTPEx requires; user name and stream fall back to their defaults.
    ASSERT_EQ(TBX_F_MPI_MON_VCP_HDTP_GetConnParamEx("VendorId=1008,DevId=D1,DevUserPwd=x,DevChNo=1", id, user,
                                                    pwd, &ch, &stream),
              1);
    EXPECT_STREQ(user, "admin");
    EXPECT_EQ(stream, 0);
    // The general extended reader may be asked without a stream.
    int vendor = 0;
    unsigned short port = 0;
    char ip[64], user64[64], pwd64[64];
    // The last output, the stream, is null; this reader accepts that and still returns 1.
    EXPECT_EQ(TBX_F_MPI_MON_VCP_General_GetConnParamEx(
                  "VendorId=1,DevIp=h,DevPort=1,DevUserName=u,DevUserPwd=p,DevChNo=0", &vendor, ip, 64, &port,
                  user64, 64, pwd64, 64, &ch, nullptr),
              1);
    // Unknown pairs are ignored; a string that does not parse fails the reader.
    EXPECT_EQ(TBX_F_MPI_MON_VCP_OWSP_GetConnParam("Foo=1,VendorId=1004,DevId=5,DevChNo=1", &vendor, &ch), 1);
    EXPECT_EQ(vendor, 5);
    std::string tooMany;
    // 51 repeated DevId pairs plus DevChNo make 52 pairs. The reader returns 0 even though both of
    // its required pairs are present.
    for (int i = 0; i < 51; ++i) {
        tooMany += "DevId=5,";
    }
    tooMany += "DevChNo=1";
    EXPECT_EQ(TBX_F_MPI_MON_VCP_OWSP_GetConnParam(tooMany.c_str(), &vendor, &ch), 0);
    // Missing outputs are refused rather than written through.
    EXPECT_EQ(TBX_F_MPI_MON_VCP_OWSP_GetConnParam("VendorId=1004,DevId=5,DevChNo=1", nullptr, &ch), 0);
    // `out` still holds the EPMY string built above. A null ExtParam1 output makes the reader
    // return 0.
    EXPECT_EQ(TBX_F_MPI_MON_VCP_EPMY_GetConnParam(out, id, nullptr, ip, &port, &ch, &port), 0);
}

// Values drawn at random (any byte but "," and the terminator, "=" included) come back
// exactly as they went in.
TEST(VendorConnParam, RandomValuesReadBackUnchanged) {
    std::vector<uint8_t> bytes = tbxtest::PseudoRandomBytes(200000, 11);
    size_t pos = 0;
    // Draws a length of byte % (maxLen + 1), then fills it with the following bytes, skipping ','
    // and '\0'. For example, byte 200 with maxLen 63 gives 200 % 64 = 8 characters.
    auto next = [&](size_t maxLen) {
        // pos wraps around the byte pool by the modulo, so the draws never run out.
        size_t len = bytes[pos++ % bytes.size()] % (maxLen + 1);
        std::string s;
        while (s.size() < len) {
            char c = static_cast<char>(bytes[pos++ % bytes.size()]);
            if (c != ',' && c != '\0') {
                s += c;
            }
        }
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        // The longest draws (63, 127, 63, 63) plus a terminator exactly fill the 64-, 128-, 64-
        // and 64-byte read buffers, so nothing is cut.
        const std::string id = next(63), ip = next(127), user = next(63), pwd = next(63);
        // Ranges from -50000 (byte 0) to 205000 (byte 255) in steps of 1000, covering negative
        // vendors and vendors beyond 16 bits.
        const int vendor = static_cast<int>(bytes[pos++ % bytes.size()]) * 1000 - 50000;
        // Ranges from 0 up to 255 * 257 = 65535, the largest unsigned short.
        const unsigned short port = static_cast<unsigned short>(bytes[pos++ % bytes.size()] * 257);
        char out[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
        // The channel is round and the stream is -round, so negative streams and channels 0 to 299
        // are written and read.
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(out, vendor, id.c_str(), ip.c_str(), port,
                                                            user.c_str(), pwd.c_str(), round, -round),
                  1);
        int gv = 0, gch = 0, gst = 0;
        unsigned short gport = 0;
        char gid[64], gip[128], guser[64], gpwd[64];
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(out, &gv, gid, 64, gip, 128, &gport, guser, 64,
                                                            gpwd, 64, &gch, &gst),
                  1);
        EXPECT_EQ(gv, vendor);
        // The std::string on one side makes this compare text rather than pointers.
        EXPECT_EQ(gid, id);
        EXPECT_EQ(gip, ip);
        EXPECT_EQ(gport, port);
        EXPECT_EQ(guser, user);
        EXPECT_EQ(gpwd, pwd);
        EXPECT_EQ(gch, round);
        EXPECT_EQ(gst, -round);
    }
}

} // namespace
