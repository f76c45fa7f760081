// The HMCP module against the simulated device over loopback sockets: the login as the
// device checks it, live frames equal to ffmpeg's reading of the source (framemd5) for H.264
// and HEVC with their heads as the device sent them, two connects of one camera as two
// logins, the device's refusals, and a bad packet total that drops the connection.
#include "TBX_PVM_DP_HMCP_Protocol.h"
#include "module_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kFrames = 30;

struct Clip {
    std::string path;
    int codec;
    std::vector<std::string> md5; // ffmpeg's framemd5 of every decoded frame
};

// The md5 column of ffmpeg's framemd5 output for a raw stream file.
std::vector<std::string> FrameMd5(const std::string& format, const std::string& path) {
    std::string out;
    if (tbxtest::RunCommand(
            "ffmpeg -nostdin -v error -f " + format + " -i '" + path + "' -f framemd5 - 2>/dev/null", &out) !=
        0) {
        return {};
    }
    std::vector<std::string> md5;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') {
            md5.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return md5;
}

Clip MakeClip(bool hevc) {
    Clip c;
    c.codec = hevc ? 13 : 10;
    c.path = tbxtest::CacheDir() + (hevc ? "/hmcp_clip.hevc" : "/hmcp_clip.h264");
    const std::string enc = hevc ? "-c:v libx265 -x265-params keyint=10:bframes=0:log-level=error -f hevc"
                                 : "-c:v libx264 -g 10 -bf 0 -f h264";
    if (access(c.path.c_str(), R_OK) != 0) {
        tbxtest::RunCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
            std::to_string(kFrames) + " -pix_fmt yuv420p " + enc + " '" + c.path + ".tmp' && mv '" + c.path +
            ".tmp' '" + c.path + "'");
    }
    c.md5 = FrameMd5(hevc ? "hevc" : "h264", c.path);
    return c;
}

class HmcpDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg")) {
            GTEST_SKIP() << "ffmpeg is needed for the test media";
        }
    }
    void TearDown() override {
        bus.Stop();
        peer.Stop();
        EXPECT_EQ(bus.WrongThreadCalls(), 0);
    }
    void StartPeer(const Clip& clip, const std::vector<std::string>& switches) {
        std::vector<std::string> args = {"--video", clip.path, "--codec",    std::to_string(clip.codec),
                                         "--user",  "viewer",  "--password", "hm-pw-9"};
        args.insert(args.end(), switches.begin(), switches.end());
        port = peer.Start(tbxtest::SourceDir() + "/peers/hmcp_device.py", args);
        ASSERT_NE(port, 0);
        ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_HMCP), 1);
    }
    int Connect(uint32_t cam) {
        const tbxharness::Target t{.port = port, .user = "viewer", .pwd = "hm-pw-9", .ch = 3};
        return bus.Call(ORDER_CAMERA_CONNECT, tbxharness::ConnectBody(TBX_D_VENDOR_ID_HMCP, cam, t), 20000)
            .result;
    }
    int Open(uint32_t cam) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 1, 0};
        return bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 20000).result;
    }
    std::string Line(const std::string& prefix) {
        std::optional<std::string> l =
            peer.WaitLine([&](const std::string& s) { return s.rfind(prefix, 0) == 0; }, 20000);
        return l ? *l : "";
    }
    std::vector<UpMsg> WaitMedia(uint32_t cam, size_t frames) {
        std::vector<UpMsg> out;
        // A generous wait on a loaded machine; Events() may not be read inside WaitUntil.
        for (int i = 0; i < 1200 && out.size() < frames; ++i) {
            out.clear();
            for (const UpMsg& e : bus.Events()) {
                if (e.OrderCode() == ORDER_MEDIA_DATA && e.CameraConnId() == cam) {
                    out.push_back(e);
                }
            }
            if (out.size() < frames) {
                usleep(50000);
            }
        }
        return out;
    }

    TBX_C_PVM_DP_HMCP_Protocol module;
    LoopbackBus bus;
    PeerProcess peer;
    uint16_t port = 0;
};

TEST_F(HmcpDevice, LiveFramesEqualTheSourceWithTheirHeads) {
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        const Clip clip = MakeClip(hevc);
        ASSERT_EQ(clip.md5.size(), static_cast<size_t>(kFrames));
        StartPeer(clip, {"--seed", "7"});
        // The bus keeps its events across a restart: each pass has a camera id of its own.
        const uint32_t cam = hevc ? 0x00020002u : 0x00010001u;
        ASSERT_EQ(Connect(cam), 0);
        EXPECT_EQ(Line("LOGIN"), "LOGIN MATCH");
        ASSERT_EQ(Open(cam), 0);
        EXPECT_EQ(Line("OPEN"), "OPEN session=" + std::to_string(0x2468ACE0) + " ch=3 stream=1");
        const std::vector<UpMsg> media = WaitMedia(cam, kFrames);
        std::vector<uint8_t> stream;
        int keys = 0;
        for (size_t i = 0; i < media.size(); ++i) {
            const UpMsg& e = media[i];
            // The head as the device wrote it: video, its codec, the frame number, 320x240.
            EXPECT_EQ(e.S32(28), 0);
            EXPECT_EQ(e.U32(32), i);
            EXPECT_EQ(e.S32(36), clip.codec);
            EXPECT_EQ(e.S32(40), 320);
            EXPECT_EQ(e.S32(44), 240);
            EXPECT_EQ(e.S32(52), 25);
            keys += e.S32(56) == 1 ? 1 : 0;
            if (i == 0) {
                EXPECT_EQ(e.S32(56), 1); // key frame first
            }
            stream.insert(stream.end(), e.data.begin() + 92, e.data.end());
        }
        EXPECT_EQ(keys, kFrames / 10);
        const std::string got = tbxtest::CacheDir() + (hevc ? "/hmcp_got.hevc" : "/hmcp_got.h264");
        ASSERT_TRUE(tbxtest::WriteFile(got, stream));
        EXPECT_EQ(FrameMd5(hevc ? "hevc" : "h264", got), clip.md5);
        bus.Stop();
        peer.Stop();
    }
}

TEST_F(HmcpDevice, TwoConnectsTwoLoginsAndRefusals) {
    const Clip clip = MakeClip(false);
    StartPeer(clip, {});
    const uint32_t a = bus.NewCameraConnId();
    const uint32_t b = bus.NewCameraConnId();
    EXPECT_EQ(Connect(a), 0);
    EXPECT_EQ(Connect(b), 0);
    // The device's report of the second login may come after the connect answer.
    int logins = 0;
    EXPECT_TRUE(peer.WaitLine(
        [&](const std::string& l) { return l.rfind("LOGIN MATCH", 0) == 0 && ++logins == 2; }, 20000));
    EXPECT_EQ(peer.LinesWith("LOGIN MATCH").size(), 2u);
    EXPECT_EQ(module.TBX_F_PVM_HMCP_GetCameraNum(), 2);
    bus.Stop();
    peer.Stop();

    struct Case {
        std::vector<std::string> switches;
        int connect;
        int open;
    } cases[] = {{{"--refuse-login", "3"}, 4, -1}, {{"--refuse-open", "6"}, 0, 4}};
    for (const Case& c : cases) {
        StartPeer(clip, c.switches);
        const uint32_t cam = bus.NewCameraConnId();
        EXPECT_EQ(Connect(cam), c.connect);
        if (c.open >= 0) {
            EXPECT_EQ(Open(cam), c.open);
        }
        bus.Stop();
        peer.Stop();
    }
}

TEST_F(HmcpDevice, BadTotalDropsTheConnectionAndCloseAnswersAtOnce) {
    const Clip clip = MakeClip(false);
    StartPeer(clip, {"--bad-total", "0"});
    const uint32_t cam = bus.NewCameraConnId();
    ASSERT_EQ(Connect(cam), 0);
    ASSERT_EQ(Open(cam), 0);
    // The module closes its side; the device sees its connection end.
    EXPECT_EQ(Line("CLOSED"), "CLOSED");
    std::optional<UpMsg> notice =
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT; }, 20000);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->U32(28), 1u);
    _TBX_S_PVM_OB_CAMERA_ID close{cam};
    EXPECT_EQ(bus.Call(ORDER_CLOSE_REALPLAY, tbxharness::BodyBytes(close), 20000).result, 0);
    EXPECT_TRUE(peer.LinesWith("CLOSE ").empty());
}

} // namespace
