/*
 * Runs the server latency test on one worker thread as a state machine: IDLE starts a flow,
 * PROBING sends timed probes and learns addresses, EVALUATING picks a server, CHOSEN starts the
 * NAT check, NAT_CHECK drives it and DONE waits to repeat it. Each work pass waits for network
 * events on the select server, whose callback only queues them; the pass then drains the queue
 * into the UDP handlers and runs one state step. The server table, probes and buffers belong to
 * the worker thread alone. Only stResult and iResultReady are shared with the owner, always under
 * mtxResult.
 */
#include "TBX_NET_STP_McServer.h"
#include "TBX_SYS_ByteCursor.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NET_NC_PrWork.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_SYS_Random.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

namespace {

// Counts the flows of the whole process; picks the thousand of the next UDP port.
std::atomic<uint32_t> g_dwFlowCounter{0};

// The test's clock as the 32-bit millisecond tick that the probes carry; it wraps.
uint32_t Tick(const _TBX_S_NET_STP_MC_SERVER_DATA* in_pData) {
    // Truncates the clock to 32 bits, so probe ticks and every interval below use wrapping
    // unsigned arithmetic.
    return static_cast<uint32_t>(TBX_F_SYS_CLOCK_NowMs(&in_pData->tClock));
}

// Milliseconds since *io_pdwStart; a tick found below the start restarts the interval.
uint32_t Elapsed(uint32_t in_dwNow, uint32_t* io_pdwStart) {
    // Unsigned subtraction gives the right interval across a wrap. A start ahead of now reads as
    // negative: with start 1000 and now 900, d is 0xFFFFFF9C, so the start moves to 900 and 0 is
    // returned.
    uint32_t d = in_dwNow - *io_pdwStart;
    if (static_cast<int32_t>(d) < 0) {
        *io_pdwStart = in_dwNow;
        return 0;
    }
    return d;
}

// A dotted IPv4 text as a host-order number; false for anything else.
bool ParseIpv4(const char* in_sText, uint32_t* out_pdwIpaddr) {
    in_addr a{};
    // Only dotted IPv4 text succeeds. Names and IPv6 text return false, which StartFlow uses to
    // decide between a numeric address and a DNS lookup.
    if (in_sText == nullptr || inet_pton(AF_INET, in_sText, &a) != 1) {
        return false;
    }
    *out_pdwIpaddr = ntohl(a.s_addr);
    return true;
}

// Clears the text first, so a failed conversion leaves an empty string rather than stale bytes.
void IpaddrText(uint32_t in_dwIpaddr, char (&out_sText)[TBX_D_NET_STP_IPADDR_SIZE]) {
    out_sText[0] = 0;
    TBX_F_SYS_GetIpaddrStrByHost(in_dwIpaddr, out_sText);
}

// Every state change records its tick, keeping the state and its tick written together.
void SetState(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, int32_t in_iState, uint32_t in_dwNow) {
    io_pData->iFlowState = in_iState;
    io_pData->dwStateTick = in_dwNow;
}

int RecvNetData(void* in_pUserData, const unsigned char* in_pData, int in_iDataLen) {
    // Called from inside TBX_F_NETCOM_DoNetEvent on the worker thread. It only queues the raw
    // event, so all decoding happens afterwards in DoEventQueue, outside the select server's
    // callback.
    auto* data = static_cast<_TBX_S_NET_STP_MC_SERVER_DATA*>(in_pUserData);
    // Producer and consumer are this same thread: never wait for room.
    TBX_F_TOOLS_QUEUE_SetData(data->hEventQueue, in_pData, in_iDataLen, 0);
    return 1;
}

void ThreadEntry(void* in_pArg) {
    auto* data = static_cast<_TBX_S_NET_STP_MC_SERVER_DATA*>(in_pArg);
    // Each loop runs one work pass. Clearing iRunFlag stops the thread after the pass in progress,
    // whose network wait bounds how long a stop takes.
    while (data->iRunFlag.load()) {
        TBX_F_NET_STP_MC_DoWorkPass(data);
    }
}

void DoEventQueue(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    int len = 0;
    // Drains every queued event with a zero wait. The receive buffer and its capacity are passed
    // by address so the queue can hand each event back in it.
    while (TBX_F_TOOLS_QUEUE_GetDataEx(io_pData->hEventQueue, &io_pData->pRecvBuf, &len,
                                       &io_pData->iRecvBufCap, 0) == 1) {
        io_pData->iRecvBufLen = len;
        _TBX_S_NETCOM_DATA_HEAD head{};
        const unsigned char* payload = nullptr;
        if (!TBX_F_NETCOM_ReadDataHead(io_pData->pRecvBuf, len, &head, &payload)) {
            continue;
        }
        // Drops non-UDP events, anything while no port is open, and data for a port id other than
        // the current one, such as late datagrams for a port already closed.
        if (head.iEventType != TBX_D_NETCOM_EVENT_RECV_DATA || head.usNetType != TBX_D_NETCOM_NET_UDP ||
            !io_pData->iUdpOpen || head.dwPortId != io_pData->dwUdpPortId) {
            continue;
        }
        TBX_F_NET_STP_MC_DoUdpRecvProc(io_pData, head.sPeerIpaddr, head.usPeerPort, payload, head.iDataLen);
    }
}

void SetNatResult(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    int32_t type = 0;
    int32_t value = 0;
    char publicIpaddr[TBX_D_NET_NC_IPADDR_SIZE] = {};
    uint16_t publicPort = 0;
    // Reads the NAT check's result before taking the lock, so the lock is held only while the
    // fields are copied.
    TBX_F_NET_NC_GetCheckResult(io_pData->pNatCheck, &type, &value, publicIpaddr, &publicPort);
    std::lock_guard<std::mutex> lock(io_pData->mtxResult);
    io_pData->stResult.iNetType = type;
    io_pData->stResult.iNetValue = value;
    std::memcpy(io_pData->stResult.sPublicIpaddr, publicIpaddr, TBX_D_NET_STP_IPADDR_SIZE);
    // Forces termination at this struct's address size, whatever the NAT check's buffer held.
    io_pData->stResult.sPublicIpaddr[TBX_D_NET_STP_IPADDR_SIZE - 1] = 0;
    io_pData->stResult.usPublicPort = publicPort;
}

// Sends what the NAT check has queued.
void SendNatCheckData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    char ipaddr[TBX_D_NET_NC_IPADDR_SIZE] = {};
    uint16_t port = 0;
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    // Drains the NAT check's whole send queue in one go. The same buffer and capacity are reused
    // across calls and released once after the loop.
    while (TBX_F_NET_NC_GetSendUdpData(io_pData->pNatCheck, ipaddr, &port, &buf, &cap, &len) == 1) {
        TBX_F_NET_STP_MC_SendPlainUdpData(io_pData, ipaddr, port, buf, len);
    }
    TBX_F_NET_NC_ReleaseDataBuf(buf);
}

void DoProbingState(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, uint32_t in_dwNow) {
    // Runs at most once per probe interval. Each server gets only its first unsent probe per pass,
    // so with TBX_D_NET_STP_PROBE_NUM probes a server needs that many passes, and a server learned
    // mid-flow starts at probe 0 on the next pass.
    if (Elapsed(in_dwNow, &io_pData->dwLastProbeTick) >= TBX_D_NET_STP_PROBE_INTERVAL_MS) {
        io_pData->dwLastProbeTick = in_dwNow;
        for (int i = 0; i < io_pData->iServerNum; ++i) {
            for (int p = 0; p < TBX_D_NET_STP_PROBE_NUM; ++p) {
                if (!(io_pData->pServer[i]->stProbe[p].usFlags & TBX_D_NET_STP_PROBE_SENT)) {
                    TBX_F_NET_STP_MC_SendProbe(io_pData, i, p);
                    break;
                }
            }
        }
    }
    // A probe counts as sent even when its send failed, because SendProbe sets the SENT flag
    // first. A server that cannot be reached therefore cannot keep the flow in probing.
    bool allSent = true;
    for (int i = 0; i < io_pData->iServerNum && allSent; ++i) {
        for (const auto& probe : io_pData->pServer[i]->stProbe) {
            if (!(probe.usFlags & TBX_D_NET_STP_PROBE_SENT)) {
                allSent = false;
                break;
            }
        }
    }
    // Evaluation needs both a complete server list and every probe sent. Back-dating
    // dwLastEvalTick by one interval makes the first evaluation run on the next pass.
    if (io_pData->iListComplete && allSent) {
        SetState(io_pData, TBX_D_NET_STP_STATE_EVALUATING, in_dwNow);
        io_pData->dwLastEvalTick = in_dwNow - TBX_D_NET_STP_EVAL_INTERVAL_MS;
        return;
    }
    // Only a missing list times out. A complete list with probes still to send keeps probing
    // regardless of dwProbeStartTick.
    if (!io_pData->iListComplete && Elapsed(in_dwNow, &io_pData->dwProbeStartTick) >
                                        static_cast<uint32_t>(TBX_D_NET_STP_LIST_TIMEOUT_MS)) {
        TBX_F_NET_STP_MC_SetResult(io_pData, TBX_D_NET_STP_RESULT_NO_ANSWER);
        SetState(io_pData, TBX_D_NET_STP_STATE_DONE, in_dwNow);
    }
}

void DoChosenState(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, uint32_t in_dwNow) {
    // Without the NAT check, choosing the server finishes the flow with a success result.
    if (!io_pData->iNatCheck) {
        TBX_F_NET_STP_MC_SetResult(io_pData, TBX_D_NET_STP_RESULT_OK);
        SetState(io_pData, TBX_D_NET_STP_STATE_DONE, in_dwNow);
        return;
    }
    // Throttles NAT check starts while a previous start time is recorded. DoEvaluate clears
    // iLastNatCheckValid, so the first check after a choice is never held back.
    if (io_pData->iLastNatCheckValid &&
        Elapsed(in_dwNow, &io_pData->dwLastNatCheckTick) < TBX_D_NET_STP_NAT_MIN_INTERVAL_MS) {
        return;
    }
    char srvIpaddr[TBX_D_NET_STP_IPADDR_SIZE];
    uint16_t srvPort = 0;
    {
        std::lock_guard<std::mutex> lock(io_pData->mtxResult);
        // Takes the chosen address and port from stResult, where DoEvaluate wrote them, copied
        // under the lock because the owner may read stResult at the same time.
        std::memcpy(srvIpaddr, io_pData->stResult.sSrvIpaddr, sizeof srvIpaddr);
        srvPort = io_pData->stResult.usSrvPort;
    }
    _TBX_S_NET_NC_LOCAL_IPADDR_TABLE table{};
    for (int i = 0; i < io_pData->iLocalIpaddrNum; ++i) {
        std::memcpy(table.sIpaddr[i], io_pData->sLocalIpaddr[i], TBX_D_NET_NC_IPADDR_SIZE);
    }
    table.iIpaddrNum = io_pData->iLocalIpaddrNum;
    // The NAT check is given this flow's UDP port, so its replies come back through DoUdpRecvProc
    // and are routed to it there.
    table.usLocalUdpPort = io_pData->usUdpPort;
    io_pData->pNatCheck = TBX_F_NET_NC_CreateModule(srvIpaddr, srvPort, &table, &io_pData->tClock);
    if (io_pData->pNatCheck == nullptr) {
        // The state stays CHOSEN and iLastNatCheckValid is unchanged, so the next pass tries the
        // creation again.
        return; // logged; tried again on the next pass
    }
    io_pData->iLastNatCheckValid = 1;
    io_pData->dwLastNatCheckTick = in_dwNow;
    // Marks the start time before sending so the repeat timer in DoDoneState counts from the start
    // of this check.
    SetState(io_pData, TBX_D_NET_STP_STATE_NAT_CHECK, in_dwNow);
    SendNatCheckData(io_pData);
}

void DoNatCheckState(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, uint32_t in_dwNow) {
    // The NAT check has no thread or socket of its own. It advances here once per work pass, and
    // its datagrams go out through SendNatCheckData.
    TBX_F_NET_NC_Timer(io_pData->pNatCheck);
    if (TBX_F_NET_NC_IfCheckOver(io_pData->pNatCheck)) {
        // The NAT fields are saved before the module is destroyed, and the result code is set
        // afterwards, so a caller that sees the OK code after this point also sees the new NAT
        // values.
        SetNatResult(io_pData);
        TBX_F_NET_NC_DestroyModule(io_pData->pNatCheck);
        io_pData->pNatCheck = nullptr;
        TBX_F_NET_STP_MC_SetResult(io_pData, TBX_D_NET_STP_RESULT_OK);
        SetState(io_pData, TBX_D_NET_STP_STATE_DONE, in_dwNow);
        return;
    }
    SendNatCheckData(io_pData);
}

void DoDoneState(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, uint32_t in_dwNow) {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(io_pData->mtxResult);
        result = io_pData->stResult.iResult;
    }
    // Only a chosen server has a NAT check to repeat; a failed flow stays failed.
    if (result != TBX_D_NET_STP_RESULT_OK || !io_pData->iNatCheck) {
        return;
    }
    // With no check time recorded, the last check is treated as NAT_FIRST_AGE_MS old, so the first
    // repeat comes that much sooner than a full repeat interval.
    if (!io_pData->iLastNatCheckValid) {
        io_pData->iLastNatCheckValid = 1;
        io_pData->dwLastNatCheckTick = in_dwNow - TBX_D_NET_STP_NAT_FIRST_AGE_MS;
    }
    // Going back to CHOSEN restarts only the NAT check against the same server. The server list
    // and probes are left as they are.
    if (Elapsed(in_dwNow, &io_pData->dwLastNatCheckTick) > TBX_D_NET_STP_NAT_REPEAT_MS) {
        SetState(io_pData, TBX_D_NET_STP_STATE_CHOSEN, in_dwNow);
    }
}

} // namespace

int TBX_F_NET_STP_MC_WriteUdpHead(unsigned char* out_pData, int in_iSize, uint16_t in_usDatagramLen) {
    // Fails when the buffer is null or shorter than a full head, so a short buffer is never
    // written.
    if (out_pData == nullptr || in_iSize < TBX_D_NET_STP_UDP_HEAD_LEN) {
        return 0;
    }
    // Zeroing leaves the flags field 0, which is the unreliable kind that DoUdpRecvProc accepts.
    std::memset(out_pData, 0, TBX_D_NET_STP_UDP_HEAD_LEN);
    tbxbo::Put32(out_pData, TBX_D_NET_STP_UDP_HEAD_MAGIC);
    // The length field holds the whole datagram length, head included.
    tbxbo::Put16(out_pData + TBX_D_NET_STP_UDP_HEAD_LEN_OFFSET, in_usDatagramLen);
    return 1;
}

int TBX_F_NET_STP_MC_ReadUdpHead(const unsigned char* in_pData, int in_iLen, uint16_t* out_pusFlags) {
    if (in_pData == nullptr || in_iLen < 0) {
        return 0;
    }
    // The reader refuses reads past the end instead of overrunning. Ok() reports that afterwards,
    // so one check covers all three reads.
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    const uint32_t magic = r.U32();
    r.Seek(TBX_D_NET_STP_UDP_HEAD_FLAGS_OFFSET);
    const uint16_t flags = r.U16();
    // Seeking to the head's end also requires the buffer to hold a full head, not just the magic
    // and the flags.
    r.Seek(TBX_D_NET_STP_UDP_HEAD_LEN);
    if (!r.Ok() || magic != TBX_D_NET_STP_UDP_HEAD_MAGIC) {
        return 0;
    }
    if (out_pusFlags != nullptr) {
        *out_pusFlags = flags;
    }
    return 1;
}

int TBX_F_NET_STP_MC_InitData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, const char* in_sSrvIpaddr,
                              uint16_t in_usSrvPort, uint32_t in_dwNatCheck, uint32_t in_dwShowInfo,
                              const _TBX_S_SYS_CLOCK* in_pClock) {
    if (io_pData == nullptr || in_sSrvIpaddr == nullptr ||
        std::strlen(in_sSrvIpaddr) >= TBX_D_NET_STP_SERVER_NAME_SIZE) {
        return 0;
    }
    if (in_pClock != nullptr) {
        // Without a clock the struct keeps the clock it already holds.
        io_pData->tClock = *in_pClock;
    }
    std::memcpy(io_pData->sSrvIpaddr, in_sSrvIpaddr, std::strlen(in_sSrvIpaddr) + 1);
    io_pData->usSrvPort = in_usSrvPort;
    io_pData->iNatCheck = in_dwNatCheck != 0 ? 1 : 0;
    io_pData->iShowInfo = in_dwShowInfo != 0 ? 1 : 0;
    io_pData->iFlowState = TBX_D_NET_STP_STATE_IDLE;
    // A failure here or at the buffer allocation returns 0 with part of the setup done; UninitData
    // releases whatever was set up.
    if (!TBX_F_TOOLS_QUEUE_InitQueue(&io_pData->hEventQueue, TBX_D_NET_STP_EVENT_QUEUE_NUM)) {
        return 0;
    }
    if (!TBX_F_MEM_MG_AllocDataBuf(&io_pData->pRecvBuf, &io_pData->iRecvBufCap, TBX_D_NETCOM_MAX_EVENT_LEN)) {
        return 0;
    }
    return 1;
}

void TBX_F_NET_STP_MC_UninitData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    if (io_pData == nullptr) {
        return;
    }
    // Any NAT check still running is destroyed before the server table and buffers it might refer
    // to are freed.
    TBX_F_NET_NC_DestroyModule(io_pData->pNatCheck);
    io_pData->pNatCheck = nullptr;
    TBX_F_NET_STP_MC_ReleaseServerTable(io_pData);
    if (io_pData->hEventQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&io_pData->hEventQueue);
    }
    std::free(io_pData->pRecvBuf);
    io_pData->pRecvBuf = nullptr;
    io_pData->iRecvBufCap = 0;
    std::free(io_pData->pPacketBuf);
    io_pData->pPacketBuf = nullptr;
    io_pData->iPacketBufCap = 0;
    std::free(io_pData->pSendBuf);
    io_pData->pSendBuf = nullptr;
    io_pData->iSendBufCap = 0;
}

int TBX_F_NET_STP_MC_GetLocalAddrInfo(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    _TBX_S_SYS_IPADDR_TABLE table{};
    if (TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(&table) != 0) {
        return 0;
    }
    io_pData->iLocalIpaddrNum = 0;
    // Copies at most TBX_D_NET_STP_LOCAL_IPADDR_NUM addresses, skipping empty ones and any that
    // would not fit the address field with its terminator.
    for (int i = 0; i < table.iIpaddrNum && io_pData->iLocalIpaddrNum < TBX_D_NET_STP_LOCAL_IPADDR_NUM; ++i) {
        size_t n = std::strlen(table.stIpaddr[i].sIpaddr);
        if (n == 0 || n >= TBX_D_NET_STP_IPADDR_SIZE) {
            continue;
        }
        std::memcpy(io_pData->sLocalIpaddr[io_pData->iLocalIpaddrNum], table.stIpaddr[i].sIpaddr, n + 1);
        ++io_pData->iLocalIpaddrNum;
    }
    return 1;
}

int TBX_F_NET_STP_MC_StartNetServer(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    // The select server gets no thread of its own; it runs only when DoWorkPass calls
    // TBX_F_NETCOM_DoNetEvent on the worker thread.
    io_pData->pNetServer = TBX_F_NETCOM_StartNetServerByNoThread(RecvNetData, io_pData, 0, &io_pData->tClock);
    return io_pData->pNetServer != nullptr ? 1 : 0;
}

int TBX_F_NET_STP_MC_StartThread(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    // The flag is set before the thread is created, so its first loop check already sees 1. It is
    // cleared again if creation fails.
    io_pData->iRunFlag.store(1);
    io_pData->hThread = TBX_F_THREAD_CreateThread(ThreadEntry, io_pData);
    if (io_pData->hThread == nullptr) {
        io_pData->iRunFlag.store(0);
        return 0;
    }
    return 1;
}

void TBX_F_NET_STP_MC_DoWorkPass(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    // While evaluating, the network wait equals the evaluation interval, so answers can still
    // arrive between evaluations.
    int wait = io_pData->iFlowState == TBX_D_NET_STP_STATE_EVALUATING ? TBX_D_NET_STP_EVAL_INTERVAL_MS
                                                                      : TBX_D_NET_STP_PASS_WAIT_MS;
    TBX_F_NETCOM_DoNetEvent(io_pData->pNetServer, wait);
    DoEventQueue(io_pData);
    TBX_F_NET_STP_MC_DoStateProc(io_pData);
}

int TBX_F_NET_STP_MC_AddServer(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, uint32_t in_dwIpaddr,
                               uint16_t in_usPort, uint16_t in_usFromName) {
    // Returns -1 when the table is full or memory runs out. Callers that learn addresses stop
    // adding at the first -1.
    if (io_pData->iServerNum >= TBX_D_NET_STP_MAX_SERVER_NUM) {
        return -1;
    }
    // calloc zeroes the probes, so each new server starts with no probe sent, answered or
    // abandoned.
    auto* server =
        static_cast<_TBX_S_NET_STP_UST_SERVER_DATA*>(std::calloc(1, sizeof(_TBX_S_NET_STP_UST_SERVER_DATA)));
    if (server == nullptr) {
        return -1;
    }
    int index = io_pData->iServerNum;
    server->dwIpaddr = in_dwIpaddr;
    server->usPort = in_usPort;
    server->usPortCopy = in_usPort;
    server->usFromName = in_usFromName;
    server->usSlot = static_cast<uint16_t>(index);
    io_pData->pServer[index] = server;
    io_pData->iServerNum = index + 1;
    return index;
}

int TBX_F_NET_STP_MC_QueryServerByIpaddr(_TBX_S_NET_STP_MC_SERVER_DATA* in_pData, uint32_t in_dwIpaddr) {
    // A linear scan returning the first match; the callers keep each address in the table only
    // once.
    for (int i = 0; i < in_pData->iServerNum; ++i) {
        if (in_pData->pServer[i]->dwIpaddr == in_dwIpaddr) {
            return i;
        }
    }
    return -1;
}

void TBX_F_NET_STP_MC_ReleaseServerTable(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    // Frees only the first iServerNum entries and resets the count; StartFlow calls this before
    // each new flow.
    for (int i = 0; i < io_pData->iServerNum; ++i) {
        std::free(io_pData->pServer[i]);
        io_pData->pServer[i] = nullptr;
    }
    io_pData->iServerNum = 0;
}

int TBX_F_NET_STP_MC_DoUdpRecvProc(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, const char* in_sPeerIpaddr,
                                   uint16_t in_usPeerPort, const unsigned char* in_pData, int in_iDataLen) {
    if (io_pData == nullptr || in_sPeerIpaddr == nullptr || in_pData == nullptr) {
        return 0;
    }
    uint16_t flags = 0;
    if (!TBX_F_NET_STP_MC_ReadUdpHead(in_pData, in_iDataLen, &flags) ||
        (flags & TBX_D_NET_STP_UDP_FLAG_RELIABLE)) {
        return 0;
    }
    // The packet is decoded in place, so work on a copy.
    int packetLen = in_iDataLen - TBX_D_NET_STP_UDP_HEAD_LEN;
    int copied = 0;
    if (packetLen < TBX_D_MON_COM_PACKET_HEAD_LEN ||
        !TBX_F_MEM_MG_SetDataToBuf(&io_pData->pPacketBuf, &io_pData->iPacketBufCap, &copied,
                                   in_pData + TBX_D_NET_STP_UDP_HEAD_LEN, packetLen)) {
        return 0;
    }
    unsigned char* packet = io_pData->pPacketBuf;
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // Decoding can change the bytes, which is why it runs on pPacketBuf and not on the receive
    // buffer.
    if (!TBX_F_MON_COM_PACKET_DecodeRecvPacket(packet, packetLen, nullptr, &head)) {
        return 0;
    }
    if (head.dwFunctionId == USTP_CNRM_TEST_SERVER) {
        // Passes the whole datagram length, UDP head included, for the answer handler's
        // exact-length check of the address list.
        return TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER(
            io_pData, in_sPeerIpaddr, in_usPeerPort, packet + TBX_D_MON_COM_PACKET_HEAD_LEN,
            static_cast<int>(head.dwBodyLen), in_iDataLen);
    }
    if (head.dwFunctionId == USTP_NATC_REQU_MULT_RESP || head.dwFunctionId == USTP_NATC_REQU_IMM_RESP) {
        // NAT answers are dropped when no NAT check is running, for example late replies after a
        // check has been destroyed.
        if (io_pData->pNatCheck == nullptr) {
            return 0;
        }
        return TBX_F_NET_NC_InputRecvUdpData(io_pData->pNatCheck, in_sPeerIpaddr, in_usPeerPort, packet,
                                             packetLen);
    }
    return 0;
}

int TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData,
                                                              const char* in_sPeerIpaddr,
                                                              uint16_t in_usPeerPort,
                                                              const unsigned char* in_pBody, int in_iBodyLen,
                                                              int in_iPacketDataLen) {
    // The answer: the server's address, the probe's tick, the probe's index and flags, the
    // server's value, group and load, and how many server addresses follow the fixed part.
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    const uint32_t srvIpaddr = r.U32();
    const uint32_t tick = r.U32();
    const uint8_t probeByte = r.U8();
    r.Skip(3);
    const uint32_t value = r.U32();
    const uint16_t usValue = r.U16();
    const uint16_t group = r.U16();
    const uint16_t load = r.U16();
    const uint16_t n = r.U16();
    // Seeking to the fixed body length means Ok() also fails when the body is shorter than the
    // fixed part, even though every field read before it fitted.
    r.Seek(TBX_D_NET_STP_PROBE_BODY_LEN);
    if (!r.Ok()) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER in_iPacketDataLen fail.", 2);
        return 0;
    }
    // The answer names its server by address. An address not in the table is ignored rather than
    // added.
    int index = TBX_F_NET_STP_MC_QueryServerByIpaddr(io_pData, srvIpaddr);
    if (index < 0) {
        return 0;
    }
    _TBX_S_NET_STP_UST_SERVER_DATA* server = io_pData->pServer[index];
    // Only the address and port the probes went to may answer for that server.
    uint32_t peer = 0;
    // The sender must match both the address and the port the probes went to, so an answer about
    // one server cannot come from another.
    if (!ParseIpv4(in_sPeerIpaddr, &peer) || peer != server->dwIpaddr || in_usPeerPort != server->usPort) {
        return 0;
    }
    int probeIndex = probeByte & TBX_D_NET_STP_PROBE_INDEX_MASK;
    if (probeIndex >= TBX_D_NET_STP_PROBE_NUM) {
        return 0;
    }
    _TBX_S_NET_STP_PROBE_DATA& probe = server->stProbe[probeIndex];
    // It must answer a probe we sent, echo that probe's tick and come first.
    if (!(probe.usFlags & TBX_D_NET_STP_PROBE_SENT) || (probe.usFlags & TBX_D_NET_STP_PROBE_ANSWERED) ||
        tick != probe.dwSendTick) {
        return 0;
    }
    // Wrapping subtraction gives the round trip, capped at 0xFFFF: 70000 ms is stored as 65535.
    uint32_t delay = Tick(io_pData) - probe.dwSendTick;
    probe.usDelay = static_cast<uint16_t>(delay > 0xFFFF ? 0xFFFF : delay);
    probe.usFlags |= TBX_D_NET_STP_PROBE_ANSWERED;
    // Value, group and load always come from the latest accepted answer of that server.
    server->dwValue = value;
    server->usValue = usValue;
    server->usGroup = group;
    server->usLoad = load;
    // The first complete-list flag is kept; later flags do not move dwListCompleteTick.
    if ((probeByte & TBX_D_NET_STP_ANSWER_LIST_COMPLETE) && !io_pData->iListComplete) {
        io_pData->iListComplete = 1;
        io_pData->dwListCompleteTick = Tick(io_pData);
    }
    if (n != 0) {
        // The datagram must end exactly after the n entries. With n = 3 it must be
        // TBX_D_NET_STP_ANSWER_BASE_LEN + 3 * TBX_D_NET_STP_ANSWER_ENTRY_LEN bytes long; otherwise
        // the list is logged and skipped, but the probe answer still counts.
        int64_t need =
            TBX_D_NET_STP_ANSWER_BASE_LEN + static_cast<int64_t>(n) * TBX_D_NET_STP_ANSWER_ENTRY_LEN;
        const uint64_t entriesLen = static_cast<uint64_t>(n) * TBX_D_NET_STP_ANSWER_ENTRY_LEN;
        const unsigned char* entries = in_iPacketDataLen == need ? r.Span(entriesLen) : nullptr;
        if (entries == nullptr) {
            TBX_F_LOG_SR_WriteLog(
                "TBX_F_NET_STP_MC_DoNotRbUdpRecvData_USTP_CNRM_TEST_SERVER in_iPacketDataLen fail.", 2);
        } else {
            tbxbo::Reader e(entries, entriesLen);
            for (int i = 0; i < n; ++i) {
                const uint32_t addr = e.U32();
                // Only the first four bytes of each entry, the address, are used.
                e.Skip(TBX_D_NET_STP_ANSWER_ENTRY_LEN - 4);
                if (TBX_F_NET_STP_MC_QueryServerByIpaddr(io_pData, addr) >= 0) {
                    continue;
                }
                // Learned servers use the entry port given at start and are not flagged as from
                // the name. A full table stops the loop.
                if (TBX_F_NET_STP_MC_AddServer(io_pData, addr, io_pData->usSrvPort, 0) < 0) {
                    break;
                }
                if (io_pData->iShowInfo) {
                    char text[TBX_D_NET_STP_IPADDR_SIZE];
                    IpaddrText(addr, text);
                    TBX_F_LOG_SR_ShowInfoF("Recv server addr: %s.", text);
                }
            }
        }
    }
    if (io_pData->iShowInfo) {
        char text[TBX_D_NET_STP_IPADDR_SIZE];
        IpaddrText(server->dwIpaddr, text);
        TBX_F_LOG_SR_ShowInfoF("Recv resp msg: %s, time: %dms, srvnum: %d.", text,
                               static_cast<int>(probe.usDelay), static_cast<int>(n));
    }
    return 1;
}

int TBX_F_NET_STP_MC_DoStateProc(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    // One tick is read per pass and passed to the step handlers, so each step works with a single
    // 'now'.
    uint32_t now = Tick(io_pData);
    switch (io_pData->iFlowState) {
    case TBX_D_NET_STP_STATE_IDLE:
        // Starts the first flow at once; a later start waits TBX_D_NET_STP_FLOW_INTERVAL_MS after
        // the previous one.
        if (!io_pData->iFlowStarted || Elapsed(now, &io_pData->dwLastFlowStartTick) >=
                                           static_cast<uint32_t>(TBX_D_NET_STP_FLOW_INTERVAL_MS)) {
            TBX_F_NET_STP_MC_StartFlow(io_pData);
        }
        break;
    case TBX_D_NET_STP_STATE_PROBING:
        DoProbingState(io_pData, now);
        break;
    case TBX_D_NET_STP_STATE_EVALUATING:
        if (Elapsed(now, &io_pData->dwLastEvalTick) >= TBX_D_NET_STP_EVAL_INTERVAL_MS) {
            io_pData->dwLastEvalTick = now;
            TBX_F_NET_STP_MC_DoEvaluate(io_pData);
        }
        break;
    case TBX_D_NET_STP_STATE_CHOSEN:
        DoChosenState(io_pData, now);
        break;
    case TBX_D_NET_STP_STATE_NAT_CHECK:
        DoNatCheckState(io_pData, now);
        break;
    case TBX_D_NET_STP_STATE_DONE:
        DoDoneState(io_pData, now);
        break;
    default:
        break;
    }
    return 1;
}

int TBX_F_NET_STP_MC_StartFlow(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    uint32_t now = Tick(io_pData);
    io_pData->iFlowStarted = 1;
    io_pData->dwLastFlowStartTick = now;
    if (io_pData->iShowInfo) {
        TBX_F_LOG_SR_ShowInfo("Start check net...");
    }
    // Every flow starts from an empty table and an incomplete list, so results of an earlier flow
    // never mix in.
    TBX_F_NET_STP_MC_ReleaseServerTable(io_pData);
    io_pData->iListComplete = 0;
    uint32_t addr = 0;
    // A numeric address becomes the only starting server. A name is resolved instead, and only its
    // IPv4 answers are used, each at most once.
    if (ParseIpv4(io_pData->sSrvIpaddr, &addr)) {
        TBX_F_NET_STP_MC_AddServer(io_pData, addr, io_pData->usSrvPort, 1);
    } else {
        _TBX_S_SYS_IPADDR* table = nullptr;
        int count = 0;
        if (TBX_F_SYS_SOCKET_GetDomainIpAddrTable(io_pData->sSrvIpaddr, &table, &count) != 0) {
            TBX_F_LOG_SR_WriteLog("Check net dns fail.", 2);
            TBX_F_NET_STP_MC_SetResult(io_pData, TBX_D_NET_STP_RESULT_DNS_FAIL);
            SetState(io_pData, TBX_D_NET_STP_STATE_DONE, now);
            return 0;
        }
        for (int i = 0; i < count; ++i) {
            if (ParseIpv4(table[i].sIpaddr, &addr) &&
                TBX_F_NET_STP_MC_QueryServerByIpaddr(io_pData, addr) < 0) {
                TBX_F_NET_STP_MC_AddServer(io_pData, addr, io_pData->usSrvPort, 1);
            }
        }
        std::free(table);
    }
    // A name that resolves only to non-IPv4 addresses also ends here with the DNS failure code.
    if (io_pData->iServerNum == 0) {
        TBX_F_LOG_SR_WriteLog("Check net ip num error.", 2);
        TBX_F_NET_STP_MC_SetResult(io_pData, TBX_D_NET_STP_RESULT_DNS_FAIL);
        SetState(io_pData, TBX_D_NET_STP_STATE_DONE, now);
        return 0;
    }
    // Any previous port is closed first; the new one stays open until the test stops, because the
    // NAT check sends from it later.
    if (!TBX_F_NET_STP_MC_OpenUdpListen(io_pData)) {
        TBX_F_NET_STP_MC_SetResult(io_pData, TBX_D_NET_STP_RESULT_NO_UDP_PORT);
        SetState(io_pData, TBX_D_NET_STP_STATE_DONE, now);
        return 0;
    }
    SetState(io_pData, TBX_D_NET_STP_STATE_PROBING, now);
    io_pData->dwProbeStartTick = now;
    // The first probe pass goes out at once.
    io_pData->dwLastProbeTick = now - TBX_D_NET_STP_PROBE_INTERVAL_MS;
    return 1;
}

int TBX_F_NET_STP_MC_OpenUdpListen(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    TBX_F_NET_STP_MC_CloseUdpListen(io_pData);
    // Spreads flows over ten blocks of 1000 ports. The 13th flow of the process has k = 2 and
    // starts at TBX_D_NET_STP_UDP_PORT_BASE + 2000 plus a random offset below 1000, then tries
    // every third port from there.
    uint32_t k = g_dwFlowCounter.fetch_add(1) % 10;
    uint32_t port = TBX_D_NET_STP_UDP_PORT_BASE + k * 1000 + TBX_F_SYS_RandomBelow(1000);
    for (int tries = 0; tries < TBX_D_NET_STP_UDP_PORT_TRIES; ++tries, port += 3) {
        uint16_t p = static_cast<uint16_t>(port);
        uint32_t id = 0;
        // Checks the port with the system first, then opens it on the select server; the port id
        // it returns tags this flow's receive events.
        if (TBX_F_NET_STP_MC_IfUdpPortFree(p) && TBX_F_NETCOM_StartUdpListen(io_pData->pNetServer, &p, &id)) {
            io_pData->usUdpPort = p;
            io_pData->dwUdpPortId = id;
            io_pData->iUdpOpen = 1;
            return 1;
        }
    }
    return 0;
}

int TBX_F_NET_STP_MC_IfUdpPortFree(uint16_t in_usPort) {
    return TBX_F_SYS_SOCKET_IfPortFree(1, in_usPort);
}

void TBX_F_NET_STP_MC_CloseUdpListen(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    if (io_pData->iUdpOpen) {
        // Resets the id and port as well, so DoEventQueue drops events still queued for the closed
        // port.
        TBX_F_NETCOM_CloseUdpListenByPortId(io_pData->pNetServer, io_pData->dwUdpPortId);
        io_pData->iUdpOpen = 0;
        io_pData->dwUdpPortId = 0;
        io_pData->usUdpPort = 0;
    }
}

int TBX_F_NET_STP_MC_SendProbe(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, int in_iServerIndex,
                               int in_iProbeIndex) {
    _TBX_S_NET_STP_UST_SERVER_DATA* server = io_pData->pServer[in_iServerIndex];
    _TBX_S_NET_STP_PROBE_DATA& probe = server->stProbe[in_iProbeIndex];
    uint32_t now = Tick(io_pData);
    // The tick and the SENT flag are set before sending. The answer must echo this tick, and a
    // failed send still counts as sent.
    probe.dwSendTick = now;
    probe.usFlags |= TBX_D_NET_STP_PROBE_SENT;
    int total = 0;
    unsigned char* body = nullptr;
    unsigned char* packet =
        TBX_F_MON_COM_PACKET_SetPacketHead(TBX_D_MON_COM_PACKET_REQUEST, USTP_CNRM_TEST_SERVER, 0, 0, 0,
                                           TBX_D_NET_STP_PROBE_BODY_LEN, &total, &body);
    int ok = 0;
    if (packet != nullptr) {
        tbxbo::Put32(body, server->dwIpaddr);
        tbxbo::Put32(body + 4, now);
        // Byte 8 carries the probe index in its low bits and the from-name flag, which the answer
        // echoes so the index can be masked back out.
        body[8] = static_cast<unsigned char>(in_iProbeIndex |
                                             (server->usFromName ? TBX_D_NET_STP_PROBE_FROM_NAME : 0));
        char text[TBX_D_NET_STP_IPADDR_SIZE];
        IpaddrText(server->dwIpaddr, text);
        ok = TBX_F_NET_STP_MC_SendPlainUdpData(io_pData, text, server->usPort, packet, total);
        std::free(packet);
    }
    if (!ok) {
        // A probe whose send failed is flagged abandoned, so DoEvaluate does not wait for it.
        probe.usFlags |= TBX_D_NET_STP_PROBE_ABANDONED;
    }
    return ok;
}

int TBX_F_NET_STP_MC_DoEvaluate(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData) {
    uint32_t now = Tick(io_pData);
    int fastest = -1;
    uint16_t minDelay = 0;
    for (int i = 0; i < io_pData->iServerNum; ++i) {
        for (const auto& probe : io_pData->pServer[i]->stProbe) {
            // Finds the smallest round trip over all answered probes; on a tie the earlier server
            // index is kept.
            if ((probe.usFlags & TBX_D_NET_STP_PROBE_ANSWERED) && (fastest < 0 || probe.usDelay < minDelay)) {
                fastest = i;
                minDelay = probe.usDelay;
            }
        }
    }
    // With no answer yet the state stays EVALUATING, and this runs again after each evaluation
    // interval.
    if (fastest < 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_NET_STP_MC_DoUdpRecvProc iMinRespSrvIndex fail.", 2);
        return 0;
    }
    // A probe still unanswered after the fastest answer's delay is given up; wait for the
    // younger ones.
    bool waiting = false;
    for (int i = 0; i < io_pData->iServerNum; ++i) {
        for (auto& probe : io_pData->pServer[i]->stProbe) {
            if ((probe.usFlags & TBX_D_NET_STP_PROBE_SENT) &&
                !(probe.usFlags & TBX_D_NET_STP_PROBE_ANSWERED) &&
                !(probe.usFlags & TBX_D_NET_STP_PROBE_ABANDONED)) {
                // Example: with the fastest answer at 40 ms, a probe sent 25 ms ago is still
                // waited for, while one sent 60 ms ago is abandoned.
                if (now - probe.dwSendTick > minDelay) {
                    probe.usFlags |= TBX_D_NET_STP_PROBE_ABANDONED;
                } else {
                    waiting = true;
                }
            }
        }
    }
    if (waiting) {
        return 0;
    }
    // The least loaded server of the fastest one's group, among those that answered.
    uint16_t group = io_pData->pServer[fastest]->usGroup;
    int chosen = -1;
    for (int i = 0; i < io_pData->iServerNum; ++i) {
        const _TBX_S_NET_STP_UST_SERVER_DATA* s = io_pData->pServer[i];
        bool answered = false;
        for (const auto& probe : s->stProbe) {
            answered = answered || (probe.usFlags & TBX_D_NET_STP_PROBE_ANSWERED);
        }
        if (answered && s->usGroup == group &&
            (chosen < 0 || s->usLoad < io_pData->pServer[chosen]->usLoad)) {
            chosen = i;
        }
    }
    {
        std::lock_guard<std::mutex> lock(io_pData->mtxResult);
        IpaddrText(io_pData->pServer[chosen]->dwIpaddr, io_pData->stResult.sSrvIpaddr);
        io_pData->stResult.usSrvPort = io_pData->pServer[chosen]->usPort;
    }
    // The UDP port stays open: the NAT check sends from it.
    io_pData->iLastNatCheckValid = 0;
    io_pData->dwLastNatCheckTick = 0;
    SetState(io_pData, TBX_D_NET_STP_STATE_CHOSEN, now);
    return 1;
}

int TBX_F_NET_STP_MC_SendPlainUdpData(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, const char* in_sIpaddr,
                                      uint16_t in_usPort, const unsigned char* in_pPacket,
                                      int in_iPacketLen) {
    // The total must fit the head's 16-bit length field, so the packet may be at most 0xFFFF minus
    // the head length.
    if (!io_pData->iUdpOpen || in_iPacketLen <= 0 || in_iPacketLen > 0xFFFF - TBX_D_NET_STP_UDP_HEAD_LEN) {
        return 0;
    }
    int len = TBX_D_NET_STP_UDP_HEAD_LEN + in_iPacketLen;
    // pSendBuf is kept and reused across sends, grown only to the length needed.
    if (!TBX_F_MEM_MG_AllocDataBuf(&io_pData->pSendBuf, &io_pData->iSendBufCap, len)) {
        return 0;
    }
    TBX_F_NET_STP_MC_WriteUdpHead(io_pData->pSendBuf, len, static_cast<uint16_t>(len));
    std::memcpy(io_pData->pSendBuf + TBX_D_NET_STP_UDP_HEAD_LEN, in_pPacket,
                static_cast<size_t>(in_iPacketLen));
    return TBX_F_NETCOM_SendUdpData(io_pData->pNetServer, io_pData->dwUdpPortId, in_sIpaddr, in_usPort,
                                    io_pData->pSendBuf, len, 0, 0, 0, 0);
}

void TBX_F_NET_STP_MC_SetResult(_TBX_S_NET_STP_MC_SERVER_DATA* io_pData, int32_t in_iResult) {
    std::lock_guard<std::mutex> lock(io_pData->mtxResult);
    // The code and the ready flag change together under the lock, so a query never sees the flag
    // without its code. A later call overwrites the code.
    io_pData->stResult.iResult = in_iResult;
    io_pData->iResultReady = 1;
}
