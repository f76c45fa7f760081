// Engine of the server latency test (the interface is TBX_NET_STP_CheckServer.h): the test
// record, the server table, the plain datagram head, the receive path and the state steps.
// Everything here runs on the test's thread, except the result, which is guarded by its
// own mutex because the owner reads it from another thread.
//
// Datagrams (little-endian). Every datagram starts with a 28-byte head that is zero except
// the magic 0xFFABEFC1 at offset 0 and the datagram length at offset 26; a received
// datagram with flag 0x0100 at offset 20 belongs to a reliable connection and is ignored.
// A common packet (40-byte head, uncoded) follows.
//
// USTP_CNRM_TEST_SERVER (0x110101) probe, 32-byte body:
//   0 the probed server's IPv4 address (host-order number)    4 send tick in ms
//   8 bits 0-3 probe index 0-2; bit 4: the server came from the name lookup (asks for the
//     server list)                                            9..31 zero
// Its answer, body 32 + 8 n bytes (the datagram is exactly 100 + 8 n bytes when n != 0):
//   0 the probed server's address   4 the probe's tick, echoed
//   8 bits 0-3 probe index; bit 4: the server list is complete
//  12 32-bit value   16 16-bit value (both kept, not used)   18 group   20 load
//  22 n further servers   24..31 not used   32 n x {32-bit IPv4 address, 4 bytes not used}
//
// An answer is taken only from the address and port the probe went to, only when it
// echoes that probe's tick, and only once per probe.
#pragma once

#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_NET_NC_NetCheck.h"
#include "TBX_NET_STP_CheckServer.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#define USTP_CNRM_TEST_SERVER 0x110101u

// The plain datagram head.
#define TBX_D_NET_STP_UDP_HEAD_LEN 28
#define TBX_D_NET_STP_UDP_HEAD_MAGIC 0xFFABEFC1u
#define TBX_D_NET_STP_UDP_HEAD_FLAGS_OFFSET 20
#define TBX_D_NET_STP_UDP_HEAD_LEN_OFFSET 26
#define TBX_D_NET_STP_UDP_FLAG_RELIABLE 0x0100

#define TBX_D_NET_STP_PROBE_BODY_LEN 32
#define TBX_D_NET_STP_ANSWER_ENTRY_LEN 8
// Datagram length of an answer without further servers: head, packet head, body.
#define TBX_D_NET_STP_ANSWER_BASE_LEN 100

#define TBX_D_NET_STP_MAX_SERVER_NUM 200
#define TBX_D_NET_STP_PROBE_NUM 3
#define TBX_D_NET_STP_PROBE_SENT 0x0001
#define TBX_D_NET_STP_PROBE_ANSWERED 0x0002
#define TBX_D_NET_STP_PROBE_ABANDONED 0x0004
#define TBX_D_NET_STP_PROBE_INDEX_MASK 0x0F
#define TBX_D_NET_STP_PROBE_FROM_NAME 0x10
#define TBX_D_NET_STP_ANSWER_LIST_COMPLETE 0x10

#define TBX_D_NET_STP_SERVER_NAME_SIZE 128
#define TBX_D_NET_STP_LOCAL_IPADDR_NUM 4
#define TBX_D_NET_STP_EVENT_QUEUE_NUM 10000

// The test's UDP port: base + k x 1000 + random % 1000, k counting 0-9 per flow; a port
// in use or a failed listen tries the previous port + 3, 10 tries in all.
#define TBX_D_NET_STP_UDP_PORT_BASE 30132
#define TBX_D_NET_STP_UDP_PORT_TRIES 10

// Flow states.
#define TBX_D_NET_STP_STATE_IDLE 0
#define TBX_D_NET_STP_STATE_PROBING 1
#define TBX_D_NET_STP_STATE_EVALUATING 2
#define TBX_D_NET_STP_STATE_CHOSEN 3
#define TBX_D_NET_STP_STATE_NAT_CHECK 4
#define TBX_D_NET_STP_STATE_DONE 5

// Timing, in ms.
#define TBX_D_NET_STP_PASS_WAIT_MS 100
#define TBX_D_NET_STP_PROBE_INTERVAL_MS 200
#define TBX_D_NET_STP_EVAL_INTERVAL_MS 20
#define TBX_D_NET_STP_LIST_TIMEOUT_MS 7000
#define TBX_D_NET_STP_FLOW_INTERVAL_MS 60000
#define TBX_D_NET_STP_NAT_MIN_INTERVAL_MS 600000u
#define TBX_D_NET_STP_NAT_REPEAT_MS 3599000u
#define TBX_D_NET_STP_NAT_FIRST_AGE_MS 3570000u

typedef struct _TBX_S_NET_STP_PROBE_DATA {
    uint32_t dwSendTick;
    uint16_t usDelay; // ms
    uint16_t usFlags; // TBX_D_NET_STP_PROBE_*
} _TBX_S_NET_STP_PROBE_DATA;

typedef struct _TBX_S_NET_STP_UST_SERVER_DATA {
    uint32_t dwIpaddr; // host order
    uint16_t usPort;
    uint16_t usPortCopy;
    uint16_t usFromName; // 1: from the name lookup or the given address; 0: learned
    uint16_t usSlot;
    uint16_t usGroup;
    uint16_t usLoad;
    uint32_t dwValue;
    uint16_t usValue;
    _TBX_S_NET_STP_PROBE_DATA stProbe[TBX_D_NET_STP_PROBE_NUM];
} _TBX_S_NET_STP_UST_SERVER_DATA;

struct _TBX_S_NET_STP_MC_SERVER_DATA {
    std::atomic<int32_t> iRunFlag{0};
    void* hThread = nullptr;
    char sSrvIpaddr[TBX_D_NET_STP_SERVER_NAME_SIZE] = {};
    uint16_t usSrvPort = 0;
    int32_t iNatCheck = 0;
    int32_t iShowInfo = 0;
    char sLocalIpaddr[TBX_D_NET_STP_LOCAL_IPADDR_NUM][TBX_D_NET_STP_IPADDR_SIZE] = {};
    int32_t iLocalIpaddrNum = 0;
    _TBX_S_NET_SELECT_MCSERVER_DATA* pNetServer = nullptr;
    void* hEventQueue = nullptr;
    uint16_t usUdpPort = 0;
    uint32_t dwUdpPortId = 0;
    int32_t iUdpOpen = 0;
    _TBX_S_NET_STP_UST_SERVER_DATA* pServer[TBX_D_NET_STP_MAX_SERVER_NUM] = {};
    int32_t iServerNum = 0;
    int32_t iFlowState = TBX_D_NET_STP_STATE_IDLE;
    uint32_t dwStateTick = 0;
    uint32_t dwProbeStartTick = 0;
    uint32_t dwLastProbeTick = 0;
    uint32_t dwLastEvalTick = 0;
    int32_t iListComplete = 0;
    uint32_t dwListCompleteTick = 0;
    _TBX_S_NET_NC_MODULE_DATA* pNatCheck = nullptr;
    int32_t iLastNatCheckValid = 0;
    uint32_t dwLastNatCheckTick = 0;
    // The result: written on the test's thread, read by the owner's.
    std::mutex mtxResult;
    _TBX_S_NET_STP_CHECK_RESULT_DATA stResult = {};
    int32_t iResultReady = 0;
    unsigned char* pRecvBuf = nullptr;
    int iRecvBufCap = 0;
    int iRecvBufLen = 0;
    int32_t iFlowStarted = 0;
    uint32_t dwLastFlowStartTick = 0;
    // Every tick of the test, its select server's and its NAT check's.
    _TBX_S_SYS_CLOCK tClock;
    // A received packet being decoded, and a datagram being built for sending.
    unsigned char* pPacketBuf = nullptr;
    int iPacketBufCap = 0;
    unsigned char* pSendBuf = nullptr;
    int iSendBufCap = 0;
};

// The plain datagram head: writes the 28 bytes (magic, zeros, the datagram length at 26)
// into out_pData (in_iSize bytes). 1, or 0 when it does not fit.
int TBX_F_NET_STP_MC_WriteUdpHead(unsigned char* out_pData, int in_iSize, uint16_t in_usDatagramLen);
// Reads a received head: 1 when in_iLen covers it and the magic is right; the flags
// (offset 20) go to *out_pusFlags (may be null).
int TBX_F_NET_STP_MC_ReadUdpHead(const unsigned char* in_pData, int in_iLen, uint16_t* out_pusFlags);

// Fills the record's settings, creates the event queue and buffers. 1/0.
int TBX_F_NET_STP_MC_InitData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, const char* in_sSrvIpaddr,
                              uint16_t in_usSrvPort, uint32_t in_dwNatCheck, uint32_t in_dwShowInfo,
                              const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Frees the NAT check, the server records, the queue and the buffers (not the record).
void TBX_F_NET_STP_MC_UninitData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
// The host's IPv4 addresses, at most 4. 1/0.
int TBX_F_NET_STP_MC_GetLocalAddrInfo(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
// The select server (no thread, no UDP wait). 1/0.
int TBX_F_NET_STP_MC_StartNetServer(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
int TBX_F_NET_STP_MC_StartThread(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
// One pass of the thread: socket events, then the state step.
void TBX_F_NET_STP_MC_DoWorkPass(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);

// Server table. AddServer: the new record's index, or -1 when the table is full or memory
// fails. QueryServerByIpaddr: the index, or -1.
int TBX_F_NET_STP_MC_AddServer(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, uint32_t in_dwIpaddr,
                               uint16_t in_usPort, uint16_t in_usFromName);
int TBX_F_NET_STP_MC_QueryServerByIpaddr(_TBX_S_NET_STP_MC_SERVER_DATA* in_pData, uint32_t in_dwIpaddr);
void TBX_F_NET_STP_MC_ReleaseServerTable(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);

// Receive path of one datagram on the test's port from in_sPeerIpaddr:in_usPeerPort.
int TBX_F_NET_STP_MC_DoUdpRecvProc(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, const char* in_sPeerIpaddr,
                                   uint16_t in_usPeerPort, const unsigned char* in_pData, int in_iDataLen);
// A probe answer: its packet body and the whole datagram's length. 1 when taken.
int TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData,
                                                              const char* in_sPeerIpaddr,
                                                              uint16_t in_usPeerPort,
                                                              const unsigned char* in_pBody, int in_iBodyLen,
                                                              int in_iPacketDataLen);

// State steps.
int TBX_F_NET_STP_MC_DoStateProc(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
int TBX_F_NET_STP_MC_StartFlow(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
int TBX_F_NET_STP_MC_OpenUdpListen(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
// 1 when no socket holds the UDP port. The socket layer binds with address reuse, which
// lets a second UDP socket take a port already bound and then receive its datagrams; an
// exclusive trial bind tells whether the port is really free.
int TBX_F_NET_STP_MC_IfUdpPortFree(uint16_t in_usPort);
void TBX_F_NET_STP_MC_CloseUdpListen(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
int TBX_F_NET_STP_MC_SendProbe(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, int in_iServerIndex,
                               int in_iProbeIndex);
int TBX_F_NET_STP_MC_DoEvaluate(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData);
// Wraps a common packet in the plain head and queues it on the test's UDP port. 1/0.
int TBX_F_NET_STP_MC_SendPlainUdpData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, const char* in_sIpaddr,
                                      uint16_t in_usPort, const unsigned char* in_pPacket, int in_iPacketLen);
// Sets the result code and marks the result ready.
void TBX_F_NET_STP_MC_SetResult(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, int32_t in_iResult);
