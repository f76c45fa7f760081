/*
 * Tests the select-based socket server with threads: one with its own worker thread that puts
 * events in a receive queue, one whose callback runs on that thread while other threads queue
 * sends, and one without thread whose owner loop is woken by another thread. Events are parsed
 * from their raw byte layout by the helpers in netcom_support.h, not by the server's reader.
 */
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_SYS_FuncShare.h"

#include "netcom_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

using namespace netcomtest;

namespace {

TEST(NetcomThreaded, EventsReachTheReceiveQueueInOrder) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // No callback is given, so events go to the server's receive queue and are read with RecvData
    // and RecvDataEx.
    _TBX_S_NET_SELECT_MCSERVER_DATA* s = TBX_F_NETCOM_StartNetServer(0, 0, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(TBX_F_NETCOM_QueryRecvQueueSize(s), 0);
    EXPECT_NE(TBX_F_NETCOM_GetRecvHandle(s), nullptr);
    EXPECT_EQ(TBX_F_NETCOM_DoNetEvent(s, 0), 0); // the server's own thread makes the passes
    uint16_t port = 0;
    uint32_t id = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(s, &port, &id), 1);
    uint16_t peerPort = 0;
    Fd peer = UdpSocket(&peerPort);
    const int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
        // Datagram i has 1 + 7i bytes of pattern seeded by i, from 1 up to 1394 bytes for i = 199.
        std::vector<uint8_t> d = Bytes(static_cast<size_t>(1 + i * 7), static_cast<uint8_t>(i));
        ASSERT_TRUE(SendUdp(peer, port, d.data(), d.size()));
    }
    unsigned char* dyn = nullptr;
    int cap = 0;
    for (int i = 0; i < kCount; ++i) {
        std::vector<uint8_t> rec;
        if (i % 2 == 0) {
            unsigned char buf[TBX_D_NETCOM_MAX_EVENT_LEN];
            int len = sizeof buf;
            ASSERT_EQ(TBX_F_NETCOM_RecvData(s, buf, &len, 10000), 1) << i;
            rec.assign(buf, buf + len);
        } else {
            int len = 0;
            // RecvDataEx grows dyn as needed and reuses it across calls; it is released once after
            // the loop with ReleaseDataBuf.
            ASSERT_EQ(TBX_F_NETCOM_RecvDataEx(s, &dyn, &cap, &len, 10000), 1) << i;
            rec.assign(dyn, dyn + len);
        }
        Event e = ParseEvent(rec.data(), static_cast<int>(rec.size()));
        EXPECT_TRUE(e.wellFormed);
        EXPECT_EQ(e.event, 3);
        EXPECT_EQ(e.transport, 1);
        EXPECT_EQ(e.portId, id);
        EXPECT_EQ(e.peerPort, peerPort);
        // Sequence numbers start at 0 and follow arrival order, so event i must carry i.
        EXPECT_EQ(e.seq, static_cast<uint32_t>(i));
        EXPECT_EQ(e.data, Bytes(static_cast<size_t>(1 + i * 7), static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(TBX_F_NETCOM_ReleaseDataBuf(dyn), 1);
    EXPECT_EQ(TBX_F_NETCOM_QueryRecvQueueSize(s), 0);
    EXPECT_EQ(TBX_F_NETCOM_CloseNetServer(s), 1);
}

// Nodes queued from several threads at once each reach the peer whole, in each thread's
// order, while the server thread sends; the callback may call back into its server.
TEST(NetcomThreaded, ConcurrentSendersNeverInterleaveNodes) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    Collector col;
    _TBX_S_NET_SELECT_MCSERVER_DATA* s = TBX_F_NETCOM_StartNetServer(0, 0, Collector::Callback, &col);
    ASSERT_NE(s, nullptr);
    std::atomic<int> closeFromCallback{-1};
    col.hook = [&](const Event& e) {
        if (e.event == 3) {
            // Echo on the server thread, with its lock held.
            TBX_F_NETCOM_SendTcpData(s, e.portId, e.data.data(), static_cast<int>(e.data.size()), 100, 0, 0);
            closeFromCallback = TBX_F_NETCOM_CloseNetServer(s);
        }
        return 1;
    };
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartTcpListen(s, &port, nullptr), 1);
    // With an 8192-byte receive buffer and 1.8 MB to deliver, the client fills up fast and nodes
    // wait in the server's send queue while the senders keep adding.
    Fd client = TcpClient(port, 8192);
    ASSERT_GE(client.fd, 0);
    uint32_t conn = 0;
    // Waits up to 1000 × 10 ms for the accept event (type 1), whose port id is the connection to
    // send on.
    for (int i = 0; i < 1000 && conn == 0; ++i) {
        auto acc = col.Of(1);
        if (!acc.empty()) {
            conn = acc[0].portId;
        } else {
            TBX_F_SYS_Sleep(10);
        }
    }
    ASSERT_NE(conn, 0u);
    ASSERT_TRUE(SendAll(client, "echo", 4));
    std::vector<uint8_t> echo = RecvExactly(client, 4);
    EXPECT_EQ(std::string(echo.begin(), echo.end()), "echo");
    EXPECT_EQ(closeFromCallback.load(), 0); // the server thread cannot end itself

    const int kThreads = 4;
    const int kNodes = 150;
    const size_t kBody = 3000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int n = 0; n < kNodes; ++n) {
                std::vector<uint8_t> node(kBody);
                node[0] = static_cast<uint8_t>(t);
                node[1] = static_cast<uint8_t>(n);
                node[2] = static_cast<uint8_t>(n >> 8);
                for (size_t i = 3; i < kBody; ++i) {
                    node[i] = static_cast<uint8_t>(t * 31 + n + i);
                }
                EXPECT_EQ(TBX_F_NETCOM_SendTcpData(s, conn, node.data(), static_cast<int>(kBody), 0, 0, 0),
                          1);
                // The send queue size is read while other threads add to it; its value is not
                // checked.
                TBX_F_NETCOM_QuerySendQueueSize(s, conn);
            }
        });
    }
    std::vector<uint8_t> got = RecvExactly(client, kThreads * kNodes * kBody);
    for (auto& th : senders) {
        th.join();
    }
    ASSERT_EQ(got.size(), kThreads * kNodes * kBody);
    std::vector<int> next(kThreads, 0);
    // Each node is 3000 bytes: byte 0 is the thread, bytes 1 and 2 the node number low then high,
    // so any interleaving shows up as a wrong header or pattern at a node boundary.
    for (size_t off = 0; off < got.size(); off += kBody) {
        int t = got[off];
        ASSERT_LT(t, kThreads);
        int n = got[off + 1] | (got[off + 2] << 8);
        // Node numbers of each thread must arrive 0, 1, 2 and so on.
        ASSERT_EQ(n, next[static_cast<size_t>(t)]) << "thread " << t;
        ++next[static_cast<size_t>(t)];
        for (size_t i = 3; i < kBody; ++i) {
            // The pattern t*31 + n + i is cut to 8 bits, e.g. thread 1, node 2, byte 3 gives 36.
            ASSERT_EQ(got[off + i], static_cast<uint8_t>(t * 31 + n + i)) << off;
        }
    }
    EXPECT_EQ(TBX_F_NETCOM_CloseNetServer(s), 1);
}

// An owner loop of a server without thread, woken by another thread that posts work.
TEST(NetcomWakeUp, PostedWorkEndsTheWaitEarly) {
    Server srv;
    uint16_t port = 0;
    ASSERT_EQ(TBX_F_NETCOM_StartUdpListen(srv.p, &port, nullptr), 1);
    std::mutex m;
    std::deque<int> orders;
    const int kOrders = 50;
    std::thread poster([&] {
        for (int i = 0; i < kOrders; ++i) {
            // Orders are spaced 2 ms apart so most arrive while the owner is waiting in a pass.
            TBX_F_SYS_Sleep(2);
            {
                std::lock_guard<std::mutex> lock(m);
                orders.push_back(i);
            }
            TBX_F_NETCOM_WakeUpNetEvent(srv.p);
        }
    });
    int handled = 0;
    int64_t t0 = TBX_F_THREAD_MonotonicMs();
    while (handled < kOrders && TBX_F_THREAD_MonotonicMs() - t0 < 60000) {
        // Each pass may wait up to 5 s; WakeUpNetEvent ends the wait early so the orders are
        // handled at once, in the order posted.
        TBX_F_NETCOM_DoNetEvent(srv.p, 5000);
        std::lock_guard<std::mutex> lock(m);
        while (!orders.empty()) {
            EXPECT_EQ(orders.front(), handled);
            orders.pop_front();
            ++handled;
        }
    }
    poster.join();
    EXPECT_EQ(handled, kOrders);
    // Fifty passes of 5 s each would take minutes: the waits ended early.
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 30000);
}

} // namespace
