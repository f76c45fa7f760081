/*
 * Keeps two per-client linked lists: the device tree of nodes (pDevListHead/pDevListTail, guarded
 * by hDevListMutex) and the per-device connection parameters (pDevParamHead/pDevParamTail, guarded
 * by hDevParamListMutex). Functions named NoLock, and the parameter helpers that take no lock,
 * expect the caller to already hold the matching mutex; the plain and _Lock ones take it
 * themselves. Node lists arrive as V3 records and are merged in by mark and sweep; state changes
 * queue push messages and stamp llDevStateUnsavedTime. Edits are written to per-user cache files,
 * with the parameter cache sealed under the login's cache key and its buffers wiped. The same file
 * keeps the saved login in stCfg under hCfgMutex and translates vendor ids through a vendor map.
 * The Init functions must run before any list call, and the Uninit functions free what is left.
 */
#include "TBX_MPI_MON_PrDevList.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_Vendor.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_TOOLS_List.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

// True only for DVR, camera and IPC node types, so directory nodes are never touched by state
// updates.
bool IsDeviceNode(int32_t in_iNodeType) {
    return in_iNodeType == TBX_D_NODE_TYPE_DVR || in_iNodeType == TBX_D_NODE_TYPE_CAMERA ||
           in_iNodeType == TBX_D_NODE_TYPE_IPC;
}

// Fills the item's fields from its connection string; 1 when it parses.
int ParseConnParam(_TBX_S_MPI_MON_DEV_PARAM_ITEM* io_pItem) {
    // The buffer is one byte longer than sConnParam and zeroed, so if the field is N bytes wide,
    // text[N] stays 0 and the parser always gets a terminated string, even when the field holds no
    // terminator.
    char text[sizeof io_pItem->stParam.sConnParam + 1] = {};
    memcpy(text, io_pItem->stParam.sConnParam, sizeof io_pItem->stParam.sConnParam);
    int vendor = 0;
    unsigned short port = 0;
    int ch = 0;
    int stream = 0;
    // The string outputs are written straight into the item. The numeric outputs go to locals and
    // are copied in only when the parse returns 1, so on failure iVendorId, usDevPort, iChNo and
    // iStreamNo keep their earlier values.
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(
            text, &vendor, io_pItem->sSrid, sizeof io_pItem->sSrid, io_pItem->sDevIp, sizeof io_pItem->sDevIp,
            &port, io_pItem->sUserName, sizeof io_pItem->sUserName, io_pItem->sUserPwd,
            sizeof io_pItem->sUserPwd, &ch, &stream) != 1) {
        return 0;
    }
    io_pItem->iVendorId = vendor;
    io_pItem->usDevPort = port;
    io_pItem->iChNo = ch;
    io_pItem->iStreamNo = stream;
    return 1;
}

// The caller must hold hDevListMutex. Each next pointer is read before its item is deleted; head,
// tail and count are then reset so the list is consistently empty.
void ReleaseDevListNoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    _TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead;
    while (item != nullptr) {
        _TBX_S_MPI_MON_DEV_LIST_ITEM* next = item->pNext;
        delete item;
        item = next;
    }
    io_pClient->pDevListHead = nullptr;
    io_pClient->pDevListTail = nullptr;
    io_pClient->iDevListNum = 0;
}

// Copies the first in_iCount entries of a linked list into a new array (the caller frees it;
// none for an empty list); false when memory runs out.
template <typename Item, typename T>
bool CopyListToBuf(const Item* in_pHead, int in_iCount, T Item::*in_pField, T** out_ppBuf, int* out_piCount) {
    // A count of zero or less returns success without touching the outputs; the callers preset
    // them to nullptr and 0, so an empty list yields a null buffer and a count of 0.
    if (in_iCount <= 0) {
        return true;
    }
    // The buffer comes from malloc, so the caller must release it with free, as SaveUserCache
    // does.
    auto* buf = static_cast<T*>(malloc(sizeof(T) * in_iCount));
    if (buf == nullptr) {
        return false;
    }
    int i = 0;
    // Copying stops at in_iCount items or at the end of the list, whichever comes first;
    // *out_piCount is the number actually copied.
    for (const Item* item = in_pHead; item != nullptr && i < in_iCount; item = item->pNext) {
        buf[i++] = item->*in_pField;
    }
    *out_ppBuf = buf;
    *out_piCount = i;
    return true;
}

// Writes a list, copied out by in_pfnGet, to the login user's cache by in_pfnWrite.
template <typename T>
int SaveUserCache(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                  int (*in_pfnGet)(_TBX_S_MPI_MON_CLIENT_DATA*, T**, int*),
                  int (*in_pfnWrite)(const char*, const T*, int)) {
    // Used for the unsealed node cache; in_pfnGet allocates with malloc and in_pfnWrite receives
    // the login user's id, the buffer and its count.
    if (io_pClient == nullptr) {
        return 0;
    }
    char userId[32];
    TBX_F_MPI_MON_CLT_PR_GetLoginUserId(io_pClient, userId);
    T* buf = nullptr;
    int count = 0;
    // When the list is empty, buf stays nullptr and count 0, so in_pfnWrite is called with an
    // empty list rather than being skipped.
    if (in_pfnGet(io_pClient, &buf, &count) != 1) {
        return 0;
    }
    const int ok = in_pfnWrite(userId, buf, count);
    // The buffer is freed whether or not the write succeeded; the write's result is what the
    // caller gets.
    free(buf);
    return ok;
}

} // namespace

// ---- Device list -------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_DevList_Init(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // A nonzero TBX_F_MPI_MON_CLT_PR_FailStep makes initialisation fail before any field is set.
    if (io_pClient == nullptr || TBX_F_MPI_MON_CLT_PR_FailStep()) {
        return 0;
    }
    io_pClient->pDevListHead = nullptr;
    io_pClient->pDevListTail = nullptr;
    io_pClient->iDevListNum = 0;
    // The mutex is created last; Lock and Unlock return 0 without locking while this handle is
    // null, so the result reports whether the list can be locked.
    io_pClient->hDevListMutex = TBX_F_THREAD_Mutex_Create();
    return io_pClient->hDevListMutex != nullptr ? 1 : 0;
}

void TBX_F_MPI_MON_CLT_PR_DevList_Uninit(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The release locks the mutex itself, so it must run before the mutex is destroyed.
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(io_pClient);
    if (io_pClient->hDevListMutex != nullptr) {
        TBX_F_THREAD_Mutex_Destroy(io_pClient->hDevListMutex);
        io_pClient->hDevListMutex = nullptr;
    }
}

int TBX_F_MPI_MON_CLT_PR_DevList_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // Returns the mutex call's result, or 0 when there is no mutex.
    return io_pClient->hDevListMutex != nullptr ? TBX_F_THREAD_Mutex_Lock(io_pClient->hDevListMutex) : 0;
}

int TBX_F_MPI_MON_CLT_PR_DevList_Unlock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return io_pClient->hDevListMutex != nullptr ? TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevListMutex) : 0;
}

void TBX_F_MPI_MON_CLT_PR_DevList_MarkTreeChanged(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // In offline mode nothing is stamped as unsaved.
    if (io_pClient->dwOfflineMode.load() != 0) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    // Only the first change since the stamp was cleared sets it, so the field holds the time of
    // the oldest unsaved change; a clock reading 0 is stored as 1 so it is not read as nothing
    // unsaved.
    if (io_pClient->llDevStateUnsavedTime == 0) {
        const int64_t now = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock);
        io_pClient->llDevStateUnsavedTime = now != 0 ? now : 1;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
}

// The caller must hold hDevListMutex. A copy of the node is appended at the tail in constant time
// through pDevListTail. Node ids are not checked for duplicates; if two items share an id, lookups
// by id return the earlier one.
int TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                               const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr || in_pNode == nullptr) {
        return 0;
    }
    // nothrow new turns an allocation failure into a 0 result instead of an exception.
    auto* item = new (std::nothrow) _TBX_S_MPI_MON_DEV_LIST_ITEM();
    if (item == nullptr) {
        return 0;
    }
    item->stNode = *in_pNode;
    if (io_pClient->pDevListTail != nullptr) {
        io_pClient->pDevListTail->pNext = item;
    } else {
        io_pClient->pDevListHead = item;
    }
    io_pClient->pDevListTail = item;
    io_pClient->iDevListNum++;
    return 1;
}

int TBX_F_MPI_MON_CLT_PR_DevList_AddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                         const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // Locking wrapper around NoLockAddNode, for callers that do not hold the mutex.
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    const int ok = TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(io_pClient, in_pNode);
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return ok;
}

void TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return;
    }
    // The mutex is held for the whole release, so no reader walks items while they are being
    // deleted.
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    ReleaseDevListNoLock(io_pClient);
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
}

// Copies the first node with the id while locked, so the caller gets a snapshot that stays valid
// after the unlock; returns 0 when no node has that id.
int TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               uint32_t in_dwNodeId,
                                                               _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    if (io_pClient == nullptr || out_pNode == nullptr) {
        return 0;
    }
    int found = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        if (item->stNode.dwNodeId == in_dwNodeId) {
            *out_pNode = item->stNode;
            found = 1;
            break;
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return found;
}

// Every device node whose sDevId matches and whose online flag differs is updated and announced,
// so several nodes sharing one device id all change. Returns how many nodes changed: 0 for an
// unknown id or a state that is already set.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                                int32_t in_iState) {
    if (io_pClient == nullptr || in_sDevId == nullptr) {
        return 0;
    }
    // The state is truncated to one byte; for example, 256 becomes 0 and 257 becomes 1.
    const uint8_t online = static_cast<uint8_t>(in_iState);
    int changed = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        _TBX_S_MPI_MON_DEV_NODE& node = item->stNode;
        if (!IsDeviceNode(node.iNodeType) || node.ucIfOnline == online ||
            strncmp(node.sDevId, in_sDevId, sizeof node.sDevId) != 0) {
            continue;
        }
        node.ucIfOnline = online;
        // The push is queued while hDevListMutex is held, and the put may wait up to
        // TBX_D_MPI_MON_PUSH_PUT_WAIT_MS, so the list stays locked for that wait. A failed push is
        // only logged, and the node still counts as changed.
        TBX_F_MPI_MON_CLT_PR_SendDevStatePush(io_pClient, &node);
        if (io_pClient->llDevStateUnsavedTime == 0) {
            // 0 means nothing unsaved: a clock standing at 0 still notes a change.
            const int64_t now = TBX_F_SYS_CLOCK_NowMs(&io_pClient->stClock);
            io_pClient->llDevStateUnsavedTime = now != 0 ? now : 1;
        }
        ++changed;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return changed;
}

int TBX_F_MPI_MON_CLT_PR_SendDevStatePush(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                          const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr || in_pNode == nullptr) {
        return 0;
    }
    // Fixed-size message: an int32 message type, a uint32 update kind, then the node's encoding in
    // the remaining bytes. The rest stays zero, and the full buffer size is always queued.
    unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE] = {};
    tbxbo::Writer w(item, sizeof item);
    w.I32(TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE);
    w.U32(TBX_D_MPI_MON_PUSH_UPDATE_MODIFY);
    // w.Ok() confirms that the two header fields fit; the node is then written at the writer's
    // current position, into the bytes that are left.
    if (!w.Ok() || TBX_F_MPI_MON_DEV_NODE_Write(in_pNode, w.Here(), static_cast<int>(w.Left())) != 1) {
        return 0;
    }
    if (TBX_F_TOOLS_QUEUE_SetData(io_pClient->hPushMsgQueue, item, sizeof item,
                                  TBX_D_MPI_MON_PUSH_PUT_WAIT_MS) != 1) {
        // A full queue or a timeout drops this push after logging it.
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_SendDevStatePush TBX_F_TOOLS_QUEUE_SetData fail.", 2);
        return 0;
    }
    return 1;
}

// ---- Device parameter list ---------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_UserDevList_InitList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The same FailStep check as the device list guards this init; all fields are reset before the
    // mutex is created.
    if (io_pClient == nullptr || TBX_F_MPI_MON_CLT_PR_FailStep()) {
        return 0;
    }
    io_pClient->pDevParamHead = nullptr;
    io_pClient->pDevParamTail = nullptr;
    io_pClient->iDevParamNum = 0;
    io_pClient->pUserNodeListBuf = nullptr;
    io_pClient->iUserNodeListCap = 0;
    io_pClient->iUserNodeListLen = 0;
    io_pClient->iUserNodeNum = 0;
    io_pClient->hDevParamListMutex = TBX_F_THREAD_Mutex_Create();
    return io_pClient->hDevParamListMutex != nullptr ? 1 : 0;
}

void TBX_F_MPI_MON_CLT_PR_UserDevList_UninitList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The parameter list is freed without taking its mutex, then the user node buffer is freed
    // with free and the mutex is destroyed last.
    TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(io_pClient);
    free(io_pClient->pUserNodeListBuf);
    io_pClient->pUserNodeListBuf = nullptr;
    io_pClient->iUserNodeListCap = 0;
    io_pClient->iUserNodeListLen = 0;
    io_pClient->iUserNodeNum = 0;
    if (io_pClient->hDevParamListMutex != nullptr) {
        TBX_F_THREAD_Mutex_Destroy(io_pClient->hDevParamListMutex);
        io_pClient->hDevParamListMutex = nullptr;
    }
}

// The caller must hold hDevParamListMutex. Appends a copy of the parameters and returns the new
// item, which the list owns; returns nullptr, with the list unchanged, on allocation or parse
// failure.
_TBX_S_MPI_MON_DEV_PARAM_ITEM*
TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam) {
    if (io_pClient == nullptr || in_pParam == nullptr) {
        return nullptr;
    }
    auto* item = new (std::nothrow) _TBX_S_MPI_MON_DEV_PARAM_ITEM();
    if (item == nullptr) {
        return nullptr;
    }
    item->stParam = *in_pParam;
    // The id's last byte is forced to NUL, so the strncmp lookups and later copies see a
    // terminated id even when the input filled the field.
    item->stParam.sDevId[sizeof item->stParam.sDevId - 1] = '\0';
    // Only direct and P2P modes are parsed when adding; for any other mode the parsed fields keep
    // their zero start.
    if ((in_pParam->iConnMode == TBX_D_DEV_CONN_MODE_DIRECT ||
         in_pParam->iConnMode == TBX_D_DEV_CONN_MODE_P2P) &&
        ParseConnParam(item) != 1) {
        delete item;
        return nullptr;
    }
    if (io_pClient->pDevParamTail != nullptr) {
        io_pClient->pDevParamTail->pNext = item;
    } else {
        io_pClient->pDevParamHead = item;
    }
    io_pClient->pDevParamTail = item;
    io_pClient->iDevParamNum++;
    return item;
}

// Takes no lock; the callers here either hold hDevParamListMutex or are tearing the list down.
void TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead;
    while (item != nullptr) {
        _TBX_S_MPI_MON_DEV_PARAM_ITEM* next = item->pNext;
        delete item;
        item = next;
    }
    io_pClient->pDevParamHead = nullptr;
    io_pClient->pDevParamTail = nullptr;
    io_pClient->iDevParamNum = 0;
}

// Replaces the whole parameter list under its mutex. If an entry fails, the entries added before
// it stay in place and 0 is returned; for example, with 5 params and a failing 3rd, the list holds
// 2.
int TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                                    const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_iCount < 0 ||
        (in_iCount > 0 && in_pParams == nullptr)) {
        return 0;
    }
    int ok = 1;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(io_pClient);
    for (int i = 0; i < in_iCount; ++i) {
        if (TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(io_pClient, &in_pParams[i]) == nullptr) {
            ok = 0;
            break;
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return ok;
}

// Copies the whole item, including the parsed fields and the check state, for the first device id
// that matches.
int TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             const char* in_sDevId,
                                                             _TBX_S_MPI_MON_DEV_PARAM_ITEM* out_pItem) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_sDevId == nullptr ||
        out_pItem == nullptr) {
        return 0;
    }
    int found = 0;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        if (strncmp(item->stParam.sDevId, in_sDevId, sizeof item->stParam.sDevId) == 0) {
            *out_pItem = *item;
            // The copy's pNext is cleared so the caller's item does not point into the live list.
            out_pItem->pNext = nullptr;
            found = 1;
            break;
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return found;
}

// ---- Login-style records, edits and merges ----------------------------------------------

namespace {

void LogF(const char* in_sText) {
    // Logs at level 2, the level used for this file's failure messages.
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

bool Online(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    // Offline mode is any nonzero dwOfflineMode.
    return in_pClient->dwOfflineMode.load() == 0;
}

// Appends without the mutex; the caller holds it.
_TBX_S_MPI_MON_DEV_LIST_ITEM* AppendNoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                           const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    // The add appends, so on success the tail is the item just added.
    if (TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(io_pClient, in_pNode) != 1) {
        return nullptr;
    }
    return io_pClient->pDevListTail;
}

void SaveNodeCacheOnline(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sFailLog) {
    // In offline mode the node cache is not written; otherwise a failed write is only logged.
    if (Online(io_pClient) && TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(io_pClient) != 1) {
        LogF(in_sFailLog);
    }
}

// Builds a parameter record from a stored record; fields not listed here stay zero, and usVendorId
// is widened into dwVendorId.
_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM ParamOfRecord(const _TBX_S_MPI_MON_UDMK_DEV_RECORD& r) {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p{};
    tbxbo::CopyText(p.sDevId, sizeof p.sDevId, r.sDevId);
    p.iConnMode = r.iConnMode;
    p.iDevType = r.iDevType;
    p.dwVendorId = r.usVendorId;
    tbxbo::CopyText(p.sConnParam, sizeof p.sConnParam, r.sConnParam);
    p.ucIfPtz = r.ucIfPtz;
    p.ucIfVocTalk = r.ucIfVocTalk;
    p.ucIfLongLat = r.ucIfLongLat;
    p.iLongitude = r.iLongitude;
    p.iLatitude = r.iLatitude;
    p.iPromptId = r.iPromptId;
    return p;
}

// Unlinks every marked node of the list and frees it.
void DeleteMarkedNoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // link points at the pointer that leads to the current item (the head, or the previous item's
    // pNext), so removing the first item and removing an inner item are the same step.
    _TBX_S_MPI_MON_DEV_LIST_ITEM** link = &io_pClient->pDevListHead;
    _TBX_S_MPI_MON_DEV_LIST_ITEM* last = nullptr;
    while (*link != nullptr) {
        _TBX_S_MPI_MON_DEV_LIST_ITEM* item = *link;
        if (item->dwDelFlag != 0) {
            *link = item->pNext;
            delete item;
            io_pClient->iDevListNum--;
        } else {
            last = item;
            link = &item->pNext;
        }
    }
    // last is the final kept item, or nullptr when every item was deleted, which leaves head, tail
    // and count consistently empty.
    io_pClient->pDevListTail = last;
}

void ClearMarksNoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // Clears marks left by earlier operations, so a following sweep deletes only what the current
    // operation marks.
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        item->dwDelFlag = 0;
    }
}

} // namespace

// Rebuilds the node list from stored records under one lock hold, so no other thread sees the list
// half rebuilt. Every node starts online. On a failed add, the nodes before it remain and 0 is
// returned.
int TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                          const _TBX_S_MPI_MON_UDMK_DEV_RECORD* in_pRecords) {
    if (io_pClient == nullptr || in_iCount < 0 || (in_iCount > 0 && in_pRecords == nullptr)) {
        return 0;
    }
    int ok = 1;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    ReleaseDevListNoLock(io_pClient);
    for (int i = 0; i < in_iCount; ++i) {
        const _TBX_S_MPI_MON_UDMK_DEV_RECORD& r = in_pRecords[i];
        _TBX_S_MPI_MON_DEV_NODE n{};
        n.dwNodeId = r.dwNodeId;
        n.dwParentNodeId = r.dwParentNodeId;
        n.iNodeType = r.ucNodeType;
        // The one-byte node type is widened into iNodeType, and iIdType is truncated to one byte
        // below.
        n.usVendorId = r.usVendorId;
        n.ucIdType = static_cast<uint8_t>(r.iIdType);
        tbxbo::CopyText(n.sNodeName, sizeof n.sNodeName, r.sNodeName);
        tbxbo::CopyText(n.sDevId, sizeof n.sDevId, r.sDevId);
        n.ucIfPtz = r.ucIfPtz;
        n.ucIfVocTalk = r.ucIfVocTalk;
        n.ucIfLongLat = r.ucIfLongLat;
        // Stored records carry no online state, so each node starts as online until a state update
        // says otherwise.
        n.ucIfOnline = 1;
        n.ucIfArming = r.ucIfArming;
        n.iLongitude = r.iLongitude;
        n.iLatitude = r.iLatitude;
        n.iPromptId = r.iPromptId;
        if (TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(io_pClient, &n) != 1) {
            LogF("TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode fail.");
            ok = 0;
            break;
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return ok;
}

// Rebuilds the parameter list from the same records; on a failed add, the entries before it stay
// in place and 0 is returned.
int TBX_F_MPI_MON_PR_UDMK_SaveDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                           const _TBX_S_MPI_MON_UDMK_DEV_RECORD* in_pRecords) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_iCount < 0 ||
        (in_iCount > 0 && in_pRecords == nullptr)) {
        return 0;
    }
    int ok = 1;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(io_pClient);
    for (int i = 0; i < in_iCount; ++i) {
        // Directory records carry no connection, so only the other node types get a parameter
        // entry.
        if (in_pRecords[i].ucNodeType == TBX_D_NODE_TYPE_DIR) {
            continue;
        }
        const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM p = ParamOfRecord(in_pRecords[i]);
        if (TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(io_pClient, &p) == nullptr) {
            LogF(
                "TBX_F_MPI_MON_PR_UDMK_SaveDevParamList TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam fail.");
            ok = 0;
            break;
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return ok;
}

// The caller must hold hDevListMutex. Returns a pointer into the list to the first item with the
// id; it is valid only while the lock is held and the item is not deleted.
_TBX_S_MPI_MON_DEV_LIST_ITEM*
TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          uint32_t in_dwNodeId) {
    if (io_pClient == nullptr) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        if (item->stNode.dwNodeId == in_dwNodeId) {
            return item;
        }
    }
    return nullptr;
}

// Replaces the whole node when its id exists, online flag included, and appends it otherwise. The
// node cache is then written even in offline mode; a failed write is logged and does not change
// the result.
int TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                      const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    if (io_pClient == nullptr || in_pNode == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    _TBX_S_MPI_MON_DEV_LIST_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(io_pClient, in_pNode->dwNodeId);
    int ok = 1;
    if (item != nullptr) {
        item->stNode = *in_pNode;
    } else {
        ok = TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(io_pClient, in_pNode);
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    // The save reads the list through GetDevListToBuf, which locks hDevListMutex itself, so it
    // runs only after the unlock.
    if (ok == 1 && TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(io_pClient) != 1) {
        LogF("TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData "
             "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile fail.");
    }
    return ok;
}

// Removes only the node with this id; its children stay in the list with a parent id that no
// longer matches any node.
int TBX_F_MPI_MON_CLT_PR_DevList_DelNodeByNodeId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                 uint32_t in_dwNodeId) {
    if (io_pClient == nullptr) {
        return 0;
    }
    int found = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    // Stale marks are cleared first, so the sweep below removes exactly the one node.
    ClearMarksNoLock(io_pClient);
    _TBX_S_MPI_MON_DEV_LIST_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(io_pClient, in_dwNodeId);
    if (item != nullptr) {
        item->dwDelFlag = 1;
        DeleteMarkedNoLock(io_pClient);
        found = 1;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    if (found == 1) {
        SaveNodeCacheOnline(io_pClient, "TBX_F_MPI_MON_CLT_PR_DevList_DelNodeByNodeId "
                                        "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile fail.");
    }
    return found;
}

// The caller must hold hDevListMutex. Marks the node and all its descendants for
// DeleteMarkedNoLock, and returns 0 when the id is absent, with every mark cleared.
int TBX_F_MPI_MON_CLT_PR_DevList_RecurrenceSetDelFlag_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             uint32_t in_dwNodeId) {
    ClearMarksNoLock(io_pClient);
    _TBX_S_MPI_MON_DEV_LIST_ITEM* root =
        TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(io_pClient, in_dwNodeId);
    if (root == nullptr) {
        return 0;
    }
    root->dwDelFlag = 1;
    // Marks spread one level per pass until a pass marks nothing: a tree of any depth (and
    // a parent loop sent by a server) ends.
    bool marked = true;
    // Marks are never removed, so each pass either marks at least one more item or ends the loop;
    // there are at most as many passes as items. For example, with root 10, child 11 (parent 10)
    // and grandchild 12 (parent 11) listed as 12, 11, 10: the first pass marks 11, the second
    // marks 12, and the third marks nothing.
    while (marked) {
        marked = false;
        for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr;
             item = item->pNext) {
            if (item->dwDelFlag != 0) {
                continue;
            }
            // The parent lookup walks the list, so each pass costs up to the list length squared.
            _TBX_S_MPI_MON_DEV_LIST_ITEM* parent = TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(
                io_pClient, item->stNode.dwParentNodeId);
            if (parent != nullptr && parent->dwDelFlag != 0 && item != parent) {
                item->dwDelFlag = 1;
                marked = true;
            }
        }
    }
    return 1;
}

// Sweeps the marks set by RecurrenceSetDelFlag_NoLock; both must run within one hold of
// hDevListMutex.
void TBX_F_MPI_MON_CLT_PR_DevList_RecurrenceDeleteNode_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    DeleteMarkedNoLock(io_pClient);
}

int TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           uint32_t in_dwNodeId) {
    if (io_pClient == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    int found = 0;
    // An empty list short-circuits, and nothing is marked or saved.
    if (io_pClient->pDevListHead != nullptr &&
        TBX_F_MPI_MON_CLT_PR_DevList_RecurrenceSetDelFlag_NoLock(io_pClient, in_dwNodeId) == 1) {
        TBX_F_MPI_MON_CLT_PR_DevList_RecurrenceDeleteNode_NoLock(io_pClient);
        found = 1;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    if (found == 1) {
        SaveNodeCacheOnline(io_pClient, "TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock "
                                        "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile fail.");
    }
    return found;
}

// The name is truncated to the field. The pointer is only tested after the unlock and is never
// used again there, and the node cache is written even in offline mode.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId,
                                               const char* in_sName) {
    if (io_pClient == nullptr || in_sName == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    _TBX_S_MPI_MON_DEV_LIST_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(io_pClient, in_dwNodeId);
    if (item != nullptr) {
        tbxbo::CopyText(item->stNode.sNodeName, sizeof item->stNode.sNodeName, in_sName);
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    if (item == nullptr) {
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(io_pClient) != 1) {
        LogF("TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName "
             "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile "
             "fail.");
    }
    return 1;
}

// Appends copies of the direct children of in_dwParentNodeId to the caller's list without clearing
// it first. If an add fails, the children added before it stay and 0 is returned; no match still
// returns 1.
int TBX_F_MPI_MON_CLT_PR_DevList_GetDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                            uint32_t in_dwParentNodeId, void* in_hList) {
    if (io_pClient == nullptr || in_hList == nullptr) {
        return 0;
    }
    int ok = 1;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        if (item->stNode.dwParentNodeId != in_dwParentNodeId) {
            continue;
        }
        if (TBX_F_TOOLS_LIST_AddData(in_hList, &item->stNode, sizeof item->stNode) != 1) {
            ok = 0;
            break;
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return ok;
}

// Decodes one V3 node from at least READ_SIZE bytes, reading no further than READ_SIZE. The node
// is zeroed first, so fields absent from the wire, such as ucIfOnline, come out as 0.
int TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Read(const unsigned char* in_pBuf, int in_iLen,
                                             _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    if (in_pBuf == nullptr || out_pNode == nullptr ||
        in_iLen < TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_READ_SIZE) {
        return 0;
    }
    _TBX_S_MPI_MON_DEV_NODE& n = *out_pNode;
    memset(&n, 0, sizeof n);
    tbxbo::Reader r(in_pBuf, TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_READ_SIZE);
    n.dwNodeId = r.U32();
    n.dwParentNodeId = r.U32();
    n.iNodeType = r.U8();
    // The node type occupies one byte on the wire, so iNodeType is always 0 to 255 after a read.
    n.ucNodeKind = r.U8();
    n.usVendorId = r.U16();
    // The name takes a fixed 32 bytes on the wire, the same width the writer uses.
    r.Text(n.sNodeName, 32);
    r.Text(n.sDevId, sizeof n.sDevId);
    n.ucIfPtz = r.U8();
    n.ucIfVocTalk = r.U8();
    n.ucIfLongLat = r.U8();
    // The byte the writer fills with ucIfOnline is skipped, so online state never comes from this
    // record.
    r.Skip(1);
    n.ucIfRecord = r.U8();
    n.ucIfArming = r.U8();
    n.ucIdType = r.U8();
    r.Skip(1);
    n.iLongitude = r.I32();
    n.iLatitude = r.I32();
    r.Bytes(n.ucPop, sizeof n.ucPop);
    const int32_t popNum = r.I32();
    // The count is clamped to the range 0 to TBX_D_MPI_MON_POP_MAX; for example, -5 becomes 0, and
    // POP_MAX+3 becomes POP_MAX.
    n.iPopNum = popNum < 0 ? 0 : (popNum > TBX_D_MPI_MON_POP_MAX ? TBX_D_MPI_MON_POP_MAX : popNum);
    n.iPromptId = r.I32();
    // Fails when the reader ran out of bytes.
    return r.Ok() ? 1 : 0;
}

// Writes exactly TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE bytes: the READ_SIZE fields, then zero
// padding up to the full size.
int TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Write(const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
                                              unsigned char* out_pBuf, int in_iLen) {
    if (in_pNode == nullptr || out_pBuf == nullptr || in_iLen < TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE) {
        return 0;
    }
    const _TBX_S_MPI_MON_DEV_NODE& n = *in_pNode;
    tbxbo::Writer w(out_pBuf, TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE);
    w.U32(n.dwNodeId);
    w.U32(n.dwParentNodeId);
    // Node types above 255 wrap when narrowed to one byte; for example, 256 is written as 0.
    w.U8(static_cast<uint8_t>(n.iNodeType));
    w.U8(n.ucNodeKind);
    w.U16(n.usVendorId);
    w.Text(n.sNodeName, 32);
    w.Text(n.sDevId, sizeof n.sDevId);
    w.U8(n.ucIfPtz);
    w.U8(n.ucIfVocTalk);
    w.U8(n.ucIfLongLat);
    w.U8(n.ucIfOnline);
    w.U8(n.ucIfRecord);
    w.U8(n.ucIfArming);
    w.U8(n.ucIdType);
    w.U8(0);
    w.I32(n.iLongitude);
    w.I32(n.iLatitude);
    w.Bytes(n.ucPop, sizeof n.ucPop);
    w.I32(n.iPopNum);
    w.I32(n.iPromptId);
    w.Zeros(TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE - TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_READ_SIZE);
    return w.Ok() ? 1 : 0;
}

// The caller must hold hDevListMutex. A known node takes the new data but keeps its online state
// and loses its delete mark, so the sweep keeps it; an unknown node is appended as online.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevNodeData_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          const _TBX_S_MPI_MON_DEV_NODE* in_pNode) {
    _TBX_S_MPI_MON_DEV_LIST_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(io_pClient, in_pNode->dwNodeId);
    if (item != nullptr) {
        const uint8_t online = item->stNode.ucIfOnline;
        item->stNode = *in_pNode;
        item->stNode.ucIfOnline = online;
        item->dwDelFlag = 0;
        return 1;
    }
    _TBX_S_MPI_MON_DEV_NODE node = *in_pNode;
    node.ucIfOnline = 1;
    return AppendNoLock(io_pClient, &node) != nullptr ? 1 : 0;
}

// Merges a downloaded list by mark and sweep. Every item is marked, each record updates and
// unmarks its node or adds a new one, and what stays marked, meaning absent from the download, is
// deleted. For example, a list {1,2,3} and a download {2,4} gives {2,4}, with 2 keeping its online
// state; a count of 0 empties the list.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevListByDownDataV3(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           const unsigned char* in_pData, int in_iCount) {
    if (io_pClient == nullptr || in_iCount < 0 || (in_iCount > 0 && in_pData == nullptr)) {
        return 0;
    }
    int ok = 1;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    for (_TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr; item = item->pNext) {
        item->dwDelFlag = 1;
    }
    for (int i = 0; i < in_iCount; ++i) {
        _TBX_S_MPI_MON_DEV_NODE node;
        // Record i starts at i*SIZE bytes; the size_t product keeps the offset from overflowing
        // int for large counts.
        TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Read(in_pData + static_cast<size_t>(i) *
                                                                TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE,
                                                 TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE, &node);
        if (TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevNodeData_NoLock(io_pClient, &node) != 1) {
            ok = 0;
            break;
        }
    }
    if (ok == 1) {
        DeleteMarkedNoLock(io_pClient);
    } else {
        // After a failure the marks are cleared instead of swept, so no node is deleted; updates
        // already made stay.
        ClearMarksNoLock(io_pClient);
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return ok;
}

// ---- Parameter list -----------------------------------------------------------------------

_TBX_S_MPI_MON_DEV_PARAM_ITEM*
TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevParamNodeByDevId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           const char* in_sDevId) {
    // Takes no lock; the caller must hold hDevParamListMutex. Returns a pointer into the list to
    // the first item with the id, or nullptr, including for a null id.
    if (io_pClient == nullptr || in_sDevId == nullptr) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         item = item->pNext) {
        if (strncmp(item->stParam.sDevId, in_sDevId, sizeof item->stParam.sDevId) == 0) {
            return item;
        }
    }
    return nullptr;
}

// Either output may be null, so the call can serve as an existence check; out_sConnParam must hold
// at least sizeof sConnParam bytes.
int TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParamByDevId_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                    const char* in_sDevId,
                                                                    int32_t* out_piConnMode,
                                                                    char* out_sConnParam) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    const _TBX_S_MPI_MON_DEV_PARAM_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevParamNodeByDevId(io_pClient, in_sDevId);
    if (item != nullptr) {
        if (out_piConnMode != nullptr) {
            *out_piConnMode = item->stParam.iConnMode;
        }
        if (out_sConnParam != nullptr) {
            // The copy is bounded by the field size, so the result fits a buffer of sConnParam's
            // size.
            tbxbo::CopyText(out_sConnParam, sizeof item->stParam.sConnParam, item->stParam.sConnParam);
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return item != nullptr ? 1 : 0;
}

// Copies the stored parameters of the first matching device; returns 0 for an unknown or null id.
int TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          const char* in_sDevId,
                                                          _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* out_pParam) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || out_pParam == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    const _TBX_S_MPI_MON_DEV_PARAM_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevParamNodeByDevId(io_pClient, in_sDevId);
    if (item != nullptr) {
        *out_pParam = item->stParam;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return item != nullptr ? 1 : 0;
}

// Inserts or replaces a device's parameters by id. A new id goes through AddDevParam, which parses
// only direct and P2P. A known id also parses cloud-stream strings, and a failed parse leaves the
// item unchanged and returns 0.
int TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_pParam == nullptr) {
        return 0;
    }
    int ok = 1;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevParamNodeByDevId(io_pClient, in_pParam->sDevId);
    if (item == nullptr) {
        ok = TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(io_pClient, in_pParam) != nullptr ? 1 : 0;
    } else {
        // Building the replacement in a local means a failed parse never leaves the live item half
        // written.
        _TBX_S_MPI_MON_DEV_PARAM_ITEM updated{};
        updated.stParam = *in_pParam;
        updated.stParam.sDevId[sizeof updated.stParam.sDevId - 1] = '\0';
        const int32_t mode = in_pParam->iConnMode;
        if ((mode == TBX_D_DEV_CONN_MODE_DIRECT || mode == TBX_D_DEV_CONN_MODE_P2P ||
             mode == TBX_D_DEV_CONN_MODE_CLOUD_STREAM) &&
            ParseConnParam(&updated) != 1) {
            LogF("TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock "
                 "TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam "
                 "fail.");
            ok = 0;
        } else {
            // The direct checks' state stays with the device.
            updated.iDevState = item->iDevState;
            updated.llLastCheckMs = item->llLastCheckMs;
            // The replacement keeps the link, so the list stays intact when the item is
            // overwritten.
            updated.pNext = item->pNext;
            *item = updated;
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return ok;
}

// Takes no lock; the caller must hold hDevParamListMutex. Unlinks and frees the first item with
// the id, and returns 0 when there is none.
int TBX_F_MPI_MON_CLT_PR_DevParamList_DelDevParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                  const char* in_sDevId) {
    if (io_pClient == nullptr || in_sDevId == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* prev = nullptr;
    for (_TBX_S_MPI_MON_DEV_PARAM_ITEM* item = io_pClient->pDevParamHead; item != nullptr;
         prev = item, item = item->pNext) {
        if (strncmp(item->stParam.sDevId, in_sDevId, sizeof item->stParam.sDevId) != 0) {
            continue;
        }
        (prev != nullptr ? prev->pNext : io_pClient->pDevParamHead) = item->pNext;
        // Removing the last item moves the tail back to prev, or to nullptr when the list becomes
        // empty.
        if (io_pClient->pDevParamTail == item) {
            io_pClient->pDevParamTail = prev;
        }
        io_pClient->iDevParamNum--;
        delete item;
        return 1;
    }
    return 0;
}

// Replaces a device's connection string, truncated to the field, and re-parses it for direct, P2P
// and cloud-stream modes. The result reports only whether the device was found. A zero in_iSave
// skips the file write, so batch callers can save once.
int TBX_F_MPI_MON_CLT_PR_ModifyLocalDevData_ModifyConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                            const char* in_sDevId, const char* in_sConnParam,
                                                            int in_iSave) {
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || in_sConnParam == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    _TBX_S_MPI_MON_DEV_PARAM_ITEM* item =
        TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevParamNodeByDevId(io_pClient, in_sDevId);
    if (item != nullptr) {
        tbxbo::CopyText(item->stParam.sConnParam, sizeof item->stParam.sConnParam, in_sConnParam);
        const int32_t mode = item->stParam.iConnMode;
        if (mode == TBX_D_DEV_CONN_MODE_DIRECT || mode == TBX_D_DEV_CONN_MODE_P2P ||
            mode == TBX_D_DEV_CONN_MODE_CLOUD_STREAM) {
            ParseConnParam(item);
        }
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    if (item == nullptr) {
        return 0;
    }
    if (in_iSave != 0 && TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(io_pClient) != 1) {
        LogF("TBX_F_MPI_MON_CLT_PR_ModifyLocalDevData_ModifyConnParam "
             "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile fail.");
    }
    return 1;
}

// Rewrites one device's P2P connection string. The vendor and the two trailing fields are kept
// from the current string, and the id, address, port, user and password are replaced; null strings
// become empty. Nothing is written to file here.
int TBX_F_MPI_MON_CLT_PR_DevList_ModifySingleP2pDevNodeConnParam_Local(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const char* in_sSrid,
    const char* in_sAddr, uint16_t in_usPort, const char* in_sUser, const char* in_sPwd, int32_t in_iField5,
    uint32_t in_dwUseField7, int32_t in_iField7) {
    static const char* const kFn = "TBX_F_MPI_MON_CLT_PR_DevList_ModifySingleP2pDevNodeConnParam_Local ";
    if (io_pClient == nullptr || in_pNode == nullptr) {
        return 0;
    }
    int32_t mode = 0;
    // One byte longer than the field and zeroed, so the copied string stays terminated.
    char conn[sizeof(_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM::sConnParam) + 1] = {};
    if (TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParamByDevId_Lock(io_pClient, in_pNode->sDevId, &mode,
                                                                        conn) != 1) {
        LogF((std::string(kFn) + "TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParamByDevId_Lock fail.")
                 .c_str());
        return 0;
    }
    int vendor = 0;
    char srid[32];
    char addr[TBX_D_MPI_MON_CLT_ADDR_SIZE];
    unsigned short port = 0;
    char user[32];
    char pwd[32];
    int field5 = 0;
    int field7 = 0;
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(conn, &vendor, srid, sizeof srid, addr, sizeof addr, &port,
                                                  user, sizeof user, pwd, sizeof pwd, &field5,
                                                  &field7) != 1) {
        LogF((std::string(kFn) + "TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.").c_str());
        return 0;
    }
    // The 7th field is replaced only when in_dwUseField7 is nonzero, so a value of 0 can be set on
    // purpose.
    if (in_dwUseField7 != 0) {
        field7 = in_iField7;
    }
    // A negative in_iField5 keeps the parsed value, and DVR nodes always keep it; for example, -1
    // on a camera keeps the old value, and 2 sets it.
    if (in_pNode->iNodeType != TBX_D_NODE_TYPE_DVR && in_iField5 >= 0) {
        field5 = in_iField5;
    }
    char built[1024];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(built, vendor, in_sSrid != nullptr ? in_sSrid : "",
                                                  in_sAddr != nullptr ? in_sAddr : "", in_usPort,
                                                  in_sUser != nullptr ? in_sUser : "",
                                                  in_sPwd != nullptr ? in_sPwd : "", field5, field7) != 1 ||
        strnlen(built, sizeof built) >= sizeof(_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM::sConnParam)) {
        LogF((std::string(kFn) + "TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam fail.").c_str());
        return 0;
    }
    if (TBX_F_MPI_MON_CLT_PR_ModifyLocalDevData_ModifyConnParam(io_pClient, in_pNode->sDevId, built, 0) !=
        1) {
        LogF((std::string(kFn) + "TBX_F_MPI_MON_CLT_PR_ModifyLocalDevData_ModifyConnParam fail.").c_str());
        return 0;
    }
    return 1;
}

// Rewrites the connection of a non-directory node and, for a DVR, of its direct children (one
// level only). Failures do not stop the loop but make the result 0, as does finding no nodes.
int TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               uint32_t in_dwNodeId, const char* in_sSrid,
                                                               const char* in_sAddr, uint16_t in_usPort,
                                                               const char* in_sUser, const char* in_sPwd,
                                                               int32_t in_iField5, uint32_t in_dwUseField7,
                                                               int32_t in_iField7) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // The nodes to rewrite, copied under the device list's mutex; the rewrites take the
    // parameter list's.
    std::vector<_TBX_S_MPI_MON_DEV_NODE> nodes;
    // Nodes are copied out and hDevListMutex is released before any rewrite takes
    // hDevParamListMutex, so this path never holds both mutexes at once.
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    const _TBX_S_MPI_MON_DEV_LIST_ITEM* root =
        TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(io_pClient, in_dwNodeId);
    if (root != nullptr && root->stNode.iNodeType != TBX_D_NODE_TYPE_DIR) {
        nodes.push_back(root->stNode);
        if (root->stNode.iNodeType == TBX_D_NODE_TYPE_DVR) {
            for (const _TBX_S_MPI_MON_DEV_LIST_ITEM* item = io_pClient->pDevListHead; item != nullptr;
                 item = item->pNext) {
                if (item->stNode.dwParentNodeId == in_dwNodeId && item != root) {
                    nodes.push_back(item->stNode);
                }
            }
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    int ok = nodes.empty() ? 0 : 1;
    for (const _TBX_S_MPI_MON_DEV_NODE& node : nodes) {
        if (TBX_F_MPI_MON_CLT_PR_DevList_ModifySingleP2pDevNodeConnParam_Local(
                io_pClient, &node, in_sSrid, in_sAddr, in_usPort, in_sUser, in_sPwd, in_iField5,
                in_dwUseField7, in_iField7) != 1) {
            ok = 0;
        }
    }
    // The parameter cache is written once for the whole batch, even when no node matched.
    if (TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(io_pClient) != 1) {
        LogF("TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam "
             "TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile fail.");
    }
    return ok;
}

// ---- Per-user caches and the saved login -------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   _TBX_S_MPI_MON_DEV_NODE** out_ppNodes, int* out_piCount) {
    // Outputs are preset, so an empty list or a failure leaves nullptr and 0; the caller frees a
    // non-null buffer with free.
    if (io_pClient == nullptr || out_ppNodes == nullptr || out_piCount == nullptr) {
        return 0;
    }
    *out_ppNodes = nullptr;
    *out_piCount = 0;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    const bool ok = CopyListToBuf(io_pClient->pDevListHead, io_pClient->iDevListNum,
                                  &_TBX_S_MPI_MON_DEV_LIST_ITEM::stNode, out_ppNodes, out_piCount);
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    return ok ? 1 : 0;
}

int TBX_F_MPI_MON_CLT_PR_LocalData_GetDevParamListToBuf(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                        int* out_piCount) {
    // The outputs are preset the same way, and the parameter list's mutex must exist.
    if (io_pClient == nullptr || io_pClient->hDevParamListMutex == nullptr || out_ppParams == nullptr ||
        out_piCount == nullptr) {
        return 0;
    }
    *out_ppParams = nullptr;
    *out_piCount = 0;
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    const bool ok = CopyListToBuf(io_pClient->pDevParamHead, io_pClient->iDevParamNum,
                                  &_TBX_S_MPI_MON_DEV_PARAM_ITEM::stParam, out_ppParams, out_piCount);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return ok ? 1 : 0;
}

int TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    // The node cache is written unsealed under the login user's id.
    return SaveUserCache(io_pClient, &TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf,
                         &TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache);
}

int TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    // The records hold the devices' passwords: the cache is written sealed under the key of
    // the user's login, or not at all.
    char userId[32];
    TBX_F_MPI_MON_CLT_PR_GetLoginUserId(io_pClient, userId);
    unsigned char key[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    // Without the login's cache key, nothing is written and 0 is returned.
    if (TBX_F_MPI_MON_CLT_PR_GetCacheKey(io_pClient, userId, key) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile no cache key fail.",
                              2);
        return 0;
    }
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
    int count = 0;
    int ok = 0;
    if (TBX_F_MPI_MON_CLT_PR_LocalData_GetDevParamListToBuf(io_pClient, &params, &count) == 1) {
        ok = TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed(userId, key, params, count);
        // OPENSSL_cleanse wipes the copied passwords before the buffer is freed; with a count of 0
        // it wipes nothing and the buffer is null.
        OPENSSL_cleanse(params, static_cast<size_t>(count) * sizeof *params);
        free(params);
    }
    // The key is wiped on every path that got past GetCacheKey.
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

// Loads the node cache of the login user and replaces the list only after the read succeeds, so a
// missing cache leaves the current list in place. A failed add leaves the nodes before it.
int TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    TBX_F_LOG_SR_ShowInfo("下载本地设备列表.");
    char userId[32];
    TBX_F_MPI_MON_CLT_PR_GetLoginUserId(io_pClient, userId);
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int count = 0;
    if (TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache(userId, &nodes, &count) != 1) {
        return 0;
    }
    int ok = 1;
    TBX_F_MPI_MON_CLT_PR_DevList_Lock(io_pClient);
    ReleaseDevListNoLock(io_pClient);
    for (int i = 0; i < count; ++i) {
        if (TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(io_pClient, &nodes[i]) != 1) {
            ok = 0;
            break;
        }
    }
    TBX_F_MPI_MON_CLT_PR_DevList_Unlock(io_pClient);
    // The cache reader's buffer is released through its own release call, not free.
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(nodes);
    return ok;
}

int TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient == nullptr) {
        return 0;
    }
    char userId[32];
    TBX_F_MPI_MON_CLT_PR_GetLoginUserId(io_pClient, userId);
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
    int count = 0;
    unsigned char key[TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE];
    // Without a key, the read is given nullptr instead of the key.
    const bool keyed = TBX_F_MPI_MON_CLT_PR_GetCacheKey(io_pClient, userId, key) == 1;
    const int read =
        TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed(userId, keyed ? key : nullptr, &params, &count);
    // The key is wiped right after the read, whatever the read returned.
    OPENSSL_cleanse(key, sizeof key);
    if (read != 1) {
        return 0;
    }
    // Replaces the parameter list under its mutex, then wipes the decrypted records before
    // releasing them.
    const int ok = TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(io_pClient, count, params);
    OPENSSL_cleanse(params, static_cast<size_t>(count) * sizeof *params);
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(params);
    return ok;
}

// Stores the login for later starts: only a verifier made from the password goes into stCfg, never
// the password itself. Null in/out parameter blocks leave the stored ones as they were, and the
// config file is written afterwards.
int TBX_F_MPI_MON_CLT_PR_LocalData_SaveUserParam(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId, const char* in_sUserPwd,
    const char* in_sClientId, const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
    const _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* in_pPrOutParam) {
    if (io_pClient == nullptr || in_sUserId == nullptr || in_sUserPwd == nullptr) {
        return 0;
    }
    // The slow part first, outside the lock.
    char verifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    if (TBX_F_MPI_MON_PWDV_MakeVerifier(in_sUserPwd, verifier, sizeof verifier) != 1) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA& cfg = io_pClient->stCfg;
    tbxbo::CopyText(cfg.sUserId, sizeof cfg.sUserId, in_sUserId);
    tbxbo::CopyText(cfg.sUserPwdVerifier, sizeof cfg.sUserPwdVerifier, verifier);
    // A null client id is stored as an empty string.
    tbxbo::CopyText(cfg.sClientId, sizeof cfg.sClientId, in_sClientId != nullptr ? in_sClientId : "");
    if (in_pPrInParam != nullptr) {
        cfg.stPrInParam = *in_pPrInParam;
    }
    if (in_pPrOutParam != nullptr) {
        cfg.stPrOutParam = *in_pPrOutParam;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return TBX_F_MPI_MON_CLT_PR_WriteConfigFile(io_pClient);
}

// Updates the saved verifier only when in_sUserId is the saved user; any other user returns 1 with
// nothing written. When the user is also logged in, the in-memory password and the cache key are
// replaced, and the parameter cache is sealed again.
int TBX_F_MPI_MON_CLT_PR_ModifyLocalUserPwd(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                            const char* in_sNewPwd) {
    if (io_pClient == nullptr || in_sUserId == nullptr || in_sNewPwd == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    const bool saved = strncmp(io_pClient->stCfg.sUserId, in_sUserId, sizeof io_pClient->stCfg.sUserId) == 0;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    if (!saved) {
        return 1;
    }
    // The verifier is made between the two lock holds, so the slow step runs without hCfgMutex.
    char verifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    if (TBX_F_MPI_MON_PWDV_MakeVerifier(in_sNewPwd, verifier, sizeof verifier) != 1) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    tbxbo::CopyText(io_pClient->stCfg.sUserPwdVerifier, sizeof io_pClient->stCfg.sUserPwdVerifier, verifier);
    const bool loggedIn = strncmp(io_pClient->sUserId, in_sUserId, sizeof io_pClient->sUserId) == 0;
    if (loggedIn) {
        tbxbo::CopyText(io_pClient->sUserPwd, sizeof io_pClient->sUserPwd, in_sNewPwd);
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    if (loggedIn && TBX_F_MPI_MON_CLT_PR_SetCacheKey(io_pClient, in_sUserId, in_sNewPwd) == 1) {
        // Sealed again under the new password's key, which the next start's login makes.
        TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(io_pClient);
    }
    return TBX_F_MPI_MON_CLT_PR_WriteConfigFile(io_pClient);
}

// Clears the saved login only when it belongs to in_sUserId and writes the config file; for any
// other user it returns 1 without writing.
int TBX_F_MPI_MON_CLT_PR_UnregUserWriteFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId) {
    if (io_pClient == nullptr || in_sUserId == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    const bool saved = strncmp(io_pClient->stCfg.sUserId, in_sUserId, sizeof io_pClient->stCfg.sUserId) == 0;
    if (saved) {
        const uint32_t version = io_pClient->stCfg.dwCfgVer;
        // The whole config is reset to zero values except dwCfgVer, which is carried over.
        io_pClient->stCfg = _TBX_S_MPI_MON_CLIENT_CFG_DATA{};
        io_pClient->stCfg.dwCfgVer = version;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return saved ? TBX_F_MPI_MON_CLT_PR_WriteConfigFile(io_pClient) : 1;
}

// ---- Vendors ---------------------------------------------------------------------------

int TBX_F_MPI_MON_CLT_PR_ParserVendorIdBySrid(const char* in_sSrid, uint32_t* out_pdwVendorId) {
    // Always returns 1; a null output makes it a no-op.
    if (out_pdwVendorId != nullptr) {
        *out_pdwVendorId = TBX_F_MON_VENDOR_OfSrid(in_sSrid);
    }
    return 1;
}

// Translates a vendor id through the vendor map under hCfgMutex. Entries are
// TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE bytes each, keyed by the 32-bit value at their start.
// Returns 1 for the first matching entry and 0 when none matches, leaving the id unchanged.
int TBX_F_MPI_MON_CLT_PR_TransVendorId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* io_pdwVendorId) {
    if (io_pClient == nullptr || io_pdwVendorId == nullptr) {
        return 0;
    }
    // The vendor table request replaces the map on a host thread while cameras translate.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    int found = 0;
    // A null map or a count of 0 finds nothing.
    for (int i = 0; io_pClient->pVendorMap != nullptr && i < io_pClient->iVendorMapNum; ++i) {
        const unsigned char* entry =
            io_pClient->pVendorMap + static_cast<size_t>(i) * TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE;
        if (tbxbo::Get32(entry) != *io_pdwVendorId) {
            continue;
        }
        const uint32_t mapped = tbxbo::Get32(entry + 36);
        // A stored value of 0 leaves the id unchanged but still counts as found.
        if (mapped != 0) {
            *io_pdwVendorId = mapped;
        }
        found = 1;
        break;
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return found;
}
