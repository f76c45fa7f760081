// The OWSP module against the simulated device over loopback sockets: the login packet as
// the device checks it, live frames equal to ffmpeg's reading of the source (framemd5) with
// ffprobe's key flags (also behind junk, short packets and a login answered by the first
// video record), the device's refusal and silence, PTZ packets as the device reads them and
// nothing else sent, and a device that goes away while playing.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_OWSP_Protocol.h"
#include "TBX_TOOLS_Md5.h"
#include "module_harness.h"
#include "test_support.h"
#include "vendor_media.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kFrames = 30;

using tbxtest::Md5Hex;

using Media = tbxtest::VendorMedia;

bool IsMedia(const UpMsg& e) {
    return e.OrderCode() == ORDER_MEDIA_DATA;
}

class OwspDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (tbxtest::HaveProgram("ffmpeg") && tbxtest::HaveProgram("ffprobe")) {
            media_ = new Media(tbxtest::MakeVendorMedia("owsp_module_media", kFrames));
        }
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    void SetUp() override {
        if (media_ == nullptr) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed for the test media";
        }
        ASSERT_TRUE(media_->ok);
    }
    void TearDown() override {
        bus.Stop();
        EXPECT_EQ(bus.WrongThreadCalls(), 0);
    }

    // Starts the device with the given switches and connects a camera of channel 2 to it.
    uint32_t Connect(const std::vector<std::string>& switches = {}) {
        std::vector<std::string> args = {"--video", media_->h264, "--alaw",     media_->alaw,
                                         "--user",  "viewer",     "--password", "ow-pw-0123456789xyz"};
        args.insert(args.end(), switches.begin(), switches.end());
        const uint16_t port = peer.Start(tbxtest::SourceDir() + "/peers/owsp_device.py", args);
        EXPECT_NE(port, 0);
        EXPECT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_OWSP), 1);
        const uint32_t cam = bus.NewCameraConnId();
        _TBX_S_PVM_OB_CAMERA_CONNECT c{};
        c.dwCameraConnId = cam;
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_OWSP, "", "127.0.0.1", port,
                                                  "viewer", "ow-pw-0123456789xyz", 2, 0);
        EXPECT_EQ(bus.Call(ORDER_CAMERA_CONNECT, tbxharness::BodyBytes(c), 20000).result, 0);
        return cam;
    }
    LoopbackBus::Reply Open(uint32_t cam, int timeoutMs = 20000) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        return bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), timeoutMs);
    }
    // The next peer line beginning with prefix.
    std::string Line(const std::string& prefix) {
        while (std::optional<std::string> l = peer.ReadLine(20000)) {
            if (l->rfind(prefix, 0) == 0) {
                return *l;
            }
        }
        return "";
    }
    // Waits until every source frame went up (or long enough), then the source frame numbers
    // of the video frames that went up from the event at index from on (-1: not a source
    // frame).
    std::vector<int> VideoFrames(size_t from) {
        auto events = [&] {
            std::vector<UpMsg> all = bus.Events();
            return std::vector<UpMsg>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
        };
        auto count = [&] {
            size_t n = 0;
            for (const UpMsg& e : events()) {
                n += IsMedia(e) ? 1 : 0;
            }
            return n;
        };
        for (int i = 0; i < 300 && count() < static_cast<size_t>(kFrames); ++i) {
            usleep(50000);
        }
        std::vector<int> out;
        for (const UpMsg& e : events()) {
            if (!IsMedia(e)) {
                continue;
            }
            EXPECT_EQ(e.S32(28), 0);
            EXPECT_EQ(e.S32(28 + 8), 10);
            const std::string md5 = Md5Hex(std::vector<uint8_t>(e.data.begin() + 92, e.data.end()));
            int n = -1;
            for (size_t i = 0; i < media_->md5.size(); ++i) {
                if (media_->md5[i] == md5) {
                    n = static_cast<int>(i);
                    EXPECT_EQ(e.S32(28 + 28), media_->key[i] ? 1 : 2) << "frame " << i;
                    break;
                }
            }
            out.push_back(n);
        }
        return out;
    }

    static Media* media_;
    TBX_C_PVM_DP_OWSP_Protocol module;
    LoopbackBus bus;
    PeerProcess peer;
};
Media* OwspDevice::media_ = nullptr;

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
