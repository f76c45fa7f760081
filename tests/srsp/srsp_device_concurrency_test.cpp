// The SRSP module on its own bus thread against the simulated SRSP device
// (peers/srsp_device.py, one process for the whole program): live H.264 and HEVC checked
// frame by frame against ffmpeg's framemd5 of the source, A-law audio against ffmpeg's
// decoding, the login digest with and without the password fold, refused logins, a failed
// version consult, keep-alive (its loss drops the device without a notice), connections the
// device closes (the command connection alone: the stream goes on, a PTZ is refused 1005
// without a second login, and once heartbeats stop a new connect logs in afresh), garbage on
// the wire, channel switching, PTZ and video quality.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "device_concurrency_support.h"
#include "module_harness.h"
#include "srsp_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace {

using tbxharness::BodyBytes;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kTimeoutMs = 20000;
const char kUser[] = "admin";
const char kPwd[] = "Pass-Word-9";
const char kHost[] = "10.20.0.1";
constexpr uint16_t kPort = 5800;
constexpr uint32_t kModuleWord = 0x2A5A; // the 15-bit value the device sends

// ---------------------------------------------------------------------------------------
// Test media, made once with ffmpeg and kept in the build tree.

using srspdevtest::Clip;
using srspdevtest::LoadClip;
using srspdevtest::OnPath;
using srspdevtest::Run;

struct Media {
    bool ok = false;
    Clip h264, hevc;
    bool haveHevc = false;
    std::string alaw;
    std::vector<uint8_t> pcm; // ffmpeg's pcm_alaw decoding of the audio
};

// Test programs run side by side, each making the media it needs: one at a time under a
// lock, each file written under a name of its own and moved into place whole.
class CacheLock {
  public:
    explicit CacheLock(const std::string& path)
        : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX);
        }
    }
    ~CacheLock() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

  private:
    int fd_;
};

// Makes out with the command, which writes to the file named by {} (a private name).
bool MakeFile(const std::string& out, const std::string& command, bool quiet = false) {
    if (std::filesystem::exists(out)) {
        return true;
    }
    const std::string tmp = out + ".tmp" + std::to_string(getpid());
    std::string cmd = command;
    cmd.replace(cmd.find("{}"), 2, tmp);
    const int rc = tbxtest::RunCommand(cmd + " && mv " + tmp + " " + out);
    EXPECT_TRUE(quiet || rc == 0) << cmd;
    return rc == 0;
}

const Media& TestMedia() {
    static Media m = [] {
        Media r;
        const std::string dir = tbxtest::CacheDir() + "/srsp";
        std::filesystem::create_directories(dir);
        CacheLock lock(dir + "/.lock");
        const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
        const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -pix_fmt yuv420p";
        r.h264.path = dir + "/live.h264";
        r.hevc.path = dir + "/live.hevc";
        r.alaw = dir + "/live.alaw";
        const std::string pcm = dir + "/live.pcm";
        if (!MakeFile(r.h264.path, ff + src + " -c:v libx264 -bf 0 -g 10 -f h264 {}")) {
            return r;
        }
        r.haveHevc =
            MakeFile(r.hevc.path,
                     ff + src +
                         " -c:v libx265 -x265-params bframes=0:keyint=10:min-keyint=10:log-level=error"
                         " -f hevc {}",
                     true);
        if (!MakeFile(
                r.alaw,
                ff + "-f lavfi -i sine=frequency=440:duration=2 -ar 8000 -ac 1 -c:a pcm_alaw -f alaw {}") ||
            !MakeFile(pcm, ff + "-f alaw -ar 8000 -ac 1 -i " + r.alaw + " -f s16le -c:a pcm_s16le {}")) {
            return r;
        }
        if (!LoadClip(r.h264) || (r.haveHevc && !LoadClip(r.hevc))) {
            return r;
        }
        r.pcm = tbxtest::ReadFile(pcm);
        r.ok = !r.pcm.empty();
        return r;
    }();
    return m;
}

using tbxtest::Md5Hex;

// ---------------------------------------------------------------------------------------
// The module with a clock that the test can move on (monotonic time plus an offset).

class LiveModule : public TBX_C_PVM_DP_SRSP_Protocol {
  public:
    LiveModule() : TBX_C_PVM_DP_SRSP_Protocol(_TBX_S_SYS_CLOCK{&LiveModule::Clock, this}) {}
    ~LiveModule() override { TBX_F_PVM_UninitDevProtocolModule(); }
    std::atomic<int64_t> offset{0};
    int64_t Now() const { return TBX_F_PVM_DP_Now(); }
    // Bus thread only.
    int DevCount() const { return TBX_F_PVM_DP_GetDevNum(); }
    int ConnCount() const { return TBX_F_PVM_DP_GetLogicTcpConnNum(); }
    int64_t HeartbeatRecv() const {
        for (const auto* d : m_pDevData) {
            if (d != nullptr) {
                return d->llLastKeepAliveTime;
            }
        }
        return -1;
    }

  private:
    static int64_t Clock(void* user) {
        return TBX_F_THREAD_MonotonicMs() + static_cast<LiveModule*>(user)->offset.load();
    }
};

// ---------------------------------------------------------------------------------------
// Media events.

struct Frame {
    int mediaType, codec, width, height, word, rate, frameType, audioCodec, bits, sampleRate, channels,
        endMark;
    uint32_t ts;
    std::vector<uint8_t> data;
};

Frame FrameOf(const UpMsg& e) {
    Frame f{};
    f.mediaType = e.S32(28);
    f.ts = e.U32(32);
    f.codec = e.S32(36);
    f.width = e.S32(40);
    f.height = e.S32(44);
    f.word = e.S32(48);
    f.rate = e.S32(52);
    f.frameType = e.S32(56);
    f.audioCodec = e.S32(60);
    f.bits = e.S32(64);
    f.sampleRate = e.S32(68);
    f.channels = e.S32(72);
    f.endMark = e.S32(76);
    f.data.assign(e.data.begin() + 92, e.data.end());
    EXPECT_EQ(e.U32(88), f.data.size());
    return f;
}

std::vector<Frame> FramesOf(LoopbackBus& bus, uint32_t cam, int mediaType, size_t from = 0) {
    std::vector<Frame> out;
    const std::vector<UpMsg> ev = bus.Events();
    for (size_t i = from; i < ev.size(); ++i) {
        if (ev[i].OrderCode() == ORDER_MEDIA_DATA && ev[i].CameraConnId() == cam &&
            ev[i].S32(28) == mediaType) {
            out.push_back(FrameOf(ev[i]));
        }
    }
    return out;
}

// Waits until the camera has n frames of the media type with data (from event index from).
bool WaitFrames(LoopbackBus& bus, uint32_t cam, int mediaType, size_t n, size_t from = 0) {
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + kTimeoutMs;
    while (TBX_F_THREAD_MonotonicMs() < deadline) {
        size_t have = 0;
        for (const Frame& f : FramesOf(bus, cam, mediaType, from)) {
            have += !f.data.empty();
        }
        if (have >= n) {
            return true;
        }
        usleep(20000);
    }
    return false;
}

// What a camera connect gives the module for the login.
struct Login {
    int clientFlag = 0;
    std::string customCode, customData;
    int customNum = 0;
    std::string pwd = kPwd;
    int ch = 1;
};

// ---------------------------------------------------------------------------------------

class SrspDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        haveTools_ = OnPath("ffmpeg") && OnPath("ffprobe") && OnPath("python3");
        if (!haveTools_) {
            return;
        }
        const Media& m = TestMedia();
        if (!m.ok) {
            return;
        }
        if (!m.haveHevc) {
            fprintf(stderr, "libx265 is missing: the HEVC cases are skipped.\n");
        }
        peer_ = new PeerProcess;
        std::vector<std::string> args = {"--h264", m.h264.path, "--alaw",     m.alaw,
                                         "--user", kUser,       "--password", kPwd};
        if (m.haveHevc) {
            args.insert(args.end(), {"--hevc", m.hevc.path});
        }
        port_ = peer_->Start(tbxtest::SourceDir() + "/peers/srsp_device.py", args);
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    void SetUp() override {
        if (!haveTools_) {
            GTEST_SKIP() << "ffmpeg, ffprobe or python3 is missing";
        }
        ASSERT_NE(port_, 0) << "the test media or the simulated device could not be made";
        Ctl("reset");
        while (peer_->ReadLine(100)) { // lines of earlier tests
        }
        bus_.MapAddress(kHost, kPort, "127.0.0.1", port_);
        ASSERT_EQ(bus_.Start(&module_, TBX_D_VENDOR_ID_SRSP), 1);
    }
    void TearDown() override {
        bus_.Stop();
        EXPECT_EQ(bus_.WrongThreadCalls(), 0);
    }

    // One control line to the device.
    static void Ctl(const std::string& line) { srsptest::PeerCtl(port_, line); }

    // Moves the module's clock on in 5 s steps until its device is gone (true) or the wait
    // ends.
    bool DropsWhenHeartbeatsStop() {
        const int64_t deadline = TBX_F_THREAD_MonotonicMs() + kTimeoutMs;
        while (TBX_F_THREAD_MonotonicMs() < deadline) {
            int devs = -1;
            bus_.RunOnBusThread([&] { devs = module_.DevCount(); });
            if (devs == 0) {
                return true;
            }
            module_.offset += 5000;
            usleep(20000);
        }
        return false;
    }

    // The next line of the device that starts with prefix (others are skipped).
    static std::string WaitLine(const std::string& prefix) {
        return srsptest::WaitPeerLine(*peer_, prefix, kTimeoutMs);
    }

    LoopbackBus::Reply Connect(uint32_t cam, const Login& l = Login{}) {
        _TBX_S_PVM_OB_CAMERA_CONNECT c{};
        c.dwCameraConnId = cam;
        EXPECT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_SRSP, "", kHost,
                                                            kPort, kUser, l.pwd.c_str(), l.ch, 0),
                  1);
        snprintf(c.sVendorClientFlag1, sizeof c.sVendorClientFlag1, "%s", l.customCode.c_str());
        snprintf(c.sVendorClientFlag3, sizeof c.sVendorClientFlag3, "%s", l.customData.c_str());
        c.iVendorClientNum = l.customNum;
        c.iClientFlag = l.clientFlag;
        return bus_.Call(ORDER_CAMERA_CONNECT, BodyBytes(c), kTimeoutMs);
    }
    LoopbackBus::Reply Open(uint32_t cam, int stream = 0) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, stream, 0};
        return bus_.Call(ORDER_OPEN_REALPLAY, BodyBytes(o), kTimeoutMs);
    }
    // Connects a camera of channel ch and opens its live view; both answered 0.
    uint32_t StartLive(int ch = 1) {
        const uint32_t cam = bus_.NewCameraConnId();
        Login l;
        l.ch = ch;
        EXPECT_EQ(Connect(cam, l).result, 0);
        LoopbackBus::Reply r = Open(cam);
        EXPECT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, 0);
        return cam;
    }

    // Every frame of a clip from file index `first` on has arrived as the camera's video,
    // with the frame hashes of ffmpeg and the heads the device described.
    void ExpectClip(const std::vector<Frame>& got, const Clip& clip, size_t first, int codec, uint32_t ts0) {
        ASSERT_GE(got.size(), clip.md5.size() - first);
        for (size_t i = 0; i + first < clip.md5.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i + first);
            const Frame& f = got[i];
            EXPECT_EQ(Md5Hex(f.data.data(), f.data.size()), clip.md5[i + first]);
            EXPECT_EQ(f.codec, codec);
            EXPECT_EQ(f.width, 320);
            EXPECT_EQ(f.height, 240);
            EXPECT_EQ(f.rate, 25);
            EXPECT_EQ(f.word, static_cast<int>(kModuleWord));
            EXPECT_EQ(f.frameType, clip.key[i + first] ? 1 : 2);
            EXPECT_EQ(f.ts, ts0 + 40 * i);
            EXPECT_EQ(f.endMark, 0);
        }
    }

    static bool haveTools_;
    static PeerProcess* peer_;
    static uint16_t port_;
    LiveModule module_; // before the bus: it outlives it
    LoopbackBus bus_;
};

bool SrspDevice::haveTools_ = false;
PeerProcess* SrspDevice::peer_ = nullptr;
uint16_t SrspDevice::port_ = 0;

TEST_F(SrspDevice, LiveVideoMatchesFfmpegFrameByFrameFromTheFirstKeyFrame) {
    // The device starts three frames into the clip: the P frames before the next key frame
    // never reach the camera.
    const Media& m = TestMedia();
    struct Case {
        const char* name;
        int ch;
        const Clip* clip;
        int codec;
    };
    std::vector<Case> cases = {{"H.264", 1, &m.h264, TBX_D_MON_CODEC_ID_H264}};
    if (m.haveHevc) {
        cases.push_back({"HEVC", 2, &m.hevc, TBX_D_MON_CODEC_ID_H265});
    }
    Ctl("set start_frame 3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t firstKey = 3;
        while (firstKey < c.clip->key.size() && !c.clip->key[firstKey]) {
            ++firstKey;
        }
        ASSERT_LT(firstKey, c.clip->key.size());
        ASSERT_GT(firstKey, 3u) << "the clip must begin the stream with P frames";
        const uint32_t cam = StartLive(c.ch);
        ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, c.clip->md5.size() - firstKey));
        ExpectClip(FramesOf(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO), *c.clip, firstKey, c.codec,
                   static_cast<uint32_t>(40 * (firstKey - 3)));
    }
}

TEST_F(SrspDevice, AlawAudioDecodesBitEqualToFfmpeg) {
    const Media& m = TestMedia();
    Ctl("set audio 1");
    const uint32_t cam = StartLive();
    std::vector<uint8_t> pcm;
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + kTimeoutMs;
    while (pcm.size() < m.pcm.size() && TBX_F_THREAD_MonotonicMs() < deadline) {
        usleep(20000);
        pcm.clear();
        for (const Frame& f : FramesOf(bus_, cam, TBX_D_MON_MEDIA_TYPE_AUDIO)) {
            EXPECT_EQ(f.audioCodec, TBX_D_MON_CODEC_ID_PCM16);
            EXPECT_EQ(f.sampleRate, 8000);
            EXPECT_EQ(f.bits, 16);
            EXPECT_EQ(f.channels, 1);
            EXPECT_EQ(f.codec, 0);
            pcm.insert(pcm.end(), f.data.begin(), f.data.end());
        }
    }
    EXPECT_TRUE(pcm == m.pcm) << pcm.size() << " bytes against " << m.pcm.size();
}

TEST_F(SrspDevice, LoginDigestsAndRefusals) {
    struct Case {
        const char* name;
        std::vector<std::string> settings; // device settings
        Login login;
        int expect;
        bool folded; // the digest is made from the folded password
    };
    Login flag10;
    flag10.clientFlag = 10;
    Login wrong;
    wrong.pwd = "not-the-password";
    Login dorvelan;
    dorvelan.customCode = "dorvelan";
    dorvelan.clientFlag = 10; // no fold either way: there is no password
    Login vrql;
    vrql.customCode = "vrql";
    vrql.customData = "k=v;mode=2";
    vrql.customNum = 77;
    const Case cases[] = {
        {"plain digest", {}, Login{}, 0, false},
        {"password mode 1 folds", {"pwdmode 1"}, Login{}, 0, true},
        {"client flag 10 folds", {"fold always"}, flag10, 0, true},
        {"client flag 10 to a device that wants it plain", {"fold never"}, flag10, 2004, true},
        {"wrong password", {}, wrong, 2004, false},
        {"refused 5 by version 0x0103", {"version 0x0103", "login_result 5"}, Login{}, 2005, false},
        {"refused 5 by version 0x0102", {"version 0x0102", "login_result 5"}, Login{}, 1009, false},
        {"refused 3 by version 0x0206", {"login_result 3"}, Login{}, 2003, false},
        {"dorvelan at 0x0101: empty password", {"version 0x0101", "empty_password 1"}, dorvelan, 0, false},
        {"vrql at 0x0213: custom login", {"version 0x0213", "pwdmode 1"}, vrql, 0, true},
    };
    char fold[16] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, kPwd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ctl("reset");
        for (const std::string& s : c.settings) {
            Ctl("set " + s);
        }
        srsptest::LogCapture log;
        const uint32_t cam = bus_.NewCameraConnId();
        const LoopbackBus::Reply r = Connect(cam, c.login);
        EXPECT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, c.expect);
        const std::string token = WaitLine("TOKEN ").substr(6);
        const std::string loginLine = WaitLine("LOGIN ");
        std::istringstream words(loginLine);
        std::string tag, user, digest, verdict;
        words >> tag >> user >> digest >> verdict;
        EXPECT_EQ(user, kUser);
        EXPECT_EQ(verdict,
                  c.expect == 0 || c.expect == 2005 || c.expect == 1009 || c.expect == 2003 ? "OK" : "BAD");
        // The digest of "token:password" with the password as the device keeps it.
        const std::string pwd = c.login.customCode == "dorvelan" ? "" : (c.folded ? fold : c.login.pwd);
        char want[33];
        TBX_TOOLS_MD5_EncodeString(want, (token + ":" + pwd).c_str());
        EXPECT_EQ(digest, want);
        if (c.login.customCode == "vrql") {
            EXPECT_EQ(WaitLine("CUSTOM "), "CUSTOM 77 k=v;mode=2");
        }
        bus_.Call(ORDER_CAMERA_DISCONNECT, tbxharness::IdBody(cam), kTimeoutMs);
        for (const std::string& line : log.Lines()) {
            for (const std::string& secret : {std::string(kPwd), std::string(fold), token, digest}) {
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
            }
        }
    }
}

TEST_F(SrspDevice, AFailedVersionConsultLeavesNoDeviceBehindForLaterConnects) {
    Ctl("set consult_result 1");
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    LoopbackBus::Reply r = Connect(bus_.NewCameraConnId());
    EXPECT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
    // Another channel of the same device, once the device consults again, logs in anew
    // instead of joining a login that can never finish.
    Ctl("set consult_result 0");
    Login other;
    other.ch = 2;
    r = Connect(bus_.NewCameraConnId(), other);
    EXPECT_EQ(r.callResult, 0) << "waited for the old login";
    EXPECT_EQ(r.result, 0);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 2 * kTimeoutMs);
}

TEST_F(SrspDevice, HeartbeatsKeepTheDeviceAndTheirLossDropsIt) {
    const uint32_t cam = StartLive();
    // 150 s of module time in 5 s steps, each heartbeat answered before the next step.
    for (int step = 1; step <= 30; ++step) {
        module_.offset += 5000;
        const int64_t sent = module_.Now();
        const int64_t deadline = TBX_F_THREAD_MonotonicMs() + kTimeoutMs;
        int64_t recv = -1;
        while (TBX_F_THREAD_MonotonicMs() < deadline) {
            bus_.RunOnBusThread([&] { recv = module_.HeartbeatRecv(); });
            if (recv >= sent) {
                break;
            }
            usleep(5000);
        }
        ASSERT_GE(recv, sent) << "step " << step;
    }
    // The device stops answering: 120 s after the last answer the device goes, with no
    // notice to its camera (the camera's own media watchdog sees the stream end).
    Ctl("set heartbeat 0");
    EXPECT_TRUE(DropsWhenHeartbeatsStop());
    EXPECT_FALSE(bus_.WaitEvent(
        [cam](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam; },
        0));
}

TEST_F(SrspDevice, ConnectionsTheDeviceClosesAreReported) {
    const uint32_t cam = StartLive();
    ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 1));
    struct Case {
        const char* what;
        int reason;
    };
    for (Case c : {Case{"media", 1}, Case{"command", 200}}) {
        SCOPED_TRACE(c.what);
        Ctl(std::string("close ") + c.what);
        EXPECT_TRUE(bus_.WaitEvent(
            [&](const UpMsg& e) {
                return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam &&
                       e.S32(28) == c.reason;
            },
            kTimeoutMs));
    }
}

TEST_F(SrspDevice, ALostCommandConnectionKeepsTheStreamRefusesPtzAndOpensNoSecondLogin) {
    const Media& m = TestMedia();
    Ctl("set loop 1");
    Ctl("set pace_ms 10");
    const uint32_t cam = StartLive();
    ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 5));
    auto notices = [&]() {
        size_t n = 0;
        for (const UpMsg& e : bus_.Events()) {
            n += e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam ? 1 : 0;
        }
        return n;
    };
    // Only the command connection goes: the camera hears reason 200, and its live video goes
    // on, frame for frame as the device sends it.
    Ctl("close command");
    ASSERT_TRUE(bus_.WaitEvent(
        [cam](const UpMsg& e) {
            return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam && e.S32(28) == 200;
        },
        kTimeoutMs));
    const size_t at = bus_.Events().size();
    ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 30, at));
    for (const Frame& f : FramesOf(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, at)) {
        EXPECT_EQ(Md5Hex(f.data.data(), f.data.size()), m.h264.md5[(f.ts / 40) % m.h264.md5.size()]) << f.ts;
    }

    // A PTZ order needs the command connection: refused with 1005. No connection is asked
    // for (a new login would make the device drop the running session), the stream goes on.
    _TBX_S_PVM_OB_PTZ p{cam, 23, 4, 7, 9};
    LoopbackBus::Reply r = bus_.Call(ORDER_PTZ, BodyBytes(p), kTimeoutMs);
    ASSERT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    int conns = -1;
    bus_.RunOnBusThread([&] { conns = module_.ConnCount(); });
    EXPECT_EQ(conns, 1) << "the media connection alone";
    const size_t later = bus_.Events().size();
    EXPECT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 10, later));
    EXPECT_EQ(notices(), 1u);

    // The device stops answering heartbeats (on the media connection too): it goes, with no
    // notice; a new connect of the camera (its watchdog's reconnect) logs in afresh and plays.
    Ctl("set heartbeat 0");
    ASSERT_TRUE(DropsWhenHeartbeatsStop());
    EXPECT_EQ(notices(), 1u);
    Ctl("set heartbeat 1");
    while (peer_->ReadLine(100)) {
    }
    const uint32_t again = StartLive();
    const std::string login = WaitLine("LOGIN ");
    EXPECT_EQ(login.substr(login.size() - 3), " OK") << login;
    EXPECT_TRUE(WaitFrames(bus_, again, TBX_D_MON_MEDIA_TYPE_VIDEO, 10));
}

TEST_F(SrspDevice, GarbageOnTheWireIsSurvived) {
    const Media& m = TestMedia();
    Ctl("set loop 1");
    Ctl("set pace_ms 10");
    const uint32_t cam = StartLive();
    ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 15));

    // On the media connection: the module finds the next frame start by itself; the next
    // frame passed up is a key frame and no damaged frame goes up.
    Ctl("garbage media");
    const uint32_t seq = static_cast<uint32_t>(std::stoul(WaitLine("GARBAGE ").substr(8)));
    const uint32_t after = 40 * seq;
    ASSERT_TRUE(bus_.WaitEvent(
        [&](const UpMsg& e) {
            return e.OrderCode() == ORDER_MEDIA_DATA && e.S32(28) == 0 && e.U32(32) >= after + 40 * 25;
        },
        kTimeoutMs));
    bool firstAfter = true;
    for (const Frame& f : FramesOf(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO)) {
        const size_t index = (f.ts / 40) % m.h264.md5.size();
        EXPECT_EQ(Md5Hex(f.data.data(), f.data.size()), m.h264.md5[index]) << f.ts;
        if (f.ts >= after && firstAfter) {
            EXPECT_EQ(f.frameType, 1) << "the first frame after the garbage, at " << f.ts;
            firstAfter = false;
        }
    }

    // On the command connection: whatever the garbage swallowed, later answers get through.
    Ctl("garbage command");
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
        _TBX_S_PVM_OB_PTZ p{cam, 21, 5, 0, 0};
        LoopbackBus::Reply r = bus_.Call(ORDER_PTZ, BodyBytes(p), 3000);
        answered = r.callResult == 0 && r.result == 0;
    }
    EXPECT_TRUE(answered);
}

// The new channel's first frames come on the media connection and the switch answer on the
// command connection; the device either races them (0) or sends three frames ahead of the
// answer. Either way the new channel goes up from its first key frame, byte for byte.
TEST_F(SrspDevice, ChannelSwitchEndsTheStreamAndTheNewOneStartsAtAKeyFrame) {
    const Media& m = TestMedia();
    Ctl("set pace_ms 10");
    Ctl("set loop 1");
    for (int ahead : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "frames ahead of the answer: " << ahead);
        Ctl("set media_first " + std::to_string(ahead));
        const uint32_t cam = StartLive(1);
        ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 5));
        const _TBX_S_PVM_OB_SWITCH_CHANNEL sw{cam, 2, 0xFFFF};
        LoopbackBus::Reply r = bus_.Call(ORDER_SWITCH_CHANNEL, BodyBytes(sw), kTimeoutMs);
        ASSERT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, 0);
        ASSERT_GE(r.body.size(), 8u);
        EXPECT_EQ(r.body[4] | (r.body[5] << 8), 2);
        EXPECT_EQ(r.body[6] | (r.body[7] << 8), 0) << "the stream kept";
        EXPECT_EQ(WaitLine("SWITCH "), "SWITCH 2 0");

        // An end-of-stream frame, then the other channel from its first frame on.
        auto isEnd = [cam](const UpMsg& e) {
            return e.OrderCode() == ORDER_MEDIA_DATA && e.CameraConnId() == cam && e.S32(76) == 2;
        };
        std::optional<UpMsg> eos = bus_.WaitEvent(isEnd, kTimeoutMs);
        ASSERT_TRUE(eos);
        EXPECT_EQ(eos->data.size(), 92u);
        const std::vector<UpMsg> ev = bus_.Events();
        size_t at = 0;
        for (size_t i = 0; i < ev.size(); ++i) {
            if (isEnd(ev[i])) {
                at = i + 1;
            }
        }
        const Clip& clip = m.haveHevc ? m.hevc : m.h264;
        ASSERT_TRUE(WaitFrames(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, 12, at));
        std::vector<Frame> after = FramesOf(bus_, cam, TBX_D_MON_MEDIA_TYPE_VIDEO, at);
        if (m.haveHevc) {
            // A frame of the old channel may still be read behind the switch answer: the two
            // come on different connections, so the module can read the answer first.
            while (!after.empty() && after[0].codec == TBX_D_MON_CODEC_ID_H264) {
                after.erase(after.begin());
            }
        }
        ASSERT_GE(after.size(), 10u);
        EXPECT_EQ(after[0].frameType, 1);
        EXPECT_EQ(after[0].codec, m.haveHevc ? TBX_D_MON_CODEC_ID_H265 : TBX_D_MON_CODEC_ID_H264);
        for (size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(Md5Hex(after[i].data.data(), after[i].data.size()), clip.md5[i % clip.md5.size()]) << i;
        }
        _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO q{cam, 0, 0};
        r = bus_.Call(ORDER_QUERY_CUR_CHSTREAMNO, BodyBytes(q), kTimeoutMs);
        EXPECT_EQ(r.result, 0);
        ASSERT_EQ(r.body.size(), 8u);
        EXPECT_EQ(r.body[4], 2);
        EXPECT_EQ(bus_.Call(ORDER_CLOSE_REALPLAY, tbxharness::IdBody(cam), kTimeoutMs).result, 0);
    }
}

TEST_F(SrspDevice, PtzStreamControlAndVideoQualityReachTheDevice) {
    const uint32_t cam = StartLive();
    _TBX_S_PVM_OB_PTZ p{cam, 23, 4, 7, 9};
    LoopbackBus::Reply r = bus_.Call(ORDER_PTZ, BodyBytes(p), kTimeoutMs);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(WaitLine("PTZ "), "PTZ 1 23 4 7 9");
    Ctl("set ptz_result 52");
    r = bus_.Call(ORDER_PTZ, BodyBytes(p), kTimeoutMs);
    EXPECT_EQ(r.result, TBX_D_PVM_ERRORCODE_PTZ_NOT_SUPPORTED);

    _TBX_S_PVM_OB_GET_VIDEO_QUALITY_CAP cap{};
    cap.dwCameraConnId = cam;
    r = bus_.Call(ORDER_GET_VIDEO_QUALITY_CAP, BodyBytes(cap), kTimeoutMs);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.body.size(), 232u);
    ASSERT_EQ(TBX_F_PVM_OB_Read(r.body.data(), static_cast<int>(r.body.size()), &cap), 1);
    ASSERT_EQ(cap.tLevelList.iLevelNum, 3);
    EXPECT_STREQ(cap.tLevelList.tLevel[0].sLevelName, "HIGH");
    EXPECT_STREQ(cap.tLevelList.tLevel[2].sLevelName, "LOW-AND-A-LONG-") << "cut to 15 characters";
    EXPECT_EQ(cap.tLevelList.tLevel[1].iParam1, 2);
    EXPECT_EQ(cap.tLevelList.tLevel[1].usParam2, 960);
    EXPECT_EQ(cap.tLevelList.tLevel[1].usParam5, 200);

    _TBX_S_PVM_OB_GET_VIDEO_QUALITY_LEVEL lv{cam, 0};
    r = bus_.Call(ORDER_GET_VIDEO_QUALITY_LEVEL, BodyBytes(lv), kTimeoutMs);
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(r.body.size(), 8u);
    EXPECT_EQ(r.body[4], 2);
    for (int code : {ORDER_SET_VIDEO_QUALITY_LEVEL, ORDER_CTRL_MEDIA_STREAM, ORDER_ONLY_I_FRAME}) {
        r = bus_.Call(code, tbxharness::IdBody(cam), kTimeoutMs);
        EXPECT_EQ(r.result, 1001) << "a body too short for the order: " << code;
    }
    const _TBX_S_PVM_OB_CTRL_MEDIA_STREAM cs{cam, 1, 0};
    EXPECT_EQ(bus_.Call(ORDER_CTRL_MEDIA_STREAM, BodyBytes(cs), kTimeoutMs).result, 0);
    const _TBX_S_PVM_OB_ONLY_I_FRAME oi{cam, 1};
    EXPECT_EQ(bus_.Call(ORDER_ONLY_I_FRAME, BodyBytes(oi), kTimeoutMs).result, 0);
    const _TBX_S_PVM_OB_SET_VIDEO_QUALITY_LEVEL sl{cam, 3};
    EXPECT_EQ(bus_.Call(ORDER_SET_VIDEO_QUALITY_LEVEL, BodyBytes(sl), kTimeoutMs).result, 0);
}

} // namespace
