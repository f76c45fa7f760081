// The common frame of the further-vendor device protocol modules.
//
// Every such module talks to its devices over TCP connections that the protocol bus opens on
// its behalf, keeps one record per device (one set of connection parameters) with up to 32
// cameras (channel and stream), and turns the cameras' orders into device packets and the
// device's packets into answers and events. This class holds all of that once: the module
// object (vendor id, up-callback, the tables of 256 logical connections and 256 devices, the
// 4096-byte work buffer), the three record kinds, making and deleting them (with the cascade
// camera -> device -> connections), the five camera orders every module handles, the bus's
// net messages, the two ways of answering an order (at once with the order's own buffer, or
// later and at most once from the camera's saved copy), the events sent up, the packet cutter
// and the timer pass.
//
// A module derives from it and passes its profile (protocol code, limits, time-outs and
// result codes, the orders it handles). What a protocol does differently it supplies through
// the virtual steps below: each has the frame's behaviour as its default, and every order and
// net handler is virtual too, so a module replaces a whole handler where its protocol departs
// and reuses the building blocks (record functions, answers, net requests) inside it.
//
// Log lines name the module: the frame's function TBX_F_PVM_DP_CreateDevData writes its
// failure as "TBX_F_PVM_<code>_CreateDevData not idle pos.".
//
// All of it runs on the protocol bus's thread and takes no lock.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"

#include <cstdint>
#include <functional>

// Table sizes.
#define TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM 256
#define TBX_D_PVM_DP_MAX_DEV_NUM 256
#define TBX_D_PVM_DP_MAX_CAMERA_NUM 32
#define TBX_D_PVM_DP_WORK_BUF_SIZE 4096
// A declared packet of this many bytes or more that is still incomplete empties the
// receive buffer instead of waiting for the rest.
#define TBX_D_PVM_DP_MAX_PRO_PACKET_LEN 0x200000
#define TBX_D_PVM_DP_DEF_BACKLOG_FACTOR 20
// Text widths of the device record (the text stays NUL-terminated within them).
#define TBX_D_PVM_DP_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_HOST_SIZE 128
#define TBX_D_PVM_DP_USER_NAME_SIZE 32
#define TBX_D_PVM_DP_USER_PWD_SIZE 32

// Kinds of logical connection (iLogicConnType). 2, 4 and 5 are further kinds of single
// modules.
#define TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER 1
#define TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA 3

// Device login state (iDevLoginState).
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE 0
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING 1
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP 2
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK 3

// Camera connect state (iConnectState).
#define TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE 0
#define TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN 1
#define TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED 2

// Realplay flow state (iRealplayFlowState).
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE 0
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING 1
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP 2
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING 3
#define TBX_D_PVM_DP_REALPLAY_FLOW_STATE_CLOSING 4

// The constants above under each module's own names, for example
// TBX_D_PVM_DP_ALRS_DEV_LOGIN_STATE_CONNECTING; a module header writes
// TBX_PVM_DP_DECLARE_FRAME_NAMES(ALRS).
#define TBX_PVM_DP_DECLARE_FRAME_NAMES(CODE)                                                                 \
    constexpr int TBX_D_PVM_DP_##CODE##_LOGIN_CONN_TYPE_ORDER = TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER;          \
    constexpr int TBX_D_PVM_DP_##CODE##_LOGIN_CONN_TYPE_MEDIA = TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA;          \
    constexpr int TBX_D_PVM_DP_##CODE##_DEV_LOGIN_STATE_CONNECTING =                                         \
        TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;                                                             \
    constexpr int TBX_D_PVM_DP_##CODE##_DEV_LOGIN_STATE_WAIT_LOGIN_RESP =                                    \
        TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP;                                                        \
    constexpr int TBX_D_PVM_DP_##CODE##_DEV_LOGIN_STATE_LOGIN_OK = TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK;    \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_MEDIA_CONNECTING =                               \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;                                                   \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP =                             \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP;                                                 \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_REALPLAYING =                                    \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING;                                                        \
    constexpr int TBX_D_PVM_DP_##CODE##_REALPLAY_FLOW_STATE_CLOSING =                                        \
        TBX_D_PVM_DP_REALPLAY_FLOW_STATE_CLOSING;

// Local results of the frame's handlers (word 16 of an answer; 0 success). Their meaning
// depends on the order and on whether the answer is immediate or deferred.
#define TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL 1     // CAMERA_CONNECT: connection string not parsed
#define TBX_D_PVM_DP_RESULT_CONNECT_DEV_FAIL 2       // device record not created
#define TBX_D_PVM_DP_RESULT_CONNECT_DEV_AGAIN_FAIL 3 // device not re-created after a replacement
#define TBX_D_PVM_DP_RESULT_CONNECT_CAMERA_FAIL 4    // no free camera slot, or no memory
#define TBX_D_PVM_DP_RESULT_CONNECT_COPY_FAIL 5      // order not copied
#define TBX_D_PVM_DP_RESULT_CONNECT_LOGIN_FAIL 6     // login flow not started
#define TBX_D_PVM_DP_RESULT_TCP_CONNECT_FAIL 3       // deferred: the bus could not open the connection
#define TBX_D_PVM_DP_RESULT_CAMERA_TIMEOUT 4         // deferred: no answer in time
#define TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST 5        // deferred: order connection lost before the login ended
#define TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN 1         // OPEN/CLOSE_REALPLAY, PTZ
#define TBX_D_PVM_DP_RESULT_REALPLAY_COPY_FAIL 2
#define TBX_D_PVM_DP_RESULT_REALPLAY_STATE_FAIL 3
#define TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL 4 // also deferred: media connection failed or broke
#define TBX_D_PVM_DP_RESULT_PTZ_NO_ORDER_CONN 2
#define TBX_D_PVM_DP_RESULT_PTZ_SEND_FAIL 3
// An order shorter than its body layout.
#define TBX_D_PVM_DP_RESULT_BAD_ORDER TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR
// An order the module's protocol serves but this build of the module does not carry out.
#define TBX_D_PVM_DP_RESULT_NOT_BUILT TBX_D_PVM_ERRORCODE_NOT_SUPPORTED

// Texts of the events and progress lines, GBK bytes (the comments give them readably).
// 摄像机媒体连接断开: a camera's media connection broke (ORDER_NOTIFY_DISCONNECT reason 1).
#define TBX_D_PVM_DP_TEXT_MEDIA_CONN_BROKEN                                                                  \
    "\xC9\xE3\xCF\xF1\xBB\xFA\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA"
// 命令通道断开连接: the device's order connection broke (reason 200).
#define TBX_D_PVM_DP_TEXT_ORDER_CONN_BROKEN "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3"
// 收到摄像机连接命令
#define TBX_D_PVM_DP_TEXT_RECV_CAMERA_CONNECT                                                                \
    "\xCA\xD5\xB5\xBD\xC9\xE3\xCF\xF1\xBB\xFA\xC1\xAC\xBD\xD3\xC3\xFC\xC1\xEE"
// 收到摄像机断开连接命令
#define TBX_D_PVM_DP_TEXT_RECV_CAMERA_DISCONNECT                                                             \
    "\xCA\xD5\xB5\xBD\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3\xC3\xFC\xC1\xEE"
// 收到打开实时预览命令
#define TBX_D_PVM_DP_TEXT_RECV_OPEN_REALPLAY                                                                 \
    "\xCA\xD5\xB5\xBD\xB4\xF2\xBF\xAA\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xC3\xFC\xC1\xEE"
// 收到关闭实时预览命令
#define TBX_D_PVM_DP_TEXT_RECV_CLOSE_REALPLAY                                                                \
    "\xCA\xD5\xB5\xBD\xB9\xD8\xB1\xD5\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xC3\xFC\xC1\xEE"
// 收到云台控制命令
#define TBX_D_PVM_DP_TEXT_RECV_PTZ "\xCA\xD5\xB5\xBD\xD4\xC6\xCC\xA8\xBF\xD8\xD6\xC6\xC3\xFC\xC1\xEE"
// 连接应答: 初始状态
#define TBX_D_PVM_DP_TEXT_CONN_ANSWER_INIT                                                                   \
    "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xB3\xF5\xCA\xBC\xD7\xB4\xCC\xAC"
// 连接应答: 正在连接
#define TBX_D_PVM_DP_TEXT_CONN_ANSWER_CONNECTING                                                             \
    "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xD5\xFD\xD4\xDA\xC1\xAC\xBD\xD3"
// 连接应答: 连接完成, 结果
#define TBX_D_PVM_DP_TEXT_CONN_ANSWER_DONE                                                                   \
    "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xC1\xAC\xBD\xD3\xCD\xEA\xB3\xC9, \xBD\xE1\xB9\xFB"
// 摄像机连接应答
#define TBX_D_PVM_DP_TEXT_CONNECT_ANSWER "\xC9\xE3\xCF\xF1\xBB\xFA\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0"
// 开始启动设备登录
#define TBX_D_PVM_DP_TEXT_LOGIN_START "\xBF\xAA\xCA\xBC\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC"
// 设备登录成功
#define TBX_D_PVM_DP_TEXT_LOGIN_OK "\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xB3\xC9\xB9\xA6"
// 设备登录失败, 错误码
#define TBX_D_PVM_DP_TEXT_LOGIN_FAIL                                                                         \
    "\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC, \xB4\xED\xCE\xF3\xC2\xEB"
// 设备心跳超时, 删除设备
#define TBX_D_PVM_DP_TEXT_HEARTBEAT_TIMEOUT                                                                  \
    "\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1, \xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8"
// 请求对端清除缓存数据
#define TBX_D_PVM_DP_TEXT_CLEAR_CACHE                                                                        \
    "\xC7\xEB\xC7\xF3\xB6\xD4\xB6\xCB\xC7\xE5\xB3\xFD\xBB\xBA\xB4\xE6\xCA\xFD\xBE\xDD"
// 未定义的命令ID
#define TBX_D_PVM_DP_TEXT_UNDEFINED_ORDER "\xCE\xB4\xB6\xA8\xD2\xE5\xB5\xC4\xC3\xFC\xC1\xEEID"

// How a module handles an order code (_TBX_S_PVM_DP_ORDER_INFO::iHandling).
// Carried out by TBX_F_PVM_DP_DoOrderData (the frame's five orders, or the module's own).
#define TBX_D_PVM_DP_ORDER_HANDLING_BUILT 1
// Served by the module's protocol but not carried out yet: answered at once with
// TBX_D_PVM_DP_RESULT_NOT_BUILT, so the caller need not wait for its time-out.
#define TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT 2
// Flag: an order that is never answered (talk audio, port data going down).
#define TBX_D_PVM_DP_ORDER_HANDLING_NO_ANSWER 0x100

typedef struct _TBX_S_PVM_DP_ORDER_INFO {
    int iOrderCode;
    int iHandling;
} _TBX_S_PVM_DP_ORDER_INFO;

// What sets one module apart from another in the frame.
typedef struct _TBX_S_PVM_DP_MODULE_PROFILE {
    const char* sProCode;      // "ALRS": the code in every log line
    int iCameraNumPerDev;      // 1-32 (SZQH 8)
    int iBacklogFactor;        // clear-cache rule: seconds of stream the transport may hold
    int iConnectTimeoutSec;    // login state 1 ...
    int iConnectTimeoutResult; // ... answered with this, then the device is deleted
    int iLoginTimeoutSec;      // login state 2 ...
    int iLoginTimeoutResult;
    int iHeartbeatSec;            // heartbeat period in login state 3; 0: none sent
    int iKeepAliveLimitSec;       // silence after the last keep-alive that deletes the device; 0: none
    int iCameraConnectTimeoutSec; // camera connect state 1 ...
    int iCameraConnectTimeoutResult;
    int iDeleteCameraOnConnectTimeout;          // 1: the timed-out camera is deleted, not only reset
    const _TBX_S_PVM_DP_ORDER_INFO* pOrderInfo; // the orders the module handles; others are dropped
    int iOrderInfoNum;
} _TBX_S_PVM_DP_MODULE_PROFILE;

// Logical TCP connection: one per connection the module asked the bus for. Modules that
// need more fields derive from it and make their records in TBX_F_PVM_DP_NewLogicTcpConnData.
struct _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA() = default;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA&) = delete;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA& operator=(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA(); // frees the receive buffer

    // Slot (low 16 bits) | random (high 16 bits); 0 once the bus side is gone, so that
    // deleting the record sends no NET_TCP_DISCONNECT.
    uint32_t dwProTcpConnId = 0;
    uint32_t dwBusTcpConnId = 0; // from the bus's NET_TCP_CONNECT answer
    int32_t iLogicConnType = 0;  // TBX_D_PVM_DP_LOGIN_CONN_TYPE_
    int32_t iDevPos = -1;        // records served
    int32_t iCameraPos = -1;
    int32_t iTablePos = -1; // the slot it was created in, kept when the id is cleared
    unsigned char* pRecvBuf = nullptr;
    int32_t iRecvBufSize = 0;
    int32_t iRecvDataLen = 0;
};

struct _TBX_S_PVM_DP_CAMERA_DATA;

// Device: one per distinct set of connection parameters.
struct _TBX_S_PVM_DP_DEV_DATA {
    _TBX_S_PVM_DP_DEV_DATA() = default;
    _TBX_S_PVM_DP_DEV_DATA(const _TBX_S_PVM_DP_DEV_DATA&) = delete;
    _TBX_S_PVM_DP_DEV_DATA& operator=(const _TBX_S_PVM_DP_DEV_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_DEV_DATA() = default;

    int32_t iDevPos = -1;
    char sDevId[TBX_D_PVM_DP_DEV_ID_SIZE] = {}; // cloud id; empty for a direct connection
    char sHost[TBX_D_PVM_DP_HOST_SIZE] = {};
    uint16_t usPort = 0;
    char sUserName[TBX_D_PVM_DP_USER_NAME_SIZE] = {};
    char sUserPwd[TBX_D_PVM_DP_USER_PWD_SIZE] = {};
    uint32_t dwOrderProTcpConnId = 0;  // 0: none
    uint32_t dwSecondProTcpConnId = 0; // 0: none; released with the device
    int32_t iConnected = 0;
    int32_t iDevLoginState = TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE;
    int64_t llStateTime = 0; // seconds; 0: never
    int64_t llLastBeartSendTime = 0;
    int64_t llLastKeepAliveTime = 0;
    _TBX_S_PVM_DP_CAMERA_DATA* pCameraData[TBX_D_PVM_DP_MAX_CAMERA_NUM] = {};
};

// Camera: one per connected channel and stream of a device.
struct _TBX_S_PVM_DP_CAMERA_DATA {
    _TBX_S_PVM_DP_CAMERA_DATA() = default;
    _TBX_S_PVM_DP_CAMERA_DATA(const _TBX_S_PVM_DP_CAMERA_DATA&) = delete;
    _TBX_S_PVM_DP_CAMERA_DATA& operator=(const _TBX_S_PVM_DP_CAMERA_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_CAMERA_DATA(); // frees the saved order and the frame buffer

    int32_t iCameraPos = -1;
    int32_t iDevPos = -1;
    int32_t iChNo = 0;
    int32_t iStreamNo = 0;
    uint32_t dwCameraConnId = 0; // from CAMERA_CONNECT; in every order and event of the camera
    int32_t iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
    int32_t iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE;
    int64_t llStateTime = 0;
    // The last order kept for a deferred answer; length 0 once answered.
    unsigned char* pSaveOrderBuf = nullptr;
    int32_t iSaveOrderBufSize = 0;
    int32_t iSaveOrderLen = 0;
    uint32_t dwMediaProTcpConnId = 0; // 0: none
    // PTZ memory.
    uint32_t dwLastPtzCmd = 0;
    int32_t iLastPtzAction = 0;
    int32_t iPtzCmdSent = 0;
    int32_t iKeyFrameSeen = 0;
    _TBX_S_MON_MEDIA_FRAME_HEAD tWorkFrameHead = {};
    int32_t iResync = 0; // search the next bytes for a packet head first
    unsigned char* pFrameBuf = nullptr;
    int32_t iFrameBufSize = 0;
    int32_t iFrameDataLen = 0;
    int32_t iPacketIndex = 0;
    // Stream statistics of the clear-cache rule.
    int32_t iFrameRate = 0;
    int32_t iLastGroupFrameNum = 0;
    int32_t iAvgFrameSize = 0;
    int32_t iCurGroupFrameNum = 0;
    int64_t llCurGroupBytes = 0;
    int32_t iClearCacheSent = 0;
};

// Parsed connection-parameter string of a CAMERA_CONNECT order.
typedef struct _TBX_S_PVM_DP_CONN_PARAM {
    char sDevId[TBX_D_PVM_DP_DEV_ID_SIZE];
    char sHost[TBX_D_PVM_DP_HOST_SIZE];
    uint16_t usPort;
    char sUserName[TBX_D_PVM_DP_USER_NAME_SIZE];
    char sUserPwd[TBX_D_PVM_DP_USER_PWD_SIZE];
    int32_t iChNo;
    int32_t iStreamNo;
} _TBX_S_PVM_DP_CONN_PARAM;

class TBX_C_PVM_DP_VendorBase : public TBX_I_PVM_DevProtocol {
  public:
    // Never fails: empty tables, no vendor id, no callback, nothing allocated. The profile
    // (and its order table) must outlive the object.
    explicit TBX_C_PVM_DP_VendorBase(const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile);
    // Releases what is left. A derived module's destructor runs
    // TBX_F_PVM_UninitDevProtocolModule itself, while its own steps still exist.
    ~TBX_C_PVM_DP_VendorBase() override;
    TBX_C_PVM_DP_VendorBase(const TBX_C_PVM_DP_VendorBase&) = delete;
    TBX_C_PVM_DP_VendorBase& operator=(const TBX_C_PVM_DP_VendorBase&) = delete;

    // The contract. Init stores the three values and allocates the work buffer, then runs
    // the module's TBX_F_PVM_DP_InitModuleData; 1, or 0 with the object as freshly
    // constructed. Init on an initialised module uninitialises it first. Uninit deletes every
    // device in slot order (each live connection sends NET_TCP_DISCONNECT), every connection
    // left, runs the module's TBX_F_PVM_DP_UninitModuleData and frees the work buffer; it may
    // run any number of times.
    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override;
    void TBX_F_PVM_UninitDevProtocolModule() override;
    void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_Timer() override;

    int TBX_F_PVM_DP_GetVendorId() const { return m_iVendorId; }
    const char* TBX_F_PVM_DP_GetProCode() const { return m_tProfile.sProCode; }
    // Records currently held (for tests and diagnostics).
    int TBX_F_PVM_DP_GetDevNum() const;
    int TBX_F_PVM_DP_GetLogicTcpConnNum() const;

    // Test seams. The clock gives whole seconds (default: the monotonic clock). The fault
    // step makes the in_iStep-th fallible step from now on fail (every allocation of the
    // frame and every TBX_F_PVM_DP_FaultPoint of a module); 0 switches it off.
    void TBX_F_PVM_DP_SetClockForTest(std::function<int64_t()> in_fnClock);
    void TBX_F_PVM_DP_SetFaultStepForTest(int in_iStep);

  protected:
    // ---- Steps a module supplies (defaults: the frame's behaviour) ----------------------

    // Further work of Init and Uninit (timer services, tables, records of the module's
    // own). Uninit runs after the frame's records are gone, while the callback still
    // works, and must release whatever Init made, also after Init failed halfway.
    virtual int TBX_F_PVM_DP_InitModuleData() { return 1; }
    virtual void TBX_F_PVM_DP_UninitModuleData() {}

    // Record factories; a module with extra fields returns its derived record (zeroed).
    virtual _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_NewLogicTcpConnData();
    virtual _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData();
    virtual _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_NewCameraData();

    // An order code the module does not handle (no entry in its order table). Default:
    // dropped without an answer.
    virtual void TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                               unsigned char* in_pMsg, int in_iMsgLen);
    // A built order whose body passed the layout check. Default: the frame's five orders;
    // a module adds its own codes and passes the rest on to this.
    virtual void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                          int in_iMsgLen);

    // The frame's order handlers (message at least as long as the order's body layout).
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen);

    // The bus's net messages (function 1-4; every other function is ignored).
    virtual void TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg, int in_iMsgLen);

    // A NET_TCP_CONNECT answer with state 2 (done) for a connection of each kind; the bus
    // connection id is already stored. in_iResult: 0 connected.
    virtual void TBX_F_PVM_DP_OnOrderConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   _TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult);
    virtual void TBX_F_PVM_DP_OnMediaConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                   _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iResult);
    // Other kinds (2, 4, 5). Default: logged and ignored.
    virtual void TBX_F_PVM_DP_OnOtherConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   int in_iResult);

    // The login step once the order connection stands. Default: no login step: the device
    // is logged in (state 3, connected flag 1) and its waiting cameras are answered 0.
    // A module that logs in sends its request here and sets login state 2. 1, or 0 when the
    // step failed (the device then stays as it is, for its time-out to end it).
    virtual int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // Starts the login: an order connection (type 1, camera slot in_iCameraPos) and
    // NET_TCP_CONNECT to the device; login state 1. 1, or 0 (nothing left behind).
    virtual int TBX_F_PVM_DP_StartDevLoginFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iCameraPos);
    // Starts live view. Default: a media connection (type 3) to the device's address;
    // realplay state 1. 1, or 0 (the order is then answered 4).
    virtual int TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // The play request once the media connection stands. Default: none. 1, or 0 (the
    // saved order is then answered 4).
    virtual int TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                 _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                 _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn);
    // Ends live view. Default: closes the camera's media connection.
    virtual void TBX_F_PVM_DP_StopCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                     _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // Maps a PTZ order (command, speed and two more values) to device packets on the order
    // connection and sends them. Default: nothing to send. 1, or 0 when a send failed.
    virtual int TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn, int in_iPtzCmd,
                                            uint32_t in_dwParam1, uint32_t in_dwParam2, uint32_t in_dwParam3);
    // The module's heartbeat on the order connection. Default: none. 1, or 0.
    virtual int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn);
    // Whether a connection carries a camera's media (its camera slot names the camera).
    // Default: media connections (type 3).
    virtual int TBX_F_PVM_DP_IsMediaLogicConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);

    // Receiving. The default keeps the bytes in the connection's buffer, applies the
    // clear-cache rule on a media connection and cuts packets with the four steps below.
    virtual void TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            uint32_t in_dwBacklog, const unsigned char* in_pData,
                                            int in_iDataLen);
    // Bytes needed to read a packet's total length; 0: the module cuts nothing and the
    // bytes are dropped (default).
    virtual int TBX_F_PVM_DP_GetProPacketHeadLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // The declared total length of the packet whose head is given (in_iHeadLen bytes); -1
    // when the bytes are no packet head (the buffer is then emptied and the camera's
    // resync flag set).
    virtual int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                      const unsigned char* in_pHead, int in_iHeadLen);
    // While the camera's resync flag is set: looks for the next packet head in the bytes
    // given; sets *out_piDropLen to the bytes before it that go (or the bytes searched in
    // vain that go) and returns 1 when a head was found. Default: found at once.
    virtual int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               const unsigned char* in_pData, int in_iDataLen,
                                               int* out_piDropLen);
    // One whole packet. It may delete records, this connection too: the cutter then stops
    // at once and touches nothing more. It must not change this connection's buffer.
    virtual void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const unsigned char* in_pPacket, int in_iPacketLen);

    // Timer pass: the steps of one device and one camera (defaults: the frame's rules with
    // the profile's values).
    virtual void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    virtual void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);

    // ---- Building blocks ------------------------------------------------------------------

    // Records.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(int in_iConnType, int in_iDevPos, int in_iCameraPos);
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(uint32_t in_dwId);
    void TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    _TBX_S_PVM_DP_DEV_DATA*
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera);
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_QueryDevDataByDevParam(const char* in_sDevId, const char* in_sHost,
                                                                uint16_t in_usPort, const char* in_sUserName,
                                                                const char* in_sUserPwd);
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                       uint16_t in_usPort, const char* in_sUserName,
                                                       const char* in_sUserPwd);
    void TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_CreateCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iChNo,
                                                             int in_iStreamNo);
    // Deletes the camera; the device goes too when it was its last camera.
    void TBX_F_PVM_DP_DeleteCameraData(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_QueryCameraDataByCameraConnId(uint32_t in_dwCameraConnId,
                                                                          _TBX_S_PVM_DP_DEV_DATA** out_ppDev);
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                          int in_iChNo, int in_iStreamNo);
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_GetDevData(int in_iDevPos) const;
    // The device's order connection, when its id still leads to a live record.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_GetOrderConn(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    void TBX_F_PVM_DP_SetDevLoginState(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iState);

    // Connection string of a CAMERA_CONNECT order: 1, or 0 when it does not parse or a text
    // does not fit its field of the device record.
    int TBX_F_PVM_DP_ParseConnParam(const unsigned char* in_pMsg, int in_iMsgLen,
                                    _TBX_S_PVM_DP_CONN_PARAM* out_pParam);

    // Answers. At once: type 1 and the result in the order's own buffer, passed up.
    // Deferred: the whole order kept in the camera (replacing what it held), later answered
    // from there once (the length goes to 0), so a saved order is answered at most once.
    int TBX_F_PVM_DP_SendOrderAnswer(unsigned char* io_pMsg, int in_iMsgLen, int in_iResult,
                                     const char* in_sOp);
    int TBX_F_PVM_DP_SaveOrder(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const unsigned char* in_pMsg,
                               int in_iMsgLen);
    void TBX_F_PVM_DP_DropSavedOrder(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) { in_pCamera->iSaveOrderLen = 0; }
    int TBX_F_PVM_DP_SendOrderRespMsg(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iResult);
    void TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult);
    void TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(_TBX_S_PVM_DP_DEV_DATA* in_pDev);

    // Events and messages going up.
    int TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                         int in_iReason, const char* in_sText);
    // ORDER_MEDIA_DATA: the frame head and 1 or more data bytes.
    int TBX_F_PVM_DP_SendMediaDataToUp(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                       const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                       const unsigned char* in_pMediaDataBuf, int in_iMediaDataLen);
    int TBX_F_PVM_DP_SendNetEventData(unsigned char* in_pData, int in_iDataLen);
    int TBX_F_PVM_DP_SendOrderEventData(unsigned char* in_pData, int in_iDataLen);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                    const char* in_sDevId, const char* in_sHost,
                                                    uint16_t in_usPort, uint8_t in_byTransMode = 0);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(uint32_t in_dwProTcpConnId,
                                                       uint32_t in_dwBusTcpConnId);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(uint32_t in_dwProTcpConnId,
                                                         uint32_t in_dwBusTcpConnId);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(uint32_t in_dwProTcpConnId, uint32_t in_dwBusTcpConnId,
                                                  const unsigned char* in_pDataBuf, int in_iDataLen,
                                                  int in_iDataKind = TBX_D_PVM_NET_DATA_KIND_COMMAND);
    // One protocol packet on a connection.
    int TBX_F_PVM_DP_SendProDataToUp(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                     const unsigned char* in_pDhProDataBuf, int in_iDhProDataLen);

    // Receiving and timing.
    void TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    void TBX_F_PVM_DP_DoAllDevAndCameraTimer();
    int64_t TBX_F_PVM_DP_Now();

    // Log lines. Fail: "TBX_F_PVM_<code>_<in_sOp> <text>" at level 2; Info: "<code> <text>"
    // as a progress line. The text is a t_sprintf format.
    void TBX_F_PVM_DP_LogFail(const char* in_sOp, const char* in_sFormat, ...)
        __attribute__((format(printf, 3, 4)));
    void TBX_F_PVM_DP_LogInfo(const char* in_sFormat, ...) __attribute__((format(printf, 2, 3)));

    // A fallible step of a module (for the fault seam): 1 go on, 0 fail.
    int TBX_F_PVM_DP_FaultPoint();

    const _TBX_S_PVM_DP_MODULE_PROFILE& m_tProfile;
    int m_iVendorId = 0;
    TBX_PVM_EventCallback m_pfnCallback = nullptr;
    void* m_pUser = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* m_pLogicTcpConnData[TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM] = {};
    _TBX_S_PVM_DP_DEV_DATA* m_pDevData[TBX_D_PVM_DP_MAX_DEV_NUM] = {};
    // Shared by the packet builders; not cleared between packets.
    unsigned char* m_pWorkBuf = nullptr;
    int32_t m_iWorkBufSize = 0;
    int32_t m_iBacklogFactor = 0;

  private:
    struct CutGuard;
    const _TBX_S_PVM_DP_ORDER_INFO* FindOrderInfo(int in_iOrderCode) const;
    void ReleaseCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // A connection message (NET_TCP_DISCONNECT, NET_REQU_CLEAR_CACHE) to the bus; in_sOp
    // names the caller in the failure line. 1/0.
    int SendNetConnRequ(int in_iMsgFunc, const char* in_sOp, uint32_t in_dwProTcpConnId,
                        uint32_t in_dwBusTcpConnId);
    void ApplyClearCacheRule(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, uint32_t in_dwBacklog);
    void ReleaseRecords();
    void UninitFrame();

    // The id each connection slot handed out last, so a new record never repeats it.
    uint32_t m_dwLastConnId[TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM] = {};
    CutGuard* m_pCutGuards = nullptr; // cutters running, innermost first
    std::function<int64_t()> m_fnClock;
    int m_iFaultStep = 0;
    int m_iInitialised = 0;
};
