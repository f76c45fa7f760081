// Replies of LAN devices read by the device managers and the LAN setting functions. The
// first byte picks the reader, the rest is the reply: SRSP and GZJK answers over the LAN
// connection, the HZXM address dialogue's 1531 and 1533, and the replies of the setting
// exchanges 7 and 20. Outputs must stay within their fields and end in a zero.
#include "TBX_MPI_MON_DevManager.h"
#include "TBX_MPI_MON_HzxmDevManager.h"
#include "TBX_MPI_MON_LanDevRequ.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) {
        return 0;
    }
    const auto* d = reinterpret_cast<const unsigned char*>(data) + 1;
    const int len = static_cast<int>(size - 1);
    int result = 0;
    switch (data[0] % 6) {
    case 0:
        TBX_F_MPI_MON_DEVMN_SRSP_ReadReply(d, len, 0x0901, &result);
        break;
    case 1:
        TBX_F_MPI_MON_DEVMN_GZJK_ReadReply(d, len, &result);
        break;
    case 2: {
        _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA a;
        if (TBX_F_MPI_MON_DEVMN_HZXM_ReadNetAddrReply(d, len, "00:12:34:56:78:9a", &a) == 1) {
            Check(strnlen(a.sHostIP, sizeof a.sHostIP) < sizeof a.sHostIP &&
                  strnlen(a.sMAC, sizeof a.sMAC) < sizeof a.sMAC &&
                  strnlen(a.sTransferPlan, sizeof a.sTransferPlan) < sizeof a.sTransferPlan);
        }
        break;
    }
    case 3:
        TBX_F_MPI_MON_DEVMN_HZXM_ReadModifyReply(d, len, &result);
        break;
    case 4: {
        unsigned char param[TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE];
        if (TBX_F_MPI_MON_CLT_ReadNtsDevParamReply(d, len, "DEV1", param) == 1) {
            Check(len >= TBX_D_MPI_MON_CLT_NTS_PARAM_SIZE &&
                  std::strcmp(reinterpret_cast<char*>(param), "DEV1") == 0);
        }
        break;
    }
    default: {
        int a = 0;
        int b = 0;
        char text[128];
        char text2[32];
        if (TBX_F_MPI_MON_CLT_ReadDevEmpowerReply(d, len, &a, text, &b, text2) == 1) {
            Check(len >= TBX_D_MPI_MON_CLT_EMPOWER_SIZE && strnlen(text, sizeof text) < sizeof text &&
                  strnlen(text2, sizeof text2) < sizeof text2);
        }
        break;
    }
    }
    return 0;
}
