// Reliable transport over UDP: logic connections multiplexed over the owner's UDP sockets,
// each named at either end by a 32-bit connection id, with a three-way handshake,
// acknowledgements, retransmission, a congestion window, heartbeats, path-MSS probing and
// unreliable out-of-band datagrams.
//
// The module owns no socket and no thread. Its owner feeds it every received datagram
// that begins with the reliable-UDP magic (InputRecvUdpData), sends the datagrams it
// produces (send callback), calls its timer on every pass of its loop (about every
// 100 ms) and reads its events (GetMsgData). Every call comes from that one thread; the
// callbacks run inside the module's calls and must not call back into the module, except
// that the out-of-band callback may.
#pragma once

#include "TBX_RB_UDP_SendPacket.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>

#define TBX_D_RB_UDP_MSG_QUEUE_SIZE 100000

// Events (_TBX_S_RB_UDP_BODY_MSG_DATA.iEvent).
#define TBX_D_RB_UDP_EVENT_CONNECT_REQU 1   // a peer opened a connection; it is established
#define TBX_D_RB_UDP_EVENT_DISCONNECT 2     // the connection is gone (peer FIN or RST, timeout)
#define TBX_D_RB_UDP_EVENT_RECV_DATA 3      // data wait for the application
#define TBX_D_RB_UDP_EVENT_CONNECT_RESULT 4 // result of SetupLogicConnect: value 0 or 2
#define TBX_D_RB_UDP_EVENT_SEND_SPACE 5     // waiting data fell below the congestion window
#define TBX_D_RB_UDP_CONNECT_OK 0
#define TBX_D_RB_UDP_CONNECT_TIMEOUT 2

enum TBX_E_RB_UDP_CONN_STATE {
    CONN_STATE_CLOSED = 0,
    CONN_STATE_LISTEN = 1,
    CONN_STATE_SYN_RECV = 2,
    CONN_STATE_SYN_SEND = 3,
    CONN_STATE_ESTABLISHED = 4,
    CONN_STATE_FIN_WAIT1 = 5,
    CONN_STATE_FIN_WAIT2 = 6,
    CONN_STATE_CLOSING = 7,
    CONN_STATE_TIME_WAIT = 8,
    CONN_STATE_CLOSE_WAIT = 9,
    CONN_STATE_LAST_ACK = 10,
};

// One event, 24 bytes, in-process only.
struct _TBX_S_RB_UDP_BODY_MSG_DATA {
    int32_t iEvent;
    uint32_t dwConnId;
    uint32_t dwUdpPortId;
    uint32_t dwPeerIp; // IPv4, host order
    uint16_t wPeerPort;
    uint16_t wEfsFlag; // event 1 only
    int32_t iValue;
};
static_assert(sizeof(_TBX_S_RB_UDP_BODY_MSG_DATA) == 24, "event message is 24 bytes");

struct _TBX_S_RB_UDP_MODULE_DATA;

// Sends one datagram through the owner's UDP port (peer IPv4 in host order). Priority:
// 3 control datagrams and bare ACKs, 2 heartbeats and MSS probes, 0 data and out-of-band.
typedef int (*TBX_PFN_RB_UDP_SEND_CALLBACK)(void* in_pUser, uint32_t in_dwUdpPortId, uint32_t in_dwPeerIp,
                                            uint16_t in_wPeerPort, const unsigned char* in_pData, int in_iLen,
                                            int in_iPriority, uint32_t in_dwNotifyId,
                                            uint32_t in_dwNotifyFlag, int in_iKind);
// Hands over the payload of one received out-of-band datagram.
typedef int (*TBX_PFN_RB_UDP_OOB_CALLBACK)(void* in_pUser, uint32_t in_dwConnId, uint32_t in_dwPeerIp,
                                           uint16_t in_wPeerPort, uint32_t in_dwOobSeq,
                                           const unsigned char* in_pData, int in_iLen);
// The clock (copied; null or a null function is the system's monotonic clock) times every
// retry, time-out, heartbeat and round trip of the module.
_TBX_S_RB_UDP_MODULE_DATA* TBX_F_RB_UDP_CreateRbUdpModule(TBX_PFN_RB_UDP_SEND_CALLBACK in_pSendCallback,
                                                          void* in_pSendUser,
                                                          TBX_PFN_RB_UDP_OOB_CALLBACK in_pOobCallback,
                                                          void* in_pOobUser,
                                                          const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Deletes every connection (without events), frees the table, the queue and the record.
int TBX_F_RB_UDP_DestroyRbUdpModule(_TBX_S_RB_UDP_MODULE_DATA* in_pModule);
// For every connection in id order: moves waiting data into flight, then runs its timers.
int TBX_F_RB_UDP_Timer(_TBX_S_RB_UDP_MODULE_DATA* in_pModule);
// Processes one datagram. 1, or 0 when the connection for an incoming SYN could not be
// created (or on a null module).
int TBX_F_RB_UDP_InputRecvUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                  uint32_t in_dwPeerIp, uint16_t in_wPeerPort, const unsigned char* in_pData,
                                  int in_iLen);
// Opens a connection (SYN sent, result later as event 4). 1/0.
int TBX_F_RB_UDP_SetupLogicConnect(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                   uint32_t in_dwPeerIp, uint16_t in_wPeerPort, uint32_t* out_pdwConnId);
int TBX_F_RB_UDP_SetupEfsLogicConnect(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                      uint32_t in_dwPeerIp, uint16_t in_wPeerPort, uint32_t* out_pdwConnId);
// Closes a connection on the application's behalf (once). Data already given to SendData
// is delivered before the FIN goes out. No event 2 follows an application close.
int TBX_F_RB_UDP_CloseLogicConnect(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId);
// Takes one event without waiting; 1/0.
int TBX_F_RB_UDP_GetMsgData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, _TBX_S_RB_UDP_BODY_MSG_DATA* out_pMsg);
// Copies up to in_iMaxLen waiting bytes into out_pBuf and removes them. The count, 0 when
// none wait, -1 null module or bad buffer, -2 unknown connection, -3 closed by the
// application. Outputs may be null. After the peer's FIN, bytes not yet read stay
// readable until the application closes the connection (or for 30 s).
int TBX_F_RB_UDP_RecvData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId, int in_iMaxLen,
                          unsigned char* out_pBuf, uint32_t* out_pdwUdpPortId, uint32_t* out_pdwPeerIp,
                          uint16_t* out_pwPeerPort);
// Queues stream data (cut into MSS pieces; the last piece carries in_iKind when shorter
// than one MSS). All or nothing; 1/0.
int TBX_F_RB_UDP_SendData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId,
                          const unsigned char* in_pData, int in_iLen, int in_iKind);
// Bytes in flight + bytes waiting (the cache-send bytes included); -1 when unknown.
int TBX_F_RB_UDP_GetWaitSendDataLen(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId);
// 1 when the waiting bytes are below the congestion window.
int TBX_F_RB_UDP_CheckConnIfAllowSend(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId);
// Cache-send mode: short remainders wait up to 200 ms to be joined with later data.
int TBX_F_RB_UDP_SetCacheSend(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId, int in_iFlag);
// The connection's current MSS; 0 when unknown.
int TBX_F_RB_UDP_GetConnMSS(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId);
// Sends one out-of-band datagram at once (never retransmitted). 1/0.
int TBX_F_RB_UDP_SendOobData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId,
                             const unsigned char* in_pData, int in_iLen);
// Statistics of normal (in_iOobFlag 0) or out-of-band datagrams: sent, received, received
// in the last report interval, sent in that interval, loss percentage of that interval,
// the loss percentage the peer reported last. Outputs may be null. 1/0.
int TBX_F_RB_UDP_GetNetStatReport(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId,
                                  int in_iOobFlag, int* out_piSendNum, int* out_piRecvNum,
                                  int* out_piIntervalRecvNum, int* out_piIntervalSendNum, int* out_piLossRate,
                                  int* out_piPeerLossRate);

// ---- settings for tests and simulations ----

// Initial sequence number of connections opened from now on (default 0).
int TBX_F_RB_UDP_SetInitSequence(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwSeq);
// The connection's state (CONN_STATE_...), -1 when unknown.
int TBX_F_RB_UDP_QueryConnState(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId);
