/*
 * Runs an alarm-receiving client on its own worker thread as a state machine over the idle, query,
 * connect, login and logged-in states kept in iState. From idle it either connects straight to a
 * known server or resolves the entry host and asks its addresses over UDP, one per resend period,
 * where the user's authentication server is; it then connects over TCP without waiting, sends a
 * fixed-size login packet, and once logged in keeps the link alive with heartbeats and echoes the
 * server's heartbeat requests. Received bytes build up in a growing buffer that is cut into whole
 * packets, and push messages go to a client record used only as a sink, whose push queue is the
 * queue GetAlarmMsg drains. Any failure disconnects and falls back to idle, which retries after
 * the idle retry period. The interface starts everything in one call and stops the thread before
 * freeing what it uses.
 */
#include "TBX_MPI_MON_PrAlarmRecv.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace {

// The head length marks where the body starts and is the smallest packet size accepted.
constexpr int kHeadLen = TBX_D_MON_COM_PACKET_HEAD_LEN;
// Packet offsets the login answer is read at.
constexpr int kLoginIdAt = 300;
constexpr int kRedirectAddrAt = 304;
constexpr int kRedirectPortAt = 320;
constexpr int kRejectedUserAt = 40;
constexpr int kLoginWordAt = 256; // body offset of the 32-bit 2

// Time comes from the work data's own clock, which is copied in at start when the caller passes
// one.
int64_t Now(const _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* in_pWork) {
    return TBX_F_SYS_CLOCK_NowMs(&in_pWork->stClock);
}

bool Trace(const _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* in_pWork) {
    return in_pWork->dwTraceFlag.load() != 0;
}

void Log(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

// The stamp is what the connect and login timeouts are measured from, and DisconnectServer reuses
// it as the last idle time.
void SetState(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork, int32_t in_iState) {
    io_pWork->iState.store(in_iState);
    io_pWork->llStateTime = Now(io_pWork);
}

// strnlen stops at max + 1, so a longer or unterminated text is never scanned further; with a max
// of 31, a 32-character text gives 32 > 31 and is refused.
bool Fits(const char* in_sText, size_t in_ulMax) {
    return in_sText != nullptr && strnlen(in_sText, in_ulMax + 1) <= in_ulMax;
}

// Only an address of the table that was asked, at the entry port, may answer.
int Asked(void* in_pUser, const char* in_sIpaddr, uint16_t in_usPort) {
    const auto* w = static_cast<const _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_pUser);
    // Before a query starts and after it stops pAsked is null, so every UDP answer is refused; an
    // address of the table that has not yet been sent a query is refused too, since its pAsked
    // entry is still 0.
    if (in_usPort != w->usEntrySrvPort || w->pAsked == nullptr) {
        return 0;
    }
    for (int i = 0; i < w->iAddrNum; ++i) {
        if (w->pAsked[i] != 0 && strcmp(w->pAddrTable[i].sIpaddr, in_sIpaddr) == 0) {
            return 1;
        }
    }
    return 0;
}

// The loop redraws until the value is non-zero, so 0 is never used as a transaction id.
uint32_t NewTransId() {
    uint32_t id = 0;
    while (id == 0) {
        id = TBX_F_SYS_Random32();
    }
    return id;
}

void Sleep(int in_iMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(in_iMs));
}

} // namespace

int TBX_F_MPI_MON_PR_ARWD_InitWorkData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork == nullptr) {
        return 0;
    }
    // The sockets are set to -1 before anything can fail, because the UninitWorkData cleanup on
    // failure closes any socket that is not negative.
    io_pWork->iUdpSocket = -1;
    io_pWork->iTcpSocket = -1;
    if (TBX_F_SYS_SOCKET_InitSocketLib() != 1) {
        Log("TBX_F_MPI_MON_PR_ARWD_InitWorkData TBX_F_SYS_SOCKET_InitSocketLib fail.");
        return 0;
    }
    // The flag lets UninitWorkData stop the socket library only when this call started it.
    io_pWork->dwSocketLibStarted = 1;
    io_pWork->pItemSink = new (std::nothrow) _TBX_S_MPI_MON_CLIENT_DATA();
    if (io_pWork->pItemSink == nullptr ||
        TBX_F_TOOLS_QUEUE_InitQueue(&io_pWork->hMsgQueue, TBX_D_MPI_MON_ARWD_QUEUE_SIZE) != 1) {
        Log("TBX_F_MPI_MON_PR_ARWD_InitWorkData TBX_F_TOOLS_QUEUE_InitQueue fail.");
        TBX_F_MPI_MON_PR_ARWD_UninitWorkData(io_pWork);
        return 0;
    }
    // Pointing the sink's push queue at hMsgQueue is what routes messages decoded by the
    // client-record handlers into the queue GetAlarmMsg reads.
    io_pWork->pItemSink->hPushMsgQueue = io_pWork->hMsgQueue;
    // The buffer starts with room for exactly one read; DoRecvDataWork grows it when a partial
    // packet leaves less than that free.
    io_pWork->pRecvBuf = static_cast<unsigned char*>(malloc(TBX_D_MPI_MON_ARWD_READ_SIZE));
    if (io_pWork->pRecvBuf == nullptr) {
        Log("TBX_F_MPI_MON_PR_ARWD_InitWorkData malloc fail.");
        TBX_F_MPI_MON_PR_ARWD_UninitWorkData(io_pWork);
        return 0;
    }
    io_pWork->iRecvBufCap = TBX_D_MPI_MON_ARWD_READ_SIZE;
    io_pWork->iRecvLen = 0;
    io_pWork->iState.store(TBX_D_MPI_MON_ARWD_STATE_IDLE);
    return 1;
}

// Frees everything the worker thread uses, so it must run after StopWorkThread, which
// StopAlarmRecvServer does. Sockets are closed before the queue and buffers are freed, and the
// socket library is stopped last, after both sockets are closed.
void TBX_F_MPI_MON_PR_ARWD_UninitWorkData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork == nullptr) {
        return;
    }
    TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
    TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
    if (io_pWork->hMsgQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&io_pWork->hMsgQueue);
    }
    delete io_pWork->pItemSink;
    io_pWork->pItemSink = nullptr;
    free(io_pWork->pRecvBuf);
    io_pWork->pRecvBuf = nullptr;
    io_pWork->iRecvBufCap = 0;
    io_pWork->iRecvLen = 0;
    if (io_pWork->dwSocketLibStarted != 0) {
        TBX_F_SYS_SOCKET_UninitSocketLib();
        io_pWork->dwSocketLibStarted = 0;
    }
}

int TBX_F_MPI_MON_PR_ARWD_StartWorkThread(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork == nullptr) {
        return 0;
    }
    // The run flag is set before the thread is created, so the new thread cannot see 0 and leave
    // its loop at once.
    io_pWork->dwRunFlag.store(1);
    io_pWork->hThread = TBX_F_THREAD_CreateThread(TBX_F_MPI_MON_PR_ARWD_ThreadWork, io_pWork);
    if (io_pWork->hThread == nullptr) {
        io_pWork->dwRunFlag.store(0);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_PR_ARWD_StopWorkThread(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork == nullptr || io_pWork->hThread == nullptr) {
        return;
    }
    io_pWork->dwRunFlag.store(0);
    // The thread sees the cleared flag only between passes, so stopping can take up to one receive
    // wait plus the state step that follows it; the handle is cleared after the wait returns.
    TBX_F_THREAD_WaitExitThread(io_pWork->hThread, TBX_D_MPI_MON_ARWD_STOP_WAIT_MS);
    io_pWork->hThread = nullptr;
}

void TBX_F_MPI_MON_PR_ARWD_ThreadWork(void* in_pWork) {
    auto* w = static_cast<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_pWork);
    // Each pass first receives, waiting up to TBX_D_MPI_MON_ARWD_WAIT_MS, and then advances the
    // state machine, so that wait also sets the pace of the timeouts and heartbeats.
    while (w->dwRunFlag.load() != 0) {
        TBX_F_MPI_MON_PR_ARWD_DoRecvDataWork(w, TBX_D_MPI_MON_ARWD_WAIT_MS);
        TBX_F_MPI_MON_PR_ARWD_DoAlarmWorkState(w);
    }
}

void TBX_F_MPI_MON_PR_ARWD_DoRecvDataWork(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork, int in_iWaitMs) {
    const int32_t state = io_pWork->iState.load();
    // In the query state the pass reads UDP answers; TCP data is read only in the login and
    // logged-in states.
    if (state == TBX_D_MPI_MON_ARWD_STATE_QUERY && io_pWork->iUdpSocket >= 0) {
        TBX_F_MPI_MON_PR_ARWD_DoQueryAuthSrvProc(io_pWork, in_iWaitMs);
        return;
    }
    if ((state != TBX_D_MPI_MON_ARWD_STATE_LOGIN && state != TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN) ||
        io_pWork->iTcpSocket < 0) {
        // State 2 waits in its connect check.
        if (state != TBX_D_MPI_MON_ARWD_STATE_CONNECT) {
            Sleep(in_iWaitMs);
        }
        return;
    }
    // At least one full read size must stay free past the buffered bytes; with a read size R and a
    // 300-byte partial packet held, the buffer grows to 300 + R.
    if (io_pWork->iRecvBufCap - io_pWork->iRecvLen < TBX_D_MPI_MON_ARWD_READ_SIZE) {
        const int cap = io_pWork->iRecvLen + TBX_D_MPI_MON_ARWD_READ_SIZE;
        auto* grown = static_cast<unsigned char*>(realloc(io_pWork->pRecvBuf, static_cast<size_t>(cap)));
        if (grown == nullptr) {
            Log("TBX_F_MPI_MON_PR_ARWD_DoRecvDataWork realloc fail.");
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
            return;
        }
        io_pWork->pRecvBuf = grown;
        io_pWork->iRecvBufCap = cap;
    }
    int len = TBX_D_MPI_MON_ARWD_READ_SIZE;
    int sockState = 0;
    const int got = TBX_F_SYS_SOCKET_WaitRecv(io_pWork->iTcpSocket, io_pWork->pRecvBuf + io_pWork->iRecvLen,
                                              &len, &sockState, nullptr, 0, in_iWaitMs);
    if (got != 1) {
        // Only socket states 0 and -1 drop the link; any other failed wait keeps the connection
        // and the buffered bytes for the next pass.
        if (sockState == 0 || sockState == -1) {
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        }
        return;
    }
    io_pWork->iRecvLen += len;
    // Any received bytes, not only heartbeats, refresh the time that the logged-in link timeout is
    // measured from.
    io_pWork->llLastRecvTime = Now(io_pWork);
    TBX_F_MPI_MON_PR_ARWD_DoHisRecvData(io_pWork);
}

void TBX_F_MPI_MON_PR_ARWD_DoAlarmWorkState(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    const int64_t now = Now(io_pWork);
    switch (io_pWork->iState.load()) {
    case TBX_D_MPI_MON_ARWD_STATE_IDLE:
        // Idle actions are throttled; since DisconnectServer sets llLastIdleTime to the moment of
        // disconnection, a dropped link waits a full retry period before the next attempt.
        if (now - io_pWork->llLastIdleTime < TBX_D_MPI_MON_ARWD_IDLE_RETRY_MS) {
            return;
        }
        io_pWork->llLastIdleTime = now;
        // The address is known after a query answer or a redirect and forgotten after a
        // user-unknown refusal, so after an ordinary drop the same server is reconnected without a
        // new query.
        if (io_pWork->dwSrvAddrKnown != 0) {
            TBX_F_MPI_MON_PR_ARWD_StartConnectServer(io_pWork);
        } else {
            TBX_F_MPI_MON_PR_ARWD_StartQueryAuthSrvAddr(io_pWork);
        }
        return;
    case TBX_D_MPI_MON_ARWD_STATE_QUERY:
        // The first query goes out on the first pass (no sends yet), then one per resend period;
        // the cap is checked before each send, so exactly TBX_D_MPI_MON_ARWD_QUERY_MAX_SENDS
        // queries are sent before the state falls back to idle, as it also does on a failed send.
        if (io_pWork->iQuerySends == 0 ||
            now - io_pWork->llLastQueryTime >= TBX_D_MPI_MON_ARWD_QUERY_RESEND_MS) {
            if (io_pWork->iQuerySends >= TBX_D_MPI_MON_ARWD_QUERY_MAX_SENDS ||
                TBX_F_MPI_MON_PR_ARWD_SendQueryAuthAddrRequt(io_pWork) != 1) {
                TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
                SetState(io_pWork, TBX_D_MPI_MON_ARWD_STATE_IDLE);
            }
        }
        return;
    case TBX_D_MPI_MON_ARWD_STATE_CONNECT: {
        // A result of 2 is a failed connect and 1 is still pending; a pending connect times out
        // measured from the state time set by StartConnectServer, and any other value counts as
        // connected.
        const int r = TBX_F_SYS_SOCKET_CheckConnectResult(io_pWork->iTcpSocket, TBX_D_MPI_MON_ARWD_WAIT_MS);
        if (r == 2) {
            TBX_F_LOG_SR_ShowInfo("Connect server fail.");
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        } else if (r == 1) {
            if (Now(io_pWork) - io_pWork->llStateTime >= TBX_D_MPI_MON_ARWD_CONNECT_TIMEOUT_MS) {
                TBX_F_LOG_SR_ShowInfo("Connect server timeout.");
                TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
            }
        } else {
            if (Trace(io_pWork)) {
                TBX_F_LOG_SR_ShowInfo("Connect server success.");
            }
            io_pWork->llLastRecvTime = Now(io_pWork);
            // On failure StartLoginServer has already disconnected and set idle, so the state
            // moves to login only when the request was sent.
            if (TBX_F_MPI_MON_PR_ARWD_StartLoginServer(io_pWork) == 1) {
                SetState(io_pWork, TBX_D_MPI_MON_ARWD_STATE_LOGIN);
            }
        }
        return;
    }
    case TBX_D_MPI_MON_ARWD_STATE_LOGIN:
        // The login answer must arrive within the timeout, measured from the switch to the login
        // state; DoMsgData ignores login answers in any other state.
        if (now - io_pWork->llStateTime >= TBX_D_MPI_MON_ARWD_LOGIN_TIMEOUT_MS) {
            TBX_F_LOG_SR_ShowInfo("Login server timeout.");
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        }
        return;
    case TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN:
        // The link timeout is checked before the heartbeat, and heartbeats are timed from the
        // login success, which set llLastHeartbeatSendTime.
        if (now - io_pWork->llLastRecvTime >= TBX_D_MPI_MON_ARWD_LINK_TIMEOUT_MS) {
            TBX_F_LOG_SR_ShowInfo("Connect heartbeat timeout.");
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        } else if (now - io_pWork->llLastHeartbeatSendTime >= TBX_D_MPI_MON_ARWD_HEARTBEAT_MS) {
            io_pWork->llLastHeartbeatSendTime = now;
            if (TBX_F_MPI_MON_PR_ARWD_SendBeartMsgToServer(io_pWork) != 1) {
                TBX_F_LOG_SR_ShowInfo("Send heartbeat fail.");
                TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
            }
        }
        return;
    default:
        return;
    }
}

int TBX_F_MPI_MON_PR_ARWD_StartQueryAuthSrvAddr(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    // Stopping first frees any earlier address table and UDP socket, so a restart begins clean.
    TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
    if (TBX_F_SYS_SOCKET_GetDomainIpAddrTable(io_pWork->sEntrySrvAddr, &io_pWork->pAddrTable,
                                              &io_pWork->iAddrNum) != 0) {
        TBX_F_LOG_SR_ShowInfo("DNS fail.");
        TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
        return 0;
    }
    // A resolver success with an empty table is still treated as a failure.
    if (io_pWork->pAddrTable == nullptr || io_pWork->iAddrNum <= 0) {
        TBX_F_LOG_SR_ShowInfo("DNS ip table error.");
        TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
        return 0;
    }
    // calloc starts every address as not asked, so Asked refuses them until a query is sent to
    // each.
    io_pWork->pAsked = static_cast<unsigned char*>(calloc(static_cast<size_t>(io_pWork->iAddrNum), 1));
    if (io_pWork->pAsked == nullptr) {
        TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
        return 0;
    }
    // The first address comes from the clock's seconds; with the clock at 12345678 ms and 4
    // addresses, 12345 % 4 = 1, so the query starts with the second address.
    io_pWork->iNextIndex = static_cast<int>((Now(io_pWork) / 1000) % io_pWork->iAddrNum);
    if (TBX_F_MPI_MON_PR_ARWD_StartUdpListen(io_pWork) != 1) {
        TBX_F_LOG_SR_ShowInfo("Alarm server start udp listen fail.");
        TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
        return 0;
    }
    io_pWork->dwQueryTransId = NewTransId();
    // Zero sends with no last query time makes the next state pass send the first query at once.
    io_pWork->iQuerySends = 0;
    io_pWork->llLastQueryTime = 0;
    if (Trace(io_pWork)) {
        TBX_F_LOG_SR_ShowInfo("Start query auth server addr.");
    }
    SetState(io_pWork, TBX_D_MPI_MON_ARWD_STATE_QUERY);
    return 1;
}

// Only the UDP query resources and counters are reset; the state, the transaction id and the known
// server address are left for the caller to handle.
void TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    TBX_F_MPI_MON_PR_ARWD_StopUdpListen(io_pWork);
    free(io_pWork->pAddrTable);
    io_pWork->pAddrTable = nullptr;
    free(io_pWork->pAsked);
    io_pWork->pAsked = nullptr;
    io_pWork->iAddrNum = 0;
    io_pWork->iNextIndex = 0;
    io_pWork->iQuerySends = 0;
}

int TBX_F_MPI_MON_PR_ARWD_StartUdpListen(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    TBX_F_MPI_MON_PR_ARWD_StopUdpListen(io_pWork);
    io_pWork->iUdpSocket = TBX_F_MPI_MON_PR_QUAS_StartUdpListen();
    return io_pWork->iUdpSocket >= 0 ? 1 : 0;
}

void TBX_F_MPI_MON_PR_ARWD_StopUdpListen(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork->iUdpSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(io_pWork->iUdpSocket);
    }
    io_pWork->iUdpSocket = -1;
}

int TBX_F_MPI_MON_PR_ARWD_SendQueryAuthAddrRequt(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork->iUdpSocket < 0 || io_pWork->iAddrNum <= 0) {
        return 0;
    }
    // Each call marks the address it sends to as asked, so its answer is accepted, and moves round
    // the table; with 3 addresses and index 2, the sends go to 2, 0, 1, 2 and so on.
    const int i = io_pWork->iNextIndex % io_pWork->iAddrNum;
    io_pWork->pAsked[i] = 1;
    io_pWork->iNextIndex = (i + 1) % io_pWork->iAddrNum;
    io_pWork->iQuerySends++;
    io_pWork->llLastQueryTime = Now(io_pWork);
    return TBX_F_MPI_MON_PR_QUAS_SendQueryAuthAddrRequt(io_pWork->iUdpSocket, io_pWork->pAddrTable[i].sIpaddr,
                                                        io_pWork->usEntrySrvPort, io_pWork->sUserId,
                                                        io_pWork->sLoginText1, io_pWork->dwQueryTransId);
}

void TBX_F_MPI_MON_PR_ARWD_DoQueryAuthSrvProc(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                              int in_iWaitMs) {
    char addr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE] = {};
    uint16_t port = 0;
    // RecvUdpData gets the Asked filter and the current transaction id, so only an answer from an
    // asked entry address carrying this query's id is taken.
    if (TBX_F_MPI_MON_PR_QUAS_RecvUdpData(io_pWork->iUdpSocket, in_iWaitMs, Asked, io_pWork,
                                          io_pWork->dwQueryTransId, addr, &port) != 1) {
        return;
    }
    tbxbo::CopyText(io_pWork->sSrvAddr, sizeof io_pWork->sSrvAddr, addr);
    io_pWork->usSrvPort = port;
    io_pWork->dwSrvAddrKnown = 1;
    if (Trace(io_pWork)) {
        TBX_F_LOG_SR_ShowInfoF("Query auth server success, server ip: %s, port: %d.", io_pWork->sSrvAddr,
                               static_cast<int>(io_pWork->usSrvPort));
    }
    // The query resources are released before the TCP connect starts, which puts the state into
    // connect, or into idle through DisconnectServer if it fails.
    TBX_F_MPI_MON_PR_ARWD_StopQueryAuthSrvAddr(io_pWork);
    TBX_F_MPI_MON_PR_ARWD_StartConnectServer(io_pWork);
}

int TBX_F_MPI_MON_PR_ARWD_StartConnectServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
    if (Trace(io_pWork)) {
        TBX_F_LOG_SR_ShowInfo("Start connect auth server.");
    }
    // The socket is put in block mode 0 before the connect starts, and the connect state then
    // polls the result on each pass.
    io_pWork->iTcpSocket = TBX_F_SYS_SOCKET_Create(0);
    if (io_pWork->iTcpSocket < 0 || TBX_F_SYS_SOCKET_SetBlockMode(io_pWork->iTcpSocket, 0) != 1 ||
        TBX_F_SYS_SOCKET_StartConnect(io_pWork->iTcpSocket, io_pWork->sSrvAddr, io_pWork->usSrvPort) != 1) {
        Log("TBX_F_MPI_MON_PR_ARWD_StartConnectServer fail.");
        TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        return 0;
    }
    SetState(io_pWork, TBX_D_MPI_MON_ARWD_STATE_CONNECT);
    return 1;
}

// Always ends in idle and clears everything tied to one link. Clearing iRecvLen drops any partial
// packet and is what DoHisRecvData checks to see that a handler disconnected. The UDP socket and
// the known server address are left alone.
void TBX_F_MPI_MON_PR_ARWD_DisconnectServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    if (io_pWork->iTcpSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(io_pWork->iTcpSocket);
    }
    io_pWork->iTcpSocket = -1;
    SetState(io_pWork, TBX_D_MPI_MON_ARWD_STATE_IDLE);
    io_pWork->llLastIdleTime = io_pWork->llStateTime;
    io_pWork->iRecvLen = 0;
    io_pWork->dwAlarmLoginId = 0;
    io_pWork->dwSendCount = 0;
    io_pWork->llLastHeartbeatSendTime = 0;
    io_pWork->llLastRecvTime = 0;
}

// Any failed send disconnects here, so callers only pass the result on.
int TBX_F_MPI_MON_PR_ARWD_SendData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                   const unsigned char* in_pData, int in_iLen, int in_iWaitMs) {
    int state = 0;
    if (io_pWork->iTcpSocket < 0 || TBX_F_SYS_SOCKET_WaitSend(io_pWork->iTcpSocket, in_pData, in_iLen, &state,
                                                              nullptr, 0, in_iWaitMs) != 1) {
        Log("TBX_F_MPI_MON_PR_ARWD_SendData TBX_F_SYS_SOCKET_WaitSend fail.");
        TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        return 0;
    }
    io_pWork->dwSendCount++;
    return 1;
}

namespace {

// The fields are 4+4+4+2+2+2 bytes before the direction, which therefore lies at byte 18, the
// offset the heartbeat echo rewrites in place.
void WriteHead(tbxbo::Writer& w, uint32_t in_dwTotal, uint16_t in_usDirection, uint32_t in_dwFunc,
               uint32_t in_dwTransId, uint32_t in_dwBodyLen) {
    w.U32(TBX_D_MON_COM_PACKET_MAGIC);
    w.U32(in_dwTotal);
    w.U32(0);
    w.U16(0);
    w.U16(0);
    w.U16(TBX_D_MON_COM_PACKET_VERSION);
    w.U16(in_usDirection);
    w.U32(in_dwFunc);
    w.U32(in_dwTransId);
    w.U32(0);
    w.U32(0);
    w.U32(in_dwBodyLen);
}

} // namespace

int TBX_F_MPI_MON_PR_ARWD_BuildLoginRequ(const _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* in_pWork,
                                         uint32_t in_dwTransId, unsigned char* out_pBuf, int in_iLen) {
    if (in_pWork == nullptr || out_pBuf == nullptr || in_iLen < TBX_D_MPI_MON_ARWD_LOGIN_SIZE) {
        return 0;
    }
    // The whole packet is zeroed first, so texts shorter than their fixed widths are padded with
    // zeros.
    memset(out_pBuf, 0, TBX_D_MPI_MON_ARWD_LOGIN_SIZE);
    tbxbo::Writer w(out_pBuf, TBX_D_MPI_MON_ARWD_LOGIN_SIZE);
    WriteHead(w, TBX_D_MPI_MON_ARWD_LOGIN_SIZE, TBX_D_MON_COM_PACKET_REQUEST,
              TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN, in_dwTransId, TBX_D_MPI_MON_ARWD_LOGIN_BODY_SIZE);
    // The body fields take 32 + 4 + 128 + 32 + 32 = 228 bytes, which leaves 256 - 228 = 28 bytes
    // for the fourth text before the word at body offset 256.
    w.Text(in_pWork->sUserId, 32);
    w.I32(in_pWork->iLoginValue);
    w.Text(in_pWork->sLoginText1, 128);
    w.Text(in_pWork->sLoginText2, 32);
    w.Text(in_pWork->sLoginText3, 32);
    // The fourth text ends before the 32-bit 2 that overlays its last four bytes.
    w.Text(in_pWork->sLoginText4, kLoginWordAt - 228);
    w.I32(2);
    // The remaining zeros run from the end of that word (head + 260) to the fixed login size, and
    // the result is 1 only when the writer stayed within the buffer.
    w.Zeros(TBX_D_MPI_MON_ARWD_LOGIN_SIZE - kHeadLen - kLoginWordAt - 4);
    return w.Ok() ? 1 : 0;
}

int TBX_F_MPI_MON_PR_ARWD_StartLoginServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    unsigned char buf[TBX_D_MPI_MON_ARWD_LOGIN_SIZE];
    // Each login uses a fresh transaction id; a failed build disconnects here, and a failed send
    // disconnects inside SendData.
    if (TBX_F_MPI_MON_PR_ARWD_BuildLoginRequ(io_pWork, NewTransId(), buf, sizeof buf) != 1) {
        TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
        return 0;
    }
    return TBX_F_MPI_MON_PR_ARWD_SendData(io_pWork, buf, sizeof buf, TBX_D_MPI_MON_ARWD_SEND_WAIT_MS);
}

int TBX_F_MPI_MON_PR_ARWD_SendBeartMsgToServer(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    unsigned char buf[kHeadLen];
    tbxbo::Writer w(buf, sizeof buf);
    // A heartbeat is a head alone with a body length of 0.
    WriteHead(w, kHeadLen, TBX_D_MON_COM_PACKET_REQUEST, TBX_D_MPI_MON_ARWD_FUNC_HEARTBEAT, NewTransId(), 0);
    return TBX_F_MPI_MON_PR_ARWD_SendData(io_pWork, buf, sizeof buf, TBX_D_MPI_MON_ARWD_SEND_WAIT_MS);
}

void TBX_F_MPI_MON_PR_ARWD_DoHisRecvData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork) {
    int pos = 0;
    // At least the outer length must be present before the magic and total size are read; a buffer
    // of 100 bytes with a 60-byte packet followed by 40 bytes of an 80-byte one handles the first,
    // stops at the second and moves its 40 bytes to the front.
    while (io_pWork->iRecvLen - pos >= TBX_D_MON_COM_PACKET_OUTER_LEN) {
        unsigned char* p = io_pWork->pRecvBuf + pos;
        const int have = io_pWork->iRecvLen - pos;
        tbxbo::Reader r(p, static_cast<size_t>(have));
        const uint32_t magic = r.U32();
        const uint32_t total = r.U32();
        if (magic != TBX_D_MON_COM_PACKET_MAGIC) {
            Log("TBX_F_MPI_MON_PR_ARWD_DoHisRecvData dwNetHeadFlag error");
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
            return;
        }
        // A packet shorter than its own head would never leave the buffer.
        if (total > TBX_D_MPI_MON_ARWD_MAX_PACKET || total < static_cast<uint32_t>(kHeadLen)) {
            Log("TBX_F_MPI_MON_PR_ARWD_DoHisRecvData dwPacketSize error");
            TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
            return;
        }
        // An incomplete packet stays in the buffer until later reads complete it.
        if (static_cast<uint32_t>(have) < total) {
            break;
        }
        TBX_F_MPI_MON_PR_ARWD_DoMsgData(io_pWork, p, static_cast<int>(total));
        if (io_pWork->iTcpSocket < 0 || io_pWork->iRecvLen == 0) {
            return; // disconnected by the packet
        }
        pos += static_cast<int>(total);
    }
    if (pos > 0) {
        // Whole packets already handled are dropped by moving the remaining bytes to the front.
        memmove(io_pWork->pRecvBuf, io_pWork->pRecvBuf + pos, static_cast<size_t>(io_pWork->iRecvLen - pos));
        io_pWork->iRecvLen -= pos;
    }
}

void TBX_F_MPI_MON_PR_ARWD_DoMsgData(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                     unsigned char* io_pPacket, int in_iLen) {
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // The packet is decoded again here, and one that does not decode is dropped without
    // disconnecting.
    if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(io_pPacket, in_iLen, nullptr, &head) != 1) {
        Log("TBX_F_MPI_MON_PR_ARWD_DoMsgData packet error.");
        return;
    }
    const unsigned char* body = io_pPacket + kHeadLen;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    switch (head.dwFunctionId) {
    case TBX_D_MPI_MON_ARWD_FUNC_HEARTBEAT:
        TBX_F_MPI_MON_PR_ARWD_DoMsg_GCOM_HEARTBEAT(io_pWork, io_pPacket, in_iLen);
        break;
    case TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN:
        if (io_pWork->iState.load() == TBX_D_MPI_MON_ARWD_STATE_LOGIN) {
            // The login handler gets the head plus the declared body length instead of the full
            // packet length.
            TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_UDMK_ALARM_LOGIN(io_pWork, io_pPacket, kHeadLen + bodyLen);
        }
        break;
    case TBX_D_MPI_MON_ARWD_FUNC_PUSH_DEV_ALARM:
        TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_DEV_ALARM(io_pWork, body, bodyLen);
        break;
    case TBX_D_MPI_MON_ARWD_FUNC_PUSH_DEV_ALARM_VILLAGE:
        TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_DEV_ALARM_VILLAGE(io_pWork, body, bodyLen);
        break;
    case TBX_D_MPI_MON_ARWD_FUNC_PUSH_ANNO_MSG:
        TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_ANNO_MSG(io_pWork, body, bodyLen);
        break;
    case TBX_D_MPI_MON_ARWD_FUNC_PUSH_CAMERA_ALARM_MSG:
        TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_CAMERA_ALARM_MSG(io_pWork, body, bodyLen);
        break;
    case TBX_D_MPI_MON_ARWD_FUNC_PUSH_CAMERA_ALARM_MSG_V2:
        TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_CAMERA_ALARM_MSG_V2(io_pWork, body, bodyLen);
        break;
    // Unknown function ids are dropped.
    default:
        break;
    }
}

void TBX_F_MPI_MON_PR_ARWD_DoMsg_GCOM_HEARTBEAT(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                unsigned char* io_pPacket, int in_iLen) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // Only heartbeat requests from the server are echoed; responses to our own heartbeats only
    // counted as received data.
    if (TBX_F_MON_COM_PACKET_ReadHead(io_pPacket, in_iLen, &outer, &head) == 0 ||
        head.wDirection != TBX_D_MON_COM_PACKET_REQUEST) {
        return;
    }
    // The same bytes go back with the direction changed to response, and a failed echo disconnects
    // through SendData.
    tbxbo::Put16(io_pPacket + 18, TBX_D_MON_COM_PACKET_RESPONSE);
    TBX_F_MPI_MON_PR_ARWD_SendData(io_pWork, io_pPacket, in_iLen, TBX_D_MPI_MON_ARWD_ECHO_WAIT_MS);
}

void TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_UDMK_ALARM_LOGIN(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                       const unsigned char* in_pPacket, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_UDMK_ALARM_LOGIN";
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    if (TBX_F_MON_COM_PACKET_ReadHead(in_pPacket, in_iLen, &outer, &head) == 0) {
        return;
    }
    const uint32_t result = head.dwResult;
    // The body by result: the login id; the refused user name; the address to go to.
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iLen));
    // Offsets are read from the start of the whole packet, and a result of 0 stores the login id
    // and starts the heartbeat and link timers from now.
    if (result == 0) {
        r.Seek(kLoginIdAt);
        const uint32_t loginId = r.U32();
        if (!r.Ok()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s in_iDataLen error.", kFn);
            return;
        }
        io_pWork->dwAlarmLoginId = loginId;
        TBX_F_LOG_SR_ShowInfo("登录报警服务器成功.");
        io_pWork->llLastRecvTime = Now(io_pWork);
        io_pWork->llLastHeartbeatSendTime = Now(io_pWork);
        SetState(io_pWork, TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
        return;
    }
    if (result == 3) {
        r.Seek(kRejectedUserAt);
        char user[33] = {};
        if (!r.Bytes(user, 32)) {
            TBX_F_LOG_SR_WriteLogF(2, "%s in_iDataLen error.", kFn);
            return;
        }
        TBX_F_LOG_SR_ShowInfoF("报警客户端登录失败，原因：用户名错误，用户名：%s.", user);
        // Forgetting the server address makes the next idle pass query the entry servers again.
        io_pWork->dwSrvAddrKnown = 0;
    } else if (result == 11) {
        r.Seek(kRedirectAddrAt);
        char addr[16] = {};
        // Only 15 bytes are read, so the 16-byte address always ends with a terminator; the stream
        // is checked once, after the port has been read.
        r.Bytes(addr, sizeof addr - 1);
        r.Seek(kRedirectPortAt);
        const uint16_t port = r.U16();
        if (!r.Ok()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s in_iDataLen error.", kFn);
            return;
        }
        tbxbo::CopyText(io_pWork->sSrvAddr, sizeof io_pWork->sSrvAddr, addr);
        io_pWork->usSrvPort = port;
        io_pWork->dwSrvAddrKnown = 1;
        TBX_F_LOG_SR_ShowInfoF("报警客户端登录失败，需要重定向服务器：%s:%d.", io_pWork->sSrvAddr,
                               static_cast<int>(io_pWork->usSrvPort));
    } else {
        TBX_F_LOG_SR_ShowInfoF("Login server fail, code: %ld.", static_cast<long>(result));
    }
    // Every refusal disconnects; after a redirect the next idle pass connects to the new address
    // stored just above.
    TBX_F_MPI_MON_PR_ARWD_DisconnectServer(io_pWork);
}

int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_DEV_ALARM(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                    const unsigned char* in_pBody, int in_iLen) {
    // The body goes to the client-record push handler through the sink record, so decoded alarms
    // end up in hMsgQueue.
    return TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(
        io_pWork->pItemSink, TBX_D_MPI_MON_ALARM_FORM_DEV, in_pBody, in_iLen);
}

int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_DEV_ALARM_VILLAGE(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                            const unsigned char* in_pBody, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE(io_pWork->pItemSink, in_pBody,
                                                                          in_iLen);
}

int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_ANNO_MSG(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                   const unsigned char* in_pBody, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ANNO_MSG(io_pWork->pItemSink, in_pBody, in_iLen);
}

int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_CAMERA_ALARM_MSG(_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork,
                                                           const unsigned char* in_pBody, int in_iLen) {
    // Camera alarms of both kinds share the device alarm decoder and differ only in the form
    // constant passed to it.
    return TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(
        io_pWork->pItemSink, TBX_D_MPI_MON_ALARM_FORM_CAMERA, in_pBody, in_iLen);
}

int TBX_F_MPI_MON_PR_ARWD_DoMsg_MONA_PUSH_CAMERA_ALARM_MSG_V2(
    _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* io_pWork, const unsigned char* in_pBody, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(
        io_pWork->pItemSink, TBX_D_MPI_MON_ALARM_FORM_CAMERA_V2, in_pBody, in_iLen);
}

// ---- Interface -------------------------------------------------------------------------

void* TBX_F_MPI_MON_AS_StartAlarmRecvServer(const char* in_sEntrySrvAddr, uint16_t in_usEntrySrvPort,
                                            const char* in_sUserId, int32_t in_iLoginValue,
                                            const char* in_sText1, const char* in_sText2,
                                            const char* in_sText3, const char* in_sText4,
                                            const _TBX_S_SYS_CLOCK* in_pClock) {
    // Every text must be non-null and within its limit; checking here means the copies below can
    // never truncate.
    if (!Fits(in_sEntrySrvAddr, TBX_D_MPI_MON_ARWD_HOST_MAX) ||
        !Fits(in_sUserId, TBX_D_MPI_MON_ARWD_USER_MAX) || !Fits(in_sText1, TBX_D_MPI_MON_ARWD_TEXT1_MAX) ||
        !Fits(in_sText2, TBX_D_MPI_MON_ARWD_TEXT_MAX) || !Fits(in_sText3, TBX_D_MPI_MON_ARWD_TEXT_MAX) ||
        !Fits(in_sText4, TBX_D_MPI_MON_ARWD_TEXT4_MAX)) {
        Log("TBX_F_MPI_MON_AS_StartAlarmRecvServer parameter error.");
        return nullptr;
    }
    auto* w = new (std::nothrow) _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA();
    if (w == nullptr) {
        Log("TBX_F_MPI_MON_AS_StartAlarmRecvServer malloc fail.");
        return nullptr;
    }
    tbxbo::CopyText(w->sEntrySrvAddr, sizeof w->sEntrySrvAddr, in_sEntrySrvAddr);
    w->usEntrySrvPort = in_usEntrySrvPort;
    tbxbo::CopyText(w->sUserId, sizeof w->sUserId, in_sUserId);
    w->iLoginValue = in_iLoginValue;
    tbxbo::CopyText(w->sLoginText1, sizeof w->sLoginText1, in_sText1);
    tbxbo::CopyText(w->sLoginText2, sizeof w->sLoginText2, in_sText2);
    tbxbo::CopyText(w->sLoginText3, sizeof w->sLoginText3, in_sText3);
    tbxbo::CopyText(w->sLoginText4, sizeof w->sLoginText4, in_sText4);
    // Without a clock the work data keeps its value-initialised one.
    if (in_pClock != nullptr) {
        w->stClock = *in_pClock;
    }
    if (TBX_F_MPI_MON_PR_ARWD_InitWorkData(w) != 1) {
        Log("TBX_F_MPI_MON_AS_StartAlarmRecvServer TBX_F_MPI_MON_PR_ARWD_InitWorkData fail.");
        // A failed InitWorkData has already undone its own work, so only the record is deleted.
        delete w;
        return nullptr;
    }
    if (TBX_F_MPI_MON_PR_ARWD_StartWorkThread(w) != 1) {
        Log("TBX_F_MPI_MON_AS_StartAlarmRecvServer TBX_F_MPI_MON_PR_ARWD_StartWorkThread fail.");
        TBX_F_MPI_MON_PR_ARWD_UninitWorkData(w);
        delete w;
        return nullptr;
    }
    return w;
}

void TBX_F_MPI_MON_AS_StopAlarmRecvServer(void* in_hAlarmRecvServer) {
    auto* w = static_cast<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_hAlarmRecvServer);
    if (w == nullptr) {
        return;
    }
    // The thread is stopped before UninitWorkData frees the queue, the buffer and the sink it
    // uses.
    TBX_F_MPI_MON_PR_ARWD_StopWorkThread(w);
    TBX_F_MPI_MON_PR_ARWD_UninitWorkData(w);
    delete w;
}

int TBX_F_MPI_MON_AS_GetAlarmMsg(void* in_hAlarmRecvServer, _TBX_S_MPI_MON_PUSH_MSG* out_pMsg,
                                 int in_iWaitMs) {
    auto* w = static_cast<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_hAlarmRecvServer);
    if (w == nullptr) {
        Log("TBX_F_MPI_MON_AS_GetAlarmMsg in_hAlarmRecvServer error.");
        return 0;
    }
    if (out_pMsg == nullptr) {
        return 0;
    }
    unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE];
    int len = sizeof item;
    // A queue item must be exactly TBX_D_MPI_MON_PUSH_MSG_SIZE bytes: a 32-bit type followed by
    // the data bytes; an item of any other length is dropped and 0 is returned.
    if (TBX_F_TOOLS_QUEUE_GetData(w->hMsgQueue, item, &len, in_iWaitMs) != 1 ||
        len != TBX_D_MPI_MON_PUSH_MSG_SIZE) {
        return 0;
    }
    out_pMsg->iType = static_cast<int32_t>(tbxbo::Get32(item));
    memcpy(out_pMsg->byData, item + 4, sizeof out_pMsg->byData);
    return 1;
}

int TBX_F_MPI_MON_AS_QuerySrvConnState(void* in_hAlarmRecvServer, int32_t* out_piState) {
    auto* w = static_cast<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_hAlarmRecvServer);
    if (w == nullptr) {
        Log("TBX_F_MPI_MON_AS_QuerySrvConnState in_hAlarmRecvServer error.");
        return 0;
    }
    const int32_t s = w->iState.load();
    // Reports 2 when logged in, 1 for any other state value from 1 to 3, and 0 otherwise; the call
    // returns 1 even when out_piState is null.
    const int32_t out = s == TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN ? 2 : (s >= 1 && s <= 3 ? 1 : 0);
    if (out_piState != nullptr) {
        *out_piState = out;
    }
    return 1;
}

int TBX_F_MPI_MON_AS_IfShowInfoTraceInfo(void* in_hAlarmRecvServer, int32_t in_iFlag) {
    auto* w = static_cast<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_hAlarmRecvServer);
    if (w == nullptr) {
        Log("TBX_F_MPI_MON_AS_IfShowInfoTraceInfo in_hAlarmRecvServer error.");
        return 0;
    }
    // The flag is atomic because the worker thread reads it through Trace while the caller sets
    // it.
    w->dwTraceFlag.store(static_cast<uint32_t>(in_iFlag));
    return 1;
}

int32_t TBX_F_MPI_MON_PR_ARWD_StateForTest(void* in_hAlarmRecvServer) {
    auto* w = static_cast<_TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA*>(in_hAlarmRecvServer);
    // A null handle gives -1; otherwise the raw state value is returned.
    return w == nullptr ? -1 : w->iState.load();
}
