// Engine of the socket server behind TBX_NETCOM_ServerBySelect.h: the server and socket
// records, the send queues and the pass. Nothing here locks; the public functions take the
// server's lock (threaded servers) around these calls. Only the public layer and tests
// use this header.
#pragma once

#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_SYS_SlotTable.h"
#include "TBX_SYS_Socket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <vector>

// Socket kinds.
#define TBX_D_NET_SELECT_TCP_LISTEN 0
#define TBX_D_NET_SELECT_UDP 1
#define TBX_D_NET_SELECT_TCP_CONNECT 2
#define TBX_D_NET_SELECT_TCP_CONNECTING 3

// Queue size from which a UDP socket reports its queue (at most every 2 s).
#define TBX_D_NET_SELECT_UDP_STAT_SIZE 0x100000
#define TBX_D_NET_SELECT_REPORT_INTERVAL_MS 2000
#define TBX_D_NET_SELECT_UDP_RECV_BUF_SIZE 0x80000
// Wait of a threaded server's pass.
#define TBX_D_NET_SELECT_THREAD_WAIT_MS 20

typedef struct _TBX_S_NET_SELECT_SEND_NODE {
    unsigned char* pData; // unsent tail at the front
    int iCap;
    int iLen;     // unsent bytes
    int iFullLen; // bytes queued
    char sPeerIpaddr[TBX_D_NETCOM_PEER_IPADDR_SIZE];
    uint16_t usPeerPort;
    int32_t iPriority;
    int32_t iKind;
    uint32_t dwNotifyId;
    uint32_t dwNotifyFlag;
    _TBX_S_NET_SELECT_SEND_NODE* pNext;
} _TBX_S_NET_SELECT_SEND_NODE;

typedef struct _TBX_S_NET_SELECT_SEND_QUEUE_DATA {
    _TBX_S_NET_SELECT_SEND_NODE* pFirst;
    _TBX_S_NET_SELECT_SEND_NODE* pLast;
    uint32_t dwNodeNum;
    int64_t llTotalLen; // sum of the full lengths
} _TBX_S_NET_SELECT_SEND_QUEUE_DATA;

typedef struct _TBX_S_NET_SELECT_SOCKET_WORK_DATA {
    int iUsed;
    uint32_t dwPortId;
    int iSocketId;
    int iSocketType;
    uint16_t usLocalPort;
    char sPeerIpaddr[TBX_D_SYS_IPADDR_SIZE];
    uint16_t usPeerPort;
    int iRecvFlag;
    int iSendFlag;
    int iBroadcastFlag;
    int iPeerClosed; // the close was reported; no longer polled
    _TBX_S_NET_SELECT_SEND_QUEUE_DATA stSendQueue;
    uint32_t dwRecvSeq;
    int iReported; // a queue report was written at llLastReportMs
    int64_t llLastReportMs;
} _TBX_S_NET_SELECT_SOCKET_WORK_DATA;

// One polled socket of a pass: its slot and port id, so a socket closed and replaced while
// the pass runs is recognised.
typedef struct _TBX_S_NET_SELECT_POLL_ITEM {
    int iSlot;
    uint32_t dwPortId;
} _TBX_S_NET_SELECT_POLL_ITEM;

struct _TBX_S_NET_SELECT_MCSERVER_DATA {
    // Sockets by port id.
    TBX_C_SYS_SlotTable<_TBX_S_NET_SELECT_SOCKET_WORK_DATA, TBX_D_NETCOM_MAX_SOCKET_NUM,
                        &_TBX_S_NET_SELECT_SOCKET_WORK_DATA::dwPortId>
        pSocketTable;
    int iMaxSlot; // highest slot in use, -1 when none
    // Records of closed sockets, kept until the server goes and reused by new sockets: a
    // pass or an event may still hold one and tells it apart by its port id.
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* pSpare[TBX_D_NETCOM_MAX_SOCKET_NUM];
    int iSpareNum;
    int iThreadMode;
    int iUdpWait;
    TBX_PFN_NETCOM_RECV_DATA pfnRecv;
    void* pUserData;
    void* hRecvQueue;
    std::recursive_mutex* pMutex; // threaded servers only
    void* hThread;
    std::atomic<int> iRunFlag;
    int iMaxUdpSendBufSize;
    // Event record under construction: head, then up to 8192 received bytes (+1 to spot a
    // datagram that did not fit).
    unsigned char* pEventBuf;
    int iRecvBufSize;
    std::vector<pollfd> vPollFd; // [0] is the wake-up descriptor
    std::vector<_TBX_S_NET_SELECT_POLL_ITEM> vPollItem;
    int iWakeFd;
    int iInPass; // a pass of a server without thread is running
    int iCloseRequested;
    int iDropReported;
    int64_t llLastDropMs;
    _TBX_S_SYS_CLOCK tClock; // report intervals
};

_TBX_S_NET_SELECT_MCSERVER_DATA* TBX_F_NET_SELECT_MC_StartServer(int in_iThreadMode,
                                                                 TBX_PFN_NETCOM_RECV_DATA in_pfnRecv,
                                                                 void* in_pUserData, int in_iUdpWait,
                                                                 const _TBX_S_SYS_CLOCK* in_pClock);
int TBX_F_NET_SELECT_MC_InitData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iThreadMode,
                                 TBX_PFN_NETCOM_RECV_DATA in_pfnRecv, void* in_pUserData, int in_iUdpWait,
                                 const _TBX_S_SYS_CLOCK* in_pClock);
int TBX_F_NET_SELECT_MC_UninitData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer);
int TBX_F_NET_SELECT_MC_StartThread(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer);
int TBX_F_NET_SELECT_MC_QuitThread(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer);
// Quits the thread, closes every socket and frees the server.
int TBX_F_NET_SELECT_MC_StopServer(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);
void TBX_F_NET_SELECT_MC_ThreadWork(void* in_pArg);
// 1 when called on the server's own thread (threaded servers).
int TBX_F_NET_SELECT_MC_IsServerThread(const _TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer);
int TBX_F_NET_SELECT_MC_DoEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iTimeout);
void TBX_F_NET_SELECT_MC_DoTimer(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer);
void TBX_F_NET_SELECT_MC_ReleaseSocketTable(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer);
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_AddSocketId(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iSocketId,
                                int in_iSocketType, uint16_t in_usLocalPort);
int TBX_F_NET_SELECT_MC_DelSocketWorkData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                                  _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataBySocketId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                  int in_iSocketId);
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataByTcpListenPort(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                       uint16_t in_usPort);
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataByUdpListenPort(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                       uint16_t in_usPort);
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                uint32_t in_dwPortId);

// Builds the poll table of the pass; the number of sockets in it.
int TBX_F_NET_SELECT_GetSelectTable(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer);
// Waits on the table (a threaded server releases its lock meanwhile): poll's result.
int TBX_F_NET_SELECT_WaitSocketEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iTimeout);

// in_sBindAddr: the local address to bind (null: all addresses).
int TBX_F_NET_SELECT_StartTcpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint16_t* io_pusPort,
                                    uint32_t* out_pdwPortId, const char* in_sBindAddr = nullptr);
int TBX_F_NET_SELECT_StartUdpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint16_t* io_pusPort,
                                    uint32_t* out_pdwPortId);
int TBX_F_NET_SELECT_AddTcpConnect(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, const char* in_sIpaddr,
                                   uint16_t in_usPort, uint32_t* out_pdwPortId);
int TBX_F_NET_SELECT_SendTcpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                 const void* in_pData, int in_iDataLen, int32_t in_iPriority,
                                 uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag);
// in_sFuncName names the caller in the failure lines.
int TBX_F_NET_SELECT_SendTcpDataEx(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                   const void* in_pData, int in_iDataLen, int32_t in_iKind,
                                   int32_t in_iPriority, uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag,
                                   const char* in_sFuncName);
int TBX_F_NET_SELECT_MSK_SendTcpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork, const void* in_pData,
                                     int in_iDataLen, int32_t in_iKind, int32_t in_iPriority,
                                     uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag);
int TBX_F_NET_SELECT_SendUdpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                 const char* in_sPeerIpaddr, uint16_t in_usPeerPort, const void* in_pData,
                                 int in_iDataLen, int32_t in_iPriority, uint32_t in_dwNotifyId,
                                 uint32_t in_dwNotifyFlag, int32_t in_iKind);
int TBX_F_NET_SELECT_MSK_SendUdpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork, const char* in_sPeerIpaddr,
                                     uint16_t in_usPeerPort, const void* in_pData, int in_iDataLen,
                                     int32_t in_iPriority, uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag,
                                     int32_t in_iKind);
int TBX_F_NET_SELECT_QuerySendQueueSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
int TBX_F_NET_SELECT_QuerySendQueueSizeEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                          uint32_t in_dwPortId);
int TBX_F_NET_SELECT_StatSendQueueDataTotalLen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                               uint32_t in_dwPortId);
int TBX_F_NET_SELECT_ClearSendQueueData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId);
int TBX_F_NET_SELECT_SetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                      int in_iOn);
int TBX_F_NET_SELECT_GetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);
int TBX_F_NET_SELECT_SetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                      int in_iOn);
int TBX_F_NET_SELECT_GetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId);

int TBX_F_NET_SELECT_SendQueue_AddData(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue, const void* in_pData,
                                       int in_iDataLen, int32_t in_iPriority, uint32_t in_dwNotifyId,
                                       uint32_t in_dwNotifyFlag);
int TBX_F_NET_SELECT_SendQueue_AddDataEx(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue, const void* in_pData,
                                         int in_iDataLen, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                                         int32_t in_iPriority, int32_t in_iKind, uint32_t in_dwNotifyId,
                                         uint32_t in_dwNotifyFlag);
int TBX_F_NET_SELECT_SendQueue_DelHeadNode(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue);
int TBX_F_NET_SELECT_SendQueue_Release(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue);

int TBX_F_NET_SELECT_DoSocketErrorEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoSocketReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                       _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoSocketWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
// Reports event 2 once and stops polling the connection.
int TBX_F_NET_SELECT_SendTcpConnCloseToUpApp(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                             _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
// Delivers one record: the head and in_iDataLen bytes (which may already sit behind the
// head in the event buffer). 1 when the callback or the queue took it.
int TBX_F_NET_SELECT_SendDataToUpApp(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     const _TBX_S_NETCOM_DATA_HEAD* in_pHead, const void* in_pData,
                                     int in_iDataLen);
int TBX_F_NET_SELECT_DoTcpListenReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoUdpListenReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoTcpConnectReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoUdpWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoTcpWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
int TBX_F_NET_SELECT_DoTcpClientWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
// Looks (without waiting) whether the socket can take data and, if so, runs its write
// handling.
int TBX_F_NET_SELECT_CheckSocketSendState(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork);
