// ORDER_START_PLAY_RECFILE messages into the HZDH play range reader: an accepted order must
// give a range inside its file with a span above 0 and an amount no larger than the file's
// length, and a seek anywhere into it must stay inside that amount.
#include "TBX_PVM_DP_HZDH_Record.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> msg(data, data + size); // a block of its own for ASan
    _TBX_S_PVM_DP_HZDH_REC_FILE f{};
    _TBX_S_PVM_DP_HZDH_PLAY_RANGE r{};
    const int result =
        TBX_F_PVM_HZDH_BACK_ReadStartPlayOrder(msg.data(), static_cast<int>(msg.size()), &f, &r);
    if (result != 0) {
        if (result != 1001 && result != 2002)
            abort();
        return 0;
    }
    if (r.llFrom < f.llStart || r.llTo > f.llEnd || r.llTo <= r.llFrom || r.dwSpan == 0 ||
        r.dwSpan != static_cast<uint32_t>(r.llTo - r.llFrom) || r.dwAmountKb > f.dwLenKb)
        abort();
    for (int64_t s :
         {int64_t{0}, int64_t{4}, static_cast<int64_t>(r.dwSpan), static_cast<int64_t>(r.dwSpan) * 2}) {
        if (TBX_F_PVM_HZDH_BACK_SeekPosition(s, r.dwAmountKb, r.dwSpan) >
            (r.dwAmountKb > 0 ? r.dwAmountKb : 1))
            abort();
    }
    return 0;
}
