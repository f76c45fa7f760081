// An HZXM connection's receive path on untrusted bytes: the input arrives in pieces (the
// first byte sets their size) and after each piece packets are taken until the parser needs
// more. Every call takes bytes or needs more, every output packet keeps the layout the
// module relies on, and nothing is left behind that a later call could not take.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsRawId(uint16_t id) {
    return id == 1412 || id == 1422 || id == 1423 || id == 1426 || id == 1433 || id == 1577 || id == 1579;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size < 1 || size > (1u << 22)) {
        return 0;
    }
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 16;
    std::vector<unsigned char> buf(size);
    int len = 0;
    unsigned char* out = nullptr;
    int cap = 0;
    int outLen = 0;
    unsigned char* raw = nullptr;
    int rawCap = 0;
    int rawLen = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        memcpy(buf.data() + len, data + at, n);
        len += static_cast<int>(n);
        const int held = len; // every call that goes on takes at least one byte
        for (int calls = 0; len > 0; ++calls) {
            Check(calls <= held);
            const int before = len;
            const int r = TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacketEx(buf.data(), &len, &out, &cap, &outLen,
                                                                      &raw, &rawCap, &rawLen);
            Check(len >= 0 && len <= before);
            if (r != 1) {
                break;
            }
            Check(len < before);
            Check(rawLen >= 20 && rawLen <= before - len && raw[0] == 0xFF);
            const uint16_t id = static_cast<uint16_t>(raw[14] | (raw[15] << 8));
            Check(static_cast<int64_t>(Le32(raw + 16)) + 20 == rawLen);
            if (outLen == 0) {
                Check(id == 1445);
                continue;
            }
            Check(outLen >= 20 && memcmp(out, raw, 16) == 0);
            if (IsRawId(id)) {
                Check(outLen == rawLen && memcmp(out, raw, static_cast<size_t>(rawLen)) == 0);
            } else {
                Check(static_cast<int64_t>(Le32(out + 16)) + 20 == outLen);
            }
        }
    }
    // What stays is either nothing or something the resynchronisation may still judge.
    int rest = len;
    TBX_F_PVM_DP_HZXM_PPR_GetErrorNextFullPacket(buf.data(), &rest);
    Check(rest <= len);
    free(out);
    free(raw);
    return 0;
}
