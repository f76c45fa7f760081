/*
 * Encodes and decodes the fixed-layout bodies of the session setup, relay and TCP connection
 * messages, wraps bodies in the common packet head, and splits a received byte stream into
 * packets. Builders write into caller buffers through At, which zeroes the whole fixed size first,
 * so fields and gaps not written stay 0. Readers go through a Reader bounded by the given length
 * and return 1 only when its Ok state holds after the reads. Most readers zero their output first,
 * but ReadSetupAnswer can leave fixed fields filled when only its port list fails, and the
 * connect-answer, disconnect and clear-cache readers write outputs without clearing them. SendData
 * packets have their own builder, reader and acknowledgement, which patches a copy of the received
 * heads.
 */
#include "TBX_NXTP_P2pWire.h"

#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdio>
#include <cstring>

namespace {

// Bodies are built into buffers of their fixed size, which the writers fill exactly.
tbxbo::Writer At(unsigned char* out_pBody, size_t in_ulSize) {
    memset(out_pBody, 0, in_ulSize);
    return tbxbo::Writer(out_pBody, in_ulSize);
}

// iNum is read as sent, not clamped; ReadSetupAnswer clamps its copy.
void ReadAddrTable(tbxbo::Reader& r, _TBX_S_NXTP_ADDR_TABLE* out_pTable) {
    for (int i = 0; i < TBX_D_NXTP_ADDR_TABLE_MAX_NUM; ++i) {
        r.Text(out_pTable->sIpaddr[i], 16);
    }
    out_pTable->iNum = r.I32();
    out_pTable->usPort = r.U16();
    out_pTable->usTcpPort = r.U16();
}

} // namespace

void TBX_F_NXTP_STCP_WriteAddrTable(const _TBX_S_NXTP_ADDR_TABLE* in_pTable, unsigned char* out_pData) {
    tbxbo::Writer w = At(out_pData, TBX_D_NXTP_ADDR_TABLE_SIZE);
    for (int i = 0; i < TBX_D_NXTP_ADDR_TABLE_MAX_NUM; ++i) {
        w.Text(in_pTable->sIpaddr[i], 16);
    }
    w.I32(in_pTable->iNum);
    w.U16(in_pTable->usPort);
    w.U16(in_pTable->usTcpPort);
}

// No length is passed, so in_pData must hold TBX_D_NXTP_ADDR_TABLE_SIZE bytes.
void TBX_F_NXTP_STCP_ReadAddrTable(const unsigned char* in_pData, _TBX_S_NXTP_ADDR_TABLE* out_pTable) {
    tbxbo::Reader r(in_pData, TBX_D_NXTP_ADDR_TABLE_SIZE);
    ReadAddrTable(r, out_pTable);
}

void TBX_F_NXTP_STCP_BuildSetupRequBody(const _TBX_S_NXTP_STCP_SETUP_REQU* in_pRequ,
                                        unsigned char* out_pBody) {
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_SETUP_REQU_SIZE);
    // Offsets: device id 0, client id 32, session flag 160, session id 224, NAT type 228, NAT
    // value 232, public address 236, port 252, then two zero bytes up to 256, where the local
    // address table starts. The relay flag is put directly at 490, and any bytes between stay zero
    // from At.
    w.Text(in_pRequ->sDevId, 32);
    w.Text(in_pRequ->sClientId, 128);
    w.Text(in_pRequ->sSessionFlag, 64);
    w.U32(in_pRequ->dwP2pSessionId);
    w.I32(in_pRequ->iNatType);
    w.I32(in_pRequ->iNatValue);
    w.Text(in_pRequ->sPublicIpaddr, 16);
    w.U16(in_pRequ->usPublicPort);
    w.U16(0);
    TBX_F_NXTP_STCP_WriteAddrTable(&in_pRequ->tLocal, out_pBody + 256);
    tbxbo::Put16(out_pBody + 490, in_pRequ->iAskRelay ? TBX_D_NXTP_SETUP_FLAG_RELAY : 0);
}

int TBX_F_NXTP_STCP_ReadSetupAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                    _TBX_S_NXTP_STCP_SETUP_ANSWER* out_pAnswer) {
    memset(out_pAnswer, 0, sizeof *out_pAnswer);
    if (in_pBody == nullptr || in_iBodyLen < 0) {
        return 0;
    }
    _TBX_S_NXTP_STCP_SETUP_ANSWER a;
    memset(&a, 0, sizeof a);
    // Offsets: session id 224. From 328 come the relay session value and two kept words, then
    // relay address 340, relay port 356, a kept half-word at 358, and the device table at 360
    // followed by the mode advice. From 464 come two kept words, public address 472, port 488,
    // capability 490 and two skipped bytes; optional ports follow at 494.
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    r.Skip(224);
    a.dwP2pSessionId = r.U32();
    r.Seek(328);
    a.dwRelaySessionValue = r.U32();
    a.dwKept332 = r.U32();
    a.dwKept336 = r.U32();
    r.Text(a.sRelayIpaddr, 16);
    a.usRelayPort = r.U16();
    a.usKept358 = r.U16();
    ReadAddrTable(r, &a.tDevLocal);
    a.iModeAdvice = r.I32();
    r.Seek(464);
    a.dwKept464 = r.U32();
    a.dwKept468 = r.U32();
    r.Text(a.sPublicIpaddr, 16);
    a.usPublicPort = r.U16();
    const uint16_t cap = r.U16();
    r.Skip(2);
    if (!r.Ok()) {
        return 0;
    }
    // The raw count is kept in iDevLocalNumOnWire. The table's own count is clamped to
    // 0..TBX_D_NXTP_ADDR_TABLE_MAX_NUM so it can index sIpaddr.
    a.iDevLocalNumOnWire = a.tDevLocal.iNum;
    if (a.tDevLocal.iNum < 0) {
        a.tDevLocal.iNum = 0;
    } else if (a.tDevLocal.iNum > TBX_D_NXTP_ADDR_TABLE_MAX_NUM) {
        a.tDevLocal.iNum = TBX_D_NXTP_ADDR_TABLE_MAX_NUM;
    }
    a.usCapability = cap;
    // For example, cap 0x0321 gives relay capability 1, the UDP media bit 5 set, and a port list
    // of 3 entries announced in bits 8 to 11.
    a.byRelayCapability = static_cast<uint8_t>(cap & 0x0F);
    a.byUdpMediaCapability = static_cast<uint8_t>((cap >> 5) & 1);
    *out_pAnswer = a;
    // Only relay capability 1 carries the port list. Its count is clamped to
    // TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM, and iDirectTcpPortNum is set only when every port was
    // read.
    if ((cap & 0x0F) == 1) {
        int n = (cap >> 8) & 0x0F;
        if (n > TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM) {
            n = TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM;
        }
        for (int i = 0; i < n; ++i) {
            out_pAnswer->usDirectTcpPort[i] = r.U16();
        }
        if (!r.Ok()) {
            return 0;
        }
        out_pAnswer->iDirectTcpPortNum = n;
    }
    return 1;
}

int TBX_F_NXTP_STCP_IfTcpRelayCapable(uint16_t in_usCapability) {
    // True when any of bits 1 to 3 is set: a low nibble of 2, 4 or 8 qualifies, while 1 alone does
    // not.
    return (in_usCapability & 0x0E) != 0 ? 1 : 0;
}

void TBX_F_NXTP_STCP_BuildCloseSessionBody(const char* in_sDevId, const char* in_sSessionFlag,
                                           uint32_t in_dwRelaySessionValue, uint32_t in_dwP2pSessionId,
                                           unsigned char* out_pBody) {
    // Offsets: device id 0, session flag 32, relay session value 96, session id 100.
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_CLOSE_SESSION_SIZE);
    w.Text(in_sDevId, 32);
    w.Text(in_sSessionFlag, 64);
    w.U32(in_dwRelaySessionValue);
    w.U32(in_dwP2pSessionId);
}

void TBX_F_NXTP_STCP_BuildTcpTransRequBody(const char* in_sDevId, const char* in_sClientId,
                                           const char* in_sSessionFlag, uint32_t in_dwP2pSessionId,
                                           unsigned char* out_pBody) {
    // Same leading fields and offsets as the setup request: device id 0, client id 32, flag 160,
    // session id 224.
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_TCP_TRANS_REQU_SIZE);
    w.Text(in_sDevId, 32);
    w.Text(in_sClientId, 128);
    w.Text(in_sSessionFlag, 64);
    w.U32(in_dwP2pSessionId);
}

int TBX_F_NXTP_STCP_ReadTcpTransAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                       _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER* out_pAnswer) {
    memset(out_pAnswer, 0, sizeof *out_pAnswer);
    // A negative length becomes an empty buffer, so the reads fail and 0 is returned. Offsets:
    // session id 224, relay address 228, port 244, relay session value 248.
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    r.Skip(224);
    out_pAnswer->dwP2pSessionId = r.U32();
    r.Text(out_pAnswer->sRelayTcpIpaddr, 16);
    out_pAnswer->usRelayTcpPort = r.U16();
    r.Skip(2);
    out_pAnswer->dwRelaySessionValue = r.U32();
    return r.Ok() ? 1 : 0;
}

void TBX_F_NXTP_STCP_BuildTestMsgBody(const _TBX_S_NXTP_STCP_TEST_MSG* in_pMsg, unsigned char* out_pBody) {
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_TEST_MSG_SIZE);
    // Offsets: flag 0, words at 64 and 68, address 72, port 88, two zero bytes, kind 92.
    // ReadTestMsg reads the same positions.
    w.Text(in_pMsg->sSessionFlag, 64);
    w.U32(in_pMsg->dwWord64);
    w.U32(in_pMsg->dwWord68);
    w.Text(in_pMsg->sIpaddr, 16);
    w.U16(in_pMsg->usPort);
    w.U16(0);
    w.U32(in_pMsg->dwKind);
}

int TBX_F_NXTP_STCP_ReadTestMsg(const unsigned char* in_pBody, int in_iBodyLen,
                                _TBX_S_NXTP_STCP_TEST_MSG* out_pMsg) {
    memset(out_pMsg, 0, sizeof *out_pMsg);
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    r.Text(out_pMsg->sSessionFlag, 64);
    out_pMsg->dwWord64 = r.U32();
    out_pMsg->dwWord68 = r.U32();
    r.Text(out_pMsg->sIpaddr, 16);
    out_pMsg->usPort = r.U16();
    r.Skip(2);
    out_pMsg->dwKind = r.U32();
    return r.Ok() ? 1 : 0;
}

void TBX_F_NXTP_TRSP_BuildSetupBody(const char* in_sSessionFlag, uint32_t in_dwRelaySessionValue,
                                    uint32_t in_dwP2pSessionId, unsigned char* out_pBody) {
    // Offsets: flag 0, relay session value 64, session id 68.
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_TRSP_SETUP_SIZE);
    w.Text(in_sSessionFlag, 64);
    w.U32(in_dwRelaySessionValue);
    w.U32(in_dwP2pSessionId);
}

void TBX_F_NXTP_STCP_BuildActiveBody(unsigned char* out_pBody) {
    // The whole body is one repeated byte value.
    memset(out_pBody, TBX_D_NXTP_STCP_ACTIVE_MSG_BYTE, TBX_D_NXTP_STCP_ACTIVE_MSG_SIZE);
}

uint8_t TBX_F_NXTP_STCP_TcpConnectFlags(uint16_t in_usFlagLow, uint8_t in_byFlagBit3,
                                        uint8_t in_byStreamIndex) {
    // Bit 0 is 0 only when the low three bits of in_usFlagLow equal 1. Bit 3 comes from
    // in_byFlagBit3, bits 4 to 7 from the stream index, and bits 1 and 2 stay 0. For example, (9,
    // 1, 2) gives 0x28.
    const uint8_t low = (in_usFlagLow & 7) == 1 ? 0 : 1;
    return static_cast<uint8_t>(low | ((in_byFlagBit3 & 1) << 3) | ((in_byStreamIndex & 0x0F) << 4));
}

void TBX_F_NXTP_STCP_BuildTcpConnectBody(const _TBX_S_NXTP_STCP_TCP_CONNECT* in_pConnect,
                                         unsigned char* out_pBody) {
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_TCP_CONNECT_SIZE);
    // Offsets: bus connection id 0, host 4, port 20, value 22, flags 24. ReadTcpConnect mirrors
    // this layout.
    w.U32(in_pConnect->dwBusConnId);
    w.Text(in_pConnect->sHost, 16);
    w.U16(in_pConnect->usPort);
    w.U16(in_pConnect->usValue);
    w.U8(in_pConnect->byFlags);
}

int TBX_F_NXTP_STCP_ReadTcpConnect(const unsigned char* in_pBody, int in_iBodyLen,
                                   _TBX_S_NXTP_STCP_TCP_CONNECT* out_pConnect) {
    memset(out_pConnect, 0, sizeof *out_pConnect);
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    out_pConnect->dwBusConnId = r.U32();
    r.Text(out_pConnect->sHost, 16);
    out_pConnect->usPort = r.U16();
    out_pConnect->usValue = r.U16();
    out_pConnect->byFlags = r.U8();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_STCP_ReadTcpConnectAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                         uint32_t* out_pdwBusConnId, uint32_t* out_pdwDevConnId) {
    // Bus id at 0, device id at 32 after 28 skipped bytes.
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    *out_pdwBusConnId = r.U32();
    r.Skip(28);
    *out_pdwDevConnId = r.U32();
    return r.Ok() ? 1 : 0;
}

void TBX_F_NXTP_STCP_BuildTcpDisconnectBody(uint32_t in_dwRecvConnId, uint32_t in_dwSendConnId,
                                            unsigned char* out_pBody) {
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_TCP_DISCONNECT_SIZE);
    // Receive id first, then send id; ReadTcpDisconnect reads them in the same order.
    w.U32(in_dwRecvConnId);
    w.U32(in_dwSendConnId);
}

int TBX_F_NXTP_STCP_ReadTcpDisconnect(const unsigned char* in_pBody, int in_iBodyLen,
                                      uint32_t* out_pdwRecvConnId, uint32_t* out_pdwSendConnId) {
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    *out_pdwRecvConnId = r.U32();
    *out_pdwSendConnId = r.U32();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_STCP_BuildPacket(uint16_t in_wDirection, uint32_t in_dwFuncId, uint32_t in_dwTransId,
                                uint32_t in_dwExtraId, uint32_t in_dwResult, const unsigned char* in_pBody,
                                int in_iBodyLen, std::vector<unsigned char>* out_pPacket) {
    // Rejects a negative length, a missing body with a positive length, and a body that would push
    // the packet past TBX_D_NXTP_STCP_RELAY_MAX_PACKET_LEN. An empty body gives a head-only
    // packet.
    if (out_pPacket == nullptr || in_iBodyLen < 0 || (in_iBodyLen > 0 && in_pBody == nullptr) ||
        in_iBodyLen > TBX_D_NXTP_STCP_RELAY_MAX_PACKET_LEN - TBX_D_MON_COM_PACKET_HEAD_LEN) {
        return 0;
    }
    const int total = TBX_D_MON_COM_PACKET_HEAD_LEN + in_iBodyLen;
    out_pPacket->assign(static_cast<size_t>(total), 0);
    // The outer part carries the magic and the whole length, head included; the inner head carries
    // only the body length. A 25-byte body gives a total of TBX_D_MON_COM_PACKET_HEAD_LEN + 25.
    _TBX_S_MON_COM_PACKET_OUTER outer{TBX_D_MON_COM_PACKET_MAGIC, static_cast<uint32_t>(total), 0, 0, 0};
    _TBX_S_SMP_COM_PACKET_HEAD head{TBX_D_MON_COM_PACKET_VERSION,
                                    in_wDirection,
                                    in_dwFuncId,
                                    in_dwTransId,
                                    in_dwExtraId,
                                    in_dwResult,
                                    static_cast<uint32_t>(in_iBodyLen)};
    TBX_F_MON_COM_PACKET_WriteHead(out_pPacket->data(), &outer, &head);
    if (in_iBodyLen > 0) {
        memcpy(out_pPacket->data() + TBX_D_MON_COM_PACKET_HEAD_LEN, in_pBody,
               static_cast<size_t>(in_iBodyLen));
    }
    return 1;
}

int TBX_F_NXTP_STCP_BuildSendDataPacket(uint32_t in_dwRecvConnId, uint32_t in_dwSendConnId,
                                        uint32_t in_dwBacklog, const unsigned char* in_pData, int in_iDataLen,
                                        std::vector<unsigned char>* out_pPacket) {
    if (in_iDataLen < 0 || (in_iDataLen > 0 && in_pData == nullptr) ||
        in_iDataLen > TBX_D_NXTP_STCP_RELAY_MAX_PACKET_LEN - TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD) {
        return 0;
    }
    // The data head written below is four 32-bit fields (receive id, send id, length, backlog)
    // followed by the data. It is sent as a request with transaction, extra and result all 0.
    std::vector<unsigned char> body(TBX_D_NXTP_STCP_SEND_DATA_HEAD_SIZE + static_cast<size_t>(in_iDataLen));
    tbxbo::Writer w(body.data(), body.size());
    w.U32(in_dwRecvConnId);
    w.U32(in_dwSendConnId);
    w.I32(in_iDataLen);
    w.U32(in_dwBacklog);
    w.Bytes(in_pData, static_cast<size_t>(in_iDataLen));
    return TBX_F_NXTP_STCP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, STCP_SEND_DATA, 0, 0, 0, body.data(),
                                       static_cast<int>(body.size()), out_pPacket);
}

int TBX_F_NXTP_STCP_ReadSendDataPacket(const unsigned char* in_pPacket, int in_iPacketLen,
                                       _TBX_S_NXTP_STCP_SEND_DATA* out_pData, int* out_piError) {
    memset(out_pData, 0, sizeof *out_pData);
    int error = 0;
    int ok = 0;
    tbxbo::Reader r(in_pPacket, in_iPacketLen > 0 ? static_cast<size_t>(in_iPacketLen) : 0);
    _TBX_S_NXTP_STCP_SEND_DATA d;
    memset(&d, 0, sizeof d);
    // The common head's own fields are skipped without being checked.
    r.Skip(TBX_D_MON_COM_PACKET_HEAD_LEN);
    d.dwRecvConnId = r.U32();
    d.dwSendConnId = r.U32();
    d.iDataLen = r.I32();
    d.dwBacklog = r.U32();
    // Error 1 means a null packet, or one too short for the heads. Error 2 means a negative length
    // or more data than is left, and 0 is returned. Error 3 means data is present but the packet
    // length disagrees, yet 1 is returned with pData set. With 100 data bytes after the heads,
    // iDataLen 80 gives 1 with error 3, and 120 gives error 2.
    if (in_pPacket == nullptr || !r.Ok()) {
        error = 1;
    } else {
        *out_pData = d;
        if (out_pData->iDataLen < 0 || !r.Has(static_cast<uint64_t>(out_pData->iDataLen))) {
            error = 2;
        } else {
            // pData points into in_pPacket and is valid only while the caller's buffer is.
            out_pData->pData = r.Here();
            ok = 1;
            // Widened to 64 bits so the sum cannot overflow int.
            if (static_cast<int64_t>(out_pData->iDataLen) + TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD !=
                in_iPacketLen) {
                error = 3;
            }
        }
    }
    if (out_piError != nullptr) {
        *out_piError = error;
    }
    return ok;
}

int TBX_F_NXTP_STCP_BuildSendDataAck(const unsigned char* in_pPacket, int in_iPacketLen, int32_t in_iCount,
                                     unsigned char* out_pAck) {
    tbxbo::Reader r(in_pPacket, in_iPacketLen > 0 ? static_cast<size_t>(in_iPacketLen) : 0);
    // Copies the received packet's heads into out_pAck, which must hold
    // TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD bytes. Returns 0 when the packet is shorter than that.
    if (!r.Bytes(out_pAck, TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD)) {
        return 0;
    }
    // Patches the copy into a response with no data. The total length at 4 becomes the heads'
    // size, the direction at 18 becomes response, and the field at 36 becomes the data head's
    // size. The data-length field, 8 bytes into the body, carries the count, while both ids and
    // the backlog stay as received.
    tbxbo::Put32(out_pAck + 4, TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD);
    tbxbo::Put16(out_pAck + 18, TBX_D_MON_COM_PACKET_RESPONSE);
    tbxbo::Put32(out_pAck + 36, TBX_D_NXTP_STCP_SEND_DATA_HEAD_SIZE);
    tbxbo::Put32(out_pAck + TBX_D_MON_COM_PACKET_HEAD_LEN + 8, static_cast<uint32_t>(in_iCount));
    return 1;
}

void TBX_F_NXTP_STCP_BuildClearCacheBody(uint32_t in_dwDevConnId, uint32_t in_dwBusConnId,
                                         uint32_t in_dwConfirm, unsigned char* out_pBody) {
    tbxbo::Writer w = At(out_pBody, TBX_D_NXTP_STCP_CLEAR_CACHE_SIZE);
    // Three 32-bit words in this order; ReadClearCache reads the same order.
    w.U32(in_dwDevConnId);
    w.U32(in_dwBusConnId);
    w.U32(in_dwConfirm);
}

int TBX_F_NXTP_STCP_ReadClearCache(const unsigned char* in_pBody, int in_iBodyLen, uint32_t* out_pdwDevConnId,
                                   uint32_t* out_pdwBusConnId, uint32_t* out_pdwConfirm) {
    tbxbo::Reader r(in_pBody, in_iBodyLen > 0 ? static_cast<size_t>(in_iBodyLen) : 0);
    *out_pdwDevConnId = r.U32();
    *out_pdwBusConnId = r.U32();
    *out_pdwConfirm = r.U32();
    return r.Ok() ? 1 : 0;
}

int TBX_F_NXTP_STCP_SplitNext(int in_iMode, const unsigned char* in_pData, size_t in_ulLen,
                              size_t* out_pulSkip, size_t* out_pulPacketLen) {
    *out_pulSkip = 0;
    *out_pulPacketLen = 0;
    size_t pos = 0;
    // Runs while a whole outer head fits. Bytes passed over are reported in out_pulSkip for the
    // caller to drop.
    while (in_ulLen - pos >= TBX_D_MON_COM_PACKET_OUTER_LEN) {
        tbxbo::Reader r(in_pData + pos, in_ulLen - pos);
        const uint32_t magic = r.U32();
        const uint32_t total = r.U32();
        if (magic != TBX_D_MON_COM_PACKET_MAGIC) {
            // A relay TCP stream allows no junk, so a bad magic there is an error at once. Other
            // streams move on one byte and retry.
            if (in_iMode == TBX_D_NXTP_SPLIT_MODE_RELAY_TCP) {
                return TBX_D_NXTP_SPLIT_ERROR;
            }
            ++pos; // resynchronise on the next start
            continue;
        }
        if (total < TBX_D_MON_COM_PACKET_HEAD_LEN) {
            return TBX_D_NXTP_SPLIT_ERROR;
        }
        // Relay mode allows lengths up to and including its maximum; other modes must stay
        // strictly below the link maximum.
        if (in_iMode == TBX_D_NXTP_SPLIT_MODE_RELAY_TCP ? total > TBX_D_NXTP_STCP_RELAY_MAX_PACKET_LEN
                                                        : total >= TBX_D_NXTP_STCP_LINK_MAX_PACKET_LEN) {
            return TBX_D_NXTP_SPLIT_ERROR;
        }
        *out_pulSkip = pos;
        if (in_ulLen - pos < total) {
            return TBX_D_NXTP_SPLIT_NEED_MORE;
        }
        *out_pulPacketLen = total;
        return TBX_D_NXTP_SPLIT_PACKET;
    }
    *out_pulSkip = pos;
    return TBX_D_NXTP_SPLIT_NEED_MORE;
}

void TBX_F_NXTP_STCP_MakeSessionFlag(const char* in_sDevId, uint32_t in_dwPublicIpaddr,
                                     uint16_t in_usPublicPort, uint32_t in_dwTime, uint32_t in_dwRandom,
                                     uint32_t in_dwCounter, char out_sFlag[64]) {
    char text[160];
    // Device id up to 31 characters, then the address as 8 hex digits, the port as 5 digits and
    // the time as 8 hex digits. Random and counter are masked to 31 bits so they print without a
    // sign, each at least 5 and at most 10 digits.
    snprintf(text, sizeof text, "%.31s%8.8x%5.5d%8.8x%5.5d%5.5d", in_sDevId != nullptr ? in_sDevId : "",
             in_dwPublicIpaddr, static_cast<int>(in_usPublicPort), in_dwTime,
             static_cast<int>(in_dwRandom & 0x7FFFFFFF), static_cast<int>(in_dwCounter & 0x7FFFFFFF));
    // The text can reach 72 characters (31 + 8 + 5 + 8 + 10 + 10), so it is cut to 63, and
    // out_sFlag needs 64 bytes.
    const size_t n = strnlen(text, 63);
    memcpy(out_sFlag, text, n);
    out_sFlag[n] = '\0';
}
