// Packets of the logical connections as a device or relay could send them: the first byte
// picks the reader, the rest is the packet (for the data packet) or the body. The readers
// must refuse lengths below what they need or beyond the packet and never read past it.
#include "TBX_NXTP_P2pWire.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<unsigned char> rest(data + 1, data + size);
    const int len = static_cast<int>(rest.size() > 0x100000 ? 0x100000 : rest.size());
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    switch (data[0] % 5) {
    case 0: {
        _TBX_S_NXTP_STCP_SEND_DATA d;
        int error = 0;
        if (TBX_F_NXTP_STCP_ReadSendDataPacket(rest.data(), len, &d, &error) == 1) {
            if (d.iDataLen < 0 || d.pData < rest.data() + 56 || d.pData + d.iDataLen > rest.data() + len) {
                abort();
            }
            if (d.iDataLen > 0) {
                volatile unsigned char last = d.pData[d.iDataLen - 1];
                (void)last;
            }
            unsigned char ack[56];
            if (TBX_F_NXTP_STCP_BuildSendDataAck(rest.data(), len, 5120, ack) != 1) {
                abort();
            }
        } else if (error != 1 && error != 2) {
            abort();
        }
        break;
    }
    case 1: {
        _TBX_S_NXTP_STCP_TCP_CONNECT t;
        if (TBX_F_NXTP_STCP_ReadTcpConnect(rest.data(), len, &t) == 1 && memchr(t.sHost, 0, 16) == nullptr) {
            abort();
        }
        TBX_F_NXTP_STCP_ReadTcpConnectAnswer(rest.data(), len, &a, &b);
        break;
    }
    case 2:
        TBX_F_NXTP_STCP_ReadTcpDisconnect(rest.data(), len, &a, &b);
        break;
    case 3:
        TBX_F_NXTP_STCP_ReadClearCache(rest.data(), len, &a, &b, &c);
        break;
    default:
        if (TBX_F_NXTP_STCP_ReadTcpConnectAnswer(rest.data(), len, &a, &b) == 1 && len < 36) {
            abort();
        }
        break;
    }
    return 0;
}
