// Both stream splitters of the device paths over outside bytes: the first input byte picks the
// path (bit 0) and how the rest arrives (bits 1-7: chunk size). The splitter must only hand
// out whole packets inside the buffer, of a length from 40 to its limit, starting with the
// packet mark; the buffer must always shrink or wait.
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_NXTP_P2pWire.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int mode = (data[0] & 1) ? TBX_D_NXTP_SPLIT_MODE_RELAY_TCP : TBX_D_NXTP_SPLIT_MODE_RB_UDP;
    const size_t chunk = 1 + (data[0] >> 1) * 8;
    std::vector<unsigned char> buf;
    size_t pos = 1;
    while (pos < size) {
        const size_t n = size - pos < chunk ? size - pos : chunk;
        buf.insert(buf.end(), data + pos, data + pos + n);
        pos += n;
        for (;;) {
            size_t skip = 0;
            size_t len = 0;
            const int r = TBX_F_NXTP_STCP_SplitNext(mode, buf.data(), buf.size(), &skip, &len);
            if (r == TBX_D_NXTP_SPLIT_ERROR) {
                return 0; // the link or port is dropped
            }
            if (skip > buf.size()) {
                abort();
            }
            if (r == TBX_D_NXTP_SPLIT_NEED_MORE) {
                if (mode == TBX_D_NXTP_SPLIT_MODE_RELAY_TCP && skip != 0) {
                    abort();
                }
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(skip));
                break;
            }
            if (len < TBX_D_MON_COM_PACKET_HEAD_LEN || skip + len > buf.size() ||
                len > TBX_D_NXTP_STCP_RELAY_MAX_PACKET_LEN ||
                tbxbo::Get32(buf.data() + skip) != TBX_D_MON_COM_PACKET_MAGIC ||
                tbxbo::Get32(buf.data() + skip + 4) != len) {
                abort();
            }
            std::vector<unsigned char> packet(buf.begin() + static_cast<long>(skip),
                                              buf.begin() + static_cast<long>(skip + len));
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(skip + len));
        }
    }
    return 0;
}
