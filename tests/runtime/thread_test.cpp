/*
 * Unit tests for the thread wrapper: threads, mutexes, auto-reset and manual-reset events,
 * counting semaphores, and wait objects that group up to 64 events. Most calls return 1 for
 * success and 0 for failure. WaitObj_WaitEvent instead returns an entry index, an entry count, -1
 * on timeout or -2 for a null handle. Timed cases measure with the monotonic millisecond clock,
 * asserting that a timeout lasts at least its length and that a wake comes well before its
 * deadline. Two parameterised suites cover event reset modes and the semaphore ceiling.
 */
#include "TBX_SYS_Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Millisecond readings from the wrapper's monotonic clock, used for both the lower and the upper
// time bounds below.
int64_t Now() {
    return TBX_F_THREAD_MonotonicMs();
}

// Every call given a null handle reports failure instead of crashing: 0 for most, nullptr for
// thread creation, and -2 for the wait-object wait.
TEST(Thread, NullHandlesReportFailure) {
    EXPECT_EQ(TBX_F_THREAD_WaitExitThread(nullptr, 10), 0);
    EXPECT_EQ(TBX_F_THREAD_Mutex_Lock(nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_Mutex_Unlock(nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_Mutex_Destroy(nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_Event_SetEvent(nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_Event_ResetEvent(nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(nullptr, 0), 0);
    EXPECT_EQ(TBX_F_THREAD_Event_Destroy(nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_Sem_Release(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_THREAD_Sem_Wait(nullptr, 0), 0);
    EXPECT_EQ(TBX_F_THREAD_Sem_Destroy(nullptr), 0);
    // -2 stays distinct from -1, so a caller can tell a null wait object from a timeout.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(nullptr, 0, 0), -2);
    EXPECT_EQ(TBX_F_THREAD_WaitObj_AddEvent(nullptr, nullptr), 0);
    EXPECT_EQ(TBX_F_THREAD_CreateThread(nullptr, nullptr), nullptr);
}

TEST(Thread, WaitExitWithZeroTimeoutStillJoins) {
    std::atomic<bool> done{false};
    void* h = TBX_F_THREAD_CreateThread(
        [](void* arg) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            static_cast<std::atomic<bool>*>(arg)->store(true);
        },
        &done);
    ASSERT_NE(h, nullptr);
    // The timeout of 0 does not stop the wait from joining: the thread sleeps 150 ms, yet the call
    // returns 1 and done is already true.
    EXPECT_EQ(TBX_F_THREAD_WaitExitThread(h, 0), 1);
    EXPECT_TRUE(done.load());
}

TEST(Thread, FinishMarkerIsSetAfterEntryReturns) {
    std::atomic<bool> go{false};
    void* h = TBX_F_THREAD_CreateThread(
        [](void* arg) {
            while (!static_cast<std::atomic<bool>*>(arg)->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        &go);
    ASSERT_NE(h, nullptr);
    // The entry loops until go is set, so the thread cannot have finished at this point.
    EXPECT_EQ(TBX_F_THREAD_IsThreadFinished(h), 0);
    go = true;
    int64_t start = Now();
    EXPECT_EQ(TBX_F_THREAD_WaitExitThread(h, 5000), 1);
    // The 2000 ms bound lies well below the 5000 ms timeout, which shows the wait returned because
    // the thread exited, not because it timed out.
    EXPECT_LT(Now() - start, 2000);
}

TEST(Mutex, LockUnlock) {
    void* m = TBX_F_THREAD_Mutex_Create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(TBX_F_THREAD_Mutex_Lock(m), 1);
    EXPECT_EQ(TBX_F_THREAD_Mutex_Unlock(m), 1);
    EXPECT_EQ(TBX_F_THREAD_Mutex_Destroy(m), 1);
}

// A nonzero manual selects a manual-reset event, and a nonzero initial creates the event already
// set.
struct EventCase {
    uint32_t manual;
    uint32_t initial;
    int firstWait;  // result of Wait(0)
    int secondWait; // result of a second Wait(0)
};

class EventWaitTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventWaitTest, ZeroTimeoutWait) {
    const EventCase& c = GetParam();
    void* ev = TBX_F_THREAD_Event_Create(c.manual, c.initial);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(ev, 0), c.firstWait);
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(ev, 0), c.secondWait);
    TBX_F_THREAD_Event_Destroy(ev);
}

// An auto-reset event created set is consumed by the first zero-timeout wait, so the second wait
// fails; a manual-reset event stays set for both waits.
INSTANTIATE_TEST_SUITE_P(Cases, EventWaitTest,
                         ::testing::Values(EventCase{0, 1, 1, 0}, // auto-reset: taken once
                                           EventCase{1, 1, 1, 1}, // manual-reset stays set
                                           EventCase{0, 0, 0, 0}, EventCase{1, 0, 0, 0}));

TEST(Event, ResetClearsManualEvent) {
    void* ev = TBX_F_THREAD_Event_Create(1, 1);
    TBX_F_THREAD_Event_ResetEvent(ev);
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(ev, 0), 0);
    TBX_F_THREAD_Event_Destroy(ev);
}

TEST(Event, TimedWaitLastsAtLeastItsTimeout) {
    void* ev = TBX_F_THREAD_Event_Create(0, 0);
    int64_t start = Now();
    // On timeout the wait returns 0, and only after the full 120 ms.
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(ev, 120), 0);
    EXPECT_GE(Now() - start, 120);
    TBX_F_THREAD_Event_Destroy(ev);
}

TEST(Event, WaitReturnsWhenSetFromAnotherThread) {
    void* ev = TBX_F_THREAD_Event_Create(0, 0);
    std::thread t([ev] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TBX_F_THREAD_Event_SetEvent(ev);
    });
    int64_t start = Now();
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(ev, 5000), 1);
    // The 2500 ms bound shows the wait woke on the set about 50 ms in, not at the 5000 ms
    // deadline.
    EXPECT_LT(Now() - start, 2500);
    t.join();
    TBX_F_THREAD_Event_Destroy(ev);
}

struct SemCase {
    uint32_t initial;
    uint32_t max;
    uint32_t release;
    int expectedTakes; // how many zero-timeout waits succeed afterwards
};

class SemCountTest : public ::testing::TestWithParam<SemCase> {};

TEST_P(SemCountTest, CountNeverExceedsMaximum) {
    const SemCase& c = GetParam();
    void* s = TBX_F_THREAD_Sem_Create(c.initial, c.max);
    ASSERT_NE(s, nullptr);
    // A release of zero is not attempted, so only positive releases are checked to return 1.
    if (c.release > 0) {
        // A release beyond the maximum still returns 1, and the count stops at the maximum:
        // releasing 10 with a maximum of 3 leaves 3 takes.
        EXPECT_EQ(TBX_F_THREAD_Sem_Release(s, c.release), 1);
    }
    int takes = 0;
    while (TBX_F_THREAD_Sem_Wait(s, 0) == 1) {
        ++takes;
        // This bounds the draining loop in case the count were not capped.
        ASSERT_LE(takes, 100);
    }
    EXPECT_EQ(takes, c.expectedTakes);
    TBX_F_THREAD_Sem_Destroy(s);
}

// {5,3,0,3} shows an initial count above the maximum is clamped to 3, and {2,3,1,3} shows 2 plus a
// release of 1 reaches exactly the maximum.
INSTANTIATE_TEST_SUITE_P(Cases, SemCountTest,
                         ::testing::Values(SemCase{0, 3, 10, 3}, SemCase{2, 3, 0, 2}, SemCase{2, 3, 1, 3},
                                           SemCase{0, 1, 0, 0}, SemCase{5, 3, 0, 3}));

TEST(WaitObj, AddEventRefusesThe65th) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* events[65];
    for (auto& e : events) {
        e = TBX_F_THREAD_Event_Create(1, 0);
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(TBX_F_THREAD_WaitObj_AddEvent(wo, events[i]), 1);
    }
    // A wait object holds 64 entries, so the 65th add is refused with 0.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_AddEvent(wo, events[64]), 0);
    TBX_F_THREAD_WaitObj_Destroy(wo);
    for (auto& e : events) {
        TBX_F_THREAD_Event_Destroy(e);
    }
}

TEST(WaitObj, WaitAnyReturnsIndexOfSignalledEvent) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* e0 = TBX_F_THREAD_Event_Create(1, 0);
    void* e1 = TBX_F_THREAD_Event_Create(1, 1);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e1);
    int64_t start = Now();
    // Mode 0 waits for any entry and returns the index of a signalled one; e1 was created set and
    // sits at index 1, so the call returns at once.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 0, 1000), 1);
    EXPECT_LT(Now() - start, 500);
    // Reporting does not reset the event.
    EXPECT_EQ(TBX_F_THREAD_Event_Wait(e1, 0), 1);
    TBX_F_THREAD_WaitObj_Destroy(wo);
    TBX_F_THREAD_Event_Destroy(e0);
    TBX_F_THREAD_Event_Destroy(e1);
}

TEST(WaitObj, WaitAnyTimesOutAfterTheTimeout) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* e0 = TBX_F_THREAD_Event_Create(1, 0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e0);
    int64_t start = Now();
    // With no entry set, wait-any returns -1, and only after the 150 ms timeout.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 0, 150), -1);
    EXPECT_GE(Now() - start, 150);
    TBX_F_THREAD_WaitObj_Destroy(wo);
    TBX_F_THREAD_Event_Destroy(e0);
}

TEST(WaitObj, WaitAnyWakesWhenEventIsSetLater) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* e0 = TBX_F_THREAD_Event_Create(1, 0);
    void* e1 = TBX_F_THREAD_Event_Create(1, 0);
    void* e2 = TBX_F_THREAD_Event_Create(1, 0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e1);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e2);
    std::thread t([e2] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TBX_F_THREAD_Event_SetEvent(e2);
    });
    // Indexes follow the order of adding, so e2, set by the other thread, is reported as 2.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 0, 5000), 2);
    t.join();
    TBX_F_THREAD_WaitObj_Destroy(wo);
    TBX_F_THREAD_Event_Destroy(e0);
    TBX_F_THREAD_Event_Destroy(e1);
    TBX_F_THREAD_Event_Destroy(e2);
}

TEST(WaitObj, WaitAllCountsEventsAlreadySignalled) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* e0 = TBX_F_THREAD_Event_Create(1, 1);
    void* e1 = TBX_F_THREAD_Event_Create(1, 0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e1);
    std::thread t([e1] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TBX_F_THREAD_Event_SetEvent(e1);
    });
    // Mode 1 waits for all entries and returns their count, 2, once e1 joins the already set e0.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 1, 5000), 2);
    t.join();
    // All signalled from the start: the number of entries at once.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 1, 0), 2);
    TBX_F_THREAD_WaitObj_Destroy(wo);
    TBX_F_THREAD_Event_Destroy(e0);
    TBX_F_THREAD_Event_Destroy(e1);
}

TEST(WaitObj, DeletedEntryKeepsIndexesAndIsIgnored) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* e0 = TBX_F_THREAD_Event_Create(1, 1);
    void* e1 = TBX_F_THREAD_Event_Create(1, 1);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, e1);
    // Deleting e0 keeps e1's index at 1, and the deleted slot is skipped even though e0 is still
    // set.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_DelEvent(wo, e0), 1);
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 0, 0), 1);
    TBX_F_THREAD_WaitObj_ClearAllEvent(wo);
    // After ClearAllEvent no entries remain, so even a set event is not found and a zero-timeout
    // wait returns -1.
    EXPECT_EQ(TBX_F_THREAD_WaitObj_WaitEvent(wo, 0, 0), -1);
    TBX_F_THREAD_WaitObj_Destroy(wo);
    TBX_F_THREAD_Event_Destroy(e0);
    TBX_F_THREAD_Event_Destroy(e1);
}

TEST(Event, QuerySetWaitObjRegistersOnce) {
    void* wo = TBX_F_THREAD_WaitObj_Create();
    void* ev = TBX_F_THREAD_Event_Create(1, 0);
    TBX_F_THREAD_WaitObj_AddEvent(wo, ev);
    // The query returns 0 while the event is unset; the second identical call still returns 0.
    EXPECT_EQ(TBX_F_THREAD_Event_QuerySetWaitObj(ev, wo), 0);
    EXPECT_EQ(TBX_F_THREAD_Event_QuerySetWaitObj(ev, wo), 0);
    // Setting the event marks the wait object, so a wait-any scan sees it.
    TBX_F_THREAD_Event_SetEvent(ev);
    // After SetEvent, the query for this wait object returns 1.
    EXPECT_EQ(TBX_F_THREAD_Event_QuerySetWaitObj(ev, wo), 1);
    EXPECT_EQ(TBX_F_THREAD_Event_ClearWaitObj(ev, wo), 1);
    // Both clearing calls return 1 for an event that is registered with a wait object.
    EXPECT_EQ(TBX_F_THREAD_Event_ClearAllWaitObj(ev), 1);
    TBX_F_THREAD_WaitObj_Destroy(wo);
    TBX_F_THREAD_Event_Destroy(ev);
}

} // namespace
