// The stream-server camera under concurrency (run again under ThreadSanitizer): Disconnect
// while media and alarm pushes arrive and a player takes frames, and destruction while the
// transaction client's timer runs the media watchdog on a fast-stepped clock.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SYS_Clock.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VPI_NSPB_Camera.h"
#include "bus_helper.h"
#include "syn_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Upper bound, 30 s, for every WaitUntil here; it only limits a failing wait and does not slow a
// passing one.
constexpr int kWait = 30000;

// Checks cond before each 2 ms sleep, so a condition that already holds returns true without
// sleeping. The deadline uses the monotonic clock, so wall-clock jumps do not affect it.
bool WaitUntil(const std::function<bool()>& cond) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    while (!cond()) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        usleep(2000);
    }
    return true;
}

// transClock is null by default; the second test passes one to drive the transaction client's
// clock. The device id is written after construction.
std::unique_ptr<TBX_C_VPI_NSPB_Camera> Make(uint16_t port, TBX_C_SYS_ManualClock* clock,
                                            const _TBX_S_SYS_CLOCK* transClock = nullptr) {
    _TBX_S_SYS_CLOCK c = clock->Clock();
    auto cam =
        std::make_unique<TBX_C_VPI_NSPB_Camera>("127.0.0.1", port, "", 0, 1, 10000, 15, &c, transClock);
    snprintf(cam->m_sDevId, sizeof cam->m_sDevId, "%s", "cam-c");
    return cam;
}

class NspbConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg") || !tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "ffmpeg and python3 are needed";
        }
        ASSERT_FALSE(bustest::TestVideo().empty());
        // 200 fps makes pushes arrive fast enough to race with Disconnect in the first test.
        port = server.Start(tbxtest::SourceDir() + "/peers/stream_server.py",
                            {"--h264", bustest::TestVideo(), "--fps", "200"});
        ASSERT_NE(port, 0);
    }
    syntest::LogCapture log;
    bustest::Peer server;
    uint16_t port = 0;
};

// Atomic because the alarm callback may run on a thread other than the test's.
std::atomic<int> g_alarms{0};
void OnAlarm(void*, _TBX_S_MPI_MON_ALARM_HEAD*, unsigned char*, int) {
    g_alarms.fetch_add(1);
}

TEST_F(NspbConcurrency, DisconnectWhilePushesArriveAndAPlayerTakesFrames) {
    TBX_C_SYS_ManualClock clock;
    auto cam = Make(port, &clock);
    // Four rounds on one camera object. Odd rounds add the alarm callback, so Disconnect races
    // both the alarm queue and the callback path.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0);
        if (round % 2 == 1) {
            cam->TBX_F_MPI_MON_Camera_SetAlarmCallback(&OnAlarm, nullptr);
        }
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_StartGetAlarmInfo(), 1);
        ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 0), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> taken{0};
        std::thread player([&] {
            while (!stop) {
                // A 5 ms wait per poll keeps the player calling into the camera over and over
                // while Disconnect runs.
                if (_TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(5)) {
                    taken.fetch_add(1);
                    cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
                }
                if (_TBX_S_MPI_MON_ALARM_DATA* a = cam->TBX_F_MPI_MON_Camera_GetAlarmInfo(0)) {
                    cam->TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(a);
                }
                cam->TBX_F_MPI_MON_Camera_GetState();
            }
        });
        std::thread pusher([&] {
            for (int i = 0; i < 3; ++i) {
                server.Command(R"({"cmd":"alarm","kind":2,"text":"line crossed"})");
                server.Command(R"({"cmd":"burst","video":100,"audio":100})");
            }
        });
        // Disconnect starts only after more than 20 frames have been taken, so media is surely
        // flowing when it begins.
        EXPECT_TRUE(WaitUntil([&] { return taken.load() > 20; }));
        // The pusher is still sending alarms and bursts when Disconnect runs, and the state must
        // still read as not connected right after it.
        cam->TBX_F_MPI_MON_Camera_Disconnect();
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_GetState(), TBX_D_CAMERA_STATE_NOT_CONNECTED);
        pusher.join();
        // The player stops only after the pusher has joined, so frame taking overlaps the whole
        // disconnect and any late pushes.
        stop = true;
        player.join();
        // Clears the callback so the next even round runs without one.
        cam->TBX_F_MPI_MON_Camera_SetAlarmCallback(nullptr, nullptr);
    }
}

TEST_F(NspbConcurrency, DestroyWhileTheTimerRunsTheWatchdog) {
    // Once a camera is connected its client's clock runs fast, so the one-second timer fires
    // on nearly every pass of the worker while the camera is destroyed. (A connection the
    // fast clock cuts for silence changes nothing here: the destruction is what is tested.)
    TBX_C_SYS_ManualClock transClock;
    // Every camera gets the same clock snapshot, so advancing transClock speeds up the timer of
    // every client made here.
    const _TBX_S_SYS_CLOCK tc = transClock.Clock();
    TBX_C_SYS_ManualClock clock;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto cam = Make(port, &clock, &tc);
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(10000), 0);
        // Even rounds also play, using kind 1, so destruction also races a live stream and its
        // watchdog.
        if (round % 2 == 0) {
            EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_Play(0, 1), 0);
        }
        std::atomic<bool> stop{false};
        std::thread stepper([&] {
            while (!stop) {
                // Each pass moves both clocks by 1 s about every millisecond, so the one-second
                // timer is due on nearly every worker pass.
                transClock.Advance(1000);
                clock.Advance(1000);
                usleep(1000);
            }
        });
        const int64_t seen = transClock.Now();
        // More than 5 s of stepped time means several timer passes have run before the camera is
        // destroyed.
        EXPECT_TRUE(WaitUntil([&] { return transClock.Now() - seen > 5000; }));
        // The camera is destroyed while the stepper is still advancing the clocks; the stepper
        // stops only afterwards.
        cam.reset();
        stop = true;
        stepper.join();
    }
}

} // namespace
