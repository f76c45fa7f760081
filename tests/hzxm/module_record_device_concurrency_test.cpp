// Record search, playback, download and configuration of the HZXM module on its own bus
// thread (LoopbackBus) against the simulated device of peers/hzxm_device.py over loopback:
// played-back and downloaded frames that match ffmpeg's reading of the recording, paced at its
// frame rate and complete to the end of the file; a seek that plays on from the key frame
// before its position; eight downloads at once; configuration gets and sets the device reads
// back as valid JSON with the values given; the orders a silent device leaves unanswered
// answered by their time limits; a device file name too long for its field that costs only
// that file; alarms, password and serial port; no secret in the log.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "config_helper.h"
#include "module_harness.h"
#include "module_helper.h"
#include "test_support.h"
#include "wire_helper.h"
#include "md5_hex.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kWait = 30000; // generous: a loaded machine may be slow
constexpr int kFrames = 40;  // the recording: 40 frames at 25 per second, a key frame every 10

// The module with a clock the test can move on, and a look at a camera's playback.
class RecordModule : public TBX_C_PVM_DP_HZXM_Protocol {
  public:
    RecordModule() : TBX_C_PVM_DP_HZXM_Protocol(_TBX_S_SYS_CLOCK{&RecordModule::Clock, this}) {}
    ~RecordModule() override { TBX_F_PVM_UninitDevProtocolModule(); }
    std::atomic<int64_t> offset{0};
    // Whether the device's data of the camera's playback has all come; on the bus thread.
    bool AllDataIn(uint32_t cam) {
        _TBX_S_PVM_DP_HZXM_CAMERA_DATA* c = TBX_F_PVM_HZXM_GetCameraDataByConnId(cam);
        return c != nullptr && c->tPlay.bEndOfFile != 0;
    }

  private:
    static int64_t Clock(void* user) {
        return TBX_F_THREAD_MonotonicMs() + static_cast<RecordModule*>(user)->offset.load();
    }
};

// Waits until pred holds (pred may call the bus: it runs on this thread, outside the bus's
// lock).
bool Poll(const std::function<bool()>& pred, int timeoutMs = kWait) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The body of a whole order message (from its camera connection id on).
std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& message) {
    return std::vector<uint8_t>(message.begin() + 24, message.end());
}

using tbxtest::Md5Hex;

// "stream, dts, pts, duration, size, hash" lines of ffmpeg's framemd5: the hashes.
std::vector<std::string> FrameHashes(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos) {
            out.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
        }
    }
    return out;
}

// The recording, made once with ffmpeg and moved into place whole.
std::string MakeRecording() {
    const std::string dir = tbxtest::CacheDir() + "/hzxm_record_media";
    if (!std::filesystem::exists(dir + "/r.h264.md5")) {
        const std::string tmp = dir + ".tmp." + std::to_string(getpid());
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        if (tbxtest::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v " +
                                std::to_string(kFrames) +
                                " -pix_fmt yuv420p -c:v libx264 -g 10 -bf 0 -f h264 " + tmp + "/r.h264") ==
                0 &&
            tbxtest::RunCommand("ffmpeg -v error -y -i " + tmp + "/r.h264 -c copy -f framemd5 " + tmp +
                                "/r.h264.md5") == 0) {
            std::error_code ec;
            std::filesystem::rename(tmp, dir, ec);
        }
        std::filesystem::remove_all(tmp);
    }
    return dir + "/r.h264";
}

class HzxmRecordDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!tbxtest::HaveProgram("ffmpeg")) {
            return;
        }
        clip_ = new std::string(MakeRecording());
        hashes_ = new std::vector<std::string>(FrameHashes(*clip_ + ".md5"));
        if (hashes_->size() != kFrames) {
            return;
        }
        peer_ = new PeerProcess;
        port_ = peer_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", {"--record-video", *clip_});
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
        delete clip_;
        clip_ = nullptr;
        delete hashes_;
        hashes_ = nullptr;
    }

    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg")) {
            GTEST_SKIP() << "ffmpeg is needed for the recording";
        }
        ASSERT_EQ(hashes_->size(), static_cast<size_t>(kFrames)) << "the recording could not be made";
        ASSERT_NE(port_, 0) << "the simulated device did not start";
        while (peer_->ReadLine(20)) {
        }
        ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_HZXM), 1);
    }
    void TearDown() override {
        bus.Stop();
        EXPECT_EQ(bus.WrongThreadCalls(), 0);
    }

    static std::string WaitLine(const std::string& prefix, int timeoutMs = kWait) {
        return hzxmmod::WaitPeerLine(*peer_, prefix, timeoutMs);
    }

    uint32_t Connect(int ch) {
        const uint32_t cam = bus.NewCameraConnId();
        const tbxharness::Target t{.port = port_, .pwd = "pw-3141", .ch = ch};
        LoopbackBus::Reply r =
            bus.Call(ORDER_CAMERA_CONNECT, tbxharness::ConnectBody(TBX_D_VENDOR_ID_HZXM, cam, t), kWait);
        EXPECT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, 0);
        return cam;
    }
    static std::vector<uint8_t> Body(uint32_t cam, const std::vector<uint32_t>& words = {}) {
        Fix f(4 + 4 * words.size());
        f.u32(0, cam);
        for (size_t i = 0; i < words.size(); ++i) {
            f.u32(4 + 4 * i, words[i]);
        }
        return f.b;
    }
    // The recording names of a channel's search.
    std::vector<std::string> Search(uint32_t cam) {
        Fix q(36);
        q.u32(0, cam).time(4, 2024, 3, 5, 0, 0, 0).time(16, 2024, 3, 5, 23, 59, 59).u32(28, 1);
        LoopbackBus::Reply r = bus.Call(ORDER_QUERY_RECFILE, q.b, kWait);
        EXPECT_EQ(r.result, 0);
        std::vector<std::string> names;
        for (size_t at = 36; at + 172 <= r.body.size(); at += 172) {
            names.emplace_back(reinterpret_cast<const char*>(r.body.data() + at));
        }
        EXPECT_EQ(names.size(), r.body.size() >= 36 ? tbxbo::Get32(r.body.data() + 32) : 0u);
        return names;
    }
    std::vector<uint8_t> PlayBody(uint32_t cam, const std::string& name, size_t size = 160) {
        Fix b(size);
        b.u32(0, cam).str(4, name);
        return b.b;
    }
    // Events of one kind for a camera, from index from on.
    std::vector<UpMsg> EventsOf(int code, uint32_t cam, size_t from = 0) const {
        std::vector<UpMsg> out;
        const std::vector<UpMsg> all = bus.Events();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].OrderCode() == code && all[i].CameraConnId() == cam) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    // Waits for the end-of-stream frame of a camera's playback; its event index, or -1.
    int WaitEnd(uint32_t cam, size_t from = 0) {
        std::optional<UpMsg> e = bus.WaitEvent(
            [&](const UpMsg& u) {
                return u.OrderCode() == ORDER_MEDIA_DATA && u.CameraConnId() == cam && u.U32(28 + 48) == 2;
            },
            kWait, from);
        if (!e) {
            return -1;
        }
        const std::vector<UpMsg> all = bus.Events();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].OrderCode() == ORDER_MEDIA_DATA && all[i].CameraConnId() == cam &&
                all[i].U32(28 + 48) == 2) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Answers to one transaction id so far.
    int AnswersTo(uint32_t transId) const {
        int n = 0;
        for (const UpMsg& r : bus.Responses()) {
            n += r.TransId() == transId;
        }
        return n;
    }
    bool WaitAnswer(uint32_t transId, int* out_result) {
        const bool ok = Poll([&] { return AnswersTo(transId) > 0; });
        for (const UpMsg& r : bus.Responses()) {
            if (r.TransId() == transId) {
                *out_result = r.Result();
            }
        }
        return ok;
    }

    static std::string* clip_;
    static std::vector<std::string>* hashes_;
    static PeerProcess* peer_;
    static uint16_t port_;
    RecordModule module; // declared before the bus: it outlives it
    LoopbackBus bus;
};

std::string* HzxmRecordDevice::clip_ = nullptr;
std::vector<std::string>* HzxmRecordDevice::hashes_ = nullptr;
PeerProcess* HzxmRecordDevice::peer_ = nullptr;
uint16_t HzxmRecordDevice::port_ = 0;

TEST_F(HzxmRecordDevice, SearchesAnswerTheDevicesFilesOrTheirFailureOnce) {
    const uint32_t cam = Connect(1);
    const std::vector<std::string> names = Search(cam);
    EXPECT_EQ(WaitLine("FILEQUERY"),
              "FILEQUERY ch=1 type=h264 event=R begin=2024-03-05 00:00:00 end=2024-03-05 23:59:59");
    ASSERT_EQ(names.size(), 3u) << "the file of 96 characters is left out";
    EXPECT_EQ(names[0].substr(0, 5), "XMRF[");
    EXPECT_NE(names[0].find("]/idea0/2024-03-05/001/10.00.00-10.00.10[R][@1][0].h264"), std::string::npos);
    EXPECT_EQ(names[2].size(), 127u);

    const struct {
        int ch;
        int result;
    } cases[] = {{6, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST}, {8, TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL}};
    for (const auto& c : cases) {
        Fix q(36);
        q.u32(0, Connect(c.ch)).u32(28, 1).time(4, 2024, 3, 5, 0, 0, 0).time(16, 2024, 3, 5, 1, 0, 0);
        EXPECT_EQ(bus.Call(ORDER_QUERY_RECFILE, q.b, kWait).result, c.result) << c.ch;
    }
    // A device that never answers: the time limit answers, once.
    const uint32_t silent = Connect(7);
    Fix q(36);
    q.u32(0, silent).u32(28, 1).time(4, 2024, 3, 5, 0, 0, 0).time(16, 2024, 3, 5, 1, 0, 0);
    const uint32_t trans = bus.Send(ORDER_QUERY_RECFILE, q.b);
    EXPECT_NE(WaitLine("FILEQUERY ch=7"), "");
    module.offset += TBX_D_PVM_DP_HZXM_RECQUERY_WAIT_MS;
    int result = 0;
    ASSERT_TRUE(WaitAnswer(trans, &result));
    EXPECT_EQ(result, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    EXPECT_EQ(AnswersTo(trans), 1);
}

TEST_F(HzxmRecordDevice, ADeviceFileNameTooLongCostsOnlyThatFileAndTheNextSearchRuns) {
    // Channel 10 lists names of 128 and 300 characters among its files: the search is answered
    // at once with the others (the one of 96 characters is left out as ever), and the device
    // takes the next searches.
    const uint32_t cam = Connect(10);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::string> names = Search(cam);
        EXPECT_NE(WaitLine("FILEQUERY ch=10"), "");
        ASSERT_EQ(names.size(), 3u);
        EXPECT_NE(names[0].find("]/idea0/2024-03-05/010/10.00.00-10.00.10[R][@1][0].h264"),
                  std::string::npos);
        EXPECT_NE(names[1].find("]/idea0/2024-03-05/010/10.10.00-10.10.05[M][@2][0].h264"),
                  std::string::npos);
        EXPECT_EQ(names[2].size(), 127u);
    }
    EXPECT_EQ(Search(Connect(1)).size(), 3u);
}

TEST_F(HzxmRecordDevice, PlaybackIsTheRecordingFramesPacedAtItsRateToTheEnd) {
    const uint32_t cam = Connect(1);
    const std::vector<std::string> names = Search(cam);
    ASSERT_FALSE(names.empty());
    const size_t from = bus.EventCount();
    LoopbackBus::Reply r = bus.Call(ORDER_START_PLAY_RECFILE, PlayBody(cam, names[0]), kWait);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(WaitLine("PLAYCLAIM"),
              "PLAYCLAIM ByName /idea0/2024-03-05/001/10.00.00-10.00.10[R][@1][0].h264 2024-03-05 10:00:00 "
              "2024-03-05 10:00:10");
    EXPECT_EQ(WaitLine("PLAY "),
              "PLAY Start ch=1 mode=ByName start=2024-03-05 10:00:00 end=2024-03-05 10:00:10");
    ASSERT_TRUE(bus.WaitEvent(
        [&](const UpMsg& u) { return u.OrderCode() == ORDER_MEDIA_DATA && u.CameraConnId() == cam; }, kWait,
        from));
    const auto t0 = std::chrono::steady_clock::now();
    const int end = WaitEnd(cam, from);
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_GE(end, 0) << "no end of stream";
    // Paced: 39 frame periods of 40 ms lie between the first frame and the end frame, where
    // an unpaced burst takes a few milliseconds. The bound leaves room for a loaded machine
    // seeing the first frame late; the exact period is checked on a stepped clock elsewhere.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(), 30 * 40);
    std::vector<UpMsg> frames = EventsOf(ORDER_MEDIA_DATA, cam, from);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames) + 1) << "every frame, then the end";
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const UpMsg& f = frames[static_cast<size_t>(i)];
        EXPECT_EQ(f.U32(28), 0u) << "video";
        EXPECT_EQ(Md5Hex(std::vector<uint8_t>(f.data.begin() + 92, f.data.end())),
                  (*hashes_)[static_cast<size_t>(i)]);
        EXPECT_EQ(f.U32(28 + 52), static_cast<uint32_t>((i + 1) / 25)) << "position";
        EXPECT_EQ(f.U32(28 + 56), 10u) << "the file's duration";
    }
    const UpMsg& last = frames.back();
    EXPECT_EQ(std::vector<uint8_t>(last.data.begin() + 92, last.data.end()), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(last.U32(28 + 52), 10u);
    EXPECT_EQ(WaitLine("PLAY "),
              "PLAY Stop ch=1 mode=ByName start=2024-03-05 10:00:00 end=2024-03-05 10:00:10");
    // The playback's connection went with it; the camera plays again.
    EXPECT_TRUE(Poll([&] { return bus.Connections().size() == 1; }));
    EXPECT_EQ(bus.Call(ORDER_START_PLAY_RECFILE, PlayBody(cam, names[1]), kWait).result, 0);
    EXPECT_EQ(bus.Call(ORDER_STOP_PLAY_RECFILE, Body(cam), kWait).result, 0);
}

TEST_F(HzxmRecordDevice, ASeekPlaysOnFromTheKeyFrameBeforeItsPosition) {
    const uint32_t cam = Connect(2);
    const std::vector<std::string> names = Search(cam);
    ASSERT_FALSE(names.empty());
    ASSERT_EQ(bus.Call(ORDER_START_PLAY_RECFILE, PlayBody(cam, names[0]), kWait).result, 0);
    // Every byte of the first run is in before the seek, so that none of it plays after.
    EXPECT_NE(WaitLine("PLAYSENT play first=0"), "");
    bool in = false;
    for (int i = 0; i < 3000 && !in; ++i) {
        bus.RunOnBusThread([&] { in = module.AllDataIn(cam); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(in);
    // Refused seeks, then one second in: frame 25, whose key frame is 20.
    EXPECT_EQ(bus.Call(ORDER_CTRL_PLAY_RECFILE, Body(cam, {4, 0xFFFFFFFFu}), kWait).result, 4);
    EXPECT_EQ(bus.Call(ORDER_CTRL_PLAY_RECFILE, Body(cam, {4, 10}), kWait).result, 4);
    const size_t from = bus.EventCount();
    ASSERT_EQ(bus.Call(ORDER_CTRL_PLAY_RECFILE, Body(cam, {4, 1}), kWait).result, 0);
    EXPECT_EQ(WaitLine("PLAY Pause"),
              "PLAY Pause ch=2 mode=ByName start=2024-03-05 10:00:01 end=2024-03-05 10:00:10");
    EXPECT_EQ(WaitLine("PLAY Locate"),
              "PLAY Locate ch=2 mode=ByName start=2024-03-05 10:00:01 end=2024-03-05 10:00:10");
    EXPECT_EQ(WaitLine("PLAY Continue"),
              "PLAY Continue ch=2 mode=ByName start=2024-03-05 10:00:01 end=2024-03-05 10:00:10");
    const int end = WaitEnd(cam, from);
    ASSERT_GE(end, 0);
    std::vector<UpMsg> frames = EventsOf(ORDER_MEDIA_DATA, cam, from);
    // A pacing tick of the first run may fall between counting the events and the seek
    // reaching the module: such a frame comes first and is the first run's (second 0 for
    // frame 20). The seek's run starts at frame 20 in second 1.
    size_t start = 0;
    while (start < frames.size() &&
           !(frames[start].U32(28 + 52) == 1 &&
             Md5Hex(std::vector<uint8_t>(frames[start].data.begin() + 92, frames[start].data.end())) ==
                 (*hashes_)[20])) {
        ++start;
    }
    ASSERT_LE(start, 2u) << "the first run went on after the seek";
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(start));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames - 20) + 1);
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Md5Hex(std::vector<uint8_t>(frames[i].data.begin() + 92, frames[i].data.end())),
                  (*hashes_)[20 + i]);
        EXPECT_EQ(frames[i].U32(28 + 52), 1 + static_cast<uint32_t>((i + 1) / 25))
            << "from the seek's second";
    }
}

TEST_F(HzxmRecordDevice, DownloadsDeliverEveryFrameEightAtOnce) {
    const uint32_t cam = Connect(3);
    const std::vector<std::string> names = Search(cam);
    ASSERT_FALSE(names.empty());
    std::vector<uint32_t> handles;
    for (int i = 0; i < 8; ++i) {
        LoopbackBus::Reply r = bus.Call(ORDER_REC_DOWNLOAD_START, PlayBody(cam, names[0], 164), kWait);
        ASSERT_EQ(r.result, 0) << i;
        handles.push_back(tbxbo::Get32(r.body.data() + 160));
    }
    EXPECT_EQ(bus.Call(ORDER_REC_DOWNLOAD_START, PlayBody(cam, names[0], 164), kWait).result, 5) << "a ninth";
    for (uint32_t h : handles) {
        SCOPED_TRACE(h);
        ASSERT_TRUE(bus.WaitEvent(
            [&](const UpMsg& u) {
                return u.OrderCode() == EVENT_REC_DOWNLOAD_STATE && u.U32(28) == h && u.S32(32) == 3;
            },
            kWait));
        std::string states;
        std::vector<std::vector<uint8_t>> data;
        bool endMark = false;
        for (const UpMsg& u : bus.Events()) {
            if (u.U32(28) != h || u.CameraConnId() != cam) {
                continue;
            }
            if (u.OrderCode() == EVENT_REC_DOWNLOAD_STATE && u.S32(32) != 2) {
                states += std::to_string(u.S32(32)) + ":" + std::to_string(u.S32(36)) + " ";
            } else if (u.OrderCode() == EVENT_REC_DOWNLOAD_DATA) {
                if (u.U32(32 + 48) == 2) {
                    endMark = true;
                } else {
                    EXPECT_FALSE(endMark) << "data after the end mark";
                    data.emplace_back(u.data.begin() + 96, u.data.end());
                }
            }
        }
        EXPECT_EQ(states, "1:0 3:100 ");
        EXPECT_TRUE(endMark);
        ASSERT_EQ(data.size(), static_cast<size_t>(kFrames));
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(Md5Hex(data[i]), (*hashes_)[i]) << i;
        }
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(WaitLine("PLAYSENT download"), "");
    }
    // Stopped jobs free their slots and connections; unknown handles are answered 0.
    for (uint32_t h : handles) {
        EXPECT_EQ(bus.Call(ORDER_REC_DOWNLOAD_STOP, Body(cam, {h}), kWait).result, 0);
    }
    EXPECT_EQ(bus.Call(ORDER_REC_DOWNLOAD_STOP, Body(cam, {handles[0]}), kWait).result, 0);
    EXPECT_TRUE(Poll([&] { return bus.Connections().size() == 1; }));
    EXPECT_EQ(bus.Call(ORDER_REC_DOWNLOAD_START, PlayBody(cam, names[0], 164), kWait).result, 0);
}

TEST_F(HzxmRecordDevice, ConfigurationGetsAndSetsReachTheDeviceAsValidJson) {
    hzxmtest::LogCapture log;
    const uint32_t cam = Connect(1);
    // The encoder of channel 1, then set with new values: the device stores valid JSON.
    LoopbackBus::Reply r = bus.Call(ORDER_GET_CONFIG, BodyOf(hzxmcfg::GetOrder(cam, 0, 5, 304, 1)), kWait);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.body.size(), 280u);
    EXPECT_EQ(tbxbo::Get32(r.body.data() + 20 + 8), 10u) << "H.264";
    EXPECT_EQ(tbxbo::Get32(r.body.data() + 20 + 12), 2u) << "720P";
    std::vector<uint8_t> codec(r.body.begin() + 12, r.body.end());
    tbxbo::Put32(codec.data() + 8 + 32, 5); // quality
    tbxbo::Put32(codec.data() + 8 + 12, 1); // 1080P
    tbxbo::Put32(codec.data() + 8 + 16, 1); // CBR
    r = bus.Call(ORDER_SET_CONFIG, BodyOf(hzxmcfg::SetOrder(cam, 0, 5, codec)), kWait);
    EXPECT_EQ(r.result, 0);
    std::string line = WaitLine("SET Simplify.Encode.[1] ");
    Json::Value stored = hzxmcfg::Parse(line.substr(strlen("SET Simplify.Encode.[1] ")));
    ASSERT_TRUE(stored.isObject()) << line;
    EXPECT_EQ(stored["MainFormat"]["Video"]["Resolution"].asString(), "1080P");
    EXPECT_EQ(stored["MainFormat"]["Video"]["Quality"].asInt(), 5);
    EXPECT_EQ(stored["MainFormat"]["Video"]["BitrateControl"].asString(), "CBR");

    // E-mail with texts that could end a string: the device stores them as given.
    const std::string title = "Cam \"1\" \\ alarm, \"Ret\" : 0";
    const std::string secret = "mail-pw-S3cr3t\"x";
    Fix e(844 - 36);
    e.str(0, "smtp.local").str(128, "cam").str(256, secret).s32(388, 25).str(392, "o@p.q").str(520, "c@p.q");
    e.str(648, title).s32(804, 1);
    EXPECT_EQ(bus.Call(ORDER_SET_CONFIG, BodyOf(hzxmcfg::SetOrder(cam, 0, 10, e.b)), kWait).result, 0);
    line = WaitLine("SET NetWork.NetEmail ");
    stored = hzxmcfg::Parse(line.substr(strlen("SET NetWork.NetEmail ")));
    EXPECT_EQ(stored["Title"].asString(), title);
    EXPECT_EQ(stored["MailServer"]["Password"].asString(), secret);
    r = bus.Call(ORDER_GET_CONFIG, BodyOf(hzxmcfg::GetOrder(cam, 0, 10)), kWait);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.body.data() + 660)), title) << "read back";

    // A get the device never answers ends at the time limit; the order behind it is served.
    const uint32_t silent = bus.Send(ORDER_GET_CONFIG, BodyOf(hzxmcfg::GetOrder(cam, 0, 6, 1760, 7)));
    const uint32_t behind = bus.Send(ORDER_GET_CONFIG, BodyOf(hzxmcfg::GetOrder(cam, 0, 24)));
    EXPECT_EQ(WaitLine("GET Detect"), "GET Detect.MotionDetect.[7]");
    module.offset += TBX_D_PVM_DP_HZXM_CFG_WAIT_MS;
    int result = -1;
    ASSERT_TRUE(WaitAnswer(silent, &result));
    EXPECT_EQ(result, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    ASSERT_TRUE(WaitAnswer(behind, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(AnswersTo(silent), 1);
    EXPECT_EQ(AnswersTo(behind), 1);

    // Wi-Fi to another access point, with the DHCP of eth2 switched on.
    const std::string key = "wifi-S3cr3t-key";
    Fix w(312 - 36);
    w.s32(64, 1).str(68, "office-ap").str(100, key).s32(220, 1).s32(224, 1);
    w.str(228, "10.0.0.20").str(244, "255.0.0.0").str(260, "10.0.0.1");
    EXPECT_EQ(bus.Call(ORDER_SET_CONFIG, BodyOf(hzxmcfg::SetOrder(cam, 0, 3, w.b)), kWait).result, 0);
    stored = hzxmcfg::Parse(WaitLine("SET NetWork.NetDHCP ").substr(strlen("SET NetWork.NetDHCP ")));
    EXPECT_TRUE(stored[2]["Enable"].asBool());
    stored = hzxmcfg::Parse(WaitLine("SET NetWork.Wifi ").substr(strlen("SET NetWork.Wifi ")));
    EXPECT_EQ(stored["SSID"].asString(), "office-ap");
    EXPECT_EQ(stored["Keys"].asString(), key);
    EXPECT_EQ(stored["Auth"].asString(), "WPA2PSK");
    // The Wi-Fi settings read back, key and all.
    r = bus.Call(ORDER_GET_CONFIG, BodyOf(hzxmcfg::GetOrder(cam, 0, 3)), kWait);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.body.data() + 112)), key);
    EXPECT_EQ(tbxbo::Get32(r.body.data() + 236), 1u) << "eth2 DHCP";

    // The password.
    Fix pwd(100);
    pwd.u32(0, cam).str(4, "admin").str(36, "pw-3141").str(68, "pw-S3cr3t-2");
    EXPECT_EQ(bus.Call(ORDER_MODIFY_DEV_PWD, pwd.b, kWait).result, 0);
    char fold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, "pw-S3cr3t-2");
    EXPECT_EQ(WaitLine("PASSWORD"), std::string("PASSWORD admin ok new=") + fold);

    for (const std::string& l : log.Lines()) {
        EXPECT_EQ(l.find("S3cr3t"), std::string::npos) << l;
        EXPECT_EQ(l.find(fold), std::string::npos) << l;
    }
}

TEST_F(HzxmRecordDevice, ArmingBringsTheDevicesAlarmsAndTheSerialPortCarriesBytes) {
    const uint32_t cam = Connect(1);
    const size_t from = bus.EventCount();
    EXPECT_EQ(bus.Call(ORDER_START_GET_ALARM, Body(cam), kWait).result, 0);
    EXPECT_EQ(WaitLine("GUARD"), "GUARD");
    ASSERT_TRUE(Poll([&] { return EventsOf(ORDER_ALARM_DATA, cam, from).size() >= 2; }));
    std::vector<UpMsg> alarms = EventsOf(ORDER_ALARM_DATA, cam, from);
    ASSERT_EQ(alarms.size(), 2u) << "channel 9 has no camera";
    EXPECT_EQ(alarms[0].U32(60), 2u);
    EXPECT_EQ(alarms[0].U32(76), 0u);
    EXPECT_EQ(alarms[1].U32(76), 1u);
    EXPECT_EQ(bus.Call(ORDER_STOP_GET_ALARM, Body(cam), kWait).result, 0);
    EXPECT_EQ(WaitLine("UNGUARD"), "UNGUARD");

    EXPECT_EQ(bus.Call(ORDER_COM_OPEN, Body(cam, {1, 0, 115200, 8, 0, 0}), kWait).result, 0);
    EXPECT_EQ(WaitLine("OPTRANS"), "OPTRANS Start RS485 v=0x23");
    Json::Value uart = hzxmcfg::Parse(WaitLine("SET Uart.RS485.[0] ").substr(strlen("SET Uart.RS485.[0] ")));
    EXPECT_EQ(uart["Attribute"][0].asInt(), 115200);
    const std::vector<uint8_t> bytes = tbxtest::PseudoRandomBytes(300, 9);
    Fix data(16 + bytes.size());
    data.u32(0, cam).u32(12, static_cast<uint32_t>(bytes.size())).bytes(16, bytes);
    EXPECT_EQ(bus.Call(ORDER_COM_SEND_DATA, data.b, kWait).result, 0);
    EXPECT_EQ(WaitLine("SERIAL"), "SERIAL ok 300 " + Md5Hex(bytes));
    EXPECT_EQ(bus.Call(ORDER_COM_CLOSE, Body(cam, {1, 0}), kWait).result, 0);
    EXPECT_EQ(WaitLine("OPTRANS"), "OPTRANS Stop RS485 v=0x01");
}

} // namespace
