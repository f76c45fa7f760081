// Inside of the timer service (see TBX_SYS_TimerServer.h): the service record, the timer
// list, the tick threads and the distribution thread. The public functions of
// TBX_SYS_TimerServer.h call these.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>

struct _TBX_S_SYS_TIMER_WORK_DATA;

#define TBX_D_SYS_TIMER_MAX_THREAD 512
#define TBX_D_SYS_TIMER_TICK_QUEUE_SIZE 10000
#define TBX_D_SYS_TIMER_TICK_LEN 8

_TBX_S_SYS_TIMER_WORK_DATA* TBX_F_SYS_TIMER_TW_InitData(int in_iResolution,
                                                        const _TBX_S_SYS_CLOCK* in_pClock);
int TBX_F_SYS_TIMER_TW_UninitData(_TBX_S_SYS_TIMER_WORK_DATA* in_pService);
int TBX_F_SYS_TIMER_TW_StartTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService);
int TBX_F_SYS_TIMER_TW_CloseTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService);

uint32_t TBX_F_SYS_TIMER_TEW_StartTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwRepeat,
                                        int in_iTimeLen, void* in_hQueue, void* in_pUserData);
int TBX_F_SYS_TIMER_TEW_StopTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId);
int TBX_F_SYS_TIMER_TEW_ReSetTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId,
                                   int in_iTimeLen);

// Queries, each under the service mutex: the number of running tick threads, and the
// number of timers with a given period.
int TBX_F_SYS_TIMER_TEW_QueryTimerThreadNum(_TBX_S_SYS_TIMER_WORK_DATA* in_pService);
int TBX_F_SYS_TIMER_TEW_QueryTimerObjNumByTimeLen(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, int in_iTimeLen);

// Test seam: sets the next-id counter, so tests can reach the wrap of the id counter.
int TBX_F_SYS_TIMER_TW_SetNextTimerId(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwNextId);
