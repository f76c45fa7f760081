// The answer of an HZXM record search built from an untrusted file-list reply: the first input
// byte picks the search order (ORDER_QUERY_RECFILE, ORDER_NSP_QUERY_FILE, the range query, or
// a list record handed over as raw bytes); the rest is the reply's JSON text (or the record).
// An answer holds the order in front and as many whole entries as its count says, each name
// terminated within its field and read back as a recording name.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_PVM_DP_HZXM_RecFile.h"
#include "TBX_PVM_OrderMsg.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<unsigned char> Order(int code) {
    const int len = code == ORDER_QUERY_RECFILE ? 60 : 92;
    std::vector<unsigned char> o(static_cast<size_t>(len), 0x5A);
    const uint32_t words[6] = {static_cast<uint32_t>(code),    0, 0x80000001u, 2060, 0,
                               static_cast<uint32_t>(len - 24)};
    for (int i = 0; i < 6; ++i) {
        for (int b = 0; b < 4; ++b) {
            o[static_cast<size_t>(4 * i + b)] = static_cast<unsigned char>(words[i] >> (8 * b));
        }
    }
    return o;
}

void CheckAnswer(const std::vector<unsigned char>& order, const std::vector<unsigned char>& a, int code,
                 size_t maxFiles) {
    const bool nsp = code != ORDER_QUERY_RECFILE;
    const size_t head = nsp ? 92 : 60;
    const size_t entry = nsp ? 224 : 172;
    Check(a.size() >= head && (a.size() - head) % entry == 0);
    Check(memcmp(a.data(), order.data(), 4) == 0 && memcmp(a.data() + 8, order.data() + 8, 8) == 0);
    Check(Le32(a.data() + 4) == 1 && Le32(a.data() + 16) == 0 && Le32(a.data() + 20) == a.size() - 24);
    const size_t n = (a.size() - head) / entry;
    Check(Le32(a.data() + head - 4) == n && n <= maxFiles);
    for (size_t i = 0; i < n; ++i) {
        const char* name = reinterpret_cast<const char*>(a.data() + head + entry * i);
        Check(memchr(name, 0, 128) != nullptr);
        _TBX_S_PVM_DP_HZXM_REC_NAME parsed;
        Check(TBX_F_PVM_DP_HZXM_REC_ParseName(name, 128, &parsed) == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const int codes[3] = {ORDER_QUERY_RECFILE, ORDER_NSP_QUERY_FILE, ORDER_NSP_QUERY_FILE_RANGE};
    const int code = codes[data[0] % 3];
    const std::vector<unsigned char> order = Order(code);
    std::vector<unsigned char> answer;
    if (data[0] >= 0x80) {
        // A record as raw bytes, exactly as long as given.
        const std::vector<unsigned char> rec(data + 1, data + size);
        if (TBX_F_PVM_DP_HZXM_REC_BuildFileListAnswer(order.data(), static_cast<int>(order.size()),
                                                      rec.data(), static_cast<int>(rec.size()), 1, 0,
                                                      &answer) == 1) {
            CheckAnswer(order, answer, code, rec.size() / 180);
        }
        // Orders too short for their answer's head are refused.
        Check(TBX_F_PVM_DP_HZXM_REC_BuildFileListAnswer(order.data(), static_cast<int>(order.size()) - 1,
                                                        rec.data(), static_cast<int>(rec.size()), 1, 0,
                                                        &answer) == 0);
        return 0;
    }
    // A 1441 reply with the text as its body, parsed as the module gets it.
    std::vector<unsigned char> packet(20, 0);
    packet[0] = 0xFF;
    packet[1] = 1;
    packet[14] = 1441 & 0xFF;
    packet[15] = 1441 >> 8;
    const uint32_t len = static_cast<uint32_t>(size - 1);
    for (int b = 0; b < 4; ++b) {
        packet[static_cast<size_t>(16 + b)] = static_cast<unsigned char>(len >> (8 * b));
    }
    packet.insert(packet.end(), data + 1, data + size);
    unsigned char* out = nullptr;
    int cap = 0;
    int outLen = 0;
    if (TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &out, &cap,
                                                 &outLen) == 1 &&
        outLen >= 20) {
        // The record's length word is what follows the head, and the record holds as many whole
        // entries as its count says (files whose names do not fit their field are left out).
        Check(Le32(out + 16) == static_cast<uint32_t>(outLen - 20) && outLen >= 20 + 72 &&
              static_cast<uint32_t>(outLen - 20 - 72) == 180 * Le32(out + 20 + 68));
        const std::vector<unsigned char> rec(out + 20, out + outLen);
        if (TBX_F_PVM_DP_HZXM_REC_BuildFileListAnswer(order.data(), static_cast<int>(order.size()),
                                                      rec.data(), static_cast<int>(rec.size()), 3, 1,
                                                      &answer) == 1) {
            CheckAnswer(order, answer, code, rec.size() / 180);
        }
    }
    TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf(out);
    return 0;
}
