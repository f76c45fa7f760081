// Outside datagrams into the server test's receive path: probe answers (with their server
// lists) and NAT check answers, short, long or malformed, from the probed server or from
// elsewhere, followed by an evaluation of what was learned.
//
// Input: records of {1 byte sender choice, 2 bytes little-endian length, that many bytes
// of datagram}. Sender choice: bits 0-1 pick 127.0.0.1, 127.0.0.2, 127.0.0.9 or a text
// that is no address; bit 2 the wrong port. The probes were sent with the ticks
// 0x10000000 + 0x100 x server + probe index, which an answer must echo.
#include "TBX_LOG_Server.h"
#include "TBX_NET_NC_NetCheck.h"
#include "TBX_NET_STP_McServer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const uint16_t kPort = 8300;

int64_t FixedClock(void*) {
    return 0x20000000;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto d = std::make_unique<_TBX_S_NET_STP_MC_SERVER_DATA>();
    _TBX_S_SYS_CLOCK clock;
    clock.pfnNow = &FixedClock;
    if (!TBX_F_NET_STP_MC_InitData(d.get(), "127.0.0.1", kPort, 1, 1, &clock)) {
        abort();
    }
    const uint32_t addrs[] = {0x7F000001u, 0x7F000002u};
    for (int i = 0; i < 2; ++i) {
        int idx = TBX_F_NET_STP_MC_AddServer(d.get(), addrs[i], kPort, i == 0 ? 1 : 0);
        for (int p = 0; p < TBX_D_NET_STP_PROBE_NUM; ++p) {
            d->pServer[idx]->stProbe[p].dwSendTick =
                0x10000000u + 0x100u * static_cast<uint32_t>(idx) + static_cast<uint32_t>(p);
            d->pServer[idx]->stProbe[p].usFlags = TBX_D_NET_STP_PROBE_SENT;
        }
    }
    _TBX_S_NET_NC_LOCAL_IPADDR_TABLE table{};
    std::strcpy(table.sIpaddr[0], "192.168.1.10");
    table.iIpaddrNum = 1;
    table.usLocalUdpPort = 30132;
    d->pNatCheck = TBX_F_NET_NC_CreateModule("127.0.0.1", kPort, &table, &clock);

    const char* senders[] = {"127.0.0.1", "127.0.0.2", "127.0.0.9", "host"};
    size_t pos = 0;
    for (int n = 0; n < 32 && pos + 3 <= size; ++n) {
        uint8_t choice = data[pos];
        size_t len = static_cast<size_t>(data[pos + 1] | (data[pos + 2] << 8));
        pos += 3;
        if (len > size - pos) {
            len = size - pos;
        }
        // A copy of exactly the datagram, so reading past it is caught.
        std::unique_ptr<uint8_t[]> dg(new uint8_t[len > 0 ? len : 1]);
        if (len > 0) {
            std::memcpy(dg.get(), data + pos, len);
        }
        pos += len;
        uint16_t port = (choice & 4) ? kPort + 1 : kPort;
        TBX_F_NET_STP_MC_DoUdpRecvProc(d.get(), senders[choice & 3], port, len > 0 ? dg.get() : nullptr,
                                       static_cast<int>(len));
        if (d->iServerNum > TBX_D_NET_STP_MAX_SERVER_NUM) {
            abort();
        }
    }
    TBX_F_NET_STP_MC_DoEvaluate(d.get());
    TBX_F_NET_STP_MC_UninitData(d.get());
    return 0;
}
