/*
 * Runs the client side of a request and answer transport over TCP. A started client owns a work
 * record and a worker thread, and callers send requests through it, optionally blocking until
 * their answer arrives. Two locks share the record: the state mutex (through StateLock) guards
 * connection state and the waiting slots, while mUsers and cvUsers count the callers inside the
 * client, so StopClient can wait for them before freeing it. A waited call reserves a slot and ids
 * under the state lock, sends without the lock, sleeps on the slot's event, then reads the outcome
 * under the lock again. DirectCallRemoteProcess uses no work record and makes one request on its
 * own short-lived connection.
 */
#include "TBX_SMP_COM_TRANS_Client.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SMP_COM_TRANS_PrWork.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Reply buffers of the waits that are kept for the next call; larger ones are freed.
constexpr int kKeepWaitBuf = 4096;

// Holds the work record's hStateMutex for its scope; helpers named ...Locked expect this lock to
// be held by their caller.
class StateLock {
  public:
    explicit StateLock(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) : m_hMutex(in_pWork->hStateMutex) {
        TBX_F_THREAD_Mutex_Lock(m_hMutex);
    }
    ~StateLock() { TBX_F_THREAD_Mutex_Unlock(m_hMutex); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

  private:
    void* m_hMutex;
};

// Counts a caller in while it is inside a function of the client; refused once the
// client is stopping.
class UserGuard {
  public:
    // The stopping check and the count happen under mUsers, the lock StopClient sets iStopping
    // under, so once iStopping is set no new caller is counted in.
    explicit UserGuard(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) : m_pWork(in_pWork) {
        std::lock_guard<std::mutex> lock(m_pWork->mUsers);
        m_bIn = m_pWork->iStopping == 0;
        if (m_bIn) {
            ++m_pWork->iUsers;
        }
    }
    // Only a caller that was counted decrements; the last one out wakes StopClient, which waits on
    // cvUsers for iUsers to reach 0.
    ~UserGuard() {
        if (!m_bIn) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_pWork->mUsers);
        if (--m_pWork->iUsers == 0) {
            m_pWork->cvUsers.notify_all();
        }
    }
    UserGuard(const UserGuard&) = delete;
    UserGuard& operator=(const UserGuard&) = delete;
    // False means the client is stopping; the caller must return without touching the record
    // further.
    bool In() const { return m_bIn; }

  private:
    _TBX_S_SMP_COM_TRANS_WORK_DATA* m_pWork;
    bool m_bIn;
};

// The caller holds the state lock. Both an open socket and the connected state are required here,
// while CheckConnectState accepts either one.
bool ConnectedLocked(const _TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    return w->iSocket >= 0 && w->iState == TBX_D_SMP_COM_TRANS_STATE_CONNECTED;
}

// Refuses a negative length and a null body with a non-zero length, and keeps header plus body
// within int: a body of INT_MAX - TBX_D_MON_COM_PACKET_HEAD_LEN bytes gives a total of exactly
// INT_MAX.
bool BodyOk(const void* in_pBody, int in_iBodyLen) {
    return in_iBodyLen >= 0 && (in_pBody != nullptr || in_iBodyLen == 0) &&
           in_iBodyLen <= INT_MAX - TBX_D_MON_COM_PACKET_HEAD_LEN;
}

// Builds the request packet; null when memory fails.
unsigned char* BuildRequest(uint32_t in_dwFuncId, uint32_t in_dwTransId, uint32_t in_dwExtraId,
                            const void* in_pBody, int in_iBodyLen, int* out_piTotal) {
    // SetPacketHead writes the request header for these ids and this length, points body just past
    // the header, and reports header plus body in out_piTotal; only the body copy happens here.
    unsigned char* body = nullptr;
    unsigned char* packet = TBX_F_MON_COM_PACKET_SetPacketHead(
        TBX_D_MON_COM_PACKET_REQUEST, in_dwFuncId, in_dwTransId, in_dwExtraId, 0,
        static_cast<uint32_t>(in_iBodyLen), out_piTotal, &body);
    if (packet != nullptr && in_iBodyLen > 0) {
        std::memcpy(body, in_pBody, static_cast<size_t>(in_iBodyLen));
    }
    return packet;
}

// Copies a reply body into the caller's growable buffer. An empty body leaves the buffer
// alone with length 0; without a buffer the body is dropped.
bool CopyOut(const unsigned char* in_pBody, int in_iLen, unsigned char** io_ppRecvBuf, int* io_piRecvBufCap,
             int* out_piRecvLen) {
    // len stays 0 unless the copy runs, so an empty body or a missing buffer reports length 0.
    // When the copy fails, the length output is left untouched.
    int len = 0;
    if (in_iLen > 0 && io_ppRecvBuf != nullptr && io_piRecvBufCap != nullptr) {
        if (!TBX_F_MEM_MG_SetDataToBuf(io_ppRecvBuf, io_piRecvBufCap, &len, in_pBody, in_iLen)) {
            return false;
        }
    }
    if (out_piRecvLen != nullptr) {
        *out_piRecvLen = len;
    }
    return true;
}

// Returns a slot to the pool; the caller holds the state lock. The reply buffer is kept for reuse
// while its capacity is at most kKeepWaitBuf: a slot holding a 10000-byte buffer frees it, while
// one at 4096 keeps it.
void FreeWaitLocked(_TBX_S_SMP_COM_TRANS_WAIT_DATA* io_pWait) {
    io_pWait->iInUse = 0;
    io_pWait->iDone = TBX_D_SMP_COM_TRANS_WAIT_PENDING;
    io_pWait->iLen = 0;
    if (io_pWait->iCap > kKeepWaitBuf) {
        free(io_pWait->pBuf);
        io_pWait->pBuf = nullptr;
        io_pWait->iCap = 0;
    }
}

} // namespace

// StartConnectServer must succeed within TBX_D_SMP_COM_TRANS_START_BUDGET_MS before the thread
// starts, so an unreachable server gives null here. Any failure frees the record.
_TBX_S_SMP_COM_TRANS_WORK_DATA*
TBX_F_SMP_COM_TRANS_StartClient(const char* in_pServerAddr, uint16_t in_usServerPort,
                                TBX_PFN_SMP_COM_TRANS_RECV_DATA in_pfnRecvData, void* in_pUser,
                                int /*in_iParam*/, const _TBX_S_SYS_CLOCK* in_pClock) {
    // The address must fit with its terminator in TBX_D_SMP_COM_TRANS_HOST_SIZE bytes; a longer
    // one is refused, not cut.
    if (in_pServerAddr == nullptr || std::strlen(in_pServerAddr) >= TBX_D_SMP_COM_TRANS_HOST_SIZE) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClient in_pServerAddr error.", 2);
        return nullptr;
    }
    _TBX_S_SMP_COM_TRANS_WORK_DATA* w =
        TBX_F_SMP_COM_TRANS_PR_InitData(in_pServerAddr, in_usServerPort, in_pClock);
    if (w == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClient TBX_F_SMP_COM_TRANS_PR_InitData fail.", 2);
        return nullptr;
    }
    // The callback is written before the worker thread exists, so no lock is needed yet.
    w->pfnRecvData = in_pfnRecvData;
    w->pRecvUser = in_pUser;
    if (TBX_F_SMP_COM_TRANS_PR_StartConnectServer(w, TBX_D_SMP_COM_TRANS_START_BUDGET_MS) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClient TBX_F_SMP_COM_TRANS_PR_ConnectServer fail.",
                              2);
        TBX_F_SMP_COM_TRANS_PR_FreeData(w);
        return nullptr;
    }
    if (TBX_F_SMP_COM_TRANS_PR_StartThread(w) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClient TBX_F_SMP_COM_TRANS_PR_StartThread fail.", 2);
        TBX_F_SMP_COM_TRANS_PR_FreeData(w);
        return nullptr;
    }
    return w;
}

// Unlike StartClient, no connection is made before the thread starts, so a handle comes back even
// when the server cannot be reached yet; iConnectAtStart is set instead.
_TBX_S_SMP_COM_TRANS_WORK_DATA*
TBX_F_SMP_COM_TRANS_StartClientEx(const char* in_pServerAddr, uint16_t in_usServerPort,
                                  TBX_PFN_SMP_COM_TRANS_RECV_DATA in_pfnRecvData, void* in_pUser,
                                  TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY in_pfnStateNotify, void* in_pStateUser,
                                  int in_iAutoReConnect, const _TBX_S_SYS_CLOCK* in_pClock) {
    if (in_pServerAddr == nullptr || std::strlen(in_pServerAddr) >= TBX_D_SMP_COM_TRANS_HOST_SIZE) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClientEx in_pServerAddr error.", 2);
        return nullptr;
    }
    _TBX_S_SMP_COM_TRANS_WORK_DATA* w =
        TBX_F_SMP_COM_TRANS_PR_InitData(in_pServerAddr, in_usServerPort, in_pClock);
    if (w == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClientEx TBX_F_SMP_COM_TRANS_PR_InitData fail.", 2);
        return nullptr;
    }
    w->pfnRecvData = in_pfnRecvData;
    w->pRecvUser = in_pUser;
    w->pfnStateNotify = in_pfnStateNotify;
    w->pStateUser = in_pStateUser;
    w->iAutoReConnect = in_iAutoReConnect;
    w->iConnectAtStart = 1;
    if (TBX_F_SMP_COM_TRANS_PR_StartThread(w) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_StartClientEx TBX_F_SMP_COM_TRANS_PR_StartThread fail.",
                              2);
        TBX_F_SMP_COM_TRANS_PR_FreeData(w);
        return nullptr;
    }
    return w;
}

// The order matters. iStopping is set first so no new caller enters. Then the connection is
// dropped and waiting calls are woken, and the worker is let exit. The drop and wake are repeated
// once more. Only after the last counted caller has left is the record freed, because their guards
// still lock mUsers on the way out.
void TBX_F_SMP_COM_TRANS_StopClient(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient) {
    auto* w = in_hTransClient;
    if (w == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(w->mUsers);
        w->iStopping = 1;
    }
    {
        // Calls still waiting are woken (-2): the record they wait in is about to go.
        StateLock lock(w);
        w->iRunning = 0;
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
        TBX_F_SMP_COM_TRANS_PR_WakeWaitsLocked(w);
    }
    if (w->hThread != nullptr) {
        // Waits at most TBX_D_SMP_COM_TRANS_STOP_WAIT_MS; the handle is cleared whatever the
        // outcome of the wait.
        TBX_F_THREAD_WaitExitThread(w->hThread, TBX_D_SMP_COM_TRANS_STOP_WAIT_MS);
        w->hThread = nullptr;
    }
    {
        // A connect that the worker finished after the first drop is dropped too, and any
        // call that got in on it is woken.
        StateLock lock(w);
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
        TBX_F_SMP_COM_TRANS_PR_WakeWaitsLocked(w);
    }
    {
        std::unique_lock<std::mutex> lock(w->mUsers);
        // Woken callers still read their slot and release their guard after the wakes above, so
        // freeing before iUsers reaches 0 would take the record from under them.
        w->cvUsers.wait(lock, [w] { return w->iUsers == 0; });
    }
    TBX_F_SMP_COM_TRANS_PR_FreeData(w);
}

// Counted as a user, so it gives 0 once the client is stopping. The zero fill keeps the new
// address terminated even when the old one was longer, and the current connection is dropped under
// the same lock.
int TBX_F_SMP_COM_TRANS_SetServerAddr(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                      const char* in_pServerAddr, uint16_t in_usServerPort) {
    auto* w = in_hTransClient;
    if (w == nullptr || in_pServerAddr == nullptr ||
        std::strlen(in_pServerAddr) >= TBX_D_SMP_COM_TRANS_HOST_SIZE) {
        return 0;
    }
    UserGuard guard(w);
    if (!guard.In()) {
        return 0;
    }
    StateLock lock(w);
    std::memset(w->sServerAddr, 0, sizeof(w->sServerAddr));
    std::memcpy(w->sServerAddr, in_pServerAddr, std::strlen(in_pServerAddr));
    w->usServerPort = in_usServerPort;
    TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
    return 1;
}

// Set under the state lock, so a reader holding that lock sees the callback and its user pointer
// as a pair.
int TBX_F_SMP_COM_TRANS_SetStateNotifyCallback(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                               TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY in_pfnStateNotify,
                                               void* in_pStateUser) {
    if (in_hTransClient == nullptr) {
        return 0;
    }
    StateLock lock(in_hTransClient);
    in_hTransClient->pfnStateNotify = in_pfnStateNotify;
    in_hTransClient->pStateUser = in_pStateUser;
    return 1;
}

int TBX_F_SMP_COM_TRANS_SetAutoReconnect(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                         int in_iAutoReConnect) {
    if (in_hTransClient == nullptr) {
        return 0;
    }
    StateLock lock(in_hTransClient);
    in_hTransClient->iAutoReConnect = in_iAutoReConnect;
    return 1;
}

int TBX_F_SMP_COM_TRANS_SetReConnect(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient) {
    if (in_hTransClient == nullptr) {
        return 0;
    }
    StateLock lock(in_hTransClient);
    in_hTransClient->iReConnect = 1;
    return 1;
}

int TBX_F_SMP_COM_TRANS_GetReConnectFlag(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient) {
    if (in_hTransClient == nullptr) {
        return 0;
    }
    StateLock lock(in_hTransClient);
    return in_hTransClient->iReConnect;
}

int TBX_F_SMP_COM_TRANS_CheckConnectState(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient) {
    if (in_hTransClient == nullptr) {
        return 0;
    }
    StateLock lock(in_hTransClient);
    return (in_hTransClient->iSocket >= 0 || in_hTransClient->iState == TBX_D_SMP_COM_TRANS_STATE_CONNECTED)
               ? 1
               : 0;
}

// Returns 0 with the answer copied out, or a TBX_D_SMP_COM_TRANS_CALL_ code. in_iTimeout is passed
// both to the send and to the wait for the answer.
int TBX_F_SMP_COM_TRANS_CallRemoteProcess(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                          uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                          uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                          int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout) {
    auto* w = in_hTransClient;
    if (w == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_CallRemoteProcess in_hTransClient is NULL.", 2);
        return TBX_D_SMP_COM_TRANS_CALL_NULL_HANDLE;
    }
    UserGuard guard(w);
    if (!guard.In()) {
        // A stopping client reports not connected.
        return TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED;
    }
    // A bad body fails before any slot is taken, so there is nothing to undo.
    if (!BodyOk(in_pBody, in_iBodyLen)) {
        return TBX_D_SMP_COM_TRANS_CALL_SEND_FAIL;
    }
    _TBX_S_SMP_COM_TRANS_WAIT_DATA* wait = nullptr;
    uint32_t transId = 0;
    uint32_t extraId = 0;
    {
        StateLock lock(w);
        if (!ConnectedLocked(w)) {
            return TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED;
        }
        // Takes the first free slot; when every slot is in use, the call returns NO_FREE_WAIT.
        for (auto& candidate : w->stWait) {
            if (!candidate.iInUse) {
                wait = &candidate;
                break;
            }
        }
        if (wait == nullptr) {
            TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_CreateTrans no free pos.", 2);
            return TBX_D_SMP_COM_TRANS_CALL_NO_FREE_WAIT;
        }
        // The slot is filled and its event reset while the lock is held, so a signal left from the
        // slot's last use cannot end this wait early.
        TBX_F_SMP_COM_TRANS_PR_NextIds(w, 1, &transId, &extraId);
        wait->iInUse = 1;
        wait->iDone = TBX_D_SMP_COM_TRANS_WAIT_PENDING;
        wait->dwTransId = transId;
        wait->dwExtraId = extraId;
        wait->dwResult = 0;
        wait->iLen = 0;
        TBX_F_THREAD_Event_ResetEvent(wait->hEvent);
    }
    int total = 0;
    unsigned char* packet = BuildRequest(in_dwFuncId, transId, extraId, in_pBody, in_iBodyLen, &total);
    // Sent without the state lock. iInUse keeps the slot reserved, so the pointer stays this
    // call's until FreeWaitLocked.
    const int sent = packet != nullptr && TBX_F_SMP_COM_TRANS_PR_SendData(w, packet, total, in_iTimeout) == 1;
    free(packet);
    if (!sent) {
        StateLock lock(w);
        FreeWaitLocked(wait);
        return TBX_D_SMP_COM_TRANS_CALL_SEND_FAIL;
    }
    // The wait's own result is ignored and the outcome is read from iDone under the lock, so an
    // answer that lands between the timeout and the lock still counts as answered.
    TBX_F_THREAD_Event_Wait(wait->hEvent, in_iTimeout);
    StateLock lock(w);
    int rc;
    switch (wait->iDone) {
    case TBX_D_SMP_COM_TRANS_WAIT_ANSWERED:
        if (out_pdwResult != nullptr) {
            *out_pdwResult = wait->dwResult;
        }
        // dwResult is written before the copy, so it is set even when the copy fails and COPY_FAIL
        // is returned.
        rc = CopyOut(wait->pBuf, wait->iLen, io_ppRecvBuf, io_piRecvBufCap, out_piRecvLen)
                 ? 0
                 : TBX_D_SMP_COM_TRANS_CALL_COPY_FAIL;
        break;
    case TBX_D_SMP_COM_TRANS_WAIT_DROPPED:
        rc = TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED;
        break;
    // A slot still pending after the wait counts as a timeout.
    default:
        rc = TBX_D_SMP_COM_TRANS_CALL_TIMEOUT;
        break;
    }
    // Each outcome after a successful send releases the slot here, under the same lock that read
    // it.
    FreeWaitLocked(wait);
    return rc;
}

// Sends without reserving a slot; NextIds is asked with 0 rather than 1. The ids are handed back
// before sending, so the caller has them even when the send fails and 0 is returned.
int TBX_F_SMP_COM_TRANS_SendRequData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient, uint32_t in_dwFuncId,
                                     const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwTransId,
                                     uint32_t* out_pdwExtraId, int in_iTimeout) {
    auto* w = in_hTransClient;
    if (w == nullptr || !BodyOk(in_pBody, in_iBodyLen)) {
        return 0;
    }
    UserGuard guard(w);
    if (!guard.In()) {
        return 0;
    }
    uint32_t transId = 0;
    uint32_t extraId = 0;
    {
        StateLock lock(w);
        if (!ConnectedLocked(w)) {
            return 0;
        }
        TBX_F_SMP_COM_TRANS_PR_NextIds(w, 0, &transId, &extraId);
    }
    if (out_pdwTransId != nullptr) {
        *out_pdwTransId = transId;
    }
    if (out_pdwExtraId != nullptr) {
        *out_pdwExtraId = extraId;
    }
    int total = 0;
    unsigned char* packet = BuildRequest(in_dwFuncId, transId, extraId, in_pBody, in_iBodyLen, &total);
    const int sent = packet != nullptr && TBX_F_SMP_COM_TRANS_PR_SendData(w, packet, total, in_iTimeout) == 1;
    free(packet);
    return sent ? 1 : 0;
}

// Puts an outer header in front of the caller's bytes, with the magic, the total length and its
// other fields zero, then sends the result. The bound keeps in_iLen plus
// TBX_D_MON_COM_PACKET_OUTER_LEN within int.
int TBX_F_SMP_COM_TRANS_SendPacketData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                       const unsigned char* in_pPacket, int in_iLen, int in_iTimeout) {
    auto* w = in_hTransClient;
    if (w == nullptr || in_pPacket == nullptr || in_iLen <= 0 ||
        in_iLen > INT_MAX - TBX_D_MON_COM_PACKET_OUTER_LEN) {
        return 0;
    }
    UserGuard guard(w);
    if (!guard.In()) {
        return 1;
    }
    const int total = in_iLen + TBX_D_MON_COM_PACKET_OUTER_LEN;
    auto* packet = static_cast<unsigned char*>(malloc(static_cast<size_t>(total)));
    if (packet == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_SendPacketData malloc fail.", 2);
        return 1;
    }
    _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC, static_cast<uint32_t>(total), 0, 0, 0};
    TBX_F_MON_COM_PACKET_WriteOuter(packet, &outer);
    std::memcpy(packet + TBX_D_MON_COM_PACKET_OUTER_LEN, in_pPacket, static_cast<size_t>(in_iLen));
    if (TBX_F_SMP_COM_TRANS_PR_SendData(w, packet, total, in_iTimeout) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_SendPacketData TBX_F_SMP_COM_TRANS_PR_SendData fail.", 2);
    }
    free(packet);
    return 1;
}

void TBX_F_SMP_COM_TRANS_ReleaseDataBuf(unsigned char* in_pBuf) {
    free(in_pBuf);
}

// Needs a period of at least 1 and a callback. Registration goes to PR_AddTimer under
// in_dwTimerId, the id StopTimer passes to PR_DelTimer.
int TBX_F_SMP_COM_TRANS_StartTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient, int in_iPeriod,
                                   uint32_t in_dwTimerId, TBX_PFN_SMP_COM_TRANS_TIMER in_pfnTimer,
                                   void* in_pUser) {
    if (in_hTransClient == nullptr || in_iPeriod < 1 || in_pfnTimer == nullptr) {
        return 0;
    }
    return TBX_F_SMP_COM_TRANS_PR_AddTimer(in_hTransClient, in_iPeriod, in_dwTimerId, in_pfnTimer, in_pUser);
}

int TBX_F_SMP_COM_TRANS_StopTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient, uint32_t in_dwTimerId) {
    if (in_hTransClient == nullptr) {
        return 0;
    }
    return TBX_F_SMP_COM_TRANS_PR_DelTimer(in_hTransClient, in_dwTimerId);
}

// Makes one request on its own connection, without a client. It resolves the address, connects
// with retries, sends, then reads until the answer turns up. Returns 0 or a
// TBX_D_SMP_COM_TRANS_DIRECT_ code.
int TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess(const char* in_pServerAddr, uint16_t in_usServerPort,
                                                uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                                uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                                int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout) {
    if (!TBX_F_SYS_SOCKET_InitSocketLib()) {
        return TBX_D_SMP_COM_TRANS_DIRECT_SOCKET_LIB;
    }
    // From here, every return releases the socket library that was just initialised.
    struct LibRelease {
        ~LibRelease() { TBX_F_SYS_SOCKET_UninitSocketLib(); }
    } libRelease;
    if (!BodyOk(in_pBody, in_iBodyLen)) {
        return TBX_D_SMP_COM_TRANS_DIRECT_SEND;
    }
    // A zero or negative timeout gives a budget of 0. The connect is then tried once with 1 ms,
    // and a failed try returns CONNECT, because the time left is already 0 or less.
    const int budget = in_iTimeout > 0 ? in_iTimeout : 0;
    const int64_t start = TBX_F_THREAD_MonotonicMs();
    char ip[TBX_D_SYS_IPADDR_SIZE] = {0};
    // GetNetIpAddr fills ip from in_pServerAddr; a non-zero result is a failure.
    if (in_pServerAddr == nullptr || TBX_F_SYS_SOCKET_GetNetIpAddr(in_pServerAddr, ip) != 0) {
        return TBX_D_SMP_COM_TRANS_DIRECT_CONNECT;
    }
    int fd = -1;
    for (;;) {
        fd = TBX_F_SYS_SOCKET_Create(0);
        if (fd < 0) {
            return TBX_D_SMP_COM_TRANS_DIRECT_SOCKET;
        }
        TBX_F_SMP_COM_TRANS_PR_SetNoDelay(fd);
        // Each try gets what is left of the budget, at least 1 ms.
        int64_t left = budget - (TBX_F_THREAD_MonotonicMs() - start);
        if (TBX_F_SYS_SOCKET_Connect(fd, ip, in_usServerPort, left > 0 ? static_cast<int>(left) : 1)) {
            break;
        }
        TBX_F_SYS_SOCKET_Close(fd);
        left = budget - (TBX_F_THREAD_MonotonicMs() - start);
        if (left <= 0) {
            return TBX_D_SMP_COM_TRANS_DIRECT_CONNECT;
        }
        // A refused connect returns at once; pace the tries instead of spinning.
        TBX_F_SYS_Sleep(left < TBX_D_SMP_COM_TRANS_CONNECT_CHECK_MS ? static_cast<int>(left)
                                                                    : TBX_D_SMP_COM_TRANS_CONNECT_CHECK_MS);
    }
    // From here, every return closes the socket.
    struct FdClose {
        int fd;
        ~FdClose() { TBX_F_SYS_SOCKET_Close(fd); }
    } fdClose{fd};
    if (!TBX_F_SYS_SOCKET_SetBlockMode(fd, 0)) {
        return TBX_D_SMP_COM_TRANS_DIRECT_NONBLOCK;
    }
    int total = 0;
    // The transaction and extra ids are 0, the same values DirectScan is given when it looks for
    // the answer.
    unsigned char* packet = BuildRequest(in_dwFuncId, 0, 0, in_pBody, in_iBodyLen, &total);
    if (packet == nullptr) {
        return TBX_D_SMP_COM_TRANS_DIRECT_SEND;
    }
    int state = 0;
    // The send gets the whole budget, at least 1 ms, not the part the connect left.
    const int sent =
        TBX_F_SYS_SOCKET_WaitSend(fd, packet, total, &state, nullptr, 0, budget > 0 ? budget : 1);
    free(packet);
    if (!sent) {
        return TBX_D_SMP_COM_TRANS_DIRECT_SEND;
    }
    std::vector<unsigned char> backlog;
    std::vector<unsigned char> body;
    std::vector<std::vector<unsigned char>> echoes;
    unsigned char chunk[TBX_D_SMP_COM_TRANS_RECV_CHUNK];
    // The receive deadline starts after the send, so connect, send and receive times add up beyond
    // in_iTimeout.
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + budget;
    for (;;) {
        const int64_t left = deadline - TBX_F_THREAD_MonotonicMs();
        if (left <= 0) {
            return TBX_D_SMP_COM_TRANS_DIRECT_NO_RESPONSE;
        }
        int n = sizeof(chunk);
        if (!TBX_F_SYS_SOCKET_WaitRecv(fd, chunk, &n, &state, nullptr, 0, static_cast<int>(left))) {
            if (state == 1) {
                continue; // woken without data
            }
            return TBX_D_SMP_COM_TRANS_DIRECT_NO_RESPONSE;
        }
        // Bytes pile up in backlog across reads, so each scan sees everything received so far.
        backlog.insert(backlog.end(), chunk, chunk + n);
        uint32_t result = 0;
        echoes.clear();
        // A scan result below 0 ends the call, and 1 means result and body are set; anything else
        // reads more. The packets in echoes are sent back on the socket, and the list is cleared
        // each round so none goes out twice.
        const int rc =
            TBX_F_SMP_COM_TRANS_PR_DirectScan(&backlog, in_dwFuncId, 0, 0, &result, &body, &echoes);
        for (const auto& echo : echoes) {
            TBX_F_SYS_SOCKET_WaitSend(fd, echo.data(), static_cast<int>(echo.size()), &state, nullptr, 0,
                                      static_cast<int>(left));
        }
        if (rc < 0) {
            return TBX_D_SMP_COM_TRANS_DIRECT_NO_RESPONSE;
        }
        if (rc == 1) {
            // The result is written only after the body has been copied out, so a failed copy
            // leaves *out_pdwResult untouched.
            if (!CopyOut(body.data(), static_cast<int>(body.size()), io_ppRecvBuf, io_piRecvBufCap,
                         out_piRecvLen)) {
                return TBX_D_SMP_COM_TRANS_DIRECT_NO_RESPONSE;
            }
            if (out_pdwResult != nullptr) {
                *out_pdwResult = result;
            }
            return 0;
        }
    }
}
