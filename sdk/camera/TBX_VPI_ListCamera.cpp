#include "TBX_VPI_ListCamera.h"

#include "TBX_VPI_TOOLS_AlarmList.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdlib>
#include <cstring>

_TBX_S_MPI_MON_MEDIA_FRAME* TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetMediaFrame(int in_iFrameKind) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        list = m_hFrameList;
    }
    return reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(
        TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(list, in_iFrameKind));
}

_TBX_S_MPI_MON_MEDIA_FRAME*
TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(int in_iWaitTime) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        list = m_hFrameList;
    }
    // The list lives until the camera is destroyed, so the wait runs without the mutex.
    return reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(
        TBX_F_VPI_TOOLS_MFL_GetFrameData(list, in_iWaitTime));
}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ReleaseFrameData(_TBX_S_MPI_MON_MEDIA_FRAME* in_pFrame) {
    if (in_pFrame != nullptr) {
        free(in_pFrame->pData);
        free(in_pFrame);
    }
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetResidualFrameNum(int in_iFrameKind) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return TBX_F_VPI_TOOLS_MFL_GetFrameNum(m_hFrameList, in_iFrameKind);
}

uint32_t TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetResidualFrameTimestamp(int in_iFrameKind) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(m_hFrameList, in_iFrameKind);
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetState() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_iCameraState;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetDisconnectCause() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_iCameraState == TBX_D_CAMERA_STATE_DISCONNECTED ? m_iDisCause : -1;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetPlayType() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_iPlayType;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetPlayState() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_iPlayState;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetLastError(int in_iLen, char* out_sText) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (out_sText != nullptr && in_iLen > 0) {
        const size_t n = strnlen(m_sLastErrorText, static_cast<size_t>(in_iLen - 1));
        memcpy(out_sText, m_sLastErrorText, n);
        out_sText[n] = '\0';
    }
    return m_iLastErrorCode;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_CheckAlarmState() {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    return m_iAlarmFlag;
}

_TBX_S_MPI_MON_ALARM_DATA* TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetAlarmInfo(int in_iWaitTime) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        list = m_hAlarmList;
    }
    return TBX_F_VPI_TOOLS_AL_GetAlarmData(list, in_iWaitTime);
}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SetAlarmCallback(
    TBX_PFN_MPI_MON_ALARM_CALLBACK in_pfnCallback, void* in_pUser) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    m_pfnAlarmCallback = in_pfnCallback;
    m_pAlarmUser = in_pUser;
}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(_TBX_S_MPI_MON_ALARM_DATA* in_pAlarm) {
    if (in_pAlarm != nullptr) {
        free(in_pAlarm->pData);
        free(in_pAlarm);
    }
}

bool TBX_C_VPI_ListCamera::MediaWatchdogFired(int64_t in_llNowMs, int in_iFirstLimitSec,
                                              int in_iGapLimitSec) {
    std::lock_guard<std::mutex> lock(m_mtxCamera);
    if (m_iPlayState != TBX_D_CAMERA_PLAY_STATE_PLAYING) {
        m_llLastMediaMs = 0;
        m_iFirstFrameFlag = 0;
        return false;
    }
    if (m_llLastMediaMs <= 0) {
        return false;
    }
    const int64_t limitMs = 1000LL * (m_iFirstFrameFlag != 0 ? in_iGapLimitSec : in_iFirstLimitSec);
    if (in_llNowMs - m_llLastMediaMs < limitMs) {
        return false;
    }
    m_iCameraState = TBX_D_CAMERA_STATE_DISCONNECTED;
    m_iDisCause = TBX_D_CAMERA_DISCAUSE_NO_MEDIA;
    m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
    m_llLastMediaMs = 0;
    return true;
}
