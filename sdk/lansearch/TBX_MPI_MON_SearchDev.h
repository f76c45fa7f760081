// LAN device search: finds the devices on the local network by UDP broadcast and keeps a
// table of what they answer (identity, models, cloud server, ports, network adapters);
// relays the log lines that traced devices broadcast; and carries one-shot request/response
// transactions to LAN devices.
//
// Two device families are served on two ports: devices of the LAN protocol (head
// _TBX_S_NSCOMMN_HEAD, port 28450) and SDK devices (head _TBX_S_DPS_NPD_HEAD, port 28460).
// Each started search instance owns one UDP socket and one thread; the table, refresh,
// trace and modify functions may be called from any thread.
//
// The broadcast address and the two device ports are settings: process-wide defaults
// (TBX_F_MPI_MON_SEARCH_SetBroadcastTarget, used by new instances and by transactions),
// which a record can override before it is started. Tests aim them at the loopback
// broadcast address 127.255.255.255 and at ports of their own.
//
// Every datagram is read and written field by field, little-endian (IPv4 addresses inside
// the datagrams are 32-bit host-order values, first octet in the most significant byte).
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Datagram heads
// ---------------------------------------------------------------------------------------

#define TBX_D_NSCOMMN_HEAD_SIZE 16
#define TBX_D_NSCOMMN_MAGIC 0x1FAC07FFu
#define TBX_D_DPS_NPD_HEAD_SIZE 16
#define TBX_D_DPS_NPD_MAGIC 0xAB8C02FFu

// Message types of the LAN protocol. Any other type is a transaction type chosen by the
// caller of TBX_F_MPI_MON_SEARCH_ExecuteTransRequest.
#define TBX_D_NSCOMMN_ECHO 1
#define TBX_D_NSCOMMN_NM_DEV_SEARCH_REQU 10
#define TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP 11
#define TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP_V2 18
#define TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP_V3 19
#define TBX_D_NSCOMMN_NM_SET_BROAD_TRACE_PARAM 23
#define TBX_D_NSCOMMN_NM_BROAD_LOG_INFO 24

// Message types of SDK devices.
#define TBX_D_DPS_NPD_SEARCH_REQU 2
#define TBX_D_DPS_NPD_SEARCH_DEV_RSP_V1 3
#define TBX_D_DPS_NPD_NM_SET_BROAD_TRACE_PARAM 10
#define TBX_D_DPS_NPD_NM_BROAD_LOG_INFO 11
#define TBX_D_DPS_NPD_NM_SET_DEBUG_PARAM 12

// The 16-byte head of LAN protocol datagrams. A datagram whose length field differs from
// its size is not one.
typedef struct _TBX_S_NSCOMMN_HEAD {
    uint32_t dwMagic;    // 0: TBX_D_NSCOMMN_MAGIC
    uint16_t usTotalLen; // 4: datagram length, head included
    uint8_t byMsgType;   // 6
    uint8_t byReplyFlag; // 7: 0 request, 1 reply (ECHO); 0 otherwise
    uint32_t dwConnId;   // 8: connection, session or transaction id
    uint32_t dwResult;   // 12: 0 in requests; the result in transaction replies
} _TBX_S_NSCOMMN_HEAD;

// The 16-byte head of SDK device datagrams.
typedef struct _TBX_S_DPS_NPD_HEAD {
    uint32_t dwMagic;     // 0: TBX_D_DPS_NPD_MAGIC
    uint16_t usTotalLen;  // 4: datagram length, head included
    uint8_t byMsgType;    // 6
    uint8_t byReserved;   // 7: 0
    uint32_t dwSessionId; // 8: the debug session id in debug parameters, else 0
    uint32_t dwReserved2; // 12: 0
} _TBX_S_DPS_NPD_HEAD;

// Head <-> 16 bytes. Write returns 16, or 0 for a null argument or a buffer under 16
// bytes. Read returns 16, or 0 (head untouched) for a null argument or fewer than 16
// bytes; it does not judge the magic or the length.
int TBX_F_NSCOMMN_HEAD_Write(const _TBX_S_NSCOMMN_HEAD* in_pHead, unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_NSCOMMN_HEAD_Read(const unsigned char* in_pBuf, int in_iLen, _TBX_S_NSCOMMN_HEAD* out_pHead);
// 1 when the in_iLen bytes are one whole LAN protocol datagram: at least a head, the
// magic, and a length field equal to in_iLen.
int TBX_F_NSCOMMN_HEAD_Check(const unsigned char* in_pBuf, int in_iLen);
int TBX_F_DPS_NPD_HEAD_Write(const _TBX_S_DPS_NPD_HEAD* in_pHead, unsigned char* out_pBuf, int in_iBufLen);
int TBX_F_DPS_NPD_HEAD_Read(const unsigned char* in_pBuf, int in_iLen, _TBX_S_DPS_NPD_HEAD* out_pHead);
int TBX_F_DPS_NPD_HEAD_Check(const unsigned char* in_pBuf, int in_iLen);

// ---------------------------------------------------------------------------------------
// Table rows
// ---------------------------------------------------------------------------------------

#define TBX_D_MPI_MON_SEARCH_MAX_DEV_NUM 4000
#define TBX_D_MPI_MON_SEARCH_MAX_SDK_DEV_NUM 4000
#define TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM 5
// Kind of an adapter through which the device is known to be reachable.
#define TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE 2
// Id of the ECHO requests the search sends to answering devices.
#define TBX_D_MPI_MON_SEARCH_ECHO_ID 200
// Lines each log queue holds; a line that finds its queue full is dropped.
#define TBX_D_MPI_MON_SEARCH_LOG_QUEUE_SIZE 10000
#define TBX_D_MPI_MON_SEARCH_RECV_BUF_SIZE 65536
#define TBX_D_MPI_MON_SEARCH_NSCOMMN_PORT 28450
#define TBX_D_MPI_MON_SEARCH_SDK_PORT 28460
#define TBX_D_MPI_MON_SEARCH_BROADCAST_ADDR "255.255.255.255"
#define TBX_D_MPI_MON_SEARCH_ADDR_SIZE 32
#define TBX_D_MPI_MON_SEARCH_FILTER_SIZE 32

// One network adapter of a found device (104 bytes).
typedef struct _TBX_S_MPI_MON_SEARCH_ADAPTER {
    char sAdapterName[32];
    char sAdapterMac[20]; // "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X"
    char sIpaddr[16];
    char sNetmask[16];
    char sGateway[16];
    // TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE once the device is known to answer on
    // this adapter's address (its own word in a V2/V3 reply, or an ECHO reply); else 0 or
    // the value the device gave.
    int32_t iKind;
} _TBX_S_MPI_MON_SEARCH_ADAPTER;
static_assert(sizeof(_TBX_S_MPI_MON_SEARCH_ADAPTER) == 104, "adapter row is 104 bytes");

// One found device (912 bytes), as the table functions hand it out. Texts are
// zero-terminated within their fields. V1 rows leave the V2/V3-only fields zero, V2 rows
// the V3-only fields. The fields named only by their form are copied from the replies and
// handed out unchanged.
typedef struct _TBX_S_MPI_MON_SEARCH_DEV_DATA {
    uint32_t dwVersion; // reply version 1, 2 or 3
    uint32_t dwVendorId;
    char sDevModel[32];
    char sSRDevModel[32];  // model in the LAN protocol's own terms
    char sExtDevModel[16]; // V2/V3
    char sDevName[32];
    char sDevId[32];
    char sDevUserName[32];
    uint32_t dwIfSetPwd;
    char sCloudServerAddr[64];
    uint16_t usCloudServerPort;
    char sSecondIpaddr[16]; // V2/V3
    uint16_t usDevPort;     // V2/V3
    uint16_t usChNum;
    uint16_t usSecondDevPort; // V2/V3
    uint16_t usProtocolVer;   // V3
    int32_t iExtValue;        // V2/V3
    char sExtText[64];        // V2/V3
    int32_t iDevIdType;
    uint32_t dwIfAllowSetIpaddr;
    uint32_t dwIfEnableDhcp;
    int32_t iIfV3;       // 1 when the protocol version is 0x0102 or higher
    int32_t iModeA;      // V3 with iIfV3: the device's byte when 0 to 3, else 0
    int32_t iModeB;      // V3 with iIfV3: the device's byte when 0 to 4, else 99
    char sV3Text[16];    // V3
    int32_t iAdapterNum; // 0 to 5
    _TBX_S_MPI_MON_SEARCH_ADAPTER tAdapter[TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM];
} _TBX_S_MPI_MON_SEARCH_DEV_DATA;
static_assert(sizeof(_TBX_S_MPI_MON_SEARCH_DEV_DATA) == 912, "device row is 912 bytes");
static_assert(offsetof(_TBX_S_MPI_MON_SEARCH_DEV_DATA, iExtValue) == 280, "device row layout");
static_assert(offsetof(_TBX_S_MPI_MON_SEARCH_DEV_DATA, tAdapter) == 392, "device row layout");

// One found SDK device (136 bytes), from the body of an SDK search reply.
typedef struct _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA {
    uint32_t dwSdkDevId; // the table key
    char sIpaddr[16];    // the address the reply came from
    char sText1[12];
    char sText2[32];
    char sText3[32];
    unsigned char byData1[16];
    unsigned char byData2[16];
    uint32_t dwValue1;
    uint32_t dwValue2;
} _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA;
static_assert(sizeof(_TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA) == 136, "SDK device row is 136 bytes");

// ---------------------------------------------------------------------------------------
// Search instance
// ---------------------------------------------------------------------------------------

struct _TBX_S_MPI_MON_SEARCH_WORK; // the running state, private to the module

// The record of one search instance. Its owner (the protocol bus, the client interface)
// allocates it zeroed, may set the settings, then starts and stops it; it may start it
// again after a stop. Only the fields marked "setting" may be written by the owner, and
// only while the instance is stopped.
typedef struct _TBX_S_MPI_MON_SEARCH_DEV_MODULE {
    // Settings (zero or empty: the process-wide defaults).
    uint16_t usOwnPort;     // local UDP port; 0 = any, and after a start the bound port
    uint16_t usNsCommnPort; // LAN protocol device port
    uint16_t usSdkPort;     // SDK device port
    char sBroadcastAddr[TBX_D_MPI_MON_SEARCH_ADDR_SIZE];
    // Setting: the clock of row ageing and of every timed send (null function: the
    // system's monotonic clock). Read on the instance's thread and the callers'.
    _TBX_S_SYS_CLOCK tClock;

    // Set by the start and the refresh mode setter.
    int32_t iRefreshInterval; // seconds
    uint32_t dwAutoRefresh;
    char sFilter[TBX_D_MPI_MON_SEARCH_FILTER_SIZE]; // server flag V3 replies must carry; "" = none
    // Drawn at the first start and kept when the instance is started again.
    uint32_t dwClientId;
    uint32_t dwSearchSessionId;
    // Queues of the devices' broadcast log lines ("%-6d  %s" each), for the client
    // interface to take; valid while the instance is started.
    void* hLogQueue;
    void* hSdkLogQueue;

    _TBX_S_MPI_MON_SEARCH_WORK* pWork; // null while stopped
} _TBX_S_MPI_MON_SEARCH_DEV_MODULE;

// Process-wide defaults: the broadcast address (null or "" keeps the current one) and the
// two device ports (0 keeps the current one). Defaults "255.255.255.255", 28450, 28460.
// 1, or 0 for an address that is not a dotted IPv4 text.
int TBX_F_MPI_MON_SEARCH_SetBroadcastTarget(const char* in_sBroadcastAddr, unsigned short in_usNsCommnPort,
                                            unsigned short in_usSdkPort);

// Starts the instance: initialises it, opens its socket (UDP, non-blocking, broadcast
// allowed, bound to the own port or any port) and starts its thread, which searches at
// once when in_dwAutoRefresh is set and then every in_iRefreshInterval seconds, and ages
// out devices silent for 10 s. A filter (31 characters kept) limits V3 replies to those
// carrying that server flag. 1/0; a failure leaves the instance stopped. An instance that
// is already started is refused (0) and left as it is.
int TBX_F_MPI_MON_SEARCH_StartDevSearchServer(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                              int in_iRefreshInterval, const char* in_sFilter,
                                              uint32_t in_dwAutoRefresh);
// Stops the thread (waiting up to 1000 ms, then joining), closes the socket and frees the
// rows, buffers, mutex and queues. Safe on a stopped or null instance.
void TBX_F_MPI_MON_SEARCH_StopDevSearchServer(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule);

// Copies every row, in slot order, into a buffer of the instance that stays valid until
// the next call of the same function or the stop. An empty table gives count 0 and a null
// pointer. 1, or 0 for a stopped instance or null arguments.
int TBX_F_MPI_MON_SEARCH_GetDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, int* out_piCount,
                                     _TBX_S_MPI_MON_SEARCH_DEV_DATA** out_ppRows);
// Copies the first row, in slot order, that carries this device id and at least one
// adapter (how the bus finds a device's LAN address). 1 when found; 0 when not, for a
// stopped instance or null arguments.
int TBX_F_MPI_MON_SEARCH_QueryDevData(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, const char* in_sDevId,
                                      _TBX_S_MPI_MON_SEARCH_DEV_DATA* out_pRow);
int TBX_F_MPI_MON_SEARCH_GetSdkDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, int* out_piCount,
                                        _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA** out_ppRows);

void TBX_F_MPI_MON_SEARCH_SetRefreshMode(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                         uint32_t in_dwAutoRefresh, int in_iRefreshInterval);
// Broadcasts a search request now (twice in a row). A failed send empties the table and
// gives 0; 0 also for a stopped instance.
int TBX_F_MPI_MON_SEARCH_RequRefresh(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule);
// Broadcasts the SDK device search request. 0 for a stopped instance or a failed send.
int TBX_F_MPI_MON_SEARCH_RequSearchSdkDev(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule);
// Change the first row whose device id matches (the new text is cut to 31 characters).
// 1 whether or not a row matched; 0 for a stopped instance or null texts.
int TBX_F_MPI_MON_SEARCH_ModifySearchDevId(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                           const char* in_sOldDevId, const char* in_sNewDevId);
int TBX_F_MPI_MON_SEARCH_ModifySearchDevName(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                             const char* in_sDevId, const char* in_sNewName);
// On: trace the device of that MAC ("XX-XX-XX-XX-XX-XX"): the trace switch is broadcast
// every second and the device's log lines are queued. Off: stop; once a log line had
// come, the switch is broadcast off once. 1, or 0 for a stopped instance or (on) a MAC
// text that does not read.
int TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, const char* in_sMac,
                                         uint32_t in_dwOn);
int TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                            uint32_t in_dwSdkDevId, uint32_t in_dwOn);
// Debug parameters for an SDK device (1, 0, 0, value, 0, 0 under a new debug session id),
// broadcast every second while the SDK trace is on. 1, or 0 for a stopped instance.
int TBX_F_MPI_MON_SEARCH_SetSdkDevParam(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, uint32_t in_dwSdkDevId,
                                        uint32_t in_dwValue);

// One request/response transaction with a LAN device over a socket of its own: the
// request (head of type in_dwMsgType with a fresh random transaction id, then the body)
// is broadcast to the device port; the first answer of that type and id that comes from
// the device port within the timeout is taken. Its result word goes to *out_piResult. An
// answer with a body replaces *io_ppReply with a new malloc'd copy of the body followed by
// a zero byte (a previous buffer is freed; the caller frees the new one with free()) and
// sets *out_piReplyLen; an answer without a body sets the length to 0 and leaves
// *io_ppReply alone. 1 when an answer came; 0 when none came in time, or for bad
// arguments (a type above 255, a negative length, a datagram over 65535 bytes).
int TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(uint32_t in_dwMsgType, const unsigned char* in_pBody,
                                             int in_iBodyLen, unsigned char** io_ppReply, int* out_piReplyLen,
                                             int* out_piResult, int in_iTimeout);

// ---------------------------------------------------------------------------------------
// Steps of the module, open for tests and fuzzing
// ---------------------------------------------------------------------------------------

// Prepares a stopped instance (rows, buffers, mutex, queues, ids, settings) without a
// socket or thread; StopDevSearchServer undoes it. 1/0.
int TBX_F_MPI_MON_SEARCH_InitData(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule);
// Handles one received datagram of in_iLen bytes from the sender's address and port.
// Never reads outside the datagram. 1 when it was taken, 0 when ignored.
int TBX_F_MPI_MON_SEARCH_DoRecvData(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                    const unsigned char* in_pData, int in_iLen, const char* in_sFromIp,
                                    unsigned short in_usFromPort);
// Judges one datagram received by a transaction: 1 when it answers the request (a whole
// LAN protocol datagram of the type and id, from in_usDevPort), with the outputs set as
// ExecuteTransRequest sets them; 0, outputs untouched, otherwise.
int TBX_F_MPI_MON_SEARCH_DoTransReply(const unsigned char* in_pData, int in_iLen,
                                      unsigned short in_usFromPort, uint32_t in_dwMsgType,
                                      uint32_t in_dwTransId, unsigned short in_usDevPort,
                                      unsigned char** io_ppReply, int* out_piReplyLen, int* out_piResult);
