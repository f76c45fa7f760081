// Bytes into the HZDH stream adapter in pieces the input chooses: the front end detects a
// format (or none), and every frame taken out must have a well formed head and a copy of
// exactly the bytes the adapter reports.
#include "TBX_PVM_DP_HZDH_StreamAdapter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void Check(bool ok) {
    if (!ok)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _TBX_S_PVM_DP_HZDH_SP_MEDIAPARSE_DATA* a = TBX_F_PVM_DP_HZDH_SP_CreateDhStreamParserModule();
    Check(a != nullptr);
    unsigned char* buf = nullptr;
    int cap = 0, len = 0;
    size_t at = 0;
    while (at < size) {
        // Two bytes give the piece's length; each piece is a heap block of its own.
        size_t piece = at + 2 <= size ? (data[at] | (data[at + 1] << 8)) % 70000 + 1 : 1;
        at += at + 2 <= size ? 2 : 0;
        piece = piece < size - at ? piece : size - at;
        if (piece == 0)
            break;
        std::vector<unsigned char> in(data + at, data + at + piece);
        at += piece;
        TBX_F_PVM_DP_HZDH_SP_AddMediaData(a, in.data(), static_cast<int>(in.size()));
        for (int n = 0; n < 100000; ++n) {
            _TBX_S_MON_MEDIA_FRAME_HEAD head{};
            const int r = TBX_F_PVM_DP_HZDH_SP_GetFrameData(a, &head, &buf, &cap, &len);
            if (r == TBX_D_PVM_DP_HZDH_SP_NO_FRAME)
                break;
            if (r == TBX_D_PVM_DP_HZDH_SP_SKIPPED)
                continue;
            Check(len > 0 && len <= cap && buf != nullptr);
            Check(head.iMediaType == 0 || head.iMediaType == 1);
            Check(head.iMediaType != 0 || head.iVideoCodecId == 10);
            Check(head.iMediaType != 1 || head.iAudioCodecId != 0);
            volatile unsigned char sink = buf[len - 1]; // the whole copy is readable
            (void)sink;
        }
    }
    TBX_F_PVM_DP_HZDH_SP_ReleaseDataBuf(&buf, &cap, &len);
    TBX_F_PVM_DP_HZDH_SP_DestroyDhStreamParserModule(a);
    return 0;
}
