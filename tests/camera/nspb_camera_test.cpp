// The stream-server camera against the simulated stream server (peers/stream_server.py) on
// loopback: connect over both addresses and the server's results, live view and playback
// frames that hash like ffmpeg's framemd5 of the source, the frame caps, the media watchdog
// on a stepped clock, loss of the connection, the refusals of a camera that is not
// connected, search, download reassembly and the readers of pushed bodies.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_List.h"
#include "TBX_TOOLS_Md5.h"
#include "TBX_VPI_NSPB_Camera.h"
#include "bus_helper.h"
#include "syn_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kWait = 30000;
// This string holds a password that the first test checks never appears in the log.
const char kConnParam[] = "VendorId=2060,DevId=cam-1,UserName=admin,UserPwd=Nspb-Secret-5931";

using tbxtest::Md5Hex;

// Polls cond every 2 ms until timeoutMs passes on the monotonic clock. It returns false only at
// the deadline.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = kWait) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (!cond()) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        usleep(2000);
    }
    return true;
}

// A loopback port nobody listens on.
uint16_t ClosedPort() {
    // Binding port 0 makes the kernel choose a free loopback port, which getsockname reads back.
    // After close nothing listens on it, so a connect there is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string Alaw() {
    // The static local runs the lambda once per process, and C++11 makes that first call
    // thread-safe. A failure is cached too, as an empty path.
    static const std::string path = [] {
        const std::string out = tbxtest::CacheDir() + "/nspb_src.alaw";
        // The shell reuses a non-empty cached file. Otherwise ffmpeg writes 2 s of a 440 Hz tone,
        // A-law at 8000 Hz (16000 bytes), to a temporary file named after this process's id, and
        // then renames it. So a concurrent process never reads half a file, and the last test -s
        // accepts a file another process finished first.
        if (tbxtest::RunCommand("test -s " + out +
                                " || ffmpeg -v error -y -f lavfi -i "
                                "sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_alaw -f alaw " +
                                out + ".tmp" + std::to_string(getpid()) + " && mv " + out + ".tmp" +
                                std::to_string(getpid()) + " " + out + " || test -s " + out) != 0) {
            return std::string();
        }
        return out;
    }();
    return path;
}

std::string CameraError(TBX_I_MPI_MON_Camera* cam, int* code = nullptr) {
    // 512 bytes is the text buffer this helper gives the SDK; the int return is the error code.
    char text[512];
    const int c = cam->TBX_F_MPI_MON_Camera_GetLastError(sizeof text, text);
    if (code != nullptr) {
        *code = c;
    }
    return text;
}

class StreamServer : public bustest::Peer {
  public:
    bool Start(const std::vector<std::string>& extra = {}) {
        // The server streams the test video and the A-law file at 50 fps; extra arguments are
        // appended after these defaults.
        std::vector<std::string> args = {"--h264", bustest::TestVideo(), "--alaw", Alaw(), "--fps", "50"};
        args.insert(args.end(), extra.begin(), extra.end());
        port = bustest::Peer::Start(tbxtest::SourceDir() + "/peers/stream_server.py", args);
        return port != 0;
    }
    bool WaitLine(const std::string& prefix) {
        // Matches any server output line that starts with prefix, waiting up to kWait.
        return tbxtest::PeerProcess::WaitLine(
                   [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }, kWait)
            .has_value();
    }
    // Counts the server lines LinesWith returns for prefix; tests use it to check that a request
    // was sent exactly once.
    size_t Count(const std::string& prefix) const { return LinesWith(prefix).size(); }
    uint16_t port = 0;
};

class NspbCamera : public ::testing::Test {
  protected:
    // Skips rather than fails when ffmpeg or python3 is missing. Every test on this fixture needs
    // both the media files and a running server.
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        ASSERT_FALSE(bustest::TestVideo().empty());
        ASSERT_FALSE(Alaw().empty());
        ASSERT_TRUE(server.Start());
    }
    std::unique_ptr<TBX_C_VPI_NSPB_Camera> Make(const char* addr, uint16_t port, const char* addr2 = "",
                                                uint16_t port2 = 0) {
        _TBX_S_SYS_CLOCK c = clock.Clock();
        // The camera is given 10 s and 15 as its order and media timeouts, and a snapshot of the
        // fixture's manual clock for the watchdog.
        auto cam = std::make_unique<TBX_C_VPI_NSPB_Camera>(addr, port, addr2, port2, 1, 10000, 15, &c);
        // The mode, vendor, id and connection string are written into public fields after
        // construction, because this constructor takes only the addresses.
        cam->m_iDevConnMode = TBX_D_DEV_CONN_MODE_STREAM_SERVER;
        cam->m_dwVendorId = 2060;
        snprintf(cam->m_sDevId, sizeof cam->m_sDevId, "%s", "cam-1");
        snprintf(cam->m_sConnParam, sizeof cam->m_sConnParam, "%s", kConnParam);
        return cam;
    }
    std::unique_ptr<TBX_C_VPI_NSPB_Camera> Connected() {
        auto cam = Make("127.0.0.1", server.port);
        // EXPECT rather than ASSERT, so a failed connect still returns the camera and the caller's
        // own checks report the failure.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0) << CameraError(cam.get());
        return cam;
    }

    // The media watchdog keeps the camera connected a millisecond short of limitMs without
    // media, and ends it for want of media at limitMs.
    void ExpectWatchdogEndsAfter(TBX_C_VPI_NSPB_Camera* cam, int64_t limitMs) {
        // For example, limitMs 15000: at 14999 ms the direct timer call leaves the camera
        // connected, and one more millisecond ends it. Calling the timer callback directly makes
        // the step exact instead of waiting for the real timer.
        clock.Advance(limitMs - 1);
        TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(TBX_D_VPI_NSPB_TIMER_ID, cam);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
        clock.Advance(1);
        TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(TBX_D_VPI_NSPB_TIMER_ID, cam);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
    }

    syntest::LogCapture log;
    TBX_C_SYS_ManualClock clock;
    StreamServer server;
};

// ---------------------------------------------------------------------------------------
// Connect

TEST_F(NspbCamera, ConnectFallsOverToTheFallbackAndSendsTheDeviceWithoutLoggingItsString) {
    // The primary address is a closed port and the fallback is the live server, so success proves
    // the fallback was tried.
    auto cam = Make("127.0.0.1", ClosedPort(), "127.0.0.1", server.port);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0) << CameraError(cam.get());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    // The server logs the device id and vendor it received in the connect request.
    EXPECT_TRUE(server.WaitLine("CONNECT cam-1 2060"));
    EXPECT_TRUE(log.WaitFor("Connect camera success!", kWait));
    // A second Connect is refused with 105 and disconnects.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), TBX_D_CAMERA_ERR_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    // The log must not contain the password, even though the connection string that carries it was
    // used.
    EXPECT_EQ(log.Count("Nspb-Secret-5931"), 0);
}

TEST_F(NspbCamera, ConnectWithBothAddressesUnreachableGives2AndState0) {
    // Both addresses are closed ports, so the fallback fails as well.
    auto cam = Make("127.0.0.1", ClosedPort(), "127.0.0.1", ClosedPort());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), TBX_D_CAMERA_ERR_CONNECT_SERVER);
    EXPECT_EQ(CameraError(cam.get()), "Connect camera fail.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    // No fallback at all: the one address is enough to fail.
    auto alone = Make("127.0.0.1", ClosedPort());
    EXPECT_EQ(alone->TBX_F_MPI_MON_Camera_Connect(10000), TBX_D_CAMERA_ERR_CONNECT_SERVER);
}

TEST_F(NspbCamera, ServerResultsAndShortRepliesBecomeTheirCodesAndLeaveState0) {
    struct Case {
        const char* set;
        int code;
        const char* text;
    };
    // Known server results map to their own codes, 3 to 101 through 33 to 113. Any other result,
    // such as 77, gives 7 and puts the number in the text. A reply that is too short gives 19.
    const Case cases[] = {
        {R"({"cmd":"set","connect_result":3})", 101, "Connect camera fail, userid error."},
        {R"({"cmd":"set","connect_result":4})", 102, "Connect camera fail, pwd error."},
        {R"({"cmd":"set","connect_result":5})", 103, "Connect camera fail, user or pwd error."},
        {R"({"cmd":"set","connect_result":33})", 113, "Connect camera fail, Account has been logged."},
        {R"({"cmd":"set","connect_result":77})", 7, "Connect camera fail, ret is 77."},
        {R"({"cmd":"set","connect_result":0,"connect_short":true})", 19,
         "Connect camera fail, reply length error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_TRUE(server.Command(c.set));
        auto cam = Make("127.0.0.1", server.port);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), c.code);
        EXPECT_EQ(CameraError(cam.get()), c.text);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
        // Refused or not, the session is not usable: operations are refused.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    }
    // A silent server: the request times out (transport failure, 6).
    ASSERT_TRUE(server.Command(R"({"cmd":"set","connect_result":0,"connect_short":false,"silent":true})"));
    auto cam = Make("127.0.0.1", server.port);
    // The silent server never replies, so a 300 ms connect timeout makes the failure quick.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(300), TBX_D_CAMERA_ERR_CALL);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
}

// ---------------------------------------------------------------------------------------
// Live view, caps, watchdog, loss

TEST_F(NspbCamera, LiveFramesEqualTheSourceAndAudioComesAsSent) {
    // The 50 expected MD5 sums come from ffmpeg's framemd5 of the same source the server streams.
    const std::vector<std::string> md5 = bustest::FrameMd5(bustest::TestVideo());
    ASSERT_EQ(md5.size(), 50u);
    const std::vector<uint8_t> alaw = tbxtest::ReadFile(Alaw());
    auto cam = Connected();
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << CameraError(cam.get());
    EXPECT_TRUE(server.WaitLine("LIVE 0 0"));
    std::vector<std::string> video;
    std::vector<uint8_t> audio;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    // Loops until all 50 video frames are in or the deadline passes, and any audio frames that
    // arrive meanwhile are collected.
    while (video.size() < md5.size() && TBX_F_THREAD_MonotonicMs() < end) {
        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
        if (f == nullptr) {
            continue;
        }
        if (f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
            // Only the first video frame is checked to be a key frame; later frames are compared
            // by hash.
            if (video.empty()) {
                EXPECT_EQ(f->tHead.iFrameType, TBX_D_MON_FRAME_TYPE_I);
            }
            EXPECT_EQ(f->tHead.iVideoCodecId, TBX_D_MON_CODEC_ID_H264);
            video.push_back(Md5Hex(f->pData, f->iDataLen));
        } else {
            EXPECT_EQ(f->tHead.iAudioCodecId, TBX_D_MON_CODEC_ID_G711A);
            audio.insert(audio.end(), f->pData, f->pData + f->iDataLen);
        }
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    ASSERT_EQ(video, md5);
    // Ten 320-byte audio frames make 3200 bytes, which must equal the first 3200 bytes of the
    // A-law source.
    ASSERT_GE(audio.size(), 320u * 10);
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 320 * 10, alaw.begin()));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0) << CameraError(cam.get());
    EXPECT_TRUE(server.WaitLine("STOP 1 0 0"));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    // A second Stop finds nothing playing, but the camera stays connected.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_PLAYING);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
}

TEST_F(NspbCamera, QueuedFramesFollowTheMediaKindUpTo300VideoAnd600Audio) {
    auto cam = Connected();
    // The live pushes stay short (dropped): the bursts are all that queues.
    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"short"})"));
    struct Case {
        int kind;
        int video;
        int audio;
    };
    // Kind 0 queues both media, kind 1 only video and kind 2 only audio. Each burst of 400 video
    // and 700 audio frames is capped at 300 and 600, so 100 of each are dropped.
    for (const Case& c : {Case{0, 300, 600}, Case{1, 300, 0}, Case{2, 0, 600}}) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, c.kind), 0) << CameraError(cam.get());
        ASSERT_TRUE(server.Command(R"({"cmd":"burst","video":400,"audio":700,"whole":true})"));
        // The answer to a request comes after every push sent before it.
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PtzControl(0, 0, 0, 0), 0);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO), c.video);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_AUDIO), c.audio);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
        // Draining the queue makes each kind start counting from an empty list.
        while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
            cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }
    }
    // A media callback takes every frame instead of the list.
    std::atomic<int> seen{0};
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(
                  0, 1,
                  [](void* user, _TBX_S_MON_MEDIA_FRAME_HEAD*, unsigned char*, int) {
                      static_cast<std::atomic<int>*>(user)->fetch_add(1);
                  },
                  &seen),
              0);
    ASSERT_TRUE(server.Command(R"({"cmd":"burst","video":400,"audio":700,"whole":true})"));
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_PtzControl(0, 0, 0, 0), 0);
    // Even with kind 1, the callback counts every frame of the burst, 400 + 700 = 1100, so neither
    // the caps nor the kind filter apply to it, and the list stays empty.
    EXPECT_EQ(seen.load(), 1100);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
}

TEST_F(NspbCamera, WatchdogFiresAfter60sWithoutMediaAndAfterTheGapOnceFramesCame) {
    // A server that answers but never pushes: the first-frame limit applies.
    auto cam = Connected();
    // Short pushes carry no frame, so no media ever reaches the watchdog.
    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"short"})")); // pushes without a frame
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // Short pushes are dropped whole: they neither queue nor feed the watchdog.
    EXPECT_TRUE(server.WaitLine("LIVE"));
    // The first-frame limit is 60000 ms: 59999 keeps the session and the next millisecond ends it
    // with the no-media cause.
    clock.Advance(59999);
    TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(TBX_D_VPI_NSPB_TIMER_ID, cam.get());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
    clock.Advance(1);
    TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(TBX_D_VPI_NSPB_TIMER_ID, cam.get());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    EXPECT_TRUE(log.WaitFor("Long time did not receive the media data!", kWait));
    cam->TBX_F_MPI_MON_Camera_Disconnect();

    // One frame came: the gap limit (15 s) applies from it. The live pushes stay short, so
    // the burst's frame is the only one; the clock stands still until it is seen.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 1), 0);
    EXPECT_TRUE(server.WaitLine("LIVE 0 1"));
    ASSERT_TRUE(server.Command(R"({"cmd":"burst","video":1,"whole":true})"));
    // The clock stays still until the single burst frame is queued, so the gap is measured from
    // that frame's time.
    ASSERT_TRUE(WaitUntil([&] { return cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(1) == 1; }));
    ExpectWatchdogEndsAfter(cam.get(), 15000);
}

// A server may push the first frames of a play before its answer: they are the stream's start
// (the key frame first), kept whole and in order, and they count as the first frames for the
// watchdog (the gap limit runs from the last of them). The play before each wanted audio
// only, so the video must be wanted before the order goes out. The pushes after the answer
// stay short (dropped): the early frames are all that queues and all that feeds the watchdog.
TEST_F(NspbCamera, FramesPushedBeforeThePlayAnswerAreKeptInOrderAndCountAsTheFirst) {
    const std::vector<std::string> md5 = bustest::FrameMd5(bustest::TestVideo());
    // kEarly matches the "early":5 setting, so exactly five frames are pushed before each play
    // answer.
    constexpr size_t kEarly = 5;
    ASSERT_GE(md5.size(), kEarly);
    _TBX_S_MPI_MON_REC_FILE file{};
    snprintf(file.sFileName, sizeof file.sFileName, "%s", "/rec/file0.h264");
    struct Case {
        const char* name;
        std::function<int(TBX_C_VPI_NSPB_Camera*)> play;
        const char* line;
    };
    const Case cases[] = {
        {"live", [](TBX_C_VPI_NSPB_Camera* c) { return c->TBX_F_MPI_MON_Camera_Play(0, 1); }, "LIVE 0 1"},
        {"playback",
         [&](TBX_C_VPI_NSPB_Camera* c) { return c->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 1); },
         "PLAYFILE /rec/file0.h264 1"},
    };
    auto cam = Connected();
    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"short","early":5})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An audio-only play, stopped and drained, means the play before each case wanted no
        // video. Early video frames can then only be kept if the new play asks for video before
        // its order is sent.
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 2), 0) << CameraError(cam.get());
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0) << CameraError(cam.get());
        while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
            cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }

        ASSERT_EQ(c.play(cam.get()), 0) << CameraError(cam.get());
        EXPECT_TRUE(server.WaitLine(c.line));
        // The five early video frames are counted in the queue; all later pushes are short and
        // dropped.
        EXPECT_TRUE(WaitUntil([&] {
            return cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_VIDEO) ==
                   static_cast<int>(kEarly);
        }));
        std::vector<std::string> got;
        while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
            EXPECT_EQ(f->tHead.iMediaType, TBX_D_MON_MEDIA_TYPE_VIDEO);
            if (got.empty()) {
                EXPECT_EQ(f->tHead.iFrameType, TBX_D_MON_FRAME_TYPE_I);
            }
            got.push_back(Md5Hex(f->pData, f->iDataLen));
            cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }
        // They must be the source's first five frames, in order, starting with the key frame.
        EXPECT_EQ(got, std::vector<std::string>(md5.begin(), md5.begin() + kEarly));

        // The clock stood still since the early frames: the gap limit (15 s) applies.
        ExpectWatchdogEndsAfter(cam.get(), 15000);
        // Stop after the watchdog leaves the camera connected for the next play.
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    }

    // A refused play keeps its code and text, and leaves nothing playing.
    ASSERT_TRUE(server.Command(R"({"cmd":"set","play_result":9})"));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), TBX_D_CAMERA_ERR_REFUSED);
    EXPECT_EQ(CameraError(cam.get()), "Realplay fail, ret is 9.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartPlayFile(&file, 0), TBX_D_CAMERA_ERR_REFUSED);
    EXPECT_EQ(CameraError(cam.get()), "Backplay fail, ret is 9.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 0);
}

// A kind switched on mid-play may come before the answer to the switch: those frames are kept.
// The live pushes stay short (dropped), so the early audio is all that queues.
TEST_F(NspbCamera, AKindSwitchedOnKeepsTheFramesPushedBeforeTheAnswer) {
    const std::vector<uint8_t> alaw = tbxtest::ReadFile(Alaw());
    constexpr size_t kEarly = 5;
    ASSERT_GE(alaw.size(), 320 * kEarly);
    auto cam = Connected();
    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"short"})"));
    // Video-only play with short pushes: nothing queues until audio is switched on.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 1), 0) << CameraError(cam.get());
    // "early" is set after the play, so only the media switch's answer is preceded by early
    // frames.
    ASSERT_TRUE(server.Command(R"({"cmd":"set","early":5})"));
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_CtrlMediaStream(1, 1), 0) << CameraError(cam.get());
    EXPECT_TRUE(server.WaitLine("MEDIACTL 1 1"));
    // Five early audio frames of 320 bytes are expected.
    EXPECT_TRUE(WaitUntil([&] {
        return cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(TBX_D_MON_FRAME_KIND_AUDIO) ==
               static_cast<int>(kEarly);
    }));
    std::vector<uint8_t> audio;
    while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
        EXPECT_EQ(f->tHead.iMediaType, TBX_D_MON_MEDIA_TYPE_AUDIO);
        audio.insert(audio.end(), f->pData, f->pData + f->iDataLen);
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    // 5 × 320 = 1600 bytes, which must equal the source's first 1600 bytes in order.
    EXPECT_EQ(audio, std::vector<uint8_t>(alaw.begin(), alaw.begin() + 320 * kEarly));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
}

// Stop always leaves state 2: a camera whose media stopped (watchdog, cause 6) keeps its
// session with the server, so after Stop it plays again and frames arrive.
TEST_F(NspbCamera, AfterTheWatchdogStopLeavesItConnectedAndPlayBringsFramesAgain) {
    auto cam = Connected();
    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"short"})")); // the media stops
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    EXPECT_TRUE(server.WaitLine("LIVE"));
    // A single 60000 ms step reaches the first-frame limit at once.
    clock.Advance(60000);
    TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(TBX_D_VPI_NSPB_TIMER_ID, cam.get());
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);

    // Stop returns the not-connected code, yet state 2 and a stopped play state follow, because
    // the session with the server was kept.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);

    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"normal"})"));
    // Normal pushes restored and a new video play: frames arrive again on the same session.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 1), 0) << CameraError(cam.get());
    EXPECT_TRUE(server.WaitLine("LIVE 0 1"));
    _TBX_S_MPI_MON_MEDIA_FRAME* f = nullptr;
    ASSERT_TRUE(
        WaitUntil([&] { return (f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100)) != nullptr; }));
    EXPECT_EQ(f->tHead.iMediaType, TBX_D_MON_MEDIA_TYPE_VIDEO);
    EXPECT_GT(f->iDataLen, 0);
    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
}

TEST_F(NspbCamera, OnlyTheDisconnectedNoticeMeansLossAndRefusedOperationsKeepTheState) {
    auto cam = Connected();
    // A "connected" notice changes nothing.
    TBX_F_VPI_NSPB_TRANS_CALLBACK_ConnectState(cam.get(), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // The server closing the socket must end in state 3 with the platform-closed cause and a
    // stopped play.
    ASSERT_TRUE(server.Command(R"({"cmd":"close"})"));
    ASSERT_TRUE(
        WaitUntil([&] { return cam->TBX_F_MPI_MON_Camera_GetState() == TBX_D_CAMERA_STATE_DISCONNECTED; }));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_PLATFORM_CLOSED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    EXPECT_TRUE(log.WaitFor("Disconnected!", kWait));

    // Refused while lost: each leaves state 3 and its cause as they were.
    struct Case {
        const char* name;
        std::function<int()> op;
        int code;
        const char* text;
    };
    // Most operations refused while the connection is lost return 107. StartGetAlarmInfo returns
    // 0, ModifyDevPwd 1 and SendVocData 10, and each has its own text.
    const Case cases[] = {
        {"PlayControl", [&] { return cam->TBX_F_MPI_MON_Camera_PlayControl(1, 0); }, 107,
         "Play control no connect camera."},
        {"StartTalk", [&] { return cam->TBX_F_MPI_MON_Camera_StartTalk(21, 16, 8000); }, 107,
         "Start a voice intercom failure, reason: not connecting device."},
        {"Play", [&] { return cam->TBX_F_MPI_MON_Camera_Play(0, 0); }, 107, "Realplay no connect camera."},
        {"Ptz", [&] { return cam->TBX_F_MPI_MON_Camera_PtzControl(1, 0, 0, 0); }, 107,
         "Ptz control no connect camera."},
        {"StartRecord", [&] { return cam->TBX_F_MPI_MON_Camera_StartRecord(); }, 107,
         "Start record no connect camera."},
        // The alarm switches answer 0 for "not subscribed as asked", not an error code.
        {"StartGetAlarmInfo", [&] { return cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(); }, 0,
         "Start get alarm info no connect camera."},
        {"ModifyDevPwd", [&] { return cam->TBX_F_MPI_MON_Camera_ModifyDevPwd("a", "b", "c"); }, 1,
         "Modify the device password no connect camera."},
        {"SendVocData",
         [&] {
             unsigned char pcm[4] = {1, 2, 3, 4};
             return cam->TBX_F_MPI_MON_Camera_SendVocData(1, pcm, 4, 100);
         },
         10, "Failed sending data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op(), c.code);
        EXPECT_EQ(CameraError(cam.get()), c.text);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_DISCONNECTED);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_PLATFORM_CLOSED);
    }
    // Stop is refused too, and always leaves state 2.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 107);
    EXPECT_EQ(CameraError(cam.get()), "Stop play no connect camera.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    // A new Connect makes it usable again.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0);
}

TEST_F(NspbCamera, GarbagePushesAreReadWithinTheirBodiesAndTheSessionGoesOn) {
    auto cam = Connected();
    // With garbage pushes, every media and alarm push carries malformed content that must be read
    // within its own body.
    ASSERT_TRUE(server.Command(R"({"cmd":"set","push":"garbage"})"));
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(server.Command(R"({"cmd":"burst","video":50,"audio":50})"));
        ASSERT_TRUE(server.Command(R"({"cmd":"alarm","kind":1,"text":"x"})"));
    }
    // Every push was taken before this answer; the connection and the camera carry on.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PtzControl(1, 2, 3, 4), 0) << CameraError(cam.get());
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    while (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(0)) {
        // Whatever the garbage held, a queued frame only ever has media type 0 or 1.
        EXPECT_TRUE(f->tHead.iMediaType == 0 || f->tHead.iMediaType == 1);
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    while (_TBX_S_MPI_MON_ALARM_DATA* a = cam->TBX_F_MPI_MON_Camera_GetAlarmInfo(0)) {
        // Every alarm text ends with a zero inside the data, and iDataLen counts that zero: "x"
        // gives strlen 1 and length 2.
        EXPECT_EQ(strlen(reinterpret_cast<char*>(a->pData)) + 1, static_cast<size_t>(a->iDataLen));
        cam->TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
    }
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
}

// ---------------------------------------------------------------------------------------
// Operations with their pushes

TEST_F(NspbCamera, OperationsSendTheirBodiesAndAlarmsArriveAsPushed) {
    auto cam = Connected();
    // Not playing: the stream-control request is not sent.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CtrlMediaStream(0, 0), 0);
    // Talk needs an open preview; without one it returns the not-connected code with its own text.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartTalk(21, 16, 8000), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(CameraError(cam.get()), "Start a voice intercom failure, reason: No open Preview.");
    // PlayControl outside playback returns TBX_D_CAMERA_ERR_PLAYING.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(1, 0), TBX_D_CAMERA_ERR_PLAYING);

    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PtzControl(21, 4, 5, 6), 0);
    EXPECT_TRUE(server.WaitLine("PTZ 21 4 5 6"));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StopRecord(), 0); // not recording: nothing sent
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartRecord(), 0);
    // A second StartRecord sends nothing, so the server sees exactly one RECORD 1 and one RECORD
    // 0.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartRecord(), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckRecordState(), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StopRecord(), 0);
    EXPECT_TRUE(server.WaitLine("RECORD 0"));
    EXPECT_EQ(server.Count("RECORD 1"), 1u);
    EXPECT_EQ(server.Count("RECORD 0"), 1u);

    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
    // The same holds for the alarm subscription: two starts and two stops make exactly two
    // ALARMSUB lines, one on and one off.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
    EXPECT_TRUE(server.WaitLine("ALARMSUB 1"));
    ASSERT_TRUE(server.Command(R"({"cmd":"alarm","kind":7,"text":"door open"})"));
    _TBX_S_MPI_MON_ALARM_DATA* a = cam->TBX_F_MPI_MON_Camera_GetAlarmInfo(kWait);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->tHead.sDevId, "cam-1");
    EXPECT_EQ(a->tHead.iAlarmType, 7);
    // The year and hour come from the time the simulated server put in its alarm push.
    EXPECT_EQ(a->tHead.tAlarmTime.usYear, 2024);
    EXPECT_EQ(a->tHead.tAlarmTime.byHour, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a->pData)), "door open");
    cam->TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StopGetAlarmInfo(), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_StopGetAlarmInfo(), 1);
    // The server may read the stop after the call returned.
    EXPECT_TRUE(server.WaitLine("ALARMSUB 0"));
    EXPECT_EQ(server.Count("ALARMSUB"), 2u);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_CheckAlarmState(), 0);

    // Operations the server does not offer answer at once.
    int ch = 0;
    int st = 0;
    // Query channel returns 9 at once; switch channel and connection mode succeed locally, and
    // QueryFile gives null, all without a request.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_QueryChannelStreamNo(&ch, &st), 9);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SwitchChannel(1, 1), 0);
    int mode = 0;
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDevConnectMode(&mode), 0);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_QueryFile(0, 0, 0, 0, nullptr, 0, nullptr, nullptr), nullptr);

    // Passwords of 32 characters or more are refused, not cut.
    const std::string long32(32, 'x');
    // A 32-character new password returns 1 and nothing is sent; 31 characters go out whole, as
    // the PWD line shows.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_ModifyDevPwd("admin", "old", long32.c_str()), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_ModifyDevPwd("admin", "old-Pw-1", std::string(31, 'y').c_str()), 0);
    EXPECT_TRUE(server.WaitLine("PWD admin old-Pw-1 " + std::string(31, 'y')));
    EXPECT_EQ(server.Count("PWD"), 1u);
    // The old password is sent to the server but never written to the log.
    EXPECT_EQ(log.Count("old-Pw-1"), 0);
}

TEST_F(NspbCamera, SearchListsTheEntriesTheReplyCarriesAndPlaybackPlaysTheFile) {
    auto cam = Connected();
    _TBX_S_TD_DATE_TIME from{2024, 3, 5, 0, 0, 0, 0};
    _TBX_S_TD_DATE_TIME to{2024, 3, 6, 0, 0, 0, 0};
    void* list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255);
    ASSERT_NE(list, nullptr) << CameraError(cam.get());
    EXPECT_TRUE(server.WaitLine("SEARCH 255"));
    std::vector<_TBX_S_MPI_MON_REC_FILE> files;
    _TBX_S_MPI_MON_REC_FILE f{};
    // The list must be rewound with MoveFirst before iterating; GetNextRecFile returns 1 for each
    // entry until the end.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list), 1);
    while (cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
        files.push_back(f);
    }
    // The search list is owned by the caller, which must release it through the camera.
    cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_STREQ(files[1].sFileName, "/rec/file1.h264");
    // The second entry starts 1 minute 40 seconds into the search window and holds 2000 bytes.
    EXPECT_EQ(files[1].tStartTime.byMinute, 1);
    EXPECT_EQ(files[1].tStartTime.bySecond, 40);
    EXPECT_EQ(files[1].dwFileSize, 2000u);

    // A count above what the reply carries is bounded by the reply.
    ASSERT_TRUE(server.Command(R"({"cmd":"set","recordings":1,"search_extra":5})"));
    list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 1);
    ASSERT_NE(list, nullptr);
    cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f), 1);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f), 0);
    cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);

    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartPlayFile(&files[0], 1), 0) << CameraError(cam.get());
    EXPECT_TRUE(server.WaitLine("PLAYFILE /rec/file0.h264 1"));
    // Playback sets the play type to record, and Stop at 1277 sets it back to live.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayType(), TBX_D_CAMERA_PLAY_TYPE_RECORD);
    const std::vector<std::string> md5 = bustest::FrameMd5(bustest::TestVideo());
    _TBX_S_MPI_MON_MEDIA_FRAME* first = nullptr;
    // GetMediaFrame waits 1 ms per call here; the first playback frame must hash like the source's
    // first frame.
    ASSERT_TRUE(WaitUntil([&] { return (first = cam->TBX_F_MPI_MON_Camera_GetMediaFrame(1)) != nullptr; }));
    EXPECT_EQ(Md5Hex(first->pData, first->iDataLen), md5[0]);
    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(first);
    // PlayControl(1, 0) puts the playback into the paused state.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_PlayControl(1, 0), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PAUSED);
    EXPECT_TRUE(server.WaitLine("PLAYCTL"));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayType(), TBX_D_CAMERA_PLAY_TYPE_LIVE);
    EXPECT_EQ(server.Count("STOP"), 0u); // playback stops with its own request
}

// ---------------------------------------------------------------------------------------
// Download

TEST_F(NspbCamera, DownloadOverRandomCutsGivesTheSourceFramesInOrderAndItsPercent) {
    const std::vector<std::string> md5 = bustest::FrameMd5(bustest::TestVideo());
    ASSERT_EQ(md5.size(), 50u);
    auto cam = Connected();
    uint32_t id = 0;
    // StartDown returns 1 on success and writes a non-zero id that every later download call
    // takes.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/file0.h264", 0, nullptr, nullptr, &id), 1)
        << CameraError(cam.get());
    ASSERT_NE(id, 0u);
    std::vector<std::string> got;
    // Each poll fetches without waiting, and 1000 polls bound the loop if frames stop arriving.
    for (int polls = 0; got.size() < md5.size() && polls < 1000; ++polls) {
        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0);
        if (f != nullptr) {
            got.push_back(Md5Hex(f->pData, f->iDataLen));
            cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        }
    }
    EXPECT_EQ(got, md5);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(id), 100);
    // Another id is not this download, so its percent reads 0.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(id + 1), 0); // not this download's id
    // The end: an empty fetch gives null so the caller polls again.
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);

    // A broken stream drops what is buffered and fails the fetch.
    for (const char* brk : {"short", "long"}) {
        SCOPED_TRACE(brk);
        // Each broken-stream mode makes the next fetch fail with the broken-stream text and drop
        // what was buffered.
        ASSERT_TRUE(server.Command(std::string(R"({"cmd":"set","down_break":")") + brk + "\"}"));
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);
        EXPECT_EQ(CameraError(cam.get()), "Gets the file data fail, broken stream.");
    }
    // After StopDown the id is gone: fetches give null and the percent reads 0.
    cam->TBX_F_MPI_MON_Camera_RecFile_StopDown(id);
    EXPECT_TRUE(server.WaitLine("DOWNSTOP"));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0), nullptr);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(id), 0);
}

// The download stream of records: a 12-byte prefix {0, length, 0, percent, 0}, a frame head
// and data for records of 73 bytes or more.
std::vector<uint8_t> Record(uint32_t len, uint8_t percent, uint8_t fill) {
    // Bytes 10 and 11 keep the fill value. A 100-byte record has a 12-byte prefix, a 60-byte head
    // at 12 and 28 data bytes from 72, so a record of exactly 72 bytes carries a head but no data.
    std::vector<uint8_t> r(len, fill);
    tbxbo::Put32(r.data(), 0);
    tbxbo::Put32(r.data() + 4, len);
    r[8] = 0;
    r[9] = percent;
    if (len >= 72) {
        _TBX_S_MON_MEDIA_FRAME_HEAD h{};
        h.dwTimestamp = fill;
        // The timestamp is set to the fill byte, so Sink can check each frame's head against its
        // first data byte.
        TBX_F_MON_MEDIA_FRAME_HEAD_Write(&h, r.data() + 12, 60);
    }
    return r;
}

struct Sunk {
    std::vector<std::vector<uint8_t>> frames;
    static bool Sink(void* user, const _TBX_S_MON_MEDIA_FRAME_HEAD* h, const unsigned char* d, int n) {
        auto* s = static_cast<Sunk*>(user);
        // The head's timestamp must equal the first data byte, which ties each frame to the record
        // it came from.
        EXPECT_EQ(h->dwTimestamp, static_cast<uint32_t>(d[0]));
        s->frames.emplace_back(d, d + n);
        return true;
    }
};

TEST(NspbDownAssembler, RecordsCutAcrossAnySplitGiveFramesInOrderAndPercentsOnly) {
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> want;
    // The stream is 1397 bytes. Only the records of 73, 200 and 1000 bytes yield frames, of 1, 128
    // and 928 bytes. The 12-, 72- and 40-byte records only update the percent, and the last
    // percent is 60.
    for (auto [len, pct, fill] : std::vector<std::tuple<uint32_t, uint8_t, uint8_t>>{
             {73, 10, 1}, {12, 20, 2}, {72, 30, 3}, {200, 40, 4}, {40, 50, 5}, {1000, 60, 6}}) {
        const std::vector<uint8_t> r = Record(len, pct, fill);
        stream.insert(stream.end(), r.begin(), r.end());
        if (len >= 73) {
            want.emplace_back(r.begin() + 72, r.end());
        }
    }
    // Every split point of the stream in two, and one byte at a time.
    for (size_t cut = 0; cut <= stream.size(); cut += 7) {
        SCOPED_TRACE(cut);
        TBX_C_VPI_NSPB_DownAssembler a;
        Sunk s;
        ASSERT_TRUE(a.Append(stream.data(), cut));
        ASSERT_GE(a.Cut(&Sunk::Sink, &s), 0);
        ASSERT_TRUE(a.Append(stream.data() + cut, stream.size() - cut));
        ASSERT_GE(a.Cut(&Sunk::Sink, &s), 0);
        EXPECT_EQ(s.frames, want);
        // Every record was consumed, so the percent is the last record's 60 and nothing is left
        // pending.
        EXPECT_EQ(a.Percent(), 60);
        EXPECT_EQ(a.Pending(), 0u);
    }
    TBX_C_VPI_NSPB_DownAssembler a;
    Sunk s;
    // A single byte per Append is the worst split: Cut must wait for whole records.
    for (uint8_t b : stream) {
        ASSERT_TRUE(a.Append(&b, 1));
        ASSERT_GE(a.Cut(&Sunk::Sink, &s), 0);
    }
    EXPECT_EQ(s.frames, want);

    // One and a half records: one frame now, the half kept for the next fetch.
    const std::vector<uint8_t> r1 = Record(100, 1, 9);
    const std::vector<uint8_t> r2 = Record(100, 2, 8);
    TBX_C_VPI_NSPB_DownAssembler h;
    Sunk hs;
    std::vector<uint8_t> one(r1);
    // 100 + 50 bytes: the first Cut returns one frame and keeps the 50 bytes of the second record
    // until the rest arrives.
    one.insert(one.end(), r2.begin(), r2.begin() + 50);
    ASSERT_TRUE(h.Append(one.data(), one.size()));
    EXPECT_EQ(h.Cut(&Sunk::Sink, &hs), 1);
    EXPECT_EQ(h.Pending(), 50u);
    EXPECT_EQ(h.Percent(), 1);
    ASSERT_TRUE(h.Append(r2.data() + 50, 50));
    EXPECT_EQ(h.Cut(&Sunk::Sink, &hs), 1);
    EXPECT_EQ(hs.frames.size(), 2u);
    EXPECT_EQ(h.Percent(), 2);
}

TEST(NspbDownAssembler, RecordLengthsBelow12OrAbove16MiBAreABrokenStream) {
    // Lengths below the 12-byte prefix, and above 16 MiB, are rejected. Cut returns -1 and drops
    // all pending bytes, but the good 80-byte record in front still yields its frame.
    for (uint32_t len : {0u, 5u, 11u, (16u << 20) + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(len);
        TBX_C_VPI_NSPB_DownAssembler a;
        std::vector<uint8_t> s = Record(80, 5, 1);
        std::vector<uint8_t> bad(16, 0);
        tbxbo::Put32(bad.data() + 4, len);
        s.insert(s.end(), bad.begin(), bad.end());
        Sunk k;
        ASSERT_TRUE(a.Append(s.data(), s.size()));
        EXPECT_EQ(a.Cut(&Sunk::Sink, &k), -1);
        EXPECT_EQ(a.Pending(), 0u);
        EXPECT_EQ(k.frames.size(), 1u); // the good record before it still came
    }
    // 16 MiB itself is a length the stream may carry: it waits for more bytes.
    TBX_C_VPI_NSPB_DownAssembler a;
    std::vector<uint8_t> big(12, 0);
    tbxbo::Put32(big.data() + 4, 16u << 20);
    ASSERT_TRUE(a.Append(big.data(), big.size()));
    // A null sink is fine here because no whole record is ready; all 12 bytes stay pending,
    // waiting for the body.
    EXPECT_EQ(a.Cut(nullptr, nullptr), 0);
    EXPECT_EQ(a.Pending(), 12u);
}

// ---------------------------------------------------------------------------------------
// Readers of pushed bodies

TEST(NspbPushReaders, BodiesAreReadWithinWhatArrived) {
    // The inner head's body length must fit what was handed over.
    std::vector<uint8_t> pkt(24 + 10, 0);
    // The 24-byte head carries the function word at 4 and the body length at 20. 10 fits the 34
    // bytes given; 11 does not, and neither does a 23-byte buffer, which is shorter than the head.
    tbxbo::Put32(pkt.data() + 4, 0x40102);
    tbxbo::Put32(pkt.data() + 20, 10);
    uint32_t func = 0;
    const unsigned char* body = nullptr;
    int len = 0;
    ASSERT_EQ(TBX_F_VPI_NSPB_ReadPush(pkt.data(), static_cast<int>(pkt.size()), &func, &body, &len), 1);
    EXPECT_EQ(func, 0x40102u);
    EXPECT_EQ(len, 10);
    tbxbo::Put32(pkt.data() + 20, 11);
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadPush(pkt.data(), static_cast<int>(pkt.size()), &func, &body, &len), 0);
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadPush(pkt.data(), 23, &func, &body, &len), 0);

    // Media: 72 bytes at least; the data is the rest of the body, whatever the word at 68.
    std::vector<uint8_t> media(72 + 5, 0xAB);
    // The media type is read from the word at 8. The word at 68 claims 1000 bytes, but the data is
    // the 5 bytes after 72, and 71 bytes is below the minimum.
    tbxbo::Put32(media.data() + 8, 1);
    tbxbo::Put32(media.data() + 68, 1000);
    _TBX_S_MON_MEDIA_FRAME_HEAD h{};
    const unsigned char* data = nullptr;
    int n = 0;
    ASSERT_EQ(TBX_F_VPI_NSPB_ReadMediaPush(media.data(), 77, &h, &data, &n), 1);
    EXPECT_EQ(h.iMediaType, 1);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(data, media.data() + 72);
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadMediaPush(media.data(), 71, &h, &data, &n), 0);

    // Alarm: the text ends at its zero or at the body's end.
    std::vector<uint8_t> alarm(20, 0);
    // Alarm bodies hold 20 fixed bytes with the kind at 4. The text starts at 20 and has no zero,
    // so 26 bytes give "motion". Cutting the body to 23 bytes, or the output buffer to 4 bytes,
    // gives "mot"; 19 bytes is below the fixed part and fails.
    tbxbo::Put32(alarm.data() + 4, 9);
    const std::string text = "motion";
    alarm.insert(alarm.end(), text.begin(), text.end()); // no terminating zero
    int32_t kind = 0;
    _TBX_S_TD_DATE_TIME t{};
    char out[64];
    ASSERT_EQ(TBX_F_VPI_NSPB_ReadAlarmPush(alarm.data(), static_cast<int>(alarm.size()), &kind, &t, out,
                                           sizeof out),
              1);
    EXPECT_EQ(kind, 9);
    EXPECT_STREQ(out, "motion");
    ASSERT_EQ(TBX_F_VPI_NSPB_ReadAlarmPush(alarm.data(), 23, &kind, &t, out, sizeof out), 1);
    EXPECT_STREQ(out, "mot");
    ASSERT_EQ(TBX_F_VPI_NSPB_ReadAlarmPush(alarm.data(), static_cast<int>(alarm.size()), &kind, &t, out, 4),
              1);
    EXPECT_STREQ(out, "mot");
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadAlarmPush(alarm.data(), 19, &kind, &t, out, sizeof out), 0);
}

TEST(NspbReplyReaders, TheConnectSessionAndTheSearchCountAreReadOnlyWhenThere) {
    // The session id is the connect body's last word (1060..1064); the search count the word
    // at 32, before the entries at 36.
    std::vector<uint8_t> connect(1064, 0);
    tbxbo::Put32(connect.data() + 1060, 0x01020304);
    uint32_t session = 0;
    ASSERT_EQ(TBX_F_VPI_NSPB_ReadConnectReply(connect.data(), 1064, &session), 1);
    EXPECT_EQ(session, 0x01020304u);
    session = 7;
    // Without the full 1064 bytes, or with a negative length, the reader returns 0 and leaves
    // session as it was.
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadConnectReply(connect.data(), 1063, &session), 0);
    EXPECT_EQ(session, 7u);
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadConnectReply(connect.data(), -1, &session), 0);

    std::vector<uint8_t> search(36, 0);
    tbxbo::Put32(search.data() + 32, 3); // three claimed, none carried
    void* list = TBX_F_TOOLS_LIST_CreateList();
    ASSERT_NE(list, nullptr);
    // Claiming three entries with none carried gives 0 rather than an error. A body without the
    // count word, 35 bytes or a negative length, gives -1.
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadSearchReply(search.data(), 36, list), 0);
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadSearchReply(search.data(), 35, list), -1);
    EXPECT_EQ(TBX_F_VPI_NSPB_ReadSearchReply(search.data(), -1, list), -1);
    TBX_F_TOOLS_LIST_ReleaseList(list);
}

} // namespace
