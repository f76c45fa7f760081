// The alarm-log reply readers on untrusted bytes: byte 0 picks the list form (bit 0: the
// intercom form), the rest is the reply. An accepted reply is exactly its fixed part plus
// count records and yields count items; a refused one yields none.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_List.h"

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
    if (size < 1) {
        return 0;
    }
    const bool village = (data[0] & 1) != 0;
    // A private copy of exactly the reply, so a read past it is caught.
    std::vector<unsigned char> reply(data + 1, data + size);
    void* list = TBX_F_TOOLS_LIST_CreateList();
    const int len = static_cast<int>(reply.size());
    const int ok = village ? TBX_F_MPI_MON_CLT_PR_ReadAlarmVillageReply(list, reply.data(), len)
                           : TBX_F_MPI_MON_CLT_PR_ReadAlarmRecordReply(list, reply.data(), len);
    const uint64_t head = village ? TBX_D_MPI_MON_ALARM_VILLAGE_HEAD : TBX_D_MPI_MON_ALARM_RECORD_HEAD;
    const uint64_t item = village ? TBX_D_MPI_MON_ALARM_VILLAGE_SIZE : TBX_D_MPI_MON_ALARM_RECORD_SIZE;
    if (ok == 1) {
        Check(static_cast<uint64_t>(len) >= head && (static_cast<uint64_t>(len) - head) % item == 0);
        const uint64_t count = (static_cast<uint64_t>(len) - head) / item;
        Check(static_cast<uint64_t>(TBX_F_TOOLS_LIST_QueryNodeNum(list)) == count);
        TBX_F_TOOLS_LIST_MoveFirst(list);
        while (void* block = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
            const auto* rec = static_cast<const _TBX_S_MPI_MON_ALARM_RECORD*>(block);
            Check(memchr(rec->sAlarmRecordId, 0, sizeof rec->sAlarmRecordId) != nullptr);
            Check(memchr(rec->sDevShowName, 0, sizeof rec->sDevShowName) != nullptr);
            Check(memchr(rec->sAlarmInfo, 0, sizeof rec->sAlarmInfo) != nullptr);
        }
    } else {
        // The length is checked before any record is taken.
        Check(TBX_F_TOOLS_LIST_QueryNodeNum(list) == 0);
    }
    TBX_F_TOOLS_LIST_ReleaseList(list);
    return 0;
}
