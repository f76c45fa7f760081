// Fault runs of a live player, end to end: the shared client logs in to the simulated platform
// server serving the demo's device tree, whose DVR and IP camera are simulated HZXM devices
// (peers/hzxm_device.py) looping ffmpeg-made clips. What the user sees is said at each run.
// Oracles from outside: ffmpeg's decoding and framemd5 of the clips and of the recordings, the
// kernel's tmpfs filling up, the devices' own lines.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "bus_helper.h"
#include "facade_peer_support.h"
#include "heap_bytes.h"
#include "media_helper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using facadetest::Quoted;
using tbxtest::HeapBytes;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 50; // a 2 s clip, looped by the devices
constexpr int kGop = 10;
// The camera's frame list holds at most this many frames (live lists).
constexpr int kListFrames = 1024;

// What a player tells its delegate, and a consumer that can stall: while stalled, the decoder
// thread is held in the picture callback, so it takes no frames.
class Watcher : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer*, uint64_t) override {
        std::unique_lock<std::mutex> l(lock_);
        ++pictures_;
        ++held_;
        cv_.notify_all();
        cv_.wait(l, [&] { return !stall_; });
        --held_;
    }
    void playerFeedbackFilishRecord(KXSPlayer*, const std::string& path) override {
        std::lock_guard<std::mutex> l(lock_);
        finished_.push_back(path);
    }
    void playerFeedbackRecordFailed(KXSPlayer*, int32_t cause, const std::string& path) override {
        std::lock_guard<std::mutex> l(lock_);
        failures_.emplace_back(cause, path);
    }
    void stall(bool on) {
        std::lock_guard<std::mutex> l(lock_);
        stall_ = on;
        cv_.notify_all();
    }
    // The decoder thread waits in the callback.
    bool holding() const {
        std::lock_guard<std::mutex> l(lock_);
        return held_ > 0;
    }
    size_t pictures() const {
        std::lock_guard<std::mutex> l(lock_);
        return pictures_;
    }
    std::vector<std::string> finished() const {
        std::lock_guard<std::mutex> l(lock_);
        return finished_;
    }
    std::vector<std::pair<int32_t, std::string>> failures() const {
        std::lock_guard<std::mutex> l(lock_);
        return failures_;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool stall_ = false;
    int held_ = 0;
    size_t pictures_ = 0;
    std::vector<std::string> finished_;
    std::vector<std::pair<int32_t, std::string>> failures_;
};

using Failures = std::vector<std::pair<int32_t, std::string>>;

std::string H264Clip() {
    return mediatest::MakeStream("h264", "yuv420p", kWidth, kHeight, kFrames, kGop);
}

std::vector<std::string> DeviceArgs(const std::string& clip, std::vector<std::string> more) {
    std::vector<std::string> args = {
        "--video", "0=" + clip, "--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
        "--loop"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Frames the device has sent on its streams, as its last LOOP line counts them.
long FramesSent(const tbxtest::PeerProcess& device) {
    const std::vector<std::string> loops = device.LinesWith("LOOP ");
    long n = 0;
    if (!loops.empty()) {
        sscanf(loops.back().c_str(), "LOOP ch=%*d frames=%ld", &n);
    }
    return n;
}

// True when the recording's pictures are the clip's, one after the other from one of its key
// frames on (round the loop), as ffmpeg decodes both; why not otherwise.
::testing::AssertionResult PlaysTheClip(const std::string& recording, const std::string& clip) {
    std::string errors;
    const int status =
        tbxtest::RunCommand("ffmpeg -v error -xerror -i " + Quoted(recording) + " -f null - 2>&1", &errors);
    if (status != 0 || !errors.empty()) {
        return ::testing::AssertionFailure() << "ffmpeg: status " << status << ": " << errors;
    }
    const std::vector<std::string> got = mediatest::FrameMd5s(recording);
    const std::vector<std::string> src = mediatest::FrameMd5s(clip);
    if (got.size() < 2 || src.size() != static_cast<size_t>(kFrames)) {
        return ::testing::AssertionFailure()
               << got.size() << " pictures recorded, " << src.size() << " in the clip";
    }
    for (size_t k = 0; k < src.size(); k += kGop) {
        bool same = true;
        for (size_t i = 0; i < got.size() && same; ++i) {
            same = got[i] == src[(k + i) % src.size()];
        }
        if (same) {
            return ::testing::AssertionSuccess() << got.size() << " pictures from clip frame " << k;
        }
    }
    return ::testing::AssertionFailure() << "the " << got.size() << " pictures are not the clip's";
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

void MakeQtApp() {
    static int argc = 1;
    static char name[] = "facade_player_faults_e2etest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

void LogOut() {
    DEVEvizuv::shareClient()->logout();
    TBX_F_MPI_MON_CLT_StopClient();
    clienttest::UseAuthAddrReader(nullptr);
}

bool HaveTools() {
    return tbxtest::HaveProgram("ffmpeg") && tbxtest::HaveProgram("python3");
}

// ---- The demo's DVR looping in real time (H.264 on channel 0, HEVC on channel 1) and its IP
// camera looping as fast as the client takes it.

class LiveFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (getenv("TBX_FAULT_RECORD_DIR") != nullptr || !HaveTools()) {
            return;
        }
        MakeQtApp();
        clip_ = H264Clip();
        const std::string hevc = mediatest::MakeStream("hevc", "yuv420p", kWidth, kHeight, kFrames, kGop);
        if (clip_.empty() || hevc.empty()) {
            return;
        }
        home_ = new facadetest::TempHome();
        dvr_ = new bustest::Peer();
        ipcam_ = new bustest::Peer();
        const uint16_t dvr = dvr_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                                         DeviceArgs(clip_, {"--hevc", "1=" + hevc, "--real-time"}));
        const uint16_t ipcam =
            ipcam_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", DeviceArgs(clip_, {}));
        platform_ = new facadetest::DemoPlatform();
        if (dvr == 0 || ipcam == 0 || !platform_->Start(dvr, ipcam)) {
            return;
        }
        loggedIn_ = platform_->Login() == 0;
    }
    static void TearDownTestSuite() {
        if (loggedIn_) {
            LogOut();
        }
        delete platform_;
        delete dvr_;
        delete ipcam_;
        delete home_;
    }
    void SetUp() override {
        if (getenv("TBX_FAULT_RECORD_DIR") != nullptr) {
            GTEST_SKIP() << "the recording child runs only its own run";
        }
        if (!HaveTools()) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        ASSERT_TRUE(loggedIn_);
    }

    // A playing player of the channel, telling w.
    static std::unique_ptr<KXSPlayer> Play(const std::string& channel, Watcher& w) {
        std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(channel);
        if (!p) {
            return nullptr;
        }
        p->setStreamType(-1);
        p->setDelegate(&w);
        p->start();
        if (!mediatest::WaitFor([&] { return p->playerState() == KXSPlayerStatePlaying && w.pictures() > 0; },
                                30.0)) {
            return nullptr;
        }
        return p;
    }

    static inline std::string clip_;
    static inline facadetest::TempHome* home_ = nullptr;
    static inline bustest::Peer* dvr_ = nullptr;
    static inline bustest::Peer* ipcam_ = nullptr;
    static inline facadetest::DemoPlatform* platform_ = nullptr;
    static inline bool loggedIn_ = false;
};

// The user presses Record on the DVR's HEVC channel: the recording ends at once with no file,
// and the player tells why (the live view shows it in an alert); the picture plays on.
TEST_F(LiveFaults, RecordingAnHevcChannelIsRefusedAndSaysWhy) {
    Watcher w;
    std::unique_ptr<KXSPlayer> p = Play("demo-dvr-2", w);
    ASSERT_NE(p, nullptr);
    tbxtest::TempDir dir;
    p->startRecordToPath(dir.path());
    ASSERT_TRUE(mediatest::WaitFor([&] { return !w.failures().empty(); }, 20.0));
    EXPECT_EQ(w.failures(), (Failures{{KXSRecordFailureCodec, ""}}));
    EXPECT_FALSE(p->isRecording());
    EXPECT_TRUE(w.finished().empty());
    EXPECT_TRUE(FilesIn(dir.path()).empty());
    const size_t seen = w.pictures();
    EXPECT_TRUE(mediatest::WaitFor([&] { return w.pictures() >= seen + 10; }, 20.0));
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);
    EXPECT_TRUE(p->stopUntilDone());
}

// A device sends as fast as the client takes it while the consumer stalls (its decoder thread
// held in the picture callback): the camera's frame list drops what it cannot hold, so memory
// stays bounded while the device sends many times what the list holds; the device's connection
// stays up (no new login, claim or stop), and the picture moves again once the consumer goes on.
TEST_F(LiveFaults, AStalledConsumerKeepsMemoryBoundedAndResumes) {
    Watcher w;
    const size_t logins = ipcam_->LinesWith("LOGIN ").size();
    std::unique_ptr<KXSPlayer> p = Play("demo-ipcam", w);
    ASSERT_NE(p, nullptr);
    const size_t claims = ipcam_->LinesWith("CLAIM ").size();
    ASSERT_EQ(ipcam_->LinesWith("LOGIN ").size(), logins + 1);

    w.stall(true);
    // Whatever fails below, the decoder thread is let go before the player stops.
    struct Unstall {
        Watcher& w;
        ~Unstall() { w.stall(false); }
    } unstall{w};
    ASSERT_TRUE(mediatest::WaitFor([&] { return w.holding(); }, 20.0));
    const long heap = static_cast<long>(HeapBytes());
    const long sent = FramesSent(*ipcam_);
    // Far more than the list holds goes by while nothing is taken.
    constexpr long kPassed = 100 * kListFrames;
    long most = heap;
    int queued = 0;
    const bool passed = mediatest::WaitFor(
        [&] {
            most = std::max(most, static_cast<long>(HeapBytes()));
            queued = std::max(queued, p->pCamera()->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0));
            return FramesSent(*ipcam_) >= sent + kPassed;
        },
        120.0);
    ASSERT_TRUE(passed) << FramesSent(*ipcam_) - sent << " frames sent while stalled";
    EXPECT_LE(queued, kListFrames);
    // The list's frames (three times the clip's mean frame each, for the key frames) and room
    // for the rest; a queue without bound would hold every frame sent, several times that.
    const long frameBytes = static_cast<long>(fs::file_size(clip_)) / kFrames;
    const long bound = kListFrames * 3 * frameBytes + (32L << 20);
    ASSERT_GT(kPassed * frameBytes, 2 * bound);
    EXPECT_LT(most - heap, bound) << (most - heap) / 1024 << " KB grown, " << kPassed * frameBytes / 1024
                                  << " KB sent";
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);
    printf("stalled: %ld frames sent, %d queued at most, heap grew %ld KB\n", FramesSent(*ipcam_) - sent,
           queued, (most - heap) / 1024);

    const size_t before = w.pictures();
    w.stall(false);
    // The stale frames of the list, then new ones: the picture moves on.
    EXPECT_TRUE(mediatest::WaitFor([&] { return w.pictures() >= before + kListFrames + 2 * kFrames; }, 120.0))
        << w.pictures() - before << " pictures after the stall";
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);
    EXPECT_EQ(ipcam_->LinesWith("LOGIN ").size(), logins + 1);
    EXPECT_EQ(ipcam_->LinesWith("CLAIM ").size(), claims);
    EXPECT_TRUE(ipcam_->LinesWith("STOP ").empty());
    EXPECT_TRUE(p->stopUntilDone());
}

// ---- The disk filling up during a recording: the program runs again inside a private mount
// namespace with a small tmpfs as its record folder (unshare), where this run is the only one.

class DiskFull : public ::testing::Test {};

TEST_F(DiskFull, TheRecordingEndsPlayableAndTheNextOneWorks) {
    const char* dir = getenv("TBX_FAULT_RECORD_DIR");
    if (dir == nullptr) {
        if (!HaveTools()) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        if (tbxtest::RunCommand("unshare -rm sh -c 'mount -t tmpfs none /tmp' 2>&1") != 0) {
            GTEST_SKIP() << "no private mount namespace here (unshare -rm)";
        }
        const std::string clip = H264Clip();
        ASSERT_FALSE(clip.empty());
        tbxtest::TempDir records;
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string out;
        const int status = tbxtest::RunCommand(
            "TBX_FAULT_RECORD_DIR=" + Quoted(records.path()) +
                " unshare -rm sh -c 'mount -t tmpfs -o size=512k none \"$0\" && exec \"$1\" "
                "--gtest_filter=DiskFull.*' " +
                Quoted(records.path()) + " " + Quoted(self) + " 2>&1",
            &out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    // The child: the DVR looping in real time, the record folder on the tmpfs.
    MakeQtApp();
    const std::string clip = H264Clip();
    ASSERT_FALSE(clip.empty());
    facadetest::TempHome home;
    bustest::Peer dvr;
    const uint16_t port =
        dvr.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", DeviceArgs(clip, {"--real-time"}));
    ASSERT_NE(port, 0);
    facadetest::DemoPlatform platform;
    ASSERT_TRUE(platform.Start(port));
    ASSERT_EQ(platform.Login(), 0);
    Watcher w;
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId("demo-dvr-1");
    ASSERT_NE(p, nullptr);
    p->setStreamType(-1);
    p->setDelegate(&w);
    p->start();
    ASSERT_TRUE(mediatest::WaitFor([&] { return p->playerState() == KXSPlayerStatePlaying; }, 30.0));

    // A filler leaves a few seconds of video of room.
    const std::string folder = std::string(dir) + "/rec";
    fs::create_directories(folder);
    const std::string filler = std::string(dir) + "/filler";
    {
        std::ofstream f(filler, std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (f.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    fs::resize_file(filler, fs::file_size(filler) - (128u << 10));
    p->startRecordToPath(folder);
    ASSERT_TRUE(mediatest::WaitFor([&] { return !w.failures().empty(); }, 60.0)) << "the disk never filled";
    // The user is told the recording stopped at the fault and which file holds it; the live
    // picture goes on.
    const std::vector<std::string> first = w.finished();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(w.failures(), (Failures{{KXSRecordFailureWrite, first[0]}}));
    EXPECT_FALSE(p->isRecording());
    EXPECT_EQ(FilesIn(folder).size(), 1u);
    EXPECT_TRUE(PlaysTheClip(first[0], clip));
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);

    // Space freed: the next recording works.
    fs::remove(filler);
    p->startRecordToPath(folder);
    const size_t seen = w.pictures();
    ASSERT_TRUE(mediatest::WaitFor([&] { return w.pictures() >= seen + 30; }, 30.0));
    const std::string second = p->stopRecordToPath();
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first[0]);
    EXPECT_EQ(w.finished(), (std::vector<std::string>{first[0], second}));
    EXPECT_EQ(w.failures().size(), 1u);
    EXPECT_TRUE(PlaysTheClip(second, clip));
    EXPECT_TRUE(p->stopUntilDone());
    LogOut();
}

} // namespace
