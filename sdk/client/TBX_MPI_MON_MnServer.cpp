/*
 * Runs a background reporter that resolves a statistics host, sends one client-state report by UDP
 * and waits for that server's acknowledgement. StartMnServer fills the shared record, allocates
 * the receive buffer, opens the UDP socket and then starts the worker thread; each failure undoes
 * the earlier steps in reverse. The worker loops while dwRunFlag is nonzero, each pass trying a
 * resolve, draining datagrams and stepping iState from RESOLVE to SEND and then to ACKED or
 * GIVEN_UP. StopMnServer clears the flag and waits for the thread before it closes the socket and
 * frees the buffer.
 */
#include "TBX_MPI_MON_MnServer.h"

#include "TBX_COM_PACKET_Codec.h"
#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Length of the outer header, which stays uncoded; coding and decoding start at this offset.
constexpr int kOuter = TBX_D_MON_COM_PACKET_OUTER_LEN;
// Longest time QuitThread waits for the worker to leave its loop.
constexpr int kStopWaitMs = 1000;

// Reads time through the record's own copy of the clock, so a caller-given clock drives both
// resolve and send timing.
int64_t Now(const _TBX_S_MPI_MON_MN_SERVER_DATA* in_pData) {
    return TBX_F_SYS_CLOCK_NowMs(&in_pData->stClock);
}

void Log(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

} // namespace

_TBX_S_MPI_MON_MN_SERVER_DATA* TBX_F_MPI_MON_MN_StartMnServer(const char* in_sHost, uint16_t in_usPort,
                                                              const _TBX_S_SYS_CLOCK* in_pClock) {
    // sHost holds 128 bytes, so a host needs room for its terminator; a 128-character host is
    // refused.
    if (in_sHost == nullptr || strnlen(in_sHost, 128) >= 128) {
        return nullptr;
    }
    // Value-initialised, so dwResolved, iResolveTries, iSends and both timestamps start at zero; a
    // zero llLastResolveTime lets the first resolve run at once.
    auto* d = new (std::nothrow) _TBX_S_MPI_MON_MN_SERVER_DATA();
    if (d == nullptr) {
        return nullptr;
    }
    tbxbo::CopyText(d->sHost, sizeof d->sHost, in_sHost);
    d->usPort = in_usPort;
    if (in_pClock != nullptr) {
        d->stClock = *in_pClock;
    }
    // -1 marks no socket, which StopUdpListenPort checks before closing.
    d->iSocket = -1;
    if (TBX_F_MPI_MON_MN_InitData(d) != 1) {
        Log("TBX_F_MPI_MON_MN_StartMnServer TBX_F_MPI_MON_MN_InitData fail.");
        delete d;
        return nullptr;
    }
    if (TBX_F_MPI_MON_MN_StartUdpListenPort(d) != 1) {
        Log("TBX_F_MPI_MON_MN_StartMnServer TBX_F_MPI_MON_MN_StartUdpListenPort fail.");
        TBX_F_MPI_MON_MN_UninitData(d);
        delete d;
        return nullptr;
    }
    // The thread starts last because its loop uses the socket and receive buffer made above.
    if (TBX_F_MPI_MON_MN_StartThread(d) != 1) {
        Log("TBX_F_MPI_MON_MN_StartMnServer TBX_F_MPI_MON_MN_StartThread fail.");
        TBX_F_MPI_MON_MN_StopUdpListenPort(d);
        TBX_F_MPI_MON_MN_UninitData(d);
        delete d;
        return nullptr;
    }
    return d;
}

void TBX_F_MPI_MON_MN_StopMnServer(_TBX_S_MPI_MON_MN_SERVER_DATA* in_pData) {
    if (in_pData == nullptr) {
        return;
    }
    // The worker is stopped first so that closing the socket and freeing the buffer come after it
    // is told to quit.
    TBX_F_MPI_MON_MN_QuitThread(in_pData);
    TBX_F_MPI_MON_MN_StopUdpListenPort(in_pData);
    TBX_F_MPI_MON_MN_UninitData(in_pData);
    delete in_pData;
}

int TBX_F_MPI_MON_MN_InitData(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    // The buffer (8192) is far larger than the 864-byte report, so a longer datagram arrives whole
    // and is then refused by the exact-size check.
    io_pData->pRecvBuf = static_cast<unsigned char*>(malloc(TBX_D_MPI_MON_MN_RECV_BUF_SIZE));
    if (io_pData->pRecvBuf == nullptr) {
        return 0;
    }
    io_pData->iRecvBufCap = TBX_D_MPI_MON_MN_RECV_BUF_SIZE;
    io_pData->iRecvLen = 0;
    io_pData->iState.store(TBX_D_MPI_MON_MN_STATE_RESOLVE);
    return 1;
}

void TBX_F_MPI_MON_MN_UninitData(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    free(io_pData->pRecvBuf);
    io_pData->pRecvBuf = nullptr;
    io_pData->iRecvBufCap = 0;
    io_pData->iRecvLen = 0;
}

int TBX_F_MPI_MON_MN_StartUdpListenPort(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    // Any failing step closes what was opened and leaves iSocket at -1; the local port in use is
    // read back into usLocalPort.
    io_pData->iSocket = TBX_F_SYS_SOCKET_Create(1);
    if (io_pData->iSocket < 0 || TBX_F_SYS_SOCKET_Bind(io_pData->iSocket, nullptr, 0) != 1 ||
        TBX_F_SYS_SOCKET_SetBlockMode(io_pData->iSocket, 0) != 1 ||
        TBX_F_SYS_SOCKET_GetSocketLocalAddr(io_pData->iSocket, nullptr, &io_pData->usLocalPort) != 1) {
        TBX_F_MPI_MON_MN_StopUdpListenPort(io_pData);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_MN_StopUdpListenPort(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    if (io_pData->iSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(io_pData->iSocket);
    }
    io_pData->iSocket = -1;
}

int TBX_F_MPI_MON_MN_StartThread(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    // Set before the thread exists so its first loop test sees 1; it is cleared again if creation
    // fails.
    io_pData->dwRunFlag.store(1);
    io_pData->hThread = TBX_F_THREAD_CreateThread(TBX_F_MPI_MON_MN_ThreadWork, io_pData);
    if (io_pData->hThread == nullptr) {
        io_pData->dwRunFlag.store(0);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_MN_QuitThread(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    if (io_pData->hThread == nullptr) {
        return;
    }
    io_pData->dwRunFlag.store(0);
    // The handle is cleared even if the wait timed out, so a second call returns at once.
    TBX_F_THREAD_WaitExitThread(io_pData->hThread, kStopWaitMs);
    io_pData->hThread = nullptr;
}

void TBX_F_MPI_MON_MN_ParserStatServerAddr(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    // Stops after success or 10 failed tries; with tries 2000 ms apart, the first at once, the
    // tenth comes about 18 s after the first.
    if (io_pData->dwResolved != 0 || io_pData->iResolveTries >= TBX_D_MPI_MON_MN_RESOLVE_TRIES) {
        return;
    }
    const int64_t now = Now(io_pData);
    if (io_pData->llLastResolveTime != 0 &&
        now - io_pData->llLastResolveTime < TBX_D_MPI_MON_MN_RESOLVE_INTERVAL_MS) {
        return;
    }
    // Stamped before the lookup, so the interval counts from the start of each attempt.
    io_pData->llLastResolveTime = now;
    char addr[64] = {};
    if (TBX_F_SYS_SOCKET_GetNetIpAddr(io_pData->sHost, addr) == 0) {
        tbxbo::CopyText(io_pData->sIpaddr, sizeof io_pData->sIpaddr, addr);
        io_pData->dwResolved = 1;
    } else {
        // Only failures count toward the limit; a host that never resolves leaves iState in
        // RESOLVE.
        io_pData->iResolveTries++;
    }
}

void TBX_F_MPI_MON_MN_ThreadWork(void* in_pData) {
    auto* d = static_cast<_TBX_S_MPI_MON_MN_SERVER_DATA*>(in_pData);
    // Each pass blocks at most about 100 ms in DoEvent, which paces the loop.
    while (d->dwRunFlag.load() != 0) {
        TBX_F_MPI_MON_MN_ParserStatServerAddr(d);
        TBX_F_MPI_MON_MN_DoEvent(d);
        TBX_F_MPI_MON_MN_DoTimer(d);
        TBX_F_MPI_MON_MN_DoStatFlaw(d);
    }
}

void TBX_F_MPI_MON_MN_DoEvent(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    TBX_F_MPI_MON_MN_RecvUdpDataAndDoWork(io_pData, TBX_D_MPI_MON_MN_WAIT_MS);
}

// Does nothing; all timing work is in DoStatFlaw.
void TBX_F_MPI_MON_MN_DoTimer(_TBX_S_MPI_MON_MN_SERVER_DATA*) {}

void TBX_F_MPI_MON_MN_RecvUdpDataAndDoWork(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData, int in_iWaitMs) {
    // Only the first read waits; after one datagram arrives, wait becomes 0 so the loop drains
    // what is queued and returns on the first empty read.
    int wait = in_iWaitMs;
    for (;;) {
        // Reset each time because the receive call overwrites len with the datagram's length.
        int len = io_pData->iRecvBufCap;
        char from[64] = {};
        uint16_t fromPort = 0;
        const int got = wait > 0 ? TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(io_pData->iSocket, io_pData->pRecvBuf,
                                                                      &len, from, &fromPort, nullptr, 0, wait)
                                 : TBX_F_SYS_SOCKET_RecvFrom(io_pData->iSocket, io_pData->pRecvBuf, &len,
                                                             from, &fromPort, nullptr, 0);
        if (got != 1) {
            return;
        }
        wait = 0;
        io_pData->iRecvLen = len;
        // Only the server the report went to may acknowledge it.
        if (io_pData->dwResolved == 0 || fromPort != io_pData->usPort ||
            strcmp(from, io_pData->sIpaddr) != 0) {
            // Before the address is resolved, every datagram is dropped.
            continue;
        }
        // Decodes in place in pRecvBuf; a datagram that fails the checks is simply skipped.
        if (TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(io_pData, io_pData->pRecvBuf, len) ==
            1) {
            // ACKED ends sending, since DoStatFlaw acts only in RESOLVE and SEND.
            io_pData->iState.store(TBX_D_MPI_MON_MN_STATE_ACKED);
        }
    }
}

void TBX_F_MPI_MON_MN_DoStatFlaw(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    const int32_t state = io_pData->iState.load();
    if (state == TBX_D_MPI_MON_MN_STATE_RESOLVE) {
        if (io_pData->dwResolved != 0) {
            io_pData->iState.store(TBX_D_MPI_MON_MN_STATE_SEND);
        }
        return;
    }
    if (state != TBX_D_MPI_MON_MN_STATE_SEND) {
        return;
    }
    const int64_t now = Now(io_pData);
    // The first send goes out at once; later ones only after more than 3000 ms. Sends at about 0,
    // 3, 6, 9 and 12 s make iSends 5, so at the next due time, past 15 s, the state becomes
    // GIVEN_UP.
    if (io_pData->iSends.load() > 0 && now - io_pData->llLastSendTime <= TBX_D_MPI_MON_MN_SEND_INTERVAL_MS) {
        return;
    }
    if (io_pData->iSends.load() >= TBX_D_MPI_MON_MN_MAX_SENDS) {
        io_pData->iState.store(TBX_D_MPI_MON_MN_STATE_GIVEN_UP);
        return;
    }
    // The send result is not checked; a failed send still counts toward the five.
    TBX_F_MPI_MON_MN_SendUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(io_pData);
    io_pData->llLastSendTime = now;
    io_pData->iSends.fetch_add(1);
}

int TBX_F_MPI_MON_MN_SendUdpData(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData, const unsigned char* in_pData,
                                 int in_iLen) {
    int state = 0;
    char err[128] = {};
    // Waits up to 2000 ms for the socket to take the datagram; the error text is logged.
    if (TBX_F_SYS_SOCKET_SendTo_WaitSend(io_pData->iSocket, in_pData, in_iLen, io_pData->sIpaddr,
                                         io_pData->usPort, &state, err, sizeof err,
                                         TBX_D_MPI_MON_MN_SEND_WAIT_MS) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_MPI_MON_MN_SendUdpData TBX_F_SYS_SOCKET_SendTo fail. %s", err);
        return 0;
    }
    return 1;
}

int TBX_F_MPI_MON_MN_BuildReport(const _TBX_S_MPI_MON_MN_SERVER_DATA* in_pData, uint32_t in_dwTransId,
                                 unsigned char* out_pBuf, int in_iLen) {
    if (in_pData == nullptr || out_pBuf == nullptr || in_iLen < TBX_D_MPI_MON_MN_REPORT_SIZE) {
        return 0;
    }
    // The writer is bounded to the report size; Ok turns false if the fields run past it.
    tbxbo::Writer w(out_pBuf, TBX_D_MPI_MON_MN_REPORT_SIZE);
    w.U32(TBX_D_MON_COM_PACKET_MAGIC);
    w.U32(TBX_D_MPI_MON_MN_REPORT_SIZE);
    w.U32(0);
    w.U16(2);
    w.U16(0);
    w.U16(TBX_D_MON_COM_PACKET_VERSION);
    w.U16(TBX_D_MON_COM_PACKET_REQUEST);
    w.U32(TBX_D_MPI_MON_MN_FUNC_SCTR_UPDATE_CLIENT_STATE_V2);
    w.U32(in_dwTransId);
    w.U32(0);
    w.U32(0);
    w.U32(4);
    w.I32(in_pData->iValue1);
    w.Text(in_pData->sText1, 256);
    w.Text(in_pData->sText2, 128);
    w.Text(in_pData->sText3, 32);
    w.U32(in_pData->dwValue2);
    w.U32(in_pData->dwValue3);
    w.Text(in_pData->sText4, 256);
    w.Text(in_pData->sText5, 128);
    w.U16(in_pData->usValue4);
    w.Zeros(10);
    if (!w.Ok()) {
        return 0;
    }
    // Coding runs after every field is written and covers all bytes after the outer header.
    TBX_F_COM_PACKET_Encode(out_pBuf + kOuter, TBX_D_MPI_MON_MN_REPORT_SIZE - kOuter);
    return 1;
}

int TBX_F_MPI_MON_MN_SendUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(_TBX_S_MPI_MON_MN_SERVER_DATA* io_pData) {
    unsigned char buf[TBX_D_MPI_MON_MN_REPORT_SIZE];
    // A fresh random transaction id is drawn for each send, retries included.
    if (TBX_F_MPI_MON_MN_BuildReport(io_pData, TBX_F_SYS_Random32(), buf, sizeof buf) != 1) {
        return 0;
    }
    return TBX_F_MPI_MON_MN_SendUdpData(io_pData, buf, sizeof buf);
}

int TBX_F_MPI_MON_MN_DoRecvUdpMsg_SCTR_UPDATE_CLIENT_STATE_V2(_TBX_S_MPI_MON_MN_SERVER_DATA*,
                                                              unsigned char* io_pMsg, int in_iLen) {
    // Only a datagram of exactly the report's size can be an acknowledgement.
    if (io_pMsg == nullptr || in_iLen != TBX_D_MPI_MON_MN_REPORT_SIZE) {
        return 0;
    }
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    if (TBX_F_MON_COM_PACKET_ReadOuter(io_pMsg, in_iLen, &outer) == 0 ||
        outer.dwMagic != TBX_D_MON_COM_PACKET_MAGIC || outer.dwTotalLen != static_cast<uint32_t>(in_iLen)) {
        return 0;
    }
    // Decoding is in place, so the caller's buffer holds plain bytes afterwards.
    if (TBX_F_MON_COM_PACKET_IsCoded(outer.wFlags) == 1) {
        TBX_F_COM_PACKET_Decode(io_pMsg + kOuter, in_iLen - kOuter);
    }
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // Both the function id and a zero result are needed; a matching function with a nonzero result
    // gives 0.
    return TBX_F_MON_COM_PACKET_ReadComHead(io_pMsg + kOuter, in_iLen - kOuter, &head) == 1 &&
                   head.dwFunctionId == TBX_D_MPI_MON_MN_FUNC_SCTR_UPDATE_CLIENT_STATE_V2 &&
                   head.dwResult == 0
               ? 1
               : 0;
}
