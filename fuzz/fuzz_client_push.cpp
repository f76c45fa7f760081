// The push handlers on untrusted bytes, through the platform connection's callback: byte 0
// picks the pushed function (order, prompt, node in either form, deletion, rights) or one
// of the alarm item builders, byte 1 bit 0 makes the inner head announce one byte more than
// follows; the rest is the body. A few nodes stand in the tree first. Every queued item is
// one whole item, the tree keeps terminated texts and counts within their arrays, and the
// login's rights at most 64.
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_SYS_Thread.h"
#include "client_record_fuzz.h"

#include <cstdint>
#include <vector>

namespace {

using clientfuzz::Check;

clientfuzz::FuzzRecord* g_record = nullptr;

const uint32_t kFuncs[] = {TBX_D_MPI_MON_FUNC_PUSH_ORDER,
                           TBX_D_MPI_MON_FUNC_PUSH_PROMPT,
                           TBX_D_MPI_MON_FUNC_PUSH_DEVN_UPDATE_NODE,
                           TBX_D_MPI_MON_FUNC_PUSH_DEVN_DEL_NODE,
                           TBX_D_MPI_MON_FUNC_PUSH_UPDATE_GPOP,
                           TBX_D_MPI_MON_FUNC_PUSH_NKM_UPDATE_NODE};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_record = new clientfuzz::FuzzRecord();
    atexit([] { delete g_record; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_record == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 2) {
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* c = g_record->get();
    g_record->Reset();
    for (uint32_t id = 1; id <= 3; ++id) {
        _TBX_S_MPI_MON_DEV_NODE n{};
        n.dwNodeId = id;
        n.dwParentNodeId = id - 1;
        n.iNodeType = static_cast<int32_t>(id - 1);
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(c, &n);
    }
    const unsigned kind = data[0] % 10;
    const unsigned char* body = data + 2;
    const int len = static_cast<int>(size - 2);
    if (kind < 6) {
        std::vector<unsigned char> packet(TBX_D_MON_COM_PACKET_INNER_LEN + static_cast<size_t>(len));
        _TBX_S_SMP_COM_PACKET_HEAD head{};
        head.wVersion = TBX_D_MON_COM_PACKET_VERSION;
        head.dwFunctionId = kFuncs[kind];
        head.dwBodyLen = static_cast<uint32_t>(len) + ((data[1] & 1) != 0 ? 1 : 0);
        TBX_F_MON_COM_PACKET_WriteComHead(packet.data(), &head);
        if (len > 0) {
            memcpy(packet.data() + TBX_D_MON_COM_PACKET_INNER_LEN, body, static_cast<size_t>(len));
        }
        TBX_F_MPI_MON_TRANS_CALLBACK_RecvData(c, packet.data(), static_cast<int>(packet.size()));
    } else if (kind < 9) {
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(c, static_cast<int>(kind - 6), body, len);
    } else {
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE(c, body, len);
        TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ANNO_MSG(c, body, len);
    }
    clientfuzz::CheckDevList(c);
    clientfuzz::CheckParamList(c);
    TBX_F_THREAD_Mutex_Lock(c->hCfgMutex);
    Check(c->stPrOutParam.iPopNum >= 0 && c->stPrOutParam.iPopNum <= TBX_D_MPI_MON_POP_MAX);
    TBX_F_THREAD_Mutex_Unlock(c->hCfgMutex);
    return 0;
}
