// Against a peer written separately in python3 from the head's table (rudp_peer.py):
// real UDP on loopback, handshake, a stream echoed back byte for byte, close. The peer
// checks magic, size, checksum and marker of every datagram this module sends.
#include "rudp_harness.h"
#include "test_support.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_Thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace tbxrudp;

TEST(RudpPeer, StreamEchoedByIndependentPeer) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 missing";
    }
    TBX_F_LOG_SR_SetIfShowLog(0);
    const std::string cmd = "python3 " + tbxtest::SourceDir() + "/tests/rudp/rudp_peer.py";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    const uint16_t peerPort = static_cast<uint16_t>(std::stoi(line));

    SocketNode node;
    ASSERT_TRUE(node.Ok());
    uint32_t conn = 0;
    ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(node.Module(), 1, LoopbackIp(), peerPort, &conn));
    constexpr uint64_t kBytes = 300000;
    StreamPeer me(node.Module(), conn, kBytes, 77, [] { return TBX_F_THREAD_MonotonicMs(); });
    bool connected = false;
    auto onEvent = [&](SocketNode*, const Msg& m) {
        if (m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_RESULT && m.iValue == 0) {
            connected = true;
        }
        me.OnEvent(m);
    };
    ASSERT_TRUE(RunNodes(
        {&node}, onEvent, [&] { return connected; }, 10000));
    EXPECT_TRUE(RunNodes(
        {&node}, onEvent,
        [&] {
            me.Pump();
            return me.Received() >= kBytes;
        },
        30000));
    EXPECT_EQ(me.Received(), kBytes);
    EXPECT_EQ(me.RecvDigest(), me.SentDigest());

    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(node.Module(), conn));
    // The peer's acknowledgement of our FIN removes the connection.
    EXPECT_TRUE(RunNodes(
        {&node}, onEvent, [&] { return TBX_F_RB_UDP_QueryConnState(node.Module(), conn) < 0; }, 10000));
    std::string last;
    while (fgets(line, sizeof line, p) != nullptr) {
        last = line;
    }
    int status = pclose(p);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(last, "OK 300000 0\n");
}

} // namespace
