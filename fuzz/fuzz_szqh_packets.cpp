// SZQH receive path on untrusted bytes: the input arrives in pieces (the first byte sets their
// size) and after each piece packets are cut until the cutter needs more. Every packet is
// whole by its own head; media packets go through the record parser, "PACK" pieces through
// the reassembly and then the parser, and every packet's body is edited as a configuration
// body for each channel 0-31. Nothing may read or write outside what it was given.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SZQH_Packets.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#define Check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #ok);                                         \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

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
    Media media;
    _TBX_S_PVM_DP_SZQH_PACK_STATE pack;
    std::vector<unsigned char> whole;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        buf.resize(static_cast<size_t>(len));
        buf.insert(buf.end(), data + at, data + at + n);
        len = static_cast<int>(buf.size());
        for (;;) {
            const int before = len;
            int outLen = -1;
            if (TBX_F_PVM_DP_SZQH_PPR_ParserNextProPacket(buf.data(), &len, &out, &cap, &outLen) == 0) {
                Check(outLen == 0 && len >= 0 && len <= before);
                break;
            }
            Check(outLen >= 8 && outLen <= before - len && len >= 0);
            if (memcmp(out, "head", 4) == 0) {
                Check(outLen == TBX_D_PVM_DP_SZQH_PRETEST_LEN);
                continue;
            }
            Check(tbxbo::Get32(out) == TBX_D_PVM_DP_SZQH_MAGIC);
            Check(static_cast<int64_t>(tbxbo::Get32(out + 4)) + 8 == outLen);
            if (outLen < 12) {
                continue;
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
        }
    }
    TBX_F_PVM_DP_SZQH_PPR_ReleasePacketBuf(out);
    return 0;
}
