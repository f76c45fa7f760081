// The SRSP module's record search, playback, download, talk and device orders on its own bus
// thread against the simulated SRSP device (peers/srsp_device.py) serving recordings of an
// ffmpeg-made clip: search results against the device's list, played-back frames against
// ffmpeg's framemd5 and paced at the clip's rate, seeks landing on the key frame ffprobe
// names, downloads against the file's SHA-256, talk audio decoded by sox against the PCM
// sent, configuration answers, and passwords that never reach a log line.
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
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using tbxharness::BodyBytes;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

// Every bus call and every wait for a device line uses this limit unless a test passes its own,
// shorter one.
constexpr int kTimeoutMs = 30000;
// The peer is started with these credentials and Connect logs in with them; the last test also
// checks that kPwd never reaches a log line.
const char kUser[] = "admin";
const char kPwd[] = "Pass-Word-9";
// kHost:kPort is never dialled as written: SetUp maps it onto the peer's loopback port, so the
// module addresses the device as it would a real one.
const char kHost[] = "10.20.0.2";
constexpr uint16_t kPort = 5801;
// Must equal the rate in the ffmpeg command below; tests use it to turn a frame index into whole
// seconds and to find the frame at the one-second mark (index 25).
constexpr int kFps = 25;
// Search spans and expected times are offsets from this value: the tests expect recording i to
// start at kRecBase + 100*i and to last 2 s.
constexpr int64_t kRecBase = 1709632800; // 2024-03-05 10:00:00 UTC, the first recording

using srspdevtest::OnPath;

// Commands that must succeed.
bool RunCmd(const std::string& cmd, std::string* out = nullptr) {
    // Returns the command's success; when out is given it receives the command's output, which the
    // download test compares between two sha256sum runs.
    return srspdevtest::Run(cmd, out);
}

using tbxtest::Md5Hex;

// The recording clip: 2 s of H.264 at 25 fps, a key frame every 10 frames, with ffmpeg's
// frame hashes and ffprobe's key flags.
struct Clip : srspdevtest::Clip {
    // True only when the clip file exists and LoadClip filled it; otherwise SetUpTestSuite starts
    // no peer, port_ stays 0 and every test's SetUp fails.
    bool ok = false;
};

const Clip& TestClip() {
    // Built once per process on first use. The file is kept in the cache directory, so later runs
    // skip ffmpeg. -bf 0 keeps decode order equal to display order, so frame i of playback can be
    // compared with hash i.
    static Clip c = [] {
        Clip r;
        const std::string dir = tbxtest::CacheDir() + "/srsp";
        std::filesystem::create_directories(dir);
        r.path = dir + "/rec.h264";
        if (!std::filesystem::exists(r.path)) {
            // ffmpeg writes to a pid-suffixed name that is then moved into place, so a run that is
            // cut short, or a concurrent run, never leaves a partial rec.h264 that a later run
            // would take as finished.
            const std::string tmp = r.path + ".tmp" + std::to_string(getpid());
            if (!RunCmd("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                        "testsrc=size=320x240:rate=25:duration=2 "
                        "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 10 -f h264 " +
                        tmp + " && mv " + tmp + " " + r.path)) {
                // Returned with ok still false, so the suite runs no device.
                return r;
            }
        }
        r.ok = srspdevtest::LoadClip(r);
        return r;
    }();
    return c;
}

// Date-time record bytes (UTC).
std::vector<uint8_t> Dt(int64_t t) {
    // Packs a time as 12 bytes: year little-endian in bytes 0-1, month 1-12 in 2, day in 4, hour,
    // minute and second in 5-7; byte 3 and bytes 8-11 stay zero. For example, year 2000 (0x07D0)
    // gives b[0]=0xD0 and b[1]=0x07.
    time_t tt = static_cast<time_t>(t);
    tm g{};
    gmtime_r(&tt, &g);
    std::vector<uint8_t> b(12, 0);
    b[0] = static_cast<uint8_t>((g.tm_year + 1900) & 0xFF);
    b[1] = static_cast<uint8_t>((g.tm_year + 1900) >> 8);
    b[2] = static_cast<uint8_t>(g.tm_mon + 1);
    b[4] = static_cast<uint8_t>(g.tm_mday);
    b[5] = static_cast<uint8_t>(g.tm_hour);
    b[6] = static_cast<uint8_t>(g.tm_min);
    b[7] = static_cast<uint8_t>(g.tm_sec);
    return b;
}

// Reverse of Dt at offset off. timegm reads the fields as UTC, so DtAt(Dt(t), 0) gives t back;
// byte 3 and bytes 8-11 are ignored.
int64_t DtAt(const std::vector<uint8_t>& m, size_t off) {
    tm g{};
    g.tm_year = (m[off] | m[off + 1] << 8) - 1900;
    g.tm_mon = m[off + 2] - 1;
    g.tm_mday = m[off + 4];
    g.tm_hour = m[off + 5];
    g.tm_min = m[off + 6];
    g.tm_sec = m[off + 7];
    return static_cast<int64_t>(timegm(&g));
}

// Has no bounds check: b must already hold off + v.size() bytes, which the fixed-size bodies below
// provide.
void Put(std::vector<uint8_t>& b, size_t off, const std::vector<uint8_t>& v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}
// Little-endian: 0x11223344 is stored as 44 33 22 11.
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
    // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more does
    // not shift into an int's sign bit.
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// arrivedMs is this thread's monotonic clock at the poll that saw the frame, not a device time;
// frames seen in one poll share a value.
struct Frame {
    int64_t arrivedMs;
    int mediaType, frameType, endMark;
    uint32_t position;
    std::vector<uint8_t> data;
};

// One simulated device process is shared by the whole suite, while each test gets a fresh module
// and bus, so device state must be reset per test.
class SrspRecordDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        haveTools_ = OnPath("ffmpeg") && OnPath("ffprobe") && OnPath("python3") && OnPath("sox");
        if (!haveTools_ || !TestClip().ok) {
            return;
        }
        // peer_ lives until TearDownTestSuite; port_ is the port Start returns, and SetUp requires
        // it to be nonzero.
        peer_ = new PeerProcess;
        port_ = peer_->Start(tbxtest::SourceDir() + "/peers/srsp_device.py",
                             {"--clip", TestClip().path, "--user", kUser, "--password", kPwd});
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        if (!haveTools_) {
            GTEST_SKIP() << "ffmpeg, ffprobe, sox or python3 is missing";
        }
        ASSERT_NE(port_, 0) << "the test clip or the simulated device could not be made";
        // The shared device keeps state set by earlier tests (version, codec, faults), so it is
        // reset first. Lines it already printed are then drained, so that WaitLine cannot match a
        // line from an earlier test.
        Ctl("reset");
        while (peer_->ReadLine(50)) {
        }
        // The module's connection to kHost:kPort is redirected to the peer on 127.0.0.1.
        bus_.MapAddress(kHost, kPort, "127.0.0.1", port_);
        ASSERT_EQ(bus_.Start(&module_, TBX_D_VENDOR_ID_SRSP), 1);
    }
    // Stopping the bus here runs before members are destroyed, so the module is not uninitialised
    // while the bus is still delivering to it.
    void TearDown() override { bus_.Stop(); }

    // Sends one control line (such as "set version ...") to the peer.
    static void Ctl(const std::string& line) { srsptest::PeerCtl(port_, line); }
    // Returns the next peer line that starts with prefix; the tests treat an empty result as no
    // such line within the limit.
    static std::string WaitLine(const std::string& prefix) {
        return srsptest::WaitPeerLine(*peer_, prefix, kTimeoutMs);
    }

    // The result is checked with EXPECT, not ASSERT, so cam is returned even after a failed login,
    // and the test's later calls then fail.
    uint32_t Connect() {
        const uint32_t cam = bus_.NewCameraConnId();
        const tbxharness::Target t{.host = kHost, .port = kPort, .user = kUser, .pwd = kPwd, .ch = 1};
        EXPECT_EQ(
            bus_.Call(ORDER_CAMERA_CONNECT, tbxharness::ConnectBody(TBX_D_VENDOR_ID_SRSP, cam, t), kTimeoutMs)
                .result,
            0);
        return cam;
    }
    LoopbackBus::Reply Play(uint32_t cam, const std::string& name, int code = ORDER_START_PLAY_RECFILE) {
        // The name is copied from byte 4 of a zero-filled body, so it ends in a zero byte if it is
        // shorter than the body. The download order's body has 4 more bytes, left zero.
        std::vector<uint8_t> b(code == ORDER_REC_DOWNLOAD_START ? 164 : 160, 0);
        Put32(b, 0, cam);
        std::copy(name.begin(), name.end(), b.begin() + 4);
        return bus_.Call(code, b, kTimeoutMs);
    }
    // Body: camera at 0, control code at 4, value at 8. The tests pass 1 to pause, 2 to resume, 4
    // with a second to seek, and 11 and 12 to enter and leave key-frames-only mode.
    LoopbackBus::Reply Ctrl(uint32_t cam, int code, uint32_t value) {
        std::vector<uint8_t> b(12, 0);
        Put32(b, 0, cam);
        Put32(b, 4, static_cast<uint32_t>(code));
        Put32(b, 8, value);
        return bus_.Call(ORDER_CTRL_PLAY_RECFILE, b, kTimeoutMs);
    }

    // Collects the camera's played-back frames as they arrive (the arrival time taken when
    // this thread sees them) until one with the end mark or the time runs out.
    std::vector<Frame> CollectUntilEnd(uint32_t cam, size_t from, int timeoutMs = kTimeoutMs) {
        // from is an event index taken before the request, so frames that arrive before the call
        // returns are not missed and older events are ignored.
        std::vector<Frame> out;
        size_t next = from;
        const int64_t deadline = TBX_F_THREAD_MonotonicMs() + timeoutMs;
        while (TBX_F_THREAD_MonotonicMs() < deadline) {
            // Only the count is read on each poll; the event list is copied only when it has
            // grown.
            const size_t n = bus_.EventCount();
            if (n > next) {
                const int64_t now = TBX_F_THREAD_MonotonicMs();
                const std::vector<UpMsg> ev = bus_.Events();
                for (; next < ev.size(); ++next) {
                    const UpMsg& e = ev[next];
                    // Other orders and cameras are skipped, but next still moves past them, so
                    // each event is looked at once.
                    if (e.OrderCode() != ORDER_MEDIA_DATA || e.CameraConnId() != cam) {
                        continue;
                    }
                    // Offsets in the upward media message: media type at 28, frame type at 56, end
                    // mark at 76, position at 80, and the frame's bytes from 92 to the end.
                    Frame f{now, e.S32(28), e.S32(56), e.S32(76), e.U32(80), {}};
                    f.data.assign(e.data.begin() + 92, e.data.end());
                    out.push_back(f);
                    // Returns at the first end mark, so events after it are left for the caller's
                    // later indexes.
                    if (f.endMark != 0) {
                        return out;
                    }
                }
            }
            // Polls every millisecond, so arrivedMs is about that precise when the thread is not
            // delayed.
            usleep(1000);
        }
        // On time out the partial list is returned, and the callers' size checks report the
        // shortfall.
        return out;
    }

    static bool haveTools_;
    static PeerProcess* peer_;
    static uint16_t port_;
    srsptest::LogCapture log_; // before the module: lines of the whole test
    // The destructor uninitialises the module. Members are destroyed in reverse order (bus_, then
    // module_, then log_), so the log still captures the module's last lines.
    class Module : public TBX_C_PVM_DP_SRSP_Protocol {
      public:
        ~Module() override { TBX_F_PVM_UninitDevProtocolModule(); }
    } module_;
    LoopbackBus bus_;
};

bool SrspRecordDevice::haveTools_ = false;
PeerProcess* SrspRecordDevice::peer_ = nullptr;
uint16_t SrspRecordDevice::port_ = 0;

TEST_F(SrspRecordDevice, TheThreeSearchesAnswerTheDevicesList) {
    const uint32_t cam = Connect();
    // Recordings 0 and 1 overlap the span; 2 begins after it.
    const int64_t from = kRecBase - 50, to = kRecBase + 150;
    // Basic search body: camera at 0, start time at 4, end time at 16, and at 28 a value that the
    // device echoes at byte 136 of each entry.
    std::vector<uint8_t> q(36, 0);
    Put32(q, 0, cam);
    Put(q, 4, Dt(from));
    Put(q, 16, Dt(to));
    Put32(q, 28, 0xFF00);
    LoopbackBus::Reply r = bus_.Call(ORDER_QUERY_RECFILE, q, kTimeoutMs);
    ASSERT_EQ(r.result, 0);
    // The device prints the search it answered and how many entries it sent.
    EXPECT_EQ(WaitLine("SEARCH"), "SEARCH 0301 2");
    // Reply: a 60-byte head then 172 bytes per entry, with the count at 56. Byte 20 holds the size
    // minus 24: 36 + 2*172 = 380 of 404.
    ASSERT_EQ(r.message.size(), 60u + 2 * 172);
    EXPECT_EQ(Get32(r.message, 56), 2u);
    EXPECT_EQ(Get32(r.message, 20), 36u + 2 * 172);
    for (int i = 0; i < 2; ++i) {
        // Each entry: name at 0, length in seconds at 128, echoed value at 136, start time at 140,
        // end time at 152.
        const size_t e = 60 + 172 * static_cast<size_t>(i);
        EXPECT_STREQ(reinterpret_cast<const char*>(&r.message[e]),
                     ("/rec/ch1/file" + std::to_string(i) + ".h264").c_str());
        EXPECT_EQ(DtAt(r.message, e + 140), kRecBase + 100 * i);
        EXPECT_EQ(DtAt(r.message, e + 152), kRecBase + 100 * i + 2);
        EXPECT_EQ(Get32(r.message, e + 128), 2u); // seconds
        EXPECT_EQ(Get32(r.message, e + 136), 0xFF00u);
    }
    // The extended and the range search (the device has the range capability).
    for (int code : {ORDER_NSP_QUERY_FILE, ORDER_NSP_QUERY_FILE_RANGE}) {
        SCOPED_TRACE(code);
        // Extended searches take a 68-byte body with times at 40 and 52. Their replies have a
        // 92-byte head, the count at 88, and 224-byte entries with start at 148 and end at 160.
        std::vector<uint8_t> n(68, 0);
        Put32(n, 0, cam);
        Put(n, 40, Dt(from));
        Put(n, 52, Dt(to));
        r = bus_.Call(code, n, kTimeoutMs);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(WaitLine("SEARCH"), code == ORDER_NSP_QUERY_FILE ? "SEARCH 0302 2" : "SEARCH 0303 2");
        ASSERT_EQ(r.message.size(), 92u + 2 * 224);
        EXPECT_EQ(Get32(r.message, 88), 2u);
        for (int i = 0; i < 2; ++i) {
            const size_t e = 92 + 224 * static_cast<size_t>(i);
            EXPECT_EQ(DtAt(r.message, e + 148), kRecBase + 100 * i);
            EXPECT_EQ(DtAt(r.message, e + 160), kRecBase + 100 * i + 2);
            EXPECT_EQ(Get32(r.message, e + 140), 3u); // record kind
            if (code == ORDER_NSP_QUERY_FILE) {
                EXPECT_STREQ(reinterpret_cast<const char*>(&r.message[e]),
                             ("/rec/ch1/file" + std::to_string(i) + ".h264").c_str());
                EXPECT_EQ(Get32(r.message, e + 128), 1u); // channel
            } else {
                EXPECT_EQ(r.message[e], 0) << "a range entry carries no name";
            }
        }
    }
    // A list that claims more records than it carries is not read: the search goes
    // unanswered (its time limit ends it).
    Ctl("set list_bad 1");
    // The shorter limit keeps the unanswered search from holding the test for the full timeout;
    // the outcome is read from callResult, since no reply comes.
    EXPECT_EQ(bus_.Call(ORDER_QUERY_RECFILE, q, 1500).callResult, 251);
}

TEST_F(SrspRecordDevice, PlaybackIsTheClipFrameByFramePacedAtItsRate) {
    const Clip& clip = TestClip();
    const uint32_t cam = Connect();
    // Taken before Play, so frames sent while the call is still returning are counted.
    const size_t from = bus_.EventCount();
    ASSERT_EQ(Play(cam, "/rec/ch1/file0.h264").result, 0);
    EXPECT_EQ(WaitLine("FILEOPEN"), "FILEOPEN /rec/ch1/file0.h264 0");
    std::vector<Frame> frames = CollectUntilEnd(cam, from);
    // Every clip frame must arrive once: 50 frames for 2 s at 25 fps.
    ASSERT_EQ(frames.size(), clip.md5.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Md5Hex(frames[i].data.data(), frames[i].data.size()), clip.md5[i]);
        // Key frames must arrive typed 1 and all other frames typed 2.
        EXPECT_EQ(frames[i].frameType, clip.key[i] ? 1 : 2);
        // Position is whole seconds into the file: frames 0-24 give 0 and frames 25-49 give 1.
        EXPECT_EQ(frames[i].position, i / kFps);
        EXPECT_EQ(frames[i].endMark, i + 1 == frames.size() ? 1 : 0);
    }
    // Paced: the frames span about their duration (49 periods of 40 ms) instead of coming
    // in a burst. Loose bounds (this thread sees the frames only when it runs), so that a
    // loaded machine does not fail it; the pacing's own figures are in bench_srsp_pacing.
    const double span = static_cast<double>(frames.back().arrivedMs - frames.front().arrivedMs);
    // With 49 periods of 40 ms (1960 ms), the bounds are 980 ms and 9800 ms.
    EXPECT_GT(span, 0.5 * 49 * 40) << "frames came faster than their rate";
    EXPECT_LT(span, 5.0 * 49 * 40);
    // Stopping takes a body of just the camera.
    std::vector<uint8_t> stop(4, 0);
    Put32(stop, 0, cam);
    EXPECT_EQ(bus_.Call(ORDER_STOP_PLAY_RECFILE, stop, kTimeoutMs).result, 0);
}

TEST_F(SrspRecordDevice, ASeekLandsOnTheKeyFrameAtOrBeforeTheSecond) {
    const Clip& clip = TestClip();
    const uint32_t cam = Connect();
    ASSERT_EQ(Play(cam, "/rec/ch1/file0.h264").result, 0);
    // The GET line shows the device has begun serving the file before playback is paused.
    ASSERT_FALSE(WaitLine("GET").empty());
    ASSERT_EQ(Ctrl(cam, 1, 0).result, 0); // paused while seeking, so nothing races it
    // Taken after the pause is confirmed, so that only frames sent after the seek are counted.
    const size_t from = bus_.EventCount();
    ASSERT_EQ(Ctrl(cam, 4, 1).result, 0);
    const std::string seek = WaitLine("SEEK");
    // Walks back from the frame at one second (25) to the last key flag at or before it. If frame
    // 20 is the last key before 25, want is 20. The loop stops at 0 whatever its flag.
    size_t want = kFps;
    while (want > 0 && !clip.key[want]) {
        --want;
    }
    EXPECT_EQ(seek, "SEEK " + std::to_string(want));
    ASSERT_EQ(Ctrl(cam, 2, 0).result, 0);
    std::vector<Frame> frames = CollectUntilEnd(cam, from);
    // Playback resumes at want and runs to the end: 50 - 20 = 30 frames in the example above.
    ASSERT_EQ(frames.size(), clip.md5.size() - want);
    EXPECT_EQ(Md5Hex(frames[0].data.data(), frames[0].data.size()), clip.md5[want]);
    EXPECT_EQ(frames[0].frameType, 1);
    EXPECT_EQ(Md5Hex(frames.back().data.data(), frames.back().data.size()), clip.md5.back());
}

TEST_F(SrspRecordDevice, KeyFramesOnlyIsAskedWithItsLimitedSpeedAndLeft) {
    const uint32_t cam = Connect();
    ASSERT_EQ(Play(cam, "/rec/ch1/file0.h264").result, 0);
    ASSERT_FALSE(WaitLine("GET").empty());
    // Asks for a speed of 150; the reply's field at 32 shows the value actually used.
    LoopbackBus::Reply r = Ctrl(cam, 11, 150);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(Get32(r.message, 32), 100u) << "the speed value is limited to 100";
    EXPECT_EQ(WaitLine("IFRAME"), "IFRAME 1");
    r = Ctrl(cam, 12, 0);
    EXPECT_EQ(r.result, 0);
    // Leaving the mode must reach the device as its own IFRAME line.
    EXPECT_EQ(WaitLine("IFRAME"), "IFRAME 0");
}

TEST_F(SrspRecordDevice, ADownloadsBytesAreTheFile) {
    const uint32_t cam = Connect();
    const size_t from = bus_.EventCount();
    LoopbackBus::Reply r = Play(cam, "/rec/ch1/file0.h264", ORDER_REC_DOWNLOAD_START);
    ASSERT_EQ(r.result, 0);
    // The reply carries the download handle at 184; its low 16 bits must match those of the camera
    // id.
    const uint32_t handle = Get32(r.message, 184);
    EXPECT_EQ(handle & 0xFFFF, cam & 0xFFFF);
    // State 3 is the last one expected (see the checks below), so once it is seen, all data events
    // for this download are in the bus's list.
    ASSERT_TRUE(bus_.WaitEvent(
        [&](const UpMsg& e) { return e.OrderCode() == EVENT_REC_DOWNLOAD_STATE && e.S32(32) == 3; },
        kTimeoutMs, from));
    std::vector<uint8_t> bytes;
    std::vector<int> states;
    int lastPercent = -1;
    bool monotonic = true;
    // Scans all events, not just those after from; the camera filter keeps only this download's
    // events.
    for (const UpMsg& e : bus_.Events()) {
        if (e.CameraConnId() != cam) {
            continue;
        }
        if (e.OrderCode() == EVENT_REC_DOWNLOAD_DATA) {
            EXPECT_EQ(e.U32(28), handle);
            // The downloaded bytes follow a 96-byte head in each data event and are appended in
            // arrival order.
            bytes.insert(bytes.end(), e.data.begin() + 96, e.data.end());
        } else if (e.OrderCode() == EVENT_REC_DOWNLOAD_STATE) {
            EXPECT_EQ(e.U32(28), handle);
            states.push_back(e.S32(32));
            // Progress at 36 must never go down between state events.
            monotonic = monotonic && e.S32(36) >= lastPercent;
            lastPercent = e.S32(36);
        }
    }
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), 1);
    EXPECT_EQ(states.back(), 3);
    EXPECT_EQ(lastPercent, 100);
    EXPECT_TRUE(monotonic);
    tbxtest::TempDir dir;
    const std::string file = dir.file("download.h264");
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string a, b;
    // Hashing standard input keeps file names out of sha256sum's output, so the two output lines
    // can be compared as strings.
    ASSERT_TRUE(RunCmd("sha256sum < " + file, &a));
    ASSERT_TRUE(RunCmd("sha256sum < " + TestClip().path, &b));
    EXPECT_EQ(a, b);
}

TEST_F(SrspRecordDevice, ATimeSpanPlaysTheFilesItCoversFromItsStart) {
    const Clip& clip = TestClip();
    const uint32_t cam = Connect();
    const size_t from = bus_.EventCount();
    // From 1 s into recording 0 to the end of recording 1 (older device: file list walk).
    std::vector<uint8_t> b(28, 0);
    Put32(b, 0, cam);
    Put(b, 4, Dt(kRecBase + 1));
    Put(b, 16, Dt(kRecBase + 102));
    ASSERT_EQ(bus_.Call(ORDER_PLAYBACK_BY_TIMESECT, b, kTimeoutMs).result, 0);
    // On the default device version the module first searches, then opens each covered file in
    // turn.
    EXPECT_EQ(WaitLine("SEARCH"), "SEARCH 0301 2");
    EXPECT_EQ(WaitLine("FILEOPEN"), "FILEOPEN /rec/ch1/file0.h264 1");
    EXPECT_EQ(WaitLine("FILEOPEN"), "FILEOPEN /rec/ch1/file1.h264 0");
    std::vector<Frame> frames = CollectUntilEnd(cam, from);
    // Starting 1 s into recording 0 gives the same key-frame walk-back as the seek test.
    size_t first = kFps;
    while (first > 0 && !clip.key[first]) {
        --first;
    }
    // The rest of file 0 from that key frame, then all of file 1. For example, with first = 20: 30
    // + 50 = 80 frames.
    ASSERT_EQ(frames.size(), clip.md5.size() - first + clip.md5.size());
    EXPECT_EQ(Md5Hex(frames[0].data.data(), frames[0].data.size()), clip.md5[first]);
    EXPECT_EQ(frames[0].position, 0u);
    // The first frame of file 1 sits right after file 0's 50 - first frames.
    const Frame& second = frames[clip.md5.size() - first];
    EXPECT_EQ(Md5Hex(second.data.data(), second.data.size()), clip.md5[0]);
    // File 1 starts at kRecBase+100 and the span at kRecBase+1, which gives 99 s.
    EXPECT_EQ(second.position, 99u); // seconds since the span start
    EXPECT_EQ(frames.back().endMark, 1);
}

TEST_F(SrspRecordDevice, NewerDevicesOpenTheSpanByTime) {
    const Clip& clip = TestClip();
    // Set before the camera connects, so this device is the newer one for the whole test.
    Ctl("set version 0x0212");
    const uint32_t cam = Connect();
    const size_t from = bus_.EventCount();
    // The same span, opened by time in one request.
    std::vector<uint8_t> b(28, 0);
    Put32(b, 0, cam);
    Put(b, 4, Dt(kRecBase + 1));
    Put(b, 16, Dt(kRecBase + 102));
    ASSERT_EQ(bus_.Call(ORDER_PLAYBACK_BY_TIMESECT, b, kTimeoutMs).result, 0);
    // Instead of SEARCH and FILEOPEN lines, the device must see one SPANOPEN with the span's two
    // times, and the frames must match the older path's.
    EXPECT_EQ(WaitLine("SPANOPEN"),
              "SPANOPEN " + std::to_string(kRecBase + 1) + " " + std::to_string(kRecBase + 102));
    std::vector<Frame> frames = CollectUntilEnd(cam, from);
    size_t first = kFps;
    while (first > 0 && !clip.key[first]) {
        --first;
    }
    ASSERT_EQ(frames.size(), clip.md5.size() - first + clip.md5.size());
    EXPECT_EQ(Md5Hex(frames[0].data.data(), frames[0].data.size()), clip.md5[first]);
    EXPECT_EQ(frames[0].position, 0u);
    const Frame& second = frames[clip.md5.size() - first];
    EXPECT_EQ(Md5Hex(second.data.data(), second.data.size()), clip.md5[0]);
    EXPECT_EQ(second.position, 99u); // seconds since the span start
    EXPECT_EQ(frames.back().endMark, 1);
}

// Talk: PCM of a tone goes down; the device's packets have the sizes of its codec and decode
// (sox) to the PCM sent within the codec's error.
struct TalkCase {
    // Codec id given to the device with "set talk_codec"; 4 takes the ADPCM path below.
    int codec;
    // The size in bytes that every received length must be a multiple of.
    size_t packet;
    const char* soxType; // how sox reads the bytes the device received
    // Limit on the relative RMS error between the decoded audio and the sent PCM.
    double maxRmsError;
};

class SrspTalkDevice : public SrspRecordDevice, public ::testing::WithParamInterface<TalkCase> {};

// Reads hex digit pairs; an odd trailing digit is ignored, and std::stoi throws on a pair that is
// not hex.
std::vector<uint8_t> Hex(const std::string& s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return v;
}

TEST_P(SrspTalkDevice, TheDeviceReceivesItsCodecsPacketsOfTheSentAudio) {
    const TalkCase& c = GetParam();
    // Set before connecting, so the device offers this codec when talk starts.
    Ctl("set talk_codec " + std::to_string(c.codec));
    const uint32_t cam = Connect();
    std::vector<uint8_t> start(24, 0);
    Put32(start, 0, cam);
    // The module is told the audio it gets will be 16-bit PCM, whatever the device's codec.
    Put32(start, 4, TBX_D_MON_CODEC_ID_PCM16);
    ASSERT_EQ(bus_.Call(ORDER_START_TALK, start, kTimeoutMs).result, 0);
    EXPECT_EQ(WaitLine("TALKSTART"), "TALKSTART 1");
    // 1 s of a 440 Hz tone at 8000 Hz in frames of 800 bytes (10 ms of 16-bit samples x 40).
    const int samples = 8000 + 1010; // enough for whole ADPCM blocks past the second
    std::vector<int16_t> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    }
    // Sends 400 samples (800 bytes) per message and only whole messages: 22 messages, 8800
    // samples; the last 210 samples are never sent.
    for (size_t at = 0; at + 400 <= pcm.size(); at += 400) {
        _TBX_S_PVM_OB_MEDIA_DATA m{};
        m.dwCameraConnId = cam;
        m.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
        m.tFrameHead.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
        m.pData = reinterpret_cast<const unsigned char*>(pcm.data() + at);
        m.iDataLen = 800;
        bus_.Send(ORDER_MEDIA_DATA, BodyBytes(m));
    }
    std::vector<uint8_t> got;
    // ADPCM: 17600 bytes of PCM / 1010 (505 samples a block) = 17 blocks, 4352 bytes. Otherwise
    // one byte per sample in 320-byte packets: 8800 / 320 = 27 packets, 8640 bytes.
    const size_t want = c.codec == 4 ? (pcm.size() - pcm.size() % 400) * 2 / 1010 * 256
                                     : (pcm.size() - pcm.size() % 400) / 320 * 320;
    while (got.size() < want) {
        // Lines read "TALK <length> <hex>"; substr(5) drops the prefix.
        const std::string line = WaitLine("TALK ");
        ASSERT_FALSE(line.empty());
        std::istringstream w(line.substr(5));
        size_t len = 0;
        std::string hex;
        w >> len >> hex;
        // An ADPCM line may carry several blocks; every other codec must send exactly one packet
        // per line.
        EXPECT_EQ(len % c.packet, 0u) << line.substr(0, 20);
        if (c.codec != 4) {
            EXPECT_EQ(len, c.packet);
        }
        const std::vector<uint8_t> bytes = Hex(hex);
        got.insert(got.end(), bytes.begin(), bytes.end());
    }
    // Fails if the last line carried more than was needed to reach want.
    EXPECT_EQ(got.size(), want);
    tbxtest::TempDir dir;
    const std::string in = dir.file("talk.bin"), out = dir.file("talk.raw");
    std::vector<uint8_t> file = got;
    if (c.codec == 4) {
        // A WAV head around the blocks: IMA ADPCM, 8000 Hz mono, 256-byte blocks of 505 samples.
        std::vector<uint8_t> h(60, 0);
        auto put16 = [&](size_t o, uint16_t v) {
            h[o] = static_cast<uint8_t>(v), h[o + 1] = static_cast<uint8_t>(v >> 8);
        };
        std::copy_n("RIFF", 4, h.begin());
        Put32(h, 4, static_cast<uint32_t>(52 + got.size()));
        std::copy_n("WAVEfmt ", 8, h.begin() + 8);
        Put32(h, 16, 20);
        put16(20, 0x11);
        put16(22, 1);
        Put32(h, 24, 8000);
        Put32(h, 28, 8000 * 256 / 505);
        put16(32, 256);
        put16(34, 4);
        put16(36, 2);
        put16(38, 505);
        std::copy_n("fact", 4, h.begin() + 40);
        Put32(h, 44, 4);
        Put32(h, 48, static_cast<uint32_t>(got.size() / 256 * 505));
        std::copy_n("data", 4, h.begin() + 52);
        Put32(h, 56, static_cast<uint32_t>(got.size()));
        file.insert(file.begin(), h.begin(), h.end());
    }
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // sox decodes to raw signed 16-bit mono at 8000 Hz, the format of the PCM that was sent.
    ASSERT_TRUE(
        RunCmd(std::string("sox ") + c.soxType + " " + in + " -t raw -e signed -b 16 -c 1 -r 8000 " + out));
    const std::vector<uint8_t> dec = tbxtest::ReadFile(out);
    const size_t n = dec.size() / 2;
    // At least the expected samples less one: 17 * 505 - 1 = 8584 for ADPCM, and 8639 otherwise.
    ASSERT_GE(n, want / (c.codec == 4 ? 256 : 1) * (c.codec == 4 ? 505 : 1) - 1);
    double err = 0, sig = 0;
    // Compares only as many samples as both sides have. The error is relative: the square root of
    // error energy over signal energy.
    for (size_t i = 0; i < n && i < pcm.size(); ++i) {
        const int16_t s = static_cast<int16_t>(dec[2 * i] | dec[2 * i + 1] << 8);
        err += std::pow(s - pcm[i], 2);
        sig += std::pow(pcm[i], 2);
    }
    EXPECT_LT(std::sqrt(err / sig), c.maxRmsError);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SrspTalkDevice,
                         ::testing::Values(TalkCase{2, 320, "-t al -r 8000 -c 1", 0.05},
                                           TalkCase{3, 320, "-t ul -r 8000 -c 1", 0.05},
                                           TalkCase{4, 256, "-t wav", 0.15}),
                         [](const auto& info) { return std::to_string(info.param.codec); });

TEST_F(SrspRecordDevice, ConfigurationAndUserOrdersAndPasswordsStayOutOfTheLog) {
    const uint32_t cam = Connect();
    // Type 6: the 1724 bytes the device answers.
    std::vector<uint8_t> g(12, 0);
    Put32(g, 0, cam);
    Put32(g, 4, 6);
    LoopbackBus::Reply r = bus_.Call(ORDER_GET_CONFIG, g, kTimeoutMs);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(WaitLine("CONFIG"), "CONFIG 0902 6 696 1");
    // Reply: a 36-byte head with the block length at 32, then the block. The simulated device
    // fills byte i with (42 + i) mod 256, which the loop checks.
    ASSERT_EQ(r.message.size(), 36u + 1724);
    EXPECT_EQ(Get32(r.message, 32), 1724u);
    for (size_t i = 0; i < 1724; ++i) {
        ASSERT_EQ(r.message[36 + i], static_cast<uint8_t>(6 * 7 + i)) << i;
    }
    // Type 21 from the login, with no device traffic.
    Put32(g, 4, 21);
    r = bus_.Call(ORDER_GET_CONFIG, g, kTimeoutMs);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.message.size(), 244u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&r.message[44]), "SIM-RECORDER");
    EXPECT_EQ(r.message[240], 4);
    // SET type 40 with channel -1: the camera's channel goes in the block.
    std::vector<uint8_t> s(24, 0);
    Put32(s, 0, cam);
    Put32(s, 4, 40);
    Put32(s, 12, 0xFFFFFFFFu);
    EXPECT_EQ(bus_.Call(ORDER_SET_CONFIG, s, kTimeoutMs).result, 0);
    EXPECT_EQ(WaitLine("CONFIG"), "CONFIG 0903 40 12 1");
    s.resize(28);
    // The same order with a 28-byte body must be refused with 1001.
    EXPECT_EQ(bus_.Call(ORDER_SET_CONFIG, s, kTimeoutMs).result, 1001);
    // Rights: the device reports 100, 64 are copied.
    Ctl("set user_rights 100");
    std::vector<uint8_t> u(300, 0);
    Put32(u, 0, cam);
    std::copy_n("guest", 5, u.begin() + 4);
    // The user's name goes at byte 4. The reply holds a value at 60, the copied count at 64, and
    // 4-byte entries from 68; the 64th entry, at 320, must hold 1063.
    r = bus_.Call(ORDER_UNS_GET_USER_POP, u, kTimeoutMs);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(Get32(r.message, 60), 0xABCDu);
    EXPECT_EQ(Get32(r.message, 64), 64u);
    EXPECT_EQ(Get32(r.message, 68 + 63 * 4), 1063u);
    // Passwords reach the device and no log line.
    const std::string oldPwd = "Old-Secret-71", newPwd = "New-Secret-72", userPwd = "User-Secret-73";
    // Body: user name at 4, old password at 36, new password at 68.
    std::vector<uint8_t> p(100, 0);
    Put32(p, 0, cam);
    std::copy_n("admin", 5, p.begin() + 4);
    std::copy(oldPwd.begin(), oldPwd.end(), p.begin() + 36);
    std::copy(newPwd.begin(), newPwd.end(), p.begin() + 68);
    EXPECT_EQ(bus_.Call(ORDER_MODIFY_DEV_PWD, p, kTimeoutMs).result, 0);
    EXPECT_EQ(WaitLine("PWD"), "PWD admin " + oldPwd + " " + newPwd);
    // Body: user name at 4, password at 36.
    std::vector<uint8_t> a(332, 0);
    Put32(a, 0, cam);
    std::copy_n("guest", 5, a.begin() + 4);
    std::copy(userPwd.begin(), userPwd.end(), a.begin() + 36);
    EXPECT_EQ(bus_.Call(ORDER_UNS_ADD_USER, a, kTimeoutMs).result, 0);
    EXPECT_EQ(WaitLine("ADDUSER"), "ADDUSER guest " + userPwd);
    // The bus is stopped before the lines are read, so they include everything logged up to the
    // stop.
    bus_.Stop();
    const std::vector<std::string> lines = log_.Lines();
    // Without lines, the absence checks below would pass vacuously.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // kPwd is included because Connect sent it at login.
        for (const std::string& secret : {oldPwd, newPwd, userPwd, std::string(kPwd)}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(SrspRecordDevice, ArmingConfirmsAndTheDevicesAlarmReachesTheCamera) {
    const uint32_t cam = Connect();
    const size_t from = bus_.EventCount();
    // Arming takes a body of just the camera.
    std::vector<uint8_t> b(4, 0);
    Put32(b, 0, cam);
    EXPECT_EQ(bus_.Call(ORDER_START_GET_ALARM, b, kTimeoutMs).result, 0);
    std::optional<UpMsg> alarm =
        bus_.WaitEvent([&](const UpMsg& e) { return e.OrderCode() == ORDER_ALARM_DATA; }, kTimeoutMs, from);
    ASSERT_TRUE(alarm.has_value());
    EXPECT_EQ(alarm->CameraConnId(), cam);
    EXPECT_EQ(alarm->S32(60), 3);                                            // kind
    // The simulated device dates its alarm at kRecBase.
    EXPECT_EQ(DtAt(alarm->data, 64), kRecBase);                              // time
    EXPECT_EQ(alarm->S32(76), 1);                                            // state
    EXPECT_STREQ(reinterpret_cast<const char*>(&alarm->data[80]), "motion"); // text
}

} // namespace
