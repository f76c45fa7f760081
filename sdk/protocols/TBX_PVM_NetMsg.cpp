/*
 * Encodes and decodes the bus's net messages as byte layouts, with every multi-byte field in
 * little-endian order through the TBX_F_PVM_MSG accessors. Each message starts with five 32-bit
 * words (function, type, reserved, result, body length) at offsets 0-19, followed by a fixed part
 * per function and, for data messages, raw bytes. Build and Write functions check the buffer,
 * write the head through PutHead and each field at its fixed offset, and return the bytes written
 * or 0. Read functions check the minimum length, fill a struct and point into the input for data
 * instead of copying it. TBX_F_PVM_NET_GetLayoutLen gives that minimum per function.
 */
#include "TBX_PVM_NetMsg.h"

#include "TBX_PVM_OrderBody.h" // little-endian access

#include <cstring>

namespace {

// PutHead always writes 0 into the reserved word at offset 8; only TBX_F_PVM_NET_WriteHead puts a
// caller's value there.
void PutHead(unsigned char* p, int func, int type, int result, int bodyLen) {
    TBX_F_PVM_MSG_SetU32(p, static_cast<uint32_t>(func));
    TBX_F_PVM_MSG_SetU32(p + 4, static_cast<uint32_t>(type));
    TBX_F_PVM_MSG_SetU32(p + 8, 0);
    TBX_F_PVM_MSG_SetU32(p + 12, static_cast<uint32_t>(result));
    TBX_F_PVM_MSG_SetU32(p + 16, static_cast<uint32_t>(bodyLen));
}

void GetHead(const unsigned char* p, _TBX_S_PVM_NET_MSG_HEAD* h) {
    h->iMsgFunc = TBX_F_PVM_MSG_GetS32(p);
    h->iMsgType = TBX_F_PVM_MSG_GetS32(p + 4);
    h->iReserved = TBX_F_PVM_MSG_GetS32(p + 8);
    h->iResult = TBX_F_PVM_MSG_GetS32(p + 12);
    h->iBodyLen = TBX_F_PVM_MSG_GetS32(p + 16);
}

// Writes exactly size bytes: at most size - 1 characters of s, then zeros to the field's end, so
// the field is always terminated and holds no stale bytes; size must be at least 1. Example: "abc"
// into a 16-byte field gives 3 bytes followed by 13 zeros.
void PutText(unsigned char* p, const char* s, size_t size) {
    size_t n = s == nullptr ? 0 : strnlen(s, size - 1);
    if (n > 0) {
        memcpy(p, s, n);
    }
    memset(p + n, 0, size - n);
}

void GetText(const unsigned char* p, char* s, size_t size) {
    // The wire field need not hold a terminator; strnlen stops at size - 1, so the read stays
    // inside the field and the copy is always terminated.
    size_t n = strnlen(reinterpret_cast<const char*>(p), size - 1);
    memcpy(s, p, n);
    memset(s + n, 0, size - n);
}

// Room for a header of `fixed` bytes and `n` data bytes, without overflow.
bool Fits(int cap, int fixed, int n) {
    // The sum is formed in 64 bits so that fixed + n cannot wrap around to a small value and pass
    // the capacity test; a negative n is refused.
    return n >= 0 && static_cast<int64_t>(fixed) + n <= cap && static_cast<int64_t>(fixed) + n <= 0x7FFFFFFF;
}

} // namespace

int TBX_F_PVM_NET_WriteHead(const _TBX_S_PVM_NET_MSG_HEAD* in_pHead, unsigned char* out_pBuf,
                            int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_NET_MSG_HEAD_SIZE) {
        return 0;
    }
    PutHead(out_pBuf, in_pHead->iMsgFunc, in_pHead->iMsgType, in_pHead->iResult, in_pHead->iBodyLen);
    // Overwrites the zero that PutHead wrote, so the reserved word round-trips through WriteHead
    // and ReadHead.
    TBX_F_PVM_MSG_SetU32(out_pBuf + 8, static_cast<uint32_t>(in_pHead->iReserved));
    return TBX_D_PVM_NET_MSG_HEAD_SIZE;
}

int TBX_F_PVM_NET_ReadHead(const unsigned char* in_pMsg, int in_iMsgLen, _TBX_S_PVM_NET_MSG_HEAD* out_pHead) {
    if (in_pMsg == nullptr || out_pHead == nullptr || in_iMsgLen < TBX_D_PVM_NET_MSG_HEAD_SIZE) {
        return 0;
    }
    GetHead(in_pMsg, out_pHead);
    return TBX_D_PVM_NET_MSG_HEAD_SIZE;
}

int TBX_F_PVM_NET_WriteTcpConnect(const _TBX_S_PVM_NET_TCP_CONNECT* in_pMsg, unsigned char* out_pBuf,
                                  int in_iBufLen) {
    if (in_pMsg == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_NET_TCP_CONNECT_SIZE) {
        return 0;
    }
    const _TBX_S_PVM_NET_TCP_CONNECT& m = *in_pMsg;
    // Zeroing the whole layout first leaves the gaps between fields (offsets 314-315 and 322-327)
    // and any unused text bytes at zero.
    memset(out_pBuf, 0, TBX_D_PVM_NET_TCP_CONNECT_SIZE);
    // The function and body length come from the layout, not from m.tHead, so the head always
    // matches the message written; only the type and result are taken from the caller.
    PutHead(out_pBuf, NET_TCP_CONNECT, m.tHead.iMsgType, m.tHead.iResult,
            TBX_D_PVM_NET_TCP_CONNECT_SIZE - TBX_D_PVM_NET_MSG_HEAD_SIZE);
    PutText(out_pBuf + 20, m.sDevId, sizeof m.sDevId);
    PutText(out_pBuf + 52, m.sHost, sizeof m.sHost);
    TBX_F_PVM_MSG_SetU16(out_pBuf + 180, m.usPort);
    PutText(out_pBuf + 182, m.sReachedAddr, sizeof m.sReachedAddr);
    TBX_F_PVM_MSG_SetU16(out_pBuf + 310, m.usReachedPort);
    TBX_F_PVM_MSG_SetU16(out_pBuf + 312, m.usConnectValue);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 316, m.dwLogicConnId);
    out_pBuf[320] = m.byConnFlags;
    out_pBuf[321] = m.byTransMode;
    TBX_F_PVM_MSG_SetU32(out_pBuf + 328, m.dwBusConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 332, static_cast<uint32_t>(m.iConnState));
    TBX_F_PVM_MSG_SetU32(out_pBuf + 336, static_cast<uint32_t>(m.iConnPath));
    TBX_F_PVM_MSG_SetU32(out_pBuf + 340, m.dwLanFallback);
    return TBX_D_PVM_NET_TCP_CONNECT_SIZE;
}

int TBX_F_PVM_NET_ReadTcpConnect(const unsigned char* in_pMsg, int in_iMsgLen,
                                 _TBX_S_PVM_NET_TCP_CONNECT* out_pMsg) {
    if (in_pMsg == nullptr || out_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_TCP_CONNECT_SIZE) {
        return 0;
    }
    _TBX_S_PVM_NET_TCP_CONNECT& m = *out_pMsg;
    GetHead(in_pMsg, &m.tHead);
    // Each text field is read with the struct field's size as its bound, matching the bound
    // WriteTcpConnect used.
    GetText(in_pMsg + 20, m.sDevId, sizeof m.sDevId);
    GetText(in_pMsg + 52, m.sHost, sizeof m.sHost);
    m.usPort = TBX_F_PVM_MSG_GetU16(in_pMsg + 180);
    GetText(in_pMsg + 182, m.sReachedAddr, sizeof m.sReachedAddr);
    m.usReachedPort = TBX_F_PVM_MSG_GetU16(in_pMsg + 310);
    m.usConnectValue = TBX_F_PVM_MSG_GetU16(in_pMsg + 312);
    m.dwLogicConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 316);
    m.byConnFlags = in_pMsg[320];
    m.byTransMode = in_pMsg[321];
    m.dwBusConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 328);
    m.iConnState = TBX_F_PVM_MSG_GetS32(in_pMsg + 332);
    m.iConnPath = TBX_F_PVM_MSG_GetS32(in_pMsg + 336);
    m.dwLanFallback = TBX_F_PVM_MSG_GetU32(in_pMsg + 340);
    // Returns 1 on success, not the byte count that the Write side returns.
    return 1;
}

int TBX_F_PVM_NET_BuildTcpConnectRequ(unsigned char* out_pBuf, int in_iBufLen, const char* in_sDevId,
                                      const char* in_sHost, uint16_t in_usPort, uint32_t in_dwLogicConnId,
                                      uint8_t in_byTransMode) {
    // Zero-initialised, so strncpy with size - 1 leaves every text field terminated, and the
    // request's result, connect value, flags and bus-side fields stay 0.
    _TBX_S_PVM_NET_TCP_CONNECT m{};
    m.tHead.iMsgType = TBX_D_PVM_NET_MSG_TYPE_REQUEST;
    if (in_sDevId != nullptr) {
        strncpy(m.sDevId, in_sDevId, sizeof m.sDevId - 1);
    }
    if (in_sHost != nullptr) {
        strncpy(m.sHost, in_sHost, sizeof m.sHost - 1);
    }
    m.usPort = in_usPort;
    m.dwLogicConnId = in_dwLogicConnId;
    m.byTransMode = in_byTransMode;
    return TBX_F_PVM_NET_WriteTcpConnect(&m, out_pBuf, in_iBufLen);
}

int TBX_F_PVM_NET_SetTcpConnectAnswer(unsigned char* io_pMsg, int in_iMsgLen, int in_iResult,
                                      uint32_t in_dwBusConnId, int in_iConnState, int in_iConnPath,
                                      const char* in_sReachedAddr, uint16_t in_usReachedPort) {
    // The answer is written into the request message itself; function, body length, device id,
    // host and port stay as they were, so the same buffer can go back.
    if (io_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_TCP_CONNECT_SIZE) {
        return 0;
    }
    TBX_F_PVM_MSG_SetU32(io_pMsg + 4, TBX_D_PVM_NET_MSG_TYPE_RESPONSE);
    TBX_F_PVM_MSG_SetU32(io_pMsg + 12, static_cast<uint32_t>(in_iResult));
    TBX_F_PVM_MSG_SetU32(io_pMsg + 328, in_dwBusConnId);
    TBX_F_PVM_MSG_SetU32(io_pMsg + 332, static_cast<uint32_t>(in_iConnState));
    TBX_F_PVM_MSG_SetU32(io_pMsg + 336, static_cast<uint32_t>(in_iConnPath));
    // With a null address, neither the reached address nor the reached port changes.
    if (in_sReachedAddr != nullptr) {
        // Only the first 16 bytes of the reached-address field are rewritten; the bytes after them
        // keep whatever the message held.
        PutText(io_pMsg + 182, in_sReachedAddr, 16); // at most 15 characters
        TBX_F_PVM_MSG_SetU16(io_pMsg + 310, in_usReachedPort);
    }
    return 1;
}

int TBX_F_PVM_NET_BuildConnMsg(unsigned char* out_pBuf, int in_iBufLen, int in_iMsgFunc, int in_iMsgType,
                               uint32_t in_dwLogicConnId, uint32_t in_dwBusConnId) {
    if (out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_NET_CONN_MSG_SIZE) {
        return 0;
    }
    // GetLayoutLen gives this size for the disconnect and clear-cache functions: the head plus the
    // logical and bus connection ids.
    PutHead(out_pBuf, in_iMsgFunc, in_iMsgType, 0, TBX_D_PVM_NET_CONN_MSG_SIZE - TBX_D_PVM_NET_MSG_HEAD_SIZE);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 20, in_dwLogicConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 24, in_dwBusConnId);
    return TBX_D_PVM_NET_CONN_MSG_SIZE;
}

int TBX_F_PVM_NET_ReadConnMsg(const unsigned char* in_pMsg, int in_iMsgLen,
                              _TBX_S_PVM_NET_CONN_MSG* out_pMsg) {
    // Only the head and the logical id are required (24 bytes, the length GetLayoutLen gives for
    // NET_REDIRECT_DATA); a message without the bus id gets 0 there.
    if (in_pMsg == nullptr || out_pMsg == nullptr || in_iMsgLen < 24) {
        return 0;
    }
    GetHead(in_pMsg, &out_pMsg->tHead);
    out_pMsg->dwLogicConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 20);
    out_pMsg->dwBusConnId =
        in_iMsgLen >= TBX_D_PVM_NET_CONN_MSG_SIZE ? TBX_F_PVM_MSG_GetU32(in_pMsg + 24) : 0;
    return 1;
}

int TBX_F_PVM_NET_BuildSendData(unsigned char* out_pBuf, int in_iBufLen, uint32_t in_dwLogicConnId,
                                uint32_t in_dwBusConnId, uint32_t in_dwBacklog, int in_iDataKind,
                                const unsigned char* in_pData, int in_iDataLen) {
    // A null data pointer is accepted only together with a length of 0.
    if (out_pBuf == nullptr || (in_pData == nullptr && in_iDataLen != 0) ||
        !Fits(in_iBufLen, TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, in_iDataLen)) {
        return 0;
    }
    // The body length counts the five words at offsets 20-39 plus the data, so 100 data bytes give
    // 120.
    PutHead(out_pBuf, NET_SEND_DATA, TBX_D_PVM_NET_MSG_TYPE_REQUEST, 0, in_iDataLen + 20);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 20, in_dwLogicConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 24, in_dwBusConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 28, static_cast<uint32_t>(in_iDataLen));
    TBX_F_PVM_MSG_SetU32(out_pBuf + 32, in_dwBacklog);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 36, static_cast<uint32_t>(in_iDataKind));
    if (in_iDataLen > 0) {
        // memmove tolerates data that already lies inside out_pBuf and overlaps the target.
        memmove(out_pBuf + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, in_pData, static_cast<size_t>(in_iDataLen));
    }
    return TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iDataLen;
}

int TBX_F_PVM_NET_ReadSendData(const unsigned char* in_pMsg, int in_iMsgLen,
                               _TBX_S_PVM_NET_SEND_DATA* out_pMsg) {
    if (in_pMsg == nullptr || out_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE) {
        return 0;
    }
    GetHead(in_pMsg, &out_pMsg->tHead);
    out_pMsg->dwLogicConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 20);
    out_pMsg->dwBusConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 24);
    // iStatedLen is the sender's word at offset 28, while iDataLen is taken from the actual
    // message length, and the two are not compared; pData points into in_pMsg and is valid only as
    // long as that buffer.
    out_pMsg->iStatedLen = TBX_F_PVM_MSG_GetS32(in_pMsg + 28);
    out_pMsg->dwBacklog = TBX_F_PVM_MSG_GetU32(in_pMsg + 32);
    out_pMsg->iDataKind = TBX_F_PVM_MSG_GetS32(in_pMsg + 36);
    out_pMsg->pData = in_pMsg + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE;
    out_pMsg->iDataLen = in_iMsgLen - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE;
    return 1;
}

int TBX_F_PVM_NET_BuildSwitchMediaTransMode(unsigned char* out_pBuf, int in_iBufLen,
                                            uint32_t in_dwLogicConnId, uint32_t in_dwBusConnId,
                                            int in_iTransMode) {
    if (out_pBuf == nullptr || in_iBufLen < TBX_D_PVM_NET_SWITCH_MODE_SIZE) {
        return 0;
    }
    PutHead(out_pBuf, NET_SWITCH_MEDIA_TRANS_MODE, TBX_D_PVM_NET_MSG_TYPE_REQUEST, 0,
            TBX_D_PVM_NET_SWITCH_MODE_SIZE - TBX_D_PVM_NET_MSG_HEAD_SIZE);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 20, in_dwLogicConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 24, in_dwBusConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 28, static_cast<uint32_t>(in_iTransMode));
    return TBX_D_PVM_NET_SWITCH_MODE_SIZE;
}

int TBX_F_PVM_NET_ReadSwitchMediaTransMode(const unsigned char* in_pMsg, int in_iMsgLen,
                                           _TBX_S_PVM_NET_SWITCH_MODE* out_pMsg) {
    if (in_pMsg == nullptr || out_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_SWITCH_MODE_SIZE) {
        return 0;
    }
    GetHead(in_pMsg, &out_pMsg->tHead);
    out_pMsg->dwLogicConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 20);
    out_pMsg->dwBusConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 24);
    out_pMsg->iTransMode = TBX_F_PVM_MSG_GetS32(in_pMsg + 28);
    return 1;
}

int TBX_F_PVM_NET_BuildOobData(unsigned char* out_pBuf, int in_iBufLen, uint32_t in_dwLogicConnId,
                               uint32_t in_dwBusConnId, const unsigned char* in_pData, int in_iDataLen) {
    if (out_pBuf == nullptr || (in_pData == nullptr && in_iDataLen != 0) ||
        !Fits(in_iBufLen, TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE, in_iDataLen)) {
        return 0;
    }
    // The body length counts the three words at offsets 20-31 plus the data.
    PutHead(out_pBuf, NET_RECV_OOB_DATA, TBX_D_PVM_NET_MSG_TYPE_REQUEST, 0, in_iDataLen + 12);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 20, in_dwLogicConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 24, in_dwBusConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 28, static_cast<uint32_t>(in_iDataLen));
    if (in_iDataLen > 0) {
        memmove(out_pBuf + TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE, in_pData, static_cast<size_t>(in_iDataLen));
    }
    return TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE + in_iDataLen;
}

int TBX_F_PVM_NET_ReadOobData(const unsigned char* in_pMsg, int in_iMsgLen,
                              _TBX_S_PVM_NET_OOB_DATA* out_pMsg) {
    if (in_pMsg == nullptr || out_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE) {
        return 0;
    }
    GetHead(in_pMsg, &out_pMsg->tHead);
    out_pMsg->dwLogicConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 20);
    out_pMsg->dwBusConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 24);
    out_pMsg->iStatedLen = TBX_F_PVM_MSG_GetS32(in_pMsg + 28);
    out_pMsg->pData = in_pMsg + TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE;
    out_pMsg->iDataLen = in_iMsgLen - TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE;
    return 1;
}

int TBX_F_PVM_NET_BuildRecvMediaFrame(unsigned char* out_pBuf, int in_iBufLen, uint32_t in_dwLogicConnId,
                                      uint32_t in_dwBusConnId,
                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                      const unsigned char* in_pData, int in_iDataLen) {
    if (out_pBuf == nullptr || in_pFrameHead == nullptr || (in_pData == nullptr && in_iDataLen != 0) ||
        !Fits(in_iBufLen, TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE, in_iDataLen)) {
        return 0;
    }
    PutHead(out_pBuf, NET_RECV_MEDIA_FRAME, TBX_D_PVM_NET_MSG_TYPE_REQUEST, 0, in_iDataLen + 72);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 20, in_dwLogicConnId);
    TBX_F_PVM_MSG_SetU32(out_pBuf + 24, in_dwBusConnId);
    // The length word at offset 28 counts the frame head written at offset 32 together with the
    // data that follows it.
    TBX_F_PVM_MSG_SetU32(out_pBuf + 28, static_cast<uint32_t>(TBX_D_MON_MEDIA_FRAME_HEAD_SIZE + in_iDataLen));
    TBX_F_MON_MEDIA_FRAME_HEAD_Write(in_pFrameHead, out_pBuf + 32, TBX_D_MON_MEDIA_FRAME_HEAD_SIZE);
    if (in_iDataLen > 0) {
        memmove(out_pBuf + TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE, in_pData, static_cast<size_t>(in_iDataLen));
    }
    return TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE + in_iDataLen;
}

int TBX_F_PVM_NET_ReadRecvMediaFrame(const unsigned char* in_pMsg, int in_iMsgLen,
                                     _TBX_S_PVM_NET_MEDIA_FRAME* out_pMsg) {
    if (in_pMsg == nullptr || out_pMsg == nullptr || in_iMsgLen < TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    GetHead(in_pMsg, &out_pMsg->tHead);
    out_pMsg->dwLogicConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 20);
    out_pMsg->dwBusConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + 24);
    out_pMsg->iStatedLen = TBX_F_PVM_MSG_GetS32(in_pMsg + 28);
    TBX_F_MON_MEDIA_FRAME_HEAD_Read(in_pMsg + 32, TBX_D_MON_MEDIA_FRAME_HEAD_SIZE, &out_pMsg->tFrameHead);
    out_pMsg->pData = in_pMsg + TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE;
    out_pMsg->iDataLen = in_iMsgLen - TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE;
    return 1;
}

int TBX_F_PVM_NET_GetLayoutLen(int in_iMsgFunc) {
    // Gives the fixed length a message of each function needs before its Read function may be
    // called; for data-bearing functions this is the minimum without data, and -1 marks a function
    // with no layout here.
    switch (in_iMsgFunc) {
    case NET_TCP_CONNECT:
        return TBX_D_PVM_NET_TCP_CONNECT_SIZE;
    case NET_TCP_DISCONNECT:
    case NET_REQU_CLEAR_CACHE:
        return TBX_D_PVM_NET_CONN_MSG_SIZE;
    case NET_REDIRECT_DATA:
        return 24;
    case NET_SEND_DATA:
        return TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE;
    case NET_SWITCH_MEDIA_TRANS_MODE:
        return TBX_D_PVM_NET_SWITCH_MODE_SIZE;
    case NET_RECV_OOB_DATA:
        return TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE;
    case NET_RECV_MEDIA_FRAME:
        return TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE;
    default:
        return -1;
    }
}
