// Data transfer: cutting into MSS pieces, the initial window, fast retransmit, the receive
// window and its bounds, cache-send mode, the per-second congestion step, the MSS ladder,
// the send-space event, retransmission stalls, and out-of-band datagrams with reports.
#include "rudp_test_util.h"

#include "TBX_RB_UDP_PrWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using namespace tbxrudp;
using Bytes = std::vector<uint8_t>;

// Flags value that marks data datagrams here; it is used both to filter recorded traffic with
// WithFlags and to build injected data with MakeDatagram.
constexpr uint16_t kData = 0x1900;
// Flags value of acknowledgement datagrams; tests inject it with a window of 0xFFFF and check it
// on the receiver's replies.
constexpr uint16_t kAck = 0x0900;

// Counts a datagram as a probe only when its flags are 0x0500 and it carries bytes past the
// 28-byte header. Taps that return false for probes drop them, which keeps the MSS at 520 in tests
// that rely on that size.
bool IsProbe(const Datagram& d) {
    return HeadOf(d.bytes).wFlags == 0x0500 && d.bytes.size() > 28;
}

// First transmission of every data piece a side sent, in sequence order of sending.
std::vector<Datagram> FirstSends(const std::vector<Datagram>& sent) {
    std::vector<Datagram> out;
    // operator[] inserts false for an unseen sequence, so the first datagram with a given sequence
    // is kept and every later retransmission of it is skipped.
    std::map<uint32_t, bool> seen;
    for (const auto& d : WithFlags(sent, kData)) {
        uint32_t seq = HeadOf(d.bytes).dwSeqNum;
        if (!seen[seq]) {
            seen[seq] = true;
            out.push_back(d);
        }
    }
    return out;
}

// Each byte depends only on its absolute stream offset, so Pattern(n, from) equals bytes
// from..from+n-1 of Pattern(from+n). Reassembled data can therefore be compared with Pattern(size)
// directly, e.g. Pattern(3) is 7, 138, 13 and Pattern(1, 2) is 13.
Bytes Pattern(size_t n, uint32_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>((from + i) * 131 + 7);
    }
    return b;
}

// One cutting case: the total length handed to SendData, the expected payload size of each first
// transmission, and the iKind each one carries.
struct CutCase {
    int len;
    std::vector<int> pieces;
    std::vector<int> kinds;
};

// The kind passed to SendData (9) should appear only on a piece shorter than the MSS; full pieces
// carry 0. For example, 2000 bytes become 3 x 520 + 440, and only the 440 piece is tagged 9.
TEST(RudpData, SendDataCutsMssPiecesAndTagsOnlyAShortLastPiece) {
    LogCapture quiet;
    const CutCase cases[] = {
        {2000, {520, 520, 520, 440}, {0, 0, 0, 9}},
        {1040, {520, 520}, {0, 0}},
        {100, {100}, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        MemLink link(1);
        link.Record(true);
        link.SetTap([](const Datagram& d) { return !IsProbe(d); }); // MSS stays 520
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(link.Connect(&a, &b));
        ASSERT_EQ(TBX_F_RB_UDP_GetConnMSS(link.Module(0), a), 520);
        const Bytes data = Pattern(static_cast<size_t>(c.len));
        ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, data.data(), c.len, 9));
        // 500 ms lets every piece leave and be acknowledged on this unimpaired link.
        link.Advance(500);
        auto sent = FirstSends(link.Sent(0));
        ASSERT_EQ(sent.size(), c.pieces.size());
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Payload size is the datagram length minus the 28 header bytes that every check in
            // this file strips.
            EXPECT_EQ(static_cast<int>(sent[i].bytes.size()) - 28, c.pieces[i]);
            EXPECT_EQ(sent[i].iKind, c.kinds[i]);
            joined.insert(joined.end(), sent[i].bytes.begin() + 28, sent[i].bytes.end());
        }
        EXPECT_EQ(joined, data);
        // The buffer is larger than any case, so one read must return the whole length.
        Bytes got(4000);
        EXPECT_EQ(TBX_F_RB_UDP_RecvData(link.Module(1), b, 4000, got.data(), nullptr, nullptr, nullptr),
                  c.len);
    }
}

TEST(RudpData, InitialWindowHoldsSixFullPiecesAndThreeDuplicateAcksResendOnce) {
    LogCapture quiet;
    MemLink link(2);
    link.Record(true);
    link.SetTap([](const Datagram& d) { return !IsProbe(d) && d.iFrom == 0; }); // the peer is mute
    uint32_t a = 0, b = 0;
    // The handshake needs the peer: open first, then silence it.
    link.SetTap([](const Datagram& d) { return !IsProbe(d); });
    ASSERT_TRUE(link.Connect(&a, &b));
    // After the handshake only side 0's datagrams pass, so no acknowledgement from b can open the
    // window.
    link.SetTap([](const Datagram& d) { return !IsProbe(d) && d.iFrom == 0; });
    _TBX_S_RB_UDP_MODULE_DATA* m = link.Module(0);
    const Bytes data = Pattern(10000);
    ASSERT_TRUE(TBX_F_RB_UDP_SendData(m, a, data.data(), 10000, 0));
    link.Advance(20); // before any retransmission timer (RTO 3 x SRTT >= 30 ms)
    auto sent = WithFlags(link.Sent(0), kData);
    ASSERT_EQ(sent.size(), 6u); // 6 x 520 = 3120; a 7th would reach the 3640-byte window
    // Returns 0 while the six unacknowledged pieces fill the window.
    EXPECT_EQ(TBX_F_RB_UDP_CheckConnIfAllowSend(m, a), 0);
    // Bytes already sent but not yet acknowledged still count as waiting, so all 10000 are
    // reported.
    EXPECT_EQ(TBX_F_RB_UDP_GetWaitSendDataLen(m, a), 10000);

    // s0 is the first piece's sequence; piece k starts at s0 + 520 * k.
    const uint32_t s0 = HeadOf(sent[0].bytes).dwSeqNum;
    // The first piece is acknowledged; a seventh piece may go.
    link.Inject(0, MakeDatagram(a, b, 1, s0 + 520, kAck, 0xFFFF));
    EXPECT_EQ(WithFlags(link.Sent(0), kData).size(), 7u);
    // Three duplicates of the next piece's first byte resend it once; more do nothing.
    for (int i = 0; i < 5; ++i) {
        // The first injected acknowledgement above is the original one; these five are duplicates,
        // and the third of them triggers the single fast retransmit.
        link.Inject(0, MakeDatagram(a, b, 1, s0 + 520, kAck, 0xFFFF));
    }
    int resent = 0;
    for (const auto& d : WithFlags(link.Sent(0), kData)) {
        resent += HeadOf(d.bytes).dwSeqNum == s0 + 520 ? 1 : 0;
    }
    // Two sends of that sequence: the first transmission plus one retransmission.
    EXPECT_EQ(resent, 2);
    EXPECT_EQ(WithFlags(link.Sent(0), kData).size(), 8u);
    // The fast retransmit is counted once in the per-second loss counter.
    EXPECT_EQ(TBX_F_RB_UDP_PR_QueryLogicConnData(m, a)->iSecLossNum, 1);
    // An acknowledgement past everything sent is not taken.
    link.Inject(0, MakeDatagram(a, b, 1, s0 + 520 + 6 * 520 + 1, kAck, 0xFFFF));
    // Only the first acknowledgement moved the send side; the out-of-range one leaves 9480 bytes
    // waiting.
    EXPECT_EQ(TBX_F_RB_UDP_GetWaitSendDataLen(m, a), 10000 - 520);
}

// One reordering case: a trace name, how far past the next expected sequence the piece starts, and
// whether the receiver should keep it.
struct AheadCase {
    const char* name;
    uint32_t ahead;
    bool kept;
};

// The window here reaches 65535 bytes past the next expected sequence: a piece starting at 65535
// is kept, and one starting at 70000 is dropped.
TEST(RudpData, OutOfOrderDataInsideTheWindowIsKeptAndBeyondItDropped) {
    LogCapture quiet;
    const AheadCase cases[] = {{"inside", 65000, true}, {"last_start", 65535, true}, {"70000", 70000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemLink link(3);
        link.Record(true);
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(link.Connect(&a, &b));
        const uint32_t base = TBX_F_RB_UDP_PR_QueryLogicConnData(link.Module(1), b)->dwRecvNextSeq;
        const size_t before = link.Sent(1).size();
        // The early piece carries Pattern bytes for its own offset, so if it is kept it joins the
        // stream seamlessly.
        link.Inject(1, MakeDatagram(b, a, base + c.ahead, 1, kData, 0, Pattern(100, c.ahead)));
        // Acknowledged with the next expected sequence either way.
        ASSERT_EQ(link.Sent(1).size(), before + 1);
        EXPECT_EQ(HeadOf(link.Sent(1).back().bytes).wFlags, kAck);
        EXPECT_EQ(HeadOf(link.Sent(1).back().bytes).dwAckNum, base);
        // Fill the gap in order, reading as we go.
        Bytes got;
        Bytes buf(200000);
        // Fills the gap in 1000-byte pieces, with a short last one where needed (65535 ends with
        // 535). When the gap closes, a kept early piece is delivered in the same read.
        for (uint32_t off = 0; off < c.ahead; off += 1000) {
            const uint32_t n = std::min<uint32_t>(1000, c.ahead - off);
            link.Inject(1, MakeDatagram(b, a, base + off, 1, kData, 0, Pattern(n, off)));
            int r = TBX_F_RB_UDP_RecvData(link.Module(1), b, 200000, buf.data(), nullptr, nullptr, nullptr);
            // max(r, 0) keeps a failed or empty read from moving the iterator backwards.
            got.insert(got.end(), buf.begin(), buf.begin() + std::max(r, 0));
        }
        // A dropped early piece contributes nothing; a kept one adds exactly its 100 bytes.
        EXPECT_EQ(got.size(), c.ahead + (c.kept ? 100u : 0u));
        EXPECT_EQ(got, Pattern(got.size()));
    }
}

// A sender that ignores windows cannot grow the receive side without limit.
TEST(RudpData, ReceiveSideIsBounded) {
    LogCapture quiet;
    MemLink link(4);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    _TBX_S_RB_UDP_MODULE_DATA* m = link.Module(1);
    const uint32_t base = TBX_F_RB_UDP_PR_QueryLogicConnData(m, b)->dwRecvNextSeq;
    // 4 MB in order, never read.
    uint32_t off = 0;
    // 3000 pieces of 1400 bytes, 4,200,000 bytes in all, injected in order with nothing read.
    for (int i = 0; i < 3000; ++i, off += 1400) {
        link.Inject(1, MakeDatagram(b, a, base + off, 1, kData, 0, Pattern(1400, off)));
    }
    // Then overlapping pieces all over the window beyond.
    const uint32_t next = TBX_F_RB_UDP_PR_QueryLogicConnData(m, b)->dwRecvNextSeq;
    // Step 7 with 1400-byte pieces makes the injected ranges overlap heavily across the 64 KB
    // beyond the next expected byte.
    for (uint32_t k = 1; k < 65536; k += 7) {
        // Pattern offsets relative to base keep overlapping pieces byte-identical, so whatever the
        // receiver stores must still match the stream.
        link.Inject(1, MakeDatagram(b, a, next + k, 1, kData, 0, Pattern(1400, next - base + k)));
    }
    const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_QueryLogicConnData(m, b);
    // The bounds below must hold however much data the sender pushed without reading.
    EXPECT_LE(c->iRecvCacheBytes, TBX_D_RB_UDP_MAX_OOO_BYTES);
    EXPECT_LE(c->iRecvBufLen - c->iRecvReadPos, TBX_D_RB_UDP_RECV_CAPACITY + 1400);
    EXPECT_LE(c->iRecvBufCap, 4 * TBX_D_RB_UDP_RECV_CAPACITY);
    // What was taken is the stream's start, unbroken, and the rest follows once read.
    Bytes buf(1 << 20);
    // One read of up to 1 MB must return a nonempty prefix that matches the stream from its start.
    int n = TBX_F_RB_UDP_RecvData(m, b, 1 << 20, buf.data(), nullptr, nullptr, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), Pattern(static_cast<size_t>(n)));
    const uint32_t resume = static_cast<uint32_t>(n);
    // Resumes the stream at the byte right after what was read, as an in-order sender would.
    link.Inject(1, MakeDatagram(b, a, base + resume, 1, kData, 0, Pattern(1400, resume)));
    int m2 = TBX_F_RB_UDP_RecvData(m, b, 1 << 20, buf.data(), nullptr, nullptr, nullptr);
    // At least the resumed 1400 bytes come back, continuing the pattern from offset resume.
    ASSERT_GE(m2, 1400);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + m2), Pattern(static_cast<size_t>(m2), resume));
}

TEST(RudpData, CacheSendJoinsShortWritesForUpTo200Ms) {
    LogCapture quiet;
    auto setup = [](MemLink& link, uint32_t* a, uint32_t* b) {
        link.Record(true);
        link.SetTap([](const Datagram& d) { return !IsProbe(d); });
        ASSERT_TRUE(link.Connect(a, b));
        // Cache-send mode is switched on for side 0 only; side 1 sends as usual.
        ASSERT_TRUE(TBX_F_RB_UDP_SetCacheSend(link.Module(0), *a, 1));
    };
    {
        // 100 bytes alone leave after 200 ms as one datagram.
        MemLink link(5);
        uint32_t a = 0, b = 0;
        setup(link, &a, &b);
        const int64_t t0 = link.Now();
        ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, Pattern(100).data(), 100, 0));
        // At 190 ms the 100 bytes are still held back and counted as waiting.
        link.Advance(190);
        EXPECT_TRUE(FirstSends(link.Sent(0)).empty());
        EXPECT_EQ(TBX_F_RB_UDP_GetWaitSendDataLen(link.Module(0), a), 100);
        link.Advance(30);
        auto sent = FirstSends(link.Sent(0));
        ASSERT_EQ(sent.size(), 1u);
        // 128 is the 100 payload bytes plus the 28-byte header.
        EXPECT_EQ(sent[0].bytes.size(), 128u);
        // llTime of the datagram shows the cached bytes waited the full 200 ms.
        EXPECT_GE(sent[0].llTime - t0, 200);
    }
    {
        // 100 bytes, then 1000 within 200 ms: two pieces of 520; 60 bytes wait.
        MemLink link(6);
        uint32_t a = 0, b = 0;
        setup(link, &a, &b);
        const Bytes all = Pattern(1200);
        ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, all.data(), 100, 0));
        link.Advance(50);
        // The 1000 bytes come 50 ms later, within the 200 ms window, so they join the first 100.
        ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, all.data() + 100, 1000, 0));
        link.Advance(100);
        auto sent = FirstSends(link.Sent(0));
        ASSERT_EQ(sent.size(), 2u);
        // 1100 cached bytes yield two full pieces (2 x 520 + 28 header = 548 each) and leave 60
        // bytes that are short of a piece.
        EXPECT_EQ(sent[0].bytes.size(), 548u);
        EXPECT_EQ(sent[1].bytes.size(), 548u);
        EXPECT_EQ(TBX_F_RB_UDP_GetWaitSendDataLen(link.Module(0), a), 60);
        // Switching the mode off sends the cached bytes at once, ahead of later data.
        ASSERT_TRUE(TBX_F_RB_UDP_SetCacheSend(link.Module(0), a, 0));
        ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, all.data() + 1100, 100, 0));
        link.Advance(20);
        Bytes got(2000);
        // 1040 + 60 + 100 arrive in write order, so the receiver reads exactly the 1200-byte
        // pattern.
        EXPECT_EQ(TBX_F_RB_UDP_RecvData(link.Module(1), b, 2000, got.data(), nullptr, nullptr, nullptr),
                  1200);
        got.resize(1200);
        EXPECT_EQ(got, all);
    }
}

// One per-second step: the send and retransmission counts fed in, and the cwnd, grow factor and
// ssthresh expected after one timer run.
struct SecondCase {
    int sent;
    int retrans;
    int cwnd;
    double factor;
    int ssthresh;
};

TEST(RudpData, CongestionWindowMovesOncePerSecond) {
    LogCapture quiet;
    MemLink link(7);
    link.SetTap([](const Datagram& d) { return !IsProbe(d); });
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    // Every datagram is dropped, so only the counters written below affect the congestion step.
    link.SetTap([](const Datagram&) { return false; }); // nothing else happens on the link
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_QueryLogicConnData(link.Module(0), a);
    ASSERT_EQ(c->wMss, 520);
    // Starts at 10 MSS; each loss second below removes 520 (5200 to 4680 to 4160 to 3640), and the
    // factor falls from 3.0 to 1.0 on the third.
    c->iCwnd = 5200;
    std::vector<SecondCase> steps = {
        {1, 1, 4680, 3.0, 65536},
        {1, 1, 4160, 3.0, 65536},
        {1, 1, 3640, 1.0, 65536}, // third loss second
        {0, 1, 3640, 1.0, 65536}, // nothing sent
    };
    for (int i = 1; i <= 10; ++i) {
        // Each good second adds one MSS, giving 3640 + 10 x 520 = 8840 after the tenth.
        steps.push_back({1, 0, 3640 + i * 520, 1.0, 65536}); // ten good seconds
    }
    steps.push_back({1, 1, 8320, 1.0, 65536});
    steps.push_back({1, 1, 7800, 1.0, 65536});
    // After the ten good seconds, the third loss second drops cwnd by 2080 (7800 to 5720) and sets
    // ssthresh to 6760.
    steps.push_back({1, 1, 5720, 1.0, 6760}); // after 10 good seconds the threshold comes down
    steps.push_back({1, 0, 6240, 1.0, 6760});
    // This second leaves cwnd at 6240 and raises ssthresh by 520 / 5 = 104 (6760 to 6864).
    steps.push_back({1, 0, 6240, 1.0, 6864}); // at the threshold: it rises by MSS / 5
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        c->iSecSendNum = s.sent;
        c->iSecRetransNum = s.retrans;
        // Backdating the last tick by exactly 1000 ms makes this Timer call due for the per-second
        // step.
        c->llLastSecondTick = link.Now() - 1000;
        TBX_F_RB_UDP_Timer(link.Module(0));
        EXPECT_EQ(c->iCwnd, s.cwnd);
        EXPECT_DOUBLE_EQ(c->dGrowFactor, s.factor);
        EXPECT_EQ(c->iSsthresh, s.ssthresh);
        // The retransmission counter is zeroed by each step, whatever it held.
        EXPECT_EQ(c->iSecRetransNum, 0);
    }
    // Not yet a second: nothing moves.
    c->iSecSendNum = 1;
    c->iSecRetransNum = 1;
    // At 999 ms the step is not due, so the counters set above do not move cwnd.
    c->llLastSecondTick = link.Now() - 999;
    TBX_F_RB_UDP_Timer(link.Module(0));
    EXPECT_EQ(c->iCwnd, 6240);
}

// Path MTU given to the impairment (0 in the first case) and the MSS both sides should settle on.
struct MtuCase {
    int mtu;
    int mss;
};

TEST(RudpData, MssLadderSettlesWhereTheMtuAllows) {
    LogCapture quiet;
    // An MTU equal to MSS + 28 carries that rung (1448 carries 1420, 548 carries 520); one byte
    // less drops a whole rung (1447 gives 1320).
    const MtuCase cases[] = {{0, 1420}, {1448, 1420}, {1447, 1320}, {1000, 920}, {700, 620}, {548, 520}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtu);
        Impairment imp;
        imp.iMtu = c.mtu;
        imp.iDelayMs = 5;
        MemLink link(8, imp, imp);
        link.Record(true);
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(link.Connect(&a, &b));
        // 60 s of simulated time leaves room for the whole probe ladder to run.
        link.Advance(60000);
        EXPECT_EQ(TBX_F_RB_UDP_GetConnMSS(link.Module(0), a), c.mss);
        EXPECT_EQ(TBX_F_RB_UDP_GetConnMSS(link.Module(1), b), c.mss);
        if (c.mtu == 0) {
            std::vector<int> sizes;
            for (const auto& d : link.Sent(0)) {
                if (IsProbe(d)) {
                    sizes.push_back(static_cast<int>(d.bytes.size()) - 28);
                }
            }
            // With MTU 0, probes climb from 520 to 1420 in steps of 100.
            EXPECT_EQ(sizes, (std::vector<int>{520, 620, 720, 820, 920, 1020, 1120, 1220, 1320, 1420}));
        }
        // Data then flows in pieces the path carries.
        const uint64_t before = link.Stats(0).oversize;
        auto clock = [&link] { return link.Now(); };
        StreamPeer w(link.Module(0), a, 100000, 3, clock);
        StreamPeer r(link.Module(1), b, 0, 4, clock);
        // Routes each side's events to the peer object driving that side.
        link.OnEvent([&](int side, const Msg& m) { (side == 0 ? w : r).OnEvent(m); });
        ASSERT_TRUE(link.RunUntil(
            [&] {
                w.Pump();
                return r.Received() == 100000;
            },
            60000));
        EXPECT_EQ(link.Stats(0).oversize, before);
        // The digests match only if the 100000 bytes arrive complete and in order.
        EXPECT_EQ(r.RecvDigest(), w.SentDigest());
    }
}

TEST(RudpData, SendSpaceEventOnceTheWaitingBytesFallBelowTheWindow) {
    LogCapture quiet;
    MemLink link(9);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    bool hold = true;
    // While hold is set, side 1's datagrams, and so its acknowledgements, are dropped.
    link.SetTap([&](const Datagram& d) { return !(hold && d.iFrom == 1); });
    const Bytes data = Pattern(30000);
    ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, data.data(), 30000, 0));
    link.Advance(20);
    // 30000 bytes exceed the window, so sending is refused and no space event has fired yet.
    EXPECT_EQ(TBX_F_RB_UDP_CheckConnIfAllowSend(link.Module(0), a), 0);
    EXPECT_EQ(CountEvents(link.Events(0), TBX_D_RB_UDP_EVENT_SEND_SPACE), 0);
    hold = false;
    link.Advance(3000);
    // Once acknowledgements flow, the queue drains and the space event fires exactly once.
    EXPECT_EQ(CountEvents(link.Events(0), TBX_D_RB_UDP_EVENT_SEND_SPACE), 1);
    EXPECT_EQ(TBX_F_RB_UDP_CheckConnIfAllowSend(link.Module(0), a), 1);
    EXPECT_EQ(TBX_F_RB_UDP_GetWaitSendDataLen(link.Module(0), a), 0);
}

// A piece resent 500 times stalls the connection; once a heartbeat answer shows the peer
// alive, sending resumes, so the piece still arrives when the path heals.
TEST(RudpData, StalledConnectionResumesAfterAHeartbeatAnswer) {
    LogCapture quiet;
    MemLink link(10);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    link.Advance(5000);
    bool dataPath = false;
    // With dataPath false only data datagrams are dropped; heartbeats and acknowledgements still
    // pass, so the peer can answer.
    link.SetTap([&](const Datagram& d) { return dataPath || HeadOf(d.bytes).wFlags != kData; });
    const Bytes data = Pattern(100);
    ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, data.data(), 100, 0));
    const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_QueryLogicConnData(link.Module(0), a);
    bool stalled = false;
    ASSERT_TRUE(link.RunUntil(
        [&] {
            // Latches a stall once seen; the run ends only after bSendStalled clears again.
            stalled = stalled || c->bSendStalled;
            return stalled && !c->bSendStalled;
        },
        3 * 3600 * 1000));
    // The stall did not close the connection.
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), a), CONN_STATE_ESTABLISHED);
    dataPath = true;
    link.Advance(20000);
    Bytes got(200);
    EXPECT_EQ(TBX_F_RB_UDP_RecvData(link.Module(1), b, 200, got.data(), nullptr, nullptr, nullptr), 100);
}

TEST(RudpData, OutOfBandDatagramsAndNetworkReports) {
    LogCapture quiet;
    MemLink link(11);
    link.Record(true);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    link.Advance(5000);
    struct Got {
        int side;
        uint32_t conn;
        uint32_t seq;
        Bytes data;
    };
    std::vector<Got> got;
    link.OnOob([&](int side, uint32_t conn, uint32_t seq, const Bytes& d) {
        got.push_back({side, conn, seq, d});
    });
    bool drop = false;
    // Any datagram sent while drop is set is lost.
    link.SetTap([&](const Datagram&) { return !drop; });

    const Bytes p1 = {9, 8, 7};
    ASSERT_TRUE(TBX_F_RB_UDP_SendOobData(link.Module(0), a, p1.data(), 3));
    drop = true;
    ASSERT_TRUE(TBX_F_RB_UDP_SendOobData(link.Module(0), a, p1.data(), 2)); // lost, never resent
    drop = false;
    ASSERT_TRUE(TBX_F_RB_UDP_SendOobData(link.Module(0), a, p1.data(), 1));
    link.Advance(1000);
    // Only two arrive, and their sequences 0 and 2 show that the lost send still used sequence 1.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].side, 1);
    EXPECT_EQ(got[0].conn, b);
    EXPECT_EQ(got[0].seq, 0u);
    EXPECT_EQ(got[0].data, p1);
    EXPECT_EQ(got[1].seq, 2u);
    // The third send took just the first byte of p1.
    EXPECT_EQ(got[1].data, Bytes{9});

    // A report written from the table: type 7, 1, 0, kind, sent, received, reset, loss.
    auto report = [](uint32_t kind, uint32_t sent, uint32_t recv, uint32_t reset, uint32_t loss) {
        Bytes r(24, 0);
        r[0] = 7;
        r[1] = 1;
        // Writes v little-endian, low byte first; 33 becomes 33, 0, 0, 0.
        auto put = [&r](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                r[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
            }
        };
        put(4, kind);
        put(8, sent);
        put(12, recv);
        put(16, reset);
        put(20, loss);
        return r;
    };
    // Outputs of GetNetStatReport, in the order checked below: s[2] is received in the interval,
    // s[3] the peer's sent figure, s[4] a loss percentage, s[5] the peer's loss figure.
    int s[6] = {};
    auto stat = [&](int oob) {
        EXPECT_TRUE(
            TBX_F_RB_UDP_GetNetStatReport(link.Module(1), b, oob, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]));
    };
    stat(0);
    const int recv0 = s[1];
    ASSERT_GT(recv0, 0);
    got.clear();
    // A report claiming the peer sent four times what side 1 has received.
    link.Inject(1, MakeDatagram(b, a, 100, 0, 0x0110, 0, report(0, 4 * recv0, 0, 0, 33)));
    stat(0);
    EXPECT_EQ(s[2], recv0);     // received in the interval
    EXPECT_EQ(s[3], 4 * recv0); // the peer's figure is larger
    EXPECT_EQ(s[4], 75);        // (4r - r) * 100 / 4r
    EXPECT_EQ(s[5], 33);
    ASSERT_EQ(got.size(), 1u); // reports reach the callback too
    EXPECT_EQ(got[0].data.size(), 24u);
    // The OOB kind counts this report among what was received.
    stat(1);
    // For the OOB kind, side 1 has received two OOB datagrams plus this report: 3.
    EXPECT_EQ(s[1], 3);
    link.Inject(1, MakeDatagram(b, a, 101, 0, 0x0110, 0, report(1, 10, 0, 0, 0)));
    stat(1);
    EXPECT_EQ(s[1], 4);
    EXPECT_EQ(s[3], 10);
    // The peer claims 10 sent against 4 received: (10 - 4) * 100 / 10 = 60.
    EXPECT_EQ(s[4], 60);
    // Reset clears that kind.
    link.Inject(1, MakeDatagram(b, a, 102, 0, 0x0110, 0, report(1, 0, 0, 1, 0)));
    stat(1);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[4], 0);
}

TEST(RudpData, OwnNetworkReportsReadAsLossFreeOnAClearLink) {
    LogCapture quiet;
    MemLink link(12);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    std::vector<Bytes> got;
    link.OnOob([&](int side, uint32_t, uint32_t, const Bytes& d) {
        if (side == 1) {
            got.push_back(d);
        }
    });
    const Bytes data = Pattern(20000);
    ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, data.data(), 20000, 0));
    // A 10-byte OOB datagram adds to the OOB counts alongside the stream.
    ASSERT_TRUE(TBX_F_RB_UDP_SendOobData(link.Module(0), a, data.data(), 10));
    link.Advance(3000);
    int sent0 = 0;
    ASSERT_TRUE(TBX_F_RB_UDP_GetNetStatReport(link.Module(0), a, 0, &sent0, nullptr, nullptr, nullptr,
                                              nullptr, nullptr));
    // Sends the reports now, rather than waiting for the timer.
    ASSERT_TRUE(TBX_F_RB_UDP_PR_SendNetReportMsg(link.Module(0),
                                                 TBX_F_RB_UDP_PR_QueryLogicConnData(link.Module(0), a)));
    link.Advance(100);
    // got[0] is the OOB data; got[1] and got[2] are the reports of kind 0 and 1.
    ASSERT_EQ(got.size(), 3u);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind);
        const Bytes& r = got[static_cast<size_t>(kind + 1)];
        ASSERT_EQ(r.size(), 24u);
        EXPECT_EQ(r[0], 7);
        EXPECT_EQ(r[1], 1);
        EXPECT_EQ(r[4], kind);
        // Reads the little-endian sent field at bytes 8 to 11.
        const uint32_t sentField = r[8] | (r[9] << 8) | (r[10] << 16) | (static_cast<uint32_t>(r[11]) << 24);
        EXPECT_EQ(sentField, kind == 0 ? static_cast<uint32_t>(sent0) : 3u); // OOB: 1 data + 2 reports
        int s[6] = {};
        ASSERT_TRUE(
            TBX_F_RB_UDP_GetNetStatReport(link.Module(1), b, kind, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]));
        EXPECT_EQ(s[2], s[3]); // everything sent in the interval arrived
        // With everything arrived, the loss percentage is 0.
        EXPECT_EQ(s[4], 0);
    }
}

} // namespace
