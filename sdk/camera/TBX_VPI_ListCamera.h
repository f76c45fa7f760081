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

    using TBX_I_MPI_MON_Camera::TBX_F_MPI_MON_Camera_Play;
    using TBX_I_MPI_MON_Camera::TBX_F_MPI_MON_Camera_StartPlayFile;
    // The rest of the interface, for a camera to override what it offers. The record search
    // list and the play starts with a media callback (the start, then the callback once it
    // succeeded) are what both cameras do. The other bodies are the answers of a camera that
    // does not offer the operation, as the stream server: nothing done, and 0 (accepted), null
    // for the file queries, 1 for the file list's steps, 9 for the channel query.
    void TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK in_pfnCallback,
                                                     void* in_pUser, void* in_pUser2) override;
    void TBX_F_MPI_MON_Camera_SetRealMediaTransMode(int in_iMode) override;
    void TBX_F_MPI_MON_Camera_SearchColl_Release(void* in_hList) override;
    int TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(void* in_hList) override;
    int TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(void* in_hList,
                                                       _TBX_S_MPI_MON_REC_FILE* out_pFile) override;
    void* TBX_F_MPI_MON_Camera_QueryFile(int in_iParam1, int in_iParam2, int in_iParam3, int in_iParam4,
                                         const unsigned char* in_pData, int in_iDataLen,
                                         _TBX_S_TD_DATE_TIME* in_pStartTime,
                                         _TBX_S_TD_DATE_TIME* in_pEndTime) override;
    void* TBX_F_MPI_MON_Camera_QueryFileTimeRange(int in_iParam1, int in_iParam2, int in_iParam3,
                                                  int in_iParam4, const unsigned char* in_pData,
                                                  int in_iDataLen, _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                  _TBX_S_TD_DATE_TIME* in_pEndTime) override;
    void TBX_F_MPI_MON_Camera_FileList_Release(void* in_hList) override;
    int TBX_F_MPI_MON_Camera_FileList_MoveFirst(void* in_hList) override;
    int TBX_F_MPI_MON_Camera_FileList_GetNextFile(void* in_hList,
                                                  _TBX_S_MON_FILE_HEAD_INFO* out_pFile) override;
    int TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(void* in_hList,
                                                       _TBX_S_MON_FILE_RANGE_INFO* out_pRange) override;
    int TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind,
                                  TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                  void* in_pUser) override;
    int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind,
                                           TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                           void* in_pUser) override;
    int TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                     _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                     int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_SendP2PPortData(unsigned char* in_pData, int in_iDataLen,
                                             int in_iTimeout) override;
    int TBX_F_MPI_MON_Camera_OnlyIFrame(int in_iFlag) override;
    int TBX_F_MPI_MON_Camera_RequForceIFrame() override;
    int TBX_F_MPI_MON_Camera_SwitchChannel(int in_iChannel, int in_iStreamNo) override;
    int TBX_F_MPI_MON_Camera_QueryChannelStreamNo(int* out_piChannel, int* out_piStreamNo) override;
    int
    TBX_F_MPI_MON_Camera_GetVideoQualityCapList(_TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* out_pList) override;
    int TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* out_piLevel) override;
    int TBX_F_MPI_MON_Camera_SetVideoQualityLevel(int in_iLevel) override;
    int TBX_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t in_dwDownId) override;
    int TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, unsigned char** out_ppData,
                                       int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, const unsigned char* in_pData, int in_iDataLen,
                                       unsigned char** out_ppData, int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_SetConfig(int in_iCfgType, const unsigned char* in_pData,
                                       int in_iDataLen) override;
    int TBX_F_MPI_MON_Camera_GetDefConfig(int in_iCfgType, int in_iSubType, unsigned char** out_ppData,
                                          int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_ImportConfig(const unsigned char* in_pData, int in_iDataLen) override;
    int TBX_F_MPI_MON_Camera_ExportConfig(unsigned char** out_ppData, int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_ComOpen(int in_iParam1, int in_iParam2, int in_iParam3, int in_iParam4,
                                     int in_iParam5, int in_iParam6) override;
    int TBX_F_MPI_MON_Camera_ComClose(int in_iParam1, int in_iParam2) override;
    int TBX_F_MPI_MON_Camera_ComSendData(int in_iParam1, int in_iParam2, const unsigned char* in_pData,
                                         int in_iDataLen) override;
    int TBX_F_MPI_MON_Camera_AddUser(const char* in_sUserName, const char* in_sUserPwd,
                                     uint32_t in_dwRightWord, int in_iRightNum,
                                     const uint32_t* in_pdwRights) override;
    int TBX_F_MPI_MON_Camera_DeleteUser(const char* in_sUserName) override;
    int TBX_F_MPI_MON_Camera_GetUserPop(const char* in_sUserName, uint32_t* out_pdwRightWord,
                                        int* out_piRightNum, uint32_t* out_pdwRights) override;
    int TBX_F_MPI_MON_Camera_SetUserPop(const char* in_sUserName, uint32_t in_dwRightWord, int in_iRightNum,
                                        const uint32_t* in_pdwRights) override;
    int TBX_F_MPI_MON_Camera_CallCustomFunc(int in_iFuncId, const unsigned char* in_pData, int in_iDataLen,
                                            unsigned char** out_ppData, int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_QueryAbility(int in_iAbilityType, unsigned char** out_ppData,
                                          int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_TimerSnapshot(int in_iChannel, unsigned char** out_ppData,
                                           int* out_piDataLen) override;
    int TBX_F_MPI_MON_Camera_DevReboot() override;
    int TBX_F_MPI_MON_Camera_DevClose() override;
    int TBX_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* out_pusVersion, uint32_t* out_pdwInfo) override;
    int TBX_F_MPI_MON_Camera_RequestUpgrade(uint16_t in_usParam1, uint16_t in_usParam2, int in_iParam3,
                                            uint32_t* out_pdwUpgradeId) override;
    int TBX_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t in_dwUpgradeId, int* out_piProgress) override;
    int TBX_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t in_dwUpgradeId, const unsigned char* in_pData,
                                                 int in_iDataLen) override;
    void TBX_F_MPI_MON_Camera_ReleaseBuf(unsigned char* in_pBuf) override;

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
