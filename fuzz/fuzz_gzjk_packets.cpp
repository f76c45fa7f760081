// GZJK receive path on untrusted bytes: the input arrives in pieces (the first byte sets their
// size) and after each piece packets are cut until the cutter needs more. Every cut packet holds
// its whole head; a "JK_V" packet is whole by its head, a "JK_O" one is its head and the body
// bytes read for its opcode. Nothing may read or write outside what it was given.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_GZJK_Packets.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

#define Check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #ok);                                         \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

// Decodes device audio from an exact copy, so that a read past the packet is seen.
void ReadMedia(const unsigned char* p, int n) {
    std::vector<unsigned char> body(p + TBX_D_PVM_DP_GZJK_HEAD_LEN, p + n);
    std::vector<unsigned char> pcm(2 * body.size() + 1);
    if (!body.empty()) {
        Check(G711_Decode(pcm.data(), body.data(), static_cast<int>(body.size())) ==
              2 * static_cast<int>(body.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size < 1 || size > (1u << 22)) {
        return 0;
    }
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 16;
    std::vector<unsigned char> buf;
    int len = 0;
    unsigned char* out = nullptr;
    int cap = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        buf.resize(static_cast<size_t>(len));
        buf.insert(buf.end(), data + at, data + at + n);
        len = static_cast<int>(buf.size());
        for (;;) {
            const int before = len;
            int outLen = -1;
            if (TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket(buf.data(), &len, &out, &cap, &outLen) == 0) {
                Check(outLen == 0 && len >= 0 && len <= before);
                break;
            }
            Check(len < before && outLen >= TBX_D_PVM_DP_GZJK_HEAD_LEN && outLen <= cap);
            _TBX_S_GZJK_PROTOCOL_HEAD head;
            Check(TBX_F_PVM_DP_GZJK_ReadHead(out, outLen, &head) == 1);
            if (head.dwMagic == TBX_D_PVM_DP_GZJK_MAGIC_V) {
                Check(static_cast<int64_t>(head.dwBodyLen) + TBX_D_PVM_DP_GZJK_HEAD_LEN == outLen);
                Check(outLen <= before - len);
                ReadMedia(out, outLen);
            } else {
                Check(outLen <= TBX_D_PVM_DP_GZJK_HEAD_LEN + 28 || outLen <= before - len);
            }
        }
    }
    TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(out);
    return 0;
}
