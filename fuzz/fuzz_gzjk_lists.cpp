// GZJK list answers on untrusted bytes: the input is one cut packet (head and body) read as an
// access-point list and as a record-list part. Every entry read stays inside the packet and
// inside the body its head declares; texts come back NUL-terminated within their fields.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_GZJK_Packets.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size > (1u << 20)) {
        return 0;
    }
    // An exact copy, so that a read past the packet is seen.
    std::vector<unsigned char> p(data, data + size);
    const int n = static_cast<int>(size);
    const int aps = TBX_F_PVM_DP_GZJK_ApCount(p.data(), n);
    Check(aps == 0 || 36 + 4 + 36 * static_cast<int64_t>(aps) <= n);
    for (int i = 0; i <= aps; ++i) {
        _TBX_S_PVM_DP_GZJK_WIFI_AP ap;
        Check(TBX_F_PVM_DP_GZJK_ReadAp(p.data(), n, i, &ap) == (i < aps ? 1 : 0));
        Check(strlen(ap.szSsid) <= TBX_D_PVM_DP_GZJK_WIFI_TEXT_SIZE);
    }
    int final = 0;
    int names = 0;
    if (TBX_F_PVM_DP_GZJK_ReadRecordPart(p.data(), n, &final, &names) == 1) {
        Check(names == 0 || 36 + 12 + 24 * static_cast<int64_t>(names) <= n);
        for (int i = 0; i <= names; ++i) {
            char name[TBX_D_PVM_DP_GZJK_REC_NAME_LEN + 1];
            const int ok = TBX_F_PVM_DP_GZJK_ReadRecordName(p.data(), n, i, name);
            Check(ok == (i < names ? 1 : 0));
            if (ok == 1) {
                Check(strlen(name) <= TBX_D_PVM_DP_GZJK_REC_NAME_LEN);
            }
        }
    }
    int result = 0;
    int format = 0;
    TBX_F_PVM_DP_GZJK_ReadResult16(p.data(), n, &result);
    if (TBX_F_PVM_DP_GZJK_ReadLoginAnswer(p.data(), n, &result, &format) == 1) {
        Check(format >= 0 && format <= 2);
    }
    return 0;
}
