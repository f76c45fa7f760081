// The SZQH module against the simulated device over loopback sockets: the login packet as
// the device checks it for each form, live frames equal to ffmpeg's reading of the source
// (framemd5) with ffprobe's key flags, A-law byte for byte, "PACK" pieces, junk between
// packets, the halt word, the device's refusals, PTZ requests as the device reads them, talk
// blocks as the device decodes them against python's audioop, record search with paced
// playback and seek, the configuration exchange as the device's store sees it, and alarm
// texts against python's GBK codec.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_SZQH_Protocol.h"
#include "TBX_TOOLS_Md5.h"
#include "module_harness.h"
#include "vendor_device_test.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using tbxharness::IsMedia;
using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::Range;
using tbxharness::UpMsg;

// Number of video frames the suite's media holds; each live and playback test waits for exactly
// this many video messages and expects them numbered 0 to 29.
constexpr int kFrames = 30;
// Bytes of A-law per audio frame: the tests count whole frames as the A-law size divided by this,
// so a remainder is dropped (16160 bytes give 50 frames and 16000 compared bytes).
constexpr size_t kAudioFrame = 320;

// Drives the module under test against the simulated device: each test starts the device with
// switches through Connect, reads the device's report lines with Line(prefix), sends orders over
// bus and checks what came back up. Tests that loop over cases stop bus and peer at the end of
// each one, so that the next Connect starts a fresh device and connection.
class SzqhDevice : public tbxharness::VendorDeviceTest {
  protected:
    // The media is built once for the whole suite and shared by every test through media_.
    static void SetUpTestSuite() { MakeMedia("szqh_module_media", kFrames, 5); }

    // Starts the device with the given switches and connects a camera of channel 2 to it;
    // the connect answer's result.
    int Connect(const std::vector<std::string>& switches, uint32_t* out_cam) {
        // The device gets the source files and the same credentials that ConnectCamera sends, so
        // the login succeeds unless a switch makes the device refuse it; the switches come last.
        std::vector<std::string> args = {"--video", media_->h264, "--alaw",     media_->alaw,
                                         "--user",  "viewer",     "--password", "sz-pw-7"};
        args.insert(args.end(), switches.begin(), switches.end());
        // Channel 2 is why every device line the tests expect reads ch=2.
        return ConnectCamera(&module, TBX_D_VENDOR_ID_SZQH, StartDevice("szqh_device.py", args), "viewer",
                             "sz-pw-7", 2, out_cam);
    }
    // EXPECT_EQ does not end the test, so after a failed connect the test goes on with camera id
    // 0.
    uint32_t Connect(const std::vector<std::string>& switches = {}) {
        uint32_t cam = 0;
        EXPECT_EQ(Connect(switches, &cam), 0);
        return cam;
    }
    // Returns only the reply's result; the device reports the request as MONITOR ch=2 stream=0.
    int Open(uint32_t cam) {
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        return bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 20000).result;
    }

    // The module under test, handed to ConnectCamera for every connection.
    TBX_C_PVM_DP_SZQH_Protocol module;
};

// The first case uses the device's defaults and seed 5. The second adds switches for type 104,
// pack-over and junk-before; its login arrives in form 162 instead of 144.
TEST_F(SzqhDevice, LiveFramesAndAudioEqualTheSourceInBothLoginFormsAndWithPackPieces) {
    struct Case {
        std::vector<std::string> switches;
        std::string login;
    };
    const std::vector<Case> cases = {
        {{"--seed", "5"}, "LOGIN MATCH form=144"},
        {{"--type", "104", "--pack-over", "1500", "--junk-before", "4"}, "LOGIN MATCH form=162"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        const uint32_t cam = Connect(c.switches);
        EXPECT_EQ(Line("LOGIN"), c.login);
        EXPECT_EQ(Open(cam), 0);
        EXPECT_EQ(Line("MONITOR"), "MONITOR ch=2 stream=0");
        EXPECT_NE(Line("STREAM_END"), "");
        // Waits for all video frames and for one audio message per whole A-law frame.
        const std::vector<UpMsg> media = WaitMedia(cam, kFrames, media_->alawBytes.size() / kAudioFrame);
        EXPECT_EQ(VideoFrames(media), Range(0, kFrames));
        std::vector<uint8_t> audio;
        for (const UpMsg& e : media) {
            // S32(28) is 1 for audio and 0 for video. Each audio message carries fixed header
            // values at these offsets, and its payload starts at byte 92.
            if (e.S32(28) == 1) {
                EXPECT_EQ(e.S32(28 + 32), 21);
                EXPECT_EQ(e.S32(28 + 36), 8);
                EXPECT_EQ(e.S32(28 + 40), 8000);
                EXPECT_EQ(e.S32(28 + 44), 1);
                audio.insert(audio.end(), e.data.begin() + 92, e.data.end());
            }
        }
        // Only whole frames are sent, so the expected audio is the source cut down to a multiple
        // of 320 bytes.
        const size_t sent = media_->alawBytes.size() / kAudioFrame * kAudioFrame;
        EXPECT_EQ(audio, std::vector<uint8_t>(media_->alawBytes.begin(), media_->alawBytes.begin() + sent));
        // Shuts this case's connection and device before the next case connects.
        bus.Stop();
        peer.Stop();
    }
}

TEST_F(SzqhDevice, HaltWordStopsTheCamerasFrames) {
    const uint32_t cam = Connect({"--halt-after", "12"});
    EXPECT_EQ(Open(cam), 0);
    // The device's last line gives the total bytes it wrote, after the text up to '='.
    const std::string end = Line("STREAM_END sent=");
    ASSERT_NE(end, "");
    // Every byte the device wrote handed to the module, and its handling over (a call runs
    // on the bus thread after it): frames 0-11 went up, the halted one and later ones never.
    const uint64_t sent = std::stoull(end.substr(end.find('=') + 1));
    // Polls for up to 600 × 50 ms = 30 s until the bus has delivered every byte the device wrote.
    for (int i = 0; i < 600 && bus.BytesDelivered() < sent; ++i) {
        usleep(50000);
    }
    ASSERT_GE(bus.BytesDelivered(), sent);
    // Its reply can only come after the handling of the bytes delivered before it, so the media
    // checked next is complete.
    _TBX_S_PVM_OB_PTZ p{cam, 0, 8, 0, 0};
    EXPECT_EQ(bus.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 20000).result, 0);
    // Zero audio and exactly frames 0 to 11, so nothing from the halted frame onward reached the
    // module.
    const std::vector<UpMsg> media = WaitMedia(cam, 12, 0);
    EXPECT_EQ(VideoFrames(media), Range(0, 12));
}

// A bad head and each of refusal codes 2, 3 and 4 must all fail the connect with result 1; the
// first switch names the failing case.
TEST_F(SzqhDevice, RefusedOrBadDevicesAnswerTheConnectWithOne) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bad-head"}, {"--refuse-login", "2"}, {"--refuse-login", "3"}, {"--refuse-login", "4"}};
    for (const auto& c : cases) {
        uint32_t cam = 0;
        EXPECT_EQ(Connect(c, &cam), 1) << c[0];
        bus.Stop();
        peer.Stop();
    }
}

// The table pins how the module turns an order's command and speed into the device's values, for
// example command 21 at speed 15 arriving as cmd 3 speed 4.
TEST_F(SzqhDevice, PtzRequestsAsTheDeviceReadsThem) {
    const uint32_t cam = Connect();
    struct Case {
        int cmd;
        uint32_t speed;
        std::string line;
    } cases[] = {{21, 15, "PTZ ch=2 speed=4 cmd=3"},
                 {23, 1, "PTZ ch=2 speed=0 cmd=1"},
                 {25, 8, "PTZ ch=2 speed=2 cmd=0"},
                 {0, 15, "PTZ ch=2 speed=4 cmd=0"}};
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{cam, c.cmd, c.speed, 0, 0};
        EXPECT_EQ(bus.Call(ORDER_PTZ, tbxharness::BodyBytes(p), 20000).result, 0);
        EXPECT_EQ(Line("PTZ"), c.line) << c.cmd;
    }
}

TEST_F(SzqhDevice, TalkBlocksEqualTheReferenceCoderForBothCodings) {
    // One second of a rising and falling signal; non-negative for A-law, where the reference
    // rounds negative samples its own way.
    struct Case {
        const char* type;
        bool negative;
        const char* form;
        size_t packets;
        size_t packetLen;
    };
    const Case cases[] = {{"103", false, "plain", 7, 1024}, {"104", true, "dvr", 5, 840}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // 16000 bytes are 8000 little-endian 16-bit samples.
        std::vector<uint8_t> pcm(16000);
        for (size_t i = 0; i < pcm.size() / 2; ++i) {
            // Ramps from 0 to 23999 and wraps. For i = 40, 24520 % 24000 = 520, stored as bytes
            // 0x08, 0x02. The negative case shifts the range to −12000 to 11999.
            int v = static_cast<int>((i * 613) % 24000);
            v = c.negative ? v - 12000 : v;
            pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
            pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        }
        const std::string file = tbxtest::CacheDir() + "/szqh_talk_" + c.type + ".pcm";
        ASSERT_TRUE(tbxtest::WriteFile(file, pcm));
        const uint32_t cam = Connect({"--type", c.type, "--talk-pcm", file});
        _TBX_S_PVM_OB_START_TALK t{cam, 21, 8000, 16, 0, 1};
        EXPECT_EQ(bus.Call(ORDER_START_TALK, tbxharness::BodyBytes(t), 20000).result, 0);
        EXPECT_EQ(Line("TALK"), "TALK_BEGIN");
        EXPECT_EQ(Line("TALK"), "TALK SILENCE ok");
        // Sent in 700-byte orders: 22 full ones and a last one of 600 bytes.
        for (size_t at = 0; at < pcm.size(); at += 700) {
            const size_t n = std::min<size_t>(700, pcm.size() - at);
            _TBX_S_PVM_OB_MEDIA_DATA d{};
            d.dwCameraConnId = cam;
            d.pData = pcm.data() + at;
            d.iDataLen = static_cast<int32_t>(n);
            bus.Send(ORDER_MEDIA_DATA, tbxharness::BodyBytes(d));
        }
        const std::string want =
            std::string("TALK MATCH form=") + c.form + " n=" + std::to_string(c.packetLen);
        // The device must report exactly c.packets matching packets of c.packetLen bytes before
        // the stop.
        for (size_t i = 0; i < c.packets; ++i) {
            EXPECT_EQ(Line("TALK"), want) << i;
        }
        EXPECT_EQ(bus.Call(ORDER_STOP_TALK, tbxharness::IdBody(cam), 20000).result, 0);
        EXPECT_EQ(Line("TALK"), "TALK_STOP");
        bus.Stop();
        peer.Stop();
    }
}

TEST_F(SzqhDevice, PlaybackOfASearchedRecordEqualsTheSourcePacedAndSeeks) {
    setenv("TZ", "CST-8", 1);
    tzset();
    const uint32_t t0 = 1772571967u; // 2026-03-04 05:06:07 in that zone
    // Two stored records, both over the same 600 s window on channel 2.
    const std::string store = "2:2:" + std::to_string(t0) + ":" + std::to_string(t0 + 600) +
                              ",2:3:" + std::to_string(t0) + ":" + std::to_string(t0 + 600);
    const uint32_t cam = Connect({"--records", store});
    _TBX_S_PVM_OB_QUERY_RECFILE q{};
    q.dwCameraConnId = cam;
    q.tStartTime = {2026, 3, 4, 5, 0, 0, 0};
    q.tEndTime = {2026, 3, 4, 6, 0, 0, 0};
    q.dwFileTypeMask = 255;
    const LoopbackBus::Reply found = bus.Call(ORDER_QUERY_RECFILE, tbxharness::BodyBytes(q), 20000);
    // t0 is 05:06:07, so t0 − 367 is 05:00:00 and t0 + 3233 is 06:00:00. The query's bounds reach
    // the device as seconds in the zone set above.
    EXPECT_EQ(Line("SEARCH"), "SEARCH ch=2 start=" + std::to_string(t0 - 367) +
                                  " end=" + std::to_string(t0 + 3233) + " type=-1 sel=3");
    ASSERT_EQ(found.result, 0);
    _TBX_S_PVM_REC_FILE_INFO info{};
    // Only one file entry is expected: index 0 gives 1 and index 1 gives 0.
    ASSERT_EQ(TBX_F_PVM_OB_GetRecFileInfo(found.body.data(), static_cast<int>(found.body.size()), 0, &info),
              1);
    EXPECT_EQ(TBX_F_PVM_OB_GetRecFileInfo(found.body.data(), static_cast<int>(found.body.size()), 1, &info),
              0);
    const std::string name = std::to_string(t0) + "-" + std::to_string(t0 + 600) + "-ch2";
    ASSERT_EQ(std::string(info.sFileName), name);

    const size_t audioFrames = media_->alawBytes.size() / kAudioFrame;
    const auto started = std::chrono::steady_clock::now();
    _TBX_S_PVM_OB_START_PLAY_RECFILE play{};
    play.dwCameraConnId = cam;
    snprintf(play.sFileName, sizeof play.sFileName, "%s", info.sFileName);
    EXPECT_EQ(bus.Call(ORDER_START_PLAY_RECFILE, tbxharness::BodyBytes(play), 20000).result, 0);
    EXPECT_EQ(Line("PLAY"), "PLAY ch=2 start=" + std::to_string(t0) + " end=" + std::to_string(t0 + 600));
    std::vector<UpMsg> media = WaitMedia(cam, kFrames, audioFrames);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(VideoFrames(media), Range(0, kFrames));
    std::vector<uint8_t> audio;
    int n = 0;
    for (const UpMsg& e : media) {
        if (e.S32(28) == 1) {
            audio.insert(audio.end(), e.data.begin() + 92, e.data.end());
        } else {
            // Video frames come 40 ms apart, so frame 26 gives 1040 / 1000 = 1 second.
            EXPECT_EQ(e.U32(28 + 52), static_cast<uint32_t>(n * 40 / 1000))
                << n; // seconds from the window start
            // Equals the record's span, t0 + 600 − t0.
            EXPECT_EQ(e.U32(28 + 56), 600u);
            ++n;
        }
    }
    EXPECT_EQ(audio,
              std::vector<uint8_t>(media_->alawBytes.begin(),
                                   media_->alawBytes.begin() + static_cast<long>(audioFrames * kAudioFrame)));
    // One frame per tick, a tick at least every 1000 / (25 + 8) = 30 ms.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
              static_cast<long>((kFrames + audioFrames - 1) * 30));

    // Seek to 30 s: the device restarts at the window start + 30 and the frames count from
    // the window start.
    _TBX_S_PVM_OB_CTRL_PLAY_RECFILE seek{cam, 4, 30};
    // The device is expected to stop playback and restart it from t0 + 30 to the same end.
    EXPECT_EQ(bus.Call(ORDER_CTRL_PLAY_RECFILE, tbxharness::BodyBytes(seek), 20000).result, 0);
    EXPECT_EQ(Line("STOP_PLAY"), "STOP_PLAY");
    EXPECT_EQ(Line("PLAY"),
              "PLAY ch=2 start=" + std::to_string(t0 + 30) + " end=" + std::to_string(t0 + 600));
    // Only messages that arrive after this count belong to the restarted playback.
    const size_t before = media.size();
    std::vector<UpMsg> after;
    // Polls for up to 600 × 50 ms, each time collecting anew the video messages after before,
    // until 30 have come.
    for (int i = 0; i < 600 && after.size() < kFrames; ++i) {
        after.clear();
        const std::vector<UpMsg> all = WaitMedia(cam, 0, 0);
        for (size_t k = before; k < all.size(); ++k) {
            if (all[k].S32(28) == 0) {
                after.push_back(all[k]);
            }
        }
        usleep(after.size() < kFrames ? 50000 : 0);
    }
    ASSERT_EQ(after.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < after.size(); ++i) {
        // After the seek, the seconds count from 30 instead of 0.
        EXPECT_EQ(after[i].U32(28 + 52), 30u + static_cast<uint32_t>(i * 40 / 1000)) << i;
    }
    EXPECT_EQ(bus.Call(ORDER_STOP_PLAY_RECFILE, tbxharness::IdBody(cam), 20000).result, 0);
    EXPECT_EQ(Line("STOP_PLAY"), "STOP_PLAY");
}

// The GBK bytes python's own codec gives for a text (given as \\u escapes).
std::string Gbk(const std::string& escaped) {
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand("python3 -c \"import sys; sys.stdout.buffer.write(u'" + escaped +
                                      "'.encode('gbk'))\"",
                                  &out),
              0);
    return out;
}

TEST_F(SzqhDevice, AlarmReceptionSwitchesTheDevicesItemsAndReportsGoUpAsGbkText) {
    const uint32_t cam =
        Connect({"--records", "2:2:100:200", "--alarms", "0x9000001,0x9000002,0x9000003,0x90000F1"});
    auto alarms = [&] {
        std::vector<std::pair<int, std::string>> out;
        for (const UpMsg& e : bus.Events()) {
            if (e.OrderCode() == ORDER_ALARM_DATA) {
                EXPECT_EQ(e.CameraConnId(), cam);
                // The alarm type is at S32(60), and the text is a NUL-ended string from byte 80.
                out.emplace_back(e.S32(60), std::string(reinterpret_cast<const char*>(e.data.data() + 80)));
            }
        }
        return out;
    };
    // The device's answer to a search comes behind what it sent before: a round trip makes
    // sure earlier reports were handled.
    _TBX_S_PVM_OB_QUERY_RECFILE q{};
    q.dwCameraConnId = cam;
    q.tStartTime = {1970, 1, 1, 0, 0, 0, 0};
    q.tEndTime = {2030, 1, 1, 0, 0, 0, 0};
    q.dwFileTypeMask = 255;
    // The device sends alarms right after the login while reception is off. The search round trip
    // below proves none of them went up.
    EXPECT_EQ(Line("ALARMS"), "ALARMS sent"); // after the login, reception off
    EXPECT_EQ(bus.Call(ORDER_QUERY_RECFILE, tbxharness::BodyBytes(q), 20000).result, 0);
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(bus.Call(ORDER_START_GET_ALARM, tbxharness::IdBody(cam), 20000).result, 0);
    EXPECT_EQ(Line("CFG_"), "CFG_ENTER");
    // Within one ENTER and EXIT, each of the six items is read and then written with on=2, in this
    // order.
    for (int item : {2305, 2306, 1286, 2049, 2050, 1284}) {
        EXPECT_EQ(Line("CFG_"), "CFG_READ item=" + std::to_string(item));
        EXPECT_EQ(Line("CFG_"), "CFG_WRITE item=" + std::to_string(item) + " on=2");
    }
    EXPECT_EQ(Line("CFG_"), "CFG_EXIT");
    EXPECT_EQ(Line("ALARMS"), "ALARMS sent");
    // Waits up to 400 × 50 ms = 20 s for the four reports.
    for (int i = 0; i < 400 && alarms().size() < 4; ++i) {
        usleep(50000);
    }
    const std::string probe = Gbk("\\u63a2\\u5934\\u62a5\\u8b66");
    // The four configured alarm codes must come up as types 4, 2, 5 and 5; the last two share one
    // text.
    const std::vector<std::pair<int, std::string>> want = {
        {4, Gbk("\\u89c6\\u9891\\u4e22\\u5931\\u62a5\\u8b66")},
        {2, Gbk("\\u79fb\\u52a8\\u4fa6\\u6d4b\\u62a5\\u8b66")},
        {5, probe},
        {5, probe}};
    EXPECT_EQ(alarms(), want);

    // Stopping restores each item as it was read; reports after it go quietly.
    EXPECT_EQ(bus.Call(ORDER_STOP_GET_ALARM, tbxharness::IdBody(cam), 20000).result, 0);
    EXPECT_EQ(Line("CFG_"), "CFG_ENTER");
    for (int item : {2305, 2306, 1286, 2049, 2050, 1284}) {
        EXPECT_EQ(Line("CFG_"), "CFG_WRITE item=" + std::to_string(item) + " on=");
    }
    EXPECT_EQ(Line("CFG_"), "CFG_EXIT");
    EXPECT_EQ(Line("ALARMS"), "ALARMS sent");
    // Another round trip: the count must still be 4, so the alarms sent after the stop never went
    // up.
    EXPECT_EQ(bus.Call(ORDER_QUERY_RECFILE, tbxharness::BodyBytes(q), 20000).result, 0);
    EXPECT_EQ(alarms().size(), 4u);
}

TEST_F(SzqhDevice, PasswordChangeAsTheDevicesStoreSeesIt) {
    struct Case {
        std::vector<std::string> switches;
        std::string write; // the device's line on the write, empty: none
        int result;
    };
    // With short bodies or a refused enter, the device shows no write. A refused write still shows
    // the matched password but fails with result 1.
    const std::vector<Case> cases = {
        {{"--new-password", "Fresh-Pw9"}, "CFG_WRITE item=278 PWD_MATCH", 0},
        {{"--new-password", "Fresh-Pw9", "--short-bodies"}, "", 1},
        {{"--new-password", "Fresh-Pw9", "--cfg-refuse", "write"}, "CFG_WRITE item=278 PWD_MATCH", 1},
        {{"--cfg-refuse", "enter"}, "", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.back());
        const uint32_t cam = Connect(c.switches);
        _TBX_S_PVM_OB_MODIFY_DEV_PWD o{};
        o.dwCameraConnId = cam;
        snprintf(o.sUserName, sizeof o.sUserName, "viewer");
        snprintf(o.sOldPwd, sizeof o.sOldPwd, "sz-pw-7");
        snprintf(o.sNewPwd, sizeof o.sNewPwd, "Fresh-Pw9");
        EXPECT_EQ(bus.Call(ORDER_MODIFY_DEV_PWD, tbxharness::BodyBytes(o), 20000).result, c.result);
        EXPECT_EQ(Line("CFG_"), "CFG_ENTER");
        // Only cases that reach the write show the read of item 278 before it.
        if (!c.write.empty()) {
            EXPECT_EQ(Line("CFG_"), "CFG_READ item=278");
            EXPECT_EQ(Line("CFG_"), c.write);
        }
        // The device reports EXIT only when the change succeeded.
        if (c.result == 0) {
            EXPECT_EQ(Line("CFG_"), "CFG_EXIT");
        }
        bus.Stop();
        peer.Stop();
    }
}

} // namespace
