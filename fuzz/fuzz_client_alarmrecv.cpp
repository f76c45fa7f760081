// The alarm receiver's stream cutter on untrusted bytes: byte 0 bit 0 picks the state
// (logging in or logged in), byte 1 the size of the pieces the rest arrives in. Packets are
// the login answer, the five alarm pushes and heartbeats. The buffer length stays within
// its capacity, every queued item is one whole item and the state one of the five.
#include "TBX_MPI_MON_PrAlarmRecv.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool in_bCond) {
    if (!in_bCond) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    static _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA* w = [] {
        auto* p = new _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA();
        if (TBX_F_MPI_MON_PR_ARWD_InitWorkData(p) != 1) {
            abort();
        }
        return p;
    }();
    w->iState.store((data[0] & 1) != 0 ? TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN : TBX_D_MPI_MON_ARWD_STATE_LOGIN);
    w->iRecvLen = 0;
    const size_t piece = data[1] == 0 ? 4096 : data[1];
    size_t at = 2;
    while (at < size && w->iState.load() != TBX_D_MPI_MON_ARWD_STATE_IDLE) {
        size_t n = size - at < piece ? size - at : piece;
        if (n > static_cast<size_t>(w->iRecvBufCap - w->iRecvLen)) {
            n = static_cast<size_t>(w->iRecvBufCap - w->iRecvLen);
        }
        if (n == 0) {
            break;
        }
        memcpy(w->pRecvBuf + w->iRecvLen, data + at, n);
        w->iRecvLen += static_cast<int>(n);
        at += n;
        TBX_F_MPI_MON_PR_ARWD_DoHisRecvData(w);
        Check(w->iRecvLen >= 0 && w->iRecvLen <= w->iRecvBufCap);
        Check(w->iState.load() >= 0 && w->iState.load() <= 4);
    }
    unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE + 1];
    int len = sizeof item;
    while (TBX_F_TOOLS_QUEUE_GetData(w->hMsgQueue, item, &len, 0) == 1) {
        Check(len == TBX_D_MPI_MON_PUSH_MSG_SIZE);
        len = sizeof item;
    }
    TBX_F_MPI_MON_PR_ARWD_DisconnectServer(w);
    return 0;
}
