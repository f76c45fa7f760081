// End to end on a private Xvfb (run through tests/facade_media/with_xvfb.sh): the shared client
// logs in to the simulated platform server (peers/platform_server.py) serving the demo's device
// tree, whose DVR is the simulated HZXM device of peers/; the device streams an H.264 channel
// and an HEVC channel made by ffmpeg, from the middle of a group of pictures. The channels are
// played by the device ids of the tree the server returned, through the logged-in client
// record's own protocol bus with its HZXM module; one player and one view per channel.
// From the first IDR frame on (ffprobe's key_frame) every picture equals ffmpeg's own YUYV
// picture, and the still picture the view ends on is within 30 dB PSNR of ffmpeg's RGB.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "OpenDisplay.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "bus_helper.h"
#include "client_peer_helper.h"
#include "facade_peer_support.h"
#include "media_helper.h"
#include "test_support.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using facadetest::AuthIsEntry;
using facadetest::DemoPlatform;

constexpr int kFrames = 40;
constexpr int kGop = 10;
constexpr int kStartFrame = 5; // the device starts sending in the middle of the first group
constexpr int kWidth = 320;
constexpr int kHeight = 240;

void EnsureApp() {
    static int argc = 1;
    static char name[] = "facade_player_gltest";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

template <typename Pred> bool PumpUntil(Pred pred, double seconds = 60.0) {
    return mediatest::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            return pred();
        },
        seconds);
}

// ffprobe's key_frame flag of every decoded frame.
std::vector<bool> KeyFrames(const std::string& path) {
    std::string out;
    if (tbxtest::RunCommand("ffprobe -v error -show_entries frame=key_frame -of csv=p=0 '" + path + "'",
                            &out) != 0) {
        return {};
    }
    std::vector<bool> keys;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            keys.push_back(line[0] == '1');
        }
    }
    return keys;
}

// The md5 of every picture a player shows, taken on its decoder thread as the picture comes.
class Pictures : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer* player, uint64_t) override {
        KXPicturePtr p = player->currentPicture();
        std::lock_guard<std::mutex> guard(lock_);
        md5s_.push_back(p ? mediatest::Md5Hex(p->bytes.data(), p->bytes.size()) : std::string("none"));
    }
    std::vector<std::string> md5s() const {
        std::lock_guard<std::mutex> guard(lock_);
        return md5s_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::string> md5s_;
};

// The inner area of a view (inside the one-pixel inset) as packed R,G,B.
std::vector<uint8_t> Inner(OpenDisplay* view) {
    const QImage img = view->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> out;
    for (int y = 1; y < img.height() - 1; ++y) {
        const uchar* row = img.constScanLine(y);
        out.insert(out.end(), row + 3, row + 3 * (img.width() - 1));
    }
    return out;
}

struct Channel {
    const char* id; // the camera's device id in the demo tree
    int number;     // the device's channel: 0 H.264, 1 HEVC
    std::string path;
    size_t firstIdr = 0;           // ffprobe's first key frame at or after the device's start
    size_t expected = 0;           // pictures from it to the end
    std::vector<std::string> md5s; // ffmpeg's YUYV pictures
    std::vector<uint8_t> still;    // ffmpeg's RGB of the last picture
    std::unique_ptr<OpenDisplay> view;
    std::unique_ptr<KXSPlayer> player;
    Pictures pictures;
};

TEST(PlayerEndToEnd, ChannelsFromTheFirstIdrEqualFfmpeg) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "ffmpeg and python3 are needed";
    }
    EnsureApp();
    // Softened a little, as a camera's optics do, so that the 4:2:2 picture keeps 30 dB.
    const std::string h264 =
        mediatest::MakeStream("h264", "yuv420p", kWidth, kHeight, kFrames, kGop, "-vf gblur=sigma=1.5");
    const std::string hevc =
        mediatest::MakeStream("hevc", "yuv420p", kWidth, kHeight, kFrames, kGop, "-vf gblur=sigma=1.5");
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(hevc.empty());

    tbxtest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);

    bustest::Peer device;
    // The device's own password is the one the demo tree gives for it.
    const uint16_t port = device.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                                       {"--video", "0=" + h264, "--hevc", "1=" + hevc, "--start-frame",
                                        std::to_string(kStartFrame), "--width", std::to_string(kWidth),
                                        "--height", std::to_string(kHeight)});
    ASSERT_NE(port, 0);
    DemoPlatform platform;
    ASSERT_TRUE(platform.Start(port));

    // The application's start-up and login.
    clienttest::UseLoopbackNetwork();
    DEVEvizuv* client = DEVEvizuv::shareClient();
    ASSERT_EQ(client->initClient(), 0);
    clienttest::UseAuthAddrReader(&AuthIsEntry);
    client->setAddress("127.0.0.1");
    client->setPort(platform.port);
    client->setLanguage("English");
    client->setCustomFlag("macclient");
    client->setDeviceFlag("C02XK1ABJGH5");
    client->startServer();
    ASSERT_EQ(client->loginWithUser(platform.user, platform.password), 0);
    ASSERT_TRUE(client->isLoginOK());

    Channel channels[2];
    channels[0].id = "demo-dvr-1";
    channels[0].number = 0;
    channels[0].path = h264;
    channels[1].id = "demo-dvr-2";
    channels[1].number = 1;
    channels[1].path = hevc;
    for (Channel& c : channels) {
        SCOPED_TRACE(c.id);
        const std::vector<bool> keys = KeyFrames(c.path);
        ASSERT_EQ(keys.size(), static_cast<size_t>(kFrames));
        c.firstIdr = kStartFrame;
        while (c.firstIdr < keys.size() && !keys[c.firstIdr]) {
            ++c.firstIdr;
        }
        ASSERT_LT(c.firstIdr, keys.size());
        c.expected = kFrames - c.firstIdr;
        c.md5s = mediatest::FrameMd5s(c.path);
        ASSERT_EQ(c.md5s.size(), static_cast<size_t>(kFrames));
        c.still = mediatest::FfmpegRgb(c.path, kFrames - 1, kWidth, kHeight);
        ASSERT_EQ(c.still.size(), static_cast<size_t>(kWidth * kHeight * 3));
    }
    for (Channel& c : channels) {
        // The channel as the tree the server returned describes it: the device's address, its
        // filled-in port and the channel number.
        _TBX_S_MPI_MON_CAMERA_DEV_INFO dev{};
        ASSERT_EQ(TBX_F_MPI_MON_PR_QueryCameraDevInfo(client->client(), c.id, &dev), 1) << c.id;
        EXPECT_EQ(dev.dwVendorId, static_cast<uint32_t>(TBX_D_VENDOR_ID_HZXM));
        int vendor = 0, channel = -1, stream = -1;
        char devId[64], ip[64], devUser[64], devPwd[64];
        unsigned short devPort = 0;
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(dev.sConnParam, &vendor, devId, sizeof devId, ip,
                                                            sizeof ip, &devPort, devUser, sizeof devUser,
                                                            devPwd, sizeof devPwd, &channel, &stream),
                  1);
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_EQ(devPort, port);
        EXPECT_EQ(channel, c.number);
        c.view = std::make_unique<OpenDisplay>();
        c.view->resize(kWidth + 2, kHeight + 2);
        c.view->show();
        c.player = KXSPlayer::initWithDeviceId(c.id);
        ASSERT_NE(c.player, nullptr) << c.id;
        c.player->setStreamType(-1); // as the live view starts a window
        c.player->setOpenDisplay(c.view.get());
        c.player->setDelegate(&c.pictures);
    }
    const mediatest::DeliveryWatch watch;
    for (Channel& c : channels) {
        OpenDisplay* view = c.view.get();
        ASSERT_TRUE(PumpUntil([&] { return view->isValid(); }));
        c.player->start();
    }

    // Both channels play to their last picture before anything slow runs: once a device's clip
    // has ended, its camera reports no media after 15 s.
    for (Channel& c : channels) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(PumpUntil([&] { return c.pictures.md5s().size() >= c.expected; }))
            << c.pictures.md5s().size() << " pictures";
        EXPECT_EQ(c.player->playerState(), KXSPlayerStatePlaying);
    }
    for (Channel& c : channels) {
        SCOPED_TRACE(c.id);
        const std::vector<std::string> got = c.pictures.md5s();
        ASSERT_EQ(got.size(), c.expected);
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k], c.md5s[c.firstIdr + k])
                << "picture " << k << " (frame " << c.firstIdr + k << ")";
        }
    }

    for (Channel& c : channels) {
        SCOPED_TRACE(c.id);
        // The last picture reaches the view, then the still picture is compared.
        OpenDisplay* view = c.view.get();
        ASSERT_TRUE(PumpUntil([&] { return watch.caughtUp(view); }));
        const double psnr = mediatest::Psnr(Inner(c.view.get()), c.still);
        printf("%s: %.2f dB\n", c.id, psnr);
        EXPECT_GE(psnr, 30.0);
    }

    for (Channel& c : channels) {
        EXPECT_TRUE(c.player->stopUntilDone());
        EXPECT_EQ(c.player->pCamera(), nullptr);
        EXPECT_EQ(c.player->openDisplay(), nullptr);
        OpenDisplay* view = c.view.get();
        EXPECT_TRUE(PumpUntil([&] { return view->isCleared(); }));
        const std::vector<uint8_t> inner = Inner(view);
        EXPECT_EQ(std::count(inner.begin(), inner.end(), 0), static_cast<long>(inner.size())) << c.id;
    }
    EXPECT_EQ(client->logout(), 0);
    TBX_F_MPI_MON_CLT_StopClient();
    clienttest::UseAuthAddrReader(nullptr);
}

} // namespace
