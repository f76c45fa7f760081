// The HZXM module on its own bus thread (LoopbackBus) against the simulated device of
// peers/hzxm_device.py over real loopback sockets: live H.264 and HEVC whose frames match
// ffmpeg's reading of the source, audio that matches ffmpeg's A-law decoding, logins and
// their failures, keep-alive both ways, PTZ, talk both ways, a thousand live views opened
// and closed, and the faults that must still answer every waiting order once.
#include "../protocols/fixture_helper.h"
#include "TBX_LOG_Server.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "module_helper.h"
#include "test_support.h"
#include "wire_helper.h"
#include "md5_hex.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using hzxmmod::kDevice;
using hzxmmod::kVendor;
using hzxmmod::Target;
using tbxharness::ConnectBody;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kWait = 30000; // generous: a loaded machine may be slow
constexpr int kFrames = 40;
constexpr int kStartFrame = 3; // the device starts sending here; the first key frame is 10
constexpr int kChunk = 320;    // A-law bytes after each video frame

// The module with a clock that the test can move forward.
class ClockModule : public TBX_C_PVM_DP_HZXM_Protocol {
  public:
    ClockModule() : TBX_C_PVM_DP_HZXM_Protocol(_TBX_S_SYS_CLOCK{&ClockModule::Clock, this}) {}
    ~ClockModule() override { TBX_F_PVM_UninitDevProtocolModule(); }
    std::atomic<int64_t> offset{0};
    // The device talk state of a camera; call it on the bus thread.
    int TalkState(uint32_t cam) {
        _TBX_S_PVM_DP_HZXM_CAMERA_DATA* c = TBX_F_PVM_HZXM_GetCameraDataByConnId(cam);
        return c != nullptr && DevAt(c->iDevPos) != nullptr ? DevAt(c->iDevPos)->iTalkFlowState : -1;
    }

  private:
    static int64_t Clock(void* user) {
        return TBX_F_THREAD_MonotonicMs() + static_cast<ClockModule*>(user)->offset.load();
    }
};

using tbxtest::Md5Hex;

struct FrameRef {
    size_t size;
    std::string md5;
};

// "stream, dts, pts, duration, size, hash" lines of ffmpeg's framemd5.
std::vector<FrameRef> ReadFrameMd5(const std::string& path) {
    std::vector<FrameRef> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) {
            const size_t a = cell.find_first_not_of(' ');
            f.push_back(a == std::string::npos ? "" : cell.substr(a));
        }
        if (f.size() >= 6) {
            out.push_back({static_cast<size_t>(std::stoul(f[4])), f[5]});
        }
    }
    return out;
}

// The test media, made once with ffmpeg.
struct Media {
    bool ok = false;
    bool hevc = false;
    std::string h264, h265, alaw;
    std::vector<FrameRef> h264Frames, h265Frames;
    std::vector<uint8_t> pcm; // ffmpeg's decoding of the A-law file
};

// Makes the files in folder dir; 1 when all of them were made.
bool MakeMediaFiles(const std::string& dir) {
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
                            std::to_string(kFrames) + " -pix_fmt yuv420p ";
    if (tbxtest::RunCommand(src + "-c:v libx264 -g 10 -bf 0 -f h264 " + dir + "/a.h264") != 0 ||
        tbxtest::RunCommand("ffmpeg -v error -y -i " + dir + "/a.h264 -c copy -f framemd5 " + dir +
                            "/a.h264.md5") != 0 ||
        tbxtest::RunCommand(
            "ffmpeg -v error -y -f lavfi -i anoisesrc=color=pink:sample_rate=8000:seed=7:amplitude=0.4 "
            "-t 2 -ac 1 -c:a pcm_alaw -f alaw " +
            dir + "/a.alaw") != 0 ||
        tbxtest::RunCommand("ffmpeg -v error -y -f alaw -ar 8000 -ac 1 -i " + dir +
                            "/a.alaw -f s16le -c:a pcm_s16le " + dir + "/a.alaw.pcm") != 0) {
        return false;
    }
    std::string encoders;
    tbxtest::RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null", &encoders);
    if (encoders.find("libx265") != std::string::npos &&
        tbxtest::RunCommand(src + "-c:v libx265 -x265-params log-level=error:keyint=10:bframes=0 -f hevc " +
                            dir + "/a.hevc") == 0) {
        tbxtest::RunCommand("ffmpeg -v error -y -i " + dir + "/a.hevc -c copy -f framemd5 " + dir +
                            "/a.hevc.md5");
    }
    return true;
}

// The media are made once into a folder of this process and moved into place whole, so
// that test programs running at the same time never read a half-written file.
Media MakeMedia() {
    Media m;
    const std::string dir = tbxtest::CacheDir() + "/hzxm_module_media";
    if (!std::filesystem::exists(dir + "/a.alaw.pcm")) {
        const std::string tmp = dir + ".tmp." + std::to_string(getpid());
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        if (MakeMediaFiles(tmp)) {
            std::error_code ec;
            std::filesystem::rename(tmp, dir, ec); // fails when another program was first
        }
        std::filesystem::remove_all(tmp);
    }
    m.h264 = dir + "/a.h264";
    m.h265 = dir + "/a.hevc";
    m.alaw = dir + "/a.alaw";
    m.h264Frames = ReadFrameMd5(m.h264 + ".md5");
    m.h265Frames = ReadFrameMd5(m.h265 + ".md5");
    m.hevc = m.h265Frames.size() == kFrames;
    m.pcm = tbxtest::ReadFile(m.alaw + ".pcm");
    m.ok = m.h264Frames.size() == kFrames && m.pcm.size() == 32000;
    return m;
}

class HzxmDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new Media(tbxtest::HaveProgram("ffmpeg") ? MakeMedia() : Media{});
        if (!media_->ok) {
            return;
        }
        peer_ = new PeerProcess;
        std::vector<std::string> args = {"--video1",   media_->h264,    "--alaw",
                                         media_->alaw, "--start-frame", std::to_string(kStartFrame)};
        if (media_->hevc) {
            args.push_back("--video2");
            args.push_back(media_->h265);
        }
        port_ = peer_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", args);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg")) {
            GTEST_SKIP() << "ffmpeg is needed for the test media";
        }
        ASSERT_TRUE(media_->ok) << "the test media could not be made";
        ASSERT_NE(port_, 0) << "the simulated device did not start";
        // Lines of earlier tests are not this test's.
        while (peer_->ReadLine(20)) {
        }
        ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_HZXM), 1);
    }
    void TearDown() override {
        bus.Stop();
        EXPECT_EQ(bus.WrongThreadCalls(), 0);
    }

    // The next peer line that begins with prefix (others are skipped); empty when none came.
    static std::string WaitLine(const std::string& prefix, int timeoutMs = kWait) {
        return hzxmmod::WaitPeerLine(*peer_, prefix, timeoutMs);
    }

    Target Device(const std::string& user, int ch, int stream = 0) const {
        Target t = kDevice;
        t.host = "127.0.0.1";
        t.port = port_;
        t.user = user;
        t.ch = ch;
        t.stream = stream;
        return t;
    }

    LoopbackBus::Reply Connect(uint32_t cam, const Target& t) {
        return bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(kVendor, cam, t), kWait);
    }
    static std::vector<uint8_t> Body(uint32_t cam, const std::vector<uint32_t>& words = {}) {
        Fix f(4 + 4 * words.size());
        f.u32(0, cam);
        for (size_t i = 0; i < words.size(); ++i) {
            f.u32(4 + 4 * i, words[i]);
        }
        return f.b;
    }

    // Answers to one transaction id so far.
    int AnswersTo(uint32_t transId) const {
        int n = 0;
        for (const UpMsg& r : bus.Responses()) {
            n += r.TransId() == transId;
        }
        return n;
    }

    // Waits until the bus holds at most n connections.
    bool WaitConnections(size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (std::chrono::steady_clock::now() < end) {
            if (bus.Connections().size() <= n) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static Media* media_;
    static PeerProcess* peer_;
    static uint16_t port_;
    ClockModule module; // declared before the bus: it outlives it
    LoopbackBus bus;
};

Media* HzxmDevice::media_ = nullptr;
PeerProcess* HzxmDevice::peer_ = nullptr;
uint16_t HzxmDevice::port_ = 0;

// Waits until pred holds (pred may call the bus: it runs on this thread, outside the bus's
// lock).
bool Poll(const std::function<bool()>& pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Video frames and audio bytes that went up for a camera.
struct Received {
    std::vector<std::vector<uint8_t>> video;
    std::vector<uint32_t> codecs;
    std::vector<uint8_t> audio;
};

Received ReceivedFor(const LoopbackBus& bus, uint32_t cam) {
    Received r;
    for (const UpMsg& e : bus.Events()) {
        if (e.OrderCode() != ORDER_MEDIA_DATA || e.CameraConnId() != cam || e.data.size() < 92) {
            continue;
        }
        if (e.U32(28) == TBX_D_MON_MEDIA_TYPE_VIDEO) {
            r.video.emplace_back(e.data.begin() + 92, e.data.end());
            r.codecs.push_back(e.U32(36));
        } else if (e.U32(28) == TBX_D_MON_MEDIA_TYPE_AUDIO) {
            EXPECT_EQ(e.U32(60), 30u) << "audio goes up as PCM";
            r.audio.insert(r.audio.end(), e.data.begin() + 92, e.data.end());
        }
    }
    return r;
}

TEST_F(HzxmDevice, LiveVideoFromTheFirstKeyFrameAndItsAudioMatchTheSource) {
    struct Case {
        int ch;
        const std::vector<FrameRef>* frames;
        uint32_t codec;
    };
    std::vector<Case> cases = {{1, &media_->h264Frames, TBX_D_MON_CODEC_ID_H264}};
    if (media_->hevc) {
        cases.push_back({2, &media_->h265Frames, TBX_D_MON_CODEC_ID_H265});
    } else {
        std::cout << "[ SKIPPED  ] HEVC: no libx265 encoder in this ffmpeg" << std::endl;
    }
    uint32_t cam = 0x60000001u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ch);
        ASSERT_EQ(Connect(++cam, Device("admin", c.ch)).result, 0);
        LoopbackBus::Reply open = bus.Call(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}), kWait);
        ASSERT_EQ(open.callResult, 0);
        ASSERT_EQ(open.result, 0);
        EXPECT_NE(WaitLine("CLAIM ch=" + std::to_string(c.ch)), "");
        EXPECT_NE(WaitLine("STREAMED ch=" + std::to_string(c.ch)), "");
        // From the first key frame (10) to the end, each frame whole and in order.
        const size_t expect = kFrames - 10;
        const uint32_t thisCam = cam;
        ASSERT_TRUE(Poll(
            [&] {
                size_t n = 0;
                for (const UpMsg& e : bus.Events()) {
                    n += e.OrderCode() == ORDER_MEDIA_DATA && e.CameraConnId() == thisCam && e.U32(28) == 0;
                }
                return n >= expect;
            },
            kWait))
            << "frames did not arrive";
        const Received r = ReceivedFor(bus, cam);
        ASSERT_EQ(r.video.size(), expect);
        for (size_t i = 0; i < expect; ++i) {
            const FrameRef& ref = (*c.frames)[10 + i];
            EXPECT_EQ(r.video[i].size(), ref.size) << "frame " << 10 + i;
            EXPECT_EQ(Md5Hex(r.video[i]), ref.md5) << "frame " << 10 + i;
            EXPECT_EQ(r.codecs[i], c.codec);
        }
        // The audio after each frame from the first key frame on: ffmpeg's decoding of it.
        const size_t from = 10 * kChunk * 2;
        ASSERT_EQ(r.audio.size(), expect * kChunk * 2);
        EXPECT_TRUE(std::equal(r.audio.begin(), r.audio.end(), media_->pcm.begin() + from));

        LoopbackBus::Reply close = bus.Call(ORDER_CLOSE_REALPLAY, Body(cam), kWait);
        EXPECT_EQ(close.result, 0);
        EXPECT_NE(WaitLine("STOP ch=" + std::to_string(c.ch)), "");
    }
}

// A device that starts the claimed stream before it answers the claim (user "eager": the
// first key frame and two more frames go out ahead of the answer). Those frames are kept for
// the answer, so the view still starts at the first key frame; after a switch to the other
// channel, the same holds there.
TEST_F(HzxmDevice, FramesAheadOfTheClaimAnswerAreKeptForIt) {
    const uint32_t cam = 0x61000001u;
    const size_t expect = kFrames - 10;
    auto videoCount = [&] {
        size_t n = 0;
        for (const UpMsg& e : bus.Events()) {
            n += e.OrderCode() == ORDER_MEDIA_DATA && e.CameraConnId() == cam && e.U32(28) == 0;
        }
        return n;
    };
    auto expectFrames = [&](const std::vector<std::vector<uint8_t>>& video, size_t from,
                            const std::vector<FrameRef>& frames) {
        ASSERT_EQ(video.size(), from + expect);
        for (size_t i = 0; i < expect; ++i) {
            EXPECT_EQ(Md5Hex(video[from + i]), frames[10 + i].md5) << "frame " << 10 + i;
        }
    };
    ASSERT_EQ(Connect(cam, Device("eager", 1)).result, 0);
    LoopbackBus::Reply open = bus.Call(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}), kWait);
    ASSERT_EQ(open.result, 0);
    EXPECT_NE(WaitLine("EAGER ch=1"), "");
    EXPECT_NE(WaitLine("STREAMED ch=1"), "");
    ASSERT_TRUE(Poll([&] { return videoCount() >= expect; }, kWait)) << "frames did not arrive";
    expectFrames(ReceivedFor(bus, cam).video, 0, media_->h264Frames);
    EXPECT_EQ(ReceivedFor(bus, cam).audio.size(), expect * kChunk * 2);
    if (!media_->hevc) {
        std::cout << "[ SKIPPED  ] the switch to HEVC: no libx265 encoder in this ffmpeg" << std::endl;
        return;
    }
    LoopbackBus::Reply sw = bus.Call(ORDER_SWITCH_CHANNEL, Body(cam, {2}), kWait);
    ASSERT_EQ(sw.result, 0);
    EXPECT_NE(WaitLine("EAGER ch=2"), "");
    EXPECT_NE(WaitLine("STREAMED ch=2"), "");
    ASSERT_TRUE(Poll([&] { return videoCount() >= 2 * expect; }, kWait)) << "frames did not arrive";
    const Received r = ReceivedFor(bus, cam);
    expectFrames(r.video, expect, media_->h265Frames);
    EXPECT_EQ(r.codecs.back(), static_cast<uint32_t>(TBX_D_MON_CODEC_ID_H265));
}

TEST_F(HzxmDevice, LoginsAndKeepAlive) {
    hzxmtest::LogCapture log;
    const struct {
        const char* user;
        const char* pwd;
        int result;
    } cases[] = {{"admin", "pw-3141", 0},
                 {"admin", "wrong", 2004},
                 {"nobody", "pw-3141", 2004},
                 {"locked", "pw-3141", 2003},
                 {"odd", "pw-3141", 1009}};
    uint32_t cam = 0x61000001u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        Target t = Device(c.user, 3);
        t.pwd = c.pwd;
        LoopbackBus::Reply r = Connect(++cam, t);
        ASSERT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, c.result);
    }
    // The device's own keep-alive was answered with its session.
    EXPECT_EQ(WaitLine("DEVKA"), "DEVKA ok");
    // Five seconds on, the module sends its keep-alive.
    module.offset += TBX_D_PVM_DP_HZXM_KEEPALIVE_SEND_MS;
    EXPECT_EQ(WaitLine("KEEPALIVE"), "KEEPALIVE");

    // A device that never answers the login: 1007 once the login's time is up.
    const uint32_t silent = ++cam;
    const uint32_t trans = bus.Send(ORDER_CAMERA_CONNECT, ConnectBody(kVendor, silent, Device("silent", 3)));
    EXPECT_NE(WaitLine("LOGIN silent"), "");
    module.offset += TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS;
    ASSERT_TRUE(Poll(
        [&] {
            for (const UpMsg& r : bus.Responses()) {
                if (r.TransId() == trans) {
                    return true;
                }
            }
            return false;
        },
        kWait));
    EXPECT_EQ(AnswersTo(trans), 1);
    for (const UpMsg& r : bus.Responses()) {
        if (r.TransId() == trans) {
            EXPECT_EQ(r.Result(), 1007);
        }
    }

    char fold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, "pw-3141");
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("pw-3141"), std::string::npos) << line;
        EXPECT_EQ(line.find(fold), std::string::npos) << line;
    }
}

TEST_F(HzxmDevice, PtzCommandsReachTheDeviceAsTheTableSays) {
    const uint32_t cam = 0x62000001u;
    ASSERT_EQ(Connect(cam, Device("admin", 3)).result, 0);
    const struct {
        int cmd;
        uint32_t p1, p3;
        const char* line; // null: nothing reaches the device
    } cases[] = {
        {21, 4, 0, "PTZ DirectionUp 3 4 65535 0"}, {0, 0, 0, "PTZ DirectionUp 3 4 -1 0"}, {0, 0, 0, nullptr},
        {29, 0, 0, "PTZ AutoPanOn 3 0 0 0"},       {0, 0, 0, "PTZ AutoPanOff 3 0 -1 0"},  {17, 1, 1, nullptr},
        {30, 2, 6, "PTZ AddTour 3 4 6 2"},         {39, 5, 0, "PTZ GotoPreset 3 1 5 0"},  {35, 1, 1, nullptr},
        {12, 7, 0, "PTZ ZoomWide 3 7 65535 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        LoopbackBus::Reply r =
            bus.Call(ORDER_PTZ, Body(cam, {static_cast<uint32_t>(c.cmd), c.p1, 0, c.p3}), kWait);
        ASSERT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, 0);
        if (c.line != nullptr) {
            // The next PTZ line is this command's: the ones that send nothing left none.
            EXPECT_EQ(WaitLine("PTZ"), c.line);
        }
    }
}

TEST_F(HzxmDevice, TalkCarriesALawBothWays) {
    const uint32_t cam = 0x63000001u;
    ASSERT_EQ(Connect(cam, Device("admin", 3)).result, 0);
    LoopbackBus::Reply r = bus.Call(ORDER_START_TALK, Body(cam, {22, 16000, 16, 0, 1}), kWait);
    ASSERT_EQ(r.callResult, 0);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(WaitLine("TALKCLAIM"), "TALKCLAIM G711_ALAW 128 8 8000");
    EXPECT_EQ(WaitLine("TALK "), "TALK Start");

    // The device's audio: ffmpeg's decoding of the whole file.
    const size_t want = media_->pcm.size();
    ASSERT_TRUE(Poll(
        [&] {
            size_t n = 0;
            for (const UpMsg& e : bus.Events()) {
                if (e.OrderCode() == ORDER_MEDIA_DATA && e.CameraConnId() == cam) {
                    n += e.data.size() - 92;
                }
            }
            return n >= want;
        },
        kWait));
    EXPECT_EQ(ReceivedFor(bus, cam).audio, media_->pcm);

    // The talk runs once the device's start reply is in.
    int state = -1;
    for (int i = 0; i < 1000 && state != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING; ++i) {
        bus.RunOnBusThread([&] { state = module.TalkState(cam); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(state, TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING);

    // The client's PCM in pieces of 640 bytes and one long piece that needs two packets;
    // the device gets exactly ffmpeg's A-law encoding of it.
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 5; ++i) {
        pcm.insert(pcm.end(), media_->pcm.begin(), media_->pcm.end());
    }
    size_t at = 0;
    for (int i = 0; i < 10; ++i, at += 640) {
        _TBX_S_PVM_OB_MEDIA_DATA m{};
        m.dwCameraConnId = cam;
        m.tFrameHead.iMediaType = 1;
        m.tFrameHead.iAudioCodecId = 30;
        m.pData = pcm.data() + at;
        m.iDataLen = 640;
        bus.Send(ORDER_MEDIA_DATA, tbxharness::BodyBytes(m));
    }
    _TBX_S_PVM_OB_MEDIA_DATA rest{};
    rest.dwCameraConnId = cam;
    rest.pData = pcm.data() + at;
    rest.iDataLen = static_cast<int32_t>(pcm.size() - at);
    ASSERT_GT(rest.iDataLen / 2, 65535);
    bus.Send(ORDER_MEDIA_DATA, tbxharness::BodyBytes(rest));
    tbxtest::TempDir tmp;
    ASSERT_TRUE(tbxtest::WriteFile(tmp.file("in.pcm"), pcm));
    ASSERT_EQ(tbxtest::RunCommand("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i " + tmp.file("in.pcm") +
                                  " -c:a pcm_alaw -f alaw " + tmp.file("out.alaw")),
              0);
    const std::vector<uint8_t> alaw = tbxtest::ReadFile(tmp.file("out.alaw"));
    ASSERT_EQ(alaw.size(), pcm.size() / 2);

    // Deleting the camera ends the talk: every connection goes, and the device counts
    // what it got.
    r = bus.Call(ORDER_CAMERA_DISCONNECT, Body(cam), kWait);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(WaitLine("TALKEND"), "TALKEND " + std::to_string(alaw.size()) + " " + Md5Hex(alaw));
    EXPECT_TRUE(WaitConnections(0));
}

TEST_F(HzxmDevice, AThousandLiveViewsOpenedAndClosedLeaveNoConnectionBehind) {
    const uint32_t cam = 0x64000001u;
    ASSERT_EQ(Connect(cam, Device("admin", 5)).result, 0);
    for (int i = 0; i < 1000; ++i) {
        LoopbackBus::Reply open = bus.Call(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}), kWait);
        ASSERT_EQ(open.callResult, 0) << "cycle " << i;
        ASSERT_EQ(open.result, 0) << "cycle " << i;
        LoopbackBus::Reply close = bus.Call(ORDER_CLOSE_REALPLAY, Body(cam), kWait);
        ASSERT_EQ(close.result, 0) << "cycle " << i;
        // The device's lines are read as they come, so that it never waits on its output.
        while (peer_->ReadLine(1)) {
        }
    }
    EXPECT_TRUE(WaitConnections(1)) << "only the command connection stays";
}

TEST_F(HzxmDevice, FaultsStillAnswerEveryWaitingOrderOnce) {
    uint32_t cam = 0x65000001u;
    // A claim the device never answers: a second open is refused at once and leaves the
    // first waiting; the first gets the time-out answer.
    ASSERT_EQ(Connect(cam, Device("admin", 7)).result, 0);
    const uint32_t first = bus.Send(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}));
    EXPECT_NE(WaitLine("CLAIM ch=7"), "");
    LoopbackBus::Reply second = bus.Call(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}), kWait);
    EXPECT_EQ(second.result, 3);
    EXPECT_EQ(AnswersTo(first), 0);
    module.offset += TBX_D_PVM_DP_HZXM_REALPLAY_WAIT_MS;
    ASSERT_TRUE(Poll(
        [&] {
            for (const UpMsg& r : bus.Responses()) {
                if (r.TransId() == first) {
                    return true;
                }
            }
            return false;
        },
        kWait));
    for (const UpMsg& r : bus.Responses()) {
        if (r.TransId() == first) {
            EXPECT_EQ(r.Result(), 1007);
        }
    }

    // A refused claim: 4.
    ASSERT_EQ(Connect(++cam, Device("admin", 8)).result, 0);
    EXPECT_EQ(bus.Call(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}), kWait).result, 4);

    // A media connection the device closes after the start: the open was answered 0, the
    // loss comes as a notice with reason 1.
    ASSERT_EQ(Connect(++cam, Device("admin", 9)).result, 0);
    EXPECT_EQ(bus.Call(ORDER_OPEN_REALPLAY, Body(cam, {0, 0}), kWait).result, 0);
    const uint32_t c9 = cam;
    EXPECT_TRUE(bus.WaitEvent(
        [&](const UpMsg& e) {
            return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == c9 && e.S32(28) == 1;
        },
        kWait));

    // A command connection the device closes: reason 200.
    ASSERT_EQ(Connect(++cam, Device("closer", 3)).result, 0);
    const uint32_t closer = cam;
    EXPECT_TRUE(bus.WaitEvent(
        [&](const UpMsg& e) {
            return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == closer && e.S32(28) == 200;
        },
        kWait));

    // Connects to a port where nobody listens: answered 1003 each, and no record stays
    // (more failures than the tables hold, then a connect that works).
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    const uint16_t deadPort = ntohs(a.sin_port);
    close(fd);
    for (int i = 0; i < 300; ++i) {
        Target t = Device("admin", 3);
        t.port = deadPort;
        LoopbackBus::Reply r = Connect(0x66000000u + static_cast<uint32_t>(i), t);
        ASSERT_EQ(r.callResult, 0) << i;
        ASSERT_EQ(r.result, 1003) << i;
    }
    EXPECT_EQ(Connect(0x67000001u, Device("admin", 3)).result, 0);
}

} // namespace
