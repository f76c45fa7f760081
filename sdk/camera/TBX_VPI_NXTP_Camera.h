// The NXTP camera: the camera of every device reached through the protocol bus (direct IP,
// LAN and P2P devices).
//
// It never touches the network. Each operation becomes one order to the device protocol
// module of the camera's vendor, sent through the bus's synchronous request layer, and the
// module's answer or refusal becomes the operation's result. Media frames, alarms, port
// data, download data and states and disconnect notices come back through the five
// callbacks the camera registers with the layer (on the bus thread).
//
// Locks: the layer holds its mutex while it calls the media, alarm, state and port
// callbacks; they take the camera's own mutex (m_mtxCamera) briefly, and the frame and
// alarm lists take theirs. The timer callback (the media watchdog) runs without the
// layer's mutex and takes only the camera's. No operation holds the camera's mutex while
// it calls into the layer, so deleting the registration (which waits for a running timer
// callback) can never wait on a callback that waits on the camera.
#pragma once

#include "TBX_MPI_MON_Camera.h"
#include "TBX_VPI_ListCamera.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Capacities of the camera's lists.
#define TBX_D_VPI_NXTP_FRAME_LIST_CAPACITY 1024
#define TBX_D_VPI_NXTP_ALARM_LIST_CAPACITY 1000
#define TBX_D_VPI_NXTP_P2PPORT_LIST_CAPACITY 1000
#define TBX_D_VPI_NXTP_DOWN_LIST_CAPACITY 4096
#define TBX_D_VPI_NXTP_DOWN_SLOT_NUM 4

// Order time-outs that do not follow the camera's order timeout (ms).
#define TBX_D_VPI_NXTP_CONNECT_TIMEOUT 30000
#define TBX_D_VPI_NXTP_DISCONNECT_TIMEOUT 32000
#define TBX_D_VPI_NXTP_PLAY_CTRL_TIMEOUT 30000

// Media watchdog limits (s): before the first frame after a play start, and between frames.
#define TBX_D_VPI_NXTP_FIRST_MEDIA_LIMIT 30
#define TBX_D_VPI_NXTP_MEDIA_GAP_LIMIT 15

// The path of a device as ORDER_CAMERA_QUERY_CONN_MODE reports it: 1 through the device's
// cloud connection, 2 the same with the media relayed, 3 direct TCP or the LAN broadcast
// channel.
#define TBX_D_VPI_NXTP_PATH_CLOUD 1
#define TBX_D_VPI_NXTP_PATH_CLOUD_RELAYED 2
#define TBX_D_VPI_NXTP_PATH_DIRECT 3

// How long Play waits for the path of a cloud device (ms). Modules answer the query from
// what they keep, at once; one that leaves it unanswered is not asked again until the
// next connect, so a play start never waits on it for an order timeout.
#define TBX_D_VPI_NXTP_PATH_QUERY_TIMEOUT 2000

// The vendor client flag 1 that keeps the asked stream on relayed paths.
#define TBX_D_VPI_NXTP_KEEP_STREAM_FLAG "vrql"

// Record search: most pages asked of one device in one search.
#define TBX_D_VPI_NXTP_SEARCH_PAGE_MAX 256
// Vendors whose record search answers at most this many entries a page and is asked again.
#define TBX_D_VPI_NXTP_SEARCH_PAGE_SIZE 64
// Talk orders wait this long (ms); talk audio and port data are put with this timeout.
#define TBX_D_VPI_NXTP_TALK_TIMEOUT 30000
#define TBX_D_VPI_NXTP_VOICE_SEND_TIMEOUT 1000

// Texts of one operation (TBX_VPI_NXTP_CameraOps.h).
struct _TBX_S_VPI_NXTP_OP_TEXTS;

// One download of a recorded file.
typedef struct _TBX_S_VPI_NXTP_DOWN_WORK_DATA {
    uint16_t usSlot;
    uint16_t usRandom;
    uint32_t dwDownId; // the module's id
    void* hFrameList;
    int32_t iDownState;
    int32_t iDownPercent;
} _TBX_S_VPI_NXTP_DOWN_WORK_DATA;

// The camera code and text of a module's refusal (a non-zero order result): the failure
// table. out_sText gets the text in the language (0 Chinese, else English), at most
// in_iTextSize - 1 bytes and a zero. The code.
int TBX_F_VPI_NXTP_TransOrderResult(uint32_t in_dwResult, int in_iLanguage, char* out_sText,
                                    int in_iTextSize);

// The five callbacks an NXTP camera registers with the synchronous layer (user = the
// camera), called on the bus thread.
void TBX_F_VPI_NXTP_SYN_CameraMediaDataCallback(void* in_pUser, uint32_t in_dwCameraConnId, int in_iKind,
                                                uint32_t in_dwDownId, _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                                unsigned char* in_pData, int in_iDataLen);
void TBX_F_VPI_NXTP_SYN_CameraAlarmDataCallback(void* in_pUser, uint32_t in_dwCameraConnId,
                                                unsigned char* in_pRecord, int in_iRecordLen);
void TBX_F_VPI_NXTP_SYN_CameraP2pPortDataCallback(void* in_pUser, uint32_t in_dwCameraConnId,
                                                  unsigned char* in_pData, int in_iDataLen);
// The media watchdog, once a second.
void TBX_F_VPI_NXTP_SYN_CameraTimerCallback(void* in_pUser, uint32_t in_dwCameraConnId);
void TBX_F_VPI_NXTP_SYN_CameraStateNotifyCallback(void* in_pUser, uint32_t in_dwCameraConnId, int in_iKind,
                                                  uint32_t in_dwDownId, int in_iValue, char* in_sText);

class TBX_C_VPI_NXTP_Camera final : public TBX_C_VPI_ListCamera {
  public:
    // The media timeout is not used (the gap limit is always 15 s). in_pClock (copied)
    // times the media watchdog; null is the system's monotonic clock.
    TBX_C_VPI_NXTP_Camera(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSyn, const char* in_sDevKey,
                          uint32_t in_dwVendorId, const char* in_sVendorClientFlag1,
                          const char* in_sVendorClientFlag2, const char* in_sVendorClientFlag3,
                          int32_t in_iVendorClientNum, const char* in_sConnParam, int32_t in_iLanguage,
                          int32_t in_iOrderTimeout, int32_t in_iMediaTimeout,
                          const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
    // Disconnects, then frees the lists and the download slots.
    ~TBX_C_VPI_NXTP_Camera();

    // The SDK client flag sent in the connect order (0 until set).
    void TBX_F_VPI_NXTP_SetClientFlag(int32_t in_iClientFlag);

    // The play starts with a media callback are the base's.
    using TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_Play;
    using TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_StartPlayFile;

    int TBX_F_MPI_MON_Camera_Connect(int in_iTimeout) override;
    void TBX_F_MPI_MON_Camera_Disconnect() override;
    int TBX_F_MPI_MON_Camera_GetDevConnectMode(int* out_piMode) override;
    void TBX_F_MPI_MON_Camera_SetMediaStreamCallback(TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                                     void* in_pUser) override;
    void TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK in_pfnCallback,
                                                     void* in_pUser, void* in_pUser2) override;
    void TBX_F_MPI_MON_Camera_SetRealMediaTransMode(int in_iMode) override;

    void* TBX_F_MPI_MON_Camera_SearchRecFileFromDev(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                    _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                    uint32_t in_dwFileTypeMask) override;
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

    int TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iTimeSectFlag,
                                           _TBX_S_TD_DATE_TIME* in_pStartTime,
                                           _TBX_S_TD_DATE_TIME* in_pEndTime, int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                     _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                     int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_Stop() override;
    int TBX_F_MPI_MON_Camera_PlayControl(int in_iCtrlCode, int in_iValue) override;

    int TBX_F_MPI_MON_Camera_StartTalk(int in_iAudioCodecId, int in_iBitsPerSample,
                                       int in_iSampleRate) override;
    void TBX_F_MPI_MON_Camera_StopTalk() override;
    int TBX_F_MPI_MON_Camera_SendVocData(uint32_t in_dwTimestamp, unsigned char* in_pData, int in_iDataLen,
                                         int in_iTimeout) override;
    int TBX_F_MPI_MON_Camera_SendP2PPortData(unsigned char* in_pData, int in_iDataLen,
                                             int in_iTimeout) override;
    int TBX_F_MPI_MON_Camera_CtrlMediaStream(int in_iOnOff, int in_iMedia) override;
    int TBX_F_MPI_MON_Camera_OnlyIFrame(int in_iFlag) override;
    int TBX_F_MPI_MON_Camera_RequForceIFrame() override;
    int TBX_F_MPI_MON_Camera_SwitchChannel(int in_iChannel, int in_iStreamNo) override;
    int TBX_F_MPI_MON_Camera_QueryChannelStreamNo(int* out_piChannel, int* out_piStreamNo) override;
    int
    TBX_F_MPI_MON_Camera_GetVideoQualityCapList(_TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* out_pList) override;
    int TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* out_piLevel) override;
    int TBX_F_MPI_MON_Camera_SetVideoQualityLevel(int in_iLevel) override;

    int TBX_F_MPI_MON_Camera_PtzControl(int in_iPtzCmd, uint32_t in_dwParam1, uint32_t in_dwParam2,
                                        uint32_t in_dwParam3) override;
    int TBX_F_MPI_MON_Camera_StartRecord() override;
    int TBX_F_MPI_MON_Camera_StopRecord() override;
    int TBX_F_MPI_MON_Camera_CheckRecordState() override;
    int TBX_F_MPI_MON_Camera_StartGetAlarmInfo() override;
    int TBX_F_MPI_MON_Camera_StopGetAlarmInfo() override;

    int TBX_F_MPI_MON_Camera_RecFile_StartDown(const char* in_sFileName, int in_iTimeSectFlag,
                                               _TBX_S_TD_DATE_TIME* in_pStartTime,
                                               _TBX_S_TD_DATE_TIME* in_pEndTime,
                                               uint32_t* out_pdwDownId) override;
    void TBX_F_MPI_MON_Camera_RecFile_StopDown(uint32_t in_dwDownId) override;
    int TBX_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t in_dwDownId) override;
    int TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t in_dwDownId) override;
    _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t in_dwDownId,
                                                                              int in_iWaitTime) override;

    int TBX_F_MPI_MON_Camera_ModifyDevPwd(const char* in_sUserName, const char* in_sOldPwd,
                                          const char* in_sNewPwd) override;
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

    // Not in the interface: the device's public address and the port data for the
    // port-mapping server.
    int TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(unsigned char** out_ppData, int* out_piDataLen);
    _TBX_S_MPI_MON_P2PPORT_DATA* TBX_F_MPI_MON_Camera_GetP2pPortData(int in_iWaitTime);
    void TBX_F_MPI_MON_Camera_ReleaseP2pPortBuf(_TBX_S_MPI_MON_P2PPORT_DATA* in_pData);

    friend void TBX_F_VPI_NXTP_SYN_CameraMediaDataCallback(void* in_pUser, uint32_t in_dwCameraConnId,
                                                           int in_iKind, uint32_t in_dwDownId,
                                                           _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                                           unsigned char* in_pData, int in_iDataLen);
    friend void TBX_F_VPI_NXTP_SYN_CameraAlarmDataCallback(void* in_pUser, uint32_t in_dwCameraConnId,
                                                           unsigned char* in_pRecord, int in_iRecordLen);
    friend void TBX_F_VPI_NXTP_SYN_CameraP2pPortDataCallback(void* in_pUser, uint32_t in_dwCameraConnId,
                                                             unsigned char* in_pData, int in_iDataLen);
    friend void TBX_F_VPI_NXTP_SYN_CameraTimerCallback(void* in_pUser, uint32_t in_dwCameraConnId);
    friend void TBX_F_VPI_NXTP_SYN_CameraStateNotifyCallback(void* in_pUser, uint32_t in_dwCameraConnId,
                                                             int in_iKind, uint32_t in_dwDownId,
                                                             int in_iValue, char* in_sText);

  private:
    // Result of an order (call failure 6, a refusal through the failure table, else 0),
    // last error set on failure.
    int OrderResult(int in_iRet, uint32_t in_dwResult, const char* in_sNameEn, const char* in_sNameCn);
    // Sends one order with a body and waits for its answer; the reply (may be null) goes
    // to io_pReply when given, else it is freed.
    int CallOrder(int32_t in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen, int32_t in_iTimeout,
                  uint32_t* out_pdwResult, unsigned char** out_ppReply, int32_t* out_piReplyLen);
    bool NotConnectedLocked() const;
    // The path the connection string already names (TBX_D_VPI_NXTP_PATH_DIRECT for a
    // device without cloud id or behind the broadcast address), else 0.
    int KnownPath() const;
    // GetDevConnectMode with the query's timeout; *out_piCallRet gets the layer's return.
    int QueryPath(int* out_piMode, int32_t in_iTimeout, int* out_piCallRet);
    void RunMediaWatchdog();

    // What an operation needs of the play state.
    enum class PlayNeed { kAny, kStarted, kStopped, kPlaying };
    // 0 when connected and the play state is as needed, 1 when not connected, 2 when the play
    // state does not fit; no last error set.
    int Gate(PlayNeed in_eNeed, uint32_t* out_pdwConnId);
    // 0 when connected (and playing, when asked), else 107 or 109; no last error set.
    int Ready(bool in_bNeedPlay, uint32_t* out_pdwConnId);
    // The gate's answer as 0, 107 (not connected) or in_iStateCode, with the refusal's last
    // error set from the texts' no-connect or no-play form.
    int Admit(PlayNeed in_eNeed, int in_iStateCode, const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts,
              uint32_t* out_pdwConnId);
    // An operation of the common pattern: the state checks with the operation's texts, the
    // connection id written over the body's first word, the order, its result; the success
    // log. The reply goes to out_ppReply when given (freed with TBX_F_NXTP_SYN_ReleaseDataBuf).
    int PatternOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen, bool in_bNeedPlay,
                     const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts, unsigned char** out_ppReply,
                     int32_t* out_piReplyLen, int32_t in_iTimeout = 0);
    // PatternOrder without a reply, with the operation's success log.
    int PlainOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen, bool in_bNeedPlay,
                   const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts);
    // The plain call (in_bReplyCopy false) or the reply copy (true: the reply must be as
    // long as the body and is copied back over it).
    int GenericOrder(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen,
                     const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts, bool in_bReplyCopy);
    // An operation of the table (TBX_VPI_NXTP_CameraOps.h) in its form: the body written, the
    // order sent and waited for; for the reply form the reply, copied back over the body, read
    // into *out_pAnswer.
    template <typename TBody, typename TAnswer = TBody>
    int RunOp(int in_iOp, const TBody& in_tBody, TAnswer* out_pAnswer = nullptr);
    // RunOp of a body already in its byte form, the reply form without the reading.
    int RunOpBytes(int in_iOp, unsigned char* io_pBody, int in_iBodyLen);
    // Copies a reply's data into a new buffer for the caller (null and 0 for no data).
    bool CopyOut(const unsigned char* in_pData, int in_iLen, unsigned char** out_ppData, int* out_piDataLen);
    // Connection and play checks, then the order. A start that lacks one of its times is
    // refused after those checks: last error 12 with the texts given, result 108.
    int StartPlayback(int32_t in_iOrderCode, const unsigned char* in_pBody, int in_iBodyLen,
                      const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts, bool in_bTimeMissing,
                      const char* in_sTimeMissingEn, const char* in_sTimeMissingCn);
    void* QueryFiles(int32_t in_iOrderCode, int in_iParam1, int in_iParam2, int in_iParam3, int in_iParam4,
                     const unsigned char* in_pData, int in_iDataLen, _TBX_S_TD_DATE_TIME* in_pStartTime,
                     _TBX_S_TD_DATE_TIME* in_pEndTime);
    // A quality query: the order with a zero body of in_iBodyLen bytes, its answer (as long as
    // the body) read into *out_pAnswer; 0, else the small quality result code.
    template <typename T>
    int QualityAnswer(int32_t in_iOrderCode, int in_iBodyLen, const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts,
                      T* out_pAnswer);
    int ConfigOut(int32_t in_iOrderCode, unsigned char* io_pBody, int in_iBodyLen, int in_iPrefix,
                  const _TBX_S_VPI_NXTP_OP_TEXTS& in_tTexts, const char* in_sShortText,
                  const char* in_sCopyText, unsigned char** out_ppData, int* out_piDataLen);

    _TBX_S_NXTP_SYN_MODULE_DATA* m_hNxtpSyn;
    char m_sDevKey[TBX_D_CAMERA_DEV_ID_SIZE] = {};
    uint32_t m_dwNxtpVendorId;
    char m_sNxtpConnParam[TBX_D_CAMERA_CONN_PARAM_SIZE] = {};
    char m_sVendorClientFlag1[32] = {};
    char m_sVendorClientFlag2[32] = {};
    char m_sVendorClientFlag3[1024] = {};
    int32_t m_iVendorClientNum;
    void* m_hP2pPortList = nullptr;
    _TBX_S_VPI_NXTP_DOWN_WORK_DATA* m_pDownWork[TBX_D_VPI_NXTP_DOWN_SLOT_NUM] = {};
    // A module may send a download's first frames and states as soon as it has answered the
    // start, before the caller has its slot: while a start is under way they are kept here
    // and handed to the slot made for their id (the rest are dropped when no start is left).
    struct EarlyDownEvent {
        uint32_t dwDownId;
        int32_t iKind; // 0 frame, else the state kind
        int32_t iValue;
        _TBX_S_MON_MEDIA_FRAME_HEAD tHead;
        std::vector<unsigned char> data;
    };
    int32_t m_iDownStarting = 0;
    std::vector<EarlyDownEvent> m_tEarlyDown;
    uint32_t m_dwCameraConnId = 0;
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK m_pfnMediaCallback = nullptr;
    void* m_pMediaUser = nullptr;
    TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK m_pfnP2pPortCallback = nullptr;
    void* m_pP2pPortUser = nullptr;
    void* m_pP2pPortUser2 = nullptr;
    int32_t m_iTalkAudioCodecId = 0;
    int32_t m_iTalkBitsPerSample = 0;
    int32_t m_iTalkSampleRate = 0;
    int32_t m_iOrderTimeout;
    int32_t m_iMediaGapLimit = TBX_D_VPI_NXTP_MEDIA_GAP_LIMIT;

    int32_t m_iClientFlag = 0;
    int32_t m_iKnownPath = 0;      // KnownPath() of the connection string
    int32_t m_iPathUnanswered = 0; // the module left Play's path query unanswered
    // Frames since the open or playback order went out, and the time of the last: a device
    // may send before the order's answer is taken, and those frames count for the watchdog.
    uint32_t m_dwOrderFrames = 0;
    int64_t m_llOrderFrameMs = 0;
};
