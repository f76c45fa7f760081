// Players stopped while their start is still connecting, from other threads, as the live
// view's blocks on the global queue do: a stop waits for the start, and once stopUntilDone says
// YES no camera and no decoder thread is left, whatever the start did meanwhile.
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_PVM_OrderBody.h"
#include "camera_support.h"
#include "player_helper.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace playertest;

namespace {

const char kDevice[] = "dev-player-2";

class PlayerConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        client_.info = camtest::ClientInfo(dev_.layer());
        client_.cached[kDevice] =
            camtest::DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, camtest::kVendor, camtest::DirectConnParam());
    }
    syntest::LogCapture log_;
    camtest::FakeDevice dev_;
    camtest::FakeClient client_;
    SharedClient shared_{client_};
};

TEST_F(PlayerConcurrency, StopWhileConnectingWaitsForTheStart) {
    dev_.Hold(ORDER_CAMERA_CONNECT);
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    p->start();
    EXPECT_EQ(p->playerState(), KXSPlayerStateConnecting);
    ASSERT_TRUE(dev_.WaitHeld(ORDER_CAMERA_CONNECT, 10000));

    std::future<bool> first = std::async(std::launch::async, [&] { return p->stopUntilDone(); });
    ASSERT_TRUE(WaitUntil([&] { return p->bStopping(); }));
    // A second stop while the first runs is refused at once.
    EXPECT_FALSE(p->stopUntilDone());
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // The connect succeeds after all: the start plays and starts its decoder, and the waiting
    // stop then stops all of it.
    dev_.Unhold(ORDER_CAMERA_CONNECT);
    dev_.AnswerHeld(ORDER_CAMERA_CONNECT, 0);
    EXPECT_TRUE(first.get());
    EXPECT_EQ(dev_.Count(ORDER_OPEN_REALPLAY), 1u);
    EXPECT_EQ(dev_.Count(ORDER_CLOSE_REALPLAY), 1u);
    EXPECT_EQ(dev_.Count(ORDER_CAMERA_DISCONNECT), 1u);
    EXPECT_EQ(p->pCamera(), nullptr);
    EXPECT_FALSE(p->isDecoding());
    EXPECT_FALSE(p->bStopping());
    EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
}

// A player released while its start is connecting waits for the start before it goes.
TEST_F(PlayerConcurrency, ReleaseWhileConnecting) {
    dev_.Hold(ORDER_CAMERA_CONNECT);
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kDevice);
    ASSERT_NE(p, nullptr);
    p->start();
    ASSERT_TRUE(dev_.WaitHeld(ORDER_CAMERA_CONNECT, 10000));
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dev_.Unhold(ORDER_CAMERA_CONNECT);
        dev_.AnswerHeld(ORDER_CAMERA_CONNECT, 0);
    });
    p.reset();
    answer.join();
    EXPECT_EQ(dev_.Count(ORDER_CAMERA_DISCONNECT), 1u);
}

// Players started and stopped from several threads while frames stream in and the state is
// read as the live view's timer reads it.
TEST_F(PlayerConcurrency, StartsStopsFramesAndStateReads) {
    std::atomic<bool> done{false};
    std::thread frames([&] {
        uint32_t n = 0;
        while (!done.load()) {
            const int type = n % 5 == 0 ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
            SendFrame(dev_, VideoHead(TBX_D_MON_CODEC_ID_H264, type, n++), {0, 0, 0, 1, 0x65, 1, 2, 3});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<KXSPlayer>> players;
        for (int i = 0; i < 4; ++i) {
            players.push_back(KXSPlayer::initWithDeviceId(kDevice));
            ASSERT_NE(players.back(), nullptr);
        }
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            while (reading.load()) {
                for (auto& p : players) {
                    const int32_t s = p->playerState();
                    EXPECT_TRUE(s == 0 || s == 1 || s == 2 || s == 4 || s == 5) << s;
                }
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> stoppers;
        for (size_t i = 0; i < players.size(); ++i) {
            players[i]->start();
            stoppers.emplace_back([&, i] {
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(i) * 3));
                EXPECT_TRUE(players[i]->stopUntilDone());
            });
        }
        for (auto& t : stoppers) {
            t.join();
        }
        reading.store(false);
        reader.join();
        for (auto& p : players) {
            EXPECT_EQ(p->pCamera(), nullptr);
            EXPECT_FALSE(p->isDecoding());
            EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
        }
    }
    done.store(true);
    frames.join();
}

} // namespace
