// Stream bytes a device sends on the reliable-UDP links of two logical connections, taken by
// the links' receive: the bytes arrive in the link's receive buffer in pieces (as the
// reliable-UDP module hands them over) and each receive event cuts the whole packets out and
// hands them to the device packet handlers, on a bus record that is not started (sends fail).
//
// After every receive the link, when it is still there, holds no whole packet (a broken stream
// takes the link away); at the end every logical connection is in a known state and its link
// points back to it.
//
// Input: records of {1 byte control, 2 bytes little-endian length, that many bytes}. Control:
// bit 0 picks connection A's or B's link; bit 1 holds the receive event back (the bytes wait
// for the next piece); bit 2 writes connection A's bus connection id at bytes 40 and 44 of the
// piece (where a whole packet's handlers look for it); bits 4-7 move the clock by that many x
// 2 s.
#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NXTP_P2pWire.h"
#include "TBX_RB_UDP_Module.h"
#include "TBX_SYS_ByteOrder.h"
#include "nxtp_bus_fuzz.h"
#include "record_split.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Whether the bytes still hold a whole packet.
bool HoldsPacket(const std::vector<unsigned char>& in_buf) {
    if (in_buf.size() < TBX_D_MON_COM_PACKET_OUTER_LEN) {
        return false;
    }
    size_t skip = 0;
    size_t len = 0;
    return TBX_F_NXTP_STCP_SplitNext(TBX_D_NXTP_SPLIT_MODE_RB_UDP, in_buf.data(), in_buf.size(), &skip,
                                     &len) != TBX_D_NXTP_SPLIT_NEED_MORE;
}

} // namespace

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
        bus->llPassTime.store(bus->llPassTime.load() + static_cast<int64_t>(control >> 4) * 2000);
        _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* a = dev->pLogicConn[0];
        if ((control & 4) != 0 && a != nullptr && in.size() >= 48) {
            tbxbo::Put32(in.data() + 40, a->dwBusConnId);
            tbxbo::Put32(in.data() + 44, a->dwBusConnId);
        }
        _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* conn = dev->pLogicConn[control & 1];
        if (conn == nullptr) {
            return;
        }
        _TBX_S_NXTP_RB_UDP_CONN_DATA* link = TBX_F_NXTP_MC_QueryRbUdpConnData(bus.get(), conn->dwRbUdpConnId);
        if (link == nullptr) {
            return;
        }
        link->vRecvBuf.insert(link->vRecvBuf.end(), in.begin(), in.end());
        if ((control & 2) != 0) {
            return;
        }
        const uint32_t linkId = link->dwRecordId;
        _TBX_S_RB_UDP_BODY_MSG_DATA msg{};
        msg.iEvent = TBX_D_RB_UDP_EVENT_RECV_DATA;
        msg.dwConnId = link->dwRbUdpConnId;
        Check(TBX_F_NXTP_MC_LC_DoDevLinkEvent(bus.get(), &msg) == 1);
        link = TBX_F_NXTP_MC_QueryRbUdpConnData(bus.get(), linkId);
        Check(link == nullptr || !HoldsPacket(link->vRecvBuf));
    });
    if (bus->pNetDevConn[slot] == dev) {
        nxtpfuzz::CheckDev(bus.get(), dev);
    }
    nxtpfuzz::ReleaseBus(bus.get());
    return 0;
}
