// SZQH receive path on untrusted bytes: the input arrives in pieces (the first byte sets their
// size) and after each piece packets are cut until the cutter needs more. Every packet is
// whole by its own head; media packets go through the record parser, "PACK" pieces through
// the reassembly and then the parser, and every packet's body is edited as a configuration
// body for each channel 0-31. Nothing may read or write outside what it was given.
#include "TBX_PVM_DP_SZQH_Packets.h"
#include "TBX_SYS_ByteOrder.h"
#include "packet_fuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Media {
    _TBX_S_PVM_DP_SZQH_MEDIA_STATE state;
    std::vector<unsigned char> stream;
    int len = 0;
    unsigned char* data = nullptr;
    int cap = 0;
    ~Media() { TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf(data); }

    void Feed(const unsigned char* p, int n) {
        if (n <= 8) {
            return;
        }
        stream.resize(static_cast<size_t>(len));
        stream.insert(stream.end(), p + 8, p + n);
        len = static_cast<int>(stream.size());
        for (;;) {
            const int before = len;
            _TBX_S_MON_MEDIA_FRAME_HEAD head{};
            int dataLen = -1;
            bool broken = false;
            const int ok = TBX_F_PVM_DP_SZQH_SP_GetFrameData(&state, stream.data(), &len, &head, &data, &cap,
                                                             &dataLen, &broken);
            Check(len >= 0 && len <= before);
            if (ok == 0) {
                Check(dataLen == 0);
                return;
            }
            Check(len < before && dataLen > 0 && dataLen < before && dataLen < cap);
            Check(head.iMediaType == 0 || head.iMediaType == 1);
        }
    }
};

void EditBody(const unsigned char* p, int n) {
    if (n <= 24) {
        return;
    }
    const std::vector<unsigned char> body(p + 24, p + n);
    std::vector<unsigned char> work = body;
    for (int c = -1; c <= 32; ++c) {
        Check(TBX_F_PVM_SZQH_Cfi_RecvAlarm(c, work.data(), static_cast<int>(work.size())) == 1);
    }
    // The head and item fields before offset 20 are never edited.
    Check(memcmp(work.data(), body.data(), body.size() < 20 ? body.size() : 20) == 0);
    const int ok = TBX_F_PVM_SZQH_Cfi_ChangePWD(work.data(), static_cast<int>(work.size()), "new-pass");
    Check(ok == (work.size() >= 152 ? 1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Media media;
    _TBX_S_PVM_DP_SZQH_PACK_STATE pack;
    std::vector<unsigned char> whole;
    return packetfuzz::CutInPieces(
        data, size, TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket, TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf,
        [&](const unsigned char* out, int outLen, int /* cap */, int before, int len) {
            Check(outLen >= 8 && outLen <= before - len && len >= 0);
            if (memcmp(out, "head", 4) == 0) {
                Check(outLen == TBX_D_PVM_DP_SZQH_PRETEST_LEN);
                return;
            }
            Check(tbxbo::Get32(out) == TBX_D_PVM_DP_SZQH_MAGIC);
            Check(static_cast<int64_t>(tbxbo::Get32(out + 4)) + 8 == outLen);
            if (outLen < 12) {
                return;
            }
            const uint32_t code = tbxbo::Get32(out + 8);
            if (code == TBX_D_PVM_DP_SZQH_MSG_MEDIA) {
                media.Feed(out, outLen);
            } else if (code == TBX_D_PVM_DP_SZQH_PACK_MAGIC) {
                if (TBX_F_PVM_DP_SZQH_PACK_AddPiece(&pack, out, outLen, whole) == 1) {
                    Check(whole.size() >= 8 && whole.size() < TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN);
                    Check(tbxbo::Get32(whole.data() + 4) + 8 == whole.size());
                    media.Feed(whole.data(), static_cast<int>(whole.size()));
                }
                Check(pack.vBuf.size() < TBX_D_PVM_DP_SZQH_MAX_PACKET_LEN);
            } else {
                EditBody(out, outLen);
            }
        });
}
