// Reading the 40-byte common packet head from untrusted bytes: no read past what arrived,
// and every field read writes back to the same bytes.
#include "TBX_MON_COM_PACKET_SetHead.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int len = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    // An exact-size heap copy, so a read past the end is caught.
    unsigned char* p = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    if (size > 0) {
        memcpy(p, data, size);
    }
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    const int o = TBX_F_MON_COM_PACKET_ReadOuter(p, len, &outer);
    const int i = TBX_F_MON_COM_PACKET_ReadComHead(p, len, &head);
    const int w = TBX_F_MON_COM_PACKET_ReadHead(p, len, &outer, &head);
    if (o != (len >= 16) || i != (len >= 24) || w != (len >= 40)) {
        abort();
    }
    if (w == 1) {
        unsigned char again[40];
        TBX_F_MON_COM_PACKET_WriteHead(again, &outer, &head);
        if (memcmp(again, p, 40) != 0) {
            abort();
        }
    }
    free(p);
    return 0;
}
