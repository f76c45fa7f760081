// The platform connection replaced while host threads call through it, against the simulated
// platform server: the account's user lookup names another server (the same one on
// loopback), so every login of the re-login monitor moves the record to a new connection.
// A call that is under way when the monitor's login is moved finishes on the connection it
// started on, and the monitor's login waits for it; host threads that keep calling while the
// monitor logs in again and again (the server dropping every connection between the rounds)
// get their answers, and the replaced connections are closed. The monitor's intervals run
// on a stepped clock, its pauses shortened.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"
#include "peer_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

const char* const kPwd = "Redirect-pw-5";
constexpr uint32_t kVendorTable = 0x30210; // needs no login

// Alice's lookup names 127.0.0.1, not this server: every login moves the connection.
std::string Tree() {
    return "{\"users\": {\"alice\": {\"password\": \"" + std::string(kPwd) +
           "\", \"belongs\": false, \"redirect\": \"127.0.0.1\", \"nodes\": ["
           "{\"id\": 1, \"type\": 0, \"name\": \"Home\"}, "
           "{\"id\": 2, \"parent\": 1, \"type\": 3, \"vendor\": 2060, \"name\": \"Cam\", \"dev_id\": "
           "\"cam-2\", "
           "\"conn_mode\": 2, \"dev_type\": 1, \"conn\": \"" +
           clienttest::P2pConn("srid-2") + "\"}]}}}";
}

uint16_t g_authPort = 0;

int BusLoggedIn(_TBX_S_MPI_MON_CLIENT_DATA*) {
    return 2;
}

int BusAuthAddr(_TBX_S_MPI_MON_CLIENT_DATA*, char* addr, uint16_t* port) {
    strcpy(addr, "127.0.0.1");
    *port = g_authPort;
    return 1;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool VendorTable(_TBX_S_MPI_MON_CLIENT_DATA* client) {
    _TBX_S_MPI_MON_VENDOR_CONN_PARAM* table = nullptr;
    int count = 0;
    const int ok = TBX_F_MPI_MON_CLT_Vendor_QueryConnParamTable(client, &table, &count);
    TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(table, count);
    return ok == 1;
}

bool ConnParam(_TBX_S_MPI_MON_CLIENT_DATA* client) {
    int32_t mode = 0;
    int32_t type = 0;
    uint32_t vendor = 0;
    char conn[1024] = {};
    char text[128] = {};
    uint16_t value = 0;
    char addr[128] = {};
    uint16_t port = 0;
    return TBX_F_MPI_MON_CLT_QueryDevConnParam(client, "cam-2", &mode, &type, &vendor, conn, text, &value,
                                               addr, &port) == 1;
}

class Redirect : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(Tree()));
        g_authPort = server_.port();
        NewRecord();
    }
    void TearDown() override { rec_.reset(); }
    // A record as at a program start: the configuration file read, connected.
    void NewRecord() {
        rec_.reset();
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port(), 0,
                                        _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{.stClock = clock_.Clock(),
                                                                          .pfnBusState = BusLoggedIn,
                                                                          .pfnBusAuthAddr = BusAuthAddr,
                                                                          .iLoginPassMs = 20});
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(rec_->get(), server_.port()));
    }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    int Login() {
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        return TBX_F_MPI_MON_CLT_LoginEx(client(), "alice", kPwd, "client-1", &in, nullptr);
    }
    bool MonitorLoggedIn() {
        return client()->dwLoginId.load() != 0 &&
               client()->iSlpsState.load() == TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN;
    }
    int OpenConnections() {
        return static_cast<int>(tbxtest::ControlField(server_.Command("{\"cmd\": \"conns\"}"), "open"));
    }
    // Moves the clock on in steps, giving the monitor passes in between, until the
    // condition holds.
    bool StepUntil(const std::function<bool()>& cond, int64_t stepMs = 500, int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            if (cond()) {
                return true;
            }
            clock_.Advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return cond();
    }

    FileEnv files_;
    PlatformServer server_;
    TBX_C_SYS_ManualClock clock_;
    std::unique_ptr<Record> rec_;
};

TEST_F(Redirect, ACallUnderWayWhenTheMonitorsLoginMovesFinishesOnItsConnection) {
    // The first start logs in at the server (moved once) and leaves the caches.
    ASSERT_EQ(Login(), 1);
    ASSERT_TRUE(server_.WaitLogins(1));
    // The next start: the same login is answered from the caches and the monitor logs in at
    // the server at once, moving the connection, while a call of the host is under way on
    // the connection the start made.
    NewRecord();
    ASSERT_TRUE(clienttest::WaitUntil([&] { return OpenConnections() == 1; }))
        << "the first record's connections are closed";
    const int delayMs = 3000;
    server_.Command("{\"cmd\": \"set\", \"delay_ms\": {\"" + std::to_string(kVendorTable) +
                    "\": " + std::to_string(delayMs) + "}}");
    const size_t asked = server_.Received(kVendorTable).size();
    std::atomic<bool> answered{false};
    const int64_t askedAt = NowMs();
    std::thread host([&] { answered = VendorTable(client()); });
    ASSERT_TRUE(clienttest::WaitUntil([&] { return server_.Received(kVendorTable).size() > asked; }));
    ASSERT_EQ(Login(), 1);
    EXPECT_EQ(client()->dwIfLoginByCache, 1u);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return MonitorLoggedIn(); }, 30000));
    // The server answers the call no sooner than the delay after it came: a login that did
    // not wait for the call would be done well before.
    EXPECT_GE(NowMs() - askedAt, delayMs) << "the monitor's login waited for the call";
    host.join();
    EXPECT_TRUE(answered) << "the call finished on the connection it started on";
    EXPECT_EQ(server_.Logins().size(), 2u);
    // The replaced connection is closed; the host's next call goes over the new one.
    EXPECT_TRUE(clienttest::WaitUntil([&] { return OpenConnections() == 1; }));
    server_.Command("{\"cmd\": \"set\", \"delay_ms\": {}}");
    EXPECT_TRUE(VendorTable(client()));
    EXPECT_TRUE(ConnParam(client()));
}

TEST_F(Redirect, HostCallsGoOnWhileTheMonitorLogsInAgainAndAgain) {
    // A call caught by the server's close waits out its timeout, and the monitor's login
    // waits for it: a short one keeps the rounds short.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetWaitRespTimeout(client(), 2000), 1);
    ASSERT_EQ(Login(), 1);
    ASSERT_TRUE(server_.WaitLogins(1));
    // The host's calls take a while to be answered: whenever the connection moves, some are
    // under way on it.
    server_.Command("{\"cmd\": \"set\", \"delay_ms\": {\"" + std::to_string(kVendorTable) + "\": 300, \"" +
                    std::to_string(0x30301) + "\": 300}}");
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.emplace_back([&, i] {
            while (!stop.load()) {
                // Failures while the server has dropped the connection are expected; the
                // calls must neither crash nor hang.
                if (i == 0) {
                    VendorTable(client());
                } else if (i == 1) {
                    ConnParam(client());
                } else {
                    TBX_F_MPI_MON_CLT_GetLoginStatus(client());
                    ConnParam(client());
                }
                ++calls;
                // Without a connection a call fails at once: no busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    const int rounds = 4;
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE(r);
        const uint32_t before = client()->dwLoginId.load();
        server_.Command("{\"cmd\": \"close\"}");
        // The connection check sees it, the monitor reconnects, and its login moves the
        // connection again.
        ASSERT_TRUE(StepUntil([&] { return server_.Logins().size() >= static_cast<size_t>(r) + 2; }));
        ASSERT_TRUE(clienttest::WaitUntil(
            [&] { return MonitorLoggedIn() && client()->dwLoginId.load() != before; }, 30000));
    }
    const int during = calls.load();
    stop = true;
    for (std::thread& t : hosts) {
        t.join();
    }
    EXPECT_GT(during, rounds) << "the host kept calling";
    // Every round moved the connection: the lookups named another server each time.
    EXPECT_GE(server_.Received(0x3011D).size(), static_cast<size_t>(rounds) + 1);
    // The replaced connections are closed, and the host's calls get answers on the new one.
    server_.Command("{\"cmd\": \"set\", \"delay_ms\": {}}");
    EXPECT_TRUE(clienttest::WaitUntil([&] { return OpenConnections() == 1; }));
    EXPECT_TRUE(VendorTable(client()));
    EXPECT_TRUE(ConnParam(client()));
}

} // namespace
