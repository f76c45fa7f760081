// The camera interface of the SDK and its factory.
//
// A camera is the SDK's handle on one video channel of one device. Hosts make one with a
// factory function, drive it through the operations of TBX_I_MPI_MON_Camera (connect,
// live view, playback, talk, PTZ, record search, download, configuration, frame access)
// and give it back to TBX_F_MPI_MON_DestroyCamera. Two classes implement the interface:
// the NXTP camera (TBX_VPI_NXTP_Camera.h), which speaks to the device protocol modules
// through the protocol bus, and the stream-server (NSPB) camera for connect modes 1 and 3.
//
// The interface has no virtual destructor: a camera is destroyed only by the factory's
// destroy functions, which pick the class by the stored connect mode.
//
// Operations never throw. Each returns its result and keeps a code and a text as the
// camera's last error (TBX_F_MPI_MON_Camera_GetLastError); the text is in the language the
// camera was made with (0 Chinese, any other value English) and is also logged as
// "[code]text". Connection strings and credentials never appear in these texts or logs.
//
// Threads: operations run on the caller's thread and block while an order is outstanding.
// Media, alarm and port data come in on another thread (the bus thread for NXTP cameras);
// user callbacks installed on a camera run there and must return quickly. A camera must not
// be destroyed while another thread is inside one of its operations.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_PVM_OrderBody.h"       // record-file, file-head and quality-level records
#include "TBX_VPI_TOOLS_AlarmList.h" // alarm and port-data records, the date-time record

#include <cstdint>

struct _TBX_S_MPI_MON_CLIENT_DATA;
struct _TBX_S_VP_COM_SERVER_DATA;

// Device connect modes (TBX_D_DEV_CONN_MODE).
#define TBX_D_DEV_CONN_MODE_DIRECT_IP 0
#define TBX_D_DEV_CONN_MODE_STREAM_SERVER 1
#define TBX_D_DEV_CONN_MODE_P2P 2
#define TBX_D_DEV_CONN_MODE_CLOUD_STREAM 3
// Modes 1 and 3 (bit 1 of the mode ignored) are served by a stream server.
#define TBX_D_DEV_CONN_MODE_IS_STREAM_SERVER(m) (((m) | 2) == 3)

// Camera states (TBX_D_CAMERA_STATE).
#define TBX_D_CAMERA_STATE_NOT_CONNECTED 0
#define TBX_D_CAMERA_STATE_CONNECTING 1
#define TBX_D_CAMERA_STATE_CONNECTED 2
#define TBX_D_CAMERA_STATE_DISCONNECTED 3

// Disconnect causes (TBX_D_CAMERA_DISCAUSE), valid in state 3.
#define TBX_D_CAMERA_DISCAUSE_PLATFORM_CLOSED 1
#define TBX_D_CAMERA_DISCAUSE_NO_MEDIA 6
#define TBX_D_CAMERA_DISCAUSE_DEV_CONN_LOST 7

// Play types (TBX_D_CAMERA_PLAY_STATE) and play states.
#define TBX_D_CAMERA_PLAY_TYPE_LIVE 0
#define TBX_D_CAMERA_PLAY_TYPE_RECORD 1
#define TBX_D_CAMERA_PLAY_STATE_STOPPED 0
#define TBX_D_CAMERA_PLAY_STATE_PLAYING 1
#define TBX_D_CAMERA_PLAY_STATE_PAUSED 2

// Media kinds of Play and StartPlayFile.
#define TBX_D_CAMERA_MEDIA_KIND_ALL 0
#define TBX_D_CAMERA_MEDIA_KIND_VIDEO 1
#define TBX_D_CAMERA_MEDIA_KIND_AUDIO 2

// Camera error codes: results and last-error codes of the operations. A device's refusal
// is translated into a code of its own (TBX_F_VPI_NXTP_TransOrderResult).
#define TBX_D_CAMERA_ERR_SUCCESS 0
#define TBX_D_CAMERA_ERR_MEMORY 1          // allocation, or a request without reply not sent
#define TBX_D_CAMERA_ERR_CONNECT_SERVER 2  // stream server not reached
#define TBX_D_CAMERA_ERR_CREATE 4          // registration, a list or a result list not made
#define TBX_D_CAMERA_ERR_FILL_LIST 5       // a result list not filled
#define TBX_D_CAMERA_ERR_CALL 6            // the request did not get through
#define TBX_D_CAMERA_ERR_REFUSED 7         // refused with a number of the device's or server's own
#define TBX_D_CAMERA_ERR_OTHER 9           // short reply, copy failure, other failure
#define TBX_D_CAMERA_ERR_SEND_VOICE 10     // talk audio not sent
#define TBX_D_CAMERA_ERR_PARAM 12          // bad argument
#define TBX_D_CAMERA_ERR_REPLY_SIZE 19     // a reply of the wrong size
#define TBX_D_CAMERA_ERR_CONNECTING 104    // Connect while connecting
#define TBX_D_CAMERA_ERR_CONNECTED 105     // Connect while connected
#define TBX_D_CAMERA_ERR_NOT_CONNECTED 107 // not connected, or what is needed is not open
#define TBX_D_CAMERA_ERR_PLAYING 108       // already playing
#define TBX_D_CAMERA_ERR_NOT_PLAYING 109   // not playing
// The code a device's "not supported" refusal gives; also the answer of the operations
// this camera does not carry out.
#define TBX_D_CAMERA_ERR_NOT_SUPPORTED 141

// Sizes of the base's texts.
#define TBX_D_CAMERA_DEV_ID_SIZE 32
#define TBX_D_CAMERA_CONN_PARAM_SIZE 1024
#define TBX_D_CAMERA_ERROR_TEXT_SIZE 512

// Callbacks a host installs on a camera (called on the camera's receiving thread).
typedef void (*TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK)(void* in_pUser, _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                                      unsigned char* in_pData, int in_iDataLen);
typedef void (*TBX_PFN_MPI_MON_ALARM_CALLBACK)(void* in_pUser, _TBX_S_MPI_MON_ALARM_HEAD* in_pHead,
                                               unsigned char* in_pData, int in_iDataLen);
typedef void (*TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK)(void* in_pUser, void* in_pUser2,
                                                      unsigned char* in_pData, int in_iDataLen);

class TBX_I_MPI_MON_Camera {
  public:
    // ---- Data both classes fill and outside code reads -------------------------------
    int32_t m_iDevConnMode = 0; // TBX_D_DEV_CONN_MODE
    uint32_t m_dwVendorId = 0;  // after the client's vendor translation
    _TBX_S_MPI_MON_CLIENT_DATA* m_hMonClient = nullptr;
    _TBX_S_VP_COM_SERVER_DATA* m_hTransWork = nullptr; // the client's platform transactions
    char m_sDevId[TBX_D_CAMERA_DEV_ID_SIZE] = {};
    char m_sConnParam[TBX_D_CAMERA_CONN_PARAM_SIZE] = {};
    int32_t m_iRealMediaTransMode = 0;
    int32_t m_iCameraState = TBX_D_CAMERA_STATE_NOT_CONNECTED;
    int32_t m_iDisCause = 0;
    int32_t m_iPlayType = TBX_D_CAMERA_PLAY_TYPE_LIVE;
    int32_t m_iPlayState = TBX_D_CAMERA_PLAY_STATE_STOPPED;
    int32_t m_iTalkFlag = 0;
    int32_t m_iLastErrorCode = 0;
    char m_sLastErrorText[TBX_D_CAMERA_ERROR_TEXT_SIZE] = {};
    _TBX_S_MON_MEDIA_FRAME_HEAD m_tWorkHead = {};

    // ---- Operations, in slot order ----------------------------------------------------
    // 1-11: connection, state, last error, callbacks.
    virtual int TBX_F_MPI_MON_Camera_Connect(int in_iTimeout) = 0;
    virtual void TBX_F_MPI_MON_Camera_Disconnect() = 0;
    virtual int TBX_F_MPI_MON_Camera_GetState() = 0;
    // The cause in state 3, else -1.
    virtual int TBX_F_MPI_MON_Camera_GetDisconnectCause() = 0;
    virtual int TBX_F_MPI_MON_Camera_GetPlayType() = 0;
    virtual int TBX_F_MPI_MON_Camera_GetPlayState() = 0;
    // Copies at most in_iLen - 1 characters of the text and a zero; the code.
    virtual int TBX_F_MPI_MON_Camera_GetLastError(int in_iLen, char* out_sText) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetDevConnectMode(int* out_piMode) = 0;
    // A null callback sends frames to the frame list again.
    virtual void
    TBX_F_MPI_MON_Camera_SetMediaStreamCallback(TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                                void* in_pUser) = 0;
    virtual void
    TBX_F_MPI_MON_Camera_SetP2pPortDataCallback(TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK in_pfnCallback,
                                                void* in_pUser, void* in_pUser2) = 0;
    virtual void TBX_F_MPI_MON_Camera_SetRealMediaTransMode(int in_iMode) = 0;

    // 12-21: record search and file queries; the lists are opaque result handles.
    virtual void* TBX_F_MPI_MON_Camera_SearchRecFileFromDev(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                            _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                            uint32_t in_dwFileTypeMask) = 0;
    virtual void TBX_F_MPI_MON_Camera_SearchColl_Release(void* in_hList) = 0;
    virtual int TBX_F_MPI_MON_Camera_SearchColl_MoveFirst(void* in_hList) = 0;
    virtual int TBX_F_MPI_MON_Camera_SearchColl_GetNextRecFile(void* in_hList,
                                                               _TBX_S_MPI_MON_REC_FILE* out_pFile) = 0;
    virtual void* TBX_F_MPI_MON_Camera_QueryFile(int in_iParam1, int in_iParam2, int in_iParam3,
                                                 int in_iParam4, const unsigned char* in_pData,
                                                 int in_iDataLen, _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                 _TBX_S_TD_DATE_TIME* in_pEndTime) = 0;
    virtual void* TBX_F_MPI_MON_Camera_QueryFileTimeRange(int in_iParam1, int in_iParam2, int in_iParam3,
                                                          int in_iParam4, const unsigned char* in_pData,
                                                          int in_iDataLen, _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                          _TBX_S_TD_DATE_TIME* in_pEndTime) = 0;
    virtual void TBX_F_MPI_MON_Camera_FileList_Release(void* in_hList) = 0;
    virtual int TBX_F_MPI_MON_Camera_FileList_MoveFirst(void* in_hList) = 0;
    virtual int TBX_F_MPI_MON_Camera_FileList_GetNextFile(void* in_hList,
                                                          _TBX_S_MON_FILE_HEAD_INFO* out_pFile) = 0;
    virtual int TBX_F_MPI_MON_Camera_FileList_GetNextFileRange(void* in_hList,
                                                               _TBX_S_MON_FILE_RANGE_INFO* out_pRange) = 0;

    // 22-29: live view and playback. Media kind: TBX_D_CAMERA_MEDIA_KIND_.
    virtual int TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind) = 0;
    virtual int TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind,
                                          TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                          void* in_pUser) = 0;
    virtual int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind) = 0;
    virtual int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind,
                                                   TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                                   void* in_pUser) = 0;
    virtual int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iTimeSectFlag,
                                                   _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                   _TBX_S_TD_DATE_TIME* in_pEndTime, int in_iMediaKind) = 0;
    virtual int TBX_F_MPI_MON_Camera_StartPlaybackByTimeSect(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                             _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                             int in_iMediaKind) = 0;
    virtual int TBX_F_MPI_MON_Camera_Stop() = 0;
    // Control code: 1 pause, 2 resume, 4 seek (value in seconds).
    virtual int TBX_F_MPI_MON_Camera_PlayControl(int in_iCtrlCode, int in_iValue) = 0;

    // 30-41: talk, port data, stream control, quality levels.
    virtual int TBX_F_MPI_MON_Camera_StartTalk(int in_iAudioCodecId, int in_iBitsPerSample,
                                               int in_iSampleRate) = 0;
    virtual void TBX_F_MPI_MON_Camera_StopTalk() = 0;
    virtual int TBX_F_MPI_MON_Camera_SendVocData(uint32_t in_dwTimestamp, unsigned char* in_pData,
                                                 int in_iDataLen, int in_iTimeout) = 0;
    virtual int TBX_F_MPI_MON_Camera_SendP2PPortData(unsigned char* in_pData, int in_iDataLen,
                                                     int in_iTimeout) = 0;
    virtual int TBX_F_MPI_MON_Camera_CtrlMediaStream(int in_iOnOff, int in_iMedia) = 0;
    virtual int TBX_F_MPI_MON_Camera_OnlyIFrame(int in_iFlag) = 0;
    virtual int TBX_F_MPI_MON_Camera_RequForceIFrame() = 0;
    virtual int TBX_F_MPI_MON_Camera_SwitchChannel(int in_iChannel, int in_iStreamNo) = 0;
    virtual int TBX_F_MPI_MON_Camera_QueryChannelStreamNo(int* out_piChannel, int* out_piStreamNo) = 0;
    virtual int
    TBX_F_MPI_MON_Camera_GetVideoQualityCapList(_TBX_S_MPI_MON_VIDEO_CODEC_LEVEL_LIST* out_pList) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetCurVideoQualityLevel(int* out_piLevel) = 0;
    virtual int TBX_F_MPI_MON_Camera_SetVideoQualityLevel(int in_iLevel) = 0;

    // 42-46: media frame access. Frame kind: TBX_D_MON_FRAME_KIND (0 any, 1 video, 2 audio).
    virtual _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_GetMediaFrame(int in_iFrameKind) = 0;
    virtual _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_GetMediaFrameFromQueue(int in_iWaitTime) = 0;
    virtual void TBX_F_MPI_MON_Camera_ReleaseFrameData(_TBX_S_MPI_MON_MEDIA_FRAME* in_pFrame) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetResidualFrameNum(int in_iFrameKind) = 0;
    virtual uint32_t TBX_F_MPI_MON_Camera_GetResidualFrameTimestamp(int in_iFrameKind) = 0;

    // 47-56: PTZ, recording flags, alarms.
    virtual int TBX_F_MPI_MON_Camera_PtzControl(int in_iPtzCmd, uint32_t in_dwParam1, uint32_t in_dwParam2,
                                                uint32_t in_dwParam3) = 0;
    virtual int TBX_F_MPI_MON_Camera_StartRecord() = 0;
    virtual int TBX_F_MPI_MON_Camera_StopRecord() = 0;
    virtual int TBX_F_MPI_MON_Camera_CheckRecordState() = 0;
    virtual int TBX_F_MPI_MON_Camera_StartGetAlarmInfo() = 0;
    virtual int TBX_F_MPI_MON_Camera_StopGetAlarmInfo() = 0;
    virtual int TBX_F_MPI_MON_Camera_CheckAlarmState() = 0;
    virtual _TBX_S_MPI_MON_ALARM_DATA* TBX_F_MPI_MON_Camera_GetAlarmInfo(int in_iWaitTime) = 0;
    virtual void TBX_F_MPI_MON_Camera_SetAlarmCallback(TBX_PFN_MPI_MON_ALARM_CALLBACK in_pfnCallback,
                                                       void* in_pUser) = 0;
    virtual void TBX_F_MPI_MON_Camera_ReleaseAlarmBuf(_TBX_S_MPI_MON_ALARM_DATA* in_pAlarm) = 0;

    // 57-61: record download.
    virtual int TBX_F_MPI_MON_Camera_RecFile_StartDown(const char* in_sFileName, int in_iTimeSectFlag,
                                                       _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                       _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                       uint32_t* out_pdwDownId) = 0;
    virtual void TBX_F_MPI_MON_Camera_RecFile_StopDown(uint32_t in_dwDownId) = 0;
    virtual int TBX_F_MPI_MON_Camera_RecFile_QueryDownState(uint32_t in_dwDownId) = 0;
    virtual int TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t in_dwDownId) = 0;
    virtual _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t in_dwDownId,
                                                                                      int in_iWaitTime) = 0;

    // 62-85: device configuration, serial port, users, device operations, buffers. Buffers
    // handed out (63-68, 76-78) are freed with ReleaseBuf.
    virtual int TBX_F_MPI_MON_Camera_ModifyDevPwd(const char* in_sUserName, const char* in_sOldPwd,
                                                  const char* in_sNewPwd) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, unsigned char** out_ppData,
                                               int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetConfig(int in_iCfgType, const unsigned char* in_pData,
                                               int in_iDataLen, unsigned char** out_ppData,
                                               int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_SetConfig(int in_iCfgType, const unsigned char* in_pData,
                                               int in_iDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetDefConfig(int in_iCfgType, int in_iSubType,
                                                  unsigned char** out_ppData, int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_ImportConfig(const unsigned char* in_pData, int in_iDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_ExportConfig(unsigned char** out_ppData, int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_ComOpen(int in_iParam1, int in_iParam2, int in_iParam3, int in_iParam4,
                                             int in_iParam5, int in_iParam6) = 0;
    virtual int TBX_F_MPI_MON_Camera_ComClose(int in_iParam1, int in_iParam2) = 0;
    virtual int TBX_F_MPI_MON_Camera_ComSendData(int in_iParam1, int in_iParam2,
                                                 const unsigned char* in_pData, int in_iDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_AddUser(const char* in_sUserName, const char* in_sUserPwd,
                                             uint32_t in_dwRightWord, int in_iRightNum,
                                             const uint32_t* in_pdwRights) = 0;
    virtual int TBX_F_MPI_MON_Camera_DeleteUser(const char* in_sUserName) = 0;
    virtual int TBX_F_MPI_MON_Camera_GetUserPop(const char* in_sUserName, uint32_t* out_pdwRightWord,
                                                int* out_piRightNum, uint32_t* out_pdwRights) = 0;
    virtual int TBX_F_MPI_MON_Camera_SetUserPop(const char* in_sUserName, uint32_t in_dwRightWord,
                                                int in_iRightNum, const uint32_t* in_pdwRights) = 0;
    virtual int TBX_F_MPI_MON_Camera_CallCustomFunc(int in_iFuncId, const unsigned char* in_pData,
                                                    int in_iDataLen, unsigned char** out_ppData,
                                                    int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_QueryAbility(int in_iAbilityType, unsigned char** out_ppData,
                                                  int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_TimerSnapshot(int in_iChannel, unsigned char** out_ppData,
                                                   int* out_piDataLen) = 0;
    virtual int TBX_F_MPI_MON_Camera_DevReboot() = 0;
    virtual int TBX_F_MPI_MON_Camera_DevClose() = 0;
    virtual int TBX_F_MPI_MON_Camera_QueryDevVerInfo(uint16_t* out_pusVersion, uint32_t* out_pdwInfo) = 0;
    virtual int TBX_F_MPI_MON_Camera_RequestUpgrade(uint16_t in_usParam1, uint16_t in_usParam2,
                                                    int in_iParam3, uint32_t* out_pdwUpgradeId) = 0;
    virtual int TBX_F_MPI_MON_Camera_QueryUpgradeProgress(uint32_t in_dwUpgradeId, int* out_piProgress) = 0;
    virtual int TBX_F_MPI_MON_Camera_SendUpgradeFileData(uint32_t in_dwUpgradeId,
                                                         const unsigned char* in_pData, int in_iDataLen) = 0;
    virtual void TBX_F_MPI_MON_Camera_ReleaseBuf(unsigned char* in_pBuf) = 0;

    // Beside the frame access above: waits up to in_iWaitTime ms until a frame of the kind
    // (TBX_D_MON_FRAME_KIND) is queued, without taking it, so a taker of one kind can sleep
    // while frames of other kinds queue. 1 when one is, else 0 (none came in time, or another
    // taker had it first).
    virtual int TBX_F_MPI_MON_Camera_WaitMediaFrame(int in_iFrameKind, int in_iWaitTime) = 0;

  protected:
    TBX_I_MPI_MON_Camera() = default;
    // Not virtual: the destroy functions delete through the class the connect mode names.
    ~TBX_I_MPI_MON_Camera() = default;
    TBX_I_MPI_MON_Camera(const TBX_I_MPI_MON_Camera&) = delete;
    TBX_I_MPI_MON_Camera& operator=(const TBX_I_MPI_MON_Camera&) = delete;
};

// ---- Factory --------------------------------------------------------------------------
// Failures leave no camera behind and set the calling thread's client-level last error.

// The camera of a device of the client's device list (its parameters from the client's
// cache, else from the platform): an NXTP camera, or a stream-server camera for connect
// modes 1 and 3.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_CreateCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                 const char* in_sDevId);
// An NXTP camera for setting a LAN device up over the bus's broadcast channel.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_CreateCfgCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    int in_iVendorId, const char* in_sDevId,
                                                    const char* in_sUserName, const char* in_sUserPwd);
// Destroys a camera of any factory (a null camera is ignored); the client is not used.
void TBX_F_MPI_MON_DestroyCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, TBX_I_MPI_MON_Camera* in_pCamera);

// Cameras for hosts that know the device's address or cloud id themselves.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCameraOfAddr(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                           int in_iVendorId, const char* in_sIpaddr,
                                                           uint16_t in_usPort, const char* in_sUserName,
                                                           const char* in_sUserPwd, int in_iChannel,
                                                           int in_iStreamNo);
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCameraOfStream(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                             const char* in_sSrvIpaddr, uint16_t in_usSrvPort,
                                                             const char* in_sSrvIpaddr2,
                                                             uint16_t in_usSrvPort2,
                                                             const char* in_sConnParam);
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCameraOfCloud(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                            const char* in_pSrid, const char* in_sUserName,
                                                            const char* in_sUserPwd, int in_iChannel,
                                                            int in_iStreamNo);
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_RTS_CreateCfgCameraOfCloud(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                               const char* in_pSrid, const char* in_sUserName,
                                                               const char* in_sUserPwd);
TBX_I_MPI_MON_Camera*
TBX_F_MPI_MON_RTS_CreateCameraOfConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iConnMode,
                                          int in_iVendorId, const char* in_sDevId, const char* in_sConnParam,
                                          const char* in_sSrvIpaddr, uint16_t in_usSrvPort);
void TBX_F_MPI_MON_RTS_DestroyCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                     TBX_I_MPI_MON_Camera* in_pCamera);
