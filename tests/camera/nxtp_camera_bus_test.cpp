// Cameras made by the factory on the real protocol bus with its real modules, against a
// simulated HZXM DVR (vendor 2060) and a simulated SRSP device (vendor 1009) on loopback,
// both reached directly. The client record is a stand-in that lists the two devices; the
// cameras connect, play, and every frame taken from their frame lists must hash like
// ffmpeg's framemd5 of the source clip, in order. Also: the devices' refusals, a lost
// device connection, and the media watchdog on a stepped clock against a device that
// sends nothing and one whose clip has ended.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_PrCamera.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "bus_helper.h"
#include "camera_support.h"
#include "syn_helper.h"
#include "test_support.h"
#include "md5_hex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace camtest;

namespace {

constexpr int kWait = 30000;
const char kPassword[] = "Dev-Pw-5150";

using tbxtest::Md5Hex;

std::string Param(uint32_t vendor, uint16_t port, const char* user, const char* password, int channel) {
    char s[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(s, static_cast<int>(vendor), "", "127.0.0.1", port, user,
                                              password, channel, 0);
    return s;
}

// Waits until the predicate holds, looking every 10 ms.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (!pred()) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Video frames from the camera's frame list until n have come or the wait ends.
std::vector<std::string> TakeVideo(TBX_I_MPI_MON_Camera* cam, size_t n, int timeoutMs) {
    std::vector<std::string> got;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    while (got.size() < n && TBX_F_THREAD_MonotonicMs() < end) {
        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
        if (f == nullptr) {
            continue;
        }
        if (f->tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
            got.push_back(Md5Hex(f->pData, f->iDataLen));
        }
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
    }
    return got;
}

struct CameraDeleter {
    void operator()(TBX_I_MPI_MON_Camera* c) const { TBX_F_MPI_MON_DestroyCamera(nullptr, c); }
};
using CameraPtr = std::unique_ptr<TBX_I_MPI_MON_Camera, CameraDeleter>;

class CameraOnBus : public ::testing::Test {
  protected:
    // The clip and the two simulated devices serve every test of the suite.
    static void SetUpTestSuite() {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            return;
        }
        clip_ = bustest::TestVideo();
        if (clip_.empty()) {
            return;
        }
        md5_ = bustest::FrameMd5(clip_);
        hzxm_ = new bustest::Peer;
        hzxmPort_ = hzxm_->Start(tbxtest::SourceDir() + "/peers/hzxm_device.py",
                                 {"--video1", clip_, "--password", kPassword});
        srsp_ = new bustest::Peer;
        srspPort_ = srsp_->Start(tbxtest::SourceDir() + "/peers/srsp_device.py",
                                 {"--h264", clip_, "--user", "admin", "--password", kPassword});
    }
    static void TearDownTestSuite() {
        delete hzxm_;
        delete srsp_;
        hzxm_ = nullptr;
        srsp_ = nullptr;
    }
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        ASSERT_FALSE(clip_.empty());
        ASSERT_EQ(md5_.size(), 50u);
        ASSERT_NE(hzxmPort_, 0);
        ASSERT_NE(srspPort_, 0);
        layer_ = std::make_unique<syntest::BusLayer>();
        ASSERT_TRUE(layer_->ok());
        client_.info = ClientInfo(layer_->handle(), &clock_);
    }

    // Lists a device of the stand-in client's cached device list.
    void List(const std::string& id, uint32_t vendor, uint16_t port, const char* user, const char* password,
              int channel) {
        client_.cached[id] =
            DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, vendor, Param(vendor, port, user, password, channel));
    }
    CameraPtr Create(const std::string& id) {
        return CameraPtr(TBX_F_MPI_MON_CreateCamera(client_.handle(), id.c_str()));
    }

    static std::string clip_;
    static std::vector<std::string> md5_;
    static bustest::Peer* hzxm_;
    static bustest::Peer* srsp_;
    static uint16_t hzxmPort_;
    static uint16_t srspPort_;
    syntest::LogCapture log_;
    TBX_C_SYS_ManualClock clock_;
    std::unique_ptr<syntest::BusLayer> layer_;
    FakeClient client_;
};

std::string CameraOnBus::clip_;
std::vector<std::string> CameraOnBus::md5_;
bustest::Peer* CameraOnBus::hzxm_ = nullptr;
bustest::Peer* CameraOnBus::srsp_ = nullptr;
uint16_t CameraOnBus::hzxmPort_ = 0;
uint16_t CameraOnBus::srspPort_ = 0;

TEST_F(CameraOnBus, FactoryCamerasConnectAndPlayTheDevicesClipFrameByFrame) {
    List("hzxm-dvr", TBX_D_VENDOR_ID_HZXM, hzxmPort_, "admin", kPassword, 1);
    List("srsp-ipc", TBX_D_VENDOR_ID_SRSP, srspPort_, "admin", kPassword, 1);
    for (const char* id : {"hzxm-dvr", "srsp-ipc"}) {
        SCOPED_TRACE(id);
        CameraPtr cam = Create(id);
        ASSERT_NE(cam, nullptr);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0) << LastError(cam.get());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
        int mode = 0;
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDevConnectMode(&mode), 0);
        EXPECT_EQ(mode, TBX_D_VPI_NXTP_PATH_DIRECT);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << LastError(cam.get());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_PLAYING);

        const std::vector<std::string> got = TakeVideo(cam.get(), md5_.size(), kWait);
        ASSERT_EQ(got.size(), md5_.size());
        for (size_t k = 0; k < md5_.size(); ++k) {
            EXPECT_EQ(got[k], md5_[k]) << "frame " << k;
        }

        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Stop(), 0) << LastError(cam.get());
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
        cam->TBX_F_MPI_MON_Camera_Disconnect();
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
        int code = 0;
        LastError(cam.get(), &code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(log_.Count("Create camera success!"), 2);
    EXPECT_EQ(log_.Count("Connect camera success!"), 2);
    EXPECT_EQ(log_.Count("Disconnect camera success!"), 2);
    // Nothing on the way (factory, camera, layer, bus, modules) logs the device's password.
    EXPECT_EQ(log_.Count(kPassword), 0);
    EXPECT_EQ(log_.Count("DevUserPwd"), 0);
}

TEST_F(CameraOnBus, DeviceRefusalsBecomeCameraCodesAndLeaveNothingConnected) {
    struct Case {
        const char* id;
        uint32_t vendor;
        const char* user;
        const char* password;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"hzxm-badpw", TBX_D_VENDOR_ID_HZXM, "admin", "wrong-pw", 102, "Connect camera: pwd error."},
        {"hzxm-locked", TBX_D_VENDOR_ID_HZXM, "locked", kPassword, 101, "Connect camera: user name error."},
        {"srsp-badpw", TBX_D_VENDOR_ID_SRSP, "admin", "wrong-pw", 102, "Connect camera: pwd error."},
        {"srsp-baduser", TBX_D_VENDOR_ID_SRSP, "nobody", kPassword, 101, "Connect camera: user name error."},
    };
    for (const Case& c : cases) {
        List(c.id, c.vendor, c.vendor == TBX_D_VENDOR_ID_HZXM ? hzxmPort_ : srspPort_, c.user, c.password, 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CameraPtr cam = Create(c.id);
        ASSERT_NE(cam, nullptr);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), c.code);
        int code = 0;
        EXPECT_EQ(LastError(cam.get(), &code), c.text);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    }
    EXPECT_EQ(log_.Count(kPassword), 0);
    EXPECT_EQ(log_.Count("wrong-pw"), 0);
}

TEST_F(CameraOnBus, ALostDeviceConnectionMarksTheCameraDisconnectedWithCauseSeven) {
    // The simulated DVR closes the command connection of user "closer" after its login.
    List("hzxm-closer", TBX_D_VENDOR_ID_HZXM, hzxmPort_, "closer", kPassword, 1);
    CameraPtr cam = Create("hzxm-closer");
    ASSERT_NE(cam, nullptr);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0) << LastError(cam.get());
    ASSERT_TRUE(WaitUntil(
        [&] { return cam->TBX_F_MPI_MON_Camera_GetState() == TBX_D_CAMERA_STATE_DISCONNECTED; }, kWait));
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_DEV_CONN_LOST);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    // The line follows the state change on the bus thread.
    EXPECT_TRUE(log_.WaitFor("The camera is disconnected!", kWait));
    EXPECT_EQ(log_.Count("The camera is disconnected!"), 1);
    cam->TBX_F_MPI_MON_Camera_Disconnect();
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetDisconnectCause(), -1);
}

TEST_F(CameraOnBus, TheWatchdogFailsACameraWithoutMediaAndOneWhoseMediaStopped) {
    // Channel 5 of the simulated DVR sends nothing; the SRSP device's clip ends after 50
    // frames. The bus's timer runs the watchdog every second; the watchdog reads the stepped
    // clock.
    List("hzxm-ch5", TBX_D_VENDOR_ID_HZXM, hzxmPort_, "admin", kPassword, 5);
    List("srsp-ipc", TBX_D_VENDOR_ID_SRSP, srspPort_, "admin", kPassword, 1);
    CameraPtr silent = Create("hzxm-ch5");
    CameraPtr ended = Create("srsp-ipc");
    ASSERT_NE(silent, nullptr);
    ASSERT_NE(ended, nullptr);
    for (TBX_I_MPI_MON_Camera* cam : {silent.get(), ended.get()}) {
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0) << LastError(cam);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0) << LastError(cam);
    }
    ASSERT_EQ(TakeVideo(ended.get(), md5_.size(), kWait).size(), md5_.size());

    // 15 s after the last frame: only the camera that had frames fails.
    clock_.Advance(15000);
    ASSERT_TRUE(WaitUntil(
        [&] { return ended->TBX_F_MPI_MON_Camera_GetState() == TBX_D_CAMERA_STATE_DISCONNECTED; }, kWait));
    EXPECT_EQ(ended->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
    EXPECT_EQ(silent->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    // 30 s after the play start without a frame.
    clock_.Advance(15000);
    ASSERT_TRUE(WaitUntil(
        [&] { return silent->TBX_F_MPI_MON_Camera_GetState() == TBX_D_CAMERA_STATE_DISCONNECTED; }, kWait));
    EXPECT_EQ(silent->TBX_F_MPI_MON_Camera_GetDisconnectCause(), TBX_D_CAMERA_DISCAUSE_NO_MEDIA);
    EXPECT_EQ(silent->TBX_F_MPI_MON_Camera_GetPlayState(), TBX_D_CAMERA_PLAY_STATE_STOPPED);
    ASSERT_TRUE(
        WaitUntil([&] { return log_.Count("Long time did not receive the media data!") == 2; }, kWait));

    // Stop brings a camera whose watchdog fired back to connected, without an order.
    EXPECT_EQ(ended->TBX_F_MPI_MON_Camera_Stop(), TBX_D_CAMERA_ERR_NOT_CONNECTED);
    EXPECT_EQ(ended->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
}

} // namespace
