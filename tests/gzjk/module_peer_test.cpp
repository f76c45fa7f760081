// The GZJK module on a loopback bus against the simulated device: live frames of each video
// format equal to the source (framemd5), also with junk in the stream; device audio equal to the
// device's own A-law decoding with its gain, and talk blocks equal to its own encoding; record
// names, the Wi-Fi list and setting, and the password change, with no credential or key in the
// log; and the device's refusals ending in the module's codes.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_GZJK_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "clocked_rig.h"
#include "gzjk_clip_helper.h"
#include "log_capture.h"
#include "md5_hex.h"
#include "module_harness.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tbxharness::UpMsg;

const tbxharness::QuietLog g_quietLog;

// Fixes the vendor id to GZJK, so every connect body in this file is routed to the module under
// test; only the camera id, port and credentials vary.
Bytes ConnectBody(uint32_t cam, uint16_t port, const char* user, const char* pwd) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_GZJK, cam, {.port = port, .user = user, .pwd = pwd});
}

// The simulated device is a script kept under the source tree, found through SourceDir rather than
// the working directory.
std::string PeerScript() {
    return tbxtest::SourceDir() + "/peers/gzjk_device.py";
}

// The media events of one kind (0 video, 1 audio) so far.
std::vector<UpMsg> MediaOf(tbxharness::LoopbackBus& bus, int kind) {
    // Rescans every event the bus has collected on each call, so the cost grows with the event
    // count; WaitMedia and the audio loop call it once per round. The kind is read as a 32-bit
    // value at offset 28 of the event data.
    std::vector<UpMsg> out;
    for (const UpMsg& e : bus.Events()) {
        if (e.OrderCode() == ORDER_MEDIA_DATA && e.S32(28) == kind) {
            out.push_back(e);
        }
    }
    return out;
}

// The media payload follows a 92-byte prefix; this assumes the event holds at least 92 bytes.
Bytes DataOf(const UpMsg& e) {
    return Bytes(e.data.begin() + 92, e.data.end());
}

// Waits until at least in_ulCount media events of the kind came.
void WaitMedia(tbxharness::LoopbackBus& bus, int kind, size_t in_ulCount) {
    // Each round waits for the next media event after the current count. The loop gives up after
    // 600 rounds, so a stalled stream ends in the caller's size assertion instead of a hang.
    for (int i = 0; i < 600 && MediaOf(bus, kind).size() < in_ulCount; ++i) {
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_MEDIA_DATA; }, 100,
                      bus.EventCount());
    }
}

// Each run starts its own peer, module and bus, so no connection, stream or buffer state carries
// from one format to the next.
TEST(GzjkModulePeer, LiveFramesOfEachFormatEqualTheSource) {
    const tbxtest::VendorMedia media = tbxtest::MakeVendorMedia("gzjk_media", 30);
    ASSERT_TRUE(media.ok);
    const gzjktest::Clip mjpeg = gzjktest::MakeClip("mjpeg");
    const gzjktest::Clip mpeg4 = gzjktest::MakeClip("mpeg4");
    // Both clips must yield exactly 12 digests, so every comparison below covers a known number of
    // frames.
    ASSERT_EQ(mjpeg.md5.size(), 12u);
    ASSERT_EQ(mpeg4.md5.size(), 12u);
    // md5 and key point into media and the two clips, which outlive the loop; element i of each
    // belongs to frame i.
    struct Run {
        const char* name;
        std::vector<std::string> args;
        const std::vector<std::string>* md5;
        const std::vector<bool>* key;
        int codec;
    };
    // The second run passes --piece 97 and --junk-before 4 but expects the same digests, key flags
    // and codec as the plain H264 run. The module must therefore hand up identical frames whatever
    // the framing on the wire.
    const Run runs[] = {
        {"h264", {"--video", media.h264, "--format", "H264"}, &media.md5, &media.key, 10},
        {"h264 junk, small pieces",
         {"--video", media.h264, "--piece", "97", "--junk-before", "4"},
         &media.md5,
         &media.key,
         10},
        {"mjpeg",
         {"--video", mjpeg.path, "--video-kind", "mjpeg", "--format", "MJPG"},
         &mjpeg.md5,
         &mjpeg.key,
         12},
        {"mpeg4",
         {"--video", mpeg4.path, "--video-kind", "mpeg4", "--format", "MPG4"},
         &mpeg4.md5,
         &mpeg4.key,
         11},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        tbxtest::PeerProcess peer;
        // PortOf yields 0 when the peer did not come up, which the next assertion catches.
        const uint16_t port = tbxtest::PeerProcess::PortOf(peer.Start(PeerScript(), r.args));
        ASSERT_NE(port, 0);
        TBX_C_PVM_DP_GZJK_Protocol module;
        tbxharness::LoopbackBus bus;
        ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_GZJK), 1);
        const uint32_t cam = bus.NewCameraConnId();
        ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, port, "admin", "pw"), 30000).result, 0);
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        ASSERT_EQ(bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 30000).result, 0);
        // Waits for as many video events as there are expected digests.
        WaitMedia(bus, 0, r.md5->size());
        const std::vector<UpMsg> frames = MediaOf(bus, 0);
        // The sizes must be equal, so an extra frame fails just like a missing one.
        ASSERT_EQ(frames.size(), r.md5->size());
        for (size_t i = 0; i < frames.size(); ++i) {
            const Bytes data = DataOf(frames[i]);
            EXPECT_EQ(tbxtest::Md5Hex(data.data(), data.size()), (*r.md5)[i]) << "frame " << i;
            // The 28 + n offsets are taken from the same base at 28 that MediaOf reads the kind
            // from. Key frames must carry 1 and all other frames 2.
            EXPECT_EQ(frames[i].S32(28 + 28), (*r.key)[i] ? 1 : 2) << "frame " << i;
            EXPECT_EQ(frames[i].S32(28 + 8), r.codec) << "frame " << i;
        }
        // One connection carried the login and the view.
        EXPECT_EQ(peer.LinesWith("HTTP ").size(), 1u);
        // Stopped at the end of each run; the bus was started with a pointer to module, and both
        // go out of scope right after.
        bus.Stop();
    }
}

// The talk pattern the device checks: sample i is (i x 7919) mod 65536 - 32768.
Bytes TalkPattern(int blocks) {
    // Each block is 2048 bytes, or 1024 samples. Example: i = 1 gives 7919 - 32768 = -24849,
    // stored as the 16-bit value 40687.
    Bytes pcm(static_cast<size_t>(blocks) * 2048);
    // The size_t arithmetic wraps when the subtraction goes below zero, but the cast to uint16_t
    // keeps the intended low 16 bits.
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        tbxbo::Put16(pcm.data() + 2 * i, static_cast<uint16_t>((i * 7919) % 65536 - 32768));
    }
    return pcm;
}

// Sizes the buffer with GetSize and then writes into exactly that many bytes. pData points into
// the caller's buffer, which only has to live until Write returns.
Bytes MediaBody(uint32_t cam, const uint8_t* data, size_t n) {
    _TBX_S_PVM_OB_MEDIA_DATA m{};
    m.dwCameraConnId = cam;
    m.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    m.pData = data;
    m.iDataLen = static_cast<int32_t>(n);
    Bytes body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&m)));
    TBX_F_PVM_OB_Write(&m, body.data(), static_cast<int>(body.size()));
    return body;
}

TEST(GzjkModulePeer, AudioAndTalkEqualTheDevicesOwnCoding) {
    const tbxtest::VendorMedia media = tbxtest::MakeVendorMedia("gzjk_media", 30);
    ASSERT_TRUE(media.ok);
    tbxtest::PeerProcess peer;
    const uint16_t port = tbxtest::PeerProcess::PortOf(peer.Start(PeerScript(), {"--alaw", media.alaw}));
    ASSERT_NE(port, 0);
    TBX_C_PVM_DP_GZJK_Protocol module;
    tbxharness::LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_GZJK), 1);
    const uint32_t cam = bus.NewCameraConnId();
    ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, port, "admin", "pw"), 30000).result, 0);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
    ASSERT_EQ(bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 30000).result, 0);
    _TBX_S_PVM_OB_CTRL_MEDIA_STREAM on{cam, 1, 1};
    ASSERT_EQ(bus.Call(ORDER_CTRL_MEDIA_STREAM, tbxharness::BodyBytes(on), 30000).result, 0);
    // The peer prints its AUDIO line with its own digest after " gain="; that digest is compared
    // below with the PCM the module delivered.
    const auto line = peer.WaitLine([](const std::string& l) { return l.rfind("AUDIO ", 0) == 0; }, 30000);
    ASSERT_TRUE(line.has_value());
    Bytes pcm;
    // Rebuilds pcm from all audio events each round, expecting two PCM bytes per A-law byte.
    // Example: 8000 A-law bytes must come back as 16000 bytes.
    for (int i = 0; i < 600 && pcm.size() < 2 * media.alawBytes.size(); ++i) {
        pcm.clear();
        for (const UpMsg& e : MediaOf(bus, 1)) {
            const Bytes d = DataOf(e);
            pcm.insert(pcm.end(), d.begin(), d.end());
        }
        if (pcm.size() < 2 * media.alawBytes.size()) {
            bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_MEDIA_DATA; }, 100,
                          bus.EventCount());
        }
    }
    // Equality rather than at-least, so surplus audio also fails.
    ASSERT_EQ(pcm.size(), 2 * media.alawBytes.size());
    // The device's decoding times 8 (its gain), saturated.
    EXPECT_EQ(line->substr(line->find(" gain=") + 6), tbxtest::Md5Hex(pcm.data(), pcm.size()));

    _TBX_S_PVM_OB_START_TALK t{cam, 21, 8000, 16, 0, 1};
    ASSERT_EQ(bus.Call(ORDER_START_TALK, tbxharness::BodyBytes(t), 30000).result, 0);
    // Three blocks in two orders of odd sizes: the first leaves 952 bytes for the second.
    const Bytes talk = TalkPattern(3);
    // 3000 bytes is one whole 2048-byte block plus 952 bytes. The second order carries 6144 - 3000
    // = 3144 bytes, and 952 + 3144 = 4096 is the two remaining blocks.
    bus.Send(ORDER_MEDIA_DATA, MediaBody(cam, talk.data(), 3000));
    bus.Send(ORDER_MEDIA_DATA, MediaBody(cam, talk.data() + 3000, talk.size() - 3000));
    // Blocks are awaited in order 0, 1, 2. Each must be reported as MATCH, meaning the peer found
    // the module's encoding equal to its own.
    for (int k = 0; k < 3; ++k) {
        const auto got = peer.WaitLine(
            [&](const std::string& l) { return l.rfind("TALK " + std::to_string(k) + " ", 0) == 0; }, 30000);
        ASSERT_TRUE(got.has_value()) << k;
        EXPECT_EQ(*got, "TALK " + std::to_string(k) + " MATCH");
    }
    bus.Stop();
}

TEST(GzjkModulePeer, RecordsWifiAndPasswordWithNoSecretInTheLog) {
    // Created before anything else in the test, so all log output from connect to Stop is
    // captured.
    tbxtest::LogCapture log;
    tbxtest::PeerProcess peer;
    // Each --aps entry reads ssid:net:security:signal. The second entry, cafe with codes 2 and 1,
    // is expected back below as ADHOC and NONE, matching the WifiCodes table.
    const uint16_t port = tbxtest::PeerProcess::PortOf(peer.Start(
        PeerScript(), {"--user", "admin", "--password", "old-pw-7", "--new-password", "new-pw-13chr",
                       "--wifi-key", "wifi-secret-31", "--aps", "home:1:10:-60,cafe:2:1:-85", "--records",
                       "0001.avi,0002.avi,0003.avi,0004.avi,0005.avi"}));
    ASSERT_NE(port, 0);
    TBX_C_PVM_DP_GZJK_Protocol module;
    tbxharness::LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_GZJK), 1);
    const uint32_t cam = bus.NewCameraConnId();
    ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, port, "admin", "old-pw-7"), 30000).result, 0);

    // Record names in three parts.
    _TBX_S_PVM_OB_QUERY_RECFILE q{};
    q.dwCameraConnId = cam;
    // The reply is a 60-byte head with the record count at offset 56, followed by 172 bytes per
    // record with the name in its first 128 bytes.
    tbxharness::LoopbackBus::Reply r = bus.Call(ORDER_QUERY_RECFILE, tbxharness::BodyBytes(q), 30000);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.message.size(), 60u + 5 * 172u);
    EXPECT_EQ(tbxbo::Get32(r.message.data() + 56), 5u);
    for (int i = 0; i < 5; ++i) {
        const char* name = reinterpret_cast<const char*>(r.message.data() + 60 + 172 * i);
        EXPECT_EQ(std::string(name, strnlen(name, 128)), "000" + std::to_string(i + 1) + ".avi");
    }

    // The access-point list.
    Bytes get(12, 0);
    // The body holds the camera id, config kind 4 (the access-point list, judging by the reply
    // checks below) and a zero third word.
    tbxbo::Put32(get.data(), cam);
    tbxbo::Put32(get.data() + 4, 4);
    r = bus.Call(ORDER_GET_CONFIG, get, 30000);
    ASSERT_EQ(r.result, 0);
    // The reply is a 40-byte head with the count at offset 36, then 104 bytes per access point.
    ASSERT_EQ(r.message.size(), 40u + 2 * 104u);
    EXPECT_EQ(tbxbo::Get32(r.message.data() + 36), 2u);
    // Row 1 is cafe. Its fields are the ssid at 0, the network text at 32, the security text at 64
    // and a signed 32-bit signal at 96.
    const uint8_t* row = r.message.data() + 40 + 104;
    EXPECT_STREQ(reinterpret_cast<const char*>(row), "cafe");
    EXPECT_STREQ(reinterpret_cast<const char*>(row + 32), "ADHOC");
    EXPECT_STREQ(reinterpret_cast<const char*>(row + 64), "NONE");
    EXPECT_EQ(static_cast<int32_t>(tbxbo::Get32(row + 96)), -85);

    // The Wi-Fi setting: the device checks the key against its own.
    Bytes set(12 + 276, 0);
    // The body holds the camera id, kind 3 and the 276-byte setting length. Inside the setting,
    // the text fields start at 0, 32, 68 and 100.
    tbxbo::Put32(set.data(), cam);
    tbxbo::Put32(set.data() + 4, 3);
    tbxbo::Put32(set.data() + 8, 276);
    memcpy(set.data() + 12, "MANAGED", 7);
    memcpy(set.data() + 12 + 32, "WPA2_PSK_AES", 12);
    memcpy(set.data() + 12 + 68, "home", 4);
    memcpy(set.data() + 12 + 100, "wifi-secret-31", 14);
    ASSERT_EQ(bus.Call(ORDER_SET_CONFIG, set, 30000).result, 0);
    // The texts travel as codes: MANAGED becomes net 1 and WPA2_PSK_AES becomes security 10,
    // matching the WifiCodes table. key=ok is the peer's own check of the key.
    EXPECT_TRUE(
        peer.WaitLine([](const std::string& l) { return l == "SET_WIFI ssid=home net=1 security=10 key=ok"; },
                      30000)
            .has_value());

    // The password change, then again with a wrong old password.
    const struct {
        const char* oldPwd;
        int result;
        const char* line;
    } pwd[] = {{"old-pw-7", 0, "PASSWORD MATCH user=admin"}, {"wrong-7", 21, "PASSWORD MISMATCH"}};
    for (const auto& c : pwd) {
        SCOPED_TRACE(c.oldPwd);
        _TBX_S_PVM_OB_MODIFY_DEV_PWD m{};
        m.dwCameraConnId = cam;
        strcpy(m.sUserName, "admin");
        strcpy(m.sOldPwd, c.oldPwd);
        strcpy(m.sNewPwd, "new-pw-13chr");
        EXPECT_EQ(bus.Call(ORDER_MODIFY_DEV_PWD, tbxharness::BodyBytes(m), 30000).result, c.result);
        EXPECT_TRUE(peer.WaitLine([&](const std::string& l) { return l == c.line; }, 30000).has_value());
    }
    // Each password change had its own connection.
    EXPECT_EQ(peer.LinesWith("HTTP GET /cgi-bin/video_stream.cgi HTTP/1.1").size(), 3u);
    // The bus is stopped before the log is counted, so everything the module wrote while running
    // is in the capture.
    bus.Stop();
    // At least one GZJK line must be present, which shows the capture really received the module's
    // log; the zero counts below would prove nothing otherwise.
    EXPECT_GT(log.Count("GZJK"), 0);
    for (const char* secret : {"old-pw-7", "new-pw-13chr", "wifi-secret-31", "wrong-7"}) {
        EXPECT_EQ(log.Count(secret), 0) << secret;
    }
}

// The device's refusals end the connect with the module's codes; answers cut to one body byte
// read as zeros and the login goes through.
TEST(GzjkModulePeer, DeviceRefusalsEndInTheirCodes) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* pwd;
        int result;
    } cases[] = {
        {"refused login", {"--refuse-login"}, "pw", 1},
        {"refused verify", {"--refuse-verify"}, "pw", 1},
        {"wrong password", {}, "other", 1},
        {"short answers", {"--short-bodies"}, "pw", 0},
        {"nobody listening", {}, "pw", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::PeerProcess peer;
        // The shared credentials are admin/pw, and each case appends its own flags. The
        // wrong-password case differs only in the password it connects with.
        std::vector<std::string> args = {"--user", "admin", "--password", "pw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        uint16_t port = tbxtest::PeerProcess::PortOf(peer.Start(PeerScript(), args));
        ASSERT_NE(port, 0);
        // For nobody listening, the peer is stopped once its port is known, so the connect reaches
        // a closed port and must end in code 3.
        if (c.result == 3) {
            peer.Stop();
        }
        TBX_C_PVM_DP_GZJK_Protocol module;
        tbxharness::LoopbackBus bus;
        ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_GZJK), 1);
        const uint32_t cam = bus.NewCameraConnId();
        const tbxharness::LoopbackBus::Reply r =
            bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, port, "admin", c.pwd), 30000);
        // The call itself must complete with callResult 0 in every case; the device's answer shows
        // only in result.
        EXPECT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, c.result);
        bus.Stop();
    }
}

} // namespace
