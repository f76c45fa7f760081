// Outside packets on the device paths of logical connections (the reliable-UDP links of two
// logical connections and the relay TCP connection of a device), into the handlers of
// connect answers, data, disconnects, cache-clear answers, keep-alives and heartbeats, with the
// logical connections' timers in between, on a bus record that is not started (sends fail).
//
// Input: records of {1 byte control, 2 bytes little-endian length, that many bytes (a packet)}.
// Control: bits 0-1 pick the path: 0 connection A's link, 1 connection B's link (a whole
// packet each), 2 stream bytes of the relay TCP connection (split there), 3 the timer, or with
// bit 2 out-of-band data (UDP media packets) on connection A's link; bit 2 writes
// connection A's bus connection id at body 0 and at body 4 (where the handlers look for it); bit 3 toggles
// the device between UDP and TCP relay mode; bits 4-7 move the clock by that many x 2 s. Afterwards every
// logical connection still there must be in a known state and its link, when it has one, must point back to
// it.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_McLogicConn.h"
#include "TBX_SYS_ByteOrder.h"
#include "nxtp_bus_fuzz.h"
#include "record_split.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bus = nxtpfuzz::MakeBus();
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = nxtpfuzz::MakeDev(bus.get());
    uint32_t slot = dev->dwSlot;
    ForEachRecord(data, size, 64, [&](const uint8_t control, std::vector<unsigned char>& in) {
        if (bus->pNetDevConn[slot] != dev) {
            dev = nxtpfuzz::MakeDev(bus.get());
            slot = dev->dwSlot;
        }
        if (control & 8) {
            dev->iConnMode = dev->iConnMode == TBX_D_NXTP_DC_MODE_UDP ? TBX_D_NXTP_DC_MODE_TCP_RELAY
                                                                      : TBX_D_NXTP_DC_MODE_UDP;
        }
        bus->llPassTime.store(bus->llPassTime.load() + static_cast<int64_t>(control >> 4) * 2000);
        _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* a = dev->pLogicConn[0];
        if ((control & 4) != 0 && a != nullptr && in.size() >= 48) {
            tbxbo::Put32(in.data() + 40, a->dwBusConnId);
            tbxbo::Put32(in.data() + 44, a->dwBusConnId);
        }
        const int path = control & 3;
        if (path == 3 && (control & 4) != 0) {
            // Out-of-band data (UDP media) on connection A's link.
            _TBX_S_NXTP_RB_UDP_CONN_DATA* link =
                a != nullptr ? TBX_F_NXTP_MC_QueryRbUdpConnData(bus.get(), a->dwRbUdpConnId) : nullptr;
            TBX_F_NXTP_MC_LC_DoOobData(bus.get(), link != nullptr ? link->dwRbUdpConnId : 0,
                                       in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
            return;
        }
        if (path == 3) {
            TBX_F_NXTP_MC_CD_DoDevConnTimer(bus.get());
            return;
        }
        if (path == 2) {
            // Stream bytes of the relay TCP connection, through its splitter.
            TBX_F_NXTP_MC_STD_DoTransSrvRecvEvent(bus.get(), dev->dwRelayTcpPortId, in.data(),
                                                  static_cast<int>(in.size()));
            return;
        }
        _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = dev->pLogicConn[path];
        if (conn == nullptr) {
            return;
        }
        TBX_F_NXTP_MC_LC_DoDevPacket(bus.get(), TBX_D_NXTP_LC_PATH_RB_UDP, conn->dwRbUdpConnId, in.data(),
                                     static_cast<int>(in.size()));
    });
    if (bus->pNetDevConn[slot] == dev) {
        nxtpfuzz::CheckDev(bus.get(), dev);
    }
    nxtpfuzz::ReleaseBus(bus.get());
    return 0;
}
