// Real UDP sockets on loopback through the user-space impairment proxy (its own thread):
// streams both ways at once arrive byte-exact despite loss, duplication and reordering.
#include "rudp_proxy.h"
#include "rudp_test_util.h"

#include "TBX_SYS_Thread.h"

#include <gtest/gtest.h>

namespace {

using namespace tbxrudp;

TEST(RudpSocket, StreamsBothWaysThroughTheImpairmentProxy) {
    LogCapture quiet;
    SocketNode a;
    SocketNode b;
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    Impairment imp;
    imp.dLoss = 0.02;
    imp.dDuplicate = 0.01;
    imp.dReorder = 0.05;
    imp.iReorderMs = 3;
    imp.iDelayMs = 2;
    ImpairProxy proxy(b.Port(), imp, imp, 1234);
    ASSERT_TRUE(proxy.Ok());

    uint32_t ca = 0;
    uint32_t cb = 0;
    ASSERT_TRUE(TBX_F_RB_UDP_SetupLogicConnect(a.Module(), 1, LoopbackIp(), proxy.UdpPort(), &ca));
    constexpr uint64_t kBytes = 2 * 1024 * 1024;
    auto clock = [] { return TBX_F_THREAD_MonotonicMs(); };
    StreamPeer pa(a.Module(), ca, kBytes, 31, clock);
    std::unique_ptr<StreamPeer> pb;
    bool up = false;
    auto onEvent = [&](SocketNode* n, const Msg& m) {
        if (n == &b && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_REQU && !pb) {
            cb = m.dwConnId;
            pb = std::make_unique<StreamPeer>(b.Module(), cb, kBytes, 32, clock);
        } else if (n == &a && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_RESULT) {
            up = m.iValue == 0;
        } else if (n == &a) {
            pa.OnEvent(m);
        } else if (pb) {
            pb->OnEvent(m);
        }
    };
    ASSERT_TRUE(RunNodes(
        {&a, &b}, onEvent, [&] { return up && pb != nullptr; }, 10000));
    const bool done = RunNodes(
        {&a, &b}, onEvent,
        [&] {
            pa.Pump();
            pb->Pump();
            return pa.Received() == kBytes && pb->Received() == kBytes;
        },
        120000);
    ASSERT_TRUE(done) << "a got " << pa.Received() << ", b got " << pb->Received();
    EXPECT_EQ(pb->RecvDigest(), pa.SentDigest());
    EXPECT_EQ(pa.RecvDigest(), pb->SentDigest());
    EXPECT_GT(proxy.Dropped(), 0u);
    // B saw the proxy as its peer; an orderly close reaches it through the proxy as well.
    ASSERT_TRUE(TBX_F_RB_UDP_CloseLogicConnect(a.Module(), ca));
    EXPECT_TRUE(RunNodes(
        {&a, &b}, onEvent, [&] { return pb->Closed(); }, 30000));
    proxy.Stop();
}

} // namespace
