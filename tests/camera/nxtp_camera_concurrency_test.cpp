// The NXTP camera across threads: a Connect refused because another is under way leaves that
// one's registration alone; cameras are destroyed while the layer's timer runs their media
// watchdog and media events arrive for them; and cameras made by the factory on the real
// bus play from simulated devices on several threads at once and are destroyed mid-stream.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Md5.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "bus_helper.h"
#include "camera_support.h"
#include "syn_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace camtest;

namespace {

TEST(NxtpCameraThreads, ConnectRefusedWhileAnotherIsUnderWayLeavesItsRegistrationAlone) {
    syntest::LogCapture log;
    FakeDevice dev;
    TBX_C_SYS_ManualClock clock;
    TBX_C_VPI_NXTP_Camera* cam = MakeCamera(dev, DirectConnParam(), &clock);
    // The connect order is held before the first Connect starts, so that call stays blocked
    // waiting for the device's answer and the camera stays in the connecting state.
    dev.Hold(ORDER_CAMERA_CONNECT);
    std::atomic<int> first{-1};
    std::thread connecting([&] { first = cam->TBX_F_MPI_MON_Camera_Connect(6000); });
    // Waiting until the order is held makes sure the first Connect has sent it before the second
    // call; without this the second Connect could win the race and become the one under way.
    ASSERT_TRUE(dev.WaitHeld(ORDER_CAMERA_CONNECT, 10000));

    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), TBX_D_CAMERA_ERR_CONNECTING);
    EXPECT_EQ(LastError(cam), "Connecting.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTING);
    // One connect order and no disconnect order show that the refused second call sent nothing and
    // tore down nothing of the first call's work.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 0u);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_CONNECT), 1u);

    // Releasing the hold and then answering 0 lets the blocked first Connect finish successfully.
    dev.Unhold(ORDER_CAMERA_CONNECT);
    dev.AnswerHeld(ORDER_CAMERA_CONNECT, 0);
    connecting.join();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    // The registration the first connect made still routes this camera's media.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    // A frame sent under this camera's id only reaches its queue if the first connect's
    // registration survived the refused call, giving one residual frame.
    dev.Media(CameraIdOf(dev), TBX_D_MON_MEDIA_TYPE_VIDEO, 1, {1, 2, 3});
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 1);
    // Destroying the connected camera sends its single disconnect order.
    TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 1u);
}

TEST(NxtpCameraThreads, CamerasAreDestroyedSafelyWhileTheirWatchdogAndMediaRun) {
    syntest::LogCapture log;
    FakeDevice dev;
    TBX_C_SYS_ManualClock clock;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> liveId{0};
    std::atomic<int> timerPasses{0};
    // The bus thread's part: the one-second timer, here as fast as it goes, and media.
    std::thread timer([&] {
        while (!stop.load()) {
            clock.Advance(1000);
            dev.Timer();
            timerPasses.fetch_add(1);
        }
    });
    std::thread media([&] {
        uint32_t ts = 0;
        while (!stop.load()) {
            const uint32_t id = liveId.load();
            // A zero id means no camera is live between rounds, so the media thread only yields
            // then.
            if (id != 0) {
                dev.Media(id, TBX_D_MON_MEDIA_TYPE_VIDEO, ++ts, {1, 2, 3, 4});
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread reader;
    for (int round = 0; round < 40; ++round) {
        TBX_C_VPI_NXTP_Camera* cam = MakeCamera(dev, DirectConnParam(), &clock);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
        // From here the media thread sends frames under this camera's id.
        liveId = CameraIdOf(dev);
        // Play may meet a watchdog that already fired; either way the camera keeps working.
        cam->TBX_F_MPI_MON_Camera_Play(0, 0);
        std::atomic<bool> readerStop{false};
        // A third thread keeps taking frames and reading state while the timer and media threads
        // run, so destroy meets calls from all sides.
        reader = std::thread([&] {
            while (!readerStop.load()) {
                _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(1);
                cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
                cam->TBX_F_MPI_MON_Camera_GetState();
                cam->TBX_F_MPI_MON_Camera_GetDisconnectCause();
            }
        });
        // Waiting for three more timer passes, about 3 s on the stepped clock, lets the watchdog
        // run against the live camera each round.
        const int passes = timerPasses.load();
        while (timerPasses.load() < passes + 3) {
            std::this_thread::yield();
        }
        // The reader holds the raw pointer, so it is joined before the camera is destroyed.
        readerStop = true;
        reader.join();
        // Destroyed while the timer thread keeps running the watchdogs of the layer.
        TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
        // The id is cleared only after destroy, so media can still arrive for the destroyed
        // camera's id for a moment.
        liveId = 0;
    }
    stop = true;
    timer.join();
    media.join();
    // Forty rounds, one disconnect order per destroyed camera.
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 40u);
}

TEST(NxtpCameraThreads, FactoryCamerasPlayFromSimulatedDevicesOnManyThreadsAndAreDestroyedMidStream) {
    if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "ffmpeg and python3 are needed";
    }
    const std::string clip = bustest::TestVideo();
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> md5 = bustest::FrameMd5(clip);
    ASSERT_EQ(md5.size(), 50u);
    bustest::Peer hzxm;
    bustest::Peer srsp;
    const uint16_t hzxmPort =
        hzxm.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", {"--video1", clip, "--password", "pw-77"});
    const uint16_t srspPort = srsp.Start(tbxtest::SourceDir() + "/peers/srsp_device.py",
                                         {"--h264", clip, "--user", "admin", "--password", "pw-77"});
    ASSERT_NE(hzxmPort, 0);
    ASSERT_NE(srspPort, 0);

    syntest::LogCapture log;
    syntest::BusLayer layer;
    ASSERT_TRUE(layer.ok());
    FakeClient client;
    client.info = ClientInfo(layer.handle());
    constexpr int kThreads = 8;
    for (int i = 0; i < kThreads; ++i) {
        // Even threads use the HZXM peer and odd ones the SRSP peer, four threads on each.
        const bool hz = i % 2 == 0;
        const uint32_t vendor = hz ? TBX_D_VENDOR_ID_HZXM : TBX_D_VENDOR_ID_SRSP;
        char param[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(param, static_cast<int>(vendor), "", "127.0.0.1",
                                                  hz ? hzxmPort : srspPort, "admin", "pw-77", 1, 0);
        // Each thread gets its own device id, but ids of the same vendor share one peer port.
        client.cached["dev-" + std::to_string(i)] = DevRecord(TBX_D_DEV_CONN_MODE_DIRECT_IP, vendor, param);
    }

    std::atomic<int> played{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                const std::string id = "dev-" + std::to_string(i);
                TBX_I_MPI_MON_Camera* cam = TBX_F_MPI_MON_CreateCamera(client.handle(), id.c_str());
                if (cam == nullptr) {
                    ADD_FAILURE() << id;
                    return;
                }
                if (cam->TBX_F_MPI_MON_Camera_Connect(6000) == 0 &&
                    cam->TBX_F_MPI_MON_Camera_Play(0, 0) == 0) {
                    // The first frames, in order; the rest still streams when the camera goes.
                    size_t k = 0;
                    const int64_t end = TBX_F_THREAD_MonotonicMs() + 30000;
                    // Only the first 10 frames are compared, in order, against the clip's hashes;
                    // the stream is still running when the camera is destroyed.
                    while (k < 10 && TBX_F_THREAD_MonotonicMs() < end) {
                        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(100);
                        if (f == nullptr) {
                            continue;
                        }
                        unsigned char d[16];
                        // The frame is hashed with MDString into 16 bytes, and CvtHex writes 32
                        // hex digits plus a terminator, hence 33.
                        MDString(reinterpret_cast<const char*>(f->pData), static_cast<size_t>(f->iDataLen),
                                 d);
                        char hex[33];
                        CvtHex(d, hex);
                        EXPECT_EQ(std::string(hex), md5[k]) << id << " frame " << k;
                        ++k;
                        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
                    }
                    // A round counts as played only if all 10 frames came before the 30 s
                    // deadline.
                    if (k == 10) {
                        played.fetch_add(1);
                    }
                } else {
                    ADD_FAILURE() << id << ": " << LastError(cam);
                }
                TBX_F_MPI_MON_DestroyCamera(client.handle(), cam);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 8 threads times 2 rounds gives 16 played rounds.
    EXPECT_EQ(played.load(), 2 * kThreads);
    // The shared device password must not appear in any log line.
    EXPECT_EQ(log.Count("pw-77"), 0);
    // The layer is destroyed only after every thread has joined and destroyed its cameras.
    layer.Destroy();
}

} // namespace
