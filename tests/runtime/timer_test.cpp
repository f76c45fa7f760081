// Timer service: ids, tick-thread sharing and limits, one-shot and periodic delivery,
// absolute deadlines. Expiries are driven by a clock the tests step.
#include "TBX_SYS_TimerWork.h"
#include "timer_helper.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace {

using timertest::Queue;
using timertest::Service;
using timertest::UserValue;

constexpr int kWait = 5000; // generous: CI machines can be loaded

TEST(Timer, BadArgumentsFail) {
    Queue q;
    EXPECT_EQ(TBX_F_SYS_TIMER_StopTimerServer(nullptr), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(nullptr, 1, 40, q.h, nullptr), 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(nullptr, 1, 40), 0);
    Service s;
    ASSERT_NE(s.p, nullptr);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, 0, q.h, nullptr), 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, -40, q.h, nullptr), 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, 40, nullptr, nullptr), 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, 12345), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, 12345, 40), 0);
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 40, q.h, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 0), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 40), 1);
    _TBX_S_SYS_TIMER_MSG msg{};
    const unsigned char shortMsg[15] = {};
    EXPECT_EQ(TBX_F_SYS_TIMER_ReadMsg(shortMsg, 15, &msg), 0);
}

TEST(Timer, IdsStartAtOneIncreaseAndSkipIdsInUse) {
    Queue q; // outlives the service that feeds it
    Service s;
    const int kLong = 100000; // no expiry during the test
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 1u);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 2u);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 3u);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, 2), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 4u);

    // At the wrap the counter skips 0 and every id still in use (1 and 3), but not the
    // freed 2.
    ASSERT_EQ(TBX_F_SYS_TIMER_TW_SetNextTimerId(s.p, 0xFFFFFFFFu), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 2u);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, kLong, q.h, nullptr), 5u);
}

TEST(Timer, TimersOfOnePeriodShareOneTickThread) {
    Queue q; // outlives the service that feeds it
    Service s;
    const uint32_t a = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 40, q.h, nullptr);
    const uint32_t b = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 40, q.h, nullptr);
    const uint32_t c = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 70, q.h, nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 2);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 40), 2);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, a), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 2);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, b), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, a), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, c), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 0);
}

TEST(Timer, OneShotDeliversOnceThenIsUnknown) {
    TBX_C_SYS_ManualClock clock;
    Queue q; // outlives the service that feeds it
    Service s(&clock);
    int marker = 0;
    const int64_t before = clock.Now();
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 0, 30, q.h, &marker);
    ASSERT_NE(id, 0u);
    clock.Advance(29);
    EXPECT_TRUE(q.StaysEmpty());
    clock.Advance(1);
    _TBX_S_SYS_TIMER_MSG msg{};
    ASSERT_TRUE(q.Take(&msg, kWait));
    EXPECT_GE(clock.Now() - before, 30);
    EXPECT_EQ(msg.dwTimerId, id);
    EXPECT_EQ(msg.iTimeLen, 30);
    EXPECT_EQ(msg.ullUserData, UserValue(&marker));
    // The tick thread left without timers is stopped with the delivery.
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, id), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 40), 0);
    // A new timer of the same period: the distribution walk that delivers it would deliver
    // the one-shot too, were it still listed.
    const uint32_t probe = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 30, q.h, nullptr);
    ASSERT_NE(probe, 0u);
    clock.Advance(30);
    ASSERT_TRUE(q.Take(&msg, kWait));
    EXPECT_EQ(msg.dwTimerId, probe);
    EXPECT_EQ(q.Count(), 0);
}

TEST(Timer, At512DistinctPeriodsTheNextPeriodFails) {
    Queue q; // outlives the service that feeds it
    Service s;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 512; ++i) {
        const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 1000000 + i, q.h, nullptr);
        ASSERT_NE(id, 0u) << "period " << i;
        ids.push_back(id);
    }
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 512);
    EXPECT_EQ(TBX_F_SYS_TIMER_SetTimer(s.p, 1, 2000000, q.h, nullptr), 0u);
    // A period already in use still works, and so does moving to one.
    EXPECT_NE(TBX_F_SYS_TIMER_SetTimer(s.p, 1, 1000000, q.h, nullptr), 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, ids[5], 2000000), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 1000005), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, ids[5], 1000006), 1);
    // That freed period 1000005's slot.
    EXPECT_NE(TBX_F_SYS_TIMER_SetTimer(s.p, 1, 2000000, q.h, nullptr), 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 512);
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    EXPECT_EQ(TBX_F_SYS_TIMER_StopTimerServer(s.p), 1);
    s.p = nullptr;
    // Sleeping tick threads are woken, not waited out.
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 60000);
}

TEST(Timer, ReSetTimerMovesTheTimerAndSamePeriodChangesNothing) {
    TBX_C_SYS_ManualClock clock;
    Queue q; // outlives the service that feeds it
    Service s(&clock);
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 25, q.h, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 25), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 25), 1);
    clock.Advance(25);
    _TBX_S_SYS_TIMER_MSG msg{};
    ASSERT_TRUE(q.Take(&msg, kWait));
    EXPECT_EQ(msg.iTimeLen, 25);

    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 15), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 25), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 15), 1);
    // Later messages carry the new period, one per new period.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(15);
        ASSERT_TRUE(q.Take(&msg, kWait));
        EXPECT_EQ(msg.dwTimerId, id);
        EXPECT_EQ(msg.iTimeLen, 15);
    }
}

// Expiry k of a periodic timer comes when the clock reaches start + k x period, never
// before; one that came late does not move the later deadlines (a loop that sleeps a
// period after each tick would), and missed deadlines are skipped, not made up in a burst.
TEST(Timer, PeriodicExpiriesKeepAbsoluteDeadlines) {
    TBX_C_SYS_ManualClock clock;
    Queue q; // outlives the service that feeds it
    Service s(&clock);
    const int kPeriod = 20;
    const int kCount = 60;
    int marker = 0;
    const int64_t start = clock.Now();
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, kPeriod, q.h, &marker);
    ASSERT_NE(id, 0u);
    auto at = [&](int64_t offset) { clock.Set(start + offset); };
    auto expiry = [&](const char* what) {
        _TBX_S_SYS_TIMER_MSG msg{};
        ASSERT_TRUE(q.Take(&msg, kWait)) << what;
        EXPECT_EQ(msg.dwTimerId, id);
        EXPECT_EQ(msg.iTimeLen, kPeriod);
        EXPECT_EQ(msg.ullUserData, UserValue(&marker));
    };
    at(kPeriod - 1);
    EXPECT_TRUE(q.StaysEmpty()) << "expiry 1 came early";
    at(kPeriod);
    expiry("expiry 1");
    at(2 * kPeriod + 7);
    expiry("expiry 2, late");
    at(3 * kPeriod - 1);
    EXPECT_TRUE(q.StaysEmpty()) << "expiry 3 came early";
    at(3 * kPeriod);
    expiry("expiry 3 at its own deadline after a late one");
    at(7 * kPeriod + 3);
    expiry("one expiry for deadlines 4 to 7");
    at(8 * kPeriod - 1);
    EXPECT_TRUE(q.StaysEmpty()) << "missed deadlines were made up";
    for (int k = 8; k <= kCount; ++k) {
        at(static_cast<int64_t>(k) * kPeriod);
        expiry("expiry k");
    }
    EXPECT_EQ(q.Count(), 0);
}

TEST(Timer, FullOwnerQueueLosesExpiriesButTheTimerGoesOn) {
    TBX_C_SYS_ManualClock clock;
    Queue q(1);
    Service s(&clock);
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 5, q.h, nullptr);
    ASSERT_NE(id, 0u);
    clock.Advance(5);
    const int64_t until = TBX_F_THREAD_MonotonicMs() + kWait;
    while (q.Count() < 1 && TBX_F_THREAD_MonotonicMs() < until) {
        usleep(1000);
    }
    // Several periods pass with the queue full: they are lost, not waited for.
    for (int i = 0; i < 10; ++i) {
        clock.Advance(5);
        usleep(3000);
    }
    EXPECT_EQ(q.Count(), 1);
    _TBX_S_SYS_TIMER_MSG msg{};
    ASSERT_TRUE(q.Take(&msg, 0));
    clock.Advance(5);
    ASSERT_TRUE(q.Take(&msg, kWait));
    EXPECT_EQ(msg.dwTimerId, id);
}

} // namespace
