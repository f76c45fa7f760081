// The arming information reply reader on untrusted bytes: an accepted reply is at least
// its fixed size, its counts lie within the arrays, the entries past them stay zero and
// every text ends inside its field; a refused one leaves the output as it was.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_ArmRequ.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> reply(data, data + size);
    _TBX_S_MPI_MON_ARM_INFO info;
    memset(&info, 0x5A, sizeof info);
    const int ok = TBX_F_MPI_MON_CLT_PR_ReadArmInfoReply(&info, reply.data(), static_cast<int>(reply.size()));
    if (ok != 1) {
        Check(size < TBX_D_MPI_MON_ARM_INFO_SIZE);
        _TBX_S_MPI_MON_ARM_INFO untouched;
        memset(&untouched, 0x5A, sizeof untouched);
        Check(memcmp(&info, &untouched, sizeof info) == 0);
        return 0;
    }
    Check(size >= TBX_D_MPI_MON_ARM_INFO_SIZE);
    Check(info.iNotifyNum >= 0 && info.iNotifyNum <= TBX_D_MPI_MON_ARM_NOTIFY_MAX);
    Check(info.iActionNum >= 0 && info.iActionNum <= TBX_D_MPI_MON_ARM_ACTION_MAX);
    Check(memchr(info.sAlarmType, 0, sizeof info.sAlarmType) != nullptr);
    for (int i = 0; i < TBX_D_MPI_MON_ARM_NOTIFY_MAX; ++i) {
        Check(memchr(info.tNotify[i].sParam, 0, sizeof info.tNotify[i].sParam) != nullptr);
        if (i >= info.iNotifyNum) {
            Check(info.tNotify[i].dwType == 0 && info.tNotify[i].sParam[0] == 0);
        }
    }
    for (int i = info.iActionNum; i < TBX_D_MPI_MON_ARM_ACTION_MAX; ++i) {
        Check(info.tAction[i].iType == 0 && info.tAction[i].iPtzCruiseId == 0);
    }
    return 0;
}
