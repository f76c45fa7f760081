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
// lives in TBX_PVM_DP_SRSP_Protocol.cpp. The device's wire protocol plugs in through the
// protocol steps declared at the end of the class: the packet format, receive path, login
// and heartbeats in TBX_PVM_DP_SRSP_ProData.cpp (constants in TBX_PVM_DP_SRSP_ProDefine.h),
// live view, PTZ and media frames in TBX_PVM_DP_SRSP_RealPlay.cpp. Record search, playback,
// download, talk and the other device orders are answered 2016 (not supported) for now.
//
// Everything runs on the bus thread (see TBX_PVM_DevProtocol.h); the module takes no locks.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"

#include <cstdint>
#include <functional>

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

// Time limits, in milliseconds of the module's clock.
#define TBX_D_PVM_DP_SRSP_HEARTBEAT_SEND_MS 5000         // a heartbeat once this much has passed
#define TBX_D_PVM_DP_SRSP_HEARTBEAT_TIMEOUT_MS 120000    // last heartbeat this old: the device is gone
#define TBX_D_PVM_DP_SRSP_LOGIN_TIMEOUT_MS 120000        // in login state 1 or 3
#define TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_WAIT_MS 119000  // a waiting camera longer than this: 1004
#define TBX_D_PVM_DP_SRSP_BACKPLAY_OPEN_TIMEOUT_MS 32000 // playback flow 1 or 2 this long: 1007
#define TBX_D_PVM_DP_SRSP_TALK_START_WAIT_MS 31000       // talk flow 1 to 3 longer than this: 1007
#define TBX_D_PVM_DP_SRSP_TRANS_TIMEOUT_MS 120000        // a transaction older than this is dropped

// Text sizes of the records.
#define TBX_D_PVM_DP_SRSP_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_SRSP_HOST_SIZE 128
#define TBX_D_PVM_DP_SRSP_USER_SIZE 32
#define TBX_D_PVM_DP_SRSP_CUSTOM_CODE_SIZE 32
#define TBX_D_PVM_DP_SRSP_CUSTOM_DATA_SIZE 1024

// A byte buffer owned by a record: pointer (null = none), capacity, bytes held. Grown with
// TBX_F_MEM_MG_AddDataToBuf / SetDataToBuf and freed with free().
typedef struct _TBX_S_PVM_DP_SRSP_BUF {
    unsigned char* pData;
    int32_t iSize;
    int32_t iLen;
} _TBX_S_PVM_DP_SRSP_BUF;

// One TCP connection the module asked the bus for.
typedef struct _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA {
    // Slot in the low 16 bits, a random number in the high 16 bits; 0 once closed.
    uint32_t dwLogicConnId;
    uint32_t dwBusConnId; // from the bus's NET_TCP_CONNECT answer
    int32_t iConnType;    // TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_
    int32_t iDevPos;
    int32_t iCameraPos; // types 3 to 5
    _TBX_S_PVM_DP_SRSP_BUF tRecv;
} _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA;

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

struct _TBX_S_PVM_DP_SRSP_CAMERA_DATA;

// One device (address and account).
typedef struct _TBX_S_PVM_DP_SRSP_DEV_DATA {
    int32_t iDevPos; // 0 to 255
    // From the camera connect order: the custom code (e.g. "vrql"), the custom data text
    // and number of the custom login, a further text and the client flag.
    char sCustomCode[TBX_D_PVM_DP_SRSP_CUSTOM_CODE_SIZE];
    char sCustomData[TBX_D_PVM_DP_SRSP_CUSTOM_DATA_SIZE];
    int32_t iCustomNum;
    char sClientText[32];
    int32_t iClientFlag;
    // Connection parameters.
    char sDevId[TBX_D_PVM_DP_SRSP_DEV_ID_SIZE]; // cloud id; empty for a direct address
    char sHost[TBX_D_PVM_DP_SRSP_HOST_SIZE];
    uint16_t usPort;
    // Reached through the command connection (connect answer).
    char sReachedAddr[TBX_D_PVM_DP_SRSP_HOST_SIZE];
    uint16_t usReachedPort;
    char sUserName[TBX_D_PVM_DP_SRSP_USER_SIZE];
    char sUserPwd[TBX_D_PVM_DP_SRSP_USER_SIZE]; // never logged
    int32_t iLoginId;                           // from the login reply; sent in every later request
    uint16_t usDevVersion;                      // from the version consult reply
    uint8_t byPwdMode;                          // from the same reply
    uint8_t byConnMode;                         // path of the command connection (TBX_D_PVM_NET_CONN_PATH_)
    _TBX_S_PVM_DP_SRSP_DEV_INFO tDevInfo;
    uint32_t dwOrderConnId;  // type 1
    uint32_t dwOrder2ConnId; // type 2
    int32_t iLoginState;     // TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_
    int64_t llLoginStateTime;
    int64_t llHeartbeatSendTime;
    int64_t llHeartbeatRecvTime; // 0 until the first heartbeat
    int32_t iDeleting;           // set while the device is being deleted
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* pCamera[TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM];
} _TBX_S_PVM_DP_SRSP_DEV_DATA;

// Playback and download block of a camera. The playback flow fills in the rest.
typedef struct _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA {
    int32_t iDownloadMode; // 0 playback, 1 download
    int32_t iFlowState;    // TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_
    int64_t llFlowStateTime;
    int32_t iPaused;
} _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA;

// Talk block of a camera. The talk flow fills in the rest.
typedef struct _TBX_S_PVM_DP_SRSP_TALK_DATA {
    uint32_t dwTalkConnId;
    int32_t iFlowState; // TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_
    int64_t llFlowStateTime;
    // The pending start order, kept apart from the camera's saved order so that a talk
    // start never displaces a pending live or playback order.
    _TBX_S_PVM_DP_SRSP_BUF tOrder;
} _TBX_S_PVM_DP_SRSP_TALK_DATA;

// One camera (camera connection id: one channel and stream a client opened).
typedef struct _TBX_S_PVM_DP_SRSP_CAMERA_DATA {
    int32_t iCameraPos; // 0 to 31
    int32_t iDevPos;
    int32_t iChNo;
    int32_t iStreamNo;
    uint32_t dwCameraConnId;
    int32_t iConnectState;   // TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_
    int32_t iCameraWorkMode; // TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_
    int32_t iTransMode;      // low byte goes into media and talk connect requests
    int32_t iRealPlayFlowState;
    int64_t llStateTime; // last connect or live state change
    // The pending connect, live, playback or download order, answered later.
    _TBX_S_PVM_DP_SRSP_BUF tOrder;
    uint32_t dwStreamConnId;                // media connection (live) or file connection (playback, download)
    int32_t iKeyFrameSeen;                  // frames go up only after the first I frame
    _TBX_S_MON_MEDIA_FRAME_HEAD tFrameHead; // work copy per received frame
    int32_t iResync;                        // set by NET_REDIRECT_DATA
    int32_t iFrameRate;                     // last seen
    int32_t iGopFrames;                     // frames of the last group of pictures
    int32_t iGopAvgFrameSize;
    int32_t iCurGopFrames;
    int32_t iCurGopBytes;
    int32_t iClearCacheAsked;
    // Live view: the stream handle of the extended open's answer (stream control and
    // key-frames-only name the stream by it), and a channel switch whose open went out on
    // the command connection (its answer arrives there).
    uint32_t dwStreamHandle;
    int32_t iSwitchOpenPending;
    _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA tBackPlay;
    _TBX_S_PVM_DP_SRSP_TALK_DATA tTalk;
} _TBX_S_PVM_DP_SRSP_CAMERA_DATA;

// A request waiting for the device's answer.
typedef struct _TBX_S_PVM_DP_SRSP_TRANS_DATA {
    // Slot in the low 16 bits (0 to 1023), a random number in the high 16 bits; the
    // transaction id of the device request.
    uint32_t dwTransId;
    uint32_t dwCameraConnId;
    int64_t llCreateTime;
    _TBX_S_PVM_DP_SRSP_BUF tOrder; // the whole order message, answered when the device replies
} _TBX_S_PVM_DP_SRSP_TRANS_DATA;

// The module's clock: milliseconds of a monotonic clock.
typedef int64_t (*TBX_PFN_PVM_DP_SRSP_CLOCK)(void* in_pUser);

class TBX_C_PVM_DP_SRSP_Protocol : public TBX_I_PVM_DevProtocol {
  public:
    // Empty tables and constants; allocates nothing.
    TBX_C_PVM_DP_SRSP_Protocol();
    ~TBX_C_PVM_DP_SRSP_Protocol() override;
    TBX_C_PVM_DP_SRSP_Protocol(const TBX_C_PVM_DP_SRSP_Protocol&) = delete;
    TBX_C_PVM_DP_SRSP_Protocol& operator=(const TBX_C_PVM_DP_SRSP_Protocol&) = delete;

    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override;
    void TBX_F_PVM_UninitDevProtocolModule() override;
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_Timer() override;

    // Replaces the clock (null: the monotonic clock of the runtime), so that the time
    // limits can be tested without waiting. Call it before the module is used.
    void TBX_F_PVM_SRSP_SetClock(TBX_PFN_PVM_DP_SRSP_CLOCK in_pfnClock, void* in_pUser);

  protected:
    // ---- Tables and records (TBX_PVM_DP_SRSP_Protocol.cpp) --------------------------
    int64_t TBX_F_PVM_SRSP_Now() const;
    // Up-calls: kind 0 net messages, kind 1 order messages. 1, or 0 when nothing was sent.
    int TBX_F_PVM_SRSP_SendUp(int in_iKind, unsigned char* in_pData, int in_iLen, const char* in_sStep);
    // Answers an order in place: type 1 and the result, the same buffer and length.
    int TBX_F_PVM_SRSP_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen, int in_iResult);
    // Answers and frees a kept order (camera or transaction copy); nothing when it is empty.
    int TBX_F_PVM_SRSP_AnswerKeptOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder, int in_iResult);
    // Keeps a copy of a whole order message (replacing any earlier one). 1/0.
    int TBX_F_PVM_SRSP_KeepOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder, const unsigned char* in_pMsg,
                                 int in_iLen);
    static void TBX_F_PVM_SRSP_FreeBuf(_TBX_S_PVM_DP_SRSP_BUF* io_pBuf);

    // Logical connections. Create takes the lowest free slot (null when full or out of
    // memory); Get accepts an id only when its slot holds exactly that id; Delete sends
    // NET_TCP_DISCONNECT for a connection the bus holds and frees the record; Drop frees it
    // without telling the bus (the bus reported it closed or failed).
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_SRSP_CreateLogicConnData(int in_iConnType, int in_iDevPos, int in_iCameraPos);
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_SRSP_GetLogicConnData(uint32_t in_dwLogicConnId);
    void TBX_F_PVM_SRSP_DeleteLogicConnData(uint32_t in_dwLogicConnId);
    void TBX_F_PVM_SRSP_DropLogicConnData(uint32_t in_dwLogicConnId);
    // The device and camera a connection belongs to (either may come back null): types 1
    // and 2 through the device's command ids, 3 and 4 through the camera's stream
    // connection, 5 through its talk connection; each must name this very connection.
    void TBX_F_PVM_SRSP_GetConnOwner(const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn,
                                     _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev,
                                     _TBX_S_PVM_DP_SRSP_CAMERA_DATA** out_ppCamera);

    // Devices and cameras.
    _TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_F_PVM_SRSP_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUser,
                                                              const char* in_sPwd);
    _TBX_S_PVM_DP_SRSP_DEV_DATA*
    TBX_F_PVM_SRSP_GetDevDataByConnParam(const char* in_sDevId, const char* in_sHost, uint16_t in_usPort,
                                         const char* in_sUser, const char* in_sPwd);
    _TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_F_PVM_SRSP_GetDevData(int in_iDevPos);
    // Deletes the device's command connections and every camera, then the record.
    void TBX_F_PVM_SRSP_DeleteDevData(_TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev);
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_F_PVM_SRSP_CreateCameraData(_TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev,
                                                                    int in_iChNo, int in_iStreamNo);
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_F_PVM_SRSP_GetCameraDataByConnId(uint32_t in_dwCameraConnId);
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_F_PVM_SRSP_GetCameraDataByChNo(_TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev,
                                                                       int in_iChNo, int in_iStreamNo);
    // Deletes the camera's connections and flows, then the record; the device goes with
    // its last camera.
    void TBX_F_PVM_SRSP_DeleteCameraData(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera);

    // Transactions: the order message is copied; null when the table is full or out of
    // memory.
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* TBX_F_PVM_SRSP_CreateTransData(uint32_t in_dwCameraConnId,
                                                                  const unsigned char* in_pMsg, int in_iLen);
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* TBX_F_PVM_SRSP_GetTransData(uint32_t in_dwTransId);
    void TBX_F_PVM_SRSP_DeleteTransData(uint32_t in_dwTransId);
    // The device's answer to a transaction: the kept order goes up with the result and the
    // transaction is deleted. 0 when the id names no transaction (stale or expired).
    int TBX_F_PVM_SRSP_AnswerTransData(uint32_t in_dwTransId, int in_iResult);

    // ---- Net requests ---------------------------------------------------------------
    // NET_TCP_CONNECT for a connection to the device (its device id, host and port).
    int TBX_F_PVM_SRSP_SendNetTcpConnect(const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         const _TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev, uint8_t in_byTransMode);
    // NET_SEND_DATA of device bytes on a connection (data kind 0 command, 1 talk media).
    int TBX_F_PVM_SRSP_SendNetData(uint32_t in_dwLogicConnId, const unsigned char* in_pData, int in_iLen,
                                   int in_iDataKind);
    int TBX_F_PVM_SRSP_SendNetConnMsg(const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn,
                                      int in_iMsgFunc);
    int TBX_F_PVM_SRSP_SendNetSwitchTransMode(const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              int in_iTransMode);

    // ---- Flows ----------------------------------------------------------------------
    // Opens the command connection and moves the device to login state 1. 1/0.
    int TBX_F_PVM_SRSP_StartDevLogin(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev);
    // Answers every camera of the device that waits for the login: connect state 2 on
    // success, 0 on failure.
    void TBX_F_PVM_SRSP_AnswerWaitCameras(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, int in_iResult);
    // The login's outcome: the waiting cameras are answered; success logs the device in
    // (state 4), a failure deletes it. 1 when the device still exists.
    int TBX_F_PVM_SRSP_FinishDevLogin(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, int in_iResult);
    // The device is unreachable: waiting cameras are answered with in_iWaitResult,
    // connected cameras get ORDER_NOTIFY_DISCONNECT (reason 200, in_sText), the device is
    // deleted.
    void TBX_F_PVM_SRSP_LoseDev(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev, int in_iWaitResult,
                                const char* in_sText);
    int TBX_F_PVM_SRSP_SendNotifyDisconnect(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, int in_iReason,
                                            const char* in_sText);
    // ORDER_MEDIA_DATA for a camera.
    int TBX_F_PVM_SRSP_SendMediaFrame(const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera,
                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                      const unsigned char* in_pData, int in_iLen);
    // Opens a media, file-download or talk connection for the camera (transfer byte: the
    // camera's transfer mode for media and talk, 0 for files) and records it in the
    // camera. The connection, or null.
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_SRSP_OpenCameraConn(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, int in_iConnType);
    // End a live view, playback or download, or talk: the connection is closed and the
    // flow returns to idle (pending orders are the caller's to answer).
    void TBX_F_PVM_SRSP_StopRealPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    void TBX_F_PVM_SRSP_StopBackPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    void TBX_F_PVM_SRSP_StopTalk(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // The clear-cache rule for data that arrived on a camera's media connection.
    void TBX_F_PVM_SRSP_CheckClearCache(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                        const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        uint32_t in_dwBacklog);

    // ---- Handlers ---------------------------------------------------------------------
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_SRSP_OnCommandConnect(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                         const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer);
    void TBX_F_PVM_SRSP_OnCameraConnect(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                        const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer);
    // Timers. The device timer returns 0 when it deleted the device.
    int TBX_F_PVM_SRSP_DevTimer(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev);
    void TBX_F_PVM_SRSP_CameraTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    void TBX_F_PVM_SRSP_TransTimer();

    // ---- Protocol steps -----------------------------------------------------------------
    // The skeleton calls these; the wire protocol (TBX_PVM_DP_SRSP_ProData.cpp) and live
    // view (TBX_PVM_DP_SRSP_RealPlay.cpp) fill them in. Send functions return 1 when the
    // request went out, 0 on failure.
    //
    // The command connection is up (login state 1 -> 2): ask for the protocol version and
    // the login token.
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
    // Device bytes that arrived on a connection (after the clear-cache rule): buffered,
    // cut into packets (resynchronised after a re-route) and dispatched.
    void TBX_F_PVM_SRSP_DoRecvProData(_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn,
                                      const unsigned char* in_pData, int in_iLen);
    // One camera timer pass while a playback plays (not paused).
    void TBX_F_PVM_SRSP_BackPlayTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera);
    // Orders other than the four connection orders (live view, PTZ, ...). An order code the
    // protocol does not handle gets no answer.
    void TBX_F_PVM_SRSP_DoProOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD* in_pHead, unsigned char* in_pMsg,
                                       int in_iLen);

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
    // Media resynchronisation: drops the bytes before the first head that another head
    // follows at its stated length. 1 when such a frame start was found.
    int TBX_F_PVM_SRSP_ResyncMediaData(_TBX_S_PVM_DP_SRSP_BUF* io_pBuf);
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
    // The opening of such an order: its camera and device, and in_fnRead reads the body
    // (true when it could). Null once the order has been answered (no camera: no connection;
    // an unreadable body: system error).
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA*
    TBX_F_PVM_SRSP_OpenCameraOrder(unsigned char* in_pMsg, int in_iLen, const char* in_sStep,
                                   const std::function<bool(const unsigned char*, int)>& in_fnRead,
                                   _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev);
    // Orders of the flows this module does not serve yet: answered 2016 at once.
    void TBX_F_PVM_SRSP_DoOrderData_NotServed(unsigned char* in_pMsg, int in_iLen, const char* in_sOrder);
    // The camera of an order and its device (logged in, with a command connection), or null.
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* TBX_F_PVM_SRSP_GetOrderCamera(const unsigned char* in_pMsg, int in_iLen,
                                                                  _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev);

    // ---- State --------------------------------------------------------------------------
    int m_iVendorId = 0;
    TBX_PVM_EventCallback m_pfnCallback = nullptr;
    void* m_pUser = nullptr;
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* m_pLogicConn[TBX_D_PVM_DP_SRSP_MAX_LOGIC_CONN_NUM];
    _TBX_S_PVM_DP_SRSP_DEV_DATA* m_pDev[TBX_D_PVM_DP_SRSP_MAX_DEV_NUM];
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* m_pTrans[TBX_D_PVM_DP_SRSP_MAX_TRANS_NUM];
    // The last id each slot had, so that a new record never takes the id a late message
    // may still carry.
    uint32_t m_dwLastLogicConnId[TBX_D_PVM_DP_SRSP_MAX_LOGIC_CONN_NUM];
    uint32_t m_dwLastTransId[TBX_D_PVM_DP_SRSP_MAX_TRANS_NUM];
    int64_t m_llLastTransSweepSecond = -1;
    unsigned char* m_pWorkBuf = nullptr;
    int m_iWorkBufSize = 0;
    unsigned char* m_pScratchBuf = nullptr;
    int m_iBacklogFactor = TBX_D_PVM_DP_SRSP_BACKLOG_FACTOR;
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr; // paced playback, created on first use
    uint16_t m_usProVersion[TBX_D_PVM_DP_SRSP_PRO_VERSION_NUM];
    int m_iProVersionNum = TBX_D_PVM_DP_SRSP_PRO_VERSION_NUM;
    TBX_PFN_PVM_DP_SRSP_CLOCK m_pfnClock = nullptr;
    void* m_pClockUser = nullptr;
};
