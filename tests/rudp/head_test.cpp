// The 28-byte head: byte fixtures written from the head's table, the Internet checksum,
// the flags, windows and priorities of every datagram the module sends, and the datagrams
// it refuses.
#include "rudp_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace tbxrudp;
using Bytes = std::vector<uint8_t>;

// Turns a fixture string into bytes: spaces are dropped, then each pair of hex digits becomes one
// byte in order, so "1c00" gives {0x1c, 0x00}; a lone trailing digit is ignored because of the i +
// 1 bound.
Bytes FromHex(const std::string& spaced) {
    Bytes out;
    std::string hex;
    for (char c : spaced) {
        if (c != ' ') {
            hex += c;
        }
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TEST(RudpHead, InternetChecksumVectors) {
    // RFC 1071's example bytes (its sum 0xddf2 in big-endian words is 0xf2dd in ours).
    const Bytes rfc = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The expected value is the one's complement of that sum: 0xFFFF - 0xf2dd = 0x0d22.
    EXPECT_EQ(TBX_F_RB_UDP_SP_CheckSum(rfc.data(), 8), 0x0d22);
    const Bytes odd = {0x01, 0x02, 0x03};
    // With an odd length the last byte is summed as the low byte of a word: 0x0201 + 0x0003 =
    // 0x0204, complemented to 0xFDFB.
    EXPECT_EQ(TBX_F_RB_UDP_SP_CheckSum(odd.data(), 3), 0xFDFB);
}

// Pairs one head value with the exact 28 bytes it must be written as; the hex lists the fields in
// the same order as the initializer.
struct HeadFixture {
    const char* name;
    _TBX_S_RB_UDP_COM_HEAD head; // checksum field as the fixture holds it
    const char* hex;
};

// The second head's size field says 33, yet the test below gives ReadHead only 28 bytes and
// expects it to succeed, so reading checks that the head fits, not the size field.
const HeadFixture kHeads[] = {
    {"syn",
     {0xFFABEFC1u, 0, 0x11223344u, 0, 0, 0x4100, 0xFFFF, 0x8B0F, 28},
     "c1efabff 00000000 44332211 00000000 00000000 0041 ffff 0f8b 1c00"},
    {"data_near_wrap",
     {0xFFABEFC1u, 0xA1B2C3D4u, 0x01020304u, 0xFFFFFFF0u, 0x10, 0x1900, 0, 0x8DE2, 33},
     "c1efabff d4c3b2a1 04030201 f0ffffff 10000000 0019 0000 e28d 2100"},
};

TEST(RudpHead, WriteAndReadMatchTheTable) {
    for (const auto& f : kHeads) {
        SCOPED_TRACE(f.name);
        const Bytes want = FromHex(f.hex);
        Bytes got(28);
        _TBX_S_RB_UDP_COM_HEAD h = f.head;
        // The fixture's checksum is cleared, so the bytes can only match if SetHeadCheckSum
        // computes it afresh over the written head.
        h.wCheckSum = 0;
        TBX_F_RB_UDP_SP_WriteHead(got.data(), &h);
        TBX_F_RB_UDP_SP_SetHeadCheckSum(got.data());
        EXPECT_EQ(got, want);
        _TBX_S_RB_UDP_COM_HEAD r{};
        // Reading goes the other way, from the fixture bytes, and must give back every field, the
        // stored checksum included.
        ASSERT_TRUE(TBX_F_RB_UDP_SP_ReadHead(want.data(), 28, &r));
        EXPECT_EQ(r.dwPacketFlag, f.head.dwPacketFlag);
        EXPECT_EQ(r.dwDstConnId, f.head.dwDstConnId);
        EXPECT_EQ(r.dwSrcConnId, f.head.dwSrcConnId);
        EXPECT_EQ(r.dwSeqNum, f.head.dwSeqNum);
        EXPECT_EQ(r.dwAckNum, f.head.dwAckNum);
        EXPECT_EQ(r.wFlags, f.head.wFlags);
        EXPECT_EQ(r.wWindow, f.head.wWindow);
        EXPECT_EQ(r.wCheckSum, f.head.wCheckSum);
        EXPECT_EQ(r.wPacketSize, f.head.wPacketSize);
        EXPECT_TRUE(TBX_F_RB_UDP_SP_CheckHeadCheckSum(want.data()));
        // Flipping one bit in any of the 28 bytes, checksum field included, must make the check
        // fail.
        for (int byte = 0; byte < 28; ++byte) {
            Bytes bad = want;
            bad[static_cast<size_t>(byte)] ^= 0x10;
            EXPECT_FALSE(TBX_F_RB_UDP_SP_CheckHeadCheckSum(bad.data())) << "byte " << byte;
        }
    }
    _TBX_S_RB_UDP_COM_HEAD r{};
    // One byte short of a head is refused.
    EXPECT_FALSE(TBX_F_RB_UDP_SP_ReadHead(FromHex(kHeads[0].hex).data(), 27, &r));
}

// side is the MemLink side expected to send the datagram (0 opens the connection, 1 answers it);
// flags is matched exactly, and only the first datagram with those flags is checked.
struct SentCase {
    const char* name;
    int side;
    uint16_t flags;
    int priority;
    int payload; // -1: any
    int window;  // -1: any
};

// Runs one life of a connection with every kind of datagram and checks the first of each.
void CheckSentDatagrams(bool efs, const std::vector<SentCase>& cases) {
    // Seed 1 with both impairments value-initialized; Record keeps every sent datagram so Sent()
    // can be searched afterwards.
    LogCapture quiet;
    MemLink link(1, {}, {});
    link.Record(true);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b, efs));
    const Bytes hundred(100, 0x5A);
    // Side 1 never reads these 100 bytes, which is why its heartbeat answer is expected to
    // advertise a window smaller by 100.
    ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, hundred.data(), 100, 0));
    link.Advance(35000); // probes run, then the idle heartbeat
    const Bytes oob = {1, 2, 3};
    ASSERT_TRUE(TBX_F_RB_UDP_SendOobData(link.Module(0), a, oob.data(), 3));
    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(link.Module(0), a));
    link.Advance(100);
    uint32_t lost = 0;
    // This second connection is closed straight after being set up, while still in SYN_SEND, which
    // is what produces the RST case.
    ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(link.Module(0), 1, 0x0A0000FE, 9, &lost));
    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(link.Module(0), lost));      // RST from SYN_SEND
    link.Inject(1, MakeDatagram(0x12345678, 0x9ABCDEF0, 77, 0, 0x8100, 0)); // FIN, unknown id

    // For each kind the first match must carry the magic, a size field equal to its real length
    // and a valid checksum, plus the given priority, and payload length and window unless they are
    // -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = WithFlags(link.Sent(c.side), c.flags);
        ASSERT_FALSE(found.empty());
        const Datagram& d = found.front();
        const _TBX_S_RB_UDP_COM_HEAD h = HeadOf(d.bytes);
        EXPECT_EQ(h.dwPacketFlag, TBX_D_RB_UDP_PACKET_FLAG);
        EXPECT_EQ(h.wPacketSize, d.bytes.size());
        EXPECT_TRUE(TBX_F_RB_UDP_SP_CheckHeadCheckSum(d.bytes.data()));
        EXPECT_EQ(d.iPriority, c.priority);
        if (c.payload >= 0) {
            EXPECT_EQ(static_cast<int>(d.bytes.size()) - 28, c.payload);
        }
        if (c.window >= 0) {
            EXPECT_EQ(h.wWindow, c.window);
        }
    }
    // Ids: the SYN opens with destination 0; the passive side answers with both ids.
    auto syn = WithFlags(link.Sent(0), efs ? 0x4120 : 0x4100).front();
    auto synAck = WithFlags(link.Sent(1), efs ? 0x4920 : 0x4900).front();
    EXPECT_EQ(HeadOf(syn.bytes).dwDstConnId, 0u);
    EXPECT_EQ(HeadOf(syn.bytes).dwSrcConnId, a);
    // The SYN carries sequence 0 and the SYN+ACK acknowledges 1, one past it.
    EXPECT_EQ(HeadOf(syn.bytes).dwSeqNum, 0u);
    EXPECT_EQ(HeadOf(synAck.bytes).dwDstConnId, a);
    EXPECT_EQ(HeadOf(synAck.bytes).dwSrcConnId, b);
    EXPECT_EQ(HeadOf(synAck.bytes).dwAckNum, 1u);
    // A probe is n bytes of 0xBB.
    auto probe = WithFlags(link.Sent(0), 0x0500);
    // Not every probe need carry a payload, so the first probe longer than the head is the one
    // whose bytes are checked.
    auto big =
        std::find_if(probe.begin(), probe.end(), [](const Datagram& d) { return d.bytes.size() > 28; });
    ASSERT_NE(big, probe.end());
    EXPECT_TRUE(std::all_of(big->bytes.begin() + 28, big->bytes.end(), [](uint8_t v) { return v == 0xBB; }));
    // OOB: first counter value 0, acknowledgement 0.
    auto o = WithFlags(link.Sent(0), efs ? 0x0130 : 0x0110).front();
    EXPECT_EQ(HeadOf(o.bytes).dwSeqNum, 0u);
    EXPECT_EQ(HeadOf(o.bytes).dwAckNum, 0u);
    EXPECT_EQ(Bytes(o.bytes.begin() + 28, o.bytes.end()), oob);
    // Bare ACK to a FIN for an unknown id: the ids swapped.
    auto bare = WithFlags(link.Sent(1), 0x0900).back();
    EXPECT_EQ(HeadOf(bare.bytes).dwDstConnId, 0x9ABCDEF0u);
    EXPECT_EQ(HeadOf(bare.bytes).dwSrcConnId, 0x12345678u);
}

TEST(RudpHead, EveryDatagramKindHasItsFlagsWindowAndPriority) {
    // Without Efs, control datagrams go at priority 3, probes and heartbeats at 2, and data and
    // OOB at 0; FIN, RST and the bare ACK have no fixed window.
    CheckSentDatagrams(false, {
                                  {"syn", 0, 0x4100, 3, 0, 0xFFFF},
                                  {"syn_ack", 1, 0x4900, 3, 0, 0xFFFF},
                                  {"ack", 0, 0x0900, 3, 0, 0xFFFF},
                                  {"mss_probe", 0, 0x0500, 2, 520, 0},
                                  {"heartbeat_answer", 1, 0x0D00, 2, 0, 65536 - 100}, // 100 bytes unread
                                  {"data", 0, 0x1900, 0, 100, 0},
                                  {"oob", 0, 0x0110, 0, 3, 0},
                                  {"fin", 0, 0x8100, 3, 0, -1},
                                  {"rst", 0, 0x2100, 3, 0, -1},
                                  {"bare_ack", 1, 0x0900, 3, 0, -1},
                              });
}

TEST(RudpHead, EfsConnectionsMarkControlHeartbeatAndOob) {
    // The Efs run differs by 0x20 in the flags of control, heartbeat and OOB datagrams, while the
    // probe and data keep theirs; a heartbeat request is checked here as well.
    CheckSentDatagrams(true, {
                                 {"syn", 0, 0x4120, 3, 0, 0xFFFF},
                                 {"syn_ack", 1, 0x4920, 3, 0, 0xFFFF},
                                 {"ack", 0, 0x0920, 3, 0, 0xFFFF},
                                 {"mss_probe", 0, 0x0500, 2, 520, 0},
                                 {"heartbeat_request", 0, 0x0520, 2, 0, 0xFFFF},
                                 {"heartbeat_answer", 1, 0x0D20, 2, 0, 65536 - 100},
                                 {"data", 0, 0x1900, 0, 100, 0},
                                 {"oob", 0, 0x0130, 0, 3, 0},
                                 {"fin", 0, 0x8120, 3, 0, -1},
                             });
    // The passive side learns the Efs mark with event 1.
    LogCapture quiet;
    // A fresh link, seed 2, whose handshake is started by SetupEfsLogicConnect instead of Connect,
    // so side 1's events are watched from the first datagram.
    MemLink link(2, {}, {});
    uint32_t a = 0, b = 0;
    std::vector<Msg> ev;
    link.OnEvent([&](int side, const Msg& m) {
        if (side == 1) {
            ev.push_back(m);
        }
    });
    ASSERT_TRUE(TBX_F_RB_UDP_SetupEfsLogicConnect(link.Module(0), 1, link.Ip(1), link.Port(1), &a));
    link.Advance(50);
    // Within 50 ms side 1 reports exactly one event, the connection request, with the Efs mark,
    // side 0's address and port, and UDP port id 1.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].iEvent, TBX_D_RB_UDP_EVENT_CONNECT_REQU);
    EXPECT_EQ(ev[0].wEfsFlag, 1);
    EXPECT_EQ(ev[0].dwPeerIp, link.Ip(0));
    EXPECT_EQ(ev[0].wPeerPort, link.Port(0));
    EXPECT_EQ(ev[0].dwUdpPortId, 1u);
    EXPECT_EQ(ev[0].iValue, 0);
    (void)b;
}

// One damaged datagram and the exact log line side 1 must write when it refuses it.
struct BadCase {
    const char* name;
    Bytes datagram;
    const char* line;
};

TEST(RudpHead, BrokenDatagramsAreRefusedWithTheirLogLine) {
    const Bytes syn = MakeDatagram(0, 0x1234, 0, 0, 0x4100, 0xFFFF);
    // The size field counts the head plus the 12-byte payload, so the byte appended next makes the
    // datagram longer than its field says.
    Bytes size40 = MakeDatagram(0, 0x1234, 0, 0, 0x4100, 0xFFFF, Bytes(12, 7)); // says 40
    size40.push_back(0);                                                        // is 41
    Bytes magic = syn;
    magic[0] ^= 1;
    // The checksum is recomputed after a magic bit is flipped, so only the magic is wrong; it is
    // logged with the same line as a size error.
    TBX_F_RB_UDP_SP_SetHeadCheckSum(magic.data());
    Bytes sum = syn;
    // Byte 24 is the low byte of the checksum field in the fixture layout, so the rest of the head
    // stays intact.
    sum[24] ^= 0xFF;
    // Differs from syn only by 0x0100 in the flags, which side 1 logs as a missing marker.
    const Bytes noMarker = MakeDatagram(0, 0x1234, 0, 0, 0x4000, 0xFFFF);
    const char* kSize = "TBX_F_RB_UDP_PR_InputRecvUdpData dwPacketFlag or usPacketSize error.";
    const std::vector<BadCase> cases = {
        {"size_field_40_length_41", size40, kSize},
        {"short", Bytes(syn.begin(), syn.begin() + 20), kSize},
        {"magic", magic, kSize},
        {"checksum", sum, "TBX_F_RB_UDP_PR_InputRecvUdpData TBX_F_SYS_CheckSum fail."},
        {"no_marker", noMarker, "TBX_F_RB_UDP_PR_InputRecvUdpData dwFlagRUT is 0."},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own link so nothing from an earlier refusal carries over, and Take()
        // empties the lines logged before the injection so Saw looks only at this one.
        MemLink link(3, {}, {});
        link.Record(true);
        log.Take();
        EXPECT_EQ(link.Inject(1, c.datagram), 1);
        EXPECT_TRUE(log.Saw(c.line));
        // After 100 ms side 1 has sent nothing and reported no event, so the refusal left no
        // connection behind.
        link.Advance(100);
        EXPECT_TRUE(link.Sent(1).empty()); // no SYN+ACK: no connection was made
        EXPECT_TRUE(link.Events(1).empty());
    }
    // The intact SYN does open one.
    MemLink link(3, {}, {});
    link.Record(true);
    link.Inject(1, syn);
    EXPECT_EQ(WithFlags(link.Sent(1), 0x4900).size(), 1u);
}

} // namespace
