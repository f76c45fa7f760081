// A bus record that is not started (sends fail) with one device of two logical connections,
// each with its reliable-UDP link, and the device's relay TCP connection record: the stand of
// the targets that feed device paths. Header-only.
#pragma once

#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_McLogicConn.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace nxtpfuzz {

inline void Up(void*, unsigned char*, int in_iLen) {
    if (in_iLen <= 0) {
        abort();
    }
}

inline _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* AddConn(_TBX_S_NXTP_MCSERVER_DATA* io_pBus,
                                                _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev, int32_t in_iState) {
    _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = TBX_F_NXTP_MC_LOGIC_CreateLogicTcpConnData(io_pBus, io_pDev);
    if (conn == nullptr) {
        abort();
    }
    conn->iRoute = TBX_D_NXTP_LOGIC_ROUTE_DEV_CONN;
    conn->iState = in_iState;
    conn->llStateTime = io_pBus->llPassTime.load();
    conn->vRequ.assign(TBX_D_PVM_NET_TCP_CONNECT_SIZE, 0);
    _TBX_S_NXTP_RB_UDP_CONN_DATA* link = TBX_F_NXTP_MC_CreateRbUdpConnData(
        io_pBus, 100 + conn->dwSlot, 0x7F000001, 9000, TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE);
    if (link == nullptr) {
        abort();
    }
    link->dwDevSlot = io_pDev->dwSlot;
    link->dwLogicSlot = conn->dwSlot;
    conn->dwRbUdpConnId = link->dwRecordId;
    return conn;
}

inline _TBX_S_NXTP_NET_DEV_CONN_DATA* MakeDev(_TBX_S_NXTP_MCSERVER_DATA* io_pBus) {
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev =
        TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(io_pBus, "DEV-LZ", TBX_D_NXTP_NET_DEV_KIND_CLOUD);
    if (dev == nullptr) {
        abort();
    }
    dev->iFlowState = TBX_D_NXTP_DEV_FLOW_CONNECTED;
    // The relay TCP connection's port record (its socket never exists: sends fail).
    static uint32_t s_dwPortId = 0x4242;
    _TBX_S_NXTP_NET_PORT_DATA* port =
        TBX_F_NXTP_MC_CreateNetPortData(io_pBus, ++s_dwPortId, 0, TBX_D_NXTP_NET_PORT_USE_RELAY_TCP);
    if (port == nullptr) {
        abort();
    }
    port->iConnectState = TBX_D_NXTP_NET_PORT_STATE_CONNECTED;
    port->dwNetDevConnId = dev->dwRecordId;
    dev->dwRelayTcpPortId = s_dwPortId;
    strcpy(dev->sReachedIpaddr, "127.0.0.1");
    dev->usReachedPort = 9000;
    AddConn(io_pBus, dev, TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_LOGIC_CONN_RESULT);
    AddConn(io_pBus, dev, TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED);
    return dev;
}

inline std::unique_ptr<_TBX_S_NXTP_MCSERVER_DATA> MakeBus() {
    auto bus = std::make_unique<_TBX_S_NXTP_MCSERVER_DATA>();
    bus->pfnEventCallback = &Up;
    bus->iTalkSendTimeoutSec.store(5);
    bus->iIdleDevTimeoutSec.store(600);
    bus->llPassTime.store(1000);
    return bus;
}

// Every logical connection of the device still there is in a known state, and its link, when
// it has one, points back to it.
inline void CheckDev(_TBX_S_NXTP_MCSERVER_DATA* in_pBus, _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev) {
    for (_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn : in_pDev->pLogicConn) {
        if (conn == nullptr) {
            continue;
        }
        if (conn->iState < TBX_D_NXTP_LOGIC_CONN_STATE_WAIT_DEV_CONN ||
            conn->iState > TBX_D_NXTP_LOGIC_CONN_STATE_CONNECTED) {
            abort();
        }
        _TBX_S_NXTP_RB_UDP_CONN_DATA* link = TBX_F_NXTP_MC_QueryRbUdpConnData(in_pBus, conn->dwRbUdpConnId);
        if (link != nullptr && TBX_F_NXTP_MC_LC_QueryLinkConn(in_pBus, link, nullptr) != conn) {
            abort();
        }
    }
}

// Frees what the bus holds, as its stop does.
inline void ReleaseBus(_TBX_S_NXTP_MCSERVER_DATA* io_pBus) {
    for (auto*& d : io_pBus->pNetDevConn) {
        if (d != nullptr) {
            TBX_F_NXTP_MC_NETDEV_DeleteNetDevConnData(io_pBus, d);
        }
    }
    for (auto*& link : io_pBus->pRbUdpConn) {
        delete link; // links whose connection went first
        link = nullptr;
    }
    for (auto*& port : io_pBus->pNetPort) {
        delete port;
        port = nullptr;
    }
    free(io_pBus->pMsgBuf);
    io_pBus->pMsgBuf = nullptr;
}

} // namespace nxtpfuzz
