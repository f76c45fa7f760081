/*
 * Sends the device-tree requests of the monitoring client and keeps the client's cached tree and
 * cached connection-parameter list in step with them. Each public call checks the client handle,
 * its arguments and in many cases the login, then writes a fixed-size body, usually starting with
 * the login id. The body goes to TBX_F_MPI_MON_CLT_PR_RequCall together with a reader from an
 * anonymous namespace. The reader fills a small reply struct whose flags let the caller tell a
 * reply too short for its fields (last error 1 via ShortReply) from a failure that RequCall
 * reported itself. Once the server accepts a change, the cache is updated; a failed cache update
 * is only logged and the call still returns 1. Lists come back as TBX_F_TOOLS_LIST handles or
 * calloc'ed arrays, each with its own release function.
 */
#include "TBX_MPI_MON_DevTreeRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"
#include "TBX_TOOLS_List.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

const char kShortReply[] = "iRespDataLen error";

// The device id field of the bodies.
constexpr int kDevIdSize = 32;

// A reply too short for its fields: last error 1 instead of the request's "other error".
int ShortReply() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, kShortReply);
    // Returns 0 so a caller can end with "return ShortReply()" as its failure result.
    return 0;
}

// Record, login and the request with a reply that is not read.
int CallPlain(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFunc, const char* in_sCn,
              const char* in_sEn, const unsigned char* in_pBody, int in_iLen) {
    // The reader is null, so RequCall's result alone decides success and no reply field is read.
    const _TBX_S_MPI_MON_CLT_REQU requ = {in_dwFunc, in_sCn, in_sEn, 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(io_pClient, &requ, in_pBody, in_iLen, nullptr, nullptr);
}

// Reply of the device-state query. bShort is set only when the reader ran and found the reply too
// short, which picks ShortReply over the error RequCall already set.
struct StateReply {
    bool bShort = false;
    uint32_t dwState = 0;
};

int ReadState(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<StateReply*>(in_pUser);
    // A negative length becomes 0, so every read fails instead of the int turning into a huge
    // size_t.
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    // The state is the u32 at offset 36. A reply shorter than 40 bytes leaves the reader failed
    // and sets bShort.
    r.Skip(36);
    out->dwState = r.U32();
    out->bShort = !r.Ok();
    return r.Ok() ? 1 : 0;
}

// bRead tells whether the reader ran at all. iResult keeps ReadDevIdList's 1, 0 (too short) or -1
// (calloc failed). pList holds the array until the caller takes it over or it is freed.
struct DevIdListReply {
    bool bRead = false;
    int iResult = 0;
    int iCount = 0;
    _TBX_S_MPI_MON_DEV_ID_ENTRY* pList = nullptr;
};

int ReadDevIdListReply(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<DevIdListReply*>(in_pUser);
    out->bRead = true;
    out->iResult = TBX_F_MPI_MON_CLT_PR_ReadDevIdList(in_pData, in_iLen, &out->iCount, &out->pList);
    return out->iResult == 1 ? 1 : 0;
}

} // namespace

// Deletes a node on the server (8-byte body: login id, node id) and then calls the cached-tree
// delete for the node and its subnodes. Once the server has accepted the delete, a failed cache
// removal is only logged and the result stays 1.
int TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwNodeId) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1 ||
        TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    unsigned char body[8] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwNodeId);
    if (CallPlain(in_hMonClient, TBX_D_MPI_MON_FUNC_MPR_DEL_DEV_NODE, "删除通用设备", "Delete common dev",
                  body, sizeof body) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(in_hMonClient, in_dwNodeId) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev "
                              "TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock fail.",
                              2);
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_DelDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                 const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    if (in_pNode == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevNode");
    }
    _TBX_S_MPI_MON_DEV_NODE cached;
    // A node the cached tree does not hold gives 1 without any request being sent. Only the
    // lookup's result is used; the copy in cached is not read afterwards.
    if (TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(in_hMonClient, in_pNode->dwNodeId,
                                                                   &cached) != 1) {
        return 1;
    }
    if (TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev(in_hMonClient, in_pNode->dwNodeId) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_DelDevNode TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev fail.", 2);
        return 0;
    }
    // The message language follows dwMsgLanguage: nonzero gives English.
    TBX_F_LOG_SR_ShowInfo(in_hMonClient->dwMsgLanguage.load() != 0 ? "Del dev node success!"
                                                                   : "删除设备结点成功!");
    return 1;
}

int TBX_F_MPI_MON_CLT_ModifyNodeName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const uint32_t* in_pNodeId,
                                     const char* in_pNodeName) {
    // The node id pointer must be given. The name must fit 32 bytes with at least one character,
    // that is 1 to 31 characters.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {{in_pNodeId != nullptr, "in_pNodeId"},
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_pNodeName, 32, 1, "in_pNodeName")}) != 1) {
        return 0;
    }
    // The 40-byte body holds the login id, the node id and the 32-byte name.
    unsigned char body[40] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(*in_pNodeId);
    w.Text(in_pNodeName, 32);
    if (CallPlain(in_hMonClient, TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME, "修改设备结点名称", "Modify node name",
                  body, sizeof body) != 1) {
        return 0;
    }
    // The cached name changes only after the server accepted the rename; the cache call's result
    // is ignored.
    TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(in_hMonClient, *in_pNodeId, in_pNodeName);
    return 1;
}

int TBX_F_MPI_MON_CLT_QueryDevState(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                    const _TBX_S_MPI_MON_DEV_NODE* in_pNode, int32_t* out_piState) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {{in_pNode != nullptr, "in_pDevNode"}, {out_piState != nullptr, "out_piState"}}) != 1) {
        return 0;
    }
    // The 40-byte body holds the login id at 0, the node's 32-byte device id at 4, and 4 zero
    // bytes at 36.
    unsigned char body[40] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    // The id is copied raw from the node, and the node's field need not end in a zero within its
    // 32 bytes.
    w.Bytes(in_pNode->sDevId, kDevIdSize);
    // Forces byte 35, the last byte of the id field, to 0. An id filling all 32 bytes is therefore
    // sent cut to 31 characters with a terminator.
    body[4 + kDevIdSize - 1] = 0;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_DEV_STATE, "查询设备状态",
                                          "Query dev state", 0};
    StateReply reply;
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadState, &reply) != 1) {
        // Only a reply that ReadState found too short becomes last error 1; any other failure
        // keeps the error RequCall set.
        return reply.bShort ? ShortReply() : 0;
    }
    *out_piState = static_cast<int32_t>(reply.dwState);
    return 1;
}

int TBX_F_MPI_MON_CLT_SetPtzName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                 int32_t in_iFirst, int32_t in_iSecond, int32_t in_iThird,
                                 const char* in_sName) {
    // The device id needs 1 to 31 characters. The name may be empty (minimum 0) but must fit 32
    // bytes.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, kDevIdSize, 1, "in_sDevId"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sName, 32, 0, "in_sName")}) != 1) {
        return 0;
    }
    // The 80-byte body holds the login id, the 32-byte device id, the three int32 values in
    // argument order and the 32-byte name.
    unsigned char body[80] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, kDevIdSize);
    w.I32(in_iFirst);
    w.I32(in_iSecond);
    w.I32(in_iThird);
    w.Text(in_sName, 32);
    return CallPlain(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_PTZ_NAME, "设置PTZ名称", "Set ptz name", body,
                     sizeof body);
}

int TBX_F_MPI_MON_CLT_Coordinate_SetDevCoor(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                            int32_t in_iLongitude, int32_t in_iLatitude) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, kDevIdSize, 1, "in_sDevId")}) != 1) {
        return 0;
    }
    // The 44-byte body holds the login id, the 32-byte device id, then longitude and latitude as
    // int32.
    unsigned char body[44] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, kDevIdSize);
    w.I32(in_iLongitude);
    w.I32(in_iLatitude);
    return CallPlain(in_hMonClient, TBX_D_MPI_MON_FUNC_SET_DEV_COOR, "设置设备的经纬度坐标",
                     "Set the device's latitude and longitude coordinates", body, sizeof body);
}

int TBX_F_MPI_MON_CLT_Coordinate_DelDevCoor(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const char* in_sDevId) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, kDevIdSize, 1, "in_sDevId")}) != 1) {
        return 0;
    }
    // The 36-byte body holds only the login id and the 32-byte device id.
    unsigned char body[36] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, kDevIdSize);
    return CallPlain(in_hMonClient, TBX_D_MPI_MON_FUNC_DEL_DEV_COOR, "删除设备的经纬度坐标",
                     "Remove the device's latitude and longitude coordinates", body, sizeof body);
}

// Parses a device-id list reply: an int32 count at offset 8, then count entries, each a u32 number
// followed by a 32-byte device id. The outputs are reset first, so any failure leaves count 0 and
// a null list, and a count of 0 or less gives 1 with no list. Returns 0 for a reply too short and
// -1 when calloc fails. On 1 the caller owns the array and frees it with
// TBX_F_MPI_MON_CLT_ReleaseDevListBuf.
int TBX_F_MPI_MON_CLT_PR_ReadDevIdList(const unsigned char* in_pData, int in_iLen, int* out_piCount,
                                       _TBX_S_MPI_MON_DEV_ID_ENTRY** out_ppList) {
    *out_piCount = 0;
    *out_ppList = nullptr;
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    r.Skip(8);
    const int32_t count = r.I32();
    if (!r.Ok()) {
        return 0;
    }
    if (count <= 0) {
        return 1;
    }
    // 64-bit: a count from outside may not wrap the size check.
    const uint64_t need = static_cast<uint64_t>(count) * TBX_D_MPI_MON_DEV_ID_ENTRY_SIZE;
    // The length check comes before calloc, so a count the reply cannot hold allocates nothing.
    // For example, a count of 1000 in a reply of a few dozen bytes fails here.
    if (!r.Has(need)) {
        return 0;
    }
    auto* list = static_cast<_TBX_S_MPI_MON_DEV_ID_ENTRY*>(
        calloc(static_cast<size_t>(count), sizeof(_TBX_S_MPI_MON_DEV_ID_ENTRY)));
    if (list == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_QueryDevList malloc fail.", 2);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        list[i].dwNum = r.U32();
        r.Text(list[i].sDevId, kDevIdSize);
    }
    *out_piCount = count;
    *out_ppList = list;
    return 1;
}

int TBX_F_MPI_MON_CLT_QueryDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iSelector,
                                   int* out_piCount, _TBX_S_MPI_MON_DEV_ID_ENTRY** out_ppList) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {{out_piCount != nullptr, "out_piCount"}, {out_ppList != nullptr, "out_ppList"}}) != 1) {
        return 0;
    }
    // The 12-byte body holds the login id, the selector as given, and 4 zero bytes.
    unsigned char body[12] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.I32(in_iSelector);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_DEVLIST, "查询设备列表", "Query dev list",
                                          0};
    DevIdListReply reply;
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadDevIdListReply, &reply) !=
        1) {
        // free of a null pointer does nothing, so this line handles a reader that never allocated
        // as well as a list the reader did allocate.
        free(reply.pList);
        // Only a too-short reply (iResult 0) becomes last error 1. An allocation failure, or a
        // failure before the reader ran, keeps RequCall's error.
        return reply.bRead && reply.iResult == 0 ? ShortReply() : 0;
    }
    *out_piCount = reply.iCount;
    *out_ppList = reply.pList;
    return 1;
}

// Matches the calloc in ReadDevIdList.
void TBX_F_MPI_MON_CLT_ReleaseDevListBuf(_TBX_S_MPI_MON_DEV_ID_ENTRY* in_pList) {
    free(in_pList);
}

// Returns a list of the cached nodes under the parent, downloading the tree first when the
// client's ready flag is 0. TBX_F_MPI_MON_CLT_PR_DevList_GetDevList fills the list from the cache,
// and its cursor is moved to the first entry so that DevList_GetNextDevNode starts there. The
// caller releases the list with DevList_Release. On any failure the result is null, and a list
// already created here is released first.
void* TBX_F_MPI_MON_CLT_DevList_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwParentNodeId) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return nullptr;
    }
    const bool english = in_hMonClient->dwMsgLanguage.load() != 0;
    if (in_hMonClient->dwIfDevListReady.load() == 0) {
        TBX_F_LOG_SR_ShowInfo("查询设备列表，返回列表句柄.");
        if (TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(in_hMonClient) != 1) {
            TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_DevList_Query "
                                  "TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1 fail.",
                                  2);
            return nullptr;
        }
    }
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(4, english ? "Create list fail."
                                                         : "下载设备列表失败，原因：创建列表失败.");
        return nullptr;
    }
    if (TBX_F_MPI_MON_CLT_PR_DevList_GetDevList(in_hMonClient, in_dwParentNodeId, list) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "下载设备列表失败，原因：添加结点数据失败.");
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    TBX_F_TOOLS_LIST_MoveFirst(list);
    return list;
}

// The client argument of these list helpers is not read; each one forwards to the matching
// TBX_F_TOOLS_LIST call on the handle.
void TBX_F_MPI_MON_CLT_DevList_Release(_TBX_S_MPI_MON_CLIENT_DATA*, void* in_hList) {
    TBX_F_TOOLS_LIST_ReleaseList(in_hList);
}

void TBX_F_MPI_MON_CLT_DevList_MoveFirst(_TBX_S_MPI_MON_CLIENT_DATA*, void* in_hList) {
    TBX_F_TOOLS_LIST_MoveFirst(in_hList);
}

_TBX_S_MPI_MON_DEV_NODE* TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(_TBX_S_MPI_MON_CLIENT_DATA*,
                                                                  void* in_hList) {
    return static_cast<_TBX_S_MPI_MON_DEV_NODE*>(TBX_F_TOOLS_LIST_QueryNextNode(in_hList));
}

// ---- Device information and connection strings -------------------------------------------

namespace {

// pInfo points at the caller's scratch record, which ReadDevInfo writes. bShort marks a reply that
// ReadDevInfo rejected.
struct DevInfoReply {
    bool bShort = false;
    _TBX_S_MPI_MON_DEV_INFO* pInfo = nullptr;
};

int ReadDevInfoReply(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<DevInfoReply*>(in_pUser);
    if (TBX_F_MPI_MON_CLT_PR_ReadDevInfo(in_pData, in_iLen, out->pInfo) != 1) {
        out->bShort = true;
        return 0;
    }
    return 1;
}

struct DevIdReply {
    bool bShort = false;
    char sDevId[kDevIdSize] = {};
};

int ReadDevIdReply(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<DevIdReply*>(in_pUser);
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    // The device id is read after 1028 skipped bytes (4 + 1024). A reply without 32 bytes at that
    // offset sets bShort.
    r.Skip(4 + 1024);
    r.Text(out->sDevId, kDevIdSize);
    out->bShort = !r.Ok();
    return r.Ok() ? 1 : 0;
}

} // namespace

// Fills the info record from a device-info reply once the reply holds at least
// TBX_D_MPI_MON_DEV_INFO_BODY_SIZE bytes; null data also gives 0. The record's sDevId field is not
// written here.
int TBX_F_MPI_MON_CLT_PR_ReadDevInfo(const unsigned char* in_pData, int in_iLen,
                                     _TBX_S_MPI_MON_DEV_INFO* out_pInfo) {
    if (in_iLen < TBX_D_MPI_MON_DEV_INFO_BODY_SIZE || in_pData == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    // The fields start at offset 40, after 4 + 32 + 4 skipped bytes.
    r.Skip(4 + kDevIdSize + 4);
    out_pInfo->iConnMode = r.I32();
    out_pInfo->dwVendorId = r.U32();
    r.Text(out_pInfo->sConnParam, sizeof out_pInfo->sConnParam);
    r.Text(out_pInfo->sText, sizeof out_pInfo->sText);
    out_pInfo->iIfPtz = r.I32();
    out_pInfo->iIfLongLat = r.I32();
    out_pInfo->iLongitude = r.I32();
    out_pInfo->iLatitude = r.I32();
    out_pInfo->iDevState = r.I32();
    out_pInfo->iValue1 = r.I32();
    out_pInfo->iValue2 = r.I32();
    return r.Ok() ? 1 : 0;
}

// Sends a new connection string for the node's device, then updates the locally cached copy. The
// string must fit TBX_D_MPI_MON_CACHED_CONN_PARAM_SIZE with at least one character, and it is
// written into a 1024-byte field after the login id and the device id. A failed local update is
// only shown as info and the result stays 1, because the server already took the string.
int TBX_F_MPI_MON_CLT_ModifyDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const char* in_pConnParam) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {{in_pNode != nullptr, "in_pDevNode"},
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_pConnParam, TBX_D_MPI_MON_CACHED_CONN_PARAM_SIZE, 1,
                                              "in_pConnParam")}) != 1) {
        return 0;
    }
    unsigned char body[TBX_D_MPI_MON_CONN_PARAM_BODY_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Bytes(in_pNode->sDevId, kDevIdSize);
    // As in the state query, byte 35 terminates the raw 32-byte id copied from the node.
    body[4 + kDevIdSize - 1] = 0;
    w.Text(in_pConnParam, 1024);
    if (CallPlain(in_hMonClient, TBX_D_MPI_MON_FUNC_MODIFY_CONN_PARAM, "修改设备连接参数",
                  "Modify dev connect param", body, sizeof body) != 1) {
        return 0;
    }
    char devId[kDevIdSize];
    // strnlen keeps the read within the 32 bytes of the node's id, so an id without a terminator
    // is not read past its field. CopyText then writes the copy into the 32-byte devId.
    tbxbo::CopyText(devId, sizeof devId,
                    std::string(in_pNode->sDevId, strnlen(in_pNode->sDevId, kDevIdSize)).c_str());
    if (TBX_F_MPI_MON_CLT_PR_ModifyLocalDevData_ModifyConnParam(in_hMonClient, devId, in_pConnParam, 1) !=
        1) {
        TBX_F_LOG_SR_ShowInfo("修改本地设备的连接参数失败!");
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                        _TBX_S_MPI_MON_DEV_INFO* out_pInfo) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, kDevIdSize, 1, "in_sDevId"),
             {out_pInfo != nullptr, "out_pDevInfo"}}) != 1) {
        return 0;
    }
    // The body holds the login id and the device id; the rest, up to the info body size, stays
    // zero.
    unsigned char body[TBX_D_MPI_MON_DEV_INFO_BODY_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, kDevIdSize);
    // Read into a copy: a short reply leaves the caller's record as it was.
    _TBX_S_MPI_MON_DEV_INFO info = *out_pInfo;
    DevInfoReply reply;
    reply.pInfo = &info;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_DEV_INFO, "查询设备信息",
                                          "Query dev node info", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadDevInfoReply, &reply) !=
        1) {
        return reply.bShort ? ShortReply() : 0;
    }
    *out_pInfo = info;
    return 1;
}

// Answers from the cached parameter list when it holds the device, with no request sent; on that
// path iValue1 and iValue2 are set to 0. Otherwise it asks the server through AtSrvQueryDevInfo
// and, on success, marks the cached tree changed. On the server path the record's sDevId stays as
// the caller passed it.
int TBX_F_MPI_MON_CLT_QueryDevNodeInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                       const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
                                       _TBX_S_MPI_MON_DEV_INFO* out_pInfo) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    if (in_pNode == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevNode");
    }
    if (out_pInfo == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_pDevInfo");
    }
    char devId[kDevIdSize];
    tbxbo::CopyText(devId, sizeof devId,
                    std::string(in_pNode->sDevId, strnlen(in_pNode->sDevId, kDevIdSize)).c_str());
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item;
    if (TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(in_hMonClient, devId, &item) == 1) {
        tbxbo::CopyText(out_pInfo->sDevId, sizeof out_pInfo->sDevId, item.stParam.sDevId);
        out_pInfo->iConnMode = item.stParam.iConnMode;
        out_pInfo->dwVendorId = item.stParam.dwVendorId;
        // The cached string is cut by strnlen to its field, since it may fill the array without a
        // terminator.
        tbxbo::CopyText(out_pInfo->sConnParam, sizeof out_pInfo->sConnParam,
                        std::string(item.stParam.sConnParam,
                                    strnlen(item.stParam.sConnParam, sizeof item.stParam.sConnParam))
                            .c_str());
        out_pInfo->iIfPtz = item.stParam.ucIfPtz;
        out_pInfo->iIfLongLat = item.stParam.ucIfLongLat;
        out_pInfo->iLongitude = item.stParam.iLongitude;
        out_pInfo->iLatitude = item.stParam.iLatitude;
        out_pInfo->iDevState = item.iDevState;
        out_pInfo->iValue1 = 0;
        out_pInfo->iValue2 = 0;
        return 1;
    }
    if (TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(in_hMonClient, devId, out_pInfo) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_QueryDevNodeInfo fail, cause: device does not exist.", 2);
        return 0;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_MarkTreeChanged(in_hMonClient);
    return 1;
}

// ---- Camera edits --------------------------------------------------------------------------

namespace {

// What one camera edit puts into the device's string.
struct CameraEdit {
    int32_t iConnMode; // the device's connect mode the edit is for
    bool bCloud;       // it sets the cloud id (and an empty address), else the address and port
    // sSrid is read only when bCloud is true, and sAddr and usPort only when it is false; sUser
    // and sPwd are read for every edit.
    const char* sSrid;
    const char* sAddr;
    uint16_t usPort;
    const char* sUser;
    const char* sPwd;
    bool bChNoOnlyForCamera; // the channel from the arguments for a camera node only
};

// A text the edit puts into the string: given, and without the pair separator.
bool EditText(const char* in_sText, const char* in_sError) {
    // A null text, or one containing a ',', sets last error 12 and returns false. For example, a
    // user name "ad,min" is refused before any request.
    if (in_sText == nullptr || strchr(in_sText, ',') != nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, in_sError);
        return false;
    }
    return true;
}

int EditFails(const char* in_sText) {
    // Sets last error 1 with the given text; the 0 it returns serves directly as the caller's
    // result.
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, in_sText);
    return 0;
}

// Rebuilds a device's or camera's connection string with new credentials and either a cloud id or
// an address and port. The vendor is kept from the current parsed string, and so are the channel
// and stream unless their flags say otherwise. The steps run in order: client, node, edit texts,
// node type, node info (cache first, then server), connect mode, parse, build, send. Any failing
// step returns 0 before anything is sent. TBX_F_MPI_MON_CLT_ModifyDevConnParam does the send and
// the cache update, and its result is returned.
int ModifyCamera(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iIfCamera,
                 const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const CameraEdit& in_tEdit, int32_t in_iIfSetChNo,
                 int32_t in_iChNo, int32_t in_iIfSetStreamNo, int32_t in_iStreamNo) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(io_pClient, nullptr) != 1) {
        return 0;
    }
    if (in_pNode == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevNode");
    }
    if ((in_tEdit.bCloud && !EditText(in_tEdit.sSrid, "SRID错误.")) ||
        (!in_tEdit.bCloud && !EditText(in_tEdit.sAddr, "设备地址错误.")) ||
        !EditText(in_tEdit.sUser, "用户名错误.") || !EditText(in_tEdit.sPwd, "密码错误.")) {
        return 0;
    }
    // A nonzero in_iIfCamera requires a camera node and zero requires a DVR node; any other node
    // type fails with last error 1.
    if (in_iIfCamera != 0 ? in_pNode->iNodeType != TBX_D_NODE_TYPE_CAMERA
                          : in_pNode->iNodeType != TBX_D_NODE_TYPE_DVR) {
        return EditFails(in_iIfCamera != 0 ? "结点类型不是摄像机." : "结点类型不是设备.");
    }
    _TBX_S_MPI_MON_DEV_INFO info{};
    if (TBX_F_MPI_MON_CLT_QueryDevNodeInfo(io_pClient, in_pNode, &info) != 1) {
        return EditFails("查询设备信息失败.");
    }
    // The edit's mode must equal the mode recorded for the device. For example, a direct edit on a
    // node recorded as P2P fails here.
    if (info.iConnMode != in_tEdit.iConnMode) {
        return EditFails("连接模式错误.");
    }
    int vendorId = 0;
    int chNo = 0;
    int streamNo = 0;
    unsigned short port = 0;
    char srid[64], addr[128], user[64], pwd[64];
    // Of the parsed values only vendorId, chNo and streamNo are reused. The old cloud id, address,
    // port, user and password are all replaced by the edit.
    const int parsed = TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(
        info.sConnParam, &vendorId, srid, sizeof srid, addr, sizeof addr, &port, user, sizeof user, pwd,
        sizeof pwd, &chNo, &streamNo);
    // The old password and the info record holding the whole old string are wiped right after the
    // parse, before any later check can return.
    explicit_bzero(pwd, sizeof pwd);
    explicit_bzero(&info, sizeof info);
    if (parsed != 1) {
        return EditFails("解析通用P2P连接参数失败.");
    }
    // A cloud-stream edit sets the channel on camera nodes only. With in_iIfSetChNo 1 and in_iChNo
    // 5, a camera gets channel 5 while a DVR keeps its parsed channel. P2P and direct edits set
    // the channel on both node types.
    if (in_iIfSetChNo != 0 && (!in_tEdit.bChNoOnlyForCamera || in_iIfCamera != 0)) {
        chNo = in_iChNo;
    }
    if (in_iIfSetStreamNo != 0) {
        streamNo = in_iStreamNo;
    }
    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // A cloud edit writes its id with an empty address and port 0; an address edit writes an empty
    // cloud id.
    const int built = TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(
        conn, vendorId, in_tEdit.bCloud ? in_tEdit.sSrid : "", in_tEdit.bCloud ? "" : in_tEdit.sAddr,
        in_tEdit.bCloud ? 0 : in_tEdit.usPort, in_tEdit.sUser, in_tEdit.sPwd, chNo, streamNo);
    if (built != 1) {
        return EditFails("设置通用P2P连接参数失败.");
    }
    const int ok = TBX_F_MPI_MON_CLT_ModifyDevConnParam(io_pClient, in_pNode, conn);
    // The built string, password included, is wiped after the send whatever its result.
    explicit_bzero(conn, sizeof conn);
    return ok;
}

} // namespace

int TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iIfCamera,
                                              const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
                                              const char* in_pDevSrid, const char* in_pUserName,
                                              const char* in_pUserPwd, int32_t in_iIfSetChNo,
                                              int32_t in_iChNo, int32_t in_iIfSetStreamNo,
                                              int32_t in_iStreamNo) {
    // A P2P cloud edit; its last field is false, so a set channel applies to DVR nodes too.
    const CameraEdit edit{
        TBX_D_DEV_CONN_MODE_P2P, true, in_pDevSrid, nullptr, 0, in_pUserName, in_pUserPwd, false};
    return ModifyCamera(in_hMonClient, in_iIfCamera, in_pNode, edit, in_iIfSetChNo, in_iChNo,
                        in_iIfSetStreamNo, in_iStreamNo);
}

int TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iIfCamera,
                                            const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const char* in_pDevAddr,
                                            uint16_t in_usDevPort, const char* in_pUserName,
                                            const char* in_pUserPwd, int32_t in_iIfSetChNo, int32_t in_iChNo,
                                            int32_t in_iIfSetStreamNo, int32_t in_iStreamNo) {
    // A direct edit with an address and port instead of a cloud id; the vendor still comes from
    // the parsed string.
    const CameraEdit edit{TBX_D_DEV_CONN_MODE_DIRECT,
                          false,
                          nullptr,
                          in_pDevAddr,
                          in_usDevPort,
                          in_pUserName,
                          in_pUserPwd,
                          false};
    return ModifyCamera(in_hMonClient, in_iIfCamera, in_pNode, edit, in_iIfSetChNo, in_iChNo,
                        in_iIfSetStreamNo, in_iStreamNo);
}

int TBX_F_MPI_MON_CLT_PR_ModifyCloudStreamCamera(
    _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iIfCamera, const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
    const char* in_pDevSrid, const char* in_pUserName, const char* in_pUserPwd, int32_t in_iIfSetChNo,
    int32_t in_iChNo, int32_t in_iIfSetStreamNo, int32_t in_iStreamNo) {
    // A cloud-stream edit; its last field is true, so the channel changes only on camera nodes.
    const CameraEdit edit{
        TBX_D_DEV_CONN_MODE_CLOUD_STREAM, true, in_pDevSrid, nullptr, 0, in_pUserName, in_pUserPwd, true};
    return ModifyCamera(in_hMonClient, in_iIfCamera, in_pNode, edit, in_iIfSetChNo, in_iChNo,
                        in_iIfSetStreamNo, in_iStreamNo);
}

// Asks the server which device a connection string belongs to. The string needs 1 to 1023
// characters for its 1024-byte field, and out_sDevId must hold 32 bytes, which are copied as read
// from the reply.
int TBX_F_MPI_MON_CLT_QueryDevIdByConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const char* in_pConnParam, char* out_sDevId) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_pConnParam, 1024, 1, "in_pConnParam"),
             {out_sDevId != nullptr, "out_sDevId"}}) != 1) {
        return 0;
    }
    unsigned char body[TBX_D_MPI_MON_CONN_PARAM_BODY_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_pConnParam, 1024);
    DevIdReply reply;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_DEVID_BY_CONNPARAM,
                                          "根据设备连接参数查询设备ID", "Query dev id", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadDevIdReply, &reply) != 1) {
        return reply.bShort ? ShortReply() : 0;
    }
    memcpy(out_sDevId, reply.sDevId, kDevIdSize);
    return 1;
}

// ---- Adding a node ----------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_AddDevNodeEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iNodeType,
                                   uint32_t in_dwParentNodeId, const char* in_pNodeName, int32_t in_iConnMode,
                                   uint32_t in_dwVendorId, const char* in_pConnParam,
                                   _TBX_S_MPI_MON_DEV_NODE* out_pDevNode) {
    // Adds a directory (type 0) or a device node. For a device, AddDev first adds the device on
    // the server with the connection string to get its id, and then the tree node is added with
    // that id. If the node add fails, the device just added is deleted again. On success the out
    // node is filled, the cached tree is updated and, for a device, the cached parameter list too
    // (failures are only logged), and the tree is marked changed.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    // The node request takes 31 characters: a longer name would only fail after the
    // device was added.
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pNodeName, 32, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pNodeName");
    }
    // Any nonzero type counts as a device. A directory skips the connection-string check and the
    // AddDev call.
    const bool device = in_iNodeType != 0;
    if (device &&
        TBX_F_MPI_MON_CLT_PR_RequTextFits(in_pConnParam, TBX_D_MPI_MON_CACHED_CONN_PARAM_SIZE, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pConnParam");
    }
    if (out_pDevNode == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_pDevNode");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    char devId[kDevIdSize] = {};
    // Type 1 is added with device type 0 and every other device type with 1; the same mapping goes
    // into the cached parameter's iDevType below.
    if (device && TBX_F_MPI_MON_CLT_AddDev(in_hMonClient, in_iNodeType == 1 ? 0 : 1, in_dwVendorId,
                                           in_iConnMode, in_pConnParam, devId) != 1) {
        return 0;
    }
    // Terminates the id from AddDev at its last byte in case it filled all 32 bytes.
    devId[kDevIdSize - 1] = 0;
    const uint32_t nodeId =
        TBX_F_MPI_MON_CLT_AddNode(in_hMonClient, in_iNodeType, in_dwParentNodeId, in_pNodeName, devId);
    // A node id of 0 means the node add failed.
    if (nodeId == 0) {
        if (device) {
            TBX_F_MPI_MON_CLT_DelDev(in_hMonClient, devId);
        }
        return 0;
    }
    memset(out_pDevNode, 0, sizeof *out_pDevNode);
    out_pDevNode->dwNodeId = nodeId;
    out_pDevNode->dwParentNodeId = in_dwParentNodeId;
    out_pDevNode->iNodeType = in_iNodeType;
    tbxbo::CopyText(out_pDevNode->sNodeName, sizeof out_pDevNode->sNodeName, in_pNodeName);
    memcpy(out_pDevNode->sDevId, devId, sizeof devId);
    // Both flags are set to 1 locally, not read from the server.
    out_pDevNode->ucIfPtz = 1;
    out_pDevNode->ucIfOnline = 1;
    if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(in_hMonClient, out_pDevNode) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_AddDevNodeEx TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.", 2);
    }
    if (device) {
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param;
        memset(&param, 0, sizeof param);
        memcpy(param.sDevId, devId, sizeof devId);
        param.iConnMode = in_iConnMode;
        param.iDevType = in_iNodeType == 1 ? 0 : 1;
        param.dwVendorId = in_dwVendorId;
        tbxbo::CopyText(param.sConnParam, sizeof param.sConnParam, in_pConnParam);
        if (TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(in_hMonClient, &param) != 1) {
            TBX_F_LOG_SR_WriteLog(
                "TBX_F_MPI_MON_CLT_AddDevNodeEx TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock fail.",
                2);
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_MarkTreeChanged(in_hMonClient);
    TBX_F_LOG_SR_ShowInfo(in_hMonClient->dwMsgLanguage.load() != 0 ? "Add dev node success!"
                                                                   : "添加设备结点成功!");
    return 1;
}

int TBX_F_MPI_MON_CLT_AddDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iNodeType,
                                 const uint32_t* in_pParentNodeId, const char* in_pNodeName,
                                 int32_t in_iConnMode, uint32_t in_dwVendorId, const char* in_pConnParam,
                                 _TBX_S_MPI_MON_DEV_NODE* out_pDevNode) {
    // A null parent pointer adds the node under node id 0.
    return TBX_F_MPI_MON_CLT_AddDevNodeEx(in_hMonClient, in_iNodeType,
                                          in_pParentNodeId != nullptr ? *in_pParentNodeId : 0, in_pNodeName,
                                          in_iConnMode, in_dwVendorId, in_pConnParam, out_pDevNode);
}

// ---- PTZ name lists and the cached connection parameters --------------------------------

namespace {

// The caller creates hList before the request and the reader fills it. bRead and iResult separate
// "not read", "too short" (0) and "list add failed" (-1).
struct PtzListReply {
    bool bRead = false;
    int iResult = 0;
    void* hList = nullptr;
};

int ReadPtzListReply(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<PtzListReply*>(in_pUser);
    out->bRead = true;
    out->iResult = TBX_F_MPI_MON_CLT_PR_ReadPtzNameList(in_pData, in_iLen, out->hList);
    return out->iResult == 1 ? 1 : 0;
}

// The cached, parsed connection parameters of the device, its connect mode checked.
int CachedConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId, bool in_bP2p,
                    uint32_t* out_pdwVendor, char* out_sDevId, char* out_sIp, uint16_t* out_pusPort,
                    char* out_sUser, char* out_sPwd, int32_t* out_piCh, int32_t* out_piStream) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(io_pClient, nullptr) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sDevId, kDevIdSize, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_sDevId");
    }
    // Which out pointers are required depends on the path: P2P needs out_sDevId, direct needs
    // out_sIp and out_pusPort. The user and password buffers must hold 64 bytes each, as copied
    // below.
    if (out_pdwVendor == nullptr || out_sUser == nullptr || out_sPwd == nullptr || out_piCh == nullptr ||
        out_piStream == nullptr ||
        (in_bP2p ? out_sDevId == nullptr : (out_sIp == nullptr || out_pusPort == nullptr))) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out");
    }
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item;
    // Only the local parameter list is read; no request is sent.
    if (TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(io_pClient, in_sDevId, &item) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, "Dev id error.");
        return 0;
    }
    const int32_t mode = item.stParam.iConnMode;
    // The P2P path accepts modes 2 and 3 and the direct path only mode 0; any other mode gives
    // last error 6.
    if (in_bP2p ? (mode != 2 && mode != 3) : mode != 0) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, "iConnMode error.");
        return 0;
    }
    // The buffer is one byte longer than the field and zero-filled, so the parser gets a
    // terminated string even when the cached field fills its array.
    char conn[sizeof item.stParam.sConnParam + 1] = {};
    memcpy(conn, item.stParam.sConnParam, sizeof item.stParam.sConnParam);
    int vendor = 0;
    char devId[kDevIdSize] = {};
    char ip[TBX_D_MPI_MON_CLT_ADDR_SIZE] = {};
    unsigned short port = 0;
    char user[64] = {};
    char pwd[64] = {};
    int ch = 0;
    int stream = 0;
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(conn, &vendor, devId, sizeof devId, ip, sizeof ip, &port,
                                                  user, sizeof user, pwd, sizeof pwd, &ch, &stream) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, "Parser connect param fail.");
        return 0;
    }
    *out_pdwVendor = static_cast<uint32_t>(vendor);
    if (in_bP2p) {
        // out_sDevId receives all 32 bytes, while out_sIp receives at most 128 bytes through
        // CopyText.
        memcpy(out_sDevId, devId, sizeof devId);
    } else {
        tbxbo::CopyText(out_sIp, 128, ip);
        *out_pusPort = port;
    }
    memcpy(out_sUser, user, sizeof user);
    memcpy(out_sPwd, pwd, sizeof pwd);
    *out_piCh = ch;
    *out_piStream = stream;
    return 1;
}

} // namespace

// Appends the PTZ name entries of a reply to the given list: an int32 count at offset 36, then
// entries of two u32 values and a name. A count of 0 or less adds nothing and gives 1. A reply too
// short for count entries gives 0 before anything is added. If the list refuses an entry the
// result is -1, and the entries added before it stay in the list.
int TBX_F_MPI_MON_CLT_PR_ReadPtzNameList(const unsigned char* in_pData, int in_iLen, void* in_hList) {
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    r.Skip(36);
    const int32_t count = r.I32();
    if (!r.Ok()) {
        return 0;
    }
    if (count <= 0) {
        return 1;
    }
    if (!r.Has(static_cast<uint64_t>(count) * TBX_D_MPI_MON_PTZ_NAME_ENTRY_SIZE)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_PTZ_NAME_ENTRY entry;
        entry.dwFirst = r.U32();
        entry.dwSecond = r.U32();
        r.Text(entry.sName, sizeof entry.sName);
        if (TBX_F_TOOLS_LIST_AddData(in_hList, &entry, sizeof entry) != 1) {
            return -1;
        }
    }
    return 1;
}

// Checks the client, then the device id (1 to 31 characters), then the login, and creates the list
// before the request so the reader can fill it. On failure the list is released and null returned.
// A list-add failure and a short reply each set their own last error, while a failure before
// reading keeps RequCall's error.
void* TBX_F_MPI_MON_CLT_PtzNameList_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return nullptr;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sDevId, kDevIdSize, 1) != 1) {
        TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_sDevId");
        return nullptr;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return nullptr;
    }
    const bool english = in_hMonClient->dwMsgLanguage.load() != 0;
    PtzListReply reply;
    reply.hList = TBX_F_TOOLS_LIST_CreateList();
    if (reply.hList == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(4, english ? "Create list fail."
                                                         : "查询PTZ名称列表失败，原因：创建列表失败.");
        return nullptr;
    }
    unsigned char body[40] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, kDevIdSize);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_PTZ_NAME_LIST, "查询PTZ名称列表",
                                          "Query ptz name list", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadPtzListReply, &reply) !=
        1) {
        TBX_F_TOOLS_LIST_ReleaseList(reply.hList);
        if (reply.bRead && reply.iResult == -1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
                1, english ? "Add data to list fail." : "查询PTZ名称列表失败，原因：添加数据到列表失败.");
        } else if (reply.bRead) {
            ShortReply();
        }
        return nullptr;
    }
    // The cursor is set to the first entry so that PtzNameList_GetNextDevNode starts there.
    TBX_F_TOOLS_LIST_MoveFirst(reply.hList);
    return reply.hList;
}

// As with the device-list helpers, the client argument is not read.
void TBX_F_MPI_MON_CLT_PtzNameList_Release(_TBX_S_MPI_MON_CLIENT_DATA*, void* in_hList) {
    TBX_F_TOOLS_LIST_ReleaseList(in_hList);
}

void TBX_F_MPI_MON_CLT_PtzNameList_MoveFirst(_TBX_S_MPI_MON_CLIENT_DATA*, void* in_hList) {
    TBX_F_TOOLS_LIST_MoveFirst(in_hList);
}

_TBX_S_MPI_MON_PTZ_NAME_ENTRY* TBX_F_MPI_MON_CLT_PtzNameList_GetNextDevNode(_TBX_S_MPI_MON_CLIENT_DATA*,
                                                                            void* in_hList) {
    return static_cast<_TBX_S_MPI_MON_PTZ_NAME_ENTRY*>(TBX_F_TOOLS_LIST_QueryNextNode(in_hList));
}

int TBX_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_sDevId, uint32_t* out_pdwVendorId,
                                                char* out_sDevId, char* out_sUserName, char* out_sUserPwd,
                                                int32_t* out_piChNo, int32_t* out_piStreamNo) {
    // The P2P path has no address or port outputs.
    return CachedConnParam(in_hMonClient, in_sDevId, true, out_pdwVendorId, out_sDevId, nullptr, nullptr,
                           out_sUserName, out_sUserPwd, out_piChNo, out_piStreamNo);
}

int TBX_F_MPI_MON_CLT_QueryDirectDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                              const char* in_sDevId, uint32_t* out_pdwVendorId,
                                              char* out_sDevIp, uint16_t* out_pusDevPort, char* out_sUserName,
                                              char* out_sUserPwd, int32_t* out_piChNo,
                                              int32_t* out_piStreamNo) {
    // The direct path has no device-id output.
    return CachedConnParam(in_hMonClient, in_sDevId, false, out_pdwVendorId, nullptr, out_sDevIp,
                           out_pusDevPort, out_sUserName, out_sUserPwd, out_piChNo, out_piStreamNo);
}

// ---- Vendor connection-parameter table ---------------------------------------------------

namespace {

// On success pTable and iCount go to the caller, who frees them with
// TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable.
struct VendorReply {
    bool bRead = false;
    int iResult = 0;
    _TBX_S_MPI_MON_VENDOR_CONN_PARAM* pTable = nullptr;
    int iCount = 0;
};

int ReadVendorReply(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<VendorReply*>(in_pUser);
    out->bRead = true;
    out->iResult = TBX_F_MPI_MON_CLT_PR_ReadVendorTable(in_pData, in_iLen, &out->pTable, &out->iCount);
    return out->iResult == 1 ? 1 : 0;
}

} // namespace

// Frees the parameter arrays of the first in_iCount entries and then the table itself. Entries
// without parameters hold null, which free ignores, and a null table does nothing.
void TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(_TBX_S_MPI_MON_VENDOR_CONN_PARAM* in_pTable,
                                                    int in_iCount) {
    if (in_pTable == nullptr) {
        return;
    }
    for (int i = 0; i < in_iCount; ++i) {
        free(in_pTable[i].pParams);
    }
    free(in_pTable);
}

// Parses the vendor table: an int32 count at offset 0, then for each vendor an id, a name, a
// number and a parameter count, followed by that many parameter definitions. The outputs are reset
// first. The result is 0 for a too-short reply and -1 for a failed calloc, and in both cases
// everything allocated so far is freed. A count of 0 or less gives 1 with a null table and that
// count passed out unchanged.
int TBX_F_MPI_MON_CLT_PR_ReadVendorTable(const unsigned char* in_pData, int in_iLen,
                                         _TBX_S_MPI_MON_VENDOR_CONN_PARAM** out_ppTable, int* out_piCount) {
    *out_ppTable = nullptr;
    *out_piCount = 0;
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    const int32_t count = r.I32();
    if (!r.Ok()) {
        return 0;
    }
    if (count <= 0) {
        *out_piCount = count;
        return 1;
    }
    // Every vendor takes at least its head: a count the reply cannot hold allocates nothing.
    if (!r.Has(static_cast<uint64_t>(count) * TBX_D_MPI_MON_VENDOR_HEAD_SIZE)) {
        return 0;
    }
    auto* table = static_cast<_TBX_S_MPI_MON_VENDOR_CONN_PARAM*>(
        calloc(static_cast<size_t>(count), sizeof(_TBX_S_MPI_MON_VENDOR_CONN_PARAM)));
    if (table == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_VENDOR_CONN_PARAM& v = table[i];
        v.dwVendorId = r.U32();
        r.Text(v.sVendorName, sizeof v.sVendorName);
        v.dwVendorNum = r.U32();
        const uint32_t params = r.U32();
        // Each vendor's parameter count is checked against the bytes left before its array is
        // allocated. On failure entries 0 to i-1 are freed; entry i has no array yet.
        if (!r.Ok() || !r.Has(static_cast<uint64_t>(params) * TBX_D_MPI_MON_VENDOR_PARAM_DEF_SIZE)) {
            TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(table, i);
            return 0;
        }
        if (params != 0) {
            v.pParams = static_cast<_TBX_S_MPI_MON_VENDOR_PARAM_DEF*>(
                calloc(params, sizeof(_TBX_S_MPI_MON_VENDOR_PARAM_DEF)));
            if (v.pParams == nullptr) {
                // Entry i's pParams is still null from the calloc of the table, so freeing the
                // first i entries covers everything allocated.
                TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(table, i);
                return -1;
            }
        }
        // dwParamCount is written for every vendor; with 0 parameters pParams stays null and the
        // inner loop does not run.
        v.dwParamCount = params;
        for (uint32_t k = 0; k < params; ++k) {
            _TBX_S_MPI_MON_VENDOR_PARAM_DEF& d = v.pParams[k];
            d.dwParamId = r.U32();
            r.Text(d.sName, sizeof d.sName);
            r.Text(d.sName2, sizeof d.sName2);
            r.Bytes(d.ucRaw, sizeof d.ucRaw);
            r.Text(d.sText, sizeof d.sText);
            d.dwValue1 = r.U32();
            d.dwValue2 = r.U32();
            d.dwValue3 = r.U32();
        }
    }
    *out_ppTable = table;
    *out_piCount = count;
    return 1;
}

int TBX_F_MPI_MON_CLT_Vendor_QueryConnParamTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                 _TBX_S_MPI_MON_VENDOR_CONN_PARAM** out_ppTable,
                                                 int* out_piCount) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    if (out_ppTable == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_ppTable");
    }
    if (out_piCount == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_piCount");
    }
    // The body is 4 zero bytes; no login id is written into it.
    unsigned char body[4] = {};
    VendorReply reply;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_VENDOR_CONN_PARAM_TABLE,
                                          "查询厂商连接参数定义表",
                                          "Query vendor connection parameter definition table", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, ReadVendorReply, &reply) !=
        1) {
        // Only a too-short reply (iResult 0) becomes last error 1; any other failure keeps
        // RequCall's error.
        return reply.bRead && reply.iResult == 0 ? ShortReply() : 0;
    }
    *out_ppTable = reply.pTable;
    *out_piCount = reply.iCount;
    return 1;
}
