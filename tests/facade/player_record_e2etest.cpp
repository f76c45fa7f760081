// Record search and playback end to end: the shared client logs in to the simulated platform
// server serving the demo's device tree, whose DVR is the simulated HZXM device of peers/
// serving an ffmpeg-made H.264 clip as every recording of 2024-03-05. Oracles from outside:
// the device's own file table read by python3 (times through its datetime), the device's
// printed lines and ffmpeg's framemd5 of the clip.
#include "DEVEvizuv.h"
#include "KXSPlayer.h"
#include "TBX_MPI_MON_Camera.h"
#include "bus_helper.h"
#include "media_helper.h"
#include "facade_peer_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using facadetest::Quoted;

namespace {

constexpr int kFrames = 100; // 4 s at 25 frames a second
constexpr int kGop = 25;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
const char kChannel[] = "demo-dvr-1"; // the DVR's first channel, 0
// Pictures shown before the pause: past the key frame the seek goes back to (frame 25).
constexpr size_t kBeforePause = 30;

KXSDateTime At(int y, int mo, int d, int h, int mi, int s) {
    KXSDateTime t;
    t.year = static_cast<int16_t>(y);
    t.month = static_cast<int16_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    return t;
}

int64_t Unix(const KXSDateTime& d) {
    struct tm tm {};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    return static_cast<int64_t>(timegm(&tm));
}

// One device file as the device's own table gives it.
struct DeviceFile {
    std::string name;
    int64_t begin = 0;
    int64_t end = 0;
    uint64_t bytes = 0;
};

// The files of a channel the device lists, with names of at most 95 characters (the longer one
// has no room in the module's file name and is left out by it).
std::vector<DeviceFile> DeviceFiles(int channel) {
    const std::string script =
        "import sys, datetime, calendar\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import hzxm_device\n"
        "t = lambda s: calendar.timegm(datetime.datetime.strptime(s, '%Y-%m-%d %H:%M:%S').timetuple())\n"
        "for n, b, e, kb in hzxm_device.record_files(int(sys.argv[2])):\n"
        "    if len(n) <= 95:\n"
        "        print(n, t(b), t(e), kb * 1024)\n";
    tbxtest::TempDir dir;
    const std::string path = dir.file("files.py");
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        return {};
    }
    fputs(script.c_str(), f);
    fclose(f);
    std::string out;
    if (tbxtest::RunCommand("python3 " + Quoted(path) + " " + Quoted(tbxtest::SourceDir() + "/peers") + " " +
                                std::to_string(channel),
                            &out) != 0) {
        return {};
    }
    std::vector<DeviceFile> files;
    std::istringstream lines(out);
    for (DeviceFile d; lines >> d.name >> d.begin >> d.end >> d.bytes;) {
        files.push_back(d);
    }
    return files;
}

// The md5 of every picture a player shows, taken on its decoder thread as the picture comes,
// with the player's state at the first one.
class Pictures : public KXPlayerDelegate {
  public:
    void playerFeedbackPts(KXSPlayer* player, uint64_t) override {
        KXPicturePtr p = player->currentPicture();
        std::lock_guard<std::mutex> guard(lock_);
        if (md5s_.empty()) {
            firstState_ = player->storedState();
        }
        md5s_.push_back(p ? mediatest::Md5Hex(p->bytes.data(), p->bytes.size()) : std::string("none"));
    }
    std::vector<std::string> md5s() const {
        std::lock_guard<std::mutex> guard(lock_);
        return md5s_;
    }
    int32_t firstState() const {
        std::lock_guard<std::mutex> guard(lock_);
        return firstState_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::string> md5s_;
    int32_t firstState_ = -100;
};

class RecordOnDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "facade_player_record_e2etest";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            return;
        }
        clip_ = mediatest::MakeStream("h264", "yuv420p", kWidth, kHeight, kFrames, kGop);
        if (clip_.empty()) {
            return;
        }
        md5s_ = mediatest::FrameMd5s(clip_);
        home_ = new facadetest::TempHome();
        device_ = new bustest::Peer();
        const uint16_t port =
            device_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                           {"--video", "0=" + clip_, "--record-video", clip_, "--width",
                            std::to_string(kWidth), "--height", std::to_string(kHeight), "--range-filter"});
        platform_ = new facadetest::DemoPlatform();
        if (port == 0 || !platform_->Start(port)) {
            return;
        }
        loggedIn_ = platform_->Login() == 0;
    }
    static void TearDownTestSuite() {
        if (loggedIn_) {
            DEVEvizuv::shareClient()->logout();
            TBX_F_MPI_MON_CLT_StopClient();
            clienttest::UseAuthAddrReader(nullptr);
        }
        delete platform_;
        delete device_;
        delete home_;
    }
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        ASSERT_EQ(md5s_.size(), static_cast<size_t>(kFrames));
        ASSERT_TRUE(loggedIn_);
    }

    // The files of 2024-03-05 found by a player of its own, stopped afterwards.
    static std::shared_ptr<const KXSRecFileList> Search() {
        std::unique_ptr<KXSPlayer> s = KXSPlayer::initWithDeviceId(kChannel);
        if (!s || s->searchRecoreFile(At(2024, 3, 5, 0, 0, 0), At(2024, 3, 5, 23, 59, 59), 255) != 0) {
            return nullptr;
        }
        s->stopRecord();
        return s->recordFiles();
    }

    static inline std::string clip_;
    static inline std::vector<std::string> md5s_;
    static inline facadetest::TempHome* home_ = nullptr;
    static inline bustest::Peer* device_ = nullptr;
    static inline facadetest::DemoPlatform* platform_ = nullptr;
    static inline bool loggedIn_ = false;
};

TEST_F(RecordOnDevice, SearchListsTheDeviceFiles) {
    const std::vector<DeviceFile> want = DeviceFiles(0);
    ASSERT_EQ(want.size(), 3u);
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kChannel);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->recordFiles(), nullptr);
    ASSERT_EQ(p->searchRecoreFile(At(2024, 3, 5, 0, 0, 0), At(2024, 3, 5, 23, 59, 59), 255), 0);
    const std::shared_ptr<const KXSRecFileList> files = p->recordFiles();
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const KXSRecFile& f = *(*files)[i];
        SCOPED_TRACE(want[i].name);
        // The module's name ends with the device's own.
        const std::string& n = f.fileName();
        ASSERT_GE(n.size(), want[i].name.size() + 1);
        EXPECT_EQ(n.substr(n.size() - want[i].name.size() - 1), "]" + want[i].name);
        EXPECT_EQ(Unix(f.startTime()), want[i].begin);
        EXPECT_EQ(Unix(f.endTime()), want[i].end);
        EXPECT_EQ(f.recTimeLen(), static_cast<uint64_t>(want[i].end - want[i].begin));
        EXPECT_EQ(f.fileSize(), want[i].bytes);
        EXPECT_EQ(f.fileType(), 255u);
        EXPECT_EQ(f.devId(), kChannel);
    }

    // The camera is still connected: a second search is refused and the list stays.
    EXPECT_EQ(p->searchRecoreFile(At(2024, 3, 6, 0, 0, 0), At(2024, 3, 6, 23, 59, 59), 255),
              TBX_D_CAMERA_ERR_CONNECTED);
    EXPECT_EQ(p->recordFiles(), files);
    EXPECT_TRUE(p->stopRecord());

    // A day without recordings.
    std::unique_ptr<KXSPlayer> q = KXSPlayer::initWithDeviceId(kChannel);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->searchRecoreFile(At(2024, 3, 6, 0, 0, 0), At(2024, 3, 6, 23, 59, 59), 255), 0);
    ASSERT_NE(q->recordFiles(), nullptr);
    EXPECT_TRUE(q->recordFiles()->empty());
    EXPECT_TRUE(q->stopRecord());
}

// The file plays from its first key frame picture for picture as ffmpeg decodes it; pause and
// resume reach the device; a seek to 10:00:01 asks the device for the file start plus one
// second, and the first picture after it is the frame the device resumed from.
TEST_F(RecordOnDevice, PlaysPausesResumesAndSeeks) {
    const std::shared_ptr<const KXSRecFileList> files = Search();
    ASSERT_NE(files, nullptr);
    ASSERT_FALSE(files->empty());
    const KXSRecFile& file = *files->front(); // 10:00:00-10:00:10
    ASSERT_EQ(file.startTime().hour, 10);

    Pictures pictures;
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kChannel);
    ASSERT_NE(p, nullptr);
    p->setDelegate(&pictures);
    p->playRecord(file);
    EXPECT_EQ(p->playerState(), KXSPlayerStateNew);
    ASSERT_TRUE(mediatest::WaitFor([&] { return pictures.md5s().size() >= kBeforePause; }, 60.0))
        << pictures.md5s().size() << " pictures";
    EXPECT_EQ(pictures.firstState(), KXSPlayerStatePlaying);
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying);

    // Counted from here: the module also pauses and continues the device on its own when
    // its buffer runs full or empty.
    const size_t pauses = device_->LinesWith("PLAY Pause ").size();
    const size_t continues = device_->LinesWith("PLAY Continue ").size();
    ASSERT_EQ(p->pause(), 0);
    EXPECT_TRUE(mediatest::WaitFor([&] { return device_->LinesWith("PLAY Pause ").size() > pauses; }, 10.0));
    EXPECT_EQ(p->playerState(), KXSPlayerStatePlaying); // a paused playback keeps state 1
    ASSERT_EQ(p->resume(), 0);
    EXPECT_TRUE(
        mediatest::WaitFor([&] { return device_->LinesWith("PLAY Continue ").size() > continues; }, 10.0));
    // The timeline's target: time of day on the file's day.
    ASSERT_EQ(p->seek(At(0, 0, 5, 10, 0, 1)), 0);
    const auto locate =
        device_->WaitLine([](const std::string& l) { return l.rfind("PLAY Locate ", 0) == 0; }, 10000);
    ASSERT_TRUE(locate.has_value());
    EXPECT_NE(locate->find("start=2024-03-05 10:00:01"), std::string::npos) << *locate;
    const auto sent = device_->WaitLine(
        [](const std::string& l) {
            return l.rfind("PLAYSENT play first=", 0) == 0 && l.find("first=0 ") == std::string::npos;
        },
        30000);
    ASSERT_TRUE(sent.has_value());
    const size_t first = static_cast<size_t>(atoi(sent->c_str() + strlen("PLAYSENT play first=")));
    EXPECT_EQ(first, 25u); // the key frame at one second

    // Old pictures up to the seek, then the clip again from the device's frame to its end.
    ASSERT_TRUE(mediatest::WaitFor(
        [&] {
            const std::vector<std::string> got = pictures.md5s();
            return got.size() > kBeforePause && got.back() == md5s_.back() &&
                   std::find(got.begin() + kBeforePause, got.end(), md5s_[first]) != got.end();
        },
        60.0));
    EXPECT_TRUE(p->stopRecord());
    EXPECT_EQ(p->pCamera(), nullptr);
    const std::vector<std::string> got = pictures.md5s();
    size_t k = 0;
    while (k < got.size() && k < md5s_.size() && got[k] == md5s_[k]) {
        ++k;
    }
    ASSERT_GE(k, kBeforePause);
    ASSERT_LT(k, got.size());
    EXPECT_EQ(got[k], md5s_[first]) << "picture " << k;
    // No picture after the clip's last one: the end-of-stream record is no picture.
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(k), got.end()),
              std::vector<std::string>(md5s_.begin() + static_cast<long>(first), md5s_.end()));
}

// A start the device refuses leaves the player failed (3), not new for ever.
TEST_F(RecordOnDevice, ARefusedStartFails) {
    const std::shared_ptr<const KXSRecFileList> files = Search();
    ASSERT_NE(files, nullptr);
    ASSERT_FALSE(files->empty());
    KXSRecFile file = *files->front();
    std::string name = file.fileName();
    name.insert(name.rfind(".h264"), "refuse"); // the device refuses such a file's claim
    file.setFileName(name);
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kChannel);
    ASSERT_NE(p, nullptr);
    p->playRecord(file);
    ASSERT_TRUE(mediatest::WaitFor([&] { return !p->isStarting(); }, 60.0));
    EXPECT_EQ(p->playerState(), KXSPlayerStateFailed);
    EXPECT_FALSE(p->isDecoding());
    EXPECT_TRUE(
        device_->WaitLine([](const std::string& l) { return l.find("refuse") != std::string::npos; }, 1000));
    EXPECT_TRUE(p->stopRecord());
}

// A connect that fails (the demo's IP camera is on a port nobody listens on) drops the camera:
// the player reports 2 and starts nothing.
TEST_F(RecordOnDevice, AFailedConnectDropsTheCamera) {
    const std::shared_ptr<const KXSRecFileList> files = Search();
    ASSERT_NE(files, nullptr);
    ASSERT_FALSE(files->empty());
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId("demo-ipcam");
    ASSERT_NE(p, nullptr);
    p->playRecord(*files->front());
    ASSERT_TRUE(mediatest::WaitFor([&] { return !p->isStarting(); }, 60.0));
    EXPECT_EQ(p->pCamera(), nullptr);
    EXPECT_EQ(p->playerState(), KXSPlayerStateStopped);
    EXPECT_FALSE(p->isDecoding());
    EXPECT_EQ(p->pause(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_TRUE(p->stopRecord());
}

// Runs last: it logs out. A playback asked for while logged out does nothing.
TEST_F(RecordOnDevice, LoggedOutPlayDoesNothing) {
    const std::shared_ptr<const KXSRecFileList> files = Search();
    ASSERT_NE(files, nullptr);
    ASSERT_FALSE(files->empty());
    std::unique_ptr<KXSPlayer> p = KXSPlayer::initWithDeviceId(kChannel);
    ASSERT_NE(p, nullptr);
    const size_t claims = device_->LinesWith("PLAYCLAIM ").size();
    ASSERT_EQ(DEVEvizuv::shareClient()->logout(), 0);
    ASSERT_FALSE(DEVEvizuv::shareClient()->isLoginOK());
    p->playRecord(*files->front());
    ASSERT_TRUE(mediatest::WaitFor([&] { return !p->isStarting(); }, 60.0));
    EXPECT_EQ(p->playerState(), KXSPlayerStateNew);
    ASSERT_NE(p->pCamera(), nullptr);
    EXPECT_EQ(p->pCamera()->m_iCameraState, TBX_D_CAMERA_STATE_NOT_CONNECTED);
    EXPECT_FALSE(p->isDecoding());
    EXPECT_EQ(device_->LinesWith("PLAYCLAIM ").size(), claims);
    EXPECT_TRUE(p->stopRecord());
}

} // namespace
