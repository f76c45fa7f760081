// Outside datagrams into the bus's plain-datagram dispatcher (client check answers,
// keep-alive answers and requests, anything else), on a bus record that is not started:
// sends fail, so a check answer that is taken ends in the disconnect step.
//
// Input: records of {1 byte control, 2 bytes little-endian length, that many bytes of
// datagram}. Control: bits 0-2 the UST state set before the datagram; bit 3 the sender is
// the transfer server (else another address); bit 4 writes the outstanding keep-alive tick
// where an answer echoes it (datagram offset 92); bit 5 marks a keep-alive outstanding.
// Afterwards the state, the public address and the delay estimate must still be sound.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McLogin.h"
#include "record_split.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const char kServer[] = "127.0.0.1";
const uint16_t kPort = 9000;

void Up(void*, unsigned char*, int in_iLen) {
    if (in_iLen <= 0) {
        abort();
    }
}

// The log upload is never started from here: an address in the input could be anywhere.
int NoLogUp(const char*, const char*, const char*, int) {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bus = std::make_unique<_TBX_S_NXTP_MCSERVER_DATA>();
    strcpy(bus->sUstSrvIpaddr, kServer);
    bus->usUstSrvPort = kPort;
    strcpy(bus->sKnownUstIpaddr, kServer);
    bus->usKnownUstPort = kPort;
    strcpy(bus->sCheckIpaddr, kServer);
    bus->usCheckPort = kPort;
    bus->pfnEventCallback = &Up;
    bus->pfnStartLogUpClient = &NoLogUp;
    bus->dwActiveTick = 0x12345678u;
    ForEachRecord(data, size, 64, [&](const uint8_t control, std::vector<unsigned char>& datagram) {
        bus->iUstState.store(control & 7);
        if ((control & 0x10) && datagram.size() >= 96) {
            for (int i = 0; i < 4; ++i) {
                datagram[92 + i] = static_cast<unsigned char>(bus->dwActiveTick >> (8 * i));
            }
        }
        bus->iActiveOutstanding = (control & 0x20) ? 1 : bus->iActiveOutstanding;
        const bool fromServer = (control & 8) != 0;
        char before[16];
        memcpy(before, bus->sPublicIpaddr, sizeof before);
        TBX_F_NXTP_MC_DoPlainUdpData(bus.get(), fromServer ? kServer : "127.0.0.9", fromServer ? kPort : 9001,
                                     datagram.empty() ? nullptr : datagram.data(),
                                     static_cast<int>(datagram.size()));
        const int32_t state = bus->iUstState.load();
        if (state < 0 || state > 7 || bus->iActiveDelay < 0 ||
            memchr(bus->sPublicIpaddr, 0, sizeof bus->sPublicIpaddr) == nullptr ||
            memchr(bus->sUstSrvIpaddr, 0, sizeof bus->sUstSrvIpaddr) == nullptr) {
            abort();
        }
        // Only the server's own answer may move the public address.
        if (!fromServer && memcmp(before, bus->sPublicIpaddr, sizeof before) != 0) {
            abort();
        }
    });
    return 0;
}
