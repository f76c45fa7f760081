// Taking a received common packet from untrusted bytes: checks, decoding in place and the
// head read. Accepted packets keep their promises (total and body within what arrived, no
// coding mark left) and a second pass changes nothing.
#include "TBX_MON_COM_PACKET_SetHead.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT_MAX) {
        return 0;
    }
    const int len = static_cast<int>(size);
    unsigned char* p = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    if (size > 0) {
        memcpy(p, data, size);
    }
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(p, len, &outer, &head) == 1) {
        if (outer.dwMagic != TBX_D_MON_COM_PACKET_MAGIC || outer.dwTotalLen < 40 ||
            outer.dwTotalLen > static_cast<uint32_t>(len) || head.dwBodyLen > outer.dwTotalLen - 40 ||
            TBX_F_MON_COM_PACKET_IsCoded(outer.wFlags) != 0) {
            abort();
        }
        // The bytes after the total are never touched.
        if (memcmp(p + outer.dwTotalLen, data + outer.dwTotalLen, size - outer.dwTotalLen) != 0) {
            abort();
        }
        std::vector<unsigned char> once(p, p + size);
        if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(p, len, nullptr, nullptr) != 1 ||
            memcmp(once.data(), p, size) != 0) {
            abort();
        }
    }
    free(p);
    return 0;
}
