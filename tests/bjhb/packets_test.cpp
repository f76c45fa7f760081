// BJHB wire format: request layouts byte by byte, the login digest against digests computed
// with an independent MD5, the reply readers, the packet cutter with its resynchronisation and
// the media frame extractor for the three media packet kinds.
#include "TBX_PVM_DP_BJHB_Packets.h"
#include "TBX_SYS_ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using tbxbo::Get16;
using tbxbo::Get32;

// Writes two lowercase hex digits per byte, high nibble first, so digests can be compared as
// strings: the byte 0x3c gives "3c".
std::string Hex(const unsigned char* p, int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// An "SDVR" packet with the given command and body.
Bytes Command(uint16_t cmd, const Bytes& body, uint32_t session = 0, uint16_t status = 1) {
    // The head is 16 bytes: magic at 0, session at 4, command at 8, body length at 10 and status
    // at 12. Bytes 14 and 15 stay zero. The body follows directly.
    Bytes p(16);
    tbxbo::Put32(p.data(), 0x52564453u);
    tbxbo::Put32(p.data() + 4, session);
    tbxbo::Put16(p.data() + 8, cmd);
    // The declared body length comes from the body itself, so Command(255, Bytes(528, 0)) declares
    // 528 and totals 16 + 528 = 544 bytes.
    tbxbo::Put16(p.data() + 10, static_cast<uint16_t>(body.size()));
    tbxbo::Put16(p.data() + 12, status);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// A media packet: tag, the word at 4, the bytes behind from offset 12, the word at 8.
Bytes Media(uint32_t tag, uint32_t w4, const Bytes& rest, uint32_t w8 = 0) {
    // The head is 12 bytes and w8 defaults to zero. In the extractor cases, w8 = 1 yields a key
    // frame, 0 yields frame type 2, and 2 leaves the frame type untouched.
    Bytes p(12);
    tbxbo::Put32(p.data(), tag);
    tbxbo::Put32(p.data() + 4, w4);
    tbxbo::Put32(p.data() + 8, w8);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

Bytes Pattern(int n, int seed) {
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        b[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + seed);
    }
    return b;
}

// "HBMS"/"MSV2": head length in bits 0-8, payload in 9-27, kind in 28-31.
uint32_t HbWord(int head, int payloadField, int kind, int bits16 = 0) {
    // Worked example: HbWord(44, 160, 3) = 44 | 160 << 9 | 3 << 28 = 0x3001402C. bits16 is ORed at
    // bit 16, inside the payload field. HbWord(12, 4, 1, 2) therefore declares a payload field of
    // 4 + (2 << 7) = 260.
    return static_cast<uint32_t>(head) | (static_cast<uint32_t>(payloadField) << 9) |
           (static_cast<uint32_t>(bits16) << 16) | (static_cast<uint32_t>(kind) << 28);
}

// A 0xFF620068 packet: head length, kind, payload (the head is zero past its fields; a head
// shorter than its fields still gets them), and the payload length it declares.
Bytes Ff62(int head, int kind, const Bytes& payload, int declared = -1) {
    // The packet is never shorter than 16 bytes, so the words at 4 and 12 always fit. Ff62(12, 1,
    // {}) still gives 16 bytes whose word at 4 says 12.
    Bytes p(static_cast<size_t>(std::max(head, 16)));
    tbxbo::Put32(p.data(), 0xFF620068u);
    // The low 16 bits hold the head length and the kind sits above them. Ff62(32, 2, ...) writes
    // 0x00020020.
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(head) | (static_cast<uint32_t>(kind) << 16));
    // A negative declared value means "the real payload size". An explicit value such as 1000 lets
    // the cutter compute a total without those bytes being present.
    tbxbo::Put32(p.data() + 12,
                 static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int>(payload.size())));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Each generator runs into a buffer of 0xAB. With capacity one below the expected size it must
// return 0 and write nothing. With full capacity it must return the exact size, zero every offset
// from 12 up to that size except the listed ones, and leave the byte just past it alone.
TEST(BjhbRequests, LayoutsByteByByte) {
    struct Case {
        const char* name;
        std::function<int(unsigned char*, int)> gen;
        int total;
        int command;
        uint32_t session;
        // Maps packet offset to expected value. Every offset from 12 to total - 1 that is not
        // listed must be zero.
        std::map<int, int> bytes; // non-zero body bytes
    };
    const Case cases[] = {
        {"keep-alive",
         [](unsigned char* b, int c) {
             return TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ(b, c, 0x11223344);
         },
         16,
         255,
         0x11223344,
         {}},
        {"monitor",
         [](unsigned char* b, int c) {
             // The arguments 3 and 1 land in bytes 16 and 17. The declared body length is 37 - 16
             // = 21.
             return TBX_F_PVM_DP_BJHB_PGT_Generate_C14_MONITOR_REQ(b, c, 7, 3, 1);
         },
         37,
         2,
         7,
         {{16, 3}, {17, 1}}},
        {"stream info",
         [](unsigned char* b, int c) {
             // The argument 5 lands in byte 16 of a 46-byte request, a 30-byte body.
             return TBX_F_PVM_DP_BJHB_PGT_Generate_C14_GetStreamInfo_REQ(b, c, 7, 5);
         },
         46,
         44,
         7,
         {{16, 5}}},
        {"stop channel 1",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_BJHB_PGT_Generate_StopRealplay(b, c, 7, 1, 1); },
         20,
         3,
         7,
         {{17, 1}}},
        {"stop channel 0 wraps",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_BJHB_PGT_Generate_StopRealplay(b, c, 7, 0, 0); },
         20,
         3,
         7,
         {{16, 255}}},
        {"ptz",
         [](unsigned char* b, int c) {
             // 0x1234 is stored low byte first at 17 and 18 (0x34, 0x12). The constants 3, 1 and
             // 200 at offsets 16, 19 and 29 are fixed by the case.
             return TBX_F_PVM_DP_BJHB_PGT_Generate_C13_PTZ_REQ(b, c, 9, 0x1234, 4);
         },
         33,
         7,
         9,
         {{16, 3}, {17, 0x34}, {18, 0x12}, {19, 1}, {29, 200}}},
        {"talk",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_BJHB_PGT_Generate_C13_SARTR_TALK(b, c, 9); },
         16,
         27,
         9,
         {}},
        {"key frame",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_BJHB_PGT_Generate_GetKeyFrame(b, c, 9); },
         16,
         6,
         9,
         {}},
        {"logout",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_BJHB_PGT_Generate_Logout(b, c, 9); },
         16,
         0,
         9,
         {}},
        {"challenge",
         [](unsigned char* b, int c) { return TBX_F_PVM_DP_BJHB_PGT_Generate_Challenge(b, c); },
         16,
         64,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A buffer full of another request's bytes: nothing of them may remain.
        Bytes buf(128, 0xAB);
        // The capacity is one short: the call must refuse outright with 0, and byte 0 keeping 0xAB
        // shows nothing was written.
        ASSERT_EQ(c.gen(buf.data(), c.total - 1), 0);
        EXPECT_EQ(buf[0], 0xAB);
        // The second call uses the same dirty buffer, which is why the zero checks below can catch
        // leftover bytes.
        ASSERT_EQ(c.gen(buf.data(), static_cast<int>(buf.size())), c.total);
        EXPECT_EQ(Get32(buf.data()), 0x52564453u);
        EXPECT_EQ(Get32(buf.data() + 4), c.session);
        EXPECT_EQ(Get16(buf.data() + 8), c.command);
        EXPECT_EQ(Get16(buf.data() + 10), c.command == 64 ? 0 : c.total - 16);
        for (int i = 12; i < c.total; ++i) {
            const auto it = c.bytes.find(i);
            EXPECT_EQ(buf[static_cast<size_t>(i)], it == c.bytes.end() ? 0 : it->second) << "offset " << i;
        }
        // The byte at the returned length still holds 0xAB, so the generator wrote nothing past
        // it.
        EXPECT_EQ(buf[static_cast<size_t>(c.total)], 0xAB);
    }
}

TEST(BjhbLogin, DigestAndLayout) {
    // Digests computed with an independent MD5 of challenge ‖ password ‖ default salt.
    struct Case {
        unsigned char challenge;
        std::string pwd;
        const char* md5;
    };
    const Case cases[] = {
        {0x37, "admin123", "3961d347184f0c573564389db1883caa"},
        {0x00, "", "cbfcadcc03f1dc54f505112e95f6e5a6"},
        {0xFF, std::string(40, 'p'), "0d0e50d6429e94d04e02474b42e7ceb8"},
    };
    for (const Case& c : cases) {
        unsigned char d[16];
        // The return value is the digest length, 16, for every case, including an empty password
        // and a 40-byte one.
        EXPECT_EQ(HB_MD5_enc(c.challenge, c.pwd.c_str(), static_cast<int>(c.pwd.size()), d), 16);
        EXPECT_EQ(Hex(d, 16), c.md5);
    }
    // Another salt gives another digest.
    unsigned char salt[16] = {1};
    unsigned char d[16];
    HB_MD5_enc(0x37, "admin123", 8, d, salt);
    EXPECT_NE(Hex(d, 16), cases[0].md5);

    // The login: a buffer holding a longer user name before keeps none of it.
    Bytes buf(80, 'X');
    // 72 bytes = 16 head + 56 body. The user name field runs from 16 to 47 and is zero-filled. The
    // digest occupies 48 to 63, and the words at 64 and 68 hold 5 and 16, the lengths of the name
    // and the digest.
    ASSERT_EQ(TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(buf.data(), 80, "admin", "admin123", 0x37), 72);
    EXPECT_EQ(Get32(buf.data()), 0x52564453u);
    EXPECT_EQ(Get32(buf.data() + 4), 0u);
    EXPECT_EQ(Get16(buf.data() + 8), 0);
    EXPECT_EQ(Get16(buf.data() + 10), 56);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data() + 16), 5), "admin");
    for (int i = 21; i < 48; ++i) {
        EXPECT_EQ(buf[static_cast<size_t>(i)], 0) << i;
    }
    EXPECT_EQ(Hex(buf.data() + 48, 16), cases[0].md5);
    EXPECT_EQ(Get32(buf.data() + 64), 5u);
    EXPECT_EQ(Get32(buf.data() + 68), 16u);
    // Byte 72 still holds 'X', so nothing was written past the returned length.
    EXPECT_EQ(buf[72], 'X');
    // A user name that leaves no room for its terminating zero is refused.
    EXPECT_EQ(
        TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(buf.data(), 80, std::string(32, 'u').c_str(), "", 0), 0);
    EXPECT_EQ(
        TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(buf.data(), 80, std::string(31, 'u').c_str(), "", 0), 72);
}

// The talk packet is a 28-byte head plus the data, 28 + 320 = 348 bytes. A capacity of 347 is
// refused with 0.
TEST(BjhbRequests, TalkMediaHead) {
    const Bytes data = Pattern(320, 3);
    Bytes buf(400, 0xAB);
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_PGT_Generate_Talk_SendMedia(buf.data(), 347, data.data(), 320), 0);
    ASSERT_EQ(TBX_F_PVM_DP_BJHB_PGT_Generate_Talk_SendMedia(buf.data(), 400, data.data(), 320), 348);
    EXPECT_EQ(Get32(buf.data()), 0xFF620068u);
    // 28 | 320 << 9 = 163868. This is the same layout HbWord(28, 320, 0) builds.
    EXPECT_EQ(Get32(buf.data() + 4), 28u | (320u << 9));
    EXPECT_EQ(Get32(buf.data() + 8), 64u);
    for (int i = 12; i < 28; ++i) {
        EXPECT_EQ(buf[static_cast<size_t>(i)], 0) << i; // never another packet's bytes
    }
    // The 320 data bytes follow the head unchanged.
    EXPECT_EQ(Bytes(buf.begin() + 28, buf.begin() + 348), data);
}

TEST(BjhbReplies, Readers) {
    // The whole reply is 20 bytes. The challenge byte 0x9C sits at offset 16 and the status comes
    // from the head word at 12.
    Bytes challenge = Command(64, {0x9C, 0, 0, 0}, 0, 1);
    int status = -1;
    unsigned char ch = 0;
    ASSERT_EQ(TBX_F_PVM_DP_BJHB_ReadChallengeReply(challenge.data(), 20, &status, &ch), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ch, 0x9C);
    // With 19 bytes the reader returns 0 instead of reading offset 16 onward past the end.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_ReadChallengeReply(challenge.data(), 19, &status, &ch), 0);

    // Body offsets 0, 14 and 26 are packet offsets 16, 30 and 42. The last rate ends at 46, so 45
    // bytes must be refused.
    Bytes body(30, 0);
    body[0] = 4;
    tbxbo::Put32(body.data() + 14, 25);
    tbxbo::Put32(body.data() + 26, 12);
    Bytes info = Command(44, body);
    int channel = 0;
    int32_t mainRate = 0;
    int32_t subRate = 0;
    ASSERT_EQ(TBX_F_PVM_DP_BJHB_ReadStreamInfoReply(info.data(), 46, &channel, &status, &mainRate, &subRate),
              1);
    EXPECT_EQ(channel, 4);
    EXPECT_EQ(mainRate, 25);
    EXPECT_EQ(subRate, 12);
    // A reply too short for the sub-stream rate is not read past its end.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_ReadStreamInfoReply(info.data(), 45, &channel, &status, &mainRate, &subRate),
              0);

    Bytes flags = Command(255, Bytes(528, 0));
    int lastLen = 0;
    // The flag blocks are 128 bytes starting at offset 16, so they begin at 16, 144, 272, 400 and
    // 528. With 544 bytes the fifth block gets 544 - 528 = 16 bytes.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(flags.data(), 544, &lastLen), 5);
    EXPECT_EQ(lastLen, 16);
    // With 150 bytes only the blocks at 16 and 144 start inside the packet, and the second gets
    // 150 - 144 = 6 bytes.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(flags.data(), 150, &lastLen), 2);
    EXPECT_EQ(lastLen, 6);
    Bytes plain = Command(255, {});
    // A bare 16-byte keep-alive has no flag blocks.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(plain.data(), 16, &lastLen), 0);
}

// Feeds the stream into the cutter in pieces of the given size and collects the packets.
std::vector<Bytes> CutAll(const Bytes& stream, size_t piece, int* left = nullptr) {
    // The cutter fills pkt and grows cap as needed. The same packet buffer is reused for every
    // packet and released once at the end.
    std::vector<Bytes> out;
    Bytes buf;
    int len = 0;
    unsigned char* pkt = nullptr;
    int cap = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        // This relies on the cutter leaving the unconsumed bytes at the front of buf with their
        // count in len. Truncating to len drops what was consumed before the next piece is
        // appended.
        buf.resize(static_cast<size_t>(len));
        // Iterator offsets are cast to long to match the signed difference type.
        buf.insert(buf.end(), stream.begin() + static_cast<long>(at),
                   stream.begin() + static_cast<long>(at + n));
        len = static_cast<int>(buf.size());
        int pktLen = 0;
        // The loop drains every complete packet already buffered before more input is fed. Any
        // result other than 1 waits for the next piece.
        while (TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket(buf.data(), &len, &pkt, &cap, &pktLen) == 1) {
            out.emplace_back(pkt, pkt + pktLen);
        }
    }
    TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(pkt);
    // left receives the byte count the cutter still holds, which is junk or a partial packet.
    if (left != nullptr) {
        *left = len;
    }
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(BjhbCutter, LengthsByTag) {
    struct Case {
        const char* name;
        Bytes packet;
        int64_t total;
    };
    const Case cases[] = {
        {"command", Command(2, Pattern(21, 1)), 37},
        {"challenge with body length 4 is 20 bytes", Command(64, {1, 2, 3, 4}), 20},
        {"challenge with body length 0 is still 20", Command(64, {}), 20},
        {"HBMS 44+160", Media(0x534D4248u, HbWord(44, 160, 3), Bytes(32, 0)), 204},
        {"MSV2 44+160*4", Media(0x3256534Du, HbWord(44, 160, 3), Bytes(32, 0)), 684},
        {"FF62 32+1000", Ff62(32, 2, {}, 1000), 1032},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t total = 0;
        ASSERT_EQ(
            TBX_F_PVM_DP_BJHB_PacketTotalLen(c.packet.data(), static_cast<int>(c.packet.size()), &total), 1);
        EXPECT_EQ(total, c.total);
    }
    // Media heads too short for their own fields are no packets (a zero length would never end).
    Bytes zero = Media(0x534D4248u, HbWord(0, 0, 3), Bytes(8, 0));
    int64_t total = 0;
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_PacketTotalLen(zero.data(), 20, &total), -1);
    const Bytes ff = Ff62(12, 1, {});
    // A head length of 12 is below the 16 bytes the fields of this kind need, so the result is -1.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_PacketTotalLen(ff.data(), 16, &total), -1);
}

TEST(BjhbCutter, WholePacketsInAnyPieces) {
    const Bytes a = Command(2, Pattern(21, 1), 5);
    const Bytes b = Command(64, {9, 0, 0, 0});
    const Bytes c = Media(0x534D4248u, HbWord(12, 40, 3, 0), Pattern(40, 2));
    const Bytes d = Ff62(16, 1, Pattern(30, 3));
    const Bytes e = Command(255, Bytes(528, 1));
    const Bytes stream = Cat({a, b, c, d, e});
    // Pieces of 1 byte, 7 bytes and the whole stream must all give the same five packets and leave
    // nothing behind.
    for (size_t piece : {size_t{1}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        int left = -1;
        const auto got = CutAll(stream, piece, &left);
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[0], a);
        EXPECT_EQ(got[1], b);
        EXPECT_EQ(got[2], c);
        EXPECT_EQ(got[3], d);
        EXPECT_EQ(got[4], e);
        EXPECT_EQ(left, 0);
    }
}

TEST(BjhbCutter, Resynchronisation) {
    const Bytes a = Command(2, Pattern(21, 1), 5);
    const Bytes next = Command(44, Bytes(30, 0));
    const Bytes m1 = Media(0x534D4248u, HbWord(12, 8, 3), Pattern(8, 4));
    const Bytes m2 = Ff62(16, 0, Pattern(10, 5));
    {
        SCOPED_TRACE("2 junk bytes, a packet, the start of another");
        // Two junk bytes, the 37-byte packet a, then 6 bytes of a 46-byte packet.
        Bytes buf = Cat({{0x01, 0x02}, a, Bytes(next.begin(), next.begin() + 6)});
        int len = static_cast<int>(buf.size());
        unsigned char* pkt = nullptr;
        int cap = 0;
        int pktLen = 0;
        ASSERT_EQ(TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket(buf.data(), &len, &pkt, &cap, &pktLen), 1);
        EXPECT_EQ(Bytes(pkt, pkt + pktLen), a);
        // The junk is skipped and a is cut. The 6 partial bytes remain, counted in len.
        EXPECT_EQ(len, 6);
        TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(pkt);
    }
    {
        SCOPED_TRACE("junk before media packets");
        // 33 pattern bytes precede the media packets. The first two packets cut must be m1 and m2.
        const auto got = CutAll(Cat({Pattern(33, 9), m1, m2, m1}), 5);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], m1);
        EXPECT_EQ(got[1], m2);
    }
    {
        SCOPED_TRACE("a keep-alive is no resynchronisation point");
        const Bytes ka = Command(255, {});
        // After the junk byte 0x55, the two keep-alives are passed over, so a is the first packet
        // out.
        const auto got = CutAll(Cat({{0x55}, ka, ka, a, next}), 64);
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0], a);
    }
    {
        SCOPED_TRACE("a declared 1 MiB is resynced past");
        // The field 0x7FFFF under the "MSV2" tag declares 12 + 524287 * 4 = 2,097,160 bytes.
        Bytes huge = Media(0x534D4248u, HbWord(12, 0x7FFFF, 3), Bytes(4, 0)); // 12 + 0x7FFFF*4 via MSV2
        tbxbo::Put32(huge.data(), 0x3256534Du);
        int left = -1;
        const auto got = CutAll(Cat({huge, a, next}), 1000, &left);
        // The cutter abandons that head rather than waiting for it. Its trailing zero bytes are
        // skipped and exactly a and next come out.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], a);
        EXPECT_EQ(got[1], next);
        EXPECT_EQ(left, 0);
    }
    {
        SCOPED_TRACE("junk alone is kept until a point shows");
        int left = -1;
        // 100 pattern bytes with no packet start produce nothing. All 100 are kept so a later
        // start inside them is not lost.
        EXPECT_TRUE(CutAll(Pattern(100, 1), 100, &left).empty());
        EXPECT_EQ(left, 100);
    }
}

TEST(BjhbExtractor, MediaKinds) {
    struct Case {
        const char* name;
        Bytes packet;
        int mediaType;
        int codec;
        // Set to 99 before each call, so any other value shows the extractor wrote the field.
        int frameType; // 99: left as it was
        int dataAt;
        int dataLen;
    };
    // The first 32 bytes fill head offsets 12 to 43, and the 160 bytes after them are the frame.
    const Bytes p160 = Pattern(160 + 32, 1);
    const Case cases[] = {
        {"HBMS video key", Media(0x534D4248u, HbWord(44, 160, 3), p160, 1), 0, 10, 1, 44, 160},
        {"HBMS video P", Media(0x534D4248u, HbWord(12, 20, 3), Pattern(20, 2)), 0, 10, 2, 12, 20},
        {"MSV2 video 640", Media(0x3256534Du, HbWord(12, 160, 3), Pattern(640, 3), 1), 0, 10, 1, 12, 640},
        {"HBMS frame type 2 leaves it", Media(0x534D4248u, HbWord(12, 4, 3), Pattern(4, 4), 2), 0, 10, 99, 12,
         4},
        {"HBMS audio", Media(0x534D4248u, HbWord(12, 100, 0), Pattern(100, 5)), 1, 21, 99, 12, 100},
        {"HBMS empty audio", Media(0x534D4248u, HbWord(12, 0, 0), {}), 1, 21, 99, 12, 0},
        {"FF62 P frame 32+1000", Ff62(32, 2, Pattern(1000, 6)), 0, 10, 2, 36, 996},
        {"FF62 key frame", Ff62(16, 1, Pattern(50, 7)), 0, 10, 1, 20, 46},
        {"FF62 audio", Ff62(16, 0, Pattern(80, 8)), 1, 21, 99, 16, 80},
        {"FF62 video shorter than 4", Ff62(16, 1, Pattern(3, 8)), 0, 10, 1, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& packet = c.packet;
        // The 16-byte trailer after each packet shows the extractor consumes exactly one packet.
        const Bytes trailer = Command(255, {});
        Bytes buf = Cat({packet, trailer});
        int len = static_cast<int>(buf.size());
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        // Presets show which fields the extractor writes: the timestamp becomes 0 and the width is
        // kept.
        head.iFrameType = 99;
        head.iWidth = 640;
        head.dwTimestamp = 77;
        unsigned char* data = nullptr;
        int cap = 0;
        int dataLen = -1;
        bool broken = true;
        // One byte short: wait.
        int shortLen = static_cast<int>(packet.size()) - 1;
        EXPECT_EQ(
            TBX_F_PVM_DP_BJHB_SP_GetFrameData(buf.data(), &shortLen, &head, &data, &cap, &dataLen, &broken),
            0);
        EXPECT_EQ(shortLen, static_cast<int>(packet.size()) - 1);
        ASSERT_EQ(TBX_F_PVM_DP_BJHB_SP_GetFrameData(buf.data(), &len, &head, &data, &cap, &dataLen, &broken),
                  1);
        EXPECT_FALSE(broken);
        EXPECT_EQ(head.iMediaType, c.mediaType);
        EXPECT_EQ(head.iVideoCodecId, c.codec);
        EXPECT_EQ(head.iFrameType, c.frameType);
        EXPECT_EQ(head.dwTimestamp, 0u);
        EXPECT_EQ(head.iWidth, 640);
        ASSERT_EQ(dataLen, c.dataLen);
        EXPECT_EQ(Bytes(data, data + dataLen),
                  Bytes(packet.begin() + c.dataAt, packet.begin() + c.dataAt + c.dataLen));
        // The remainder is moved to the front of buf and len counts just those trailer bytes.
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), trailer);
        // data is the reused output buffer and is released with the cutter's release function.
        TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(data);
    }
}

TEST(BjhbExtractor, EmptiesOnWhatItCannotTake) {
    struct Case {
        const char* name;
        Bytes packet;
        bool broken;
    };
    const Case cases[] = {
        {"no media tag", Command(2, Bytes(21, 0)), true},
        {"unknown kind", Media(0x534D4248u, HbWord(12, 4, 1, 2), Bytes(4, 0)), false},
        {"FF62 frame type 3", Ff62(16, 3, Bytes(8, 0)), false},
        {"2 MiB", Media(0x3256534Du, HbWord(12, 0x80000 - 1, 3), Bytes(8, 0)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf = c.packet;
        int len = static_cast<int>(buf.size());
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        unsigned char* data = nullptr;
        int cap = 0;
        int dataLen = -1;
        // broken starts as the opposite of the expected value, so the check proves the call wrote
        // it. Only the non-media packet sets it.
        bool broken = !c.broken;
        EXPECT_EQ(TBX_F_PVM_DP_BJHB_SP_GetFrameData(buf.data(), &len, &head, &data, &cap, &dataLen, &broken),
                  0);
        // Every case drops the whole input: len and dataLen end at 0.
        EXPECT_EQ(len, 0);
        EXPECT_EQ(dataLen, 0);
        EXPECT_EQ(broken, c.broken);
        TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(data);
    }
}

} // namespace

namespace {

TEST(BjhbPtz, TableEntries) {
    const std::map<int, uint32_t> device = {{0, 40},  {11, 20}, {12, 21}, {13, 22}, {14, 23}, {15, 24},
                                            {16, 25}, {21, 12}, {22, 13}, {23, 14}, {24, 15}, {29, 28}};
    // The whole range -1 to 256 is checked. Only the 12 listed commands map to their value ORed
    // with 0x10000, for example 11 to 0x10014. Every other command maps to 0.
    for (int cmd = -1; cmd <= 256; ++cmd) {
        const auto it = device.find(cmd);
        EXPECT_EQ(TBX_F_PVM_DP_BJHB_PtzTableEntry(cmd), it == device.end() ? 0u : (it->second | 0x10000u))
            << cmd;
    }
}

TEST(BjhbAlarms, FlagScanOrderAndTexts) {
    struct Case {
        const char* name;
        std::vector<int> flagOffsets; // packet offsets holding 1
        int len;
        int type;
        int channel;
    };
    const Case cases[] = {
        {"video loss channel 3", {147}, 544, 4, 3},
        {"motion before video loss", {147, 272 + 9}, 544, 2, 9},
        {"tampering before video loss and probe", {20, 147, 400 + 1}, 544, 3, 1},
        {"probe", {16 + 31}, 544, 5, 31},
        {"device fault", {528 + 2}, 544, 1, 2},
        {"device fault past the packet", {528 + 2}, 530, 0, 0},
        {"no flag", {}, 544, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body(528, 0);
        for (int off : c.flagOffsets) {
            body[static_cast<size_t>(off - 16)] = 1;
        }
        // Packet offset 116 lies in the probe block. Its value 2 must not count as a flag.
        body[100] = 2; // only a byte of 1 is a flag
        Bytes ka = Command(255, body, 0);
        int type = -1;
        int channel = -1;
        // The result is 1 exactly when an alarm type is reported, and type and channel are set to
        // 0 when none is.
        EXPECT_EQ(TBX_F_PVM_DP_BJHB_ScanAlarmFlags(ka.data(), c.len, &type, &channel), c.type != 0 ? 1 : 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(channel, c.channel);
    }
    Bytes plain = Command(255, Bytes(20, 1));
    int type = -1;
    int channel = -1;
    // Even though every one of its 20 body bytes is 1, a 36-byte keep-alive yields no alarm.
    EXPECT_EQ(TBX_F_PVM_DP_BJHB_ScanAlarmFlags(plain.data(), 36, &type, &channel), 0);
    EXPECT_EQ(type, 0);
    // The texts are compared as raw byte strings. Type 0 gives an empty text.
    EXPECT_EQ(std::string(TBX_F_PVM_DP_BJHB_AlarmText(4)),
              "\xCA\xD3\xC6\xB5\xB6\xAA\xCA\xA7\xB1\xA8\xBE\xAF");
    EXPECT_EQ(std::string(TBX_F_PVM_DP_BJHB_AlarmText(5)), "\xCC\xBD\xCD\xB7\xB1\xA8\xBE\xAF");
    EXPECT_EQ(std::string(TBX_F_PVM_DP_BJHB_AlarmText(0)), "");
}

} // namespace
