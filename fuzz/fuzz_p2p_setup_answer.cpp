// The cloud server's answers to the device setup and to the TCP relay request: every field is
// read within the body, the kept counts stay within their tables and the texts end inside
// their fields.
#include "TBX_NXTP_P2pWire.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy lets the sanitizer see any read past the body.
    std::vector<unsigned char> body(data, data + size);
    const int len = static_cast<int>(size > 0x100000 ? 0x100000 : size);
    _TBX_S_NXTP_STCP_SETUP_ANSWER a;
    if (TBX_F_NXTP_STCP_ReadSetupAnswer(body.data(), len, &a) == 1) {
        if (a.tDevLocal.iNum < 0 || a.tDevLocal.iNum > TBX_D_NXTP_ADDR_TABLE_MAX_NUM ||
            a.iDirectTcpPortNum < 0 || a.iDirectTcpPortNum > TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM ||
            len < TBX_D_NXTP_STCP_SETUP_ANSWER_MIN_SIZE + 2 * a.iDirectTcpPortNum ||
            memchr(a.sRelayIpaddr, 0, 16) == nullptr || memchr(a.sPublicIpaddr, 0, 16) == nullptr ||
            memchr(a.tDevLocal.sIpaddr[3], 0, 16) == nullptr) {
            abort();
        }
    }
    _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER t;
    if (TBX_F_NXTP_STCP_ReadTcpTransAnswer(body.data(), len, &t) == 1 &&
        (len < TBX_D_NXTP_STCP_TCP_TRANS_ANSWER_SIZE || memchr(t.sRelayTcpIpaddr, 0, 16) == nullptr)) {
        abort();
    }
    return 0;
}
