// The GZQH module against the simulated device over loopback sockets: live frames equal to
// ffmpeg's reading of the source (framemd5) with ffprobe's key flags, A-law byte for byte,
// the device's refusal and silence, PTZ packets as the device sees them, and a device that
// goes away while playing.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_GZQH_Protocol.h"
#include "TBX_TOOLS_Md5.h"
#include "module_harness.h"
#include "vendor_device_test.h"
#include "test_support.h"
#include "vendor_media.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using tbxharness::IsMedia;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kFrames = 30;

class GzqhDevice : public tbxharness::VendorDeviceTest {
  protected:
    static void SetUpTestSuite() { MakeMedia("gzqh_module_media", kFrames); }

    // Starts the device with the given switches and connects a camera to it.
    uint32_t Connect(const std::vector<std::string>& switches) {
        std::vector<std::string> args = {"--video", media_->h264, "--alaw", media_->alaw};
        args.insert(args.end(), switches.begin(), switches.end());
        uint32_t cam = 0;
        EXPECT_EQ(ConnectCamera(&module, TBX_D_VENDOR_ID_GZQH, StartDevice("gzqh_device.py", args), "admin",
                                "pw", 1, &cam),
                  0);
        return cam;
    }
    LoopbackBus::Reply Open(uint32_t cam) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        return bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 20000);
    }

    TBX_C_PVM_DP_GZQH_Protocol module;
};

TEST_F(GzqhDevice, LiveFramesAndAudioEqualTheSource) {
    const uint32_t cam = Connect({"--seed", "5"});
    EXPECT_EQ(Open(cam).result, 0);
    EXPECT_EQ(Line("VIDEO_START"), "VIDEO_START 01");
    EXPECT_EQ(Line("AUDIO_START"), "AUDIO_START 01");
    EXPECT_EQ(Line("STREAM_END"), "STREAM_END");
    // The last audio packet follows the last frame; wait for it.
    const size_t audioPackets = media_->alawBytes.size() / 160;
    auto count = [&](int type) {
        size_t n = 0;
        for (const UpMsg& e : bus.Events()) {
            n += IsMedia(e) && e.S32(28) == type ? 1 : 0;
        }
        return n;
    };
    for (int i = 0; i < 200 && (count(0) < kFrames || count(1) < audioPackets); ++i) {
        usleep(20000);
    }
    std::vector<uint8_t> audio;
    size_t frame = 0;
    for (const UpMsg& e : bus.Events()) {
        if (!IsMedia(e)) {
            continue;
        }
        std::vector<uint8_t> data(e.data.begin() + 92, e.data.end());
        if (e.S32(28) == 1) {
            EXPECT_EQ(e.S32(28 + 32), 26);
            EXPECT_EQ(e.S32(28 + 40), 8000);
            audio.insert(audio.end(), data.begin(), data.end());
            continue;
        }
        ASSERT_LT(frame, static_cast<size_t>(kFrames));
        EXPECT_EQ(tbxtest::Md5Hex(data), media_->md5[frame]) << "frame " << frame;
        EXPECT_EQ(e.S32(28 + 28), media_->key[frame] ? 1 : 2) << "frame " << frame;
        ++frame;
    }
    EXPECT_EQ(frame, static_cast<size_t>(kFrames));
    EXPECT_EQ(audio, media_->alawBytes);
}

TEST_F(GzqhDevice, JunkBeforeKeyFramesLosesOnlyWhatTheResyncSkips) {
    const uint32_t cam = Connect({"--junk", "--short-audio"});
    EXPECT_EQ(Open(cam).result, 0);
    EXPECT_EQ(Line("STREAM_END"), "STREAM_END");
    // The device has sent everything; wait until what the module hands up stops growing
    // (a loaded machine or ThreadSanitizer can take well over a few hundred ms).
    size_t seen = 0;
    for (int quiet = 0, i = 0; i < 300 && quiet < 3; ++i) {
        usleep(100000);
        size_t media = 0;
        for (const UpMsg& e : bus.Events()) {
            media += IsMedia(e) ? 1 : 0;
        }
        quiet = media == seen && media > 0 ? quiet + 1 : 0;
        seen = media;
    }
    // Every frame that does go up is a source frame, in order, with its key flag; audio cut
    // below its rate word never goes up.
    size_t next = 0;
    size_t frames = 0;
    for (const UpMsg& e : bus.Events()) {
        if (!IsMedia(e)) {
            continue;
        }
        ASSERT_EQ(e.S32(28), 0) << "short audio went up";
        const std::string md5 = tbxtest::Md5Hex(std::vector<uint8_t>(e.data.begin() + 92, e.data.end()));
        while (next < media_->md5.size() && media_->md5[next] != md5) {
            ++next;
        }
        ASSERT_LT(next, media_->md5.size());
        EXPECT_EQ(e.S32(28 + 28), media_->key[next] ? 1 : 2);
        ++next;
        ++frames;
    }
    EXPECT_GT(frames, 0u);
}

TEST_F(GzqhDevice, RefusalAndSilenceReachTheCaller) {
    const uint32_t cam = Connect({"--refuse", "7"});
    EXPECT_EQ(Open(cam).result, 7);
    bus.Stop();
    peer.Stop();
    const uint32_t cam2 = Connect({"--silent"});
    _TBX_S_PVM_OB_OPEN_REALPLAY o{cam2, 0, 0};
    EXPECT_EQ(bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 1500).callResult, 251);
}

TEST_F(GzqhDevice, PtzPacketsAsTheDeviceSeesThem) {
    const uint32_t cam = Connect({});
    struct Case {
        int cmd;
        std::vector<std::string> lines;
    } cases[] = {{23, {"CONTROL 4 4"}},
                 {24, {"CONTROL 1 4"}},
                 {21, {"CONTROL 1 4", "CONTROL 4 4"}},
                 {22, {"CONTROL 2 4", "CONTROL 5 4"}},
                 {0, {"CONTROL 0 4", "CONTROL 3 4"}}};
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{cam, c.cmd, 5, 0, 0};
        EXPECT_EQ(bus.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 20000).result, 0);
        for (const std::string& want : c.lines) {
            EXPECT_EQ(Line("CONTROL"), want) << c.cmd;
        }
    }
    // Nothing more came: the next line is the keep-alive or the close, never another control.
    bus.Stop();
    EXPECT_EQ(Line("CLOSED"), "CLOSED");
}

TEST_F(GzqhDevice, DeviceGoneWhilePlayingNotifiesAndFreesTheDevice) {
    const uint32_t cam = Connect({"--close-after", "5"});
    EXPECT_EQ(Open(cam).result, 0);
    std::optional<UpMsg> n =
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT; }, 20000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->S32(28), 1);
    EXPECT_EQ(n->CameraConnId(), cam);
}

} // namespace
