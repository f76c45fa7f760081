// The one clock of the SDK: monotonic milliseconds, handed down at creation so that every
// time-out of a module, the select server, reliable UDP, the server test and the timer
// service can be stepped by a test instead of slept through.
#pragma once

#include <atomic>
#include <cstdint>

typedef int64_t (*TBX_PFN_SYS_CLOCK_NOW)(void* in_pUser);

// A clock is a function and its user pointer; a null function is the system's monotonic
// clock. Records hold it by value.
struct _TBX_S_SYS_CLOCK {
    TBX_PFN_SYS_CLOCK_NOW pfnNow = nullptr;
    void* pUser = nullptr;
};

// Milliseconds of the system's monotonic clock (never goes back, unrelated to the date).
int64_t TBX_F_SYS_CLOCK_MonotonicMs();
// Milliseconds of the given clock; a null clock or function reads the monotonic clock.
int64_t TBX_F_SYS_CLOCK_NowMs(const _TBX_S_SYS_CLOCK* in_pClock);

// A clock that a test steps by hand: starts at a given time and moves only when told.
// Thread-safe, so a worker can read it while the test advances it.
class TBX_C_SYS_ManualClock {
  public:
    explicit TBX_C_SYS_ManualClock(int64_t in_llStartMs = 1000000);
    _TBX_S_SYS_CLOCK Clock();
    int64_t Now() const;
    void Advance(int64_t in_llMs);
    void Set(int64_t in_llMs);

  private:
    static int64_t Read(void* in_pUser);
    std::atomic<int64_t> m_llNow;
};
