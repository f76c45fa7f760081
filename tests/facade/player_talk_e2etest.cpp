// Talk end to end: the shared client logs in to the simulated platform server
// (peers/platform_server.py) serving the demo's device tree, whose DVR is the simulated HZXM
// device of peers/; a player plays the DVR's first channel live and talks with the audio test
// backend (picked by the environment, as CI does) feeding two seconds of a 1000 Hz tone made
// by sox. The device writes the A-law it receives to a file; sox decodes it back to the tone.
#include "AudioBackend.h"
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_SYS_ByteOrder.h"
#include "bus_helper.h"
#include "client_peer_helper.h"
#include "facade_peer_support.h"
#include "media_helper.h"
#include "test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

using facadetest::AuthIsEntry;
using facadetest::DemoPlatform;
using facadetest::Quoted;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The demo's tree with the DVR's port filled in, served by the simulated platform server.
// sox's "Rough frequency" of an input; 0 when sox fails.
double RoughFrequency(const std::string& input) {
    std::string out;
    if (tbxtest::RunCommand("sox " + input + " -n stat 2>&1", &out) != 0) {
        return 0;
    }
    const size_t at = out.find("Rough   frequency:");
    return at == std::string::npos ? 0 : atof(out.c_str() + at + 18);
}

TEST(PlayerTalkEndToEnd, TheDeviceHearsTheTone) {
    if (!tbxtest::HaveProgram("sox") || !tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "sox, ffmpeg and python3 are needed";
    }
    tbxtest::TempDir dir;
    const std::string tone = dir.file("tone.raw");
    ASSERT_EQ(tbxtest::RunCommand("sox -n -r 8000 -b 16 -c 1 " + Quoted(tone) + " synth 2 sine 1000"), 0);
    const std::string heard = dir.file("heard.al");
    // The microphone plays the tone.
    static int argc = 1;
    static char name[] = "facade_player_talk_e2etest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static AudioTestBackend testBackend(tone);
    AudioBackend::setCurrent(&testBackend);
    AudioTestBackend* backend = &testBackend;

    const std::string h264 = mediatest::MakeStream("h264", "yuv420p", kWidth, kHeight, 40, 10);
    ASSERT_FALSE(h264.empty());
    tbxtest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    bustest::Peer device;
    // Paced so that the live play lasts through the talk.
    const uint16_t port = device.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                                       {"--video", "0=" + h264, "--width", std::to_string(kWidth), "--height",
                                        std::to_string(kHeight), "--pace-ms", "100", "--talk-out", heard});
    ASSERT_NE(port, 0);
    DemoPlatform platform;
    ASSERT_TRUE(platform.Start(port));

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

    std::unique_ptr<KXSPlayer> player = KXSPlayer::initWithDeviceId("demo-dvr-1");
    ASSERT_NE(player, nullptr);
    player->setStreamType(-1);
    // Talk before the live play is open is refused by the camera.
    EXPECT_EQ(player->startPPTTalk(), 107);
    EXPECT_EQ(backend->capturesOpened(), 0);
    player->start();
    ASSERT_TRUE(mediatest::WaitFor([&] { return player->playerState() == KXSPlayerStatePlaying; }, 30.0));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(player->startPPTTalk(), 0);
    EXPECT_EQ(player->talkState(), 1);
    // 2 s of tone: 72 whole blocks of 440 bytes, each 220 bytes of A-law at the device.
    const size_t blocks = 16000 * 2 / 440;
    ASSERT_TRUE(mediatest::WaitFor([&] { return device.LinesWith("TALKPKT ").size() >= blocks; }, 15.0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(player->stopPPTTalk(), 0);
    EXPECT_TRUE(device.WaitLine([](const std::string& l) { return l == "TALK Stop"; }, 10000).has_value());
    EXPECT_EQ(player->talkState(), 0);
    EXPECT_EQ(backend->capturesOpen(), 0);
    const std::vector<std::string> packets = device.LinesWith("TALKPKT ");
    EXPECT_EQ(packets.size(), blocks);
    for (const std::string& l : packets) {
        EXPECT_EQ(l, "TALKPKT 220"); // 440 bytes of PCM each
    }
    // About 36 a second.
    const double rate = static_cast<double>(packets.size()) / seconds;
    EXPECT_GT(rate, 30.0) << seconds << " s";
    EXPECT_LT(rate, 40.0) << seconds << " s";

    struct stat st {};
    ASSERT_EQ(stat(heard.c_str(), &st), 0);
    EXPECT_LE(16000 - st.st_size, 220) << st.st_size; // two seconds of A-law within one block
    EXPECT_GE(16000 - st.st_size, 0) << st.st_size;
    // sox's rough frequency of the heard A-law is that of the tone itself (sox estimates this
    // 1000 Hz sine at about 974 Hz), within 1 %.
    const double heardFreq = RoughFrequency("-t al -r 8000 -c 1 " + Quoted(heard));
    const double toneFreq = RoughFrequency("-t raw -r 8000 -e signed -b 16 -c 1 " + Quoted(tone));
    ASSERT_GT(toneFreq, 0);
    EXPECT_NEAR(heardFreq, toneFreq, toneFreq * 0.01);
    EXPECT_NEAR(heardFreq, 1000.0, 30.0);

    EXPECT_TRUE(player->stopUntilDone());
    EXPECT_EQ(client->logout(), 0);
    TBX_F_MPI_MON_CLT_StopClient();
    clienttest::UseAuthAddrReader(nullptr);
}

} // namespace
