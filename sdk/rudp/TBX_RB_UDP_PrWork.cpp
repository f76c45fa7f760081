/*
 * Runs the per-connection protocol work of the reliable-UDP module. A received datagram is checked
 * (magic, length, header checksum, RUT flag), matched to its connection by destination id and
 * handled by connection state. In-order data goes to the receive buffer and early data to a sorted
 * cache list. Acknowledgements free pieces in flight, then waiting pieces move into flight within
 * the congestion window, then a pending FIN is checked, in that order. The timer path drives
 * handshake and FIN retries, state time-outs, the once-a-second congestion step, heartbeats, MSS
 * probes and retransmission. All of it shares the connection record, the module's clock,
 * connection table and event queue.
 */
#include "TBX_RB_UDP_PrWork.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kHandshakeRetryMs = 500;
// State limits are checked with a strict greater-than against the time since state entry, so 19999
// expires a handshake once 20000 ms have passed.
constexpr int64_t kHandshakeLimitMs = 19999;
constexpr int64_t kClosedLimitMs = 29999;
constexpr int64_t kFinRetryMs = 500;
constexpr int64_t kFinWait1LimitMs = 59999;
constexpr int64_t kFinWait2LimitMs = 299999;
constexpr int64_t kSlowFinRetryMs = 1000;
constexpr int64_t kShortLimitMs = 29999;
constexpr int64_t kHeartbeatBusyMs = 2000;
constexpr int64_t kHeartbeatIdleMs = 30000;
constexpr int64_t kHeartbeatRetryMs = 4000;
// In seconds, not milliseconds: compared with the now/1000 values kept in llHeartbeatSec.
constexpr int64_t kHeartbeatTimeoutSec = 120;
constexpr int64_t kProbeIntervalMs = 4000;
// Bytes added to or taken from wProbeSize at each successful or failed MSS probe size.
constexpr int kProbeStep = 100;
constexpr int kProbeAttemptLimit = 3;
constexpr int kProbeFailureLimit = 3;
constexpr int64_t kCacheHoldMs = 200;
// A piece's RTO keeps growing by one srtt per retransmission only while it is at most this value.
constexpr int kRtoGrowLimit = 4999;
constexpr int64_t kCongestionStepMs = 1000;
constexpr int kDupAckLimit = 3;
constexpr int kConnIdTries = 64;
// An out-of-band payload of at least this length whose first byte is kReportType is parsed as a
// loss report; SendNetReportMsg builds exactly this length.
constexpr int kReportLen = 24;
constexpr unsigned char kReportType = 7;

// Node sizes include the header, so this is the stream bytes the node carries and the amount it
// moves sequence numbers by.
inline int PayloadLen(const _TBX_S_RB_UDP_SEND_NODE* n) {
    return n->iPacketSize - TBX_D_RB_UDP_HEAD_LEN;
}

// Bytes appended for the application but not yet read.
inline int RecvWaiting(const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c) {
    return c->iRecvBufLen - c->iRecvReadPos;
}

// A sequence number the peer may send next: [next expected, next expected + capacity).
inline bool InRecvWindow(const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, uint32_t seq) {
    // Unsigned subtraction makes the check wrap-safe: with next 4294967290 and seq 10 the distance
    // is 16, inside any larger capacity; a seq just below next, such as 999 against 1000, becomes
    // 0xFFFFFFFF and falls outside.
    return seq - c->dwRecvNextSeq < static_cast<uint32_t>(c->iRecvCapacity);
}

// A random id in a free slot (the id layout: TBX_RB_UDP_PrWork.h), put in the table with the
// connection; 0 when none is found or the random source fails.
uint32_t NewConnId(TBX_C_RB_UDP_ConnTable* t, _TBX_S_RB_UDP_LOGIC_CONN_DATA* conn) {
    for (int i = 0; i < kConnIdTries; ++i) {
        uint32_t r = 0;
        // Guessing an id would let an off-path sender into the connection: no weak fallback.
        if (TBX_F_SYS_RandomBytes(&r, sizeof r) != 1) {
            return 0;
        }
        // The mask clears bits 16 to 23 of the random word; a zero result, or one for which
        // InSlotOf returns a connection, is skipped and another draw is made.
        const uint32_t id = r & 0xFF00FFFFu;
        if (id == 0 || t->InSlotOf(id) != nullptr) {
            continue;
        }
        // Place can still fail; that ends the search with 0 instead of trying further ids.
        return t->Place(id, conn) == 1 ? id : 0;
    }
    return 0;
}

// Each node owns its packet buffer, so both are freed per node.
void FreeSendList(_TBX_S_RB_UDP_SEND_NODE* n) {
    while (n != nullptr) {
        _TBX_S_RB_UDP_SEND_NODE* next = n->pNext;
        free(n->pPacket);
        free(n);
        n = next;
    }
}

// Counters are zeroed with the lists so byte counts read afterwards match the now empty lists.
void ReleaseSendLists(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c) {
    FreeSendList(c->pWaitHead);
    FreeSendList(c->pFlightHead);
    c->pWaitHead = c->pWaitTail = nullptr;
    c->pFlightHead = c->pFlightTail = nullptr;
    c->iWaitBytes = 0;
    c->iFlightBytes = 0;
}

void ReleaseRecvBuf(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c) {
    free(c->pRecvBuf);
    c->pRecvBuf = nullptr;
    c->iRecvBufCap = c->iRecvBufLen = c->iRecvReadPos = 0;
}

// The caller must remove the record from the connection table first; DeleteLogicConnData does this
// before calling here.
void FreeConn(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c) {
    ReleaseSendLists(c);
    TBX_F_RB_UDP_PR_ReleaseRecvCacheData(c);
    ReleaseRecvBuf(c);
    TBX_F_RB_UDP_PR_ReleaseSendCacheData(c);
    free(c);
}

// Appends to the bytes waiting for the application, compacting or growing the buffer
// (doubling) as needed; 1/0.
int AppendRecvData(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c, const unsigned char* data, int len) {
    // Once every byte has been read, positions go back to zero so the buffer is reused from its
    // start without copying.
    if (c->iRecvReadPos > 0 && c->iRecvReadPos >= c->iRecvBufLen) {
        c->iRecvReadPos = c->iRecvBufLen = 0;
    }
    const int64_t need = static_cast<int64_t>(c->iRecvBufLen) + len;
    // Compaction happens only when the append would not fit otherwise, shifting the unread bytes
    // to the front.
    if (need > c->iRecvBufCap && c->iRecvReadPos > 0) {
        TBX_F_MEM_MG_BufInsideCopy(c->pRecvBuf, &c->iRecvBufLen, c->iRecvReadPos);
        c->iRecvReadPos = 0;
    }
    const int64_t need2 = static_cast<int64_t>(c->iRecvBufLen) + len;
    if (need2 > c->iRecvBufCap) {
        // Grows to the largest of the need, double the capacity and 4096: with capacity 4096, 2000
        // unread bytes at position 0 and 3000 new ones, need is 5000 and the new size 8192.
        int64_t size = std::max<int64_t>({need2, static_cast<int64_t>(c->iRecvBufCap) * 2, 4096});
        // A size past the int range fails the append; nothing is added and the stream position
        // does not advance.
        if (size > 0x7FFFFFFF) {
            return 0;
        }
        if (!TBX_F_MEM_MG_ExpandDataBuf(&c->pRecvBuf, &c->iRecvBufCap, c->iRecvBufLen,
                                        static_cast<int>(size))) {
            return 0;
        }
    }
    return TBX_F_MEM_MG_AddDataToBuf(&c->pRecvBuf, &c->iRecvBufCap, &c->iRecvBufLen, data, len);
}

// Builds one unsent piece: a zeroed header followed by a and then b, so two sources can be joined
// into one packet; calloc leaves pNext, counters and ticks at zero.
_TBX_S_RB_UDP_SEND_NODE* NewSendNode(const unsigned char* a, int alen, const unsigned char* b, int blen,
                                     int kind) {
    auto* n = static_cast<_TBX_S_RB_UDP_SEND_NODE*>(calloc(1, sizeof(_TBX_S_RB_UDP_SEND_NODE)));
    if (n == nullptr) {
        return nullptr;
    }
    n->iPacketSize = TBX_D_RB_UDP_HEAD_LEN + alen + blen;
    n->pPacket = static_cast<unsigned char*>(malloc(static_cast<size_t>(n->iPacketSize)));
    if (n->pPacket == nullptr) {
        free(n);
        return nullptr;
    }
    memset(n->pPacket, 0, TBX_D_RB_UDP_HEAD_LEN);
    if (alen > 0) {
        memcpy(n->pPacket + TBX_D_RB_UDP_HEAD_LEN, a, static_cast<size_t>(alen));
    }
    if (blen > 0) {
        memcpy(n->pPacket + TBX_D_RB_UDP_HEAD_LEN + alen, b, static_cast<size_t>(blen));
    }
    n->iKind = kind;
    return n;
}

// Appends at the tail; an empty list has a null tail, so the node becomes the head as well.
void AppendNode(_TBX_S_RB_UDP_SEND_NODE** head, _TBX_S_RB_UDP_SEND_NODE** tail, _TBX_S_RB_UDP_SEND_NODE* n) {
    n->pNext = nullptr;
    if (*tail != nullptr) {
        (*tail)->pNext = n;
    } else {
        *head = n;
    }
    *tail = n;
}

// Restarts both the state tick and the retry tick, so each state's time-out and first retry count
// from entry.
void EnterState(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int state, int64_t now) {
    c->iState = state;
    TBX_F_RB_UDP_PR_SetFlowTimer(c, now);
}

// The FIN takes the next sequence number and uses one; dwFinSeq is kept for FIN retries and to
// recognise its acknowledgement (dwFinSeq + 1) in FIN_WAIT1.
void SendFin(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int64_t now) {
    c->dwFinSeq = c->dwSendNextSeq;
    TBX_F_RB_UDP_SP_SendCtrlPacket(m, c, TBX_D_RB_UDP_FLAG_FIN, c->dwFinSeq);
    c->dwSendNextSeq = c->dwFinSeq + 1;
    EnterState(c, CONN_STATE_FIN_WAIT1, now);
}

// A FIN uses one sequence number, so the next expected byte is its sequence plus one; the ACK
// repeats our own next sequence.
void AnswerFin(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c,
               const _TBX_S_RB_UDP_COM_HEAD* h) {
    c->dwRecvNextSeq = h->dwSeqNum + 1;
    TBX_F_RB_UDP_SP_SendCtrlPacket(m, c, TBX_D_RB_UDP_FLAG_ACK, c->dwSendNextSeq);
}

int SrttFromSample(int srtt, int64_t sample) {
    sample = std::clamp<int64_t>(sample, 0, 600000);
    return static_cast<int>((7 * static_cast<int64_t>(srtt) + sample) / 8);
}

// ---- per-state receive handlers ----

void DoHeartbeatAnswer(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int64_t now) {
    if (c->bMssProbing && c->bProbeOut) {
        c->iSrtt = SrttFromSample(c->iSrtt, now - c->llLastHeartbeatTick);
        c->wMss = c->wProbeSize;
        c->bProbeOut = 0;
        if (c->wProbeSize >= TBX_D_RB_UDP_MAX_PROBE_SIZE) {
            c->bMssProbing = 0;
            return;
        }
        c->wProbeSize = static_cast<uint16_t>(c->wProbeSize + kProbeStep);
        // Attempts restart for the new size; wProbeFailures is not reset, so failures add up
        // across sizes.
        c->wProbeAttempts = 0;
        TBX_F_RB_UDP_SP_SendMssProbe(m, c);
        c->bProbeOut = 1;
        c->llLastHeartbeatTick = now;
        return;
    }
    if (c->bWaitHeartbeatAck) {
        c->iSrtt = SrttFromSample(c->iSrtt, now - c->llLastHeartbeatTick);
        c->bWaitHeartbeatAck = 0;
        // Restarting the second counter here is what keeps the 120 s heartbeat time-out measured
        // from the last answer.
        c->llHeartbeatSec = now / 1000;
    }
}

// The peer's FIN in ESTABLISHED; outside the receive window it is ignored, so old or forged FINs
// change nothing.
void DoPeerFin_ESTABLISHED(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c,
                           const _TBX_S_RB_UDP_COM_HEAD* h, int64_t now) {
    if (!InRecvWindow(c, h->dwSeqNum)) {
        return;
    }
    AnswerFin(m, c, h);
    // Out-of-order pieces can no longer be completed once the stream has ended, so they are
    // dropped.
    TBX_F_RB_UDP_PR_ReleaseRecvCacheData(c);
    // Event 2 is given at most once and never after an application close; bToldApp also stops
    // DeleteLogicConnData from sending it again.
    if (!c->bAppClosed && !c->bToldApp) {
        TBX_F_RB_UDP_PR_SubmitMsgToUpApp(m, c, TBX_D_RB_UDP_EVENT_DISCONNECT, 0);
        c->bToldApp = 1;
    }
    if (!c->bAppClosed && RecvWaiting(c) > 0) {
        // Bytes the application has not read yet stay readable until it closes.
        ReleaseSendLists(c);
        TBX_F_RB_UDP_PR_ReleaseSendCacheData(c);
        EnterState(c, CONN_STATE_CLOSE_WAIT, now);
        return;
    }
    // No unread bytes, or the application already closed: the connection is freed at once.
    TBX_F_RB_UDP_PR_DeleteLogicConnData(m, c);
}

// In SYN_SEND only a SYN+ACK acknowledging our initial sequence may move the peer address; in
// other states the datagram's sequence must lie in the receive window.
bool AddressChangeAllowed(const _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, const _TBX_S_RB_UDP_COM_HEAD* h) {
    if (c->iState == CONN_STATE_SYN_SEND) {
        const uint16_t synAck = TBX_D_RB_UDP_FLAG_SYN | TBX_D_RB_UDP_FLAG_ACK;
        return (h->wFlags & synAck) == synAck && h->dwAckNum == c->dwInitSeq + 1;
    }
    return InRecvWindow(c, h->dwSeqNum);
}

// Passive open: records the peer id and its next sequence (SYN plus one), answers SYN+ACK with our
// initial sequence, which the SYN uses up, and enters SYN_RECV so the timer resends the SYN+ACK.
void DoSynRequ(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c,
               const _TBX_S_RB_UDP_COM_HEAD* h, int64_t now) {
    c->dwPeerConnId = h->dwSrcConnId;
    c->dwRecvNextSeq = h->dwSeqNum + 1;
    c->bPassive = 1;
    c->stNormalStat.dwRecvNum = 1; // the opening SYN, which the peer counted as sent
    c->bEfs = (h->wFlags & TBX_D_RB_UDP_FLAG_EFS) ? 1 : 0;
    c->dwSendNextSeq = c->dwInitSeq;
    TBX_F_RB_UDP_SP_SendCtrlPacket(m, c, TBX_D_RB_UDP_FLAG_SYN | TBX_D_RB_UDP_FLAG_ACK, c->dwInitSeq);
    c->dwSendNextSeq = c->dwInitSeq + 1;
    EnterState(c, CONN_STATE_SYN_RECV, now);
}

} // namespace

// ---- clock and flow timers ----

int64_t TBX_F_RB_UDP_PR_NowTick(_TBX_S_RB_UDP_MODULE_DATA* in_pModule) {
    // Every tick in this file comes from the module's copied clock, in milliseconds.
    return TBX_F_SYS_CLOCK_NowMs(&in_pModule->tClock);
}

void TBX_F_RB_UDP_PR_SetFlowTimer(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow) {
    io_pConn->llStateTick = in_llNow;
    io_pConn->llRetryTick = in_llNow;
}

// Only the retry tick restarts, so a retry does not extend the state's overall time-out.
void TBX_F_RB_UDP_PR_ReSetFlowTimer(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow) {
    io_pConn->llRetryTick = in_llNow;
}

// A clock that went backwards restarts the interval and reports not due; otherwise due when at
// least the interval has passed, e.g. start 1000, now 1500, interval 500 gives 1.
int TBX_F_RB_UDP_PR_CheckFlowTimer(int64_t* io_pllStart, int64_t in_llNow, int64_t in_iInterval) {
    if (in_llNow < *io_pllStart) {
        *io_pllStart = in_llNow;
        return 0;
    }
    return in_llNow - *io_pllStart >= in_iInterval ? 1 : 0;
}

// Like CheckFlowTimer but on the state tick and strictly greater than the limit.
int TBX_F_RB_UDP_PR_CheckFlowTimeout(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow,
                                     int64_t in_llLimit) {
    if (in_llNow < io_pConn->llStateTick) {
        io_pConn->llStateTick = in_llNow;
        return 0;
    }
    return in_llNow - io_pConn->llStateTick > in_llLimit ? 1 : 0;
}

// ---- connections ----

_TBX_S_RB_UDP_LOGIC_CONN_DATA* TBX_F_RB_UDP_PR_CreateLogicConnData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                                   uint32_t in_dwUdpPortId,
                                                                   uint32_t in_dwPeerIp,
                                                                   uint16_t in_wPeerPort) {
    // calloc zeroes every field not set below, including lists, statistics, flags and counters.
    auto* c = static_cast<_TBX_S_RB_UDP_LOGIC_CONN_DATA*>(calloc(1, sizeof(_TBX_S_RB_UDP_LOGIC_CONN_DATA)));
    if (c == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_CreateLogicConnData malloc fail.", 2);
        return nullptr;
    }
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);
    c->iState = CONN_STATE_CLOSED;
    TBX_F_RB_UDP_PR_SetFlowTimer(c, now);
    c->llCreateSec = now / 1000;
    c->dwUdpPortId = in_dwUdpPortId;
    c->dwPeerIp = in_dwPeerIp;
    c->wPeerPort = in_wPeerPort;
    c->bMssProbing = 1;
    c->wMss = TBX_D_RB_UDP_INIT_MSS;
    c->wProbeSize = TBX_D_RB_UDP_INIT_MSS;
    c->iRecvCapacity = TBX_D_RB_UDP_RECV_CAPACITY;
    c->iCwnd = TBX_D_RB_UDP_INIT_CWND;
    c->dGrowFactor = 3.0;
    c->iMinWndMss = TBX_D_RB_UDP_MIN_CWND_MSS;
    c->iSsthresh = TBX_D_RB_UDP_INIT_SSTHRESH;
    c->llLastSecondTick = now;
    // Taken from the module at creation, so SetInitSequence affects only connections created
    // afterwards.
    c->dwInitSeq = in_pModule->dwInitSeq;
    c->dwSendNextSeq = c->dwInitSeq;
    // The record is in the table before this returns; a record left in CLOSED is deleted by the
    // timer after 30 s.
    c->dwConnId = NewConnId(in_pModule->pConnTable, c);
    if (c->dwConnId == 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_CreateLogicConnData TBX_F_MIT_AddDataItem fail.", 2);
        free(c);
        return nullptr;
    }
    return c;
}

_TBX_S_RB_UDP_LOGIC_CONN_DATA* TBX_F_RB_UDP_PR_QueryLogicConnData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                                  uint32_t in_dwConnId) {
    // Id 0 is never handed out by NewConnId, so it finds nothing without a lookup.
    if (in_pModule == nullptr || in_dwConnId == 0) {
        return nullptr;
    }
    return in_pModule->pConnTable->Find(in_dwConnId);
}

// Linear scan of all used slots; a connection matches only on the same UDP port id, peer address
// and the peer's own connection id.
_TBX_S_RB_UDP_LOGIC_CONN_DATA*
TBX_F_RB_UDP_PR_QueryLogicConnDataByPeerAddr(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                             uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                                             uint32_t in_dwPeerConnId) {
    const TBX_C_RB_UDP_ConnTable& t = *in_pModule->pConnTable;
    for (size_t slot = t.NextUsed(0); slot < t.Capacity(); slot = t.NextUsed(slot + 1)) {
        _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = t[slot];
        if (c->dwUdpPortId == in_dwUdpPortId && c->dwPeerIp == in_dwPeerIp && c->wPeerPort == in_wPeerPort &&
            c->dwPeerConnId == in_dwPeerConnId) {
            return c;
        }
    }
    return nullptr;
}

void TBX_F_RB_UDP_PR_DeleteLogicConnData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                         _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn) {
    // Event 2 unless the application closed the connection or was already told; the flag makes
    // repeated calls silent.
    if (!in_pConn->bAppClosed && !in_pConn->bToldApp) {
        TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, in_pConn, TBX_D_RB_UDP_EVENT_DISCONNECT, 0);
        in_pConn->bToldApp = 1;
    }
    // Removal precedes freeing; the pointer is invalid afterwards, so every caller returns or
    // stops touching it.
    in_pModule->pConnTable->Remove(in_pConn->dwConnId);
    FreeConn(in_pConn);
}

// The event is queued before the RST is sent; bToldApp then keeps DeleteLogicConnData from
// queueing a second one.
void TBX_F_RB_UDP_PR_ResetLogicConn(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                    _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn) {
    if (!in_pConn->bAppClosed && !in_pConn->bToldApp) {
        TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, in_pConn, TBX_D_RB_UDP_EVENT_DISCONNECT, 0);
        in_pConn->bToldApp = 1;
    }
    TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, in_pConn, TBX_D_RB_UDP_FLAG_RST, in_pConn->dwSendNextSeq);
    TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, in_pConn);
}

int TBX_F_RB_UDP_PR_SubmitMsgToUpApp(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                     const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn, int in_iEvent,
                                     int in_iValue) {
    _TBX_S_RB_UDP_BODY_MSG_DATA msg{};
    msg.iEvent = in_iEvent;
    msg.dwConnId = in_pConn->dwConnId;
    msg.dwUdpPortId = in_pConn->dwUdpPortId;
    msg.dwPeerIp = in_pConn->dwPeerIp;
    msg.wPeerPort = in_pConn->wPeerPort;
    // The EFS flag travels only on event 1; every other event carries 0.
    msg.wEfsFlag = (in_iEvent == TBX_D_RB_UDP_EVENT_CONNECT_REQU && in_pConn->bEfs) ? 1 : 0;
    msg.iValue = in_iValue;
    // Never blocks: a full queue loses the event.
    return TBX_F_TOOLS_QUEUE_SetData(in_pModule->hMsgQueue, &msg, static_cast<int>(sizeof msg), 0);
}

int TBX_F_RB_UDP_PR_SubmitConnectRequMsgToUpApp(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn) {
    return TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, in_pConn, TBX_D_RB_UDP_EVENT_CONNECT_REQU, 0);
}

int TBX_F_RB_UDP_PR_SubmitDataToUpApp(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                      const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn) {
    return TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, in_pConn, TBX_D_RB_UDP_EVENT_RECV_DATA, 0);
}

// ---- receive path ----

int TBX_F_RB_UDP_PR_InputRecvUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                     uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                                     const unsigned char* in_pData, int in_iLen) {
    _TBX_S_RB_UDP_COM_HEAD h{};
    // Drops a datagram whose header cannot be read, lacks the packet flag or whose stated size
    // differs from the received length; every drop returns 1, so only a failed SYN connection
    // returns 0.
    if (!TBX_F_RB_UDP_SP_ReadHead(in_pData, in_iLen, &h) || h.dwPacketFlag != TBX_D_RB_UDP_PACKET_FLAG ||
        h.wPacketSize != in_iLen) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_InputRecvUdpData dwPacketFlag or usPacketSize error.", 2);
        return 1;
    }
    if (!TBX_F_RB_UDP_SP_CheckHeadCheckSum(in_pData)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_InputRecvUdpData TBX_F_SYS_CheckSum fail.", 2);
        return 1;
    }
    if ((h.wFlags & TBX_D_RB_UDP_FLAG_RUT) == 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_InputRecvUdpData dwFlagRUT is 0.", 2);
        return 1;
    }
    const unsigned char* payload = in_pData + TBX_D_RB_UDP_HEAD_LEN;
    const int payloadLen = in_iLen - TBX_D_RB_UDP_HEAD_LEN;
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);
    const uint16_t f = h.wFlags;

    // Destination id 0 means the sender knows no id of ours: only a SYN without ACK opens a
    // connection, and a FIN gets a stateless ACK.
    if (h.dwDstConnId == 0) {
        if ((f & TBX_D_RB_UDP_FLAG_SYN) && !(f & TBX_D_RB_UDP_FLAG_ACK)) {
            // A repeated SYN from the same peer address and peer id finds the connection it
            // already opened and is dropped; that connection's timer keeps resending the SYN+ACK.
            if (TBX_F_RB_UDP_PR_QueryLogicConnDataByPeerAddr(in_pModule, in_dwUdpPortId, in_dwPeerIp,
                                                             in_wPeerPort, h.dwSrcConnId) != nullptr) {
                return 1;
            }
            _TBX_S_RB_UDP_LOGIC_CONN_DATA* c =
                TBX_F_RB_UDP_PR_CreateLogicConnData(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort);
            if (c == nullptr) {
                return 0;
            }
            DoSynRequ(in_pModule, c, &h, now);
        } else if (f & TBX_D_RB_UDP_FLAG_FIN) {
            TBX_F_RB_UDP_PR_DoNoLogicDataPacket(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, &h);
        }
        return 1;
    }

    // For an unknown id only a FIN is answered: the stateless ACK acknowledges seq + 1, which
    // equals dwFinSeq + 1 on the peer, so a peer in FIN_WAIT1 can finish.
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_QueryLogicConnData(in_pModule, h.dwDstConnId);
    if (c == nullptr) {
        if (f & TBX_D_RB_UDP_FLAG_FIN) {
            TBX_F_RB_UDP_PR_DoNoLogicDataPacket(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, &h);
        }
        return 1;
    }

    // Out-of-band datagrams bypass state handling and the normal statistics; the count rises
    // before parsing, so a received report is included in the receive count it is compared
    // against.
    if (f & TBX_D_RB_UDP_FLAG_OOB) {
        c->stOobStat.dwRecvNum++;
        if (payloadLen >= kReportLen && payload[0] == kReportType) {
            TBX_F_RB_UDP_PR_DoNetReportMsg(c, payload, payloadLen);
        }
        // A report payload is also handed to the callback after being parsed.
        if (payloadLen > 0 && in_pModule->pOobCallback != nullptr) {
            // The callback may close the connection: nothing touches it afterwards.
            const uint32_t connId = c->dwConnId;
            const uint32_t peerIp = c->dwPeerIp;
            const uint16_t peerPort = c->wPeerPort;
            in_pModule->pOobCallback(in_pModule->pOobUser, connId, peerIp, peerPort, h.dwSeqNum, payload,
                                     payloadLen);
        }
        return 1;
    }

    // Every normal datagram for a known connection is counted, control and resets included.
    c->stNormalStat.dwRecvNum++;
    if (f & TBX_D_RB_UDP_FLAG_RST) {
        // Only a reset that lies inside the receive window ends the connection, so an
        // off-path sender cannot tear it down.
        if (c->iState != CONN_STATE_SYN_SEND && InRecvWindow(c, h.dwSeqNum)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return 1;
    }
    // The peer address follows a datagram from a new address only when AddressChangeAllowed
    // accepts it; otherwise the datagram is still processed but replies go to the old address.
    if ((c->dwPeerIp != in_dwPeerIp || c->wPeerPort != in_wPeerPort) && AddressChangeAllowed(c, &h)) {
        c->dwPeerIp = in_dwPeerIp;
        c->wPeerPort = in_wPeerPort;
    }

    switch (c->iState) {
    case CONN_STATE_SYN_RECV:
        if (f & TBX_D_RB_UDP_FLAG_FIN) {
            if (InRecvWindow(c, h.dwSeqNum)) {
                AnswerFin(in_pModule, c, &h);
                TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
            }
            return 1;
        }
        // A repeated SYN means our SYN+ACK was lost: it is resent and the retry timer restarts,
        // but the 20 s handshake limit still counts from entry.
        if (f & TBX_D_RB_UDP_FLAG_SYN) {
            c->dwRecvNextSeq = h.dwSeqNum + 1;
            TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_SYN | TBX_D_RB_UDP_FLAG_ACK,
                                           c->dwInitSeq);
            c->dwSendNextSeq = c->dwInitSeq + 1;
            TBX_F_RB_UDP_PR_ReSetFlowTimer(c, now);
            return 1;
        }
        if (!(f & TBX_D_RB_UDP_FLAG_ACK)) {
            return 1;
        }
        // The first RTT is the time since the last SYN+ACK was sent, clamped to 0..60000 ms; 0
        // becomes 30 ms.
        c->iSrtt = static_cast<int>(std::clamp<int64_t>(now - c->llRetryTick, 0, 60000));
        if (c->iSrtt == 0) {
            c->iSrtt = 30;
        }
        EnterState(c, CONN_STATE_ESTABLISHED, now);
        c->llLastSecondTick = now;
        TBX_F_RB_UDP_PR_SubmitConnectRequMsgToUpApp(in_pModule, c);
        // The acknowledgement may come with data when the bare ACK was lost.
        TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(in_pModule, c, &h, payload, payloadLen);
        return 1;
    case CONN_STATE_SYN_SEND: {
        const uint16_t synAck = TBX_D_RB_UDP_FLAG_SYN | TBX_D_RB_UDP_FLAG_ACK;
        if ((f & synAck) != synAck) {
            return 1;
        }
        c->dwPeerConnId = h.dwSrcConnId;
        c->dwRecvNextSeq = h.dwSeqNum + 1;
        // The RTT is measured from the last SYN sent; a nonpositive value becomes 30 ms and
        // anything over 60000 ms is capped.
        int64_t rtt = now - c->llRetryTick;
        c->iSrtt = rtt > 0 ? static_cast<int>(std::min<int64_t>(rtt, 60000)) : 30;
        c->dwSendNextSeq = c->dwInitSeq + 1;
        TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_ACK, c->dwSendNextSeq);
        EnterState(c, CONN_STATE_ESTABLISHED, now);
        c->llLastSecondTick = now;
        TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, c, TBX_D_RB_UDP_EVENT_CONNECT_RESULT,
                                         TBX_D_RB_UDP_CONNECT_OK);
        // Data given to SendData during the handshake waited in the wait list; it goes into flight
        // now, and a close requested meanwhile can send its FIN.
        TBX_F_RB_UDP_PR_DoWaitSendList(in_pModule, c);
        TBX_F_RB_UDP_PR_CheckSendFin(in_pModule, c);
        return 1;
    }
    case CONN_STATE_ESTABLISHED:
        TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(in_pModule, c, &h, payload, payloadLen);
        return 1;
    case CONN_STATE_FIN_WAIT1:
        // A simultaneous close: the peer's in-window FIN is acknowledged while ours is still
        // unanswered.
        if ((f & TBX_D_RB_UDP_FLAG_FIN) && InRecvWindow(c, h.dwSeqNum)) {
            AnswerFin(in_pModule, c, &h);
        }
        // Our FIN follows every byte we sent, so its acknowledgement ends the connection.
        if ((f & TBX_D_RB_UDP_FLAG_ACK) && h.dwAckNum == c->dwFinSeq + 1) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return 1;
    case CONN_STATE_FIN_WAIT2:
        if ((f & TBX_D_RB_UDP_FLAG_FIN) && InRecvWindow(c, h.dwSeqNum)) {
            AnswerFin(in_pModule, c, &h);
            EnterState(c, CONN_STATE_TIME_WAIT, now);
        }
        return 1;
    case CONN_STATE_CLOSING:
        if (f & TBX_D_RB_UDP_FLAG_ACK) {
            EnterState(c, CONN_STATE_TIME_WAIT, now);
        }
        return 1;
    case CONN_STATE_TIME_WAIT:
        if ((f & TBX_D_RB_UDP_FLAG_FIN) && InRecvWindow(c, h.dwSeqNum)) {
            AnswerFin(in_pModule, c, &h);
        }
        return 1;
    case CONN_STATE_CLOSE_WAIT:
        // Every FIN is acknowledged here without a window check, so the peer's FIN retries stop
        // while unread bytes are kept.
        if (f & TBX_D_RB_UDP_FLAG_FIN) {
            TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_ACK, c->dwSendNextSeq);
        }
        return 1;
    case CONN_STATE_LAST_ACK:
        // Any ACK frees the connection; no acknowledgement number is checked.
        if (f & TBX_D_RB_UDP_FLAG_ACK) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return 1;
    default:
        return 1;
    }
}

void TBX_F_RB_UDP_PR_DoNoLogicDataPacket(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                         uint32_t in_dwPeerIp, uint16_t in_wPeerPort,
                                         const _TBX_S_RB_UDP_COM_HEAD* in_pHead) {
    // Uses the module's scratch buffer and only the received header, so no connection record is
    // needed; the buffer is overwritten by the next use.
    unsigned char* p = in_pModule->byScratch;
    TBX_F_RB_UDP_SP_FillHead(p, in_pHead->dwSrcConnId, in_pHead->dwDstConnId, 0, in_pHead->dwSeqNum + 1,
                             TBX_D_RB_UDP_FLAG_RUT | TBX_D_RB_UDP_FLAG_ACK, 0, TBX_D_RB_UDP_HEAD_LEN);
    TBX_F_RB_UDP_PR_SendUdpData(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, p,
                                TBX_D_RB_UDP_HEAD_LEN, TBX_D_RB_UDP_PRIORITY_CTRL);
}

// Handles a datagram in ESTABLISHED (or the completing ACK of SYN_RECV): heartbeats, repeated
// SYN+ACK, FIN, acknowledgement, then stream data, ending with an ACK of our receive position.
void TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                                       _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn,
                                                       const _TBX_S_RB_UDP_COM_HEAD* in_pHead,
                                                       const unsigned char* in_pPayload, int in_iPayloadLen) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = in_pConn;
    const uint16_t f = in_pHead->wFlags;
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);

    if (f & TBX_D_RB_UDP_FLAG_HEARTBEAT) {
        // A request or probe is answered and nothing else in the datagram is processed.
        if (!(f & TBX_D_RB_UDP_FLAG_ACK)) {
            // Heartbeat request or MSS probe: always answered.
            TBX_F_RB_UDP_SP_SendHeartbeat(in_pModule, c, 1);
            return;
        }
        DoHeartbeatAnswer(in_pModule, c, now);
    }
    if ((f & TBX_D_RB_UDP_FLAG_SYN) && (f & TBX_D_RB_UDP_FLAG_ACK)) {
        // The peer repeated its SYN+ACK because our ACK was lost; the ACK is resent and the
        // datagram goes no further.
        TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_ACK, c->dwSendNextSeq);
        return;
    }
    if (f & TBX_D_RB_UDP_FLAG_FIN) {
        DoPeerFin_ESTABLISHED(in_pModule, c, in_pHead, now);
        return;
    }
    if (f & TBX_D_RB_UDP_FLAG_ACK) {
        c->iPeerWindow = in_pHead->wWindow;
        TBX_F_RB_UDP_PR_DoSendList(in_pModule, c, in_pHead->dwAckNum);
        // DoSendList may have sent our FIN and left ESTABLISHED; data is then not taken.
        if (c->iState != CONN_STATE_ESTABLISHED) {
            return;
        }
    }
    // After an application close incoming data is dropped without an ACK, so the sender keeps it
    // in flight.
    if (!(f & TBX_D_RB_UDP_FLAG_DATA) || c->bAppClosed) {
        return;
    }
    if (in_iPayloadLen <= 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED iSjDataLen <= 0.", 2);
        return;
    }
    const uint32_t seq = in_pHead->dwSeqNum;
    // Data outside the window is not stored but still acknowledged below, so a sender
    // retransmitting old pieces learns our position.
    if (InRecvWindow(c, seq)) {
        if (seq == c->dwRecvNextSeq) {
            // Taken only while the application's bytes are below the capacity; otherwise
            // dropped and acknowledged as before, so the sender retransmits it later.
            if (RecvWaiting(c) < c->iRecvCapacity) {
                if (!AppendRecvData(c, in_pPayload, in_iPayloadLen)) {
                    TBX_F_LOG_SR_WriteLog(
                        "TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED TBX_F_MEM_MG_AddDataToBuf fail.",
                        2);
                    return;
                }
                c->dwRecvNextSeq += static_cast<uint32_t>(in_iPayloadLen);
                // The appended piece may close the gap to cached pieces, which are then moved in
                // order; event 3 is queued once per appended in-order piece.
                TBX_F_RB_UDP_PR_DoRecvCacheDataList(c);
                TBX_F_RB_UDP_PR_SubmitDataToUpApp(in_pModule, c);
            }
        } else if (TBX_F_RB_UDP_PR_AddRecvDataToRecvCacheList(c, seq, in_pPayload, in_iPayloadLen) < 0) {
            TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_DoRecvData_CONN_STATE_ESTABLISHED "
                                  "TBX_F_RB_UDP_PR_AddRecvDataToRecvCacheList fail.",
                                  2);
            return;
        }
    }
    TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_ACK, c->dwSendNextSeq);
}

// Keeps the cache sorted by distance from the next expected sequence: with next 1000 and nodes at
// 1200 and 1500, a piece at 1300 (distance 300) passes 1200 and goes before 1500.
int TBX_F_RB_UDP_PR_AddRecvDataToRecvCacheList(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, uint32_t in_dwSeq,
                                               const unsigned char* in_pData, int in_iLen) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    const uint32_t rel = in_dwSeq - c->dwRecvNextSeq;
    _TBX_S_RB_UDP_RECV_NODE* prev = nullptr;
    _TBX_S_RB_UDP_RECV_NODE* cur = c->pRecvCacheList;
    while (cur != nullptr && cur->dwSeqNum - c->dwRecvNextSeq < rel) {
        prev = cur;
        cur = cur->pNext;
    }
    // Only a node with the same start sequence counts as duplicate; overlapping pieces with other
    // starts are both kept and trimmed when drained.
    if (cur != nullptr && cur->dwSeqNum == in_dwSeq) {
        return 0;
    }
    // Past the byte limit the piece is dropped and returns 0, the same as a duplicate.
    if (static_cast<int64_t>(c->iRecvCacheBytes) + in_iLen > TBX_D_RB_UDP_MAX_OOO_BYTES) {
        return 0;
    }
    auto* n = static_cast<_TBX_S_RB_UDP_RECV_NODE*>(malloc(sizeof(_TBX_S_RB_UDP_RECV_NODE)));
    if (n == nullptr) {
        return -1;
    }
    n->pData = static_cast<unsigned char*>(malloc(static_cast<size_t>(in_iLen)));
    if (n->pData == nullptr) {
        free(n);
        return -1;
    }
    memcpy(n->pData, in_pData, static_cast<size_t>(in_iLen));
    n->dwSeqNum = in_dwSeq;
    n->iLen = in_iLen;
    n->pNext = cur;
    if (prev != nullptr) {
        prev->pNext = n;
    } else {
        c->pRecvCacheList = n;
    }
    c->iRecvCacheBytes += in_iLen;
    return 1;
}

// Drains the cache from its front: pieces ending at or before the next expected byte are freed, a
// piece starting after it stops the loop, others are appended minus their overlap.
int TBX_F_RB_UDP_PR_DoRecvCacheDataList(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    while (c->pRecvCacheList != nullptr) {
        _TBX_S_RB_UDP_RECV_NODE* n = c->pRecvCacheList;
        const int32_t endRel =
            static_cast<int32_t>(n->dwSeqNum + static_cast<uint32_t>(n->iLen) - c->dwRecvNextSeq);
        const int32_t startRel = static_cast<int32_t>(n->dwSeqNum - c->dwRecvNextSeq);
        if (endRel > 0) {
            if (startRel > 0) {
                break;
            }
            // Starts at or before the next expected byte: its new part continues the stream.
            const int skip = -startRel;
            if (!AppendRecvData(c, n->pData + skip, n->iLen - skip)) {
                TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_DoRecvCacheDataList TBX_F_MEM_MG_AddDataToBuf fail.",
                                      2);
                // On a failed append the node stays at the front of the list and is tried again on
                // a later drain.
                return 0;
            }
            c->dwRecvNextSeq += static_cast<uint32_t>(n->iLen - skip);
        }
        c->pRecvCacheList = n->pNext;
        c->iRecvCacheBytes -= n->iLen;
        free(n->pData);
        free(n);
    }
    return 1;
}

void TBX_F_RB_UDP_PR_ReleaseRecvCacheData(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    _TBX_S_RB_UDP_RECV_NODE* n = io_pConn->pRecvCacheList;
    while (n != nullptr) {
        _TBX_S_RB_UDP_RECV_NODE* next = n->pNext;
        free(n->pData);
        free(n);
        n = next;
    }
    io_pConn->pRecvCacheList = nullptr;
    io_pConn->iRecvCacheBytes = 0;
}

void TBX_F_RB_UDP_PR_DoNetReportMsg(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pData,
                                    int in_iLen) {
    // The type, then the kind, the peer's sent count, a word, the reset mark and the peer's
    // loss count.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    // If the payload is shorter than the reads, r.Ok() fails and the report is ignored.
    const uint8_t type = r.U8();
    r.Skip(3);
    const uint32_t kind = r.U32();
    const uint32_t peerSent = r.U32();
    r.Skip(4);
    const uint32_t reset = r.U32();
    const uint32_t peerLoss = r.U32();
    static_assert(kReportLen == 24);
    if (!r.Ok() || type != kReportType) {
        return;
    }
    _TBX_S_RB_UDP_NET_STAT* s = nullptr;
    if (kind == 0) {
        s = &io_pConn->stNormalStat;
    } else if (kind == 1) {
        s = &io_pConn->stOobStat;
    } else {
        return;
    }
    // A nonzero reset mark zeroes all counters of that kind, baselines included, and no rates are
    // computed.
    if (reset != 0) {
        memset(s, 0, sizeof *s);
        return;
    }
    const uint32_t peerInterval = peerSent - s->dwLastPeerSendNum;
    const uint32_t recvInterval = s->dwRecvNum - s->dwLastOwnRecvNum;
    // Taking the larger value keeps the loss from going negative when more arrived than the peer
    // reports sent: peer sent 100 since last time, 90 received, gives (100 - 90) * 100 / 100 = 10
    // percent.
    const uint32_t sent = std::max(peerInterval, recvInterval);
    s->dwIntervalRecvNum = recvInterval;
    s->dwIntervalSendNum = sent;
    s->dwLossRate =
        sent == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(sent - recvInterval) * 100 / sent);
    // Both counts become the baselines for the next report's interval.
    s->dwLastOwnRecvNum = s->dwRecvNum;
    s->dwLastPeerSendNum = peerSent;
    // The sender's loss figure for what it received from us, stored as the peer loss rate.
    s->dwPeerLossRate = peerLoss;
}

// ---- send path ----

int TBX_F_RB_UDP_PR_SendSjDataPacket(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pData,
                                     int in_iLen, int in_iKind, _TBX_S_RB_UDP_SEND_NODE** io_ppHead,
                                     _TBX_S_RB_UDP_SEND_NODE** io_ppTail) {
    (void)io_pConn;
    _TBX_S_RB_UDP_SEND_NODE* n = NewSendNode(in_pData, in_iLen, nullptr, 0, in_iKind);
    if (n == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_SendSjDataPacket malloc fail.", 2);
        return 0;
    }
    AppendNode(io_ppHead, io_ppTail, n);
    return 1;
}

// The cached bytes become one waiting piece of kind 0; the buffer keeps its capacity for reuse,
// and on failure the cached bytes stay where they were.
int TBX_F_RB_UDP_PR_FlushSendCache(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    if (c->iCacheLen <= 0) {
        return 1;
    }
    if (!TBX_F_RB_UDP_PR_SendSjDataPacket(c, c->pCacheBuf, c->iCacheLen, 0, &c->pWaitHead, &c->pWaitTail)) {
        return 0;
    }
    c->iWaitBytes += c->iCacheLen;
    c->iCacheLen = 0;
    return 1;
}

void TBX_F_RB_UDP_PR_ReleaseSendCacheData(_TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    free(io_pConn->pCacheBuf);
    io_pConn->pCacheBuf = nullptr;
    io_pConn->iCacheCap = 0;
    io_pConn->iCacheLen = 0;
}

// Moves waiting pieces into flight and sends them, then updates the blocked flag behind event 5.
void TBX_F_RB_UDP_PR_DoWaitSendList(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                    _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    if (c->iState != CONN_STATE_ESTABLISHED) {
        // Nothing goes into flight before the peer's id is known.
        return;
    }
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);
    // Cached bytes are flushed once 200 ms have passed since llCacheTick, even when nothing more
    // was added.
    if (c->iCacheLen > 0 && TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llCacheTick, now, kCacheHoldMs)) {
        TBX_F_RB_UDP_PR_FlushSendCache(c);
    }
    // A stalled connection sends no new pieces until a heartbeat answer clears the stall.
    if (!c->bSendStalled) {
        while (c->pWaitHead != nullptr &&
               static_cast<int64_t>(c->iFlightBytes) + PayloadLen(c->pWaitHead) < c->iCwnd) {
            _TBX_S_RB_UDP_SEND_NODE* n = c->pWaitHead;
            c->pWaitHead = n->pNext;
            if (c->pWaitHead == nullptr) {
                c->pWaitTail = nullptr;
            }
            const int len = PayloadLen(n);
            n->dwSeqNum = c->dwSendNextSeq;
            n->llLastSendTick = now;
            n->llFirstSendTick = now;
            // Each piece starts with an RTO of three smoothed round trips.
            n->iRto = 3 * c->iSrtt;
            AppendNode(&c->pFlightHead, &c->pFlightTail, n);
            TBX_F_RB_UDP_SP_SendDataNode(in_pModule, c, n);
            c->iSecSendNum++;
            c->iFlightBytes += len;
            c->iWaitBytes -= len;
            c->dwSendNextSeq += static_cast<uint32_t>(len);
        }
    }
    // Hysteresis: blocked is set once waiting bytes reach the window, and event 5 is queued only
    // when they later fall below it.
    if (c->bSendBlocked) {
        if (c->iWaitBytes < c->iCwnd) {
            TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, c, TBX_D_RB_UDP_EVENT_SEND_SPACE, 0);
            c->bSendBlocked = 0;
        }
    } else if (c->iWaitBytes >= c->iCwnd) {
        c->bSendBlocked = 1;
    }
}

namespace {

// Frees the pieces in flight the acknowledgement number covers; a piece acknowledged whole
// on its first send gives a round-trip sample.
void TBX_F_RB_UDP_PR_DeleteSendAffirmData(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c, uint32_t in_dwAckNum,
                                          int64_t now) {
    while (c->pFlightHead != nullptr) {
        _TBX_S_RB_UDP_SEND_NODE* n = c->pFlightHead;
        // d is how far the acknowledgement lies past the head's first byte; 0 covers none of it
        // and anything above the bytes in flight is old or out of range, which ends the loop.
        const uint32_t d = in_dwAckNum - n->dwSeqNum;
        if (d == 0 || d > static_cast<uint32_t>(c->iFlightBytes)) {
            break;
        }
        const int len = PayloadLen(n);
        // Only an exact, whole acknowledgement of a never-resent piece gives a sample, so a resent
        // piece cannot give an ambiguous round trip.
        if (n->dwSeqNum + static_cast<uint32_t>(len) == in_dwAckNum && n->dwRetransNum == 0) {
            const int64_t sample = std::max<int64_t>(1, now - n->llLastSendTick);
            const int64_t v = 7 * static_cast<int64_t>(c->iSrtt) + std::min<int64_t>(sample, 600000);
            // Small values floor at 10 ms: srtt 8 with a 5 ms sample gives 61, below 80, so srtt
            // becomes 10.
            c->iSrtt = v < 80 ? 10 : static_cast<int>(v / 8);
        }
        c->pFlightHead = n->pNext;
        if (c->pFlightHead == nullptr) {
            c->pFlightTail = nullptr;
        }
        c->iFlightBytes = std::max(0, c->iFlightBytes - len);
        free(n->pPacket);
        free(n);
    }
    if (c->pFlightHead == nullptr) {
        c->iFlightBytes = 0;
    }
}

} // namespace

void TBX_F_RB_UDP_PR_DoSendList(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, uint32_t in_dwAckNum) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);
    _TBX_S_RB_UDP_SEND_NODE* head = c->pFlightHead;
    // An acknowledgement equal to the head's sequence acknowledges nothing new; the third such one
    // resends the head at once and counts it as a loss for the congestion step.
    if (head != nullptr && head->dwSeqNum == in_dwAckNum && head->dwRetransNum == 0) {
        head->wDupAckNum++;
        if (head->wDupAckNum >= kDupAckLimit) {
            head->wDupAckNum = 0;
            TBX_F_RB_UDP_SP_SendDataNode(in_pModule, c, head);
            head->dwRetransNum++;
            c->iSecRetransNum++;
            c->iSecLossNum++;
            head->llLastSendTick = now;
        }
    }
    // Order matters: freeing acknowledged pieces makes window room for waiting ones, and only
    // empty lists allow the FIN.
    TBX_F_RB_UDP_PR_DeleteSendAffirmData(c, in_dwAckNum, now);
    TBX_F_RB_UDP_PR_DoWaitSendList(in_pModule, c);
    TBX_F_RB_UDP_PR_CheckSendFin(in_pModule, c);
}

void TBX_F_RB_UDP_PR_CheckSendFin(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    // The FIN goes only after an application close with no waiting, in-flight or cached bytes; it
    // then moves the state to FIN_WAIT1, which callers check.
    if (c->iState == CONN_STATE_ESTABLISHED && c->bAppClosed && c->pWaitHead == nullptr &&
        c->pFlightHead == nullptr && c->iCacheLen == 0) {
        SendFin(in_pModule, c, TBX_F_RB_UDP_PR_NowTick(in_pModule));
    }
}

namespace {

void DoCongestionStep(_TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int64_t now) {
    // Runs at most once a second per connection, and restarts its second from now.
    if (!TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llLastSecondTick, now, kCongestionStepMs)) {
        return;
    }
    c->llLastSecondTick = now;
    const int mss = c->wMss;
    const int minWnd = c->iMinWndMss * mss;
    // A second without new sends changes nothing but clears the loss counters; retransmissions
    // alone never count as a sending second.
    if (c->iSecSendNum == 0) {
        c->iSecRetransNum = 0;
        c->iSecLossNum = 0;
        return;
    }
    c->iSecSendNum = 0;
    // Each loss second lowers the window by one MSS while above the minimum; the third loss second
    // in a row also ends fast growth and cuts it by three more MSS, no lower than the minimum.
    if (c->iSecRetransNum > 0 || c->iSecLossNum > 0) {
        if (c->iCwnd > minWnd) {
            c->iCwnd -= mss;
        }
        c->iLossSeconds++;
        if (c->iLossSeconds >= 3) {
            // The good seconds before this run of loss seconds decide whether the
            // threshold comes down, so they are counted until here.
            c->iLossSeconds = 0;
            c->dGrowFactor = 1.0;
            if (c->iGoodSeconds >= 10) {
                c->iSsthresh = c->iCwnd - mss;
            }
            c->iCwnd = std::max(c->iCwnd - 3 * mss, minWnd);
            c->iGoodSeconds = 0;
        }
    } else {
        c->iLossSeconds = 0;
        c->iGoodSeconds++;
        // A good second grows the window by MSS times the growth factor while below the threshold
        // minus one MSS: MSS 1400, factor 3, cwnd 10000, threshold 20000 gives 14200. Above that
        // the threshold creeps up by a fifth of an MSS while at most 65535.
        if (c->iCwnd < c->iSsthresh - mss) {
            c->iCwnd += static_cast<int>(mss * c->dGrowFactor);
        } else if (c->iSsthresh <= 65535) {
            c->iSsthresh += mss / 5;
        }
    }
    c->iSecRetransNum = 0;
    c->iSecLossNum = 0;
}

// Heartbeats; returns false when the connection was reset and freed.
bool DoHeartbeat(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int64_t now) {
    const int64_t nowSec = now / 1000;
    // While waiting for an answer, 120 s since the first unanswered request resets the connection;
    // retries go every 4 s and do not restart that count.
    if (c->bWaitHeartbeatAck) {
        if (nowSec < c->llHeartbeatSec) {
            c->llHeartbeatSec = nowSec;
        }
        if (nowSec - c->llHeartbeatSec >= kHeartbeatTimeoutSec) {
            TBX_F_LOG_SR_ShowInfo(
                "TBX_F_RB_UDP_PR_DoStateTimer_ESTABLISHED heartbeat timeout, closeconnect.");
            TBX_F_RB_UDP_PR_ResetLogicConn(m, c);
            return false;
        }
        if (TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llLastHeartbeatTick, now, kHeartbeatRetryMs)) {
            TBX_F_RB_UDP_SP_SendHeartbeat(m, c, 0);
            c->llLastHeartbeatTick = now;
        }
        return true;
    }
    // Cached, waiting or in-flight bytes shorten the heartbeat interval from 30 s to 2 s;
    // bHeartbeatNow, set by a stalled retransmission, sends one at once.
    const bool busy = c->iWaitBytes + c->iFlightBytes + c->iCacheLen > 0;
    if (c->bHeartbeatNow || TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llLastHeartbeatTick, now,
                                                           busy ? kHeartbeatBusyMs : kHeartbeatIdleMs)) {
        TBX_F_RB_UDP_SP_SendHeartbeat(m, c, 0);
        c->llLastHeartbeatTick = now;
        c->bWaitHeartbeatAck = 1;
        c->llHeartbeatSec = nowSec;
        c->bHeartbeatNow = 0;
    }
    return true;
}

// Shares llLastHeartbeatTick with heartbeats. Each probe size is sent three times, 4 s apart;
// after that it counts a failure and the size drops by 100. The third failure ends probing,
// keeping the last confirmed MSS.
void DoMssProbe(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int64_t now) {
    if (c->bProbeOut && !TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llLastHeartbeatTick, now, kProbeIntervalMs)) {
        return;
    }
    if (c->bProbeOut) {
        c->wProbeAttempts++;
        if (c->wProbeAttempts >= kProbeAttemptLimit) {
            c->wProbeAttempts = 0;
            c->wProbeFailures++;
            if (c->wProbeFailures >= kProbeFailureLimit) {
                c->bMssProbing = 0;
                c->bProbeOut = 0;
                return;
            }
            c->wProbeSize = static_cast<uint16_t>(c->wProbeSize - kProbeStep);
        }
    }
    TBX_F_RB_UDP_SP_SendMssProbe(m, c);
    c->bProbeOut = 1;
    c->llLastHeartbeatTick = now;
}

void DoRetransmit(_TBX_S_RB_UDP_MODULE_DATA* m, _TBX_S_RB_UDP_LOGIC_CONN_DATA* c, int64_t now) {
    // Each piece has its own timer from its last send; the tick restarts even when stalled, so a
    // stalled piece is not resent on every pass.
    for (_TBX_S_RB_UDP_SEND_NODE* n = c->pFlightHead; n != nullptr; n = n->pNext) {
        if (!TBX_F_RB_UDP_PR_CheckFlowTimer(&n->llLastSendTick, now, n->iRto)) {
            continue;
        }
        n->llLastSendTick = now;
        if (c->bSendStalled) {
            continue;
        }
        // At the retransmit limit the connection stalls and asks for a heartbeat instead of
        // resending; the count drops to 1 so the piece goes out again after the stall clears.
        if (n->dwRetransNum >= TBX_D_RB_UDP_MAX_RETRANS) {
            c->bSendStalled = 1;
            if (!c->bWaitHeartbeatAck) {
                c->bHeartbeatNow = 1;
            }
            // Counted afresh (still marked as resent) so the piece goes out again once a
            // heartbeat answer has cleared the stall.
            n->dwRetransNum = 1;
            continue;
        }
        // RTO grows by one srtt per retransmission: srtt 100 and RTO 300 give 400, 500 and so on
        // until past 4999.
        if (n->iRto <= kRtoGrowLimit) {
            n->iRto += c->iSrtt;
        }
        TBX_F_RB_UDP_SP_SendDataNode(m, c, n);
        n->dwRetransNum++;
        c->iSecRetransNum++;
    }
}

} // namespace

// Order per pass: congestion step, close handling, MSS probe or heartbeat, stall release,
// retransmission.
void TBX_F_RB_UDP_PR_DoStateTimer_ESTABLISHED(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                              _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int64_t in_llNow) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    DoCongestionStep(c, in_llNow);
    if (c->bAppClosed) {
        // A closed connection whose lists have drained sends its FIN here and leaves ESTABLISHED;
        // otherwise it is reset once the linger time since the close has passed.
        TBX_F_RB_UDP_PR_CheckSendFin(in_pModule, c);
        if (c->iState != CONN_STATE_ESTABLISHED) {
            return;
        }
        if (in_llNow - c->llAppCloseTick > TBX_D_RB_UDP_CLOSE_LINGER_MS) {
            TBX_F_RB_UDP_PR_ResetLogicConn(in_pModule, c);
            return;
        }
    }
    // While probing, no heartbeat is sent and the heartbeat time-out does not run.
    if (c->bMssProbing) {
        DoMssProbe(in_pModule, c, in_llNow);
    } else if (!DoHeartbeat(in_pModule, c, in_llNow)) {
        return;
    }
    // The stall ends only when no heartbeat is pending or awaited; while probing, bHeartbeatNow
    // stays set, so the stall lasts until probing ends and a heartbeat is answered.
    if (c->bSendStalled && !c->bWaitHeartbeatAck && !c->bHeartbeatNow) {
        c->bSendStalled = 0;
    }
    DoRetransmit(in_pModule, c, in_llNow);
}

// Per-state timer for one connection; several branches free the connection, after which it must
// not be used.
void TBX_F_RB_UDP_PR_DoStateTimer(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = io_pConn;
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);
    switch (c->iState) {
    case CONN_STATE_CLOSED:
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kClosedLimitMs)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return;
    case CONN_STATE_SYN_RECV:
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kHandshakeLimitMs)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
            return;
        }
        if (TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llRetryTick, now, kHandshakeRetryMs)) {
            TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_SYN | TBX_D_RB_UDP_FLAG_ACK,
                                           c->dwInitSeq);
            c->dwSendNextSeq = c->dwInitSeq + 1;
            TBX_F_RB_UDP_PR_ReSetFlowTimer(c, now);
        }
        return;
    case CONN_STATE_SYN_SEND:
        // A connect that gets no SYN+ACK in 20 s reports event 4 with the time-out value; bToldApp
        // keeps event 2 from following it.
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kHandshakeLimitMs)) {
            TBX_F_RB_UDP_PR_SubmitMsgToUpApp(in_pModule, c, TBX_D_RB_UDP_EVENT_CONNECT_RESULT,
                                             TBX_D_RB_UDP_CONNECT_TIMEOUT);
            c->bToldApp = 1;
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
            return;
        }
        if (TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llRetryTick, now, kHandshakeRetryMs)) {
            TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_SYN, c->dwInitSeq);
            TBX_F_RB_UDP_PR_ReSetFlowTimer(c, now);
        }
        return;
    case CONN_STATE_ESTABLISHED:
        TBX_F_RB_UDP_PR_DoStateTimer_ESTABLISHED(in_pModule, c, now);
        return;
    // Our FIN is resent every 500 ms for up to 60 s.
    case CONN_STATE_FIN_WAIT1:
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kFinWait1LimitMs)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
            return;
        }
        if (TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llRetryTick, now, kFinRetryMs)) {
            TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_FIN, c->dwFinSeq);
            TBX_F_RB_UDP_PR_ReSetFlowTimer(c, now);
        }
        return;
    case CONN_STATE_FIN_WAIT2:
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kFinWait2LimitMs)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return;
    case CONN_STATE_CLOSING:
    case CONN_STATE_LAST_ACK:
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kShortLimitMs)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
            return;
        }
        if (TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llRetryTick, now, kSlowFinRetryMs)) {
            TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_FIN, c->dwFinSeq);
            TBX_F_RB_UDP_PR_ReSetFlowTimer(c, now);
        }
        return;
    case CONN_STATE_TIME_WAIT:
        if (TBX_F_RB_UDP_PR_CheckFlowTimeout(c, now, kShortLimitMs)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return;
    case CONN_STATE_CLOSE_WAIT:
        // Uses the retry tick, set on entry and not restarted by the FINs acknowledged in
        // CLOSE_WAIT, so unread bytes are dropped 30 s after entry.
        if (TBX_F_RB_UDP_PR_CheckFlowTimer(&c->llRetryTick, now, kShortLimitMs + 1)) {
            TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        }
        return;
    default:
        return;
    }
}

// Sends two reports, normal (kind 0) then out-of-band (kind 1), as out-of-band datagrams, so both
// count in the out-of-band statistics. The layout matches DoNetReportMsg: sent count, our receive
// count, reset mark 0 and our loss rate, which the peer stores as its peer loss rate.
int TBX_F_RB_UDP_PR_SendNetReportMsg(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                     _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    int ok = 1;
    for (uint32_t kind = 0; kind < 2; ++kind) {
        const _TBX_S_RB_UDP_NET_STAT* s = kind == 0 ? &io_pConn->stNormalStat : &io_pConn->stOobStat;
        unsigned char body[kReportLen] = {};
        body[0] = kReportType;
        body[1] = 1;
        tbxbo::Put32(body + 4, kind);
        // The out-of-band count includes this report itself.
        tbxbo::Put32(body + 8, kind == 0 ? s->dwSendNum : s->dwSendNum + 1);
        tbxbo::Put32(body + 12, s->dwRecvNum);
        tbxbo::Put32(body + 16, 0);
        tbxbo::Put32(body + 20, s->dwLossRate);
        // Both reports are always attempted; the result is 0 if either send failed.
        ok &= TBX_F_RB_UDP_SP_SendOobData(in_pModule, io_pConn, body, kReportLen);
    }
    return ok;
}
