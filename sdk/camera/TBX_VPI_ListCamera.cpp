/*
 * Implements the shared part of the list-keeping cameras: the state getters, frame and alarm
 * access, error texts in the camera's language, the connect guard and the media watchdog. Every
 * state word, both list handles and the alarm callback sit under m_mtxCamera. The frame and alarm
 * fetches copy the list handle under the mutex and call the list without it, so a waiting fetch
 * never blocks the state getters. A connect checks the previous state with RefuseConnect and
 * readies the lists with ReadyListsLocked. The remaining interface methods return fixed values,
 * for a subclass to override.
 */
#include "TBX_VPI_ListCamera.h"

#include "TBX_VPI_TOOLS_AlarmList.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include "TBX_LOG_Server.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

// Null text copies as empty; a null buffer or a size of 0 or less writes nothing. A cut steps back
// over UTF-8 continuation bytes, so no partial character stays: "ab€" (5 bytes) into 4 bytes
// starts at n = 3, finds text[3] a continuation byte, steps to n = 2 at the lead byte and copies
// "ab".
void TBX_F_VPI_CopyWholeText(const char* in_sText, char* out_sBuf, int in_iSize) {
    if (out_sBuf == nullptr || in_iSize <= 0) {
        return;
    }
    const char* text = in_sText != nullptr ? in_sText : "";
    size_t n = strlen(text);
    if (n > static_cast<size_t>(in_iSize - 1)) {
        n = static_cast<size_t>(in_iSize - 1);
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    memcpy(out_sBuf, text, n);
    out_sBuf[n] = '\0';
}

// A kept list is only emptied, and the result of the clear is ignored; in_iCapacity counts only
// when the list is made.
bool TBX_F_VPI_ReuseOrCreateList(void*& io_hList, int (*in_pfnClear)(void*), void* (*in_pfnCreate)(int),
                                 int in_iCapacity) {
    if (io_hList != nullptr) {
        in_pfnClear(io_hList);
        return true;
    }
    io_hList = in_pfnCreate(in_iCapacity);
    return io_hList != nullptr;
}

TBX_C_VPI_ListCamera::TBX_C_VPI_ListCamera(int32_t in_iLanguage, const _TBX_S_SYS_CLOCK* in_pClock)
    : m_iLanguage(in_iLanguage) {
    if (in_pClock != nullptr) {
        m_tClock = *in_pClock;
    }
}

int64_t TBX_C_VPI_ListCamera::NowMs() const {
    const int64_t now = TBX_F_SYS_CLOCK_NowMs(&m_tClock);
    // 0 marks the watchdog idle; a clock that reads 0 counts as 1 ms on.
    return now > 0 ? now : 1;
}

// The text is cut into a local buffer before the lock, and it is logged after the lock is
// released, so the mutex is held only for the copy.
void TBX_C_VPI_ListCamera::SetLastErrorText(int in_iCode, const char* in_sText) {
    char text[TBX_D_CAMERA_ERROR_TEXT_SIZE];
    TBX_F_VPI_CopyWholeText(in_sText, text, sizeof text);
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        m_iLastErrorCode = in_iCode;
        memcpy(m_sLastErrorText, text, sizeof text);
    }
    TBX_F_LOG_SR_WriteLogF(2, "[%d]%s", in_iCode, text);
}

// SetLastError takes m_mtxCamera, so the caller must not hold it, since std::mutex does not
// recurse. A connecting camera refuses without further action; a connected one is disconnected
// through TBX_F_MPI_MON_Camera_Disconnect before the connected code is returned; any other state
// answers 0.
int TBX_C_VPI_ListCamera::RefuseConnect(int32_t in_iPrevState) {
    if (in_iPrevState == TBX_D_CAMERA_STATE_CONNECTING) {
        SetLastError(TBX_D_CAMERA_ERR_CONNECTING, "Connecting.", "正在连接.");
        return TBX_D_CAMERA_ERR_CONNECTING;
    }
    if (in_iPrevState == TBX_D_CAMERA_STATE_CONNECTED) {
        SetLastError(TBX_D_CAMERA_ERR_CONNECTED, "Connected.", "连接成功.");
        TBX_F_MPI_MON_Camera_Disconnect();
        return TBX_D_CAMERA_ERR_CONNECTED;
    }
    return 0;
}

// Also takes m_mtxCamera through SetLastError; a refusal of 0 sets no error.
int TBX_C_VPI_ListCamera::Refuse(int in_iRefusal, const char* in_sNoConnEn, const char* in_sNoConnCn,
                                 const char* in_sStateEn, const char* in_sStateCn) {
    if (in_iRefusal == TBX_D_CAMERA_ERR_NOT_CONNECTED) {
        SetLastError(in_iRefusal, in_sNoConnEn, in_sNoConnCn);
    } else if (in_iRefusal != 0) {
        SetLastError(in_iRefusal, in_sStateEn, in_sStateCn);
    }
    return in_iRefusal;
}

void TBX_C_VPI_ListCamera::SetLastError(int in_iCode, const char* in_sEnglish, const char* in_sChinese) {
    // A language of 0 picks the Chinese text, any other value the English one.
    SetLastErrorText(in_iCode, m_iLanguage != 0 ? in_sEnglish : in_sChinese);
}

void TBX_C_VPI_ListCamera::ShowInfo(const char* in_sEnglish, const char* in_sChinese) {
    TBX_F_LOG_SR_ShowInfo(m_iLanguage != 0 ? in_sEnglish : in_sChinese);
}

// Only the handle copy is locked; the list call runs unlocked, relying on the list living as long
// as the camera.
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

// A negative wait with no list yet sleeps 0 ms.
int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_WaitMediaFrame(int in_iFrameKind, int in_iWaitTime) {
    void* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxCamera);
        list = m_hFrameList;
    }
    if (list == nullptr) {
        // Nothing can come before the first connect makes the list: the caller still waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(in_iWaitTime > 0 ? in_iWaitTime : 0));
        return 0;
    }
    return TBX_F_VPI_TOOLS_MFL_WaitFrame(list, in_iFrameKind, in_iWaitTime);
}

// The data and then the record are released with free, so both must come from the malloc family; a
// null frame is ignored.
void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ReleaseFrameData(_TBX_S_MPI_MON_MEDIA_FRAME* in_pFrame) {
    if (in_pFrame != nullptr) {
        free(in_pFrame->pData);
        free(in_pFrame);
    }
}

// These list reads do not wait, so they run under the camera's mutex.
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
    // -1 unless the camera is disconnected, so a cause left over from an earlier drop is hidden
    // once a camera reconnects.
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

// Copies at most in_iLen - 1 bytes and always ends the text, so an in_iLen of 1 gives an empty
// string; the code is returned even without a buffer.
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

// Resetting the mark and the first-frame flag whenever the camera is not playing makes each play
// start arm the watchdog afresh. Example with a first limit of 10 s and a gap limit of 5 s: a play
// start marks 1000 ms; with no frame, at 11000 ms the gap of 10000 is not below the 10000 limit,
// so it fires; had a frame come at 3000 ms, the limit would be 5000 and it would fire at 8000 ms.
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
    // Clearing the mark makes it fire only once; the first-frame flag is cleared on the next call,
    // which finds the play state stopped.
    m_iCameraState = TBX_D_CAMERA_STATE_DISCONNECTED;
    m_iDisCause = TBX_D_CAMERA_DISCAUSE_NO_MEDIA;
    m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
    m_llLastMediaMs = 0;
    return true;
}

// The caller holds m_mtxCamera. The byte capacity is set again on each connect, for a kept list
// too; on 2 the frame list stays made and readied.
int TBX_C_VPI_ListCamera::ReadyListsLocked(int in_iFrameCapacity, int in_iAlarmCapacity) {
    if (!TBX_F_VPI_ReuseOrCreateList(m_hFrameList, &TBX_F_VPI_TOOLS_MFL_ClearListData,
                                     &TBX_F_VPI_TOOLS_MFL_CreateFrameList, in_iFrameCapacity)) {
        return 1;
    }
    TBX_F_VPI_TOOLS_MFL_SetByteCapacity(m_hFrameList, TBX_D_VPI_TOOLS_MFL_CAMERA_BYTE_CAPACITY);
    if (!TBX_F_VPI_ReuseOrCreateList(m_hAlarmList, &TBX_F_VPI_TOOLS_AL_ClearListData,
                                     &TBX_F_VPI_TOOLS_AL_CreateAlarmList, in_iAlarmCapacity)) {
        return 2;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The interface's default bodies

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK,
                                                                       void*, void*) {}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SetRealMediaTransMode(int) {}

// The two-argument play is virtual, so this runs the camera's own start and sets the callback only
// after that start returns 0.
int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind,
                                                    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                                    void* in_pUser) {
    const int code = TBX_F_MPI_MON_Camera_Play(in_iStreamNo, in_iMediaKind);
    if (code == 0) {
        TBX_F_MPI_MON_Camera_SetMediaStreamCallback(in_pfnCallback, in_pUser);
    }
    return code;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_StartPlayFile(
    _TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind,
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback, void* in_pUser) {
    const int code = TBX_F_MPI_MON_Camera_StartPlayFile(in_pFile, in_iMediaKind);
    if (code == 0) {
        TBX_F_MPI_MON_Camera_SetMediaStreamCallback(in_pfnCallback, in_pUser);
    }
    return code;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(_TBX_S_TD_DATE_TIME*,
                                                                       _TBX_S_TD_DATE_TIME*, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SendP2PPortData(unsigned char*, int, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_OnlyIFrame(int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_RequForceIFrame() {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SwitchChannel(int, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_QueryChannelStreamNo(int*, int*) {
    return 9;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetVideoQualityCapList(
    _TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SetVideoQualityLevel(int) {
    return 0;
}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SearchColl_Release(void* in_hList) {
    TBX_F_TOOLS_LIST_ReleaseList(in_hList);
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(void* in_hList) {
    return TBX_F_TOOLS_LIST_MoveFirst(in_hList);
}

// Copies a whole _TBX_S_MPI_MON_REC_FILE out of each node, so the search list's nodes must hold
// that record; 0 ends the walk.
int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(void* in_hList,
                                                                         _TBX_S_MPI_MON_REC_FILE* out_pFile) {
    return TBX_F_VPI_NextListEntry(in_hList, out_pFile);
}

void* TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_QueryFile(int, int, int, int, const unsigned char*, int,
                                                           _TBX_S_TD_DATE_TIME*, _TBX_S_TD_DATE_TIME*) {
    return nullptr;
}

void* TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_QueryFileTimeRange(int, int, int, int, const unsigned char*,
                                                                    int, _TBX_S_TD_DATE_TIME*,
                                                                    _TBX_S_TD_DATE_TIME*) {
    return nullptr;
}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_FileList_Release(void*) {}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_FileList_MoveFirst(void*) {
    return 1;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_FileList_GetNextFile(void*, _TBX_S_MON_FILE_HEAD_INFO*) {
    return 1;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(void*, _TBX_S_MON_FILE_RANGE_INFO*) {
    return 1;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetConfig(int, unsigned char**, int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetConfig(int, const unsigned char*, int, unsigned char**,
                                                         int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SetConfig(int, const unsigned char*, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetDefConfig(int, int, unsigned char**, int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ImportConfig(const unsigned char*, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ExportConfig(unsigned char**, int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ComOpen(int, int, int, int, int, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ComClose(int, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ComSendData(int, int, const unsigned char*, int) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_AddUser(const char*, const char*, uint32_t, int,
                                                       const uint32_t*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_DeleteUser(const char*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_GetUserPop(const char*, uint32_t*, int*, uint32_t*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SetUserPop(const char*, uint32_t, int, const uint32_t*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_CallCustomFunc(int, const unsigned char*, int, unsigned char**,
                                                              int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_QueryAbility(int, unsigned char**, int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_TimerSnapshot(int, unsigned char**, int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_DevReboot() {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_DevClose() {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t*, uint32_t*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_RequestUpgrade(uint16_t, uint16_t, int, uint32_t*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t, int*) {
    return 0;
}

int TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t, const unsigned char*, int) {
    return 0;
}

void TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_ReleaseBuf(unsigned char*) {}
