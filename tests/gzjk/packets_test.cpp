// GZJK wire format: request layouts byte by byte, text fields refused when they do not fit, the
// packet cutter with its resynchronisation, its per-opcode copies and its length limits, and the
// A-law coder against the G.711 code values.
#include "TBX_PVM_DP_GZJK_Packets.h"
#include "TBX_SYS_ByteOrder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a 36-byte head: the magic at 0, the opcode at 8, the body length at 12, the frame total
// at 16 and the frame kind at 20, with all other bytes zero. Passing bodyLen lets the head claim a
// length different from the body attached. Example: Packet("JK_O", 3, {7}, 4) is 37 bytes long but
// claims 4.
Bytes Packet(const char* magic, uint32_t op, const Bytes& body, int64_t bodyLen = -1, uint32_t frameTotal = 0,
             uint32_t frameKind = 0) {
    Bytes p(36);
    memcpy(p.data(), magic, 4);
    tbxbo::Put32(p.data() + 8, op);
    tbxbo::Put32(p.data() + 12,
                 bodyLen < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(bodyLen));
    tbxbo::Put32(p.data() + 16, frameTotal);
    tbxbo::Put32(p.data() + 20, frameKind);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Zero-padded to a fixed width; s must not be longer than width.
Bytes Text(const char* s, size_t width) {
    Bytes b(width, 0);
    memcpy(b.data(), s, strlen(s));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) {
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Gives back an empty vector unless the generator returns 1. The buffer is released with free, so
// the generators' buffers must come from a malloc-compatible allocation.
Bytes Take(const std::function<int(unsigned char**, int*)>& gen) {
    unsigned char* p = nullptr;
    int n = -1;
    if (gen(&p, &n) != 1) {
        return {};
    }
    Bytes b(p, p + n);
    free(p);
    return b;
}

TEST(GzjkPackets, RequestsByteByByte) {
    struct tm t {};
    t.tm_sec = 5;
    t.tm_min = 6;
    t.tm_hour = 7;
    t.tm_mday = 8;
    t.tm_mon = 8; // September
    t.tm_year = 117;
    t.tm_wday = 5;
    t.tm_yday = 250;
    t.tm_isdst = 1;
    Bytes timeBody;
    // The expected time body is nine 32-bit words in the order sec, min, hour, mday, mon, year,
    // wday, yday, isdst. Month and year are shifted (8 becomes 9, 117 becomes 2017) and the others
    // are copied as they are.
    for (uint32_t v : {5u, 6u, 7u, 8u, 9u, 2017u, 5u, 250u, 1u}) {
        Bytes w(4);
        tbxbo::Put32(w.data(), v);
        timeBody.insert(timeBody.end(), w.begin(), w.end());
    }
    // 32-byte ssid, 32-byte key, the net and security bytes, then 10 zero bytes: 76 bytes in all,
    // for a 112-byte packet.
    Bytes wifiBody = Cat({Text("home-net", 32), Text("k3y", 32), Bytes{1, 10}, Bytes(10, 0)});
    // Sample j, stored at byte 2j, is 2j × 37; talkBody encodes the same values one code per
    // sample, 1024 codes in all.
    Bytes pcm(2048);
    for (size_t i = 0; i < pcm.size(); i += 2) {
        tbxbo::Put16(pcm.data() + i, static_cast<uint16_t>(i * 37));
    }
    Bytes talkBody(1024);
    for (size_t i = 0; i < talkBody.size(); ++i) {
        talkBody[i] = tbx_gzjk_g711::encode(static_cast<int16_t>(2 * i * 37));
    }
    using G = std::function<int(unsigned char**, int*)>;
    const struct {
        const char* name;
        G gen;
        Bytes expected;
    } cases[] = {
        {"login", TBX_F_PVM_DP_GZJK_PGT_Generate_LOGIN_REQ, Packet("JK_O", 0, {})},
        {"verify",
         [](unsigned char** p, int* n) {
             // User and password each go into a 14-byte field, so the 13-character password still
             // leaves one zero byte; 36 + 28 = 64.
             return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ("admin", "1234567890123", p, n);
         },
         Packet("JK_O", 2, Cat({Text("admin", 14), Text("1234567890123", 14)}))},
        {"video",
         [](unsigned char** p, int* n) { return TBX_F_PVM_DP_GZJK_PGT_Generate_START_VIDEO_REQ(3, 1, p, n); },
         Packet("JK_O", 4, {0})},
        {"video stop", TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_VIDEO_REQ, Packet("JK_O", 6, {})},
        {"audio", TBX_F_PVM_DP_GZJK_PGT_Generate_START_AUDIO_REQ, Packet("JK_O", 8, {0})},
        {"audio stop", TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_AUDIO_REQ, Packet("JK_O", 10, {})},
        {"talk",
         [](unsigned char** p, int* n) {
             // The expected body is the single byte 1, whatever the three arguments.
             return TBX_F_PVM_DP_GZJK_PGT_Generate_START_TALK(7, 16, 8000, p, n);
         },
         Packet("JK_O", 11, {1})},
        {"talk stop", TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_TALK, Packet("JK_O", 13, {})},
        {"ptz",
         [](unsigned char** p, int* n) { return TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_REQ(0x1F3, 9, p, n); },
         Packet("JK_O", 14, {0xF3})},
        {"lens",
         [](unsigned char** p, int* n) { return TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_C2_REQ(5, -2, p, n); },
         Packet("JK_O", 15, {5, 0xFE})},
        {"param",
         [](unsigned char** p, int* n) {
             // The argument is echoed as one byte.
             return TBX_F_PVM_DP_GZJK_PGT_Generate_GET_VIDEO_PARAM_REQ(6, p, n);
         },
         Packet("JK_O", 22, {6})},
        {"time",
         [&t](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_GET_SYNCHRONOUS_TIME_REQ(&t, p, n);
         },
         Packet("JK_O", 26, timeBody)},
        {"password",
         [](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD("u", "old", "new", p, n);
         },
         Packet("JK_O", 27, Cat({Text("u", 14), Text("old", 14), Text("new", 14)}))},
        {"ap list", TBX_F_PVM_DP_GZJK_PGT_Generate_GET_WIFIAP_LIST, Packet("JK_O", 33, {})},
        {"wifi",
         [](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI("home-net", "k3y", 1, 10, p, n);
         },
         Packet("JK_O", 35, wifiBody)},
        {"records",
         [](unsigned char** p, int* n) {
             // None of the three arguments reaches the body; the packet is a bare head.
             return TBX_F_PVM_DP_GZJK_PGT_Generate_QUERY_RECFILE(100, 200, 3, p, n);
         },
         Packet("JK_O", 47, {})},
        {"keep-alive", TBX_F_PVM_DP_GZJK_PGT_Generate_KEEPALIVE_REQ, Packet("JK_O", 255, {})},
        {"talk data",
         [&pcm](unsigned char** p, int* n) {
             // 2048 PCM bytes become 1024 A-law codes under the JK_V magic with opcode 3: 36 +
             // 1024 = 1060.
             return TBX_F_PVM_DP_GZJK_PGT_Generate_SendTalkMediaDataToDev(pcm.data(), 2048, p, n);
         },
         Packet("JK_V", 3, talkBody)},
    };
    // Each total is 36 plus the body length, checked apart from the contents. Example: lens is 36
    // + 2 = 38.
    const int totals[] = {36, 64, 37, 36, 37, 36, 37, 36, 37, 38, 37, 72, 78, 36, 112, 36, 36, 1060};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes got = Take(c.gen);
        EXPECT_EQ(static_cast<int>(got.size()), totals[i++]);
        EXPECT_EQ(got, c.expected);
    }
}

// A text is accepted only if it leaves room for a zero byte in its field. 13 characters fit a
// 14-byte field and 14 do not; 31 fit a 32-byte field and 32 do not. A null password and 2047 PCM
// bytes are refused as well.
TEST(GzjkPackets, TextsThatDoNotFitAreRefused) {
    const std::string s13(13, 'a'), s14(14, 'a'), s31(31, 'b'), s32(32, 'b');
    using G = std::function<int(unsigned char**, int*)>;
    const struct {
        const char* name;
        G gen;
        bool ok;
    } cases[] = {
        {"user 13",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ(s13.c_str(), "", p, n);
         },
         true},
        {"user 14",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ(s14.c_str(), "", p, n);
         },
         false},
        {"pwd 14",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ("a", s14.c_str(), p, n);
         },
         false},
        {"null pwd",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ("a", nullptr, p, n);
         },
         false},
        {"new pwd 13",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD("a", "b", s13.c_str(), p, n);
         },
         true},
        {"new pwd 14",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD("a", "b", s14.c_str(), p, n);
         },
         false},
        {"old pwd 14",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD("a", s14.c_str(), "c", p, n);
         },
         false},
        {"ssid 31",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI(s31.c_str(), s31.c_str(), 1, 1, p, n);
         },
         true},
        {"ssid 32",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI(s32.c_str(), "", 1, 1, p, n);
         },
         false},
        {"key 32",
         [&](unsigned char** p, int* n) {
             return TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI("", s32.c_str(), 1, 1, p, n);
         },
         false},
        {"talk 2047",
         [](unsigned char** p, int* n) {
             static unsigned char pcm[2047];
             return TBX_F_PVM_DP_GZJK_PGT_Generate_SendTalkMediaDataToDev(pcm, 2047, p, n);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char* p = nullptr;
        int n = -1;
        // A refusal returns 0 and leaves p null, so the free below is given null.
        EXPECT_EQ(c.gen(&p, &n), c.ok ? 1 : 0);
        EXPECT_EQ(p != nullptr, c.ok);
        if (c.ok) {
            // The field keeps its NUL: the byte right after the longest text is 0.
            EXPECT_EQ(p[36 + (n == 112 ? 31 : 13)], 0);
        }
        // free(nullptr) does nothing, so refused cases need no branch.
        free(p);
    }
}

// Each text maps to both a net code and a security code. Texts outside a table fall back to net 2
// or security 4, and the match is case-sensitive, so "wep" and "" get the fallbacks.
TEST(GzjkPackets, WifiCodes) {
    const struct {
        const char* text;
        int net;
        int security;
    } cases[] = {
        {"NULL", 0, 4},          {"MANAGED", 1, 4},       {"ADHOC", 2, 4},        {"INVALID", 2, 0},
        {"NONE", 2, 1},          {"WEP", 2, 2},           {"WPA_TKIP", 2, 3},     {"WPA_AES", 2, 4},
        {"WPA2_TKIP", 2, 5},     {"WPA2_AES", 2, 6},      {"WPA_PSK_TKIP", 2, 7}, {"WPA_PSK_AES", 2, 8},
        {"WPA2_PSK_TKIP", 2, 9}, {"WPA2_PSK_AES", 2, 10}, {"wep", 2, 4},          {"", 2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TBX_F_PVM_DP_GZJK_WifiNetTypeCode(c.text), c.net);
        EXPECT_EQ(TBX_F_PVM_DP_GZJK_WifiSecurityCode(c.text), c.security);
    }
}

// Runs the cutter over the buffer until it reports nothing; gives the packets cut.
struct Cutter {
    // Bytes not yet consumed by the cutter, carried between Feed calls.
    Bytes buf;
    unsigned char* out = nullptr;
    // out and cap are the cutter's reusable output buffer and its capacity. The cutter may grow
    // the buffer, and the destructor releases it.
    int cap = 0;
    ~Cutter() { TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(out); }
    std::vector<Bytes> Feed(const Bytes& more) {
        buf.insert(buf.end(), more.begin(), more.end());
        int len = static_cast<int>(buf.size());
        std::vector<Bytes> got;
        int outLen = -1;
        // len goes in as the byte count of buf and comes back as what remains; out and outLen hold
        // the packet just cut.
        while (TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket(buf.data(), &len, &out, &cap, &outLen) == 1) {
            got.emplace_back(out, out + outLen);
        }
        // A call that cuts nothing must report an output length of 0.
        EXPECT_EQ(outLen, 0);
        // Keeping the first len bytes relies on the cutter leaving the unconsumed bytes at the
        // start of buf.
        buf.resize(static_cast<size_t>(len));
        return got;
    }
};

// The body bytes are 1 to 40, so the copied prefix can be identified. Each opcode copies a fixed
// count: for example, op 23 yields the head plus {1, 2}. Ops 255, 0 and 24 are consumed without
// being reported.
TEST(GzjkPackets, CutterCopiesEachAnswerByItsOpcode) {
    Bytes body40(40);
    for (size_t i = 0; i < body40.size(); ++i) {
        body40[i] = static_cast<unsigned char>(i + 1);
    }
    auto first = [&](size_t n) { return Bytes(body40.begin(), body40.begin() + static_cast<long>(n)); };
    const struct {
        uint32_t op;
        size_t count; // body bytes copied; SIZE_MAX: none reported
    } cases[] = {{1, 28},  {3, 4},   {5, 8},   {9, 8},          {12, 8},       {23, 2},       {28, 4},
                 {34, 40}, {37, 40}, {51, 40}, {255, SIZE_MAX}, {0, SIZE_MAX}, {24, SIZE_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        Cutter cut;
        const Bytes in = Packet("JK_O", c.op, body40);
        // A JK_V packet follows each case to show that cutting resumes right after the packet,
        // whether it was reported or skipped.
        const auto got = cut.Feed(Cat({in, Packet("JK_V", 2, {9, 9})}));
        const size_t expectCount = c.count == SIZE_MAX ? 1 : 2;
        ASSERT_EQ(got.size(), expectCount);
        if (c.count != SIZE_MAX) {
            EXPECT_EQ(got[0], Cat({Bytes(in.begin(), in.begin() + 36), first(c.count)}));
        }
        EXPECT_EQ(got.back(), Packet("JK_V", 2, {9, 9}));
        EXPECT_TRUE(cut.buf.empty());
    }
}

TEST(GzjkPackets, ShortBodiesAreZeroFilled) {
    Cutter cut;
    // Op 1 gets 3 body bytes where 28 are copied, and op 12 gets 1 where 8 are copied.
    const auto got = cut.Feed(Cat({Packet("JK_O", 1, {0, 0, 7}), Packet("JK_O", 12, {2})}));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), 36u + 28u);
    EXPECT_EQ(got[0][38], 7);
    EXPECT_EQ(Bytes(got[0].begin() + 39, got[0].end()), Bytes(25, 0));
    // The copy is zero-filled up to 28 bytes, while the head's length field still says 3.
    EXPECT_EQ(tbxbo::Get32(got[0].data() + 12), 3u); // the head stands as sent
    ASSERT_EQ(got[1].size(), 44u);
    EXPECT_EQ(got[1][36], 2);
    // Op 12's copy is 36 + 8 = 44 bytes, with everything after the one byte sent zeroed.
    EXPECT_EQ(Bytes(got[1].begin() + 37, got[1].end()), Bytes(7, 0));
}

TEST(GzjkPackets, JunkBeforeTheFirstHeadStaysUntilAWholePacketFollows) {
    Cutter cut;
    const Bytes http = {'H', 'T', 'T', 'P', '/', '1',  '.',  '1',  ' ', '2',
                        '0', '0', ' ', 'O', 'K', '\r', '\n', '\r', '\n'};
    // A 136-byte video packet, of which only the first 50 bytes arrive in the first feed.
    const Bytes video = Packet("JK_V", 1, Bytes(100, 0x42), -1, 100, 1);
    EXPECT_TRUE(cut.Feed(Cat({http, Bytes(video.begin(), video.begin() + 50)})).empty());
    // All 19 + 50 = 69 bytes are kept; the junk is not dropped while the packet after it is
    // incomplete.
    EXPECT_EQ(cut.buf.size(), http.size() + 50);
    const auto got = cut.Feed(Bytes(video.begin() + 50, video.end()));
    ASSERT_EQ(got.size(), 1u);
    // Once the rest arrives, the packet comes out whole and the junk before it is discarded with
    // it, leaving buf empty.
    EXPECT_EQ(got[0], video);
    EXPECT_TRUE(cut.buf.empty());
}

TEST(GzjkPackets, ResyncPassesOverHugeBodiesAndHugeFrontsAreWaitedForUpTo2MiB) {
    // A candidate with a 1 MiB body in the junk is passed over.
    {
        Cutter cut;
        const Bytes answer = Packet("JK_O", 3, {0, 0, 0, 0});
        // The leading 'x' means the 1 MiB candidate is not at the front; the cutter moves past it
        // to the real answer, and all bytes are consumed.
        const auto got = cut.Feed(Cat({Bytes{'x'}, Packet("JK_O", 3, {}, 0x100000), answer}));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], answer);
        EXPECT_TRUE(cut.buf.empty());
    }
    // At the front, a body of 1 MiB is waited for and then cut.
    {
        Cutter cut;
        const Bytes big = Packet("JK_V", 1, Bytes(0x100000, 5));
        // Everything but the last byte arrives, so nothing is cut and all bytes are held.
        EXPECT_TRUE(cut.Feed(Bytes(big.begin(), big.end() - 1)).empty());
        EXPECT_EQ(cut.buf.size(), big.size() - 1);
        const auto got = cut.Feed(Bytes{5});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), big.size());
    }
    // 2 MiB or more, or a body length with its top bit set, empties the buffer.
    for (uint32_t bodyLen : {0x200000u - 36u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bodyLen);
        Cutter cut;
        // 0x200000 - 36 makes the head plus body exactly 2 MiB. The other two lengths have their
        // top bit set. In all three cases the buffer is emptied and nothing is cut.
        EXPECT_TRUE(cut.Feed(Packet("JK_O", 34, Bytes(64, 1), bodyLen)).empty());
        EXPECT_TRUE(cut.buf.empty());
    }
    // Just under 2 MiB is waited for.
    Cutter cut;
    // 0x200000 - 37 makes a total one byte under 2 MiB, so the 36-byte head is kept while the body
    // is awaited.
    EXPECT_TRUE(cut.Feed(Packet("JK_O", 34, {}, 0x200000u - 37u)).empty());
    EXPECT_EQ(cut.buf.size(), 36u);
}

TEST(GzjkPackets, CutterInPiecesGivesTheSamePackets) {
    // Four junk bytes, then five packets. Op 255 is not reported, hence 4 expected packets.
    const Bytes stream = Cat({Bytes{'j', 'u', 'n', 'k'}, Packet("JK_O", 1, Bytes(30, 1)),
                              Packet("JK_O", 255, {}), Packet("JK_V", 1, Bytes(300, 2), -1, 300, 1),
                              Packet("JK_O", 23, {4, 0xFF}), Packet("JK_O", 51, Bytes(60, 3))});
    Cutter whole;
    const auto expected = whole.Feed(stream);
    ASSERT_EQ(expected.size(), 4u);
    // Piece sizes of 1, 7, 36 and 37 split the stream inside heads, exactly at a head's length,
    // and just past it.
    for (size_t piece : {1u, 7u, 36u, 37u}) {
        SCOPED_TRACE(piece);
        Cutter cut;
        std::vector<Bytes> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const auto part =
                cut.Feed(Bytes(stream.begin() + static_cast<long>(at),
                               stream.begin() + static_cast<long>(std::min(stream.size(), at + piece))));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(GzjkPackets, ReadHead) {
    const Bytes p = Packet("JK_V", 1, {1, 2}, -1, 5000, 1);
    _TBX_S_GZJK_PROTOCOL_HEAD h;
    // Reading a head needs all 36 bytes and a known magic: 35 bytes or JK_X give 0.
    ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadHead(p.data(), 36, &h), 1);
    EXPECT_EQ(h.dwMagic, TBX_D_PVM_DP_GZJK_MAGIC_V);
    EXPECT_EQ(h.dwOpcode, 1u);
    EXPECT_EQ(h.dwBodyLen, 2u);
    EXPECT_EQ(h.dwFrameTotal, 5000u);
    EXPECT_EQ(h.dwFrameKind, 1u);
    EXPECT_EQ(TBX_F_PVM_DP_GZJK_ReadHead(p.data(), 35, &h), 0);
    EXPECT_EQ(TBX_F_PVM_DP_GZJK_ReadHead(Packet("JK_X", 1, {}).data(), 36, &h), 0);
}

TEST(GzjkPackets, ALawAgainstG711CodeValues) {
    // Code values of the G.711 tables (even bits inverted): 0 → 0xD5, the top of each sign → 0xAA/0x2A.
    const struct {
        int sample;
        unsigned char code;
    } enc[] = {{0, 0xD5},      {-1, 0x55},   {32635, 0xAA}, {32767, 0xAA},
               {-32768, 0x2A}, {1000, 0xFA}, {-1000, 0x7A}};
    for (const auto& c : enc) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(tbx_gzjk_g711::encode(c.sample), c.code);
    }
    // Both signs of the smallest step decode to plus or minus 8, and the top code decodes to
    // 32256.
    EXPECT_EQ(tbx_gzjk_g711::decode(0xD5), 8);
    EXPECT_EQ(tbx_gzjk_g711::decode(0x55), -8);
    EXPECT_EQ(tbx_gzjk_g711::decode(0xAA), 32256);
    // Every code survives decode then encode.
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(tbx_gzjk_g711::encode(tbx_gzjk_g711::decode(static_cast<unsigned char>(c))), c) << c;
    }
    // The byte forms: little-endian PCM, n / 2 codes, 2 × n bytes back.
    const unsigned char pcm[5] = {0xFF, 0x7F, 0x00, 0x80, 0x99};
    unsigned char codes[3] = {0, 0, 0x11};
    // The PCM is read two bytes per sample, low byte first: 0xFF 0x7F is 32767 and 0x00 0x80 is
    // -32768. The fifth byte does not make a sample, so only 2 codes are written and codes[2]
    // stays 0x11.
    EXPECT_EQ(G711_EnCode(codes, pcm, 5), 2);
    EXPECT_EQ(codes[0], 0xAA);
    EXPECT_EQ(codes[1], 0x2A);
    EXPECT_EQ(codes[2], 0x11);
    unsigned char back[6] = {0, 0, 0, 0, 0x33, 0x33};
    // 2 codes decode to 4 bytes; back[4] stays 0x33, showing nothing is written past them.
    EXPECT_EQ(G711_Decode(back, codes, 2), 4);
    EXPECT_EQ(tbxbo::Get16(back), 32256);
    EXPECT_EQ(static_cast<int16_t>(tbxbo::Get16(back + 2)), -32256);
    EXPECT_EQ(back[4], 0x33);
}

} // namespace

namespace {

TEST(GzjkAnswers, LoginAnswerAndResults) {
    const struct {
        const char* text;
        int format;
        int codec;
    } cases[] = {{"MJPG", 1, 12}, {"MPG4", 2, 11}, {"H264", 0, 10}, {"MJP", 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result is a 16-bit value at body offset 0 and the format text is at offset 16. An
        // unknown text such as MJP reads as format 0, the same as H264.
        Bytes body(28, 0);
        tbxbo::Put16(body.data(), 0);
        memcpy(body.data() + 16, c.text, strlen(c.text));
        const Bytes p = Packet("JK_O", 1, body);
        int result = -1;
        int format = -1;
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadLoginAnswer(p.data(), static_cast<int>(p.size()), &result, &format),
                  1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(TBX_F_PVM_DP_GZJK_VideoCodec(format), c.codec);
    }
    int result = 0;
    // 0xFE 0xFF is read as a signed 16-bit value, giving -2.
    const Bytes refused = Packet("JK_O", 28, {0xFE, 0xFF, 0, 0});
    ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadResult16(refused.data(), static_cast<int>(refused.size()), &result), 1);
    EXPECT_EQ(result, -2);
    // Only the bytes there are read.
    const Bytes cut = Packet("JK_O", 3, {7}, 4);
    EXPECT_EQ(TBX_F_PVM_DP_GZJK_ReadResult16(cut.data(), static_cast<int>(cut.size()), &result), 0);
}

// Builds a 36-byte entry: a 32-byte ssid, then the net, security and signal bytes, and a filler
// byte 0x77 that the reader must skip.
Bytes Ap(const char* ssid, unsigned char net, unsigned char sec, signed char signal) {
    Bytes e = Text(ssid, 32);
    e.push_back(net);
    e.push_back(sec);
    e.push_back(static_cast<unsigned char>(signal));
    e.push_back(0x77);
    return e;
}

TEST(GzjkAnswers, AccessPointsBoundedByTheBody) {
    Bytes count(4);
    const Bytes two = Cat({Ap("first", 1, 10, -60), Ap(std::string(32, 's').c_str(), 2, 3, 5)});
    const struct {
        uint32_t declared;
        size_t bodyCut; // body bytes dropped from the end
        int expected;
    } cases[] = {{2, 0, 2},          {1, 0, 1}, {0, 0, 0},  {3, 0, 2},
                 {0xFFFFFFFF, 0, 2}, {2, 1, 1}, {2, 36, 1}, {2, 72, 0}};
    // The count is the smaller of the declared count and the whole 36-byte entries in the body.
    // Example: 0xFFFFFFFF gives 2; dropping 1 byte leaves one whole entry; dropping 72 leaves
    // none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        SCOPED_TRACE(c.bodyCut);
        tbxbo::Put32(count.data(), c.declared);
        Bytes body = Cat({count, two});
        body.resize(body.size() - c.bodyCut);
        const Bytes p = Packet("JK_O", 34, body);
        const int n = static_cast<int>(p.size());
        EXPECT_EQ(TBX_F_PVM_DP_GZJK_ApCount(p.data(), n), c.expected);
        _TBX_S_PVM_DP_GZJK_WIFI_AP ap;
        // An index equal to the count must fail.
        EXPECT_EQ(TBX_F_PVM_DP_GZJK_ReadAp(p.data(), n, c.expected, &ap), 0);
        if (c.expected >= 1) {
            ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadAp(p.data(), n, 0, &ap), 1);
            EXPECT_STREQ(ap.szSsid, "first");
            EXPECT_EQ(ap.iNetType, 1);
            EXPECT_EQ(ap.iSecurity, 10);
            EXPECT_EQ(ap.iSignal, -60);
            EXPECT_STREQ(TBX_F_PVM_DP_GZJK_WifiSecurityText(ap.iSecurity), "WPA2_PSK_AES");
        }
        if (c.expected == 2) {
            ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadAp(p.data(), n, 1, &ap), 1);
            // A 32-character ssid fills its field with no zero byte, yet szSsid comes back
            // terminated, so it holds at least 33 bytes.
            EXPECT_EQ(std::string(ap.szSsid), std::string(32, 's')); // a full field, no NUL in it
            EXPECT_STREQ(TBX_F_PVM_DP_GZJK_WifiNetTypeText(ap.iNetType), "ADHOC");
        }
    }
    // Codes outside the tables give an empty text.
    EXPECT_STREQ(TBX_F_PVM_DP_GZJK_WifiSecurityText(11), "");
    EXPECT_STREQ(TBX_F_PVM_DP_GZJK_WifiNetTypeText(-1), "");
}

TEST(GzjkAnswers, RecordNamesBoundedByTheBody) {
    const Bytes names = Cat({Text("0001.avi", 24), Bytes(24, 'n')});
    const struct {
        unsigned char final;
        unsigned char declared;
        size_t bodyCut;
        int expected;
    } cases[] = {{1, 2, 0, 2}, {0, 1, 0, 1}, {1, 200, 0, 2}, {1, 2, 1, 1}, {0, 2, 48, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        // The 12-byte part head has the final flag at byte 9 and the declared count at byte 10;
        // 24-byte names follow. With bodyCut 48 the count is 0 while the final flag is still read.
        Bytes body(12, 0);
        body[9] = c.final;
        body[10] = c.declared;
        body = Cat({body, names});
        body.resize(body.size() - c.bodyCut);
        const Bytes p = Packet("JK_O", 51, body);
        const int n = static_cast<int>(p.size());
        int final = -1;
        int count = -1;
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadRecordPart(p.data(), n, &final, &count), 1);
        EXPECT_EQ(final, c.final);
        EXPECT_EQ(count, c.expected);
        // 24 name bytes plus the terminating zero.
        char name[25];
        EXPECT_EQ(TBX_F_PVM_DP_GZJK_ReadRecordName(p.data(), n, count, name), 0);
        if (count >= 1) {
            ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadRecordName(p.data(), n, 0, name), 1);
            EXPECT_STREQ(name, "0001.avi");
        }
        if (count == 2) {
            ASSERT_EQ(TBX_F_PVM_DP_GZJK_ReadRecordName(p.data(), n, 1, name), 1);
            EXPECT_EQ(std::string(name), std::string(24, 'n'));
        }
    }
}

TEST(GzjkAnswers, VideoAssembly) {
    _TBX_S_PVM_DP_GZJK_FRAME_ASM a;
    int type = 0;
    // Each call feeds one JK_V op 1 packet carrying the frame total and kind. The result is 1 only
    // when a frame is complete, with type 1 for key frames and 2 for others.
    auto feed = [&](const Bytes& body, uint32_t total, uint32_t kind, bool waitKey = true) {
        const Bytes p = Packet("JK_V", 1, body, -1, total, kind);
        return TBX_F_PVM_DP_GZJK_AssembleVideo(&a, p.data(), static_cast<int>(p.size()), waitKey, &type);
    };
    // A P frame before the first key frame is dropped.
    EXPECT_EQ(feed(Bytes(10, 1), 10, 0), 0);
    EXPECT_EQ(a.iLen, 0);
    // A key frame in two pieces.
    EXPECT_EQ(feed(Bytes(60, 2), 100, 1), 0);
    ASSERT_EQ(feed(Bytes(40, 3), 100, 1), 1);
    EXPECT_EQ(type, 1);
    ASSERT_EQ(a.iLen, 100);
    EXPECT_EQ(Bytes(a.pBuf, a.pBuf + 100), Cat({Bytes(60, 2), Bytes(40, 3)}));
    // The assembler does not clear a delivered frame itself; the caller resets iLen before the
    // next one.
    a.iLen = 0;
    // Now P frames go up; pieces adding up to more than the frame are discarded.
    ASSERT_EQ(feed(Bytes(20, 4), 20, 0), 1);
    EXPECT_EQ(type, 2);
    a.iLen = 0;
    EXPECT_EQ(feed(Bytes(15, 5), 20, 0), 0);
    // 15 + 15 = 30 is more than the frame total of 20, so the second piece discards the frame and
    // iLen is back at 0.
    EXPECT_EQ(feed(Bytes(15, 5), 20, 0), 0);
    EXPECT_EQ(a.iLen, 0);
    // The next key frame closes the group of 2 frames (100 + 20 bytes).
    ASSERT_EQ(feed(Bytes(30, 6), 30, 1), 1);
    EXPECT_EQ(a.iLastGroupFrames, 2);
    // The closed group had 2 frames of 100 and 20 bytes: 120 / 2 = 60.
    EXPECT_EQ(a.iAvgFrameSize, 60);
    a.iLen = 0;
    // Over 4 MiB empties the buffer and waits for a key frame again.
    EXPECT_EQ(feed(Bytes(0x200000, 7), 0x500000, 1), 0);
    // 0x200000 + 0x200001 = 0x400001 bytes, one over 4 MiB, which clears both the buffer and the
    // key flag.
    EXPECT_EQ(feed(Bytes(0x200001, 7), 0x500000, 1), 0);
    EXPECT_EQ(a.iLen, 0);
    EXPECT_EQ(a.iKeySeen, 0);
    // A packet without a body changes nothing.
    EXPECT_EQ(feed({}, 0, 1), 0);
    // The assembly buffer belongs to the caller and is released with the packet-buffer release
    // function.
    TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(a.pBuf);
}

TEST(GzjkAnswers, DeviceAudioGainSaturates) {
    const unsigned char codes[] = {0xD5, 0xAA, 0x2A, 0x55};
    unsigned char pcm[8];
    const struct {
        bool gain;
        int16_t expected[4];
    } cases[] = {{false, {8, 32256, -32256, -8}}, {true, {64, 32767, -32768, -64}}};
    for (const auto& c : cases) {
        // 4 codes yield 8 PCM bytes. With gain, each value is multiplied by 8 and clipped: 8
        // becomes 64, and 32256 × 8 is clipped to 32767.
        ASSERT_EQ(TBX_F_PVM_DP_GZJK_DecodeAudio(pcm, codes, 4, c.gain), 8);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(static_cast<int16_t>(tbxbo::Get16(pcm + 2 * i)), c.expected[i]) << c.gain << i;
        }
    }
}

} // namespace
