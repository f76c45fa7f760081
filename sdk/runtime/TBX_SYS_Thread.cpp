/*
 * Thread, mutex, event, semaphore and wait-object handles built on pthreads, each returned as an
 * opaque pointer that the matching Destroy frees. Every timed wait takes milliseconds and runs
 * against a monotonic deadline, with condition-variable loops that re-check state after each
 * wake-up. Events and wait objects cooperate: WaitObj_WaitEvent registers the wait object with
 * each listed event. Event_SetEvent then marks that event's entry in every registered wait object
 * and wakes it. The wait object scans its marks for any or all and unregisters itself before
 * returning.
 */
#include "TBX_SYS_Thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace {

// Handle returned by CreateThread and also the new thread's argument, so it must live until the
// thread ends; WaitExitThread joins before deleting it.
struct ThreadData {
    pthread_t tid;
    // 1 only after pthread_create succeeded; WaitExitThread joins only then.
    int32_t iCreated;
    TBX_PFN_THREAD_ENTRY pfnEntry;
    void* pArg;
    // Set to TBX_D_THREAD_FINISH_MARK by the trampoline after the entry returns; polled without a
    // lock.
    std::atomic<int32_t> iFinish;
};

struct MutexData {
    pthread_mutex_t mutex;
};

struct WaitObjData;

struct EventData {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // Tell DestroySyncData which parts to destroy; calloc starts them at 0.
    int32_t iMutexInit;
    int32_t iCondInit;
    // 1 signalled, 0 not; a successful wait clears it again on an auto-reset event.
    int32_t iState;
    int32_t iManualReset;
    // Wait objects that wait on this event; guarded by the event's mutex.
    WaitObjData* pWaitObj[TBX_D_THREAD_MAX_WAIT_EVENTS];
};

struct SemData {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t iMutexInit;
    int32_t iCondInit;
    // Kept no higher than dwMaxCount by Create and Release.
    uint32_t dwCount;
    uint32_t dwMaxCount;
};

struct WaitObjData {
    // Number of used entries in pEvent and iMark. DelEvent empties a slot without lowering this,
    // so an entry keeps its AddEvent index, which WaitEvent returns.
    int32_t iEventNum;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t iMutexInit;
    int32_t iCondInit;
    EventData* pEvent[TBX_D_THREAD_MAX_WAIT_EVENTS];
    // 1 once the event at the same index has signalled this object since the current wait cleared
    // the mark.
    int32_t iMark[TBX_D_THREAD_MAX_WAIT_EVENTS];
};

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A timeout <= 0 gives a deadline of now, so waits only check their state once; 250 ms gives now +
// 250,000,000 ns.
int64_t DeadlineNs(int in_iTimeout) {
    int64_t ms = in_iTimeout > 0 ? in_iTimeout : 0;
    return NowNs() + ms * 1000000LL;
}

// For example, 3,500,000,000 ns becomes 3 s and 500,000,000 ns, the absolute form
// pthread_cond_timedwait takes.
timespec ToTimespec(int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
}

// Condition variables wait against the monotonic clock so a change of the wall clock
// neither shortens nor stretches a wait.
int InitMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        return -1;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int ret = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return ret;
}

// Events, semaphores and wait objects share one set-up: a zeroed block with a mutex and
// a monotonic condition. Failures print "<in_sFunc> <step> fail."; the wait object has
// never reported a failed allocation, so in_bLogAlloc keeps that quiet.
template <class T> T* CreateSyncData(const char* in_sFunc, bool in_bLogAlloc) {
    // calloc zeroes the block, so registration and entry tables start null and counts, states and
    // init flags start at 0.
    T* p = static_cast<T*>(calloc(1, sizeof(T)));
    if (p == nullptr) {
        if (in_bLogAlloc) {
            printf("%s malloc fail.", in_sFunc);
        }
        return nullptr;
    }
    if (pthread_mutex_init(&p->mutex, nullptr) != 0) {
        printf("%s pthread_mutex_init fail.", in_sFunc);
        free(p);
        return nullptr;
    }
    p->iMutexInit = 1;
    if (InitMonotonicCond(&p->cond) != 0) {
        printf("%s pthread_cond_init fail.", in_sFunc);
        pthread_mutex_destroy(&p->mutex);
        free(p);
        return nullptr;
    }
    p->iCondInit = 1;
    return p;
}

template <class T> int DestroySyncData(T* p) {
    if (p == nullptr) {
        return 0;
    }
    if (p->iCondInit) {
        pthread_cond_destroy(&p->cond);
    }
    if (p->iMutexInit) {
        pthread_mutex_destroy(&p->mutex);
    }
    free(p);
    return 1;
}

// One timed wait step; returns false once the deadline has passed.
bool WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) {
    if (NowNs() >= deadlineNs) {
        return false;
    }
    timespec ts = ToTimespec(deadlineNs);
    // Any return other than a timeout, spurious wake-ups included, gives true; each caller loops
    // and re-checks its own condition.
    int ret = pthread_cond_timedwait(cond, mutex, &ts);
    if (ret == ETIMEDOUT) {
        return false;
    }
    return true;
}

// Runs the caller's entry, then publishes the finish mark with release order so a reader that sees
// the mark also sees the thread's earlier writes.
void* ThreadTrampoline(void* in_pArg) {
    ThreadData* p = static_cast<ThreadData*>(in_pArg);
    p->pfnEntry(p->pArg);
    p->iFinish.store(TBX_D_THREAD_FINISH_MARK, std::memory_order_release);
    return nullptr;
}

} // namespace

// Milliseconds since an arbitrary fixed point; only differences between two calls mean anything.
int64_t TBX_F_THREAD_MonotonicMs() {
    return NowNs() / 1000000LL;
}

void* TBX_F_THREAD_CreateThread(TBX_PFN_THREAD_ENTRY in_pfnEntry, void* in_pArg) {
    if (in_pfnEntry == nullptr) {
        return nullptr;
    }
    // Value-initialisation leaves iCreated at 0 until creation succeeds.
    ThreadData* p = new (std::nothrow) ThreadData();
    if (p == nullptr) {
        printf("TBX_F_THREAD_CreateThread malloc fail.");
        return nullptr;
    }
    p->pfnEntry = in_pfnEntry;
    p->pArg = in_pArg;
    p->iFinish.store(0);
    // The thread may start, and even finish, before iCreated is set below.
    int ret = pthread_create(&p->tid, nullptr, ThreadTrampoline, p);
    if (ret != 0) {
        printf("TBX_F_THREAD_CreateThread pthread_create fail, ret=%d.\n", ret);
        delete p;
        return nullptr;
    }
    p->iCreated = 1;
    return p;
}

int TBX_F_THREAD_WaitExitThread(void* in_hThread, int in_iTimeout) {
    ThreadData* p = static_cast<ThreadData*>(in_hThread);
    if (p == nullptr) {
        return 0;
    }
    if (p->iCreated == 1) {
        // Polls in 10 ms steps: a 25 ms timeout sleeps three times (25, 15, 5, then -5) before the
        // join.
        int left = in_iTimeout;
        while (left > 0 && p->iFinish.load(std::memory_order_acquire) != TBX_D_THREAD_FINISH_MARK) {
            usleep(10 * 1000);
            left -= 10;
        }
        // The join waits for the thread's end whatever the timeout, so the handle and
        // whatever the thread uses can be freed safely afterwards.
        pthread_join(p->tid, nullptr);
    }
    delete p;
    return 1;
}

int TBX_F_THREAD_IsThreadFinished(void* in_hThread) {
    ThreadData* p = static_cast<ThreadData*>(in_hThread);
    if (p == nullptr) {
        return 0;
    }
    return p->iFinish.load(std::memory_order_acquire) == TBX_D_THREAD_FINISH_MARK ? 1 : 0;
}

void* TBX_F_THREAD_Mutex_Create() {
    MutexData* p = static_cast<MutexData*>(calloc(1, sizeof(MutexData)));
    if (p == nullptr) {
        printf("TBX_F_THREAD_Mutex_Create malloc fail.");
        return nullptr;
    }
    // Default attributes: the mutex is not recursive, so a thread must not lock it twice.
    if (pthread_mutex_init(&p->mutex, nullptr) != 0) {
        printf("TBX_F_THREAD_Mutex_Create pthread_mutex_init fail.");
        free(p);
        return nullptr;
    }
    return p;
}

int TBX_F_THREAD_Mutex_Destroy(void* in_hMutex) {
    MutexData* p = static_cast<MutexData*>(in_hMutex);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_destroy(&p->mutex);
    free(p);
    return 1;
}

int TBX_F_THREAD_Mutex_Lock(void* in_hMutex) {
    MutexData* p = static_cast<MutexData*>(in_hMutex);
    if (p == nullptr) {
        return 0;
    }
    return pthread_mutex_lock(&p->mutex) == 0 ? 1 : 0;
}

int TBX_F_THREAD_Mutex_Unlock(void* in_hMutex) {
    MutexData* p = static_cast<MutexData*>(in_hMutex);
    if (p == nullptr) {
        return 0;
    }
    return pthread_mutex_unlock(&p->mutex) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- events

void* TBX_F_THREAD_Event_Create(uint32_t in_dwManualReset, uint32_t in_dwInitState) {
    EventData* p = CreateSyncData<EventData>("TBX_F_THREAD_Event_Create", true);
    if (p == nullptr) {
        return nullptr;
    }
    // Any non-zero value counts as true.
    p->iManualReset = in_dwManualReset ? 1 : 0;
    p->iState = in_dwInitState ? 1 : 0;
    return p;
}

int TBX_F_THREAD_Event_Destroy(void* in_hEvent) {
    return DestroySyncData(static_cast<EventData*>(in_hEvent));
}

int TBX_F_THREAD_Event_SetEvent(void* in_hEvent) {
    EventData* p = static_cast<EventData*>(in_hEvent);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    p->iState = 1;
    // A manual-reset event releases every waiter; an auto-reset one only one.
    if (p->iManualReset) {
        pthread_cond_broadcast(&p->cond);
    } else {
        pthread_cond_signal(&p->cond);
    }
    // The registrations are read under the event's mutex so that a wait object cannot
    // leave (and be freed) while it is being told. A wait object never holds its own
    // mutex while taking an event's, so this order cannot deadlock.
    for (int i = 0; i < TBX_D_THREAD_MAX_WAIT_EVENTS; ++i) {
        if (p->pWaitObj[i] != nullptr) {
            TBX_F_THREAD_WaitObj_SetEventSig(p->pWaitObj[i], p);
        }
    }
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_Event_ResetEvent(void* in_hEvent) {
    EventData* p = static_cast<EventData*>(in_hEvent);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    // Only the state is cleared; marks already set in wait objects stay set.
    p->iState = 0;
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_Event_Wait(void* in_hEvent, int in_iTimeout) {
    EventData* p = static_cast<EventData*>(in_hEvent);
    if (p == nullptr) {
        return 0;
    }
    int64_t deadline = DeadlineNs(in_iTimeout);
    pthread_mutex_lock(&p->mutex);
    // Wake-ups without a change of state (spurious, or another waiter took an auto-reset
    // event first) go back to waiting until the deadline.
    while (p->iState == 0) {
        if (!WaitUntil(&p->cond, &p->mutex, deadline)) {
            break;
        }
    }
    // After a timeout the state is read once more, so a signal that arrived at the deadline still
    // counts.
    int result = p->iState != 0 ? 1 : 0;
    // An auto-reset event is consumed by the waiter that takes it.
    if (result == 1 && p->iManualReset == 0) {
        p->iState = 0;
    }
    pthread_mutex_unlock(&p->mutex);
    return result;
}

int TBX_F_THREAD_Event_QuerySetWaitObj(void* in_hEvent, void* in_hWaitObj) {
    EventData* p = static_cast<EventData*>(in_hEvent);
    WaitObjData* w = static_cast<WaitObjData*>(in_hWaitObj);
    if (p == nullptr || w == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    // An event that is already signalled answers 1 without registering the wait object.
    if (p->iState != 0) {
        pthread_mutex_unlock(&p->mutex);
        return 1;
    }
    int freeSlot = -1;
    bool already = false;
    for (int i = 0; i < TBX_D_THREAD_MAX_WAIT_EVENTS; ++i) {
        if (p->pWaitObj[i] == w) {
            already = true;
            break;
        }
        // Remembers the first empty slot while checking the whole table for an existing
        // registration, so a wait object is never listed twice.
        if (p->pWaitObj[i] == nullptr && freeSlot < 0) {
            freeSlot = i;
        }
    }
    // When every slot is taken, the wait object is not added.
    if (!already && freeSlot >= 0) {
        p->pWaitObj[freeSlot] = w;
    }
    pthread_mutex_unlock(&p->mutex);
    return 0;
}

int TBX_F_THREAD_Event_ClearWaitObj(void* in_hEvent, void* in_hWaitObj) {
    EventData* p = static_cast<EventData*>(in_hEvent);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    for (int i = 0; i < TBX_D_THREAD_MAX_WAIT_EVENTS; ++i) {
        // Removes every occurrence of the wait object.
        if (p->pWaitObj[i] == in_hWaitObj) {
            p->pWaitObj[i] = nullptr;
        }
    }
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_Event_ClearAllWaitObj(void* in_hEvent) {
    EventData* p = static_cast<EventData*>(in_hEvent);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    for (int i = 0; i < TBX_D_THREAD_MAX_WAIT_EVENTS; ++i) {
        p->pWaitObj[i] = nullptr;
    }
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

// ---------------------------------------------------------------- semaphores

void* TBX_F_THREAD_Sem_Create(uint32_t in_dwInitCount, uint32_t in_dwMaxCount) {
    SemData* p = CreateSyncData<SemData>("TBX_F_THREAD_Sem_Create", true);
    if (p == nullptr) {
        return nullptr;
    }
    p->dwMaxCount = in_dwMaxCount;
    // The start count is clipped to the maximum: (5, 3) starts at 3.
    p->dwCount = in_dwInitCount < in_dwMaxCount ? in_dwInitCount : in_dwMaxCount;
    return p;
}

int TBX_F_THREAD_Sem_Destroy(void* in_hSem) {
    return DestroySyncData(static_cast<SemData*>(in_hSem));
}

int TBX_F_THREAD_Sem_Release(void* in_hSem, uint32_t in_dwCount) {
    SemData* p = static_cast<SemData*>(in_hSem);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    // The sum is taken in 64 bits so it cannot wrap: count 4294967295 plus 2 is clamped to the
    // maximum instead of becoming 1.
    uint64_t sum = static_cast<uint64_t>(p->dwCount) + in_dwCount;
    p->dwCount = sum > p->dwMaxCount ? p->dwMaxCount : static_cast<uint32_t>(sum);
    // Several units may satisfy several waiters, so all are woken. A release of 0 or 1 wakes one,
    // which waits again if the count is still 0.
    if (in_dwCount > 1) {
        pthread_cond_broadcast(&p->cond);
    } else {
        pthread_cond_signal(&p->cond);
    }
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_Sem_Wait(void* in_hSem, int in_iTimeout) {
    SemData* p = static_cast<SemData*>(in_hSem);
    if (p == nullptr) {
        return 0;
    }
    int64_t deadline = DeadlineNs(in_iTimeout);
    pthread_mutex_lock(&p->mutex);
    while (p->dwCount == 0) {
        if (!WaitUntil(&p->cond, &p->mutex, deadline)) {
            break;
        }
    }
    int result = 0;
    // Checked again after a timeout so a unit released at the deadline is still taken.
    if (p->dwCount > 0) {
        p->dwCount--;
        result = 1;
    }
    pthread_mutex_unlock(&p->mutex);
    return result;
}

// ---------------------------------------------------------------- wait objects

void* TBX_F_THREAD_WaitObj_Create() {
    // A failed allocation returns null without printing.
    return CreateSyncData<WaitObjData>("TBX_F_THREAD_WaitObj_Create", false);
}

int TBX_F_THREAD_WaitObj_Destroy(void* in_hWaitObj) {
    return DestroySyncData(static_cast<WaitObjData*>(in_hWaitObj));
}

int TBX_F_THREAD_WaitObj_AddEvent(void* in_hWaitObj, void* in_hEvent) {
    WaitObjData* p = static_cast<WaitObjData*>(in_hWaitObj);
    if (p == nullptr || in_hEvent == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    // Full table: the event is not added and 0 is returned.
    if (p->iEventNum >= TBX_D_THREAD_MAX_WAIT_EVENTS) {
        pthread_mutex_unlock(&p->mutex);
        return 0;
    }
    // Appends at the end with its mark cleared; the index is what WaitEvent reports for this
    // event.
    p->pEvent[p->iEventNum] = static_cast<EventData*>(in_hEvent);
    p->iMark[p->iEventNum] = 0;
    p->iEventNum++;
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_WaitObj_DelEvent(void* in_hWaitObj, void* in_hEvent) {
    WaitObjData* p = static_cast<WaitObjData*>(in_hWaitObj);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    for (int i = 0; i < p->iEventNum; ++i) {
        if (p->pEvent[i] == in_hEvent) {
            // The slot becomes empty; iEventNum is unchanged, so later entries keep their indices.
            p->pEvent[i] = nullptr;
            p->iMark[i] = 0;
        }
    }
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_WaitObj_ClearAllEvent(void* in_hWaitObj) {
    WaitObjData* p = static_cast<WaitObjData*>(in_hWaitObj);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    for (int i = 0; i < TBX_D_THREAD_MAX_WAIT_EVENTS; ++i) {
        p->pEvent[i] = nullptr;
        p->iMark[i] = 0;
    }
    p->iEventNum = 0;
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

int TBX_F_THREAD_WaitObj_SetEventSig(void* in_hWaitObj, void* in_hEvent) {
    WaitObjData* p = static_cast<WaitObjData*>(in_hWaitObj);
    if (p == nullptr) {
        return 0;
    }
    pthread_mutex_lock(&p->mutex);
    bool marked = false;
    for (int i = 0; i < p->iEventNum; ++i) {
        // Marks every entry holding the event, duplicates included; a null event marks nothing.
        if (p->pEvent[i] == in_hEvent && in_hEvent != nullptr) {
            p->iMark[i] = 1;
            marked = true;
        }
    }
    if (marked) {
        // Wakes a WaitEvent sleeping in WaitUntil so it rescans the marks.
        pthread_cond_broadcast(&p->cond);
    }
    pthread_mutex_unlock(&p->mutex);
    return 1;
}

namespace {

// Scan under the wait object's mutex: the index of the first marked entry (wait-any),
// the number of entries when every non-empty one is marked (wait-all), or -1.
int ScanMarks(WaitObjData* p, bool waitAll) {
    if (!waitAll) {
        for (int i = 0; i < p->iEventNum; ++i) {
            if (p->pEvent[i] != nullptr && p->iMark[i] != 0) {
                return i;
            }
        }
        return -1;
    }
    int present = 0;
    for (int i = 0; i < p->iEventNum; ++i) {
        if (p->pEvent[i] == nullptr) {
            continue;
        }
        ++present;
        if (p->iMark[i] == 0) {
            return -1;
        }
    }
    // For entries [A, empty, B] both marked, this returns 3. With no non-empty entry, -1 is
    // returned, so an empty wait object just runs to its deadline.
    return present > 0 ? p->iEventNum : -1;
}

// Removes the wait object from each listed event, so later SetEvent calls no longer touch it.
void Unregister(WaitObjData* p, EventData* const* events, int count) {
    for (int i = 0; i < count; ++i) {
        if (events[i] != nullptr) {
            TBX_F_THREAD_Event_ClearWaitObj(events[i], p);
        }
    }
}

} // namespace

// Waits for any (or all) of the added events: the index of the first signalled entry, the entry
// count when all signalled, -1 on timeout, -2 for a null handle.
int TBX_F_THREAD_WaitObj_WaitEvent(void* in_hWaitObj, uint32_t in_dwWaitAll, int in_iTimeout) {
    WaitObjData* p = static_cast<WaitObjData*>(in_hWaitObj);
    if (p == nullptr) {
        return -2;
    }
    const bool waitAll = in_dwWaitAll != 0;
    int64_t deadline = DeadlineNs(in_iTimeout);

    // A snapshot of the entries; the owner does not change them during a wait.
    EventData* events[TBX_D_THREAD_MAX_WAIT_EVENTS];
    pthread_mutex_lock(&p->mutex);
    int count = p->iEventNum;
    for (int i = 0; i < count; ++i) {
        events[i] = p->pEvent[i];
    }
    pthread_mutex_unlock(&p->mutex);

    bool allSignalled = true;
    int present = 0;
    for (int i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            continue;
        }
        ++present;
        pthread_mutex_lock(&p->mutex);
        // Clears a mark left from an earlier wait before registering, so only signals from now on
        // count; a SetEvent after registration marks it again.
        p->iMark[i] = 0;
        pthread_mutex_unlock(&p->mutex);
        if (TBX_F_THREAD_Event_QuerySetWaitObj(events[i], p) == 1) {
            if (!waitAll) {
                // Entries before i were registered above and are removed; entry i was found
                // signalled and never registered.
                Unregister(p, events, i);
                return i;
            }
            // An event found signalled here is not registered, so nothing would mark it
            // later: mark it now so the wait-all scan counts it.
            pthread_mutex_lock(&p->mutex);
            p->iMark[i] = 1;
            pthread_mutex_unlock(&p->mutex);
        } else {
            allSignalled = false;
        }
    }
    // Every non-empty event was already signalled, so no sleep is needed.
    if (waitAll && allSignalled && present > 0) {
        Unregister(p, events, count);
        return count;
    }

    pthread_mutex_lock(&p->mutex);
    int result = ScanMarks(p, waitAll);
    while (result < 0) {
        if (!WaitUntil(&p->cond, &p->mutex, deadline)) {
            // One last scan after the deadline catches a mark made just as the wait timed out.
            result = ScanMarks(p, waitAll);
            break;
        }
        result = ScanMarks(p, waitAll);
    }
    pthread_mutex_unlock(&p->mutex);

    // Unregisters from every event on each path out, including the timeout.
    Unregister(p, events, count);
    return result;
}
