// Connections: handshake, handshake timers, closing in order, the peer's FIN with unread
// data, heartbeat timeout, off-path resets and address changes, random connection ids and
// the interface's refusals. All on the in-memory link with its simulated clock.
#include "rudp_test_util.h"

#include "TBX_RB_UDP_PrWork.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using namespace tbxrudp;
using Bytes = std::vector<uint8_t>;

// Flag words as the tests match them in sent headers. SYN+ACK is the bitwise OR of the SYN and ACK
// values: 0x4100 | 0x0900 = 0x4900.
constexpr uint16_t kSyn = 0x4100;
constexpr uint16_t kSynAck = 0x4900;
constexpr uint16_t kAck = 0x0900;
constexpr uint16_t kFin = 0x8100;
constexpr uint16_t kRst = 0x2100;

// Send times of the given datagrams in order, used to measure the gaps between retransmissions.
std::vector<int64_t> TimesOf(const std::vector<Datagram>& sent) {
    std::vector<int64_t> t;
    for (const auto& d : sent) {
        t.push_back(d.llTime);
    }
    return t;
}

TEST(RudpConn, TwoIdenticalSynsMakeOneConnection) {
    LogCapture quiet;
    MemLink link(1);
    link.Record(true);
    // Destination id 0 opens a new connection. The peer's id is 0xCAFE and its sequence is 41, so
    // the answer must carry destination 0xCAFE and acknowledge 42.
    const Bytes syn = MakeDatagram(0, 0xCAFE, 41, 0, kSyn, 0xFFFF);
    link.Inject(1, syn);
    // The second, identical SYN must be taken as the same open: it creates no second record and
    // draws no second SYN+ACK.
    link.Inject(1, syn);
    auto synAcks = WithFlags(link.Sent(1), kSynAck);
    ASSERT_EQ(synAcks.size(), 1u);
    // The SYN+ACK's source id is the id of the record side 1 created, and later injections address
    // it.
    const auto h = HeadOf(synAcks[0].bytes);
    EXPECT_EQ(h.dwDstConnId, 0xCAFEu);
    EXPECT_EQ(h.dwAckNum, 42u);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), h.dwSrcConnId), CONN_STATE_SYN_RECV);
    // The handshake's ACK establishes it and reports it once.
    link.Inject(1, MakeDatagram(h.dwSrcConnId, 0xCAFE, 42, 1, kAck, 0xFFFF));
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), h.dwSrcConnId), CONN_STATE_ESTABLISHED);
    EXPECT_EQ(CountEvents(link.Events(1), TBX_D_RB_UDP_EVENT_CONNECT_REQU), 1);
}

TEST(RudpConn, UnansweredOpenRetriesEvery500MsAndTimesOutAfter20s) {
    LogCapture quiet;
    MemLink link(2);
    link.Record(true);
    uint32_t id = 0;
    const int64_t t0 = link.Now();
    // The address 0x0A0000FE:7 belongs to no module on the link, so no SYN+ACK ever comes back.
    ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(link.Module(0), 1, 0x0A0000FE, 7, &id)); // nobody there
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), id), CONN_STATE_SYN_SEND);
    link.Advance(25000);
    auto times = TimesOf(WithFlags(link.Sent(0), kSyn));
    // About 20 s / 500 ms = 40 SYNs go out before the timeout; the bounds allow two either way.
    ASSERT_GE(times.size(), 38u);
    EXPECT_LE(times.size(), 42u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 500);
        EXPECT_LE(times[i] - times[i - 1], 520);
    }
    ASSERT_EQ(link.Events(0).size(), 1u);
    EXPECT_EQ(link.Events(0)[0].iEvent, TBX_D_RB_UDP_EVENT_CONNECT_RESULT);
    EXPECT_EQ(link.Events(0)[0].iValue, TBX_D_RB_UDP_CONNECT_TIMEOUT);
    EXPECT_EQ(link.Events(0)[0].dwConnId, id);
    // The last SYN goes out after 19 s, which shows the retries keep going right up to the timeout
    // rather than stopping early.
    EXPECT_GT(times.back(), t0 + 19000);
    // -1 means the record is gone; the only event reported is the timeout result.
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), id), -1);
}

TEST(RudpConn, UnacknowledgedPassiveOpenRetriesAndGoesAway) {
    LogCapture quiet;
    MemLink link(3);
    link.Record(true);
    // The SYN comes from an address that nothing answers from, so side 1's SYN+ACKs are never
    // acknowledged.
    link.Inject(1, MakeDatagram(0, 0xBEEF, 0, 0, kSyn, 0xFFFF), 0x0A0000FE, 7);
    // The first datagram side 1 sends is its SYN+ACK, and that datagram's source id is the new
    // record's id.
    const uint32_t id = HeadOf(link.Sent(1).front().bytes).dwSrcConnId;
    // At 19.9 s the record still waits; 200 ms later it is gone, which brackets a 20 s limit.
    link.Advance(19900);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), id), CONN_STATE_SYN_RECV);
    auto times = TimesOf(WithFlags(link.Sent(1), kSynAck));
    EXPECT_GE(times.size(), 39u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 500);
    }
    link.Advance(200);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), id), -1);
    // The connection never became established, so no connect request is reported.
    EXPECT_EQ(CountEvents(link.Events(1), TBX_D_RB_UDP_EVENT_CONNECT_REQU), 0);
}

TEST(RudpConn, HandshakeCornerCases) {
    LogCapture quiet;
    {
        // FIN in SYN_RECV: acknowledged, then the record goes.
        MemLink link(4);
        link.Record(true);
        link.Inject(1, MakeDatagram(0, 0xBEEF, 10, 0, kSyn, 0xFFFF));
        const uint32_t id = HeadOf(link.Sent(1).front().bytes).dwSrcConnId;
        // The FIN carries sequence 11, the one after the SYN's 10, so the single ACK must
        // acknowledge 12.
        link.Inject(1, MakeDatagram(id, 0xBEEF, 11, 1, kFin, 0xFFFF));
        auto acks = WithFlags(link.Sent(1), kAck);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(HeadOf(acks[0].bytes).dwAckNum, 12u);
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), id), -1);
    }
    {
        // A repeated SYN+ACK (our ACK was lost) is answered with ACK again.
        MemLink link(5);
        link.Record(true);
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(link.Connect(&a, &b));
        const size_t before = WithFlags(link.Sent(0), kAck).size();
        // A SYN+ACK replayed after Connect completed; it must draw one more ACK and leave the
        // state unchanged.
        link.Inject(0, MakeDatagram(a, b, 0, 1, kSynAck, 0xFFFF));
        EXPECT_EQ(WithFlags(link.Sent(0), kAck).size(), before + 1);
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), a), CONN_STATE_ESTABLISHED);
    }
    for (uint32_t ack : {1u, 5u}) {
        // A SYN+ACK from another address (a NAT that changed the port) moves the
        // connection there only when it acknowledges our SYN.
        SCOPED_TRACE(ack);
        MemLink link(20);
        link.Record(true);
        uint32_t id = 0;
        ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(link.Module(0), 1, link.Ip(1), link.Port(1), &id));
        // The peer's sequence is 300 and the SYN+ACK comes from port 5999. In both cases the
        // connection becomes established and the reply acknowledges 301; only the port the reply
        // goes to depends on ack.
        link.Inject(0, MakeDatagram(id, 0xD00D, 300, ack, kSynAck, 0xFFFF), link.Ip(1), 5999);
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), id), CONN_STATE_ESTABLISHED);
        const Datagram& answer = link.Sent(0).back();
        EXPECT_EQ(HeadOf(answer.bytes).wFlags, kAck);
        EXPECT_EQ(HeadOf(answer.bytes).dwAckNum, 301u);
        EXPECT_EQ(answer.wPeerPort, ack == 1 ? 5999 : link.Port(1));
    }
    {
        // A FIN addressed to id 0 gets a bare ACK whose source id is 0.
        MemLink link(6);
        link.Record(true);
        // The FIN arrives with sequence 9 and window 0; the reply is the only datagram side 1
        // sends.
        link.Inject(1, MakeDatagram(0, 0x5151, 9, 0, kFin, 0));
        ASSERT_EQ(link.Sent(1).size(), 1u);
        const auto h = HeadOf(link.Sent(1)[0].bytes);
        EXPECT_EQ(h.wFlags, kAck);
        EXPECT_EQ(h.dwDstConnId, 0x5151u);
        EXPECT_EQ(h.dwSrcConnId, 0u);
        // Anything else to an unknown id is ignored.
        link.Inject(1, MakeDatagram(0x77777777, 0x5151, 9, 0, kAck, 0));
        // A datagram with the data flags and a 4-byte payload, sent to id 0. Like the ACK to an
        // unknown id, it must leave the count of sent datagrams at 1.
        link.Inject(1, MakeDatagram(0, 0x5151, 9, 0, 0x1900, 0, Bytes(4, 1)));
        EXPECT_EQ(link.Sent(1).size(), 1u);
    }
}

// The writer queues a stream and closes at once; over a lossy, reordering link the reader
// still gets every byte before it hears of the close.
TEST(RudpConn, DataWrittenBeforeCloseArrivesBeforeTheFin) {
    LogCapture quiet;
    Impairment imp;
    imp.dLoss = 0.05;
    imp.dDuplicate = 0.02;
    imp.dReorder = 0.1;
    imp.iDelayMs = 3;
    MemLink link(7, imp, imp);
    link.Record(true);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    constexpr uint64_t kBytes = 300000;
    auto clock = [&link] { return link.Now(); };
    StreamPeer writer(link.Module(0), a, kBytes, 5, clock, static_cast<int>(kBytes));
    StreamPeer reader(link.Module(1), b, 0, 6, clock);
    uint64_t receivedAtClose = 0;
    // The reader drains as soon as the disconnect is reported, so receivedAtClose counts every
    // byte that could be read by then.
    link.OnEvent([&](int side, const Msg& m) {
        if (side == 1) {
            reader.OnEvent(m);
            if (m.iEvent == TBX_D_RB_UDP_EVENT_DISCONNECT) {
                reader.Drain();
                receivedAtClose = reader.Received();
            }
        } else {
            EXPECT_NE(m.iEvent, TBX_D_RB_UDP_EVENT_DISCONNECT); // an own close is never reported
        }
    });
    // Pump must queue the whole stream here. The close below then comes after all data is queued,
    // not after it has been delivered.
    writer.Pump();
    ASSERT_TRUE(writer.AllQueued());
    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(link.Module(0), a));
    // The reader counts as closed once it has seen the disconnect. Under 5% loss and 10%
    // reordering, the FIN must still wait behind every retransmission.
    ASSERT_TRUE(link.RunUntil([&] { return reader.Closed(); }, 300000));
    EXPECT_EQ(receivedAtClose, kBytes);
    // Equal digests show the bytes arrived in order and unaltered, not just in the right number.
    EXPECT_EQ(reader.RecvDigest(), writer.SentDigest());
    // The writer's record outlives the reader's close while the closing exchange finishes; the
    // test waits for it to disappear.
    link.RunUntil([&] { return TBX_F_RB_UDP_QueryConnState(link.Module(0), a) < 0; }, 70000);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), a), -1);
    // The FIN went out only after the last data datagram.
    auto fins = WithFlags(link.Sent(0), kFin);
    ASSERT_FALSE(fins.empty());
    int64_t lastData = 0;
    // 0x1900 is the flag word data datagrams carry in these tests. The FIN's send time is compared
    // with the latest of them, retransmissions included.
    for (const auto& d : WithFlags(link.Sent(0), 0x1900)) {
        lastData = std::max(lastData, d.llTime);
    }
    EXPECT_GE(fins.front().llTime, lastData);
}

TEST(RudpConn, BytesUnreadWhenThePeersFinArrivesStayReadable) {
    LogCapture quiet;
    Impairment imp;
    imp.dLoss = 0.03;
    imp.dReorder = 0.1;
    imp.iDelayMs = 2;
    for (bool readLate : {true, false}) {
        SCOPED_TRACE(readLate ? "read after the FIN" : "never read");
        MemLink link(8, imp, imp);
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(link.Connect(&a, &b));
        constexpr uint64_t kBytes = 40000; // below the receive capacity
        auto clock = [&link] { return link.Now(); };
        StreamPeer writer(link.Module(0), a, kBytes, 9, clock, static_cast<int>(kBytes));
        StreamPeer reader(link.Module(1), b, 0, 10, clock);
        // Held reads leave delivered bytes in side 1's receive buffer, so they are still unread
        // when the FIN lands.
        reader.SetHoldReads(true);
        int disconnects = 0;
        link.OnEvent([&](int side, const Msg& m) {
            if (side == 1) {
                reader.OnEvent(m);
                disconnects += m.iEvent == TBX_D_RB_UDP_EVENT_DISCONNECT ? 1 : 0;
            }
        });
        writer.Pump();
        ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(link.Module(0), a));
        ASSERT_TRUE(link.RunUntil([&] { return reader.Closed(); }, 120000));
        // After the peer's FIN, side 1 sits in CLOSE_WAIT while its application has not closed.
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), b), CONN_STATE_CLOSE_WAIT);
        // Nothing can be sent to a peer that has gone.
        const Bytes more(10, 1);
        EXPECT_EQ(TBX_F_RB_UDP_SendData(link.Module(1), b, more.data(), 10, 0), 0);
        if (readLate) {
            link.Advance(5000);
            reader.Drain();
            EXPECT_EQ(reader.Received(), kBytes);
            EXPECT_EQ(reader.RecvDigest(), writer.SentDigest());
            // Closing a CLOSE_WAIT connection whose bytes have been read removes the record at
            // once.
            EXPECT_EQ(TBX_F_RB_UDP_CloseLogicConnect(link.Module(1), b), 1);
            EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), b), -1);
        } else {
            // Left unread, the bytes go with the record 30 s later, without a second event.
            link.Advance(29000);
            EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), b), CONN_STATE_CLOSE_WAIT);
            link.Advance(2000);
            EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), b), -1);
        }
        // With both branches the disconnect is reported exactly once.
        EXPECT_EQ(disconnects, 1);
    }
}

TEST(RudpConn, CloseWhosDataIsNeverAcknowledgedEndsWithReset) {
    LogCapture quiet;
    MemLink link(9);
    link.Record(true);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    // The tap passes only datagrams from side 0, so side 1 never acknowledges anything.
    link.SetTap([](const Datagram& d) { return d.iFrom == 0; }); // the peer falls silent
    const Bytes data(5000, 3);
    // 5000 bytes stay unacknowledged, and the FIN must not go ahead of them.
    ASSERT_TRUE(TBX_F_RB_UDP_SendData(link.Module(0), a, data.data(), 5000, 0));
    const int64_t closedAt = link.Now();
    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(link.Module(0), a));
    // At 59 s the data is still unacknowledged, so the connection stays established and no FIN has
    // been sent.
    link.Advance(59000);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), a), CONN_STATE_ESTABLISHED);
    EXPECT_TRUE(WithFlags(link.Sent(0), kFin).empty());
    link.Advance(2000);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), a), -1);
    auto rst = WithFlags(link.Sent(0), kRst);
    ASSERT_EQ(rst.size(), 1u);
    // About 60 s after the close, the closing side gives up and sends one RST in place of the FIN.
    EXPECT_GT(rst[0].llTime - closedAt, 60000);
    // The application closed this side itself, so no disconnect event is raised for it.
    EXPECT_EQ(CountEvents(link.Events(0), TBX_D_RB_UDP_EVENT_DISCONNECT), 0);
}

TEST(RudpConn, HeartbeatTimeoutResetsTheConnectionAndReportsIt) {
    LogCapture log;
    MemLink link(10);
    link.Record(true);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    // MSS probing runs during the first seconds; waiting 10 s makes the MSS settle at 1420 before
    // the link is cut.
    link.Advance(10000); // MSS probing is over
    ASSERT_EQ(TBX_F_RB_UDP_GetConnMSS(link.Module(0), a), 1420);
    bool cut = true;
    // With cut true the tap drops every datagram in both directions.
    link.SetTap([&](const Datagram&) { return !cut; });
    const int64_t cutAt = link.Now();
    int64_t eventAt[2] = {0, 0};
    link.OnEvent([&](int side, const Msg& m) {
        if (m.iEvent == TBX_D_RB_UDP_EVENT_DISCONNECT) {
            eventAt[side] = link.Now();
        }
    });
    link.Advance(200000);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        ASSERT_GT(eventAt[side], 0);
        // The idle heartbeat goes out within 30 s, the answer is awaited 120 s.
        EXPECT_GE(eventAt[side] - cutAt, 120000);
        EXPECT_LE(eventAt[side] - cutAt, 151000);
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(side), side == 0 ? a : b), -1);
        EXPECT_EQ(WithFlags(link.Sent(side), kRst).size(), 1u);
        // While waiting, the request is repeated every 4 s.
        auto hb = WithFlags(link.Sent(side), 0x0500);
        int late = 0;
        for (const auto& d : hb) {
            late += d.llTime > cutAt ? 1 : 0;
        }
        // 120 s / 4 s = 30 repeats while waiting; 29 allows for timer phase.
        EXPECT_GE(late, 29);
    }
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_PR_DoStateTimer_ESTABLISHED heartbeat timeout, closeconnect."));
}

struct WindowCase {
    const char* name;
    int64_t offset; // from the next expected sequence
    bool accepted;
};

// An RST or a new sender address counts only with a sequence inside the receive window.
TEST(RudpConn, ResetAndAddressChangeNeedASequenceInsideTheWindow) {
    LogCapture quiet;
    // Offsets count from the next expected sequence: 0..65535 lie inside the window, while -1,
    // 65536 and values further off lie outside.
    const WindowCase cases[] = {
        {"at_next_expected", 0, true},      {"window_end", 65535, true}, {"one_before", -1, false},
        {"just_past_window", 65536, false}, {"far", 1000000, false},     {"half_space", 0x80000000LL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemLink link(11);
        // Side 0 starts its sequence near 2^32, so side 1's window crosses the wrap and the
        // comparisons must work modulo 2^32.
        link.SetInitSequence(0, 0xFFFFFF00u); // the window straddles the wrap
        link.Record(true);
        uint32_t a = 0, b = 0;
        ASSERT_TRUE(link.Connect(&a, &b));
        const uint32_t expected = TBX_F_RB_UDP_PR_QueryLogicConnData(link.Module(1), b)->dwRecvNextSeq;
        // The cast wraps the offsets: -1 becomes expected - 1, and 0x80000000 lands half the
        // sequence space away.
        const uint32_t seq = expected + static_cast<uint32_t>(c.offset);

        // Address change: a heartbeat request from elsewhere.
        link.Inject(1, MakeDatagram(b, a, seq, 1, 0x0500, 0xFFFF), 0x0A0000AA, 6000);
        uint16_t port = 0;
        uint32_t ip = 0;
        Bytes buf(16);
        // Nothing is buffered, so 0 bytes are read, but ip and port are still filled with the peer
        // address the connection now holds.
        EXPECT_EQ(TBX_F_RB_UDP_RecvData(link.Module(1), b, 16, buf.data(), nullptr, &ip, &port), 0);
        EXPECT_EQ(ip == 0x0A0000AAu && port == 6000, c.accepted);
        // The answer goes to whichever address the connection holds.
        const Datagram& answer = link.Sent(1).back();
        EXPECT_EQ(answer.dwPeerIp == 0x0A0000AAu, c.accepted);

        // Reset from the connection's current address.
        link.Inject(1, MakeDatagram(b, a, seq, 1, 0x2100, 0xFFFF), ip, port);
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(1), b) == -1, c.accepted);
        // An accepted reset removes the record and reports one disconnect; a rejected one does
        // neither.
        EXPECT_EQ(CountEvents(link.Events(1), TBX_D_RB_UDP_EVENT_DISCONNECT), c.accepted ? 1 : 0);
    }
}

TEST(RudpConn, StreamSurvivesThePeerMovingToAnotherAddress) {
    LogCapture quiet;
    Impairment imp;
    imp.dLoss = 0.01;
    imp.iDelayMs = 2;
    MemLink link(12, imp, imp);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    constexpr uint64_t kBytes = 2000000;
    auto clock = [&link] { return link.Now(); };
    StreamPeer pa(link.Module(0), a, kBytes, 1, clock);
    StreamPeer pb(link.Module(1), b, kBytes, 2, clock);
    link.OnEvent([&](int side, const Msg& m) { (side == 0 ? pa : pb).OnEvent(m); });
    bool moved = false;
    ASSERT_TRUE(link.RunUntil(
        [&] {
            pa.Pump();
            pb.Pump();
            // Halfway through its receiving, side 0 appears from a new address and port. Both
            // streams must then finish through it.
            if (!moved && pa.Received() > kBytes / 2) {
                link.SetApparentAddress(0, 0x0A000063, 4444); // side 0 behind a new NAT mapping
                moved = true;
            }
            return pa.Received() == kBytes && pb.Received() == kBytes;
        },
        600000));
    EXPECT_EQ(pa.RecvDigest(), pb.SentDigest());
    EXPECT_EQ(pb.RecvDigest(), pa.SentDigest());
    uint32_t ip = 0;
    uint16_t port = 0;
    Bytes buf(1);
    // The 1-byte read is done only to fetch the peer address side 1 has recorded.
    TBX_F_RB_UDP_RecvData(link.Module(1), b, 1, buf.data(), nullptr, &ip, &port);
    EXPECT_EQ(ip, 0x0A000063u);
    EXPECT_EQ(port, 4444);
}

TEST(RudpConn, ConnectionIdsCarryRandomBits) {
    LogCapture quiet;
    // Modules made alike at the same moment still hand out different first ids.
    std::set<uint32_t> firsts;
    // Sixteen links with seeds 0..15 each open one connection, and all 16 first ids must differ.
    for (int i = 0; i < 16; ++i) {
        MemLink link(static_cast<uint64_t>(i));
        uint32_t id = 0;
        ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(link.Module(0), 1, link.Ip(1), link.Port(1), &id));
        EXPECT_NE(id, 0u);
        firsts.insert(id);
    }
    EXPECT_EQ(firsts.size(), 16u);
    // Within one module: no sequence to follow, and every id finds its own record.
    MemLink link(99);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 300; ++i) {
        uint32_t id = 0;
        ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(link.Module(0), 1, link.Ip(1), link.Port(1), &id));
        ids.push_back(id);
    }
    int steps = 0;
    std::set<uint32_t> lowBytes;
    for (size_t i = 0; i < ids.size(); ++i) {
        lowBytes.insert(ids[i] & 0xFF);
        // The difference is unsigned, so a decreasing id counts as a large step. At most 2 of the
        // 299 neighbouring pairs may lie less than 4 apart.
        if (i > 0 && ids[i] - ids[i - 1] < 4) {
            steps++;
        }
        // Each of the 300 ids must still find its own record in the SYN_SEND state.
        EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), ids[i]), CONN_STATE_SYN_SEND);
    }
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_LE(steps, 2);
    // At least 150 distinct low bytes among 300 ids shows the low bits vary.
    EXPECT_GE(lowBytes.size(), 150u);
    // A deleted id no longer answers.
    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(link.Module(0), ids[0]));
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(link.Module(0), ids[0]), -1);
}

// A send callback that reports success and delivers nothing.
int NullSend(void*, uint32_t, uint32_t, uint16_t, const unsigned char*, int, int, uint32_t, uint32_t, int) {
    return 1;
}

TEST(RudpConn, InterfaceRefusals) {
    LogCapture log;
    // Null module everywhere.
    _TBX_S_RB_UDP_BODY_MSG_DATA msg{};
    unsigned char buf[8] = {};
    uint32_t id = 0;
    EXPECT_EQ(TBX_F_RB_UDP_DestroyRbUdpModule(nullptr), 0);
    EXPECT_EQ(TBX_F_RB_UDP_Timer(nullptr), 0);
    EXPECT_EQ(TBX_F_RB_UDP_InputRecvUdpData(nullptr, 1, 1, 1, buf, 8), 0);
    EXPECT_EQ(TBX_F_RB_UDP_SetupLogicConnect(nullptr, 1, 1, 1, &id), 0);
    EXPECT_EQ(TBX_F_RB_UDP_SetupEfsLogicConnect(nullptr, 1, 1, 1, &id), 0);
    EXPECT_EQ(TBX_F_RB_UDP_CloseLogicConnect(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_RB_UDP_GetMsgData(nullptr, &msg), 0);
    EXPECT_EQ(TBX_F_RB_UDP_RecvData(nullptr, 1, 8, buf, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TBX_F_RB_UDP_SendData(nullptr, 1, buf, 8, 0), 0);
    EXPECT_EQ(TBX_F_RB_UDP_GetWaitSendDataLen(nullptr, 1), -1);
    EXPECT_EQ(TBX_F_RB_UDP_CheckConnIfAllowSend(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_RB_UDP_SetCacheSend(nullptr, 1, 1), 0);
    EXPECT_EQ(TBX_F_RB_UDP_GetConnMSS(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_RB_UDP_SendOobData(nullptr, 1, buf, 8), 0);
    EXPECT_EQ(
        TBX_F_RB_UDP_GetNetStatReport(nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);
    EXPECT_EQ(TBX_F_RB_UDP_SetInitSequence(nullptr, 0), 0);
    EXPECT_EQ(TBX_F_RB_UDP_QueryConnState(nullptr, 1), -1);

    MemLink link(13);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(link.Connect(&a, &b));
    _TBX_S_RB_UDP_MODULE_DATA* m = link.Module(0);
    // Flipping one bit of a live id gives an id with no record, which RecvData reports as -2.
    EXPECT_EQ(TBX_F_RB_UDP_RecvData(m, a ^ 0x01000000u, 8, buf, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(TBX_F_RB_UDP_RecvData(m, a, 8, buf, nullptr, nullptr, nullptr), 0);
    // Compared with the call above, a null buffer changes the result from 0 to -1.
    EXPECT_EQ(TBX_F_RB_UDP_RecvData(m, a, 8, nullptr, nullptr, nullptr, nullptr), -1);
    log.Take();
    EXPECT_EQ(TBX_F_RB_UDP_SendData(m, a ^ 0x01000000u, buf, 8, 0), 0);
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_SendData TBX_F_MIT_QueryDataItemByDataId fail."));
    EXPECT_EQ(TBX_F_RB_UDP_SendData(m, a, buf, 0, 0), 0);
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_SendData in_pSendDataBuf or in_iSendDataLen error."));
    EXPECT_EQ(TBX_F_RB_UDP_SendData(m, a, nullptr, 8, 0), 0);
    EXPECT_EQ(TBX_F_RB_UDP_SendOobData(m, a, buf, 0), 0);
    // Out-of-band sends of 0 bytes and of 65480 bytes are both refused.
    EXPECT_EQ(TBX_F_RB_UDP_SendOobData(m, a, buf, 65480), 0);
    EXPECT_EQ(TBX_F_RB_UDP_CloseLogicConnect(m, a), 1);
    EXPECT_EQ(TBX_F_RB_UDP_CloseLogicConnect(m, a), 1); // once; the second does nothing
    // After the application's close, reads on the same id return -3 instead of -2, so the record
    // is still found.
    EXPECT_EQ(TBX_F_RB_UDP_RecvData(m, a, 8, buf, nullptr, nullptr, nullptr), -3);
    EXPECT_EQ(TBX_F_RB_UDP_SendData(m, a, buf, 8, 0), 0);
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_SendData bIfAppCloseConn is TRUE."));

    // A module without a send callback logs instead of sending.
    _TBX_S_RB_UDP_MODULE_DATA* mute = TBX_F_RB_UDP_CreateRbUdpModule(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mute, nullptr);
    log.Take();
    EXPECT_EQ(TBX_F_RB_UDP_SetupLogicConnect(mute, 1, 1, 1, &id), 1);
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_PR_SendRbUdpData pSendCallback is NULL."));
    // A FIN to an unknown id makes the module answer with a bare ACK, as shown above. That answer
    // takes the send path that has no callback.
    const Bytes fin = MakeDatagram(0x42424242, 7, 0, 0, kFin, 0);
    TBX_F_RB_UDP_InputRecvUdpData(mute, 1, 1, 1, fin.data(), static_cast<int>(fin.size()));
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_PR_SendUdpData pSendCallback is NULL."));
    EXPECT_EQ(TBX_F_RB_UDP_SendOobData(mute, id, buf, 8), 0);
    EXPECT_TRUE(log.Saw("TBX_F_RB_UDP_PR_SendOobUdpData pSendCallback is NULL."));
    EXPECT_EQ(TBX_F_RB_UDP_DestroyRbUdpModule(mute), 1);

    // With a callback, destroying a module with open connections reports nothing.
    _TBX_S_RB_UDP_MODULE_DATA* busy = TBX_F_RB_UDP_CreateRbUdpModule(&NullSend, nullptr, nullptr, nullptr);
    ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(busy, 1, 1, 1, &id));
    EXPECT_EQ(TBX_F_RB_UDP_DestroyRbUdpModule(busy), 1);
}

} // namespace
