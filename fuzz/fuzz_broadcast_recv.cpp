// Datagrams on the UDP port of a LAN broadcast channel, on a bus record that is not started
// (sends fail; no module takes data). Input: records of {1 byte control, 2 bytes
// little-endian length, that many bytes}. Control bit 0: the datagram comes from 127.0.0.1:5000
// (a fresh connected channel's device), else from 127.0.0.2:6000; bit 1: a fresh channel is made first,
// connected (bit 2) or still waiting for the answer. The reader keeps within the datagram,
// and a channel is connected only by this session's answer for its device and then hears
// nobody but the device.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McBroadcast.h"
#include "record_split.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const char kDevId[] = "LAN-F";
const uint32_t kSession = 0x11223344u;
const uint32_t kPortId = 0x00450003u;

_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* MakeChannel(_TBX_S_NXTP_MCSERVER_DATA* bus, bool connected) {
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = TBX_F_NXTP_MC_NETDEV_QueryDirectDevConnData(bus);
    if (dev == nullptr) {
        dev = TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(bus, "", TBX_D_NXTP_NET_DEV_KIND_DIRECT);
    }
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn =
        dev != nullptr ? TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(bus, dev) : nullptr;
    _TBX_S_NXTP_NET_PORT_DATA* port =
        TBX_F_NXTP_MC_CreateNetPortData(bus, kPortId, 1, TBX_D_NXTP_NET_PORT_USE_BROADCAST_UDP);
    if (conn == nullptr || port == nullptr) {
        abort();
    }
    port->dwLogicConnId = conn->dwBusConnId;
    conn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_BROADCAST;
    conn->iConnectAnswered = 1;
    strcpy(conn->sVdcDevId, kDevId);
    conn->dwBroadcastUdpPortId = kPortId;
    conn->dwBroadcastSessionId = kSession;
    if (connected) {
        conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED;
        conn->dwVdcDevConnId = 7;
        strcpy(conn->sVdcDevIpaddr, "127.0.0.1");
        conn->usVdcDevPort = 5000;
    } else {
        conn->iState = TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT;
        conn->iSubState = TBX_D_NXTP_BU_SUBSTATE_BROADCAST;
    }
    return conn;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bus = std::make_unique<_TBX_S_NXTP_MCSERVER_DATA>();
    uint32_t busId = MakeChannel(bus.get(), false)->dwBusConnId;
    ForEachRecord(data, size, 64, [&](const uint8_t control, std::vector<unsigned char>& d) {
        if ((control & 2) != 0) {
            if (_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* old =
                    TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(bus.get(), busId, nullptr)) {
                TBX_F_NXTP_MC_LOGIC_DeleteLogicTcpConnData(bus.get(), old->dwBusConnId);
            }
            TBX_F_NXTP_MC_DeleteNetPortData(bus.get(), kPortId);
            busId = MakeChannel(bus.get(), (control & 4) != 0)->dwBusConnId;
        }
        _TBX_S_NXTP_VDC_MSG m;
        const int read = TBX_F_NXTP_VDC_ReadMsg(d.data(), static_cast<int>(d.size()), &m);
        if (read == 1 &&
            (d.size() <= TBX_D_NXTP_VDC_HEAD_LEN || static_cast<size_t>(d[4] | (d[5] << 8)) != d.size() ||
             memchr(m.sDevId, 0, sizeof m.sDevId) == nullptr ||
             (m.pData != nullptr && (m.pData < d.data() || m.pData + m.iDataLen != d.data() + d.size())))) {
            abort();
        }
        _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* before =
            TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(bus.get(), busId, nullptr);
        const int32_t stateBefore = before != nullptr ? before->iState : 0;
        const bool fromDevice = (control & 1) != 0;
        // The device is whoever answered this session (the harness's sender or the other).
        const bool fromAnswerer = before != nullptr && before->usVdcDevPort == (fromDevice ? 5000 : 6000) &&
                                  strcmp(before->sVdcDevIpaddr, fromDevice ? "127.0.0.1" : "127.0.0.2") == 0;
        TBX_F_NXTP_MC_BU_DoBroadcastRecv(bus.get(), kPortId, fromDevice ? "127.0.0.1" : "127.0.0.2",
                                         fromDevice ? 5000 : 6000, d.data(), static_cast<int>(d.size()));
        _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* after =
            TBX_F_NXTP_MC_LOGIC_QueryLogicTcpConnData(bus.get(), busId, nullptr);
        if (after == nullptr) {
            // Only an answer while waiting, or the device itself once connected, ends a channel.
            if (before != nullptr &&
                (read != 1 || strcmp(m.sDevId, kDevId) != 0 ||
                 (stateBefore == TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED && !fromAnswerer))) {
                abort();
            }
            return;
        }
        if (after->iState == TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED) {
            if (stateBefore != TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED &&
                (read != 1 || m.byType != TBX_D_NXTP_VDC_CONNECT || m.dwSessionId != kSession ||
                 m.dwWord != 0)) {
                abort();
            }
            if (after->usVdcDevPort == 0 ||
                memchr(after->sVdcDevIpaddr, 0, sizeof after->sVdcDevIpaddr) == nullptr) {
                abort();
            }
        }
    });
    for (_TBX_S_NXTP_NET_DEV_CONN_DATA* dev : bus->pNetDevConn) {
        TBX_F_NXTP_MC_NETDEV_DeleteNetDevConnData(bus.get(), dev);
    }
    for (_TBX_S_NXTP_NET_PORT_DATA* port : bus->pNetPort) {
        if (port != nullptr) {
            TBX_F_NXTP_MC_DeleteNetPortData(bus.get(), port->dwPortId);
        }
    }
    return 0;
}
