// The transaction client's receive path on untrusted bytes: the stream arrives in pieces
// (the first input byte sets the piece size), whole packets are split off the backlog,
// decoded with the packet codec and classified. The split never loses or invents bytes,
// every packet taken is a head with the magic within the receive limit, and a broken
// stream stops it.
#include "TBX_SMP_COM_TRANS_PrWork.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const size_t len = size - 1;
    std::vector<unsigned char> backlog;
    std::vector<unsigned char> rebuilt;
    size_t fed = 0;
    while (fed < len) {
        const size_t n = len - fed < piece ? len - fed : piece;
        backlog.insert(backlog.end(), stream + fed, stream + fed + n);
        fed += n;
        std::vector<std::vector<unsigned char>> packets;
        const int rc = TBX_F_SMP_COM_TRANS_PR_SplitPackets(&backlog, &packets);
        for (auto& p : packets) {
            if (p.size() < 40 || p.size() > TBX_D_SMP_COM_TRANS_MAX_RECV_BACKLOG || p[0] != 0xFF ||
                p[1] != 0xFF || p[2] != 0xFF || p[3] != 0xFF) {
                abort();
            }
            rebuilt.insert(rebuilt.end(), p.begin(), p.end());
            const std::vector<unsigned char> raw = p;
            const int kind = TBX_F_SMP_COM_TRANS_PR_ClassifyPacket(&p);
            if (kind < TBX_D_SMP_COM_TRANS_PKT_BROKEN || kind > TBX_D_SMP_COM_TRANS_PKT_OTHER ||
                p.size() != raw.size() || memcmp(p.data(), raw.data(), 12) != 0) {
                abort();
            }
            if (kind == TBX_D_SMP_COM_TRANS_PKT_HEARTBEAT_REQUEST && (p[18] != 1 || p[19] != 0)) {
                abort();
            }
        }
        if (rc < 0) {
            if (!backlog.empty()) {
                abort();
            }
            return 0;
        }
        if (rc != TBX_D_SMP_COM_TRANS_TAKE_MORE) {
            abort();
        }
        // Nothing lost: what was split off plus what waits is exactly what arrived.
        if (rebuilt.size() + backlog.size() != fed ||
            (!rebuilt.empty() && memcmp(rebuilt.data(), stream, rebuilt.size()) != 0) ||
            (!backlog.empty() && memcmp(backlog.data(), stream + rebuilt.size(), backlog.size()) != 0)) {
            abort();
        }
    }
    return 0;
}
