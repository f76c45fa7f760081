/*
 * Queries, reads and deletes alarm records for a logged-in client. Each query packs a body,
 * creates a list with NewList and passes ReadRecords or ReadVillage to
 * TBX_F_MPI_MON_CLT_PR_RequCallOwnErr. These hand the reply to ReadAlarmRecordReply or
 * ReadAlarmVillageReply, which check the total length against the record count and append one
 * zeroed, filled item per record. On any failure the query releases the list and returns null. On
 * success the caller owns the list, walks it with MoveFirst and GetNext, and frees it with
 * ReleaseList. The delete requests pass no reader.
 */
#include "TBX_MPI_MON_AlarmLogRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_DateTimeField.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VP_COM_Server.h"

#include <cstring>
#include <string>

namespace {

// Both queries use these names, so a failure in either is reported under the same request name.
const char kQueryCn[] = "查询报警记录";
const char kQueryEn[] = "Query alarm record";

// A text field of in_iField bytes read into a buffer of in_iSize >= in_iField bytes.
void GetText(tbxbo::Reader& r, char* out_sText, int in_iSize, int in_iField) {
    // The buffer is zeroed first, so a field missing from a short reply reads as an empty text.
    memset(out_sText, 0, static_cast<size_t>(in_iSize));
    if (r.Has(static_cast<uint64_t>(in_iField))) {
        tbxbo::GetText(r.Here(), out_sText, in_iField);
    }
    // Skip is called whether or not the field fitted, so the shortfall is left to the caller's
    // r.Ok() check after the whole record.
    r.Skip(static_cast<uint64_t>(in_iField));
}

// The count at in_ulCountAt must make the reply exactly head + count records; summed in
// 64 bits, so no count can wrap the sum onto the received length.
bool LengthMatches(const unsigned char* in_pData, int in_iLen, uint32_t in_dwHead, uint32_t in_dwCountAt,
                   uint32_t in_dwItem, uint32_t* out_pdwCount) {
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    // The count is read even if its offset is out of range. The Seek to the head and the one Ok()
    // check below catch both that case and a reply shorter than the head.
    r.Seek(in_dwCountAt);
    const uint32_t count = r.U32();
    r.Seek(in_dwHead);
    if (!r.Ok()) {
        return false;
    }
    // For example, with a head of 100, a count of 3 and items of 400 bytes, the reply must be
    // exactly 1300 bytes; 1299 or 1301 bytes is rejected.
    const uint64_t need = static_cast<uint64_t>(in_dwHead) + static_cast<uint64_t>(count) * in_dwItem;
    if (need != static_cast<uint64_t>(in_iLen)) {
        return false;
    }
    *out_pdwCount = count;
    return true;
}

// Same last error 1 as the account readers, set and returned as 0 in one call.
int LengthError() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
    return 0;
}

// Reports a failed append as last error 1; the items already appended stay in the list.
int AddFailed() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "TBX_F_TOOLS_LIST_AddData fail");
    return 0;
}

// Reads the leading fields shared by both item types, in their order in the reply: record id,
// device id and show name of 32 bytes each, then type, state, the date-time and the 128-byte info
// text.
template <typename Item> void ReadCommon(tbxbo::Reader& r, Item* out_pItem) {
    GetText(r, out_pItem->sAlarmRecordId, sizeof out_pItem->sAlarmRecordId, 32);
    GetText(r, out_pItem->sDevId, sizeof out_pItem->sDevId, 32);
    // The show name comes in 32 bytes and is kept in a field of 128.
    GetText(r, out_pItem->sDevShowName, sizeof out_pItem->sDevShowName, 32);
    out_pItem->iAlarmType = r.I32();
    out_pItem->iAlarmState = r.I32();
    tbxbo::GetDateTime(r, &out_pItem->tAlarmTime);
    GetText(r, out_pItem->sAlarmInfo, sizeof out_pItem->sAlarmInfo, 128);
}

// Adapts the reader's 1 or 0 to the callback's 1 or -1; in_pUser is the list made by the query.
int ReadRecords(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_ReadAlarmRecordReply(in_pUser, in_pData, in_iLen) == 1 ? 1 : -1;
}

int ReadVillage(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_ReadAlarmVillageReply(in_pUser, in_pData, in_iLen) == 1 ? 1 : -1;
}

// The list a query fills; null with last error 1 when it cannot be made.
void* NewList() {
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "TBX_F_TOOLS_LIST_CreateList fail");
    }
    return list;
}

// Checks the client before the login, and fails on the first check that does not return 1.
bool Ready(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName) {
    return TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_pClient, in_sFuncName) == 1 &&
           TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_pClient) == 1;
}

} // namespace

// The count sits at byte 68. Each item is zeroed before it is filled, so the bytes the reader does
// not fill are zero in every appended item.
int TBX_F_MPI_MON_CLT_PR_ReadAlarmRecordReply(void* io_hList, const unsigned char* in_pData, int in_iLen) {
    uint32_t count = 0;
    if (!LengthMatches(in_pData, in_iLen, TBX_D_MPI_MON_ALARM_RECORD_HEAD, 68,
                       TBX_D_MPI_MON_ALARM_RECORD_SIZE, &count)) {
        return LengthError();
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_MPI_MON_ALARM_RECORD_HEAD);
    for (uint32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_ALARM_RECORD item;
        memset(&item, 0, sizeof item);
        ReadCommon(r, &item);
        // Checked after each record, so a record cut short is never appended.
        if (!r.Ok()) {
            return LengthError();
        }
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            return AddFailed();
        }
    }
    return 1;
}

// The count sits at byte 32. Each village item has the common fields plus five texts of 64, 32,
// 32, 20 and 68 bytes.
int TBX_F_MPI_MON_CLT_PR_ReadAlarmVillageReply(void* io_hList, const unsigned char* in_pData, int in_iLen) {
    uint32_t count = 0;
    if (!LengthMatches(in_pData, in_iLen, TBX_D_MPI_MON_ALARM_VILLAGE_HEAD, 32,
                       TBX_D_MPI_MON_ALARM_VILLAGE_SIZE, &count)) {
        return LengthError();
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_MPI_MON_ALARM_VILLAGE_HEAD);
    for (uint32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM item;
        memset(&item, 0, sizeof item);
        ReadCommon(r, &item);
        GetText(r, item.sText64, sizeof item.sText64, 64);
        GetText(r, item.sText32a, sizeof item.sText32a, 32);
        GetText(r, item.sText32b, sizeof item.sText32b, 32);
        GetText(r, item.sText20, sizeof item.sText20, 20);
        GetText(r, item.sText68, sizeof item.sText68, 68);
        if (!r.Ok()) {
            return LengthError();
        }
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            return AddFailed();
        }
    }
    return 1;
}

// Returns a list of _TBX_S_MPI_MON_ALARM_RECORD, or null with the last error already set. Walk it
// only with the non-village MoveFirst and GetNext.
void* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                              const char* in_sDevId, int in_iAlarmType,
                                              const _TBX_S_TD_DATE_TIME* in_pStartTime,
                                              const _TBX_S_TD_DATE_TIME* in_pEndTime) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query")) {
        return nullptr;
    }
    // The request body is sized by the same constant that LengthMatches uses as the reply head.
    unsigned char body[TBX_D_MPI_MON_ALARM_RECORD_HEAD] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    unsigned char devId[32];
    // PutText fits the device id into exactly 32 bytes before it is copied into the body.
    tbxbo::PutText(devId, in_sDevId, sizeof devId);
    w.Bytes(devId, sizeof devId);
    w.U32(static_cast<uint32_t>(in_iAlarmType));
    // The time range is sent only when both ends are given. If either end is null the flag is 0
    // and the date-time bytes stay zero.
    const bool both = in_pStartTime != nullptr && in_pEndTime != nullptr;
    w.U32(both ? 1u : 0u);
    if (both) {
        tbxbo::PutDateTime(w, *in_pStartTime);
        tbxbo::PutDateTime(w, *in_pEndTime);
    }
    // Only this query passes a timeout; the village query passes 0.
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_ALARM_RECORD_QUERY, kQueryCn, kQueryEn,
                                          TBX_D_MPI_MON_ALARM_RECORD_QUERY_TIMEOUT};
    // Created after the body is packed but before the call, so every failure after this point must
    // release it.
    void* list = NewList();
    if (list == nullptr) {
        return nullptr;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadRecords, list) !=
        1) {
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    return list;
}

// Same as the record query but without a device or type filter. It returns a list of village
// items, which must be walked with the Village functions.
void* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                      const _TBX_S_TD_DATE_TIME* in_pStartTime,
                                                      const _TBX_S_TD_DATE_TIME* in_pEndTime) {
    if (!Ready(in_hMonClient, "TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query")) {
        return nullptr;
    }
    unsigned char body[TBX_D_MPI_MON_ALARM_VILLAGE_HEAD] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    const bool both = in_pStartTime != nullptr && in_pEndTime != nullptr;
    w.U32(both ? 1u : 0u);
    if (both) {
        tbxbo::PutDateTime(w, *in_pStartTime);
        tbxbo::PutDateTime(w, *in_pEndTime);
    }
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_ALARM_RECORD_VILLAGE_QUERY, kQueryCn, kQueryEn,
                                          0};
    void* list = NewList();
    if (list == nullptr) {
        return nullptr;
    }
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadVillage, list) !=
        1) {
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    return list;
}

// A null list counts as released and returns 1, but MoveFirst on null returns 0.
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(void* in_hList) {
    return in_hList != nullptr ? TBX_F_TOOLS_LIST_ReleaseList(in_hList) : 1;
}

int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(void* in_hList) {
    return in_hList != nullptr ? TBX_F_TOOLS_LIST_MoveFirst(in_hList) : 0;
}

// The cast is right only for lists made by AlarmRecord_Query, because village lists hold items of
// a different type.
_TBX_S_MPI_MON_ALARM_RECORD* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_GetNext(void* in_hList) {
    return in_hList != nullptr
               ? static_cast<_TBX_S_MPI_MON_ALARM_RECORD*>(TBX_F_TOOLS_LIST_QueryNextNode(in_hList))
               : nullptr;
}

// List handling does not depend on the item type, so the village forms delegate, except GetNext,
// which needs its own cast.
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_ReleaseList(void* in_hList) {
    return TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(in_hList);
}

int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_MoveFirst(void* in_hList) {
    return TBX_F_MPI_MON_CLT_ARM_AlarmRecord_MoveFirst(in_hList);
}

_TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM* TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_GetNext(void* in_hList) {
    return in_hList != nullptr ? static_cast<_TBX_S_MPI_MON_ALARM_RECORD_VILLAGE_ITEM*>(
                                     TBX_F_TOOLS_LIST_QueryNextNode(in_hList))
                               : nullptr;
}

// The 36-byte body is the login id followed by the 32-byte record id.
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const char* in_sAlarmRecordId) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Delete";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckArgs(
            in_hMonClient, fn,
            {TBX_F_MPI_MON_CLT_PR_RequTextArg(in_sAlarmRecordId, 32, 1, "in_sAlarmRecordId")}) != 1) {
        return 0;
    }
    unsigned char body[36] = {};
    tbxbo::Put32(body, in_hMonClient->dwLoginId.load());
    tbxbo::PutText(body + 4, in_sAlarmRecordId, 32);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE, "删除报警记录",
                                          "Delete alarm record", 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}

// Mode 0 sends no device id and leaves bytes 8 to 39 zero. Mode 1 needs a device id and writes it
// at byte 8.
int TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                uint32_t in_dwDeleteMode, const char* in_sDevId) {
    const char* fn = "TBX_F_MPI_MON_CLT_ARM_AlarmRecord_DeleteAll";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    // Any mode of 2 or more is rejected as error 12 before anything is sent.
    if (in_dwDeleteMode >= 2) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, "删除模式值不正确");
        return 0;
    }
    if (in_dwDeleteMode == 1 && TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sDevId, 32, 1) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sDevId");
    }
    // The login is checked only after the argument checks, so bad arguments are reported even when
    // the client is not logged in.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    unsigned char body[40] = {};
    tbxbo::Put32(body, in_hMonClient->dwLoginId.load());
    tbxbo::Put32(body + 4, in_dwDeleteMode);
    if (in_dwDeleteMode == 1) {
        tbxbo::PutText(body + 8, in_sDevId, 32);
    }
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_ALARM_RECORD_DELETE_ALL, "删除所有报警记录",
                                          "Delete all alarm record", 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}
