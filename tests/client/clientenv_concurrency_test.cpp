// The host's login against the re-login monitor: a login whose user lookup redirects
// replaces the record's platform connection, which the monitor's thread checks on every
// pass. The host's connect and login keep the monitor away from the connection while they
// replace it (run under ThreadSanitizer by the test script), and the monitor runs again
// once the login is over.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;

using clienttest::LastError;

TEST(ClientEnvMonitor, RedirectedHostLoginsDoNotRaceTheMonitor) {
    clienttest::UseLoopbackNetwork();
    // "bob" belongs to another server, named 127.0.0.1: his login moves the connection.
    PlatformServer server;
    ASSERT_TRUE(
        server.Start("{\"users\": {"
                     "\"alice\": {\"password\": \"pw-a\", \"nodes\": []},"
                     "\"bob\": {\"password\": \"pw-b\", \"belongs\": false, \"redirect\": \"127.0.0.1\","
                     " \"nodes\": []}}}"));
    FileEnv files;
    // Monitor passes back to back; the stepping clock makes each connection check due.
    clienttest::SteppingClock clock(1000);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    pClientEnvData->stRecordOpts.iLoginPassMs = 1;
    pClientEnvData->stRecordOpts.stClock = clock.Clock();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server.port(), 0, 0);
    ASSERT_NE(client, nullptr);
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = clienttest::LoginParams();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 1) << LastError();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client, "alice", "pw-a", "c-1", &params, nullptr), 1) << LastError();

    const char* const users[] = {"bob", "alice", "bob", "alice"};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const char* user = users[round];
        const char* pwd = user[0] == 'b' ? "pw-b" : "pw-a";
        ASSERT_NE(client->hSlpsThread, nullptr);
        // Every other round logs in again straight away, the others connect first.
        if (round % 2 == 1) {
            ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 1) << LastError();
        }
        ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client, user, pwd, "c-1", &params, nullptr), 1) << LastError();
        EXPECT_NE(client->dwLoginId.load(), 0u);
        EXPECT_NE(client->hSlpsThread, nullptr);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLoginStatus(client), TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN);
    }
    // A refused login leaves the monitor running as before.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client, "alice", "wrong", "c-1", &params, nullptr), 0);
    EXPECT_NE(client->hSlpsThread, nullptr);
    // The server reports a login before it answers, but its line may still be on the way.
    EXPECT_TRUE(server.WaitLogins(6));
    EXPECT_EQ(server.Logins().size(), 6u);

    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

} // namespace
