// The ALRS module against the simulated device over loopback sockets: the login packet as
// the device checks it, live frames equal to ffmpeg's reading of the source (framemd5) with
// ffprobe's key flags, A-law byte for byte, the device's refusals, PTZ packets as the device
// reads them, lost packets and junk on the media connection, and a media connection that
// goes away while playing.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_ALRS_Protocol.h"
#include "TBX_TOOLS_Md5.h"
#include "module_harness.h"
#include "vendor_device_test.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using tbxharness::IsMedia;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kFrames = 30;
constexpr size_t kAudioFrame = 320;

class AlrsDevice : public tbxharness::VendorDeviceTest {
  protected:
    static void SetUpTestSuite() { MakeMedia("alrs_module_media", kFrames); }

    // Starts the device with the given switches and connects a camera of channel 2 to it;
    // the connect answer's result.
    int Connect(const std::vector<std::string>& switches, uint32_t* out_cam) {
        std::vector<std::string> args = {"--video", media_->h264, "--alaw",     media_->alaw,
                                         "--user",  "viewer",     "--password", "al-pw-7"};
        args.insert(args.end(), switches.begin(), switches.end());
        const int result = ConnectCamera(&module, TBX_D_VENDOR_ID_ALRS, StartDevice("alrs_device.py", args),
                                         "viewer", "al-pw-7", 2, out_cam);
        EXPECT_EQ(Line("LOGIN"), "LOGIN MATCH");
        return result;
    }
    uint32_t Connect(const std::vector<std::string>& switches = {}) {
        uint32_t cam = 0;
        EXPECT_EQ(Connect(switches, &cam), 0);
        return cam;
    }
    int Open(uint32_t cam) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        return bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 20000).result;
    }
    // The media events of every camera.
    std::vector<UpMsg> WaitMedia(size_t video, size_t audio) {
        return VendorDeviceTest::WaitMedia(0, video, audio);
    }

    TBX_C_PVM_DP_ALRS_Protocol module;
};

TEST_F(AlrsDevice, LiveFramesAndAudioEqualTheSource) {
    const uint32_t cam = Connect({"--seed", "5"});
    EXPECT_EQ(Open(cam), 0);
    EXPECT_EQ(Line("PLAY"), "PLAY ch=2 stream=0 login=" + std::to_string(0x1234ABCD));
    EXPECT_EQ(Line("STREAM_END"), "STREAM_END");
    const std::vector<UpMsg> media = WaitMedia(kFrames, media_->alawBytes.size() / kAudioFrame);
    std::vector<int> want(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        want[i] = i;
    }
    EXPECT_EQ(VideoFrames(media), want);
    std::vector<uint8_t> audio;
    for (const UpMsg& e : media) {
        if (e.S32(28) == 1) {
            EXPECT_EQ(e.S32(28 + 32), 21);
            EXPECT_EQ(e.S32(28 + 36), 8);
            EXPECT_EQ(e.S32(28 + 40), 8000);
            EXPECT_EQ(e.S32(28 + 44), 1);
            audio.insert(audio.end(), e.data.begin() + 92, e.data.end());
        }
    }
    const size_t sent = media_->alawBytes.size() / kAudioFrame * kAudioFrame;
    EXPECT_EQ(audio, std::vector<uint8_t>(media_->alawBytes.begin(), media_->alawBytes.begin() + sent));
}

TEST_F(AlrsDevice, RefusalsReachTheCallerAsTheirCodes) {
    struct Case {
        std::vector<std::string> switches;
        int connect;
        int open;
    } cases[] = {
        {{"--refuse-login", "9"}, 9, -1}, {{"--short-login"}, 7, -1}, {{"--refuse-play", "5"}, 0, 5}};
    for (const Case& c : cases) {
        uint32_t cam = 0;
        EXPECT_EQ(Connect(c.switches, &cam), c.connect) << c.switches[0];
        if (c.open >= 0) {
            EXPECT_EQ(Open(cam), c.open) << c.switches[0];
        }
        bus.Stop();
        peer.Stop();
    }
}

TEST_F(AlrsDevice, PtzPacketsAsTheDeviceReadsThem) {
    const uint32_t cam = Connect();
    struct Case {
        int cmd;
        std::string line; // empty: nothing sent
    } cases[] = {{23, "PTZ code=3 stop=0 action=4 ch=2 head=ok"},
                 {0, "PTZ code=3 stop=1 action=1 ch=2 head=ok"},
                 {0, ""},
                 {13, "PTZ code=13 stop=0 action=2 ch=2 head=ok"},
                 {30, ""},
                 {0, "PTZ code=13 stop=1 action=1 ch=2 head=ok"}};
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{cam, c.cmd, 5, 0, 0};
        EXPECT_EQ(bus.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 20000).result, 0);
        if (!c.line.empty()) {
            EXPECT_EQ(Line("PTZ"), c.line) << c.cmd;
        }
    }
    // Nothing more came: the next line is a heartbeat or the close, never another PTZ.
    bus.Stop();
    EXPECT_EQ(Line("CLOSED"), "CLOSED order");
}

TEST_F(AlrsDevice, LostPacketsAndJunkDropFramesUntilTheNextKeyFrame) {
    ASSERT_FALSE(media_->key[3]);
    ASSERT_TRUE(media_->key[10]);
    ASSERT_TRUE(media_->key[20]);
    const uint32_t cam = Connect({"--junk-before", "3", "--skip-index", "10"});
    EXPECT_EQ(Open(cam), 0);
    EXPECT_EQ(Line("STREAM_END"), "STREAM_END");
    std::vector<int> want = {0, 1, 2};
    for (int i = 20; i < kFrames; ++i) {
        want.push_back(i);
    }
    EXPECT_EQ(VideoFrames(WaitMedia(want.size(), 0)), want);
}

TEST_F(AlrsDevice, MediaConnectionGoneWhilePlayingNotifies) {
    const uint32_t cam = Connect({"--close-after", "5"});
    EXPECT_EQ(Open(cam), 0);
    std::optional<UpMsg> n =
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT; }, 20000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->S32(28), 1);
    EXPECT_EQ(n->CameraConnId(), cam);
}

} // namespace
