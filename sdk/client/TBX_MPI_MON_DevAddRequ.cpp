/*
 * Sends the client's requests that add catalog nodes, devices and cameras to the monitoring
 * server's node tree, rename nodes and change device connection parameters. After the server
 * accepts a change, the file copies it into the client's local node list and parameter cache. Add
 * and modify calls check the client and their arguments, and most also check the login, before
 * they fill a zero-initialised fixed-size body with a tbxbo::Writer and pass it to
 * TBX_F_MPI_MON_CLT_PR_RequCall. Add calls pass a reader callback that decodes the reply into a
 * local reply struct. A failed local cache update after an accepted request is only logged, so the
 * call still returns 1. The RAT entry points fix the connect mode, find the vendor from a cloud id
 * where one is needed, and forward to the KPS functions.
 */
#include "TBX_MPI_MON_DevAddRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_Vendor.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Wire width of names and addresses: the node name and device address fields are each 128 bytes in
// every body built here.
constexpr int kLongNameSize = 128;

// Reply holder for the add-directory request; bShort tells CallAdd that the reply could not be
// decoded.
struct AddDirReply {
    bool bShort = false;
    uint32_t dwNodeId = 0;
};

// Reader callback for RequCall: it decodes the new node id into the AddDirReply given as user
// data. It returns 0 and sets bShort when the reply is too short to hold the id.
int ReadAddDir(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<AddDirReply*>(in_pUser);
    if (TBX_F_MPI_MON_CLT_PR_ReadAddDirReply(in_pData, in_iLen, &out->dwNodeId) != 1) {
        out->bShort = true;
        return 0;
    }
    return 1;
}

// Width of the cloud id, user name and password fields.
constexpr int kShortTextSize = 32;
// Width of the device id field in replies, in the cached node and in the P2P modify body.
constexpr int kDevIdSize = 32;

// A text of the field: given, shorter than the field, not empty when needed and, where it
// ends up in a connection string, without the pair separator.
bool ValidText(const char* in_sText, int in_iFieldSize, bool in_bNeedText, bool in_bNoComma) {
    // RequTextFits checks the presence, length and emptiness rules. The comma test runs only after
    // it passes, so strchr never sees a text that failed the first test. Example: "cam,1" with
    // in_bNoComma true is rejected.
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sText, static_cast<size_t>(in_iFieldSize),
                                          in_bNeedText ? 1 : 0) != 1) {
        return false;
    }
    return !in_bNoComma || strchr(in_sText, ',') == nullptr;
}

const char* OrEmpty(const char* in_sText) {
    // Lets an optional text, such as a missing password, be written as an empty field instead of
    // being dereferenced.
    return in_sText != nullptr ? in_sText : "";
}

bool P2pMode(int32_t in_iConnMode) {
    // Both cloud modes reach the device by cloud id; DIRECT and STREAM use address and port.
    return in_iConnMode == TBX_D_DEV_CONN_MODE_P2P || in_iConnMode == TBX_D_DEV_CONN_MODE_CLOUD_STREAM;
}

// Where a device is reached: its cloud id in a P2P mode, else its address and port. The
// parameter named on the first check that fails gets last error 12.
int CheckReachArgs(bool in_bP2p, const char* in_pDevSrid, const char* in_pDevAddr, uint16_t in_usDevPort) {
    // In a P2P mode only the cloud id is checked, so address and port may be null or 0. Otherwise
    // the address must be non-empty and the port nonzero.
    if (in_bP2p) {
        if (!ValidText(in_pDevSrid, kShortTextSize, true, true)) {
            return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevSrid.");
        }
        return 1;
    }
    if (!ValidText(in_pDevAddr, kLongNameSize, true, true)) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevAddr.");
    }
    if (in_usDevPort == 0) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_usDevPort.");
    }
    return 1;
}

// The device's user name, and its password where one is given.
int CheckUserArgs(const char* in_pUserName, const char* in_pUserPwd) {
    // The user name must be non-empty. A null password is accepted and later written as an empty
    // field, but a given password must still fit and contain no comma.
    if (!ValidText(in_pUserName, kShortTextSize, true, true)) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pUserName.");
    }
    if (in_pUserPwd != nullptr && !ValidText(in_pUserPwd, kShortTextSize, false, true)) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pUserPwd.");
    }
    return 1;
}

// The checks shared by adding devices and cameras, in their order; the parameter named on
// the first that fails gets last error 12.
int CheckAddArgs(const char* in_pName, int32_t in_iConnMode, const char* in_pDevSrid, const char* in_pDevAddr,
                 uint16_t in_usDevPort, const char* in_pUserName, const char* in_pUserPwd) {
    // The node name is the only text allowed to contain commas, because it is never put into a
    // connection string. Check order: name, then connect mode (one of the two P2P modes, DIRECT or
    // STREAM), then reach arguments, then user arguments.
    if (!ValidText(in_pName, kLongNameSize, true, false)) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pName.");
    }
    const bool p2p = P2pMode(in_iConnMode);
    if (!p2p && in_iConnMode != TBX_D_DEV_CONN_MODE_DIRECT && in_iConnMode != TBX_D_DEV_CONN_MODE_STREAM) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "i_iConnMode.");
    }
    if (CheckReachArgs(p2p, in_pDevSrid, in_pDevAddr, in_usDevPort) != 1) {
        // CheckReachArgs has already set the last error, so this returns 0 without naming a second
        // parameter.
        return 0;
    }
    return CheckUserArgs(in_pUserName, in_pUserPwd);
}

// The add body up to the reply fields: every field the connect mode uses, the rest zero.
void WriteAddBody(tbxbo::Writer& w, uint32_t in_dwLoginId, uint32_t in_dwParentNodeId, int32_t in_iConnMode,
                  uint32_t in_dwVendorId, const char* in_pName, const char* in_pDevSrid,
                  const char* in_pDevAddr, uint16_t in_usDevPort, const char* in_pUserName,
                  const char* in_pUserPwd, uint16_t in_usChannel, uint16_t in_usStreamNo) {
    // The fields add up to 4+4+128+4+4+32+128+2+2+32+32+2+2 = 376 bytes, which is why the
    // add-reply readers skip 376 bytes. In a P2P mode the address and port go out empty and zero;
    // in the other modes the cloud id goes out empty. The zero U16 after the port keeps the
    // following fields at their offsets.
    const bool p2p = P2pMode(in_iConnMode);
    w.U32(in_dwLoginId);
    w.U32(in_dwParentNodeId);
    w.Text(in_pName, kLongNameSize);
    w.I32(in_iConnMode);
    w.U32(in_dwVendorId);
    w.Text(p2p ? in_pDevSrid : "", kShortTextSize);
    w.Text(p2p ? "" : in_pDevAddr, kLongNameSize);
    w.U16(p2p ? 0 : in_usDevPort);
    w.U16(0);
    w.Text(in_pUserName, kShortTextSize);
    w.Text(OrEmpty(in_pUserPwd), kShortTextSize);
    // For a device add this field carries the channel count; for a camera add it carries the
    // channel number.
    w.U16(in_usChannel);
    w.U16(in_usStreamNo);
}

// Reply holder for the add-device request. iMax and entries must be set before the call: entries
// needs room for iMax records, because ReadAddDev writes into entries.data(). iCount receives how
// many records were filled.
struct AddDevReply {
    bool bShort = false;
    int iMax = 0;
    std::vector<_TBX_S_MPI_MON_ADD_DEV_ENTRY> entries;
    int iCount = 0;
};

// Passes the caller-sized room (iMax) to the reader so that no more entries than the vector holds
// are written.
int ReadAddDev(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<AddDevReply*>(in_pUser);
    if (TBX_F_MPI_MON_CLT_PR_ReadAddDevReply(in_pData, in_iLen, out->iMax, out->entries.data(),
                                             &out->iCount) != 1) {
        out->bShort = true;
        return 0;
    }
    return 1;
}

// Reply holder for the add-camera request: the new node id and the 32-byte device id the server
// assigned.
struct AddCameraReply {
    bool bShort = false;
    uint32_t dwNodeId = 0;
    char sDevId[kDevIdSize] = {};
};

// Returns 0 and sets bShort when the reply does not hold both the node id and the device id.
int ReadAddCamera(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* out = static_cast<AddCameraReply*>(in_pUser);
    if (TBX_F_MPI_MON_CLT_PR_ReadAddCameraReply(in_pData, in_iLen, &out->dwNodeId, out->sDevId) != 1) {
        out->bShort = true;
        return 0;
    }
    return 1;
}

// Sends an add request; a reply too short for its fields gives last error 1 in place of
// the request's own.
template <typename Reply>
int CallAdd(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const _TBX_S_MPI_MON_CLT_REQU* in_pRequ,
            const void* in_pBody, int in_iBodyLen, TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead,
            Reply* io_pReply) {
    // If RequCall fails but the reader ran and flagged a short reply, last error 1 replaces
    // whatever the request set. Any other failure keeps the request's own error.
    if (TBX_F_MPI_MON_CLT_PR_RequCall(io_pClient, in_pRequ, in_pBody, in_iBodyLen, in_pfnRead, io_pReply) ==
        1) {
        return 1;
    }
    if (io_pReply->bShort) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
    }
    return 0;
}

// The cached parameter record of an added device or camera with its freshly built
// connection string; failures only log.
void StoreAddedParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sFuncName, const char* in_sDevId,
                     int32_t in_iConnMode, int32_t in_iDevType, uint32_t in_dwVendorId,
                     const char* in_pDevSrid, const char* in_pDevAddr, uint16_t in_usDevPort,
                     const char* in_pUserName, const char* in_pUserPwd, int32_t in_iChannel,
                     int32_t in_iStreamNo) {
    // The record starts zeroed, so every field not set here, such as the PTZ and talk flags before
    // they are set to 1, stays 0. The connection string is built with the same rule as the wire
    // body: a cloud id only in P2P modes, otherwise address and port.
    const bool p2p = P2pMode(in_iConnMode);
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param;
    memset(&param, 0, sizeof param);
    tbxbo::CopyText(param.sDevId, sizeof param.sDevId, in_sDevId);
    param.iConnMode = in_iConnMode;
    param.iDevType = in_iDevType;
    param.dwVendorId = in_dwVendorId;
    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    // The record is dropped, with a log entry, when the builder fails or when its output is as
    // long as sConnParam or longer. The strnlen check means CopyText never has to cut the string.
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(
            conn, static_cast<int>(in_dwVendorId), p2p ? OrEmpty(in_pDevSrid) : "",
            p2p ? "" : OrEmpty(in_pDevAddr), p2p ? 0 : in_usDevPort, OrEmpty(in_pUserName),
            OrEmpty(in_pUserPwd), in_iChannel, in_iStreamNo) != 1 ||
        strnlen(conn, sizeof conn) >= sizeof param.sConnParam) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam fail.", in_sFuncName);
        return;
    }
    tbxbo::CopyText(param.sConnParam, sizeof param.sConnParam, conn);
    // Every device and camera added through this path is cached as having PTZ and voice talk.
    param.ucIfPtz = 1;
    param.ucIfVocTalk = 1;
    // A failed cache update is logged only; the add itself has already succeeded on the server.
    if (TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(io_pClient, &param) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock fail.",
                               in_sFuncName);
    }
}

// The parent id through the pointer (none: 0).
uint32_t IdOrZero(const uint32_t* in_pId) {
    // A null parent pointer places the node under id 0.
    return in_pId != nullptr ? *in_pId : 0;
}

// The vendor of a cloud id, or last error 12.
bool VendorOfSrid(const char* in_pDevSrid, uint32_t* out_pdwVendorId) {
    // The vendor id comes from the cloud id itself, so cloud adds take no vendor argument.
    if (TBX_F_MPI_MON_CLT_PR_ParserVendorIdBySrid(in_pDevSrid, out_pdwVendorId) != 1) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "根据SRID解析厂商ID失败.");
        return false;
    }
    return true;
}

} // namespace

// The number of flagged vendors is fixed at compile time and equals
// TBX_D_MPI_MON_PRO_VENDOR_COUNT. GetProVendorList therefore writes exactly that many entries, and
// callers must size out_pList for that count.
static_assert(TBX_F_MON_VENDOR_CountWith(TBX_D_VENDOR_HAS_ADD_LIST) == TBX_D_MPI_MON_PRO_VENDOR_COUNT,
              "the vendor list has a fixed length");

int TBX_F_MPI_MON_CLT_GetProVendorList(int* out_piCount, _TBX_S_MPI_MON_PRO_VENDOR* out_pList) {
    // Null outputs return 0 without setting a last error.
    if (out_piCount == nullptr || out_pList == nullptr) {
        return 0;
    }
    int n = 0;
    for (const _TBX_S_MON_VENDOR& v : TBX_D_MON_VENDORS) {
        if ((v.dwHas & TBX_D_VENDOR_HAS_ADD_LIST) != 0) {
            // Each output entry is zeroed before it is filled, so padding and any unused part of
            // sName hold zeros.
            _TBX_S_MPI_MON_PRO_VENDOR& out = out_pList[n++];
            memset(&out, 0, sizeof out);
            out.dwVendorId = v.dwVendorId;
            // snprintf cuts a vendor name longer than sName and always terminates it.
            snprintf(out.sName, sizeof out.sName, "%s", v.sName);
        }
    }
    *out_piCount = n;
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadAddDirReply(const unsigned char* in_pData, int in_iLen,
                                         uint32_t* out_pdwNodeId) {
    // A negative length is treated as an empty reply, so the reader fails instead of reading.
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    // The id sits after 136 bytes (4+4+128), the same size as the fields the request body carries
    // before its last 4 bytes. The reply must be at least 140 bytes long.
    r.Skip(136);
    const uint32_t id = r.U32();
    // The output is written only once the whole read has succeeded, so a short reply leaves
    // *out_pdwNodeId untouched.
    if (!r.Ok()) {
        return 0;
    }
    *out_pdwNodeId = id;
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         uint32_t in_dwParentNodeId, const char* in_pNodeName,
                                         _TBX_S_MPI_MON_DEV_NODE* out_pDevNode) {
    // Checks the client, then that the name is non-empty and fits 128 bytes, then that the output
    // pointer is non-null, before anything is sent.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_pNodeName, kLongNameSize, 1, "in_pNodeName"),
             {out_pDevNode != nullptr, "out_pDevNode"}}) != 1) {
        return 0;
    }
    // 140 bytes: login id, parent id and the 128-byte name fill 136, and the last 4 bytes stay
    // zero.
    unsigned char body[140] = {};
    tbxbo::Writer w(body, sizeof body);
    // The login id is read atomically at the moment the body is built.
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwParentNodeId);
    w.Text(in_pNodeName, kLongNameSize);
    AddDirReply reply;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_ADD_DIR_NODE, "添加目录结点",
                                          "Add catalog node", 0, 1};
    if (CallAdd(in_hMonClient, &requ, body, sizeof body, ReadAddDir, &reply) != 1) {
        return 0;
    }
    // The output node is filled only after the server accepted the request. The id comes from the
    // reply; the parent and name are the caller's own values.
    memset(out_pDevNode, 0, sizeof *out_pDevNode);
    out_pDevNode->dwNodeId = reply.dwNodeId;
    out_pDevNode->dwParentNodeId = in_dwParentNodeId;
    out_pDevNode->iNodeType = 0;
    tbxbo::CopyText(out_pDevNode->sNodeName, sizeof out_pDevNode->sNodeName, in_pNodeName);
    // A failed local tree update is logged, but the call still reports success because the node
    // exists on the server.
    if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(in_hMonClient, out_pDevNode) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_KPS_AddCatalogNode TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.",
            2);
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwNodeId,
                                         const char* in_pNodeName) {
    // Node id 0 is rejected before the name is checked.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, nullptr,
            {{in_dwNodeId != 0, "in_dwNodeId"},
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_pNodeName, kLongNameSize, 1, "in_pNodeName")}) != 1) {
        return 0;
    }
    // 136 bytes: login id, node id and the 128-byte name.
    unsigned char body[136] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwNodeId);
    w.Text(in_pNodeName, kLongNameSize);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_MODIFY_NODE_NAME, "修改结点名称",
                                          "Modify node name", 0, 1};
    // No reader callback is passed, so only success or failure of the request matters and the
    // reply body is ignored.
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr) != 1) {
        return 0;
    }
    // The local name changes only after the server accepts the rename.
    if (TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(in_hMonClient, in_dwNodeId, in_pNodeName) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_KPS_ModifyNodeName TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName fail.", 2);
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadAddDevReply(const unsigned char* in_pData, int in_iLen, int in_iMaxEntries,
                                         _TBX_S_MPI_MON_ADD_DEV_ENTRY* out_pEntries, int* out_piCount) {
    // out_pEntries may be null only when no entries can be written (in_iMaxEntries of 0 or less);
    // the count pointer is always required.
    if (out_piCount == nullptr || (in_iMaxEntries > 0 && out_pEntries == nullptr)) {
        return 0;
    }
    const size_t len = in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen);
    tbxbo::Reader r(in_pData, len);
    // Skips the 376 bytes that WriteAddBody lays out, then reads the entry count.
    r.Skip(376);
    const int32_t count = r.I32();
    if (!r.Ok()) {
        return 0;
    }
    // The server's count is bounded by the caller's room and by what the reply holds.
    const int64_t held =
        static_cast<int64_t>(len - TBX_D_MPI_MON_ADD_DEV_BODY_SIZE) / TBX_D_MPI_MON_ADD_DEV_ENTRY_SIZE;
    // Example: the server reports 10 entries, the caller has room for 5 and the reply holds 3, so
    // 3 are read. A negative count becomes 0, which still returns 1 with *out_piCount set to 0.
    int64_t n = count;
    if (n > in_iMaxEntries) {
        n = in_iMaxEntries;
    }
    if (n > held) {
        n = held;
    }
    if (n < 0) {
        n = 0;
    }
    // Each entry is a node id, a parent id and a 32-byte device id, read in that order.
    for (int64_t i = 0; i < n; ++i) {
        _TBX_S_MPI_MON_ADD_DEV_ENTRY& e = out_pEntries[i];
        e.dwNodeId = r.U32();
        e.dwParentNodeId = r.U32();
        r.Text(e.sDevId, kDevIdSize);
    }
    *out_piCount = static_cast<int>(n);
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadAddCameraReply(const unsigned char* in_pData, int in_iLen,
                                            uint32_t* out_pdwNodeId, char* out_sDevId) {
    tbxbo::Reader r(in_pData, in_iLen < 0 ? 0 : static_cast<size_t>(in_iLen));
    // Same 376-byte prefix as the add-device reply; the node id and the 32-byte device id follow
    // it.
    r.Skip(376);
    const uint32_t id = r.U32();
    char devId[kDevIdSize];
    r.Text(devId, kDevIdSize);
    // The reader's state is checked after both reads, so a reply that is cut off anywhere leaves
    // the outputs untouched.
    if (!r.Ok() || out_pdwNodeId == nullptr || out_sDevId == nullptr) {
        return 0;
    }
    *out_pdwNodeId = id;
    // All 32 bytes are copied as read, so the output buffer must hold kDevIdSize bytes.
    memcpy(out_sDevId, devId, sizeof devId);
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_AddCommonDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwParentNodeId,
                                       int32_t in_iConnMode, uint32_t in_dwVendorId, const char* in_pName,
                                       const char* in_pDevSrid, const char* in_pDevAddr,
                                       uint16_t in_usDevPort, const char* in_pUserName,
                                       const char* in_pUserPwd, int32_t in_iStreamNo,
                                       int32_t in_iChannelCount, int32_t in_iNodeArraySize,
                                       _TBX_S_MPI_MON_DEV_NODE* out_pNodes, int* out_piNodeCount) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_KPS_AddCommonDev";
    // The client is checked first; argument errors come next, and the login is checked only after
    // every argument passed.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    // The channel count travels in 16 bits.
    if (in_iChannelCount <= 0 || in_iChannelCount > 0xFFFF) {
        // Valid counts are 1 to 65535, so the later cast to uint16_t keeps the value.
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "通道数错误.");
    }
    if (CheckAddArgs(in_pName, in_iConnMode, in_pDevSrid, in_pDevAddr, in_usDevPort, in_pUserName,
                     in_pUserPwd) != 1) {
        return 0;
    }
    // Room is counted in bytes for the device node plus one node per channel. Example: 16 channels
    // need 17 * sizeof(_TBX_S_MPI_MON_DEV_NODE) bytes in in_iNodeArraySize.
    const int64_t need = (static_cast<int64_t>(in_iChannelCount) + 1) * sizeof(_TBX_S_MPI_MON_DEV_NODE);
    if (out_pNodes == nullptr || in_iNodeArraySize < need) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_iNodeArraySize.");
    }
    if (out_piNodeCount == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_piNodeCount.");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    unsigned char body[TBX_D_MPI_MON_ADD_DEV_BODY_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    WriteAddBody(w, in_hMonClient->dwLoginId.load(), in_dwParentNodeId, in_iConnMode, in_dwVendorId, in_pName,
                 in_pDevSrid, in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd,
                 static_cast<uint16_t>(in_iChannelCount), static_cast<uint16_t>(in_iStreamNo));
    AddDevReply reply;
    // The reply may list the device entry and one entry per channel, so the read is capped at
    // in_iChannelCount + 1 records.
    reply.iMax = in_iChannelCount + 1;
    reply.entries.resize(static_cast<size_t>(reply.iMax));
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE, "添加通用设备",
                                          "Add common dev", 0, 1};
    if (CallAdd(in_hMonClient, &requ, body, sizeof body, ReadAddDev, &reply) != 1) {
        return 0;
    }
    // Cameras are named "<name> <i>"; a long name is cut so the number still shows.
    char base[kLongNameSize];
    tbxbo::CopyText(base, sizeof base, in_pName);
    // Example: a 127-character name keeps its first 123 characters here; the cameras then get that
    // prefix followed by " 1", " 2" and so on.
    if (strlen(base) >= 124) {
        base[123] = '\0';
    }
    // Entry 0 becomes the DVR node with the full name and is cached with device type 0 and the
    // channel count. Entry i > 0 becomes a camera named "<base> i" and is cached with device type
    // 1 and channel i-1. Example: 3 entries give "Gate", "Gate 1" on channel 0 and "Gate 2" on
    // channel 1.
    for (int i = 0; i < reply.iCount; ++i) {
        const _TBX_S_MPI_MON_ADD_DEV_ENTRY& e = reply.entries[static_cast<size_t>(i)];
        _TBX_S_MPI_MON_DEV_NODE& node = out_pNodes[i];
        memset(&node, 0, sizeof node);
        node.dwNodeId = e.dwNodeId;
        node.dwParentNodeId = e.dwParentNodeId;
        memcpy(node.sDevId, e.sDevId, sizeof node.sDevId);
        node.iNodeType = i == 0 ? TBX_D_NODE_TYPE_DVR : TBX_D_NODE_TYPE_CAMERA;
        // Only the low 16 bits of the vendor id fit the node's vendor field.
        node.usVendorId = static_cast<uint16_t>(in_dwVendorId);
        if (i == 0) {
            tbxbo::CopyText(node.sNodeName, sizeof node.sNodeName, in_pName);
        } else {
            snprintf(node.sNodeName, sizeof node.sNodeName, "%s %d", base, i);
        }
        // New nodes are marked online locally without waiting for a status update.
        node.ucIfOnline = 1;
        if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(in_hMonClient, &node) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.", kFn);
        }
        StoreAddedParam(in_hMonClient, kFn, node.sDevId, in_iConnMode, i == 0 ? 0 : 1, in_dwVendorId,
                        in_pDevSrid, in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd,
                        i == 0 ? in_iChannelCount : i - 1, in_iStreamNo);
    }
    *out_piNodeCount = reply.iCount;
    // The tree is marked changed once, after all nodes and their parameters are stored, and only
    // when the request succeeded.
    TBX_F_MPI_MON_CLT_PR_DevList_MarkTreeChanged(in_hMonClient);
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_AddCommonCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          uint32_t in_dwParentNodeId, int32_t in_iConnMode,
                                          uint32_t in_dwVendorId, const char* in_pName,
                                          const char* in_pDevSrid, const char* in_pDevAddr,
                                          uint16_t in_usDevPort, const char* in_pUserName,
                                          const char* in_pUserPwd, int32_t in_iStreamNo,
                                          int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_KPS_AddCommonCamera";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    // Unlike device adds, the camera's channel number is not range-checked. The output pointer is
    // checked after the shared argument checks, so a bad name or address is reported first.
    if (CheckAddArgs(in_pName, in_iConnMode, in_pDevSrid, in_pDevAddr, in_usDevPort, in_pUserName,
                     in_pUserPwd) != 1) {
        return 0;
    }
    if (out_pNode == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "out_pDevNode.");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    // TBX_D_MPI_MON_ADD_CAMERA_BODY_SIZE sizes the buffer; WriteAddBody fills the first 376 bytes
    // and the rest stays zero.
    unsigned char body[TBX_D_MPI_MON_ADD_CAMERA_BODY_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    WriteAddBody(w, in_hMonClient->dwLoginId.load(), in_dwParentNodeId, in_iConnMode, in_dwVendorId, in_pName,
                 in_pDevSrid, in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd,
                 static_cast<uint16_t>(in_iChannelNo), static_cast<uint16_t>(in_iStreamNo));
    AddCameraReply reply;
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_ADD_CAMERA_NODE, "添加通用摄像机",
                                          "Add common camera", 0, 1};
    if (CallAdd(in_hMonClient, &requ, body, sizeof body, ReadAddCamera, &reply) != 1) {
        return 0;
    }
    // The node is built from the reply's id and device id and the caller's parent, vendor and
    // name, and is marked as an online camera.
    memset(out_pNode, 0, sizeof *out_pNode);
    out_pNode->dwNodeId = reply.dwNodeId;
    out_pNode->dwParentNodeId = in_dwParentNodeId;
    memcpy(out_pNode->sDevId, reply.sDevId, sizeof out_pNode->sDevId);
    out_pNode->iNodeType = TBX_D_NODE_TYPE_CAMERA;
    out_pNode->usVendorId = static_cast<uint16_t>(in_dwVendorId);
    tbxbo::CopyText(out_pNode->sNodeName, sizeof out_pNode->sNodeName, in_pName);
    out_pNode->ucIfOnline = 1;
    if (TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(in_hMonClient, out_pNode) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData fail.", kFn);
    }
    // The camera is cached with device type 1 and its own channel number, which matches a camera
    // created by a device add.
    StoreAddedParam(in_hMonClient, kFn, out_pNode->sDevId, in_iConnMode, 1, in_dwVendorId, in_pDevSrid,
                    in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd, in_iChannelNo, in_iStreamNo);
    TBX_F_MPI_MON_CLT_PR_DevList_MarkTreeChanged(in_hMonClient);
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   uint32_t in_dwNodeId, const char* in_pDevSrid,
                                                   const char* in_pDevAddr, uint16_t in_usDevPort,
                                                   const char* in_pUserName, const char* in_pUserPwd,
                                                   int32_t in_iChannelNo, int32_t in_iStreamNo,
                                                   int32_t in_iSetStream) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    _TBX_S_MPI_MON_DEV_NODE node{};
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
    // The node must exist in the local list, must not be a directory, and must have cached
    // parameters. All three failures report in_pDevAddr.
    if (TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(in_hMonClient, in_dwNodeId, &node) != 1 ||
        node.iNodeType == TBX_D_NODE_TYPE_DIR ||
        TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(in_hMonClient, node.sDevId, &param) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevAddr.");
    }
    // The connect mode comes from the cached parameters, not from the caller, so a modify cannot
    // switch a device between cloud and address reach. STREAM devices are refused here even though
    // they can be added.
    const int32_t mode = param.iConnMode;
    const bool p2p = P2pMode(mode);
    if (!p2p && mode == TBX_D_DEV_CONN_MODE_STREAM) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevAddr.");
    }
    if (!p2p && mode != TBX_D_DEV_CONN_MODE_DIRECT) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "i_iConnMode.");
    }
    // These are the same reach and user checks as for adds, applied to the cached mode.
    if (CheckReachArgs(p2p, in_pDevSrid, in_pDevAddr, in_usDevPort) != 1 ||
        CheckUserArgs(in_pUserName, in_pUserPwd) != 1) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    const char* srid = p2p ? in_pDevSrid : "";
    const char* addr = p2p ? "" : in_pDevAddr;
    const uint16_t port = p2p ? 0 : in_usDevPort;
    // 244 bytes: 4+4+32+128+2+2+32+32+2+2+4, the reach and user fields in the add layout followed
    // by the set-stream flag.
    unsigned char body[244] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwNodeId);
    w.Text(srid, kShortTextSize);
    w.Text(addr, kLongNameSize);
    w.U16(port);
    w.U16(0);
    w.Text(in_pUserName, kShortTextSize);
    w.Text(OrEmpty(in_pUserPwd), kShortTextSize);
    // A negative channel number goes out as 0xFFFF on the wire and as -1 to the local update.
    w.U16(in_iChannelNo < 0 ? 0xFFFF : static_cast<uint16_t>(in_iChannelNo));
    w.U16(static_cast<uint16_t>(in_iStreamNo));
    w.I32(in_iSetStream);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_MODIFY_DEV_CONN_PARAM,
                                          "修改通用设备连接参数", "Modify common dev connect param", 0, 1};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr) != 1) {
        return 0;
    }
    // The server gets in_iSetStream as given, while the local update receives it reduced to 0 or
    // 1. The update covers the node and its sub-nodes.
    if (TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(
            in_hMonClient, in_dwNodeId, srid, addr, port, in_pUserName, OrEmpty(in_pUserPwd),
            in_iChannelNo < 0 ? -1 : in_iChannelNo, in_iSetStream != 0 ? 1 : 0, in_iStreamNo) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera "
                              "TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam fail.",
                              2);
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                uint32_t in_dwNodeId, const char* in_pDevId,
                                                const char* in_pDevSrid, const char* in_pUserName,
                                                const char* in_pUserPwd, int32_t in_iSetStream,
                                                int32_t in_iStreamNo) {
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, nullptr) != 1) {
        return 0;
    }
    // Null texts become empty strings, and every text check below passes its need flag as false,
    // so empty cloud ids, user names and passwords are accepted.
    const char* srid = OrEmpty(in_pDevSrid);
    const char* user = OrEmpty(in_pUserName);
    const char* pwd = OrEmpty(in_pUserPwd);
    if (!ValidText(srid, kShortTextSize, false, true)) {
        // These three errors set last error 12 with their own message instead of naming the
        // parameter through RequBadArg.
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "SRID错误.");
        return 0;
    }
    if (!ValidText(user, kShortTextSize, false, true)) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "用户名错误.");
        return 0;
    }
    if (!ValidText(pwd, kShortTextSize, false, true)) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "密码错误.");
        return 0;
    }
    // A device id the field cannot hold would reach the server cut.
    if (!ValidText(OrEmpty(in_pDevId), kDevIdSize, false, false)) {
        // The device id may contain commas, because it is not part of a connection string.
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(nullptr, "in_pDevId.");
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    // 144 bytes: 4+4+32+32+32+32+4+4, with no address, port or channel fields.
    unsigned char body[144] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.U32(in_dwNodeId);
    w.Text(OrEmpty(in_pDevId), kDevIdSize);
    w.Text(srid, kShortTextSize);
    w.Text(user, kShortTextSize);
    w.Text(pwd, kShortTextSize);
    w.I32(in_iSetStream);
    w.I32(in_iStreamNo);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MPR_MODIFY_P2P_DEV_PARAM,
                                          "修改P2P设备的连接参数", "Modify p2p dev conn param", 0, 1};
    if (TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr) != 1) {
        return 0;
    }
    // The local update clears the address and port and passes channel -1 together with the cloud
    // id and credentials.
    if (TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(in_hMonClient, in_dwNodeId, srid, "", 0,
                                                                   user, pwd, -1, in_iSetStream != 0 ? 1 : 0,
                                                                   in_iStreamNo) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam "
                              "TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam fail.",
                              2);
    }
    return 1;
}

// ---- Entry points per connect mode ------------------------------------------------------

namespace {

// The vendor lookup runs before AddCommonDev, so a cloud id that cannot be parsed fails with last
// error 12 before the client and the other arguments are checked. The address and port go as null
// and 0, which the P2P checks never read.
int AddCloudDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iConnMode,
                const uint32_t* in_pParentNodeId, const char* in_pName, const char* in_pDevSrid,
                const char* in_pUserName, const char* in_pUserPwd, int32_t in_iStreamNo,
                int32_t in_iChannelCount, int32_t in_iNodeArraySize, _TBX_S_MPI_MON_DEV_NODE* out_pNodes,
                int* out_piNodeCount) {
    uint32_t vendor = 0;
    if (!VendorOfSrid(in_pDevSrid, &vendor)) {
        return 0;
    }
    return TBX_F_MPI_MON_CLT_KPS_AddCommonDev(in_hMonClient, IdOrZero(in_pParentNodeId), in_iConnMode, vendor,
                                              in_pName, in_pDevSrid, nullptr, 0, in_pUserName, in_pUserPwd,
                                              in_iStreamNo, in_iChannelCount, in_iNodeArraySize, out_pNodes,
                                              out_piNodeCount);
}

// Same order as AddCloudDev: vendor from the cloud id first, then the shared camera add with no
// address or port.
int AddCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iConnMode,
                   const uint32_t* in_pParentNodeId, const char* in_pName, const char* in_pDevSrid,
                   const char* in_pUserName, const char* in_pUserPwd, int32_t in_iStreamNo,
                   int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    uint32_t vendor = 0;
    if (!VendorOfSrid(in_pDevSrid, &vendor)) {
        return 0;
    }
    return TBX_F_MPI_MON_CLT_KPS_AddCommonCamera(in_hMonClient, IdOrZero(in_pParentNodeId), in_iConnMode,
                                                 vendor, in_pName, in_pDevSrid, nullptr, 0, in_pUserName,
                                                 in_pUserPwd, in_iStreamNo, in_iChannelNo, out_pNode);
}

} // namespace

// Connect mode P2P; everything else goes through AddCloudDev.
int TBX_F_MPI_MON_CLT_RAT_AddP2pCloudDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         const uint32_t* in_pParentNodeId, const char* in_pName,
                                         const char* in_pDevSrid, const char* in_pUserName,
                                         const char* in_pUserPwd, int32_t in_iStreamNo,
                                         int32_t in_iChannelCount, int32_t in_iNodeArraySize,
                                         _TBX_S_MPI_MON_DEV_NODE* out_pNodes, int* out_piNodeCount) {
    return AddCloudDev(in_hMonClient, TBX_D_DEV_CONN_MODE_P2P, in_pParentNodeId, in_pName, in_pDevSrid,
                       in_pUserName, in_pUserPwd, in_iStreamNo, in_iChannelCount, in_iNodeArraySize,
                       out_pNodes, out_piNodeCount);
}

// Same as AddP2pCloudDev except that the request and cached parameters carry the cloud stream
// mode.
int TBX_F_MPI_MON_CLT_RAT_AddCloudStreamDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const uint32_t* in_pParentNodeId, const char* in_pName,
                                            const char* in_pDevSrid, const char* in_pUserName,
                                            const char* in_pUserPwd, int32_t in_iStreamNo,
                                            int32_t in_iChannelCount, int32_t in_iNodeArraySize,
                                            _TBX_S_MPI_MON_DEV_NODE* out_pNodes, int* out_piNodeCount) {
    return AddCloudDev(in_hMonClient, TBX_D_DEV_CONN_MODE_CLOUD_STREAM, in_pParentNodeId, in_pName,
                       in_pDevSrid, in_pUserName, in_pUserPwd, in_iStreamNo, in_iChannelCount,
                       in_iNodeArraySize, out_pNodes, out_piNodeCount);
}

// Connect mode P2P for a single camera on an existing parent.
int TBX_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const uint32_t* in_pParentNodeId, const char* in_pName,
                                            const char* in_pDevSrid, const char* in_pUserName,
                                            const char* in_pUserPwd, int32_t in_iStreamNo,
                                            int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    return AddCloudCamera(in_hMonClient, TBX_D_DEV_CONN_MODE_P2P, in_pParentNodeId, in_pName, in_pDevSrid,
                          in_pUserName, in_pUserPwd, in_iStreamNo, in_iChannelNo, out_pNode);
}

// Same as AddP2pCloudCamera with the cloud stream mode.
int TBX_F_MPI_MON_CLT_RAT_AddCloudStreamCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                               const uint32_t* in_pParentNodeId, const char* in_pName,
                                               const char* in_pDevSrid, const char* in_pUserName,
                                               const char* in_pUserPwd, int32_t in_iStreamNo,
                                               int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    return AddCloudCamera(in_hMonClient, TBX_D_DEV_CONN_MODE_CLOUD_STREAM, in_pParentNodeId, in_pName,
                          in_pDevSrid, in_pUserName, in_pUserPwd, in_iStreamNo, in_iChannelNo, out_pNode);
}

// The vendor comes from the caller, and no cloud id is passed; DIRECT mode needs a non-empty
// address and a nonzero port.
int TBX_F_MPI_MON_CLT_RAT_AddDirectDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                       const uint32_t* in_pParentNodeId, uint32_t in_dwVendorId,
                                       const char* in_pName, const char* in_pDevAddr, uint16_t in_usDevPort,
                                       const char* in_pUserName, const char* in_pUserPwd,
                                       int32_t in_iStreamNo, int32_t in_iChannelCount,
                                       int32_t in_iNodeArraySize, _TBX_S_MPI_MON_DEV_NODE* out_pNodes,
                                       int* out_piNodeCount) {
    return TBX_F_MPI_MON_CLT_KPS_AddCommonDev(
        in_hMonClient, IdOrZero(in_pParentNodeId), TBX_D_DEV_CONN_MODE_DIRECT, in_dwVendorId, in_pName,
        nullptr, in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd, in_iStreamNo, in_iChannelCount,
        in_iNodeArraySize, out_pNodes, out_piNodeCount);
}

// A DIRECT-mode camera, checked and sent like AddDirectDev but with one channel number and a
// single output node.
int TBX_F_MPI_MON_CLT_RAT_AddDirectCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          const uint32_t* in_pParentNodeId, uint32_t in_dwVendorId,
                                          const char* in_pName, const char* in_pDevAddr,
                                          uint16_t in_usDevPort, const char* in_pUserName,
                                          const char* in_pUserPwd, int32_t in_iStreamNo,
                                          int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    return TBX_F_MPI_MON_CLT_KPS_AddCommonCamera(in_hMonClient, IdOrZero(in_pParentNodeId),
                                                 TBX_D_DEV_CONN_MODE_DIRECT, in_dwVendorId, in_pName, nullptr,
                                                 in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd,
                                                 in_iStreamNo, in_iChannelNo, out_pNode);
}

// The wrapper's argument order (set stream, stream number) is swapped into
// ModifyCommonDevAndCamera's order (stream number, set stream). Channel -1 is sent as 0xFFFF.
int TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                            const char* in_pUserName, const char* in_pUserPwd,
                                            int32_t in_iSetStream, int32_t in_iStreamNo) {
    return TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(in_hMonClient, IdOrZero(in_pNodeId), in_pDevSrid,
                                                          "", 0, in_pUserName, in_pUserPwd, -1, in_iStreamNo,
                                                          in_iSetStream);
}

// Forwards unchanged, because ModifyCommonDevAndCamera takes the connect mode from the cached
// parameters.
int TBX_F_MPI_MON_CLT_RAT_ModifyCloudStreamDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                               const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                               const char* in_pUserName, const char* in_pUserPwd,
                                               int32_t in_iSetStream, int32_t in_iStreamNo) {
    return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(in_hMonClient, in_pNodeId, in_pDevSrid, in_pUserName,
                                                   in_pUserPwd, in_iSetStream, in_iStreamNo);
}

// Same swap of set-stream and stream-number arguments as ModifyP2pCloudDev, with the caller's
// channel number.
int TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                               const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                               const char* in_pUserName, const char* in_pUserPwd,
                                               int32_t in_iChannelNo, int32_t in_iSetStream,
                                               int32_t in_iStreamNo) {
    return TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(in_hMonClient, IdOrZero(in_pNodeId), in_pDevSrid,
                                                          "", 0, in_pUserName, in_pUserPwd, in_iChannelNo,
                                                          in_iStreamNo, in_iSetStream);
}

// Forwards unchanged; the cached mode decides how the cloud id is used.
int TBX_F_MPI_MON_CLT_RAT_ModifyCloudStreamCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                  const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                                  const char* in_pUserName, const char* in_pUserPwd,
                                                  int32_t in_iChannelNo, int32_t in_iSetStream,
                                                  int32_t in_iStreamNo) {
    return TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera(in_hMonClient, in_pNodeId, in_pDevSrid, in_pUserName,
                                                      in_pUserPwd, in_iChannelNo, in_iSetStream,
                                                      in_iStreamNo);
}

// The third argument is ignored. An empty cloud id is passed, and the cached mode must be DIRECT
// for the address and port to be checked and sent.
int TBX_F_MPI_MON_CLT_RAT_ModifyDirectDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          const uint32_t* in_pNodeId, int32_t /*in_iUnused*/,
                                          const char* in_pDevAddr, uint16_t in_usDevPort,
                                          const char* in_pUserName, const char* in_pUserPwd,
                                          int32_t in_iSetStream, int32_t in_iStreamNo) {
    return TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(in_hMonClient, IdOrZero(in_pNodeId), "",
                                                          in_pDevAddr, in_usDevPort, in_pUserName,
                                                          in_pUserPwd, -1, in_iStreamNo, in_iSetStream);
}

// Same as ModifyDirectDev but with the caller's channel number instead of -1; the set-stream and
// stream-number arguments are again swapped into the callee's order.
int TBX_F_MPI_MON_CLT_RAT_ModifyDirectCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const uint32_t* in_pNodeId, int32_t /*in_iUnused*/,
                                             const char* in_pDevAddr, uint16_t in_usDevPort,
                                             const char* in_pUserName, const char* in_pUserPwd,
                                             int32_t in_iChannelNo, int32_t in_iSetStream,
                                             int32_t in_iStreamNo) {
    return TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(
        in_hMonClient, IdOrZero(in_pNodeId), "", in_pDevAddr, in_usDevPort, in_pUserName, in_pUserPwd,
        in_iChannelNo, in_iStreamNo, in_iSetStream);
}
