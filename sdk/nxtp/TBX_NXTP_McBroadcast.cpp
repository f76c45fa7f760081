/*
 * Runs the broadcast route of a logic connection and its VDC datagrams. SetupBroadcastDevConnect
 * creates the connection in the search sub-state and starts the inner device search. The broadcast
 * timer then polls the search table and switches to a direct TCP connection when a reachable
 * address and port turn up; otherwise it opens a broadcast UDP port and repeats VDC_CONNECT until
 * an answer arrives or the connect wait runs out. DoBroadcastRecv takes the first matching answer
 * and then passes device data to the protocol, while SendData and Disconnect carry traffic back.
 * Each broadcast port links to one connection by id and lingers unlinked after a disconnect until
 * the timer frees it.
 */
#include "TBX_NXTP_McBroadcast.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Random.h"

#include <cstring>

// VDC直连设备失败.
#define TBX_D_NXTP_BU_TEXT_VDC_FAIL "VDC\xD6\xB1\xC1\xAC\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC."

namespace {

// Short names for the bus record, a logic connection, and the device connection whose pLogicConn
// holds the direct logic connections.
typedef _TBX_S_NXTP_MCSERVER_DATA Bus;
typedef _TBX_S_NXTP_LOGIC_TCP_CONN_DATA Conn;
typedef _TBX_S_NXTP_NET_DEV_CONN_DATA Dev;

void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

// A zero code keeps any code already on the connection. The connection is deleted by its bus id,
// so io_pConn must not be used after this call.
void DeleteConn(Bus* io_pServer, Conn* io_pConn, int32_t in_iFailCode) {
    if (in_iFailCode != 0) {
        io_pConn->iFailCode = in_iFailCode;
    }
    TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, io_pConn->dwBusConnId);
}

// Sends from the connection's own broadcast UDP port, so replies arrive on the port that
// DoBroadcastRecv matches against. Returns 1 only when the send call reports 1.
int SendTo(Bus* io_pServer, const Conn* in_pConn, const char* in_sIpaddr, uint16_t in_usPort,
           const std::vector<unsigned char>& in_msg) {
    return TBX_F_NETCOM_SendUdpData(io_pServer->pNetServer, in_pConn->dwBroadcastUdpPortId, in_sIpaddr,
                                    in_usPort, in_msg.data(), static_cast<int>(in_msg.size()), 0, 0, 0,
                                    0) == 1
               ? 1
               : 0;
}

int SendConnect(Bus* io_pServer, Conn* io_pConn) {
    std::vector<unsigned char> msg;
    // The send time is stamped before building, so a failed build or send still waits the resend
    // interval before the timer tries again.
    io_pConn->llBroadcastSendTime = TBX_F_NXTP_MC_Now(io_pServer);
    // The target is sHost:usPort, which setup fills with the bus's broadcast address and port.
    return TBX_F_NXTP_VDC_BuildMsg(TBX_D_NXTP_VDC_CONNECT, io_pConn->dwBroadcastSessionId,
                                   io_pConn->sVdcDevId, 0, nullptr, 0, &msg) == 1 &&
                   SendTo(io_pServer, io_pConn, io_pConn->sHost, io_pConn->usPort, msg) == 1
               ? 1
               : 0;
}

// The UDP port, its net port record and the first VDC_CONNECT. 1/0 (on 0 nothing is left).
int StartBroadcastConnDevFlow(Bus* io_pServer, Conn* io_pConn) {
    uint16_t port = 0;
    uint32_t portId = 0;
    if (TBX_F_NETCOM_StartUdpListen(io_pServer->pNetServer, &port, &portId) != 1) {
        LogFail("TBX_F_NXTP_MC_BU_StartBroadcastConnDevFlow TBX_F_NETCOM_StartUdpListen fail.");
        return 0;
    }
    const char* failed = nullptr;
    _TBX_S_NXTP_NET_PORT_DATA* record = nullptr;
    // A zero id counts as failure because a connection port id of 0 means it has no broadcast
    // port, as SendData and Disconnect test.
    if (portId == 0) {
        failed = "TBX_F_NXTP_MC_BU_StartBroadcastConnDevFlow dwBroadcastUdpPortId fail.";
    } else if (TBX_F_NETCOM_SetBroadcastFlag(io_pServer->pNetServer, portId, 1) != 1) {
        failed = "TBX_F_NXTP_MC_BU_StartBroadcastConnDevFlow TBX_F_NETCOM_SetBroadcastFlag fail.";
    } else if ((record = TBX_F_NXTP_MC_CreateNetPortData(io_pServer, portId, 1,
                                                         TBX_D_NXTP_NET_PORT_USE_BROADCAST_UDP)) == nullptr) {
        failed = "TBX_F_NXTP_MC_BU_StartBroadcastConnDevFlow TBX_F_NXTP_MC_CreateNetPortData fail.";
    }
    // Every failure before the port record exists closes the listen by its id.
    if (failed != nullptr) {
        LogFail(failed);
        TBX_F_NETCOM_CloseUdpListenByPortId(io_pServer->pNetServer, portId);
        return 0;
    }
    // Links the port and the connection both ways: the record names the connection's bus id, and
    // the connection names the port id.
    record->usLocalPort = port;
    record->dwLogicConnId = io_pConn->dwBusConnId;
    io_pConn->dwBroadcastUdpPortId = portId;
    // A fresh random session id. CONNECT answers are accepted only when they echo it.
    io_pConn->dwBroadcastSessionId = TBX_F_SYS_Random32();
    io_pConn->iSubState = TBX_D_NXTP_BU_SUBSTATE_BROADCAST;
    if (SendConnect(io_pServer, io_pConn) != 1) {
        LogFail("TBX_F_NXTP_MC_BU_StartBroadcastConnDevFlow TBX_F_NXTP_MC_BU_SendBroadRequData_VDC_CONNECT "
                "fail.");
        // The connection drops the port id before the record is deleted, so it never names a
        // deleted port.
        io_pConn->dwBroadcastUdpPortId = 0;
        TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, portId);
        return 0;
    }
    return 1;
}

// The first adapter of kind 2 of the device's search row with a device port: 1 and the
// address and port; 0 when the row has none; -1 when the device is not in the table.
int SearchRow(Bus* in_pServer, const char* in_sDevId, char out_sIpaddr[16], uint16_t* out_pusPort) {
    _TBX_S_MPI_MON_SEARCH_DEV_DATA row;
    if (TBX_F_NXTP_MC_INSS_QueryDevData(in_pServer, in_sDevId, &row) != 1) {
        return -1;
    }
    if (row.usDevPort == 0) {
        return 0;
    }
    // The loop is bounded by both the row's count and the array size, so a count above the maximum
    // cannot read past tAdapter.
    for (int i = 0; i < row.iAdapterNum && i < TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM; ++i) {
        const _TBX_S_MPI_MON_SEARCH_ADAPTER& a = row.tAdapter[i];
        // Only a reachable adapter with a non-empty address counts, and the first such adapter
        // wins.
        if (a.iKind == TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE && a.sIpaddr[0] != 0) {
            tbxbo::CopyText(out_sIpaddr, 16, a.sIpaddr);
            *out_pusPort = row.usDevPort;
            return 1;
        }
    }
    return 0;
}

// Sub-state 1: the search table, at most every 200 ms during the first 2 s; the device's
// TCP port found there makes a direct connection, anything else starts the broadcast.
void DoWaitSearchDev(Bus* io_pServer, Conn* io_pConn, int64_t in_llNow) {
    // found stays -1 once the search window has passed, which sends the connection to the
    // broadcast below.
    int found = -1;
    char ipaddr[16] = {};
    uint16_t port = 0;
    // Example with the 2 s window and 200 ms checks: the table is read at 0, 200, 400 ms and so
    // on. A device absent from the table keeps waiting, a row without a usable adapter broadcasts
    // at once, and at 2000 ms the broadcast starts regardless.
    if (in_llNow - io_pConn->llWaitStartTime < TBX_D_NXTP_BU_SEARCH_WAIT_MS) {
        // A zero check time means the table was never read, so the first pass reads it at once.
        if (io_pConn->llTableCheckTime != 0 &&
            in_llNow - io_pConn->llTableCheckTime < TBX_D_NXTP_BU_SEARCH_CHECK_MS) {
            return;
        }
        io_pConn->llTableCheckTime = in_llNow;
        found = SearchRow(io_pServer, io_pConn->sVdcDevId, ipaddr, &port);
        if (found < 0) {
            return;
        }
    }
    if (found == 1) {
        tbxbo::CopyText(io_pConn->sHost, sizeof io_pConn->sHost, ipaddr);
        io_pConn->usPort = port;
        // The route leaves broadcast, so the broadcast timer skips this connection from now on.
        io_pConn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_DIRECT_TCP;
        io_pConn->iSubState = 0;
        io_pConn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT;
        if (TBX_F_NXTP_MC_OpenLogicTcpPort(io_pServer, io_pConn, ipaddr, port) != 1) {
            LogFail("TBX_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV TBX_F_NETCOM_AddTcpConnect fail.");
            DeleteConn(io_pServer, io_pConn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        }
        return;
    }
    // This point is reached with found 0 or -1: either the row has no reachable adapter, or the
    // wait ran out.
    if (StartBroadcastConnDevFlow(io_pServer, io_pConn) != 1) {
        LogFail(
            "TBX_F_NXTP_MC_BU_DoLogicSubConnState_WAIT_SEARCH_DEV TBX_F_NXTP_MC_BU_StartBroadcastConnDevFlow "
            "fail.");
        DeleteConn(io_pServer, io_pConn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    }
}

// Whatever comes after the answer must come from where the answer came from.
bool FromDevice(const Conn* in_pConn, const char* in_sPeerIpaddr, uint16_t in_usPeerPort) {
    // usVdcDevPort is 0 until a CONNECT answer is taken, so nothing counts as coming from the
    // device before then.
    return in_pConn->usVdcDevPort != 0 && in_usPeerPort == in_pConn->usVdcDevPort &&
           strncmp(in_sPeerIpaddr, in_pConn->sVdcDevIpaddr, sizeof in_pConn->sVdcDevIpaddr) == 0;
}

} // namespace

int TBX_F_NXTP_VDC_ReadMsg(const unsigned char* in_pData, int in_iLen, _TBX_S_NXTP_VDC_MSG* out_pMsg) {
    // A datagram must be longer than the head, so one that is only a head is rejected.
    if (in_pData == nullptr || in_iLen <= TBX_D_NXTP_VDC_HEAD_LEN || out_pMsg == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    _TBX_S_NXTP_VDC_MSG m;
    // The fixed head is magic 4, total 2, type 1, reply 1, session 4 and word 4 bytes, 16 in all.
    const uint32_t magic = r.U32();
    const uint16_t total = r.U16();
    m.byType = r.U8();
    m.byReply = r.U8();
    m.dwSessionId = r.U32();
    m.dwWord = r.U32();
    // total must equal the received length exactly, so a truncated or padded datagram is dropped.
    if (!r.Ok() || magic != TBX_D_NXTP_VDC_MAGIC || total != in_iLen) {
        return 0;
    }
    // The device id is read only when all 32 bytes are present, and the device connection id only
    // when 4 more follow. The CONNECT branch relies on its own length check to be sure the latter
    // was read.
    if (r.Has(32)) {
        tbxbo::GetText(r.Here(), m.sDevId, sizeof m.sDevId);
        r.Skip(32);
        if (r.Has(4)) {
            m.dwDevConnId = r.U32();
        }
    }
    // pData points into in_pData rather than a copy, so it is valid only as long as the received
    // buffer.
    if (m.byType == TBX_D_NXTP_VDC_DEV_SEND_DATA && in_iLen > TBX_D_NXTP_VDC_DATA_OFFSET) {
        m.pData = in_pData + TBX_D_NXTP_VDC_DATA_OFFSET;
        m.iDataLen = in_iLen - TBX_D_NXTP_VDC_DATA_OFFSET;
    }
    *out_pMsg = m;
    return 1;
}

int TBX_F_NXTP_VDC_BuildMsg(uint8_t in_byType, uint32_t in_dwSessionId, const char* in_sDevId,
                            uint32_t in_dwDevConnId, const unsigned char* in_pData, int in_iDataLen,
                            std::vector<unsigned char>* out_pMsg) {
    // An empty payload may have a null pointer; any positive length needs data and must not exceed
    // the maximum.
    if (out_pMsg == nullptr || in_iDataLen < 0 || in_iDataLen > TBX_D_NXTP_VDC_MAX_DATA_LEN ||
        (in_pData == nullptr && in_iDataLen > 0)) {
        return 0;
    }
    int total = 0;
    // Only the three request types can be built; any other type, including the device-side ones,
    // gives 0.
    switch (in_byType) {
    case TBX_D_NXTP_VDC_CONNECT:
        total = TBX_D_NXTP_VDC_CONNECT_LEN;
        break;
    case TBX_D_NXTP_VDC_DISCONNECT:
        total = TBX_D_NXTP_VDC_DISCONNECT_LEN;
        break;
    case TBX_D_NXTP_VDC_SEND_DATA:
        total = TBX_D_NXTP_VDC_DATA_OFFSET + in_iDataLen;
        break;
    default:
        return 0;
    }
    try {
        // The buffer is zero-filled, so any bytes the writer does not reach stay zero. An
        // allocation failure is caught and gives 0.
        out_pMsg->assign(static_cast<size_t>(total), 0);
    } catch (...) {
        return 0;
    }
    tbxbo::Writer w(out_pMsg->data(), out_pMsg->size());
    w.U32(TBX_D_NXTP_VDC_MAGIC);
    // The length is cast to 16 bits; total is at most DATA_OFFSET plus MAX_DATA_LEN by the check
    // above.
    w.U16(static_cast<uint16_t>(total));
    w.U8(in_byType);
    w.U8(0);
    w.U32(in_dwSessionId);
    w.U32(0);
    w.Text(in_sDevId, 32);
    // For SEND_DATA the data follow 56 bytes of fields: 16 of head, 32 of device id, 4 of device
    // connection id and 4 of length.
    if (in_byType != TBX_D_NXTP_VDC_CONNECT) {
        w.U32(in_dwDevConnId);
    }
    if (in_byType == TBX_D_NXTP_VDC_SEND_DATA) {
        w.U32(static_cast<uint32_t>(in_iDataLen));
        w.Bytes(in_pData, static_cast<size_t>(in_iDataLen));
    }
    return w.Ok() ? 1 : 0;
}

_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_SDDC_SetupBroadcastDevConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                            const unsigned char* in_pMsg, int in_iMsgLen) {
    // A request without a device id can be neither searched for nor broadcast, so it is refused
    // before any connection exists.
    if (io_pServer == nullptr || in_pMsg == nullptr || in_tRequ.sDevId[0] == 0) {
        return nullptr;
    }
    Conn* conn = TBX_F_NXTP_MC_LOGIC_CreateDirectLogicConn(io_pServer);
    if (conn == nullptr) {
        return nullptr;
    }
    // The broadcast address and port become the target of VDC_CONNECT unless the search finds the
    // device first.
    tbxbo::CopyText(conn->sHost, sizeof conn->sHost, io_pServer->sBroadcastIpaddr);
    conn->usPort = io_pServer->usBroadcastPort;
    tbxbo::CopyText(conn->sVdcDevId, sizeof conn->sVdcDevId, in_tRequ.sDevId);
    TBX_F_NXTP_MC_LOGIC_TakeConnectRequ(conn, in_dwVendorId, in_tRequ);
    conn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_BROADCAST;
    conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT;
    conn->iSubState = TBX_D_NXTP_BU_SUBSTATE_WAIT_SEARCH;
    // llStateTime is not reset when the broadcast starts, so the connect wait counts from here
    // across both the search and the broadcast.
    conn->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
    conn->llWaitStartTime = conn->llStateTime;
    try {
        conn->vRequ.assign(in_pMsg, in_pMsg + in_iMsgLen);
    } catch (...) {
        conn->iConnectAnswered = 1; // the refusal answers it
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
        return nullptr;
    }
    // Without the search server the table would not be filled, so the connection is refused the
    // same way as a failed copy.
    if (TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer(io_pServer) != 1) {
        LogFail(
            "TBX_F_NXTP_MC_SDDC_SetupBroadcastDevConnect TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer fail.");
        conn->iConnectAnswered = 1;
        TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, conn->dwBusConnId);
        return nullptr;
    }
    return conn;
}

void TBX_F_NXTP_MC_BU_DoBroadcastTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer) {
    if (io_pServer == nullptr) {
        return;
    }
    const int64_t now = TBX_F_NXTP_MC_Now(io_pServer);
    // Frees a broadcast port that no connection owns once LINGER_MS has passed since Disconnect
    // stamped it.
    for (_TBX_S_NXTP_NET_PORT_DATA* port : io_pServer->pNetPort) {
        if (port != nullptr && port->iUse == TBX_D_NXTP_NET_PORT_USE_BROADCAST_UDP &&
            port->dwLogicConnId == 0 && now - port->llStateTime >= TBX_D_NXTP_BU_LINGER_MS) {
            TBX_F_NXTP_MC_DeleteNetPortData(io_pServer, port->dwPortId);
        }
    }
    Dev* dev = TBX_F_NXTP_MC_NETDEV_QueryDirectDevConnData(io_pServer);
    if (dev == nullptr) {
        return;
    }
    // Only broadcast-route connections still waiting for a result are handled; connected ones and
    // those moved to direct TCP are skipped.
    for (Conn* conn : dev->pLogicConn) {
        if (conn == nullptr || conn->iRoute != TBX_D_NXTP_LOGIC_ROUTE_BROADCAST ||
            conn->iState != TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT) {
            continue;
        }
        // The connect wait is checked first, so a timed-out connection gets no further search or
        // resend.
        if (now - conn->llStateTime >= TBX_D_NXTP_BU_CONNECT_WAIT_MS) {
            LogFail("TBX_F_NXTP_MC_LA_DoLogicTcpConnTimer TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT "
                    "timeout.");
            DeleteConn(io_pServer, conn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            continue;
        }
        // Sub-state WAIT_SEARCH polls the table. Sub-state BROADCAST resends VDC_CONNECT once
        // RESEND_MS has passed since the last send.
        if (conn->iSubState == TBX_D_NXTP_BU_SUBSTATE_WAIT_SEARCH) {
            DoWaitSearchDev(io_pServer, conn, now);
        } else if (conn->iSubState == TBX_D_NXTP_BU_SUBSTATE_BROADCAST &&
                   now - conn->llBroadcastSendTime >= TBX_D_NXTP_BU_RESEND_MS) {
            SendConnect(io_pServer, conn); // on the same port, so a late answer still finds us
        }
    }
}

void TBX_F_NXTP_MC_BU_DoBroadcastRecv(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                      const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                                      const unsigned char* in_pData, int in_iLen) {
    if (io_pServer == nullptr || in_sPeerIpaddr == nullptr) {
        return;
    }
    _TBX_S_NXTP_NET_PORT_DATA* port = TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_dwPortId);
    // Datagrams on ports of any other use are not handled here.
    if (port == nullptr || port->iUse != TBX_D_NXTP_NET_PORT_USE_BROADCAST_UDP) {
        return;
    }
    Dev* dev = nullptr;
    Conn* conn = TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(io_pServer, port->dwLogicConnId, &dev);
    _TBX_S_NXTP_VDC_MSG m;
    // A datagram must match a broadcast connection that still names this port, parse as a VDC
    // message and carry the connection's device id; anything else is dropped silently.
    if (conn == nullptr || conn->iRoute != TBX_D_NXTP_LOGIC_ROUTE_BROADCAST ||
        conn->dwBroadcastUdpPortId != in_dwPortId || TBX_F_NXTP_VDC_ReadMsg(in_pData, in_iLen, &m) != 1 ||
        strncmp(m.sDevId, conn->sVdcDevId, sizeof conn->sVdcDevId) != 0) {
        return;
    }
    switch (m.byType) {
    case TBX_D_NXTP_VDC_CONNECT:
        // The answer to this session's request; the first device to give it is the one.
        if (conn->iState != TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT ||
            conn->iSubState != TBX_D_NXTP_BU_SUBSTATE_BROADCAST ||
            m.dwSessionId != conn->dwBroadcastSessionId || in_iLen < TBX_D_NXTP_VDC_HEAD_LEN + 36) {
            return;
        }
        // The length check above, head plus 32 bytes of device id and 4 of device connection id,
        // ensures dwDevConnId was read. A non-zero word is the device's refusal: the protocol is
        // answered with failure before the connection is deleted.
        if (m.dwWord != 0) {
            LogFail(TBX_D_NXTP_BU_TEXT_VDC_FAIL);
            TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(
                io_pServer, dev, conn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL, TBX_D_PVM_NET_CONN_PATH_FAILED);
            DeleteConn(io_pServer, conn, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        // Storing the sender's address and port makes FromDevice accept only this peer from now
        // on.
        conn->dwVdcDevConnId = m.dwDevConnId;
        tbxbo::CopyText(conn->sVdcDevIpaddr, sizeof conn->sVdcDevIpaddr, in_sPeerIpaddr);
        conn->usVdcDevPort = in_usPeerPort;
        conn->iSubState = 0;
        // CONNECTED also takes the connection out of the broadcast timer's filter, so resends and
        // the connect timeout stop.
        conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED;
        conn->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
        TBX_F_NXTP_MC_SendNetRespDataToProtocol_NET_TCP_CONNECT(io_pServer, dev, conn, 0,
                                                                TBX_D_PVM_NET_CONN_PATH_DIRECT);
        return;
    case TBX_D_NXTP_VDC_DEV_SEND_DATA: {
        // Data are taken only from the connected device's address with the matching device
        // connection id, and empty payloads are dropped.
        if (conn->iState != TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED || m.iDataLen <= 0 ||
            m.dwDevConnId != conn->dwVdcDevConnId || !FromDevice(conn, in_sPeerIpaddr, in_usPeerPort)) {
            return;
        }
        const int total = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + m.iDataLen;
        std::vector<unsigned char> msg(static_cast<size_t>(total));
        // The data are wrapped as a command for the protocol connection and forwarded under the
        // connection's vendor id. A non-positive build length drops them.
        const int len = TBX_F_PVM_NET_BuildSendData(msg.data(), total, conn->dwProConnId, conn->dwBusConnId,
                                                    0, TBX_D_PVM_NET_DATA_KIND_COMMAND, m.pData, m.iDataLen);
        if (len > 0) {
            TBX_F_NXTP_MC_SendNetDataToProtocol(io_pServer, conn->dwVendorId, msg.data(), len);
        }
        return;
    }
    case TBX_D_NXTP_VDC_DEV_DISCONNECT:
        // The log line is written for every DEV_DISCONNECT, before its checks.
        TBX_F_LOG_SR_WriteLog("TBX_F_NXTP_MC_BU_DoBroadData_VDC_DEV_DISCONNECT.", 2);
        // Only a disconnect from the connected device carrying its connection id ends the
        // connection.
        if (conn->iState == TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED && m.dwDevConnId == conn->dwVdcDevConnId &&
            FromDevice(conn, in_sPeerIpaddr, in_usPeerPort)) {
            DeleteConn(io_pServer, conn, 0);
        }
        return;
    default:
        return;
    }
}

void TBX_F_NXTP_MC_BU_SendData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                               _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pData,
                               int in_iDataLen) {
    // The broadcast port id and the device port are both set only once a CONNECT answer has been
    // taken; before that, data are dropped without notice.
    if (io_pServer == nullptr || in_pConn == nullptr || in_pConn->dwBroadcastUdpPortId == 0 ||
        in_pConn->usVdcDevPort == 0) {
        return;
    }
    std::vector<unsigned char> msg;
    // A build failure, such as data over the maximum, also drops the data silently.
    if (TBX_F_NXTP_VDC_BuildMsg(TBX_D_NXTP_VDC_SEND_DATA, in_pConn->dwBroadcastSessionId, in_pConn->sVdcDevId,
                                in_pConn->dwVdcDevConnId, in_pData, in_iDataLen, &msg) == 1) {
        SendTo(io_pServer, in_pConn, in_pConn->sVdcDevIpaddr, in_pConn->usVdcDevPort, msg);
    }
}

void TBX_F_NXTP_MC_BU_Disconnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                 _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn) {
    if (io_pServer == nullptr || in_pConn == nullptr) {
        return;
    }
    std::vector<unsigned char> msg;
    // VDC_DISCONNECT is sent only when the device has answered. A failed build or send is logged,
    // but the teardown goes on.
    if (in_pConn->dwBroadcastUdpPortId != 0 && in_pConn->usVdcDevPort != 0 &&
        (TBX_F_NXTP_VDC_BuildMsg(TBX_D_NXTP_VDC_DISCONNECT, in_pConn->dwBroadcastSessionId,
                                 in_pConn->sVdcDevId, in_pConn->dwVdcDevConnId, nullptr, 0, &msg) != 1 ||
         SendTo(io_pServer, in_pConn, in_pConn->sVdcDevIpaddr, in_pConn->usVdcDevPort, msg) != 1)) {
        LogFail("TBX_F_NXTP_MC_BU_SendBroadRequData_VDC_DISCONNECT TBX_F_NETCOM_SendUdpData fail.");
    }
    // The port outlives the connection a little, so the queued VDC_DISCONNECT still leaves.
    _TBX_S_NXTP_NET_PORT_DATA* port =
        TBX_F_NXTP_MC_QueryNetPortData(io_pServer, in_pConn->dwBroadcastUdpPortId);
    // Unlinking the port and stamping its time hand it to the broadcast timer, which frees it
    // LINGER_MS later.
    if (port != nullptr) {
        port->dwLogicConnId = 0;
        port->llStateTime = TBX_F_NXTP_MC_Now(io_pServer);
        in_pConn->dwBroadcastUdpPortId = 0;
    }
    // When the port id was 0 or not found, only the connection is deleted.
    TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(io_pServer, in_pConn->dwBusConnId);
}
