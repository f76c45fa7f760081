// Timed waits under contention: a wait reports a timeout only after its deadline, also
// when another thread took the item that woke it.
#include "TBX_SYS_Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

int64_t Now() {
    return TBX_F_THREAD_MonotonicMs();
}

struct WaitOutcome {
    int result = -99;
    int64_t elapsed = 0;
};

// Two waiters race for one unit; a second unit arrives before the loser's deadline. The
// loser must keep waiting after losing the race and take the second unit. The deadline is
// far beyond the second unit so that a loaded machine's scheduling delays cannot reach it.
template <typename WaitFn, typename PostFn> void RaceTwoWaiters(WaitFn wait, PostFn post) {
    constexpr int kTimeout = 5000;
    WaitOutcome a, b;
    std::atomic<int> started{0};
    auto run = [&](WaitOutcome* o) {
        started++;
        int64_t t0 = Now();
        o->result = wait(kTimeout);
        o->elapsed = Now() - t0;
    };
    std::thread ta(run, &a);
    std::thread tb(run, &b);
    while (started.load() < 2) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    post();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    post();
    ta.join();
    tb.join();
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(b.result, 1);
}

TEST(TimedWaitConcurrency, SemaphoreLoserKeepsWaitingUntilDeadline) {
    void* s = TBX_F_THREAD_Sem_Create(0, 10);
    for (int round = 0; round < 5; ++round) {
        RaceTwoWaiters([s](int ms) { return TBX_F_THREAD_Sem_Wait(s, ms); },
                       [s] { TBX_F_THREAD_Sem_Release(s, 1); });
    }
    TBX_F_THREAD_Sem_Destroy(s);
}

TEST(TimedWaitConcurrency, AutoResetEventLoserKeepsWaitingUntilDeadline) {
    void* ev = TBX_F_THREAD_Event_Create(0, 0);
    for (int round = 0; round < 5; ++round) {
        RaceTwoWaiters([ev](int ms) { return TBX_F_THREAD_Event_Wait(ev, ms); },
                       [ev] { TBX_F_THREAD_Event_SetEvent(ev); });
    }
    TBX_F_THREAD_Event_Destroy(ev);
}

TEST(TimedWaitConcurrency, TimeoutNeverReportedBeforeDeadline) {
    // Many waiters on one semaphore, units handed out faster than they can all be served:
    // every failure must have lasted at least its timeout.
    void* s = TBX_F_THREAD_Sem_Create(0, 1000);
    constexpr int kWaiters = 8;
    constexpr int kTimeout = 80;
    std::atomic<bool> stop{false};
    std::atomic<int> early{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            while (!stop.load()) {
                int64_t t0 = Now();
                if (TBX_F_THREAD_Sem_Wait(s, kTimeout) == 0 && Now() - t0 < kTimeout) {
                    early++;
                }
            }
        });
    }
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) {
            TBX_F_THREAD_Sem_Release(s, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    poster.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(early.load(), 0);
    TBX_F_THREAD_Sem_Destroy(s);
}

TEST(TimedWaitConcurrency, WaitObjectSeesEventsSetFromManyThreads) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    std::vector<void*> events;
    for (int i = 0; i < 8; ++i) {
        events.push_back(TBX_F_THREAD_Event_Create(1, 0));
        TBX_F_THREAD_WaitObj_AddEvent(wo, events.back());
    }
    for (int round = 0; round < 50; ++round) {
        int which = round % 8;
        std::thread setter([&, which] { TBX_F_THREAD_Event_SetEvent(events[which]); });
        int got = TBX_F_THREAD_WaitObj_WaitEvent(wo, 0, 5000);
        setter.join();
        EXPECT_EQ(got, which);
        TBX_F_THREAD_Event_ResetEvent(events[which]);
    }
    TBX_F_THREAD_WaitObj_Destroy(wo);
    for (void* e : events) {
        TBX_F_THREAD_Event_Destroy(e);
    }
}

} // namespace
