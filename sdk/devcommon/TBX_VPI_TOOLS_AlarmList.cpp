/*
 * Two bounded first-in-first-out lists, one of alarm records and one of port-data records, share
 * one implementation selected by a ListKind tag stored in each list. A producer builds a record
 * holding a private copy of its data outside the lock. AppendRecord then links it at the tail
 * under the list's mutex, checking the capacity again first. Takers remove the head through
 * tbxwl::TakeFirst, which may wait up to a given time, and then own the record they get. Each
 * public function checks that the handle's kind matches its own before touching the list.
 */
#include "TBX_VPI_TOOLS_AlarmList.h"

#include "TBX_SYS_Thread.h"
#include "TBX_VPI_TOOLS_WaitList.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Stored in each list and checked by AsList, so a handle of one kind passed to a function of the
// other kind is refused.
enum class ListKind : int32_t { Alarm = 1, P2pPort = 2 };

struct RecordNode {
    void* pRecord;
    RecordNode* pNext;
};

} // namespace

// The node chain runs from pFirst to pLast and holds iCount nodes. AppendRecord never lets iCount
// pass iCapacity. These fields change only under hMutex, except in ReleaseList.
struct _TBX_S_VPI_TOOLS_AL_LIST {
    RecordNode* pFirst;
    RecordNode* pLast;
    int32_t iCount;
    int32_t iCapacity;
    void* hMutex;
    void* hEvent;
    ListKind eKind;
};

namespace {

using RecordList = _TBX_S_VPI_TOOLS_AL_LIST;

RecordList* AsList(void* in_hList, ListKind in_eKind) {
    auto* l = static_cast<RecordList*>(in_hList);
    return (l != nullptr && l->eKind == in_eKind) ? l : nullptr;
}

// The kind picks the record layout whose pData buffer is freed before the record itself; a null
// record is ignored.
void FreeRecord(ListKind in_eKind, void* in_pRecord) {
    if (in_pRecord == nullptr) {
        return;
    }
    if (in_eKind == ListKind::Alarm) {
        free(static_cast<_TBX_S_MPI_MON_ALARM_DATA*>(in_pRecord)->pData);
    } else {
        free(static_cast<_TBX_S_MPI_MON_P2PPORT_DATA*>(in_pRecord)->pData);
    }
    free(in_pRecord);
}

// Takes no lock: ClearList calls it while holding the mutex, and ReleaseList calls it as the last
// user.
void FreeAllNodes(RecordList* l) {
    RecordNode* n = l->pFirst;
    while (n != nullptr) {
        RecordNode* next = n->pNext;
        FreeRecord(l->eKind, n->pRecord);
        free(n);
        n = next;
    }
    l->pFirst = nullptr;
    l->pLast = nullptr;
    l->iCount = 0;
}

// calloc leaves the chain empty and the count at 0. If either handle fails to be created, both are
// passed to destroy, the list is freed and the result is null.
void* CreateList(int in_iCapacity, ListKind in_eKind) {
    auto* l = static_cast<RecordList*>(calloc(1, sizeof(RecordList)));
    if (l == nullptr) {
        return nullptr;
    }
    l->iCapacity = in_iCapacity;
    l->eKind = in_eKind;
    l->hMutex = TBX_F_THREAD_Mutex_Create();
    l->hEvent = TBX_F_THREAD_Event_Create(1, 0);
    if (l->hMutex == nullptr || l->hEvent == nullptr) {
        TBX_F_THREAD_Mutex_Destroy(l->hMutex);
        TBX_F_THREAD_Event_Destroy(l->hEvent);
        free(l);
        return nullptr;
    }
    return l;
}

int ReleaseList(void* in_hList, ListKind in_eKind) {
    RecordList* l = AsList(in_hList, in_eKind);
    if (l == nullptr) {
        return 0;
    }
    FreeAllNodes(l);
    TBX_F_THREAD_Event_Destroy(l->hEvent);
    TBX_F_THREAD_Mutex_Destroy(l->hMutex);
    free(l);
    return 1;
}

int ClearList(void* in_hList, ListKind in_eKind) {
    RecordList* l = AsList(in_hList, in_eKind);
    if (l == nullptr) {
        return 0;
    }
    // The event is reset under the same lock as the emptying, so it is not left set for a list
    // that now holds nothing.
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    FreeAllNodes(l);
    TBX_F_THREAD_Event_ResetEvent(l->hEvent);
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return 1;
}

// A copy of the data followed by one zero byte, so text data is always terminated.
unsigned char* CopyData(const unsigned char* in_pData, int in_iLen) {
    // Refusing INT_MAX keeps the length plus its zero byte, written at buf[in_iLen], within int
    // range. For example, a length of 5 gives a 6-byte buffer with buf[5] = 0.
    if (in_iLen == INT_MAX) {
        return nullptr;
    }
    auto* buf = static_cast<unsigned char*>(malloc(static_cast<size_t>(in_iLen) + 1));
    if (buf != nullptr) {
        memcpy(buf, in_pData, static_cast<size_t>(in_iLen));
        buf[in_iLen] = 0;
    }
    return buf;
}

// A record of type R holding a copy of the data; null when memory ran out.
template <class R> R* NewRecord(const unsigned char* in_pData, int in_iDataLen) {
    // calloc zeroes the record, so an alarm's head stays zero until the caller copies it in.
    auto* rec = static_cast<R*>(calloc(1, sizeof(R)));
    if (rec == nullptr) {
        return nullptr;
    }
    rec->pData = CopyData(in_pData, in_iDataLen);
    if (rec->pData == nullptr) {
        free(rec);
        return nullptr;
    }
    rec->iDataLen = in_iDataLen;
    return rec;
}

// Links a finished record at the tail unless the list is full; 1/0. On 0 the record is
// freed.
int AppendRecord(RecordList* l, void* in_pRecord) {
    // The node is allocated before the lock is taken, so the lock covers only the capacity check
    // and the link.
    auto* node = static_cast<RecordNode*>(calloc(1, sizeof(RecordNode)));
    if (node == nullptr) {
        FreeRecord(l->eKind, in_pRecord);
        return 0;
    }
    node->pRecord = in_pRecord;
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    // Checked again under the lock because the earlier IsFull released it, and another producer
    // may have filled the list since. On either failure path the record is freed here, so the
    // caller must not use it after a result of 0.
    if (l->iCount >= l->iCapacity) {
        TBX_F_THREAD_Mutex_Unlock(l->hMutex);
        free(node);
        FreeRecord(l->eKind, in_pRecord);
        return 0;
    }
    tbxwl::LinkLast(l, node);
    l->iCount++;
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return 1;
}

// Only a pre-check that spares the copy when the list is full; its result may be stale by the time
// AppendRecord runs.
bool IsFull(RecordList* l) {
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    bool full = l->iCount >= l->iCapacity;
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return full;
}

void* TakeFirst(void* in_hList, ListKind in_eKind, int in_iWaitTime) {
    RecordList* l = AsList(in_hList, in_eKind);
    if (l == nullptr) {
        return nullptr;
    }
    // The first callback sets the count to 0, and the second lowers it by one for the node taken.
    // The node is then freed and the bare record is returned, now owned by the caller.
    RecordNode* n = tbxwl::TakeFirst(
        l, in_iWaitTime, [](RecordList* in_pList) { in_pList->iCount = 0; },
        [](RecordList* in_pList, RecordNode*) { in_pList->iCount--; });
    if (n == nullptr) {
        return nullptr;
    }
    void* record = n->pRecord;
    free(n);
    return record;
}

} // namespace

void* TBX_F_VPI_TOOLS_AL_CreateAlarmList(int in_iCapacity) {
    return CreateList(in_iCapacity, ListKind::Alarm);
}

int TBX_F_VPI_TOOLS_AL_ReleaseAlarmList(void* in_hAlarmList) {
    return ReleaseList(in_hAlarmList, ListKind::Alarm);
}

int TBX_F_VPI_TOOLS_AL_ClearListData(void* in_hAlarmList) {
    return ClearList(in_hAlarmList, ListKind::Alarm);
}

int TBX_F_VPI_TOOLS_AL_AddAlarmData(void* in_hAlarmList, const _TBX_S_MPI_MON_ALARM_HEAD* in_pAlarmHead,
                                    const unsigned char* in_pData, int in_iDataLen) {
    RecordList* l = AsList(in_hAlarmList, ListKind::Alarm);
    // For example, a list created with capacity 1000 that holds 1000 alarms returns 0 here without
    // copying anything.
    if (l == nullptr || in_pAlarmHead == nullptr || in_pData == nullptr || in_iDataLen <= 0 || IsFull(l)) {
        return 0;
    }
    auto* rec = NewRecord<_TBX_S_MPI_MON_ALARM_DATA>(in_pData, in_iDataLen);
    if (rec == nullptr) {
        return 0;
    }
    // The head is copied by value only after the data copy succeeded, so a failed copy leaves no
    // half-built record.
    rec->tHead = *in_pAlarmHead;
    return AppendRecord(l, rec);
}

_TBX_S_MPI_MON_ALARM_DATA* TBX_F_VPI_TOOLS_AL_GetAlarmData(void* in_hAlarmList, int in_iWaitTime) {
    return static_cast<_TBX_S_MPI_MON_ALARM_DATA*>(TakeFirst(in_hAlarmList, ListKind::Alarm, in_iWaitTime));
}

void* TBX_F_VPI_TOOLS_AL_CreateP2pPortList(int in_iCapacity) {
    return CreateList(in_iCapacity, ListKind::P2pPort);
}

int TBX_F_VPI_TOOLS_AL_ReleaseP2pPortList(void* in_hP2pPortList) {
    return ReleaseList(in_hP2pPortList, ListKind::P2pPort);
}

int TBX_F_VPI_TOOLS_AL_ClearP2pPortListData(void* in_hP2pPortList) {
    return ClearList(in_hP2pPortList, ListKind::P2pPort);
}

int TBX_F_VPI_TOOLS_AL_AddP2pPortData(void* in_hP2pPortList, const unsigned char* in_pData, int in_iDataLen) {
    RecordList* l = AsList(in_hP2pPortList, ListKind::P2pPort);
    if (l == nullptr || in_pData == nullptr || in_iDataLen <= 0 || IsFull(l)) {
        return 0;
    }
    // Port records carry no head; only the data copy and its length are set.
    auto* rec = NewRecord<_TBX_S_MPI_MON_P2PPORT_DATA>(in_pData, in_iDataLen);
    if (rec == nullptr) {
        return 0;
    }
    return AppendRecord(l, rec);
}

_TBX_S_MPI_MON_P2PPORT_DATA* TBX_F_VPI_TOOLS_AL_GetP2pPortData(void* in_hP2pPortList, int in_iWaitTime) {
    return static_cast<_TBX_S_MPI_MON_P2PPORT_DATA*>(
        TakeFirst(in_hP2pPortList, ListKind::P2pPort, in_iWaitTime));
}
