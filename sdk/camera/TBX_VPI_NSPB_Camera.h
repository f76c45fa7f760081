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
#include "TBX_SYS_Clock.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

struct _TBX_S_SMP_COM_TRANS_WORK_DATA;

// Function ids of the stream server.
#define TBX_D_VPI_NSPB_FUNC_CONNECT 0x40001u
#define TBX_D_VPI_NSPB_FUNC_OPEN_REALPLAY 0x40005u
#define TBX_D_VPI_NSPB_FUNC_START_TALK 0x40006u
#define TBX_D_VPI_NSPB_FUNC_STOP 0x40007u
#define TBX_D_VPI_NSPB_FUNC_PTZ 0x40008u
#define TBX_D_VPI_NSPB_FUNC_START_RECORD 0x40009u
#define TBX_D_VPI_NSPB_FUNC_STOP_RECORD 0x4000Au
#define TBX_D_VPI_NSPB_FUNC_SEARCH 0x4000Bu
#define TBX_D_VPI_NSPB_FUNC_PLAY_FILE 0x4000Cu
#define TBX_D_VPI_NSPB_FUNC_STOP_PLAYBACK 0x4000Du
#define TBX_D_VPI_NSPB_FUNC_PLAY_CONTROL 0x4000Eu
#define TBX_D_VPI_NSPB_FUNC_ALARM_SUBSCRIBE 0x4000Fu
#define TBX_D_VPI_NSPB_FUNC_MEDIA_CONTROL 0x40010u
#define TBX_D_VPI_NSPB_FUNC_START_DOWNLOAD 0x40011u
#define TBX_D_VPI_NSPB_FUNC_STOP_DOWNLOAD 0x40012u
#define TBX_D_VPI_NSPB_FUNC_FETCH_DOWNLOAD 0x40013u
#define TBX_D_VPI_NSPB_FUNC_MODIFY_PWD 0x40014u
#define TBX_D_VPI_NSPB_FUNC_PUSH_ALARM 0x40101u
#define TBX_D_VPI_NSPB_FUNC_MEDIA 0x40102u

// Body sizes and reply offsets.
#define TBX_D_VPI_NSPB_CONNECT_BODY 1064
#define TBX_D_VPI_NSPB_CONNECT_SESSION_AT 1060
#define TBX_D_VPI_NSPB_MEDIA_PREFIX 72 // pushed media and talk audio: words, frame head, length
#define TBX_D_VPI_NSPB_ALARM_TEXT_AT 20
#define TBX_D_VPI_NSPB_SEARCH_ENTRY_AT 36
#define TBX_D_VPI_NSPB_FETCH_DATA_AT 20
#define TBX_D_VPI_NSPB_FETCH_MAX 65536

// Capacities, caps and waits.
#define TBX_D_VPI_NSPB_FRAME_LIST_CAPACITY 1024
#define TBX_D_VPI_NSPB_ALARM_LIST_CAPACITY 1024
#define TBX_D_VPI_NSPB_DOWN_LIST_CAPACITY 4096
#define TBX_D_VPI_NSPB_VIDEO_CAP 300
#define TBX_D_VPI_NSPB_AUDIO_CAP 600
#define TBX_D_VPI_NSPB_FIRST_MEDIA_LIMIT 60 // s, before the first frame after a play start
#define TBX_D_VPI_NSPB_MEDIA_GAP_LIMIT 15   // s, when the client gives none
#define TBX_D_VPI_NSPB_TIMER_ID 1

// Download stream records: 0 word; 4 record length (whole record); 8 byte; 9 percent;
// 10 16-bit; 12 frame head; 72 frame data. Records of 73 bytes or more carry a frame.
#define TBX_D_VPI_NSPB_DOWN_RECORD_PREFIX 12
#define TBX_D_VPI_NSPB_DOWN_FRAME_RECORD_MIN 73
// A record longer than this is a broken stream: no frame is this large, and a length
// read from garbage must not make the buffer grow without bound.
#define TBX_D_VPI_NSPB_DOWN_RECORD_MAX (16u * 1024u * 1024u)

// A pushed packet as the transaction client hands it over (from the 24-byte inner head
// on): its function id and body, the body bounded by what arrived. 1, or 0 when the packet
// is shorter than its head or its body length overruns it.
int TBX_F_VPI_NSPB_ReadPush(const unsigned char* in_pData, int in_iLen, uint32_t* out_pdwFuncId,
                            const unsigned char** out_ppBody, int* out_piBodyLen);
// A media push body: the frame head and the frame data (the body's bytes after 72). 1, or 0
// for a body shorter than 72 bytes.
int TBX_F_VPI_NSPB_ReadMediaPush(const unsigned char* in_pBody, int in_iBodyLen,
                                 _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead, const unsigned char** out_ppData,
                                 int* out_piDataLen);
// An alarm push body: kind, time and the description text, which ends at its zero or at the
// body's end (at most in_iTextSize - 1 bytes are copied). 1, or 0 for a body too short.
int TBX_F_VPI_NSPB_ReadAlarmPush(const unsigned char* in_pBody, int in_iBodyLen, int32_t* out_piKind,
                                 _TBX_S_TD_DATE_TIME* out_pTime, char* out_sText, int in_iTextSize);

// The session id of a connect reply: 1, or 0 for a reply shorter than the 1064-byte body.
int TBX_F_VPI_NSPB_ReadConnectReply(const unsigned char* in_pReply, int in_iLen, uint32_t* out_pdwSession);
// Appends the entries of a record search reply to a list (TBX_TOOLS_List) as
// _TBX_S_MPI_MON_REC_FILE records: the count at 32, bounded by the 172-byte entries the reply
// carries from 36 on. The entries added; -1 for a reply shorter than 36 bytes, -2 when the
// list refused an entry.
int TBX_F_VPI_NSPB_ReadSearchReply(const unsigned char* in_pReply, int in_iLen, void* io_hList);

// Joins the stream bytes of download fetches and cuts records from them. Records are taken
// with a read offset; the consumed front is dropped once per append.
class TBX_C_VPI_NSPB_DownAssembler {
  public:
    // Called for every record of 73 bytes or more: head and data; false stops the cut (the
    // record stays taken).
    typedef bool (*FrameSink)(void* in_pUser, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                              const unsigned char* in_pData, int in_iDataLen);
    // Adds stream bytes. false when memory runs out (the buffer is then dropped).
    bool Append(const unsigned char* in_pData, size_t in_nLen);
    // Cuts every complete record; an incomplete one stays for the next append. The frames
    // handed to the sink; -1 when a record length is below 12 or above the maximum (the
    // buffer is dropped), -2 when the sink refused a frame.
    int Cut(FrameSink in_pfnSink, void* in_pUser);
    void Reset();
    // The percent of the last record cut (0 after a reset).
    int Percent() const { return m_iPercent; }
    size_t Pending() const { return m_buf.size() - m_nRead; }

  private:
    std::vector<unsigned char> m_buf;
    size_t m_nRead = 0;
    int m_iPercent = 0;
};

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
    int32_t m_iTalkAudioCodecId = 0;
    int32_t m_iTalkBitsPerSample = 0;
    int32_t m_iTalkSampleRate = 0;
    int32_t m_iRecordFlag = 0;
    int32_t m_iOrderTimeout = 0;
    int32_t m_iMediaGapLimit = TBX_D_VPI_NSPB_MEDIA_GAP_LIMIT;
    std::shared_mutex m_mtxTrans;
};
