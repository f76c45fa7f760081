// Every reader of the cloud login's answers and pushes on outside bytes, and the cloud
// link's stream: the bytes cut into packets and each dispatched on a bus record that is
// not started, in the UST state the input picks.
//
// Input: byte 0 picks the use: 0-7 one reader on the rest (0 check, 1 registration,
// 2 authentication address, 3 all authentication addresses, 4 storage, 5 device states
// with the packet length 40 + rest + byte 1 - 128, 6 pushed state, 7 log upload);
// 8 and above: byte 1 & 7 is the UST state and the rest is stream data of the cloud link,
// handed over in pieces of byte 0 - 7 bytes.
#include "TBX_LOG_Server.h"
#include "TBX_NXTP_McLogin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool Terminated(const char* in_s, size_t in_n) {
    return memchr(in_s, 0, in_n) != nullptr;
}

// What goes up must have the shape of one of the three messages.
void Up(void*, unsigned char* in_pData, int in_iLen) {
    if (in_pData == nullptr || in_iLen < 24) {
        abort();
    }
    int32_t code;
    memcpy(&code, in_pData, 4);
    int32_t bodyLen;
    memcpy(&bodyLen, in_pData + 20, 4);
    if ((code == 0x101 && (in_iLen - 32) % 36 != 0) || (code == 0x151 && in_iLen != 60) ||
        (code == 0x152 && in_iLen != 100) || bodyLen != in_iLen - 24) {
        abort();
    }
}

void Readers(int in_iWhich, const unsigned char* p, int n, int in_iExtra) {
    switch (in_iWhich) {
    case 0: {
        _TBX_S_NXTP_CINP_CHECK_ANSWER a{};
        if (TBX_F_NXTP_CINP_ReadCheckAnswer(p, n, &a) == 1 && !Terminated(a.sPublicIpaddr, 16)) {
            abort();
        }
        break;
    }
    case 1: {
        _TBX_S_NXTP_CINP_REG_ANSWER a{};
        if (TBX_F_NXTP_CINP_ReadRegAnswer(p, n, &a) == 1 &&
            (a.iHoleTestSec < 2 || !Terminated(a.sSrvFlag, 34))) {
            abort();
        }
        break;
    }
    case 2:
    case 3: {
        _TBX_S_NXTP_CINP_AUTH_ANSWER a{};
        const int ok = in_iWhich == 2 ? TBX_F_NXTP_CINP_ReadAuthAnswer(p, n, &a)
                                      : TBX_F_NXTP_CINP_ReadAllAuthAnswer(p, n, &a);
        if (ok == 1 && (!Terminated(a.sIpaddr, 16) || a.iNum < 0 || a.iNum > 32)) {
            abort();
        }
        break;
    }
    case 4: {
        unsigned char table[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE];
        if (TBX_F_NXTP_CINP_ReadStorageAnswer(p, n, table) == 1) {
            int32_t count;
            memcpy(&count, table, 4);
            if (count < 0 || count > 32 || 4 + 20 * count > n) {
                abort();
            }
        }
        break;
    }
    case 5: {
        int32_t num = 0;
        int32_t interval = 0;
        int error = 0;
        const int packetLen = 40 + n + in_iExtra;
        if (TBX_F_NXTP_CINP_ReadDevStateAnswer(p, n, packetLen, &num, &interval, &error) == 1 &&
            (num <= 0 || num > 10000 || 8 + 36 * num > n || 48 + 36 * num != packetLen)) {
            abort();
        }
        break;
    }
    case 6: {
        _TBX_S_NXTP_CINP_PUSH_DEV_STATE a{};
        if (TBX_F_NXTP_CINP_ReadPushDevState(p, n, &a) == 1 && !Terminated(a.sDevId, 32)) {
            abort();
        }
        break;
    }
    default: {
        _TBX_S_NXTP_CINP_UP_LOG_INFO a{};
        if (TBX_F_NXTP_CINP_ReadUpLogInfo(p, n, &a) == 1 && !Terminated(a.sIpaddr, 16)) {
            abort();
        }
        break;
    }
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
    if (size < 2) {
        return 0;
    }
    if (data[0] < 8) {
        // A copy of exactly the bytes, so a read past them is caught.
        std::vector<unsigned char> body(data + 1, data + size);
        Readers(data[0], body.empty() ? nullptr : body.data(), static_cast<int>(body.size()),
                static_cast<int>(data[1]) - 128);
        return 0;
    }
    auto bus = std::make_unique<_TBX_S_NXTP_MCSERVER_DATA>();
    bus->pfnEventCallback = &Up;
    bus->pfnStartLogUpClient = &NoLogUp;
    bus->iUstState.store(data[1] & 7);
    auto* link = new _TBX_S_NXTP_RB_UDP_CONN_DATA;
    link->dwRecordId = 0x10000;
    link->iKind = TBX_D_NXTP_RB_UDP_CONN_KIND_CLOUD;
    bus->pRbUdpConn[0] = link;
    bus->dwCloudLinkId = link->dwRecordId;
    const size_t piece = data[0] - 7;
    for (size_t pos = 2; pos < size && bus->dwCloudLinkId != 0; pos += piece) {
        const size_t n = size - pos < piece ? size - pos : piece;
        std::vector<unsigned char> chunk(data + pos, data + pos + n);
        TBX_F_NXTP_MC_RbUdp_DoRecvData(bus.get(), link, chunk.data(), static_cast<int>(n));
        if (bus->pRbUdpConn[0] == nullptr) {
            break; // the stream broke and the link went with it
        }
    }
    if (bus->iUstState.load() < 0 || bus->iUstState.load() > 7 || !Terminated(bus->sAuthSrvIpaddr, 16) ||
        !Terminated(bus->sSrvFlag, 34)) {
        abort();
    }
    delete bus->pRbUdpConn[0];
    bus->pRbUdpConn[0] = nullptr;
    return 0;
}
