/*
 * Keeps one work record per socket in a slot table, each with its own priority-ordered send queue,
 * and drives them all with poll passes that turn readiness into event records for the owner. A
 * pass (DoEvent) rebuilds the poll array from the table, waits with the server lock released,
 * drains the wake-up eventfd, then runs the error, read and write handlers of each ready socket in
 * that order. Before each handler it checks again that the record still holds the same port id,
 * because any event callback may close or replace sockets. Every handler builds its record in the
 * one shared event buffer and hands it up through SendDataToUpApp, to the callback or to the
 * receive queue. Closed records go to a spare list and are freed only at teardown, so a pointer
 * held across a callback stays readable; teardown stops the thread, then closes the sockets, then
 * frees the data.
 */
#include "TBX_NET_SELECT_McServer.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using tbxbo::CopyText;

// Text TBX_F_SYS_SOCKET_Recv gives for an orderly close (a reset has its own text).
const char kRecvPeerCloseText[] = "TBX_F_SYS_SOCKET_Recv peer close.";

// Size of the error text buffers handed to the socket receive and send calls.
const int kErrInfoSize = 256;

// The threaded server whose thread this is.
thread_local const _TBX_S_NET_SELECT_MCSERVER_DATA* tl_pThreadServer = nullptr;

// Narrows a 64-bit count or byte total to an int for log lines and query results: values above
// INT_MAX give INT_MAX and negatives give 0, e.g. 3000000000 gives 2147483647 and -5 gives 0.
int ClampInt(int64_t in_llValue) {
    if (in_llValue > INT_MAX) {
        return INT_MAX;
    }
    return in_llValue < 0 ? 0 : static_cast<int>(in_llValue);
}

// The record still holds the socket it held when the pass began (an event callback may
// have closed it, or closed it and opened another in its slot).
bool StillValid(const _TBX_S_NET_SELECT_SOCKET_WORK_DATA* in_pWork, uint32_t in_dwPortId) {
    // Both checks are needed: a record closed during a callback keeps its memory (it goes to the
    // spare list) but has iUsed 0, while one reused in the same pass has iUsed 1 again but a new
    // port id.
    return in_pWork != nullptr && in_pWork->iUsed && in_pWork->dwPortId == in_dwPortId;
}

// Write interest: while the queue holds data, and while a connection is being set up.
void UpdateSendFlag(_TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Recomputed after every change to the queue or the socket type; the next pass asks poll for
    // POLLOUT only where this is 1. A connecting socket needs it even with an empty queue, because
    // writability is how the connect result shows.
    io_pWork->iSendFlag =
        (io_pWork->stSendQueue.pFirst != nullptr || io_pWork->iSocketType == TBX_D_NET_SELECT_TCP_CONNECTING)
            ? 1
            : 0;
}

// At most one report per interval.
bool ReportDue(const _TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int* io_piReported, int64_t* io_pllLastMs) {
    // Once a report has been made, the next one is due only after
    // TBX_D_NET_SELECT_REPORT_INTERVAL_MS has passed on the server's clock; while *io_piReported
    // is still 0 the call always reports.
    const int64_t now = TBX_F_SYS_CLOCK_NowMs(&in_pServer->tClock);
    // A clock found below the last report restarts the interval.
    if (*io_piReported && now >= *io_pllLastMs && now - *io_pllLastMs < TBX_D_NET_SELECT_REPORT_INTERVAL_MS) {
        return false;
    }
    *io_piReported = 1;
    *io_pllLastMs = now;
    return true;
}

// Starts every event head from zero, so local port, sequence and data length stay 0 unless the
// caller sets them; transport and peer come from the record, which for UDP holds the sender of the
// last datagram read.
void FillHead(_TBX_S_NETCOM_DATA_HEAD* out_pHead, int32_t in_iEvent,
              const _TBX_S_NET_SELECT_SOCKET_WORK_DATA* in_pWork) {
    memset(out_pHead, 0, sizeof(*out_pHead));
    out_pHead->iEventType = in_iEvent;
    out_pHead->usNetType =
        in_pWork->iSocketType == TBX_D_NET_SELECT_UDP ? TBX_D_NETCOM_NET_UDP : TBX_D_NETCOM_NET_TCP;
    out_pHead->dwPortId = in_pWork->dwPortId;
    CopyText(out_pHead->sPeerIpaddr, sizeof(out_pHead->sPeerIpaddr), in_pWork->sPeerIpaddr);
    out_pHead->usPeerPort = in_pWork->usPeerPort;
}

int SendConnectResult(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                      const _TBX_S_NET_SELECT_SOCKET_WORK_DATA* in_pWork, int32_t in_iResult) {
    _TBX_S_NETCOM_DATA_HEAD head;
    FillHead(&head, TBX_D_NETCOM_EVENT_CONNECT_RESULT, in_pWork);
    // The whole body is zeroed so the text field past its terminator carries no stale bytes.
    unsigned char body[TBX_D_NETCOM_CONNECT_RESULT_LEN] = {0};
    uint32_t r = static_cast<uint32_t>(in_iResult);
    // The first 4 bytes hold the result, written by the byte-order helper; the text follows at
    // offset 4, and CopyText keeps it within its 256 bytes.
    tbxbo::Put32(body, r);
    CopyText(reinterpret_cast<char*>(body + 4), TBX_D_NETCOM_CONNECT_TEXT_SIZE,
             in_iResult == TBX_D_NETCOM_CONNECT_OK ? TBX_D_NETCOM_CONNECT_OK_TEXT_GBK
                                                   : TBX_D_NETCOM_CONNECT_FAIL_TEXT_GBK);
    return TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, body, sizeof(body));
}

int SendComplete(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                 const _TBX_S_NET_SELECT_SOCKET_WORK_DATA* in_pWork, uint32_t in_dwNotifyId,
                 const char* in_sPeerIpaddr, uint16_t in_usPeerPort) {
    _TBX_S_NETCOM_DATA_HEAD head;
    FillHead(&head, TBX_D_NETCOM_EVENT_SEND_COMPLETE, in_pWork);
    // Event 5 carries the local port and puts the notify id in the sequence field.
    head.usLocalPort = in_pWork->usLocalPort;
    head.dwSeqId = in_dwNotifyId;
    // UDP passes the node's destination so the owner learns which datagram went; TCP passes null,
    // and the head keeps the connection's peer from the record.
    if (in_sPeerIpaddr != nullptr) {
        CopyText(head.sPeerIpaddr, sizeof(head.sPeerIpaddr), in_sPeerIpaddr);
        head.usPeerPort = in_usPeerPort;
    }
    return TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, nullptr, 0);
}

bool Readable(short in_sRevents) {
    // Hang-up and error count as readable so they reach the read handler, where the failed receive
    // turns into event 2 for a TCP connection.
    return (in_sRevents & (POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR)) != 0;
}

bool Writable(short in_sRevents) {
    // POLLERR counts as writable so a refused connect reaches the connect check, which reads the
    // pending error and reports failure.
    return (in_sRevents & (POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR)) != 0;
}

// Urgent data, or a descriptor that is no longer open.
bool Exceptional(short in_sRevents) {
    return (in_sRevents & (POLLPRI | POLLNVAL)) != 0;
}

} // namespace

// Builds a server in three steps, each undone on failure: allocate, fill in, and in thread mode
// start the thread. UninitData copes with a half-filled server, so one cleanup path serves every
// failure.
_TBX_S_NET_SELECT_MCSERVER_DATA* TBX_F_NET_SELECT_MC_StartServer(int in_iThreadMode,
                                                                 TBX_PFN_NETCOM_RECV_DATA in_pfnRecv,
                                                                 void* in_pUserData, int in_iUdpWait,
                                                                 const _TBX_S_SYS_CLOCK* in_pClock) {
    _TBX_S_NET_SELECT_MCSERVER_DATA* server = new (std::nothrow) _TBX_S_NET_SELECT_MCSERVER_DATA();
    if (server == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_StartServer new fail.", 2);
        return nullptr;
    }
    if (!TBX_F_NET_SELECT_MC_InitData(server, in_iThreadMode, in_pfnRecv, in_pUserData, in_iUdpWait,
                                      in_pClock)) {
        TBX_F_NET_SELECT_MC_UninitData(server);
        delete server;
        return nullptr;
    }
    if (in_iThreadMode && !TBX_F_NET_SELECT_MC_StartThread(server)) {
        TBX_F_NET_SELECT_MC_UninitData(server);
        delete server;
        return nullptr;
    }
    return server;
}

int TBX_F_NET_SELECT_MC_InitData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iThreadMode,
                                 TBX_PFN_NETCOM_RECV_DATA in_pfnRecv, void* in_pUserData, int in_iUdpWait,
                                 const _TBX_S_SYS_CLOCK* in_pClock) {
    if (io_pServer == nullptr) {
        return 0;
    }
    // A null clock leaves tClock as the server was created with.
    if (in_pClock != nullptr) {
        io_pServer->tClock = *in_pClock;
    }
    // -1 means no slot is used yet; the table scans run from 0 to iMaxSlot, so they do nothing on
    // an empty table.
    io_pServer->iMaxSlot = -1;
    io_pServer->iThreadMode = in_iThreadMode ? 1 : 0;
    io_pServer->iUdpWait = in_iUdpWait ? 1 : 0;
    io_pServer->pfnRecv = in_pfnRecv;
    io_pServer->pUserData = in_pUserData;
    io_pServer->iMaxUdpSendBufSize = TBX_D_NETCOM_DEF_MAX_UDP_SEND_BUF;
    io_pServer->iRecvBufSize = TBX_D_NETCOM_RECV_BUF_SIZE;
    // Set to -1 before the first step that can fail, so UninitData after an early failure does not
    // close descriptor 0.
    io_pServer->iWakeFd = -1;
    // One byte beyond the largest record: a UDP read asks for iRecvBufSize+1 bytes at offset 64,
    // so 64 + 8192 + 1 = 8257 bytes must fit for an oversized datagram to be detected.
    io_pServer->pEventBuf = static_cast<unsigned char*>(malloc(TBX_D_NETCOM_MAX_EVENT_LEN + 1));
    if (io_pServer->pEventBuf == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_InitData malloc fail.", 2);
        return 0;
    }
    // Non-blocking so the drain loop in DoEvent ends with a failed read once the counter is empty
    // instead of blocking; this descriptor sits first in every poll array, so WakeUpNetEvent can
    // end a wait.
    io_pServer->iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (io_pServer->iWakeFd < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_InitData eventfd fail.", 2);
        return 0;
    }
    if (io_pServer->iThreadMode) {
        // Recursive because the callback runs on the server thread with the lock held and may call
        // server functions that take it again.
        io_pServer->pMutex = new (std::nothrow) std::recursive_mutex();
        if (io_pServer->pMutex == nullptr) {
            TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_InitData new mutex fail.", 2);
            return 0;
        }
        // The receive queue exists only for a threaded server without callback; a server without
        // thread and without callback has nowhere to put events.
        if (in_pfnRecv == nullptr && !TBX_F_TOOLS_QUEUE_InitQueue(&io_pServer->hRecvQueue, 10000)) {
            TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_InitData TBX_F_TOOLS_QUEUE_InitQueue fail.", 2);
            return 0;
        }
    }
    return 1;
}

// Frees the records and their queues but closes no socket; StopServer therefore runs
// ReleaseSocketTable first, which closes every socket and moves its record to the spare list freed
// below.
int TBX_F_NET_SELECT_MC_UninitData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    // Records still in the table at this point are freed here together with their queues.
    for (auto*& work : io_pServer->pSocketTable) {
        if (work != nullptr) {
            TBX_F_NET_SELECT_SendQueue_Release(&work->stSendQueue);
            free(work);
            work = nullptr;
        }
    }
    io_pServer->iMaxSlot = -1;
    for (int i = 0; i < io_pServer->iSpareNum; ++i) {
        free(io_pServer->pSpare[i]);
        io_pServer->pSpare[i] = nullptr;
    }
    io_pServer->iSpareNum = 0;
    free(io_pServer->pEventBuf);
    io_pServer->pEventBuf = nullptr;
    if (io_pServer->iWakeFd >= 0) {
        close(io_pServer->iWakeFd);
        io_pServer->iWakeFd = -1;
    }
    if (io_pServer->hRecvQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&io_pServer->hRecvQueue);
    }
    delete io_pServer->pMutex;
    io_pServer->pMutex = nullptr;
    return 1;
}

int TBX_F_NET_SELECT_MC_StartThread(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return 0;
    }
    // Set before the thread exists so its loop does not end at once; on failure it is cleared
    // again.
    io_pServer->iRunFlag.store(1);
    io_pServer->hThread = TBX_F_THREAD_CreateThread(TBX_F_NET_SELECT_MC_ThreadWork, io_pServer);
    if (io_pServer->hThread == nullptr) {
        io_pServer->iRunFlag.store(0);
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_StartThread TBX_F_THREAD_CreateThread fail.", 2);
        return 0;
    }
    return 1;
}

int TBX_F_NET_SELECT_MC_QuitThread(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr || io_pServer->hThread == nullptr) {
        return 0;
    }
    // Clearing the flag alone would leave the thread in its poll until the wait ends; the wake-up
    // ends that wait so the loop test runs at once. The wait for the thread is bounded at 5000,
    // after which the handle is dropped either way.
    io_pServer->iRunFlag.store(0);
    TBX_F_NETCOM_WakeUpNetEvent(io_pServer);
    TBX_F_THREAD_WaitExitThread(io_pServer->hThread, 5000);
    io_pServer->hThread = nullptr;
    return 1;
}

int TBX_F_NET_SELECT_MC_StopServer(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    if (in_pServer == nullptr) {
        return 0;
    }
    // Order matters: the thread must be stopped before the table is torn down, and sockets must be
    // closed while their records still exist.
    TBX_F_NET_SELECT_MC_QuitThread(in_pServer);
    TBX_F_NET_SELECT_MC_ReleaseSocketTable(in_pServer);
    TBX_F_NET_SELECT_MC_UninitData(in_pServer);
    delete in_pServer;
    return 1;
}

// Each loop takes the lock for one pass; WaitSocketEvent releases it during poll, so other threads
// get in while the pass waits and between passes. tl_pThreadServer marks this thread, so calls
// made from the callback can be recognised (IsServerThread).
void TBX_F_NET_SELECT_MC_ThreadWork(void* in_pArg) {
    auto* server = static_cast<_TBX_S_NET_SELECT_MCSERVER_DATA*>(in_pArg);
    tl_pThreadServer = server;
    while (server->iRunFlag.load()) {
        std::lock_guard<std::recursive_mutex> lock(*server->pMutex);
        TBX_F_NET_SELECT_MC_DoEvent(server, TBX_D_NET_SELECT_THREAD_WAIT_MS);
        TBX_F_NET_SELECT_MC_DoTimer(server);
    }
}

// 1 only on the thread running this server's ThreadWork.
int TBX_F_NET_SELECT_MC_IsServerThread(const _TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer) {
    return in_pServer != nullptr && tl_pThreadServer == in_pServer ? 1 : 0;
}

// One pass: rebuild the poll table, wait, drain the wake-up counter, then handle each ready socket
// once. Returns 0 after a failed poll and 1 otherwise, including a timeout.
int TBX_F_NET_SELECT_MC_DoEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iTimeout) {
    if (io_pServer == nullptr) {
        return 0;
    }
    // count excludes the wake-up entry at index 0, so socket entries are 1 to count.
    int count = TBX_F_NET_SELECT_GetSelectTable(io_pServer);
    int ready = TBX_F_NET_SELECT_WaitSocketEvent(io_pServer, in_iTimeout);
    // A real poll failure pauses with TBX_F_SYS_Sleep(20) so a lasting error does not spin; an
    // interrupted poll returns at once.
    if (ready < 0) {
        if (errno != EINTR) {
            TBX_F_SYS_Sleep(20);
        }
        return 0;
    }
    if (ready == 0) {
        return 1;
    }
    // Drained fully so one wake-up does not keep ending later waits; several WakeUpNetEvent calls
    // collapse into this read.
    if (io_pServer->vPollFd[0].revents != 0) {
        uint64_t n = 0;
        while (read(io_pServer->iWakeFd, &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n))) {
        }
    }
    // Once iCloseRequested is set the walk stops, so no further records are handled in this pass.
    for (int i = 1; i <= count && !io_pServer->iCloseRequested; ++i) {
        short revents = io_pServer->vPollFd[static_cast<size_t>(i)].revents;
        if (revents == 0) {
            continue;
        }
        // Copied by value: the slot and port id taken when the table was built are what StillValid
        // compares against.
        const _TBX_S_NET_SELECT_POLL_ITEM item = io_pServer->vPollItem[static_cast<size_t>(i)];
        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work = io_pServer->pSocketTable[item.iSlot];
        if (!StillValid(work, item.dwPortId)) {
            continue;
        }
        // Error first: it may close the socket, and the rechecks below then skip read and write
        // for it.
        if (Exceptional(revents)) {
            TBX_F_NET_SELECT_DoSocketErrorEvent(io_pServer, work);
        }
        // Each handler may run the callback, which may close this socket or have its close
        // reported, so validity and iPeerClosed are checked again before the next handler. Read
        // comes before write, so a close found by the read handler stops the write attempt.
        if (StillValid(work, item.dwPortId) && !work->iPeerClosed && work->iRecvFlag && Readable(revents)) {
            TBX_F_NET_SELECT_DoSocketReadEvent(io_pServer, work);
        }
        if (StillValid(work, item.dwPortId) && !work->iPeerClosed && work->iSendFlag && Writable(revents)) {
            TBX_F_NET_SELECT_DoSocketWriteEvent(io_pServer, work);
        }
    }
    return 1;
}

void TBX_F_NET_SELECT_MC_DoTimer(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer) {
    (void)io_pServer;
}

// Closes every socket in use without events, returning each record to the spare list.
void TBX_F_NET_SELECT_MC_ReleaseSocketTable(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    for (_TBX_S_NET_SELECT_SOCKET_WORK_DATA* work : io_pServer->pSocketTable) {
        if (work != nullptr && work->iUsed) {
            TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(io_pServer, work);
        }
    }
}

// Takes a free slot and a record (a spare one first, else a new zeroed allocation), clears it and
// registers it; the caller sets flags and peer. Returns null when the table is full or memory runs
// out, and the caller then closes the descriptor.
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_AddSocketId(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iSocketId,
                                int in_iSocketType, uint16_t in_usLocalPort) {
    if (io_pServer == nullptr || in_iSocketId < 0) {
        return nullptr;
    }
    const int slot = io_pServer->pSocketTable.FreeSlot();
    if (slot < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_AddSocketId not idle pos.", 2);
        return nullptr;
    }
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work = nullptr;
    if (io_pServer->iSpareNum > 0) {
        work = io_pServer->pSpare[--io_pServer->iSpareNum];
        io_pServer->pSpare[io_pServer->iSpareNum] = nullptr;
    } else {
        work = static_cast<_TBX_S_NET_SELECT_SOCKET_WORK_DATA*>(calloc(1, sizeof(*work)));
        if (work == nullptr) {
            TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MC_AddSocketId calloc fail.", 2);
            return nullptr;
        }
    }
    // Cleared again because a spare record still holds the flags, peer and counters of its last
    // socket.
    memset(work, 0, sizeof(*work));
    work->iUsed = 1;
    // Never 0, and never the id the slot had last, so a stale id cannot match.
    io_pServer->pSocketTable.AddAt(static_cast<size_t>(slot), work);
    work->iSocketId = in_iSocketId;
    work->iSocketType = in_iSocketType;
    work->usLocalPort = in_usLocalPort;
    // iMaxSlot only grows here; DelSocketWorkData shrinks it.
    if (slot > io_pServer->iMaxSlot) {
        io_pServer->iMaxSlot = slot;
    }
    return work;
}

// Unregisters the record without closing its descriptor. The record is not freed: it goes to the
// spare list, so a pointer still held by a pass stays readable and StillValid sees iUsed 0.
int TBX_F_NET_SELECT_MC_DelSocketWorkData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    if (io_pServer == nullptr || io_pWork == nullptr || !io_pWork->iUsed) {
        return 0;
    }
    TBX_F_NET_SELECT_SendQueue_Release(&io_pWork->stSendQueue);
    io_pWork->iUsed = 0;
    io_pWork->iSocketId = -1;
    io_pWork->iRecvFlag = 0;
    io_pWork->iSendFlag = 0;
    // Only a record the table actually removed is kept as spare, so the same record is never
    // listed twice.
    if (io_pServer->pSocketTable.RemoveAt(io_pServer->pSocketTable.SlotOf(io_pWork->dwPortId), io_pWork) ==
        1) {
        io_pServer->pSpare[io_pServer->iSpareNum++] = io_pWork;
    }
    // Walks iMaxSlot down past trailing empty slots: with slots 0, 1 and 5 used, freeing 5 leaves
    // iMaxSlot at 1, so later scans stop there.
    while (io_pServer->iMaxSlot >= 0 && io_pServer->pSocketTable[io_pServer->iMaxSlot] == nullptr) {
        --io_pServer->iMaxSlot;
    }
    return 1;
}

int TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                                  _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    if (io_pServer == nullptr || io_pWork == nullptr || !io_pWork->iUsed) {
        return 0;
    }
    // The descriptor is closed before the record is unregistered; no event is sent, which is why
    // closes asked for by the owner report nothing.
    TBX_F_SYS_SOCKET_Close(io_pWork->iSocketId);
    return TBX_F_NET_SELECT_MC_DelSocketWorkData(io_pServer, io_pWork);
}

// Linear scan over the used slots; the first record holding the descriptor wins.
_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataBySocketId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                  int in_iSocketId) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    for (int i = 0; i <= in_pServer->iMaxSlot; ++i) {
        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work = in_pServer->pSocketTable[i];
        if (work != nullptr && work->iUsed && work->iSocketId == in_iSocketId) {
            return work;
        }
    }
    return nullptr;
}

namespace {

// First used record of that type bound to the port. Accepted connections carry their listener's
// port but a different type, so they never match a listener lookup.
_TBX_S_NET_SELECT_SOCKET_WORK_DATA* QueryByKindAndPort(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                       int in_iKind, uint16_t in_usPort) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    for (int i = 0; i <= in_pServer->iMaxSlot; ++i) {
        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work = in_pServer->pSocketTable[i];
        if (work != nullptr && work->iUsed && work->iSocketType == in_iKind &&
            work->usLocalPort == in_usPort) {
            return work;
        }
    }
    return nullptr;
}

} // namespace

_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataByTcpListenPort(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                       uint16_t in_usPort) {
    return QueryByKindAndPort(in_pServer, TBX_D_NET_SELECT_TCP_LISTEN, in_usPort);
}

_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataByUdpListenPort(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                       uint16_t in_usPort) {
    return QueryByKindAndPort(in_pServer, TBX_D_NET_SELECT_UDP, in_usPort);
}

_TBX_S_NET_SELECT_SOCKET_WORK_DATA*
TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer,
                                                uint32_t in_dwPortId) {
    if (in_pServer == nullptr) {
        return nullptr;
    }
    return in_pServer->pSocketTable.Find(in_dwPortId);
}

// Rebuilds the two parallel arrays each pass: vPollFd for poll, and vPollItem with the slot and
// port id behind each entry. Entry 0 is always the wake-up descriptor. Example: three used
// sockets, one with its peer's close reported, give three entries and a result of 2.
int TBX_F_NET_SELECT_GetSelectTable(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer) {
    io_pServer->vPollFd.clear();
    io_pServer->vPollItem.clear();
    pollfd wake{};
    wake.fd = io_pServer->iWakeFd; // a negative descriptor is skipped by poll
    wake.events = POLLIN;
    io_pServer->vPollFd.push_back(wake);
    io_pServer->vPollItem.push_back({-1, 0});
    for (int i = 0; i <= io_pServer->iMaxSlot; ++i) {
        const _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work = io_pServer->pSocketTable[i];
        // A connection whose close was reported is left out, since its descriptor would report
        // hang-up on every pass.
        if (work == nullptr || !work->iUsed || work->iPeerClosed) {
            continue;
        }
        short events = 0;
        if (work->iRecvFlag) {
            events |= POLLIN;
        }
        if (work->iSendFlag) {
            events |= POLLOUT;
        }
        // A socket wanted neither way is left out: poll reports a hang-up whatever is asked
        // for, and nothing would take it, so the pass would never wait again.
        if (events == 0) {
            continue;
        }
        pollfd p{};
        p.fd = work->iSocketId;
        // POLLPRI is asked for every socket, so urgent data reaches the error handler.
        p.events = static_cast<short>(events | POLLPRI);
        io_pServer->vPollFd.push_back(p);
        io_pServer->vPollItem.push_back({i, work->dwPortId});
    }
    return static_cast<int>(io_pServer->vPollFd.size()) - 1;
}

int TBX_F_NET_SELECT_WaitSocketEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, int in_iTimeout) {
    // A negative or zero timeout becomes 0, a poll that returns at once, never an endless wait.
    int timeout = in_iTimeout > 0 ? in_iTimeout : 0;
    // The lock is released only around poll, so sends, closes and wake-ups from other threads are
    // not held up by the wait; this is why DoEvent checks each record again after the wait.
    if (io_pServer->pMutex != nullptr) {
        io_pServer->pMutex->unlock();
    }
    int r = poll(io_pServer->vPollFd.data(), static_cast<nfds_t>(io_pServer->vPollFd.size()), timeout);
    int e = errno;
    if (io_pServer->pMutex != nullptr) {
        io_pServer->pMutex->lock();
    }
    // errno is restored after relocking so DoEvent can still tell EINTR from other failures.
    errno = e;
    return r;
}

namespace {

// Opens a listening socket of either kind on *io_pusPort (0: any) and adds it, bound to
// in_sBindAddr (null: all addresses); in_sFunc names the caller in the log lines.
int StartListen(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint16_t* io_pusPort, uint32_t* out_pdwPortId,
                bool in_bUdp, const char* in_sFunc, const char* in_sBindAddr = nullptr) {
    // Port 0 skips the duplicate check below, since the bound port is only known after bind.
    if (io_pServer == nullptr || io_pusPort == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s io_pusPort is NULL.", in_sFunc);
        return 0;
    }
    // No port is listened twice; for UDP also not by a second UDP socket, which would take
    // the datagrams meant for the first.
    if (*io_pusPort != 0 &&
        (TBX_F_NET_SELECT_MC_QuerySocketWorkDataByTcpListenPort(io_pServer, *io_pusPort) ||
         (in_bUdp && TBX_F_NET_SELECT_MC_QuerySocketWorkDataByUdpListenPort(io_pServer, *io_pusPort)))) {
        TBX_F_LOG_SR_WriteLogF(2, "%s port %d already listened.", in_sFunc, *io_pusPort);
        return 0;
    }
    // Argument 1 makes a UDP socket, 0 a TCP one.
    int fd = TBX_F_SYS_SOCKET_Create(in_bUdp ? 1 : 0);
    if (fd < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_SYS_SOCKET_Create fail.", in_sFunc);
        return 0;
    }
    const char* step = nullptr;
    uint16_t bound = 0;
    // The steps run in order and the first failure names itself in the log: the UDP receive buffer
    // is set before bind, listen is for TCP only, and the bound port is read back last so that
    // port 0 yields the port actually given.
    if (in_bUdp && !TBX_F_SYS_SOCKET_SetRecvBufSize(fd, TBX_D_NET_SELECT_UDP_RECV_BUF_SIZE)) {
        step = "TBX_F_SYS_SOCKET_SetRecvBufSize";
    } else if (!TBX_F_SYS_SOCKET_Bind(fd, in_sBindAddr, *io_pusPort)) {
        step = "TBX_F_SYS_SOCKET_Bind";
    } else if (!in_bUdp && !TBX_F_SYS_SOCKET_Listen(fd)) {
        step = "TBX_F_SYS_SOCKET_Listen";
    } else if (!TBX_F_SYS_SOCKET_SetBlockMode(fd, 0)) {
        step = "TBX_F_SYS_SOCKET_SetBlockMode";
    } else if (!TBX_F_SYS_SOCKET_GetSocketLocalAddr(fd, nullptr, &bound)) {
        step = "TBX_F_SYS_SOCKET_GetSocketLocalAddr";
    }
    if (step != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s %s fail.", in_sFunc, step);
        TBX_F_SYS_SOCKET_Close(fd);
        return 0;
    }
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work = TBX_F_NET_SELECT_MC_AddSocketId(
        io_pServer, fd, in_bUdp ? TBX_D_NET_SELECT_UDP : TBX_D_NET_SELECT_TCP_LISTEN, bound);
    if (work == nullptr) {
        TBX_F_SYS_SOCKET_Close(fd);
        return 0;
    }
    // Listeners and UDP sockets are polled for input from the start.
    work->iRecvFlag = 1;
    *io_pusPort = bound;
    if (out_pdwPortId != nullptr) {
        *out_pdwPortId = work->dwPortId;
    }
    return 1;
}

} // namespace

int TBX_F_NET_SELECT_StartTcpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint16_t* io_pusPort,
                                    uint32_t* out_pdwPortId, const char* in_sBindAddr) {
    return StartListen(io_pServer, io_pusPort, out_pdwPortId, false, "TBX_F_NET_SELECT_StartTcpListen",
                       in_sBindAddr);
}

int TBX_F_NET_SELECT_StartUdpListen(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint16_t* io_pusPort,
                                    uint32_t* out_pdwPortId) {
    return StartListen(io_pServer, io_pusPort, out_pdwPortId, true, "TBX_F_NET_SELECT_StartUdpListen");
}

// Starts a non-blocking connect and registers the socket as connecting; the result arrives later
// through the write handler as event 4.
int TBX_F_NET_SELECT_AddTcpConnect(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, const char* in_sIpaddr,
                                   uint16_t in_usPort, uint32_t* out_pdwPortId) {
    if (io_pServer == nullptr || in_sIpaddr == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_AddTcpConnect in_sIpaddr is NULL.", 2);
        return 0;
    }
    int fd = TBX_F_SYS_SOCKET_Create(0);
    if (fd < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_AddTcpConnect TBX_F_SYS_SOCKET_Create fail.", 2);
        return 0;
    }
    const char* step = nullptr;
    // Non-blocking first, so the connect returns at once instead of waiting for the peer.
    if (!TBX_F_SYS_SOCKET_SetBlockMode(fd, 0)) {
        step = "TBX_F_SYS_SOCKET_SetBlockMode";
    } else if (!TBX_F_SYS_SOCKET_StartConnect(fd, in_sIpaddr, in_usPort)) {
        step = "TBX_F_SYS_SOCKET_StartConnect";
    }
    if (step != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_NET_SELECT_AddTcpConnect %s fail.", step);
        TBX_F_SYS_SOCKET_Close(fd);
        return 0;
    }
    uint16_t local = 0;
    // The result is ignored: the local port may not be known yet and is read again when the
    // connection completes.
    TBX_F_SYS_SOCKET_GetSocketLocalAddr(fd, nullptr, &local);
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_AddSocketId(io_pServer, fd, TBX_D_NET_SELECT_TCP_CONNECTING, local);
    if (work == nullptr) {
        TBX_F_SYS_SOCKET_Close(fd);
        return 0;
    }
    CopyText(work->sPeerIpaddr, sizeof(work->sPeerIpaddr), in_sIpaddr);
    work->usPeerPort = in_usPort;
    // Turns on write interest with an empty queue, since writability is how the connect result
    // shows; read interest stays off until connected.
    UpdateSendFlag(work);
    if (out_pdwPortId != nullptr) {
        *out_pdwPortId = work->dwPortId;
    }
    return 1;
}

int TBX_F_NET_SELECT_SendTcpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                 const void* in_pData, int in_iDataLen, int32_t in_iPriority,
                                 uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag) {
    // Kind 0, with the public name for the log lines.
    return TBX_F_NET_SELECT_SendTcpDataEx(io_pServer, in_dwPortId, in_pData, in_iDataLen, 0, in_iPriority,
                                          in_dwNotifyId, in_dwNotifyFlag, "TBX_F_NETCOM_SendTcpData");
}

int TBX_F_NET_SELECT_SendTcpDataEx(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                   const void* in_pData, int in_iDataLen, int32_t in_iKind,
                                   int32_t in_iPriority, uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag,
                                   const char* in_sFuncName) {
    // Checked in this order: port id, type (a socket still connecting is refused), reported peer
    // close, then the data.
    const char* name = in_sFuncName ? in_sFuncName : "TBX_F_NET_SELECT_SendTcpDataEx";
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(io_pServer, in_dwPortId);
    if (work == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s dwPortId error.", name);
        return 0;
    }
    if (work->iSocketType != TBX_D_NET_SELECT_TCP_CONNECT) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iSocketType error.", name);
        return 0;
    }
    if (work->iPeerClosed) {
        TBX_F_LOG_SR_WriteLogF(2, "%s connection closed by peer.", name);
        return 0;
    }
    if (in_pData == nullptr || in_iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s in_pData or in_iDataLen error.", name);
        return 0;
    }
    return TBX_F_NET_SELECT_MSK_SendTcpData(io_pServer, work, in_pData, in_iDataLen, in_iKind, in_iPriority,
                                            in_dwNotifyId, in_dwNotifyFlag);
}

// Adds a node with no peer address; the queue keeps its priority order, and UpdateSendFlag turns
// on write interest for the next pass.
int TBX_F_NET_SELECT_MSK_SendTcpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork, const void* in_pData,
                                     int in_iDataLen, int32_t in_iKind, int32_t in_iPriority,
                                     uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag) {
    if (io_pServer == nullptr || io_pWork == nullptr) {
        return 0;
    }
    if (!TBX_F_NET_SELECT_SendQueue_AddDataEx(&io_pWork->stSendQueue, in_pData, in_iDataLen, "", 0,
                                              in_iPriority, in_iKind, in_dwNotifyId, in_dwNotifyFlag)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MSK_SendTcpData TBX_F_NET_SELECT_SendQueue_AddDataEx fail.",
                              2);
        return 0;
    }
    UpdateSendFlag(io_pWork);
    return 1;
}

int TBX_F_NET_SELECT_SendUdpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                 const char* in_sPeerIpaddr, uint16_t in_usPeerPort, const void* in_pData,
                                 int in_iDataLen, int32_t in_iPriority, uint32_t in_dwNotifyId,
                                 uint32_t in_dwNotifyFlag, int32_t in_iKind) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(io_pServer, in_dwPortId);
    if (work == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NETCOM_SendUdpData dwPortId error.", 2);
        return 0;
    }
    return TBX_F_NET_SELECT_MSK_SendUdpData(io_pServer, work, in_sPeerIpaddr, in_usPeerPort, in_pData,
                                            in_iDataLen, in_iPriority, in_dwNotifyId, in_dwNotifyFlag,
                                            in_iKind);
}

int TBX_F_NET_SELECT_MSK_SendUdpData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork, const char* in_sPeerIpaddr,
                                     uint16_t in_usPeerPort, const void* in_pData, int in_iDataLen,
                                     int32_t in_iPriority, uint32_t in_dwNotifyId, uint32_t in_dwNotifyFlag,
                                     int32_t in_iKind) {
    if (io_pServer == nullptr || io_pWork == nullptr) {
        return 0;
    }
    // The destination, the socket type, the address length and the data are all checked before the
    // size limit is applied.
    if (in_sPeerIpaddr == nullptr || in_sPeerIpaddr[0] == '\0' || in_usPeerPort == 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NETCOM_SendUdpData in_pPeerIpaddr or in_usPeerPort is 0.", 2);
        return 0;
    }
    if (io_pWork->iSocketType != TBX_D_NET_SELECT_UDP) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NETCOM_SendUdpData iSocketType error.", 2);
        return 0;
    }
    // An address of 40 characters or more is refused rather than cut.
    if (strnlen(in_sPeerIpaddr, TBX_D_NETCOM_PEER_IPADDR_SIZE) >= TBX_D_NETCOM_PEER_IPADDR_SIZE) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NETCOM_SendUdpData in_pPeerIpaddr too long.", 2);
        return 0;
    }
    if (in_pData == nullptr || in_iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NETCOM_SendUdpData in_pData or in_iDataLen error.", 2);
        return 0;
    }
    _TBX_S_NET_SELECT_SEND_QUEUE_DATA* queue = &io_pWork->stSendQueue;
    // The limit is checked before adding, so the queue may pass it by one call's data: with a
    // limit of 100 and 90 bytes queued, 50 more are taken (140), and only the next call is
    // dropped. A drop still returns 1.
    if (queue->llTotalLen >= io_pServer->iMaxUdpSendBufSize) {
        if (ReportDue(io_pServer, &io_pWork->iReported, &io_pWork->llLastReportMs)) {
            TBX_F_LOG_SR_ShowInfoF(
                "The send cache is too large, lost udp packets, port: %d, send cache size: %d packets, "
                "%d KB.",
                io_pWork->usLocalPort, ClampInt(queue->dwNodeNum), ClampInt(queue->llTotalLen / 1024));
        }
        return 1;
    }
    // Above the stat size the queue size is logged; it shares the drop report's counters, so the
    // two together log at most once per interval for each socket.
    if (queue->llTotalLen >= TBX_D_NET_SELECT_UDP_STAT_SIZE &&
        ReportDue(io_pServer, &io_pWork->iReported, &io_pWork->llLastReportMs)) {
        TBX_F_LOG_SR_ShowInfoF("The send cache stat size, port: %d, send cache size: %d packets, %d KB.",
                               io_pWork->usLocalPort, ClampInt(queue->dwNodeNum),
                               ClampInt(queue->llTotalLen / 1024));
    }
    if (!TBX_F_NET_SELECT_SendQueue_AddDataEx(queue, in_pData, in_iDataLen, in_sPeerIpaddr, in_usPeerPort,
                                              in_iPriority, in_iKind, in_dwNotifyId, in_dwNotifyFlag)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_MSK_SendUdpData TBX_F_NET_SELECT_SendQueue_AddDataEx fail.",
                              2);
        return 0;
    }
    UpdateSendFlag(io_pWork);
    return 1;
}

int TBX_F_NET_SELECT_QuerySendQueueSize(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(in_pServer, in_dwPortId);
    // Node count, whatever the nodes' sizes.
    return work ? ClampInt(work->stSendQueue.dwNodeNum) : 0;
}

int TBX_F_NET_SELECT_QuerySendQueueSizeEx(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                          uint32_t in_dwPortId) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(in_pServer, in_dwPortId);
    if (work == nullptr) {
        return 0;
    }
    int n = 0;
    // Walks the queue, since the kept count covers all kinds together.
    for (const _TBX_S_NET_SELECT_SEND_NODE* node = work->stSendQueue.pFirst; node; node = node->pNext) {
        if (node->iKind == in_iKind) {
            ++n;
        }
    }
    return n;
}

int TBX_F_NET_SELECT_StatSendQueueDataTotalLen(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, int32_t in_iKind,
                                               uint32_t in_dwPortId) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(in_pServer, in_dwPortId);
    if (work == nullptr) {
        return 0;
    }
    int64_t total = 0;
    for (const _TBX_S_NET_SELECT_SEND_NODE* node = work->stSendQueue.pFirst; node; node = node->pNext) {
        if (in_iKind == -1 || node->iKind == in_iKind) {
            // Sums iLen, the bytes still to send of each node, so a partly sent head counts only
            // its rest; llTotalLen, by contrast, counts every node at its full length.
            total += node->iLen;
        }
    }
    return ClampInt(total);
}

int TBX_F_NET_SELECT_ClearSendQueueData(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(io_pServer, in_dwPortId);
    if (work == nullptr) {
        return 0;
    }
    _TBX_S_NET_SELECT_SEND_QUEUE_DATA* queue = &work->stSendQueue;
    _TBX_S_NET_SELECT_SEND_NODE* head = queue->pFirst;
    if (head != nullptr && head->iLen < head->iFullLen) {
        // The peer already has the start of this node; dropping the rest would cut the stream.
        _TBX_S_NET_SELECT_SEND_QUEUE_DATA rest{};
        // The nodes after the head are detached into a temporary queue so Release frees them
        // without touching the head.
        rest.pFirst = head->pNext;
        rest.pLast = head->pNext ? queue->pLast : nullptr;
        TBX_F_NET_SELECT_SendQueue_Release(&rest);
        head->pNext = nullptr;
        queue->pLast = head;
        // The counters are reset to match a queue of the head alone; llTotalLen uses iFullLen
        // because DelHeadNode subtracts iFullLen when the head goes.
        queue->dwNodeNum = 1;
        queue->llTotalLen = head->iFullLen;
    } else {
        TBX_F_NET_SELECT_SendQueue_Release(queue);
    }
    // Write interest stays on while a partly sent head remains and goes off when the queue was
    // emptied.
    UpdateSendFlag(work);
    return 1;
}

int TBX_F_NET_SELECT_SetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                      int in_iOn) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(io_pServer, in_dwPortId);
    if (work == nullptr) {
        return 0;
    }
    // Takes effect when the next pass builds its poll table; with receiving off and an empty
    // queue, the socket is then left out of the wait.
    work->iRecvFlag = in_iOn ? 1 : 0;
    return 1;
}

int TBX_F_NET_SELECT_GetRecvDataState(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(in_pServer, in_dwPortId);
    return work ? work->iRecvFlag : 0;
}

int TBX_F_NET_SELECT_SetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                      int in_iOn) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(io_pServer, in_dwPortId);
    if (work == nullptr || work->iSocketType != TBX_D_NET_SELECT_UDP) {
        return 0;
    }
    // Only UDP sockets reach here; asking for the state already set returns 1 without a system
    // call, and the flag is remembered only after the option was set.
    int on = in_iOn ? 1 : 0;
    if (work->iBroadcastFlag == on) {
        return 1;
    }
    if (!TBX_F_SYS_SOCKET_SetBroadcastParam(work->iSocketId, on)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_SetBroadcastFlag TBX_F_SYS_SOCKET_SetBroadcastParam fail.",
                              2);
        return 0;
    }
    work->iBroadcastFlag = on;
    return 1;
}

int TBX_F_NET_SELECT_GetBroadcastFlag(_TBX_S_NET_SELECT_MCSERVER_DATA* in_pServer, uint32_t in_dwPortId) {
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* work =
        TBX_F_NET_SELECT_MC_QuerySocketWorkDataByPortId(in_pServer, in_dwPortId);
    if (work == nullptr || work->iSocketType != TBX_D_NET_SELECT_UDP) {
        return 0;
    }
    return work->iBroadcastFlag;
}

int TBX_F_NET_SELECT_SendQueue_AddData(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue, const void* in_pData,
                                       int in_iDataLen, int32_t in_iPriority, uint32_t in_dwNotifyId,
                                       uint32_t in_dwNotifyFlag) {
    // A node with no peer and kind 0, as TCP queues use.
    return TBX_F_NET_SELECT_SendQueue_AddDataEx(io_pQueue, in_pData, in_iDataLen, "", 0, in_iPriority, 0,
                                                in_dwNotifyId, in_dwNotifyFlag);
}

// Copies the data into a new node and inserts it after every node of equal or higher priority, so
// equal priorities keep their arrival order. Example: priorities 5,3,3 plus a new 3 give 5,3,3,3;
// plus a new 4 they give 5,4,3,3.
int TBX_F_NET_SELECT_SendQueue_AddDataEx(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue, const void* in_pData,
                                         int in_iDataLen, const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                                         int32_t in_iPriority, int32_t in_iKind, uint32_t in_dwNotifyId,
                                         uint32_t in_dwNotifyFlag) {
    if (io_pQueue == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return 0;
    }
    auto* node = static_cast<_TBX_S_NET_SELECT_SEND_NODE*>(calloc(1, sizeof(_TBX_S_NET_SELECT_SEND_NODE)));
    if (node == nullptr) {
        return 0;
    }
    // iLen starts at the full length and shrinks as the send functions consume the head, while
    // iFullLen keeps the original size.
    if (!TBX_F_MEM_MG_SetDataToBuf(&node->pData, &node->iCap, &node->iLen, in_pData, in_iDataLen)) {
        free(node);
        return 0;
    }
    node->iFullLen = in_iDataLen;
    CopyText(node->sPeerIpaddr, sizeof(node->sPeerIpaddr), in_sPeerIpaddr);
    node->usPeerPort = in_usPeerPort;
    node->iPriority = in_iPriority;
    node->iKind = in_iKind;
    node->dwNotifyId = in_dwNotifyId;
    node->dwNotifyFlag = in_dwNotifyFlag;

    _TBX_S_NET_SELECT_SEND_NODE* prev = nullptr;
    _TBX_S_NET_SELECT_SEND_NODE* cur = io_pQueue->pFirst;
    // A head node already partly sent stays first: anything put before it would land in
    // the middle of its bytes on a stream.
    if (cur != nullptr && cur->iLen < cur->iFullLen) {
        // Example: a partly sent head of priority 1 and a new node of priority 9 give 1,9: the new
        // node goes right after the head, not before it.
        prev = cur;
        cur = cur->pNext;
    }
    while (cur != nullptr && cur->iPriority >= in_iPriority) {
        prev = cur;
        cur = cur->pNext;
    }
    node->pNext = cur;
    if (prev == nullptr) {
        io_pQueue->pFirst = node;
    } else {
        prev->pNext = node;
    }
    // Inserted at the end, so it becomes the tail.
    if (cur == nullptr) {
        io_pQueue->pLast = node;
    }
    ++io_pQueue->dwNodeNum;
    io_pQueue->llTotalLen += in_iDataLen;
    return 1;
}

// Subtracts the node's full length, not its remaining iLen, matching what AddDataEx added; the
// counters are clamped at 0 and reset when the queue empties.
int TBX_F_NET_SELECT_SendQueue_DelHeadNode(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue) {
    if (io_pQueue == nullptr || io_pQueue->pFirst == nullptr) {
        return 0;
    }
    _TBX_S_NET_SELECT_SEND_NODE* node = io_pQueue->pFirst;
    io_pQueue->pFirst = node->pNext;
    if (io_pQueue->pFirst == nullptr) {
        io_pQueue->pLast = nullptr;
        io_pQueue->dwNodeNum = 0;
        io_pQueue->llTotalLen = 0;
    } else {
        io_pQueue->dwNodeNum = io_pQueue->dwNodeNum > 0 ? io_pQueue->dwNodeNum - 1 : 0;
        io_pQueue->llTotalLen =
            io_pQueue->llTotalLen > node->iFullLen ? io_pQueue->llTotalLen - node->iFullLen : 0;
    }
    free(node->pData);
    free(node);
    return 1;
}

// Frees every node, a partly sent head included; a caller that must keep that head detaches it
// first, as ClearSendQueueData does.
int TBX_F_NET_SELECT_SendQueue_Release(_TBX_S_NET_SELECT_SEND_QUEUE_DATA* io_pQueue) {
    if (io_pQueue == nullptr) {
        return 0;
    }
    while (io_pQueue->pFirst != nullptr) {
        _TBX_S_NET_SELECT_SEND_NODE* node = io_pQueue->pFirst;
        io_pQueue->pFirst = node->pNext;
        free(node->pData);
        free(node);
    }
    io_pQueue->pLast = nullptr;
    io_pQueue->dwNodeNum = 0;
    io_pQueue->llTotalLen = 0;
    return 1;
}

// Handles urgent data or an invalid descriptor. Listeners and UDP sockets are only logged and stay
// open. A connection reports its close as event 2 and a connecting socket its failure as event 4;
// either is then closed here unless the callback closed it already, which StillValid detects with
// the port id taken first.
int TBX_F_NET_SELECT_DoSocketErrorEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    uint32_t portId = io_pWork->dwPortId;
    switch (io_pWork->iSocketType) {
    case TBX_D_NET_SELECT_TCP_LISTEN:
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_DoSocketErrorEvent TCP_LISTEN socket error.", 2);
        return 1;
    case TBX_D_NET_SELECT_UDP:
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_DoSocketErrorEvent UDP_LISTEN socket error.", 2);
        return 1;
    case TBX_D_NET_SELECT_TCP_CONNECT: {
        _TBX_S_NETCOM_DATA_HEAD head;
        FillHead(&head, TBX_D_NETCOM_EVENT_TCP_CLOSE, io_pWork);
        // Set before the event goes up, so a send from the callback is refused.
        io_pWork->iPeerClosed = 1;
        TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, nullptr, 0);
        break;
    }
    case TBX_D_NET_SELECT_TCP_CONNECTING:
        SendConnectResult(io_pServer, io_pWork, TBX_D_NETCOM_CONNECT_FAIL);
        break;
    default:
        break;
    }
    if (StillValid(io_pWork, portId)) {
        TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(io_pServer, io_pWork);
    }
    return 1;
}

int TBX_F_NET_SELECT_DoSocketReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                       _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Dispatch by socket type; a socket still connecting has no read handler, and its read
    // interest stays off until it is connected.
    switch (io_pWork->iSocketType) {
    case TBX_D_NET_SELECT_TCP_LISTEN:
        return TBX_F_NET_SELECT_DoTcpListenReadEvent(io_pServer, io_pWork);
    case TBX_D_NET_SELECT_UDP:
        return TBX_F_NET_SELECT_DoUdpListenReadEvent(io_pServer, io_pWork);
    case TBX_D_NET_SELECT_TCP_CONNECT:
        return TBX_F_NET_SELECT_DoTcpConnectReadEvent(io_pServer, io_pWork);
    default:
        return 0;
    }
}

int TBX_F_NET_SELECT_DoSocketWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                        _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    switch (io_pWork->iSocketType) {
    case TBX_D_NET_SELECT_TCP_CONNECTING:
        return TBX_F_NET_SELECT_DoTcpClientWriteEvent(io_pServer, io_pWork);
    case TBX_D_NET_SELECT_TCP_CONNECT:
        return TBX_F_NET_SELECT_DoTcpWriteEvent(io_pServer, io_pWork);
    case TBX_D_NET_SELECT_UDP:
        return TBX_F_NET_SELECT_DoUdpWriteEvent(io_pServer, io_pWork);
    default:
        // A listener has nothing to send, so its write interest is cleared.
        io_pWork->iSendFlag = 0;
        return 0;
    }
}

int TBX_F_NET_SELECT_SendTcpConnCloseToUpApp(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                             _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Reports the close at most once and returns 0 when it was reported already. The socket stays
    // open and in the table until the owner closes it.
    if (io_pWork->iPeerClosed) {
        return 0;
    }
    // Marked before the event goes up, so the close is reported once and the socket is
    // not polled again while it waits for its owner to close it.
    io_pWork->iPeerClosed = 1;
    _TBX_S_NETCOM_DATA_HEAD head;
    FillHead(&head, TBX_D_NETCOM_EVENT_TCP_CLOSE, io_pWork);
    return TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, nullptr, 0);
}

int TBX_F_NET_SELECT_SendDataToUpApp(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     const _TBX_S_NETCOM_DATA_HEAD* in_pHead, const void* in_pData,
                                     int in_iDataLen) {
    // Builds the record in the shared event buffer (head at 0, data at 64) and hands it to the
    // callback or, without one, to the receive queue; data longer than 8192 bytes is refused.
    if (in_iDataLen < 0 || in_iDataLen > TBX_D_NETCOM_RECV_BUF_SIZE ||
        (in_iDataLen > 0 && in_pData == nullptr)) {
        return 0;
    }
    unsigned char* buf = io_pServer->pEventBuf;
    // The read handlers receive straight into the buffer after the head, so their data is already
    // in place and the copy onto itself is skipped.
    if (in_iDataLen > 0 && in_pData != buf + TBX_D_NETCOM_DATA_HEAD_LEN) {
        memcpy(buf + TBX_D_NETCOM_DATA_HEAD_LEN, in_pData, static_cast<size_t>(in_iDataLen));
    }
    _TBX_S_NETCOM_DATA_HEAD head = *in_pHead;
    // The head's data length always comes from the actual length, whatever the caller put in it.
    head.iDataLen = in_iDataLen;
    TBX_F_NETCOM_WriteDataHead(buf, TBX_D_NETCOM_DATA_HEAD_LEN, &head);
    int len = TBX_D_NETCOM_DATA_HEAD_LEN + in_iDataLen;
    if (io_pServer->pfnRecv != nullptr) {
        // Any nonzero callback result counts as taken.
        return io_pServer->pfnRecv(io_pServer->pUserData, buf, len) ? 1 : 0;
    }
    if (io_pServer->hRecvQueue != nullptr) {
        // Waits up to 4000 for room in the queue; on failure the record is lost and logged.
        if (TBX_F_TOOLS_QUEUE_SetData(io_pServer->hRecvQueue, buf, len, 4000)) {
            return 1;
        }
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_SendDataToUpApp TBX_F_TOOLS_QUEUE_SetData fail.", 2);
    }
    // Without callback or queue the event is dropped.
    return 0;
}

int TBX_F_NET_SELECT_DoTcpListenReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    char ip[TBX_D_SYS_IPADDR_SIZE] = {0};
    uint16_t port = 0;
    // Accepts one connection per readiness; further pending ones keep the listener readable for
    // the next pass.
    int fd = TBX_F_SYS_SOCKET_Accept(io_pWork->iSocketId, ip, &port);
    if (fd < 0) {
        return 0;
    }
    if (!TBX_F_SYS_SOCKET_SetBlockMode(fd, 0)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_SELECT_DoTcpListenReadEvent TBX_F_SYS_SOCKET_SetBlockMode fail.", 2);
        TBX_F_SYS_SOCKET_Close(fd);
        return 0;
    }
    _TBX_S_NET_SELECT_SOCKET_WORK_DATA* conn =
        TBX_F_NET_SELECT_MC_AddSocketId(io_pServer, fd, TBX_D_NET_SELECT_TCP_CONNECT, io_pWork->usLocalPort);
    if (conn == nullptr) {
        TBX_F_SYS_SOCKET_Close(fd);
        return 0;
    }
    conn->iRecvFlag = 1;
    CopyText(conn->sPeerIpaddr, sizeof(conn->sPeerIpaddr), ip);
    conn->usPeerPort = port;
    // Kept before the callback so the check below can tell whether the callback already closed or
    // replaced the connection.
    uint32_t portId = conn->dwPortId;
    _TBX_S_NETCOM_DATA_HEAD head;
    FillHead(&head, TBX_D_NETCOM_EVENT_TCP_ACCEPT, conn);
    head.usLocalPort = conn->usLocalPort;
    // A refused event 1 (the callback returned 0, or the queue was full) closes the new connection
    // without event 2.
    if (!TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, nullptr, 0) && StillValid(conn, portId)) {
        TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(io_pServer, conn);
        return 0;
    }
    return 1;
}

int TBX_F_NET_SELECT_DoUdpListenReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Reads one datagram straight into the event buffer, drops it when too long, otherwise records
    // the sender and hands it up as event 3.
    unsigned char* data = io_pServer->pEventBuf + TBX_D_NETCOM_DATA_HEAD_LEN;
    // One byte more than an event holds, so a longer datagram shows itself instead of
    // arriving silently cut.
    int len = io_pServer->iRecvBufSize + 1;
    char ip[TBX_D_SYS_IPADDR_SIZE] = {0};
    uint16_t port = 0;
    char err[kErrInfoSize] = {0};
    // len goes in as the room and comes back as the datagram length; a failed read returns 0
    // without logging.
    if (!TBX_F_SYS_SOCKET_RecvFrom(io_pWork->iSocketId, data, &len, ip, &port, err, sizeof(err))) {
        return 0;
    }
    // Example: with iRecvBufSize 8192 and a datagram of 9000 bytes, the read stops at 8193 bytes,
    // which is above 8192, so the datagram is dropped.
    if (len > io_pServer->iRecvBufSize) {
        // A server-wide throttle, shared by all UDP sockets.
        if (ReportDue(io_pServer, &io_pServer->iDropReported, &io_pServer->llLastDropMs)) {
            TBX_F_LOG_SR_WriteLogF(
                2,
                "TBX_F_NET_SELECT_DoUdpListenReadEvent datagram longer than %d bytes from %s:%d dropped, "
                "port: %d.",
                io_pServer->iRecvBufSize, ip, port, io_pWork->usLocalPort);
        }
        return 0;
    }
    CopyText(io_pWork->sPeerIpaddr, sizeof(io_pWork->sPeerIpaddr), ip);
    io_pWork->usPeerPort = port;
    _TBX_S_NETCOM_DATA_HEAD head;
    FillHead(&head, TBX_D_NETCOM_EVENT_RECV_DATA, io_pWork);
    head.usLocalPort = io_pWork->usLocalPort;
    // Dropped datagrams take no sequence number, so the numbers of delivered datagrams have no
    // gaps.
    head.dwSeqId = io_pWork->dwRecvSeq++;
    TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, data, len);
    return 1;
}

int TBX_F_NET_SELECT_DoTcpConnectReadEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    unsigned char* data = io_pServer->pEventBuf + TBX_D_NETCOM_DATA_HEAD_LEN;
    // Reads at most iRecvBufSize bytes once per readiness; more waiting data keeps the socket
    // readable for the next pass.
    int len = io_pServer->iRecvBufSize;
    int state = 0;
    char err[kErrInfoSize] = {0};
    if (TBX_F_SYS_SOCKET_Recv(io_pWork->iSocketId, data, &len, &state, err, sizeof(err))) {
        _TBX_S_NETCOM_DATA_HEAD head;
        FillHead(&head, TBX_D_NETCOM_EVENT_RECV_DATA, io_pWork);
        head.usLocalPort = io_pWork->usLocalPort;
        head.dwSeqId = io_pWork->dwRecvSeq++;
        TBX_F_NET_SELECT_SendDataToUpApp(io_pServer, &head, data, len);
        return 1;
    }
    if (state == 1) {
        return 0; // nothing there after all
    }
    // An orderly close is told apart by the receive call's own text and logged plainly; any other
    // failure logs that text. Both end in event 2, sent once, with the socket left open.
    if (state == 0 && strcmp(err, kRecvPeerCloseText) == 0) {
        TBX_F_LOG_SR_ShowInfoF("TCP connect peer close");
    } else {
        TBX_F_LOG_SR_ShowInfoF(
            "TBX_F_NET_SELECT_DoTcpConnectReadEvent TBX_F_SYS_SOCKET_Recv fail, fail info: %s.", err);
    }
    TBX_F_NET_SELECT_SendTcpConnCloseToUpApp(io_pServer, io_pWork);
    return 1;
}

int TBX_F_NET_SELECT_DoUdpWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Sends up to two queued datagrams; a node refused for good (state -2) is dropped as if sent,
    // completion event included.
    const uint32_t portId = io_pWork->dwPortId;
    // Two nodes per pass, so one busy socket does not hold up the others.
    for (int n = 0; n < 2; ++n) {
        _TBX_S_NET_SELECT_SEND_NODE* node = io_pWork->stSendQueue.pFirst;
        if (node == nullptr) {
            break;
        }
        int state = 0;
        char err[kErrInfoSize] = {0};
        // node->iLen is passed for update; a failure with any other state leaves the node first
        // for a later pass.
        if (!TBX_F_SYS_SOCKET_SendUdpSpecDataBufEx(io_pWork->iSocketId, node->sPeerIpaddr, node->usPeerPort,
                                                   node->pData, &node->iLen, &state, err, sizeof(err),
                                                   io_pServer->iUdpWait) &&
            state != -2) {
            break; // no room now: the rest goes in a later pass
        }
        // Sent, or refused for good (then dropped as if sent).
        const uint32_t notify = node->dwNotifyFlag;
        const uint32_t notifyId = node->dwNotifyId;
        char peer[TBX_D_NETCOM_PEER_IPADDR_SIZE];
        CopyText(peer, sizeof(peer), node->sPeerIpaddr);
        const uint16_t peerPort = node->usPeerPort;
        TBX_F_NET_SELECT_SendQueue_DelHeadNode(&io_pWork->stSendQueue);
        if (notify) {
            SendComplete(io_pServer, io_pWork, notifyId, peer, peerPort);
            // The callback may have closed the socket; the record is then spare and must not be
            // touched again.
            if (!StillValid(io_pWork, portId)) {
                return 1;
            }
        }
    }
    // Clears write interest once the queue is empty.
    UpdateSendFlag(io_pWork);
    return 1;
}

int TBX_F_NET_SELECT_DoTcpWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                     _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Writes from the head node only. A true result removes the head and sends event 5 when asked;
    // otherwise the node stays with iLen cut to the unsent rest, and state -2 marks a failed
    // connection, reported as event 2.
    _TBX_S_NET_SELECT_SEND_NODE* node = io_pWork->stSendQueue.pFirst;
    if (node == nullptr) {
        UpdateSendFlag(io_pWork);
        return 0;
    }
    int state = 0;
    char err[kErrInfoSize] = {0};
    if (TBX_F_SYS_SOCKET_SendSpecDataBuf(io_pWork->iSocketId, node->pData, &node->iLen, &state, err,
                                         sizeof(err))) {
        const uint32_t notify = node->dwNotifyFlag;
        const uint32_t notifyId = node->dwNotifyId;
        TBX_F_NET_SELECT_SendQueue_DelHeadNode(&io_pWork->stSendQueue);
        // Updated before the event goes up, since the callback may close the socket and the record
        // must not be touched afterwards.
        UpdateSendFlag(io_pWork);
        if (notify) {
            SendComplete(io_pServer, io_pWork, notifyId, nullptr, 0);
        }
        return 1;
    }
    if (state == -2) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_NET_SELECT_DoTcpWriteEvent send fail, cause: %s.", err);
        TBX_F_NET_SELECT_SendTcpConnCloseToUpApp(io_pServer, io_pWork);
    }
    return 0;
}

int TBX_F_NET_SELECT_DoTcpClientWriteEvent(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    // Writability alone also marks a refused connection: the pending error decides.
    int result = TBX_F_SYS_SOCKET_CheckConnectResult(io_pWork->iSocketId, 0);
    // 1 means the connect is still in progress; the next writable report checks again.
    if (result == 1) {
        return 0;
    }
    // Connected: the type switch lets sends be accepted, reading starts, and the local port is
    // read again now that the connection exists. UpdateSendFlag then clears write interest, the
    // queue being empty because sends are refused while connecting; a send from the event 4
    // callback turns it on again.
    if (result == 0) {
        io_pWork->iSocketType = TBX_D_NET_SELECT_TCP_CONNECT;
        io_pWork->iRecvFlag = 1;
        uint16_t local = 0;
        if (TBX_F_SYS_SOCKET_GetSocketLocalAddr(io_pWork->iSocketId, nullptr, &local)) {
            io_pWork->usLocalPort = local;
        }
        UpdateSendFlag(io_pWork);
        SendConnectResult(io_pServer, io_pWork, TBX_D_NETCOM_CONNECT_OK);
        return 1;
    }
    // Any other result is a failure: event 4 with result 1, then the socket is closed unless the
    // callback did so.
    const uint32_t portId = io_pWork->dwPortId;
    SendConnectResult(io_pServer, io_pWork, TBX_D_NETCOM_CONNECT_FAIL);
    if (StillValid(io_pWork, portId)) {
        TBX_F_NET_SELECT_MC_CloseSocketAndDelWorkData(io_pServer, io_pWork);
    }
    return 1;
}

// Sends from outside a pass: a zero-timeout poll checks writability and, if so, runs the same
// write handler a pass would. Returns 0 when the socket is gone, its close was reported, or it is
// not writable now.
int TBX_F_NET_SELECT_CheckSocketSendState(_TBX_S_NET_SELECT_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NET_SELECT_SOCKET_WORK_DATA* io_pWork) {
    if (io_pServer == nullptr || io_pWork == nullptr || !io_pWork->iUsed || io_pWork->iPeerClosed) {
        return 0;
    }
    pollfd p{};
    p.fd = io_pWork->iSocketId;
    p.events = POLLOUT;
    if (poll(&p, 1, 0) <= 0 || !Writable(p.revents)) {
        return 0;
    }
    return TBX_F_NET_SELECT_DoSocketWriteEvent(io_pServer, io_pWork);
}
