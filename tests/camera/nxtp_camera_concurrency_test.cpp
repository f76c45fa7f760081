// The NXTP camera across threads: a Connect refused because another is under way leaves that
// one's registration alone, and cameras are destroyed while the layer's timer runs their
// media watchdog and media events arrive for them.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "camera_support.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace camtest;

namespace {

TEST(NxtpCameraThreads, ConnectRefusedWhileAnotherIsUnderWayLeavesItsRegistrationAlone) {
    syntest::LogCapture log;
    FakeDevice dev;
    TBX_C_SYS_ManualClock clock;
    TBX_C_VPI_NXTP_Camera* cam = MakeCamera(dev, DirectConnParam(), &clock);
    dev.Hold(ORDER_CAMERA_CONNECT);
    std::atomic<int> first{-1};
    std::thread connecting([&] { first = cam->TBX_F_MPI_MON_Camera_Connect(6000); });
    ASSERT_TRUE(dev.WaitHeld(ORDER_CAMERA_CONNECT, 10000));

    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), TBX_D_CAMERA_ERR_CONNECTING);
    EXPECT_EQ(LastError(cam), "Connecting.");
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTING);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 0u);
    EXPECT_EQ(dev.Count(ORDER_CAMERA_CONNECT), 1u);

    dev.Unhold(ORDER_CAMERA_CONNECT);
    dev.AnswerHeld(ORDER_CAMERA_CONNECT, 0);
    connecting.join();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_CONNECTED);
    // The registration the first connect made still routes this camera's media.
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
    dev.Media(CameraIdOf(dev), TBX_D_MON_MEDIA_TYPE_VIDEO, 1, {1, 2, 3});
    EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetResidualFrameNum(0), 1);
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
        liveId = CameraIdOf(dev);
        // Play may meet a watchdog that already fired; either way the camera keeps working.
        cam->TBX_F_MPI_MON_Camera_Play(0, 0);
        std::atomic<bool> readerStop{false};
        reader = std::thread([&] {
            while (!readerStop.load()) {
                _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(1);
                cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
                cam->TBX_F_MPI_MON_Camera_GetState();
                cam->TBX_F_MPI_MON_Camera_GetDisconnectCause();
            }
        });
        const int passes = timerPasses.load();
        while (timerPasses.load() < passes + 3) {
            std::this_thread::yield();
        }
        readerStop = true;
        reader.join();
        // Destroyed while the timer thread keeps running the watchdogs of the layer.
        TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
        liveId = 0;
    }
    stop = true;
    timer.join();
    media.join();
    EXPECT_EQ(dev.Count(ORDER_CAMERA_DISCONNECT), 40u);
}

} // namespace
