// The BJHB module on a loopback bus against the simulated device: the challenge connection,
// the login the device checks against its own digest, and live frames of each media packet
// kind equal to the source (framemd5 of every access unit, and the A-law bytes).
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_BJHB_Protocol.h"
#include "md5_hex.h"
#include "module_harness.h"
#include "test_support.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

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
        _TBX_S_PVM_OB_CAMERA_CONNECT c{};
        c.dwCameraConnId = cam;
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_BJHB, "",
                                                            "127.0.0.1", port, "admin", "hb-pw-3", 2, 0),
                  1);
        ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, tbxharness::BodyBytes(c), 20000).result, 0);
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

} // namespace
