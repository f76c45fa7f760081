// The HZXM device protocol module (vendor id 2060): devices that speak a 20-byte binary head
// followed by a JSON body (binary for media), over TCP connections the bus opens for it.
//
// Tables: logical TCP connections the module asked the bus for, and devices, one per camera
// connect order (every camera logs in over a command connection of its own), each with up
// to 32 cameras. A camera's live view uses a media connection of its own, on which the
// stream is claimed, and the device's command connection, which starts and stops it. A
// device has at most one talk at a time, on a talk connection of its own.
//
// The skeleton (tables, ids, connect-to-login flow, net handlers, receive buffers and packet
// cutting, timers, deletion cascade) is the module core (TBX_PVM_DP_ModuleCore.h); this
// module supplies the HZXM profile and the steps where HZXM departs from the core.
//
// Orders that wait for the device are kept per flow of the camera: the connect, the live
// view (open or switch) and the talk start each have their own slot, so one flow never
// displaces the waiting order of another, and an answer goes only to an order of the code
// that flow serves. A waiting order is answered exactly once: by the device's reply, by a
// failure, by its flow being given up (close, switch, camera deleted) or by a time-out.
//
// Record search, playback and download are in TBX_PVM_DP_HZXM_Playback.cpp; the per-device
// configuration queue, the password, serial port and alarm orders in
// TBX_PVM_DP_HZXM_Config.cpp, with the configuration records of TBX_PVM_DP_HZXM_CfgRecord.h.
// Every wait on the device there has a time limit, so a device that stays silent never
// blocks a later order.
//
// Everything runs on the bus thread (see TBX_PVM_DevProtocol.h); the module takes no locks.
#pragma once

#include "TBX_PVM_DP_HZXM_ProDefine.h"
#include "TBX_PVM_DP_HZXM_StreamParser.h"
#include "TBX_PVM_DP_ModuleCore.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct _TBX_S_SYS_TIMER_WORK_DATA;

// A parsed packet (head bytes 0-15, the record length at 16, the record from 20): copies the
// record into out when the packet holds at least its size.
template <class T>
bool TBX_F_PVM_DP_HZXM_ReadRecord(const unsigned char* in_pPacket, int in_iLen, T* out_pRecord) {
    if (in_pPacket == nullptr || in_iLen < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE ||
        static_cast<size_t>(in_iLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) < sizeof(T)) {
        return false;
    }
    memcpy(out_pRecord, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, sizeof(T));
    return true;
}

// The "Ret" of a short reply whose record is T; -1 when the packet is too short for it.
template <class T> int TBX_F_PVM_DP_HZXM_RetOf(const unsigned char* in_pPacket, int in_iLen) {
    T r;
    return TBX_F_PVM_DP_HZXM_ReadRecord(in_pPacket, in_iLen, &r) ? r.iRet : -1;
}

// Table sizes.
#define TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM 256
#define TBX_D_PVM_DP_HZXM_MAX_DEV_NUM 256
#define TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM 32 // per device
// Every JSON request text is built in the work buffer.
#define TBX_D_PVM_DP_HZXM_WORK_BUF_SIZE 4096
// Backlog (bytes queued for a connection) that asks the peer to clear its cache: frame rate
// x average frame size x this factor, about 20 s of video.
#define TBX_D_PVM_DP_HZXM_BACKLOG_FACTOR 20
// Bytes a media or talk-audio buffer may hold: the longest frame that is waited for (a
// picture) and a packet more.
#define TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX (24 * 1024 * 1024)
// Longest A-law payload of one talk packet: its length field has 16 bits.
#define TBX_D_PVM_DP_HZXM_TALK_MAX_FRAME_LEN 65535

// Types of a logical connection (in this module 4 is talk and 5 download).
#define TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER 1
#define TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER2                                                             \
    2 // looked up and closed like a command connection, never opened
#define TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA 3
#define TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK 4
#define TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD 5

// Login state of a device.
#define TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_NONE 0
#define TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING 1
#define TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP 2
#define TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED 3

// Device type from the login reply's "DeviceType " text.
#define TBX_D_PVM_DP_HZXM_DEV_TYPE_UNKNOWN 0
#define TBX_D_PVM_DP_HZXM_DEV_TYPE_DVR 1
#define TBX_D_PVM_DP_HZXM_DEV_TYPE_DVS 2
#define TBX_D_PVM_DP_HZXM_DEV_TYPE_IPC 3
#define TBX_D_PVM_DP_HZXM_DEV_TYPE_HVR 4

// Connect state of a camera.
#define TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_NONE 0 // none or failed
#define TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_WAIT_LOGIN 1
#define TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_CONNECTED 2

// Flow state of a camera's live view (iFlowState).
#define TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING 1
#define TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP 2
#define TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING 4
#define TBX_D_PVM_DP_HZXM_FLOW_STATE_PAUSED 5

// Play kind of a camera's media connection.
#define TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE 0
#define TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY 1

// Talk state of a device (iTalkFlowState).
#define TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT 1
#define TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP 2
#define TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_START_RESP 3
#define TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING 4

// Time limits, in milliseconds of the module's clock; each is reached at "elapsed >= limit".
#define TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS 120000       // login state 1 or 2 this long
#define TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_WAIT_MS 120000 // a camera waiting for the login
#define TBX_D_PVM_DP_HZXM_KEEPALIVE_SEND_MS 5000        // a keep-alive once this much has passed
#define TBX_D_PVM_DP_HZXM_REALPLAY_WAIT_MS 30000        // an open or switch the device leaves unanswered
#define TBX_D_PVM_DP_HZXM_TALK_WAIT_MS 30000            // a talk start the device leaves unanswered
#define TBX_D_PVM_DP_HZXM_RECQUERY_WAIT_MS 30000        // a record search the device leaves unanswered
#define TBX_D_PVM_DP_HZXM_PLAYBACK_WAIT_MS 30000        // a playback start the device leaves unanswered
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_WAIT_MS 30000        // a download connection or claim left unanswered
#define TBX_D_PVM_DP_HZXM_CFG_WAIT_MS 30000             // a served configuration order left unanswered

// Paced playback: the tick queue of a camera, and the frames held (bytes held / average
// frame size) at which the device is asked to pause and, below the second, to continue.
#define TBX_D_PVM_DP_HZXM_TICK_QUEUE_SIZE 10000
#define TBX_D_PVM_DP_HZXM_FLOW_PAUSE_FRAMES 100
#define TBX_D_PVM_DP_HZXM_FLOW_CONTINUE_FRAMES 30
// Downloads a camera runs at once.
#define TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM 8

// Play mode of a playback.
#define TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_NAME 0
#define TBX_D_PVM_DP_HZXM_PLAY_MODE_BY_TIME 1

// State of a download job; EVENT_REC_DOWNLOAD_STATE states.
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CONNECTING 1
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_CLAIM_SENT 2
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_DOWNLOADING 4
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_STARTED 1
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_PROGRESS 2
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_FINISHED 3
#define TBX_D_PVM_DP_HZXM_DOWNLOAD_EVENT_FAILED 4

// Request state of a device's served configuration order (iCfgRequState).
#define TBX_D_PVM_DP_HZXM_CFG_STATE_IDLE 0
#define TBX_D_PVM_DP_HZXM_CFG_STATE_GET_SENT 1 // a set waits for the get of the device's text
#define TBX_D_PVM_DP_HZXM_CFG_STATE_SET_SENT 2 // a set or one-shot request waits for its reply

// Immediate results of the orders (besides the TBX_D_PVM_ERRORCODE_ set).
#define TBX_D_PVM_DP_HZXM_RESULT_NOT_SUPPORTED_QUALITY 205 // video quality orders
// A waiting live-view order whose media connection broke.
#define TBX_D_PVM_DP_HZXM_RESULT_MEDIA_CONN_LOST 4
// A waiting order whose flow the client gave up (close, a switch, a stop) or that a
// camera connect with the same id replaced.
#define TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED TBX_D_PVM_ERRORCODE_OTHER_REASON

// Text sizes of the records.
#define TBX_D_PVM_DP_HZXM_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_HZXM_HOST_SIZE 128
#define TBX_D_PVM_DP_HZXM_USER_SIZE 32
#define TBX_D_PVM_DP_HZXM_SESSION_SIZE 32
#define TBX_D_PVM_DP_HZXM_PTZ_CMD_SIZE 32

// A byte buffer owned by a record (the core's).
typedef _TBX_S_PVM_DP_BUF _TBX_S_PVM_DP_HZXM_BUF;

// The playback block of a camera (a file played by name or a time range played by time).
typedef struct _TBX_S_PVM_DP_HZXM_PLAYBACK {
    char sFileName[132];
    int64_t llStartTime; // time_t
    int64_t llEndTime;
    char sStartTime[20]; // "yyyy-mm-dd hh:mm:ss", sent in the requests
    char sEndTime[20];
    uint32_t dwDuration; // seconds
    uint32_t dwFileSize; // the size value of the recording name
    int32_t iPlayMode;   // TBX_D_PVM_DP_HZXM_PLAY_MODE_
    int64_t llRecvBytes;
    uint32_t dwPlayFrames; // video frames sent up
    int32_t bEndOfFile;
    int32_t bFlowPaused; // the device was asked to pause because the buffer is full
    uint32_t dwPacePeriod;
    uint32_t dwPaceTimerId;
    void* hTickQueue;
    int32_t iPlayOffset; // seconds from the file start where the play began
    int64_t llStatTime;  // the per-second statistics
    uint32_t dwStatFrames;
    uint32_t dwStatTicks;
    int64_t llLastIFrameTime; // time_t of the last I frame
    int32_t iFramesSinceI;
    int64_t llLastDataTime;
} _TBX_S_PVM_DP_HZXM_PLAYBACK;

// One download of a camera.
typedef struct _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA {
    char sFileName[128];
    char sBeginTime[20];
    char sEndTime[20];
    uint32_t dwDuration;
    uint32_t dwSize;
    int32_t iFrameRate;      // from the I frames; 25 when unknown
    uint32_t dwTotalSeconds; // end - begin, at least 1
    uint32_t dwSeconds;      // downloaded
    uint32_t dwTransId;      // of the start order
    uint32_t dwHandle;       // slot | random << 16
    int32_t iState;          // TBX_D_PVM_DP_HZXM_DOWNLOAD_STATE_
    int64_t llStateTime;
    uint32_t dwConnId; // the download connection (type 5)
    int32_t bIFrameSeen;
    int32_t bResyncFirst;
    int32_t bStarted;
    int32_t bStopped;
    int32_t iError; // 10 refused, 12 claim not sent, 20 claim refused, 21 no command connection,
                    // 22 start not sent, 99 other; kept, not reported
    int64_t llRecvBytes;
    uint32_t dwFrames; // video frames cut
    _TBX_S_PVM_DP_BUF tStream;
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE tStreamState;
} _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA;

// One TCP connection the module asked the bus for (type TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_).
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA;

// One device record, made by one camera connect order: the core's device and what HZXM keeps
// of it.
struct _TBX_S_PVM_DP_HZXM_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    ~_TBX_S_PVM_DP_HZXM_DEV_DATA() override; // frees the talk audio buffer and the configuration orders
    // From the login reply.
    uint32_t dwSessionId = 0; // head offset 4
    int32_t iChannelNum = 0;
    int32_t iExtraChannel = 0;
    int32_t iReserved = 0;
    int32_t iDevType = TBX_D_PVM_DP_HZXM_DEV_TYPE_UNKNOWN;
    int32_t iAliveInterval = 0;
    char sSessionId[TBX_D_PVM_DP_HZXM_SESSION_SIZE] = {};
    // Talk block: one talk per device record.
    int32_t iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE;
    int64_t llTalkStateTime = 0;
    uint32_t dwTalkConnId = 0;
    int32_t iTalkCameraPos = -1;           // the camera that talks (its slot), -1 for none
    _TBX_S_PVM_DP_HZXM_BUF tTalkRecv = {}; // device audio not yet cut into frames
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE tTalkStream = {};
    int64_t llTalkRecvTime = 0;
    // Record search: one at a time per device.
    int32_t iRecQueryPending = 0;
    uint32_t dwRecQueryCameraConnId = 0;
    int64_t llRecQueryTime = 0;
    // Configuration queue: orders waiting, and the one served (length 0: none; its pointer,
    // capacity and length are the served order's pCfgRequDataBuf and iCfgRequDataLen).
    std::vector<_TBX_S_PVM_DP_HZXM_BUF> vCfgQueue;
    _TBX_S_PVM_DP_HZXM_BUF tCfgRequData = {};
    int32_t iCfgRequModifyCfgFuncId = 0;
    int32_t iCfgRequState = TBX_D_PVM_DP_HZXM_CFG_STATE_IDLE;
    int64_t llCfgRequStateTime = 0;
    int64_t llCfgServedTime = 0;
    // The device's Wi-Fi body and NetWork.NetDHCP record as last read.
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI tCfgWifi = {};
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP tCfgNetDhcp = {};
    int32_t bCfgNetDhcpKnown = 0;
    int32_t bCfgWifiWaitAp = 0; // a Wi-Fi set waits for the access point list
    // Replies to sets answered before the device replied (a Wi-Fi change), still to come.
    int32_t iCfgSkipSetReplies = 0;
    int64_t llCfgSkipTime = 0;
};

// One camera (camera connection id: one channel and stream a client opened): the core's
// camera (its kept order is the waiting connect; its stream connection is the media
// connection) and HZXM's flows.
struct _TBX_S_PVM_DP_HZXM_CAMERA_DATA : _TBX_S_PVM_DP_CAMERA_DATA {
    ~_TBX_S_PVM_DP_HZXM_CAMERA_DATA() override; // frees the flows' orders, the stream bytes and the jobs
    int32_t iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE;
    int32_t iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE;
    int64_t llMediaRecvTime = 0;
    // Waiting orders of the live view (open or switch) and of the talk start.
    _TBX_S_PVM_DP_HZXM_BUF tRealPlayOrder = {};
    _TBX_S_PVM_DP_HZXM_BUF tTalkOrder = {};
    // Waiting orders of a record search and of a playback start.
    _TBX_S_PVM_DP_HZXM_BUF tRecQueryOrder = {};
    _TBX_S_PVM_DP_HZXM_BUF tPlayOrder = {};
    _TBX_S_PVM_DP_HZXM_PLAYBACK tPlay = {};
    _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* pDownload[TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM] = {};
    // PTZ block.
    char sPtzLastCmd[TBX_D_PVM_DP_HZXM_PTZ_CMD_SIZE] = {};
    int32_t iPtzLastStep = 0;
    int32_t bIfSendPtzOrder = 0; // the last command sent was a stop
    // Stream bytes not yet cut into frames, with their parser state.
    _TBX_S_PVM_DP_HZXM_BUF tMedia = {};
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE tMediaStream = {};
    // From the last I frame's head: codec, width, height, reserved word; and its frame rate.
    int32_t iIFrameInfo[4] = {};
    int32_t iIFrameRate = 0;
};

class TBX_C_PVM_DP_HZXM_Protocol
    : public TBX_C_PVM_DP_ModuleCoreT<_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_HZXM_DEV_DATA,
                                      _TBX_S_PVM_DP_HZXM_CAMERA_DATA> {
  public:
    // Empty tables and constants; allocates nothing. Time is read from the clock given.
    explicit TBX_C_PVM_DP_HZXM_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_HZXM_Protocol() override;

  protected:
    // ---- The core's steps --------------------------------------------------------------
    // The timer service of paced playback and the buffers of the receive path.
    int TBX_F_PVM_DP_InitModuleData() override;
    void TBX_F_PVM_DP_UninitModuleData() override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    bool TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                     const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iBusResult) override;
    // The command connection is up (login state 1 -> 2): the login request.
    int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) override;
    void TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                       _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                       _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg, int in_iMsgLen) override;
    // The receive path: every connection with a camera applies the clear-cache rule; the
    // head's total length; bytes before a packet start are searched through; one packet
    // parsed into its record and dispatched.
    bool TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              const unsigned char* in_pHead, int in_iHeadLen) override;
    bool TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) override;
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                       const unsigned char* in_pData, int in_iDataLen,
                                       int* out_piDropLen) override;
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override;
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override;
    // Timers: keep-alives on the command connections; the live view and talk waits.
    void TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    // A frame held while the claim waited for its answer, sent as a live frame.
    void TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                       const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                       const unsigned char* in_pData, int in_iDataLen) override;
    // Deletion: a camera's live view and talk end (their orders answered), the device's talk.
    void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) override;
    void TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;

    // ---- Waiting orders -----------------------------------------------------------------
    int TBX_F_PVM_HZXM_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen, int in_iResult);
    // Keeps a copy of a whole order message in an empty slot. 1/0.
    int TBX_F_PVM_HZXM_KeepOrder(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot, const unsigned char* in_pMsg, int in_iLen);
    // Answers and frees the order of a slot when its code is in_iCode or in_iCode2 (-1: no
    // second code); a slot holding another code is logged and left alone. 1 when answered.
    int TBX_F_PVM_HZXM_AnswerSlot(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot, int in_iResult, int in_iCode,
                                  int in_iCode2 = -1);

    // ---- Records (the core's, typed) ---------------------------------------------------
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* TBX_F_PVM_HZXM_GetLogicConnData(uint32_t in_dwLogicConnId) {
        return ConnOf(in_dwLogicConnId);
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* TBX_F_PVM_HZXM_GetDevData(int in_iDevPos) const { return DevAt(in_iDevPos); }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* TBX_F_PVM_HZXM_GetCameraDataByConnId(uint32_t in_dwCameraConnId) {
        return CameraOf(in_dwCameraConnId);
    }
    // The device and camera of a connection (either may come back null).
    _TBX_S_PVM_DP_HZXM_DEV_DATA*
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn,
                                                  _TBX_S_PVM_DP_HZXM_CAMERA_DATA** out_ppCamera) {
        return OwnerOf(in_pConn, out_ppCamera);
    }

    // ---- Device packets -------------------------------------------------------------------
    // A device packet on a connection, wrapped in NET_SEND_DATA (data kind 0).
    int TBX_F_PVM_HZXM_SendXmProDataToUp(uint32_t in_dwLogicConnId, const unsigned char* in_pDhProDataBuf,
                                         int in_iDhProDataLen);
    // A JSON request built in the work buffer, as a packet with the session id given.
    int TBX_F_PVM_HZXM_SendJsonRequ(uint32_t in_dwLogicConnId, int in_iMessageId, uint32_t in_dwSessionId,
                                    const char* in_sBody);

    // ---- Flows ----------------------------------------------------------------------------
    // Opens a media or talk connection for the camera with the camera's transfer mode. The
    // connection, or null.
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_HZXM_OpenCameraConn(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iConnType) {
        return TBX_F_PVM_DP_OpenCameraConn(io_pCamera, in_iConnType,
                                           static_cast<uint8_t>(io_pCamera->iTransMode));
    }
    // Ends a live view: the media connection is closed and the flow returns to idle; a
    // waiting open or switch is answered with in_iResult (nothing when in_iResult < 0).
    void TBX_F_PVM_HZXM_StopRealPlay(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iResult);
    // Ends the device's talk: the talk connection is closed, the talk state returns to
    // idle and the received audio is dropped; a waiting start of the talking camera is
    // answered with in_iResult (nothing when in_iResult < 0).
    void TBX_F_PVM_HZXM_StopTalk(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iResult);

    // ---- Handlers -------------------------------------------------------------------------
    // An order code and the handler that takes its message.
    struct OrderRoute {
        int iOrderCode;
        void (TBX_C_PVM_DP_HZXM_Protocol::*pHandler)(unsigned char* in_pMsg, int in_iLen);
    };
    // Hands the order to its handler in in_pRoutes: true when one is listed for in_iOrderCode.
    bool TBX_F_PVM_HZXM_RouteOrder(const OrderRoute* in_pRoutes, size_t in_ulCount, int in_iOrderCode,
                                   unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_OnMediaConnect(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                       _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                       const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);
    void TBX_F_PVM_HZXM_OnTalkConnect(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                      const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);

    // Receive path: a parsed packet (the parser's record) dispatched by message id.
    void TBX_F_PVM_HZXM_DoProData(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                  const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                               _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                               const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                                   const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                        _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                        const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                   const unsigned char* in_pPacket, int in_iLen);
    // One frame of a playing live view: nothing goes up before the first video key frame;
    // audio goes up as PCM.
    void TBX_F_PVM_HZXM_SendLiveFrame(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                      _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead, const unsigned char* in_pData,
                                      int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                     const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C16_TALK_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                               const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                const unsigned char* in_pPacket, int in_iLen);

    // ---- Record search, playback and download (TBX_PVM_DP_HZXM_Playback.cpp) ----------
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_NSP_QUERY_FILE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP(unsigned char* in_pMsg, int in_iLen);
    // A file query with the texts given, sent for a camera; the order is kept for the reply.
    void TBX_F_PVM_HZXM_SendFileQuery(unsigned char* in_pMsg, int in_iLen, const char* in_sType,
                                      const char* in_sEvent, const _TBX_S_TD_DATE_TIME& in_tBegin,
                                      const _TBX_S_TD_DATE_TIME& in_tEnd);
    void TBX_F_PVM_HZXM_DoProData_C17_FILESEARCH_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                     const unsigned char* in_pPacket, int in_iLen);
    // Playback on the media connection: the claim once it stands, the claim reply, the data
    // and the end of the file.
    void TBX_F_PVM_HZXM_OnPlaybackMediaConnect(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                               _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                               const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);
    void TBX_F_PVM_HZXM_DoProData_C15_PLAY_CLAIM_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                     _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                     const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C15_PLAY_DATA(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                const unsigned char* in_pPacket, int in_iLen);
    // An OPPlayBack request (1420) for the camera on the device's command connection, with
    // the camera's channel in head byte 12. 1/0.
    int TBX_F_PVM_HZXM_SendPlayRequ(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, const char* in_sAction,
                                    int in_iPlayMode, const char* in_sFileName, const char* in_sStartTime,
                                    const char* in_sEndTime);
    // The pacing step and its one frame (1 a video frame went up, 2 another frame went up
    // or was passed over, 0 no whole frame is held, -1 bytes were lost or the frame dropped).
    void TBX_F_PVM_HZXM_DoPlaybackTimer(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                        _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera);
    int TBX_F_PVM_HZXM_SendOnePlayFrame(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera);
    // Ends a playback: "Stop" to the device in flows 3 to 6, the media connection closed,
    // the flow back to idle, the pacing timer killed; a waiting start is answered with
    // in_iResult (nothing when in_iResult < 0).
    void TBX_F_PVM_HZXM_StopPlayback(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                     _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iResult);
    void TBX_F_PVM_HZXM_KillPaceTimer(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera);
    // The camera an order names (and its device into out_ppDev when given); without it the
    // order is logged as in_sStep's, answered with 1 and nullptr returned.
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA*
    TBX_F_PVM_HZXM_OrderCamera(uint32_t in_dwCameraConnId, unsigned char* in_pMsg, int in_iLen,
                               const char* in_sStep, _TBX_S_PVM_DP_HZXM_DEV_DATA** out_ppDev = nullptr);
    // The same for the camera the order's head names.
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA*
    TBX_F_PVM_HZXM_OrderHeadCamera(unsigned char* in_pMsg, int in_iLen, const char* in_sStep,
                                   _TBX_S_PVM_DP_HZXM_DEV_DATA** out_ppDev = nullptr);
    // Reads an order's body; an unreadable one is logged as in_sStep's and answered as a
    // parameter error (false). Used by the playback orders only.
    template <class Body>
    bool TBX_F_PVM_HZXM_ReadOrderBody(unsigned char* in_pMsg, int in_iLen, const char* in_sStep,
                                      Body* out_pBody);
    // The camera of a playback order when it is idle; else the order is answered (1: no such
    // camera, 2: busy) and nullptr returned.
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* TBX_F_PVM_HZXM_IdleCameraForPlay(uint32_t in_dwCameraConnId,
                                                                     unsigned char* in_pMsg, int in_iLen,
                                                                     const char* in_sStep);
    // Keeps the playback order and opens the media connection for in_tPlay; a failure is
    // answered (4: not kept, 5: no connection).
    void TBX_F_PVM_HZXM_StartPlayback(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                      const _TBX_S_PVM_DP_HZXM_PLAYBACK& in_tPlay, unsigned char* in_pMsg,
                                      int in_iLen, const char* in_sStep);
    // Downloads: the job of a connection, its connection answer, claim reply and data; a job
    // ended (by the client: no state event; else state 4, or 3 when its connection closed).
    int TBX_F_PVM_HZXM_FindDownloadByConn(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                          uint32_t in_dwConnId) const;
    void TBX_F_PVM_HZXM_OnDownloadConnect(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                          _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, uint32_t in_dwConnId,
                                          const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);
    void TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_CLAIM_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                         _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                         uint32_t in_dwConnId,
                                                         const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C15_DOWNLOAD_DATA(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                    uint32_t in_dwConnId, const unsigned char* in_pPacket,
                                                    int in_iLen);
    void TBX_F_PVM_HZXM_SendDownloadState(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                          const _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* in_pJob, int in_iState,
                                          int in_iValue);
    int TBX_F_PVM_HZXM_SendDownloadData(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                        const _TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA* in_pJob,
                                        const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                        const unsigned char* in_pData, int in_iLen);
    void TBX_F_PVM_HZXM_StopDownloadJob(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iSlot,
                                        bool in_bConnGone);
    // The record search, playback and download waits of a camera, and the pacing step.
    void TBX_F_PVM_HZXM_DoRecordTimer(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                      _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera);

    // ---- Configuration queue and device orders (TBX_PVM_DP_HZXM_Config.cpp) -------------
    // The alarm orders and the device packets of these two files (their other orders are in
    // the route table of TBX_F_PVM_DP_DoOrderData): 1 when handled.
    int TBX_F_PVM_HZXM_DoOrderDataMore(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                       int in_iLen);
    int TBX_F_PVM_HZXM_DoProDataMore(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                     _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                     _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iMessageId,
                                     const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_GET_ALARM(unsigned char* in_pMsg, int in_iLen, bool in_bStart);
    // One step of the queue: the next order becomes the served one and its request goes out.
    void TBX_F_PVM_HZXM_CFG_DoCfgRequList(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev);
    void TBX_F_PVM_HZXM_CFG_ServeGet(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iFuncId);
    void TBX_F_PVM_HZXM_CFG_ServeSet(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iFuncId);
    // A configuration request on the device's command connection. 1/0.
    int TBX_F_PVM_HZXM_CFG_SendRequ(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iMessageId,
                                    const char* in_sText);
    int TBX_F_PVM_HZXM_CFG_SendGet(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iMessageId,
                                   const char* in_sName);
    // Answers of the served order, each clearing it: in place with a result, or a new buffer.
    void TBX_F_PVM_HZXM_CFG_AnswerServed(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iResult);
    void TBX_F_PVM_HZXM_CFG_AnswerServedWith(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                             std::vector<unsigned char>* io_pAnswer);
    void TBX_F_PVM_HZXM_PR_SendSetCfgRespResultToUp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iResult);
    void TBX_F_PVM_HZXM_CFG_ClearServed(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev);
    int TBX_F_PVM_HZXM_CFG_ServedCode(const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev) const;
    int TBX_F_PVM_HZXM_CFG_ServedFuncId(const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev) const;
    // The camera channel a served order names (its own, or the camera's), -1 without camera.
    int TBX_F_PVM_HZXM_CFG_ChannelOf(const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev, int in_iFuncId,
                                     bool in_bSet);
    // Device replies.
    void TBX_F_PVM_HZXM_PR_DoGetCfgResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const unsigned char* in_pPacket,
                                        int in_iLen);
    void TBX_F_PVM_HZXM_PR_DoGetCfgResp_GetFunc(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP& in_tRsp);
    void TBX_F_PVM_HZXM_PR_DoGetCfgResp_SetFunc(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP& in_tRsp,
                                                const char* in_sJson);
    void TBX_F_PVM_HZXM_PR_DoSetCfgResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iRet);
    void TBX_F_PVM_HZXM_PR_DoSysInfoResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                         const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_PR_DoAbilityResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                         const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_PR_DoTimeQueryResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                           const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_PR_DoSessionRetResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iMessageId,
                                            const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_PR_DoChannelTitleResp(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                              const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C21_ALARM_REQ(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                const unsigned char* in_pPacket, int in_iLen);
    // The Wi-Fi set: its saved body, the access point list, the sets sent.
    void TBX_F_PVM_HZXM_CFG_WifiSetGotBody(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev);
    void TBX_F_PVM_HZXM_CFG_WifiSetFinish(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                          const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO* in_pAp);
    // Orders of a device that goes: answered (not while the module is being uninitialised).
    void TBX_F_PVM_HZXM_CFG_ReleaseDev(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev);

    // ---- State --------------------------------------------------------------------------
    // The packet being handled, as the packet parser fills it.
    _TBX_S_PVM_DP_HZXM_BUF m_tParserOut{};
    // The payload of the frame being handled.
    _TBX_S_PVM_DP_HZXM_BUF m_tFrame{};
    // Paced playback sets its timers on this service; the ticks come from its tick thread.
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr;
    // The clock that service runs on: the system's monotonic clock unless a derived class
    // sets another before Init (the clock a module is made with may move once per bus pass
    // only, too coarse for pacing).
    _TBX_S_SYS_CLOCK m_tPaceClock = {};
    // The text a configuration request is built in (longer than the work buffer).
    std::vector<char> m_vCfgText;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZXM_MODULE_DESC;
