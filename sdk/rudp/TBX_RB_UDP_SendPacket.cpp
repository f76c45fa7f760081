/*
 * Builds the reliable-UDP datagrams and passes them to the module's send callback. FillHead writes
 * the 28-byte head field by field and only then stores the checksum, so the checksum step must
 * always come last. Control, heartbeat and probe datagrams are built in the module's shared
 * byScratch buffer and handed to the callback straight from it. Data nodes carry their own packet
 * buffer, and out-of-band datagrams get a heap buffer that is freed after the send. Every send
 * goes through one of the PR_Send functions, which add the UDP port id, the peer address and a
 * priority; the connection supplies the ids, the sequence numbers and the receive-buffer figures
 * for the window.
 */
#include "TBX_RB_UDP_SendPacket.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_LOG_Server.h"
#include "TBX_RB_UDP_PrWork.h"

#include <cstdlib>
#include <cstring>

namespace {

// Byte offset of the 16-bit checksum inside the head; SetHeadCheckSum and CheckHeadCheckSum both
// zero it before summing.
constexpr int kCheckSumOffset = 24;

} // namespace

uint16_t TBX_F_RB_UDP_SP_CheckSum(const unsigned char* in_pData, int in_iLen) {
    // A null pointer or a non-positive length returns 0xFFFF without reading anything.
    if (in_pData == nullptr || in_iLen <= 0) {
        return 0xFFFF;
    }
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < in_iLen; i += 2) {
        sum += tbxbo::Get16(in_pData + i);
    }
    // With an odd length, the last byte is added as a low-order value, as if it were paired with a
    // zero byte.
    if (i < in_iLen) {
        sum += in_pData[i];
    }
    // Folds the carries back into 16 bits. For example, 0x2FFFD becomes 0xFFFD + 0x2 = 0xFFFF,
    // whose complement is 0.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// Does nothing when either pointer is null; the checksum field is copied as it stands in the
// struct.
void TBX_F_RB_UDP_SP_WriteHead(unsigned char* out_pData, const _TBX_S_RB_UDP_COM_HEAD* in_pHead) {
    if (out_pData == nullptr || in_pHead == nullptr) {
        return;
    }
    tbxbo::Put32(out_pData + 0, in_pHead->dwPacketFlag);
    tbxbo::Put32(out_pData + 4, in_pHead->dwDstConnId);
    tbxbo::Put32(out_pData + 8, in_pHead->dwSrcConnId);
    tbxbo::Put32(out_pData + 12, in_pHead->dwSeqNum);
    tbxbo::Put32(out_pData + 16, in_pHead->dwAckNum);
    tbxbo::Put16(out_pData + 20, in_pHead->wFlags);
    tbxbo::Put16(out_pData + 22, in_pHead->wWindow);
    tbxbo::Put16(out_pData + 24, in_pHead->wCheckSum);
    tbxbo::Put16(out_pData + 26, in_pHead->wPacketSize);
}

// Fills a local head and copies it out only after the Reader confirms all 28 bytes were present,
// so a short buffer leaves *out_pHead untouched. Neither the magic nor the checksum is checked
// here.
int TBX_F_RB_UDP_SP_ReadHead(const unsigned char* in_pData, int in_iLen, _TBX_S_RB_UDP_COM_HEAD* out_pHead) {
    if (in_pData == nullptr || out_pHead == nullptr || in_iLen < 0) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    _TBX_S_RB_UDP_COM_HEAD h;
    h.dwPacketFlag = r.U32();
    h.dwDstConnId = r.U32();
    h.dwSrcConnId = r.U32();
    h.dwSeqNum = r.U32();
    h.dwAckNum = r.U32();
    h.wFlags = r.U16();
    h.wWindow = r.U16();
    h.wCheckSum = r.U16();
    h.wPacketSize = r.U16();
    // Ties the nine reads (five 4-byte and four 2-byte fields, 28 bytes) to the declared head
    // length.
    static_assert(TBX_D_RB_UDP_HEAD_LEN == 28);
    if (!r.Ok()) {
        return 0;
    }
    *out_pHead = h;
    return 1;
}

void TBX_F_RB_UDP_SP_SetHeadCheckSum(unsigned char* io_pHead) {
    if (io_pHead == nullptr) {
        return;
    }
    // The checksum is defined over the head with this field at 0; without zeroing it first, an old
    // value would enter the sum.
    tbxbo::Put16(io_pHead + kCheckSumOffset, 0);
    tbxbo::Put16(io_pHead + kCheckSumOffset, TBX_F_RB_UDP_SP_CheckSum(io_pHead, TBX_D_RB_UDP_HEAD_LEN));
}

int TBX_F_RB_UDP_SP_CheckHeadCheckSum(const unsigned char* in_pHead) {
    if (in_pHead == nullptr) {
        return 0;
    }
    // Works on a local copy, so the caller's head is left exactly as received.
    unsigned char head[TBX_D_RB_UDP_HEAD_LEN];
    memcpy(head, in_pHead, sizeof head);
    tbxbo::Put16(head + kCheckSumOffset, 0);
    return TBX_F_RB_UDP_SP_CheckSum(head, TBX_D_RB_UDP_HEAD_LEN) == tbxbo::Get16(in_pHead + kCheckSumOffset)
               ? 1
               : 0;
}

// The window is the free receive space: capacity minus the unread bytes (iRecvBufLen -
// iRecvReadPos), clamped to 0..0xFFFF. For example, capacity 4096 with 4096 unread gives 0, and
// capacity 100000 with 4000 unread gives 0xFFFF. The sum is done in 64 bits so it cannot overflow.
uint16_t TBX_F_RB_UDP_SP_CtrlWindow(const _TBX_S_RB_UDP_LOGIC_CONN_DATA* in_pConn) {
    int64_t free =
        static_cast<int64_t>(in_pConn->iRecvCapacity) - (in_pConn->iRecvBufLen - in_pConn->iRecvReadPos);
    if (free <= 0) {
        return 0;
    }
    return free > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(free);
}

// The packet size is truncated to 16 bits. Callers keep datagrams within 65507 bytes, so the value
// fits.
void TBX_F_RB_UDP_SP_FillHead(unsigned char* io_pPacket, uint32_t in_dwDst, uint32_t in_dwSrc,
                              uint32_t in_dwSeq, uint32_t in_dwAck, uint16_t in_wFlags, uint16_t in_wWindow,
                              int in_iPacketSize) {
    _TBX_S_RB_UDP_COM_HEAD head{};
    head.dwPacketFlag = TBX_D_RB_UDP_PACKET_FLAG;
    head.dwDstConnId = in_dwDst;
    head.dwSrcConnId = in_dwSrc;
    head.dwSeqNum = in_dwSeq;
    head.dwAckNum = in_dwAck;
    head.wFlags = in_wFlags;
    head.wWindow = in_wWindow;
    head.wCheckSum = 0;
    head.wPacketSize = static_cast<uint16_t>(in_iPacketSize);
    TBX_F_RB_UDP_SP_WriteHead(io_pPacket, &head);
    TBX_F_RB_UDP_SP_SetHeadCheckSum(io_pPacket);
}

// Counts the datagram in stNormalStat.dwSendNum, then calls the callback. It returns 1 whenever a
// callback exists; nothing coming back from the callback is used.
int TBX_F_RB_UDP_PR_SendRbUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pPacket,
                                  int in_iSize, int in_iPriority, int in_iKind) {
    if (in_pModule->pSendCallback == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_SendRbUdpData pSendCallback is NULL.", 2);
        return 0;
    }
    io_pConn->stNormalStat.dwSendNum++;
    in_pModule->pSendCallback(in_pModule->pSendUser, io_pConn->dwUdpPortId, io_pConn->dwPeerIp,
                              io_pConn->wPeerPort, in_pPacket, in_iSize, in_iPriority, 0, 0, in_iKind);
    return 1;
}

// Sends to an explicit port id, IP and port rather than to a connection, so no statistic is
// counted and the kind is 0.
int TBX_F_RB_UDP_PR_SendUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule, uint32_t in_dwUdpPortId,
                                uint32_t in_dwPeerIp, uint16_t in_wPeerPort, const unsigned char* in_pPacket,
                                int in_iSize, int in_iPriority) {
    if (in_pModule->pSendCallback == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_SendUdpData pSendCallback is NULL.", 2);
        return 0;
    }
    in_pModule->pSendCallback(in_pModule->pSendUser, in_dwUdpPortId, in_dwPeerIp, in_wPeerPort, in_pPacket,
                              in_iSize, in_iPriority, 0, 0, 0);
    return 1;
}

// Sends to the connection's address at data priority without touching stNormalStat; SendOobData
// keeps its own counter.
int TBX_F_RB_UDP_PR_SendOobUdpData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                   _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pPacket,
                                   int in_iSize) {
    if (in_pModule->pSendCallback == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_PR_SendOobUdpData pSendCallback is NULL.", 2);
        return 0;
    }
    in_pModule->pSendCallback(in_pModule->pSendUser, io_pConn->dwUdpPortId, io_pConn->dwPeerIp,
                              io_pConn->wPeerPort, in_pPacket, in_iSize, TBX_D_RB_UDP_PRIORITY_DATA, 0, 0, 0);
    return 1;
}

// Sends a head-only 28-byte datagram at control priority. The caller's bits are ORed onto RUT, the
// caller chooses the sequence number, and the acknowledgement is dwRecvNextSeq. EFS is added when
// the connection has bEfs set.
int TBX_F_RB_UDP_SP_SendCtrlPacket(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                   _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, uint16_t in_wBits,
                                   uint32_t in_dwSeq) {
    unsigned char* p = in_pModule->byScratch;
    uint16_t flags = static_cast<uint16_t>(TBX_D_RB_UDP_FLAG_RUT | in_wBits);
    if (io_pConn->bEfs) {
        flags |= TBX_D_RB_UDP_FLAG_EFS;
    }
    TBX_F_RB_UDP_SP_FillHead(p, io_pConn->dwPeerConnId, io_pConn->dwConnId, in_dwSeq, io_pConn->dwRecvNextSeq,
                             flags, TBX_F_RB_UDP_SP_CtrlWindow(io_pConn), TBX_D_RB_UDP_HEAD_LEN);
    return TBX_F_RB_UDP_PR_SendRbUdpData(in_pModule, io_pConn, p, TBX_D_RB_UDP_HEAD_LEN,
                                         TBX_D_RB_UDP_PRIORITY_CTRL, 0);
}

// Sends a head-only datagram carrying dwSendNextSeq. ACK is added when it answers a heartbeat, and
// EFS when bEfs is set.
int TBX_F_RB_UDP_SP_SendHeartbeat(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                  _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, int in_bAnswer) {
    unsigned char* p = in_pModule->byScratch;
    uint16_t flags = TBX_D_RB_UDP_FLAG_RUT | TBX_D_RB_UDP_FLAG_HEARTBEAT;
    if (in_bAnswer) {
        flags |= TBX_D_RB_UDP_FLAG_ACK;
    }
    if (io_pConn->bEfs) {
        flags |= TBX_D_RB_UDP_FLAG_EFS;
    }
    TBX_F_RB_UDP_SP_FillHead(p, io_pConn->dwPeerConnId, io_pConn->dwConnId, io_pConn->dwSendNextSeq,
                             io_pConn->dwRecvNextSeq, flags, TBX_F_RB_UDP_SP_CtrlWindow(io_pConn),
                             TBX_D_RB_UDP_HEAD_LEN);
    return TBX_F_RB_UDP_PR_SendRbUdpData(in_pModule, io_pConn, p, TBX_D_RB_UDP_HEAD_LEN,
                                         TBX_D_RB_UDP_PRIORITY_HEARTBEAT, 0);
}

// The probe payload length comes from wProbeSize and must be 1..TBX_D_RB_UDP_MAX_PROBE_SIZE. For
// example, 1400 gives a 1428-byte datagram whose size field reads 1428.
int TBX_F_RB_UDP_SP_SendMssProbe(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                 _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn) {
    int n = io_pConn->wProbeSize;
    if (n <= 0 || n > TBX_D_RB_UDP_MAX_PROBE_SIZE) {
        return 0;
    }
    unsigned char* p = in_pModule->byScratch;
    // Fills the payload with a fixed byte. Because the checksum covers the head only, filling
    // before or after FillHead gives the same datagram.
    memset(p + TBX_D_RB_UDP_HEAD_LEN, 0xBB, static_cast<size_t>(n));
    TBX_F_RB_UDP_SP_FillHead(p, io_pConn->dwPeerConnId, io_pConn->dwConnId, io_pConn->dwSendNextSeq,
                             io_pConn->dwRecvNextSeq, TBX_D_RB_UDP_FLAG_RUT | TBX_D_RB_UDP_FLAG_HEARTBEAT,
                             static_cast<uint16_t>(io_pConn->iRecvCapacity & 0xFFFF),
                             TBX_D_RB_UDP_HEAD_LEN + n);
    return TBX_F_RB_UDP_PR_SendRbUdpData(in_pModule, io_pConn, p, TBX_D_RB_UDP_HEAD_LEN + n,
                                         TBX_D_RB_UDP_PRIORITY_HEARTBEAT, 0);
}

// Rewrites the head in place each time the node is sent, leaving the payload that follows offset
// 28 untouched. The sequence number comes from the node, and the node's kind is passed through to
// the callback.
int TBX_F_RB_UDP_SP_SendDataNode(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                 _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, _TBX_S_RB_UDP_SEND_NODE* io_pNode) {
    // A resent piece carries the acknowledgement number of the moment, not a stale one.
    TBX_F_RB_UDP_SP_FillHead(io_pNode->pPacket, io_pConn->dwPeerConnId, io_pConn->dwConnId,
                             io_pNode->dwSeqNum, io_pConn->dwRecvNextSeq,
                             TBX_D_RB_UDP_FLAG_RUT | TBX_D_RB_UDP_FLAG_ACK | TBX_D_RB_UDP_FLAG_DATA,
                             static_cast<uint16_t>(io_pConn->iRecvCapacity & 0xFFFF), io_pNode->iPacketSize);
    return TBX_F_RB_UDP_PR_SendRbUdpData(in_pModule, io_pConn, io_pNode->pPacket, io_pNode->iPacketSize,
                                         TBX_D_RB_UDP_PRIORITY_DATA, io_pNode->iKind);
}

int TBX_F_RB_UDP_SP_SendOobData(_TBX_S_RB_UDP_MODULE_DATA* in_pModule,
                                _TBX_S_RB_UDP_LOGIC_CONN_DATA* io_pConn, const unsigned char* in_pData,
                                int in_iLen) {
    // Accepts 1..65479 payload bytes (65507 - 28), so the whole datagram stays within 65507 and
    // fits the 16-bit size field.
    if (in_iLen <= 0 || in_iLen > TBX_D_RB_UDP_MAX_DATAGRAM - TBX_D_RB_UDP_HEAD_LEN || in_pData == nullptr) {
        return 0;
    }
    const int size = TBX_D_RB_UDP_HEAD_LEN + in_iLen;
    // Uses its own heap buffer rather than byScratch, and frees it once the callback returns.
    unsigned char* p = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (p == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_RB_UDP_SP_SendOobData malloc fail.", 2);
        return 0;
    }
    uint16_t flags = TBX_D_RB_UDP_FLAG_RUT | TBX_D_RB_UDP_FLAG_OOB;
    if (io_pConn->bEfs) {
        flags |= TBX_D_RB_UDP_FLAG_EFS;
    }
    memcpy(p + TBX_D_RB_UDP_HEAD_LEN, in_pData, static_cast<size_t>(in_iLen));
    // Out-of-band heads take their sequence number from the separate dwOobNextSeq counter and
    // carry 0 as both the acknowledgement and the window.
    TBX_F_RB_UDP_SP_FillHead(p, io_pConn->dwPeerConnId, io_pConn->dwConnId, io_pConn->dwOobNextSeq, 0, flags,
                             0, size);
    io_pConn->dwOobNextSeq++;
    io_pConn->stOobStat.dwSendNum++;
    int ok = TBX_F_RB_UDP_PR_SendOobUdpData(in_pModule, io_pConn, p, size);
    free(p);
    return ok;
}
