/*
 * Reads milliseconds from either the system's monotonic clock or a function the caller supplies.
 * The manual clock hands out a record whose function is the static Read trampoline and whose user
 * pointer is the clock itself, so reads land on its atomic counter.
 */
#include "TBX_SYS_Clock.h"

#include <ctime>

int64_t TBX_F_SYS_CLOCK_MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are both cut to whole milliseconds, so 5 s and 250000000 ns give
    // 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t TBX_F_SYS_CLOCK_NowMs(const _TBX_S_SYS_CLOCK* in_pClock) {
    if (in_pClock == nullptr || in_pClock->pfnNow == nullptr) {
        return TBX_F_SYS_CLOCK_MonotonicMs();
    }
    return in_pClock->pfnNow(in_pClock->pUser);
}

TBX_C_SYS_ManualClock::TBX_C_SYS_ManualClock(int64_t in_llStartMs) : m_llNow(in_llStartMs) {}

_TBX_S_SYS_CLOCK TBX_C_SYS_ManualClock::Clock() {
    _TBX_S_SYS_CLOCK c;
    c.pfnNow = &TBX_C_SYS_ManualClock::Read;
    c.pUser = this;
    return c;
}

int64_t TBX_C_SYS_ManualClock::Now() const {
    return m_llNow.load();
}

void TBX_C_SYS_ManualClock::Advance(int64_t in_llMs) {
    m_llNow.fetch_add(in_llMs);
}

void TBX_C_SYS_ManualClock::Set(int64_t in_llMs) {
    m_llNow.store(in_llMs);
}

int64_t TBX_C_SYS_ManualClock::Read(void* in_pUser) {
    return static_cast<TBX_C_SYS_ManualClock*>(in_pUser)->Now();
}
