// The one core under every device protocol module.
//
// A module talks to its devices over TCP connections that the protocol bus opens on its
// behalf. Whatever the protocol, it keeps the same records: logical connections (256), devices
// (256, each with up to 32 cameras: one per channel and stream a client opened) and
// transactions (1024 requests waiting for the device's answer). This class holds all of that
// once: the tables and their ids, making and deleting records (camera -> device ->
// connections), the camera connect that becomes a device login over an order connection, the
// bus's net messages, the receive buffer of each connection and the cutting of its bytes into
// packets, the orders kept for a later answer (in a camera, in a transaction, or waiting for a
// device's login), the order table, the events sent up and the timer pass, all read against
// one clock.
//
// A protocol derives from it (through TBX_C_PVM_DP_ModuleCoreT, which gives it typed records)
// and passes its profile: its code for the log lines, table limits, head size, time limits and
// result codes, how camera connects share devices, and its order table. What its wire format
// and flows do, it supplies through the virtual steps below; each has a default that serves
// a protocol without that step.
//
// One policy everywhere:
// - time is milliseconds of the clock given at creation; every time-out is "elapsed >= limit"
//   measured from the last state change;
// - a packet whose declared total length reaches the protocol's limit (the profile's
//   iMaxPacketLen, TBX_D_PVM_DP_MAX_PRO_PACKET_LEN when it gives none) is refused as soon as
//   its head is read (the buffer is emptied), and a receive buffer never holds more than
//   twice that limit without a whole packet;
// - an order the protocol serves but this build does not carry out is answered at once with
//   the profile's not-built result, an order the module does not know gets no answer;
// - a kept order is answered exactly once: by its flow, by a failure, or with the profile's
//   camera-gone result when its camera or device is deleted (not while the module is being
//   uninitialised: the bus is stopping then);
// - frames of a camera's new stream that beat the answer confirming it (the two come on
//   different connections) are held, bounded, and given back once the answer confirms;
// - a device whose order connection is gone keeps its login and its cameras' media
//   connections; a camera connect is answered as for any logged-in device, and an order that
//   needs the order connection is refused (never sent over a second login).
//
// All of it runs on the protocol bus's thread and takes no lock.
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Clock.h"
#include "TBX_SYS_SlotTable.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Table sizes.
#define TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM 256
#define TBX_D_PVM_DP_MAX_DEV_NUM 256
#define TBX_D_PVM_DP_MAX_CAMERA_NUM 32
#define TBX_D_PVM_DP_MAX_TRANS_NUM 1024
#define TBX_D_PVM_DP_WORK_BUF_SIZE 4096
// A packet that declares this many bytes or more (head included) is refused, unless the
// protocol's profile gives its own limit.
#define TBX_D_PVM_DP_MAX_PRO_PACKET_LEN 0x200000
// Bytes a receive buffer may hold without a whole packet in them at the default limit (twice
// the packet limit): what a protocol that looks for its next head keeps while it looks.
#define TBX_D_PVM_DP_MAX_RECV_BUF_LEN (2 * TBX_D_PVM_DP_MAX_PRO_PACKET_LEN)
#define TBX_D_PVM_DP_DEF_BACKLOG_FACTOR 20
// Media a camera holds while the answer that confirms its new stream is outstanding: bytes
// and frames at the most (beyond either, what is held goes and the hold waits for the next
// key frame).
#define TBX_D_PVM_DP_MAX_HELD_MEDIA_LEN (4 * 1024 * 1024)
#define TBX_D_PVM_DP_MAX_HELD_MEDIA_NUM 1024
// Text widths of the device record (the text stays NUL-terminated within them).
#define TBX_D_PVM_DP_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_HOST_SIZE 128
#define TBX_D_PVM_DP_USER_NAME_SIZE 32
#define TBX_D_PVM_DP_USER_PWD_SIZE 32
// Local sockets (profile iLocalPorts): the port table is indexed by the low 16 bits of a
// socket's port id; socket events wait in a queue of this many until the timer pass.
#define TBX_D_PVM_DP_MAX_PORT_NUM 65536
#define TBX_D_PVM_DP_PORT_EVENT_QUEUE_SIZE 10000
// Kind of a local socket.
#define TBX_D_PVM_DP_PORT_LISTEN 0
#define TBX_D_PVM_DP_PORT_TCP 1

// Kinds of logical connection every protocol has; the others (3 and up) are the protocol's.
#define TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER 1
#define TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2 2 // a second order connection, closed with its device
#define TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA 3

// Device login state: 0 and 1 are the same for every protocol, the states after 1 and the
// logged-in state are the protocol's (profile iLoginOkState).
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE 0
#define TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING 1

// Camera connect state (iConnectState).
#define TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE 0 // none or failed
#define TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN 1
#define TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED 2

// A list of order codes: the orders a module carries out, those its protocol serves but this
// build does not (answered at once with the profile's not-built result, so the caller need
// not wait for its time-out), and those never answered (talk audio, port data going down).
typedef struct _TBX_S_PVM_DP_ORDER_LIST {
    const int32_t* pCode;
    int32_t iNum;
} _TBX_S_PVM_DP_ORDER_LIST;

template <size_t N> constexpr _TBX_S_PVM_DP_ORDER_LIST TBX_F_PVM_DP_OrderList(const int32_t (&in_aCode)[N]) {
    return _TBX_S_PVM_DP_ORDER_LIST{in_aCode, static_cast<int32_t>(N)};
}

// How a camera connect finds its device.
enum TBX_E_PVM_DP_DEV_SHARE {
    // The device with the same connection parameters serves it; a camera of the same channel
    // and stream is replaced (and with it its device, when that was its only camera).
    TBX_D_PVM_DP_DEV_SHARE_REPLACE_CAMERA = 0,
    // The device with the same parameters serves it, unless it has a camera of the same
    // channel and stream already: then a device record (and a login) of its own.
    TBX_D_PVM_DP_DEV_SHARE_NEW_DEV_FOR_SAME_CAMERA = 1,
    // Every camera connect has a device record and a login of its own.
    TBX_D_PVM_DP_DEV_SHARE_NEVER = 2,
};

// A login state that ends after a time: the waiting cameras are answered iResult and the
// device is deleted. sLogText: the line written then (null: the core's own line).
typedef struct _TBX_S_PVM_DP_STATE_LIMIT {
    int32_t iState;
    int32_t iLimitMs;
    int32_t iResult;
    const char* sLogText;
} _TBX_S_PVM_DP_STATE_LIMIT;

// Results a module answers the camera connect with when a step fails at once.
typedef struct _TBX_S_PVM_DP_CONNECT_RESULTS {
    int32_t iParam;    // connection string not parsed, or a value too long for the record
    int32_t iDev;      // device record not created
    int32_t iDevAgain; // device record not re-created after a camera was replaced
    int32_t iCamera;   // no camera slot or no memory
    int32_t iCopy;     // the order could not be kept
    int32_t iLogin;    // the login could not start
} _TBX_S_PVM_DP_CONNECT_RESULTS;

// What sets one protocol apart from another in the core.
typedef struct _TBX_S_PVM_DP_MODULE_PROFILE {
    const char* sProCode; // "ALRS": the code in the log lines, "TBX_F_PVM_ALRS_..."
    int32_t iCameraNumPerDev;
    int32_t iBacklogFactor; // clear-cache rule: seconds of stream the transport may hold; 0: off
    int32_t iHeadLen;       // bytes a packet's total length is read from; 0: the protocol cuts nothing
    // A packet declaring this many bytes or more is refused; 0: TBX_D_PVM_DP_MAX_PRO_PACKET_LEN.
    int32_t iMaxPacketLen = 0;
    // A packet declaring fewer bytes is refused; 0 (or less than iHeadLen): iHeadLen.
    int32_t iMinPacketLen = 0;
    int32_t iLoginOkState; // the logged-in login state
    int32_t iDevShare;     // TBX_E_PVM_DP_DEV_SHARE
    _TBX_S_PVM_DP_CONNECT_RESULTS tConnect;
    _TBX_S_PVM_DP_STATE_LIMIT tStateLimit[2]; // iLimitMs 0: unused
    int32_t iHeartbeatMs;                     // heartbeat period while logged in; 0: none sent
    int32_t iKeepAliveLimitMs;     // silence after the last keep-alive that ends the device; 0: none
    int32_t iCameraConnectLimitMs; // camera waiting for its connect answer; 0: no limit
    int32_t iCameraConnectLimitResult;
    int32_t iDeleteCameraOnConnectLimit; // 1: that camera is deleted, not only reset
    int32_t iTransLimitMs;               // a transaction this old goes without an answer
    int32_t iConnFailResult;             // the order connection could not be opened
    int32_t iOrderConnLostResult;        // the order connection broke while cameras waited
    int32_t iMediaConnLostResult;        // a media connection broke while its order waited
    const char* sMediaConnLostText;      // the reason-1 notice when none waited
    int32_t iCameraGoneResult;           // a kept order whose camera or device is deleted
    int32_t iNotBuiltResult;             // orders the protocol serves but this build does not
    int32_t iBadOrderResult;             // an order shorter than its body layout; 0: the handler checks
    int32_t iSwitchModeNoCameraResult;   // ORDER_CAMERA_SWITCH_TRANS_MODE for no camera; -1: as it came
    // The orders the module handles; any other code goes to TBX_F_PVM_DP_DoUnhandledOrder.
    _TBX_S_PVM_DP_ORDER_LIST tBuiltOrders;    // carried out by TBX_F_PVM_DP_DoOrderData
    _TBX_S_PVM_DP_ORDER_LIST tNotBuiltOrders; // served by the protocol, not by this build
    _TBX_S_PVM_DP_ORDER_LIST tSilentOrders;   // of the two, those never answered
    // 1: the contract's log lines name its steps without the protocol code
    // ("TBX_F_PVM_InputNetData").
    int32_t iPlainLogNames = 0;
    // 1: connections still open when the module is uninitialised go without NET_TCP_DISCONNECT
    // (the bus is stopping and drops them itself).
    int32_t iQuietUninit = 0;
    // 1: the module serves local TCP sockets: a select server without a thread of its own,
    // polled in each timer pass, and the table of ports (TBX_F_PVM_DP_AddPortData).
    int32_t iLocalPorts = 0;
} _TBX_S_PVM_DP_MODULE_PROFILE;

// A byte buffer owned by a record: pointer (null = none), capacity, bytes held; freed with
// free().
typedef struct _TBX_S_PVM_DP_BUF {
    unsigned char* pData;
    int32_t iSize;
    int32_t iLen;
} _TBX_S_PVM_DP_BUF;

// Frees a buffer and empties it.
void TBX_F_PVM_DP_FreeBuf(_TBX_S_PVM_DP_BUF* io_pBuf);

// Logical TCP connection: one per connection the module asked the bus for. A protocol that
// needs more fields derives from it.
struct _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA() = default;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA&) = delete;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA& operator=(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA(); // frees the receive buffer

    // Slot (low 16 bits) | random (high 16 bits); 0 once the bus side is gone, so that
    // deleting the record sends no NET_TCP_DISCONNECT.
    uint32_t dwProTcpConnId = 0;
    uint32_t dwBusTcpConnId = 0; // from the bus's NET_TCP_CONNECT answer
    int32_t iLogicConnType = 0;  // TBX_D_PVM_DP_LOGIN_CONN_TYPE_ or the protocol's own
    int32_t iDevPos = -1;        // records served
    int32_t iCameraPos = -1;
    int32_t iTablePos = -1; // the slot it was created in, kept when the id is cleared
    // Bytes not yet cut into packets, also under the names the modules read them by.
    _TBX_S_PVM_DP_BUF tRecv = {};
    unsigned char*& pRecvBuf = tRecv.pData;
    int32_t& iRecvBufSize = tRecv.iSize;
    int32_t& iRecvDataLen = tRecv.iLen;
};

// A local socket of a module with local ports: a listener or a TCP connection of its select
// server, named by the server's port id. A protocol that needs more fields derives from it.
struct _TBX_S_PVM_DP_PORT_DATA {
    _TBX_S_PVM_DP_PORT_DATA() = default;
    _TBX_S_PVM_DP_PORT_DATA(const _TBX_S_PVM_DP_PORT_DATA&) = delete;
    _TBX_S_PVM_DP_PORT_DATA& operator=(const _TBX_S_PVM_DP_PORT_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_PORT_DATA() = default;

    uint32_t dwPortId = 0;
    int32_t iKind = TBX_D_PVM_DP_PORT_TCP; // TBX_D_PVM_DP_PORT_
    uint16_t usLocalPort = 0;              // the listening port (a client: the one it came in on)
    char sPeerAddr[TBX_D_NETCOM_PEER_IPADDR_SIZE] = {};
    uint16_t usPeerPort = 0;
};

struct _TBX_S_PVM_DP_CAMERA_DATA;

// One frame a camera holds (see TBX_F_PVM_DP_HoldMedia): its head as the module read it and
// its bytes as the module wants them back.
struct _TBX_S_PVM_DP_HELD_MEDIA {
    _TBX_S_MON_MEDIA_FRAME_HEAD tHead;
    std::vector<unsigned char> vData;
};

// Device: one per set of connection parameters (or per camera connect, see the profile).
struct _TBX_S_PVM_DP_DEV_DATA {
    _TBX_S_PVM_DP_DEV_DATA() = default;
    _TBX_S_PVM_DP_DEV_DATA(const _TBX_S_PVM_DP_DEV_DATA&) = delete;
    _TBX_S_PVM_DP_DEV_DATA& operator=(const _TBX_S_PVM_DP_DEV_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_DEV_DATA(); // wipes the password, frees the orders waiting for the login

    uint32_t dwDevId = 0; // slot (low 16 bits, also iDevPos) | random (high 16 bits)
    int32_t iDevPos = -1;
    char sDevId[TBX_D_PVM_DP_DEV_ID_SIZE] = {}; // cloud id; empty for a direct connection
    char sHost[TBX_D_PVM_DP_HOST_SIZE] = {};
    uint16_t usPort = 0;
    char sUserName[TBX_D_PVM_DP_USER_NAME_SIZE] = {};
    char sUserPwd[TBX_D_PVM_DP_USER_PWD_SIZE] = {}; // never logged
    uint32_t dwOrderProTcpConnId = 0;               // 0: none
    uint32_t dwSecondProTcpConnId = 0;              // 0: none; released with the device
    int32_t iConnected = 0;
    int32_t iDevLoginState = TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE;
    int32_t iConnMode = 0;   // path the order connection took (TBX_D_PVM_NET_CONN_PATH_)
    int64_t llStateTime = 0; // ms of the last login state change
    int64_t llLastBeartSendTime = 0;
    int64_t llLastKeepAliveTime = 0; // 0: never
    int32_t iDeleting = 0;           // set while the device is being deleted
    _TBX_S_PVM_DP_CAMERA_DATA* pCameraData[TBX_D_PVM_DP_MAX_CAMERA_NUM] = {};
};

// Camera: one per camera connection id (a channel and stream a client opened).
struct _TBX_S_PVM_DP_CAMERA_DATA {
    _TBX_S_PVM_DP_CAMERA_DATA() = default;
    _TBX_S_PVM_DP_CAMERA_DATA(const _TBX_S_PVM_DP_CAMERA_DATA&) = delete;
    _TBX_S_PVM_DP_CAMERA_DATA& operator=(const _TBX_S_PVM_DP_CAMERA_DATA&) = delete;
    virtual ~_TBX_S_PVM_DP_CAMERA_DATA(); // frees the kept order

    int32_t iCameraPos = -1;
    int32_t iDevPos = -1;
    int32_t iChNo = 0;
    int32_t iStreamNo = 0;
    uint32_t dwCameraConnId = 0; // from CAMERA_CONNECT; in every order and event of the camera
    int32_t iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
    int32_t iTransMode = 0; // its low byte goes into the media connections' connect requests
    int64_t llStateTime = 0;
    // The order kept for a later answer (the connect, or the protocol's flow); length 0 once
    // answered.
    _TBX_S_PVM_DP_BUF tOrder = {};
    // The camera's stream connection: live media, or a played-back file (0: none).
    uint32_t dwStreamConnId = 0;
    int32_t iKeyFrameSeen = 0; // no video frame goes up before the first key frame
    int32_t iResync = 0;       // search the next bytes for a packet head first
    // Stream figures of the clear-cache rule: frame rate, the last group of pictures.
    int32_t iFrameRate = 0;
    int32_t iGopFrames = 0;
    int32_t iGopAvgFrameSize = 0;
    int32_t iCurGopFrames = 0;
    int64_t llCurGopBytes = 0;
    int32_t iClearCacheAsked = 0;
    // Frames of a new stream that arrived before the answer confirming it: from the latest
    // video key frame on, at most TBX_D_PVM_DP_MAX_HELD_MEDIA_LEN bytes.
    int32_t iHoldMedia = 0;
    std::vector<_TBX_S_PVM_DP_HELD_MEDIA> vHeldMedia;
    int64_t llHeldMediaBytes = 0;
};

// A request waiting for the device's answer.
struct _TBX_S_PVM_DP_TRANS_DATA {
    _TBX_S_PVM_DP_TRANS_DATA() = default;
    _TBX_S_PVM_DP_TRANS_DATA(const _TBX_S_PVM_DP_TRANS_DATA&) = delete;
    _TBX_S_PVM_DP_TRANS_DATA& operator=(const _TBX_S_PVM_DP_TRANS_DATA&) = delete;
    ~_TBX_S_PVM_DP_TRANS_DATA();

    // Slot in the low 16 bits, a random number in the high 16 bits: the id the device echoes.
    uint32_t dwTransId = 0;
    uint32_t dwCameraConnId = 0;
    int64_t llCreateTime = 0;
    _TBX_S_PVM_DP_BUF tOrder = {}; // the whole order message, answered when the device replies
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

class TBX_C_PVM_DP_ModuleCore : public TBX_I_PVM_DevProtocol {
  public:
    // Never fails: empty tables, no vendor id, no callback, nothing allocated. The profile
    // (and its order table) must outlive the object; the clock is read through its copy.
    TBX_C_PVM_DP_ModuleCore(const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile,
                            const _TBX_S_SYS_CLOCK& in_tClock);
    // Releases what is left. A module's destructor runs TBX_F_PVM_UninitDevProtocolModule
    // itself, while its own steps still exist.
    ~TBX_C_PVM_DP_ModuleCore() override;
    TBX_C_PVM_DP_ModuleCore(const TBX_C_PVM_DP_ModuleCore&) = delete;
    TBX_C_PVM_DP_ModuleCore& operator=(const TBX_C_PVM_DP_ModuleCore&) = delete;

    // The contract. Init stores the three values and allocates the work buffer, then runs the
    // module's TBX_F_PVM_DP_InitModuleData; 1, or 0 with the object as freshly constructed.
    // Init on an initialised module uninitialises it first. Uninit deletes every device in
    // slot order (each live connection sends NET_TCP_DISCONNECT), every connection and
    // transaction left, runs the module's TBX_F_PVM_DP_UninitModuleData and frees the work
    // buffer; it may run any number of times.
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
    int TBX_F_PVM_DP_GetTransNum() const;
    int TBX_F_PVM_DP_GetPortNum() const;

    // Test seam: the in_iStep-th fallible step from now on fails (every allocation of the core
    // and every TBX_F_PVM_DP_FaultPoint of a module); 0 switches it off.
    void TBX_F_PVM_DP_SetFaultStepForTest(int in_iStep);

  protected:
    // ---- Steps a module supplies (defaults: a protocol without them) --------------------

    // Further work of Init and Uninit (timer services, buffers of the module's own). Uninit
    // runs after the core's records are gone, while the callback still works, and must
    // release whatever Init made, also after Init failed halfway.
    virtual int TBX_F_PVM_DP_InitModuleData() { return 1; }
    virtual void TBX_F_PVM_DP_UninitModuleData() {}

    // Record factories (TBX_C_PVM_DP_ModuleCoreT makes the module's own records).
    virtual _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_NewLogicTcpConnData();
    virtual _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData();
    virtual _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_NewCameraData();

    // Orders. An order code the module does not handle (no entry in its order table): the
    // default drops it without an answer. A built order (its body passed the layout check
    // when the profile asks for one) goes to TBX_F_PVM_DP_DoOrderData; the default serves
    // the four connection orders (connect, disconnect, transfer mode, connection path).
    virtual void TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                               unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                          int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(unsigned char* in_pMsg,
                                                                         int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(unsigned char* in_pMsg,
                                                                       int in_iMsgLen);
    // The connect body's fields beyond the connection string, for the device and camera of a
    // camera connect (made or found already).
    virtual void TBX_F_PVM_DP_OnCameraConnectBody(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                  const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody);

    // The bus's net messages (functions 1, 2, 3, 4 and 12; every other one is ignored).
    virtual void TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg, int in_iMsgLen);
    virtual void TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg, int in_iMsgLen);
    // The bus re-routed a known connection (NET_REDIRECT_DATA; the core has read the message and
    // found the record). The default drops the connection's kept bytes and restarts its camera's
    // stream: a reset frame, and the next bytes are searched for a packet head first.
    virtual void TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);

    // The device and camera a connection serves (either may come back null). The default:
    // order connections through the device's ids, the others through the camera slot when
    // the camera owns the connection (TBX_F_PVM_DP_CameraOwnsConn).
    virtual _TBX_S_PVM_DP_DEV_DATA*
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera);
    // Whether a camera's connection is this one. Default: its stream connection.
    virtual bool TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                             const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);

    // A NET_TCP_CONNECT answer with state 2 (done) for the order connection; the bus
    // connection id is stored and the device is in login state 1. The core answers a failure
    // (TBX_F_PVM_DP_OnOrderConnFailed gives the result) and deletes the device; on success it
    // keeps the reached path and runs the login step.
    virtual void TBX_F_PVM_DP_OnOrderConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                   const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);
    // The order connection could not be opened (bus result given): writes the module's line
    // and gives the result the waiting cameras get. Default: the profile's iConnFailResult.
    virtual int TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iBusResult);
    // The login step once the order connection stands. Default: no login step: the device is
    // logged in at once. A protocol that logs in sends its request here and moves the login
    // state on. 1, or 0 when the step failed (the module has handled the failure itself).
    virtual int TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);
    // A NET_TCP_CONNECT answer with state 2 for any other connection (the device, and the
    // camera when it owns the connection, looked up). Default: logged and ignored.
    virtual void TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                    _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer);
    // The bus closed a connection. The record is gone already (nothing goes back to the bus).
    // The order connection: its id is cleared, waiting cameras are answered, connected ones
    // get the reason-200 notice (TBX_F_PVM_DP_OnOrderConnLost, which a module extends). Any
    // other connection of a camera: TBX_F_PVM_DP_OnCameraConnLost, whose default answers the
    // camera's kept order or sends the reason-1 notice.
    virtual void TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    virtual void TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                               _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                               _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);

    // Receiving. Bytes of a connection that is not dropped go to TBX_F_PVM_DP_DoRecvProData,
    // which applies the clear-cache rule (on a connection TBX_F_PVM_DP_IsClearCacheConn
    // names), keeps the bytes and cuts packets with the steps below.
    virtual void TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            uint32_t in_dwBacklog, const unsigned char* in_pData,
                                            int in_iDataLen);
    // Whether the bytes of a connection are taken at all (default: when its device is known
    // and, for a camera's connection, its camera). Refused bytes are dropped.
    virtual bool TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                             const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    virtual bool TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // The declared total length of the packet whose head (profile iHeadLen bytes) is given;
    // -1 when the bytes are no packet head.
    virtual int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                      const unsigned char* in_pHead, int in_iHeadLen);
    // Looks for the next packet head in the bytes given: sets *out_piDropLen to the bytes
    // before it (or those searched in vain) that go, and returns 1 when a head was found.
    // Used while the camera of the connection resynchronises, and for bytes that are no
    // packet head when TBX_F_PVM_DP_ScansForHead says so. Default: found at once.
    virtual int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                               const unsigned char* in_pData, int in_iDataLen,
                                               int* out_piDropLen);
    // Whether bytes that are no packet head are searched for the next head (default: no, the
    // whole buffer is dropped, see TBX_F_PVM_DP_OnProPacketRefused).
    virtual bool TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // The head looked for after a resynchronisation was found. Default: nothing more.
    virtual void TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                   _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // The buffered bytes were dropped: they began with no packet head (in_llDeclaredLen -1),
    // with a head declaring less than a packet (below the profile's iMinPacketLen), or with a
    // packet declaring the protocol's packet limit or more (TBX_F_PVM_DP_MaxPacketLen); or the
    // buffer held twice that limit without a whole packet (in_llDeclaredLen 0). The bytes
    // dropped, from the refused head on, are TBX_F_PVM_DP_RefusedBytes until it returns.
    // Default: the camera of a media connection resynchronises at the next head.
    virtual void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                 _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                 int64_t in_llDeclaredLen);
    // One whole packet. It may delete records, this connection too: the cutter then stops at
    // once. The packet stays readable until it returns.
    virtual void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const unsigned char* in_pPacket, int in_iPacketLen);

    // A held frame given back once the camera's new stream is confirmed
    // (TBX_F_PVM_DP_ReleaseHeldMedia), in the order the frames came. Default: sent up as it is.
    virtual void TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                               const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                               const unsigned char* in_pData, int in_iDataLen);

    // Timer pass: each device's step, then each of its cameras' step (stopping as soon as the
    // device is gone), then the transaction sweep once per second of the clock, then the
    // module's own duties (TBX_F_PVM_DP_DoModuleTimer).
    // The device step: the profile's login limits; while logged in, the keep-alive silence
    // limit (TBX_F_PVM_DP_OnKeepAliveTimeout) and the heartbeat period
    // (TBX_F_PVM_DP_SendDevHeartbeats).
    virtual void TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    // The camera step: the profile's connect-answer limit. A module extends it with its flows.
    virtual void TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // Duties of the module's own in each timer pass, after the core's. Default: none.
    virtual void TBX_F_PVM_DP_DoModuleTimer() {}

    // Local ports (profile iLocalPorts). Each timer pass lets the select server handle its
    // sockets without waiting, then hands every event it queued here, in order (accept, close
    // or data; the data behind the head). Default: ignored.
    virtual void TBX_F_PVM_DP_OnLocalPortEvent(const _TBX_S_NETCOM_DATA_HEAD& in_tHead,
                                               const unsigned char* in_pData);
    // A port record leaves the table: its socket is closed already; what the module's own
    // flows hold for it ends here (the core then frees the record). Default: nothing.
    virtual void TBX_F_PVM_DP_OnDeletePortData(_TBX_S_PVM_DP_PORT_DATA* in_pPort);
    // Default: a line and the device is deleted (its cameras get no notice).
    virtual void TBX_F_PVM_DP_OnKeepAliveTimeout(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    // Default: TBX_F_PVM_DP_SendDevBeartMsg on the order connection, when there is one.
    virtual void TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    // The protocol's heartbeat on a connection. Default: none. 1, or 0.
    virtual int TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);

    // Deletion steps: what a module's own flows hold in a camera or device goes here (the
    // core then answers the kept order, closes the stream connection and frees the record).
    virtual void TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    virtual void TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev);

    // ---- Building blocks ------------------------------------------------------------------

    // Local ports. The select server (null unless the module has local ports and is
    // initialised). Add: the record takes the table entry of its port id (whatever held it is
    // deleted first); 1, or 0 (the record is not taken). Query: the record of exactly that
    // id, or null. Delete: takes the record out, closes its socket, runs
    // TBX_F_PVM_DP_OnDeletePortData and frees it (unknown ids: nothing).
    _TBX_S_NET_SELECT_MCSERVER_DATA* TBX_F_PVM_DP_PortServer() const { return m_pPortServer; }
    int TBX_F_PVM_DP_AddPortData(_TBX_S_PVM_DP_PORT_DATA* in_pPort);
    _TBX_S_PVM_DP_PORT_DATA* TBX_F_PVM_DP_QueryPortData(uint32_t in_dwPortId) const;
    void TBX_F_PVM_DP_DeletePortData(uint32_t in_dwPortId);
    // Every port record, for a pass over them (entries may be null).
    const std::vector<_TBX_S_PVM_DP_PORT_DATA*>& TBX_F_PVM_DP_Ports() const { return m_vPort; }

    // Records.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(int in_iConnType, int in_iDevPos, int in_iCameraPos);
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
    TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(uint32_t in_dwId);
    // Removes the record; sends NET_TCP_DISCONNECT when its id is still set.
    void TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // The same by id (stale ids do nothing). Drop: the bus holds nothing for it (it reported
    // the connection closed or failed): nothing is sent.
    void TBX_F_PVM_DP_DeleteLogicConnById(uint32_t in_dwId);
    void TBX_F_PVM_DP_DropLogicConnById(uint32_t in_dwId);
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_QueryDevDataByDevParam(const char* in_sDevId, const char* in_sHost,
                                                                uint16_t in_usPort, const char* in_sUserName,
                                                                const char* in_sUserPwd);
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_CreateDevData(const char* in_sDevId, const char* in_sHost,
                                                       uint16_t in_usPort, const char* in_sUserName,
                                                       const char* in_sUserPwd);
    // Deletes the device's connections and every camera (their kept orders answered), then
    // the record. A module whose devices are records of its own flows (no cameras, no core
    // connections) replaces it with its own deletion, which takes the record out of the table.
    virtual void TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_CreateCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iChNo,
                                                             int in_iStreamNo);
    // Deletes the camera (its kept order answered, its stream connection closed); the device
    // goes too when it was its last camera.
    void TBX_F_PVM_DP_DeleteCameraData(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_QueryCameraDataByCameraConnId(uint32_t in_dwCameraConnId,
                                                                          _TBX_S_PVM_DP_DEV_DATA** out_ppDev);
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                          int in_iChNo, int in_iStreamNo);
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_GetDevData(int in_iDevPos) const;
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_GetCameraData(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                          int in_iCameraPos) const;
    // The device's order connection, when its id still leads to a live record.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_GetOrderConn(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    void TBX_F_PVM_DP_SetDevLoginState(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iState);
    bool TBX_F_PVM_DP_DevHasCamera(const _TBX_S_PVM_DP_DEV_DATA* in_pDev) const;

    // Connection string of a CAMERA_CONNECT order: 1, or 0 when it does not parse or a text
    // does not fit its field of the device record.
    int TBX_F_PVM_DP_ParseConnParam(const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody,
                                    _TBX_S_PVM_DP_CONN_PARAM* out_pParam);

    // Login. Start: an order connection (type 1) and NET_TCP_CONNECT to the device; login
    // state 1. 1, or 0 (nothing left behind). Answer: every camera of the device that waits
    // for the login gets in_iResult (connect state 2 on 0, else 0). LoggedIn: the logged-in
    // state, the waiting cameras answered 0. LoginFailed: the waiting cameras answered
    // in_iResult; the device is deleted when in_bDelete.
    int TBX_F_PVM_DP_StartDevLoginFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    void TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult);
    void TBX_F_PVM_DP_SetDevLoggedIn(_TBX_S_PVM_DP_DEV_DATA* in_pDev);
    void TBX_F_PVM_DP_SetDevLoginFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult, bool in_bDelete);
    // ORDER_NOTIFY_DISCONNECT with reason 200 and in_sText to every connected camera.
    void TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(_TBX_S_PVM_DP_DEV_DATA* in_pDev, const char* in_sText);

    // Answers. At once: type 1 and the result in the order's own buffer, passed up (in_sOp
    // names the caller in the failure line). Kept: a copy of the whole order in a buffer
    // (replacing what it held), later answered from there once (the buffer is emptied before
    // the copy goes up, whatever the callee does).
    int TBX_F_PVM_DP_SendOrderAnswer(unsigned char* io_pMsg, int in_iMsgLen, int in_iResult,
                                     const char* in_sOp);
    int TBX_F_PVM_DP_KeepOrder(_TBX_S_PVM_DP_BUF* io_pOrder, const unsigned char* in_pMsg, int in_iMsgLen);
    int TBX_F_PVM_DP_AnswerKeptOrder(_TBX_S_PVM_DP_BUF* io_pOrder, int in_iResult);
    // The camera's kept order.
    int TBX_F_PVM_DP_SaveOrder(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const unsigned char* in_pMsg,
                               int in_iMsgLen);
    int TBX_F_PVM_DP_SendOrderRespMsg(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iResult);
    static int TBX_F_PVM_DP_OrderCodeOf(const _TBX_S_PVM_DP_BUF& in_tOrder);

    // Transactions: the order message is copied; null when the table is full or out of memory.
    _TBX_S_PVM_DP_TRANS_DATA* TBX_F_PVM_DP_CreateTransData(uint32_t in_dwCameraConnId,
                                                           const unsigned char* in_pMsg, int in_iMsgLen);
    _TBX_S_PVM_DP_TRANS_DATA* TBX_F_PVM_DP_GetTransData(uint32_t in_dwTransId);
    void TBX_F_PVM_DP_DeleteTransData(uint32_t in_dwTransId);

    // Events and messages going up.
    int TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                         int in_iReason, const char* in_sText);
    // ORDER_MEDIA_DATA: the frame head and 1 or more data bytes (refused otherwise).
    int TBX_F_PVM_DP_SendMediaDataToUp(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                       const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                       const unsigned char* in_pMediaDataBuf, int in_iMediaDataLen);
    // The same, also with no data (an end-of-stream mark).
    int TBX_F_PVM_DP_SendMediaFrame(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                    const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                    const unsigned char* in_pData, int in_iDataLen);
    // The frame that tells the player to reopen its decoder (media type 100, 20 zero bytes).
    int TBX_F_PVM_DP_SendStreamResetFrame(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // A work area for in_iSamples 16-bit samples of decoded audio (reused from frame to
    // frame; null when it cannot be had), and its first in_iSamples samples sent up as 16-bit
    // little-endian PCM: audio codec 30, the rest of the head as given.
    short* TBX_F_PVM_DP_GetPcmBuf(int in_iSamples);
    int TBX_F_PVM_DP_SendPcmToUp(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                 const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead, int in_iSamples);
    // 16-bit PCM decoded from G.711 A-law (codec 21) or mu-law (22), sent up with audio codec
    // 30 and the rest of the head as given.
    int TBX_F_PVM_DP_SendG711AsPcm(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                   const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead, bool in_bMuLaw,
                                   const unsigned char* in_pData, int in_iDataLen);
    // A camera's new stream whose frames come on one connection and the answer that
    // confirms it on another: nothing orders the two, so frames that beat the answer are
    // held and given back once it confirms, or dropped when it refuses. Start: the hold
    // begins (empty). Hold: while holding, takes the frame (its head's media and frame type
    // decide) and returns 1; 0 when the camera does not hold. A video key frame replaces what
    // was held (the newest picture the decoder can start on is the one to show first); other
    // frames are kept behind a held key frame and dropped before one. Release: the hold ends
    // and every held frame goes to TBX_F_PVM_DP_DeliverHeldMedia. Drop: the hold ends and
    // its frames go.
    void TBX_F_PVM_DP_StartHoldingMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    int TBX_F_PVM_DP_HoldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                               const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead, const unsigned char* in_pData,
                               int in_iDataLen);
    void TBX_F_PVM_DP_ReleaseHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    void TBX_F_PVM_DP_DropHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    // Counts a video frame into the camera's group-of-pictures figures (a key frame closes the
    // group); a positive frame rate becomes the camera's.
    void TBX_F_PVM_DP_CountVideoFrame(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, bool in_bKeyFrame,
                                      int in_iDataLen, int in_iFrameRate);
    int TBX_F_PVM_DP_SendNetEventData(unsigned char* in_pData, int in_iDataLen);
    int TBX_F_PVM_DP_SendOrderEventData(unsigned char* in_pData, int in_iDataLen);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                    const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                    uint8_t in_byTransMode = 0);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(uint32_t in_dwProTcpConnId,
                                                       uint32_t in_dwBusTcpConnId);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(uint32_t in_dwProTcpConnId,
                                                         uint32_t in_dwBusTcpConnId);
    int
    TBX_F_PVM_DP_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            int in_iTransMode);
    int TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(uint32_t in_dwProTcpConnId, uint32_t in_dwBusTcpConnId,
                                                  const unsigned char* in_pDataBuf, int in_iDataLen,
                                                  int in_iDataKind = TBX_D_PVM_NET_DATA_KIND_COMMAND);
    // One protocol packet on a connection (data kind 0 unless given).
    int TBX_F_PVM_DP_SendProDataToUp(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                     const unsigned char* in_pDhProDataBuf, int in_iDhProDataLen,
                                     int in_iDataKind = TBX_D_PVM_NET_DATA_KIND_COMMAND);
    // A camera's own connection (type in_iConnType, camera slot set) to the device's address,
    // with the transfer byte given: the record, or null (nothing left behind).
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_OpenCameraConn(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                   int in_iConnType, uint8_t in_byTransMode);

    // Receiving and timing. The kept bytes of a connection are cut into packets here; a module
    // whose packets its own cutter finds overrides it and hands each packet to
    // TBX_F_PVM_DP_DoSingleProPacket.
    virtual void TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn);
    // A module's own cutter: takes the next whole packet out of the buffer (shortening it) into
    // *io_ppOut (grown as needed), 1 when there was one.
    typedef int (*TBX_PFN_PVM_DP_PACKET_CUTTER)(unsigned char* io_pBuf, int* io_piBufLen,
                                                unsigned char** io_ppOut, int* io_piOutCap,
                                                int* out_piOutLen);
    // Cuts the kept bytes with in_pfnCutter and hands each packet to
    // TBX_F_PVM_DP_DoSingleProPacket, until a handler takes the connection away.
    void TBX_F_PVM_DP_CutProPacketsWith(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        TBX_PFN_PVM_DP_PACKET_CUTTER in_pfnCutter,
                                        unsigned char** io_ppPacket, int* io_piPacketCap);
    // Adds received bytes to the connection's buffer; bytes that could never complete a packet
    // are dropped (TBX_F_PVM_DP_OnProPacketRefused). False when nothing was kept.
    bool TBX_F_PVM_DP_KeepRecvData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                   _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const unsigned char* in_pData,
                                   int in_iDataLen);
    void TBX_F_PVM_DP_DoAllDevAndCameraTimer();
    // Milliseconds of the module's clock.
    int64_t TBX_F_PVM_DP_Now() const;
    // Whether in_llLimitMs have passed since in_llSince.
    bool TBX_F_PVM_DP_Elapsed(int64_t in_llSince, int64_t in_llLimitMs) const;
    // The protocol's packet limits: a packet declaring this many bytes or more, or fewer than
    // the least, is refused.
    int64_t TBX_F_PVM_DP_MaxPacketLen() const;
    int64_t TBX_F_PVM_DP_MinPacketLen() const;
    // While TBX_F_PVM_DP_OnProPacketRefused runs: the bytes it drops (else none).
    const unsigned char* TBX_F_PVM_DP_RefusedBytes(int* out_piLen) const {
        *out_piLen = m_iRefusedLen;
        return m_pRefused;
    }

    // A fallible step of a module (for the fault seam): 1 go on, 0 fail.
    int TBX_F_PVM_DP_FaultPoint();
    bool TBX_F_PVM_DP_IsUninitialising() const { return m_iUninit != 0; }
    const char* Code() const { return m_tProfile.sProCode; }
    // The code and its separator as the contract's log lines name the steps ("ALRS", "_"; or
    // both empty for a module whose lines carry no code).
    const char* LogCode() const { return m_tProfile.iPlainLogNames != 0 ? "" : m_tProfile.sProCode; }
    const char* LogSep() const { return m_tProfile.iPlainLogNames != 0 ? "" : "_"; }

    const _TBX_S_PVM_DP_MODULE_PROFILE& m_tProfile;
    int m_iVendorId = 0;
    TBX_PVM_EventCallback m_pfnCallback = nullptr;
    void* m_pUser = nullptr;
    // Connections, transactions and devices are named by slot ids (the ids the bus and the
    // device echo, and the ids a module's own records of a device refer to); a device's slot
    // is also its position, and cameras are named by position.
    TBX_C_SYS_SlotTable<_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA, TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM,
                        &_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA::dwProTcpConnId>
        m_pLogicTcpConnData;
    TBX_C_SYS_SlotTable<_TBX_S_PVM_DP_DEV_DATA, TBX_D_PVM_DP_MAX_DEV_NUM, &_TBX_S_PVM_DP_DEV_DATA::dwDevId>
        m_pDevData;
    TBX_C_SYS_SlotTable<_TBX_S_PVM_DP_TRANS_DATA, TBX_D_PVM_DP_MAX_TRANS_NUM,
                        &_TBX_S_PVM_DP_TRANS_DATA::dwTransId>
        m_pTransData;
    // Shared by the packet builders; not cleared between packets.
    unsigned char* m_pWorkBuf = nullptr;
    int32_t m_iWorkBufSize = 0;
    int32_t m_iBacklogFactor = 0;

  private:
    // How the module handles an order code: kOrderBuilt, kOrderNotBuilt (0: not at all),
    // with kOrderSilent added for an order never answered.
    static constexpr int kOrderBuilt = 1;
    static constexpr int kOrderNotBuilt = 2;
    static constexpr int kOrderSilent = 0x100;
    int OrderHandling(int in_iOrderCode) const;
    void ReleaseCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera);
    int SendNetConnRequ(int in_iMsgFunc, const char* in_sOp, uint32_t in_dwProTcpConnId,
                        uint32_t in_dwBusTcpConnId);
    void ApplyClearCacheRule(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, uint32_t in_dwBacklog);
    void DoTransTimer();
    int InitLocalPorts();
    void DoLocalPorts();
    void UninitLocalPorts();
    static int LocalPortEventCallback(void* in_pUser, const unsigned char* in_pData, int in_iLen);
    void RefusePackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                       int64_t in_llDeclaredLen, const unsigned char* in_pData, int in_iDataLen);
    void ReleaseRecords();
    void UninitCore();

    _TBX_S_SYS_CLOCK m_tClock;
    int64_t m_llLastTransSweepSecond = INT64_MIN;
    // The message of an up-call of media and the samples of decoded audio (grown as needed,
    // reused).
    _TBX_S_PVM_DP_BUF m_tUpMsg = {};
    std::vector<short> m_vPcm;
    int m_iFaultStep = 0;
    const unsigned char* m_pRefused = nullptr;
    int m_iRefusedLen = 0;
    // Local ports: the table (TBX_D_PVM_DP_MAX_PORT_NUM entries while initialised), the
    // select server, its event queue and the buffer events are taken out into.
    std::vector<_TBX_S_PVM_DP_PORT_DATA*> m_vPort;
    _TBX_S_NET_SELECT_MCSERVER_DATA* m_pPortServer = nullptr;
    void* m_hPortEvents = nullptr;
    unsigned char* m_pPortEventBuf = nullptr;
    int m_iPortEventCap = 0;
    int m_iInitialised = 0;
    int m_iUninit = 0;
};

// The core with a protocol's own record types (each derived from the core's records, or the
// core's record itself): the records are made as those types, and the typed views give them
// back.
template <class Conn, class Dev, class Camera>
class TBX_C_PVM_DP_ModuleCoreT : public TBX_C_PVM_DP_ModuleCore {
  public:
    using TBX_C_PVM_DP_ModuleCore::TBX_C_PVM_DP_ModuleCore;

  protected:
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_F_PVM_DP_NewLogicTcpConnData() override {
        return new (std::nothrow) Conn();
    }
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override { return new (std::nothrow) Dev(); }
    _TBX_S_PVM_DP_CAMERA_DATA* TBX_F_PVM_DP_NewCameraData() override { return new (std::nothrow) Camera(); }

    static Conn* AsConn(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) { return static_cast<Conn*>(in_pConn); }
    static Dev* AsDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) { return static_cast<Dev*>(in_pDev); }
    static const Dev* AsDev(const _TBX_S_PVM_DP_DEV_DATA* in_pDev) {
        return static_cast<const Dev*>(in_pDev);
    }
    static Camera* AsCamera(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
        return static_cast<Camera*>(in_pCamera);
    }
    static const Camera* AsCamera(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
        return static_cast<const Camera*>(in_pCamera);
    }
    Dev* DevAt(int in_iDevPos) const { return AsDev(TBX_F_PVM_DP_GetDevData(in_iDevPos)); }
    Conn* ConnOf(uint32_t in_dwId) {
        return AsConn(TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_dwId));
    }
    Camera* CameraOf(uint32_t in_dwCameraConnId, Dev** out_ppDev = nullptr) {
        _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
        Camera* cam = AsCamera(TBX_F_PVM_DP_QueryCameraDataByCameraConnId(in_dwCameraConnId, &dev));
        if (out_ppDev != nullptr) {
            *out_ppDev = AsDev(dev);
        }
        return cam;
    }
    Dev* OwnerOf(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, Camera** out_ppCamera) {
        _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
        Dev* dev = AsDev(TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam));
        *out_ppCamera = AsCamera(cam);
        return dev;
    }
};
