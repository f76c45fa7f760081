// The push activation values set by the host while the re-login monitor's sender builds
// activation bodies from them: every body the server gets carries one pair as it was set,
// never the first value of one pair with the second of another.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_MPI_MON_PushSetRequ.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

constexpr int kSends = 300;
constexpr int kApart = 100000; // the second value of each pair is the first plus this

TEST(PushActivate, EveryBodyCarriesOnePairAsTheHostSetIt) {
    clienttest::UseLoopbackNetwork();
    clienttest::FileEnv files;
    clienttest::PlatformServer server;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    ASSERT_TRUE(server.Start("{\"users\": {}}"));
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", server.port()), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server.port(), 0, 0);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ARM_ActivateUserPush(client, 0, kApart), 1);

    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (int i = 1; !stop.load(); ++i) {
            TBX_F_MPI_MON_CLT_ARM_ActivateUserPush(client, i, i + kApart);
        }
    });
    int sent = 0;
    for (int i = 0; i < kSends; ++i) {
        sent += TBX_F_MPI_MON_PR_ActivateUserPush(client);
    }
    stop = true;
    host.join();
    EXPECT_EQ(sent, kSends);

    // Every look asks the simulated server for all it holds, which costs it time a loaded
    // machine lacks: look seldom, and give it a minute to catch up.
    ASSERT_TRUE(tbxtest::WaitUntil(
        [&] { return server.Received(TBX_D_MPI_MON_FUNC_ACTIVATE_USER_PUSH).size() >= kSends; }, 60000, 200));
    for (const clienttest::PeerPacket& p : server.Received(TBX_D_MPI_MON_FUNC_ACTIVATE_USER_PUSH)) {
        ASSERT_EQ(p.body.size(), static_cast<size_t>(TBX_D_MPI_MON_ACTIVATE_USER_PUSH_BODY_SIZE));
        clienttest::Bytes b(0);
        b.b = p.body;
        EXPECT_EQ(b.get32(140), b.get32(136) + kApart);
    }
    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

} // namespace
