// The HZXM device protocol module (vendor id 2060): devices that speak a 20-byte binary head
// followed by a JSON body (binary for media), over TCP connections the bus opens for it.
//
// Tables: logical TCP connections the module asked the bus for, and devices, one per camera
// connect order (every camera logs in over a command connection of its own), each with up
// to 32 cameras. A camera's live view uses a media connection of its own, on which the
// stream is claimed, and the device's command connection, which starts and stops it. A
// device has at most one talk at a time, on a talk connection of its own.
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

#include "TBX_MON_MediaFrame.h"
#include "TBX_PVM_DP_HZXM_StreamParser.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"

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
// Bytes a connection's receive buffer may hold: twice the longest packet that is waited
// for. More is garbage that never forms a packet; it is dropped.
#define TBX_D_PVM_DP_HZXM_RECV_BUF_MAX (2 * 1024 * 1024 * 2)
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

// Time limits, in milliseconds of the module's clock.
#define TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS 120000       // login state 1 or 2 this long
#define TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_WAIT_MS 120000 // a camera waiting for the login
#define TBX_D_PVM_DP_HZXM_KEEPALIVE_SEND_MS 5000        // a keep-alive once this much has passed
#define TBX_D_PVM_DP_HZXM_REALPLAY_WAIT_MS 30000        // an open or switch the device leaves unanswered
#define TBX_D_PVM_DP_HZXM_TALK_WAIT_MS 30000            // a talk start the device leaves unanswered

// Immediate results of the orders (besides the TBX_D_PVM_ERRORCODE_ set).
#define TBX_D_PVM_DP_HZXM_RESULT_NOT_SUPPORTED_QUALITY 205 // video quality orders
// A waiting order whose flow the client gave up (close, a switch, a stop) or that a
// camera connect with the same id replaced.
#define TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED TBX_D_PVM_ERRORCODE_OTHER_REASON

// Text sizes of the records.
#define TBX_D_PVM_DP_HZXM_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_HZXM_HOST_SIZE 128
#define TBX_D_PVM_DP_HZXM_USER_SIZE 32
#define TBX_D_PVM_DP_HZXM_SESSION_SIZE 32
#define TBX_D_PVM_DP_HZXM_PTZ_CMD_SIZE 32

// A byte buffer owned by a record: pointer (null = none), capacity, bytes held. Grown with
// TBX_F_MEM_MG_AddDataToBuf / SetDataToBuf and freed with free().
typedef struct _TBX_S_PVM_DP_HZXM_BUF {
    unsigned char* pData;
    int32_t iSize;
    int32_t iLen;
} _TBX_S_PVM_DP_HZXM_BUF;

// One TCP connection the module asked the bus for.
typedef struct _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA {
    // Slot in the low 16 bits, a random number in the high 16 bits; 0 once closed.
    uint32_t dwLogicConnId;
    uint32_t dwBusConnId; // from the bus's NET_TCP_CONNECT answer
    int32_t iLogicConnType;
    int32_t iDevPos;
    int32_t iCameraPos;           // types 3 to 5
    _TBX_S_PVM_DP_HZXM_BUF tRecv; // bytes not yet cut into packets
} _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA;

struct _TBX_S_PVM_DP_HZXM_CAMERA_DATA;

// One device record: made by one camera connect order.
typedef struct _TBX_S_PVM_DP_HZXM_DEV_DATA {
    int32_t iDevPos; // 0 to 255
    // Connection parameters.
    char sDevId[TBX_D_PVM_DP_HZXM_DEV_ID_SIZE]; // cloud id; empty for a direct address
    char sHost[TBX_D_PVM_DP_HZXM_HOST_SIZE];
    uint16_t usPort;
    char sUserName[TBX_D_PVM_DP_HZXM_USER_SIZE];
    char sUserPwd[TBX_D_PVM_DP_HZXM_USER_SIZE]; // never logged
    uint32_t dwOrderProTcpConnId;
    uint32_t dwOrder2ProTcpConnId; // always 0
    // From the login reply.
    uint32_t dwSessionId; // head offset 4
    int32_t iChannelNum;
    int32_t iExtraChannel;
    int32_t iReserved;
    int32_t iDevType; // TBX_D_PVM_DP_HZXM_DEV_TYPE_
    int32_t iAliveInterval;
    char sSessionId[TBX_D_PVM_DP_HZXM_SESSION_SIZE];
    int32_t iDevLoginState; // TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_
    int64_t llLoginStateTime;
    int64_t llKeepAliveSendTime;
    int32_t iConnMode; // path of the command connection (TBX_D_PVM_NET_CONN_PATH_)
    int32_t iDeleting; // set while the device is being deleted
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* pCamera[TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM];
    // Talk block: one talk per device record.
    int32_t iTalkFlowState; // TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_
    int64_t llTalkStateTime;
    uint32_t dwTalkConnId;
    int32_t iTalkCameraPos;           // the camera that talks (its slot), -1 for none
    _TBX_S_PVM_DP_HZXM_BUF tTalkRecv; // device audio not yet cut into frames
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE tTalkStream;
    int64_t llTalkRecvTime;
    // Plug-in point: the record-search block and the configuration queue of the device
    // (served orders, saved network bodies) belong here.
} _TBX_S_PVM_DP_HZXM_DEV_DATA;

// One camera (camera connection id: one channel and stream a client opened).
typedef struct _TBX_S_PVM_DP_HZXM_CAMERA_DATA {
    int32_t iCameraPos; // 0 to 31
    int32_t iDevPos;
    int32_t iChNo;
    int32_t iStreamNo;  // 0 main, 1 extra
    int32_t iTransMode; // low byte goes into media and talk connect requests
    int32_t iPlayKind;  // TBX_D_PVM_DP_HZXM_PLAY_KIND_
    uint32_t dwMediaConnId;
    uint32_t dwCameraConnId;
    int32_t iConnectState; // TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_
    int32_t iFlowState;    // TBX_D_PVM_DP_HZXM_FLOW_STATE_
    int64_t llStateTime;   // last connect or flow state change
    int64_t llMediaRecvTime;
    // Waiting orders, one slot per flow: the connect, the live view (open or switch) and
    // the talk start.
    _TBX_S_PVM_DP_HZXM_BUF tConnectOrder;
    _TBX_S_PVM_DP_HZXM_BUF tRealPlayOrder;
    _TBX_S_PVM_DP_HZXM_BUF tTalkOrder;
    // Plug-in point: the playback block, its waiting order and the download jobs.
    // PTZ block.
    char sPtzLastCmd[TBX_D_PVM_DP_HZXM_PTZ_CMD_SIZE];
    int32_t iPtzLastStep;
    int32_t bIfSendPtzOrder; // the last command sent was a stop
    // Stream bytes not yet cut into frames, with their parser state.
    _TBX_S_PVM_DP_HZXM_BUF tMedia;
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE tMediaStream;
    int32_t iIFrameSeen;
    // From the last I frame's head: codec, width, height, reserved word.
    int32_t iIFrameInfo[4];
    int32_t iIFrameRate;
    int32_t iLastFrameRate; // last positive frame rate
    int32_t iGopFrames;     // frames of the last group of pictures
    int32_t iGopAvgFrameSize;
    int32_t iCurGopFrames;
    int32_t iCurGopBytes;
    int32_t iClearCacheAsked;
} _TBX_S_PVM_DP_HZXM_CAMERA_DATA;

// The module's clock: milliseconds of a monotonic clock.
typedef int64_t (*TBX_PFN_PVM_DP_HZXM_CLOCK)(void* in_pUser);

class TBX_C_PVM_DP_HZXM_Protocol : public TBX_I_PVM_DevProtocol {
  public:
    // Empty tables and constants; allocates nothing.
    TBX_C_PVM_DP_HZXM_Protocol();
    ~TBX_C_PVM_DP_HZXM_Protocol() override;
    TBX_C_PVM_DP_HZXM_Protocol(const TBX_C_PVM_DP_HZXM_Protocol&) = delete;
    TBX_C_PVM_DP_HZXM_Protocol& operator=(const TBX_C_PVM_DP_HZXM_Protocol&) = delete;

    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override;
    void TBX_F_PVM_UninitDevProtocolModule() override;
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_Timer() override;

    // Replaces the clock (null: the monotonic clock of the runtime), so that the time
    // limits can be tested without waiting. Call it before the module is used.
    void TBX_F_PVM_HZXM_SetClock(TBX_PFN_PVM_DP_HZXM_CLOCK in_pfnClock, void* in_pUser);

  protected:
    // ---- Up-calls and waiting orders ------------------------------------------------
    int64_t TBX_F_PVM_HZXM_Now() const;
    int TBX_F_PVM_HZXM_SendUp(int in_iKind, unsigned char* in_pData, int in_iLen, const char* in_sStep);
    // Answers an order in place: type 1 and the result, the same buffer and length.
    int TBX_F_PVM_HZXM_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen, int in_iResult);
    // Keeps a copy of a whole order message in an empty slot. 1/0.
    int TBX_F_PVM_HZXM_KeepOrder(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot, const unsigned char* in_pMsg, int in_iLen);
    // Answers and frees the order of a slot when its code is in_iCode or in_iCode2 (-1: no
    // second code); a slot holding another code is logged and left alone. 1 when answered.
    int TBX_F_PVM_HZXM_AnswerSlot(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot, int in_iResult, int in_iCode,
                                  int in_iCode2 = -1);
    static void TBX_F_PVM_HZXM_FreeBuf(_TBX_S_PVM_DP_HZXM_BUF* io_pBuf);

    // ---- Logical connections ----------------------------------------------------------
    // Create takes the lowest free slot (null when full or out of memory); Get accepts an
    // id only when its slot holds exactly that id; Delete sends NET_TCP_DISCONNECT and frees
    // the record; Drop frees it without telling the bus (it reported it closed or failed).
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_HZXM_CreateLogicConnData(int in_iConnType, int in_iDevPos, int in_iCameraPos);
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* TBX_F_PVM_HZXM_GetLogicConnData(uint32_t in_dwLogicConnId);
    void TBX_F_PVM_HZXM_DeleteLogicConnData(uint32_t in_dwLogicConnId);
    void TBX_F_PVM_HZXM_DropLogicConnData(uint32_t in_dwLogicConnId);
    // The device and camera of a connection (either may come back null): command
    // connections through the device's ids, media through the camera's media connection,
    // talk through the device's talk connection and the camera slot.
    void TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn,
                                                       _TBX_S_PVM_DP_HZXM_DEV_DATA** out_ppDev,
                                                       _TBX_S_PVM_DP_HZXM_CAMERA_DATA** out_ppCamera);

    // ---- Devices and cameras ------------------------------------------------------------
    _TBX_S_PVM_DP_HZXM_DEV_DATA* TBX_F_PVM_HZXM_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                              uint16_t in_usPort, const char* in_sUser,
                                                              const char* in_sPwd);
    _TBX_S_PVM_DP_HZXM_DEV_DATA* TBX_F_PVM_HZXM_GetDevData(int in_iDevPos);
    // Deletes the device's connections and every camera, then the record.
    void TBX_F_PVM_HZXM_DeleteDevData(_TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* TBX_F_PVM_HZXM_CreateCameraData(_TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev,
                                                                    int in_iChNo, int in_iStreamNo);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* TBX_F_PVM_HZXM_GetCameraDataByConnId(uint32_t in_dwCameraConnId);
    // Deletes the camera's connections (its media connection, the device's talk connection
    // when this camera talks), answers its waiting orders 1005, frees the record; the device
    // goes with its last camera.
    void TBX_F_PVM_HZXM_DeleteCameraData(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera);

    // ---- Net requests and device packets ---------------------------------------------
    int TBX_F_PVM_HZXM_SendNetTcpConnect(const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn,
                                         const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev, uint8_t in_byTransMode);
    int TBX_F_PVM_HZXM_SendNetConnMsg(const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn,
                                      int in_iMsgFunc);
    // A device packet on a connection, wrapped in NET_SEND_DATA (data kind 0).
    int TBX_F_PVM_HZXM_SendXmProDataToUp(uint32_t in_dwLogicConnId, const unsigned char* in_pDhProDataBuf,
                                         int in_iDhProDataLen);
    // A JSON request built in the work buffer, as a packet with the session id given.
    int TBX_F_PVM_HZXM_SendJsonRequ(uint32_t in_dwLogicConnId, int in_iMessageId, uint32_t in_dwSessionId,
                                    const char* in_sBody);
    int TBX_F_PVM_HZXM_SendNotifyDisconnect(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, int in_iReason,
                                            const char* in_sText);
    // ORDER_MEDIA_DATA for a camera.
    int TBX_F_PVM_HZXM_SendMediaFrame(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                      const unsigned char* in_pData, int in_iLen);
    // G.711 A-law bytes decoded to 16-bit little-endian PCM and sent up with codec 30.
    int TBX_F_PVM_HZXM_SendAlawAsPcm(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                     _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead, const unsigned char* in_pData,
                                     int in_iLen);

    // ---- Login and connections -----------------------------------------------------------
    // Answers every camera of the device that waits for the login: connect state 2 on
    // success, 0 on failure.
    void TBX_F_PVM_HZXM_AnswerWaitCameras(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iResult);
    // Opens a media or talk connection for the camera with the camera's transfer mode. The
    // connection, or null.
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_HZXM_OpenCameraConn(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iConnType);
    // Ends a live view: the media connection is closed and the flow returns to idle; a
    // waiting open or switch is answered with in_iResult (nothing when in_iResult < 0).
    void TBX_F_PVM_HZXM_StopRealPlay(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, int in_iResult);
    // Ends the device's talk: the talk connection is closed, the talk state returns to
    // idle and the received audio is dropped; a waiting start of the talking camera is
    // answered with in_iResult (nothing when in_iResult < 0).
    void TBX_F_PVM_HZXM_StopTalk(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, int in_iResult);
    void TBX_F_PVM_HZXM_CheckClearCache(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                        const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn,
                                        uint32_t in_dwBacklog);

    // ---- Handlers -------------------------------------------------------------------------
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg, int in_iLen);

    void TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg, int in_iLen);
    void TBX_F_PVM_HZXM_OnOrderConnect(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                       const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer);
    void TBX_F_PVM_HZXM_OnMediaConnect(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                       const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer);
    void TBX_F_PVM_HZXM_OnTalkConnect(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                      const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer);

    // Receive path: packets cut from a connection's bytes and handled one by one.
    void TBX_F_PVM_HZXM_DoRecvProData(uint32_t in_dwLogicConnId, const unsigned char* in_pData, int in_iLen);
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
    void TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                     const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C16_TALK_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                               const unsigned char* in_pPacket, int in_iLen);
    void TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                const unsigned char* in_pPacket, int in_iLen);

    // Timers. The device timer returns 0 when it deleted the device.
    int TBX_F_PVM_HZXM_DevTimer(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev);
    void TBX_F_PVM_HZXM_CameraTimer(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera);

    // ---- State --------------------------------------------------------------------------
    int m_iVendorId = 0;
    TBX_PVM_EventCallback m_pfnCallback = nullptr;
    void* m_pUser = nullptr;
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* m_pLogicConn[TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM];
    _TBX_S_PVM_DP_HZXM_DEV_DATA* m_pDev[TBX_D_PVM_DP_HZXM_MAX_DEV_NUM];
    // The last id each slot had, so that a new record never takes the id a late message
    // may still carry.
    uint32_t m_dwLastLogicConnId[TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM];
    // The packet being handled, as the packet parser fills it.
    _TBX_S_PVM_DP_HZXM_BUF m_tParserOut{};
    // The payload of the frame being handled, the PCM of decoded audio and the message of
    // an up-call.
    _TBX_S_PVM_DP_HZXM_BUF m_tFrame{};
    _TBX_S_PVM_DP_HZXM_BUF m_tUpMsg{};
    unsigned char* m_pWorkBuf = nullptr;
    int m_iWorkBufSize = 0;
    int m_iBacklogFactor = TBX_D_PVM_DP_HZXM_BACKLOG_FACTOR;
    // Plug-in point: paced playback sets its timers on this service.
    _TBX_S_SYS_TIMER_WORK_DATA* m_pTimerServer = nullptr;
    // Set while Uninit runs: waiting orders then go without an answer (the bus is stopping).
    int m_iUninit = 0;
    TBX_PFN_PVM_DP_HZXM_CLOCK m_pfnClock = nullptr;
    void* m_pClockUser = nullptr;
};
