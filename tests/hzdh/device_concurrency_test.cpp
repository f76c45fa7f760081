// The HZDH module on its own bus thread against the simulated device over loopback TCP: login
// of both vendors, live video that equals ffmpeg's framemd5 of the source frame by frame, with
// the device's packed dates as timestamps, A-law audio equal to the source, frames no media
// head fits skipped, PTZ, talk both ways, refusals of the device, and playback of a recorded
// file paced to its frame rate.
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Md5.h"
#include "hzdh_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

using namespace hzdhtest;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;

// The module dials this address and port; StartPeer maps exactly this pair to the peer's loopback
// port, so the value only has to agree with what Connect puts in the target.
constexpr char kHost[] = "10.0.0.30"; // mapped to the peer: nothing leaves the machine
constexpr uint16_t kPort = 37777;

// Test inputs built once per process: the paths of the H.264 and A-law files, the per-packet MD5s
// ffmpeg reports for the H.264 stream, and the raw A-law bytes. ok is true only when both counts
// match a two-second clip.
struct Media {
    bool ok = false;
    std::string h264, alaw;
    std::vector<std::string> md5; // ffmpeg framemd5 of the pictures
    std::vector<uint8_t> alawBytes;
};

// Builds out only when it is absent. The command must contain "{}"; otherwise find returns npos
// and replace throws std::out_of_range. The output goes to a temporary name carrying the pid and
// is moved into place only if the command succeeded, because of the &&.
bool MakeFile(const std::string& out, const std::string& command) {
    if (std::filesystem::exists(out))
        return true;
    const std::string tmp = out + ".tmp" + std::to_string(getpid());
    std::string cmd = command;
    cmd.replace(cmd.find("{}"), 2, tmp);
    return tbxtest::RunCommand(cmd + " && mv " + tmp + " " + out) == 0;
}

// The lambda runs once, on the first call, through the function-local static. Any missing program
// or failing ffmpeg step returns r with ok still false, which makes every HzdhDevice test skip in
// SetUp.
const Media& TestMedia() {
    static Media m = [] {
        Media r;
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3"))
            return r;
        const std::string dir = tbxtest::CacheDir() + "/hzdh";
        std::filesystem::create_directories(dir);
        r.h264 = dir + "/src.h264";
        r.alaw = dir + "/src.alaw";
        const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
        // Two seconds at 25 fps give 50 pictures. -g 12 puts a key picture every 12 frames, and
        // -bf 0 keeps B-frames out. The sine track is 8000 one-byte A-law samples per second, so
        // 16000 bytes.
        if (!MakeFile(
                r.h264,
                ff + "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -g 12 -c:v libx264 -bf 0 -f h264 {}") ||
            !MakeFile(r.alaw,
                      ff + "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_alaw -f alaw {}")) {
            return r;
        }
        std::string out;
        // -c copy with framemd5 hashes each packet as stored without decoding it, so the module's
        // frame payloads must equal the stream's bytes exactly.
        if (tbxtest::RunCommand("ffmpeg -hide_banner -loglevel error -f h264 -i " + r.h264 +
                                    " -c copy -f framemd5 -",
                                &out) != 0) {
            return r;
        }
        std::istringstream lines(out);
        std::string line;
        // Lines starting with '#' are framemd5's header. Every other line ends with the hash after
        // its last comma, which may be preceded by spaces that are stripped.
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            const size_t comma = line.rfind(',');
            std::string md5 = line.substr(comma + 1);
            md5.erase(0, md5.find_first_not_of(' '));
            r.md5.push_back(md5);
        }
        r.alawBytes = tbxtest::ReadFile(r.alaw);
        // 50 = 2 s × 25 fps and 16000 = 2 s × 8000 bytes, so any change to the ffmpeg commands
        // above must keep these counts in step.
        r.ok = r.md5.size() == 50 && r.alawBytes.size() == 16000;
        return r;
    }();
    return m;
}

using tbxtest::Md5Hex;

struct Frame {
    _TBX_S_MON_MEDIA_FRAME_HEAD head;
    std::vector<uint8_t> data;
};

// If reading the body fails, the frame stays value-initialised: a zero head and no data. Its
// iMediaType of 0 then counts it as video, and it fails the MD5 comparison.
Frame FrameOf(const tbxharness::UpMsg& e) {
    _TBX_S_PVM_OB_MEDIA_DATA m{};
    const std::vector<uint8_t> b = e.Body();
    Frame f{};
    if (TBX_F_PVM_OB_Read(b.data(), static_cast<int>(b.size()), &m) == 1) {
        f.head = m.tFrameHead;
        // Copies iDataLen bytes from pData so the frame owns its payload.
        f.data.assign(m.pData, m.pData + m.iDataLen);
    }
    return f;
}

// The test parameter is the vendor id. It is passed to the peer, to the bus and to ConnectBody.
class HzdhDevice : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!TestMedia().ok)
            GTEST_SKIP() << tbxtest::Missing("an ffmpeg that makes the test media (libx264, pcm_alaw)");
        // With TZ set to UTC, the module's conversion of the device's packed dates gives the fixed
        // epoch seconds the tests compare against.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // The bus is stopped before its count of module calls made off the bus thread is read, so
        // calls made during shutdown are counted too.
        bus_.Stop();
        EXPECT_EQ(bus_.WrongThreadCalls(), 0);
    }
    // Appends the vendor, the media paths and the credentials to the test's own switches. The
    // address mapping is set before the bus starts the module, so the module's connection to
    // kHost:kPort reaches the peer.
    void StartPeer(std::vector<std::string> args) {
        const Media& m = TestMedia();
        args.insert(args.end(), {"--vendor", std::to_string(GetParam()), "--h264", m.h264, "--alaw", m.alaw,
                                 "--user", "admin", "--password", "Pw-77"});
        const uint16_t port = peer_.Start(tbxtest::SourceDir() + "/peers/hzdh_device.py", args);
        ASSERT_NE(port, 0);
        bus_.MapAddress(kHost, kPort, "127.0.0.1", port);
        ASSERT_EQ(bus_.Start(&module_, GetParam()), 1);
    }
    // Starts from kDevice and overrides the host, port and password. The default password is the
    // one StartPeer gives the peer, so passing any other value provokes a refused login.
    LoopbackBus::Reply Connect(uint32_t cam, const std::string& pwd = "Pw-77") {
        Target t = kDevice;
        t.host = kHost;
        t.port = kPort;
        t.pwd = pwd;
        return bus_.Call(ORDER_CAMERA_CONNECT, ConnectBody(GetParam(), cam, t), 30000);
    }
    // Lines of the device until one starting with `prefix`.
    std::string WaitLine(const std::string& prefix) {
        // Reads at most 400 lines, each with a 30 s wait. Lines with other prefixes are consumed
        // and dropped, so successive calls move forward through the device's log. A timeout
        // returns "", which makes the caller's EXPECT_EQ fail.
        for (int i = 0; i < 400; ++i) {
            auto line = peer_.ReadLine(30000);
            if (!line)
                break;
            // rfind with position 0 matches only at the start, so this is a prefix test.
            if (line->rfind(prefix, 0) == 0)
                return *line;
        }
        return "";
    }

    TBX_C_PVM_DP_HZDH_Protocol module_;
    LoopbackBus bus_;
    PeerProcess peer_;
};

TEST_P(HzdhDevice, LiveVideoAndAudioEqualTheSource) {
    StartPeer({"--junk", "1"});
    const uint32_t cam = bus_.NewCameraConnId();
    ASSERT_EQ(Connect(cam).result, 0);
    EXPECT_EQ(WaitLine("LOGIN"), "LOGIN admin OK");
    _TBX_S_PVM_OB_OPEN_REALPLAY o{};
    o.dwCameraConnId = cam;
    ASSERT_EQ(bus_.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 30000).result, 0);
    const Media& m = TestMedia();
    // 50 pictures and 25 audio units of 320 bytes; the last frame may wait for more bytes.
    auto media = [&] {
        std::vector<Frame> frames;
        for (const auto& e : bus_.Events())
            if (e.OrderCode() == ORDER_MEDIA_DATA)
                frames.push_back(FrameOf(e));
        return frames;
    };
    // Polls for up to 300 × 100 ms = 30 s. The predicate never matches, so each WaitEvent only
    // lets 100 ms of events arrive. 74 is 49 pictures plus 25 audio units, allowing for the
    // held-back last picture.
    for (int i = 0; i < 300 && media().size() < 74; ++i)
        bus_.WaitEvent([](const tbxharness::UpMsg&) { return false; }, 100);
    const std::vector<Frame> frames = media();
    ASSERT_GE(frames.size(), 74u);
    size_t video = 0, audio = 0;
    for (const Frame& f : frames) {
        // A media type of 0 is a picture; anything else is compared as audio.
        if (f.head.iMediaType == 0) {
            ASSERT_LT(video, m.md5.size());
            EXPECT_EQ(Md5Hex(f.data.data(), f.data.size()), m.md5[video]) << video;
            EXPECT_EQ(f.head.iVideoCodecId, 10);
            if (video == 0) {
                EXPECT_EQ(f.head.iFrameType, 1) << "the first picture is a key picture";
            }
            // The source's pictures carry second 9 of the device's minute and run 25 per second.
            // Pictures 0 to 24 expect +9, and 25 to 49 expect +10; for example, picture 30 gives 9
            // + 30/25 = 10.
            const uint32_t s = 9 + static_cast<uint32_t>(video) / 25;
            EXPECT_EQ(f.head.dwTimestamp, 1714979280u + s) << video; // 2024-05-06 07:08:00 UTC + s
            ++video;
        } else {
            EXPECT_EQ(f.head.iAudioCodecId, 21);
            // Audio unit k must equal source bytes [320k, 320k+320); for example, unit 3 is
            // compared with bytes 960 to 1279.
            const size_t at = audio * 320;
            ASSERT_LE(at + 320, m.alawBytes.size());
            EXPECT_EQ(f.data, std::vector<uint8_t>(m.alawBytes.begin() + static_cast<long>(at),
                                                   m.alawBytes.begin() + static_cast<long>(at + 320)))
                << audio;
            ++audio;
        }
    }
    // The last picture and the last audio unit may still be held back waiting for bytes, hence the
    // lower bounds of one less than the totals.
    EXPECT_GE(video, 49u);
    EXPECT_GE(audio, 24u);
    ASSERT_EQ(bus_.Call(ORDER_CLOSE_REALPLAY, tbxharness::IdBody(cam), 30000).result, 0);
    EXPECT_EQ(WaitLine("MEDIA 0 0 STOP"), "MEDIA 0 0 STOP");
}

TEST_P(HzdhDevice, PtzAndTalkReachTheDevice) {
    StartPeer({});
    const uint32_t cam = bus_.NewCameraConnId();
    ASSERT_EQ(Connect(cam).result, 0);
    _TBX_S_PVM_OB_PTZ p{};
    p.dwCameraConnId = cam;
    p.iPtzCmd = 24; // right
    ASSERT_EQ(bus_.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 30000).result, 0);
    p.iPtzCmd = 0;
    ASSERT_EQ(bus_.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 30000).result, 0);
    // The start and the stop reach the device as separate PTZ lines that differ only in their
    // first field, in the order they were sent.
    EXPECT_EQ(WaitLine("PTZ"), "PTZ 0 0 3 0 5 0");
    EXPECT_EQ(WaitLine("PTZ"), "PTZ 1 0 3 0 5 0");

    _TBX_S_PVM_OB_START_TALK t{};
    t.dwCameraConnId = cam;
    t.iAudioCodecId = 21;
    t.iSampleRate = 8000;
    t.iBitsPerSample = 16;
    t.iWord20 = 1;
    ASSERT_EQ(bus_.Call(ORDER_START_TALK, tbxharness::BodyBytes(t), 30000).result, 0);
    EXPECT_EQ(WaitLine("CLAIM"), "CLAIM");
    EXPECT_EQ(WaitLine("TALKSTART"), "TALKSTART");
    // The device's TALK_RSP frames start the talk; PCM then goes down as A-law.
    std::vector<uint8_t> pcm(640);
    for (size_t i = 0; i < pcm.size(); i += 2)
        pcm[i + 1] = static_cast<uint8_t>(i / 8); // rising, non-negative samples
    _TBX_S_PVM_OB_MEDIA_DATA md{};
    md.dwCameraConnId = cam;
    md.tFrameHead.iMediaType = 1;
    md.pData = pcm.data();
    md.iDataLen = static_cast<int>(pcm.size());
    std::string audio;
    // PCM is resent every 200 ms, up to 50 times, until the device logs a TALKAUDIO line, since
    // audio sent before the talk is running may not reach the device.
    for (int i = 0; i < 50 && audio.empty(); ++i) {
        bus_.Send(ORDER_MEDIA_DATA, tbxharness::BodyBytes(md));
        auto line = peer_.ReadLine(200);
        if (line && line->rfind("TALKAUDIO", 0) == 0)
            audio = *line;
    }
    ASSERT_FALSE(audio.empty());
    // The last space-separated field of the device's line is the hex of the A-law bytes it
    // received; it must equal the helper's own A-law encoding of the same PCM.
    EXPECT_EQ(audio.substr(audio.rfind(' ') + 1), Hex(DeviceAlaw(pcm)));
    ASSERT_EQ(bus_.Call(ORDER_STOP_TALK, tbxharness::IdBody(cam), 30000).result, 0);
    EXPECT_EQ(WaitLine("RELEASE"), "RELEASE");
    EXPECT_EQ(WaitLine("TALKSTOP"), "TALKSTOP");
}

TEST_P(HzdhDevice, RefusalsOfTheDeviceReachTheOrders) {
    StartPeer({"--setup-refuse", "1", "--claim-refuse", "1"});
    const uint32_t cam = bus_.NewCameraConnId();
    // A wrong password yields the password error, while the same peer still accepts the right
    // password for cam2. The later refusals therefore come from the setup and claim switches, not
    // from the login.
    EXPECT_EQ(Connect(cam, "wrong").result, TBX_D_PVM_ERRORCODE_PASSWORD_ERROR);
    const uint32_t cam2 = bus_.NewCameraConnId();
    ASSERT_EQ(Connect(cam2).result, 0);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{};
    o.dwCameraConnId = cam2;
    EXPECT_EQ(bus_.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 30000).result,
              TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    _TBX_S_PVM_OB_START_TALK t{};
    t.dwCameraConnId = cam2;
    t.iWord20 = 1;
    EXPECT_EQ(bus_.Call(ORDER_START_TALK, tbxharness::BodyBytes(t), 30000).result,
              TBX_D_PVM_ERRORCODE_TALKING);
}

TEST_P(HzdhDevice, ADeviceThatClosesTheLoginIsTriedAgain) {
    StartPeer({"--close-login", "1"});
    const uint32_t cam = bus_.NewCameraConnId();
    // The peer's --close-login makes the connect order fail with NO_CONNECTION; the two LOGIN
    // lines that follow show that the module logs in again on its own.
    EXPECT_EQ(Connect(cam).result, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    // The link went: a new login follows after 2 s.
    EXPECT_EQ(WaitLine("LOGIN"), "LOGIN admin OK");
    EXPECT_EQ(WaitLine("LOGIN"), "LOGIN admin OK");
}

// The device's record table over pages of two: both answer layouts list exactly its files,
// each next page asked from the last end plus one second.
TEST_P(HzdhDevice, RecordSearchEqualsTheDeviceListOverPages) {
    // Fields in the order of a row of the peer's table, followed by the epoch seconds of start and
    // end.
    struct File {
        int ch;
        std::string start, end;
        uint32_t kib, cluster;
        int drive, type;
        long t0, t1; // python calendar.timegm of the dates (the test runs in UTC)
    };
    const std::vector<File> files = {
        {0, "20250301080000", "20250301081000", 600, 100, 1, 0, 1740816000, 1740816600},
        {1, "20250301090000", "20250301092000", 1200, 70000, 2, 1, 1740819600, 1740820800},
        {0, "20250301090000", "20250301093000", 1800, 200, 1, 0, 1740819600, 1740821400},
        {0, "20250301100000", "20250301100500", 300, 300, 1, 2, 1740823200, 1740823500},
        {0, "20250301110000", "20250301114500", 2700, 400, 1, 0, 1740826800, 1740829500},
    };
    // One row per file as "ch,start,end,kib,cluster,drive,type;".
    std::string table;
    for (const File& f : files) {
        table += std::to_string(f.ch) + "," + f.start + "," + f.end + "," + std::to_string(f.kib) + "," +
                 std::to_string(f.cluster) + "," + std::to_string(f.drive) + "," + std::to_string(f.type) +
                 ";";
    }
    StartPeer({"--records", table, "--rec-page", "2"});
    const uint32_t cam = bus_.NewCameraConnId();
    ASSERT_EQ(Connect(cam).result, 0);
    // The file name the module is expected to build. For example, the first file gives
    // RF_0_1740816000_1740816600_600_1_100_0.dat.
    auto name = [](const File& f) {
        return "RF_" + std::to_string(f.ch) + "_" + std::to_string(f.t0) + "_" + std::to_string(f.t1) + "_" +
               std::to_string(f.kib) + "_" + std::to_string(f.drive) + "_" + std::to_string(f.cluster) + "_" +
               std::to_string(f.type) + ".dat";
    };
    // Year little-endian in bytes 0 and 1, month at 2, day at 4 and hour at 5; byte 3 and the rest
    // stay zero from the zeroed buffer.
    auto date = [](uint8_t* at, int y, int mo, int d, int h) {
        at[0] = static_cast<uint8_t>(y);
        at[1] = static_cast<uint8_t>(y >> 8);
        at[2] = static_cast<uint8_t>(mo);
        at[4] = static_cast<uint8_t>(d);
        at[5] = static_cast<uint8_t>(h);
    };
    // The camera's channel 0, file-type mask 8.
    std::vector<uint8_t> q(36, 0);
    memcpy(q.data(), &cam, 4);
    date(q.data() + 4, 2025, 3, 1, 0);
    date(q.data() + 16, 2025, 3, 1, 23);
    q[28] = 8;
    LoopbackBus::Reply r = bus_.Call(ORDER_QUERY_RECFILE, q, 30000);
    ASSERT_EQ(r.callResult, 0);
    ASSERT_EQ(r.result, 0);
    // A 60-byte head with the file count at offset 56, then 172 bytes per file.
    ASSERT_EQ(r.message.size(), 60u + 4 * 172);
    ASSERT_EQ(tbxbo::Get32(r.message.data() + 56), 4u);
    // Indexes of the channel-0 files; file 1 is on channel 1 and is left out.
    const int mine[] = {0, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        const File& f = files[static_cast<size_t>(mine[i])];
        _TBX_S_PVM_REC_FILE_INFO info{};
        ASSERT_EQ(TBX_F_PVM_OB_GetRecFileInfo(r.body.data(), static_cast<int>(r.body.size()), i, &info), 1);
        EXPECT_EQ(std::string(info.sFileName), name(f)) << i;
        EXPECT_EQ(info.dwRecTimeLen, static_cast<uint32_t>(f.t1 - f.t0));
        EXPECT_EQ(info.dwFileSize, f.kib * 1024);
    }
    // Channel 0 in pages of two: the first page holds files ending at 08:10:00 and 09:30:00, so
    // the next query starts at 09:30:01. The second page ends at 11:45:00, so the next starts at
    // 11:45:01 and gets 0, which ends the search.
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 1 20250301000000 1 2");
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 1 20250301093001 1 2");
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 1 20250301114501 1 0");
    // All channels, the head-info layout.
    std::vector<uint8_t> n(68, 0);
    memcpy(n.data(), &cam, 4);
    memset(n.data() + 4, 0xFF, 4);
    date(n.data() + 40, 2025, 3, 1, 0);
    date(n.data() + 52, 2025, 3, 1, 23);
    r = bus_.Call(ORDER_NSP_QUERY_FILE, n, 30000);
    ASSERT_EQ(r.result, 0);
    // A 92-byte head, then 224 bytes per file.
    ASSERT_EQ(r.message.size(), 92u + 5 * 224);
    for (int i = 0; i < 5; ++i) {
        const File& f = files[static_cast<size_t>(i)];
        _TBX_S_MON_FILE_HEAD_INFO info{};
        ASSERT_EQ(TBX_F_PVM_OB_GetFileHeadInfo(r.body.data(), static_cast<int>(r.body.size()), i, &info), 1);
        EXPECT_EQ(std::string(info.sFileName), name(f)) << i;
        EXPECT_EQ(info.dwChannel, static_cast<uint32_t>(f.ch));
        EXPECT_EQ(info.dwWord172[1], f.kib);
    }
    // All channels, with pages ending at 09:20:00 and 10:05:00 and then the last file ending at
    // 11:45:00. Each next query starts one second after the end of the last file on the previous
    // page.
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 255 20250301000000 0 2");
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 255 20250301092001 0 2");
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 255 20250301100501 0 1");
    EXPECT_EQ(WaitLine("RECQUERY"), "RECQUERY 255 20250301114501 0 0");
}

// Playback of the clip's file: the device started with the switches given sends it faster
// than real time; the pictures that go up equal the clip's framemd5 with the clip's time in
// whole seconds as positions, the end marker comes last, and the pacing spreads the pictures
// over at least minSeconds.
class HzdhDevicePlayback : public HzdhDevice {
  protected:
    // whole says whether all 50 pictures must come up, and rate is the frame rate expected in
    // every picture's head.
    void Play(const std::vector<std::string>& args, bool whole, double minSeconds, int rate) {
        const Media& m = TestMedia();
        StartPeer(args);
        const uint32_t cam = bus_.NewCameraConnId();
        ASSERT_EQ(Connect(cam).result, 0);
        const long t0 = 1714979289; // the clip's pictures carry 07:08:09 and 07:08:10
        // The name's fields are the channel, start, end, size, drive, cluster and type, in the
        // order name() builds them. The device's BACKPLAY line shows that channel 0, the start
        // date and the 3 and 4660 reached it.
        const std::string name =
            "RF_0_" + std::to_string(t0) + "_" + std::to_string(t0 + 2) + "_300_3_4660_5.dat";
        const auto started = std::chrono::steady_clock::now();
        // A 160-byte body holding the camera id at offset 0 and the file name at offset 4.
        ASSERT_EQ(bus_.Call(ORDER_START_PLAY_RECFILE, Fix(160).u32(0, cam).str(4, name).b, 30000).result, 0);
        EXPECT_EQ(WaitLine("BACKPLAY"), "BACKPLAY 0 20240506070809 3 4660");
        auto media = [&] {
            std::vector<Frame> frames;
            for (const auto& e : bus_.Events())
                if (e.OrderCode() == ORDER_MEDIA_DATA)
                    frames.push_back(FrameOf(e));
            return frames;
        };
        auto ended = [&] {
            const std::vector<Frame> f = media();
            // Playback counts as finished only once the newest media event carries an end mark of
            // 2.
            return !f.empty() && f.back().head.iPlayEndMark == 2;
        };
        for (int i = 0; i < 300 && !ended(); ++i)
            bus_.WaitEvent([](const tbxharness::UpMsg&) { return false; }, 100);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(ended());
        const std::vector<Frame> frames = media();
        size_t video = 0;
        // The last frame is the end marker, so it is checked separately below.
        for (size_t i = 0; i + 1 < frames.size(); ++i) {
            const Frame& f = frames[i];
            if (f.head.iMediaType != 0)
                continue;
            ASSERT_LT(video, m.md5.size());
            EXPECT_EQ(Md5Hex(f.data.data(), f.data.size()), m.md5[video]) << video;
            // Positions are whole seconds of the clip; for example, picture 30 gives 30/25 = 1.
            EXPECT_EQ(f.head.dwPosition, video / 25) << video;
            EXPECT_EQ(f.head.dwTotal, 2u);
            EXPECT_EQ(f.head.iFrameRate, rate) << video;
            ++video;
        }
        EXPECT_GT(video, 0u);
        if (whole)
            EXPECT_EQ(video, m.md5.size());
        else
            EXPECT_LT(video, m.md5.size());
        // The marker carries position 2, equal to dwTotal, and no payload.
        EXPECT_EQ(frames.back().head.dwPosition, 2u);
        EXPECT_TRUE(frames.back().data.empty());
        // The time is measured from before the start order to the arrival of the marker, and only
        // a lower bound is checked.
        EXPECT_GE(took, minSeconds);
        ASSERT_EQ(bus_.Call(ORDER_STOP_PLAY_RECFILE, tbxharness::IdBody(cam), 30000).result, 0);
    }
};

// 25 per second: 51 video frames (the marker too) over 51 periods of 40 ms, less a bus pass.
TEST_P(HzdhDevicePlayback, TheClipPlaysPacedAndEndsWithTheMarker) {
    // 51 × 40 ms = 2.04 s; checking 1.7 s leaves slack for timing.
    Play({}, true, 1.7, 25);
}

// A frame rate of 0 paces at 15 per second (66 ms).
TEST_P(HzdhDevicePlayback, AFrameRateOf0PacesAt15PerSecond) {
    // 51 × 66 ms ≈ 3.37 s, so at least 3.0 s is expected.
    Play({"--frame-rate", "0"}, true, 3.0, 0);
}

// 255 is held to 100 per second: it plays through without dividing by an odd value.
TEST_P(HzdhDevicePlayback, AFrameRateOf255PlaysThrough) {
    // minSeconds is 0: the check is only that playback reaches the marker with 255 in the heads.
    Play({"--frame-rate", "255"}, true, 0, 255);
}

// A media connection the device closes halfway: the frames received, then the marker.
TEST_P(HzdhDevicePlayback, AMediaConnectionClosedMidFileEndsWithTheMarker) {
    // whole is false: fewer than 50 pictures come up, yet the marker still comes last.
    Play({"--play-close", "1"}, false, 0, 25);
}

INSTANTIATE_TEST_SUITE_P(Vendors, HzdhDevicePlayback,
                         ::testing::Values(TBX_D_VENDOR_ID_HZDH, TBX_D_VENDOR_ID_HZZL));

// Instances are named by the vendor id number instead of by their index.
INSTANTIATE_TEST_SUITE_P(Vendors, HzdhDevice, ::testing::Values(TBX_D_VENDOR_ID_HZDH, TBX_D_VENDOR_ID_HZZL),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

// The simulated device's DES set to the standard agrees with openssl.
TEST(HzdhPeerCipher, TheStandardSettingAgreesWithOpenssl) {
    if (!tbxtest::HaveProgram("openssl") || !tbxtest::HaveProgram("python3"))
        GTEST_SKIP() << "openssl or python3";
    const std::string data = "0123456789abcdeffedcba9876543210";
    // Two keys, each encrypting the same 16 bytes. That is two 8-byte blocks, so openssl runs with
    // -nopad.
    for (const std::string key : {"133457799bbcdff1", "0e329232ea6d0d73"}) {
        std::string ours, theirs;
        ASSERT_EQ(tbxtest::RunCommand("python3 " + tbxtest::SourceDir() + "/peers/hzdh_device.py des 7 e " +
                                          key + " " + data,
                                      &ours),
                  0);
        // openssl reads the raw bytes that python writes from the hex. od and tr then turn its
        // output into bare lowercase hex, the form the peer prints.
        const int rc = tbxtest::RunCommand(
            "python3 -c \"import sys; sys.stdout.buffer.write(bytes.fromhex('" + data +
                "'))\" | openssl enc -des-ecb -nopad -K " + key +
                " -provider legacy -provider default 2>/dev/null | od -An -tx1 | tr -d ' \\n'",
            &theirs);
        // A failing or silent openssl is taken to lack DES, and the test is skipped rather than
        // failed.
        if (rc != 0 || theirs.empty())
            GTEST_SKIP() << tbxtest::Missing("openssl with DES (legacy provider)");
        // Trailing newlines are dropped from the peer's output so both sides are bare hex.
        while (!ours.empty() && ours.back() == '\n')
            ours.pop_back();
        EXPECT_EQ(ours, theirs) << key;
    }
}

} // namespace
