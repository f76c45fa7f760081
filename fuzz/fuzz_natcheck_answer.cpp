// Outside packets into the NAT check, between timer steps on a frozen clock: answers to
// both requests, short, long or malformed, from the server, the second server or
// elsewhere. The result must stay one the check can give.
//
// Input: records of {1 byte control, 2 bytes little-endian length, that many bytes of
// packet}. Control: bit 0 writes the check's request id at packet offset 40 (where an
// answer carries it); bits 1-2 pick the sender: the server, the second server the check
// was told about, another address, a text that is no address; bit 3 the wrong port;
// bits 4-7 advance the clock by that many x 100 ms and run the timer.
#include "TBX_LOG_Server.h"
#include "TBX_NET_NC_NetCheck.h"
#include "TBX_NET_NC_PrWork.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

uint32_t g_now = 0;
int64_t FakeClock(void*) {
    return g_now;
}

const uint16_t kPort = 8300;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_now = 0xFFFFF000u; // the clock wraps during a long input
    _TBX_S_NET_NC_LOCAL_IPADDR_TABLE table{};
    std::strcpy(table.sIpaddr[0], "192.168.1.10");
    std::strcpy(table.sIpaddr[1], "10.0.0.5");
    table.iIpaddrNum = 2;
    table.usLocalUdpPort = 30132;
    _TBX_S_SYS_CLOCK clock;
    clock.pfnNow = &FakeClock;
    _TBX_S_NET_NC_MODULE_DATA* m = TBX_F_NET_NC_CreateModule("127.0.0.1", kPort, &table, &clock);
    if (m == nullptr) {
        abort();
    }
    size_t pos = 0;
    for (int n = 0; n < 64 && pos + 3 <= size; ++n) {
        uint8_t control = data[pos];
        size_t len = static_cast<size_t>(data[pos + 1] | (data[pos + 2] << 8));
        pos += 3;
        if (len > size - pos) {
            len = size - pos;
        }
        std::unique_ptr<uint8_t[]> packet(new uint8_t[len > 0 ? len : 1]);
        if (len > 0) {
            std::memcpy(packet.get(), data + pos, len);
        }
        pos += len;
        if ((control & 1) && len >= 44) {
            for (int i = 0; i < 4; ++i) {
                packet[40 + i] = static_cast<uint8_t>(m->dwRequId >> (8 * i));
            }
        }
        const char* from = "127.0.0.1";
        uint16_t port = kPort;
        switch ((control >> 1) & 3) {
        case 1:
            from = m->sSecondSrvIpaddr;
            port = m->usSecondSrvPort;
            break;
        case 2:
            from = "127.0.0.9";
            break;
        case 3:
            from = "no address";
            break;
        default:
            break;
        }
        if (control & 8) {
            port = static_cast<uint16_t>(port + 1);
        }
        std::string sender(from);
        TBX_F_NET_NC_InputRecvUdpData(m, sender.c_str(), port, len > 0 ? packet.get() : nullptr,
                                      static_cast<int>(len));
        if (control >> 4) {
            g_now += 100u * (control >> 4);
            TBX_F_NET_NC_Timer(m);
        }
        char addr[16];
        uint16_t p = 0;
        unsigned char* buf = nullptr;
        int cap = 0;
        int out = 0;
        while (TBX_F_NET_NC_GetSendUdpData(m, addr, &p, &buf, &cap, &out) == 1) {
            if (out != 84 && out != 68) {
                abort();
            }
        }
        TBX_F_NET_NC_ReleaseDataBuf(buf);
    }
    int32_t type = -1;
    int32_t value = -1;
    char publicAddr[16];
    uint16_t publicPort = 0;
    if (TBX_F_NET_NC_GetCheckResult(m, &type, &value, publicAddr, &publicPort)) {
        if (type < 0 || type > 5 || (type == 5 ? (value != 2 && value != 3) : value != 0) ||
            std::memchr(publicAddr, 0, sizeof publicAddr) == nullptr) {
            abort();
        }
    }
    TBX_F_NET_NC_DestroyModule(m);
    return 0;
}
