// The BJHB module on a loopback bus against the simulated device: the challenge connection,
// the login the device checks against its own digest, live frames of each media packet kind
// equal to the source (framemd5 of every access unit, and the A-law bytes), and, on a stepped
// clock, the stream information every 30 s with the frame rate from the device's reply, talk
// audio the device finds equal to its own A-law coding of the samples, and the talk's stop.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_BJHB_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"
#include "md5_hex.h"
#include "module_harness.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tbxharness::UpMsg;

std::string HexOf(const unsigned char* p, int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

TEST(BjhbModulePeer, LiveFramesOfEachKindEqualTheSource) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    const tbxtest::VendorMedia media = tbxtest::MakeVendorMedia("bjhb_media", 30);
    ASSERT_TRUE(media.ok);
    for (const std::string kind : {"hbms", "msv2", "ff62"}) {
        SCOPED_TRACE(kind);
        tbxtest::PeerProcess peer;
        const uint16_t port = tbxtest::PeerProcess::PortOf(
            peer.Start(tbxtest::SourceDir() + "/peers/bjhb_device.py",
                       {"--salt", HexOf(TBX_D_PVM_DP_BJHB_DEFAULT_SALT, 16), "--password", "hb-pw-3",
                        "--video", media.h264, "--alaw", media.alaw, "--kind", kind}));
        ASSERT_NE(port, 0);
        TBX_C_PVM_DP_BJHB_Protocol module;
        tbxharness::LoopbackBus bus;
        ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_BJHB), 1);
        const uint32_t cam = bus.NewCameraConnId();
        const tbxharness::Target t{.port = port, .pwd = "hb-pw-3", .ch = 2};
        ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, tbxharness::ConnectBody(TBX_D_VENDOR_ID_BJHB, cam, t), 20000)
                      .result,
                  0);
        _TBX_S_PVM_OB_OPEN_REALPLAY o{cam, 0, 0};
        ASSERT_EQ(bus.Call(ORDER_OPEN_REALPLAY, tbxharness::BodyBytes(o), 20000).result, 0);
        auto videoCount = [&] {
            size_t n = 0;
            for (const UpMsg& e : bus.Events()) {
                n += e.OrderCode() == ORDER_MEDIA_DATA && e.S32(28) == 0 ? 1 : 0;
            }
            return n;
        };
        for (int i = 0; i < 300 && videoCount() < media.md5.size(); ++i) {
            bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_MEDIA_DATA; }, 100,
                          bus.EventCount());
        }
        size_t video = 0;
        std::vector<uint8_t> audio;
        for (const UpMsg& e : bus.Events()) {
            if (e.OrderCode() != ORDER_MEDIA_DATA) {
                continue;
            }
            const std::vector<uint8_t> data(e.data.begin() + 92, e.data.end());
            if (e.S32(28) == 1) {
                audio.insert(audio.end(), data.begin(), data.end());
                continue;
            }
            ASSERT_LT(video, media.md5.size());
            // "MSV2" pads units to whole words; a unit never ends in a zero byte.
            size_t n = data.size();
            while (kind == "msv2" && n > 0 && data[n - 1] == 0) {
                --n;
            }
            EXPECT_EQ(tbxtest::Md5Hex(data.data(), n), media.md5[video]) << "frame " << video;
            EXPECT_EQ(e.S32(28 + 28), media.key[video] ? 1 : 2) << "frame " << video;
            ++video;
        }
        EXPECT_EQ(video, media.md5.size());
        ASSERT_GE(audio.size(), 64u);
        EXPECT_EQ(audio,
                  std::vector<uint8_t>(media.alawBytes.begin(), media.alawBytes.begin() + audio.size()));
        bus.Stop();
    }
}

class SteppedModule : public TBX_C_PVM_DP_BJHB_Protocol {
  public:
    using TBX_C_PVM_DP_BJHB_Protocol::TBX_C_PVM_DP_BJHB_Protocol;
    // Read on the bus thread only.
    int LoginState() {
        _TBX_S_PVM_DP_DEV_DATA* d = TBX_F_PVM_DP_GetDevData(0);
        return d != nullptr ? d->iDevLoginState : -1;
    }
    int FrameRate(uint32_t cam) {
        _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
        _TBX_S_PVM_DP_CAMERA_DATA* c = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(cam, &dev);
        return c != nullptr ? c->iFrameRate : -1;
    }
};

TEST(BjhbModulePeer, StreamInformationTalkAndItsStopOnASteppedClock) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // Samples of every segment of both signs.
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 1500; ++i) {
        const uint16_t v = static_cast<uint16_t>((i * 4099) % 65536);
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>(v >> 8));
    }
    tbxtest::TempDir dir;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("talk.pcm"), pcm));
    tbxtest::PeerProcess peer;
    const uint16_t port = tbxtest::PeerProcess::PortOf(
        peer.Start(tbxtest::SourceDir() + "/peers/bjhb_device.py",
                   {"--salt", HexOf(TBX_D_PVM_DP_BJHB_DEFAULT_SALT, 16), "--password", "hb-pw-4",
                    "--main-fps", "25", "--sub-fps", "12", "--talk-pcm", dir.file("talk.pcm")}));
    ASSERT_NE(port, 0);
    const int64_t created = 5000000;
    TBX_C_SYS_ManualClock clock(created);
    SteppedModule module(clock.Clock());
    tbxharness::LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, TBX_D_VENDOR_ID_BJHB), 1);
    auto onBus = [&](auto f) {
        decltype(f()) v{};
        bus.RunOnBusThread([&] { v = f(); });
        return v;
    };
    // Lines of the peer that start with the prefix, waited for up to 20 s.
    auto waitLines = [&](const std::string& prefix, size_t n) {
        for (int i = 0; i < 200 && peer.LinesWith(prefix).size() < n; ++i) {
            peer.ReadLine(100);
        }
        return peer.LinesWith(prefix).size() >= n;
    };
    // Passes of the bus after now, so that a timer pass has seen the clock as it stands.
    auto settle = [&] {
        const uint64_t p = bus.Passes();
        for (int i = 0; i < 2000 && bus.Passes() < p + 3; ++i) {
            bus.RunOnBusThread([] {});
        }
        return bus.Passes() >= p + 3;
    };

    const uint32_t cam = bus.NewCameraConnId();
    bus.Send(ORDER_CAMERA_CONNECT,
             tbxharness::ConnectBody(TBX_D_VENDOR_ID_BJHB, cam,
                                     {.port = port, .pwd = "hb-pw-4", .ch = 2, .stream = 1}));
    // The challenge reply seen, the clock goes to the next whole second: the order connection.
    bool challenged = false;
    for (int i = 0; i < 400 && !challenged; ++i) {
        challenged =
            onBus([&] { return module.LoginState(); }) == TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_CHALLENGE_OK;
        if (!challenged) {
            settle();
        }
    }
    ASSERT_TRUE(challenged);
    clock.Advance(1000);
    ASSERT_TRUE(peer.WaitLine([](const std::string& l) { return l == "LOGIN MATCH user=admin"; }, 20000));
    auto connectAnswered = [&] {
        for (const UpMsg& m : bus.Responses()) {
            if (m.OrderCode() == ORDER_CAMERA_CONNECT) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 400 && !connectAnswered(); ++i) {
        settle();
    }
    ASSERT_TRUE(connectAnswered());
    ASSERT_EQ(onBus([&] { return module.LoginState(); }), TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_LOGIN_OK);

    // 30 s after the camera was made, not a millisecond before; the sub-stream's rate.
    // What the module sent (recorded on the bus thread as it goes), not what the device has
    // printed so far.
    auto streamInfos = [&] {
        size_t n = 0;
        for (const UpMsg& r : bus.NetRequests()) {
            const std::vector<uint8_t> b = r.NetFunc() == NET_SEND_DATA ? r.Body() : std::vector<uint8_t>{};
            n += b.size() >= 16 && b[8] == 44 && b[9] == 0 ? 1 : 0;
        }
        return n;
    };
    clock.Set(created + 29999);
    ASSERT_TRUE(settle());
    EXPECT_EQ(streamInfos(), 0u);
    EXPECT_EQ(onBus([&] { return module.FrameRate(cam); }), 0);
    clock.Advance(1);
    ASSERT_TRUE(
        peer.WaitLine([](const std::string& l) { return l == "STREAM_INFO ch=2 session=ok"; }, 20000));
    int rate = 0;
    for (int i = 0; i < 400 && rate != 12; ++i) {
        rate = onBus([&] { return module.FrameRate(cam); });
        if (rate != 12) {
            settle();
        }
    }
    EXPECT_EQ(rate, 12);
    clock.Set(created + 59999);
    ASSERT_TRUE(settle());
    EXPECT_EQ(streamInfos(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(waitLines("STREAM_INFO", 2));

    // Talk: the device's own A-law of the samples, behind the silent packet.
    std::vector<uint8_t> start(24, 0);
    tbxbo::Put32(start.data(), cam);
    ASSERT_EQ(bus.Call(ORDER_START_TALK, start, 20000).result, 0);
    _TBX_S_PVM_OB_MEDIA_DATA m{};
    m.dwCameraConnId = cam;
    m.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    m.tFrameHead.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    for (size_t at = 0; at < pcm.size(); at += 440) {
        const std::vector<uint8_t> part(pcm.begin() + static_cast<long>(at),
                                        pcm.begin() + static_cast<long>(std::min(pcm.size(), at + 440)));
        m.pData = part.data();
        m.iDataLen = static_cast<int32_t>(part.size());
        bus.Send(ORDER_MEDIA_DATA, tbxharness::BodyBytes(m));
    }
    const std::string last = "total=" + std::to_string(160 + pcm.size() / 2);
    ASSERT_TRUE(
        peer.WaitLine([&](const std::string& l) { return l.find(last) != std::string::npos; }, 20000));
    const std::vector<std::string> packets = peer.LinesWith("TALK_DATA");
    ASSERT_GE(packets.size(), 2u);
    for (const std::string& l : packets) {
        EXPECT_NE(l.find("head=ok match=yes"), std::string::npos) << l;
    }
    // The stop closes the talk connection only.
    const size_t closed = peer.LinesWith("CLOSED").size();
    std::vector<uint8_t> id(4);
    tbxbo::Put32(id.data(), cam);
    ASSERT_EQ(bus.Call(ORDER_STOP_TALK, id, 20000).result, 0);
    ASSERT_TRUE(waitLines("CLOSED", closed + 1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(peer.LinesWith("CLOSED").size(), closed + 1);
    bus.Stop();
}

} // namespace
