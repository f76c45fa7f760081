// A device that drops while its channel plays, end to end: the shared client logs in to the
// simulated platform server serving the demo's device tree, whose DVR is the simulated HZXM
// device of peers/, listening on a port of its own choosing. The device is ended while a
// player plays its first channel: the player reports a failed stream (not "playing", not "no
// response"), also once the frames queued before the drop are taken. A new player for the
// channel (what the live view starts in the failed window's place) fails while the device is
// away and plays once the device is back on the same port.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_Client.h"
#include "client_peer_helper.h"
#include "facade_peer_support.h"
#include "loopback_socket.h"
#include "media_helper.h"
#include "peer_process.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using facadetest::DemoPlatform;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Pictures a player has shown.
class Pictures : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer*, uint64_t) override { ++count; }
    std::atomic<size_t> count{0};
};

class Device {
  public:
    // Starts the device on the port (0: any); its port, 0 when it did not start.
    uint16_t Start(const std::string& clip, uint16_t port) {
        proc_ = std::make_unique<tbxtest::PeerProcess>();
        return tbxtest::PeerProcess::PortOf(
            proc_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                         {"--video", "0=" + clip, "--width", std::to_string(kWidth), "--height",
                          std::to_string(kHeight), "--pace-ms", "20", "--port", std::to_string(port)}));
    }
    void Kill() { proc_.reset(); }

  private:
    std::unique_ptr<tbxtest::PeerProcess> proc_;
};

// A player of the demo DVR's first channel, started.
std::unique_ptr<KXSPlayer> Play(Pictures* pictures) {
    std::unique_ptr<KXSPlayer> player = KXSPlayer::initWithDeviceId("demo-dvr-1");
    if (player) {
        player->setStreamType(-1);
        player->setDelegate(pictures);
        player->start();
    }
    return player;
}

TEST(PlayerDeviceDrop, ADroppedDeviceFailsTheStreamAndANewPlayerPlaysWhenItIsBack) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "ffmpeg and python3 are needed";
    }
    static int argc = 1;
    static char name[] = "facade_player_drop_e2etest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Long enough to play on until the test ends it.
    const std::string clip = mediatest::MakeStream("h264", "yuv420p", kWidth, kHeight, 750, 10);
    ASSERT_FALSE(clip.empty());
    facadetest::TempHome home;
    Device device;
    // A port that stays free while the device is away: it comes back there.
    const uint16_t port = device.Start(clip, tbxtest::PortOutsideEphemeralRange());
    ASSERT_NE(port, 0);
    DemoPlatform platform;
    ASSERT_TRUE(platform.Start(port));
    ASSERT_EQ(platform.Login(), 0);

    Pictures first;
    std::unique_ptr<KXSPlayer> player = Play(&first);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(mediatest::WaitFor([&] { return player->playerState() == KXSPlayerStatePlaying; }, 30.0));
    ASSERT_TRUE(mediatest::WaitFor([&] { return first.count.load() >= 5; }, 30.0));

    // The device goes away: its connection closes, the camera reports it, the stream fails.
    device.Kill();
    ASSERT_TRUE(mediatest::WaitFor([&] { return player->playerState() != KXSPlayerStatePlaying; }, 30.0));
    EXPECT_EQ(player->playerState(), KXSPlayerStateFailed);
    // Frames queued before the drop are decoded, and the state stays failed.
    TBX_I_MPI_MON_Camera* camera = player->pCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(mediatest::WaitFor(
        [&] { return camera->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO) == 0; },
        30.0));
    const size_t shown = first.count.load();
    EXPECT_TRUE(mediatest::WaitFor([&] { return first.count.load() == shown; }, 5.0));
    EXPECT_EQ(player->playerState(), KXSPlayerStateFailed);

    // A new player while the device is away: the connect fails.
    Pictures away;
    std::unique_ptr<KXSPlayer> retry = Play(&away);
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(mediatest::WaitFor([&] { return retry->playerState() == KXSPlayerStateFailed; }, 60.0))
        << retry->playerState();
    EXPECT_TRUE(retry->stopUntilDone());

    // Back on the same port: a new player plays, the old one stays failed until it is replaced.
    ASSERT_EQ(device.Start(clip, port), port);
    Pictures back;
    std::unique_ptr<KXSPlayer> again = Play(&back);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(mediatest::WaitFor([&] { return again->playerState() == KXSPlayerStatePlaying; }, 60.0))
        << again->playerState();
    EXPECT_TRUE(mediatest::WaitFor([&] { return back.count.load() >= 5; }, 30.0));
    EXPECT_EQ(player->playerState(), KXSPlayerStateFailed);

    EXPECT_TRUE(player->stopUntilDone());
    EXPECT_EQ(player->playerState(), KXSPlayerStateStopped);
    EXPECT_TRUE(again->stopUntilDone());
    DEVEvizuv::shareClient()->logout();
    TBX_F_MPI_MON_CLT_StopClient();
}

} // namespace
