// The client record's bus-event readers on untrusted messages, handed in as the bus's layer
// hands them and taken by the work thread's handlers (run here on the fuzzing thread): the
// query answer (0x101), the state notice (0x151) and the server notice (0x152). Byte 0
// picks the order code written over the message (or none), bit 7 of byte 1 makes the
// length fields agree with the message. Whatever comes, the lists keep their items, the
// query interval is 0 or at least 10 s, the configuration keeps its entry server and
// terminated texts, and every state event and push is well formed.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Queue.h"
#include "filestore_fuzz.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fsfuzz::Check;

_TBX_S_MPI_MON_CLIENT_DATA* g_client = nullptr;

_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM Param(const char* devId, int mode, const char* srid, const char* addr,
                                         uint16_t port, int channel) {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
    tbxbo::CopyText(p.sDevId, sizeof p.sDevId, devId);
    p.iConnMode = mode;
    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    Check(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 1009, srid, addr, port, "u", "", channel, 0) == 1);
    tbxbo::CopyText(p.sConnParam, sizeof p.sConnParam, conn);
    return p;
}

void CheckText(const char* p, size_t size) {
    Check(strnlen(p, size) < size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(fsfuzz::Host, nullptr);
    g_client = new _TBX_S_MPI_MON_CLIENT_DATA();
    Check(TBX_F_MPI_MON_CLT_PR_InitData(g_client) == 1);
    tbxbo::CopyText(g_client->sEntrySrvAddr, sizeof g_client->sEntrySrvAddr, "127.0.0.1");
    g_client->usEntrySrvPort = 18300;
    TBX_F_MPI_MON_CLT_PR_LoadConfig(g_client, 0);
    const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM params[] = {
        Param("cam-a", 2, "a", "", 0, 0),
        Param("cam-b", 2, "a", "", 0, 1),
        Param("ip-1", 0, "", "127.0.0.1", 9, 0),
    };
    Check(TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(g_client, 3, params) == 1);
    for (uint32_t id = 1; id <= 3; ++id) {
        _TBX_S_MPI_MON_DEV_NODE n{};
        n.dwNodeId = id;
        n.iNodeType = 2;
        tbxbo::CopyText(n.sDevId, sizeof n.sDevId, id == 1 ? "cam-a" : id == 2 ? "cam-b" : "ip-1");
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(g_client, &n);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    std::vector<unsigned char> msg(data + 2, data + size);
    static const int32_t kCodes[] = {0, 0x101, 0x151, 0x152};
    const int32_t code = kCodes[data[0] % 4];
    if (code != 0 && msg.size() >= 4) {
        tbxbo::Put32(msg.data(), static_cast<uint32_t>(code));
    }
    if ((data[1] & 0x80) != 0 && msg.size() >= 32) {
        tbxbo::Put32(msg.data() + 20, static_cast<uint32_t>(msg.size() - 24));
        if (code == 0x101) {
            tbxbo::Put32(msg.data() + 24, static_cast<uint32_t>((msg.size() - 32) / 36));
            msg.resize(32 + 36 * ((msg.size() - 32) / 36));
        }
    }
    TBX_F_MPI_MON_CLT_PR_NXTP_SYN_NotTransDataCallback(g_client, msg.data(), static_cast<int>(msg.size()));
    TBX_F_MPI_MON_CLT_PR_DoNxtpEventQueue(g_client);
    while (TBX_F_TOOLS_QUEUE_GetCount(g_client->hStateEventQueue) > 0) {
        TBX_F_MPI_MON_CLT_PR_DoStateEventQueue(g_client);
        Check(g_client->iRecvLen == TBX_D_MPI_MON_MNLD_STATE_EVENT_SIZE);
    }
    unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE];
    int len = sizeof item;
    while (TBX_F_TOOLS_QUEUE_GetData(g_client->hPushMsgQueue, item, &len, 0) == 1) {
        Check(len == TBX_D_MPI_MON_PUSH_MSG_SIZE && tbxbo::Get32(item) == 4 && tbxbo::Get32(item + 4) == 1);
        len = sizeof item;
    }
    const int32_t interval = g_client->iQueryDevStateInterval.load();
    Check(interval == 0 || interval >= 10);
    Check(g_client->iDevParamNum == 3 && g_client->iDevListNum == 3);
    const _TBX_S_MPI_MON_CLIENT_CFG_DATA& cfg = g_client->stCfg;
    Check(strcmp(cfg.sEntrySrvAddr, "127.0.0.1") == 0 && cfg.usEntrySrvPort == 18300);
    CheckText(cfg.sTransSrvAddr, sizeof cfg.sTransSrvAddr);
    CheckText(cfg.sAuthSrvAddr, sizeof cfg.sAuthSrvAddr);
    CheckText(cfg.sBusText, sizeof cfg.sBusText);
    fsfuzz::g_files.clear();
    return 0;
}
