// Test datagrams from the device side: the body reader keeps within the body and ends the
// session flag and address inside their fields; a message it takes survives being built
// again unchanged in the fields the bus compares.
#include "TBX_NXTP_P2pWire.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> body(data, data + size);
    const int len = static_cast<int>(size > 0x10000 ? 0x10000 : size);
    _TBX_S_NXTP_STCP_TEST_MSG m;
    if (TBX_F_NXTP_STCP_ReadTestMsg(body.data(), len, &m) != 1) {
        if (len >= TBX_D_NXTP_STCP_TEST_MSG_SIZE) {
            abort();
        }
        return 0;
    }
    if (memchr(m.sSessionFlag, 0, 64) == nullptr || memchr(m.sIpaddr, 0, 16) == nullptr) {
        abort();
    }
    unsigned char again[TBX_D_NXTP_STCP_TEST_MSG_SIZE];
    TBX_F_NXTP_STCP_BuildTestMsgBody(&m, again);
    _TBX_S_NXTP_STCP_TEST_MSG back;
    if (TBX_F_NXTP_STCP_ReadTestMsg(again, sizeof again, &back) != 1 ||
        strcmp(back.sSessionFlag, m.sSessionFlag) != 0 || back.dwWord64 != m.dwWord64 ||
        back.dwWord68 != m.dwWord68 || back.dwKind != m.dwKind || back.usPort != m.usPort) {
        abort();
    }
    return 0;
}
