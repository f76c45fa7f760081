/*
 * Serves log lines to local TCP clients. A worker thread, looping while iRunning is set, accepts
 * waiting connections into a fixed table of slots, takes one queued line at a time and sends it to
 * every client. Every 5 s it drops clients that have closed. The log service feeds the queue
 * through PutListenLine; only the worker touches the client table, and Release only after the
 * worker has stopped. Start builds the queue, the loopback listener and the thread in that order
 * and releases everything on any failure.
 */
#include "TBX_LOG_Work.h"

#include "TBX_MEM_Manager.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

struct _TBX_S_LOG_LISTEN_DATA {
    std::atomic<int> iRunning{0};
    int iListenSocket = -1;
    int iPort = 0;
    void* hLineQueue = nullptr;
    void* hThread = nullptr;
    // Parallel arrays: a slot counts only while iClientInUse is set, and its descriptor is -1 when
    // free.
    int iClientInUse[TBX_D_LOG_LISTEN_MAX_CLIENTS] = {};
    int iClientSocket[TBX_D_LOG_LISTEN_MAX_CLIENTS] = {};
    int64_t llLastCheckMs = 0;
    unsigned char* pSendBuf = nullptr;
    int iSendCap = 0;
};

namespace {

constexpr int kCheckIntervalMs = 5000;
constexpr int kSendTimeoutMs = 2000;

void TBX_F_LOG_SR_DelTcpConnect(_TBX_S_LOG_LISTEN_DATA* p, int slot) {
    TBX_F_SYS_SOCKET_Close(p->iClientSocket[slot]);
    p->iClientSocket[slot] = -1;
    p->iClientInUse[slot] = 0;
}

void TBX_F_LOG_SR_AddTcpConnect(_TBX_S_LOG_LISTEN_DATA* p) {
    int fd = TBX_F_SYS_SOCKET_Accept(p->iListenSocket, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    TBX_F_SYS_SOCKET_SetBlockMode(fd, 0);
    // The first free slot takes the client; with every slot used the connection is closed right
    // away.
    for (int i = 0; i < TBX_D_LOG_LISTEN_MAX_CLIENTS; ++i) {
        if (!p->iClientInUse[i]) {
            p->iClientInUse[i] = 1;
            p->iClientSocket[i] = fd;
            return;
        }
    }
    TBX_F_SYS_SOCKET_Close(fd);
}

// Reads and discards what a client sent; false when the client has closed or failed.
bool ClientAlive(int fd, int readSize) {
    char buf[256];
    // readSize bounds the read within buf: 64 before a send, 256 in the periodic check.
    int len = readSize;
    int state = 0;
    char err[64];
    if (TBX_F_SYS_SOCKET_Recv(fd, buf, &len, &state, err, sizeof err) == 1) {
        return true;
    }
    return state == 1; // no data yet
}

void TBX_F_LOG_SR_SendDataToClient(_TBX_S_LOG_LISTEN_DATA* p, const unsigned char* line, int len) {
    for (int i = 0; i < TBX_D_LOG_LISTEN_MAX_CLIENTS; ++i) {
        if (!p->iClientInUse[i]) {
            continue;
        }
        // A closed or failed client is dropped before the send; the line still goes to the others.
        if (!ClientAlive(p->iClientSocket[i], 64)) {
            TBX_F_LOG_SR_DelTcpConnect(p, i);
            continue;
        }
        int state = 0;
        char err[64];
        // A client that takes more than 2 s for one line is dropped, so a stalled reader holds the
        // worker at most that long per line.
        if (TBX_F_SYS_SOCKET_WaitSend(p->iClientSocket[i], line, len, &state, err, sizeof err,
                                      kSendTimeoutMs) != 1) {
            TBX_F_LOG_SR_DelTcpConnect(p, i);
        }
    }
}

void TBX_F_LOG_SR_CheckTcpConnect(_TBX_S_LOG_LISTEN_DATA* p) {
    int64_t now = TBX_F_THREAD_MonotonicMs();
    // Runs at most once per 5000 ms of monotonic time, whatever the send pass found.
    if (now - p->llLastCheckMs < kCheckIntervalMs) {
        return;
    }
    p->llLastCheckMs = now;
    for (int i = 0; i < TBX_D_LOG_LISTEN_MAX_CLIENTS; ++i) {
        if (p->iClientInUse[i] && !ClientAlive(p->iClientSocket[i], 256)) {
            TBX_F_LOG_SR_DelTcpConnect(p, i);
        }
    }
}

// A waiting connection is taken.
void TBX_F_LOG_SR_DoNetEvent(_TBX_S_LOG_LISTEN_DATA* p) {
    TBX_F_LOG_SR_AddTcpConnect(p);
}

// One line from the queue (waiting up to 100 ms) goes to every client.
void TBX_F_LOG_SR_DoSendEvent(_TBX_S_LOG_LISTEN_DATA* p) {
    int len = 0;
    if (TBX_F_TOOLS_QUEUE_GetDataEx(p->hLineQueue, &p->pSendBuf, &len, &p->iSendCap, 100) == 1 && len > 0) {
        TBX_F_LOG_SR_SendDataToClient(p, p->pSendBuf, len);
    }
}

// One pass of the worker.
void TBX_F_LOG_SR_DoEvent(_TBX_S_LOG_LISTEN_DATA* p) {
    // Accept, then up to 100 ms waiting for a line, then the check; the queue wait keeps the loop
    // from spinning when idle.
    TBX_F_LOG_SR_DoNetEvent(p);
    TBX_F_LOG_SR_DoSendEvent(p);
    TBX_F_LOG_SR_CheckTcpConnect(p);
}

void TBX_F_LOG_SR_ThreadWork(void* in_pArg) {
    auto* p = static_cast<_TBX_S_LOG_LISTEN_DATA*>(in_pArg);
    while (p->iRunning.load()) {
        TBX_F_LOG_SR_DoEvent(p);
    }
}

int TBX_F_LOG_SR_StartThread(_TBX_S_LOG_LISTEN_DATA* p) {
    p->iRunning.store(1);
    p->hThread = TBX_F_THREAD_CreateThread(TBX_F_LOG_SR_ThreadWork, p);
    return p->hThread != nullptr ? 1 : 0;
}

void TBX_F_LOG_SR_QuitThread(_TBX_S_LOG_LISTEN_DATA* p) {
    p->iRunning.store(0);
    // Waits up to 1 s for the thread to leave its current pass.
    TBX_F_THREAD_WaitExitThread(p->hThread, 1000);
}

void Release(_TBX_S_LOG_LISTEN_DATA* p) {
    // Also used for a half-built record, where unused slots and a -1 listener are skipped.
    for (int i = 0; i < TBX_D_LOG_LISTEN_MAX_CLIENTS; ++i) {
        if (p->iClientInUse[i]) {
            TBX_F_LOG_SR_DelTcpConnect(p, i);
        }
    }
    if (p->iListenSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(p->iListenSocket);
    }
    TBX_F_TOOLS_QUEUE_FreeQueue(&p->hLineQueue);
    TBX_F_TOOLS_QUEUE_FreeMemory(&p->pSendBuf);
    delete p;
}

} // namespace

_TBX_S_LOG_LISTEN_DATA* TBX_F_LOG_SR_StartLogListenServer(int in_iPort) {
    if (in_iPort < 0 || in_iPort > 65535) {
        return nullptr;
    }
    auto* p = new _TBX_S_LOG_LISTEN_DATA();
    if (TBX_F_TOOLS_QUEUE_InitQueue(&p->hLineQueue, TBX_D_LOG_LISTEN_QUEUE_SIZE) != 1) {
        Release(p);
        return nullptr;
    }
    p->iListenSocket = TBX_F_SYS_SOCKET_Create(0);
    // Loopback only: log lines must not be offered to every host on the network.
    if (p->iListenSocket < 0 || TBX_F_SYS_SOCKET_SetBlockMode(p->iListenSocket, 0) != 1 ||
        TBX_F_SYS_SOCKET_Bind(p->iListenSocket, "127.0.0.1", static_cast<unsigned short>(in_iPort)) != 1 ||
        TBX_F_SYS_SOCKET_Listen(p->iListenSocket) != 1) {
        Release(p);
        return nullptr;
    }
    // With port 0 the system picks a free port, which is read back so GetLogServicePort can report
    // it.
    unsigned short port = 0;
    TBX_F_SYS_SOCKET_GetSocketLocalAddr(p->iListenSocket, nullptr, &port);
    p->iPort = port;
    for (int& fd : p->iClientSocket) {
        fd = -1;
    }
    if (TBX_F_LOG_SR_StartThread(p) != 1) {
        Release(p);
        return nullptr;
    }
    return p;
}

void TBX_F_LOG_SR_StopLogListenServer(_TBX_S_LOG_LISTEN_DATA* in_pData) {
    if (in_pData == nullptr) {
        return;
    }
    TBX_F_LOG_SR_QuitThread(in_pData);
    Release(in_pData);
}

void TBX_F_LOG_SR_PutListenLine(_TBX_S_LOG_LISTEN_DATA* in_pData, const char* in_pLine, int in_iLen) {
    if (in_pData != nullptr && in_pLine != nullptr && in_iLen > 0) {
        TBX_F_TOOLS_QUEUE_SetData(in_pData->hLineQueue, in_pLine, in_iLen, 0);
    }
}

int TBX_F_LOG_SR_QueryListenPort(_TBX_S_LOG_LISTEN_DATA* in_pData) {
    return in_pData != nullptr ? in_pData->iPort : 0;
}
