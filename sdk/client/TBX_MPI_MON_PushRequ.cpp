/*
 * Takes one pushed message off the client record's push queue, waiting at most a given time
 * measured on the record's own clock. The queue is watched in real waits of at most 10 ms, and the
 * clock is read again after each one, so a deadline on a stepped clock is still kept.
 */
#include "TBX_MPI_MON_PushRequ.h"

#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"
#include "TBX_TOOLS_Queue.h"

#include <algorithm>
#include <cstring>

static_assert(4 + TBX_D_MPI_MON_PUSH_MSG_DATA_SIZE == TBX_D_MPI_MON_PUSH_MSG_SIZE, "push item layout");

namespace {

// Longest real wait of one look at the queue, so that a stepped clock is noticed.
constexpr int kSliceMs = 10;

} // namespace

int TBX_F_MPI_MON_CLT_GetPushMsg(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, _TBX_S_MPI_MON_PUSH_MSG* out_pMsg,
                                 int in_iWaitMs) {
    const char* fn = "TBX_F_MPI_MON_CLT_GetPushMsg";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    if (out_pMsg == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "out_pMsg");
    }
    const _TBX_S_SYS_CLOCK* clock = &in_hMonClient->stClock;
    const int64_t end = TBX_F_SYS_CLOCK_NowMs(clock) + std::max(in_iWaitMs, 0);
    unsigned char buf[TBX_D_MPI_MON_PUSH_MSG_SIZE];
    for (;;) {
        const int64_t left = end - TBX_F_SYS_CLOCK_NowMs(clock);
        int len = sizeof buf;
        // Negative waits count as 0. For example, 25 ms left gives a 10 ms look and 3 ms gives 3;
        // once the deadline has passed the look is 0 ms, so a zero wait still checks the queue
        // once.
        const int slice = static_cast<int>(std::clamp<int64_t>(left, 0, kSliceMs));
        // An item counts only at exactly 4 + 1024 bytes: the type word, then the data. Any other
        // length is not returned, and the loop goes on.
        if (TBX_F_TOOLS_QUEUE_GetData(in_hMonClient->hPushMsgQueue, buf, &len, slice) == 1 &&
            len == TBX_D_MPI_MON_PUSH_MSG_SIZE) {
            out_pMsg->iType = tbxbo::Get32s(buf);
            memcpy(out_pMsg->byData, buf + 4, sizeof out_pMsg->byData);
            return 1;
        }
        if (TBX_F_SYS_CLOCK_NowMs(clock) >= end) {
            return 0;
        }
    }
}
