// The SRSP device protocol module (vendor id 1009): the service's own device protocol.
//
// The module keeps four tables: logical TCP connections it asked the bus for, devices (one
// per device address and account, each with its login), cameras (one per camera connection
// id, that is per channel and stream a client opened, 32 per device) and transactions (one
// per request that waits for the device's answer). A camera connect order finds or creates
// the device; the first camera of a device starts its login over a command connection and
// every camera that arrives meanwhile waits for the login's outcome. Cameras open their own
// media, file-download and talk connections. Deleting a device deletes its connections and
// cameras; deleting its last camera deletes the device.
//
// The skeleton (tables, ids, connect-to-login flow, net handlers, timers, deletion cascade)
// is the module core (TBX_PVM_DP_ModuleCore.h); TBX_PVM_DP_SRSP_Protocol.cpp holds the SRSP
// profile and the steps where SRSP departs from the core: its records, its connections'
// owners, its camera flows on the core's timer and deletion steps. The device's wire protocol:
// the packet format, receive path, login and heartbeats in TBX_PVM_DP_SRSP_ProData.cpp
// (constants in TBX_PVM_DP_SRSP_ProDefine.h), live view, PTZ and media frames in
// TBX_PVM_DP_SRSP_RealPlay.cpp, record search, playback and download in
// TBX_PVM_DP_SRSP_Record.cpp, talk in TBX_PVM_DP_SRSP_Talk.cpp, configuration and the other
// device orders in TBX_PVM_DP_SRSP_Config.cpp (the answers with lists, blocks and reports are
// read in TBX_PVM_DP_SRSP_Answers.cpp).
//
// When only the command connection breaks, the device keeps its login state and its cameras
// their media connections; an order or camera connect that needs the command connection
// then waits for a new login on a new one.
//
// Everything runs on the bus thread (see TBX_PVM_DevProtocol.h); the module takes no locks.
#pragma once

#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_DP_ModuleCore.h"
#include "TBX_PVM_DP_SRSP_Answers.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>
#include <functional>
#include <vector>

struct _TBX_S_SYS_TIMER_WORK_DATA;

// Table sizes.
#define TBX_D_PVM_DP_SRSP_MAX_LOGIC_CONN_NUM 256
#define TBX_D_PVM_DP_SRSP_MAX_DEV_NUM 256
#define TBX_D_PVM_DP_SRSP_MAX_TRANS_NUM 1024
#define TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM 32 // per device
// Work buffers allocated at initialisation.
#define TBX_D_PVM_DP_SRSP_WORK_BUF_SIZE 4096
#define TBX_D_PVM_DP_SRSP_SCRATCH_BUF_SIZE 256
// Backlog (bytes queued for a media connection) that asks the peer to clear its cache:
// frame rate x average frame size x this factor, that is about 20 s of video.
#define TBX_D_PVM_DP_SRSP_BACKLOG_FACTOR 20
// Protocol versions offered at login.
#define TBX_D_PVM_DP_SRSP_PRO_VERSION_NUM 3

// Types of a logical connection.
#define TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER 1
#define TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER2 2 // handled everywhere, never opened
#define TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA 3
#define TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN 4
#define TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK 5

// Login state of a device.
#define TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_NONE 0
#define TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING 1
#define TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP 2
#define TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP 3
#define TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED 4

// Connect state of a camera.
#define TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_NONE 0 // none or failed
#define TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_WAIT_LOGIN 1
#define TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_CONNECTED 2

// Work mode of a camera (iCameraWorkMode).
#define TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE 0
#define TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY 1
#define TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY 2
#define TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_DOWNLOAD 3

// Live view flow of a camera.
#define TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING 1
#define TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP 2
#define TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_PLAYING 3

// Playback and download flow of a camera.
#define TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING 1
#define TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP 2
#define TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_PLAYING 3
#define TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_FILE_LIST 4

// Talk flow of a camera.
#define TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING 1
#define TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_WAIT_START_RSP 3
#define TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_TALKING 4

// Time limits, in milliseconds of the module's clock; each is reached at "elapsed >= limit".
#define TBX_D_PVM_DP_SRSP_HEARTBEAT_SEND_MS 5000         // a heartbeat once this much has passed
#define TBX_D_PVM_DP_SRSP_HEARTBEAT_TIMEOUT_MS 120000    // last heartbeat this old: the device is gone
#define TBX_D_PVM_DP_SRSP_LOGIN_TIMEOUT_MS 120000        // in login state 1 or 3
#define TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_WAIT_MS 119001  // a camera waiting more than 119 s: 1004
#define TBX_D_PVM_DP_SRSP_BACKPLAY_OPEN_TIMEOUT_MS 32000 // playback flow 1 or 2 this long: 1007
#define TBX_D_PVM_DP_SRSP_TALK_START_WAIT_MS 31001       // talk flow 1 to 3 more than 31 s: 1007
#define TBX_D_PVM_DP_SRSP_TRANS_TIMEOUT_MS 120001        // a transaction older than 120 s is dropped

// Text sizes of the records.
#define TBX_D_PVM_DP_SRSP_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_SRSP_HOST_SIZE 128
#define TBX_D_PVM_DP_SRSP_USER_SIZE 32
#define TBX_D_PVM_DP_SRSP_CUSTOM_CODE_SIZE 32
#define TBX_D_PVM_DP_SRSP_CUSTOM_DATA_SIZE 1024

// A byte buffer owned by a record (the core's).
typedef _TBX_S_PVM_DP_BUF _TBX_S_PVM_DP_SRSP_BUF;

// One TCP connection the module asked the bus for (type TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_).
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA;

// The device information block of the login reply.
typedef struct _TBX_S_PVM_DP_SRSP_DEV_INFO {
    char sText1[8];
    char sText2[36];
    char sText3[32];
    char sText4[32];
    char sText5[36];
    char sText6[32];
    char sText7[32];
    // Capability bytes; the second: time-based playback and download; the third: file
    // range query.
    int32_t iAbility[3];
    unsigned char byInfo[16];
    uint32_t dwInfo[3];
} _TBX_S_PVM_DP_SRSP_DEV_INFO;

// One device (address and account): the core's device and what SRSP keeps of it.
struct _TBX_S_PVM_DP_SRSP_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    // From the camera connect order: the custom code (e.g. "vrql"), the custom data text
    // and number of the custom login, a further text and the client flag.
    char sCustomCode[TBX_D_PVM_DP_SRSP_CUSTOM_CODE_SIZE] = {};
    char sCustomData[TBX_D_PVM_DP_SRSP_CUSTOM_DATA_SIZE] = {};
    int32_t iCustomNum = 0;
    char sClientText[32] = {};
    int32_t iClientFlag = 0;
    // Reached through the command connection (connect answer).
    char sReachedAddr[TBX_D_PVM_DP_SRSP_HOST_SIZE] = {};
    uint16_t usReachedPort = 0;
    int32_t iLoginId = 0;      // from the login reply; sent in every later request
    uint16_t usDevVersion = 0; // from the version consult reply
    uint8_t byPwdMode = 0;     // from the same reply
    _TBX_S_PVM_DP_SRSP_DEV_INFO tDevInfo = {};
};

// Playback and download block of a camera.
struct _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA {
    int32_t iDownloadMode = 0; // 0 playback, 1 download
    int32_t iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_IDLE;
    int64_t llFlowStateTime = 0;
    int32_t iPaused = 0;
    // The open file: its name and record (the open answer fills the information part).
    char sFileName[136] = {};
    _TBX_S_PVM_DP_SRSP_FILE_RECORD tFile = {};
    // Start position and offset in seconds for the next open.
    uint32_t dwStartPos = 0;
    uint32_t dwStartOffset = 0;
    // The asked span, and the files covering it (time-span playback on older devices).
    _TBX_S_TD_DATE_TIME tSpanStart = {};
    _TBX_S_TD_DATE_TIME tSpanEnd = {};
    int64_t llSpanStart = 0;
    int64_t llSpanEnd = 0;
    std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD> vFileList;
    int32_t iFileIndex = -1;
    uint32_t dwListTransId = 0; // the file-list search of the span
    // Pacing: frame rate in use, timer period and id, tick queue, frames waiting.
    int32_t iFrameRate = 0;
    uint32_t dwPacePeriod = 0;
    uint32_t dwTimerId = 0;
    void* hTickQueue = nullptr;
    void* hFrameList = nullptr;
    // Device side: file handle, last block asked, download handle, time-span flag.
    uint32_t dwFileHandle = 0;
    int32_t iBlockNo = 0;
    uint32_t dwDownloadHandle = 0;
    int32_t iTimeSpan = 0;
    int32_t iByTime = 0; // the span is opened by time (one open for the whole span)
    // Next block may be asked; seeking (frames ignored until the device confirms); end of
    // the file (or span) reached; key frames only, its speed value and the group length
    // the device reported; time of the last block request.
    int32_t iNextAllowed = 0;
    int32_t iSeeking = 0;
    int32_t iEnd = 0;
    int32_t iIFrameOnly = 0;
    int32_t iIFrameSpeed = 0;
    int32_t iGop = 0;
    int64_t llLastRequestTime = 0;
};

// Talk block of a camera.
struct _TBX_S_PVM_DP_SRSP_TALK_DATA {
    uint32_t dwTalkConnId = 0;
    int32_t iFlowState = TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_IDLE;
    int64_t llFlowStateTime = 0;
    // The pending start order, kept apart from the camera's kept order so that a talk
    // start never displaces a pending live or playback order.
    _TBX_S_PVM_DP_SRSP_BUF tOrder = {};
    // The device's audio format from the start answer, and the codec the order asked for
    // (kept; the device's format decides the conversion).
    uint32_t dwDevCodec = 0; // 1 raw, 2 A-law, 3 mu-law, 4 IMA ADPCM
    uint32_t dwBitsPerSample = 0;
    uint32_t dwSampleRate = 0;
    uint32_t dwChannels = 0;
    int32_t iAskedCodec = 0;
    // Coded bytes (G.711) or PCM bytes (ADPCM) waiting for a whole packet.
    std::vector<unsigned char> vStage;
    adpcm_hdr tAdpcm = {};
};

// One camera (camera connection id: one channel and stream a client opened): the core's
// camera (its kept order holds the pending connect, live, playback or download order; its
// stream connection is the media connection in live view and the file connection in
// playback and download) and SRSP's flows.
struct _TBX_S_PVM_DP_SRSP_CAMERA_DATA : _TBX_S_PVM_DP_CAMERA_DATA {
    ~_TBX_S_PVM_DP_SRSP_CAMERA_DATA() override; // frees the talk order
    int32_t iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE;
    int32_t iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_IDLE;
    _TBX_S_MON_MEDIA_FRAME_HEAD tFrameHead = {}; // work copy per received frame
    // Live view: the stream handle of the extended open's answer (stream control and
    // key-frames-only name the stream by it), and a channel switch whose open went out on
    // the command connection (its answer arrives there).
    uint32_t dwStreamHandle = 0;
    int32_t iSwitchOpenPending = 0;
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA tBackPlay = {};
    _TBX_S_PVM_DP_SRSP_TALK_DATA tTalk = {};
    int32_t iArmed = 0; // the device confirmed arming for the camera
};

// A request waiting for the device's answer (the core's transaction: its id is the
// transaction id of the device request).
typedef _TBX_S_PVM_DP_TRANS_DATA _TBX_S_PVM_DP_SRSP_TRANS_DATA;

class TBX_C_PVM_DP_SRSP_Protocol
    : public TBX_C_PVM_DP_ModuleCoreT<_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_SRSP_DEV_DATA,
                                      _TBX_S_PVM_DP_SRSP_CAMERA_DATA> {
  public:
    // Empty tables and constants; allocates nothing. Time is read from the clock given.
    explicit TBX_C_PVM_DP_SRSP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_SRSP_Protocol() override;

  protected:
    // ---- The core's steps (TBX_PVM_DP_SRSP_Protocol.cpp) ---------------------------------
    int TBX_F_PVM_DP_InitModuleData() override;
    void TBX_F_PVM_DP_UninitModuleData() override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    void TBX_F_PVM_DP_OnCameraConnectBody(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                          _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                          const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody) override;
    void TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg, int in_iMsgLen) override;
    bool TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                     const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iBusResult) override;
    // The command connection is up (login state 1 -> 2): ask for the protocol version and
    // the login token.
    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    // A camera's media, file-download or talk connection answered.
    void TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                       _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                       _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    // The receive path (TBX_PVM_DP_SRSP_ProData.cpp): the total length of the head at the
    // front, the media resynchronisation and the refusal of a bad head.
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen,
                                       int* out_piDropLen) override;
    void TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    // Timers: the heartbeat silence tells the cameras; heartbeats go on the command
    // connections and every camera's stream connection; the camera flows' own limits.
    void TBX_F_PVM_DP_OnKeepAliveTimeout(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    // A media packet held while a channel switch waited for its answer, handled as if it
    // had come after it.
    void TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                       const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                       const unsigned char* in_pData, int in_iDataLen) override;
    // A deleted camera's live view, playback and talk end (the talk order answered).
    void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;

    // ---- Named entries on the core -----------------------------------------------------
    // Answers an order in place: type 1 and the result, the same buffer and length.
    int TBX_F_PVM_SRSP_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen, int in_iResult);
    // Answers and frees a kept order (camera or transaction copy); nothing when it is empty.
    int TBX_F_PVM_SRSP_AnswerKeptOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder, int in_iResult);
    // Keeps a copy of a whole order message (replacing any earlier one). 1/0.
    int TBX_F_PVM_SRSP_KeepOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder, const unsigned char* in_pMsg,
                                 int in_iLen);
    static void TBX_F_PVM_SRSP_FreeBuf(_TBX_S_PVM_DP_SRSP_BUF* io_pBuf) { TBX_F_PVM_DP_FreeBuf(io_pBuf); }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_SRSP_GetLogicConnData(uint32_t in_dwLogicConnId);
    _TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_F_PVM_SRSP_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUser,
                                                              const char* in_sPwd);
    _TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_F_PVM_SRSP_GetDevData(int in_iDevPos) const { return DevAt(in_iDevPos); }
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_F_PVM_SRSP_GetCameraDataByConnId(uint32_t in_dwCameraConnId);
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* TBX_F_PVM_SRSP_CreateTransData(uint32_t in_dwCameraConnId,
                                                                  const unsigned char* in_pMsg, int in_iLen);
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* TBX_F_PVM_SRSP_GetTransData(uint32_t in_dwTransId);
    void TBX_F_PVM_SRSP_DeleteTransData(uint32_t in_dwTransId);
    // The device's answer to a transaction: the kept order goes up with the result and the
    // transaction is deleted. 0 when the id names no transaction (stale or expired).
    int TBX_F_PVM_SRSP_AnswerTransData(uint32_t in_dwTransId, int in_iResult);
    // NET_SEND_DATA of device bytes on a connection (data kind 0 command, 1 talk media).
    int TBX_F_PVM_SRSP_SendNetData(uint32_t in_dwLogicConnId, const unsigned char* in_pData, int in_iLen,
                                   int in_iDataKind);
    int TBX_F_PVM_SRSP_SendMediaFrame(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                      const unsigned char* in_pData, int in_iLen) {
        return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, in_pHead, in_pData, in_iLen);
    }
    // Opens a media, file-download or talk connection for the camera (transfer byte: the
    // camera's transfer mode for media and talk, 0 for files) and records it in the
    // camera. The connection, or null.
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_SRSP_OpenCameraConn(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, int in_iConnType);

    // ---- Flows --------------------------------------------------------------------------
    // The login's outcome: the waiting cameras (and orders) are answered; success logs the
    // device in (state 4), a failure deletes it. 1 when the device still exists.
    int TBX_F_PVM_SRSP_FinishDevLogin(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, int in_iResult);
    // End a live view, playback or download, or talk: the connection is closed and the flow
    // returns to idle (pending orders are the caller's to answer).
    void TBX_F_PVM_SRSP_StopRealPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    void TBX_F_PVM_SRSP_StopBackPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    void TBX_F_PVM_SRSP_StopTalk(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);

    // ---- Handlers -----------------------------------------------------------------------
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg, int in_iLen);
    // IMA ADPCM audio (256-byte blocks of 505 samples; the whole blocks) sent up as 16-bit
    // PCM, audio codec 30.
    int TBX_F_PVM_SRSP_SendImaAdpcmAsPcm(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                         const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                         const unsigned char* in_pData, int in_iLen);

    // ---- Protocol steps -----------------------------------------------------------------
    // Send functions return 1 when the request went out, 0 on failure.
    int TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev);
    // A heartbeat on one live connection of a logged-in device.
    int TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                    uint32_t in_dwLogicConnId);
    // A camera's media connection is up (live flow 1 -> 2): ask for the live stream.
    int TBX_F_PVM_SRSP_PRO_SendRealPlayOpen(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // A camera's file-download connection is up (playback flow 1 -> 2): open the file or span.
    int TBX_F_PVM_SRSP_PRO_SendDownloadOpen(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // A camera's talk connection is up (talk flow 1 -> 3): ask the device to start talking.
    int TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // Device bytes that arrived on a connection: buffered, cut into packets (resynchronised
    // after a re-route) and dispatched, by the core's receive path.
    void TBX_F_PVM_SRSP_DoRecvProData(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, uint32_t in_dwBacklog,
                                      const unsigned char* in_pData, int in_iLen) {
        TBX_F_PVM_DP_DoRecvProData(io_pConn, in_dwBacklog, in_pData, in_iLen);
    }
    // One camera timer pass while a playback plays (not paused).
    void TBX_F_PVM_SRSP_BackPlayTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);

    // ---- Wire format (TBX_PVM_DP_SRSP_ProData.cpp) ----------------------------------------
    // Writes a request head: magic, total length, function, flags 0, result 0, transaction.
    static void TBX_F_PVM_SRSP_PRO_SetHead(unsigned char* out_pPacket, uint16_t in_usFuncId,
                                           uint32_t in_dwTransId, uint32_t in_dwTotalLen);
    // The general builder: head, then the two body pieces joined (either may be empty),
    // sent on the connection with the data kind. 1/0.
    int TBX_F_PVM_SRSP_PRO_SendProDataToDev(uint32_t in_dwLogicConnId, uint16_t in_usFuncId,
                                            uint32_t in_dwTransId, const unsigned char* in_pBody1,
                                            int in_iBody1Len, const unsigned char* in_pBody2,
                                            int in_iBody2Len, int in_iDataKind);
    // A packet of in_iLen bytes whose body (from offset 20) the caller wrote into the work
    // buffer: the head is filled in and the packet sent as a command. 1/0.
    int TBX_F_PVM_SRSP_PRO_SendWorkBuf(uint32_t in_dwLogicConnId, uint16_t in_usFuncId, uint32_t in_dwTransId,
                                       int in_iLen);
    // The work buffer cleared for a packet of in_iLen bytes (null when it is too small).
    unsigned char* TBX_F_PVM_SRSP_PRO_GetWorkBuf(int in_iLen);
    // The work buffer for a request of a camera's device, its login id in place at offset 20;
    // null without the device (the buffer untouched) or when in_iLen does not fit. The device
    // goes to out_ppDev when it is given.
    unsigned char* TBX_F_PVM_SRSP_PRO_GetCameraWorkBuf(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                                       int in_iLen,
                                                       const _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev);
    // Login requests. The digest is MD5 of "token:password", the password folded to its
    // eight-character form first when the client flag is 10 or the password mode 1.
    int TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, int in_iClientFlag,
                                                int in_iPwdMode, const char* in_sToken, const char* in_sUser,
                                                const char* in_sPwd);
    int TBX_F_PVM_SRSP_PRO_SendProData_P1_LOGIN_CUSTOM(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                       int in_iClientFlag, int in_iPwdMode,
                                                       const char* in_sToken, int in_iCustomNum,
                                                       const char* in_sCustomData, const char* in_sUser,
                                                       const char* in_sPwd);
    // Claims a channel (two values given to the sender). Nothing sends it.
    int TBX_F_PVM_SRSP_PRO_SendProData_P1_CLAIM_CHANNEL(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                        uint32_t in_dwValue1, uint32_t in_dwValue2);
    // Live view requests (login id, channel and stream of the camera).
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_REALPLAY(uint32_t in_dwLogicConnId, uint16_t in_usFuncId,
                                                   const _TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev, int in_iChNo,
                                                   int in_iStreamNo);
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_EX_REALPLAY_OPEN(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_FORCE_I_FRAME(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_PTZ(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                              uint32_t in_dwTransId, int in_iPtzCmd, uint32_t in_dwParam1,
                                              uint32_t in_dwParam2, uint32_t in_dwParam3);
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_CTRL_STREAM(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                                      uint32_t in_dwTransId, int in_iValue1, int in_iValue2);
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_ONLY_I_FRAME(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                                       uint32_t in_dwTransId, int in_iMode);
    // The three video quality requests (0x0225, 0x0226, 0x0227; the level only for 0x0227).
    int TBX_F_PVM_SRSP_PRO_SendProData_P2_VIDEO_QUALITY(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                                        uint16_t in_usFuncId, uint32_t in_dwTransId,
                                                        int in_iLevel);

    // ---- Receive path (TBX_PVM_DP_SRSP_ProData.cpp) ---------------------------------------
    // One whole packet of a connection, read in place.
    void TBX_F_PVM_SRSP_DoSingleProPacket(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                          const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P0_HEARTBEAT(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                               _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                               const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P1_VER_CONSULT_GET_TOKEN(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                                           _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                           const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P1_LOGIN(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                           _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                           const unsigned char* in_pPacket, int in_iLen);
    // The common reply path: the device's answer to a transaction goes up with the
    // translated result (in_sText names the request in the log line).
    void TBX_F_PVM_SRSP_DoProTransAnswer(const unsigned char* in_pPacket, int in_iLen, const char* in_sText);

    // ---- Live view, PTZ and media (TBX_PVM_DP_SRSP_RealPlay.cpp) -------------------------
    void TBX_F_PVM_SRSP_DoProData_P2_REALPLAY_OPEN(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                                   _TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                   _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                   const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P2_VIDEO_QUALITY(const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoMediaPacket_PE_VIDEO_FRAME(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                     const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoMediaPacket_PE_AUDIO_FRAME(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                     const unsigned char* in_pPacket, int in_iLen);
    // A media packet (whole, read in place) of a camera whose channel switch waits for its
    // answer: held by the core (true), or false when the camera waits for none.
    bool TBX_F_PVM_SRSP_HoldMediaPacket(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                        const unsigned char* in_pPacket, int in_iLen, bool in_bVideo);
    // The end-of-stream frame (no data, end mark 2) after a live channel switch.
    int TBX_F_PVM_SRSP_SendEndOfStreamFrame(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_SWITCH_CHANNEL(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_FORCE_I_FRAME(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_MEDIA_STREAM(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_ONLY_I_FRAME(unsigned char* in_pMsg, int in_iLen);
    // ORDER_GET_VIDEO_QUALITY_CAP, ORDER_GET_VIDEO_QUALITY_LEVEL, ORDER_SET_VIDEO_QUALITY_LEVEL.
    void TBX_F_PVM_SRSP_DoOrderData_VIDEO_QUALITY(int in_iOrderCode, unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iLen);
    // The tail of an order the device answers through a transaction: the order is kept in a
    // new transaction and in_fnSend sends the request with its id (1/0). On a failure the
    // order is answered TBX_D_PVM_ERRORCODE_SYSTEM_ERROR at once; in_sSend names the request
    // in the failure line.
    void TBX_F_PVM_SRSP_SendTransRequest(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                         unsigned char* in_pMsg, int in_iLen, const char* in_sStep,
                                         const char* in_sSend, const std::function<int(uint32_t)>& in_fnSend);
    // The opening of such an order (it goes out on the command connection): its camera and
    // device, and in_fnRead reads the body (true when it could). Null once the order has been
    // answered (no camera or no command connection: no connection; an unreadable body:
    // system error).
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA*
    TBX_F_PVM_SRSP_OpenCameraOrder(unsigned char* in_pMsg, int in_iLen, const char* in_sStep,
                                   const std::function<bool(const unsigned char*, int)>& in_fnRead,
                                   _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev);
    // The same for an order of exactly in_iWantLen bytes, whose body needs no reading: another
    // length is logged and answered as a parameter error (null).
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA*
    TBX_F_PVM_SRSP_OpenSizedCameraOrder(unsigned char* in_pMsg, int in_iLen, int in_iWantLen,
                                        const char* in_sStep, _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev);
    // The camera of an order and its logged-in device, and with in_bNeedOrderConn a device
    // that still has its command connection; or null. A device that lost its command
    // connection keeps its login and its streams: orders that need that connection are
    // refused, never sent over a second login beside the running session.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_F_PVM_SRSP_GetOrderCamera(const unsigned char* in_pMsg, int in_iLen,
                                                                  _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev,
                                                                  bool in_bNeedOrderConn);

    // ---- Record search, playback and download (TBX_PVM_DP_SRSP_Record.cpp) ---------------
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    // ORDER_NSP_QUERY_FILE and ORDER_NSP_QUERY_FILE_RANGE.
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_NSP_QUERY_FILE(int in_iOrderCode, unsigned char* in_pMsg,
                                                         int in_iLen);
    // ORDER_START_PLAY_RECFILE and ORDER_REC_DOWNLOAD_START.
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_START_PLAY_RECFILE(int in_iOrderCode, unsigned char* in_pMsg,
                                                             int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    // ORDER_STOP_PLAY_RECFILE and ORDER_REC_DOWNLOAD_STOP.
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_STOP_PLAY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    // Answers on the command connection: the file searches (and the span's file list).
    void TBX_F_PVM_SRSP_DoProData_P3_QUERY_FILE(const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P3_NSP(const unsigned char* in_pPacket, int in_iLen);
    // Answers on a file-download connection.
    void TBX_F_PVM_SRSP_DoProData_P3_FILE(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                          _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                          const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_OPEN(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                   const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P3_DOWNLOAD_GET(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                  const unsigned char* in_pPacket, int in_iLen);
    // A request on the camera's file-download connection: in_iSize bytes, the body written
    // by in_fnFill from offset 20 (the login id is there already). 1/0.
    int TBX_F_PVM_SRSP_PRO_SendFileRequest(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, uint16_t in_usFuncId,
                                           int in_iSize,
                                           const std::function<void(unsigned char*)>& in_fnFill);
    // P3_QUERY_FILE for the camera's channel on the command connection.
    int TBX_F_PVM_SRSP_PRO_SendProData_P3_QUERY_FILE(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                                     uint32_t in_dwTransId, int in_iStreamKind,
                                                     int in_iRecordKind, int in_iAlarmType,
                                                     const unsigned char* in_pStart,
                                                     const unsigned char* in_pEnd);
    // P3_DOWNLOAD_GET of the next block (the block number as it stands).
    int TBX_F_PVM_SRSP_AskBlock(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // Time-span playback: opens file in_iIndex of the span's list (closing the open one);
    // 0 when there is none or it cannot be asked.
    int TBX_F_PVM_SRSP_OpenSpanFile(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, int in_iIndex,
                                    uint32_t in_dwOffset);
    // A playback or download that cannot go on: the kept order answered (when still kept)
    // or an end-of-stream frame sent, and the flow stopped.
    void TBX_F_PVM_SRSP_FailBackPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, int in_iResult);
    // Pacing: the timer started or re-timed to the period, the timer and tick queue ended.
    void TBX_F_PVM_SRSP_SetPaceTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, uint32_t in_dwPeriod);
    void TBX_F_PVM_SRSP_KillPaceTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // The normal period: 1000 / frame rate ms (50 while no rate is known).
    static uint32_t TBX_F_PVM_SRSP_PacePeriod(int in_iFrameRate);
    void TBX_F_PVM_SRSP_SendDownloadState(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, int in_iState,
                                          int in_iPercent);

    // ---- Talk (TBX_PVM_DP_SRSP_Talk.cpp) ---------------------------------------------------
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_START_TALK(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_STOP_TALK(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoProData_P4_TALK_START(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                const unsigned char* in_pPacket, int in_iLen);
    // One PE_AUDIO_FRAME of the device's codec on the talk connection. 1/0.
    int TBX_F_PVM_SRSP_PRO_SendTalkAudio(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                         uint32_t in_dwTimestamp, const unsigned char* in_pData, int in_iLen);

    // ---- Configuration and the other device orders (TBX_PVM_DP_SRSP_Config.cpp) ------------
    void TBX_F_PVM_SRSP_DoOrderData_DEVICE(int in_iOrderCode, unsigned char* in_pMsg, int in_iLen);
    // Answers of those orders that are more than a transaction answer, and the device's own
    // requests and reports (custom requests, alarms).
    void TBX_F_PVM_SRSP_DoProData_DEVICE(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                         const unsigned char* in_pPacket, int in_iLen);
    // A reply made in a new buffer goes up; the transaction goes.
    void TBX_F_PVM_SRSP_SendNewReply(uint32_t in_dwTransId, std::vector<unsigned char>* io_pReply);

    // ---- State --------------------------------------------------------------------------
    unsigned char* m_pScratchBuf = nullptr;
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr; // paced playback, created on first use
    // The clock of the pacing timer service: the system's monotonic clock unless a test sets
    // another before the first frame (the module's own clock may move only once per bus
    // pass, too coarse for pacing).
    _TBX_S_SYS_CLOCK m_tPaceClock = {};
    uint16_t m_usProVersion[TBX_D_PVM_DP_SRSP_PRO_VERSION_NUM];
    int m_iProVersionNum = TBX_D_PVM_DP_SRSP_PRO_VERSION_NUM;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SRSP_MODULE_DESC;
