// BJHB receive path on untrusted bytes: the input arrives in pieces (the first byte sets their
// size) and after each piece packets are cut until the cutter needs more. Every cut packet is
// whole by its own head; media packets go through the frame extractor, command packets through
// the reply readers and the alarm flag scan. Nothing may read or write outside what it was given.
#include "TBX_PVM_DP_BJHB_Packets.h"
#include "TBX_SYS_ByteOrder.h"
#include "packet_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Extract(const unsigned char* p, int n) {
    // An exact copy, so that a read past the packet is seen.
    std::vector<unsigned char> buf(p, p + n);
    int len = n;
    unsigned char* data = nullptr;
    int cap = 0;
    for (;;) {
        const int before = len;
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        int dataLen = -1;
        bool broken = false;
        const int ok =
            TBX_F_PVM_DP_BJHB_SP_GetFrameData(buf.data(), &len, &head, &data, &cap, &dataLen, &broken);
        Check(len >= 0 && len <= before);
        if (ok == 0) {
            Check(dataLen == 0);
            break;
        }
        Check(len < before && dataLen >= 0 && dataLen < before && dataLen < cap);
        Check(head.iMediaType == 0 || head.iMediaType == 1);
        Check(head.dwTimestamp == 0);
    }
    TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(data);
}

void ReadReplies(const unsigned char* p, int n) {
    std::vector<unsigned char> buf(p, p + n);
    int status = 0;
    unsigned char challenge = 0;
    TBX_F_PVM_DP_BJHB_ReadChallengeReply(buf.data(), n, &status, &challenge);
    int channel = 0;
    int32_t mainRate = 0;
    int32_t subRate = 0;
    TBX_F_PVM_DP_BJHB_ReadStreamInfoReply(buf.data(), n, &channel, &status, &mainRate, &subRate);
    int lastLen = 0;
    const int blocks = TBX_F_PVM_DP_BJHB_KeepAliveFlagBlocks(buf.data(), n, &lastLen);
    Check(blocks >= 0 && blocks <= TBX_D_PVM_DP_BJHB_FLAG_BLOCKS);
    if (blocks > 0) {
        Check(16 + (blocks - 1) * TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN + lastLen <= n);
    }
    int type = -1;
    int flagChannel = -1;
    const int found = TBX_F_PVM_DP_BJHB_ScanAlarmFlags(buf.data(), n, &type, &flagChannel);
    Check((found == 1) == (type != 0) && type >= 0 && type <= 5);
    Check(flagChannel >= 0 && flagChannel < TBX_D_PVM_DP_BJHB_FLAG_BLOCK_LEN);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return packetfuzz::CutInPieces(
        data, size, TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket, TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf,
        [&](const unsigned char* out, int outLen, int /* cap */, int before, int len) {
            Check(outLen >= 12 && outLen <= before - len && outLen < TBX_D_PVM_DP_BJHB_MAX_PACKET_LEN);
            int64_t total = 0;
            Check(TBX_F_PVM_DP_BJHB_PacketTotalLen(out, outLen, &total) == 1 && total == outLen);
            if (tbxbo::Get32(out) == TBX_D_PVM_DP_BJHB_MAGIC) {
                ReadReplies(out, outLen);
            } else {
                Extract(out, outLen);
            }
        });
}
