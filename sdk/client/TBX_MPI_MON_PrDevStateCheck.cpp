/*
 * Runs the device-state check of a client record. A loop takes 132-byte request records from the
 * request queue and keeps one work item per address and port in a singly linked list at
 * stDsct.pItemHead. It starts a non-blocking TCP connect for each new item. A timer step, run at
 * most once per TIMER_MS, decides running probes and drops results older than KEEP_RESULT_MS; each
 * decision goes back to the result queue as a 132-byte record with state 1 or 0. Start creates
 * both queues before the thread, and Stop clears the run flag and waits for the thread before
 * Uninit frees the list, queues and receive buffer.
 */
#include "TBX_MPI_MON_PrDevStateCheck.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every time in this file (probe start, decision time, timer step) comes from the record's own
// clock, so all differences are taken on one scale.
int64_t NowMs(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return TBX_F_SYS_CLOCK_NowMs(&in_pClient->stClock);
}

// -1 marks an item without a probe socket; resetting it makes a second call do nothing, so Finish,
// Delete and FreeItems may each close the same item.
void CloseProbe(_TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* io_pItem) {
    if (io_pItem->iSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(io_pItem->iSocket);
        io_pItem->iSocket = -1;
    }
}

// Marks the item decided, closes its probe and reports the state.
void Finish(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* io_pItem,
            int in_iState) {
    // The socket is closed before the state is reported; dwDone and llDoneMs then keep the item as
    // a cached answer for KEEP_RESULT_MS (2000 ms) until DoTimer or a new request removes it.
    CloseProbe(io_pItem);
    io_pItem->stRecord.sState = static_cast<int16_t>(in_iState);
    io_pItem->dwDone = 1;
    io_pItem->llDoneMs = NowMs(io_pClient);
    TBX_F_MPI_MON_CLT_DSCT_SendCheckResult(io_pClient, io_pItem);
}

// Takes next before deleting each item, and clears the head afterwards so a later Add starts a new
// list.
void FreeItems(_TBX_S_MPI_MON_CLT_DSCT_DATA* io_pData) {
    _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* item = io_pData->pItemHead;
    while (item != nullptr) {
        _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* next = item->pNext;
        CloseProbe(item);
        delete item;
        item = next;
    }
    io_pData->pItemHead = nullptr;
}

} // namespace

// Writes exactly RECORD_SIZE bytes even when in_iLen is larger: the address text in ADDR_SIZE
// bytes, then port and state as 16-bit values. A negative state keeps its bits through the
// unsigned cast, e.g. -1 goes out as 0xFFFF and ReadRecord turns it back into -1.
int TBX_F_MPI_MON_CLT_DSCT_WriteRecord(const _TBX_S_MPI_MON_CLT_DSCT_RECORD* in_pRecord,
                                       unsigned char* out_pBuf, int in_iLen) {
    if (in_pRecord == nullptr || out_pBuf == nullptr || in_iLen < TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE) {
        return 0;
    }
    tbxbo::Writer w(out_pBuf, TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE);
    w.Text(in_pRecord->sDevIpaddr, TBX_D_MPI_MON_CLT_DSCT_ADDR_SIZE);
    w.U16(in_pRecord->usDevPort);
    w.U16(static_cast<uint16_t>(in_pRecord->sState));
    return w.Ok() ? 1 : 0;
}

// Only an entry of exactly RECORD_SIZE bytes is read; DoRequQueue drops one of any other length
// without an answer.
int TBX_F_MPI_MON_CLT_DSCT_ReadRecord(const unsigned char* in_pBuf, int in_iLen,
                                      _TBX_S_MPI_MON_CLT_DSCT_RECORD* out_pRecord) {
    if (in_pBuf == nullptr || out_pRecord == nullptr || in_iLen != TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE) {
        return 0;
    }
    tbxbo::Reader r(in_pBuf, static_cast<size_t>(in_iLen));
    r.Text(out_pRecord->sDevIpaddr, TBX_D_MPI_MON_CLT_DSCT_ADDR_SIZE);
    out_pRecord->usDevPort = r.U16();
    out_pRecord->sState = static_cast<int16_t>(r.U16());
    return r.Ok() ? 1 : 0;
}

// Each failure leaves the handle it could not make at nullptr, and a failed second queue frees the
// first, so a 0 leaves neither queue for Uninit to free.
int TBX_F_MPI_MON_CLT_DSCT_InitCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    _TBX_S_MPI_MON_CLT_DSCT_DATA& d = io_pClient->stDsct;
    if (TBX_F_MPI_MON_CLT_PR_FailStep() ||
        TBX_F_TOOLS_QUEUE_InitQueue(&d.hRequQueue, TBX_D_MPI_MON_CLT_DSCT_QUEUE_SIZE) != 1) {
        d.hRequQueue = nullptr;
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_FailStep() ||
        TBX_F_TOOLS_QUEUE_InitQueue(&d.hResultQueue, TBX_D_MPI_MON_CLT_DSCT_QUEUE_SIZE) != 1) {
        d.hResultQueue = nullptr;
        TBX_F_TOOLS_QUEUE_FreeQueue(&d.hRequQueue);
        return 0;
    }
    return 1;
}

// Can run twice: queue handles are checked for null and the buffer pointer is cleared after free.
// llLastTimerMs back at 0 makes the first timer step after a restart run at once.
void TBX_F_MPI_MON_CLT_DSCT_UninitCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    _TBX_S_MPI_MON_CLT_DSCT_DATA& d = io_pClient->stDsct;
    FreeItems(&d);
    if (d.hRequQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&d.hRequQueue);
    }
    if (d.hResultQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&d.hResultQueue);
    }
    free(d.pRecvBuf);
    d.pRecvBuf = nullptr;
    d.iRecvBufCap = 0;
    d.iRecvLen = 0;
    d.llLastTimerMs = 0;
}

int TBX_F_MPI_MON_CLT_DSCT_StartDevStateCheckWorkThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // A record whose hThread is set is refused, so a second start cannot replace a running thread.
    if (io_pClient == nullptr || io_pClient->stDsct.hThread != nullptr) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_DSCT_InitCheckWorkData(io_pClient) != 1) {
        return 0;
    }
    _TBX_S_MPI_MON_CLT_DSCT_DATA& d = io_pClient->stDsct;
    // The run flag is set before the thread exists; otherwise the loop could read 0 and return at
    // once.
    d.dwRunFlag = 1;
    if (!TBX_F_MPI_MON_CLT_PR_FailStep()) {
        d.hThread = TBX_F_THREAD_CreateThread(TBX_F_MPI_MON_CLT_DSCT_ThreadProc, io_pClient);
    }
    if (d.hThread == nullptr) {
        // On a failed start the flag returns to 0 and everything Init made is freed, leaving the
        // record as before.
        d.dwRunFlag = 0;
        TBX_F_MPI_MON_CLT_DSCT_UninitCheckWorkData(io_pClient);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_DSCT_StopDevStateCheckWorkThread(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_CLT_DSCT_DATA& d = io_pClient->stDsct;
    // Clearing the flag ends the loop after its current pass, which the 100 ms request wait
    // bounds; the wait for the thread is bounded by THREAD_EXIT_WAIT_MS before the data is freed.
    d.dwRunFlag = 0;
    if (d.hThread != nullptr) {
        TBX_F_THREAD_WaitExitThread(d.hThread, TBX_D_MPI_MON_CLT_THREAD_EXIT_WAIT_MS);
        d.hThread = nullptr;
    }
    TBX_F_MPI_MON_CLT_DSCT_UninitCheckWorkData(io_pClient);
}

// Each pass waits up to REQU_WAIT_MS (100 ms) for one request and then runs the timer step, so
// probes are looked at even when no request arrives; DoTimer itself limits its work to once per
// TIMER_MS.
void TBX_F_MPI_MON_CLT_DSCT_ThreadProc(void* in_pClient) {
    auto* client = static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(in_pClient);
    while (client->stDsct.dwRunFlag.load() != 0) {
        TBX_F_MPI_MON_CLT_DSCT_DoRequQueue(client, TBX_D_MPI_MON_CLT_DSCT_REQU_WAIT_MS);
        TBX_F_MPI_MON_CLT_DSCT_DoTimer(client);
    }
}

void TBX_F_MPI_MON_CLT_DSCT_DoRequQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iWaitMs) {
    _TBX_S_MPI_MON_CLT_DSCT_DATA& d = io_pClient->stDsct;
    // The buffer is reused across calls; GetDataEx may grow pRecvBuf and records its size in
    // iRecvBufCap, and Uninit frees it.
    d.iRecvLen = 0;
    if (TBX_F_TOOLS_QUEUE_GetDataEx(d.hRequQueue, &d.pRecvBuf, &d.iRecvLen, &d.iRecvBufCap, in_iWaitMs) !=
        1) {
        return;
    }
    _TBX_S_MPI_MON_CLT_DSCT_RECORD requ;
    if (TBX_F_MPI_MON_CLT_DSCT_ReadRecord(d.pRecvBuf, d.iRecvLen, &requ) == 1) {
        TBX_F_MPI_MON_CLT_DSCT_DoDevStateCheckRequData(io_pClient, &requ);
    }
}

void TBX_F_MPI_MON_CLT_DSCT_DoDevStateCheckRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                    const _TBX_S_MPI_MON_CLT_DSCT_RECORD* in_pRequ) {
    // A stale item is removed first so that Add below makes a fresh one and a new probe starts.
    // Example: decided at t=10000 ms, a request at 12500 finds 2500 > 2000 and probes again; one
    // at 11500 finds 1500 and is answered from the kept result.
    _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* item = TBX_F_MPI_MON_CLT_DSCT_QueryDevStateCheckWorkDataByDevAddr(
        io_pClient, in_pRequ->sDevIpaddr, in_pRequ->usDevPort);
    if (item != nullptr && item->dwDone != 0 &&
        NowMs(io_pClient) - item->llDoneMs > TBX_D_MPI_MON_CLT_DSCT_KEEP_RESULT_MS) {
        // Older than a kept result may be; the timer step has not come round to it yet.
        TBX_F_MPI_MON_CLT_DSCT_DeleteDevStateCheckWorkData(io_pClient, item);
    }
    // Add returns the existing item for the same address and port, so repeated requests share one
    // probe; on allocation failure the request is dropped without an answer.
    item = TBX_F_MPI_MON_CLT_DSCT_AddDevStateCheckWorkData(io_pClient, in_pRequ);
    if (item == nullptr) {
        return;
    }
    if (item->dwDone != 0) {
        // A probe finished within the last 2 s answers for the device.
        TBX_F_MPI_MON_CLT_DSCT_SendCheckResult(io_pClient, item);
        return;
    }
    if (item->iSocket >= 0) {
        return; // its probe is running; the result will come
    }
    // A probe that cannot start (name not resolved, socket or connect failure) is answered at once
    // with state 0, and that answer is kept like any other.
    if (TBX_F_MPI_MON_CLT_DSCT_StartConnectDev(io_pClient, item) != 1) {
        Finish(io_pClient, item, 0);
    }
}

_TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM*
TBX_F_MPI_MON_CLT_DSCT_AddDevStateCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                const _TBX_S_MPI_MON_CLT_DSCT_RECORD* in_pRequ) {
    _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* item = TBX_F_MPI_MON_CLT_DSCT_QueryDevStateCheckWorkDataByDevAddr(
        io_pClient, in_pRequ->sDevIpaddr, in_pRequ->usDevPort);
    // Returning the existing item keeps keys unique in the list, which Query relies on by
    // returning the first match.
    if (item != nullptr) {
        return item;
    }
    item = new (std::nothrow) _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM();
    if (item == nullptr) {
        return nullptr;
    }
    item->stRecord = *in_pRequ;
    // The state is reset to 0 so a request's own state field never becomes the answer; socket -1
    // tells DoDevStateCheckRequData that no probe runs yet.
    item->stRecord.sState = 0;
    item->iSocket = -1;
    item->pNext = io_pClient->stDsct.pItemHead;
    io_pClient->stDsct.pItemHead = item;
    return item;
}

_TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM*
TBX_F_MPI_MON_CLT_DSCT_QueryDevStateCheckWorkDataByDevAddr(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           const char* in_sDevIpaddr, uint16_t in_usDevPort) {
    // A linear scan; the key is the port plus the address compared over at most ADDR_SIZE
    // characters, so names are matched as given, not as resolved addresses.
    for (_TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* item = io_pClient->stDsct.pItemHead; item != nullptr;
         item = item->pNext) {
        if (item->stRecord.usDevPort == in_usDevPort &&
            strncmp(item->stRecord.sDevIpaddr, in_sDevIpaddr, TBX_D_MPI_MON_CLT_DSCT_ADDR_SIZE) == 0) {
            return item;
        }
    }
    return nullptr;
}

void TBX_F_MPI_MON_CLT_DSCT_DeleteDevStateCheckWorkData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* in_pItem) {
    // Walks the links by address so the head needs no special case; an item not found in the list
    // is neither unlinked nor freed.
    _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM** link = &io_pClient->stDsct.pItemHead;
    while (*link != nullptr && *link != in_pItem) {
        link = &(*link)->pNext;
    }
    if (*link == nullptr) {
        return;
    }
    *link = in_pItem->pNext;
    CloseProbe(in_pItem);
    delete in_pItem;
}

int TBX_F_MPI_MON_CLT_DSCT_StartConnectDev(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                           _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* io_pItem) {
    char ipaddr[TBX_D_SYS_IPADDR_SIZE] = {};
    // The name is resolved to a dotted address first; a nonzero return means it did not resolve
    // and no socket is made.
    if (TBX_F_SYS_SOCKET_GetNetIpAddr(io_pItem->stRecord.sDevIpaddr, ipaddr) != 0) {
        return 0;
    }
    const int fd = TBX_F_SYS_SOCKET_Create(0);
    if (fd < 0) {
        return 0;
    }
    // The socket is stored before it is set up so the failure path below can close it through
    // CloseProbe.
    io_pItem->iSocket = fd;
    if (TBX_F_SYS_SOCKET_SetBlockMode(fd, 0) != 1 ||
        TBX_F_SYS_SOCKET_StartConnect(fd, ipaddr, io_pItem->stRecord.usDevPort) != 1) {
        CloseProbe(io_pItem);
        return 0;
    }
    // The 8 s limit of CheckConnectResult is measured from this moment, which is set only once the
    // connect is under way.
    io_pItem->llStartMs = NowMs(io_pClient);
    return 1;
}

// The socket check's 0 means connected (1), 1 still pending, anything else failed (0). A pending
// probe becomes 0 once 8000 ms have passed: started at 1000 and looked at at 9500 gives 8500 >=
// 8000, so 0. As DoTimer looks once a second, a silent address is decided at the first step at or
// after 8 s.
int TBX_F_MPI_MON_CLT_DSCT_CheckConnectResult(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* io_pItem) {
    if (io_pItem->iSocket < 0) {
        return 0;
    }
    // Looks without waiting; a refused connection shows as its pending error.
    switch (TBX_F_SYS_SOCKET_CheckConnectResult(io_pItem->iSocket, 0)) {
    case 0:
        return 1;
    case 1:
        return NowMs(io_pClient) - io_pItem->llStartMs >= TBX_D_MPI_MON_CLT_DSCT_CONNECT_LIMIT_MS ? 0 : -1;
    default:
        return 0;
    }
}

int TBX_F_MPI_MON_CLT_DSCT_SendCheckResult(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                           const _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* in_pItem) {
    unsigned char rec[TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE];
    // The record carries the address and port as requested and the state Finish set.
    if (TBX_F_MPI_MON_CLT_DSCT_WriteRecord(&in_pItem->stRecord, rec, sizeof rec) != 1) {
        return 0;
    }
    // Waits up to 100 ms for room; on 0 nothing is queued but the item stays decided, so a request
    // repeated within 2 s sends the answer again.
    return TBX_F_TOOLS_QUEUE_SetData(io_pClient->stDsct.hResultQueue, rec, sizeof rec,
                                     TBX_D_MPI_MON_CLT_DSCT_RESULT_PUT_WAIT_MS) == 1
               ? 1
               : 0;
}

void TBX_F_MPI_MON_CLT_DSCT_DoTimer(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    _TBX_S_MPI_MON_CLT_DSCT_DATA& d = io_pClient->stDsct;
    const int64_t now = NowMs(io_pClient);
    if (now < d.llLastTimerMs) {
        d.llLastTimerMs = now; // a clock set back restarts the period
    }
    // llLastTimerMs of 0 means no step has run yet, so the first call works at once; after that a
    // step runs only when TIMER_MS (1000 ms) have passed.
    if (d.llLastTimerMs != 0 && now - d.llLastTimerMs < TBX_D_MPI_MON_CLT_DSCT_TIMER_MS) {
        return;
    }
    d.llLastTimerMs = now;
    _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* item = d.pItemHead;
    while (item != nullptr) {
        // next is taken before the item may be deleted below.
        _TBX_S_MPI_MON_CLT_DSCT_WORK_ITEM* next = item->pNext;
        if (item->dwDone != 0) {
            if (now - item->llDoneMs > TBX_D_MPI_MON_CLT_DSCT_KEEP_RESULT_MS) {
                TBX_F_MPI_MON_CLT_DSCT_DeleteDevStateCheckWorkData(io_pClient, item);
            }
        } else if (item->iSocket >= 0) {
            const int state = TBX_F_MPI_MON_CLT_DSCT_CheckConnectResult(io_pClient, item);
            // A pending probe (-1) waits for the next step; 1 or 0 decides the item and reports
            // it.
            if (state >= 0) {
                Finish(io_pClient, item, state);
            }
        }
        item = next;
    }
}
