// The readers of received bytes, against packets written byte by byte from the wire
// layout (40-byte head, little-endian fields, codec over everything after byte 16).
#include "TBX_SMP_COM_TRANS_PrWork.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Codec table the platform server codes with.
const unsigned char kTable[16] = {0x3a, 0xc5, 0x71, 0x9e, 0x0d, 0xe4, 0x58, 0xb2,
                                  0x6f, 0x17, 0xa3, 0xd9, 0x44, 0x8c, 0x2b, 0xf0};

// Appends the low n bytes of v, least significant first; for example, v = 0x0100 with n = 2 gives
// 0x00 then 0x01.
void Le(Bytes* b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
        b->push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// Head fields a test may set; the default is a plain request for 0x30101, with total and body
// length taken from the real body.
struct Head {
    uint32_t magic = 0xFFFFFFFF;
    int64_t total = -1; // -1: head + body
    uint16_t flags = 0;
    uint16_t direction = 0;
    uint32_t func = 0x30101;
    uint32_t trans = 0;
    uint32_t extra = 0;
    uint32_t result = 0;
    int64_t bodyLen = -1; // -1: the body's size
};

// Layout: magic at 0, total at 4, zeros at 8, flags at 12, zeros at 14, the fixed 0x0100 at 16,
// direction at 18, func at 20, trans at 24, extra at 28, result at 32, body length at 36, then the
// body. Only when flags & 6 is exactly 2 is every byte from 16 on XORed with the table, with byte
// 16 taking entry 0; flags 6 leaves the packet plain.
Bytes Packet(const Head& h, const Bytes& body = {}) {
    Bytes b;
    Le(&b, h.magic, 4);
    // An explicit total need not match the bytes written, which lets the cases feed the reader
    // heads that lie about their size.
    Le(&b, h.total < 0 ? 40 + body.size() : static_cast<uint64_t>(h.total), 4);
    Le(&b, 0, 4);
    Le(&b, h.flags, 2);
    Le(&b, 0, 2);
    Le(&b, 0x0100, 2);
    Le(&b, h.direction, 2);
    Le(&b, h.func, 4);
    Le(&b, h.trans, 4);
    Le(&b, h.extra, 4);
    Le(&b, h.result, 4);
    Le(&b, h.bodyLen < 0 ? body.size() : static_cast<uint64_t>(h.bodyLen), 4);
    b.insert(b.end(), body.begin(), body.end());
    if ((h.flags & 6) == 2) {
        for (size_t i = 16; i < b.size(); ++i) {
            b[i] ^= kTable[(i - 16) % 16];
        }
    }
    return b;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// CheckPacket says whether the bytes begin with a whole packet and, if so, puts its length in len.
// 15 bytes are too few to judge, while 16 bytes of 0xFF already show an oversized total. A total
// under 40 is a bad head. A 3-byte body gives 40 + 3 = 43, and bytes after the first packet are
// ignored.
TEST(TransPacket, CheckPacketCases) {
    const Bytes whole = Packet({}, {1, 2, 3});
    struct Case {
        const char* name;
        Bytes data;
        int expect;
        int packetLen;
    } cases[] = {
        {"empty", {}, TBX_D_SMP_COM_TRANS_TAKE_MORE, 0},
        {"15 bytes", Bytes(whole.begin(), whole.begin() + 15), TBX_D_SMP_COM_TRANS_TAKE_MORE, 0},
        {"head of a longer packet", Bytes(whole.begin(), whole.begin() + 40), TBX_D_SMP_COM_TRANS_TAKE_MORE,
         0},
        {"whole", whole, TBX_D_SMP_COM_TRANS_TAKE_PACKET, 43},
        {"whole and more", Cat(whole, whole), TBX_D_SMP_COM_TRANS_TAKE_PACKET, 43},
        {"bad magic", Packet({.magic = 0xFFFFFFFE}), TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD, 0},
        {"total 39", Packet({.total = 39}), TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD, 0},
        {"total 16", Packet({.total = 16}), TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD, 0},
        {"total 0", Packet({.total = 0}), TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD, 0},
        {"total 40", Packet({.total = 40}), TBX_D_SMP_COM_TRANS_TAKE_PACKET, 40},
        {"head of a packet at the limit", Packet({.total = 0x13FFFFF}), TBX_D_SMP_COM_TRANS_TAKE_MORE, 0},
        {"total above the limit", Packet({.total = 0x1400000}), TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW, 0},
        {"16 bytes of a packet above the limit", Bytes(16, 0xFF), TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW, 0},
        {"total 4 GiB", Packet({.total = 0xFFFFFFFF}), TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        int len = 0;
        EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_CheckPacket(c.data.data(), static_cast<int>(c.data.size()), &len),
                  c.expect)
            << c.name;
        // len is checked only when a packet is taken.
        if (c.expect == TBX_D_SMP_COM_TRANS_TAKE_PACKET) {
            EXPECT_EQ(len, c.packetLen) << c.name;
        }
    }
}

TEST(TransPacket, PacketsUpToTheReceiveLimitAreTakenLargerOnesEndTheStream) {
    // The largest packet taken is 0x13FFFFF bytes; one byte more ends the stream as soon as
    // its head is in, even when the whole packet would arrive in the same read.
    Bytes big = Packet({.total = TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG});
    // Zero-fills to one byte short of the total, so CheckPacket sees the head but not the whole
    // packet.
    big.resize(TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG - 1, 0);
    int len = 0;
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_CheckPacket(big.data(), static_cast<int>(big.size()), &len),
              TBX_D_SMP_COM_TRANS_TAKE_MORE);
    // The last byte completes a packet of exactly the limit.
    big.push_back(0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_CheckPacket(big.data(), static_cast<int>(big.size()), &len),
              TBX_D_SMP_COM_TRANS_TAKE_PACKET);
    EXPECT_EQ(len, TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG);

    Bytes over = Packet({.total = TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG + 1});
    // Here the whole oversized packet is present, yet it is still refused as overflow.
    over.resize(TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG + 1, 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_CheckPacket(over.data(), static_cast<int>(over.size()), &len),
              TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW);
    std::vector<std::vector<unsigned char>> packets;
    // A good 41-byte packet followed by the oversized one: SplitPackets takes the first, then on
    // overflow empties the backlog instead of keeping the rest.
    std::vector<unsigned char> backlog = Cat(Packet({}, {1}), over);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_SplitPackets(&backlog, &packets), TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW);
    EXPECT_EQ(packets.size(), 1u) << "the packet before it is still taken";
    EXPECT_TRUE(backlog.empty());
    uint32_t result = 0;
    std::vector<unsigned char> body;
    backlog = over;
    // DirectScan reports the oversized packet as -1, the same as a broken head.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_DirectScan(&backlog, 0x30101, 0, 0, &result, &body, nullptr), -1);
}

TEST(TransPacket, SplitKeepsTheUnfinishedRestAndTakesBytesOneAtATime) {
    const Bytes a = Packet({.func = 0x30402, .trans = 5}, {'a', 'b'});
    const Bytes b = Packet({.flags = 2, .func = 0x30403, .trans = 6}, Bytes(100, 0x55));
    const Bytes stream = Cat(a, b);
    std::vector<unsigned char> backlog;
    std::vector<std::vector<unsigned char>> packets;
    // Fed one byte at a time, every call returns TAKE_MORE, including the calls that complete a
    // packet, since each finished packet is taken off and nothing is left over.
    for (unsigned char byte : stream) {
        backlog.push_back(byte);
        ASSERT_EQ(TBX_F_SMP_COM_TRANS_PR_SplitPackets(&backlog, &packets), TBX_D_SMP_COM_TRANS_TAKE_MORE);
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(backlog.empty());
    // Packets come out exactly as received; b is still coded, so SplitPackets does not decode.
    EXPECT_EQ(packets[0], a);
    EXPECT_EQ(packets[1], b);

    // A broken head after a good packet: the good one is taken, the rest dropped.
    backlog = Cat(a, Packet({.magic = 0x12345678}));
    packets.clear();
    // The good packet before the bad magic is still taken, and the backlog ends up empty.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_SplitPackets(&backlog, &packets), TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD);
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_TRUE(backlog.empty());
}

TEST(TransPacket, ClassifyDecodesAndTurnsHeartbeatsAround) {
    struct Case {
        const char* name;
        Head head;
        Bytes body;
        int expect;
    } cases[] = {
        {"heartbeat request",
         {.func = 1, .trans = 0x1234, .extra = 9},
         {},
         TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST},
        {"coded heartbeat request",
         {.flags = 2, .func = 1, .trans = 0x1234},
         {},
         TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST},
        {"heartbeat response", {.direction = 1, .func = 1}, {}, TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_RESPONSE},
        {"response to a waiting call",
         {.direction = 1, .trans = 0x80000007},
         {1},
         TBX_D_SMP_COM_TRANS_PKT_WAIT_RESPONSE},
        {"coded response",
         {.flags = 2, .direction = 1, .trans = 0x85000001},
         {1, 2},
         TBX_D_SMP_COM_TRANS_PKT_WAIT_RESPONSE},
        {"flags 6 is not coded",
         {.flags = 6, .direction = 1, .trans = 0x85000001},
         {},
         TBX_D_SMP_COM_TRANS_PKT_WAIT_RESPONSE},
        {"response without the wait bit",
         {.direction = 1, .trans = 0x7F000001},
         {},
         TBX_D_SMP_COM_TRANS_PKT_OTHER},
        {"pushed request", {.func = 0x30402, .trans = 0x80000001}, {1}, TBX_D_SMP_COM_TRANS_PKT_OTHER},
        {"body length beyond the packet",
         {.direction = 1, .trans = 0x80000001, .bodyLen = 5},
         {1},
         TBX_D_SMP_COM_TRANS_PKT_BROKEN},
    };
    // ClassifyPacket works in place: it decodes a coded packet and turns a heartbeat request into
    // its response by setting direction to 1. A response counts as a waiting-call answer only when
    // trans has its top bit set, as 0x80000007 and 0x85000001 do and 0x7F000001 does not. A body
    // length of 5 with one body byte is BROKEN.
    for (const auto& c : cases) {
        std::vector<unsigned char> p = Packet(c.head, c.body);
        EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(&p), c.expect) << c.name;
        // A broken packet's bytes are not compared.
        if (c.expect == TBX_D_SMP_COM_TRANS_PKT_BROKEN) {
            continue;
        }
        // Decoded in place: the plain packet with the coding mark cleared.
        Head plain = c.head;
        // Bit 2 is cleared only when the packet was coded, so flags 6 stays 6.
        plain.flags = static_cast<uint16_t>((c.head.flags & 6) == 2 ? c.head.flags & ~2 : c.head.flags);
        if (c.expect == TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST) {
            plain.direction = 1;
        }
        EXPECT_EQ(p, Packet(plain, c.body)) << c.name;
    }
}

// DirectScan looks in the backlog for the answer to func 0x30101 with trans 0 and extra 0. It
// returns 1 with result and body filled, 0 while no such answer is complete, and -1 on a bad head
// or body length, and it collects heartbeat echoes. The "other" and otherIds packets differ only
// by trans, 1 and 5.
TEST(TransPacket, DirectScanFindsTheAnswerAndEchoesHeartbeats) {
    const Bytes other = Packet({.direction = 1, .func = 0x30101, .trans = 1}, {9});
    const Bytes heartbeat = Packet({.func = 1, .trans = 0x77, .extra = 3});
    const Bytes answer = Packet({.direction = 1, .func = 0x30101, .result = 4}, {'o', 'k'});
    const Bytes empty = Packet({.direction = 1, .func = 0x30101, .result = 6});
    const Bytes otherIds = Packet({.direction = 1, .func = 0x30101, .trans = 5, .result = 4}, {'n', 'o'});
    struct Case {
        const char* name;
        Bytes stream;
        int expect;
        uint32_t result;
        Bytes body;
        size_t echoes;
    } cases[] = {
        {"answer", answer, 1, 4, {'o', 'k'}, 0},
        // An answer must carry a body byte: an empty one is dropped like other packets.
        {"empty answer", empty, 0, 0, {}, 0},
        {"empty answer, then the answer", Cat(empty, answer), 1, 4, {'o', 'k'}, 0},
        {"answer to other ids", otherIds, 0, 0, {}, 0},
        {"other, heartbeat, answer", Cat(Cat(other, heartbeat), answer), 1, 4, {'o', 'k'}, 1},
        {"half an answer", Bytes(answer.begin(), answer.begin() + 41), 0, 0, {}, 0},
        {"bad magic", Packet({.magic = 0}), -1, 0, {}, 0},
        {"total below head", Packet({.total = 20}), -1, 0, {}, 0},
        {"body length beyond packet", Packet({.direction = 1, .func = 0x30101, .bodyLen = 1}), -1, 0, {}, 0},
    };
    for (const auto& c : cases) {
        // Each case scans a fresh copy, since DirectScan takes packets off the backlog.
        std::vector<unsigned char> backlog = c.stream;
        uint32_t result = 0;
        std::vector<unsigned char> body;
        std::vector<std::vector<unsigned char>> echoes;
        EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_DirectScan(&backlog, 0x30101, 0, 0, &result, &body, &echoes),
                  c.expect)
            << c.name;
        // Only the heartbeat in "other, heartbeat, answer" yields an echo.
        EXPECT_EQ(echoes.size(), c.echoes) << c.name;
        if (c.expect == 1) {
            EXPECT_EQ(result, c.result) << c.name;
            EXPECT_EQ(body, c.body) << c.name;
        }

        if (!echoes.empty()) {
            // The echo is the heartbeat turned into a plain response, with trans and extra kept.
            EXPECT_EQ(echoes[0], Packet({.direction = 1, .func = 1, .trans = 0x77, .extra = 3})) << c.name;
        }
    }
    // An empty answer is taken off the backlog like any other packet that is no answer.
    std::vector<unsigned char> backlog = empty;
    std::vector<unsigned char> body;
    // result and echoes may be passed as null.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_PR_DirectScan(&backlog, 0x30101, 0, 0, nullptr, &body, nullptr), 0);
    EXPECT_TRUE(backlog.empty());
    EXPECT_TRUE(body.empty());
}

} // namespace
