// The NSPB camera: the camera of devices whose media a stream server serves (connect modes
// 1 and 3).
//
// The camera opens its own transaction client to the stream server (or its fallback
// address) and speaks request/response transactions of the common packet format with it:
// function ids 0x40001-0x40014, every body after the connect one starting with the session
// id the connect reply gave. The server pushes media (0x40102) and alarms (0x40101) on the
// same connection; they arrive on the client's worker thread with the state notice and the
// one-second media watchdog. Operations the server does not offer return at once.
//
// Locks: the camera's mutex guards its state words, flags, list handles and callbacks and
// is never held across a call into the transaction client. The client handle itself is
// guarded by a reader/writer lock: operations hold it shared while they call the client,
// Disconnect holds it exclusively while it stops the client (which waits for the worker,
// whose callbacks take only the camera's mutex), so no callback runs after Disconnect.
#pragma once

#include "TBX_MPI_MON_Camera.h"
#include "TBX_VPI_ListCamera.h"
#include "TBX_VPI_NSPB_Wire.h"
#include "TBX_SYS_Clock.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

struct _TBX_S_SMP_COM_TRANS_WORK_DATA;

// Capacities, caps and waits.
#define TBX_D_VPI_NSPB_FRAME_LIST_CAPACITY 1024
#define TBX_D_VPI_NSPB_ALARM_LIST_CAPACITY 1024
#define TBX_D_VPI_NSPB_DOWN_LIST_CAPACITY 4096
#define TBX_D_VPI_NSPB_VIDEO_CAP 300
#define TBX_D_VPI_NSPB_AUDIO_CAP 600
#define TBX_D_VPI_NSPB_FIRST_MEDIA_LIMIT 60 // s, before the first frame after a play start
#define TBX_D_VPI_NSPB_MEDIA_GAP_LIMIT 15   // s, when the client gives none
#define TBX_D_VPI_NSPB_TIMER_ID 1

// Callbacks given to the transaction client (user = the camera), on its worker thread.
int TBX_F_VPI_NSPB_TRANS_CALLBACK_RecvData(void* in_pUser, const unsigned char* in_pData, int in_iLen);
int TBX_F_VPI_NSPB_TRANS_CALLBACK_ConnectState(void* in_pUser, int in_iState);
// The media watchdog, once a second (timer id 1).
void TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(uint32_t in_dwTimerId, void* in_pUser);

class TBX_C_VPI_NSPB_Camera final : public TBX_C_VPI_ListCamera {
  public:
    // Stream server and fallback address (the fallback is tried when it is non-empty with a
    // non-zero port), message language (non-zero English), order timeout (ms) and media gap
    // limit (s; 0 or less takes 15). in_pClock (copied) times the media watchdog,
    // in_pTransClock (copied) the connection to the server (its heartbeat, silence cut and
    // the watchdog's timer); null is the system's monotonic clock.
    TBX_C_VPI_NSPB_Camera(const char* in_sSrvIpaddr, uint16_t in_usSrvPort, const char* in_sSrvIpaddr2,
                          uint16_t in_usSrvPort2, int32_t in_iLanguage, int32_t in_iOrderTimeout,
                          int32_t in_iMediaGapLimit, const _TBX_S_SYS_CLOCK* in_pClock = nullptr,
                          const _TBX_S_SYS_CLOCK* in_pTransClock = nullptr);
    // Disconnects, then frees the lists.
    ~TBX_C_VPI_NSPB_Camera();

    // The play starts with a media callback are the base's.
    using TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_Play;
    using TBX_C_VPI_ListCamera::TBX_F_MPI_MON_Camera_StartPlayFile;

    int TBX_F_MPI_MON_Camera_Connect(int in_iTimeout) override;
    void TBX_F_MPI_MON_Camera_Disconnect() override;
    int TBX_F_MPI_MON_Camera_GetDevConnectMode(int* out_piMode) override;
    void TBX_F_MPI_MON_Camera_SetMediaStreamCallback(TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK in_pfnCallback,
                                                     void* in_pUser) override;

    void* TBX_F_MPI_MON_Camera_SearchRecFileFromDev(_TBX_S_TD_DATE_TIME* in_pStartTime,
                                                    _TBX_S_TD_DATE_TIME* in_pEndTime,
                                                    uint32_t in_dwFileTypeMask) override;

    int TBX_F_MPI_MON_Camera_Play(int in_iStreamNo, int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_StartPlayFile(_TBX_S_MPI_MON_REC_FILE* in_pFile, int in_iTimeSectFlag,
                                           _TBX_S_TD_DATE_TIME* in_pStartTime,
                                           _TBX_S_TD_DATE_TIME* in_pEndTime, int in_iMediaKind) override;
    int TBX_F_MPI_MON_Camera_Stop() override;
    int TBX_F_MPI_MON_Camera_PlayControl(int in_iCtrlCode, int in_iValue) override;

    int TBX_F_MPI_MON_Camera_StartTalk(int in_iAudioCodecId, int in_iBitsPerSample,
                                       int in_iSampleRate) override;
    void TBX_F_MPI_MON_Camera_StopTalk() override;
    int TBX_F_MPI_MON_Camera_SendVocData(uint32_t in_dwTimestamp, unsigned char* in_pData, int in_iDataLen,
                                         int in_iTimeout) override;
    int TBX_F_MPI_MON_Camera_CtrlMediaStream(int in_iOnOff, int in_iMedia) override;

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
    int TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(uint32_t in_dwDownId) override;
    _TBX_S_MPI_MON_MEDIA_FRAME* TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(uint32_t in_dwDownId,
                                                                              int in_iWaitTime) override;

    int TBX_F_MPI_MON_Camera_ModifyDevPwd(const char* in_sUserName, const char* in_sOldPwd,
                                          const char* in_sNewPwd) override;

    // Not in the interface.
    int TBX_F_MPI_MON_Camera_Dev_PublicIpAddr(unsigned char** out_ppData, int* out_piDataLen);

    friend int TBX_F_VPI_NSPB_TRANS_CALLBACK_RecvData(void* in_pUser, const unsigned char* in_pData,
                                                      int in_iLen);
    friend int TBX_F_VPI_NSPB_TRANS_CALLBACK_ConnectState(void* in_pUser, int in_iState);
    friend void TBX_F_VPI_NSPB_TRANS_CALLBACK_Timer(uint32_t in_dwTimerId, void* in_pUser);

  private:
    struct OpTexts;     // the texts of one request: its names and its refusal form
    struct SwitchTexts; // the texts of a flag switch: its request and its answers before and after

    bool ConnectedLocked() const;
    bool Connected() const;
    uint32_t Session() const;
    // One request: transport failures give 6, a non-zero result 7 with the refusal text, a
    // reply shorter than in_iReplyMin 19; the reply body goes to out_pReply when given.
    int Request(uint32_t in_dwFuncId, const unsigned char* in_pBody, int in_iBodyLen, int in_iTimeout,
                const OpTexts& in_tTexts, int in_iReplyMin, std::vector<unsigned char>* out_pReply);
    int RefuseStartPlay(const char* in_sNameEn, const char* in_sNameCn);
    // Turns a flag the device keeps (recording, alarm subscription) to in_iWant with one request
    // of a body of in_iBodyLen bytes: the session, then in_iArg when the body has room for it.
    // The error code when not connected; 0 when the flag already is so (an information line) or
    // when the request turned it; else the request's result.
    int SwitchFlag(int32_t& io_iFlag, int32_t in_iWant, uint32_t in_dwFuncId, int in_iBodyLen,
                   int32_t in_iArg, int in_iTimeout, const SwitchTexts& in_tTexts);
    int StartPlay(uint32_t in_dwFuncId, const unsigned char* in_pBody, int in_iBodyLen, int in_iMediaKind,
                  const OpTexts& in_tTexts, int in_iPlayType);
    // One download fetch: its records cut into the download list. The frames added, or -1.
    int FetchDownData(uint32_t in_dwDownId);
    void StopTransClient();
    void OnMediaPush(const unsigned char* in_pBody, int in_iBodyLen);
    void OnAlarmPush(const unsigned char* in_pBody, int in_iBodyLen);
    void OnConnectState(int in_iState);
    void RunMediaWatchdog();

    char m_sSrvIpaddr[128] = {};
    uint16_t m_usSrvPort = 0;
    char m_sSrvIpaddr2[128] = {};
    uint16_t m_usSrvPort2 = 0;
    void* m_hDownFrameList = nullptr;
    _TBX_S_SMP_COM_TRANS_WORK_DATA* m_hTransClient = nullptr; // guarded by m_mtxTrans
    _TBX_S_SYS_CLOCK m_stTransClock{};
    uint32_t m_dwSessionId = 0;
    TBX_C_VPI_NSPB_DownAssembler m_tDown; // used by the download operations' caller only
    uint32_t m_dwDownId = 0;
    int32_t m_iDownRunning = 0;
    uint32_t m_dwPlaybackId = 0;
    TBX_PFN_MPI_MON_MEDIA_STREAM_CALLBACK m_pfnMediaCallback = nullptr;
    void* m_pMediaUser = nullptr;
    uint32_t m_dwTalkId = 0;
    int32_t m_iWantVideo = 1;
    int32_t m_iWantAudio = 1;
    // Frames pushed since the last play order went out, and the time of the last of them.
    uint32_t m_dwOrderFrames = 0;
    int64_t m_llOrderFrameMs = 0;
    int32_t m_iTalkAudioCodecId = 0;
    int32_t m_iTalkBitsPerSample = 0;
    int32_t m_iTalkSampleRate = 0;
    int32_t m_iRecordFlag = 0;
    int32_t m_iOrderTimeout = 0;
    int32_t m_iMediaGapLimit = TBX_D_VPI_NSPB_MEDIA_GAP_LIMIT;
    std::shared_mutex m_mtxTrans;
};
