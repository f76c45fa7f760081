// The NXTP camera's record search, playback, download, talk, PTZ and channel switch on the
// real protocol bus with its SRSP module, against the simulated SRSP device on loopback.
// Oracles from outside: the device's own printed lines and recording rule, ffmpeg's
// framemd5 of the clip, sha256sum of the clip, and sox for a 1 kHz tone.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "bus_helper.h"
#include "camera_support.h"
#include "syn_helper.h"
#include "peer_process.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace camtest;

namespace {

// The same password is given to the device script and put in the camera's connection parameters,
// so the device accepts the camera's login.
const char kPassword[] = "Rec-Pw-2718";
// Unix seconds of recording 0 of channel 1. The tests below expect recording i to start at
// kRecBase + 100 * i.
constexpr int64_t kRecBase = 1709632800; // the device's first recording: 2024-03-05 10:00:00 UTC

// A device script run as a child process; its printed lines are taken one by one per prefix.
class LinePeer {
  public:
    // Runs the script as a child process with these arguments and gives back the port it reports.
    // The tests treat 0 as a failed start.
    uint16_t Start(const std::string& script, const std::vector<std::string>& args) {
        return tbxtest::PeerProcess::PortOf(peer_.Start(script, args));
    }
    // Waits for a line beginning with the prefix that was not taken before.
    bool WaitLine(const std::string& prefix, int timeoutMs, std::string* out = nullptr) {
        // The deadline uses the monotonic clock rather than the manual clock, because the child
        // process runs in real time.
        const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
        // operator[] starts a new prefix at 0. Counters are kept per exact prefix string, so
        // "SEARCH " and "SEARCH" are counted apart. Each poll re-reads every matching line and
        // hands out the one at index taken.
        size_t& taken = taken_[prefix];
        for (;;) {
            const std::vector<std::string> lines = peer_.LinesWith(prefix);
            if (lines.size() > taken) {
                if (out != nullptr) {
                    *out = lines[taken];
                }
                ++taken;
                return true;
            }
            // The deadline is checked only after a look, so a timeout of 0 still takes a line that
            // is already printed. On a timeout the counter is unchanged, so the line can still be
            // taken later.
            if (TBX_F_THREAD_MonotonicMs() > end) {
                return false;
            }
            // Polls every 10 ms until a new line appears or the deadline passes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    tbxtest::PeerProcess peer_;
    std::map<std::string, size_t> taken_;
};

using tbxtest::Md5Hex;

_TBX_S_TD_DATE_TIME At(int64_t unixSeconds) {
    return UtcTime(unixSeconds);
}

int64_t Unix(const _TBX_S_TD_DATE_TIME& d) {
    return UnixSeconds(d);
}

// Changes a setting of the simulated device over its control connection.
bool SetDevice(uint16_t port, const std::string& key, int value) {
    // Opens a TCP connection to the loopback port that the camera also uses and sends one "CTRL
    // set key value" line. It counts as done only if the reply starts with OK; each later step
    // runs only while ok still holds.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const std::string line = "CTRL set " + key + " " + std::to_string(value) + "\n";
    ok = ok && send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
    // One recv into eight zeroed bytes; strncmp looks at the first two only.
    char buf[8] = {};
    ok = ok && recv(fd, buf, sizeof buf, 0) > 0 && strncmp(buf, "OK", 2) == 0;
    // The socket is closed on every path once it has been opened.
    close(fd);
    return ok;
}

// Searches [from, to] with type mask 255 and collects the names in collection order. A null result
// gives an empty vector, so callers cannot tell a failed search from an empty one.
std::vector<std::string> SearchNames(TBX_I_MPI_MON_Camera* cam, int64_t from, int64_t to) {
    _TBX_S_TD_DATE_TIME a = At(from);
    _TBX_S_TD_DATE_TIME b = At(to);
    void* list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&a, &b, 255);
    std::vector<std::string> names;
    if (list == nullptr) {
        return names;
    }
    _TBX_S_MPI_MON_REC_FILE f{};
    cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    while (cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
        names.push_back(f.sFileName);
    }
    // The collection is released only after it has been walked to its end.
    cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    return names;
}

// Lets unique_ptr destroy the camera through the library call, with a null client handle.
struct CameraDeleter {
    void operator()(TBX_I_MPI_MON_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};
using CameraPtr = std::unique_ptr<TBX_I_MPI_MON_Camera, CameraDeleter>;

class CameraOpsOnBus : public ::testing::Test {
  protected:
    // SetUp runs in this order: tools, clip and its frame hashes, device script, bus layer,
    // client, cached record, camera, connection. A failed step ends SetUp, and the test body does
    // not run.
    void SetUp() override {
        for (const char* p : {"ffmpeg", "python3", "sox", "sha256sum"}) {
            if (!tbxtest::HaveProgram(p)) {
                // GTEST_SKIP returns from SetUp, so a missing tool skips the test instead of
                // failing it.
                GTEST_SKIP() << p << " is needed";
            }
        }
        clip_ = bustest::TestVideo();
        ASSERT_FALSE(clip_.empty());
        // One hash per frame of the clip, in frame order. The playback checks compare the received
        // frames against this list.
        md5_ = bustest::FrameMd5(clip_);
        // 50 frames at 25 fps make the clip 2 s long, which is why each recording ends 2 s after
        // it starts.
        ASSERT_EQ(md5_.size(), 50u);
        // The clip is both the device's live stream and the content of its recordings.
        port_ = peer_.Start(tbxtest::SourceDir() + "/peers/srsp_device.py",
                            {"--h264", clip_, "--clip", clip_, "--user", "admin", "--password", kPassword});
        ASSERT_NE(port_, 0);
        layer_ = std::make_unique<syntest::BusLayer>();
        ASSERT_TRUE(layer_->ok());
        // The client runs on the manual clock, while the bus and the device script run in real
        // time.
        client_.info = ClientInfo(layer_->handle(), &clock_);
        char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
        // Connection string for the SRSP vendor: loopback host, the script's port, user admin and
        // kPassword.
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, TBX_D_VENDOR_ID_SRSP, "", "127.0.0.1", port_, "admin",
                                                  kPassword, 1, 0);
        // The camera looks up its connection data under this record name. The alarm test expects
        // the same name as the alarm's device id.
        client_.cached["srsp-rec"] = DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, TBX_D_VENDOR_ID_SRSP, s);
        cam_ = CameraPtr(TBX_F_MPI_MON_CreateCamera(client_.handle(), "srsp-rec"));
        ASSERT_NE(cam_, nullptr);
        ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_Connect(6000), 0) << LastError(cam_.get());
    }
    // The camera is destroyed first, then the bus layer it was created on.
    void TearDown() override {
        cam_.reset();
        if (layer_) {
            layer_->Destroy();
        }
    }

    std::string clip_;
    std::vector<std::string> md5_;
    LinePeer peer_;
    uint16_t port_ = 0;
    syntest::LogCapture log_;
    TBX_C_SYS_ManualClock clock_;
    std::unique_ptr<syntest::BusLayer> layer_;
    FakeClient client_;
    CameraPtr cam_;
};

TEST_F(CameraOpsOnBus, SearchListsTheDeviceRecordingsAndPlaybackAndDownloadGiveBackTheClip) {
    // The device's rule: recording i of channel 1 starts 100 s after the one before and lasts
    // the clip (50 frames at 25 fps).
    _TBX_S_TD_DATE_TIME from = At(kRecBase - 60);
    // The window starts 60 s before recording 0 and ends an hour after it. The assertion below
    // expects exactly three recordings in it.
    _TBX_S_TD_DATE_TIME to = At(kRecBase + 3600);
    void* list = cam_->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255);
    ASSERT_NE(list, nullptr) << LastError(cam_.get());
    std::string line;
    // The device prints one SEARCH line per request it answers, ending in the number of entries it
    // sent. The camera's count must equal that number.
    ASSERT_TRUE(peer_.WaitLine("SEARCH ", 5000, &line));
    std::vector<_TBX_S_MPI_MON_REC_FILE> files;
    _TBX_S_MPI_MON_REC_FILE f{};
    cam_->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    while (cam_->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
        files.push_back(f);
    }
    cam_->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    // rfind(' ') + 1 takes the last word of the line.
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(files.size()));
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(std::string(files[i].sFileName), "/rec/ch1/file" + std::to_string(i) + ".h264");
        // Recording i starts at kRecBase + 100 i and ends 2 s later. For example, i = 2 spans
        // kRecBase + 200 to kRecBase + 202.
        EXPECT_EQ(Unix(files[i].tStartTime), kRecBase + 100 * static_cast<int64_t>(i));
        EXPECT_EQ(Unix(files[i].tEndTime), kRecBase + 100 * static_cast<int64_t>(i) + 2);
    }

    // Playback of the second recording: its frames, in order, are the clip's.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_StartPlayFile(&files[1], 0), 0) << LastError(cam_.get());
    // The device prints FILEOPEN with the name of the recording it was asked for.
    ASSERT_TRUE(peer_.WaitLine("FILEOPEN /rec/ch1/file1.h264 0", 5000));
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_GetPlayType(), TBX_D_CAMERA_PLAY_TYPE_RECORD);
    std::vector<std::string> got;
    // A 30 s real-time bound; each call waits up to 100 ms for a frame.
    const int64_t end = TBX_F_THREAD_MonotonicMs() + 30000;
    while (got.size() < md5_.size() && TBX_F_THREAD_MonotonicMs() < end) {
        _TBX_S_MPI_MON_MEDIA_FRAME* fr = cam_->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
        if (fr == nullptr) {
            continue;
        }
        // Only non-empty video frames are hashed, but every frame taken from the queue is
        // released.
        if (fr->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO && fr->iDataLen > 0) {
            got.push_back(Md5Hex(fr->pData, fr->iDataLen));
        }
        cam_->TBX_F_MPI_MON_Camera_ReleaseFrameData(fr);
    }
    // Comparing the two vectors checks the number, content and order of the frames.
    EXPECT_EQ(got, md5_);
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_Stop(), 0);

    // Download of the first recording: its frames put together are the clip file.
    uint32_t downId = 0;
    // StartDown reports success with 1, where the other operations use 0.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_RecFile_StartDown(files[0].sFileName, 0, nullptr, nullptr, &downId),
              1)
        << LastError(cam_.get());
    std::vector<uint8_t> rebuilt;
    const int64_t downEnd = TBX_F_THREAD_MonotonicMs() + 30000;
    // Frames are drained first. The state is read only when no frame came within 100 ms, so the
    // loop ends on state 3 only once the queue is empty.
    while (TBX_F_THREAD_MonotonicMs() < downEnd) {
        _TBX_S_MPI_MON_MEDIA_FRAME* fr = cam_->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(downId, 100);
        if (fr != nullptr) {
            if (fr->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO && fr->iDataLen > 0) {
                rebuilt.insert(rebuilt.end(), fr->pData, fr->pData + fr->iDataLen);
            }
            cam_->TBX_F_MPI_MON_Camera_ReleaseFrameData(fr);
            continue;
        }
        if (cam_->TBX_F_MPI_MON_Camera_RecFile_QueryDownState(downId) == 3) {
            break;
        }
    }
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_RecFile_QueryDownState(downId), 3);
    // A finished download reports 100 percent.
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(downId), 100);
    cam_->TBX_F_MPI_MON_Camera_RecFile_StopDown(downId);
    // mkdtemp replaces the XXXXXX in dir itself, so dir then names the new directory.
    char dir[] = "/tmp/nxtp-down-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/down.h264";
    ASSERT_TRUE(tbxtest::WriteFile(out, rebuilt));
    std::string want;
    std::string have;
    // sha256sum reads stdin, so its output holds no file name and the two outputs compare
    // directly.
    ASSERT_EQ(tbxtest::RunCommand("sha256sum < " + clip_, &want), 0);
    ASSERT_EQ(tbxtest::RunCommand("sha256sum < " + out, &have), 0);
    EXPECT_EQ(have, want);
    // The directory is left behind if an assertion above ended the test.
    tbxtest::RunCommand("rm -rf " + std::string(dir));
}

TEST_F(CameraOpsOnBus, AToneSentAsTalkAudioReachesTheDeviceAsTheSameTone) {
    char dir[] = "/tmp/nxtp-talk-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // sox writes one second of a 1 kHz sine at 8000 Hz as 16-bit signed mono. That is 8000 samples
    // of 2 bytes, hence 16000 bytes.
    ASSERT_EQ(tbxtest::RunCommand("sox -n -r 8000 -b 16 -c 1 -e signed-integer " + d +
                                  "/tone.raw synth 1 sine 1000 vol 0.5"),
              0);
    const std::vector<uint8_t> pcm = tbxtest::ReadFile(d + "/tone.raw");
    ASSERT_EQ(pcm.size(), 16000u);

    // Talk needs a running play, so live view is started first.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << LastError(cam_.get());
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_StartTalk(TBX_D_MON_CODEC_ID_PCM16, 16, 8000), 0)
        << LastError(cam_.get());
    ASSERT_TRUE(peer_.WaitLine("TALKSTART", 5000));
    std::vector<uint8_t> chunk;
    // A 320-byte chunk is 160 samples, or 20 ms. 16000 / 320 gives 50 whole chunks, so at + 320
    // never passes the end of pcm.
    for (size_t at = 0; at < pcm.size(); at += 320) {
        chunk.assign(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 320));
        // at / 16 is the timestamp in ms: at / 2 gives samples and 8 samples make 1 ms. The chunk
        // at byte 320 gets 20.
        ASSERT_EQ(
            cam_->TBX_F_MPI_MON_Camera_SendVocData(static_cast<uint32_t>(at / 16), chunk.data(), 320, 0), 0);
        // A short pause between chunks keeps the voice packets spread out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The device prints each talk packet: its length and its bytes (A-law).
    std::vector<uint8_t> alaw;
    std::string line;
    // A-law has one byte per sample, so the 8000 samples sent come back as 8000 bytes. Reading
    // stops at that count, or when no TALK line arrives within 10 s.
    while (alaw.size() < 8000 && peer_.WaitLine("TALK ", 10000, &line)) {
        const std::string hex = line.substr(line.rfind(' ') + 1);
        // Each byte is two hex digits; an odd last digit is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            alaw.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    }
    cam_->TBX_F_MPI_MON_Camera_StopTalk();
    ASSERT_EQ(alaw.size(), 8000u);
    ASSERT_TRUE(tbxtest::WriteFile(d + "/talk.al", alaw));
    std::string sent;
    std::string heard;
    // sox prints its stat report on stderr, so stderr is joined to the captured output.
    ASSERT_EQ(tbxtest::RunCommand(
                  "sox -t raw -r 8000 -b 16 -c 1 -e signed-integer " + d + "/tone.raw -n stat 2>&1", &sent),
              0);
    ASSERT_EQ(tbxtest::RunCommand("sox -t al -r 8000 -c 1 " + d + "/talk.al -n stat 2>&1", &heard), 0);
    // Finds the key and parses the number after the colon that follows it. It gives -1 when the
    // key is absent, which then fails the checks.
    const auto value = [](const std::string& stat, const std::string& key) {
        const size_t at = stat.find(key);
        return at == std::string::npos ? -1.0 : atof(stat.c_str() + stat.find(':', at) + 1);
    };
    // sox's rough frequency of the tone as sent is the yardstick (it reads a 1 kHz sine a
    // little low); the tone heard must read the same.
    EXPECT_NEAR(value(sent, "Rough   frequency"), 1000.0, 50.0) << sent;
    EXPECT_NEAR(value(heard, "Rough   frequency"), value(sent, "Rough   frequency"), 10.0) << heard;
    // A-law keeps the level within a few per cent.
    EXPECT_NEAR(value(heard, "RMS     amplitude"), value(sent, "RMS     amplitude"), 0.02) << heard;
    tbxtest::RunCommand("rm -rf " + d);
}

TEST_F(CameraOpsOnBus, PtzAndChannelSwitchReachTheDeviceWithTheirValues) {
    // A live play is opened first, and the device prints OPEN for it.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << LastError(cam_.get());
    ASSERT_TRUE(peer_.WaitLine("OPEN ", 5000));
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_PtzControl(21, 5, 6, 7), 0) << LastError(cam_.get());
    std::string line;
    ASSERT_TRUE(peer_.WaitLine("PTZ ", 5000, &line));
    // The device prints a 1 before the four values that were passed to PtzControl.
    EXPECT_EQ(line, "PTZ 1 21 5 6 7");
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_SwitchChannel(2, 0), 0) << LastError(cam_.get());
    ASSERT_TRUE(peer_.WaitLine("SWITCH ", 5000, &line));
    // The channel and stream passed to SwitchChannel come out in the same order.
    EXPECT_EQ(line, "SWITCH 2 0");
}

TEST_F(CameraOpsOnBus, ADeviceAnsweringSixtyFourAtATimeIsAskedAgainAndOneRepeatingItsPageIsNot) {
    // The device holds 74 recordings and sends at most 64 per answer, so a full first answer has
    // to lead to a second request.
    ASSERT_TRUE(SetDevice(port_, "recordings", 74));
    ASSERT_TRUE(SetDevice(port_, "page_max", 64));
    std::vector<std::string> names = SearchNames(cam_.get(), kRecBase - 60, kRecBase + 100000);
    ASSERT_EQ(names.size(), 74u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], "/rec/ch1/file" + std::to_string(i) + ".h264");
    }
    std::string line;
    ASSERT_TRUE(peer_.WaitLine("SEARCH ", 5000, &line));
    // First answer 64 entries, second 10, and no third request within 200 ms.
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "64");
    ASSERT_TRUE(peer_.WaitLine("SEARCH ", 5000, &line));
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "10");
    EXPECT_FALSE(peer_.WaitLine("SEARCH ", 200));

    // The same first page whatever is asked: the search ends with it, once.
    ASSERT_TRUE(SetDevice(port_, "page_repeat", 1));
    // With page_repeat the device gives its first page to every request. The camera asks once
    // more, sees the same page and ends with 64 names, not 128.
    names = SearchNames(cam_.get(), kRecBase - 60, kRecBase + 100000);
    EXPECT_EQ(names.size(), 64u);
    // The counter for "SEARCH " already stands at 2, so these calls take the third and fourth
    // lines.
    EXPECT_TRUE(peer_.WaitLine("SEARCH ", 5000));
    EXPECT_TRUE(peer_.WaitLine("SEARCH ", 5000));
    EXPECT_FALSE(peer_.WaitLine("SEARCH ", 200));
}

TEST_F(CameraOpsOnBus, FileAndRangeQueriesListTheDeviceRecordingsWithTheirSpans) {
    const unsigned char types[1] = {1};
    _TBX_S_TD_DATE_TIME from = At(kRecBase - 60);
    _TBX_S_TD_DATE_TIME to = At(kRecBase + 3600);
    // Same window as the search test with the single type 1, so the same three recordings come
    // back as ranges.
    void* list = cam_->TBX_F_MPI_MON_Camera_QueryFileTimeRange(0, 0, 0, 1, types, 1, &from, &to);
    ASSERT_NE(list, nullptr) << LastError(cam_.get());
    std::vector<_TBX_S_MON_FILE_RANGE_INFO> ranges;
    _TBX_S_MON_FILE_RANGE_INFO r{};
    cam_->TBX_F_MPI_MON_Camera_FileList_MoveFirst(list);
    while (cam_->TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(list, &r) == 1) {
        ranges.push_back(r);
    }
    cam_->TBX_F_MPI_MON_Camera_FileList_Release(list);
    ASSERT_EQ(ranges.size(), 3u);
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(Unix(ranges[i].tStartTime), kRecBase + 100 * static_cast<int64_t>(i));
        EXPECT_EQ(Unix(ranges[i].tEndTime), kRecBase + 100 * static_cast<int64_t>(i) + 2);
    }
    // The range query reaches the device as a search as well.
    EXPECT_TRUE(peer_.WaitLine("SEARCH ", 5000));

    list = cam_->TBX_F_MPI_MON_Camera_QueryFile(0, 0, 0, 1, types, 1, &from, &to);
    ASSERT_NE(list, nullptr) << LastError(cam_.get());
    std::vector<std::string> names;
    _TBX_S_MON_FILE_HEAD_INFO f{};
    cam_->TBX_F_MPI_MON_Camera_FileList_MoveFirst(list);
    while (cam_->TBX_F_MPI_MON_Camera_FileList_GetNextFile(list, &f) == 1) {
        names.push_back(f.sFileName);
        // names.size() - 1 is the index of the entry just added.
        EXPECT_EQ(Unix(f.tStartTime), kRecBase + 100 * static_cast<int64_t>(names.size() - 1));
    }
    cam_->TBX_F_MPI_MON_Camera_FileList_Release(list);
    EXPECT_EQ(names, (std::vector<std::string>{"/rec/ch1/file0.h264", "/rec/ch1/file1.h264",
                                               "/rec/ch1/file2.h264"}));
}

TEST_F(CameraOpsOnBus, AlarmsUsersConfigurationAndUpgradeAnswersComeFromTheDevice) {
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << LastError(cam_.get());
    // Arming makes the device report a motion alarm of channel 1.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 1) << LastError(cam_.get());
    // StartGetAlarmInfo gave 1 for success, and the subscription flag now reads 1.
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_CheckAlarmState(), 1);
    // Waits up to 5 s for the motion alarm that arming triggers on the device.
    _TBX_S_MPI_MON_ALARM_DATA* alarm = cam_->TBX_F_MPI_MON_Camera_GetAlarmInfo(5000);
    ASSERT_NE(alarm, nullptr);
    // The alarm carries the name of the cached record as its device id.
    EXPECT_STREQ(alarm->tHead.sDevId, "srsp-rec");
    ASSERT_NE(alarm->pData, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<char*>(alarm->pData), static_cast<size_t>(alarm->iDataLen))
                  .find("motion"),
              std::string::npos);
    cam_->TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(alarm);

    // A user with no rights: count 0 and a null list.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_AddUser("bob", "Bob-Pw-31", 0, 0, nullptr), 0)
        << LastError(cam_.get());
    std::string line;
    ASSERT_TRUE(peer_.WaitLine("ADDUSER ", 5000, &line));
    EXPECT_EQ(line, "ADDUSER bob Bob-Pw-31");
    uint32_t word = 0;
    int num = 0;
    uint32_t rights[64] = {};
    // The word 0xABCD and three rights counting up from 1000 are the device script's answer for
    // any user.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_GetUserPop("bob", &word, &num, rights), 0) << LastError(cam_.get());
    EXPECT_EQ(word, 0xABCDu);
    ASSERT_EQ(num, 3);
    EXPECT_EQ(rights[0], 1000u);
    EXPECT_EQ(rights[2], 1002u);

    unsigned char* cfg = nullptr;
    int cfgLen = 0;
    // The script's configuration for code 3 is 64 bytes, with byte i equal to 3 * 7 + i, so it
    // starts 21, 22, 23.
    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_GetConfig(3, &cfg, &cfgLen), 0) << LastError(cam_.get());
    ASSERT_EQ(cfgLen, 64);
    for (int i = 0; i < cfgLen; ++i) {
        EXPECT_EQ(cfg[i], static_cast<unsigned char>(3 * 7 + i)) << i;
    }
    // The buffer handed out by GetConfig goes back through ReleaseBuf.
    cam_->TBX_F_MPI_MON_Camera_ReleaseBuf(cfg);
    ASSERT_TRUE(peer_.WaitLine("CONFIG 0902 3", 5000));

    ASSERT_EQ(cam_->TBX_F_MPI_MON_Camera_ModifyDevPwd("admin", kPassword, "New-Pw-77"), 0)
        << LastError(cam_.get());
    ASSERT_TRUE(peer_.WaitLine("PWD ", 5000, &line));
    EXPECT_EQ(line, std::string("PWD admin ") + kPassword + " New-Pw-77");

    uint16_t ver[4] = {};
    uint32_t info[4] = {};
    // Only the result codes of the version and upgrade calls are checked, plus a progress that was
    // written over the -1.
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_QueryDevVerInfo(ver, info), 0) << LastError(cam_.get());
    uint32_t upgrade = 0;
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_RequestUpgrade(1, 2, 3, &upgrade), 0) << LastError(cam_.get());
    int progress = -1;
    EXPECT_EQ(cam_->TBX_F_MPI_MON_Camera_QueryUpgradeProgress(upgrade, &progress), 0)
        << LastError(cam_.get());
    EXPECT_GE(progress, 0);
    // The passwords passed to the device must not appear anywhere in the captured log.
    EXPECT_EQ(log_.Count("Bob-Pw-31"), 0);
    EXPECT_EQ(log_.Count("New-Pw-77"), 0);
}

// The DVR of the other vendor: its recordings of channel 1 on 2024-03-05 (10:00:00-10:00:10,
// 10:10:00-10:10:05, 11:00:00-11:00:10, and one at 12:00 whose device name of 96 characters
// its module leaves out), each playing the record clip.
TEST(CameraOpsOnHzxmBus, SearchListsTheDvrRecordingsAndPlaybackGivesBackTheClip) {
    // No fixture here; the same setup steps run inline for the second vendor.
    for (const char* p : {"ffmpeg", "python3"}) {
        if (!tbxtest::HaveProgram(p)) {
            GTEST_SKIP() << p << " is needed";
        }
    }
    const std::string clip = bustest::TestVideo();
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> md5 = bustest::FrameMd5(clip);
    LinePeer peer;
    // The second vendor's script gets the clip as both its live video and its recording content.
    const uint16_t port = peer.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                                     {"--video1", clip, "--record-video", clip, "--password", kPassword});
    ASSERT_NE(port, 0);
    syntest::LogCapture log;
    TBX_C_SYS_ManualClock clock;
    syntest::BusLayer layer;
    ASSERT_TRUE(layer.ok());
    FakeClient client;
    client.info = ClientInfo(layer.handle(), &clock);
    char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, TBX_D_VENDOR_ID_HZXM, "", "127.0.0.1", port, "admin",
                                              kPassword, 1, 0);
    client.cached["hzxm-rec"] = DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, TBX_D_VENDOR_ID_HZXM, s);
    CameraPtr cam(TBX_F_MPI_MON_CreateCamera(client.handle(), "hzxm-rec"));
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0) << LastError(cam.get());

    const int64_t day = 1709596800; // 2024-03-05 00:00:00 UTC
    _TBX_S_TD_DATE_TIME from = At(day);
    // day + 86399 is the last second of that day.
    _TBX_S_TD_DATE_TIME to = At(day + 86399);
    void* list = cam->TBX_F_MPI_MON_Camera_SearchRecFileFromDev(&from, &to, 255);
    ASSERT_NE(list, nullptr) << LastError(cam.get());
    std::vector<_TBX_S_MPI_MON_REC_FILE> files;
    _TBX_S_MPI_MON_REC_FILE f{};
    cam->TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(list);
    while (cam->TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(list, &f) == 1) {
        files.push_back(f);
    }
    cam->TBX_F_MPI_MON_Camera_SearchColl_Release(list);
    // Spans in seconds into the day: 36000 is 10:00:00 and 36010 is ten seconds later. Only three
    // recordings are expected.
    const int64_t spans[3][2] = {{36000, 36010}, {36600, 36605}, {39600, 39610}};
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(Unix(files[i].tStartTime), day + spans[i][0]) << files[i].sFileName;
        EXPECT_EQ(Unix(files[i].tEndTime), day + spans[i][1]) << files[i].sFileName;
    }

    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartPlayFile(&files[0], 0), 0) << LastError(cam.get());
    std::vector<std::string> got;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + 30000;
    while (got.size() < md5.size() && TBX_F_THREAD_MonotonicMs() < end) {
        _TBX_S_MPI_MON_MEDIA_FRAME* fr = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
        if (fr == nullptr) {
            continue;
        }
        if (fr->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO && fr->iDataLen > 0) {
            got.push_back(Md5Hex(fr->pData, fr->iDataLen));
        }
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(fr);
    }
    EXPECT_EQ(got, md5);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0);
    // The camera is released before the layer is destroyed, as in the fixture's TearDown.
    cam.reset();
    layer.Destroy();
}

} // namespace
