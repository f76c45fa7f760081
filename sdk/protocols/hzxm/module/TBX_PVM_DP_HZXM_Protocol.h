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
// Record search, playback and download, and the configuration requests are not served by
// this module yet: their orders are answered at once with TBX_D_PVM_ERRORCODE_NOT_SUPPORTED
// and the device's replies to them are logged; the places where they plug in are marked
// "Plug-in point".
//
// Everything runs on the bus thread (see TBX_PVM_DevProtocol.h); the module takes no locks.
#pragma once

#include "TBX_PVM_DP_HZXM_StreamParser.h"
#include "TBX_PVM_DP_ModuleCore.h"

#include <cstdint>

struct _TBX_S_SYS_TIMER_WORK_DATA;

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

// One TCP connection the module asked the bus for (type TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_).
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA;

// One device record, made by one camera connect order: the core's device and what HZXM keeps
// of it.
struct _TBX_S_PVM_DP_HZXM_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    ~_TBX_S_PVM_DP_HZXM_DEV_DATA() override; // frees the talk audio buffer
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
    // Plug-in point: the record-search block and the configuration queue of the device
    // (served orders, saved network bodies) belong here.
};

// One camera (camera connection id: one channel and stream a client opened): the core's
// camera (its kept order is the waiting connect; its stream connection is the media
// connection) and HZXM's flows.
struct _TBX_S_PVM_DP_HZXM_CAMERA_DATA : _TBX_S_PVM_DP_CAMERA_DATA {
    ~_TBX_S_PVM_DP_HZXM_CAMERA_DATA() override; // frees the flows' orders and the stream bytes
    int32_t iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE;
    int32_t iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE;
    int64_t llMediaRecvTime = 0;
    // Waiting orders of the live view (open or switch) and of the talk start.
    _TBX_S_PVM_DP_HZXM_BUF tRealPlayOrder = {};
    _TBX_S_PVM_DP_HZXM_BUF tTalkOrder = {};
    // Plug-in point: the playback block, its waiting order and the download jobs.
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

    // ---- State --------------------------------------------------------------------------
    // The packet being handled, as the packet parser fills it.
    _TBX_S_PVM_DP_HZXM_BUF m_tParserOut{};
    // The payload of the frame being handled.
    _TBX_S_PVM_DP_HZXM_BUF m_tFrame{};
    // Plug-in point: paced playback sets its timers on this service.
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr;
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZXM_MODULE_DESC;
