#include "TBX_MPI_MON_DevAddRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>

namespace {

constexpr int kLongNameSize = 128;

struct AddDirReply {
    bool bShort = false;
    uint32_t dwNodeId = 0;
};

int ReadAddDir(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<AddDirReply*>(in_pUser);
    if (TBX_F_MPI_MON_CLT_PR_ReadAddDirReply(in_pData, in_iLen, &out->dwNodeId) != 1) {
        out->bShort = true;
        return 0;
    }
    return 1;
}

int ReadNothing(void*, const unsigned char*, int) {
    return 1;
}

} // namespace

int TBX_F_MPI_MON_CLT_GetProVendorList(int* out_piCount, _TBX_S_MPI_MON_PRO_VENDOR* out_pList) {
    static const _TBX_S_MPI_MON_PRO_VENDOR kVendors[TBX_D_MPI_MON_PRO_VENDOR_COUNT] = {
        {1004, "OWSP"}, {1009, "SRSP"}, {2020, "大华"}, {2050, "汉邦"},
        {2060, "雄迈"}, {2150, "安联"}, {2160, "佳可"}, {2170, "qihan"},
    };
    if (out_piCount == nullptr || out_pList == nullptr) {
        return 0;
    }
    memcpy(out_pList, kVendors, sizeof kVendors);
    *out_piCount = TBX_D_MPI_MON_PRO_VENDOR_COUNT;
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadAddDirReply(const unsigned char* in_pData, int in_iLen,
                                         uint32_t* out_pdwNodeId) {
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    r.Skip(136);
    const uint32_t id = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    *out_pdwNodeId = id;
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         uint32_t in_dwParentNodeId, const char* in_pNodeName,
                                         _TBX_S_MPI_MON_DEV_NODE* out_pDevNode) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pNodeName, kLongNameSize, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pNodeName");
    }
    if (out_pDevNode == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_pDevNode");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    unsigned char body[140] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwParentNodeId);
    w.Text(in_pNodeName, kLongNameSize);
    AddDirReply reply;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_ADD_DIR_NODE, "添加目录结点",
                                          "Add catalog node", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadAddDir, &reply) != 1) {
        if (reply.bShort) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        }
        return 0;
    }
    memset(out_pDevNode, 0, sizeof *out_pDevNode);
    out_pDevNode->dwNodeId = reply.dwNodeId;
    out_pDevNode->dwParentNodeId = in_dwParentNodeId;
    out_pDevNode->iNodeType = 0;
    tbxbo::CopyText(out_pDevNode->sNodeName, sizeof out_pDevNode->sNodeName, in_pNodeName);
    if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(in_hMonClient, out_pDevNode) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_KPS_AddCatalogNode TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.",
            2);
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwNodeId,
                                         const char* in_pNodeName) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    if (in_dwNodeId == 0) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_dwNodeId");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pNodeName, kLongNameSize, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pNodeName");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    unsigned char body[136] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwNodeId);
    w.Text(in_pNodeName, kLongNameSize);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_MODIFY_NODE_NAME, "修改结点名称",
                                          "Modify node name", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadNothing, nullptr) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(in_hMonClient, in_dwNodeId, in_pNodeName) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_KPS_ModifyNodeName TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName fail.", 2);
    }
    return 1;
}
