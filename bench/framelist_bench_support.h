// What the benchmarks that feed a media frame list share: the consumer's side of the list.
#pragma once

#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace framelistbench {

// Takes one frame off the list (waiting 20 ms at most), reads its last byte and frees it, as
// a consumer of the list does; false when none came.
inline bool TakeFrame(void* list) {
    _TBX_S_MON_MEDIA_FRAME_HEAD* head = TBX_F_VPI_TOOLS_MFL_GetFrameData(list, 20);
    if (head == nullptr) {
        return false;
    }
    auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(head);
    benchmark::DoNotOptimize(f->pData[f->iDataLen - 1]);
    free(f->pData);
    free(f);
    return true;
}

// Takes n frames off the list, waiting as long as it takes.
inline void TakeFrames(void* list, int n) {
    int taken = 0;
    while (taken < n) {
        if (TakeFrame(list)) {
            ++taken;
        }
    }
}

} // namespace framelistbench
