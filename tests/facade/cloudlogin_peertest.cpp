// The login as it runs outside the tests, with nothing short-cut: the bus logs in to the
// simulated cloud transfer server at the address the user gave and learns from it the
// authentication server, the simulated platform server, where the shared client then logs
// in and fetches the demo's tree. The run script starts the two servers this way.
#include "DEVEvizuv.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "client_peer_helper.h"
#include "facade_peer_support.h"

#include <gtest/gtest.h>

namespace {

::testing::Environment* const g_folders = ::testing::AddGlobalTestEnvironment(new facadetest::HomeFolders);

TEST(CloudLogin, TheBusLearnsThePlatformServerFromTheTransferServer) {
    facadetest::DemoPlatform platform;
    ASSERT_TRUE(platform.Start(clienttest::ClosedTcpPort()));
    ASSERT_TRUE(platform.StartTransfer());
    DEVEvizuv* client = DEVEvizuv::shareClient();
    EXPECT_EQ(platform.Login(/*viaCloud=*/true), 0) << client->lastErrorCode();
    EXPECT_EQ(client->fetchDeviceList(), 0);
    ASSERT_NE(client->deviceList(), nullptr);
    EXPECT_FALSE(client->deviceList()->empty());
    client->logout();
    TBX_F_MPI_MON_CLT_StopClient();
}

} // namespace
