// Outside packets into the device connection handlers (setup answers from the cloud link,
// test datagrams from anywhere) and the device timer, on a bus record that is not started
// (sends fail) holding one device record.
//
// Input: records of {1 byte control, 2 bytes little-endian length, that many bytes}.
// Control: bits 0-1 pick the handler: 0 setup answer (the first 4 bytes are the result, the
// rest the body), 1 a test datagram (a whole packet) from the address it names, 2 the same
// from elsewhere, 3 the timer; bit 2 writes the device's session flag and P2P session id into
// the packet or body where they belong, and with 3 picks the TCP relay answer (result and
// body as for a setup answer) of a device that asked for one; bit 3 puts the device into hole
// punching, else it keeps its state; bits 4-7 move the clock by that many x 500 ms.
// Afterwards the device record, if still there, must be in a known state with its texts
// terminated.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McDevConn.h"
#include "TBX_SYS_ByteOrder.h"
#include "record_split.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Up(void*, unsigned char*, int in_iLen) {
    if (in_iLen <= 0) {
        abort();
    }
}

_TBX_S_NXTP_NET_DEV_CONN_DATA* MakeDev(_TBX_S_NXTP_MCSERVER_DATA* io_pBus) {
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev =
        TBX_F_NXTP_MC_NETDEV_CreateNetDevConnData(io_pBus, "DEV-FZ", TBX_D_NXTP_NET_DEV_KIND_CLOUD);
    if (dev == nullptr) {
        abort();
    }
    strcpy(dev->sSessionFlag, "DEV-FZ7f0000010400000000000000100001");
    dev->dwP2pSessionId = 0x00AB0000u | dev->dwSlot;
    dev->iFlowState = TBX_D_NXTP_DEV_FLOW_SETUP_SENT;
    strcpy(dev->tSetup.sPublicIpaddr, "127.0.0.1");
    dev->tSetup.usPublicPort = 9100;
    return dev;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bus = std::make_unique<_TBX_S_NXTP_MCSERVER_DATA>();
    bus->pfnEventCallback = &Up;
    bus->iHoleTestSec = 6;
    bus->llPassTime.store(1000);
    _TBX_S_NXTP_NET_DEV_CONN_DATA* dev = MakeDev(bus.get());
    uint32_t slot = dev->dwSlot; // read only while the record lives
    ForEachRecord(data, size, 64, [&](const uint8_t control, std::vector<unsigned char>& in) {
        if (bus->pNetDevConn[slot] != dev) {
            dev = MakeDev(bus.get());
            slot = dev->dwSlot;
        }
        if (control & 8) {
            dev->iFlowState = TBX_D_NXTP_DEV_FLOW_HOLE_PUNCHING;
        }
        const bool mark = (control & 4) != 0;
        switch (control & 3) {
        case 0: {
            if (in.size() < 4) {
                break;
            }
            const uint32_t result = tbxbo::Get32(in.data());
            std::vector<unsigned char> body(in.begin() + 4, in.end());
            if (mark && body.size() >= 228) {
                tbxbo::Put32(body.data() + 224, dev->dwP2pSessionId);
            }
            TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT(
                bus.get(), result, body.empty() ? nullptr : body.data(), static_cast<int>(body.size()));
            break;
        }
        case 1:
        case 2: {
            if (mark && in.size() >= 40 + 96) {
                memset(in.data() + 40, 0, 64);
                memcpy(in.data() + 40, dev->sSessionFlag, strlen(dev->sSessionFlag));
                tbxbo::Put32(in.data() + 40 + 64, dev->dwP2pSessionId);
                tbxbo::Put32(in.data() + 40 + 68, dev->dwP2pSessionId);
            }
            std::string from = "127.0.0.9";
            uint16_t port = 9200;
            if ((control & 3) == 1 && in.size() >= 40 + 90) {
                char addr[16];
                tbxbo::GetText(in.data() + 40 + 72, addr, 16);
                from = addr;
                port = tbxbo::Get16(in.data() + 40 + 88);
            }
            TBX_F_NXTP_MC_DoPlainMsg_STCP_SEND_TEST_MSG(
                bus.get(), from.c_str(), port, in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
            break;
        }
        default:
            if (mark) {
                // The TCP relay answer of a device that asked for one.
                dev->iFlowState = TBX_D_NXTP_DEV_FLOW_TCP_RELAY_REQUESTED;
                if (in.size() >= 4) {
                    const uint32_t result = tbxbo::Get32(in.data());
                    std::vector<unsigned char> body(in.begin() + 4, in.end());
                    if (body.size() >= 228) {
                        tbxbo::Put32(body.data() + 224, dev->dwP2pSessionId);
                    }
                    TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT(
                        bus.get(), result, body.empty() ? nullptr : body.data(),
                        static_cast<int>(body.size()));
                }
                break;
            }
            TBX_F_NXTP_MC_CD_DoDevConnTimer(bus.get());
            break;
        }
        bus->llPassTime.store(bus->llPassTime.load() + 500 * (control >> 4));
        if (bus->pNetDevConn[slot] == dev) {
            const int32_t s = dev->iFlowState;
            if ((s < 0 || s > 2) &&
                (s < TBX_D_NXTP_DEV_FLOW_TCP_RELAY_REQUESTED || s > TBX_D_NXTP_DEV_FLOW_CONNECTED)) {
                abort();
            }
            if (memchr(dev->sReachedIpaddr, 0, 16) == nullptr ||
                memchr(dev->tSetup.sPublicIpaddr, 0, 16) == nullptr || dev->tSetup.tDevLocal.iNum < 0 ||
                dev->tSetup.tDevLocal.iNum > 4) {
                abort();
            }
        }
    });
    for (auto*& d : bus->pNetDevConn) {
        if (d != nullptr) {
            TBX_F_NXTP_MC_NETDEV_DeleteNetDevConnData(bus.get(), d);
        }
    }
    return 0;
}
