// Mapping slots are taken and freed under the server mutex: adds and deletes from several
// threads at once (beside the device-state list) leave a consistent table, every add either
// maps its port or fails without a slot, and the server ends with no mapping left.
#include "TBX_MPI_MON_DevNetPortServer.h"
#include "dnp_helper.h"
#include "loopback_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using dnptest::kWait;

TEST(ServerConcurrency, AddsAndDeletesFromSeveralThreads) {
    dnptest::Prepare();
    logintest::TransferPeer transfer;
    ASSERT_TRUE(transfer.ok());
    dnptest::Service echo;
    ASSERT_TRUE(echo.Start("echo"));
    _TBX_MPI_MON_DNP_MCSERVER_DATA* server =
        TBX_F_MPI_MON_DNP_CreateDevNetPortServer("127.0.0.1", transfer.port(), "vudozuv", "vudozuv");
    ASSERT_NE(server, nullptr);
    const int kThreads = 4;
    const int kRounds = 6;
    std::atomic<int> mapped{0};
    std::atomic<int> bad{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                unsigned short a = 0;
                unsigned short b = 0;
                const int ra =
                    TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", echo.port(), &a, kWait);
                const int rb =
                    TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", echo.port(), &b, kWait);
                for (int r : {ra, rb}) {
                    // Mapped, or the module refused the camera (another thread's delete may end
                    // the shared device record while this connect waits).
                    if (r == 0) {
                        mapped.fetch_add(1);
                    } else if (r < 63000) {
                        bad.fetch_add(1);
                    }
                }
                if (ra == 0) {
                    TBX_F_MPI_MON_DNP_DelPort(server, a);
                }
                if (rb == 0) {
                    TBX_F_MPI_MON_DNP_DelPort(server, b);
                }
            }
        });
    }
    std::thread states([&] {
        int state = 0;
        while (!done.load()) {
            TBX_F_MPI_MON_DNP_DevState_AddDev(server, "DEV-S");
            TBX_F_MPI_MON_DNP_DevState_GetDevState(server, "DEV-S", &state);
            TBX_F_MPI_MON_DNP_DevState_ClearList(server);
            TBX_F_MPI_MON_DNP_MapCount(server);
            TBX_F_MPI_MON_DNP_CheckSrvConnState(server);
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    done = true;
    states.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(mapped.load(), 0);
    EXPECT_EQ(TBX_F_MPI_MON_DNP_MapCount(server), 0);
    // Mappings left open by a thread are closed by the destroy.
    unsigned short a = 0;
    ASSERT_EQ(TBX_F_MPI_MON_DNP_AddPortByDestAddr(server, "", "127.0.0.1", echo.port(), &a, kWait), 0);
    TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(server);
    EXPECT_TRUE(dnptest::WaitFor([&] { return dnptest::Listeners(a).empty(); }));
}

} // namespace
