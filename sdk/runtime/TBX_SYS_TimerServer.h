// Timer service: delivers timer expiries as messages into the owner's queue instead of
// calling back, so owner code never runs on a service thread.
//
// A service runs one tick thread per distinct period in use (at most 512) and one
// distribution thread, started with the first timer. Tick threads keep absolute deadlines
// on the service's clock (start + k x period), so expiries do not drift however long a
// timer runs; a tick thread that falls more than a period behind skips the missed ticks
// instead of sending a burst. Timers of one period share that period's tick thread and
// its phase, so a new timer's first expiry comes anywhere up to one period after it is set.
//
// Expiry message (16 bytes, native byte order, see _TBX_S_SYS_TIMER_MSG): timer id, period
// in ms, the user pointer given at SetTimer. Puts never wait: a full owner queue loses
// that expiry.
//
// Stale expiries: KillTimer stops further messages at once, but a message already in the
// owner's queue stays there. Ids come from a per-service counter that starts at 1 and is
// not reused before it wraps (2^32 timers), so an owner recognises a stale message by
// checking its id against the timers it still holds; ReSetTimer does not change the id,
// and the message's period tells the old period from the new.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>

struct _TBX_S_SYS_TIMER_WORK_DATA;

#define TBX_D_SYS_TIMER_MSG_LEN 16

struct _TBX_S_SYS_TIMER_MSG {
    uint32_t dwTimerId;
    int32_t iTimeLen;     // the timer's period in ms when the expiry was queued
    uint64_t ullUserData; // the user pointer given at SetTimer
};
static_assert(sizeof(_TBX_S_SYS_TIMER_MSG) == TBX_D_SYS_TIMER_MSG_LEN, "timer message is 16 bytes");

// A new service without threads (resolution in ms, used only to keep each timer's period
// in resolution units), or null. The clock is copied; null or a null function is the
// system's monotonic clock. A handed clock may be stepped by a test: tick threads look at
// it every 2 ms while a deadline is ahead.
_TBX_S_SYS_TIMER_WORK_DATA* TBX_F_SYS_TIMER_StartTimerServer(int in_iResolution,
                                                             const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Stops the distribution thread, then every tick thread, and frees every timer and the
// service. 1, or 0 for a null service.
int TBX_F_SYS_TIMER_StopTimerServer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService);

// Creates a timer: periodic when in_dwRepeat is non-zero, else one-shot (removed after its
// one expiry). Returns its id (never 0), or 0 for a null service or queue, a period below
// 1 ms, or when no id, tick-thread slot or thread could be had.
uint32_t TBX_F_SYS_TIMER_SetTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwRepeat,
                                  int in_iTimeLen, void* in_hQueue, void* in_pUserData);
// Deletes the timer; nothing more is queued for it once this returns. Stops its period's
// tick thread when no other timer has that period. 1, or 0 for an unknown id.
int TBX_F_SYS_TIMER_KillTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId);
// Changes the period: 1 on success (also when unchanged); 0 for an unknown id, a period
// below 1 ms or when the new period's tick thread cannot start (the timer then keeps its
// old period).
int TBX_F_SYS_TIMER_ReSetTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId,
                               int in_iTimeLen);

// Reads one expiry message taken from a queue; 1 when in_iLen is the message size.
int TBX_F_SYS_TIMER_ReadMsg(const void* in_pData, int in_iLen, _TBX_S_SYS_TIMER_MSG* out_pMsg);
