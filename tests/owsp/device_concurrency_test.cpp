// The OWSP module against the simulated device over loopback sockets: the login packet as
// the device checks it, live frames equal to ffmpeg's reading of the source (framemd5) with
// ffprobe's key flags (also behind junk, short packets and a login answered by the first
// video record), the device's refusal and silence, PTZ packets as the device reads them and
// nothing else sent, and a device that goes away while playing.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_OWSP_Protocol.h"
#include "TBX_TOOLS_Md5.h"
#include "module_harness.h"
#include "vendor_device_test.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <algorithm>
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

class OwspDevice : public tbxharness::VendorDeviceTest {
  protected:
    static void SetUpTestSuite() { MakeMedia("owsp_module_media", kFrames); }

    // Starts the device with the given switches and connects a camera of channel 2 to it.
    uint32_t Connect(const std::vector<std::string>& switches = {}) {
        std::vector<std::string> args = {"--video", media_->h264, "--alaw",     media_->alaw,
                                         "--user",  "viewer",     "--password", "ow-pw-0123456789xyz"};
        args.insert(args.end(), switches.begin(), switches.end());
        uint32_t cam = 0;
        EXPECT_EQ(ConnectCamera(&module, TBX_D_VENDOR_ID_OWSP, StartDevice("owsp_device.py", args), "viewer",
                                "ow-pw-0123456789xyz", 2, &cam),
                  0);
        return cam;
    }
    LoopbackBus::Reply Open(uint32_t cam, int timeoutMs = 20000) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        return bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), timeoutMs);
    }
    // Waits until every source frame went up (or long enough), then the source frame numbers
    // of the video frames that went up from the event at index from on (-1: not a source
    // frame). The device sends H.264 video only.
    std::vector<int> VideoFrames(size_t from) {
        const std::vector<UpMsg> media = WaitMedia(0, kFrames, 0, from);
        for (const UpMsg& e : media) {
            EXPECT_EQ(e.S32(28), 0);
            EXPECT_EQ(e.S32(28 + 8), 10);
        }
        return VendorDeviceTest::VideoFrames(media);
    }

    TBX_C_PVM_DP_OWSP_Protocol module;
};

TEST_F(OwspDevice, LiveFramesEqualTheSource) {
    const std::vector<std::vector<std::string>> cases = {
        {"--seed", "5"}, {"--junk", "--short"}, {"--video-first", "--seed", "9"}};
    std::vector<int> want(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        want[i] = i;
    }
    for (const std::vector<std::string>& switches : cases) {
        const size_t from = bus.EventCount();
        const uint32_t cam = Connect(switches);
        EXPECT_EQ(Open(cam).result, 0) << switches[0];
        EXPECT_EQ(Line("LOGIN"), "LOGIN MATCH");
        EXPECT_EQ(Line("STREAM_END"), "STREAM_END");
        EXPECT_EQ(VideoFrames(from), want) << switches[0];
        bus.Stop();
        peer.Stop();
    }
}

TEST_F(OwspDevice, RefusalAndSilenceReachTheCaller) {
    const uint32_t cam = Connect({"--refuse", "3"});
    EXPECT_EQ(Open(cam).result, 1);
    bus.Stop();
    peer.Stop();
    const uint32_t cam2 = Connect({"--silent"});
    EXPECT_EQ(Open(cam2, 1500).callResult, 251);
}

TEST_F(OwspDevice, PtzPacketsAsTheDeviceReadsThemAndNothingElse) {
    const uint32_t cam = Connect();
    struct Case {
        int cmd;
        std::string line;
    } cases[] = {{23, "PTZ ch=2 code=11 head=ok"},
                 {0, "PTZ ch=2 code=0 head=ok"},
                 {29, "PTZ ch=2 code=15 head=ok"},
                 {26, "PTZ ch=2 code=0 head=ok"}};
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{cam, c.cmd, 5, 0, 0};
        EXPECT_EQ(bus.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 20000).result, 0);
        EXPECT_EQ(Line("PTZ"), c.line) << c.cmd;
    }
    // Nothing else came: the next line is the close.
    bus.Stop();
    std::optional<std::string> next = peer.ReadLine(20000);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "CLOSED");
}

TEST_F(OwspDevice, DeviceGoneWhilePlayingNotifies) {
    const uint32_t cam = Connect({"--close-after", "5"});
    EXPECT_EQ(Open(cam).result, 0);
    std::optional<UpMsg> n =
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT; }, 20000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->S32(28), 200);
    EXPECT_EQ(n->CameraConnId(), cam);
}

} // namespace
