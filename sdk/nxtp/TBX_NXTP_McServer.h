// Engine of the protocol bus (interface: TBX_NXTP_Server.h): the bus record, start and
// stop, the bus thread with its three queues, module hosting (registration, order routing,
// the up-callback, the modules' net requests), the net port records and the direct TCP
// connections that modules ask for with no cloud id.
//
// Threads: the bus thread does everything here. Other threads only put orders into the
// order queue and read or set the values of the API; those values are atomic words or
// texts under the record's info mutex, so a getter never reads a text while the bus thread
// rewrites it.
//
// The bus thread never waits on its own queues: the select server and the modules call
// back on the bus thread, so their puts take what room there is and count what they drop.
//
// Device connections through the cloud (TBX_NXTP_McDevConn.h, TBX_NXTP_McLogicConn.h), the
// LAN broadcast channel (TBX_NXTP_McBroadcast.h) and the UDP media path
// (TBX_NXTP_McUdpMedia.h) are built on the records here.
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_NET_STP_CheckServer.h"
#include "TBX_NXTP_McUdpMedia.h"
#include "TBX_NXTP_P2pWire.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_RB_UDP_Module.h"
#include "TBX_SYS_SlotTable.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Table sizes.
#define TBX_D_NXTP_MAX_NET_PORT_NUM 256
#define TBX_D_NXTP_MAX_RB_UDP_CONN_NUM 1024
#define TBX_D_NXTP_MAX_NET_DEV_NUM 1024
#define TBX_D_NXTP_MAX_VENDOR_NUM 256
#define TBX_D_NXTP_MAX_TRANS_NUM 1024
#define TBX_D_NXTP_MAX_LOGIC_CONN_NUM 2048
#define TBX_D_NXTP_QUEUE_SIZE 10000
#define TBX_D_NXTP_BUF_SIZE 4096
#define TBX_D_NXTP_MODULE_NUM 12

// Timing.
#define TBX_D_NXTP_PASS_WAIT_MS 100
#define TBX_D_NXTP_CALLBACK_PUT_TIMEOUT_MS 2000
#define TBX_D_NXTP_CONNECT_TIMEOUT_MS 14000
#define TBX_D_NXTP_QUIT_WAIT_MS 200
#define TBX_D_NXTP_THREAD_EXIT_WAIT_MS 5000
#define TBX_D_NXTP_SEARCH_PERIOD_SEC 5
#define TBX_D_NXTP_IDLE_DEV_TIMEOUT_SEC 600
#define TBX_D_NXTP_MIN_IDLE_DEV_TIMEOUT_SEC 10
#define TBX_D_NXTP_TALK_SEND_TIMEOUT_SEC 5
#define TBX_D_NXTP_HOLE_TEST_SEC 6

// Local UDP port chosen at random: base + a number below the span.
#define TBX_D_NXTP_LOCAL_UDP_PORT_BASE 20032
#define TBX_D_NXTP_LOCAL_UDP_PORT_SPAN 10000

// Net port uses.
#define TBX_D_NXTP_NET_PORT_USE_BUS_UDP 1
#define TBX_D_NXTP_NET_PORT_USE_LOGIC_TCP 2
#define TBX_D_NXTP_NET_PORT_USE_BROADCAST_UDP 3
#define TBX_D_NXTP_NET_PORT_USE_RELAY_TCP 4
#define TBX_D_NXTP_NET_PORT_STATE_CONNECTING 1
#define TBX_D_NXTP_NET_PORT_STATE_CONNECTED 2
// Error of a connect that took too long (the select server's results are 0 and 1).
#define TBX_D_NXTP_CONNECT_RESULT_TIMEOUT 5

// Device connection kinds.
#define TBX_D_NXTP_NET_DEV_KIND_DIRECT 1
#define TBX_D_NXTP_NET_DEV_KIND_CLOUD 2
// Failed direct connects the shared direct record takes before it is deleted.
#define TBX_D_NXTP_MAX_DIRECT_CONNECT_FAIL 3

// Logical connection routes and states.
#define TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP 1
#define TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN 2
#define TBX_D_NXTP_LOGIC_ROUTE_BROADCAST 3
#define TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN 1
#define TBX_D_NXTP_LOGIC_CONN_STATE_RB_UDP_OPENING 2
#define TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT 3
#define TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED 4

// Results the bus puts into NET_TCP_CONNECT answers.
#define TBX_D_NXTP_CONNECT_REFUSED 8 // refused at request time

// Order served by the bus itself, and its local results.
#define TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE 0x101
#define TBX_D_NXTP_QUERY_DEV_STATE_MAX_NUM 10000
#define TBX_D_NXTP_QUERY_RESULT_BAD_NUM 1
#define TBX_D_NXTP_QUERY_RESULT_NO_MEMORY 2
#define TBX_D_NXTP_QUERY_RESULT_SEND_FAIL 3

// UST states of the cloud login (TBX_NXTP_McLogin.h).
#define TBX_D_NXTP_UST_STATE_IDLE 0
#define TBX_D_NXTP_UST_STATE_CHECK_SENT 1
#define TBX_D_NXTP_UST_STATE_NET_CHECK 2
#define TBX_D_NXTP_UST_STATE_LINK_OPENING 3
#define TBX_D_NXTP_UST_STATE_LINK_OPEN 4
#define TBX_D_NXTP_UST_STATE_REG_SENT 5
#define TBX_D_NXTP_UST_STATE_AUTH_QUERY_SENT 6
#define TBX_D_NXTP_UST_STATE_ONLINE 7

// Reliable-UDP link kinds.
#define TBX_D_NXTP_RB_UDP_CONN_KIND_CLOUD 1
#define TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE 2

// Quit states.
#define TBX_D_NXTP_QUIT_RUNNING 0
#define TBX_D_NXTP_QUIT_REQUESTED 1
#define TBX_D_NXTP_QUIT_DONE 2

// Module event queue entries: {32-bit kind, 32-bit vendor id, data}.
#define TBX_D_NXTP_MODULE_EVENT_PREFIX_LEN 8

struct _TBX_S_NXTP_VENDOR_DATA {
    uint32_t dwVendorId = 0;
    TBX_I_PVM_DevProtocol* pModule = nullptr; // owned
};

struct _TBX_S_NXTP_NET_PORT_DATA {
    uint32_t dwPortId = 0; // the select server's id
    int32_t iProtocol = 0; // 1 UDP, 0 TCP
    int32_t iUse = 0;      // TBX_D_NXTP_NET_PORT_USE_
    int32_t iConnectState = 0;
    int64_t llStateTime = 0; // ms of the bus clock
    uint32_t dwNetDevConnId = 0;
    uint16_t usLocalPort = 0;
    char sPeerIpaddr[16] = {};
    uint16_t usPeerPort = 0;
    std::vector<unsigned char> vRecvBuf; // relay TCP connections
    uint32_t dwLogicConnId = 0;          // bus connection id of the logical connection (uses 2, 3)
};

struct _TBX_S_NXTP_RB_UDP_CONN_DATA {
    uint32_t dwRecordId = 0;
    uint32_t dwRbUdpConnId = 0;
    uint32_t dwPeerIpaddr = 0; // host order
    uint16_t usPeerPort = 0;
    int32_t iKind = 0; // 1 cloud link, 2 device link
    uint32_t dwDevSlot = 0;
    uint32_t dwLogicSlot = 0;
    std::vector<unsigned char> vRecvBuf;
    // Device links: packets waiting for room in the reliable-UDP connection, oldest first,
    // each with its data kind and the time it was queued (ms of the bus clock).
    struct SendEntry {
        std::vector<unsigned char> vData;
        int32_t iKind;
        int64_t llTime;
    };
    std::deque<SendEntry> dqSendList;
};

struct _TBX_S_NXTP_TRANS_WORK_DATA {
    uint32_t dwId = 0;
    int32_t iKind = 0;
    uint32_t dwValue = 0;
    std::vector<unsigned char> vRequ;
    int64_t llCreateTime = 0;
};

// Bus connection ids: the logical connection's slot in bits 20-30, its device's slot in bits
// 10-19 and a random low byte; never 0 and never the slot's last. Bit 31 is never set.
struct _TBX_S_NXTP_BUS_CONN_ID_LAYOUT {
    uint32_t dwDevSlot = 0;
    uint32_t SlotOf(uint32_t in_dwId) const {
        return (in_dwId & 0x80000000u) != 0 ? UINT32_MAX : (in_dwId >> 20) & 0x7FFu;
    }
    uint32_t NewId(uint32_t in_dwSlot, uint32_t in_dwLastId) const;
};

struct _TBX_S_NXTP_LOGIC_TCP_CONN_DATA {
    uint32_t dwSlot = 0;
    char sHost[16] = {};
    uint16_t usPort = 0;
    uint16_t usConnectValue = 0; // request offset 312
    uint16_t usFlagLow = 0;      // request flag bits 0-2
    uint8_t byFlagBit3 = 0;
    uint8_t byStreamIndex = 0; // request flag bits 4-7
    uint8_t byFlagHigh = 0;    // request offset 321
    uint32_t dwVendorId = 0;
    int32_t iRoute = 0;         // TBX_D_NXTP_LOGIC_ROUTE_
    uint32_t dwRbUdpConnId = 0; // route 2 in UDP mode: the record id of its reliable-UDP link
    uint32_t dwBusConnId = 0;
    uint32_t dwDevConnId = 0; // the device side's id
    uint32_t dwProConnId = 0; // the module's logical connection id
    int32_t iFailCode = 0;
    uint32_t dwNetPortId = 0; // route 1
    int32_t iState = 0;       // TBX_D_NXTP_LOGIC_CONN_STATE_
    int64_t llStateTime = 0;
    std::vector<unsigned char> vRequ; // the module's NET_TCP_CONNECT, kept for the final answer
    int32_t iRecvSinceAck = 0;
    int32_t iClearCachePending = 0;
    int32_t iConnectAnswered = 0;
    // UDP media (TBX_NXTP_McUdpMedia.h): the switch asked of the device until it confirms,
    // the mode asked for, when it was last sent (ms of the bus clock), and the collector.
    int32_t iUdpMediaRequested = 0;
    int32_t iUdpMediaMode = 0;
    int64_t llUdpMediaRequTime = 0;
    _TBX_S_NXTP_UDP_MEDIA_LIST tUdpMedia;
    // LAN broadcast channel (route 3, TBX_NXTP_McBroadcast.h): its UDP port (a net port
    // record of use 3), session id, the device's channel connection id, the sub-state, when
    // the wait started, the last table check and the last VDC_CONNECT sent (ms of the bus
    // clock), and the address and port the device answered from (where everything after
    // the answer goes, and the only sender then heard).
    char sVdcDevId[33] = {};
    uint32_t dwBroadcastUdpPortId = 0;
    uint32_t dwBroadcastSessionId = 0;
    uint32_t dwVdcDevConnId = 0;
    int32_t iSubState = 0;
    int64_t llWaitStartTime = 0;
    int64_t llTableCheckTime = 0;
    int64_t llBroadcastSendTime = 0;
    char sVdcDevIpaddr[16] = {};
    uint16_t usVdcDevPort = 0;
};

// One device connection: the shared record of all direct connections (kind 1, empty id)
// or a device reached through the cloud (kind 2).
struct _TBX_S_NXTP_NET_DEV_CONN_DATA {
    uint32_t dwRecordId = 0;
    uint32_t dwSlot = 0;
    char sDevId[32] = {};
    int32_t iKind = 0;
    int32_t iFlowState = 0;
    int64_t llStateTime = 0;
    int32_t iFailCode = 0;
    int64_t llIdleSince = 0;
    int32_t iDirectConnectFailNum = 0;
    // Failed direct connects per host and port, so one unreachable address never tears down
    // the connections to others; a success clears its count.
    struct DirectFail {
        char sHost[16];
        uint16_t usPort;
        int32_t iNum;
    };
    std::vector<DirectFail> vDirectFail;
    char sReachedIpaddr[16] = {};
    uint16_t usReachedPort = 0;
    // Through the cloud (TBX_NXTP_McDevConn.h); times are ms of the bus clock.
    uint32_t dwHoleTick = 0; // ms of the last hole-punching round
    int64_t llRetryTime = 0;
    int64_t llActiveSendTime = 0;
    int64_t llActiveAnswerTime = 0;
    int64_t llLastDataTime = 0;
    int32_t iActiveDelayMs = 0;
    int32_t iConnMode = 0; // 0 UDP (P2P or UDP relay), 1 TCP relay
    int32_t iAskedRelay = 0;
    _TBX_S_NXTP_STCP_SETUP_ANSWER tSetup = {}; // the last setup answer, kept whole
    int32_t iReachedBy = 0;                    // 0 public address, 1 relay address, 2 LAN address
    int32_t iUdpMediaFlag = 0;
    char sSessionFlag[64] = {};
    uint32_t dwP2pSessionId = 0;
    char sRelayTcpIpaddr[16] = {};
    uint16_t usRelayTcpPort = 0;
    uint32_t dwRelayTcpPortId = 0;
    // Its logical connections by bus connection id (the layout carries this record's slot).
    TBX_C_SYS_SlotTable<_TBX_S_NXTP_LOGIC_TCP_CONN_DATA, TBX_D_NXTP_MAX_LOGIC_CONN_NUM,
                        &_TBX_S_NXTP_LOGIC_TCP_CONN_DATA::dwBusConnId, _TBX_S_NXTP_BUS_CONN_ID_LAYOUT>
        pLogicConn;
};

struct _TBX_S_NXTP_MCSERVER_DATA {
    // 1. Run flag and thread.
    std::atomic<int32_t> iRunFlag{0};
    void* hThread = nullptr;
    // 2.
    uint16_t usLocalUdpPort = 0;

    // 3. Addresses and identity (texts under mtxInfo: the getters read them from other
    // threads while the bus thread may rewrite them).
    std::mutex mtxInfo;
    char sEntrySrvIpaddr[128] = {};
    char sUstSrvIpaddr[20] = {};
    uint16_t usUstSrvPort = 0;
    char sUserId[34] = {};
    int32_t iClientType = 0;
    char sClientId[128] = {};
    char sKnownUstIpaddr[16] = {};
    uint16_t usKnownUstPort = 0;
    char sSrvFlag[34] = {};
    int32_t iHoleTestSec = 0;
    int32_t iGivenNatType = 0;
    int32_t iGivenNatValue = 0;
    char sAuthSrvIpaddr[16] = {};
    uint16_t usAuthSrvPort = 0;
    int32_t iAllAuthKind = 0;
    char sAllAuthAddrText[128] = {};
    int32_t iAllAuthNum = 0;
    char sAllAuthIpaddr[32][16] = {};
    std::atomic<int32_t> iStorageValid{0};
    unsigned char byStorageTable[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE] = {};

    // 4. Settings.
    std::atomic<int32_t> iIdleDevTimeoutSec{0};
    std::atomic<int32_t> iConnectSpecServer{0};
    std::atomic<int32_t> iUdpTransConn{0};
    // Target of the LAN broadcast channel (set at creation).
    char sBroadcastIpaddr[16] = "255.255.255.255";
    uint16_t usBroadcastPort = 28450;

    // 5. Up side.
    TBX_PFN_NXTP_EVENT_CALLBACK pfnEventCallback = nullptr;
    void* pEventUser = nullptr;
    TBX_PFN_NXTP_TIMER_CALLBACK pfnTimerCallback = nullptr;
    void* pTimerUser = nullptr;

    // 6. Transport.
    _TBX_S_NET_SELECT_MCSERVER_DATA* pNetServer = nullptr;
    _TBX_S_RB_UDP_MODULE_DATA* pRbUdpModule = nullptr;
    uint32_t dwUdpPortId = 0;
    void* hNetEventQueue = nullptr;
    void* hOrderQueue = nullptr;
    void* hModuleEventQueue = nullptr;
    _TBX_S_NET_STP_MC_SERVER_DATA* pCheckServer = nullptr;
    _TBX_S_NET_STP_CHECK_RESULT_DATA tCheckResult = {};
    int32_t iCheckRunning = 0;
    int64_t llCheckTime = 0;

    // 7. Network state.
    std::atomic<int32_t> iNicState{0};
    std::atomic<int64_t> llNicStateTime{0};
    int32_t iCheckedAddrKnown = 0;
    char sLocalIpaddr[4][16] = {};
    int32_t iLocalIpaddrNum = 0;
    int32_t iNatType = 0;
    int32_t iNatValue = 0;
    char sPublicIpaddr[16] = {};
    uint16_t usPublicPort = 0;

    // 8. Cloud login state (bus thread only, except the UST state the getter reads). The
    // cloud link id is the record id of its reliable-UDP link record.
    uint32_t dwCloudLinkId = 0;
    std::atomic<int32_t> iUstState{TBX_D_NXTP_UST_STATE_IDLE};
    int64_t llUstStateTime = 0;
    int64_t llLastCheckTime = 0;
    int64_t llCheckResendTime = 0;
    int64_t llHeartbeatSentTime = 0;
    int64_t llHeartbeatAnswerTime = 0;
    int64_t llNatTypeQueryTime = 0;
    int64_t llActiveSentTime = 0;
    int64_t llActiveAnswerTime = 0;
    int32_t iActiveOutstanding = 0;
    uint32_t dwActiveTick = 0; // send tick of the outstanding keep-alive
    int32_t iActiveDelay = 0;  // ms
    int64_t llResolveTime = 0;
    int32_t iResolveOk = 0;
    int32_t iResolveTried = 0;
    // Starts the log upload a server asked for (a seam: fuzz targets put a stub here).
    int (*pfnStartLogUpClient)(const char* in_sKind, const char* in_sIdentity, const char* in_sServerIp,
                               int in_iPort) = &TBX_F_LOG_SR_StartLogUpClient;
    // Where the client check went (the answer is taken only from there).
    char sCheckIpaddr[16] = {};
    uint16_t usCheckPort = 0;
    std::atomic<int32_t> iQuitState{TBX_D_NXTP_QUIT_RUNNING};

    // 9. Tables; each slot empty or owning one record. Links, devices and transactions are
    // named by slot ids (slot in the low 16 bits under a random high half).
    _TBX_S_NXTP_NET_PORT_DATA* pNetPort[TBX_D_NXTP_MAX_NET_PORT_NUM] = {};
    TBX_C_SYS_SlotTable<_TBX_S_NXTP_RB_UDP_CONN_DATA, TBX_D_NXTP_MAX_RB_UDP_CONN_NUM,
                        &_TBX_S_NXTP_RB_UDP_CONN_DATA::dwRecordId>
        pRbUdpConn;
    TBX_C_SYS_SlotTable<_TBX_S_NXTP_NET_DEV_CONN_DATA, TBX_D_NXTP_MAX_NET_DEV_NUM,
                        &_TBX_S_NXTP_NET_DEV_CONN_DATA::dwRecordId>
        pNetDevConn;
    _TBX_S_NXTP_VENDOR_DATA* pVendor[TBX_D_NXTP_MAX_VENDOR_NUM] = {};
    int32_t iVendorNum = 0;
    TBX_C_SYS_SlotTable<_TBX_S_NXTP_TRANS_WORK_DATA, TBX_D_NXTP_MAX_TRANS_NUM,
                        &_TBX_S_NXTP_TRANS_WORK_DATA::dwId>
        pTrans;

    // 10. LAN device search: the interface the bus was handed and the running search.
    _TBX_S_NXTP_LAN_SEARCH tLanSearch = {};
    void* hSearch = nullptr;
    int32_t iSearchRunning = 0;
    int64_t llSearchStartTime = 0;

    // 11.
    std::atomic<int32_t> iLocalUdpMode{0};
    std::atomic<int32_t> iTalkSendTimeoutSec{0};
    std::atomic<int32_t> iAuthAddrValid{0};
    int32_t iDirectLogin = 0;
    std::atomic<int32_t> iReRegister{0};
    std::atomic<int32_t> iLoginOver{0};
    uint32_t dwSessionFlagCounter = 0;
    // The local address table of each device's last cloud setup answer (bus thread): an
    // address the LAN search finds is used for a cloud id only when this table lists it.
    std::map<std::string, _TBX_S_NXTP_ADDR_TABLE> mapDevLocalTable;
    unsigned char* pRecvBuf = nullptr; // queue entries taken by the bus thread
    int32_t iRecvBufCap = 0;
    int32_t iRecvBufLen = 0;
    char* sTextBuf = nullptr; // log lines

    // The clock handed at creation, the time read from it at the start of the current pass
    // and the clock that gives the modules, reliable UDP and the select server that time.
    _TBX_S_SYS_CLOCK tClock;
    std::atomic<int64_t> llPassTime{0};
    _TBX_S_SYS_CLOCK tPassClock;

    // Bookkeeping of this implementation.
    int64_t llLastTimerSecond = 0;
    unsigned char* pMsgBuf = nullptr; // messages the bus builds for modules
    int32_t iMsgBufCap = 0;
    std::atomic<uint64_t> ullNetEventDrops{0};
    std::atomic<uint64_t> ullModuleEventDrops{0};
    std::atomic<uint64_t> ullPasses{0};
};

// ---- Start and stop ----------------------------------------------------------------------

int TBX_F_NXTP_MC_StartProtocolBusServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// Undoes whatever the start did (also a start that failed halfway).
void TBX_F_NXTP_MC_StopProtocolBusServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
int TBX_F_NXTP_MC_InitData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
int TBX_F_NXTP_MC_StartNetServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
int TBX_F_NXTP_MC_NC_StartNetCheckFlow(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
int TBX_F_NXTP_MC_InitVendorModule(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
int TBX_F_NXTP_MC_AddVendorAndInit(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                   TBX_I_PVM_DevProtocol* in_pModule);
int TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// Looks a device up in the running LAN search's table (bus thread): the first row of the
// id that names an adapter. 1 when found; 0 when not or when no search runs.
int TBX_F_NXTP_MC_INSS_QueryDevData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, const char* in_sDevId,
                                    _TBX_S_MPI_MON_SEARCH_DEV_DATA* out_pRow);
int TBX_F_NXTP_MC_StartThread(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);

// ---- The bus thread ----------------------------------------------------------------------

// One pass: socket wait (up to in_iWaitMs), the three queues, the timer step.
void TBX_F_NXTP_MC_DoWorkPass(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, int in_iWaitMs);
// Handles one event record of the select server (64-byte head and data).
void TBX_F_NXTP_MC_DoNetEventData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const unsigned char* in_pData,
                                  int in_iDataLen);
// Handles one order message from the order queue.
void TBX_F_NXTP_MC_DoOrderMsg(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, unsigned char* in_pData,
                              int in_iDataLen);
// Handles one module event queue entry ({kind, vendor id, data}).
void TBX_F_NXTP_MC_DoModuleEventData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, unsigned char* in_pData,
                                     int in_iDataLen);
void TBX_F_NXTP_MC_DoTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);

// The module up-callback and the select server callback.
void TBX_F_NXTP_MC_PVM_EventCallback(void* in_pUser, int in_iKind, uint32_t in_dwVendorId,
                                     unsigned char* in_pData, int in_iDataLen);
int TBX_F_NXTP_MC_NETCOM_EventCallback(void* in_pUser, const unsigned char* in_pData, int in_iDataLen);

// ---- Modules -----------------------------------------------------------------------------

TBX_I_PVM_DevProtocol* TBX_F_NXTP_MC_QueryVendorDataByVendorId(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                               uint32_t in_dwVendorId);
// The protocol code of a vendor id as the bus logs it ("HZZL" for 2190), or "".
const char* TBX_F_NXTP_MC_GetProtocolName(uint32_t in_dwVendorId);
// Sends an order message up through the event callback.
void TBX_F_NXTP_MC_SendMsgToUp(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, unsigned char* in_pData,
                               int in_iDataLen);

// ---- Net ports ---------------------------------------------------------------------------

_TBX_S_NXTP_NET_PORT_DATA* TBX_F_NXTP_MC_CreateNetPortData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                           uint32_t in_dwPortId, int in_iProtocol,
                                                           int in_iUse);
_TBX_S_NXTP_NET_PORT_DATA* TBX_F_NXTP_MC_QueryNetPortData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                          uint32_t in_dwPortId);
// Closes the socket and frees the record; a port of use 2 deletes its logical connection.
void TBX_F_NXTP_MC_DeleteNetPortData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId);

// ---- Pending server transactions (kept for the cloud requests; no step uses them yet) -----

uint32_t TBX_F_NXTP_MC_AddTransWorkData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, int32_t in_iKind,
                                        uint32_t in_dwValue, const unsigned char* in_pRequ, int in_iRequLen);
_TBX_S_NXTP_TRANS_WORK_DATA* TBX_F_NXTP_MC_QueryTransWorkData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                              uint32_t in_dwId);
int TBX_F_NXTP_MC_DeleteTransWorkData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwId);

// ---- Logical connections and the direct device path --------------------------------------

// The five net requests of a module.
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                    uint32_t in_dwVendorId, unsigned char* in_pMsg,
                                                    int in_iMsgLen);
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_TCP_DISCONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                       const unsigned char* in_pMsg, int in_iMsgLen);
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SEND_DATA(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                  const unsigned char* in_pMsg, int in_iMsgLen);
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_REQU_CLEAR_CACHE(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                         const unsigned char* in_pMsg, int in_iMsgLen);
void TBX_F_NXTP_MC_WPVM_DoProtEvent_NET_SWITCH_MEDIA_TRANS_MODE(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                                const unsigned char* in_pMsg, int in_iMsgLen);

_TBX_S_NXTP_NET_DEV_CONN_DATA*
TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sDevId,
                                          int in_iKind);
_TBX_S_NXTP_NET_DEV_CONN_DATA*
TBX_F_NXTP_MC_NETDEV_QueryDirectDevConnData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer);
// Frees the record; every logical connection gets the device's failure code.
void TBX_F_NXTP_MC_NETDEV_DeleteNetDevConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                               _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev);
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev);
// A new logical connection on the shared direct record (made first when there is none), or null.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_LOGIC_CreateDirectLogicConn(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// Copies a connect request's connect value, flag bits, transport mode and connection id, and
// the vendor, into the logical connection.
void TBX_F_NXTP_MC_LOGIC_TakeConnectRequ(_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, uint32_t in_dwVendorId,
                                         const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ);
// By bus connection id; the device record is returned too (may be null).
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, uint32_t in_dwBusConnId,
                                          _TBX_S_NXTP_NET_DEV_CONN_DATA** out_ppDev);
void TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                uint32_t in_dwBusConnId);
// A direct logical connection (route 1) on the shared direct record to the request's host
// and port; null when it cannot start (the caller refuses the request).
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_SDDC_SetupDirectDevConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                         const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                         const unsigned char* in_pMsg, int in_iMsgLen);
// Opens the TCP connection of a route-1 logical connection (a net port record of use 2,
// connecting; its result comes as a connect result event). 1/0.
int TBX_F_NXTP_MC_OpenLogicTcpPort(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                   _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, const char* in_sIpaddr,
                                   uint16_t in_usPort);
// The final NET_TCP_CONNECT answer, at most once per logical connection.
void TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                             _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                                             _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn,
                                                             int in_iResult, int in_iPath);
// Hands a net message to the module of a vendor id.
void TBX_F_NXTP_MC_SendNetDataToProtocol(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                         unsigned char* in_pMsg, int in_iMsgLen);

// Reliable-UDP link records (one per link the bus opened).
_TBX_S_NXTP_RB_UDP_CONN_DATA* TBX_F_NXTP_MC_CreateRbUdpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                                uint32_t in_dwRbUdpConnId,
                                                                uint32_t in_dwPeerIp, uint16_t in_usPeerPort,
                                                                int32_t in_iKind);
_TBX_S_NXTP_RB_UDP_CONN_DATA* TBX_F_NXTP_MC_QueryRbUdpConnData(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                               uint32_t in_dwRecordId);
_TBX_S_NXTP_RB_UDP_CONN_DATA* TBX_F_NXTP_MC_QueryRbUdpConnDataByConnId(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                                       uint32_t in_dwRbUdpConnId);
// Frees the record; in_iClose closes its reliable-UDP connection too.
void TBX_F_NXTP_MC_DeleteRbUdpConnData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwRecordId,
                                       int in_iClose);

// The cloud server's address and the server flag as the network check or the cloud login
// learned them (bus thread); the getters copy them on other threads.
void TBX_F_NXTP_MC_SetServerInfo(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sUstSrvIpaddr,
                                 uint16_t in_usUstSrvPort, const char* in_sSrvFlag);

// ---- Time --------------------------------------------------------------------------------

// The time of the current pass (ms of the bus's clock, read once at the start of each
// pass, after the socket wait); before the first pass, the time of the start.
int64_t TBX_F_NXTP_MC_Now(const _TBX_S_NXTP_MCSERVER_DATA* in_pServer);
// The clock the bus hands its modules: it gives the time of the current pass. Any thread
// may read it; it moves only from pass to pass.
_TBX_S_SYS_CLOCK TBX_F_NXTP_MC_GetPassClock(_TBX_S_NXTP_MCSERVER_DATA* in_pServer);

// ---- Seams for tests ---------------------------------------------------------------------

// Registration seams, process-wide and read at each start. pfnMakeModule may hand a module
// of its own for registration in_iIndex (1-12) of vendor in_dwVendorId (null: the real
// class); iFailRegistration makes registration n (1-12) fail as a refused initialisation.
typedef TBX_I_PVM_DevProtocol* (*TBX_PFN_NXTP_MAKE_MODULE)(void* in_pUser, int in_iIndex,
                                                           uint32_t in_dwVendorId);
typedef struct _TBX_S_NXTP_MC_TEST_HOOKS {
    TBX_PFN_NXTP_MAKE_MODULE pfnMakeModule;
    void* pUser;
    int32_t iFailRegistration;
} _TBX_S_NXTP_MC_TEST_HOOKS;
void TBX_F_NXTP_MC_SetTestHooks(const _TBX_S_NXTP_MC_TEST_HOOKS* in_pHooks);

// What a running bus holds (any thread; counts read without a lock are snapshots).
typedef struct _TBX_S_NXTP_MC_STAT {
    int32_t iVendorNum;
    uint16_t usLocalUdpPort;
    uint64_t ullNetEventDrops;
    uint64_t ullModuleEventDrops;
    uint64_t ullPasses;
} _TBX_S_NXTP_MC_STAT;
int TBX_F_NXTP_MC_GetStat(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, _TBX_S_NXTP_MC_STAT* out_pStat);
