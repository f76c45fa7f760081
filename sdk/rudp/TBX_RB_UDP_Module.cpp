/*
 * Public entry points of a reliable-connection layer over UDP. The module record holds the send
 * and out-of-band callbacks, the clock, a table of connections and a message queue. A connect
 * sends a SYN and waits in SYN_SEND. Application data is cut into MSS-sized pieces and added to
 * each connection's wait list; with cache sending on, a trailing short piece is held back until
 * later data fills it. The caller drives time through TBX_F_RB_UDP_Timer and reads events with
 * TBX_F_RB_UDP_GetMsgData. A close either goes on to a FIN, resets the connection, or deletes it,
 * depending on its state.
 */
#include "TBX_RB_UDP_Module.h"

#include "TBX_LOG_Server.h"
#include "TBX_RB_UDP_PrWork.h"
#include "TBX_TOOLS_Queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every per-connection call below finds its connection here. A null result means the id is
// unknown, and each caller then returns its own failure value.
_TBX_S_RB_UDP_LOGIC_CONN_DATA* Query(_TBX_S_RB_UDP_MODULE_DATA* m, uint32_t id) {
    return TBX_F_RB_UDP_PR_QueryLogicConnData(m, id);
}

// Shared by the plain and the EFS connect, which differ only in bEfs. The SYN carries the
// connection's initial sequence, and the flow timer starts from the module's current tick. The id
// is written only when out_pdwConnId is given.
int SetupConnect(_TBX_S_RB_UDP_MODULE_DATA* m, uint32_t portId, uint32_t peerIp, uint16_t peerPort,
                 uint32_t* out_pdwConnId, int efs, const char* failLine) {
    if (m == nullptr) {
        return 0;
    }
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = TBX_F_RB_UDP_PR_CreateLogicConnData(m, portId, peerIp, peerPort);
    if (c == nullptr) {
        TBX_F_LOG_SR_WriteLog(failLine, 2);
        return 0;
    }
    c->bEfs = efs;
    c->dwSendNextSeq = c->dwInitSeq;
    TBX_F_RB_UDP_SP_SendCtrlPacket(m, c, TBX_D_RB_UDP_FLAG_SYN, c->dwInitSeq);
    c->iState = CONN_STATE_SYN_SEND;
    TBX_F_RB_UDP_PR_SetFlowTimer(c, TBX_F_RB_UDP_PR_NowTick(m));
    if (out_pdwConnId != nullptr) {
        *out_pdwConnId = c->dwConnId;
    }
    return 1;
}

void FreeAllConns(_TBX_S_RB_UDP_MODULE_DATA* m) {
    const TBX_C_RB_UDP_ConnTable& t = *m->pConnTable;
    // The walk goes by slot position, so deleting the connection in the current slot does not
    // break the search for the next used one.
    for (size_t slot = t.NextUsed(0); slot < t.Capacity(); slot = t.NextUsed(slot + 1)) {
        _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = t[slot];
        c->bAppClosed = 1; // no events while the module goes away
        TBX_F_RB_UDP_PR_DeleteLogicConnData(m, c);
    }
}

} // namespace

_TBX_S_RB_UDP_MODULE_DATA* TBX_F_RB_UDP_CreateRbUdpModule(TBX_PFN_RB_UDP_SEND_CALLBACK in_pSendCallback,
                                                          void* in_pSendUser,
                                                          TBX_PFN_RB_UDP_OOB_CALLBACK in_pOobCallback,
                                                          void* in_pOobUser,
                                                          const _TBX_S_SYS_CLOCK* in_pClock) {
    // calloc zeroes every field, so counters, dwInitSeq and, when no clock is given, tClock all
    // start at zero.
    auto* m = static_cast<_TBX_S_RB_UDP_MODULE_DATA*>(calloc(1, sizeof(_TBX_S_RB_UDP_MODULE_DATA)));
    if (m == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_CreateRbUdpModule malloc fail.", 2);
        return nullptr;
    }
    m->pSendCallback = in_pSendCallback;
    m->pSendUser = in_pSendUser;
    m->pOobCallback = in_pOobCallback;
    m->pOobUser = in_pOobUser;
    if (in_pClock != nullptr) {
        m->tClock = *in_pClock;
    }
    // Each later failure undoes only what was built before it, in reverse order.
    m->pConnTable = new (std::nothrow) TBX_C_RB_UDP_ConnTable();
    if (m->pConnTable == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_CreateRbUdpModule TBX_F_MIT_CreateIndexTableModule fail.", 2);
        free(m);
        return nullptr;
    }
    if (!TBX_F_TOOLS_QUEUE_InitQueue(&m->hMsgQueue, TBX_D_RB_UDP_MSG_QUEUE_SIZE)) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_CreateRbUdpModule TBX_F_TOOLS_QUEUE_InitQueue fail.", 2);
        delete m->pConnTable;
        free(m);
        return nullptr;
    }
    return m;
}

int TBX_F_RB_UDP_DestroyRbUdpModule(_TBX_S_RB_UDP_MODULE_DATA* in_pModule) {
    if (in_pModule == nullptr) {
        return 0;
    }
    // Connections are deleted while their table still exists; the table and the queue are freed
    // after them.
    FreeAllConns(in_pModule);
    delete in_pModule->pConnTable;
    TBX_F_TOOLS_QUEUE_FreeQueue(&in_pModule->hMsgQueue);
    free(in_pModule);
    return 1;
}

int TBX_F_RB_UDP_Timer(_TBX_S_RB_UDP_MODULE_DATA* in_pModule) {
    if (in_pModule == nullptr) {
        return 0;
    }
    const TBX_C_RB_UDP_ConnTable& t = *in_pModule->pConnTable;
    for (size_t slot = t.NextUsed(0); slot < t.Capacity(); slot = t.NextUsed(slot + 1)) {
        _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = t[slot];
        // The wait list is pushed before the state timer runs, so data queued since the last pass
        // goes out before any timeout handling.
        TBX_F_RB_UDP_PR_DoWaitSendList(in_pModule, c);
        TBX_F_RB_UDP_PR_DoStateTimer(in_pModule, c); // may delete c; the walk goes on by position
    }
    return 1;
}

int TBX_F_RB_UDP_InputRecvUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                  uint32_t in_dwPeerIp, uint16_t in_wPeerPort, const unsigned char* in_pData,
                                  int in_iLen) {
    if (in_pModule == nullptr) {
        return 0;
    }
    return TBX_F_RB_UDP_PR_InputRecvUdpData(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, in_pData,
                                            in_iLen);
}

int TBX_F_RB_UDP_SetupLogicConnect(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                   uint32_t in_dwPeerIp, uint16_t in_wPeerPort, uint32_t* out_pdwConnId) {
    return SetupConnect(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, out_pdwConnId, 0,
                        "TBX_F_RB_UDP_SetupLogicConnect TBX_F_RB_UDP_PR_CreateLogicConnData fail.");
}

int TBX_F_RB_UDP_SetupEfsLogicConnect(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                      uint32_t in_dwPeerIp, uint16_t in_wPeerPort, uint32_t* out_pdwConnId) {
    return SetupConnect(in_pModule, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, out_pdwConnId, 1,
                        "TBX_F_RB_UDP_SetupEfsLogicConnect TBX_F_RB_UDP_PR_CreateLogicConnData fail.");
}

// Returns 0 for an unknown id and 1 otherwise, including on a repeated close, which does nothing
// more. After this, receive calls return -3 and sends return 0.
int TBX_F_RB_UDP_CloseLogicConnect(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return 0;
    }
    if (c->bAppClosed) {
        return 1;
    }
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);
    c->bAppClosed = 1;
    c->llAppCloseTick = now;
    // Cached bytes are moved into the wait list so they still reach the peer; if that fails, the
    // cache is dropped.
    if (!TBX_F_RB_UDP_PR_FlushSendCache(c)) {
        TBX_F_RB_UDP_PR_ReleaseSendCacheData(c);
    }
    // Nobody reads any more.
    TBX_F_RB_UDP_PR_ReleaseRecvCacheData(c);
    free(c->pRecvBuf);
    c->pRecvBuf = nullptr;
    c->iRecvBufCap = c->iRecvBufLen = c->iRecvReadPos = 0;

    switch (c->iState) {
    case CONN_STATE_SYN_RECV:
        // In SYN_RECV the FIN goes out at once at the next sequence, and the sequence moves past
        // it, so the FIN takes one number.
        c->dwFinSeq = c->dwSendNextSeq;
        TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_FIN, c->dwFinSeq);
        c->dwSendNextSeq = c->dwFinSeq + 1;
        c->iState = CONN_STATE_FIN_WAIT1;
        TBX_F_RB_UDP_PR_SetFlowTimer(c, now);
        break;
    case CONN_STATE_ESTABLISHED:
        // The FIN follows once every queued byte is acknowledged.
        TBX_F_RB_UDP_PR_DoWaitSendList(in_pModule, c);
        TBX_F_RB_UDP_PR_CheckSendFin(in_pModule, c);
        break;
    // A connect still waiting for its SYN answer is reset and deleted at once. A connection in
    // CLOSE_WAIT is deleted without sending anything. Other states are left to their timers.
    case CONN_STATE_SYN_SEND:
        TBX_F_RB_UDP_SP_SendCtrlPacket(in_pModule, c, TBX_D_RB_UDP_FLAG_RST, c->dwSendNextSeq);
        TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        break;
    case CONN_STATE_CLOSE_WAIT:
        TBX_F_RB_UDP_PR_DeleteLogicConnData(in_pModule, c);
        break;
    default:
        break;
    }
    return 1;
}

// Only a whole message is returned. An empty queue, or an entry whose size differs from the
// message record, gives 0.
int TBX_F_RB_UDP_GetMsgData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, _TBX_S_RB_UDP_BODY_MSG_DATA* out_pMsg) {
    if (in_pModule == nullptr || out_pMsg == nullptr) {
        return 0;
    }
    unsigned char buf[sizeof(_TBX_S_RB_UDP_BODY_MSG_DATA)];
    int len = static_cast<int>(sizeof buf);
    if (!TBX_F_TOOLS_QUEUE_GetData(in_pModule->hMsgQueue, buf, &len, 0) ||
        len != static_cast<int>(sizeof buf)) {
        return 0;
    }
    memcpy(out_pMsg, buf, sizeof buf);
    return 1;
}

// Returns -1 for bad arguments, -2 for an unknown id, -3 after a close, 0 when nothing is
// buffered, and otherwise the number of bytes copied. The peer details are filled in even when 0
// bytes are returned.
int TBX_F_RB_UDP_RecvData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId, int in_iMaxLen,
                          unsigned char* out_pBuf, uint32_t* out_pdwUdpPortId, uint32_t* out_pdwPeerIp,
                          uint16_t* out_pwPeerPort) {
    if (in_pModule == nullptr || out_pBuf == nullptr || in_iMaxLen < 0) {
        return -1;
    }
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return -2;
    }
    if (c->bAppClosed) {
        return -3;
    }
    if (out_pdwUdpPortId != nullptr) {
        *out_pdwUdpPortId = c->dwUdpPortId;
    }
    if (out_pdwPeerIp != nullptr) {
        *out_pdwPeerIp = c->dwPeerIp;
    }
    if (out_pwPeerPort != nullptr) {
        *out_pwPeerPort = c->wPeerPort;
    }
    // Example: 100 bytes buffered, read position 40, in_iMaxLen 100 gives n = 60. The position
    // then reaches 100, so both position and length reset to 0 and later data fills the buffer
    // from its start.
    const int n = std::min(in_iMaxLen, c->iRecvBufLen - c->iRecvReadPos);
    if (n <= 0) {
        return 0;
    }
    memcpy(out_pBuf, c->pRecvBuf + c->iRecvReadPos, static_cast<size_t>(n));
    c->iRecvReadPos += n;
    if (c->iRecvReadPos >= c->iRecvBufLen) {
        c->iRecvReadPos = 0;
        c->iRecvBufLen = 0;
    }
    return n;
}

// Accepted only in ESTABLISHED, SYN_SEND and SYN_RECV, so data may be queued before the handshake
// ends. On any failure the wait list and the cache are left exactly as they were.
int TBX_F_RB_UDP_SendData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId,
                          const unsigned char* in_pData, int in_iLen, int in_iKind) {
    if (in_pModule == nullptr) {
        return 0;
    }
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_SendData TBX_F_MIT_QueryDataItemByDataId fail.", 2);
        return 0;
    }
    if (c->bAppClosed) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_SendData bIfAppCloseConn is TRUE.", 2);
        return 0;
    }
    if (in_pData == nullptr || in_iLen <= 0) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_SendData in_pSendDataBuf or in_iSendDataLen error.", 2);
        return 0;
    }
    if (c->iState != CONN_STATE_ESTABLISHED && c->iState != CONN_STATE_SYN_SEND &&
        c->iState != CONN_STATE_SYN_RECV) {
        // The peer has closed: nothing queued now could ever be delivered.
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_SendData iConnState error.", 2);
        return 0;
    }
    const int mss = c->wMss;
    const int64_t now = TBX_F_RB_UDP_PR_NowTick(in_pModule);

    // Pieces are built aside and joined to the wait list only when all of them exist, so a
    // failure leaves the stream as it was.
    _TBX_S_RB_UDP_SEND_NODE* head = nullptr;
    _TBX_S_RB_UDP_SEND_NODE* tail = nullptr;
    int queued = 0;
    int off = 0;
    bool ok = true;
    if (c->iCacheLen > 0) {
        // Top the cache up to one MSS and queue it as one piece.
        unsigned char joined[TBX_D_RB_UDP_MAX_PROBE_SIZE];
        // Example: mss 1000, 300 bytes cached, 1500 sent. take = 700, so one 1000-byte piece goes
        // out. The remaining 800 bytes are shorter than mss, so with cache sending on they become
        // the new cache. Cached bytes always leave in this piece, even when the total stays below
        // mss, for example 300 cached plus 200 sent gives one 500-byte piece.
        const int take = std::min(in_iLen, std::max(0, mss - c->iCacheLen));
        memcpy(joined, c->pCacheBuf, static_cast<size_t>(c->iCacheLen));
        memcpy(joined + c->iCacheLen, in_pData, static_cast<size_t>(take));
        // This joined piece is always sent with kind 0, even when it ends the data.
        ok = TBX_F_RB_UDP_PR_SendSjDataPacket(c, joined, c->iCacheLen + take, 0, &head, &tail) != 0;
        queued += c->iCacheLen + take;
        off = take;
    }
    int remainderOff = -1;
    while (ok && off < in_iLen) {
        const int n = std::min(mss, in_iLen - off);
        if (c->bCacheSend && n < mss) {
            remainderOff = off;
            break;
        }
        // Only a final piece shorter than mss carries in_iKind; a final piece of exactly mss bytes
        // is sent with kind 0.
        const bool last = off + n == in_iLen;
        if (!TBX_F_RB_UDP_PR_SendSjDataPacket(c, in_pData + off, n, (last && n < mss) ? in_iKind : 0, &head,
                                              &tail)) {
            ok = false;
            break;
        }
        queued += n;
        off += n;
    }
    // The cache buffer is grown to mss only when a remainder must be kept and the current buffer
    // is too small for it.
    if (ok && remainderOff >= 0 && c->iCacheCap < mss) {
        unsigned char* fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(mss)));
        if (fresh == nullptr) {
            TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_SendSjDataPacket malloc fail.", 2);
            ok = false;
        } else {
            // Whatever the cache held is in the first piece already.
            free(c->pCacheBuf);
            c->pCacheBuf = fresh;
            c->iCacheCap = mss;
        }
    }
    if (!ok) {
        while (head != nullptr) {
            _TBX_S_RB_UDP_SEND_NODE* next = head->pNext;
            free(head->pPacket);
            free(head);
            head = next;
        }
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_SendData TBX_F_RB_UDP_PR_SendSjDataPacket fail.", 2);
        return 0;
    }
    // The cache now holds only this call's remainder, if any, timed from now; its earlier contents
    // were sent in the first piece.
    c->iCacheLen = 0;
    if (remainderOff >= 0) {
        c->iCacheLen = in_iLen - remainderOff;
        memcpy(c->pCacheBuf, in_pData + remainderOff, static_cast<size_t>(c->iCacheLen));
        c->llCacheTick = now;
    }
    if (head != nullptr) {
        if (c->pWaitTail != nullptr) {
            c->pWaitTail->pNext = head;
        } else {
            c->pWaitHead = head;
        }
        c->pWaitTail = tail;
        // iWaitBytes includes the cached bytes that were joined into the first piece.
        c->iWaitBytes += queued;
    }
    // The new pieces are offered for sending at once instead of waiting for the next timer pass.
    TBX_F_RB_UDP_PR_DoWaitSendList(in_pModule, c);
    return 1;
}

int TBX_F_RB_UDP_GetWaitSendDataLen(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return -1;
    }
    // Counts bytes in flight, waiting on the list and still cached; -1 means the id is unknown.
    return c->iFlightBytes + c->iWaitBytes + c->iCacheLen;
}

int TBX_F_RB_UDP_CheckConnIfAllowSend(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return 0;
    }
    // Only waiting bytes are compared with iCwnd; bytes already in flight are not counted.
    return c->iWaitBytes < c->iCwnd ? 1 : 0;
}

int TBX_F_RB_UDP_SetCacheSend(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId, int in_iFlag) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return 0;
    }
    // The flag changes even when the flush below fails, so a return of 0 can leave cached bytes
    // behind with cache sending already off.
    c->bCacheSend = in_iFlag ? 1 : 0;
    if (!c->bCacheSend && c->iCacheLen > 0) {
        // Cached bytes go first, before anything queued without the cache.
        if (!TBX_F_RB_UDP_PR_FlushSendCache(c)) {
            return 0;
        }
        TBX_F_RB_UDP_PR_DoWaitSendList(in_pModule, c);
    }
    return 1;
}

int TBX_F_RB_UDP_GetConnMSS(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    // 0 stands for an unknown id.
    return c == nullptr ? 0 : c->wMss;
}

int TBX_F_RB_UDP_SendOobData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId,
                             const unsigned char* in_pData, int in_iLen) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return 0;
    }
    return TBX_F_RB_UDP_SP_SendOobData(in_pModule, c, in_pData, in_iLen);
}

int TBX_F_RB_UDP_GetNetStatReport(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId,
                                  int in_iOobFlag, int* out_piSendNum, int* out_piRecvNum,
                                  int* out_piIntervalRecvNum, int* out_piIntervalSendNum, int* out_piLossRate,
                                  int* out_piPeerLossRate) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    if (c == nullptr) {
        return 0;
    }
    // in_iOobFlag chooses the out-of-band statistics over the normal ones; each counter is cast to
    // int.
    const _TBX_S_RB_UDP_NET_STAT& s = in_iOobFlag ? c->stOobStat : c->stNormalStat;
    auto put = [](int* out, uint32_t v) {
        if (out != nullptr) {
            *out = static_cast<int>(v);
        }
    };
    put(out_piSendNum, s.dwSendNum);
    put(out_piRecvNum, s.dwRecvNum);
    put(out_piIntervalRecvNum, s.dwIntervalRecvNum);
    put(out_piIntervalSendNum, s.dwIntervalSendNum);
    put(out_piLossRate, s.dwLossRate);
    put(out_piPeerLossRate, s.dwPeerLossRate);
    return 1;
}

int TBX_F_RB_UDP_SetInitSequence(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwSeq) {
    if (in_pModule == nullptr) {
        return 0;
    }
    // Only the module's own field is set here; connections already open keep their sequences.
    in_pModule->dwInitSeq = in_dwSeq;
    return 1;
}

int TBX_F_RB_UDP_QueryConnState(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwConnId) {
    _TBX_S_RB_UDP_LOGIC_CONN_DATA* c = Query(in_pModule, in_dwConnId);
    // -1 stands for an unknown id; otherwise the connection's CONN_STATE value is returned.
    return c == nullptr ? -1 : c->iState;
}
