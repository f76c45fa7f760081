#include "TBX_SYS_TimerWork.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_SlotTable.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

struct _TBX_S_SYS_TIMER_WORK_DATA;

struct _TBX_S_SYS_TIMER_OBJECT_DATA {
    uint32_t dwTimerId;
    void* pUserData;
    int32_t iTimeLen;
    uint32_t dwRepeat;
    // The period in resolution units, rounded up; kept for the record, delivery goes by
    // the period in ms.
    int32_t iUnitCount;
    int32_t iUnitLeft;
    int32_t iResolution;
    void* hQueue;
    _TBX_S_SYS_TIMER_OBJECT_DATA* pNext;
};

struct _TBX_S_SYS_TIMER_TEW_WORK_THREAD {
    // Slot index in the low 16 bits, a random number in the high 16 bits.
    uint32_t dwWorkId;
    int32_t iTimeLen;
    void* hTickQueue;
    void* hThread;
    std::atomic<int32_t> iRun;
    // Wakes the thread from its wait so a stop takes effect at once.
    void* hWakeEvent;
    _TBX_S_SYS_TIMER_WORK_DATA* pService;
    // Deadline k of this thread is llStartMs + k x iTimeLen.
    int64_t llStartMs;
};

struct _TBX_S_SYS_TIMER_WORK_DATA {
    int32_t iResolution;
    _TBX_S_SYS_CLOCK tClock;
    void* hMutex;
    uint32_t dwNextTimerId;
    // Tick threads by work id (the id in their ticks).
    TBX_C_SYS_SlotTable<_TBX_S_SYS_TIMER_TEW_WORK_THREAD, TBX_D_SYS_TIMER_MAX_THREAD,
                        &_TBX_S_SYS_TIMER_TEW_WORK_THREAD::dwWorkId>
        pThread;
    void* hTickQueue;
    void* hDistributeThread;
    std::atomic<int32_t> iDistributeRun;
    _TBX_S_SYS_TIMER_OBJECT_DATA* pTimerList;
};

namespace {

using Service = _TBX_S_SYS_TIMER_WORK_DATA;
using TimerObj = _TBX_S_SYS_TIMER_OBJECT_DATA;
using WorkThread = _TBX_S_SYS_TIMER_TEW_WORK_THREAD;

constexpr int kStopWaitMs = 5000;
constexpr int kTickWaitMs = 100;
constexpr int kMaxIdTries = 10000;
// A handed clock may be stepped rather than run: tick threads then look at it again at
// least this often instead of sleeping until the deadline it showed last.
constexpr int64_t kHandedClockSliceMs = 2;

struct Locker {
    explicit Locker(void* m) : m_(m) { TBX_F_THREAD_Mutex_Lock(m_); }
    ~Locker() { TBX_F_THREAD_Mutex_Unlock(m_); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;
    void* m_;
};

int64_t NowMs(const Service* s) {
    return TBX_F_SYS_CLOCK_NowMs(&s->tClock);
}

int UnitCount(int in_iTimeLen, int in_iResolution) {
    const int res = in_iResolution > 0 ? in_iResolution : 1;
    return static_cast<int>((static_cast<int64_t>(in_iTimeLen) + res - 1) / res);
}

// ---- timer list (callers hold the service mutex) ----

TimerObj* TBX_F_SYS_TIMER_TW_QueryTimerObj(Service* s, uint32_t in_dwTimerId) {
    for (TimerObj* t = s->pTimerList; t != nullptr; t = t->pNext) {
        if (t->dwTimerId == in_dwTimerId) {
            return t;
        }
    }
    return nullptr;
}

void TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(TimerObj* t) {
    delete t;
}

// Gives the timer an id and puts it at the head of the list; the id, or 0 when none is free.
uint32_t TBX_F_SYS_TIMER_TW_AddTimerItem(Service* s, TimerObj* t) {
    for (int i = 0; i < kMaxIdTries; ++i) {
        const uint32_t id = s->dwNextTimerId == 0 ? 1 : s->dwNextTimerId;
        s->dwNextTimerId = id + 1;
        if (TBX_F_SYS_TIMER_TW_QueryTimerObj(s, id) == nullptr) {
            t->dwTimerId = id;
            t->pNext = s->pTimerList;
            s->pTimerList = t;
            return id;
        }
    }
    return 0;
}

// Unlinks the timer and returns it (the caller releases it), or null.
TimerObj* TBX_F_SYS_TIMER_TW_DelTimerItem(Service* s, uint32_t in_dwTimerId) {
    for (TimerObj** pp = &s->pTimerList; *pp != nullptr; pp = &(*pp)->pNext) {
        if ((*pp)->dwTimerId == in_dwTimerId) {
            TimerObj* t = *pp;
            *pp = t->pNext;
            t->pNext = nullptr;
            return t;
        }
    }
    return nullptr;
}

int CountTimersLocked(Service* s, int in_iTimeLen) {
    int n = 0;
    for (TimerObj* t = s->pTimerList; t != nullptr; t = t->pNext) {
        if (t->iTimeLen == in_iTimeLen) {
            ++n;
        }
    }
    return n;
}

// ---- tick threads ----

WorkThread* TBX_F_SYS_TIMER_TEW_CreateTimerWorkThreadData(Service* s, int in_iTimeLen) {
    auto* w = new (std::nothrow) WorkThread();
    if (w == nullptr) {
        return nullptr;
    }
    w->hWakeEvent = TBX_F_THREAD_Event_Create(0, 0);
    if (w->hWakeEvent == nullptr) {
        delete w;
        return nullptr;
    }
    w->iTimeLen = in_iTimeLen;
    w->hTickQueue = s->hTickQueue;
    w->pService = s;
    w->iRun.store(0);
    return w;
}

void TBX_F_SYS_TIMER_TEW_DeleteTimerWorkThreadData(WorkThread* w) {
    if (w == nullptr) {
        return;
    }
    TBX_F_THREAD_Event_Destroy(w->hWakeEvent);
    delete w;
}

// Tick thread: one 8-byte tick (work id, period) at every deadline start + k x period.
void TBX_F_SYS_TIMER_TEW_Timer_StartProc(void* in_pArg) {
    auto* w = static_cast<WorkThread*>(in_pArg);
    const int64_t period = w->iTimeLen;
    int64_t next = w->llStartMs + period;
    unsigned char tick[TBX_D_SYS_TIMER_TICK_LEN];
    memcpy(tick, &w->dwWorkId, 4);
    memcpy(tick + 4, &w->iTimeLen, 4);
    const bool handedClock = w->pService->tClock.pfnNow != nullptr;
    while (w->iRun.load(std::memory_order_acquire) != 0) {
        const int64_t now = NowMs(w->pService);
        if (now < next) {
            int64_t wait = next - now;
            if (handedClock) {
                wait = std::min(wait, kHandedClockSliceMs);
            }
            TBX_F_THREAD_Event_Wait(w->hWakeEvent, wait > INT_MAX ? INT_MAX : static_cast<int>(wait));
            continue;
        }
        TBX_F_TOOLS_QUEUE_SetData(w->hTickQueue, tick, sizeof(tick), 0);
        next += period;
        if (next <= now) {
            // More than a period behind (a stalled machine): skip to the next deadline
            // still ahead rather than firing the missed ones in a burst.
            next += ((now - next) / period + 1) * period;
        }
    }
}

int TBX_F_SYS_TIMER_TEW_StartTimerThread(WorkThread* w) {
    w->llStartMs = NowMs(w->pService);
    w->iRun.store(1, std::memory_order_release);
    w->hThread = TBX_F_THREAD_CreateThread(TBX_F_SYS_TIMER_TEW_Timer_StartProc, w);
    if (w->hThread == nullptr) {
        w->iRun.store(0);
        return 0;
    }
    return 1;
}

// Asks the thread to end; StopTimerThread then waits for it.
void SignalTimerThread(WorkThread* w) {
    w->iRun.store(0, std::memory_order_release);
    TBX_F_THREAD_Event_SetEvent(w->hWakeEvent);
}

void TBX_F_SYS_TIMER_TEW_StopTimerThread(WorkThread* w) {
    if (w == nullptr) {
        return;
    }
    SignalTimerThread(w);
    if (w->hThread != nullptr) {
        // The thread is woken from its wait and ends at once, so join without the 10 ms
        // polling steps of a timed wait: a KillTimer should not cost 10 ms.
        TBX_F_THREAD_WaitExitThread(w->hThread, 0);
        w->hThread = nullptr;
    }
    TBX_F_SYS_TIMER_TEW_DeleteTimerWorkThreadData(w);
}

WorkThread* TBX_F_SYS_TIMER_TEW_QueryTimerWorkThreadDataByTime(Service* s, int in_iTimeLen) {
    for (WorkThread* w : s->pThread) {
        if (w != nullptr && w->iTimeLen == in_iTimeLen) {
            return w;
        }
    }
    return nullptr;
}

WorkThread* TBX_F_SYS_TIMER_TEW_QueryTimerWorkThreadDataByWorkId(Service* s, uint32_t in_dwWorkId) {
    return s->pThread.Find(in_dwWorkId);
}

// Finds the tick thread of the period or starts one in the first free slot. Sets
// *out_pbNew when it started one. Null when no slot is free or the thread cannot start.
WorkThread* TBX_F_SYS_TIMER_TEW_AddTimerThread(Service* s, int in_iTimeLen, bool* out_pbNew) {
    *out_pbNew = false;
    WorkThread* w = TBX_F_SYS_TIMER_TEW_QueryTimerWorkThreadDataByTime(s, in_iTimeLen);
    if (w != nullptr) {
        return w;
    }
    const int slot = s->pThread.FreeSlot();
    if (slot < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SYS_TIMER_TEW_AddTimerThread no free thread slot fail.", 2);
        return nullptr;
    }
    w = TBX_F_SYS_TIMER_TEW_CreateTimerWorkThreadData(s, in_iTimeLen);
    if (w == nullptr) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_SYS_TIMER_TEW_AddTimerThread TBX_F_SYS_TIMER_TEW_CreateTimerWorkThreadData fail.", 2);
        return nullptr;
    }
    // The id goes into every tick: set before the thread starts.
    s->pThread.AddAt(static_cast<size_t>(slot), w);
    if (TBX_F_SYS_TIMER_TEW_StartTimerThread(w) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SYS_TIMER_TEW_AddTimerThread TBX_F_SYS_TIMER_TEW_StartTimerThread fail.",
                              2);
        s->pThread.RemoveAt(static_cast<size_t>(slot), w);
        TBX_F_SYS_TIMER_TEW_DeleteTimerWorkThreadData(w);
        return nullptr;
    }
    *out_pbNew = true;
    return w;
}

// When no timer has the period any more, takes its tick thread out of the table and
// returns it; the caller stops it after letting go of the mutex (the tick thread never
// takes the mutex, but its stop may wait, and the distribution walk should not).
WorkThread* TBX_F_SYS_TIMER_TEW_DelTimerThread(Service* s, int in_iTimeLen) {
    if (CountTimersLocked(s, in_iTimeLen) > 0) {
        return nullptr;
    }
    for (WorkThread*& w : s->pThread) {
        if (w != nullptr && w->iTimeLen == in_iTimeLen) {
            WorkThread* out = w;
            w = nullptr;
            SignalTimerThread(out);
            return out;
        }
    }
    return nullptr;
}

void TBX_F_SYS_TIMER_TEW_StopAllTimerThread(Service* s) {
    WorkThread* all[TBX_D_SYS_TIMER_MAX_THREAD] = {};
    {
        Locker lock(s->hMutex);
        for (int i = 0; i < TBX_D_SYS_TIMER_MAX_THREAD; ++i) {
            all[i] = s->pThread[i];
            s->pThread[i] = nullptr;
        }
    }
    // Signal every thread first so the waits below mostly find them finished.
    for (WorkThread* w : all) {
        if (w != nullptr) {
            SignalTimerThread(w);
        }
    }
    for (WorkThread* w : all) {
        TBX_F_SYS_TIMER_TEW_StopTimerThread(w);
    }
}

// ---- distribution ----

// Under the mutex: every timer of the tick's period gets its message; one-shot timers are
// then removed. Ticks from a tick thread no longer in the table (stopped, or replaced by
// a new thread of the same period) are ignored. Returns a tick thread left without
// timers by a one-shot removal, for the caller to stop.
WorkThread* TBX_F_SYS_TIMER_TEW_DistributeTimerNotify(Service* s, uint32_t in_dwWorkId, int in_iTimeLen) {
    Locker lock(s->hMutex);
    WorkThread* w = TBX_F_SYS_TIMER_TEW_QueryTimerWorkThreadDataByWorkId(s, in_dwWorkId);
    if (w == nullptr || w->iTimeLen != in_iTimeLen) {
        return nullptr;
    }
    bool removedOneShot = false;
    for (TimerObj** pp = &s->pTimerList; *pp != nullptr;) {
        TimerObj* t = *pp;
        if (t->iTimeLen != in_iTimeLen) {
            pp = &t->pNext;
            continue;
        }
        unsigned char msg[16];
        const uint64_t user = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t->pUserData));
        memcpy(msg, &t->dwTimerId, 4);
        memcpy(msg + 4, &t->iTimeLen, 4);
        memcpy(msg + 8, &user, 8);
        TBX_F_TOOLS_QUEUE_SetData(t->hQueue, msg, sizeof(msg), 0);
        if (t->dwRepeat == 0) {
            *pp = t->pNext;
            TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(t);
            removedOneShot = true;
        } else {
            pp = &t->pNext;
        }
    }
    return removedOneShot ? TBX_F_SYS_TIMER_TEW_DelTimerThread(s, in_iTimeLen) : nullptr;
}

void TBX_F_SYS_TIMER_TEW_Distribute_StartProc(void* in_pArg) {
    auto* s = static_cast<Service*>(in_pArg);
    unsigned char buf[16];
    while (s->iDistributeRun.load(std::memory_order_acquire) != 0) {
        int len = sizeof(buf);
        if (TBX_F_TOOLS_QUEUE_GetData(s->hTickQueue, buf, &len, kTickWaitMs) != 1 ||
            len != TBX_D_SYS_TIMER_TICK_LEN) {
            continue;
        }
        uint32_t workId = 0;
        int32_t timeLen = 0;
        memcpy(&workId, buf, 4);
        memcpy(&timeLen, buf + 4, 4);
        TBX_F_SYS_TIMER_TEW_StopTimerThread(TBX_F_SYS_TIMER_TEW_DistributeTimerNotify(s, workId, timeLen));
    }
}

int TBX_F_SYS_TIMER_TEW_StartDistributeThread(Service* s) {
    if (s->hDistributeThread != nullptr) {
        return 1;
    }
    s->iDistributeRun.store(1, std::memory_order_release);
    s->hDistributeThread = TBX_F_THREAD_CreateThread(TBX_F_SYS_TIMER_TEW_Distribute_StartProc, s);
    if (s->hDistributeThread == nullptr) {
        s->iDistributeRun.store(0);
        return 0;
    }
    return 1;
}

void TBX_F_SYS_TIMER_TEW_StopDistributeThread(Service* s) {
    void* h = nullptr;
    {
        Locker lock(s->hMutex);
        h = s->hDistributeThread;
        s->hDistributeThread = nullptr;
    }
    if (h != nullptr) {
        s->iDistributeRun.store(0, std::memory_order_release);
        // A block of the wrong length wakes the thread from its wait for a tick; it is
        // ignored like any such block.
        const unsigned char wake = 0;
        TBX_F_TOOLS_QUEUE_SetData(s->hTickQueue, &wake, 1, 0);
        TBX_F_THREAD_WaitExitThread(h, kStopWaitMs);
    }
}

} // namespace

// ---- service ----

_TBX_S_SYS_TIMER_WORK_DATA* TBX_F_SYS_TIMER_TW_InitData(int in_iResolution,
                                                        const _TBX_S_SYS_CLOCK* in_pClock) {
    auto* s = new (std::nothrow) Service();
    if (s == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SYS_TIMER_TW_InitData malloc fail.", 2);
        return nullptr;
    }
    s->iResolution = in_iResolution;
    if (in_pClock != nullptr) {
        s->tClock = *in_pClock;
    }
    s->dwNextTimerId = 1;
    s->iDistributeRun.store(0);
    s->hMutex = TBX_F_THREAD_Mutex_Create();
    if (s->hMutex == nullptr ||
        TBX_F_TOOLS_QUEUE_InitQueue(&s->hTickQueue, TBX_D_SYS_TIMER_TICK_QUEUE_SIZE) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SYS_TIMER_TW_InitData create mutex or queue fail.", 2);
        TBX_F_THREAD_Mutex_Destroy(s->hMutex);
        delete s;
        return nullptr;
    }
    return s;
}

int TBX_F_SYS_TIMER_TW_UninitData(_TBX_S_SYS_TIMER_WORK_DATA* in_pService) {
    if (in_pService == nullptr) {
        return 0;
    }
    TimerObj* t = in_pService->pTimerList;
    while (t != nullptr) {
        TimerObj* next = t->pNext;
        TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(t);
        t = next;
    }
    in_pService->pTimerList = nullptr;
    TBX_F_THREAD_Mutex_Destroy(in_pService->hMutex);
    TBX_F_TOOLS_QUEUE_FreeQueue(&in_pService->hTickQueue);
    delete in_pService;
    return 1;
}

int TBX_F_SYS_TIMER_TW_StartTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService) {
    return in_pService != nullptr ? 1 : 0;
}

int TBX_F_SYS_TIMER_TW_CloseTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService) {
    if (in_pService == nullptr) {
        return 0;
    }
    TBX_F_SYS_TIMER_TEW_StopDistributeThread(in_pService);
    TBX_F_SYS_TIMER_TEW_StopAllTimerThread(in_pService);
    return 1;
}

uint32_t TBX_F_SYS_TIMER_TEW_StartTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwRepeat,
                                        int in_iTimeLen, void* in_hQueue, void* in_pUserData) {
    Service* s = in_pService;
    if (s == nullptr || in_hQueue == nullptr || in_iTimeLen < 1) {
        return 0;
    }
    auto* t = new (std::nothrow) TimerObj();
    if (t == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SYS_TIMER_TEW_StartTimer malloc fail.", 2);
        return 0;
    }
    t->pUserData = in_pUserData;
    t->iTimeLen = in_iTimeLen;
    t->dwRepeat = in_dwRepeat;
    t->iResolution = s->iResolution;
    t->iUnitCount = UnitCount(in_iTimeLen, s->iResolution);
    t->iUnitLeft = t->iUnitCount;
    t->hQueue = in_hQueue;

    WorkThread* stopLater = nullptr;
    uint32_t id = 0;
    {
        Locker lock(s->hMutex);
        id = TBX_F_SYS_TIMER_TW_AddTimerItem(s, t);
        if (id == 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_SYS_TIMER_TEW_StartTimer TBX_F_SYS_TIMER_TW_AddTimerItem fail.", 2);
            TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(t);
            return 0;
        }
        bool isNew = false;
        if (TBX_F_SYS_TIMER_TEW_AddTimerThread(s, in_iTimeLen, &isNew) == nullptr) {
            TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(TBX_F_SYS_TIMER_TW_DelTimerItem(s, id));
            return 0;
        }
        if (TBX_F_SYS_TIMER_TEW_StartDistributeThread(s) != 1) {
            TBX_F_LOG_SR_WriteLog(
                "TBX_F_SYS_TIMER_TEW_StartTimer TBX_F_SYS_TIMER_TEW_StartDistributeThread fail.", 2);
            TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(TBX_F_SYS_TIMER_TW_DelTimerItem(s, id));
            if (isNew) {
                stopLater = TBX_F_SYS_TIMER_TEW_DelTimerThread(s, in_iTimeLen);
            }
            id = 0;
        }
    }
    TBX_F_SYS_TIMER_TEW_StopTimerThread(stopLater);
    return id;
}

int TBX_F_SYS_TIMER_TEW_StopTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId) {
    Service* s = in_pService;
    if (s == nullptr) {
        return 0;
    }
    WorkThread* stopLater = nullptr;
    {
        Locker lock(s->hMutex);
        TimerObj* t = TBX_F_SYS_TIMER_TW_DelTimerItem(s, in_dwTimerId);
        if (t == nullptr) {
            return 0;
        }
        const int timeLen = t->iTimeLen;
        TBX_F_SYS_TIMER_TW_ReleaseTimerObjData(t);
        stopLater = TBX_F_SYS_TIMER_TEW_DelTimerThread(s, timeLen);
    }
    TBX_F_SYS_TIMER_TEW_StopTimerThread(stopLater);
    return 1;
}

int TBX_F_SYS_TIMER_TEW_ReSetTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId,
                                   int in_iTimeLen) {
    Service* s = in_pService;
    if (s == nullptr || in_iTimeLen < 1) {
        return 0;
    }
    WorkThread* stopLater = nullptr;
    {
        Locker lock(s->hMutex);
        TimerObj* t = TBX_F_SYS_TIMER_TW_QueryTimerObj(s, in_dwTimerId);
        if (t == nullptr) {
            return 0;
        }
        if (t->iTimeLen == in_iTimeLen) {
            return 1;
        }
        // Start the new period's thread first, so a failure leaves the timer as it was.
        bool isNew = false;
        if (TBX_F_SYS_TIMER_TEW_AddTimerThread(s, in_iTimeLen, &isNew) == nullptr) {
            return 0;
        }
        const int oldTimeLen = t->iTimeLen;
        t->iTimeLen = in_iTimeLen;
        t->iUnitCount = UnitCount(in_iTimeLen, t->iResolution);
        t->iUnitLeft = t->iUnitCount;
        stopLater = TBX_F_SYS_TIMER_TEW_DelTimerThread(s, oldTimeLen);
    }
    TBX_F_SYS_TIMER_TEW_StopTimerThread(stopLater);
    return 1;
}

int TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(_TBX_S_SYS_TIMER_WORK_DATA* in_pService) {
    if (in_pService == nullptr) {
        return 0;
    }
    Locker lock(in_pService->hMutex);
    return static_cast<int>(in_pService->pThread.Count());
}

int TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, int in_iTimeLen) {
    if (in_pService == nullptr) {
        return 0;
    }
    Locker lock(in_pService->hMutex);
    return CountTimersLocked(in_pService, in_iTimeLen);
}

int TBX_F_SYS_TIMER_TW_SetNextTimerId(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwNextId) {
    if (in_pService == nullptr) {
        return 0;
    }
    Locker lock(in_pService->hMutex);
    in_pService->dwNextTimerId = in_dwNextId;
    return 1;
}
