// The facade's device net-port client and free-space helper: every operation without a
// server, the whole use against the simulated transfer server and device behind the cloud
// (a second init replaces the first server and closes its relays), the account setting
// (never logged), and the free space of the home folder's file system.
#include "DeviceNetPortClient.h"
#include "KXMobileInfo.h"
#include "PFUserDefaults.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_DevNetPortServer.h"
#include "dnp_helper.h"
#include "loopback_socket.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using dnptest::kWait;

// The settings store and the log go to folders of the test.
class Facade : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static tbxtest::TempDir home;
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    }
    void TearDown() override {
        DeviceNetPortClient::deallocClient();
        KXMobileInfo::setStatReaderForTest(nullptr);
    }
};

TEST_F(Facade, WithoutAServerNothingReadsAsSuccess) {
    DeviceNetPortClient::deallocClient();
    EXPECT_EQ(DeviceNetPortClient::version(), "2.4.4.1");
    EXPECT_EQ(DeviceNetPortClient::clientStatus(), 0);
    uint16_t port = 7;
    EXPECT_EQ(DeviceNetPortClient::addPort("DEV-1", &port), 1);
    EXPECT_EQ(DeviceNetPortClient::addPortByChNo("DEV-1", 2, &port), 1);
    DeviceNetPortClient::delPort(port);
    DeviceNetPortClient::clearDeviceStatusList();
    EXPECT_FALSE(DeviceNetPortClient::addDeviceStatusAtSRID("DEV-1"));
    EXPECT_FALSE(DeviceNetPortClient::requQueryDeviceStatus());
    EXPECT_EQ(DeviceNetPortClient::deviceStatusAtSRID("DEV-1"), -1);
}

TEST_F(Facade, RelaysDevicesAndASecondInitReplacesTheServer) {
    if (!tbxtest::HaveProgram("curl")) {
        GTEST_SKIP() << "curl is needed";
    }
    dnptest::Prepare();
    logintest::TransferPeer transfer;
    ASSERT_TRUE(transfer.ok());
    tbxtest::TempDir web;
    const std::vector<uint8_t> file = tbxtest::PseudoRandomBytes(300000, 0xFACE);
    ASSERT_TRUE(tbxtest::WriteFile(web.file("f.bin"), file));
    dnptest::Service httpd;
    ASSERT_TRUE(httpd.Start("http", {"--file", web.file("f.bin")}));
    tbxtest::PeerProcess device;
    const uint16_t devPort =
        tbxtest::PeerProcess::PortOf(device.Start(tbxtest::SourceDir() + "/peers/p2p_device.py",
                                                  {"--target", "127.0.0.1:" + std::to_string(httpd.port())}));
    ASSERT_NE(devPort, 0);
    ASSERT_TRUE(transfer.Set(R"("dev_states": {"DEV-S1": 1}, "setup": {"dev_public": ["127.0.0.1", )" +
                             std::to_string(devPort) + R"(], "capability": 1})"));

    std::string all;
    auto drainLog = [&all] {
        char text[TBX_D_LOG_RECORD_SIZE];
        int level = 0;
        while (TBX_F_MPI_MON_DNP_GetLogData(sizeof text, &level, text, 0) == 1) {
            all += text;
            all += '\n';
        }
    };
    ASSERT_EQ(DeviceNetPortClient::initClientWithServerInfo("127.0.0.1", transfer.port()), 2);
    _TBX_MPI_MON_DNP_MCSERVER_DATA* first = DeviceNetPortClient::serverHandle();
    ASSERT_NE(first, nullptr);
    // The account is the setting's default, as user name and password.
    EXPECT_STREQ(first->sUserName, "vudozuv");
    EXPECT_STREQ(first->sPassword, "vudozuv");
    ASSERT_TRUE(dnptest::WaitFor([] { return DeviceNetPortClient::clientStatus() == 2; }));
    uint16_t port = 0;
    ASSERT_EQ(DeviceNetPortClient::addPort("DEV-F1", &port), 0);
    ASSERT_NE(port, 0);
    std::string out;
    const std::string got = web.file("got.bin");
    ASSERT_EQ(tbxtest::RunCommand("curl -sf --max-time 60 -o " + got +
                                  " http://127.0.0.1:" + std::to_string(port) + "/f.bin"),
              0);
    EXPECT_TRUE(tbxtest::ReadFile(got) == file);

    // A second init destroys the first server (and the log queue it made).
    drainLog();
    ASSERT_TRUE(tbxpf::UserDefaults::standardUserDefaults().setString(DeviceNetPortClient::kAccountKey,
                                                                      "other-acct"));
    ASSERT_EQ(DeviceNetPortClient::initClientWithServerInfo("127.0.0.1", transfer.port()), 2);
    EXPECT_TRUE(dnptest::WaitFor([&] { return dnptest::Listeners(port).empty(); }));
    ASSERT_NE(DeviceNetPortClient::serverHandle(), nullptr);
    EXPECT_STREQ(DeviceNetPortClient::serverHandle()->sUserName, "other-acct");
    ASSERT_TRUE(
        tbxpf::UserDefaults::standardUserDefaults().removeObjectForKey(DeviceNetPortClient::kAccountKey));

    // Device states.
    ASSERT_TRUE(dnptest::WaitFor([] { return DeviceNetPortClient::clientStatus() == 2; }));
    DeviceNetPortClient::clearDeviceStatusList();
    EXPECT_TRUE(DeviceNetPortClient::addDeviceStatusAtSRID("DEV-S1"));
    EXPECT_FALSE(DeviceNetPortClient::addDeviceStatusAtSRID(std::string(32, 'x')));
    EXPECT_TRUE(DeviceNetPortClient::requQueryDeviceStatus());
    EXPECT_EQ(DeviceNetPortClient::deviceStatusAtSRID("DEV-S1"), 1);
    EXPECT_EQ(DeviceNetPortClient::deviceStatusAtSRID("DEV-ABSENT"), -1);

    // Neither account text reached the log the core hands out.
    drainLog();
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(all.find("vudozuv"), std::string::npos);
    EXPECT_EQ(all.find("other-acct"), std::string::npos);
    DeviceNetPortClient::deallocClient();
    EXPECT_EQ(DeviceNetPortClient::serverHandle(), nullptr);
    EXPECT_EQ(DeviceNetPortClient::clientStatus(), 0);
}

// The free space is f_bavail x f_frsize of the home folder's file system, as python3's
// os.statvfs reads it (within what other programs write meanwhile).
TEST_F(Facade, FreeSpaceOfTheHomeFolderAsStatvfsGivesIt) {
    std::string py;
    ASSERT_EQ(tbxtest::RunCommand("python3 -c \"import os; s = os.statvfs(os.environ['HOME']); "
                                  "print(s.f_bavail * s.f_frsize)\"",
                                  &py),
              0);
    const double theirs = std::stod(py);
    const double ours = KXMobileInfo::freeDiskSpace();
    EXPECT_NEAR(ours, theirs, 64e6 + theirs * 1e-6);
    EXPECT_GT(ours, 0);
}

TEST_F(Facade, FreeSpaceNoneAtTheMinimum) {
    std::string seen;
    KXMobileInfo::setStatReaderForTest([&](const std::string& folder, uint64_t* bavail, uint64_t* frsize) {
        seen = folder;
        *bavail = 19500;
        *frsize = 1000;
        return true;
    });
    EXPECT_FLOAT_EQ(KXMobileInfo::freeDiskSpace(), 19.5e6f);
    EXPECT_EQ(seen, getenv("HOME"));
    struct Case {
        uint64_t bavail, frsize;
        bool none;
    } cases[] = {{19500, 1000, true},  {20500, 1000, false}, {4882, 4096, true},       {5005, 4096, false},
                 {20000, 1000, false}, {0, 4096, true},      {1ull << 40, 4096, false}};
    for (const Case& c : cases) {
        KXMobileInfo::setStatReaderForTest([c](const std::string&, uint64_t* bavail, uint64_t* frsize) {
            *bavail = c.bavail;
            *frsize = c.frsize;
            return true;
        });
        EXPECT_EQ(KXMobileInfo::freeDiskSpaceNone(), c.none) << c.bavail << " x " << c.frsize;
    }
    // An unreadable file system has nothing free.
    KXMobileInfo::setStatReaderForTest([](const std::string&, uint64_t*, uint64_t*) { return false; });
    EXPECT_EQ(KXMobileInfo::freeDiskSpace(), 0.0f);
    EXPECT_TRUE(KXMobileInfo::freeDiskSpaceLessThan(1));
    EXPECT_FALSE(KXMobileInfo::freeDiskSpaceLessThan(0));
}

} // namespace
