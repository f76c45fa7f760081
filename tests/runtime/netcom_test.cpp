/*
 * Tests the select-based netcom server by running its event passes by hand and checking, by event
 * number, what its callback receives: 1 for an accepted connection, 2 for a close, 3 for received
 * data, 4 for a connect result and 5 for a finished send. Plain record tests come first: the
 * 64-byte little-endian head, the connect-result body, and the guards every entry point keeps on a
 * null server. Later tests open real loopback sockets. They cover TCP and UDP traffic, send-queue
 * priority and clearing, slow readers, receive switching, queue limits with rate-limited logging,
 * and port ids that carry a slot number. The last group covers callbacks that close their socket
 * or the whole server, a full socket table on high descriptors, and wake-ups that cut a wait
 * short.
 */
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_NET_SELECT_McServer.h"
#include "TBX_SYS_FuncShare.h"

#include "netcom_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/resource.h>

using namespace netcomtest;

namespace {

// Turns each byte into two lowercase hex digits, high nibble first, so byte 0xA5 becomes "a5" and
// an empty input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The loop variable is unsigned char, so bytes from 0x80 up shift without sign extension
        // and always index inside the 16-digit table.
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The GBK bytes of both connect texts, in hex, from python's own codec.
std::vector<std::string> PythonGbkHex() {
    // This check does not stop the test. If python3 fails, the output stays empty, no lines are
    // returned, and the caller's size assertion reports the failure.
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 -c \"print('成功'.encode('gbk').hex()); "
                                  "print('连接失败'.encode('gbk').hex())\"",
                                  &out),
              0);
    std::vector<std::string> lines;
    std::string cur;
    // Splits on LF or CR and skips empty pieces, so CRLF endings add no blank entries. A trailing
    // piece with no newline is never added, which is fine because print ends every line with one.
    for (char c : out) {
        if (c == '\n' || c == '\r') {
            if (!cur.empty()) {
                lines.push_back(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
    }
    return lines;
}

// Writes a head with a distinct value in every field, checks each of the 64 bytes, then reads the
// record back through the reader.
TEST(NetcomRecord, HeadBytesFollowTheLayout) {
    _TBX_S_NETCOM_DATA_HEAD h{};
    h.iEventType = 3;
    h.usNetType = 1;
    h.usLocalPort = 0x1234;
    h.dwPortId = 0xA1B2C3D4u;
    std::strcpy(h.sPeerIpaddr, "10.1.2.3");
    h.usPeerPort = 0xBEEF;
    // The expected bytes 54 and 55 are zero, so the writer must emit zeros in the reserved field
    // whatever the struct holds.
    h.usReserved = 0x7777; // never written
    h.dwSeqId = 0x01020304u;
    h.iDataLen = 5;
    unsigned char rec[64 + 5];
    // The 0xEE fill makes any byte the writer skips show up as 0xEE rather than as a zero that
    // could pass for padding.
    std::memset(rec, 0xEE, sizeof rec);
    ASSERT_EQ(TBX_F_NETCOM_WriteDataHead(rec, sizeof rec, &h), 1);
    std::memcpy(rec + 64, "abcde", 5);

    // Event type, net type, local port and port id in little-endian order, e.g. 0x1234 becomes 34
    // 12 and 0xA1B2C3D4 becomes D4 C3 B2 A1.
    std::vector<uint8_t> want = {3, 0, 0, 0, 1, 0, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
    std::string ip = "10.1.2.3";
    want.insert(want.end(), ip.begin(), ip.end());
    // The address field is 40 bytes at offsets 12 to 51, zero-padded after the text.
    want.resize(12 + 40, 0);
    // Offsets 52 to 63 hold the peer port 0xBEEF as EF BE, two zero reserved bytes, the sequence
    // 0x01020304 as 04 03 02 01, and the data length 5.
    want.insert(want.end(), {0xEF, 0xBE, 0, 0, 4, 3, 2, 1, 5, 0, 0, 0});
    ASSERT_EQ(want.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 64), want);

    _TBX_S_NETCOM_DATA_HEAD r{};
    const unsigned char* data = nullptr;
    // On success the reader points the data pointer just past the 64-byte head, at the payload.
    ASSERT_EQ(TBX_F_NETCOM_ReadDataHead(rec, sizeof rec, &r, &data), 1);
    EXPECT_EQ(r.iEventType, 3);
    EXPECT_EQ(r.usNetType, 1);
    EXPECT_EQ(r.usLocalPort, 0x1234);
    EXPECT_EQ(r.dwPortId, 0xA1B2C3D4u);
    EXPECT_STREQ(r.sPeerIpaddr, "10.1.2.3");
    EXPECT_EQ(r.usPeerPort, 0xBEEF);
    EXPECT_EQ(r.dwSeqId, 0x01020304u);
    EXPECT_EQ(r.iDataLen, 5);
    EXPECT_EQ(data, rec + 64);
    // Sixty-three bytes cannot hold the 64-byte head, so the writer returns 0.
    EXPECT_EQ(TBX_F_NETCOM_WriteDataHead(rec, 63, &h), 0);
}

TEST(NetcomRecord, ReaderRefusesWhatDoesNotHold) {
    // Builds a zeroed record of `total` bytes and stores dataLen little-endian at offsets 60 to
    // 63, but only when the record is long enough to have that field.
    auto make = [](int32_t dataLen, int total) {
        std::vector<uint8_t> v(static_cast<size_t>(total), 0);
        uint32_t d = static_cast<uint32_t>(dataLen);
        for (int i = 0; i < 4 && total >= 64; ++i) {
            v[static_cast<size_t>(60 + i)] = static_cast<uint8_t>(d >> (8 * i));
        }
        return v;
    };
    // The reader accepts only a non-negative length whose payload fits after the head. {10, 74}
    // fits exactly and {10, 80} leaves spare bytes. {11, 74} needs 75 bytes, and INT32_MAX must be
    // refused even though 64 plus it does not fit in 32 bits.
    struct Case {
        int32_t dataLen;
        int total;
        int ok;
    } cases[] = {
        {0, 64, 1},  {10, 74, 1}, {10, 80, 1},        {0, 63, 0},
        {11, 74, 0}, {-1, 64, 0}, {INT32_MIN, 64, 0}, {INT32_MAX, 74, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = make(c.dataLen, c.total);
        _TBX_S_NETCOM_DATA_HEAD h{};
        EXPECT_EQ(TBX_F_NETCOM_ReadDataHead(v.data(), c.total, &h, nullptr), c.ok)
            << c.dataLen << " " << c.total;
    }
    // An address field without terminator is read as 39 characters.
    std::vector<uint8_t> v = make(0, 64);
    // Fills the whole 40-byte address field, offsets 12 to 51, so no terminator lies inside it.
    std::fill(v.begin() + 12, v.begin() + 52, 'a');
    _TBX_S_NETCOM_DATA_HEAD h{};
    ASSERT_EQ(TBX_F_NETCOM_ReadDataHead(v.data(), 64, &h, nullptr), 1);
    EXPECT_EQ(std::string(h.sPeerIpaddr), std::string(39, 'a'));
    // A null record is refused with 0 rather than read.
    EXPECT_EQ(TBX_F_NETCOM_ReadDataHead(nullptr, 64, &h, nullptr), 0);
}

// The expected bytes come from python's own GBK codec, so the constants are checked against an
// independent encoder and not against values copied into the test.
TEST(NetcomRecord, ConnectResultTextsAreGbk) {
    std::vector<std::string> gbk = PythonGbkHex();
    ASSERT_EQ(gbk.size(), 2u);
    EXPECT_EQ(Hex(TBX_D_NETCOM_CONNECT_OK_TEXT_GBK), gbk[0]);
    EXPECT_EQ(Hex(TBX_D_NETCOM_CONNECT_FAIL_TEXT_GBK), gbk[1]);

    // A connect-result body is a 4-byte little-endian result code followed by a 256-byte text
    // field, 260 bytes in all. Here the code is 1.
    unsigned char body[260] = {1, 0, 0, 0};
    std::memset(body + 4, 'x', 256); // no terminator inside the field
    int32_t result = -1;
    char text[300];
    ASSERT_EQ(TBX_F_NETCOM_ReadConnectResult(body, 260, &result, text, sizeof text), 1);
    EXPECT_EQ(result, 1);
    // The unterminated 256-byte field comes out as 255 characters, so the copy always ends in a
    // terminator.
    EXPECT_EQ(std::string(text), std::string(255, 'x'));
    char small[4];
    // The result pointer may be null. The text is cut to the caller's buffer, so 4 bytes give
    // "xxx" plus its terminator.
    ASSERT_EQ(TBX_F_NETCOM_ReadConnectResult(body, 260, nullptr, small, sizeof small), 1);
    EXPECT_STREQ(small, "xxx");
    // One byte short of the 260-byte body, so the reader refuses it.
    EXPECT_EQ(TBX_F_NETCOM_ReadConnectResult(body, 259, &result, text, sizeof text), 0);
}

// Each entry point must reject a null server. Most return 0, GetRecvHandle gives null,
// QueryRecvQueueSize gives -1, and GetSendCompleteNotify still gives 1.
TEST(Netcom, NullServerFailsEverywhere) {
    _TBX_S_NET_SELECT_MCSERVER_DATA* s = nullptr;
    uint16_t port = 0;
    uint32_t id = 0;
    unsigned char buf[16];
    int len = sizeof buf;
    unsigned char* dyn = nullptr;
    int cap = 0;
    // Collects every return value first, so a failing entry is named by its label in the message.
    std::vector<std::pair<const char*, int>> results = {
        {"CloseNetServer", TBX_F_NETCOM_CloseNetServer(s)},
        {"DoNetEvent", TBX_F_NETCOM_DoNetEvent(s, 0)},
        {"WakeUpNetEvent", TBX_F_NETCOM_WakeUpNetEvent(s)},
        {"StartTcpListen", TBX_F_NETCOM_StartTcpListen(s, &port, &id)},
        {"StartUdpListen", TBX_F_NETCOM_StartUdpListen(s, &port, &id)},
        {"AddTcpConnect", TBX_F_NETCOM_AddTcpConnect(s, "127.0.0.1", 1, &id)},
        {"CloseTcpListen", TBX_F_NETCOM_CloseTcpListen(s, 1)},
        {"CloseUdpListen", TBX_F_NETCOM_CloseUdpListen(s, 1)},
        {"CloseTcpListenByPortId", TBX_F_NETCOM_CloseTcpListenByPortId(s, 1)},
        {"CloseUdpListenByPortId", TBX_F_NETCOM_CloseUdpListenByPortId(s, 1)},
        {"CloseTcpConnect", TBX_F_NETCOM_CloseTcpConnect(s, 1)},
        {"SendTcpData", TBX_F_NETCOM_SendTcpData(s, 1, "x", 1, 0, 0, 0)},
        {"SendTcpDataEx", TBX_F_NETCOM_SendTcpDataEx(s, 1, "x", 1, 0, 0, 0, 0)},
        {"SendUdpData", TBX_F_NETCOM_SendUdpData(s, 1, "127.0.0.1", 1, "x", 1, 0, 0, 0, 0)},
        {"QuerySendQueueSize", TBX_F_NETCOM_QuerySendQueueSize(s, 1)},
        {"QuerySendQueueSizeEx", TBX_F_NETCOM_QuerySendQueueSizeEx(s, 0, 1)},
        {"StatSendQueueDataTotalLen", TBX_F_NETCOM_StatSendQueueDataTotalLen(s, -1, 1)},
        {"ClearSendQueueData", TBX_F_NETCOM_ClearSendQueueData(s, 1)},
        {"SetRecvDataState", TBX_F_NETCOM_SetRecvDataState(s, 1, 1)},
        {"GetRecvDataState", TBX_F_NETCOM_GetRecvDataState(s, 1)},
        {"SetBroadcastFlag", TBX_F_NETCOM_SetBroadcastFlag(s, 1, 1)},
        {"GetBroadcastFlag", TBX_F_NETCOM_GetBroadcastFlag(s, 1)},
        {"SetMaxSendBufferSize", TBX_F_NETCOM_SetMaxSendBufferSize(s, 1)},
        {"GetMaxSendBufferSize", TBX_F_NETCOM_GetMaxSendBufferSize(s)},
        {"RecvData", TBX_F_NETCOM_RecvData(s, buf, &len, 0)},
        {"RecvDataEx", TBX_F_NETCOM_RecvDataEx(s, &dyn, &cap, &len, 0)},
        {"ReleaseDataBuf", TBX_F_NETCOM_ReleaseDataBuf(nullptr)},
    };
    for (const auto& r : results) {
        EXPECT_EQ(r.second, 0) << r.first;
    }
    EXPECT_EQ(TBX_F_NETCOM_GetRecvHandle(s), nullptr);
    EXPECT_EQ(TBX_F_NETCOM_QueryRecvQueueSize(s), -1);
    EXPECT_EQ(TBX_F_NETCOM_GetSendCompleteNotify(s), 1);
}

// Without a receive thread the queue size is -2, which tells "no queue" apart from the -1 of a
// null server. The send limit starts at 10485760 bytes, which is 10 MiB.
TEST(Netcom, ServerWithoutThreadHasNoReceiveQueue) {
    Server srv;
    ASSERT_NE(srv.p, nullptr);
    EXPECT_EQ(TBX_F_NETCOM_QueryRecvQueueSize(srv.p), -2);
    EXPECT_EQ(TBX_F_NETCOM_GetRecvHandle(srv.p), nullptr);
    EXPECT_EQ(TBX_F_NETCOM_GetMaxSendBufferSize(srv.p), 10485760);
    EXPECT_EQ(TBX_F_NETCOM_GetSendCompleteNotify(srv.p), 1);
    // A pass without sockets waits its timeout.
    int64_t t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_NETCOM_DoNetEvent(srv.p, 50), 1);
    // The bound is 45 rather than 50 to leave slack for the clock's granularity.
    EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 45);
}

TEST(Netcom, TcpAcceptDataSendCompleteAndOneCloseEvent) {
    LogCapture logs;
    Server srv;
    uint16_t port = 0;
    uint32_t listenId = 0;
    // Port 0 lets the system pick a free port, and the chosen number is written back through the
    // pointer.
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, &listenId), 1);
    ASSERT_NE(port, 0);
    uint16_t again = port;
    // A second listener on a port already in use is refused. A null id pointer is allowed.
    EXPECT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &again, nullptr), 0);

    Fd client = TcpClient(port);
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
    Event acc = srv.col.Of(1)[0];
    EXPECT_TRUE(acc.wellFormed);
    // Transport 0 is TCP, and the UDP test below sees 1 for its datagrams.
    EXPECT_EQ(acc.transport, 0);
    EXPECT_EQ(acc.localPort, port);
    EXPECT_EQ(acc.peer, "127.0.0.1");
    EXPECT_EQ(acc.peerPort, LocalPort(client));
    EXPECT_EQ(acc.dataLen, 0);
    // An accept event carries no data and sequence 0.
    EXPECT_EQ(acc.seq, 0u);
    const uint32_t conn = acc.portId;
    // The accepted connection gets its own port id, separate from the listener's.
    EXPECT_NE(conn, listenId);
    // Receiving is switched on for a new connection without any call.
    EXPECT_EQ(TBX_F_NETCOM_GetRecvDataState(srv.p, conn), 1);

    // Data events: one per receive, numbered from 0.
    const char* pieces[] = {"hello", "wide world", "!"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SendAll(client, pieces[i], strlen(pieces[i])));
        // Each piece is sent only after the previous one was reported, so each becomes exactly one
        // receive. Otherwise TCP could merge pieces into one data event.
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(3) == static_cast<size_t>(i + 1); }));
        Event d = srv.col.Of(3)[static_cast<size_t>(i)];
        EXPECT_TRUE(d.wellFormed);
        EXPECT_EQ(d.transport, 0);
        EXPECT_EQ(d.localPort, port);
        EXPECT_EQ(d.portId, conn);
        EXPECT_EQ(d.peer, "127.0.0.1");
        EXPECT_EQ(d.peerPort, LocalPort(client));
        // Data events on a connection are numbered 0, 1, 2 in arrival order.
        EXPECT_EQ(d.seq, static_cast<uint32_t>(i));
        EXPECT_EQ(std::string(d.data.begin(), d.data.end()), pieces[i]);
    }

    // Sends: event 5 only for the node that asks for it.
    ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "first", 5, 0, 77, 1), 1);
    ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "second", 6, 0, 88, 0), 1);
    // No pass has run yet, so both nodes are still queued.
    EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, conn), 2);
    ASSERT_TRUE(srv.PumpUntil([&] { return TBX_F_NETCOM_QuerySendQueueSize(srv.p, conn) == 0; }));
    std::vector<uint8_t> got = RecvExactly(client, 11);
    EXPECT_EQ(std::string(got.begin(), got.end()), "firstsecond");
    // The extra passes give a second completion event the chance to appear, so the size check
    // below can prove that none does.
    srv.Passes(3, 5);
    auto done = srv.col.Of(5);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].wellFormed);
    EXPECT_EQ(done[0].seq, 77u);
    EXPECT_EQ(done[0].portId, conn);
    EXPECT_EQ(done[0].localPort, port);
    EXPECT_EQ(done[0].transport, 0);
    // A completion event carries the node's own sequence number and no data.
    EXPECT_EQ(done[0].dataLen, 0);

    // The peer closes: one close event however many passes follow.
    client.Reset();
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(2) == 1; }));
    // Twenty more passes show the closed connection is not reported a second time.
    srv.Passes(20, 5);
    auto closes = srv.col.Of(2);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].wellFormed);
    EXPECT_EQ(closes[0].portId, conn);
    // The close event reports local port 0, unlike the accept and data events on the same
    // connection.
    EXPECT_EQ(closes[0].localPort, 0);
    EXPECT_EQ(closes[0].dataLen, 0);
    EXPECT_EQ(closes[0].peer, "127.0.0.1");
    EXPECT_TRUE(logs.Saw("TCP connect peer close"));
    // The connection waits for its owner; sending on it is refused.
    EXPECT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "x", 1, 0, 0, 0), 0);
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpConnect(srv.p, conn), 1);
    // The first close releases the connection and the second finds nothing under that id.
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpConnect(srv.p, conn), 0);
    EXPECT_EQ(srv.col.CountOf(2), 1u);
}

// Once a connection has reported its close (event 2) it is no longer polled, so nothing
// queued on it would ever leave: a send there is refused (0, logged) rather than taken and
// reported as done, whichever way the peer went.
TEST(Netcom, SendAfterThePeerClosedIsRefusedNotQueued) {
    // Each case is a way for the peer to go away, paired with the log line the server's read side
    // is expected to write for it.
    struct Case {
        const char* name;
        std::function<void(Fd&)> close;
        const char* recvLine;
    } cases[] = {
        {"peer closes", [](Fd& c) { c.Reset(); }, "TCP connect peer close"},
        {"peer resets",
         [](Fd& c) {
             // A zero-second linger makes close send a reset instead of an orderly FIN, so the
             // server's recv fails instead of seeing end of stream.
             linger l{1, 0};
             setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
             c.Reset();
         },
         "TBX_F_NET_SELECT_DoTcpConnectReadEvent TBX_F_SYS_SOCKET_Recv fail"},
        {"peer shuts its sending side", [](Fd& c) { shutdown(c, SHUT_WR); }, "TCP connect peer close"},
    };
    for (const Case& k : cases) {
        LogCapture logs;
        Server srv;
        uint16_t port = 0;
        ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1) << k.name;
        Fd client = TcpClient(port);
        ASSERT_GE(client.fd, 0) << k.name;
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; })) << k.name;
        const uint32_t conn = srv.col.Of(1)[0].portId;
        k.close(client);
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(2) == 1; })) << k.name;
        EXPECT_TRUE(logs.Saw(k.recvLine)) << k.name;

        // Both send calls must be refused. SendTcpDataEx takes an extra key, 7 here, before
        // priority 0, sequence 42 and the completion flag.
        EXPECT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "late", 4, 0, 41, 1), 0) << k.name;
        EXPECT_EQ(TBX_F_NETCOM_SendTcpDataEx(srv.p, conn, "late", 4, 7, 0, 42, 1), 0) << k.name;
        // Each refused call writes its log line exactly once.
        EXPECT_EQ(logs.Count("TBX_F_NETCOM_SendTcpData connection closed by peer."), 1) << k.name;
        EXPECT_EQ(logs.Count("TBX_F_NETCOM_SendTcpDataEx connection closed by peer."), 1) << k.name;
        // Nothing was queued: the node count and the byte total both stay 0.
        EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, conn), 0) << k.name;
        EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(srv.p, -1, conn), 0) << k.name;
        srv.Passes(5, 5);
        // With nothing queued, no completion event can appear however many passes run.
        EXPECT_EQ(srv.col.CountOf(5), 0u) << k.name << ": no send is reported done";
        EXPECT_EQ(srv.col.CountOf(2), 1u) << k.name;
        // Only a client that still holds its descriptor, the shutdown case, can try to read.
        if (client.fd >= 0) {
            // The half-closed peer could still read: it is sent nothing.
            char c = 0;
            // With MSG_DONTWAIT, -1 means no byte is waiting, while 0 would mean the server had
            // closed its side.
            EXPECT_EQ(recv(client, &c, 1, MSG_DONTWAIT), -1) << k.name;
        }
        // The connection still waits for its owner.
        EXPECT_EQ(TBX_F_NETCOM_CloseTcpConnect(srv.p, conn), 1) << k.name;
    }
}

// A hook that returns 0 for an accept event makes the server drop that connection, while every
// other event returns 1.
TEST(Netcom, AcceptRefusedByTheCallbackClosesTheConnection) {
    Server srv;
    srv.col.hook = [](const Event& e) { return e.event == 1 ? 0 : 1; };
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
    Fd client = TcpClient(port);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
    char c;
    // recv returning 0 is end of stream: the server closed the accepted socket.
    EXPECT_EQ(recv(client, &c, 1, 0), 0); // closed by the server
    // The dropped connection's id no longer takes data.
    EXPECT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, srv.col.Of(1)[0].portId, "x", 1, 0, 0, 0), 0);
}

TEST(Netcom, ConnectResults) {
    LogCapture logs;
    // A port that is bound but not listening refuses connections.
    Fd closed(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    uint16_t closedPort = LocalPort(closed);
    uint16_t openPort = 0;
    Fd listener = TcpListener(&openPort);
    ASSERT_GE(listener.fd, 0);

    struct Case {
        uint16_t port;
        int32_t result;
        std::string text;
    } cases[] = {
        {openPort, 0, TBX_D_NETCOM_CONNECT_OK_TEXT_GBK},
        {closedPort, 1, TBX_D_NETCOM_CONNECT_FAIL_TEXT_GBK},
    };
    // Each case uses a fresh server, so its event counts start at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Server srv;
        uint32_t id = 0;
        int started = TBX_F_NETCOM_AddTcpConnect(srv.p, "127.0.0.1", c.port, &id);
        // On loopback a refused connect can fail inside AddTcpConnect itself. It then returns 0
        // and logs, and no result event follows, so the case ends there.
        if (c.result == 1 && started == 0) {
            // Refused at once: reported as a failure all the same.
            EXPECT_TRUE(logs.Saw("TBX_F_NET_SELECT_AddTcpConnect TBX_F_SYS_SOCKET_StartConnect fail."));
            continue;
        }
        ASSERT_EQ(started, 1);
        // Not connected yet: no data may be queued.
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(4) == 1; }));
        // The extra passes show the result is reported only once.
        srv.Passes(5, 5);
        auto res = srv.col.Of(4);
        ASSERT_EQ(res.size(), 1u);
        EXPECT_TRUE(res[0].wellFormed);
        EXPECT_EQ(res[0].portId, id);
        EXPECT_EQ(res[0].transport, 0);
        EXPECT_EQ(res[0].peer, "127.0.0.1");
        EXPECT_EQ(res[0].peerPort, c.port);
        // A result event carries the 260-byte body read by ConnectResult and ConnectText: the code
        // and its GBK text.
        EXPECT_EQ(res[0].dataLen, 260);
        EXPECT_EQ(res[0].ConnectResult(), c.result);
        EXPECT_EQ(res[0].ConnectText(), c.text);
        // Neither outcome reports a close event.
        EXPECT_EQ(srv.col.CountOf(2), 0u);
        if (c.result == 0) {
            // Accepts the server's outgoing connection on the test listener, so there is a peer to
            // exchange data with.
            Fd peer(accept(listener, nullptr, nullptr));
            ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, id, "ping", 4, 0, 0, 0), 1);
            ASSERT_TRUE(srv.PumpUntil([&] { return TBX_F_NETCOM_QuerySendQueueSize(srv.p, id) == 0; }));
            timeval tv{10, 0};
            // A 10-second receive timeout bounds the blocking read below.
            setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::vector<uint8_t> got = RecvExactly(peer, 4);
            EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
            ASSERT_TRUE(SendAll(peer, "pong", 4));
            // The reply arrives as data events under the connect's own id. DataOf joins their
            // payloads into the 4 bytes sent.
            ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.DataOf(id).size() == 4; }));
        } else {
            // The failed socket is gone.
            EXPECT_EQ(TBX_F_NETCOM_CloseTcpConnect(srv.p, id), 0);
        }
    }
}

// While the connect is still pending, the socket is not yet of a kind that takes data, so a send
// is refused with the socket-type log line.
TEST(Netcom, SendOnConnectionStillBeingSetUpIsRefused) {
    LogCapture logs;
    uint16_t port = 0;
    Fd listener = TcpListener(&port);
    Server srv;
    uint32_t id = 0;
    ASSERT_EQ(TBX_F_NETCOM_AddTcpConnect(srv.p, "127.0.0.1", port, &id), 1);
    EXPECT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, id, "x", 1, 0, 0, 0), 0);
    EXPECT_TRUE(logs.Saw("TBX_F_NETCOM_SendTcpData iSocketType error."));
    // Flipping bit 16 keeps the slot in the low 16 bits but changes the rest. The id no longer
    // matches what the slot holds, so the call is rejected with the port-id log line instead.
    EXPECT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, id ^ 0x10000u, "x", 1, 0, 0, 0), 0);
    EXPECT_TRUE(logs.Saw("TBX_F_NETCOM_SendTcpData dwPortId error."));
    EXPECT_EQ(TBX_F_NETCOM_SendTcpDataEx(srv.p, id ^ 0x10000u, "x", 1, 3, 0, 0, 0), 0);
    EXPECT_TRUE(logs.Saw("TBX_F_NETCOM_SendTcpDataEx dwPortId error."));
}

TEST(Netcom, UdpDatagramsInBothDirections) {
    LogCapture logs;
    Server srv;
    uint16_t port = 0;
    uint32_t id = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, &id), 1);
    ASSERT_NE(port, 0);
    uint16_t peerPort = 0;
    Fd peer = UdpSocket(&peerPort);

    // The receive buffer asked for: 512 KiB, capped by the system's maximum and reported
    // doubled by the kernel.
    {
        // Gets at the socket's descriptor to read the receive buffer size the server set.
        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* w = TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(srv.p, id);
        ASSERT_NE(w, nullptr);
        int rcv = 0;
        socklen_t rl = sizeof rcv;
        ASSERT_EQ(getsockopt(w->iSocketId, SOL_SOCKET, SO_RCVBUF, &rcv, &rl), 0);
        std::vector<uint8_t> maxText = tbxtest::ReadFile("/proc/sys/net/core/rmem_max");
        long rmemMax = std::stol(std::string(maxText.begin(), maxText.end()));
        // Linux reports SO_RCVBUF doubled. With rmem_max at 212992 the expected value is 425984,
        // and with a maximum above 524288 it is 1048576.
        EXPECT_EQ(rcv, 2 * std::min(524288L, rmemMax));
    }

    // Sizes around the 8192-byte limit; longer ones are dropped, never cut.
    struct Case {
        size_t size;
        bool delivered;
    } cases[] = {{1, true},     {1460, true},  {8191, true},   {8192, true},
                 {8193, false}, {9000, false}, {60000, false}, {7, true}};
    size_t expected = 0;
    for (const Case& c : cases) {
        // Each datagram's contents are seeded by its own size, so a mix-up between datagrams shows
        // in the byte comparison.
        std::vector<uint8_t> d = Bytes(c.size, static_cast<uint8_t>(c.size));
        ASSERT_TRUE(SendUdp(peer, port, d.data(), d.size())) << c.size;
        if (c.delivered) {
            ++expected;
        }
    }
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(3) == expected; }));
    srv.Passes(5, 5);
    auto evs = srv.col.Of(3);
    ASSERT_EQ(evs.size(), expected);
    size_t k = 0;
    for (const Case& c : cases) {
        if (!c.delivered) {
            continue;
        }
        const Event& e = evs[k];
        EXPECT_TRUE(e.wellFormed);
        EXPECT_EQ(e.transport, 1);
        EXPECT_EQ(e.localPort, port);
        EXPECT_EQ(e.portId, id);
        EXPECT_EQ(e.peer, "127.0.0.1");
        EXPECT_EQ(e.peerPort, peerPort);
        // Dropped datagrams use up no sequence numbers: the delivered ones are numbered 0 to 4 in
        // order.
        EXPECT_EQ(e.seq, static_cast<uint32_t>(k));
        EXPECT_EQ(e.data, Bytes(c.size, static_cast<uint8_t>(c.size))) << c.size;
        ++k;
    }
    EXPECT_TRUE(logs.Saw("TBX_F_NET_SELECT_DoUdpListenReadEvent datagram longer than 8192 bytes"));

    // Sending: pieces of at most 1460 bytes, then event 5 naming the peer.
    std::vector<uint8_t> out = Bytes(3000, 9);
    // After the length come priority 0, sequence 42 and the completion flag 1. The 4-byte tail
    // that follows asks for no completion.
    ASSERT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", peerPort, out.data(), 3000, 0, 42, 1, 0), 1);
    ASSERT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", peerPort, "tail", 4, 0, 43, 0, 0), 1);
    ASSERT_TRUE(srv.PumpUntil([&] { return TBX_F_NETCOM_QuerySendQueueSize(srv.p, id) == 0; }));
    std::vector<size_t> sizes;
    std::vector<uint8_t> all;
    // The 3000 bytes leave as 1460, 1460 and 80, and the tail follows as a fourth datagram of 4
    // bytes.
    for (int i = 0; i < 4; ++i) {
        // The buffer is larger than any datagram, so none is cut by the read.
        uint8_t buf[70000];
        ssize_t r = recv(peer, buf, sizeof buf, 0);
        ASSERT_GT(r, 0);
        sizes.push_back(static_cast<size_t>(r));
        all.insert(all.end(), buf, buf + r);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1460, 1460, 80, 4}));
    out.insert(out.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(all, out);
    // Only the node with sequence 42 asked for completion, so exactly one event 5 is expected.
    srv.Passes(2, 5);
    auto done = srv.col.Of(5);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].seq, 42u);
    EXPECT_EQ(done[0].transport, 1);
    EXPECT_EQ(done[0].peer, "127.0.0.1");
    EXPECT_EQ(done[0].peerPort, peerPort);
    EXPECT_EQ(done[0].localPort, port);

    // Argument and kind checks.
    EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, nullptr, peerPort, "x", 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 0, "x", 1, 0, 0, 0, 0), 0);
    EXPECT_TRUE(logs.Saw("TBX_F_NETCOM_SendUdpData in_pPeerIpaddr or in_usPeerPort is 0."));
    uint16_t tport = 0;
    uint32_t tid = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &tport, &tid), 1);
    // A TCP listener's id is rejected for a UDP send, and the UDP id is rejected for a TCP send
    // two lines below.
    EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, tid, "127.0.0.1", peerPort, "x", 1, 0, 0, 0, 0), 0);
    EXPECT_TRUE(logs.Saw("TBX_F_NETCOM_SendUdpData iSocketType error."));
    EXPECT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, id, "x", 1, 0, 0, 0), 0);
}

TEST(Netcom, ListenPortConflictsAndClosing) {
    Server srv;
    uint16_t tcp = 0, udp = 0;
    uint32_t tcpId = 0, udpId = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &tcp, &tcpId), 1);
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &udp, &udpId), 1);
    uint16_t p = tcp;
    EXPECT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &p, nullptr), 0); // TCP listener on it
    p = udp;
    EXPECT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &p, nullptr), 0); // already a UDP socket here
    p = tcp;
    EXPECT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &p, nullptr), 0);

    // Closing by port looks at the kind.
    EXPECT_EQ(TBX_F_NETCOM_CloseUdpListen(srv.p, tcp), 0);
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpListen(srv.p, udp), 0);
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpListen(srv.p, tcp), 1);
    EXPECT_EQ(TBX_F_NETCOM_CloseUdpListen(srv.p, udp), 1);
    // These sockets were already closed by port, so a close by their ids finds nothing.
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpListenByPortId(srv.p, tcpId), 0);
    EXPECT_EQ(TBX_F_NETCOM_CloseUdpListenByPortId(srv.p, udpId), 0);

    // The freed port can be listened on again; the slot comes back with a new id.
    p = tcp;
    uint32_t tcpId2 = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &p, &tcpId2), 1);
    EXPECT_EQ(p, tcp);
    // The reused slot keeps the low 16 bits but gets a new id, so the old id is rejected two lines
    // below.
    EXPECT_EQ(tcpId2 & 0xFFFFu, tcpId & 0xFFFFu);
    EXPECT_NE(tcpId2, tcpId);
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpListenByPortId(srv.p, tcpId), 0);
    EXPECT_EQ(TBX_F_NETCOM_CloseTcpListenByPortId(srv.p, tcpId2), 1);
    // A closed listener refuses connections.
    Fd c(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = Loopback(tcp);
    // Nothing listens on the port any more, so a loopback connect fails.
    EXPECT_NE(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

TEST(Netcom, BroadcastFlagFollowsTheSocket) {
    Server srv;
    uint16_t udp = 0, tcp = 0;
    uint32_t udpId = 0, tcpId = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &udp, &udpId), 1);
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &tcp, &tcpId), 1);
    // The broadcast flag applies only to UDP sockets: a TCP id is refused on set and reads back 0.
    EXPECT_EQ(TBX_F_NETCOM_GetBroadcastFlag(srv.p, udpId), 0);
    EXPECT_EQ(TBX_F_NETCOM_SetBroadcastFlag(srv.p, udpId, 1), 1);
    EXPECT_EQ(TBX_F_NETCOM_GetBroadcastFlag(srv.p, udpId), 1);
    EXPECT_EQ(TBX_F_NETCOM_SetBroadcastFlag(srv.p, tcpId, 1), 0);
    EXPECT_EQ(TBX_F_NETCOM_GetBroadcastFlag(srv.p, tcpId), 0);
    // With the flag on, a datagram to the loopback broadcast address is allowed.
    uint16_t peerPort = 0;
    Fd peer = UdpSocket(&peerPort);
    // The kernel refuses a broadcast destination unless SO_BROADCAST is set, so the completion
    // event with sequence 5 shows the flag reached the socket.
    ASSERT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, udpId, "127.255.255.255", peerPort, "b", 1, 0, 5, 1, 0), 1);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(5) == 1; }));
    EXPECT_EQ(TBX_F_NETCOM_SetBroadcastFlag(srv.p, udpId, 0), 1);
    EXPECT_EQ(TBX_F_NETCOM_GetBroadcastFlag(srv.p, udpId), 0);
}

// Order in which a stable sort by falling priority puts the nodes.
std::vector<int> ExpectedOrder(const std::vector<int>& prios) {
    std::vector<int> idx(prios.size());
    for (size_t i = 0; i < idx.size(); ++i) {
        idx[i] = static_cast<int>(i);
    }
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
        // Compares with > rather than subtracting, so the INT32_MIN and INT32_MAX case cannot
        // overflow.
        return prios[static_cast<size_t>(a)] > prios[static_cast<size_t>(b)];
    });
    return idx;
}

// Each node is the single byte 'A'+i with sequence i. Both the bytes on the wire and the
// completion order must follow the stable priority order.
TEST(Netcom, PriorityOrderOfQueuedNodes) {
    std::vector<std::vector<int>> cases = {
        {0, 5, 0}, {1, 2, 3, 4}, {4, 3, 2, 1}, {0, 0, 0}, {-1, 5, 0, 5, -1, 7}, {INT32_MIN, INT32_MAX, 0},
    };
    for (const auto& prios : cases) {
        Server srv;
        uint16_t port = 0;
        ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
        Fd client = TcpClient(port);
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
        uint32_t conn = srv.col.Of(1)[0].portId;
        // Everything is queued before any pass sends.
        for (size_t i = 0; i < prios.size(); ++i) {
            char tag[2] = {static_cast<char>('A' + i), 0};
            ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, tag, 1, prios[i], static_cast<uint32_t>(i), 1),
                      1);
        }
        // All completions are awaited before reading. The few one-byte nodes fit easily in the
        // client's buffers.
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(5) == prios.size(); }));
        std::vector<uint8_t> got = RecvExactly(client, prios.size());
        std::string want;
        std::vector<uint32_t> wantIds;
        for (int i : ExpectedOrder(prios)) {
            want += static_cast<char>('A' + i);
            wantIds.push_back(static_cast<uint32_t>(i));
        }
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
        std::vector<uint32_t> ids;
        for (const Event& e : srv.col.Of(5)) {
            ids.push_back(e.seq);
        }
        EXPECT_EQ(ids, wantIds);
    }
}

// A connection whose reader does not read, with the server's head node partly sent.
struct StalledConnection {
    Server srv;
    Fd client;
    uint32_t conn = 0;
    // Eight MiB is far more than the client's small receive buffer plus the socket send buffers
    // can take, so the node cannot leave at once.
    std::vector<uint8_t> big = Bytes(8 << 20, 1);

    bool Open() {
        uint16_t port = 0;
        if (!TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr)) {
            return false;
        }
        // Asks for a 4096-byte client buffer, so the connection soon stops taking bytes.
        client = TcpClient(port, 4096);
        if (!srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; })) {
            return false;
        }
        conn = srv.col.Of(1)[0].portId;
        if (!TBX_F_NETCOM_SendTcpData(srv.p, conn, big.data(), static_cast<int>(big.size()), 0, 1, 1)) {
            return false;
        }
        // Until the peer stops taking bytes: part of the node is out, the rest waits.
        int last = -1;
        // Passes run until the remaining byte count stays the same over 5 passes in a row, which
        // means the peer's window is full. Any change resets the count.
        for (int stable = 0; stable < 5;) {
            srv.Passes(1, 20);
            int left = TBX_F_NETCOM_StatSendQueueDataTotalLen(srv.p, -1, conn);
            stable = left == last ? stable + 1 : 0;
            last = left;
        }
        // The setup counts only when the node is partly out: some bytes left, but fewer than the
        // whole node.
        return last > 0 && last < static_cast<int>(big.size());
    }
    // Reads while the server runs, until in_ulWant bytes came or nothing more comes.
    std::vector<uint8_t> Drain(size_t in_ulWant) {
        std::vector<uint8_t> got;
        int idle = 0;
        std::vector<uint8_t> buf(65536);
        int big = 1 << 20; // reading now: no need to stay slow
        setsockopt(client, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        while (got.size() < in_ulWant || idle < 20) {
            // A 1 ms pass between reads keeps the server sending while the client drains.
            TBX_F_NETCOM_DoNetEvent(srv.p, 1);
            ssize_t r = recv(client, buf.data(), buf.size(), MSG_DONTWAIT);
            if (r > 0) {
                got.insert(got.end(), buf.data(), buf.data() + r);
                idle = 0;
            } else if (++idle > 3000) {
                break;
            }
        }
        return got;
    }
};

TEST(Netcom, PartlySentNodeStaysFirstAndSurvivesClear) {
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        StalledConnection s;
        ASSERT_TRUE(s.Open());
        // The byte count of the partly sent node before more nodes are added.
        int left = TBX_F_NETCOM_StatSendQueueDataTotalLen(s.srv.p, -1, s.conn);
        // A higher priority may not cut into the node already under way.
        ASSERT_EQ(TBX_F_NETCOM_SendTcpDataEx(s.srv.p, s.conn, "HIGH", 4, 7, 9, 2, 1), 1);
        // Both nodes use key 7. "HIGH" has priority 9 and sequence 2, and "low" has priority 0 and
        // sequence 3.
        ASSERT_EQ(TBX_F_NETCOM_SendTcpDataEx(s.srv.p, s.conn, "low", 3, 7, 0, 3, 1), 1);
        EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(s.srv.p, s.conn), 3);
        // The node from SendTcpData counts under key 0 and the two SendTcpDataEx nodes under key
        // 7. The byte totals split the same way: left under 0 and 4+3 under 7.
        EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSizeEx(s.srv.p, 7, s.conn), 2);
        EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSizeEx(s.srv.p, 0, s.conn), 1);
        EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(s.srv.p, -1, s.conn), left + 7);
        EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(s.srv.p, 7, s.conn), 7);
        EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(s.srv.p, 0, s.conn), left);
        std::vector<uint8_t> want = s.big;
        if (clear) {
            // Clearing drops the waiting nodes but keeps the head already under way, so one node
            // and its remaining bytes stay.
            ASSERT_EQ(TBX_F_NETCOM_ClearSendQueueData(s.srv.p, s.conn), 1);
            EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(s.srv.p, s.conn), 1);
            EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(s.srv.p, -1, s.conn), left);
        } else {
            // Without clearing, "HIGH" (priority 9) comes before "low", and both follow the whole
            // big node.
            want.insert(want.end(), {'H', 'I', 'G', 'H', 'l', 'o', 'w'});
        }
        std::vector<uint8_t> got = s.Drain(want.size());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        std::vector<uint32_t> ids;
        for (const Event& e : s.srv.col.Of(5)) {
            ids.push_back(e.seq);
        }
        // Only nodes that actually left report completion, so the cleared case sees sequence 1
        // alone.
        EXPECT_EQ(ids, (clear ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 2, 3}));
    }
}

TEST(Netcom, ClearBeforeAnythingWasSentDropsAll) {
    Server srv;
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
    Fd client = TcpClient(port);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
    uint32_t conn = srv.col.Of(1)[0].portId;
    ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "abc", 3, 0, 1, 1), 1);
    ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "def", 3, 0, 2, 1), 1);
    // No pass has run, so no node has started and clearing removes both.
    ASSERT_EQ(TBX_F_NETCOM_ClearSendQueueData(srv.p, conn), 1);
    EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, conn), 0);
    EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(srv.p, -1, conn), 0);
    srv.Passes(5, 5);
    char c;
    // With MSG_DONTWAIT, -1 shows no byte of the cleared nodes reached the client.
    EXPECT_EQ(recv(client, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(srv.col.CountOf(5), 0u);
    // The queue works on afterwards.
    ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, "g", 1, 0, 3, 1), 1);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(5) == 1; }));
    EXPECT_EQ(RecvExactly(client, 1), std::vector<uint8_t>{'g'});
}

TEST(Netcom, SlowReaderWithTinyBufferGetsEveryByteInOrder) {
    Server srv;
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
    Fd client = TcpClient(port, 2048);
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
    uint32_t conn = srv.col.Of(1)[0].portId;

    std::vector<uint8_t> want;
    // Sizes straddle 1460 and 8192 bytes and add up to 1155891 bytes, all pushed through a
    // 2048-byte client buffer in reads of at most 700 bytes.
    const size_t sizes[] = {1, 1459, 1460, 1461, 8192, 65536, 300000, 3, 777777, 2};
    uint32_t n = 0;
    for (size_t sz : sizes) {
        std::vector<uint8_t> d = Bytes(sz, static_cast<uint8_t>(n));
        ASSERT_EQ(TBX_F_NETCOM_SendTcpData(srv.p, conn, d.data(), static_cast<int>(d.size()), 0, n, 1), 1);
        want.insert(want.end(), d.begin(), d.end());
        ++n;
    }
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(700);
    int64_t end = TBX_F_THREAD_MonotonicMs() + 60000;
    // Each round runs one 1 ms pass, then one nonblocking read, bounded by 60 s in total.
    for (int i = 0; got.size() < want.size() && TBX_F_THREAD_MonotonicMs() < end; ++i) {
        TBX_F_NETCOM_DoNetEvent(srv.p, 1);
        ssize_t r = recv(client, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r > 0) {
            got.insert(got.end(), buf.data(), buf.data() + r);
        }
        // A 0.5 ms sleep every 64 rounds keeps the reader slower than the sender.
        if (i % 64 == 0) {
            usleep(500);
        }
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // All nodes have priority 0, so completions must come in queue order 0 to 9.
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(5) == n; }));
    std::vector<uint32_t> ids;
    for (const Event& e : srv.col.Of(5)) {
        ids.push_back(e.seq);
    }
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(ids[i], i);
    }
}

TEST(Netcom, ReceivingSwitchedOffHoldsDataUntilSwitchedOn) {
    Server srv;
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
    Fd client = TcpClient(port);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
    uint32_t conn = srv.col.Of(1)[0].portId;
    // With receiving off, the 100000 bytes wait in the kernel and no data event is made.
    ASSERT_EQ(TBX_F_NETCOM_SetRecvDataState(srv.p, conn, 0), 1);
    EXPECT_EQ(TBX_F_NETCOM_GetRecvDataState(srv.p, conn), 0);
    std::vector<uint8_t> d = Bytes(100000, 3);
    ASSERT_TRUE(SendAll(client, d.data(), d.size()));
    srv.Passes(10, 5);
    EXPECT_EQ(srv.col.CountOf(3), 0u);
    ASSERT_EQ(TBX_F_NETCOM_SetRecvDataState(srv.p, conn, 1), 1);
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.DataOf(conn).size() == d.size(); }));
    EXPECT_TRUE(srv.col.DataOf(conn) == d);
    auto evs = srv.col.Of(3);
    for (size_t i = 0; i < evs.size(); ++i) {
        EXPECT_EQ(evs[i].seq, i);
        // No data event exceeds 8192 bytes, so 100000 bytes take at least 13 events, numbered from
        // 0.
        EXPECT_LE(evs[i].dataLen, 8192);
    }
}

TEST(Netcom, UdpQueueDropsAtItsLimitAndReportsAtMostEveryTwoSeconds) {
    LogCapture logs;
    TBX_C_SYS_ManualClock clock;
    // The server gets the manual clock, so the 2-second report window can be stepped exactly.
    Server srv(0, &clock);
    uint16_t port = 0;
    uint32_t id = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, &id), 1);
    ASSERT_EQ(TBX_F_NETCOM_SetMaxSendBufferSize(srv.p, 65536), 1);
    EXPECT_EQ(TBX_F_NETCOM_GetMaxSendBufferSize(srv.p), 65536);
    // A negative limit is refused and the 65536-byte limit stays.
    EXPECT_EQ(TBX_F_NETCOM_SetMaxSendBufferSize(srv.p, -1), 0);
    std::vector<uint8_t> d(16384, 1);
    // No pass runs, so nothing leaves the queue.
    for (int i = 0; i < 4; ++i) {
        // Four 16384-byte datagrams fill the 65536-byte limit exactly.
        ASSERT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 9, d.data(), 16384, 0, 0, 0, 0), 1);
    }
    for (int i = 0; i < 3; ++i) {
        // Further datagrams are dropped, yet the call still returns 1. Only the first drop writes
        // the report.
        EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 9, d.data(), 16384, 0, 0, 0, 0), 1);
    }
    EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, id), 4);
    EXPECT_EQ(TBX_F_NETCOM_StatSendQueueDataTotalLen(srv.p, -1, id), 65536);
    std::string line = "The send cache is too large, lost udp packets, port: " + std::to_string(port) +
                       ", send cache size: 4 packets, 64 KB.";
    EXPECT_EQ(logs.Count(line), 1);
    // Only 1999 ms after the first report, so this drop stays silent.
    clock.Advance(1999);
    EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 9, d.data(), 16384, 0, 0, 0, 0), 1);
    EXPECT_EQ(logs.Count(line), 1);
    // 2100 ms have passed in all, which reaches the 2-second window, so this drop is reported
    // again.
    clock.Advance(101);
    EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 9, d.data(), 16384, 0, 0, 0, 0), 1);
    EXPECT_EQ(logs.Count(line), 2);
    EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, id), 4);
}

TEST(Netcom, UdpQueueDefaultLimitIsTenMebibytes) {
    LogCapture logs;
    Server srv;
    uint16_t port = 0;
    uint32_t id = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, &id), 1);
    std::vector<uint8_t> d(1 << 20, 2);
    // Ten 1 MiB datagrams fill the default 10 MiB limit, so the 1-byte eleventh is dropped while
    // the call still returns 1.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 9, d.data(), static_cast<int>(d.size()), 0,
                                           0, 0, 0),
                  1);
    }
    EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, id), 10);
    EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, id, "127.0.0.1", 9, "x", 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(TBX_F_NETCOM_QuerySendQueueSize(srv.p, id), 10);
    // From 1 MiB on the queue is reported, at most once per 2 s.
    std::string stat =
        "The send cache stat size, port: " + std::to_string(port) + ", send cache size: 1 packets, 1024 KB.";
    // The stat line appears when the queue first reaches 1 MiB. The test expects no second report,
    // so the loop must finish within the 2-second window.
    EXPECT_EQ(logs.Count(stat), 1);
    EXPECT_EQ(logs.Count("The send cache stat size"), 1);
}

TEST(Netcom, PortIdsCarryTheSlotAndChangeOnReuse) {
    LogCapture logs;
    Server srv;
    std::map<uint32_t, uint32_t> slotToId;
    for (int round = 0; round < 3; ++round) {
        uint16_t port = 0;
        uint32_t id = 0;
        ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, &id), 1);
        // With nothing else open, each round takes slot 0 again.
        EXPECT_EQ(id & 0xFFFFu, 0u); // the first free slot
        EXPECT_NE(id, 0u);
        if (round > 0) {
            EXPECT_NE(id, slotToId[0]);
            // The stale id no longer names anything.
            EXPECT_EQ(TBX_F_NETCOM_SendUdpData(srv.p, slotToId[0], "127.0.0.1", 9, "x", 1, 0, 0, 0, 0), 0);
        }
        slotToId[0] = id;
        ASSERT_EQ(TBX_F_NETCOM_CloseUdpListenByPortId(srv.p, id), 1);
    }
    EXPECT_TRUE(logs.Saw("TBX_F_NETCOM_SendUdpData dwPortId error."));
    // Ids of live sockets carry consecutive slots.
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) {
        uint16_t port = 0;
        uint32_t id = 0;
        ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, &id), 1);
        EXPECT_EQ(id & 0xFFFFu, static_cast<uint32_t>(i));
        ids.push_back(id);
    }
    // Closing slot 2 frees it, and the next listener takes that lowest free slot rather than slot
    // 5.
    ASSERT_EQ(TBX_F_NETCOM_CloseUdpListenByPortId(srv.p, ids[2]), 1);
    uint16_t port = 0;
    uint32_t id = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, &id), 1);
    EXPECT_EQ(id & 0xFFFFu, 2u);
}

TEST(Netcom, CallbackMayCloseItsSocketOrTheServer) {
    // Closing the socket whose data event is being delivered, and trying a nested pass.
    {
        Server srv;
        int nested = -1;
        // Inside a data callback, a nested pass must return 0, and closing the delivering
        // connection must be allowed.
        srv.col.hook = [&](const Event& e) {
            if (e.event == 3) {
                nested = TBX_F_NETCOM_DoNetEvent(srv.p, 0);
                TBX_F_NETCOM_CloseTcpConnect(srv.p, e.portId);
            }
            return 1;
        };
        uint16_t port = 0;
        ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
        Fd client = TcpClient(port);
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == 1; }));
        ASSERT_TRUE(SendAll(client, "bye", 3));
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(3) == 1; }));
        EXPECT_EQ(nested, 0);
        char c;
        // The owner's close ends the stream: the client reads end of file.
        EXPECT_EQ(recv(client, &c, 1, 0), 0);
        srv.Passes(5, 5);
        EXPECT_EQ(srv.col.CountOf(2), 0u); // closed by its owner: no event
    }
    // Closing the whole server from its callback: freed when the pass returns.
    {
        // Built directly rather than through Server, since its own callback closes it.
        Collector col;
        _TBX_S_NET_SELECT_MCSERVER_DATA* p =
            TBX_F_NETCOM_StartNetServerByNoThread(Collector::Callback, &col, 0);
        ASSERT_NE(p, nullptr);
        int closed = -1;
        col.hook = [&](const Event& e) {
            if (e.event == 1) {
                // Closes the server from inside the callback of the first accept event.
                closed = TBX_F_NETCOM_CloseNetServer(p);
            }
            return 1;
        };
        uint16_t port = 0;
        ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(p, &port, nullptr), 1);
        Fd a = TcpClient(port);
        Fd b = TcpClient(port);
        int64_t end = TBX_F_THREAD_MonotonicMs() + 10000;
        // Each pass waits at most 10 ms, and the loop gives up after 10 s.
        while (closed != 1 && TBX_F_THREAD_MonotonicMs() < end) {
            TBX_F_NETCOM_DoNetEvent(p, 10);
        }
        EXPECT_EQ(closed, 1);
        char c;
        // Closing the server also closed the accepted connection of client a.
        EXPECT_EQ(recv(a, &c, 1, 0), 0);
    }
}

// Raises the descriptor limit for the test's lifetime; false when the hard limit is too low.
class FdLimit {
  public:
    // Raises only the soft limit. It leaves ok_ false when a finite hard limit is below want, or
    // when setrlimit fails.
    explicit FdLimit(rlim_t want) {
        getrlimit(RLIMIT_NOFILE, &old_);
        if (old_.rlim_max != RLIM_INFINITY && old_.rlim_max < want) {
            return;
        }
        rlimit r = old_;
        r.rlim_cur = want;
        ok_ = setrlimit(RLIMIT_NOFILE, &r) == 0;
    }
    // Restores the original limits whether or not the raise succeeded.
    ~FdLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
    bool ok() const { return ok_; }
    rlim_t hard() const { return old_.rlim_max; }

  private:
    rlimit old_{};
    bool ok_ = false;
};

TEST(Netcom, ThousandTwentyFourSocketsOnHighDescriptors) {
    const int kFull = TBX_D_NETCOM_MAX_SOCKET_NUM;
    // Each connection needs a server and a client descriptor, plus the filler, e.g. 4696 when the
    // table holds 1024.
    FdLimit limit(4 * kFull + 600);
    if (!limit.ok()) {
        GTEST_SKIP() << "descriptor hard limit " << limit.hard() << " too low for " << 4 * kFull + 600;
    }
    // Fill the low descriptor numbers so every socket of the server lies above FD_SETSIZE.
    std::vector<Fd> filler;
    Fd devnull(open("/dev/null", O_RDONLY));
    ASSERT_GE(devnull.fd, 0);
    // Duplicates /dev/null until a descriptor reaches kFull + 100, so every descriptor opened
    // later has a higher number.
    while (true) {
        int fd = dup(devnull);
        ASSERT_GE(fd, 0);
        filler.emplace_back(fd);
        if (fd >= kFull + 100) {
            break;
        }
    }

    LogCapture logs;
    Server srv;
    // Echoes each data event back from inside the callback, using the port id as the sequence, so
    // each connection reports its own completion.
    srv.col.hook = [&](const Event& e) {
        if (e.event == 3) {
            // Echo from inside the callback, with the socket's own sequence number.
            TBX_F_NETCOM_SendTcpData(srv.p, e.portId, e.data.data(), static_cast<int>(e.data.size()), 0,
                                     e.portId, 1);
        }
        return 1;
    };
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(srv.p, &port, nullptr), 1);
    std::vector<Fd> clients;
    // One slot holds the listener, so kFull - 1 connections fill the table.
    for (int i = 0; i < kFull - 1; ++i) {
        Fd c = TcpClient(port);
        ASSERT_GE(c.fd, 0) << i;
        ASSERT_GE(c.fd, kFull); // the test's own sockets are high too
        clients.push_back(std::move(c));
        ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(1) == static_cast<size_t>(i + 1); })) << i;
    }
    // The table is full: a 1025th socket is refused.
    uint16_t udp = 0;
    EXPECT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &udp, nullptr), 0);
    EXPECT_TRUE(logs.Saw("TBX_F_NET_SELECT_MC_AddSocketId not idle pos."));
    {
        // The kernel completes the handshake, the server accepts and finds no free slot, so the
        // client reads end of file and no accept event is made.
        Fd extra = TcpClient(port);
        ASSERT_GE(extra.fd, 0);
        srv.Passes(5, 10);
        char c;
        EXPECT_EQ(recv(extra, &c, 1, 0), 0); // accepted, then closed for want of a slot
        EXPECT_EQ(srv.col.CountOf(1), static_cast<size_t>(kFull - 1));
    }
    // Every connection carries data both ways.
    for (size_t i = 0; i < clients.size(); ++i) {
        // The multiplier is odd, so the values are distinct modulo 2^32 and a reply sent on the
        // wrong connection would show.
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
        ASSERT_TRUE(SendAll(clients[i], &v, sizeof v));
    }
    // One echo completion per connection, allowed up to 60 s.
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(5) == clients.size(); }, 60000));
    for (size_t i = 0; i < clients.size(); ++i) {
        uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
        std::vector<uint8_t> got = RecvExactly(clients[i], 4);
        ASSERT_EQ(got.size(), 4u) << i;
        uint32_t back = 0;
        std::memcpy(&back, got.data(), 4);
        EXPECT_EQ(back, v) << i;
    }
    // Closing them all gives one close event each.
    clients.clear();
    ASSERT_TRUE(srv.PumpUntil([&] { return srv.col.CountOf(2) == static_cast<size_t>(kFull - 1); }, 60000));
    srv.Passes(5, 5);
    EXPECT_EQ(srv.col.CountOf(2), static_cast<size_t>(kFull - 1));
}

TEST(Netcom, WakeUpEndsTheNextWaitAtOnce) {
    Server srv;
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, nullptr), 1);
    for (bool withSocket : {true, false}) {
        if (!withSocket) {
            // In the second round the listener is closed, so the wake-up must also work when the
            // pass has no sockets.
            ASSERT_EQ(TBX_F_NETCOM_CloseUdpListen(srv.p, port), 1);
        }
        // Two wake-ups before a pass fold into one: that pass returns at once, and the next waits
        // its full time.
        ASSERT_EQ(TBX_F_NETCOM_WakeUpNetEvent(srv.p), 1);
        ASSERT_EQ(TBX_F_NETCOM_WakeUpNetEvent(srv.p), 1);
        int64_t t0 = TBX_F_THREAD_MonotonicMs();
        EXPECT_EQ(TBX_F_NETCOM_DoNetEvent(srv.p, 20000), 1);
        EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 10000);
        // Consumed: the following wait runs its time.
        t0 = TBX_F_THREAD_MonotonicMs();
        EXPECT_EQ(TBX_F_NETCOM_DoNetEvent(srv.p, 60), 1);
        EXPECT_GE(TBX_F_THREAD_MonotonicMs() - t0, 55);
    }
}

} // namespace
