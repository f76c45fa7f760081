// What the benchmarks that feed a media frame list share: the consumer's side of the list.
#pragma once

#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace framelistbench {

// Takes n frames off the list (each wait 20 ms at most, again until one comes), reads each
// frame's last byte and frees the frame, as a consumer of the list does.
inline void TakeFrames(void* list, int n) {
    int taken = 0;
    while (taken < n) {
        _TBX_S_MON_MEDIA_FRAME_HEAD* head = TBX_F_VPI_TOOLS_MFL_GetFrameData(list, 20);
        if (head == nullptr) {
            continue;
        }
        auto* f = reinterpret_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(head);
        benchmark::DoNotOptimize(f->pData[f->iDataLen - 1]);
        free(f->pData);
        free(f);
        ++taken;
    }
}

} // namespace framelistbench
