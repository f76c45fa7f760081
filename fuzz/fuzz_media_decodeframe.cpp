// TQVIDEODECODE_DecodeFrame with each selector on arbitrary packets, then the conversion of
// whatever picture comes out. Input: one selector byte (0-6; 6 stands for every audio selector),
// then packets, each a 16-bit big-endian length and that many bytes (the last one may be short).
#include "TQVideoDecode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int selector = data[0] % 7;
    size_t at = 1;
    tag_L264Decode ctx{};
    std::vector<uint8_t> out;
    int packets = 0;
    while (at < size && packets < 64) {
        size_t len = size - at;
        if (len >= 2) {
            len = std::min<size_t>(static_cast<size_t>(data[at]) << 8 | data[at + 1], size - at - 2);
            at += 2;
        }
        // Each packet gets its own copy, so a read past its end is caught.
        const std::vector<uint8_t> packet(data + at, data + at + len);
        at += len;
        ++packets;
        const int r = TQVIDEODECODE_DecodeFrame(&ctx, packet.empty() ? nullptr : packet.data(),
                                                static_cast<int>(packet.size()), selector, 0);
        if (r != 1 || ctx.iFlag == 0) {
            continue;
        }
        // Pictures beyond 64 MiB are left unconverted to keep the fuzzer's memory bounded.
        if (ctx.iContextLen <= 0 || ctx.iContextLen > (64 << 20)) {
            continue;
        }
        out.assign(static_cast<size_t>(ctx.iContextLen), 0);
        TQVIDEODECOD_GetBuffer(&ctx, out.data());
        GetPictureWidth(&ctx);
        GetPictureHeight(&ctx);
        GetPictureNum(&ctx);
    }
    TQVIDEODECODE_Delete(&ctx);
    return 0;
}
