// GZJK media on untrusted bytes: the input is a run of records, each a 2-byte length and that many
// bytes taken as one cut "JK_V" packet (its head may claim anything). Video packets go through
// the frame assembly, audio ones through the decoder with and without gain. A frame that goes up
// has exactly its head's frame length; the assembly never holds 4 MiB or more.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_GZJK_Packets.h"
#include "TBX_SYS_ByteOrder.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size > (1u << 22)) {
        return 0;
    }
    _TBX_S_PVM_DP_GZJK_FRAME_ASM a;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = tbxbo::Get16(data + at) % (size - at - 1);
        at += 2;
        std::vector<unsigned char> p(data + at, data + at + n);
        at += n;
        _TBX_S_GZJK_PROTOCOL_HEAD head;
        if (TBX_F_PVM_DP_GZJK_ReadHead(p.data(), static_cast<int>(n), &head) == 0) {
            continue;
        }
        if (head.dwOpcode == TBX_D_PVM_DP_GZJK_V_AUDIO) {
            const int codes = static_cast<int>(n) - TBX_D_PVM_DP_GZJK_HEAD_LEN;
            std::vector<unsigned char> pcm(2 * static_cast<size_t>(codes) + 1);
            for (bool gain : {false, true}) {
                const int got = TBX_F_PVM_DP_GZJK_DecodeAudio(
                    pcm.data(), p.data() + TBX_D_PVM_DP_GZJK_HEAD_LEN, codes, gain);
                Check(got == (codes > 0 ? 2 * codes : 0));
            }
            continue;
        }
        int type = 0;
        if (TBX_F_PVM_DP_GZJK_AssembleVideo(&a, p.data(), static_cast<int>(n), (head.dwOpcode & 1) != 0,
                                            &type) == 1) {
            Check(static_cast<uint32_t>(a.iLen) == head.dwFrameTotal && (type == 1 || type == 2));
            a.iLen = 0;
        }
        Check(a.iLen >= 0 && a.iLen < TBX_D_PVM_DP_GZJK_MAX_FRAME_BUF && a.iLen <= a.iCap);
    }
    TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(a.pBuf);
    return 0;
}
