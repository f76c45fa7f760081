/*
 * Maps the public timer calls onto the timer work layer: start builds the service, stop shuts down
 * its threads before freeing it, and set, kill and reset forward unchanged, while ReadMsg decodes
 * one 16-byte expiry message.
 */
#include "TBX_SYS_TimerServer.h"

#include "TBX_SYS_TimerWork.h"

#include <cstring>

_TBX_S_SYS_TIMER_WORK_DATA* TBX_F_SYS_TIMER_StartTimerServer(int in_iResolution,
                                                             const _TBX_S_SYS_CLOCK* in_pClock) {
    _TBX_S_SYS_TIMER_WORK_DATA* s = TBX_F_SYS_TIMER_TW_InitData(in_iResolution, in_pClock);
    if (s != nullptr) {
        // This only checks the service is non-null; no thread runs until the first SetTimer.
        TBX_F_SYS_TIMER_TW_StartTimer(s);
    }
    return s;
}

int TBX_F_SYS_TIMER_StopTimerServer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService) {
    if (in_pService == nullptr) {
        return 0;
    }
    // Threads must stop before UninitData frees the timers, mutex and tick queue they still use.
    TBX_F_SYS_TIMER_TW_CloseTimer(in_pService);
    return TBX_F_SYS_TIMER_TW_UninitData(in_pService);
}

uint32_t TBX_F_SYS_TIMER_SetTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwRepeat,
                                  int in_iTimeLen, void* in_hQueue, void* in_pUserData) {
    return TBX_F_SYS_TIMER_TEW_StartTimer(in_pService, in_dwRepeat, in_iTimeLen, in_hQueue, in_pUserData);
}

int TBX_F_SYS_TIMER_KillTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId) {
    return TBX_F_SYS_TIMER_TEW_StopTimer(in_pService, in_dwTimerId);
}

int TBX_F_SYS_TIMER_ReSetTimer(_TBX_S_SYS_TIMER_WORK_DATA* in_pService, uint32_t in_dwTimerId,
                               int in_iTimeLen) {
    return TBX_F_SYS_TIMER_TEW_ReSetTimer(in_pService, in_dwTimerId, in_iTimeLen);
}

int TBX_F_SYS_TIMER_ReadMsg(const void* in_pData, int in_iLen, _TBX_S_SYS_TIMER_MSG* out_pMsg) {
    if (in_pData == nullptr || out_pMsg == nullptr || in_iLen != TBX_D_SYS_TIMER_MSG_LEN) {
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(in_pData);
    // Offsets follow the distribution thread's layout: id at 0, period at 4, user pointer at 8,
    // native byte order.
    memcpy(&out_pMsg->dwTimerId, p, 4);
    memcpy(&out_pMsg->iTimeLen, p + 4, 4);
    memcpy(&out_pMsg->ullUserData, p + 8, 8);
    return 1;
}
