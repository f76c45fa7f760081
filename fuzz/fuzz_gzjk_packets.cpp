// GZJK receive path on untrusted bytes: the input arrives in pieces (the first byte sets their
// size) and after each piece packets are cut until the cutter needs more. Every cut packet holds
// its whole head; a "JK_V" packet is whole by its head, a "JK_O" one is its head and the body
// bytes read for its opcode. Nothing may read or write outside what it was given.
#include "TBX_PVM_DP_GZJK_Packets.h"
#include "TBX_SYS_ByteOrder.h"
#include "packet_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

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
    return packetfuzz::CutInPieces(
        data, size, TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket, TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf,
        [&](const unsigned char* out, int outLen, int cap, int before, int len) {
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
        });
}
