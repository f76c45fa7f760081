// Shared pieces of the timer tests: an owner queue and a reader of expiry messages.
#pragma once

#include "TBX_SYS_Clock.h"
#include "TBX_SYS_Thread.h"
#include "TBX_SYS_TimerServer.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdint>

namespace timertest {

// A service on the system's clock, or on a clock the test steps.
struct Service {
    _TBX_S_SYS_TIMER_WORK_DATA* p = nullptr;
    explicit Service(TBX_C_SYS_ManualClock* clock = nullptr) {
        _TBX_S_SYS_CLOCK c;
        if (clock != nullptr) {
            c = clock->Clock();
        }
        p = TBX_F_SYS_TIMER_StartTimerServer(1, clock != nullptr ? &c : nullptr);
    }
    ~Service() { TBX_F_SYS_TIMER_StopTimerServer(p); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
};

struct Queue {
    void* h = nullptr;
    explicit Queue(int cap = 10000) { TBX_F_TOOLS_QUEUE_InitQueue(&h, cap); }
    ~Queue() { TBX_F_TOOLS_QUEUE_FreeQueue(&h); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Takes one expiry message, waiting up to in_iTimeout ms; false when none came.
    bool Take(_TBX_S_SYS_TIMER_MSG* out, int in_iTimeout) {
        unsigned char buf[64];
        int len = sizeof(buf);
        if (TBX_F_TOOLS_QUEUE_GetData(h, buf, &len, in_iTimeout) != 1) {
            return false;
        }
        return TBX_F_SYS_TIMER_ReadMsg(buf, len, out) == 1;
    }
    int Count() { return TBX_F_TOOLS_QUEUE_GetCount(h); }
    // True when no message comes within a short look: for steps that must not expire a
    // timer (a tick thread notices a stepped clock within 2 ms).
    bool StaysEmpty() {
        _TBX_S_SYS_TIMER_MSG m{};
        return !Take(&m, 30);
    }
};

inline uint64_t UserValue(const void* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace timertest
