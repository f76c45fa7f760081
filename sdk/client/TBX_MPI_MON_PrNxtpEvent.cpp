/*
 * Carries device states between the NXTP bus and the client's device lists. Bus messages taken
 * from hNxtpEventQueue are dispatched by their first 32-bit code. State answers and notices update
 * P2P devices by cloud id, in the parameter list online or the local list offline, and a
 * connection-server notice rewrites the configuration. Each state change becomes a fixed-size
 * event on hStateEventQueue, which DoStateEventQueue later applies to the device list by device
 * id. Direct-connection devices are checked by address instead: records go to the DSCT request
 * queue, and results from its result queue are applied by ip and port.
 */
#include "TBX_MPI_MON_PrNxtpEvent.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevStateCheck.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

void Log(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

bool IsOffline(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return in_pClient->dwOfflineMode.load() != 0;
}

// One device-state query of the given cloud ids; null when there is no memory.
unsigned char* BuildQuery(const std::vector<std::string>& in_vIds, size_t in_ulFirst, size_t in_ulCount,
                          int* out_piLen) {
    // The message is a fixed head plus one entry per id. The length field written below counts the
    // bytes after the first 24, which are the six 32-bit fields of the common head.
    const size_t len =
        TBX_D_MPI_MON_QUERY_DEV_STATE_HEAD_SIZE + TBX_D_MPI_MON_QUERY_DEV_STATE_ENTRY_SIZE * in_ulCount;
    // calloc zero-fills, so any byte the writer does not set is sent as 0.
    auto* msg = static_cast<unsigned char*>(calloc(1, len));
    if (msg == nullptr) {
        return nullptr;
    }
    tbxbo::Writer w(msg, len);
    w.I32(TBX_D_MPI_MON_ORDER_SRV_QUERY_DEV_STATE);
    w.I32(0); // request
    w.U32(0); // no transaction
    w.U32(0); // vendor id
    w.I32(0); // result
    w.I32(static_cast<int32_t>(len - 24));
    // After the common head come the entry count and a zero field; the answer carries the query
    // interval in that field, where DoNxtpNoTransData_SRV_QUERY_DEV_STATE reads it at offset 28.
    w.U32(static_cast<uint32_t>(in_ulCount));
    w.U32(0);
    for (size_t i = 0; i < in_ulCount; ++i) {
        // Each entry is the cloud id in 32 bytes followed by a zero state; the answer returns
        // entries in the same layout with the state set.
        w.Text(in_vIds[in_ulFirst + i].c_str(), 32);
        w.U32(0);
    }
    *out_piLen = static_cast<int>(len);
    return msg;
}

// Online the device parameter list holds the cloud devices, offline the offline lists.
void SetCloudDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sSrid, int32_t in_iState) {
    if (IsOffline(io_pClient)) {
        TBX_F_MPI_MON_MNLD_SetDevState(io_pClient, in_sSrid, in_iState);
    } else {
        TBX_F_MPI_MON_DevParamList_SetDevState(io_pClient, in_sSrid, in_iState);
    }
}

// Adds the cloud id (31 characters, as the query carries it) to the list unless it is empty
// or already in it.
void AddDistinctId(std::vector<std::string>& io_vIds, std::unordered_set<std::string>& io_seen,
                   const char* in_sSrid) {
    // Ids are cut to 31 characters before the duplicate test, so ids that differ only after that
    // compare as equal.
    std::string id(in_sSrid, strnlen(in_sSrid, 31));
    // The set keeps only the first of repeated ids, so the list stays in first-seen order.
    if (!id.empty() && io_seen.insert(id).second) {
        io_vIds.push_back(std::move(id));
    }
}

// Sends the ids in as many queries as the bus's limit needs; 0 when memory ran out.
int SendQueries(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const std::vector<std::string>& in_vIds,
                const char* in_sMallocFail, const char* in_sSendFail) {
    // Example, for a limit of 100: 250 ids go out as queries of 100, 100 and 50.
    for (size_t first = 0; first < in_vIds.size(); first += TBX_D_MPI_MON_QUERY_DEV_STATE_MAX_NUM) {
        const size_t count = std::min<size_t>(TBX_D_MPI_MON_QUERY_DEV_STATE_MAX_NUM, in_vIds.size() - first);
        int len = 0;
        unsigned char* msg = BuildQuery(in_vIds, first, count, &len);
        if (msg == nullptr) {
            Log(in_sMallocFail);
            return 0;
        }
        // A send failure is logged and the next chunk is still sent. Only an allocation failure
        // stops the loop, so the result is 1 even when sends failed.
        if (TBX_F_NXTP_SYN_SendNoTransRequData(io_pClient->hNxtpSynSrv, msg, len) != 1) {
            Log(in_sSendFail);
        }
        // The buffer is freed after each send, whether or not the send succeeded.
        free(msg);
    }
    return 1;
}

} // namespace

int TBX_F_MPI_MON_MNLD_STATE_EVENT_Write(const _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD* in_pEvent,
                                         unsigned char* out_pBuf, int in_iLen) {
    // The output buffer must hold at least one event, and exactly EVENT_SIZE bytes are written:
    // type, device id, state.
    if (in_pEvent == nullptr || out_pBuf == nullptr || in_iLen < TBX_D_MPI_MON_MNLD_STATE_EVENT_SIZE) {
        return 0;
    }
    tbxbo::Writer w(out_pBuf, TBX_D_MPI_MON_MNLD_STATE_EVENT_SIZE);
    w.I32(in_pEvent->iEventType);
    w.Text(in_pEvent->sDevId, sizeof in_pEvent->sDevId);
    w.I32(in_pEvent->iDevState);
    return w.Ok() ? 1 : 0;
}

int TBX_F_MPI_MON_MNLD_STATE_EVENT_Read(const unsigned char* in_pBuf, int in_iLen,
                                        _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD* out_pEvent) {
    // Reading demands exactly EVENT_SIZE bytes, matching what Write produces and SendDevStateEvent
    // queues.
    if (in_pBuf == nullptr || out_pEvent == nullptr || in_iLen != TBX_D_MPI_MON_MNLD_STATE_EVENT_SIZE) {
        return 0;
    }
    tbxbo::Reader r(in_pBuf, static_cast<size_t>(in_iLen));
    out_pEvent->iEventType = r.I32();
    r.Text(out_pEvent->sDevId, sizeof out_pEvent->sDevId);
    out_pEvent->iDevState = r.I32();
    return r.Ok() ? 1 : 0;
}

void TBX_F_MPI_MON_CLT_PR_DoNxtpEventQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The taken message is then read from pRecvBuf and iRecvLen.
    if (TBX_F_MPI_MON_CLT_PR_TakeQueueData(io_pClient, io_pClient->hNxtpEventQueue) != 1) {
        return;
    }
    const unsigned char* data = io_pClient->pRecvBuf;
    const int len = io_pClient->iRecvLen;
    tbxbo::Reader r(data, static_cast<size_t>(len));
    const int32_t code = r.I32();
    // A message shorter than 4 bytes is switched on -1 instead of on a partial code.
    switch (r.Ok() ? code : -1) {
    case TBX_D_MPI_MON_ORDER_SRV_QUERY_DEV_STATE:
        TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE(io_pClient, data, len);
        break;
    case TBX_D_MPI_MON_EVENT_SRV_DEV_STATE_NOTIFY:
        TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_SRV_DEV_STATE_NOTIFY(io_pClient, data, len);
        break;
    case TBX_D_MPI_MON_EVENT_CONN_SRV_INFO_NOTIFY:
        TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_CONN_SRV_INFO_NOTIFY(io_pClient, data, len);
        break;
    default:
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpEventQueue iMsgId error.");
        break;
    }
}

void TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                const unsigned char* in_pData,
                                                                int in_iDataLen) {
    // A negative length reads as empty, so every field read fails and the message is logged.
    tbxbo::Reader r(in_pData, in_iDataLen > 0 ? static_cast<size_t>(in_iDataLen) : 0);
    // Skips the code, request flag, transaction and vendor id. The result is at offset 16, the
    // length field is skipped, and the count and interval follow at offsets 24 and 28.
    r.Skip(16);
    const int32_t result = r.I32();
    r.Skip(4);
    const int32_t count = r.I32();
    const int32_t interval = r.I32();
    if (!r.Ok()) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE in_iDataLen error.");
        return;
    }
    // The bus sends the query back with a non-zero result when it could not ask the
    // server; its entries then hold no states.
    if (result != 0) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE iResult error.");
        return;
    }
    if (count < 0) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE i_iDevNum error.");
        return;
    }
    // The length must equal the head plus exactly count entries. The product is taken in 64 bits,
    // so a huge count cannot wrap into a match.
    if (static_cast<int64_t>(in_iDataLen) !=
        TBX_D_MPI_MON_QUERY_DEV_STATE_HEAD_SIZE +
            static_cast<int64_t>(TBX_D_MPI_MON_QUERY_DEV_STATE_ENTRY_SIZE) * count) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE in_iDataLen error.");
        return;
    }
    // Only a whole answer sets the interval.
    if (interval >= TBX_D_MPI_MON_CLT_QUERY_DEV_STATE_MIN_SRV_INTERVAL_SEC) {
        // Smaller values are ignored, leaving the previous interval in place.
        io_pClient->iQueryDevStateInterval = interval;
    }
    for (int32_t i = 0; i < count; ++i) {
        char srid[32];
        // Each entry is a 32-byte cloud id and a 32-bit state, applied in order; a read failure
        // ends the loop without a log.
        r.Text(srid, sizeof srid);
        const int32_t state = r.I32();
        if (!r.Ok()) {
            return;
        }
        SetCloudDevState(io_pClient, srid, state);
    }
}

void TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_SRV_DEV_STATE_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                       const unsigned char* in_pData,
                                                                       int in_iDataLen) {
    tbxbo::Reader r(in_pData, in_iDataLen > 0 ? static_cast<size_t>(in_iDataLen) : 0);
    // After the 24-byte common head comes one 32-byte cloud id and its state; longer messages are
    // accepted.
    r.Skip(24);
    char srid[32];
    r.Text(srid, sizeof srid);
    const int32_t state = r.I32();
    if (!r.Ok()) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_SRV_DEV_STATE_NOTIFY in_iDataLen error.");
        return;
    }
    SetCloudDevState(io_pClient, srid, state);
}

void TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_CONN_SRV_INFO_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                       const unsigned char* in_pData,
                                                                       int in_iDataLen) {
    tbxbo::Reader r(in_pData, in_iDataLen > 0 ? static_cast<size_t>(in_iDataLen) : 0);
    // Layout after the 24-byte head: transfer address 16, transfer port 2, auth port 2, auth
    // address 16, text 32, then two 32-bit values. At least 100 bytes are needed, and any extra
    // bytes are ignored.
    r.Skip(24);
    char transAddr[16];
    char authAddr[16];
    char text[32];
    r.Text(transAddr, sizeof transAddr);
    const uint16_t transPort = r.U16();
    const uint16_t authPort = r.U16();
    r.Text(authAddr, sizeof authAddr);
    r.Text(text, sizeof text);
    const int32_t value1 = r.I32();
    const int32_t value2 = r.I32();
    if (!r.Ok()) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_CONN_SRV_INFO_NOTIFY in_iDataLen error.");
        return;
    }
    // All fields and the configuration version change together under the configuration mutex; the
    // file is written after unlocking.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA& cfg = io_pClient->stCfg;
    tbxbo::CopyText(cfg.sTransSrvAddr, sizeof cfg.sTransSrvAddr, transAddr);
    cfg.usTransSrvPort = transPort;
    tbxbo::CopyText(cfg.sAuthSrvAddr, sizeof cfg.sAuthSrvAddr, authAddr);
    cfg.usAuthSrvPort = authPort;
    tbxbo::CopyText(cfg.sBusText, sizeof cfg.sBusText, text);
    cfg.dwBusValue1 = static_cast<uint32_t>(value1);
    cfg.dwBusValue2 = static_cast<uint32_t>(value2);
    cfg.dwCfgVer = TBX_D_MPI_MON_CLIENT_CFG_VER;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    if (TBX_F_MPI_MON_CLT_PR_WriteConfigFile(io_pClient) != 1) {
        Log("TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_CONN_SRV_INFO_NOTIFY "
            "TBX_F_MPI_MON_CLT_PR_WriteConfigFile "
            "fail.");
    }
}

int TBX_F_MPI_MON_DevParamList_SetDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sSrid,
                                           int32_t in_iState) {
    // An empty cloud id is refused rather than matched against items whose ids are empty.
    if (io_pClient == nullptr || in_sSrid == nullptr || in_sSrid[0] == '\0' ||
        io_pClient->hDevParamListMutex == nullptr) {
        return 0;
    }
    int changed = 0;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    // Every P2P item with this cloud id is updated, since several items can share one. Each gets
    // its own event even when its state did not change, and the count of matches is returned.
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        if (item->stParam.iConnMode != TBX_D_DEV_CONN_MODE_P2P ||
            strncmp(item->sSrid, in_sSrid, sizeof item->sSrid) != 0) {
            continue;
        }
        item->iDevState = in_iState;
        // The device list itself is updated later from the event queue, not inside this lock.
        TBX_F_MPI_MON_MNLD_SendDevStateEvent(io_pClient, item->stParam.sDevId, in_iState);
        ++changed;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return changed;
}

int TBX_F_MPI_MON_MNLD_SendDevStateEvent(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                         int32_t in_iState) {
    // The event is zero-initialised, so unused bytes of the device id are written as 0.
    _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD event{};
    event.iEventType = TBX_D_MPI_MON_MNLD_STATE_EVENT_DEV_STATE;
    tbxbo::CopyText(event.sDevId, sizeof event.sDevId, in_sDevId);
    event.iDevState = in_iState;
    unsigned char buf[TBX_D_MPI_MON_MNLD_STATE_EVENT_SIZE];
    if (TBX_F_MPI_MON_MNLD_STATE_EVENT_Write(&event, buf, sizeof buf) != 1 ||
        TBX_F_TOOLS_QUEUE_SetData(io_pClient->hStateEventQueue, buf, sizeof buf, 0) != 1) {
        Log("TBX_F_MPI_MON_MNLD_SendDevStateEvent TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_CLT_PR_DoStateEventQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (TBX_F_MPI_MON_CLT_PR_TakeQueueData(io_pClient, io_pClient->hStateEventQueue) != 1) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_DoStateEventData_DEV_STATE(io_pClient, io_pClient->pRecvBuf, io_pClient->iRecvLen);
}

void TBX_F_MPI_MON_CLT_PR_DoStateEventData_DEV_STATE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                     const unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD event;
    // Events of the wrong size or type are dropped without a log.
    if (TBX_F_MPI_MON_MNLD_STATE_EVENT_Read(in_pData, in_iDataLen, &event) != 1 ||
        event.iEventType != TBX_D_MPI_MON_MNLD_STATE_EVENT_DEV_STATE) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(io_pClient, event.sDevId, event.iDevState);
}

int TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr) {
        return 0;
    }
    // The distinct cloud ids in list order; two cameras of one device share theirs.
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    // Ids are collected under the mutex; the queries are built and sent after unlocking.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    for (const _TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        if (item->stParam.iConnMode == TBX_D_DEV_CONN_MODE_P2P) {
            AddDistinctId(ids, seen, item->sSrid);
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    // No P2P ids means no message and a result of 0.
    if (ids.empty()) {
        return 0;
    }
    return SendQueries(
        io_pClient, ids, "TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData malloc fail.",
        "TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData TBX_F_NXTP_SYN_SendNoTransRequData "
        "fail.");
}

int TBX_F_MPI_MON_MNLD_SetDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sSrid,
                                   int32_t in_iState) {
    if (io_pClient == nullptr || in_sSrid == nullptr || in_sSrid[0] == '\0' ||
        io_pClient->hLocalModeMutex == nullptr) {
        return 0;
    }
    int changed = 0;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hLocalModeMutex);
    for (_TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = io_pClient->stLocalList.pDevHead; dev != nullptr;
         dev = dev->pNext) {
        if (dev->iConnMode != TBX_D_DEV_CONN_MODE_P2P ||
            strncmp(dev->sSrid, in_sSrid, sizeof dev->sSrid) != 0 ||
            (dev->iDevState == in_iState && dev->llStateTime != 0)) {
            continue;
        }
        dev->iDevState = in_iState;
        // The stamp is in wall-clock seconds, unlike the millisecond record clock.
        dev->llStateTime = static_cast<int64_t>(time(nullptr));
        TBX_F_MPI_MON_MNLD_SendDevStateEvent(io_pClient, dev->sDevId, in_iState);
        ++changed;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hLocalModeMutex);
    return changed;
}

int TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || io_pClient->hLocalModeMutex == nullptr) {
        return 0;
    }
    // Same collection and chunked send as the parameter-list version, over the P2P devices of the
    // local list under its own mutex.
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hLocalModeMutex);
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = io_pClient->stLocalList.pDevHead; dev != nullptr;
         dev = dev->pNext) {
        if (dev->iConnMode == TBX_D_DEV_CONN_MODE_P2P) {
            AddDistinctId(ids, seen, dev->sSrid);
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hLocalModeMutex);
    if (ids.empty()) {
        return 0;
    }
    return SendQueries(
        io_pClient, ids, "TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData malloc fail.",
        "TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData TBX_F_NXTP_SYN_SendNoTransRequData fail.");
}

void TBX_F_MPI_MON_CLT_PR_DevParamList_DoDevStateCheckWork(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr) {
        return;
    }
    const int64_t now = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock);
    // iDevCheckInterval is in seconds; 30 gives 30000 ms.
    const int64_t interval = static_cast<int64_t>(io_pClient->iDevCheckInterval.load()) * 1000;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        if (item->stParam.iConnMode != TBX_D_DEV_CONN_MODE_DIRECT || item->sDevIp[0] == '\0' ||
            item->usDevPort == 0) {
            continue;
        }
        if (now < item->llLastCheckMs) {
            item->llLastCheckMs = now; // a clock set back restarts the interval
        }
        // A zero last-check time queues the item at once. Example with 30000 ms and a last check
        // at 100000: a clock of 129999 skips, 130000 queues. An interval of 0 or less queues the
        // item on every pass.
        if (item->llLastCheckMs != 0 && now - item->llLastCheckMs < interval) {
            continue;
        }
        item->llLastCheckMs = now;
        // Only a request record is queued here; its result comes back through stDsct.hResultQueue
        // and is read by DoDevStateCheckResultQueue.
        TBX_F_MPI_MON_CLT_AddDevStateCheckDataToQueue(io_pClient, item->sDevIp, item->usDevPort);
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
}

void TBX_F_MPI_MON_CLT_PR_DoDevStateCheckResultQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (TBX_F_MPI_MON_CLT_PR_TakeQueueData(io_pClient, io_pClient->stDsct.hResultQueue) != 1) {
        return;
    }
    _TBX_S_MPI_MON_CLT_DSCT_RECORD result;
    // A record that cannot be read is dropped.
    if (TBX_F_MPI_MON_CLT_DSCT_ReadRecord(io_pClient->pRecvBuf, io_pClient->iRecvLen, &result) != 1) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevStateByDevAddr(io_pClient, result.sDevIpaddr, result.usDevPort,
                                                              result.sState);
}

int TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevStateByDevAddr(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                              const char* in_sDevIpaddr,
                                                              uint16_t in_usDevPort, int32_t in_iState) {
    if (io_pClient == nullptr || in_sDevIpaddr == nullptr || io_pClient->hDevParamListMutex == nullptr) {
        return 0;
    }
    // The device ids are collected first: the device list's mutex is never taken while
    // the parameter list's is held.
    std::vector<std::string> devIds;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        // Every direct item at this ip and port is updated, and its device id is kept for the
        // device list.
        if (item->stParam.iConnMode != TBX_D_DEV_CONN_MODE_DIRECT || item->usDevPort != in_usDevPort ||
            strncmp(item->sDevIp, in_sDevIpaddr, sizeof item->sDevIp) != 0) {
            continue;
        }
        item->iDevState = in_iState;
        devIds.emplace_back(item->stParam.sDevId, strnlen(item->stParam.sDevId, sizeof item->stParam.sDevId));
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    for (const std::string& id : devIds) {
        TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(io_pClient, id.c_str(), in_iState);
    }
    // Returns the number of matched items, 0 when none matched.
    return static_cast<int>(devIds.size());
}

int TBX_F_MPI_MON_CLT_AddDevStateCheckDataToQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                  const char* in_sDevIpaddr, uint16_t in_usDevPort) {
    if (io_pClient == nullptr || in_sDevIpaddr == nullptr) {
        return 0;
    }
    // Only address and port are set; the other record fields, including the state, stay zero in
    // the request.
    _TBX_S_MPI_MON_CLT_DSCT_RECORD requ{};
    tbxbo::CopyText(requ.sDevIpaddr, sizeof requ.sDevIpaddr, in_sDevIpaddr);
    requ.usDevPort = in_usDevPort;
    unsigned char buf[TBX_D_MPI_MON_CLT_DSCT_RECORD_SIZE];
    // Returns 1 only when both the encoding and the enqueue succeed.
    return TBX_F_MPI_MON_CLT_DSCT_WriteRecord(&requ, buf, sizeof buf) == 1 &&
                   TBX_F_TOOLS_QUEUE_SetData(io_pClient->stDsct.hRequQueue, buf, sizeof buf, 0) == 1
               ? 1
               : 0;
}
