// SRSP configuration-style answers and the answers that fill their order in place: the
// first input bytes pick the kind and the saved order's length, the rest is the answer. A
// reply carries exactly the bytes the answer has past its layout (a type-6 answer exactly
// 1724, else refused), and nothing is read past the answer or written past the order.
#include "TBX_PVM_DP_SRSP_Answers.h"
#include "TBX_PVM_OrderMsg.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 20)) {
        return 0;
    }
    const int pick = data[0] % 9;
    const int orderLen = 28 + data[1] * 4;
    std::vector<unsigned char> order(static_cast<size_t>(orderLen), 0x33);
    std::vector<unsigned char> packet(data + 2, data + size);
    const int len = static_cast<int>(packet.size());
    std::vector<unsigned char> reply;
    // Kinds of new reply: copied head, answer offset, count offset, fixed length.
    struct Kind {
        int copy, answerOff, countOff, fixed;
    };
    static const Kind kKinds[] = {
        {32, 32, 32, 0}, {32, 32, 32, 1724}, {36, 36, 36, 0}, {28, 28, 28, 0}, {36, 28, 32, 0}};
    if (pick < 5) {
        const Kind& k = kKinds[pick];
        if (TBX_F_PVM_DP_SRSP_BuildDataReply(order.data(), orderLen, k.copy, 0, packet.data(), len,
                                             k.answerOff, k.countOff, -1, k.fixed, &reply) == 1) {
            const int64_t n = k.fixed > 0 ? k.fixed : static_cast<int64_t>(len) - k.answerOff;
            Check(len >= k.answerOff + (k.fixed > 0 ? k.fixed : 0));
            Check(reply.size() == static_cast<size_t>(k.countOff + 4 + n));
            Check(TBX_F_PVM_MSG_GetU32(reply.data() + k.countOff) == static_cast<uint32_t>(n));
        }
        return 0;
    }
    // In place: the order has the length its answer needs.
    std::vector<unsigned char> filled(804, 0);
    switch (pick) {
    case 5:
        if (TBX_F_PVM_DP_SRSP_FillUserPop(filled.data(), packet.data(), len) == 1) {
            Check(TBX_F_PVM_MSG_GetU32(filled.data() + 64) <= 64);
        }
        break;
    case 6:
        TBX_F_PVM_DP_SRSP_FillVerInfo(filled.data(), packet.data(), len);
        break;
    case 7:
        TBX_F_PVM_DP_SRSP_FillWord(filled.data(), 36, packet.data(), len, 32);
        break;
    default:
        TBX_F_PVM_DP_SRSP_FillSnapshot(filled.data(), packet.data(), len);
        break;
    }
    return 0;
}
