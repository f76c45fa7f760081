/*
 * Runs the client behind the handle: one record holds the connection, the send backlog, the 512
 * waits and the timers, and one worker thread drives it. Each worker pass closes descriptors
 * dropped since the last pass, handles a first connect or an asked-for reconnect, sends the
 * heartbeat and cuts a silent connection, runs due timers, then polls the socket once to push
 * queued bytes and split received bytes into whole packets. Those packets are answered, handed to
 * a waiting call or passed to the data callback. All shared fields sit under the state mutex, and
 * callbacks are called only outside it. A drop never closes the descriptor at once:
 * DisconnectLocked shuts it down, queues it in vCloseFds and bumps qwConnGen, which callers and
 * the worker compare to notice that the socket they looked at is gone.
 */
#include "TBX_SMP_COM_TRANS_PrWork.h"

#include "TBX_SYS_ByteOrder.h"
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The worker whose thread this is, so StopTimer can tell a call from inside a callback.
thread_local _TBX_S_SMP_COM_TRANS_WORK_DATA* t_pWorker = nullptr;

// Scoped holder of the record's state mutex. Copying is deleted, so one lock is never released
// twice. Every read or write of a shared record field in this file happens inside one of these.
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

// Low 8 bits of a random word; NextIds puts them in the top byte of a transaction id.
uint32_t RandomByte() {
    return TBX_F_SYS_Random32() & 0xFFu;
}

// Bytes of the send backlog not yet handed to the socket: vPending holds the queued bytes, and
// nPendingOff counts those already sent from its front. For example, 3000 queued with 1460 sent
// leaves 1540. Read it only under the state mutex.
size_t PendingLeft(const _TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    return w->vPending.size() - w->nPendingOff;
}

// Takes the state mutex itself, so call it only while not holding a StateLock.
bool Running(_TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    StateLock lock(w);
    return w->iRunning != 0;
}

void SetState(_TBX_S_SMP_COM_TRANS_WORK_DATA* w, int in_iState) {
    StateLock lock(w);
    w->iState = in_iState;
}

// Takes a freshly connected socket into the record.
void InstallSocket(_TBX_S_SMP_COM_TRANS_WORK_DATA* w, int in_iFd) {
    // The reset runs under one lock so that no caller sees the new socket with the old backlog.
    // qwPendFlushed is set equal to qwPendQueued and the all-sent event is set, so the byte
    // counters match an empty backlog. llLastRecv starts the silence count at the moment of
    // connecting. The qwConnGen bump makes anything that sampled the old generation treat its
    // socket as gone.
    StateLock lock(w);
    w->iSocket = in_iFd;
    w->iState = TBX_D_SMP_COM_TRANS_STATE_CONNECTED;
    w->sLocalAddr[0] = '\0';
    w->usLocalPort = 0;
    TBX_F_SYS_SOCKET_GetSocketLocalAddr(in_iFd, w->sLocalAddr, &w->usLocalPort);
    w->vRecv.clear();
    w->vPending.clear();
    w->nPendingOff = 0;
    w->qwPendFlushed = w->qwPendQueued;
    TBX_F_THREAD_Event_SetEvent(w->hAllSentEvent);
    w->llLastRecv = TBX_F_SMP_COM_TRANS_PR_Now(w);
    w->iHasRecv = 1;
    ++w->qwConnGen;
}

// Copies the address under the lock, because SetServerAddr may rewrite it from another thread. The
// lookup then runs without the mutex held. The forced terminator keeps a full-length copy bounded.
bool ResolveHost(_TBX_S_SMP_COM_TRANS_WORK_DATA* w, char* out_sIp, uint16_t* out_pusPort) {
    char host[TBX_D_SMP_COM_TRANS_HOST_SIZE];
    {
        StateLock lock(w);
        std::memcpy(host, w->sServerAddr, sizeof(host));
        *out_pusPort = w->usServerPort;
    }
    host[sizeof(host) - 1] = '\0';
    return TBX_F_SYS_SOCKET_GetNetIpAddr(host, out_sIp) == 0;
}

} // namespace

void TBX_F_SMP_COM_TRANS_PR_SetNoDelay(int in_iSocket) {
    // Requests go out in pieces of 1460 bytes and wait for their answers: without this the
    // last piece of a request waits for the server's delayed acknowledgement.
    int on = 1;
    setsockopt(in_iSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

namespace {

// A non-blocking socket with its connect under way, or -1 (refused at once, or no socket).
int OpenConnecting(const char* in_sIp, uint16_t in_usPort, bool* out_pRefused) {
    *out_pRefused = false;
    // Returns -1 with *out_pRefused false only when no socket could be made. Failing to switch to
    // non-blocking mode or to start the connect also counts as refused, and callers log the two
    // cases differently.
    int fd = TBX_F_SYS_SOCKET_Create(0);
    if (fd < 0) {
        return -1;
    }
    TBX_F_SMP_COM_TRANS_PR_SetNoDelay(fd);
    if (!TBX_F_SYS_SOCKET_SetBlockMode(fd, 0) || !TBX_F_SYS_SOCKET_StartConnect(fd, in_sIp, in_usPort)) {
        TBX_F_SYS_SOCKET_Close(fd);
        *out_pRefused = true;
        return -1;
    }
    return fd;
}

// The caller holds the state mutex. Each send hands over at most one piece and advances both
// nPendingOff and qwPendFlushed, the counter that SendData compares with its mark. EAGAIN leaves
// the rest for a later POLLOUT. Any other failure, including a send of 0 bytes, drops the
// connection, and the drop also empties the backlog. Once nothing is left, the buffer is emptied
// and the all-sent event is set, which wakes the callers blocked in SendData.
void PushPendingLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    while (w->iSocket >= 0 && PendingLeft(w) > 0) {
        size_t piece = PendingLeft(w);
        if (piece > TBX_D_SYS_SOCKET_PIECE_SIZE) {
            piece = TBX_D_SYS_SOCKET_PIECE_SIZE;
        }
        ssize_t n = send(w->iSocket, w->vPending.data() + w->nPendingOff, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            w->nPendingOff += static_cast<size_t>(n);
            w->qwPendFlushed += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_SendPendingData send fail.", 2);
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
        return;
    }
    if (PendingLeft(w) == 0) {
        w->vPending.clear();
        w->nPendingOff = 0;
        TBX_F_THREAD_Event_SetEvent(w->hAllSentEvent);
    }
}

// Swaps the list out under the lock and closes the descriptors outside it. Because a dropped
// descriptor stays open until this runs at the top of the worker's next pass, the number that
// ReceivePass is polling cannot be reused by a new socket in the meantime.
void ClosePendingFds(_TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    std::vector<int> fds;
    {
        StateLock lock(w);
        fds.swap(w->vCloseFds);
    }
    for (int fd : fds) {
        TBX_F_SYS_SOCKET_Close(fd);
    }
}

// Tells the owner about a state change; repeats of the same state are not reported.
void Report(_TBX_S_SMP_COM_TRANS_WORK_DATA* w, int in_iState, int* io_piLastReported) {
    if (*io_piLastReported == in_iState) {
        return;
    }
    *io_piLastReported = in_iState;
    TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY fn;
    void* user;
    {
        StateLock lock(w);
        fn = w->pfnStateNotify;
        user = w->pStateUser;
    }
    if (fn != nullptr) {
        fn(user, in_iState);
    }
}

// Finds the first in-use wait that is still pending and carries the response's transaction and
// extra ids. It copies the body into that slot's growable buffer, stores the result word, marks
// the slot answered and signals the slot's event, all under the lock. The head is read from the
// inner part, past the outer part, and the body starts past the whole head. A response with no
// pending match, such as one for a call that has already given up, is only logged.
void DoRecvTrans(_TBX_S_SMP_COM_TRANS_WORK_DATA* w, const std::vector<unsigned char>& in_packet) {
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    TBX_F_MON_COM_PACKET_ReadComHead(in_packet.data() + TBX_D_MON_COM_PACKET_OUTER_LEN,
                                     static_cast<int>(in_packet.size()) - TBX_D_MON_COM_PACKET_OUTER_LEN,
                                     &head);
    const unsigned char* body = in_packet.data() + TBX_D_MON_COM_PACKET_HEAD_LEN;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    bool found = false;
    bool copyFailed = false;
    {
        StateLock lock(w);
        for (auto& wait : w->stWait) {
            if (!wait.iInUse || wait.iDone != TBX_D_SMP_COM_TRANS_WAIT_PENDING ||
                wait.dwTransId != head.dwTransId || wait.dwExtraId != head.dwExtraId) {
                continue;
            }
            found = true;
            // A reply must carry a body: one without completes nothing, and the call runs
            // into its time-out as servers and callers expect.
            if (bodyLen <= 0 ||
                !TBX_F_MEM_MG_SetDataToBuf(&wait.pBuf, &wait.iCap, &wait.iLen, body, bodyLen)) {
                copyFailed = true;
                break;
            }
            wait.dwResult = head.dwResult;
            wait.iDone = TBX_D_SMP_COM_TRANS_WAIT_ANSWERED;
            TBX_F_THREAD_Event_SetEvent(wait.hEvent);
            break;
        }
    }
    if (!found) {
        TBX_F_LOG_SR_ShowInfo("TBX_F_SMP_COM_TRANS_PR_DoRecvTrans no find.");
    } else if (copyFailed) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_DoRecvTrans TBX_F_MEM_MG_SetDataToBuf fail.", 2);
    }
}

// ClassifyPacket may rewrite the packet: a heartbeat request comes back marked as a response and
// is sent back as it stands. Waited answers go to DoRecvTrans. Everything else goes to the data
// callback, starting past the outer part.
void HandlePacket(_TBX_S_SMP_COM_TRANS_WORK_DATA* w, std::vector<unsigned char>* io_pPacket) {
    switch (TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(io_pPacket)) {
    case TBX_D_SMP_COM_TRANS_PKT_BROKEN:
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_SMP_COM_TRANS_PR_DoTcpRecvPacket TBX_F_MON_COM_PACKET_DecodeRecvPacket fail.", 2);
        return;
    case TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST: {
        // The echo's send result is ignored. If the socket cannot take it at once, SendLocked
        // queues it behind the backlog.
        int pending = 0;
        StateLock lock(w);
        TBX_F_SMP_COM_TRANS_PR_SendLocked(w, io_pPacket->data(), static_cast<int>(io_pPacket->size()),
                                          &pending);
        return;
    }
    case TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_RESPONSE:
        return;
    case TBX_D_SMP_COM_TRANS_PKT_WAIT_RESPONSE:
        DoRecvTrans(w, *io_pPacket);
        return;
    default:
        break;
    }
    TBX_PFN_SMP_COM_TRANS_RECV_DATA fn;
    void* user;
    {
        StateLock lock(w);
        fn = w->pfnRecvData;
        user = w->pRecvUser;
    }
    if (fn != nullptr) {
        fn(user, io_pPacket->data() + TBX_D_MON_COM_PACKET_OUTER_LEN,
           static_cast<int>(io_pPacket->size()) - TBX_D_MON_COM_PACKET_OUTER_LEN);
    }
}

// One pass on a connected socket: wait up to 20 ms, push pending data, read and dispatch.
void ReceivePass(_TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    // The socket, generation and backlog state are sampled under the lock, and the poll then runs
    // without the lock. A caller may drop the connection during the poll, so after it the lock is
    // taken again and both the generation and the descriptor are compared before anything is
    // touched.
    int fd;
    uint64_t gen;
    bool wantWrite;
    {
        StateLock lock(w);
        fd = w->iSocket;
        gen = w->qwConnGen;
        wantWrite = PendingLeft(w) > 0;
    }
    if (fd < 0) {
        return;
    }
    pollfd p{};
    p.fd = fd;
    // POLLOUT is asked for only while a backlog exists. A writable socket would otherwise end the
    // poll at once on every pass.
    p.events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
    int r = poll(&p, 1, TBX_D_SMP_COM_TRANS_POLL_MS);
    if (r == 0 || (r < 0 && errno == EINTR)) {
        return;
    }
    std::vector<std::vector<unsigned char>> packets;
    int broken = 0;
    {
        StateLock lock(w);
        if (w->qwConnGen != gen || w->iSocket != fd) {
            return; // dropped meanwhile
        }
        if (r < 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_DoTcpRecv select fail.", 2);
            TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
            return;
        }
        if (p.revents & POLLOUT) {
            PushPendingLocked(w);
            if (w->iSocket != fd) {
                return;
            }
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            return;
        }
        // At most one chunk is read per pass. A full buffer is drained over several 20 ms passes.
        ssize_t n = recv(fd, w->byRecvChunk, sizeof(w->byRecvChunk), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            TBX_F_LOG_SR_ShowInfo(n == 0 ? "TBX_F_SMP_COM_TRANS_PR_DoTcpRecv peer close."
                                         : "TBX_F_SMP_COM_TRANS_PR_DoTcpRecv recv fail.");
            TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
            return;
        }
        // Splitting happens under the lock because vRecv is shared. The packets are dispatched
        // only after the lock is released. The silence clock restarts only when at least one whole
        // packet was taken, not on partial bytes.
        w->vRecv.insert(w->vRecv.end(), w->byRecvChunk, w->byRecvChunk + n);
        int rc = TBX_F_SMP_COM_TRANS_PR_SplitPackets(&w->vRecv, &packets);
        if (!packets.empty()) {
            w->llLastRecv = TBX_F_SMP_COM_TRANS_PR_Now(w);
            w->iHasRecv = 1;
        }
        broken = rc;
    }
    // The packets that came whole before a broken head are handled first: a waiting call
    // whose answer is among them gets it, not the dropped connection.
    for (auto& packet : packets) {
        HandlePacket(w, &packet);
    }
    // SplitPackets has already emptied the backlog on these two results. The connection is dropped
    // only if it is still the one that was read, since a handler or a caller may have dropped or
    // replaced it while the packets were dispatched.
    if (broken != TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD && broken != TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW) {
        return;
    }
    StateLock lock(w);
    if (broken == TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_DoTcpHisRecvData dwNetHeadFlag error.", 2);
    } else {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_DoTcpHisRecvData iHisRecvDataLen error.", 2);
    }
    if (w->qwConnGen == gen && w->iSocket == fd) {
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
    }
}

// The heartbeat interval is iHeartbeatSeconds in milliseconds, for example 30 s giving 30000. The
// first pass that ever finds a connection only records the time. After that, a heartbeat goes out
// whenever a full interval has passed since the last one. The connection is cut once nothing whole
// has arrived for SILENCE_INTERVALS intervals. A disconnect clears iHasRecv, so the silence test
// waits for the next connect.
void HeartbeatAndSilence(_TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    StateLock lock(w);
    if (w->iState != TBX_D_SMP_COM_TRANS_STATE_CONNECTED || w->iSocket < 0) {
        return;
    }
    const int64_t now = TBX_F_SMP_COM_TRANS_PR_Now(w);
    const int64_t interval = static_cast<int64_t>(w->iHeartbeatSeconds) * 1000;
    if (!w->iHasHeartbeat) {
        w->llLastHeartbeat = now;
        w->iHasHeartbeat = 1;
    } else if (now - w->llLastHeartbeat >= interval) {
        w->llLastHeartbeat = now;
        unsigned char hb[TBX_D_MON_COM_PACKET_HEAD_LEN];
        // The heartbeat is a bare head with no body: the outer total equals the head length, and
        // all ids, the result and the body length are 0. It is written as is, with no coding, and
        // its send result is ignored.
        _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC, TBX_D_MON_COM_PACKET_HEAD_LEN, 0, 0, 0};
        _TBX_S_SMP_COM_PACKET_HEAD head{TBX_D_MON_COM_PACKET_VERSION,
                                        TBX_D_MON_COM_PACKET_REQUEST,
                                        TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC,
                                        0,
                                        0,
                                        0,
                                        0};
        TBX_F_MON_COM_PACKET_WriteHead(hb, &outer, &head);
        int pending = 0;
        TBX_F_SMP_COM_TRANS_PR_SendLocked(w, hb, sizeof(hb), &pending);
    }
    if (w->iSocket >= 0 && w->iHasRecv &&
        now - w->llLastRecv >= interval * TBX_D_SMP_COM_TRANS_SILENCE_INTERVALS) {
        TBX_F_LOG_SR_ShowInfo("心跳超时断开连接.");
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
    }
}

// mTimerRun is held for the whole pass, callbacks included. That is what lets DelTimer, called
// from another thread, wait until no callback runs. A pass happens at most once per clock second:
// with the last pass at 12999 ms, a time of 13001 ms starts a new pass, but 13500 ms after a pass
// at 13001 ms does not. A timer with period 5 is due once 5000 ms have passed since its llLastRun.
// llLastRun is reset when the timer is picked, so the period counts from selection, not from the
// callback's end.
void RunTimers(_TBX_S_SMP_COM_TRANS_WORK_DATA* w) {
    struct Due {
        int iSlot;
        uint32_t dwId;
        TBX_PFN_SMP_COM_TRANS_TIMER pfn;
        void* pUser;
    };
    std::lock_guard<std::mutex> run(w->mTimerRun);
    std::vector<Due> due;
    {
        StateLock lock(w);
        const int64_t now = TBX_F_SMP_COM_TRANS_PR_Now(w);
        // Once per second of the clock.
        if (now / 1000 == w->llLastTimerPass / 1000) {
            return;
        }
        w->llLastTimerPass = now;
        for (int i = 0; i < TBX_D_SMP_COM_TRANS_MAX_TIMER; ++i) {
            auto& t = w->stTimer[i];
            if (t.iInUse && now - t.llLastRun >= static_cast<int64_t>(t.iPeriod) * 1000) {
                t.llLastRun = now;
                due.push_back({i, t.dwTimerId, t.pfnTimer, t.pUser});
            }
        }
    }
    for (const auto& d : due) {
        {
            // A timer stopped by an earlier callback of this pass is not called.
            StateLock lock(w);
            const auto& t = w->stTimer[d.iSlot];
            // Comparing the id, the callback and the user pointer, not just iInUse, also skips a
            // slot that was freed and refilled by a different timer during this pass.
            if (!t.iInUse || t.dwTimerId != d.dwId || t.pfnTimer != d.pfn || t.pUser != d.pUser) {
                continue;
            }
        }
        if (d.pfn != nullptr) {
            d.pfn(d.dwId, d.pUser);
        }
    }
}

// wasConnected remembers whether the previous pass saw a connection. A drop made anywhere, whether
// by a caller, the silence cut or a read error, is therefore reported as 0 exactly once.
// lastReported starts at 1 when the record was already connected before the thread started, so
// that connection is not reported again.
void WorkerMain(void* in_pArg) {
    auto* w = static_cast<_TBX_S_SMP_COM_TRANS_WORK_DATA*>(in_pArg);
    t_pWorker = w;
    int lastReported = -1;
    bool wasConnected;
    {
        StateLock lock(w);
        wasConnected = w->iState == TBX_D_SMP_COM_TRANS_STATE_CONNECTED;
        if (wasConnected) {
            lastReported = 1;
        }
    }
    while (Running(w)) {
        ClosePendingFds(w);

        // The first-connect request is handled once, before anything else, with the full connect
        // budget. On failure the state is left idle and 0 is reported; a later pass then retries
        // only if auto-reconnect is on.
        if (w->iConnectAtStart) {
            w->iConnectAtStart = 0;
            {
                StateLock lock(w);
                w->iState = TBX_D_SMP_COM_TRANS_STATE_CONNECTING;
                w->llLastConnect = TBX_F_SMP_COM_TRANS_PR_Now(w);
                w->iHasConnect = 1;
            }
            const bool ok =
                TBX_F_SMP_COM_TRANS_PR_ConnectServer(w, TBX_D_SMP_COM_TRANS_CONNECT_BUDGET_MS) == 1;
            if (!ok) {
                SetState(w, TBX_D_SMP_COM_TRANS_STATE_IDLE);
            }
            Report(w, ok ? 1 : 0, &lastReported);
            wasConnected = ok;
            continue;
        }

        HeartbeatAndSilence(w);
        RunTimers(w);

        bool reconnect = false;
        {
            StateLock lock(w);
            // The request flag is taken and the connection dropped under one lock, so a request
            // made after this point is kept for the next pass. A failed reconnect sleeps before
            // the next pass and is not retried here unless auto-reconnect is on.
            if (w->iReConnect) {
                w->iReConnect = 0;
                reconnect = true;
                TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
            }
        }
        if (reconnect) {
            TBX_F_LOG_SR_ShowInfo("开始重连.");
            Report(w, 0, &lastReported);
            {
                StateLock lock(w);
                w->iState = TBX_D_SMP_COM_TRANS_STATE_CONNECTING;
                w->llLastConnect = TBX_F_SMP_COM_TRANS_PR_Now(w);
                w->iHasConnect = 1;
            }
            ClosePendingFds(w);
            const bool ok =
                TBX_F_SMP_COM_TRANS_PR_ConnectServer(w, TBX_D_SMP_COM_TRANS_CONNECT_BUDGET_MS) == 1;
            if (ok) {
                Report(w, 1, &lastReported);
            } else {
                SetState(w, TBX_D_SMP_COM_TRANS_STATE_IDLE);
                TBX_F_SYS_Sleep(TBX_D_SMP_COM_TRANS_IDLE_MS);
            }
            wasConnected = ok;
            continue;
        }

        bool connected;
        bool autoReconnect;
        bool tryNow = false;
        {
            StateLock lock(w);
            connected = w->iSocket >= 0 && w->iState == TBX_D_SMP_COM_TRANS_STATE_CONNECTED;
            autoReconnect = w->iAutoReConnect != 0;
            if (!connected && autoReconnect) {
                const int64_t now = TBX_F_SMP_COM_TRANS_PR_Now(w);
                // An automatic try starts only when no connect was ever started, or when the last
                // one started more than RECONNECT_GAP_MS ago. llLastConnect is stamped before the
                // attempt, so the gap counts from the start of each try. The state is set to
                // connecting in the same lock, so others see the attempt at once.
                if (!w->iHasConnect || now - w->llLastConnect > TBX_D_SMP_COM_TRANS_RECONNECT_GAP_MS) {
                    tryNow = true;
                    w->iState = TBX_D_SMP_COM_TRANS_STATE_CONNECTING;
                    w->llLastConnect = now;
                    w->iHasConnect = 1;
                }
            }
        }
        if (connected) {
            wasConnected = true;
            ReceivePass(w);
            continue;
        }
        if (wasConnected) {
            Report(w, 0, &lastReported);
            wasConnected = false;
        }
        if (tryNow) {
            TBX_F_LOG_SR_ShowInfo("开始自动重连.");
            if (TBX_F_SMP_COM_TRANS_PR_ConnectServer(w, TBX_D_SMP_COM_TRANS_CONNECT_BUDGET_MS) == 1) {
                Report(w, 1, &lastReported);
                wasConnected = true;
                ReceivePass(w);
                continue;
            }
            SetState(w, TBX_D_SMP_COM_TRANS_STATE_IDLE);
        }
        // Sleeping while there is no connection keeps the loop from spinning.
        TBX_F_SYS_Sleep(TBX_D_SMP_COM_TRANS_IDLE_MS);
    }
    t_pWorker = nullptr;
}

} // namespace

// Reads the clock copied into the record at InitData. Every interval of the client is measured
// with it, except the send wait in SendData.
int64_t TBX_F_SMP_COM_TRANS_PR_Now(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) {
    return TBX_F_SYS_CLOCK_NowMs(&in_pWork->tClock);
}

// Results for a buffer that starts at a packet boundary. Fewer bytes than the outer part means
// more is needed. A wrong magic or a total shorter than the head is a bad head. A total above the
// backlog limit is an overflow, decided before the packet is whole. Otherwise the packet is whole
// once the bytes reach the total, and its length is returned. The two failure results are the
// negative ones, since the callers test rc < 0.
int TBX_F_SMP_COM_TRANS_PR_CheckPacket(const unsigned char* in_pData, int in_iLen, int* out_piPacketLen) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    if (TBX_F_MON_COM_PACKET_ReadOuter(in_pData, in_iLen, &outer) == 0) {
        return TBX_D_SMP_COM_TRANS_TAKE_MORE;
    }
    if (outer.dwMagic != TBX_D_MON_COM_PACKET_MAGIC) {
        return TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD;
    }
    // A total below the head could never be taken off the backlog.
    const uint32_t total = outer.dwTotalLen;
    if (total < TBX_D_MON_COM_PACKET_HEAD_LEN) {
        return TBX_D_SMP_COM_TRANS_TAKE_BAD_HEAD;
    }
    // A packet larger than the backlog may grow would otherwise slip through whenever its
    // last piece arrives in the same read that passes the limit.
    if (total > TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG) {
        return TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW;
    }
    if (total <= static_cast<uint32_t>(in_iLen)) {
        if (out_piPacketLen != nullptr) {
            *out_piPacketLen = static_cast<int>(total);
        }
        return TBX_D_SMP_COM_TRANS_TAKE_PACKET;
    }
    if (in_iLen > TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG) {
        return TBX_D_SMP_COM_TRANS_TAKE_OVERFLOW;
    }
    return TBX_D_SMP_COM_TRANS_TAKE_MORE;
}

// Walks the backlog from its front and copies each whole packet into a vector of its own. It stops
// at the first partial or broken one. For example, 100 bytes holding a 40-byte packet followed by
// the first 60 bytes of a 200-byte packet yield one packet, with 60 bytes kept. On a broken head
// or an overflow the whole backlog is emptied and the error returned, while packets already taken
// stay in out_pPackets. The length passed to CheckPacket is clamped to INT_MAX because it takes an
// int.
int TBX_F_SMP_COM_TRANS_PR_SplitPackets(std::vector<unsigned char>* io_pBacklog,
                                        std::vector<std::vector<unsigned char>>* out_pPackets) {
    size_t off = 0;
    int rc = TBX_D_SMP_COM_TRANS_TAKE_MORE;
    const size_t size = io_pBacklog->size();
    while (off < size) {
        const size_t left = size - off;
        const int len = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        int packetLen = 0;
        rc = TBX_F_SMP_COM_TRANS_PR_CheckPacket(io_pBacklog->data() + off, len, &packetLen);
        if (rc != TBX_D_SMP_COM_TRANS_TAKE_PACKET) {
            break;
        }
        out_pPackets->emplace_back(io_pBacklog->begin() + static_cast<std::ptrdiff_t>(off),
                                   io_pBacklog->begin() + static_cast<std::ptrdiff_t>(off + packetLen));
        off += static_cast<size_t>(packetLen);
        rc = TBX_D_SMP_COM_TRANS_TAKE_MORE;
    }
    if (rc < 0) {
        io_pBacklog->clear();
        return rc;
    }
    io_pBacklog->erase(io_pBacklog->begin(), io_pBacklog->begin() + static_cast<std::ptrdiff_t>(off));
    return TBX_D_SMP_COM_TRANS_TAKE_MORE;
}

// A packet over INT_MAX bytes, or one that DecodeRecvPacket does not accept with 1, is broken. A
// heartbeat request is turned into its response by writing the response value at byte 18, ready to
// be sent back. Only a response whose transaction id has the wait bit counts as a waited answer. A
// response to SendRequData has that bit clear (see NextIds), so it falls through to the data
// callback along with pushed packets and server requests.
int TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(std::vector<unsigned char>* io_pPacket) {
    if (io_pPacket->size() > static_cast<size_t>(INT_MAX)) {
        return TBX_D_SMP_COM_TRANS_PKT_BROKEN;
    }
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(io_pPacket->data(), static_cast<int>(io_pPacket->size()),
                                              nullptr, &head) != 1) {
        return TBX_D_SMP_COM_TRANS_PKT_BROKEN;
    }
    if (head.dwFunctionId == TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC) {
        if (head.wDirection == TBX_D_MON_COM_PACKET_REQUEST) {
            tbxbo::Put16(io_pPacket->data() + 18, TBX_D_MON_COM_PACKET_RESPONSE);
            return TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST;
        }
        return TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_RESPONSE;
    }
    if (head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE &&
        (head.dwTransId & TBX_D_SMP_COM_TRANS_WAIT_BIT) != 0) {
        return TBX_D_SMP_COM_TRANS_PKT_WAIT_RESPONSE;
    }
    return TBX_D_SMP_COM_TRANS_PKT_OTHER;
}

// Returns 1 when the matching answer was found; the backlog is then trimmed through that packet,
// and the result and body are copied out. Returns 0 when more bytes are needed, with the packets
// already scanned removed. Returns -1 on broken framing or on a body length larger than the
// packet. Heartbeat requests are copied into out_pEchoes, marked as responses, for the caller to
// send. Every other packet, including a match with an empty body, is dropped.
int TBX_F_SMP_COM_TRANS_PR_DirectScan(std::vector<unsigned char>* io_pBacklog, uint32_t in_dwFuncId,
                                      uint32_t in_dwTransId, uint32_t in_dwExtraId, uint32_t* out_pdwResult,
                                      std::vector<unsigned char>* out_pBody,
                                      std::vector<std::vector<unsigned char>>* out_pEchoes) {
    size_t off = 0;
    const size_t size = io_pBacklog->size();
    while (off < size) {
        const size_t left = size - off;
        const int len = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        const unsigned char* p = io_pBacklog->data() + off;
        int packetLen = 0;
        const int rc = TBX_F_SMP_COM_TRANS_PR_CheckPacket(p, len, &packetLen);
        if (rc < 0) {
            return -1;
        }
        if (rc == TBX_D_SMP_COM_TRANS_TAKE_MORE) {
            break;
        }
        // Taken as received: the one-shot call does not decode.
        _TBX_S_MON_COM_PACKET_OUTER outer{};
        _TBX_S_SMP_COM_PACKET_HEAD head{};
        TBX_F_MON_COM_PACKET_ReadHead(p, packetLen, &outer, &head);
        if (head.dwBodyLen > static_cast<uint32_t>(packetLen - TBX_D_MON_COM_PACKET_HEAD_LEN)) {
            return -1;
        }
        if (head.dwFunctionId == TBX_D_SMP_COM_TRANS_HEARTBEAT_FUNC &&
            head.wDirection == TBX_D_MON_COM_PACKET_REQUEST) {
            if (out_pEchoes != nullptr) {
                out_pEchoes->emplace_back(p, p + packetLen);
                tbxbo::Put16(out_pEchoes->back().data() + 18, TBX_D_MON_COM_PACKET_RESPONSE);
            }
        } else if (head.dwFunctionId == in_dwFuncId && head.dwTransId == in_dwTransId &&
                   head.dwExtraId == in_dwExtraId && head.dwBodyLen > 0) {
            // Only a packet with at least one body byte answers; an empty one is dropped
            // like any other packet.
            if (out_pdwResult != nullptr) {
                *out_pdwResult = head.dwResult;
            }
            if (out_pBody != nullptr) {
                out_pBody->assign(p + TBX_D_MON_COM_PACKET_HEAD_LEN,
                                  p + TBX_D_MON_COM_PACKET_HEAD_LEN + head.dwBodyLen);
            }
            io_pBacklog->erase(io_pBacklog->begin(),
                               io_pBacklog->begin() + static_cast<std::ptrdiff_t>(off + packetLen));
            return 1;
        }
        off += static_cast<size_t>(packetLen);
    }
    io_pBacklog->erase(io_pBacklog->begin(), io_pBacklog->begin() + static_cast<std::ptrdiff_t>(off));
    return 0;
}

_TBX_S_SMP_COM_TRANS_WORK_DATA* TBX_F_SMP_COM_TRANS_PR_InitData(const char* in_pServerAddr,
                                                                uint16_t in_usServerPort,
                                                                const _TBX_S_SYS_CLOCK* in_pClock) {
    // Any failed creation falls through to FreeData, which releases whatever was made. snprintf
    // cuts a longer host to the field's size. llLastTimerPass starts at now, so the first timer
    // pass comes in the next clock second.
    auto* w = new (std::nothrow) _TBX_S_SMP_COM_TRANS_WORK_DATA();
    if (w == nullptr) {
        return nullptr;
    }
    std::snprintf(w->sServerAddr, sizeof(w->sServerAddr), "%s", in_pServerAddr);
    w->usServerPort = in_usServerPort;
    w->iSocket = -1;
    w->iHeartbeatSeconds = TBX_D_SMP_COM_TRANS_HEARTBEAT_SECONDS;
    if (in_pClock != nullptr) {
        w->tClock = *in_pClock;
    }
    w->hStateMutex = TBX_F_THREAD_Mutex_Create();
    w->hSendMutex = TBX_F_THREAD_Mutex_Create();
    w->hAllSentEvent = TBX_F_THREAD_Event_Create(1, 1);
    bool ok = w->hStateMutex != nullptr && w->hSendMutex != nullptr && w->hAllSentEvent != nullptr;
    for (auto& wait : w->stWait) {
        if (!ok) {
            break;
        }
        wait.hEvent = TBX_F_THREAD_Event_Create(1, 0);
        ok = wait.hEvent != nullptr;
    }
    if (!ok) {
        TBX_F_SMP_COM_TRANS_PR_FreeData(w);
        return nullptr;
    }
    try {
        w->vRecv.reserve(TBX_D_SMP_COM_TRANS_RECV_CHUNK);
    } catch (...) {
        TBX_F_SMP_COM_TRANS_PR_FreeData(w);
        return nullptr;
    }
    w->llLastTimerPass = TBX_F_SMP_COM_TRANS_PR_Now(w);
    return w;
}

// The record must not be in use by any thread when this runs. It closes the live socket and every
// queued descriptor, destroys each wait's event and frees its buffer with free, then destroys the
// shared event and both mutexes.
void TBX_F_SMP_COM_TRANS_PR_FreeData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) {
    if (in_pWork == nullptr) {
        return;
    }
    if (in_pWork->iSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(in_pWork->iSocket);
    }
    for (int fd : in_pWork->vCloseFds) {
        TBX_F_SYS_SOCKET_Close(fd);
    }
    for (auto& wait : in_pWork->stWait) {
        TBX_F_THREAD_Event_Destroy(wait.hEvent);
        free(wait.pBuf);
    }
    TBX_F_THREAD_Event_Destroy(in_pWork->hAllSentEvent);
    TBX_F_THREAD_Mutex_Destroy(in_pWork->hSendMutex);
    TBX_F_THREAD_Mutex_Destroy(in_pWork->hStateMutex);
    delete in_pWork;
}

// iRunning is set before the thread exists, so the worker's first Running check passes. It is
// cleared again if the thread cannot be created, and 0 is returned.
int TBX_F_SMP_COM_TRANS_PR_StartThread(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) {
    {
        StateLock lock(in_pWork);
        in_pWork->iRunning = 1;
    }
    in_pWork->hThread = TBX_F_THREAD_CreateThread(WorkerMain, in_pWork);
    if (in_pWork->hThread == nullptr) {
        StateLock lock(in_pWork);
        in_pWork->iRunning = 0;
        return 0;
    }
    return 1;
}

// Makes a fresh socket for each try and waits wait ms on it. Result 0 means connected, 2 means
// refused, which ends at once, and anything else counts as a timeout. With a 15000 ms budget: try
// 4000 (budget 11000, next 6000), try 6000 (budget 5000, next 8000), try 8000, after which 8000 ≥
// 5000 ends it. So up to 18000 ms are spent waiting, and the last try may run past the budget.
int TBX_F_SMP_COM_TRANS_PR_StartConnectServer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iBudgetMs) {
    {
        StateLock lock(in_pWork);
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(in_pWork);
    }
    ClosePendingFds(in_pWork);
    char ip[TBX_D_SYS_IPADDR_SIZE] = {0};
    uint16_t port = 0;
    if (!ResolveHost(in_pWork, ip, &port)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_StartConnectServer TBX_F_SYS_SOCKET_GetNetIpAddr fail.",
                              2);
        return 0;
    }
    int budget = in_iBudgetMs;
    int wait = 4000;
    for (;;) {
        bool refused = false;
        int fd = OpenConnecting(ip, port, &refused);
        if (fd < 0) {
            if (refused) {
                TBX_F_LOG_SR_ShowInfo("连接失败.");
            } else {
                TBX_F_LOG_SR_WriteLog(
                    "TBX_F_SMP_COM_TRANS_PR_StartConnectServer TBX_F_SYS_SOCKET_Create fail.", 2);
            }
            return 0;
        }
        const int r = TBX_F_SYS_SOCKET_CheckConnectResult(fd, wait);
        if (r == 0) {
            TBX_F_LOG_SR_ShowInfo("连接成功.");
            InstallSocket(in_pWork, fd);
            return 1;
        }
        TBX_F_SYS_SOCKET_Close(fd);
        if (r == 2) {
            TBX_F_LOG_SR_ShowInfo("连接失败.");
            return 0;
        }
        if (wait >= budget) {
            TBX_F_LOG_SR_ShowInfo("连接超时.");
            return 0;
        }
        TBX_F_LOG_SR_ShowInfo("连接超时，重连.......................");
        budget -= wait;
        wait += 2000;
    }
}

// With a socket already open it only marks the state connected and returns 1. Otherwise one socket
// is checked in slices of CONNECT_CHECK_MS. It gives up on refusal, on the client being stopped
// (so a stop does not wait out the budget), or once the budget, measured on the client's clock, is
// spent.
int TBX_F_SMP_COM_TRANS_PR_ConnectServer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iBudgetMs) {
    // Only the worker (or the start-up before it) connects, so the slow part runs without
    // the state mutex and callers are never held up by it.
    {
        StateLock lock(in_pWork);
        if (in_pWork->iSocket >= 0) {
            TBX_F_LOG_SR_ShowInfo("原已连接.");
            in_pWork->iState = TBX_D_SMP_COM_TRANS_STATE_CONNECTED;
            return 1;
        }
    }
    char ip[TBX_D_SYS_IPADDR_SIZE] = {0};
    uint16_t port = 0;
    if (!ResolveHost(in_pWork, ip, &port)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_ConnectServer TBX_F_SYS_SOCKET_GetNetIpAddr fail.", 2);
        return 0;
    }
    bool refused = false;
    int fd = OpenConnecting(ip, port, &refused);
    if (fd < 0) {
        if (refused) {
            TBX_F_LOG_SR_ShowInfo("连接失败.");
        } else {
            TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_ConnectServer TBX_F_SYS_SOCKET_Create fail.", 2);
        }
        return 0;
    }
    const int64_t start = TBX_F_SMP_COM_TRANS_PR_Now(in_pWork);
    for (;;) {
        const int r = TBX_F_SYS_SOCKET_CheckConnectResult(fd, TBX_D_SMP_COM_TRANS_CONNECT_CHECK_MS);
        if (r == 0) {
            TBX_F_LOG_SR_ShowInfo("连接成功.");
            InstallSocket(in_pWork, fd);
            return 1;
        }
        if (r == 2) {
            TBX_F_LOG_SR_ShowInfo("连接失败.");
            break;
        }
        if (!Running(in_pWork)) {
            TBX_F_LOG_SR_ShowInfo("连接退出.");
            break;
        }
        if (TBX_F_SMP_COM_TRANS_PR_Now(in_pWork) - start >= in_iBudgetMs) {
            TBX_F_LOG_SR_ShowInfo("连接超时.");
            break;
        }
    }
    TBX_F_SYS_SOCKET_Close(fd);
    return 0;
}

// The caller holds the state mutex. Clearing the backlog and setting qwPendFlushed to qwPendQueued
// keeps the byte counters consistent. Setting the all-sent event wakes any SendData waiter, which
// then sees the new qwConnGen and returns 0. The state goes to idle, and the generation bump tells
// every sampler that its socket is gone.
void TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) {
    auto* w = in_pWork;
    if (w->iSocket >= 0) {
        TBX_F_LOG_SR_ShowInfo("断开连接.");
        // Shut down now; the worker closes the descriptor on its next pass.
        shutdown(w->iSocket, SHUT_RDWR);
        w->vCloseFds.push_back(w->iSocket);
        w->iSocket = -1;
    }
    w->vRecv.clear();
    w->vPending.clear();
    w->nPendingOff = 0;
    w->qwPendFlushed = w->qwPendQueued;
    TBX_F_THREAD_Event_SetEvent(w->hAllSentEvent);
    w->iHasRecv = 0;
    w->llLastRecv = 0;
    w->iState = TBX_D_SMP_COM_TRANS_STATE_IDLE;
    ++w->qwConnGen;
    // Calls already waiting are left to their own time-out (251): that is the result
    // callers read for a request that went out and was never answered.
}

// Marks every pending wait as dropped and signals it, so its call returns at once with dropped
// instead of waiting for an answer. Waits that are already answered keep their result.
void TBX_F_SMP_COM_TRANS_PR_WakeWaitsLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork) {
    for (auto& wait : in_pWork->stWait) {
        if (wait.iInUse && wait.iDone == TBX_D_SMP_COM_TRANS_WAIT_PENDING) {
            wait.iDone = TBX_D_SMP_COM_TRANS_WAIT_DROPPED;
            TBX_F_THREAD_Event_SetEvent(wait.hEvent);
        }
    }
}

// The caller holds the state mutex. If a backlog exists, the whole message is appended behind it
// and nothing is sent directly, which keeps bytes in order. A backlog already over
// MAX_SEND_BACKLOG drops the connection instead. Otherwise the data goes out in non-blocking
// pieces; on EAGAIN the unsent tail becomes the backlog. For example, 5000 bytes of which 2920 are
// taken leaves 2080 queued and adds 2080 to qwPendQueued. Returns 1 when the data was sent or
// queued, and *out_piPending is 1 when any of it is still queued.
int TBX_F_SMP_COM_TRANS_PR_SendLocked(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, const unsigned char* in_pData,
                                      int in_iLen, int* out_piPending) {
    auto* w = in_pWork;
    *out_piPending = 0;
    if (w->iSocket < 0 || in_pData == nullptr || in_iLen <= 0) {
        return 0;
    }
    if (PendingLeft(w) > 0) {
        if (PendingLeft(w) > TBX_D_SMP_COM_TRANS_MAX_SEND_BACKLOG) {
            TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_SendData iSendDataLen error.", 2);
            TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
            return 0;
        }
        w->vPending.insert(w->vPending.end(), in_pData, in_pData + in_iLen);
        w->qwPendQueued += static_cast<uint64_t>(in_iLen);
        *out_piPending = 1;
        return 1;
    }
    int sent = 0;
    while (sent < in_iLen) {
        int piece = in_iLen - sent;
        if (piece > TBX_D_SYS_SOCKET_PIECE_SIZE) {
            piece = TBX_D_SYS_SOCKET_PIECE_SIZE;
        }
        ssize_t n =
            send(w->iSocket, in_pData + sent, static_cast<size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_SendData send fail.", 2);
        TBX_F_SMP_COM_TRANS_PR_DisconnectLocked(w);
        return 0;
    }
    if (sent < in_iLen) {
        w->vPending.assign(in_pData + sent, in_pData + in_iLen);
        w->nPendingOff = 0;
        w->qwPendQueued += static_cast<uint64_t>(in_iLen - sent);
        TBX_F_THREAD_Event_ResetEvent(w->hAllSentEvent);
        *out_piPending = 1;
    }
    return 1;
}

// hSendMutex is taken before the state mutex. The mark is qwPendQueued right after queuing, so it
// counts every byte ever queued up to the end of this message. The send is done once qwPendFlushed
// reaches it: with 10000 bytes queued before and 2080 added, the mark is 12080. The wait uses the
// thread library's monotonic clock, not the client clock, and rechecks at least every POLL_MS. A
// timeout of 0 or less fails at the first check if bytes are still queued.
int TBX_F_SMP_COM_TRANS_PR_SendData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, const unsigned char* in_pData,
                                    int in_iLen, int in_iTimeout) {
    auto* w = in_pWork;
    int pending = 0;
    int ok;
    uint64_t gen;
    uint64_t mark = 0;
    TBX_F_THREAD_Mutex_Lock(w->hSendMutex);
    {
        StateLock lock(w);
        gen = w->qwConnGen;
        ok = TBX_F_SMP_COM_TRANS_PR_SendLocked(w, in_pData, in_iLen, &pending);
        mark = w->qwPendQueued;
    }
    TBX_F_THREAD_Mutex_Unlock(w->hSendMutex);
    if (!ok) {
        return 0;
    }
    if (!pending) {
        return 1;
    }
    // Wait for the worker to push our bytes out (or for the connection to go).
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + (in_iTimeout > 0 ? in_iTimeout : 0);
    for (;;) {
        {
            StateLock lock(w);
            if (w->qwConnGen != gen || w->iSocket < 0) {
                return 0;
            }
            if (w->qwPendFlushed >= mark) {
                return 1;
            }
        }
        const int64_t left = deadline - TBX_F_THREAD_MonotonicMs();
        if (left <= 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_SendData wait send timeout.", 2);
            return 0;
        }
        TBX_F_THREAD_Event_Wait(w->hAllSentEvent, left < TBX_D_SMP_COM_TRANS_POLL_MS
                                                      ? static_cast<int>(left)
                                                      : TBX_D_SMP_COM_TRANS_POLL_MS);
    }
}

// The low 24 bits come from a counter that advances by one per call and wraps. A waited request
// gets a random top byte plus the wait bit; any other request keeps only 7 random bits in its top
// byte. For example, counter 0x000123 with random 0xDA gives 0x5A000123 for an unwaited request.
// The extra id is a separate full 32-bit counter.
void TBX_F_SMP_COM_TRANS_PR_NextIds(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iWaiting,
                                    uint32_t* out_pdwTransId, uint32_t* out_pdwExtraId) {
    const uint32_t rnd = RandomByte();
    const uint32_t counter = in_pWork->dwTransCounter & 0xFFFFFFu;
    if (in_iWaiting) {
        *out_pdwTransId = counter | (rnd << 24) | TBX_D_SMP_COM_TRANS_WAIT_BIT;
    } else {
        *out_pdwTransId = ((rnd & 0x7Fu) << 24) | counter;
    }
    *out_pdwExtraId = in_pWork->dwExtraCounter;
    ++in_pWork->dwTransCounter;
    ++in_pWork->dwExtraCounter;
}

// Takes the first free slot. llLastRun starts at now, so the first call comes one period later, at
// the first per-second pass after that.
int TBX_F_SMP_COM_TRANS_PR_AddTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, int in_iPeriod,
                                    uint32_t in_dwTimerId, TBX_PFN_SMP_COM_TRANS_TIMER in_pfnTimer,
                                    void* in_pUser) {
    StateLock lock(in_pWork);
    for (auto& t : in_pWork->stTimer) {
        if (t.iInUse) {
            continue;
        }
        t.iInUse = 1;
        t.dwTimerId = in_dwTimerId;
        t.pfnTimer = in_pfnTimer;
        t.pUser = in_pUser;
        t.iPeriod = in_iPeriod;
        t.llLastRun = TBX_F_SMP_COM_TRANS_PR_Now(in_pWork);
        return 1;
    }
    TBX_F_LOG_SR_WriteLog("TBX_F_SMP_COM_TRANS_PR_AddTimer no free pos.", 2);
    return 0;
}

// The cleared slot is value-initialized, so a pass in progress sees iInUse 0 when it rechecks the
// slot. Only the first slot with the id is freed. Locks are taken in the same order as RunTimers
// takes them: mTimerRun first, then the state mutex.
int TBX_F_SMP_COM_TRANS_PR_DelTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_pWork, uint32_t in_dwTimerId) {
    // From another thread, wait until no timer callback runs; from a callback on the
    // worker itself, the pass checks each timer again before calling it.
    std::unique_lock<std::mutex> run(in_pWork->mTimerRun, std::defer_lock);
    if (t_pWorker != in_pWork) {
        run.lock();
    }
    StateLock lock(in_pWork);
    for (auto& t : in_pWork->stTimer) {
        if (t.iInUse && t.dwTimerId == in_dwTimerId) {
            t = _TBX_S_SMP_COM_TRANS_TIMER_DATA{};
            return 1;
        }
    }
    return 0;
}
