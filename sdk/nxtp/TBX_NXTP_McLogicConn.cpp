/*
 * Runs the logical connections of a device record: each one opens a reliable-UDP link to the
 * address that hole punching reached, goes through the TCP relay, or uses a direct LAN TCP port,
 * then asks the device for a logical connect. Link events feed DoRecv, which buffers and splits
 * the stream and passes each packet to TBX_F_NXTP_MC_LC_DoDevPacket with a path kind and path id;
 * FindOnPath drops packets naming a connection that lives on another path. Outgoing RB-UDP packets
 * queue on the link's send list and are pushed when the link allows sending. Handlers find records
 * again after any call that can delete a connection, link or device.
 */
#include "TBX_NXTP_McLogicConn.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NXTP_LogicConnText.h"
#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_McLogin.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_FuncShare.h"

#include <cstring>
#include <vector>

namespace {

typedef _TBX_S_NXTP_MCSERVER_DATA Bus;
typedef _TBX_S_NXTP_NET_DEV_CONN_DATA Dev;
typedef _TBX_S_NXTP_LOGIC_TCP_CONN_DATA Conn;
typedef _TBX_S_NXTP_RB_UDP_CONN_DATA Link;

// Failure texts go to the server log at level 2.
void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

void ShowInfo(const char* in_sText) {
    TBX_F_LOG_SR_ShowInfo(in_sText);
}

// The stamp is what the connection timer measures its wait time-outs from, so every state change
// goes through here.
void SetState(Bus* io_pServer, Conn* io_pConn, int32_t in_iState) {
    io_pConn->iState = in_iState;
    io_pConn->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
}

// Closes and forgets the logical connection's reliable-UDP link, the connection itself stays.
void DropLink(Bus* io_pServer, Conn* io_pConn) {
    const uint32_t linkId = io_pConn->dwRbUdpConnId;
    io_pConn->dwRbUdpConnId = 0; // detached first: the link's deletion must not take the connection
    // Id 0 means the connection had no link.
    if (linkId != 0) {
        TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, linkId, 1);
    }
}

// A zero code keeps whatever fail code the connection already carries. The record is deleted by
// its bus connection id.
void DeleteConn(Bus* io_pServer, Conn* io_pConn, int32_t in_iFailCode) {
    if (in_iFailCode != 0) {
        io_pConn->iFailCode = in_iFailCode;
    }
    TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, io_pConn->dwBusConnId);
}

bool IsRelayMode(const Dev* in_pDev) {
    return in_pDev->iConnMode == TBX_D_NXTP_DC_MODE_TCP_RELAY;
}

// The logical connection a device packet names, only when the packet came on its own path.
Conn* FindOnPath(Bus* in_pServer, uint32_t in_dwBusConnId, int in_iPathKind, uint32_t in_dwPathId,
                 Dev** out_ppDev) {
    Dev* dev = nullptr;
    Conn* conn = TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(in_pServer, in_dwBusConnId, &dev);
    // Only connections routed through the device connection take device packets; direct TCP
    // connections are not matched here.
    if (conn == nullptr || dev == nullptr || conn->iRoute != TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN) {
        return nullptr;
    }
    // For RB-UDP the path id is a link record id and must be the connection's own link. Otherwise
    // it is a relay TCP port id and must be the device's relay port. For example, a packet on link
    // 5 naming a connection whose link is 7 gets null.
    if (in_iPathKind == TBX_D_NXTP_LC_PATH_RB_UDP) {
        if (IsRelayMode(dev) || conn->dwRbUdpConnId != in_dwPathId) {
            return nullptr;
        }
    } else if (!IsRelayMode(dev) || dev->dwRelayTcpPortId != in_dwPathId) {
        return nullptr;
    }
    *out_ppDev = dev;
    return conn;
}

// Straight onto the path, past any send list (answers that must go before a close).
int SendOnPath(Bus* io_pServer, int in_iPathKind, uint32_t in_dwPathId, const unsigned char* in_pData,
               int in_iLen) {
    // The RB-UDP path id is a link record id, so the link is looked up for its RB-UDP connection
    // id. A missing link or a failed send gives 0.
    if (in_iPathKind == TBX_D_NXTP_LC_PATH_RB_UDP) {
        Link* link = TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, in_dwPathId);
        return link != nullptr &&
                       TBX_F_RB_UDP_SendData(io_pServer->pRbUdpModule, link->dwRbUdpConnId, in_pData, in_iLen,
                                             TBX_D_PVM_NET_DATA_KIND_COMMAND) == 1
                   ? 1
                   : 0;
    }
    return TBX_F_NETCOM_SendTcpDataEx(io_pServer->pNetServer, in_dwPathId, in_pData, in_iLen,
                                      TBX_D_PVM_NET_DATA_KIND_COMMAND, 0, 0, 0) == 1
               ? 1
               : 0;
}

// The request header carries zeros apart from the function id. It goes through
// TBX_F_NXTP_MC_SendDataToDevEx, so on RB-UDP it waits behind the send list.
int SendRequest(Bus* io_pServer, Dev* in_pDev, Conn* in_pConn, uint32_t in_dwFuncId,
                const unsigned char* in_pBody, int in_iBodyLen) {
    std::vector<unsigned char> packet;
    if (TBX_F_NXTP_STCP_BuildPacket(TBX_D_MON_COM_PACKET_REQUEST, in_dwFuncId, 0, 0, 0, in_pBody, in_iBodyLen,
                                    &packet) != 1) {
        return 0;
    }
    return TBX_F_NXTP_MC_SendDataToDevEx(io_pServer, in_pDev, in_pConn, packet.data(),
                                         static_cast<int>(packet.size()), TBX_D_PVM_NET_DATA_KIND_COMMAND);
}

// The direct TCP port of the connection's stream when the device is on the LAN and offers
// one, else 0.
uint16_t DirectTcpPort(Bus* in_pServer, const Dev* in_pDev, const Conn* in_pConn) {
    // A direct port is used only when the device is not relayed, was reached by the LAN test, the
    // connection's flag bit 3 is clear and the local UDP mode is 0.
    if (IsRelayMode(in_pDev) || in_pDev->iReachedBy != TBX_D_NXTP_TEST_KIND_LAN ||
        in_pConn->byFlagBit3 != 0 || in_pServer->iLocalUdpMode.load() != 0) {
        return 0;
    }
    const _TBX_S_NXTP_STCP_SETUP_ANSWER& s = in_pDev->tSetup;
    // Stream 0 takes the device's local TCP port from the setup answer. Stream k takes
    // usDirectTcpPort[k-1] when k is within both the announced count and the array size. With
    // three announced ports, stream 2 gets usDirectTcpPort[1] and stream 4 gets 0.
    if (in_pConn->byStreamIndex == 0) {
        return s.tDevLocal.usTcpPort;
    }
    if (in_pConn->byStreamIndex <= s.iDirectTcpPortNum &&
        in_pConn->byStreamIndex <= TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM) {
        return s.usDirectTcpPort[in_pConn->byStreamIndex - 1];
    }
    return 0;
}

void DoConnectAnswer(Bus* io_pServer, int in_iPathKind, uint32_t in_dwPathId,
                     const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead, const unsigned char* in_pBody,
                     int in_iBodyLen) {
    uint32_t busConnId = 0;
    uint32_t devConnId = 0;
    // The answer body gives the bus connection id, used to find the connection, and the device's
    // connection id for it.
    if (TBX_F_NXTP_STCP_ReadTcpConnectAnswer(in_pBody, in_iBodyLen, &busConnId, &devConnId) != 1) {
        return;
    }
    Dev* dev = nullptr;
    Conn* conn = FindOnPath(io_pServer, busConnId, in_iPathKind, in_dwPathId, &dev);
    // Late or repeated answers, after the state has moved on or the timer deleted the connection,
    // are ignored.
    if (conn == nullptr || conn->iState != TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT) {
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_CONNECT_ANSWER);
    // The device's id is kept even when the result is a failure.
    conn->dwDevConnId = devConnId;
    // A non-zero result is first reported to the module as an open failure with the failed path,
    // then the connection is deleted with the same code.
    if (in_tHead.dwResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, TBX_D_NXTP_LC_TEXT_CONNECT_ANSWER_FAIL,
                               static_cast<long>(in_tHead.dwResult));
        TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(
            io_pServer, dev, conn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL, TBX_D_PVM_NET_CONN_PATH_FAILED);
        DeleteConn(io_pServer, conn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return;
    }
    // The reported path tells the module whether the device uses UDP media.
    TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(
        io_pServer, dev, conn, 0,
        dev->iUdpMediaFlag != 0 ? TBX_D_PVM_NET_CONN_PATH_CLOUD_UDP_MEDIA : TBX_D_PVM_NET_CONN_PATH_CLOUD);
    ShowInfo(TBX_D_NXTP_LC_TEXT_CONNECT_ANSWER_OK);
    SetState(io_pServer, conn, TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED);
}

void DoSendData(Bus* io_pServer, int in_iPathKind, uint32_t in_dwPathId, unsigned char* io_pPacket,
                int in_iPacketLen) {
    _TBX_S_NXTP_STCP_SEND_DATA data{};
    int error = 0;
    // A zero return is a hard parse failure. A non-zero error with a return of 1 still delivers
    // the data.
    if (TBX_F_NXTP_STCP_ReadSendDataPacket(io_pPacket, in_iPacketLen, &data, &error) != 1) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpMsg_STCP_SEND_DATA iDataLen error.");
        return;
    }
    Dev* dev = nullptr;
    Conn* conn = FindOnPath(io_pServer, data.dwRecvConnId, in_iPathKind, in_dwPathId, &dev);
    if (conn == nullptr) {
        return;
    }
    // Any data from the device refreshes the device record's last data time, even data that is
    // then dropped for its length.
    dev->llLastDataTime = TBX_F_NXTP_MC_Now(io_pServer);
    if (error == 3) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpMsg_STCP_SEND_DATA pComPacketBody->i_iDataLen != iSjDataLen.");
    }
    if (data.iDataLen <= 0) {
        LogFail("TBX_F_NXTP_MC_DoRbUdpMsg_STCP_SEND_DATA iSjDataLen <= 0.");
        return;
    }
    // The module message is the PVM send-data head followed by the data, carrying the device's
    // backlog value.
    const int total = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + data.iDataLen;
    std::vector<unsigned char> msg(static_cast<size_t>(total));
    const int len =
        TBX_F_PVM_NET_BuildSendData(msg.data(), total, conn->dwProConnId, conn->dwBusConnId, data.dwBacklog,
                                    TBX_D_PVM_NET_DATA_KIND_COMMAND, data.pData, data.iDataLen);
    // The id and length are copied before the module call, because that call may delete the
    // connection and free conn.
    const uint32_t busConnId = conn->dwBusConnId;
    const int32_t n = data.iDataLen;
    if (len > 0) {
        TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, conn->dwVendorId, msg.data(), len);
    }
    // The module may have let go of the connection while it took the data.
    conn = FindOnPath(io_pServer, busConnId, in_iPathKind, in_dwPathId, &dev);
    if (conn == nullptr) {
        return;
    }
    // Received bytes add up until they reach TBX_D_NXTP_STCP_ACK_BYTES. The whole sum, which can
    // be above the threshold, goes into one acknowledgement built from this packet, and the count
    // restarts at 0 even when the build fails.
    conn->iRecvSinceAck += n;
    if (conn->iRecvSinceAck >= TBX_D_NXTP_STCP_ACK_BYTES) {
        unsigned char ack[TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD];
        if (TBX_F_NXTP_STCP_BuildSendDataAck(io_pPacket, in_iPacketLen, conn->iRecvSinceAck, ack) == 1) {
            // The acknowledgement goes straight onto the path instead of joining the send list
            // behind queued data.
            SendOnPath(io_pServer, in_iPathKind, in_dwPathId, ack, sizeof ack);
        }
        conn->iRecvSinceAck = 0;
    }
}

void DoDevDisconnect(Bus* io_pServer, int in_iPathKind, uint32_t in_dwPathId, unsigned char* io_pPacket,
                     int in_iPacketLen, const unsigned char* in_pBody, int in_iBodyLen) {
    uint32_t recvId = 0;
    uint32_t sendId = 0;
    // The disconnect request names the receiver's id, which is the bus connection id used for
    // lookup.
    if (TBX_F_NXTP_STCP_ReadTcpDisconnect(in_pBody, in_iBodyLen, &recvId, &sendId) != 1) {
        return;
    }
    Dev* dev = nullptr;
    Conn* conn = FindOnPath(io_pServer, recvId, in_iPathKind, in_dwPathId, &dev);
    if (conn == nullptr) {
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_DEV_DISCONNECT);
    // Offset 18 holds the packet direction. Rewriting it turns the device's request into its own
    // answer, which is echoed back before the connection is deleted.
    tbxbo::Put16(io_pPacket + 18, TBX_D_MON_COM_PACKET_RESPONSE);
    SendOnPath(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen);
    DeleteConn(io_pServer, conn, 0);
}

void DoClearCacheAnswer(Bus* io_pServer, int in_iPathKind, uint32_t in_dwPathId, unsigned char* io_pPacket,
                        int in_iPacketLen, const unsigned char* in_pBody, int in_iBodyLen) {
    uint32_t devConnId = 0;
    uint32_t busConnId = 0;
    uint32_t confirm = 0;
    // Only the bus connection id is used to find the connection. The device id and confirm value
    // are read but not checked.
    if (TBX_F_NXTP_STCP_ReadClearCache(in_pBody, in_iBodyLen, &devConnId, &busConnId, &confirm) != 1) {
        return;
    }
    Dev* dev = nullptr;
    Conn* conn = FindOnPath(io_pServer, busConnId, in_iPathKind, in_dwPathId, &dev);
    if (conn == nullptr) {
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_CLEAR_CACHE_ANSWER);
    // The confirm value goes 8 bytes into the body, and the device's packet is sent back as the
    // confirmation.
    tbxbo::Put32(io_pPacket + TBX_D_MON_COM_PACKET_HEAD_LEN + 8, TBX_D_NXTP_CLEAR_CACHE_CONFIRM);
    SendOnPath(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen);
    // Clearing the pending flag lets TBX_F_NXTP_MC_LC_ClearCache send the next request.
    conn->iClearCachePending = 0;
    unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
    // The module is told with a NET_REDIRECT_DATA request for its connection.
    TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, NET_REDIRECT_DATA, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                               conn->dwProConnId, conn->dwBusConnId);
    TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, conn->dwVendorId, msg, sizeof msg);
}

// The switch request goes out of band on the connection's own link (no link: nothing to
// send yet; the timer tries again).
void SendSwitchRequ(Bus* io_pServer, Conn* io_pConn) {
    // The request time is stamped before the link check, so with no link the timer still waits a
    // full resend interval before trying again.
    io_pConn->llUdpMediaRequTime = TBX_F_NXTP_MC_Now(io_pServer);
    Link* link = TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, io_pConn->dwRbUdpConnId);
    if (link == nullptr) {
        return;
    }
    unsigned char requ[TBX_D_NXTP_UDP_MEDIA_SWITCH_REQU_LEN];
    TBX_F_NXTP_UDP_MEDIA_BuildSwitchRequ(io_pConn->iUdpMediaMode, requ);
    TBX_F_RB_UDP_SendOobData(io_pServer->pRbUdpModule, link->dwRbUdpConnId, requ, sizeof requ);
}

void SendMediaFrame(Bus* io_pServer, Conn* in_pConn, const _TBX_S_NXTP_UDP_MEDIA_FRAME_OUT& in_tFrame) {
    const int n = static_cast<int>(in_tFrame.vData.size());
    std::vector<unsigned char> msg;
    // The size comes from the device, so allocation failure is caught and the frame dropped
    // instead of letting the exception leave the bus thread.
    try {
        msg.resize(static_cast<size_t>(TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) + in_tFrame.vData.size());
    } catch (...) {
        LogFail("TBX_F_NXTP_MC_UDP_MEDIA_CombinedFrameData TBX_F_MEM_MG_AllocDataBuf fail.");
        return;
    }
    const int len =
        TBX_F_PVM_NET_BuildRecvMediaFrame(msg.data(), static_cast<int>(msg.size()), in_pConn->dwProConnId,
                                          in_pConn->dwBusConnId, &in_tFrame.tHead, in_tFrame.vData.data(), n);
    if (len <= 0) {
        return;
    }
    // The frame is only passed up while the connection's vendor is still registered.
    if (TBX_F_NXTP_MC_QueryVendorDataByVendorId(io_pServer, in_pConn->dwVendorId) == nullptr) {
        LogFail(
            "TBX_F_NXTP_MC_SendUdpMediaFrameDataToProtocol TBX_F_NXTP_MC_QueryVendorDataByVendorId fail.");
        return;
    }
    TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, in_pConn->dwVendorId, msg.data(), len);
}

void DoRecv(Bus* io_pServer, Link* io_pLink) {
    unsigned char buf[TBX_D_NXTP_LC_RECV_CHUNK];
    int got;
    // All waiting data is drained in chunks into the link's receive buffer before any packet is
    // parsed.
    while ((got = TBX_F_RB_UDP_RecvData(io_pServer->pRbUdpModule, io_pLink->dwRbUdpConnId, sizeof buf, buf,
                                        nullptr, nullptr, nullptr)) > 0) {
        io_pLink->vRecvBuf.insert(io_pLink->vRecvBuf.end(), buf, buf + got);
    }
    // Only the record id is kept, because a packet handler can delete the link and leave io_pLink
    // dangling.
    const uint32_t linkId = io_pLink->dwRecordId;
    std::vector<unsigned char> packet;
    for (;;) {
        // A handler may have deleted the link.
        Link* link = TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, linkId);
        if (link == nullptr) {
            return;
        }
        std::vector<unsigned char>& recv = link->vRecvBuf;
        // Fewer bytes than the outer packet head cannot be split, so they wait for more data.
        if (recv.size() < TBX_D_MON_COM_PACKET_OUTER_LEN) {
            return;
        }
        size_t skip = 0;
        size_t len = 0;
        const int r =
            TBX_F_NXTP_STCP_SplitNext(TBX_D_NXTP_SPLIT_MODE_RB_UDP, recv.data(), recv.size(), &skip, &len);
        if (r == TBX_D_NXTP_SPLIT_ERROR) {
            // The total length field sits 4 bytes into the bad packet start and is read only to
            // choose the log text. The link is then deleted, which drops its buffer.
            tbxbo::Reader bad(recv.data() + skip, recv.size() - skip);
            bad.Skip(4);
            const uint32_t total = bad.U32(); // 0 when the stream ends before it
            LogFail(total >= TBX_D_NXTP_STCP_LINK_MAX_PACKET_LEN
                        ? "TBX_F_NXTP_MC_RbUdp_DoRecvData iPacketDataLen >= 1024*1024*20."
                        : "TBX_F_NXTP_MC_RbUdp_DoRecvData dwPacketSize error.");
            TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, linkId, 1);
            return;
        }
        if (r == TBX_D_NXTP_SPLIT_NEED_MORE) {
            // Bytes before a packet start are thrown away, and a partial packet stays for the next
            // receive event.
            recv.erase(recv.begin(), recv.begin() + static_cast<std::ptrdiff_t>(skip));
            return;
        }
        // The packet is copied out of the buffer, since handlers write into it and can delete the
        // link that owns the buffer.
        packet.assign(recv.begin() + static_cast<std::ptrdiff_t>(skip),
                      recv.begin() + static_cast<std::ptrdiff_t>(skip + len));
        recv.erase(recv.begin(), recv.begin() + static_cast<std::ptrdiff_t>(skip + len));
        TBX_F_NXTP_MC_LC_DoDevPacket(io_pServer, TBX_D_NXTP_LC_PATH_RB_UDP, linkId, packet.data(),
                                     static_cast<int>(packet.size()));
    }
}

} // namespace

_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* TBX_F_NXTP_MC_LC_QueryLinkConn(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                                const _TBX_S_NXTP_RB_UDP_CONN_DATA* in_pLink,
                                                                _TBX_S_NXTP_NET_DEV_CONN_DATA** out_ppDev) {
    if (out_ppDev != nullptr) {
        *out_ppDev = nullptr;
    }
    // The link names its device and connection by slot, and both slots are bounds-checked before
    // the arrays are indexed.
    if (in_pServer == nullptr || in_pLink == nullptr ||
        in_pLink->iKind != TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE ||
        in_pLink->dwDevSlot >= TBX_D_NXTP_MAX_NET_DEV_NUM ||
        in_pLink->dwLogicSlot >= TBX_D_NXTP_MAX_LOGIC_CONN_NUM) {
        return nullptr;
    }
    Dev* dev = in_pServer->pNetDevConn[in_pLink->dwDevSlot];
    if (dev == nullptr) {
        return nullptr;
    }
    Conn* conn = dev->pLogicConn[in_pLink->dwLogicSlot];
    // The connection must still name this link by record id, so an old link left on a slot now
    // used by another connection gives null.
    if (conn == nullptr || conn->dwRbUdpConnId != in_pLink->dwRecordId) {
        return nullptr;
    }
    if (out_ppDev != nullptr) {
        *out_ppDev = dev;
    }
    return conn;
}

void TBX_F_NXTP_MC_CD_StartWaitLogicConns(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev) {
    if (io_pServer == nullptr || io_pDev == nullptr) {
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_START_WAITING);
    const uint32_t slot = io_pDev->dwSlot;
    // Connections in any state other than waiting for the device are left alone.
    for (uint32_t i = 0; i < TBX_D_NXTP_MAX_LOGIC_CONN_NUM; ++i) {
        if (io_pServer->pNetDevConn[slot] != io_pDev) {
            return; // a failure took the whole device
        }
        Conn* conn = io_pDev->pLogicConn[i];
        if (conn == nullptr || conn->iState != TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN) {
            continue;
        }
        // A relayed device needs no per-connection link, so the logical connect request goes out
        // at once. Otherwise an RB-UDP link has to open first.
        if (IsRelayMode(io_pDev)) {
            TBX_F_NXTP_MC_StartLogicTcpConnect(io_pServer, io_pDev, conn);
        } else {
            TBX_F_NXTP_MC_CD_StartLogic_RbUdpConnect(io_pServer, io_pDev, conn);
        }
    }
}

int TBX_F_NXTP_MC_CD_StartLogic_RbUdpConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                             _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                             _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn) {
    if (io_pServer == nullptr || io_pDev == nullptr || io_pConn == nullptr) {
        return 0;
    }
    // Any earlier link is closed first, so a retry never leaves two links naming one connection.
    DropLink(io_pServer, io_pConn);
    // The link goes to the address and port that hole punching reached. byFlagHigh selects the Efs
    // variant of the link setup.
    const uint32_t peer = TBX_F_SYS_IpaddrStrToHostIpaddr(io_pDev->sReachedIpaddr);
    uint32_t connId = 0;
    const int ok = io_pConn->byFlagHigh != 0
                       ? TBX_F_RB_UDP_SetupEfsLogicConnect(io_pServer->pRbUdpModule, io_pServer->dwUdpPortId,
                                                           peer, io_pDev->usReachedPort, &connId)
                       : TBX_F_RB_UDP_SetupLogicConnect(io_pServer->pRbUdpModule, io_pServer->dwUdpPortId,
                                                        peer, io_pDev->usReachedPort, &connId);
    // A link that opened with a zero peer address or port is closed again. The connection is
    // deleted with code 0, keeping any code it already has.
    if (ok != 1 || peer == 0 || io_pDev->usReachedPort == 0) {
        if (ok == 1) {
            TBX_F_RB_UDP_CloseLogicConnect(io_pServer->pRbUdpModule, connId);
        }
        LogFail("TBX_F_NXTP_MC_CD_StartLogic_RbUdpConnect TBX_F_RB_UDP_SetupLogicConnect fail.");
        DeleteConn(io_pServer, io_pConn, 0);
        return 0;
    }
    Link* link = TBX_F_NXTP_MC_CreateRbUdpConnData(io_pServer, connId, peer, io_pDev->usReachedPort,
                                                   TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE);
    if (link == nullptr) {
        TBX_F_RB_UDP_CloseLogicConnect(io_pServer->pRbUdpModule, connId);
        DeleteConn(io_pServer, io_pConn, 0);
        return 0;
    }
    // These slots are what TBX_F_NXTP_MC_LC_QueryLinkConn uses to get from a link event back to
    // this connection.
    link->dwDevSlot = io_pDev->dwSlot;
    link->dwLogicSlot = io_pConn->dwSlot;
    // The connection names its link by the link record's id.
    io_pConn->dwRbUdpConnId = link->dwRecordId;
    // The connect result event continues the setup. The timer deletes the whole device if the
    // result takes too long.
    SetState(io_pServer, io_pConn, TBX_D_NXTP_LOGIC_CONN_STATE_RB_UDP_OPENING);
    return 1;
}

int TBX_F_NXTP_MC_StartLogicTcpConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                       _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                       _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn) {
    if (io_pServer == nullptr || io_pDev == nullptr || io_pConn == nullptr) {
        return 0;
    }
    const uint16_t directPort = DirectTcpPort(io_pServer, io_pDev, io_pConn);
    if (directPort != 0) {
        ShowInfo(TBX_D_NXTP_LC_TEXT_LOGIC_DIRECT);
        // A direct connection has no link, and its new route keeps FindOnPath from matching it to
        // device packets.
        DropLink(io_pServer, io_pConn);
        io_pConn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP;
        // The state is set before the port is opened, so the timer's wait limit also covers the
        // direct TCP connect.
        SetState(io_pServer, io_pConn, TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT);
        if (TBX_F_NXTP_MC_OpenLogicTcpPort(io_pServer, io_pConn, io_pDev->sReachedIpaddr, directPort) != 1) {
            DeleteConn(io_pServer, io_pConn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return 0;
        }
        return 1;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_CONNECT_REQU);
    // The connect request carries the module's target host, port, value and flags, and the bus
    // connection id that the device's answer names.
    _TBX_S_NXTP_STCP_TCP_CONNECT c{};
    c.dwBusConnId = io_pConn->dwBusConnId;
    tbxbo::CopyText(c.sHost, sizeof c.sHost, io_pConn->sHost);
    c.usPort = io_pConn->usPort;
    c.usValue = io_pConn->usConnectValue;
    c.byFlags =
        TBX_F_NXTP_STCP_TcpConnectFlags(io_pConn->usFlagLow, io_pConn->byFlagBit3, io_pConn->byStreamIndex);
    unsigned char body[TBX_D_NXTP_STCP_TCP_CONNECT_SIZE];
    TBX_F_NXTP_STCP_BuildTcpConnectBody(&c, body);
    // The state is set before sending because DoConnectAnswer accepts an answer only in this
    // state. If no answer comes, the timer deletes the connection after
    // TBX_D_NXTP_LC_CONNECT_WAIT_MS.
    SetState(io_pServer, io_pConn, TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT);
    if (SendRequest(io_pServer, io_pDev, io_pConn, STCP_TCP_CONNECT, body, sizeof body) != 1) {
        LogFail("TBX_F_NXTP_MC_StartLogicTcpConnect TBX_F_NXTP_MC_SendDataToDevEx fail.");
        DeleteConn(io_pServer, io_pConn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        return 0;
    }
    return 1;
}

int TBX_F_NXTP_MC_LC_DoDevLinkEvent(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                    const _TBX_S_RB_UDP_BODY_MSG_DATA* in_pMsg) {
    if (io_pServer == nullptr || in_pMsg == nullptr) {
        return 0;
    }
    Link* link = TBX_F_NXTP_MC_QueryRbUdpConnDataByConnId(io_pServer, in_pMsg->dwConnId);
    if (link == nullptr || link->iKind != TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE) {
        return 0;
    }
    const uint32_t linkId = link->dwRecordId;
    Dev* dev = nullptr;
    Conn* conn = TBX_F_NXTP_MC_LC_QueryLinkConn(io_pServer, link, &dev);
    switch (in_pMsg->iEvent) {
    case TBX_D_RB_UDP_EVENT_CONNECT_RESULT:
        // A connect result for a link no connection names any more deletes that orphan link.
        if (conn == nullptr) {
            TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, linkId, 1);
            break;
        }
        // A failed RB-UDP connect deletes the whole device record along with all its connections.
        if (in_pMsg->iValue != TBX_D_RB_UDP_CONNECT_OK) {
            LogFail(TBX_D_NXTP_LC_TEXT_RB_UDP_FAIL);
            TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, dev, 0);
            break;
        }
        // The connect request goes out only if the connection is still waiting for this link.
        if (conn->iState == TBX_D_NXTP_LOGIC_CONN_STATE_RB_UDP_OPENING) {
            ShowInfo(TBX_D_NXTP_LC_TEXT_RB_UDP_OK);
            TBX_F_NXTP_MC_StartLogicTcpConnect(io_pServer, dev, conn);
        }
        break;
    case TBX_D_RB_UDP_EVENT_RECV_DATA:
        DoRecv(io_pServer, link);
        break;
    case TBX_D_RB_UDP_EVENT_DISCONNECT:
        ShowInfo(TBX_D_NXTP_LC_TEXT_RB_UDP_PEER_CLOSE);
        // A peer close deletes the link with flag 0, while local failures here use 1.
        TBX_F_NXTP_MC_DeleteRbUdpConnData(io_pServer, linkId, 0);
        break;
    case TBX_D_RB_UDP_EVENT_SEND_SPACE:
        // Freed send space lets queued packets go out.
        TBX_F_NXTP_MC_DoRbUdpSendList(io_pServer, link);
        break;
    default:
        break;
    }
    // Any event on a device-kind link counts as handled, even when its connection is gone.
    return 1;
}

void TBX_F_NXTP_MC_LC_DoDevPacket(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, int in_iPathKind,
                                  uint32_t in_dwPathId, unsigned char* io_pPacket, int in_iPacketLen) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    // The packet is dropped unless its outer total length equals the bytes given, its body fits
    // after the head and it is not coded.
    if (io_pServer == nullptr || io_pPacket == nullptr ||
        TBX_F_MON_COM_PACKET_ReadHead(io_pPacket, in_iPacketLen, &outer, &head) != 1 ||
        outer.dwTotalLen != static_cast<uint32_t>(in_iPacketLen) ||
        head.dwBodyLen > outer.dwTotalLen - TBX_D_MON_COM_PACKET_HEAD_LEN ||
        TBX_F_MON_COM_PACKET_IsCoded(outer.wFlags) != 0) {
        return;
    }
    const unsigned char* body = io_pPacket + TBX_D_MON_COM_PACKET_HEAD_LEN;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    const bool answer = head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE;
    switch (head.dwFunctionId) {
    case GCOM_HEARTBEAT:
        if (!answer) {
            // A heartbeat request is answered by rewriting its direction field at offset 18 and
            // echoing it back.
            tbxbo::Put16(io_pPacket + 18, TBX_D_MON_COM_PACKET_RESPONSE);
            SendOnPath(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen);
        }
        break;
    case STCP_TCP_CONNECT:
        // The connect and clear-cache cases accept only answers. The disconnect and send-data
        // cases accept only requests.
        if (answer) {
            DoConnectAnswer(io_pServer, in_iPathKind, in_dwPathId, head, body, bodyLen);
        }
        break;
    case STCP_TCP_DISCONNECT:
        if (!answer) {
            DoDevDisconnect(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen, body, bodyLen);
        }
        break;
    case STCP_SEND_DATA:
        // Responses are the device's acknowledgements of our data.
        if (!answer) {
            DoSendData(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen);
        }
        break;
    case STCP_REQU_CLEAR_CACHE:
        if (answer) {
            DoClearCacheAnswer(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen, body,
                               bodyLen);
        }
        break;
    case STCP_ACTIVE_MSG:
        if (answer) {
            // An answer to the keep-alive is echoed back unchanged on its path.
            SendOnPath(io_pServer, in_iPathKind, in_dwPathId, io_pPacket, in_iPacketLen);
        }
        break;
    default:
        break;
    }
}

int TBX_F_NXTP_MC_SendDataToDevEx(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                  _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                  _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pPacket,
                                  int in_iPacketLen, int32_t in_iKind) {
    if (io_pServer == nullptr || in_pDev == nullptr || in_pConn == nullptr || in_pPacket == nullptr ||
        in_iPacketLen <= 0) {
        return 0;
    }
    if (IsRelayMode(in_pDev)) {
        // On the relay, packets go straight to the device's relay TCP port, and only after the
        // device flow has reached the connected state.
        if (in_pDev->iFlowState != TBX_D_NXTP_DEV_FLOW_CONNECTED || in_pDev->dwRelayTcpPortId == 0) {
            return 0;
        }
        return TBX_F_NETCOM_SendTcpDataEx(io_pServer->pNetServer, in_pDev->dwRelayTcpPortId, in_pPacket,
                                          in_iPacketLen, in_iKind, 0, 0, 0) == 1
                   ? 1
                   : 0;
    }
    Link* link = TBX_F_NXTP_MC_QueryRbUdpConnData(io_pServer, in_pConn->dwRbUdpConnId);
    if (link == nullptr) {
        return 0;
    }
    // The packet is copied into the send list with a time stamp, which the talk time-out uses. A
    // return of 1 means queued, not sent.
    try {
        link->dqSendList.push_back(_TBX_S_NXTP_RB_UDP_CONN_DATA::SendEntry{
            std::vector<unsigned char>(in_pPacket, in_pPacket + in_iPacketLen), in_iKind,
            TBX_F_NXTP_MC_Now(io_pServer)});
    } catch (...) {
        return 0;
    }
    TBX_F_NXTP_MC_DoRbUdpSendList(io_pServer, link);
    return 1;
}

void TBX_F_NXTP_MC_DoRbUdpSendList(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                   _TBX_S_NXTP_RB_UDP_CONN_DATA* io_pLink) {
    if (io_pServer == nullptr || io_pLink == nullptr || io_pLink->dqSendList.empty()) {
        return;
    }
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    const int32_t timeoutSec = io_pServer->iTalkSendTimeoutSec.load();
    // Stale talk audio goes in one sweep: dropping one entry per pass would let a backlog
    // of old sound hold up everything behind it.
    size_t dropped = 0;
    for (auto it = io_pLink->dqSendList.begin(); it != io_pLink->dqSendList.end();) {
        // For example, with a 3 s talk time-out, an entry queued at 10000 ms is dropped at 13001
        // ms, because 3001 > 3000, but kept at 13000 ms. Non-talk entries never expire here.
        if (it->iKind == TBX_D_PVM_NET_DATA_KIND_TALK &&
            now - it->llTime > static_cast<int64_t>(timeoutSec) * 1000) {
            it = io_pLink->dqSendList.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_NXTP_MC_DoRbUdpSendList audio data timeout[%ds].",
                               static_cast<int>(timeoutSec));
    }
    // Entries go out in order while the RB-UDP module allows sending, and the front is removed
    // only after a successful send.
    while (!io_pLink->dqSendList.empty() &&
           TBX_F_RB_UDP_CheckConnIfAllowSend(io_pServer->pRbUdpModule, io_pLink->dwRbUdpConnId) == 1) {
        const auto& entry = io_pLink->dqSendList.front();
        if (TBX_F_RB_UDP_SendData(io_pServer->pRbUdpModule, io_pLink->dwRbUdpConnId, entry.vData.data(),
                                  static_cast<int>(entry.vData.size()), entry.iKind) != 1) {
            break; // the entry stays for the next push
        }
        io_pLink->dqSendList.pop_front();
    }
}

// A per-pass sweep over device-kind links with queued packets, so entries held back earlier go out
// even without a send space event.
void TBX_F_NXTP_MC_DoAllRbUdpSendLists(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    for (Link* link : io_pServer->pRbUdpConn) {
        if (link != nullptr && link->iKind == TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE &&
            !link->dqSendList.empty()) {
            TBX_F_NXTP_MC_DoRbUdpSendList(io_pServer, link);
        }
    }
}

int TBX_F_NXTP_MC_LC_SendData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                              _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pData,
                              int in_iDataLen, int32_t in_iKind) {
    if (io_pServer == nullptr || in_pDev == nullptr || in_pConn == nullptr) {
        return 0;
    }
    std::vector<unsigned char> packet;
    // The data is wrapped in a send-data packet addressed by the device's connection id and the
    // bus connection id.
    if (TBX_F_NXTP_STCP_BuildSendDataPacket(in_pConn->dwDevConnId, in_pConn->dwBusConnId, 0, in_pData,
                                            in_iDataLen, &packet) != 1) {
        return 0;
    }
    return TBX_F_NXTP_MC_SendDataToDevEx(io_pServer, in_pDev, in_pConn, packet.data(),
                                         static_cast<int>(packet.size()), in_iKind);
}

void TBX_F_NXTP_MC_LC_Disconnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                 _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                 _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn) {
    if (io_pServer == nullptr || in_pDev == nullptr || in_pConn == nullptr) {
        return;
    }
    unsigned char body[TBX_D_NXTP_STCP_TCP_DISCONNECT_SIZE];
    // The disconnect request is sent and the connection deleted at once. The device's answer is
    // not waited for.
    TBX_F_NXTP_STCP_BuildTcpDisconnectBody(in_pConn->dwDevConnId, in_pConn->dwBusConnId, body);
    SendRequest(io_pServer, in_pDev, in_pConn, STCP_TCP_DISCONNECT, body, sizeof body);
    DeleteConn(io_pServer, in_pConn, 0);
}

void TBX_F_NXTP_MC_LC_ClearCache(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                 _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                 _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // Only one clear-cache request is out at a time. The flag is set here and cleared when
    // DoClearCacheAnswer takes the answer.
    if (io_pServer == nullptr || in_pDev == nullptr || in_pConn == nullptr ||
        in_pConn->iClearCachePending != 0) {
        return;
    }
    ShowInfo(TBX_D_NXTP_LC_TEXT_CLEAR_CACHE_REQU);
    in_pConn->iClearCachePending = 1;
    unsigned char body[TBX_D_NXTP_STCP_CLEAR_CACHE_SIZE];
    TBX_F_NXTP_STCP_BuildClearCacheBody(in_pConn->dwDevConnId, in_pConn->dwBusConnId, 0, body);
    SendRequest(io_pServer, in_pDev, in_pConn, STCP_REQU_CLEAR_CACHE, body, sizeof body);
}

void TBX_F_NXTP_MC_LC_SwitchMediaTransMode(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, int32_t in_iMode) {
    // Media switching only applies to connections routed through the device connection.
    if (io_pServer == nullptr || io_pConn == nullptr || io_pConn->iRoute != TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN) {
        return;
    }
    // The requested flag makes the connection timer resend the switch request until the device's
    // switch confirm clears it.
    io_pConn->iUdpMediaRequested = 1;
    io_pConn->iUdpMediaMode = in_iMode;
    SendSwitchRequ(io_pServer, io_pConn);
}

void TBX_F_NXTP_MC_LC_DoOobData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwRbUdpConnId,
                                const unsigned char* in_pData, int in_iLen) {
    if (io_pServer == nullptr || in_pData == nullptr || in_iLen <= 0) {
        return;
    }
    Link* link = TBX_F_NXTP_MC_QueryRbUdpConnDataByConnId(io_pServer, in_dwRbUdpConnId);
    if (link == nullptr || link->iKind != TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE) {
        return;
    }
    Dev* dev = nullptr;
    Conn* conn = TBX_F_NXTP_MC_LC_QueryLinkConn(io_pServer, link, &dev);
    if (conn == nullptr) {
        return;
    }
    // The first byte selects the out-of-band kind.
    switch (in_pData[0]) {
    case TBX_D_NXTP_UDP_MEDIA_OOB_VIDEO:
    case TBX_D_NXTP_UDP_MEDIA_OOB_AUDIO: {
        _TBX_S_NXTP_UDP_MEDIA_FRAME_HEAD head;
        const unsigned char* payload = nullptr;
        int payloadLen = 0;
        if (TBX_F_NXTP_UDP_MEDIA_ReadPacket(in_pData, in_iLen, &head, &payload, &payloadLen) != 1) {
            return;
        }
        std::vector<_TBX_S_NXTP_UDP_MEDIA_FRAME_OUT> frames;
        // Media pieces are added to the connection's reassembly list, and only complete frames
        // come back in frames.
        TBX_F_NXTP_MC_UDP_MEDIA_AddUdpMediaToList(&conn->tUdpMedia, head, payload, payloadLen, &frames);
        const uint32_t busConnId = conn->dwBusConnId;
        for (const _TBX_S_NXTP_UDP_MEDIA_FRAME_OUT& f : frames) {
            // The module may let go of the connection while it takes a frame.
            conn = TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, busConnId, &dev);
            if (conn == nullptr) {
                return;
            }
            SendMediaFrame(io_pServer, conn, f);
        }
        return;
    }
    // The confirm stops the timer's resends of the switch request.
    case TBX_D_NXTP_UDP_MEDIA_OOB_SWITCH_CONFIRM:
        conn->iUdpMediaRequested = 0;
        return;
    case TBX_D_NXTP_UDP_MEDIA_OOB_NET_REPORT:
        return;
    default:
        break;
    }
    // Any other kind passes its bytes after the data offset to the module as OOB data, so it must
    // be longer than the offset.
    if (in_iLen <= TBX_D_NXTP_UDP_MEDIA_OOB_DATA_OFFSET) {
        return;
    }
    const int n = in_iLen - TBX_D_NXTP_UDP_MEDIA_OOB_DATA_OFFSET;
    std::vector<unsigned char> msg(static_cast<size_t>(TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE + n));
    const int len =
        TBX_F_PVM_NET_BuildOobData(msg.data(), static_cast<int>(msg.size()), conn->dwProConnId,
                                   conn->dwBusConnId, in_pData + TBX_D_NXTP_UDP_MEDIA_OOB_DATA_OFFSET, n);
    if (len > 0) {
        TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, conn->dwVendorId, msg.data(), len);
    }
}

// Returns false only after the whole device record was deleted, telling the caller to stop using
// io_pDev. It returns true otherwise, including after deleting only the connection.
bool TBX_F_NXTP_MC_LA_DoLogicTcpConnTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                          _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, int64_t in_llNow) {
    const int64_t inState = in_llNow - io_pConn->llStateTime;
    // An unconfirmed switch request is resent once TBX_D_NXTP_UDP_MEDIA_SWITCH_RESEND_MS has
    // passed since the last one.
    if (io_pConn->iUdpMediaRequested != 0 &&
        in_llNow - io_pConn->llUdpMediaRequTime > TBX_D_NXTP_UDP_MEDIA_SWITCH_RESEND_MS) {
        SendSwitchRequ(io_pServer, io_pConn);
    }
    // A logical connect with no answer in time loses only this connection.
    if (io_pConn->iState == TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT &&
        inState >= TBX_D_NXTP_LC_CONNECT_WAIT_MS) {
        LogFail("TBX_F_NXTP_MC_LA_DoLogicTcpConnTimer TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT "
                "timeout.");
        DeleteConn(io_pServer, io_pConn, 0);
        return true;
    }
    // A link that does not open in time deletes the whole device, the same as a failed connect
    // result.
    if (io_pConn->iState == TBX_D_NXTP_LOGIC_CONN_STATE_RB_UDP_OPENING &&
        inState >= TBX_D_NXTP_LC_RB_UDP_WAIT_MS) {
        LogFail(TBX_D_NXTP_LC_TEXT_RB_UDP_WAIT_TIMEOUT);
        TBX_F_NXTP_MC_CD_DeleteDev(io_pServer, io_pDev, 0);
        return false;
    }
    return true;
}
