// Reading event records of the socket server from untrusted bytes: no read past what
// arrived, a data length always inside the record, terminated texts, and a head that
// writes back to the same fields.
#include "TBX_NETCOM_ServerBySelect.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int len = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    // An exact-size heap copy, so a read past the end is caught.
    unsigned char* p = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    if (size > 0) {
        memcpy(p, data, size);
    }
    _TBX_S_NETCOM_DATA_HEAD head;
    memset(&head, 0x5A, sizeof(head));
    const unsigned char* body = nullptr;
    const int ok = TBX_F_NETCOM_ReadDataHead(p, len, &head, &body);
    if (ok) {
        if (len < TBX_D_NETCOM_DATA_HEAD_LEN || head.iDataLen < 0 ||
            head.iDataLen > len - TBX_D_NETCOM_DATA_HEAD_LEN || body != p + TBX_D_NETCOM_DATA_HEAD_LEN ||
            strnlen(head.sPeerIpaddr, sizeof(head.sPeerIpaddr)) >= sizeof(head.sPeerIpaddr)) {
            abort();
        }
        unsigned char again[TBX_D_NETCOM_DATA_HEAD_LEN];
        if (!TBX_F_NETCOM_WriteDataHead(again, sizeof(again), &head)) {
            abort();
        }
        if (memcmp(again + 60, p + 60, 4) != 0) {
            abort();
        }
        memset(again + 60, 0, 4); // a head alone: no data behind it
        _TBX_S_NETCOM_DATA_HEAD back;
        if (!TBX_F_NETCOM_ReadDataHead(again, sizeof(again), &back, nullptr)) {
            abort();
        }
        if (back.iEventType != head.iEventType || back.usNetType != head.usNetType ||
            back.usLocalPort != head.usLocalPort || back.dwPortId != head.dwPortId ||
            strcmp(back.sPeerIpaddr, head.sPeerIpaddr) != 0 || back.usPeerPort != head.usPeerPort ||
            back.usReserved != 0 || back.dwSeqId != head.dwSeqId) {
            abort();
        }
        if (head.iEventType == TBX_D_NETCOM_EVENT_CONNECT_RESULT) {
            int32_t result = 0;
            // Text outputs of every size from none to larger than the field.
            const int sizes[] = {0, 1, 2, 5, 256, 300};
            for (int s : sizes) {
                char* text = static_cast<char*>(malloc(s > 0 ? static_cast<size_t>(s) : 1));
                int r =
                    TBX_F_NETCOM_ReadConnectResult(body, head.iDataLen, &result, s > 0 ? text : nullptr, s);
                if (r != (head.iDataLen >= TBX_D_NETCOM_CONNECT_RESULT_LEN)) {
                    abort();
                }
                if (r && s > 0 && strnlen(text, static_cast<size_t>(s)) >= static_cast<size_t>(s)) {
                    abort();
                }
                free(text);
            }
        }
    } else if (len >= TBX_D_NETCOM_DATA_HEAD_LEN) {
        // Refused only for a length that does not fit.
        int32_t dl =
            static_cast<int32_t>(static_cast<uint32_t>(p[60]) | (static_cast<uint32_t>(p[61]) << 8) |
                                 (static_cast<uint32_t>(p[62]) << 16) | (static_cast<uint32_t>(p[63]) << 24));
        if (dl >= 0 && dl <= len - TBX_D_NETCOM_DATA_HEAD_LEN) {
            abort();
        }
    }
    free(p);
    return 0;
}
