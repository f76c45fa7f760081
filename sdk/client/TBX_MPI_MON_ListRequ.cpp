/*
 * Client requests that fetch lists, thumbnail URLs and user records from the server, plus the
 * readers that turn their binary replies into list nodes or small result records. Each query
 * builds a fixed-size body and sends it through the client's request helpers with a reader
 * callback; if the call fails, the list is released and null returned. Readers first check with
 * Holds that the declared entry count fits the reply, then copy texts with GetField so every
 * output string ends in a zero. The vendor table also replaces the client's vendor map under its
 * configuration lock, and the iterator functions walk lists the queries returned.
 */
#include "TBX_MPI_MON_ListRequ.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_DateTimeField.h"
#include "TBX_TOOLS_List.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VP_COM_Server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sets last error code 1 with the given text and returns the reader failure value 0, so a reader
// can fail in one statement.
int Fail1(const char* in_sText) {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, in_sText);
    return 0;
}

// The count at in_iCountAt and count entries after the fixed part must lie within the reply;
// sizes are worked out in 64 bits so that no count wraps them.
bool Holds(const unsigned char* in_pData, int in_iLen, int in_iHead, int in_iCountAt, uint64_t in_ullEntry,
           uint32_t* out_pdwCount) {
    // A negative length becomes an empty reader, so every read fails instead of running past the
    // data.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(static_cast<uint64_t>(in_iCountAt));
    const uint32_t count = r.U32();
    r.Seek(static_cast<uint64_t>(in_iHead));
    // Ok fails when the count field lies beyond the reply or the head runs past its end; Has then
    // needs entry × count bytes after the head. For example, a 300-byte head, 192-byte entries and
    // count 3 need 576 more bytes, so a reply shorter than 876 bytes is refused and out_pdwCount
    // is left alone.
    if (!r.Ok() || !r.Has(in_ullEntry * count)) {
        return false;
    }
    *out_pdwCount = count;
    return true;
}

void GetField(tbxbo::Reader& r, char* out_sText, int in_iOutSize, int in_iFieldSize) {
    // The whole field is consumed even when only part of it fits the output, so the next field is
    // read from the right offset.
    const unsigned char* p = r.Span(static_cast<uint64_t>(in_iFieldSize));
    memset(out_sText, 0, static_cast<size_t>(in_iOutSize));
    if (p != nullptr) {
        // Copies at most the field size and at most out size - 1 characters, stopping at the first
        // zero: a 64-byte field into a 33-byte output keeps up to 32 characters, and the zero-fill
        // supplies the terminator. A field past the reply's end leaves an empty string.
        const size_t n = strnlen(reinterpret_cast<const char*>(p),
                                 static_cast<size_t>(std::min(in_iFieldSize, in_iOutSize - 1)));
        memcpy(out_sText, p, n);
    }
}

// Wraps list creation; on failure it sets last error code 1 with the caller's text.
void* NewList(const char* in_sText) {
    void* list = TBX_F_TOOLS_LIST_CreateList();
    if (list == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, in_sText);
    }
    return list;
}

// The body of both customised tables.
void TableBody(unsigned char* out_pBody, int in_iValue, const char* in_sText1, const char* in_sText2) {
    // The whole head is zeroed first, so bytes after the two texts go out as zero; the writer puts
    // a 32-bit value, a 128-byte text and a 32-byte text from the start.
    memset(out_pBody, 0, TBX_D_MPI_MON_CUSTOM_TABLE_HEAD);
    tbxbo::Writer w(out_pBody, TBX_D_MPI_MON_CUSTOM_TABLE_HEAD);
    w.U32(static_cast<uint32_t>(in_iValue));
    w.Text(in_sText1, 128);
    w.Text(in_sText2, 32);
}

// A list query: the list made, the reply read into it (the reader gets the list), the list
// released on any failure.
void* ListCall(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, uint32_t in_dwFunc, const char* in_sCn,
               const char* in_sEn, const void* in_pBody, int in_iLen, const char* in_sCreateFail,
               TBX_PFN_MPI_MON_CLT_REQU_READ in_pfnRead) {
    void* list = NewList(in_sCreateFail);
    if (list == nullptr) {
        return nullptr;
    }
    const _TBX_S_MPI_MON_CLT_REQU requ = {in_dwFunc, in_sCn, in_sEn, 0};
    // The reader runs inside this call with the list as its user pointer; the caller gets either
    // the list the reader filled or null.
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_pClient, &requ, in_pBody, in_iLen, in_pfnRead, list) != 1) {
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    return list;
}

// A null list gives 0 instead of reaching the list library.
int MoveFirst(void* in_hList) {
    return in_hList != nullptr ? TBX_F_TOOLS_LIST_MoveFirst(in_hList) : 0;
}

template <typename Item> int GetNext(void* in_hList, Item* out_pItem) {
    if (in_hList == nullptr) {
        return 0;
    }
    // Each call moves the list's cursor on; MoveFirst rewinds it.
    const void* block = TBX_F_TOOLS_LIST_QueryNextNode(in_hList);
    if (block == nullptr) {
        return 0;
    }
    if (out_pItem != nullptr) {
        // Copies sizeof(Item) bytes from the node, so the list must hold nodes of that type, as
        // the matching reader adds them; a null out_pItem still moves the cursor.
        memcpy(out_pItem, block, sizeof(Item));
    }
    return 1;
}

int Release(void* in_hList) {
    // Releasing null counts as success.
    return in_hList != nullptr ? TBX_F_TOOLS_LIST_ReleaseList(in_hList) : 1;
}

} // namespace

// ---- Reply readers -------------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_ReadCustomConfigReply(void* io_hList, const unsigned char* in_pData, int in_iLen) {
    uint32_t count = 0;
    // The entry count sits at offset 292; entries start right after the custom table head, 192
    // bytes of text each as read below.
    if (!Holds(in_pData, in_iLen, TBX_D_MPI_MON_CUSTOM_TABLE_HEAD, 292, TBX_D_MPI_MON_CUSTOM_CONFIG_ENTRY,
               &count)) {
        return Fail1("iRespDataLen error");
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_MPI_MON_CUSTOM_TABLE_HEAD);
    for (uint32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_CUSTOM_CONFIG_ITEM item;
        GetField(r, item.sName, sizeof item.sName, 64);
        GetField(r, item.sValue, sizeof item.sValue, 128);
        // GetField leaves the reader failed when a field runs past the end; items added before
        // that stay in the list, which ListCall then releases.
        if (!r.Ok()) {
            return Fail1("iRespDataLen error");
        }
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            return Fail1("TBX_F_TOOLS_LIST_AddData fail.");
        }
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadCustomVendorReply(void* io_hList, const unsigned char* in_pData, int in_iLen,
                                               unsigned char** out_ppMap, int* out_piMapNum) {
    *out_ppMap = nullptr;
    *out_piMapNum = 0;
    // Outputs were cleared first, so any failure leaves the caller with no map and count 0.
    uint32_t count = 0;
    if (!Holds(in_pData, in_iLen, TBX_D_MPI_MON_CUSTOM_TABLE_HEAD, 292, TBX_D_MPI_MON_CUSTOM_VENDOR_ENTRY,
               &count)) {
        return Fail1("iRespDataLen error");
    }
    unsigned char* map = nullptr;
    // With no entries there is no map: a success leaves the outputs null and 0.
    if (count > 0) {
        map = static_cast<unsigned char*>(calloc(count, TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE));
        if (map == nullptr) {
            return Fail1("TBX_F_TOOLS_LIST_CreateList fail.");
        }
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_MPI_MON_CUSTOM_TABLE_HEAD);
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry is read through its own bounded reader, so a field inside one entry cannot
        // read into the next.
        const unsigned char* entry = r.Span(TBX_D_MPI_MON_CUSTOM_VENDOR_ENTRY);
        if (entry == nullptr) {
            free(map);
            return Fail1("iRespDataLen error");
        }
        _TBX_S_MPI_MON_CUSTOM_VENDOR_ITEM item;
        memset(&item, 0, sizeof item);
        tbxbo::Reader e(entry, TBX_D_MPI_MON_CUSTOM_VENDOR_ENTRY);
        item.dwVendorId = e.U32();
        e.Text(item.sName, sizeof item.sName);
        item.dwValue = e.U32();
        // The map keeps the reply entry's layout, with the unused bytes zero.
        unsigned char* m = map + static_cast<size_t>(i) * TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE;
        // Each map entry holds the vendor id at 0, the 32-byte name at 4 and the value at 36.
        tbxbo::Put32(m, item.dwVendorId);
        tbxbo::PutText(m + 4, item.sName, 32);
        tbxbo::Put32(m + 36, item.dwValue);
        // On failure the partly built map is freed and the outputs keep their cleared values.
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            free(map);
            return Fail1("TBX_F_TOOLS_LIST_AddData fail.");
        }
    }
    *out_ppMap = map;
    *out_piMapNum = static_cast<int>(count);
    // Only here does ownership of the map pass to the caller.
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadSysMsgReply(void* io_hList, const unsigned char* in_pData, int in_iLen,
                                         int* out_piCount) {
    tbxbo::Reader r(in_pData, in_pData != nullptr && in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    // The count follows a 32-byte text at the start of the reply; a null or empty reply makes Ok
    // fail.
    r.Seek(32);
    const uint32_t count = r.U32();
    static_assert(32 + 4 == TBX_D_MPI_MON_SYS_MSG_HEAD);
    // Counts above INT_MAX are refused because the parser and out_piCount take an int.
    if (!r.Ok() || count > 0x7FFFFFFFu) {
        return Fail1("iRespDataLen error");
    }
    _TBX_S_MPI_MON_ANNO_MSG* records = nullptr;
    // The parser gets the bytes after the head and the count and allocates the records; this
    // function frees them on every later path.
    if (TBX_F_MPI_MON_PR_ParserAnnoRespBody(in_pData + TBX_D_MPI_MON_SYS_MSG_HEAD,
                                            in_iLen - TBX_D_MPI_MON_SYS_MSG_HEAD, static_cast<int>(count),
                                            &records) != 1) {
        return Fail1("TBX_F_MPI_MON_PR_ParserAnnoRespBody\tfail.");
    }
    // A positive count without records would be read through null, so it is refused.
    if (count > 0 && records == nullptr) {
        return Fail1("pAnnoRecDataBuf is NULL.");
    }
    for (uint32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_SYS_MSG_ITEM item;
        memset(&item, 0, sizeof item);
        // Each record's four texts go into a zeroed item, cut to the item's field sizes.
        tbxbo::CopyText(item.sMsgId, sizeof item.sMsgId, records[i].sMsgId);
        tbxbo::CopyText(item.sMsgTime, sizeof item.sMsgTime, records[i].sMsgTime);
        tbxbo::CopyText(item.sMsgTitle, sizeof item.sMsgTitle, records[i].sMsgTitle);
        tbxbo::CopyText(item.sMsgContent, sizeof item.sMsgContent, records[i].sMsgContent);
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            free(records);
            return Fail1("TBX_F_TOOLS_LIST_AddData fail.");
        }
    }
    free(records);
    // out_piCount is optional and is written only on success.
    if (out_piCount != nullptr) {
        *out_piCount = static_cast<int>(count);
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadDemoReply(void* io_hList, const unsigned char* in_pData, int in_iLen,
                                       char* out_sText, uint16_t* out_pusValue, int* out_piCount) {
    uint32_t count = 0;
    // Count at offset 52, entries after TBX_D_MPI_MON_DEMO_HEAD; the INT_MAX limit keeps the int
    // count non-negative.
    if (!Holds(in_pData, in_iLen, TBX_D_MPI_MON_DEMO_HEAD, 52, TBX_D_MPI_MON_DEMO_ENTRY, &count) ||
        count > 0x7FFFFFFFu) {
        return Fail1("iRespDataLen error");
    }
    // A text at 32 and a value at 48, inside the head Holds found.
    tbxbo::Reader head(in_pData, static_cast<size_t>(in_iLen));
    head.Seek(32);
    char text[16];
    head.Text(text, sizeof text);
    const uint16_t value = head.U16();
    // These outputs are written before any entry is read, so they are set even when an entry fails
    // later; out_sText must hold 16 bytes.
    if (out_sText != nullptr) {
        memcpy(out_sText, text, sizeof text);
    }
    if (out_pusValue != nullptr) {
        *out_pusValue = value;
    }
    if (out_piCount != nullptr) {
        *out_piCount = static_cast<int>(count);
    }
    // An empty list is a success with only the head outputs set.
    if (count == 0) {
        TBX_F_LOG_SR_ShowInfo("o_iDevNum is 0!");
        return 1;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_MPI_MON_DEMO_HEAD);
    for (uint32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_DEMO_ITEM item;
        memset(&item, 0, sizeof item);
        GetField(r, item.sText1, sizeof item.sText1, 64);
        GetField(r, item.sText2, sizeof item.sText2, 64);
        GetField(r, item.sText3, sizeof item.sText3, 32);
        // x is read before y, which is their order in the reply, whatever order the item's fields
        // are assigned in.
        const int32_t x = r.I32();
        const int32_t y = r.I32();
        item.iY = y;
        item.iX = x;
        GetField(r, item.sText4, sizeof item.sText4, 256);
        GetField(r, item.sText5, sizeof item.sText5, 128);
        // One Ok check per entry covers all seven reads.
        if (!r.Ok()) {
            return Fail1("iRespDataLen error");
        }
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            return Fail1("TBX_F_TOOLS_LIST_AddData fail.");
        }
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadThumbAllReply(void* io_hList, const unsigned char* in_pData, int in_iLen) {
    uint32_t count = 0;
    // Count at offset 36; after TBX_D_MPI_MON_THUMB_ALL_HEAD each entry holds a 32-byte camera id,
    // a 128-byte URL and a 32-bit value.
    if (!Holds(in_pData, in_iLen, TBX_D_MPI_MON_THUMB_ALL_HEAD, 36, TBX_D_MPI_MON_THUMB_ENTRY, &count)) {
        return Fail1("iRespDataLen error");
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_MPI_MON_THUMB_ALL_HEAD);
    for (uint32_t i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_THUMB_ITEM item;
        memset(&item, 0, sizeof item);
        GetField(r, item.sCameraId, sizeof item.sCameraId, 32);
        GetField(r, item.sUrl, sizeof item.sUrl, 128);
        item.iValue = r.I32();
        if (!r.Ok()) {
            return Fail1("iRespDataLen error");
        }
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &item, sizeof item) != 1) {
            return Fail1("TBX_F_TOOLS_LIST_AddData fail");
        }
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_ReadThumbReply(const unsigned char* in_pData, int in_iLen, char* out_sUrl,
                                        int* out_piValue) {
    // Only a null buffer sets last error 6; a short reply becomes error 1 below.
    if (in_pData == nullptr) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(6, "pRespDataBuf == NULL");
        return 0;
    }
    // A value at 36, the address's length at 40 and the address from 44.
    tbxbo::Reader r(in_pData, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(36);
    const int32_t value = r.I32();
    const int32_t len = r.I32();
    static_assert(40 + 4 == TBX_D_MPI_MON_THUMB_HEAD);
    if (!r.Ok()) {
        return Fail1("iRespDataLen error");
    }
    char url[128] = {};
    // A length below 2 leaves the address empty.
    if (len >= 2) {
        // The address runs to the reply's end or its length, at most 127 characters.
        const int64_t avail = static_cast<int64_t>(r.Left());
        // For example, length 300 with 100 bytes left gives 100, and the copy then stops at the
        // first zero; n never exceeds 127, so url keeps its last byte as a terminator.
        const int64_t n = std::min<int64_t>({static_cast<int64_t>(len), avail, 127});
        const unsigned char* at = r.Here();
        const size_t used = strnlen(reinterpret_cast<const char*>(at), static_cast<size_t>(n));
        memcpy(url, at, used);
    }
    if (out_piValue != nullptr) {
        *out_piValue = value;
    }
    // out_sUrl must hold 128 bytes; the whole zero-padded buffer is copied.
    if (out_sUrl != nullptr) {
        memcpy(out_sUrl, url, sizeof url);
    }
    return 1;
}

// ---- Customised tables ---------------------------------------------------------------------

namespace {

// The readers' 1 passes through as success; any reader failure is turned into -1 for the request
// helper.
int ReadConfig(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_ReadCustomConfigReply(in_pUser, in_pData, in_iLen) == 1 ? 1 : -1;
}

// Carries the list into the reader callback and the new vendor map back out of it.
struct VendorRead {
    void* hList;
    unsigned char* pMap;
    int iMapNum;
};

// The user pointer here is a VendorRead, not the list itself.
int ReadVendor(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<VendorRead*>(in_pUser);
    return TBX_F_MPI_MON_CLT_PR_ReadCustomVendorReply(read->hList, in_pData, in_iLen, &read->pMap,
                                                      &read->iMapNum) == 1
               ? 1
               : -1;
}

} // namespace

void* TBX_F_MPI_MON_CLT_GetCustomConfigTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                             const char* in_sText1, const char* in_sText2) {
    const char* fn = "TBX_F_MPI_MON_CLT_GetCustomConfigTable";
    // The texts are checked against their 128- and 32-byte fields before any list is made.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText1", in_sText1, 128, false) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText2", in_sText2, 32, false)) {
        return nullptr;
    }
    unsigned char body[TBX_D_MPI_MON_CUSTOM_TABLE_HEAD];
    TableBody(body, in_iValue, in_sText1, in_sText2);
    return ListCall(in_hMonClient, TBX_D_MPI_MON_FUNC_GET_CUSTOM_CONFIG, "获取定制的配置参数表",
                    "Get custom config", body, sizeof body, "TBX_F_TOOLS_LIST_CreateList fail.", ReadConfig);
}

void* TBX_F_MPI_MON_CLT_GetCustomVendorTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iValue,
                                             const char* in_sText1, const char* in_sText2) {
    const char* fn = "TBX_F_MPI_MON_CLT_GetCustomVendorTable";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText1", in_sText1, 128, false) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText2", in_sText2, 32, false)) {
        return nullptr;
    }
    unsigned char body[TBX_D_MPI_MON_CUSTOM_TABLE_HEAD];
    TableBody(body, in_iValue, in_sText1, in_sText2);
    // The list is made here rather than through ListCall because the reader must also hand back
    // the map.
    void* list = NewList("TBX_F_TOOLS_LIST_CreateList fail.");
    if (list == nullptr) {
        return nullptr;
    }
    VendorRead read = {list, nullptr, 0};
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_GET_VENDOR_LIST, "获取定制的厂商列表",
                                          "Get custom vendor", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadVendor, &read) !=
        1) {
        // A failed reader has already freed its map, so only the list is released and the client
        // keeps its current map.
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    // The camera factory translates vendor ids through the map on its own threads: swap it
    // under the configuration lock and free the old one outside.
    unsigned char* old = nullptr;
    TBX_F_THREAD_Mutex_Lock(in_hMonClient->hCfgMutex);
    old = in_hMonClient->pVendorMap;
    in_hMonClient->pVendorMap = read.pMap;
    in_hMonClient->iVendorMapNum = read.iMapNum;
    TBX_F_THREAD_Mutex_Unlock(in_hMonClient->hCfgMutex);
    // Freeing a null old map does nothing, so the first table fetched needs no special case.
    free(old);
    return list;
}

// ---- System messages and demo list -------------------------------------------------------------

namespace {

// Shared by the system message and demo readers; only the demo reader fills sText and usValue.
struct CountRead {
    void* hList;
    int iCount;
    char sText[16];
    uint16_t usValue;
};

// The user pointer is a CountRead whose list receives the messages and whose iCount receives the
// count.
int ReadSysMsg(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<CountRead*>(in_pUser);
    return TBX_F_MPI_MON_CLT_PR_ReadSysMsgReply(read->hList, in_pData, in_iLen, &read->iCount) == 1 ? 1 : -1;
}

int ReadDemo(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<CountRead*>(in_pUser);
    return TBX_F_MPI_MON_CLT_PR_ReadDemoReply(read->hList, in_pData, in_iLen, read->sText, &read->usValue,
                                              &read->iCount) == 1
               ? 1
               : -1;
}

} // namespace

void* TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   const char* in_sText, int* out_piCount) {
    const char* fn = "TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList";
    // The field holds 31 characters and its zero; a longer text is refused, not cut.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText", in_sText, 32, false)) {
        return nullptr;
    }
    // The head (36 bytes by the reader's static_assert) carries the text in its first 32 bytes and
    // zeros after it.
    unsigned char body[TBX_D_MPI_MON_SYS_MSG_HEAD] = {};
    tbxbo::PutText(body, in_sText, 32);
    void* list = NewList("TBX_F_TOOLS_LIST_CreateList fail.");
    if (list == nullptr) {
        return nullptr;
    }
    CountRead read = {list, 0, {}, 0};
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_SYS_MSG_LIST, "查询系统消息列表",
                                          "Query system message list", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadSysMsg, &read) !=
        1) {
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    // The count is handed out only after a successful call.
    if (out_piCount != nullptr) {
        *out_piCount = read.iCount;
    }
    return list;
}

int TBX_F_MPI_MON_CLT_SysMsgList_MoveFirstMsg(void* in_hList) {
    return MoveFirst(in_hList);
}

int TBX_F_MPI_MON_CLT_SysMsgList_GetNextMsg(void* in_hList, _TBX_S_MPI_MON_SYS_MSG_ITEM* out_pItem) {
    return GetNext(in_hList, out_pItem);
}

int TBX_F_MPI_MON_CLT_SysMsgList_ReleaseSysMsgList(void* in_hList) {
    return Release(in_hList);
}

void* TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                    const char* in_sText, int in_iValue, char* out_sText,
                                                    uint16_t* out_pusValue, int* out_piCount) {
    const char* fn = "TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList";
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1 ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText", in_sText, 28, false)) {
        return nullptr;
    }
    // The text takes the first 28 bytes and the value sits at 28; the rest of the head stays zero.
    unsigned char body[TBX_D_MPI_MON_DEMO_HEAD] = {};
    tbxbo::PutText(body, in_sText, 28);
    tbxbo::Put32(body + 28, static_cast<uint32_t>(in_iValue));
    void* list = NewList("TBX_F_TOOLS_LIST_CreateList fail.");
    if (list == nullptr) {
        return nullptr;
    }
    CountRead read = {list, 0, {}, 0};
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_QUERY_DEMO_LIST, "查询演示点列表",
                                          "Query video demo list", 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_hMonClient, &requ, body, sizeof body, ReadDemo, &read) != 1) {
        TBX_F_TOOLS_LIST_ReleaseList(list);
        return nullptr;
    }
    // Outputs are written only on success, from the copies the reader filled.
    if (out_sText != nullptr) {
        memcpy(out_sText, read.sText, sizeof read.sText);
    }
    if (out_pusValue != nullptr) {
        *out_pusValue = read.usValue;
    }
    if (out_piCount != nullptr) {
        *out_piCount = read.iCount;
    }
    return list;
}

int TBX_F_MPI_MON_CLT_DemoList_MoveFirstDev(void* in_hList) {
    return MoveFirst(in_hList);
}

int TBX_F_MPI_MON_CLT_DemoList_GetNextDev(void* in_hList, _TBX_S_MPI_MON_DEMO_ITEM* out_pItem) {
    return GetNext(in_hList, out_pItem);
}

int TBX_F_MPI_MON_CLT_DemoList_ReleaseList(void* in_hList) {
    return Release(in_hList);
}

// ---- Thumbnails ------------------------------------------------------------------------------

namespace {

// Receives the reader's results, so the caller's buffers are written only once the whole call has
// succeeded.
struct ThumbRead {
    char sUrl[128];
    int iValue;
};

int ReadThumb(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    auto* read = static_cast<ThumbRead*>(in_pUser);
    return TBX_F_MPI_MON_CLT_PR_ReadThumbReply(in_pData, in_iLen, read->sUrl, &read->iValue) == 1 ? 1 : -1;
}

// Here the user pointer is the list itself, as ListCall passes it.
int ReadThumbAll(void* in_pUser, const unsigned char* in_pData, int in_iLen) {
    return TBX_F_MPI_MON_CLT_PR_ReadThumbAllReply(in_pUser, in_pData, in_iLen) == 1 ? 1 : -1;
}

bool ThumbReady(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName) {
    // Thumbnail calls need a valid client and a logged-in session.
    return TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_pClient, in_sFuncName) == 1 &&
           TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_pClient) == 1;
}

int ThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_pClient, const char* in_sFuncName, uint32_t in_dwFunc,
             const char* in_sCn, const char* in_sEn, const char* in_sCameraId, char* out_sUrl,
             int* out_piValue) {
    if (!ThumbReady(in_pClient, in_sFuncName) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(in_sFuncName, "in_sCameraId", in_sCameraId, 32, true)) {
        return 0;
    }
    // out_sUrl is required; out_piValue is optional.
    if (out_sUrl == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(in_sFuncName, "out_sUrl");
    }
    unsigned char body[TBX_D_MPI_MON_THUMB_HEAD] = {};
    // Login id at 0 and camera id in the 32 bytes at 4; the rest of the 44-byte head stays zero.
    tbxbo::Put32(body, in_pClient->dwLoginId.load());
    tbxbo::PutText(body + 4, in_sCameraId, 32);
    ThumbRead read = {};
    const _TBX_S_MPI_MON_CLT_REQU requ = {in_dwFunc, in_sCn, in_sEn, 0};
    if (TBX_F_MPI_MON_CLT_PR_RequCallOwnErr(in_pClient, &requ, body, sizeof body, ReadThumb, &read) != 1) {
        return 0;
    }
    // out_sUrl must hold 128 bytes.
    memcpy(out_sUrl, read.sUrl, sizeof read.sUrl);
    if (out_piValue != nullptr) {
        *out_piValue = read.iValue;
    }
    return 1;
}

} // namespace

int TBX_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_sCameraId, char* out_sUrl, int* out_piValue) {
    return ThumbUrl(in_hMonClient, "TBX_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl",
                    TBX_D_MPI_MON_FUNC_QUERY_THUMB_URL, "查询摄像机缩略图URL", "Query camera thumbnail url",
                    in_sCameraId, out_sUrl, out_piValue);
}

int TBX_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                 const char* in_sCameraId, char* out_sUrl, int* out_piValue) {
    return ThumbUrl(in_hMonClient, "TBX_F_MPI_MON_CLT_THUMB_RequUpCameraThumbUrl",
                    TBX_D_MPI_MON_FUNC_REQU_UP_THUMB_URL, "请求上传摄像机缩略图",
                    "Request up camera thumbnail url", in_sCameraId, out_sUrl, out_piValue);
}

void* TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                         const char* in_sText) {
    const char* fn = "TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl";
    if (!ThumbReady(in_hMonClient, fn) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sText", in_sText, 32, false)) {
        return nullptr;
    }
    unsigned char body[TBX_D_MPI_MON_THUMB_ALL_HEAD] = {};
    // Same layout as the single-camera body: login id at 0, text at 4.
    tbxbo::Put32(body, in_hMonClient->dwLoginId.load());
    tbxbo::PutText(body + 4, in_sText, 32);
    return ListCall(in_hMonClient, TBX_D_MPI_MON_FUNC_QUERY_ALL_THUMB_URL, "查询用户的所有摄像机缩略图URL",
                    "Query user all camera thumbnail url", body, sizeof body,
                    "TBX_F_TOOLS_LIST_CreateList fail", ReadThumbAll);
}

int TBX_F_MPI_MON_CLT_THUMB_MoveFirst(void* in_hList) {
    return MoveFirst(in_hList);
}

int TBX_F_MPI_MON_CLT_THUMB_GetNext(void* in_hList, char* out_sCameraId, char* out_sUrl, int* out_piValue) {
    // The node's fields are copied to whichever outputs are given, and each buffer must hold the
    // item's field size.
    _TBX_S_MPI_MON_THUMB_ITEM item;
    if (GetNext(in_hList, &item) != 1) {
        return 0;
    }
    if (out_sCameraId != nullptr) {
        memcpy(out_sCameraId, item.sCameraId, sizeof item.sCameraId);
    }
    if (out_sUrl != nullptr) {
        memcpy(out_sUrl, item.sUrl, sizeof item.sUrl);
    }
    if (out_piValue != nullptr) {
        *out_piValue = item.iValue;
    }
    return 1;
}

int TBX_F_MPI_MON_CLT_THUMB_ReleaseList(void* in_hList) {
    return Release(in_hList);
}

int TBX_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                      const char* in_sCameraId, int in_iEnable) {
    const char* fn = "TBX_F_MPI_MON_CLT_THUMB_SetCameraThumbUrlIfEnable";
    if (!ThumbReady(in_hMonClient, fn) ||
        !TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sCameraId", in_sCameraId, 32, true)) {
        return 0;
    }
    // 40 bytes: login id, 32-byte camera id, and the enable flag at 36.
    unsigned char body[40] = {};
    tbxbo::Put32(body, in_hMonClient->dwLoginId.load());
    tbxbo::PutText(body + 4, in_sCameraId, 32);
    tbxbo::Put32(body + 36, static_cast<uint32_t>(in_iEnable));
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_SET_THUMB_URL_ENABLE,
                                          "设置摄像机缩略图URL是否可用",
                                          "Set the camera thumbnail URL is available", 0};
    // No reader is given: only the server's result decides the return value.
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}

// ---- User information ------------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_QueryUserInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    int* out_piFound, _TBX_S_MPI_MON_USER_INFO* out_pInfo) {
    const char* fn = "TBX_F_MPI_MON_CLT_QueryUserInfo";
    if (in_hMonClient == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_QueryUserInfo in_hMonClient error.", 2);
        return 0;
    }
    if (!TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    // Both outputs are required; the first missing one is named in the error.
    if (out_piFound == nullptr || out_pInfo == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, out_piFound == nullptr ? "out_piFound" : "out_pInfo");
    }
    unsigned char body[TBX_D_MPI_MON_USER_INFO_SIZE] = {};
    tbxbo::PutText(body, in_sUserId, 32);
    uint32_t result = 0;
    unsigned char* reply = nullptr;
    int cap = 0;
    int len = 0;
    const char* cn = "查询用户信息";
    const char* en = "Query user information";
    // A non-zero return is a failed call; the reply buffer is released on that path too.
    if (TBX_F_MPI_MON_CLT_PR_CallServer(in_hMonClient, TBX_D_MPI_MON_FUNC_QUERY_USER_INFO, body, sizeof body,
                                        cn, en, &result, &reply, &cap, &len) != 0) {
        TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
        return 0;
    }
    const uint32_t language = in_hMonClient->dwMsgLanguage.load();
    const char* op = TBX_F_MPI_MON_CLT_PR_OpName(in_hMonClient, cn, en);
    int ok = 0;
    if (result == 101) {
        // The server does not know the user: a successful answer that found nothing.
        *out_piFound = 0;
        ok = 1;
    } else if (result != 0) {
        TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(language, result, op);
    } else if (reply == nullptr || len < TBX_D_MPI_MON_USER_INFO_SIZE) {
        TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(1, "iRespDataLen error");
    } else {
        _TBX_S_MPI_MON_USER_INFO info;
        memset(&info, 0, sizeof info);
        tbxbo::Reader r(reply, static_cast<size_t>(len));
        // The reply's first 32 bytes are skipped and the id is taken from the request; then come
        // texts of 32, 12, 32, 32 and 64 bytes, the validity, a 32-bit value, 4 skipped bytes and
        // another 32-bit value.
        r.Skip(32);
        tbxbo::CopyText(info.sUserId, sizeof info.sUserId, in_sUserId);
        GetField(r, info.sUserName, sizeof info.sUserName, 32);
        GetField(r, info.sPaperType, sizeof info.sPaperType, 12);
        GetField(r, info.sPaperNo, sizeof info.sPaperNo, 32);
        GetField(r, info.sMobilePhone, sizeof info.sMobilePhone, 32);
        GetField(r, info.sEmail, sizeof info.sEmail, 64);
        tbxbo::GetDateTime(r, &info.tValidity);
        info.iValue1 = r.I32();
        r.Skip(4);
        info.iValue3 = r.I32();
        *out_pInfo = info;
        *out_piFound = 1;
        ok = 1;
    }
    // The reply is released on every path after the call.
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(reply);
    if (ok == 1) {
        std::string text = op != nullptr ? op : "";
        // A non-zero language gives the English suffix, otherwise the Chinese one.
        text += language != 0 ? " success!" : "成功!";
        TBX_F_LOG_SR_ShowInfo(text.c_str());
    }
    return ok;
}

int TBX_F_MPI_MON_CLT_SetUserValidity(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                      const _TBX_S_TD_DATE_TIME* in_pValidity) {
    const char* fn = "TBX_F_MPI_MON_CLT_SetUserValidity";
    if (in_hMonClient == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_SetUserValidity in_hMonClient error.", 2);
        return 0;
    }
    if (!TBX_F_MPI_MON_CLT_PR_RequTextOk(fn, "in_sUserId", in_sUserId, 32, true)) {
        return 0;
    }
    if (in_pValidity == nullptr) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_pValidity");
    }
    // 44 bytes: the 32-byte user id and the 12 bytes the validity fills.
    unsigned char body[44] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    tbxbo::PutDateTime(w, *in_pValidity);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_SET_USER_VALIDITY, "设置用户的有效期",
                                          "The validity of the user settings", 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}

int TBX_F_MPI_MON_CLT_ModifyUserInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_pUserId,
                                     const char* in_pUserName, const char* in_pPaperType,
                                     const char* in_pPaperNo, const char* in_pMobilePhone,
                                     const char* in_pEmail, const _TBX_S_TD_DATE_TIME* in_pValidity) {
    if (in_hMonClient == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_ModifyUserInfo in_hMonClient error.", 2);
        return 0;
    }
    struct Arg {
        const char* sText;
        size_t ulField;
        const char* sName;
    };
    const Arg args[] = {
        {in_pUserId, 32, "参数错误：in_pUserId"},           {in_pUserName, 32, "参数错误：in_pUserName"},
        {in_pPaperType, 12, "参数错误：in_pPaperType"},     {in_pPaperNo, 32, "参数错误：in_pPaperNo"},
        {in_pMobilePhone, 32, "参数错误：in_pMobilePhone"}, {in_pEmail, 64, "参数错误：in_pEmail"}};
    // Every text is checked before the body is written, so one bad argument sends nothing; the
    // error names that argument with code 12.
    for (const Arg& a : args) {
        if (TBX_F_MPI_MON_CLT_PR_RequTextFits(a.sText, a.ulField, 0) != 1) {
            TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(12, a.sName);
            return 0;
        }
    }
    // 216 bytes: the six texts take 204 and the validity takes the last 12.
    unsigned char body[216] = {};
    tbxbo::Writer w(body, sizeof body);
    for (const Arg& a : args) {
        w.Text(a.sText, static_cast<int>(a.ulField));
    }
    // No validity given: the zero record.
    tbxbo::PutDateTime(w, in_pValidity != nullptr ? *in_pValidity : _TBX_S_TD_DATE_TIME{});
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_MODIFY_USER_INFO, "修改用户信息",
                                          "Modify user info", 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}

// ---- Time conversions ------------------------------------------------------------------------

int TBX_F_MPI_MON_SNH_Timet2Str(time_t in_tTime, char* out_sText) {
    // A null buffer returns 0 without converting.
    return out_sText != nullptr ? TBX_F_SYS_Time_To_Str(in_tTime, out_sText) : 0;
}

time_t TBX_F_MPI_MON_SNH_Str2Timet(const char* in_sText) {
    // A null text gives (time_t)-1.
    return in_sText != nullptr ? TBX_F_SYS_Str_To_Time(in_sText) : static_cast<time_t>(-1);
}
