// The cameras that keep their frames in a media frame list (the NXTP and NSPB cameras) share
// the frame and alarm lists, the mutex that guards their state words and list handles, the
// frame and alarm access through them, the reading of the state words, the message language,
// the last error and the clock.
#pragma once

#include "TBX_MPI_MON_Camera.h"
#include "TBX_SYS_Clock.h"
#include "TBX_TOOLS_List.h"

#include <cstdint>
#include <cstring>
#include <mutex>

// Copies a text into a buffer of in_iSize bytes, cut before a character that would not fit
// whole.
void TBX_F_VPI_CopyWholeText(const char* in_sText, char* out_sBuf, int in_iSize);

// Empties a list kept from an earlier connect, or makes it with in_iCapacity places when there
// is none yet; false when it cannot be made.
bool TBX_F_VPI_ReuseOrCreateList(void*& io_hList, int (*in_pfnClear)(void*), void* (*in_pfnCreate)(int),
                                 int in_iCapacity);

// Copies the next entry of a result list into *out_pEntry: 1, or 0 at the end of the list or
// without a list or a place to copy to.
template <typename T> int TBX_F_VPI_NextListEntry(void* in_hList, T* out_pEntry) {
    if (in_hList == nullptr || out_pEntry == nullptr) {
        return 0;
    }
    const void* entry = TBX_F_TOOLS_LIST_QueryNextNode(in_hList);
    if (entry == nullptr) {
        return 0;
    }
    memcpy(out_pEntry, entry, sizeof *out_pEntry);
    return 1;
}

class TBX_C_VPI_ListCamera : public TBX_I_MPI_MON_Camera {
  public:
    // The state words of the interface, read under the camera's mutex.
    int TBX_F_MPI_MON_Camera_GetState() override;
    int TBX_F_MPI_MON_Camera_GetDisconnectCause() override;
    int TBX_F_MPI_MON_Camera_GetPlayType() override;
    int TBX_F_MPI_MON_Camera_GetPlayState() override;
    int TBX_F_MPI_MON_Camera_GetLastError(int in_iLen, char* out_sText) override;

    _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_GetMediaFrame(int in_iFrameKind) override;
    _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(int in_iWaitTime) override;
    int TBX_F_MPI_MON_Camera_WaitMediaFrame(int in_iFrameKind, int in_iWaitTime) override;
    void TBX_F_MPI_MON_Camera_ReleaseFrameData(_TBX_S_MPI_MON_MEDIA_FRAME* in_pFrame) override;
    int TBX_F_MPI_MON_Camera_GetResidualFrameNum(int in_iFrameKind) override;
    uint32_t TBX_F_MPI_MON_Camera_GetResidualFrameTimestamp(int in_iFrameKind) override;
    // Alarms: the list or the callback the camera hands them to.
    int TBX_F_MPI_MON_Camera_CheckAlarmState() override;
    _TBX_S_MPI_MON_ALARM_DATA* TBX_F_MPI_MON_Camera_GetAlarmInfo(int in_iWaitTime) override;
    void TBX_F_MPI_MON_Camera_SetAlarmCallback(TBX_PFN_MPI_MON_ALARM_CALLBACK in_pfnCallback,
                                               void* in_pUser) override;
    void TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(_TBX_S_MPI_MON_ALARM_DATA* in_pAlarm) override;

  protected:
    // in_iLanguage: non-zero English messages; in_pClock (copied) times the media watchdog,
    // null is the system's monotonic clock.
    TBX_C_VPI_ListCamera(int32_t in_iLanguage, const _TBX_S_SYS_CLOCK* in_pClock);

    // The clock in ms, never 0 (0 marks the watchdog idle).
    int64_t NowMs() const;
    // The last error, code and text (logged), in the camera's language.
    void SetLastError(int in_iCode, const char* in_sEnglish, const char* in_sChinese);
    void SetLastErrorText(int in_iCode, const char* in_sText);
    // A connect's answer to the camera state it found (and claimed when free): 0 to go on;
    // else the refusal with its last error set, a connected camera disconnected first.
    int RefuseConnect(int32_t in_iPrevState);
    // An operation's refusal (0 lets it pass) with its last error set: the no-connect texts
    // for TBX_D_CAMERA_ERR_NOT_CONNECTED, the play-state texts for any other code.
    int Refuse(int in_iRefusal, const char* in_sNoConnEn, const char* in_sNoConnCn, const char* in_sStateEn,
               const char* in_sStateCn);
    // An information line in the camera's language.
    void ShowInfo(const char* in_sEnglish, const char* in_sChinese);

    // The media watchdog, run on the camera's timer: while playing, no frame within the first
    // limit after a play start, or within the gap limit after a frame, drops the camera
    // (state 3, cause no media) and answers true; in any other play state it idles.
    bool MediaWatchdogFired(int64_t in_llNowMs, int in_iFirstLimitSec, int in_iGapLimitSec);

    // Readies the frame and alarm lists for a connect, under the camera's mutex: 0, or 1 when
    // the frame list, 2 when the alarm list cannot be made.
    int ReadyListsLocked(int in_iFrameCapacity, int in_iAlarmCapacity);

    int32_t m_iLanguage = 0;
    _TBX_S_SYS_CLOCK m_tClock;
    // Made and freed by the camera; it lives until the camera is destroyed.
    void* m_hFrameList = nullptr;
    void* m_hAlarmList = nullptr;
    TBX_PFN_MPI_MON_ALARM_CALLBACK m_pfnAlarmCallback = nullptr;
    void* m_pAlarmUser = nullptr;
    int32_t m_iAlarmFlag = 0;      // alarms wanted
    int64_t m_llLastMediaMs = 0;   // last frame or play start; 0 = watchdog idle
    int32_t m_iFirstFrameFlag = 0; // a frame came since the play start
    // The state words of the base and of the camera, the list handles, the callbacks.
    mutable std::mutex m_mtxCamera;
};
