/*
 * Builds the device-sharing requests and reads their replies. Each public function first checks
 * its arguments with RequCheckArgs, then writes a zero-filled little-endian body that starts with
 * the login id and the device id, and sends it with RequCall or RequCallOwnErr. The two queries
 * pass a reader callback and a small struct for it to fill. The caller's outputs are written only
 * after the call returns 1. The accepter array is allocated by ReadAccepterReply and freed by
 * ReleaseDevAccepterUserList.
 */
#include "TBX_MPI_MON_EmpowerRequ.h"

#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>
#include <new>

namespace {

// Carries the parsed accepter list from the callback back to QueryDevAccepterUserList; pList stays
// null until a reply parses with at least one entry.
struct AccepterRead {
    _TBX_S_MPI_MON_EMP_ACCEPTER_USER* pList;
    int iCount;
};

// Reader callback for RequCallOwnErr: ReadAccepterReply's 1 stays 1 and its 0 becomes -1. Every 0
// path of the reader has already set last error 1.
int ReadAccepters(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<AccepterRead*>(in_pUser);
    return TBX_F_MPI_MON_CLT_PR_ReadAccepterReply(in_pData, in_iLen, &read->pList, &read->iCount) == 1 ? 1
                                                                                                       : -1;
}

struct UserIdRead {
    char sUserId[32];
};

// A reply shorter than 68 bytes, or no reply at all, sets last error 1 and returns -1. Otherwise
// the 32-byte user id is taken from offset 36.
int ReadUserId(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    if (in_pData == nullptr || in_iLen < 68) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return -1;
    }
    tbxbo::GetText(in_pData + 36, static_cast<UserIdRead*>(in_pUser)->sUserId, 32);
    return 1;
}

// The device id every request names: 1-31 characters.
_TBX_S_MPI_MON_CLT_REQU_ARG DevIdArg(const char* in_sDevId) {
    return TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, 32, 1, "in_sDevId");
}

} // namespace

int TBX_F_MPI_MON_CLT_PR_ReadAccepterReply(const unsigned char* in_pData, int in_iLen,
                                           _TBX_S_MPI_MON_EMP_ACCEPTER_USER** out_ppList, int* out_piCount) {
    *out_ppList = nullptr;
    *out_piCount = 0;
    // A negative length is clamped to 0, so the first read fails instead of the length wrapping to
    // a huge size.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(36);
    const int32_t count = r.I32();
    // Ties the head size to the count's offset: 36 plus the 4-byte count gives 40.
    static_assert(36 + 4 == TBX_D_MPI_MON_EMP_ACCEPTER_HEAD);
    if (!r.Ok()) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return 0;
    }
    // A negative count counts as 0 entries. The size check uses 64-bit arithmetic so a large count
    // cannot overflow it. Example: count 2 needs exactly 40 + 2 x 160 = 360 bytes; a reply of 359
    // or 361 bytes fails.
    const uint64_t entries = count > 0 ? static_cast<uint64_t>(count) : 0;
    if (TBX_D_MPI_MON_EMP_ACCEPTER_HEAD + entries * TBX_D_MPI_MON_EMP_ACCEPTER_SIZE !=
        static_cast<uint64_t>(in_iLen)) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
        return 0;
    }
    // No entries: returns 1 with a null list and count 0, and allocates nothing.
    if (entries == 0) {
        return 1;
    }
    // nothrow new, so an allocation failure returns 0 with last error 1 instead of throwing.
    auto* list = new (std::nothrow) _TBX_S_MPI_MON_EMP_ACCEPTER_USER[entries];
    if (list == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(
            1, "Query device receives the authorized user list failed, reason: "
               "memory allocation failure.");
        return 0;
    }
    for (uint64_t i = 0; i < entries; ++i) {
        // Entry i starts at 40 + i x 160. The user id is its first 32 bytes and the text follows
        // at 32.
        const unsigned char* p =
            in_pData + TBX_D_MPI_MON_EMP_ACCEPTER_HEAD + i * TBX_D_MPI_MON_EMP_ACCEPTER_SIZE;
        tbxbo::GetText(p, list[i].sUserId, sizeof list[i].sUserId);
        tbxbo::GetText(p + 32, list[i].sText, sizeof list[i].sText);
    }
    *out_ppList = list;
    *out_piCount = static_cast<int>(entries);
    return 1;
}

int TBX_F_MPI_MON_CLT_EMP_DevEmpower(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                     const char* in_sUserId, const char* in_sText) {
    const char* fn = "TBX_F_MPI_MON_CLT_EMP_DevEmpower";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, fn,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, 32, 1, "in_sDevId"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sUserId, 128, 1, "in_sUserId"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sText, 256, 0, "in_sText")}) != 1) {
        return 0;
    }
    // 420 bytes = login id 4 + device id 32 + user id 128 + text 256. The text may be empty; the
    // device id and user id may not.
    unsigned char body[420] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, 32);
    w.Text(in_sUserId, 128);
    w.Text(in_sText, 256);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_EMP_DEV_EMPOWER, "设备授权",
                                          "Equipment authorization", 0};
    // No reply reader is passed, so the result is RequCall's alone.
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}

int TBX_F_MPI_MON_CLT_EMP_CancelDevEmpower(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                           const char* in_sText) {
    const char* fn = "TBX_F_MPI_MON_CLT_EMP_CancelDevEmpower";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, fn,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, 32, 1, "in_sDevId"),
             TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sText, 256, 0, "in_sText")}) != 1) {
        return 0;
    }
    // 292 bytes = login id 4 + device id 32 + text 256.
    unsigned char body[292] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, 32);
    w.Text(in_sText, 256);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_EMP_CANCEL_DEV_EMPOWER, "取消设备授权",
                                          "Lifting equipment authorization", 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}

int TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   const char* in_sDevId,
                                                   _TBX_S_MPI_MON_EMP_ACCEPTER_USER** out_ppList,
                                                   int* out_piCount) {
    const char* fn = "TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(in_hMonClient, fn,
                                           {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, 32, 1, "in_sDevId"),
                                            {out_ppList != nullptr, "out_ppList"},
                                            {out_piCount != nullptr, "out_piCount"}}) != 1) {
        return 0;
    }
    // The body is sized by the reply head, 40 bytes. Only 36 are written, so the last 4 stay zero.
    unsigned char body[TBX_D_MPI_MON_EMP_ACCEPTER_HEAD] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, 32);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_EMP_QUERY_ACCEPTER_LIST,
                                          "查询设备的接收授权用户列表",
                                          "Query device receives an authorized user list", 0};
    AccepterRead read = {nullptr, 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadAccepters, &read) !=
        1) {
        // Frees a list the callback may already have built before the call failed. When nothing
        // was built, pList is null and delete[] does nothing.
        delete[] read.pList;
        return 0;
    }
    *out_ppList = read.pList;
    *out_piCount = read.iCount;
    return 1;
}

// Takes only arrays from QueryDevAccepterUserList; a null list is a no-op.
void TBX_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(_TBX_S_MPI_MON_EMP_ACCEPTER_USER* in_pList) {
    delete[] in_pList;
}

int TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_sDevId, char* out_sUserId) {
    const char* fn = "TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(in_hMonClient, fn,
                                           {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sDevId, 32, 1, "in_sDevId"),
                                            {out_sUserId != nullptr, "out_sUserId"}}) != 1) {
        return 0;
    }
    // Only 36 of the 68 bytes are written; the rest stay zero.
    unsigned char body[68] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    w.Text(in_sDevId, 32);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_EMP_QUERY_EMPOWER_USER, "查询设备的授权者",
                                          "Query device authorization", 0};
    UserIdRead read = {};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadUserId, &read) !=
        1) {
        return 0;
    }
    // Copies all 32 bytes, so out_sUserId must hold at least 32.
    memcpy(out_sUserId, read.sUserId, sizeof read.sUserId);
    return 1;
}
