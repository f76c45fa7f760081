// Live video through the synchronous layer and the real bus: two cameras registered with
// the layer, one on a simulated HZXM device (vendor 2060) and one on a simulated SRSP
// device (vendor 1009), both reached directly (connection strings without a cloud id).
// Each sends connect and live-open orders and receives the device's frames through its
// media callback into a frame list, as the NXTP camera does; every frame must hash like
// ffmpeg's framemd5 of the source clip, in order.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"
#include "bus_helper.h"
#include "syn_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

using bustest::U32;
using syntest::Call;
using syntest::CallLayer;

namespace {

// Serves as both the timeout of every layer call and the deadline for collecting a camera's
// frames, in milliseconds.
constexpr int kWait = 30000;

// The part of an NXTP camera this needs: its frame list fed by the media callback.
struct LiveCamera {
    // Each camera owns its own frame list, released when the LiveCamera is destroyed at the end of
    // the test's scope, after the cameras were deleted from the layer and the layer was destroyed.
    void* frames = TBX_F_VPI_TOOLS_MFL_CreateFrameList(TBX_D_VPI_TOOLS_MFL_CAMERA_CAPACITY);
    std::atomic<int> timers{0};
    // Counts media callbacks that arrive with an id other than this camera's own; the test expects
    // zero, so the layer must route each event only to the user pointer registered with that id.
    std::atomic<int> foreign{0}; // events of another camera's id
    uint32_t id = 0;
    ~LiveCamera() { TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(frames); }

    // Only frames of the live kind go into the list; other kinds are dropped here, though a
    // mismatched id is still counted as foreign first.
    static void OnMedia(void* user, uint32_t id, int kind, uint32_t, _TBX_S_MON_MEDIA_FRAME_HEAD* head,
                        unsigned char* data, int len) {
        auto* self = static_cast<LiveCamera*>(user);
        if (id != self->id) {
            self->foreign.fetch_add(1);
        }
        if (kind == TBX_D_NXTP_SYN_MEDIA_KIND_LIVE) {
            TBX_F_VPI_TOOLS_MFL_AddFrameData(self->frames, head, data, len);
        }
    }
    // Timer passes are counted but never asserted; the callback only has to be safe to run.
    static void OnTimer(void* user, uint32_t) { static_cast<LiveCamera*>(user)->timers.fetch_add(1); }
};

using tbxtest::Md5Hex;

// Describes a simulated device; every argument that is exactly "{}" is replaced by the clip path
// before the script starts.
struct Device {
    const char* name;
    uint32_t vendor;
    const char* script;
    std::vector<std::string> args; // {} = the clip
};

TEST(SynLive, CamerasPlayLiveVideoFromSimulatedDevicesThroughTheLayerAndTheBus) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "ffmpeg and python3 are needed";
    }
    const std::string clip = bustest::TestVideo();
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> md5 = bustest::FrameMd5(clip);
    ASSERT_EQ(md5.size(), 50u);

    // Both devices take the password "pw-77", the same one the connect orders below pass in their
    // connection parameters.
    const Device devices[] = {
        {"HZXM", TBX_D_VENDOR_ID_HZXM, "hzxm_device.py", {"--video1", "{}", "--password", "pw-77"}},
        {"SRSP",
         TBX_D_VENDOR_ID_SRSP,
         "srsp_device.py",
         {"--h264", "{}", "--user", "admin", "--password", "pw-77"}},
    };
    constexpr int kDevices = 2;
    // Start returns the port the script listens on, or 0 if it failed, which the assertion below
    // catches.
    bustest::Peer peers[kDevices];
    uint16_t ports[kDevices];
    for (int i = 0; i < kDevices; ++i) {
        std::vector<std::string> args = devices[i].args;
        for (auto& a : args) {
            if (a == "{}") {
                a = clip;
            }
        }
        ports[i] = peers[i].Start(tbxtest::SourceDir() + "/peers/" + devices[i].script, args);
        ASSERT_NE(ports[i], 0) << devices[i].name;
    }

    syntest::BusLayer layer; // the twelve real modules
    ASSERT_TRUE(layer.ok());
    LiveCamera cams[kDevices];
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(devices[i].name);
        // The same LiveCamera pointer serves as the user argument of both the media and the timer
        // callback; a nonzero return is the camera id used in every later order.
        cams[i].id = TBX_F_NXTP_SYN_CreateCameraData(layer.handle(), &LiveCamera::OnMedia, &cams[i], nullptr,
                                                     nullptr, &LiveCamera::OnTimer, &cams[i], nullptr,
                                                     nullptr, nullptr, nullptr);
        ASSERT_NE(cams[i].id, 0u);
        // The connect body carries the layer's camera id, so the device's later events come back
        // tagged with it; the empty string is the cloud id, so the device is reached directly at
        // 127.0.0.1.
        _TBX_S_PVM_OB_CAMERA_CONNECT connect{};
        connect.dwCameraConnId = cams[i].id;
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(connect.sConnParam,
                                                            static_cast<int>(devices[i].vendor), "",
                                                            "127.0.0.1", ports[i], "admin", "pw-77", 1, 0),
                  1);
        // The body is sized with GetSize first and then serialized into exactly that many bytes.
        std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&connect)));
        TBX_F_PVM_OB_Write(&connect, body.data(), static_cast<int>(body.size()));
        // ret 0 means the call itself completed and result 0 means the device accepted; the first
        // four bytes of the reply must echo the camera id.
        Call c = CallLayer(layer.handle(), ORDER_CAMERA_CONNECT, devices[i].vendor, body, kWait);
        ASSERT_EQ(c.ret, 0);
        ASSERT_EQ(c.result, 0u);
        ASSERT_GE(c.reply.size(), 4u);
        EXPECT_EQ(U32(c.reply, 0), cams[i].id);
    }
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(devices[i].name);
        _TBX_S_PVM_OB_OPEN_REALPLAY open{cams[i].id, 0, 0};
        std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&open)));
        TBX_F_PVM_OB_Write(&open, body.data(), static_cast<int>(body.size()));
        Call c = CallLayer(layer.handle(), ORDER_OPEN_REALPLAY, devices[i].vendor, body, kWait);
        ASSERT_EQ(c.ret, 0);
        ASSERT_EQ(c.result, 0u);
    }

    // The whole clip arrives at each camera, frame by frame as ffmpeg reads the source.
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(devices[i].name);
        std::vector<std::string> got;
        const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
        while (got.size() < md5.size() && TBX_F_THREAD_MonotonicMs() < end) {
            // Waits up to 100 ms for a frame; a null result only means none has arrived yet, so
            // the loop tries again until it has 50 frames or kWait runs out.
            _TBX_S_MON_MEDIA_FRAME_HEAD* head = TBX_F_VPI_TOOLS_MFL_GetFrameData(cams[i].frames, 100);
            if (head == nullptr) {
                continue;
            }
            // The head returned is the start of a whole frame record, so it is cast back to reach
            // the data pointer and length.
            auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(head);
            if (f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
                EXPECT_EQ(f->tHead.iVideoCodecId, TBX_D_MON_CODEC_ID_H264);
                got.push_back(Md5Hex(f->pData, f->iDataLen));
            }
            // Every frame taken out, video or not, is released by the reader with free, both its
            // data and the record.
            free(f->pData);
            free(f);
        }
        ASSERT_EQ(got.size(), md5.size());
        for (size_t k = 0; k < md5.size(); ++k) {
            EXPECT_EQ(got[k], md5[k]) << "frame " << k;
        }
        EXPECT_EQ(cams[i].foreign.load(), 0);
    }

    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(devices[i].name);
        // The close and disconnect bodies are just the camera id as four little-endian bytes, e.g.
        // id 0x01020304 gives 04 03 02 01.
        const std::vector<uint8_t> id = {
            static_cast<uint8_t>(cams[i].id), static_cast<uint8_t>(cams[i].id >> 8),
            static_cast<uint8_t>(cams[i].id >> 16), static_cast<uint8_t>(cams[i].id >> 24)};
        Call c = CallLayer(layer.handle(), ORDER_CLOSE_REALPLAY, devices[i].vendor, id, kWait);
        EXPECT_EQ(c.ret, 0);
        EXPECT_EQ(c.result, 0u);
        c = CallLayer(layer.handle(), ORDER_CAMERA_DISCONNECT, devices[i].vendor, id, kWait);
        EXPECT_EQ(c.ret, 0);
        EXPECT_EQ(c.result, 0u);
        // A return of 1 means the camera was found and removed.
        EXPECT_EQ(TBX_F_NXTP_SYN_DeleteCameraData(layer.handle(), cams[i].id), 1);
    }
    layer.Destroy();
}

} // namespace
