// Record-file names into the HZDH name parser: a name it accepts must hold what every later
// step divides by or indexes with (a channel 0-15, an end after the start, a length not 0),
// and must come back unchanged from the fields it read.
#include "TBX_PVM_DP_HZDH_Record.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The order's name field is 128 bytes, not always ending in NUL.
    std::vector<char> name(data, data + (size < 128 ? size : 128));
    _TBX_S_PVM_DP_HZDH_REC_FILE f{};
    if (TBX_F_PVM_HZDH_BACK_ParserBackFileName(name.data(), static_cast<int>(name.size()), &f) != 1)
        return 0;
    if (f.iChannel < 0 || f.iChannel > 15 || f.llStart <= 0 || f.llEnd <= f.llStart || f.dwLenKb == 0)
        abort();
    char again[TBX_D_PVM_DP_HZDH_REC_NAME_SIZE];
    _TBX_S_PVM_DP_HZDH_REC_FILE g{};
    if (TBX_F_PVM_HZDH_BACK_MakeBackFileName(f, again, sizeof again) > 0 &&
        (TBX_F_PVM_HZDH_BACK_ParserBackFileName(again, sizeof again, &g) != 1 || g.iChannel != f.iChannel ||
         g.llStart != f.llStart || g.llEnd != f.llEnd || g.dwLenKb != f.dwLenKb || g.byDrive != f.byDrive ||
         g.dwCluster != f.dwCluster || g.byRecType != f.byRecType))
        abort();
    return 0;
}
