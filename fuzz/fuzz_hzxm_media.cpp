// The HZXM media stream parser on untrusted bytes, fed in pieces (the first byte sets their
// size; the second chooses whether the download's resynchronisation runs first). Every call
// takes bytes or needs more, a cut frame's payload has the length its head announced, and
// the heads carry only the kinds of the frame table.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_StreamParser.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size < 2 || size > (1u << 22)) {
        return 0;
    }
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 8;
    const bool resyncFirst = (data[1] & 1) != 0;
    std::vector<unsigned char> buf(size);
    int len = 0;
    _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE state{};
    unsigned char* payload = nullptr;
    int cap = 0;
    int payloadLen = 0;
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        std::vector<unsigned char> arrived(data + at, data + at + n);
        memcpy(buf.data() + len, arrived.data(), n);
        len += static_cast<int>(n);
        if (resyncFirst) {
            const int before = len;
            const int found = TBX_F_PVM_DP_HZXM_SP_QueryErrorNextFrameData(buf.data(), &len);
            Check(len <= before && (found == 0 || (len >= 8 && buf[0] == 0 && buf[1] == 0 && buf[2] == 1)));
        }
        const int held = len; // every call that goes on takes at least one byte
        for (int calls = 0; len > 0; ++calls) {
            Check(calls <= held);
            const int before = len;
            std::vector<unsigned char> front(buf.begin(), buf.begin() + (len < 16 ? len : 16));
            _TBX_S_MON_MEDIA_FRAME_HEAD head{};
            unsigned int error = 7;
            const int r = TBX_F_PVM_DP_HZXM_SP_GetFrameData(buf.data(), &len, &head, &payload, &cap,
                                                            &payloadLen, &error, &state);
            Check(error == 0 || error == 1);
            if (r == 1) {
                Check(error == 0);
                const int taken = before - len;
                Check(front[0] == 0 && front[1] == 0 && front[2] == 1);
                const int headSize = (front[3] == 0xFA || front[3] == 0xFD) ? 8 : 16;
                Check(taken == headSize + payloadLen);
                Check(head.iMediaType == 0 || head.iMediaType == 1 || head.iMediaType == 2 ||
                      head.iMediaType == 99);
                continue;
            }
            if (error == 1) {
                Check(len < before);
                continue;
            }
            Check(len == before);
            break;
        }
    }
    free(payload);
    return 0;
}
