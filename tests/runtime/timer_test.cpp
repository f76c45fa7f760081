// Timer service: ids, tick-thread sharing and limits, one-shot and periodic delivery,
// absolute deadlines.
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
    Queue q; // outlives the service that feeds it
    Service s;
    int marker = 0;
    const int64_t before = TBX_F_THREAD_MonotonicMs();
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 0, 30, q.h, &marker);
    ASSERT_NE(id, 0u);
    _TBX_S_SYS_TIMER_MSG msg{};
    ASSERT_TRUE(q.Take(&msg, kWait));
    EXPECT_GE(TBX_F_THREAD_MonotonicMs() - before, 30);
    EXPECT_EQ(msg.dwTimerId, id);
    EXPECT_EQ(msg.iTimeLen, 30);
    EXPECT_EQ(msg.ullUserData, UserValue(&marker));
    // The tick thread left without timers is stopped with the delivery.
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_KillTimer(s.p, id), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 40), 0);
    EXPECT_FALSE(q.Take(&msg, 150));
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
    Queue q; // outlives the service that feeds it
    Service s;
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 25, q.h, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 25), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 25), 1);

    EXPECT_EQ(TBX_F_SYS_TIMER_ReSetTimer(s.p, id, 15), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(s.p), 1);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 25), 0);
    EXPECT_EQ(TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(s.p, 15), 1);
    // Whatever was queued before the change, later messages carry the new period.
    const int queued = q.Count();
    _TBX_S_SYS_TIMER_MSG msg{};
    for (int i = 0; i < queued; ++i) {
        ASSERT_TRUE(q.Take(&msg, 0));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(q.Take(&msg, kWait));
        EXPECT_EQ(msg.dwTimerId, id);
        EXPECT_EQ(msg.iTimeLen, 15);
    }
}

// Expiry k of a periodic timer never comes before start + k x period: a tick loop that
// sleeps (period - 1) ms per tick runs fast by about 1 ms per tick and breaks this within
// a few dozen periods; one that sleeps a period after each tick falls behind instead,
// which the loose upper bound catches.
TEST(Timer, PeriodicExpiriesKeepAbsoluteDeadlines) {
    Queue q; // outlives the service that feeds it
    Service s;
    const int kPeriod = 20;
    const int kCount = 60;
    int marker = 0;
    const int64_t before = TBX_F_THREAD_MonotonicMs();
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, kPeriod, q.h, &marker);
    const int64_t after = TBX_F_THREAD_MonotonicMs();
    ASSERT_NE(id, 0u);
    int64_t last = 0;
    for (int k = 1; k <= kCount; ++k) {
        _TBX_S_SYS_TIMER_MSG msg{};
        ASSERT_TRUE(q.Take(&msg, kWait)) << "expiry " << k;
        last = TBX_F_THREAD_MonotonicMs();
        ASSERT_GE(last, before + static_cast<int64_t>(k) * kPeriod) << "expiry " << k << " came early";
        EXPECT_EQ(msg.dwTimerId, id);
        EXPECT_EQ(msg.iTimeLen, kPeriod);
        EXPECT_EQ(msg.ullUserData, UserValue(&marker));
    }
    // Missed deadlines are skipped, never made up later, so the count cannot run ahead;
    // a drifting loop would be far behind after 60 periods on a quiet machine, but allow
    // a loaded one plenty.
    EXPECT_LT(last - after, static_cast<int64_t>(kCount) * kPeriod + 3000);
}

TEST(Timer, FullOwnerQueueLosesExpiriesButTheTimerGoesOn) {
    Queue q(1);
    Service s;
    const uint32_t id = TBX_F_SYS_TIMER_SetTimer(s.p, 1, 5, q.h, nullptr);
    ASSERT_NE(id, 0u);
    const int64_t until = TBX_F_THREAD_MonotonicMs() + kWait;
    while (q.Count() < 1 && TBX_F_THREAD_MonotonicMs() < until) {
        usleep(1000);
    }
    _TBX_S_SYS_TIMER_MSG msg{};
    // Let several periods pass with the queue full: they are lost, not waited for.
    usleep(50 * 1000);
    EXPECT_EQ(q.Count(), 1);
    ASSERT_TRUE(q.Take(&msg, 0));
    ASSERT_TRUE(q.Take(&msg, kWait));
    EXPECT_EQ(msg.dwTimerId, id);
}

} // namespace
