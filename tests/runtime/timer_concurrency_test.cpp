// Timer service under concurrent use: stale expiries after KillTimer, ReSetTimer while
// ticks are in flight, and many threads setting, resetting and killing timers at once.
#include "TBX_SYS_TimerWork.h"
#include "timer_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using timertest::Queue;
using timertest::Service;

constexpr int kWait = 5000;

// The owner's side of the stale-expiry pattern: it keeps the ids of the timers it holds;
// a message whose id is not among them was queued before that timer's KillTimer and is
// dropped. Ids are not reused until the 32-bit counter wraps, so a later timer never
// inherits an old message.
struct Owner {
    Queue q;
    std::set<uint32_t> live;

    uint32_t Start(_TBX_S_SYS_TIMER_WORK_DATA* s, int period) {
        const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s, 1, period, q.h, this);
        if (id != 0) {
            live.insert(id);
        }
        return id;
    }
    void Stop(_TBX_S_SYS_TIMER_WORK_DATA* s, uint32_t id) {
        TBX_F_SYS_TIMER_KillTimer(s, id);
        live.erase(id);
    }
    bool IsLive(const _TBX_S_SYS_TIMER_MSG& m) const { return live.count(m.dwTimerId) != 0; }
};

void WaitForCount(Queue& q, int n) {
    const int64_t until = TBX_F_THREAD_MonotonicMs() + kWait;
    while (q.Count() < n && TBX_F_THREAD_MonotonicMs() < until) {
        usleep(1000);
    }
}

TEST(TimerConcurrency, ExpiryQueuedBeforeKillTimerIsRecognisedAsStale) {
    TBX_C_SYS_ManualClock clock;
    Owner owner;
    Service s(&clock);
    const uint32_t a = owner.Start(s.p, 5);
    const uint32_t b = owner.Start(s.p, 5);
    ASSERT_TRUE(a && b);
    // Let expiries of both pile up unread, then kill a.
    for (int n = 2; n <= 8; n += 2) {
        clock.Advance(5);
        WaitForCount(owner.q, n);
    }
    owner.Stop(s.p, a);
    std::map<uint32_t, int> stale, live;
    _TBX_S_SYS_TIMER_MSG m{};
    const int queued = owner.q.Count();
    for (int i = 0; i < queued; ++i) {
        ASSERT_TRUE(owner.q.Take(&m, 0));
        (owner.IsLive(m) ? live : stale)[m.dwTimerId]++;
    }
    EXPECT_GT(stale[a], 0) << "expiries of a were already queued when it was killed";
    EXPECT_EQ(stale.size(), 1u);
    // Nothing more comes for a, and b goes on.
    for (int i = 0; i < 10; ++i) {
        clock.Advance(5);
        ASSERT_TRUE(owner.q.Take(&m, kWait));
        EXPECT_EQ(m.dwTimerId, b);
    }
    // A new timer never takes a's id, so a's old messages stay recognisable.
    const uint32_t c = owner.Start(s.p, 5);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(TimerConcurrency, IdsAreNotReusedAcrossManyTimers) {
    Queue q;
    Service s;
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 50 + i % 3, q.h, nullptr);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " reused";
        ASSERT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, id), 1);
    }
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 0);
}

// The period changes many times while ticks of the old and new periods are queued; every
// message belongs to the timer, carries one of the periods it had, and once the last
// change has returned and the queue is drained, only the last period is seen.
TEST(TimerConcurrency, ReSetTimerWhileTicksAreInFlight) {
    Queue q;
    Service s;
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 3, q.h, nullptr);
    ASSERT_NE(id, 0u);
    const std::set<int> periods = {2, 3, 4, 5, 7};
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        _TBX_S_SYS_TIMER_MSG m{};
        while (!done.load()) {
            if (q.Take(&m, 20)) {
                seen++;
                if (m.dwTimerId != id || periods.count(m.iTimeLen) == 0) {
                    bad++;
                }
            }
        }
    });
    const int order[] = {2, 5, 3, 7, 4};
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, order[i % 5]), 1);
        if (i % 10 == 0) {
            usleep(2000);
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(seen.load(), 0);

    ASSERT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 11), 1);
    // Only the last period's tick thread is left.
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 1);
    const int queued = q.Count();
    _TBX_S_SYS_TIMER_MSG m{};
    for (int i = 0; i < queued; ++i) {
        ASSERT_TRUE(q.Take(&m, 0));
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(q.Take(&m, kWait));
        EXPECT_EQ(m.iTimeLen, 11);
    }
}

// Several threads each drive their own timers (set, reset, kill, one-shots) on one
// service while one owner thread drains every queue and kills timers from its own loop.
TEST(TimerConcurrency, ManyThreadsSetResetAndKillAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<Queue> queues(kThreads);
    Service s;
    std::atomic<bool> done{false};
    std::atomic<int> foreign{0};
    std::atomic<int> killedByOwner{0};
    std::thread drainer([&] {
        _TBX_S_SYS_TIMER_MSG m{};
        while (!done.load()) {
            for (int t = 0; t < kThreads; ++t) {
                while (queues[static_cast<size_t>(t)].Take(&m, 0)) {
                    if (m.ullUserData != static_cast<uint64_t>(t + 1)) {
                        foreign++;
                    }
                    // Killing from the owner's loop: a stale or unknown id just answers 0.
                    if (m.iTimeLen == 2 && TBX_F_SYS_TIMER_KillTimer(s.p, m.dwTimerId) == 1) {
                        killedByOwner++;
                    }
                }
            }
            usleep(500);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            void* user = reinterpret_cast<void*>(static_cast<uintptr_t>(t + 1));
            void* q = queues[static_cast<size_t>(t)].h;
            std::vector<uint32_t> mine;
            for (int r = 0; r < kRounds; ++r) {
                const int period = 1 + (r * 7 + t) % 6;
                const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, r % 5 == 0 ? 0 : 1, period, q, user);
                if (id != 0) {
                    mine.push_back(id);
                }
                if (!mine.empty() && r % 3 == 0) {
                    TBX_F_SYS_TIMER_ReSetTimer(s.p, mine[static_cast<size_t>(r) % mine.size()], 1 + r % 4);
                }
                if (mine.size() > 4) {
                    TBX_F_SYS_TIMER_KillTimer(s.p, mine.front());
                    mine.erase(mine.begin());
                }
                if (r % 8 == 0) {
                    usleep(1000);
                }
            }
            for (uint32_t id : mine) {
                TBX_F_SYS_TIMER_KillTimer(s.p, id);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    done = true;
    drainer.join();
    EXPECT_EQ(foreign.load(), 0);
    // Every timer is gone (killed, or one-shot and delivered), and so is every tick thread.
    const int64_t until = TBX_F_THREAD_MonotonicMs() + kWait;
    while (TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p) != 0 && TBX_F_THREAD_MonotonicMs() < until) {
        usleep(1000);
    }
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 0);
    for (auto& q : queues) {
        while (q.Count() > 0) {
            TBX_F_TOOLS_QUEUE_MoveData(q.h);
        }
    }
    usleep(30 * 1000);
    for (auto& q : queues) {
        EXPECT_EQ(q.Count(), 0);
    }
}

} // namespace
