/*
 * Runs one worker thread per upload client that connects to the remote server, sends the hello,
 * then forwards the lines queued by PutLine one at a time. DoWorkPass is the step the thread
 * repeats. Without a socket it connects when the retry interval has passed; with a socket it waits
 * briefly for one line and sends it. Any failed send closes the socket, so the next due pass
 * reconnects. Stop raises two flags read with acquire loads, ends the thread and only then frees
 * the record.
 */
#include "TBX_LOG_UpClient.h"
#include "TBX_SYS_ByteOrder.h"

#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Upper bound of a whole connect; a send may wait 4 s, and a pass that ends without a connection
// is followed by a 500 ms sleep.
constexpr int kConnectTimeoutMs = 12000;
// A connect under way looks at the stop request this often.
constexpr int kConnectSliceMs = 20;
constexpr int kSendTimeoutMs = 4000;
constexpr int kIdleSleepMs = 500;
constexpr int kMaxRetrySeconds = 10;

int RunFlag(_TBX_S_LOG_UPC_DATA* p) {
    return __atomic_load_n(&p->iRunning, __ATOMIC_ACQUIRE);
}

int StopRequested(_TBX_S_LOG_UPC_DATA* p) {
    return __atomic_load_n(&p->iStopRequested, __ATOMIC_ACQUIRE);
}

// Connects within the time-out, giving up as soon as a stop is asked for: a server that
// never answers must not hold the stop for the whole time-out. 1 when connected.
bool ConnectUnlessStopped(_TBX_S_LOG_UPC_DATA* p, int fd) {
    if (TBX_F_SYS_SOCKET_StartConnect(fd, p->sServerIp, p->usServerPort) != 1) {
        return false;
    }
    // Each slice waits at most the time left: with 7 ms before the deadline the check waits 7 ms,
    // not 20.
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + kConnectTimeoutMs;
    while (!StopRequested(p)) {
        const int64_t left = deadline - TBX_F_THREAD_MonotonicMs();
        if (left <= 0) {
            return false;
        }
        const int state = TBX_F_SYS_SOCKET_CheckConnectResult(
            fd, left < kConnectSliceMs ? static_cast<int>(left) : kConnectSliceMs);
        // A state of 1 means still connecting and loops; 0 means connected; any other value is a
        // failure.
        if (state != 1) {
            return state == 0;
        }
    }
    return false;
}

void TBX_F_LOG_UPC_DisconnectServer(_TBX_S_LOG_UPC_DATA* p) {
    if (p->iSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(p->iSocket);
        p->iSocket = -1;
    }
}

// Sends one block; first reads what the server sent (discarded) to notice a closed peer.
bool TBX_F_LOG_UPC_SendData(_TBX_S_LOG_UPC_DATA* p, const void* data, int len) {
    char junk[64];
    int junkLen = sizeof junk;
    int state = 0;
    char err[64];
    // A failed read with state 1 means no data from a live peer and goes on to the send; any other
    // failed read means the server closed or failed.
    if (TBX_F_SYS_SOCKET_Recv(p->iSocket, junk, &junkLen, &state, err, sizeof err) != 1 && state != 1) {
        return false;
    }
    return TBX_F_SYS_SOCKET_WaitSend(p->iSocket, data, len, &state, err, sizeof err, kSendTimeoutMs) == 1;
}

void TBX_F_LOG_UPC_ConnectServer(_TBX_S_LOG_UPC_DATA* p, int64_t nowMs) {
    // The attempt is recorded before anything can fail, so a failed create or connect still waits
    // out the new interval: 2 becomes 4, then 6, 8 and 10, where it stays.
    p->iHasAttempted = 1;
    p->llLastAttemptMs = nowMs;
    p->iAttemptCount++;
    if (p->iRetrySeconds < kMaxRetrySeconds) {
        p->iRetrySeconds += 2;
    }
    int fd = TBX_F_SYS_SOCKET_Create(0);
    if (fd < 0) {
        return;
    }
    if (TBX_F_SYS_SOCKET_SetBlockMode(fd, 0) != 1 || !ConnectUnlessStopped(p, fd)) {
        TBX_F_SYS_SOCKET_Close(fd);
        return;
    }
    // Stored before the hello because SendData and DisconnectServer work on p->iSocket.
    p->iSocket = fd;
    unsigned char hello[TBX_D_LOG_UPC_HELLO_SIZE];
    TBX_F_LOG_UPC_BuildHello(hello, p->sKind, p->sIdentity);
    if (!TBX_F_LOG_UPC_SendData(p, hello, sizeof hello)) {
        TBX_F_LOG_UPC_DisconnectServer(p);
    }
}

// One line: a failed send loses it and closes the connection (the next pass reconnects).
void TBX_F_LOG_UPC_SendLogData(_TBX_S_LOG_UPC_DATA* p, const unsigned char* in_pLine, int in_iLen) {
    if (!TBX_F_LOG_UPC_SendData(p, in_pLine, in_iLen)) {
        TBX_F_LOG_UPC_DisconnectServer(p);
    }
}

// Connected: one line from the queue (waiting up to in_iWaitMs) is sent.
void TBX_F_LOG_UPC_DoLogQueueEvent(_TBX_S_LOG_UPC_DATA* p, int in_iWaitMs) {
    int len = 0;
    // A line taken here is gone from the queue; if its send fails it is not put back.
    if (TBX_F_TOOLS_QUEUE_GetDataEx(p->hLineQueue, &p->pSendBuf, &len, &p->iSendCap, in_iWaitMs) == 1 &&
        len > 0) {
        TBX_F_LOG_UPC_SendLogData(p, p->pSendBuf, len);
    }
}

void TBX_F_LOG_UPC_ThreadWork(void* in_pArg) {
    auto* p = static_cast<_TBX_S_LOG_UPC_DATA*>(in_pArg);
    while (RunFlag(p)) {
        // A pass that ends unconnected sleeps 500 ms, so retries are checked about twice a second;
        // while connected the 500 ms queue wait paces the loop.
        if (TBX_F_LOG_UPC_DoWorkPass(p, TBX_F_THREAD_MonotonicMs(), 500) != 1) {
            usleep(kIdleSleepMs * 1000);
        }
    }
    TBX_F_LOG_UPC_DisconnectServer(p);
}

int TBX_F_LOG_UPC_StartThread(_TBX_S_LOG_UPC_DATA* p) {
    __atomic_store_n(&p->iRunning, 1, __ATOMIC_RELEASE);
    p->hThread = TBX_F_THREAD_CreateThread(TBX_F_LOG_UPC_ThreadWork, p);
    return p->hThread != nullptr ? 1 : 0;
}

// Ends the thread: the run flag, and a connect under way gives up at once.
void TBX_F_LOG_UPC_QueryThread(_TBX_S_LOG_UPC_DATA* p) {
    __atomic_store_n(&p->iRunning, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&p->iStopRequested, 1, __ATOMIC_RELEASE);
    // Waits up to 5 s: the thread may be in a 4 s send, a 500 ms wait or sleep, while a connect
    // gives up within one 20 ms slice.
    TBX_F_THREAD_WaitExitThread(p->hThread, 5000);
    p->hThread = nullptr;
}

} // namespace

void TBX_F_LOG_UPC_BuildHello(unsigned char* out_pHello, const char* in_sKind, const char* in_sIdentity) {
    // Magic in bytes 0 to 3, kind at 4 and identity at 36, each in 32 bytes: 4 + 32 + 32 = 68.
    memset(out_pHello, 0, TBX_D_LOG_UPC_HELLO_SIZE);
    tbxbo::Put32(out_pHello, TBX_D_LOG_UPC_HELLO_MAGIC);
    tbxbo::PutText(out_pHello + 4, in_sKind, TBX_D_LOG_UPC_TEXT_SIZE);
    tbxbo::PutText(out_pHello + 36, in_sIdentity, TBX_D_LOG_UPC_TEXT_SIZE);
}

_TBX_S_LOG_UPC_DATA* TBX_F_LOG_UPC_InitData(const char* in_sKind, const char* in_sIdentity,
                                            const char* in_sServerIp, int in_iPort) {
    // At most 15 characters fits sServerIp with its zero; the port must be 1 to 65535.
    if (in_sServerIp == nullptr || strlen(in_sServerIp) > 15 || in_iPort <= 0 || in_iPort > 65535) {
        return nullptr;
    }
    auto* p = static_cast<_TBX_S_LOG_UPC_DATA*>(calloc(1, sizeof(_TBX_S_LOG_UPC_DATA)));
    if (p == nullptr) {
        return nullptr;
    }
    // calloc leaves every other field zero, including both flags and the attempt state; the socket
    // needs -1 since 0 is a valid descriptor.
    p->iSocket = -1;
    tbxbo::CopyText(p->sKind, sizeof p->sKind, in_sKind);
    tbxbo::CopyText(p->sIdentity, sizeof p->sIdentity, in_sIdentity);
    snprintf(p->sServerIp, sizeof p->sServerIp, "%s", in_sServerIp);
    p->usServerPort = static_cast<unsigned short>(in_iPort);
    p->iRetrySeconds = 2;
    if (TBX_F_TOOLS_QUEUE_InitQueue(&p->hLineQueue, TBX_D_LOG_UPC_QUEUE_SIZE) != 1) {
        free(p);
        return nullptr;
    }
    return p;
}

void TBX_F_LOG_UPC_UninitData(_TBX_S_LOG_UPC_DATA* in_pData) {
    if (in_pData == nullptr) {
        return;
    }
    TBX_F_LOG_UPC_DisconnectServer(in_pData);
    TBX_F_TOOLS_QUEUE_FreeQueue(&in_pData->hLineQueue);
    TBX_F_TOOLS_QUEUE_FreeMemory(&in_pData->pSendBuf);
    free(in_pData);
}

_TBX_S_LOG_UPC_DATA* TBX_F_LOG_UPC_StartLogUpServer(const char* in_sKind, const char* in_sIdentity,
                                                    const char* in_sServerIp, int in_iPort) {
    _TBX_S_LOG_UPC_DATA* p = TBX_F_LOG_UPC_InitData(in_sKind, in_sIdentity, in_sServerIp, in_iPort);
    if (p == nullptr) {
        return nullptr;
    }
    if (TBX_F_LOG_UPC_StartThread(p) != 1) {
        TBX_F_LOG_UPC_UninitData(p);
        return nullptr;
    }
    return p;
}

void TBX_F_LOG_UPC_StopLogUpServer(_TBX_S_LOG_UPC_DATA* in_pData) {
    if (in_pData == nullptr) {
        return;
    }
    // The thread is ended first so it never touches the record after it is freed.
    TBX_F_LOG_UPC_QueryThread(in_pData);
    TBX_F_LOG_UPC_UninitData(in_pData);
}

int TBX_F_LOG_UPC_DoWorkPass(_TBX_S_LOG_UPC_DATA* in_pData, int64_t in_llNowMs, int in_iWaitMs) {
    _TBX_S_LOG_UPC_DATA* p = in_pData;
    if (p == nullptr) {
        return 0;
    }
    if (p->iSocket < 0) {
        // A client never tried connects at once; otherwise the interval counts from the last
        // attempt: a last try at 10000 ms with a 4 s retry gives the next at 14000 ms.
        if (!p->iHasAttempted ||
            in_llNowMs - p->llLastAttemptMs >= static_cast<int64_t>(p->iRetrySeconds) * 1000) {
            TBX_F_LOG_UPC_ConnectServer(p, in_llNowMs);
        }
        return p->iSocket >= 0 ? 1 : 0;
    }
    TBX_F_LOG_UPC_DoLogQueueEvent(p, in_iWaitMs);
    return p->iSocket >= 0 ? 1 : 0;
}

void TBX_F_LOG_UPC_PutLine(_TBX_S_LOG_UPC_DATA* in_pData, const char* in_pLine, int in_iLen) {
    if (in_pData != nullptr && in_pLine != nullptr && in_iLen > 0) {
        TBX_F_TOOLS_QUEUE_SetData(in_pData->hLineQueue, in_pLine, in_iLen, 0);
    }
}
