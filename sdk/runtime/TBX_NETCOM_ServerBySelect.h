// Non-blocking socket server for up to 1024 sockets: TCP listeners, UDP sockets, TCP
// connections and TCP connections still being set up, each named by a 32-bit port id.
// Outgoing data waits in a per-socket queue ordered by priority; everything that happens
// comes back as an event record (a 64-byte head and its data).
//
// Two ways to run a server:
//   - StartNetServerByNoThread: the owner calls TBX_F_NETCOM_DoNetEvent from its own work
//     loop; each call is one pass (wait up to the timeout, then handle what is ready) and the
//     events reach the callback on that same thread, during the call. No lock is taken: use
//     such a server from the owner's thread only (TBX_F_NETCOM_WakeUpNetEvent excepted).
//   - StartNetServer: the server runs its own thread with 20 ms passes; every function takes
//     the server's lock, and events go to the callback on the server thread (lock held, so
//     the callback may call the server's functions) or, without a callback, to a receive
//     queue of 10000 records read with RecvData/RecvDataEx.
//
// The callback gets one whole record; the buffer is the server's and is valid only during
// the call, so the callback copies what it keeps. Its result matters only for event 1: a
// result of 0 means the new connection could not be taken, and the server closes it.
// From the callback the owner may call any function of its server (send, close, listen...)
// except TBX_F_NETCOM_DoNetEvent (a nested pass is refused). CloseNetServer called from the
// callback of a server without thread closes every socket at once and frees the server
// when the pass ends; on a threaded server's own thread it is refused.
//
// Event record (little-endian; the readers and writers below go field by field):
//   offset size
//   0      4    event: 1 TCP connection accepted, 2 TCP connection closed, 3 data received,
//               4 connect result, 5 send completed
//   4      2    transport: 0 TCP, 1 UDP
//   6      2    local port (events 1, 3, 5; else 0); for an accepted connection the
//               listening port
//   8      4    port id (event 1: of the new connection)
//   12     40   peer address text, NUL-terminated (UDP: the sender of the datagram)
//   52     2    peer port; bytes 54-55 are 0
//   56     4    event 3: receive sequence number of the socket (0, 1, 2, ...);
//               event 5: the notify id given with the data; else 0
//   60     4    data length
//   64     n    event 3: the bytes received (at most 8192; one datagram for UDP);
//               event 4: 260 bytes - 32-bit result (0 connected, 1 failed), then a 256-byte
//               GBK text, "成功" or "连接失败", NUL-terminated; other events: nothing
//
// Each socket reports a peer close (event 2) once; after it the connection stays in the
// table, unpolled, until the owner closes it. A failed connection attempt is event 4 with
// result 1 and the socket is gone. A UDP datagram longer than 8192 bytes is dropped with a
// log line instead of being handed up cut short. A socket with receiving switched off and
// nothing to send is not waited on; what happened to it shows once either is wanted again.
//
// Waits use poll(), so descriptors of any number work.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>

struct _TBX_S_NET_SELECT_MCSERVER_DATA;

#define TBX_D_NETCOM_MAX_SOCKET_NUM 1024
#define TBX_D_NETCOM_DATA_HEAD_LEN 64
#define TBX_D_NETCOM_RECV_BUF_SIZE 8192
// Largest event record.
#define TBX_D_NETCOM_MAX_EVENT_LEN (TBX_D_NETCOM_DATA_HEAD_LEN + TBX_D_NETCOM_RECV_BUF_SIZE)
#define TBX_D_NETCOM_PEER_IPADDR_SIZE 40
#define TBX_D_NETCOM_CONNECT_RESULT_LEN 260
#define TBX_D_NETCOM_CONNECT_TEXT_SIZE 256
// Default size at which a UDP send queue drops new datagrams.
#define TBX_D_NETCOM_DEF_MAX_UDP_SEND_BUF 0xA00000

#define TBX_D_NETCOM_EVENT_TCP_ACCEPT 1
#define TBX_D_NETCOM_EVENT_TCP_CLOSE 2
#define TBX_D_NETCOM_EVENT_RECV_DATA 3
#define TBX_D_NETCOM_EVENT_CONNECT_RESULT 4
#define TBX_D_NETCOM_EVENT_SEND_COMPLETE 5

#define TBX_D_NETCOM_NET_TCP 0
#define TBX_D_NETCOM_NET_UDP 1

#define TBX_D_NETCOM_CONNECT_OK 0
#define TBX_D_NETCOM_CONNECT_FAIL 1
// Texts of the connect result in the GBK code page: "success" and "connect failed".
#define TBX_D_NETCOM_CONNECT_OK_TEXT_GBK "\xB3\xC9\xB9\xA6"
#define TBX_D_NETCOM_CONNECT_FAIL_TEXT_GBK "\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC"

typedef struct _TBX_S_NETCOM_DATA_HEAD {
    int32_t iEventType;
    uint16_t usNetType;
    uint16_t usLocalPort;
    uint32_t dwPortId;
    char sPeerIpaddr[TBX_D_NETCOM_PEER_IPADDR_SIZE];
    uint16_t usPeerPort;
    uint16_t usReserved;
    uint32_t dwSeqId; // receive sequence (event 3) or notify id (event 5)
    int32_t iDataLen;
} _TBX_S_NETCOM_DATA_HEAD;

// Receives one event record (head and data, in_iDataLen bytes). Return 1 when taken.
typedef int (*TBX_PFN_NETCOM_RECV_DATA)(void* in_pUserData, const unsigned char* in_pData, int in_iDataLen);

// Writes the 64-byte head into out_pData (in_iSize bytes); 1, or 0 when it does not fit.
// The address text is cut to 39 characters and the rest of its field is zeroed.
int TBX_F_NETCOM_WriteDataHead(unsigned char* out_pData, int in_iSize,
                               const _TBX_S_NETCOM_DATA_HEAD* in_pHead);
// Reads a record of in_iLen bytes: 1 when it holds the 64-byte head and the data length
// lies between 0 and the bytes after the head; *out_ppData (may be null) then points at the
// data. The address text read is always terminated.
int TBX_F_NETCOM_ReadDataHead(const unsigned char* in_pData, int in_iLen, _TBX_S_NETCOM_DATA_HEAD* out_pHead,
                              const unsigned char** out_ppData);
// Reads the 260-byte body of event 4: 1 when in_iLen covers it. The text (GBK) is copied
// into out_sText (in_iTextSize bytes, may be null), cut to fit and terminated.
int TBX_F_NETCOM_ReadConnectResult(const unsigned char* in_pData, int in_iLen, int32_t* out_piResult,
                                   char* out_sText, int in_iTextSize);

// A server driven by TBX_F_NETCOM_DoNetEvent, or null. With in_iUdpWait set, each UDP
// datagram send first waits up to 6 ms for room in the socket. The clock (copied; null is
// the system's monotonic clock) times the send-queue reports.
_TBX_S_NET_SELECT_MCSERVER_DATA*
TBX_F_NETCOM_StartNetServerByNoThread(TBX_PFN_NETCOM_RECV_DATA in_pfnRecv, void* in_pUserData,
                                      int in_iUdpWait, const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// A server with its own thread; a null callback sends events to the receive queue.
_TBX_S_NET_SELECT_MCSERVER_DATA* TBX_F_NETCOM_StartNetServer(int in_iReserved1, int in_iReserved2,
                                                             TBX_PFN_NETCOM_RECV_DATA in_pfnRecv,
                                                             void* in_pUserData,
                                                             const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Stops the thread (up to 5000 ms), closes every socket without events and frees the server.
int TBX_F_NETCOM_CloseNetServer(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);
// One pass of a server without a thread: with no socket open it waits the timeout (a
// wake-up ends the wait); otherwise it waits up to the timeout for a socket to become ready
// and handles every ready socket once. 1 after the pass; 0 for a null or threaded server
// or when called from its own callback.
int TBX_F_NETCOM_DoNetEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iTimeout);
// Ends the current or the next wait of the server's pass at once (a pass that is not
// waiting now returns from its next wait without delay). Safe from any thread while the
// server exists; for owners whose loop must also react to work posted by other threads.
// 1, or 0 for a null server.
int TBX_F_NETCOM_WakeUpNetEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);

// Listeners. *io_pusPort: the port, 0 for any; the bound port is written back. 1/0.
// A TCP listen is refused when this server already listens on the port over TCP; a UDP
// listen when it already has a TCP listener or a UDP socket on that port. in_sBindAddr: the
// local address the TCP listener binds (null: all addresses), e.g. "127.0.0.1" to serve
// this machine only.
int TBX_F_NETCOM_StartTcpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t* io_pusPort,
                                uint32_t* out_pdwPortId, const char* in_sBindAddr = nullptr);
// Binds to all addresses with a 512 KiB receive buffer.
int TBX_F_NETCOM_StartUdpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t* io_pusPort,
                                uint32_t* out_pdwPortId);
// Starts a connection; 1/0. The result comes as event 4.
int TBX_F_NETCOM_AddTcpConnect(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, const char* in_sIpaddr,
                               uint16_t in_usPort, uint32_t* out_pdwPortId);
// Closing functions report no event. 1 when the socket existed.
int TBX_F_NETCOM_CloseTcpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t in_usPort);
int TBX_F_NETCOM_CloseUdpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint16_t in_usPort);
int TBX_F_NETCOM_CloseTcpListenByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
int TBX_F_NETCOM_CloseUdpListenByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
int TBX_F_NETCOM_CloseTcpConnect(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);

// Queues a copy of the data on a TCP connection (kind 0 / in_iKind). Higher priorities go
// first; equal priorities keep their order; a node already partly sent stays first so the
// byte stream is never interleaved. With in_dwNotifyFlag set, event 5 with in_dwNotifyId
// follows when the node is sent. 1/0. 0 also once the peer's close has been reported
// (event 2): the connection is no longer polled then, so data queued on it would never
// leave, and a send into a connection the peer has closed is lost at the peer anyway.
int TBX_F_NETCOM_SendTcpData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                             const void* in_pData, int in_iDataLen, int32_t in_iPriority,
                             uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag);
int TBX_F_NETCOM_SendTcpDataEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                               const void* in_pData, int in_iDataLen, int32_t in_iKind, int32_t in_iPriority,
                               uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag);
// Queues data for a peer on a UDP socket; it leaves as datagrams of at most 1460 bytes.
// When the queue already holds the maximum (SetMaxSendBufferSize) the data is dropped and
// the result is still 1.
int TBX_F_NETCOM_SendUdpData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                             const char* in_sPeerIpaddr, uint16_t in_usPeerPort, const void* in_pData,
                             int in_iDataLen, int32_t in_iPriority, uint32_t in_dwNotifyId,
                             uint32_t in_dwNotifyFlag, int32_t in_iKind);

// Queue queries: node count, node count of one kind, unsent bytes of one kind (-1 = all).
int TBX_F_NETCOM_QuerySendQueueSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
int TBX_F_NETCOM_QuerySendQueueSizeEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                      uint32_t in_dwPortId);
int TBX_F_NETCOM_StatSendQueueDataTotalLen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                           uint32_t in_dwPortId);
// Drops the queued data; a node already partly sent is kept.
int TBX_F_NETCOM_ClearSendQueueData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);

int TBX_F_NETCOM_SetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                                  int in_iOn);
int TBX_F_NETCOM_GetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
// SO_BROADCAST of a UDP socket / the remembered flag (0 for other kinds).
int TBX_F_NETCOM_SetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId,
                                  int in_iOn);
int TBX_F_NETCOM_GetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
// The UDP drop threshold in bytes (>= 0).
int TBX_F_NETCOM_SetMaxSendBufferSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iBytes);
int TBX_F_NETCOM_GetMaxSendBufferSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);
// Kept for callers: completion notices are chosen per node, so these do nothing / return 1.
int TBX_F_NETCOM_SetSendCompleteNotify(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int in_iOn);
int TBX_F_NETCOM_GetSendCompleteNotify(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);

// Receive queue of a threaded server without callback. RecvData: *io_piLen in the buffer
// size (TBX_D_NETCOM_MAX_EVENT_LEN always fits), out the record length. RecvDataEx: into a
// growable buffer (free it with ReleaseDataBuf). 1/0.
int TBX_F_NETCOM_RecvData(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, unsigned char* out_pBuf, int* io_piLen,
                          int in_iTimeout);
int TBX_F_NETCOM_RecvDataEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, unsigned char** io_ppBuf,
                            int* io_piCap, int* out_piLen, int in_iTimeout);
// The queue's read event (for wait objects), or null.
void* TBX_F_NETCOM_GetRecvHandle(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);
int TBX_F_NETCOM_ReleaseDataBuf(unsigned char* in_pBuf);
// Records waiting; -1 for a null server, -2 when the server has no queue.
int TBX_F_NETCOM_QueryRecvQueueSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);
