// Record playback stopped or released while its start is still connecting to a device slow to
// answer the login (the simulated HZXM device with --login-delay-ms), from other threads as the
// playback controller's blocks do: the stop waits for the start task, so the camera is never
// destroyed under it and nothing is left running once the stop returns.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "bus_helper.h"
#include "facade_peer_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kChannel[] = "demo-dvr-1";

bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000) {
    return clienttest::WaitUntil(pred, timeoutMs);
}

class RecordConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 is needed";
        }
        static int argc = 1;
        static char name[] = "facade_player_record_concurrency_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        // Every device login is answered 1.5 s late: each connect of a new player waits.
        port_ = device_.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", {"--login-delay-ms", "1500"});
        ASSERT_NE(port_, 0);
        ASSERT_TRUE(platform_.Start(port_));
        ASSERT_EQ(platform_.Login(), 0);
        // A file the device lists, found by a search player of its own.
        std::unique_ptr<KXSPlayer> s = KXSPlayer::initWithDeviceId(kChannel);
        ASSERT_NE(s, nullptr);
        KXSDateTime from;
        from.year = 2024;
        from.month = 3;
        from.day = 5;
        KXSDateTime to = from;
        to.hour = 23;
        ASSERT_EQ(s->searchRecoreFile(from, to, 255), 0);
        ASSERT_TRUE(s->stopRecord());
        ASSERT_FALSE(s->recordFiles()->empty());
        file_ = *s->recordFiles()->front();
    }
    void TearDown() override {
        if (DEVEvizuv::shareClient()->isLoginOK()) {
            DEVEvizuv::shareClient()->logout();
        }
        TBX_F_MPI_MON_CLT_StopClient();
        clienttest::UseAuthAddrReader(nullptr);
    }
    size_t LoginsSeen() { return device_.LinesWith("LOGINWAIT ").size(); }

    facadetest::TempHome home_;
    bustest::Peer device_;
    uint16_t port_ = 0;
    facadetest::DemoPlatform platform_;
    KXSRecFile file_;
};

TEST_F(RecordConcurrency, StopDuringTheConnectWaitsForTheStart) {
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kChannel);
    ASSERT_NE(p, nullptr);
    const size_t logins = LoginsSeen();
    p->playRecord(file_);
    // The connect is under way: the device holds its login.
    ASSERT_TRUE(WaitFor([&] { return LoginsSeen() > logins; }));
    EXPECT_TRUE(p->isStarting());
    std::atomic<int32_t> states{0};
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        // The playback controller's timer reads the state meanwhile.
        while (reading.load()) {
            states.fetch_add(p->playerState() == KXSPlayerStateNoResponse ? 1 : 0);
            std::this_thread::yield();
        }
    });
    std::future<bool> stopped = std::async(std::launch::async, [&] { return p->stopRecord(); });
    EXPECT_TRUE(stopped.get());
    reading.store(false);
    reader.join();
    EXPECT_FALSE(p->isStarting());
    EXPECT_EQ(p->pCamera(), nullptr);
    EXPECT_FALSE(p->isDecoding());
    EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
    EXPECT_EQ(states.load(), 0);
}

TEST_F(RecordConcurrency, ReleaseDuringTheConnectWaitsForTheStart) {
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kChannel);
        ASSERT_NE(p, nullptr);
        const size_t logins = LoginsSeen();
        p->playRecord(file_);
        ASSERT_TRUE(WaitFor([&] { return LoginsSeen() > logins; }));
        // Released from another thread while the start task still uses the camera.
        std::thread([q = std::move(p)]() mutable { q.reset(); }).join();
    }
}

} // namespace
