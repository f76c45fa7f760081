#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VPI_TOOLS_WaitList.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FrameNode {
    _TBX_S_MPI_MON_MEDIA_FRAME* pFrame;
    FrameNode* pNext;
};

// A frame without data still gets a buffer, so takers never see a null data pointer.
constexpr int kEmptyDataSize = 10;

} // namespace

struct _TBX_S_VPI_TOOLS_MFL_FRAME_LIST {
    FrameNode* pFirst;
    FrameNode* pLast;
    int32_t iTotalNum;
    int32_t iVideoNum;
    int32_t iAudioNum;
    uint32_t dwLastVideoTimestamp;
    uint32_t dwLastAudioTimestamp;
    int32_t iResetNum;
    int32_t iCapacity;
    void* hMutex;
    void* hEvent;
    // Data bytes held and their bound (0: none).
    int64_t llHeldBytes;
    int64_t llByteCapacity;
    // Manual-reset events set while a video (an audio) frame is queued, with the state each
    // was last put in, so that only a change costs a call.
    void* hVideoEvent;
    void* hAudioEvent;
    bool bVideoSignalled;
    bool bAudioSignalled;
};

namespace {

using FrameList = _TBX_S_VPI_TOOLS_MFL_FRAME_LIST;

void FreeFrame(_TBX_S_MPI_MON_MEDIA_FRAME* in_pFrame) {
    if (in_pFrame != nullptr) {
        free(in_pFrame->pData);
        free(in_pFrame);
    }
}

// Frees every node and record; the caller holds the mutex (or is the last user).
void FreeAllNodes(FrameList* l) {
    FrameNode* n = l->pFirst;
    while (n != nullptr) {
        FrameNode* next = n->pNext;
        FreeFrame(n->pFrame);
        free(n);
        n = next;
    }
    l->pFirst = nullptr;
    l->pLast = nullptr;
}

// Puts an event of one kind in the state its count asks for; the caller holds the mutex.
void SyncKindEvent(void* in_hEvent, bool& io_bSignalled, bool in_bQueued) {
    if (in_bQueued == io_bSignalled) {
        return;
    }
    if (in_bQueued) {
        TBX_F_THREAD_Event_SetEvent(in_hEvent);
    } else {
        TBX_F_THREAD_Event_ResetEvent(in_hEvent);
    }
    io_bSignalled = in_bQueued;
}

// Runs after every change of the counts, under the mutex.
void SyncKindEvents(FrameList* l) {
    SyncKindEvent(l->hVideoEvent, l->bVideoSignalled, l->iVideoNum > 0);
    SyncKindEvent(l->hAudioEvent, l->bAudioSignalled, l->iAudioNum > 0);
}

// Empties the counts of a list found empty; the caller holds the mutex.
void ZeroCounts(FrameList* l) {
    l->iTotalNum = 0;
    l->iVideoNum = 0;
    l->iAudioNum = 0;
    l->iResetNum = 0;
    l->llHeldBytes = 0;
    SyncKindEvents(l);
}

// A full list takes no more: it holds its capacity of frames, or the new frame's data would
// take the bytes held over their bound. A list holding nothing takes any one frame, so a
// frame larger than the bound still passes; the caller holds the mutex.
bool IsFull(const FrameList* l, int64_t in_llDataLen) {
    if (l->iTotalNum >= l->iCapacity) {
        return true;
    }
    return l->llByteCapacity > 0 && l->iTotalNum > 0 && l->llHeldBytes + in_llDataLen > l->llByteCapacity;
}

// Builds a node with its record and a private copy of the data, outside the list's lock so
// that copying a large frame never holds up the taker. Null after a logged failure.
FrameNode* MakeNode(const char* in_sFunc, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                    const unsigned char* in_pData, int in_iLen) {
    auto* node = static_cast<FrameNode*>(calloc(1, sizeof(FrameNode)));
    auto* frame = static_cast<_TBX_S_MPI_MON_MEDIA_FRAME*>(calloc(1, sizeof(_TBX_S_MPI_MON_MEDIA_FRAME)));
    if (node == nullptr || frame == nullptr) {
        free(node);
        free(frame);
        TBX_F_LOG_SR_WriteLogF(2, "%s malloc fail.", in_sFunc);
        return nullptr;
    }
    unsigned char* buf = nullptr;
    int cap = 0;
    if (in_pData != nullptr && in_iLen > 0) {
        // Length + 1 zeroed bytes, so the data is always followed by a zero byte.
        int len = 0;
        if (in_iLen == INT_MAX || TBX_F_MEM_MG_AllocDataBuf(&buf, &cap, in_iLen + 1) != 1 ||
            TBX_F_MEM_MG_SetDataToBuf(&buf, &cap, &len, in_pData, in_iLen) != 1) {
            free(buf);
            free(node);
            free(frame);
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MEM_MG_SetDataToBuf fail.", in_sFunc);
            return nullptr;
        }
        frame->iDataLen = in_iLen;
    } else {
        if (TBX_F_MEM_MG_AllocDataBuf(&buf, &cap, kEmptyDataSize) != 1) {
            free(node);
            free(frame);
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MEM_MG_AllocDataBuf fail.", in_sFunc);
            return nullptr;
        }
        frame->iDataLen = 0;
    }
    frame->pData = buf;
    frame->tHead = *in_pHead;
    node->pFrame = frame;
    return node;
}

int AddFrame(const char* in_sFunc, bool in_bTypeCounts, void* in_hFrameList,
             const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead, const unsigned char* in_pData, int in_iLen) {
    if (in_pData != nullptr && in_iLen < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s in_iMediaDataLen < 0.", in_sFunc);
        return 0;
    }
    if (in_hFrameList == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s in_hFrameList is NULL.", in_sFunc);
        return 0;
    }
    if (in_pHead == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s in_pFrameHead is NULL.", in_sFunc);
        return 0;
    }
    auto* l = static_cast<FrameList*>(in_hFrameList);
    const int64_t dataLen = in_pData != nullptr && in_iLen > 0 ? in_iLen : 0;

    // A full list drops the frame before anything is copied.
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    bool full = IsFull(l, dataLen);
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    if (full) {
        return 1;
    }
    FrameNode* node = MakeNode(in_sFunc, in_pHead, in_pData, in_iLen);
    if (node == nullptr) {
        return 0;
    }

    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    // Another producer may have filled the list while the copy was made.
    if (IsFull(l, dataLen)) {
        TBX_F_THREAD_Mutex_Unlock(l->hMutex);
        FreeFrame(node->pFrame);
        free(node);
        return 1;
    }
    tbxwl::LinkLast(l, node);
    l->iTotalNum++;
    l->llHeldBytes += node->pFrame->iDataLen;
    if (in_bTypeCounts) {
        switch (in_pHead->iMediaType) {
        case TBX_D_MON_MEDIA_TYPE_VIDEO:
            l->iVideoNum++;
            l->dwLastVideoTimestamp = in_pHead->dwTimestamp;
            break;
        case TBX_D_MON_MEDIA_TYPE_AUDIO:
            l->iAudioNum++;
            l->dwLastAudioTimestamp = in_pHead->dwTimestamp;
            break;
        case TBX_D_MON_MEDIA_TYPE_STREAM_RESET:
            l->iResetNum++;
            break;
        default:
            break;
        }
        SyncKindEvents(l);
    }
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return 1;
}

// Lowers the counts for a record that left the list; the caller holds the mutex.
void CountOut(FrameList* l, const _TBX_S_MPI_MON_MEDIA_FRAME* in_pFrame, bool in_bTypeCounts) {
    l->iTotalNum--;
    l->llHeldBytes -= in_pFrame->iDataLen;
    if (!in_bTypeCounts) {
        return;
    }
    switch (in_pFrame->tHead.iMediaType) {
    case TBX_D_MON_MEDIA_TYPE_VIDEO:
        l->iVideoNum--;
        break;
    case TBX_D_MON_MEDIA_TYPE_AUDIO:
        l->iAudioNum--;
        break;
    case TBX_D_MON_MEDIA_TYPE_STREAM_RESET:
        l->iResetNum--;
        break;
    default:
        break;
    }
    SyncKindEvents(l);
}

_TBX_S_MON_MEDIA_FRAME_HEAD* TakeFirst(void* in_hFrameList, int in_iWaitTime, bool in_bTypeCounts) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return nullptr;
    }
    FrameNode* n = tbxwl::TakeFirst(l, in_iWaitTime, ZeroCounts,
                                    [in_bTypeCounts](FrameList* in_pList, FrameNode* in_pNode) {
                                        CountOut(in_pList, in_pNode->pFrame, in_bTypeCounts);
                                    });
    if (n == nullptr) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MEDIA_FRAME* frame = n->pFrame;
    free(n);
    return &frame->tHead;
}

} // namespace

void* TBX_F_VPI_TOOLS_MFL_CreateFrameList(int in_iCapacity) {
    auto* l = static_cast<FrameList*>(calloc(1, sizeof(FrameList)));
    if (l == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_VPI_TOOLS_MFL_CreateFrameList malloc fail.", 2);
        return nullptr;
    }
    l->iCapacity = in_iCapacity;
    l->hMutex = TBX_F_THREAD_Mutex_Create();
    if (l->hMutex == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_VPI_TOOLS_MFL_CreateFrameList TBX_F_THREAD_Mutex_Create fail.", 2);
        free(l);
        return nullptr;
    }
    l->hEvent = TBX_F_THREAD_Event_Create(1, 0);
    l->hVideoEvent = TBX_F_THREAD_Event_Create(1, 0);
    l->hAudioEvent = TBX_F_THREAD_Event_Create(1, 0);
    if (l->hEvent == nullptr || l->hVideoEvent == nullptr || l->hAudioEvent == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_VPI_TOOLS_MFL_CreateFrameList TBX_F_THREAD_Event_Create fail.", 2);
        TBX_F_THREAD_Event_Destroy(l->hEvent);
        TBX_F_THREAD_Event_Destroy(l->hVideoEvent);
        TBX_F_THREAD_Event_Destroy(l->hAudioEvent);
        TBX_F_THREAD_Mutex_Destroy(l->hMutex);
        free(l);
        return nullptr;
    }
    return l;
}

int TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(void* in_hFrameList) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return 0;
    }
    FreeAllNodes(l);
    TBX_F_THREAD_Event_Destroy(l->hEvent);
    TBX_F_THREAD_Event_Destroy(l->hVideoEvent);
    TBX_F_THREAD_Event_Destroy(l->hAudioEvent);
    TBX_F_THREAD_Mutex_Destroy(l->hMutex);
    free(l);
    return 1;
}

int TBX_F_VPI_TOOLS_MFL_ClearListData(void* in_hFrameList) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    FreeAllNodes(l);
    ZeroCounts(l);
    TBX_F_THREAD_Event_ResetEvent(l->hEvent);
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return 1;
}

int TBX_F_VPI_TOOLS_MFL_AddFrameData(void* in_hFrameList, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                     const unsigned char* in_pMediaData, int in_iMediaDataLen) {
    return AddFrame("TBX_F_VPI_TOOLS_MFL_AddFrameData", true, in_hFrameList, in_pFrameHead, in_pMediaData,
                    in_iMediaDataLen);
}

int TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData(void* in_hFrameList,
                                         const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                         const unsigned char* in_pMediaData, int in_iMediaDataLen) {
    return AddFrame("TBX_F_VPI_TOOLS_MFL_OTH_AddFrameData", false, in_hFrameList, in_pFrameHead,
                    in_pMediaData, in_iMediaDataLen);
}

_TBX_S_MON_MEDIA_FRAME_HEAD* TBX_F_VPI_TOOLS_MFL_GetFrameData(void* in_hFrameList, int in_iWaitTime) {
    return TakeFirst(in_hFrameList, in_iWaitTime, true);
}

_TBX_S_MON_MEDIA_FRAME_HEAD* TBX_F_VPI_TOOLS_MFL_OTH_GetFrameData(void* in_hFrameList, int in_iWaitTime) {
    return TakeFirst(in_hFrameList, in_iWaitTime, false);
}

_TBX_S_MON_MEDIA_FRAME_HEAD* TBX_F_VPI_TOOLS_MFL_GetSpecTypeFrameData(void* in_hFrameList,
                                                                      int in_iFrameKind) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr || in_iFrameKind < TBX_D_MON_FRAME_KIND_ANY ||
        in_iFrameKind > TBX_D_MON_FRAME_KIND_AUDIO) {
        return nullptr;
    }
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    if (l->pFirst == nullptr) {
        ZeroCounts(l);
        TBX_F_THREAD_Event_ResetEvent(l->hEvent);
        TBX_F_THREAD_Mutex_Unlock(l->hMutex);
        return nullptr;
    }
    FrameNode* prev = nullptr;
    FrameNode* n = l->pFirst;
    if (in_iFrameKind != TBX_D_MON_FRAME_KIND_ANY) {
        const int32_t want = in_iFrameKind == TBX_D_MON_FRAME_KIND_VIDEO ? TBX_D_MON_MEDIA_TYPE_VIDEO
                                                                         : TBX_D_MON_MEDIA_TYPE_AUDIO;
        while (n != nullptr && n->pFrame->tHead.iMediaType != want) {
            prev = n;
            n = n->pNext;
        }
        if (n == nullptr) {
            // None of that kind is queued: its count was stale.
            if (in_iFrameKind == TBX_D_MON_FRAME_KIND_VIDEO) {
                l->iVideoNum = 0;
            } else {
                l->iAudioNum = 0;
            }
            SyncKindEvents(l);
            TBX_F_THREAD_Mutex_Unlock(l->hMutex);
            return nullptr;
        }
    }
    if (prev != nullptr) {
        prev->pNext = n->pNext;
    } else {
        l->pFirst = n->pNext;
    }
    if (l->pLast == n) {
        l->pLast = prev;
    }
    CountOut(l, n->pFrame, true);
    if (l->pFirst == nullptr) {
        ZeroCounts(l);
        l->pLast = nullptr;
        TBX_F_THREAD_Event_ResetEvent(l->hEvent);
    }
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);

    _TBX_S_MPI_MON_MEDIA_FRAME* frame = n->pFrame;
    free(n);
    return &frame->tHead;
}

int TBX_F_VPI_TOOLS_MFL_GetFrameNum(void* in_hFrameList, int in_iFrameKind) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return 0;
    }
    int num = 0;
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    switch (in_iFrameKind) {
    case TBX_D_MON_FRAME_KIND_ANY:
        num = l->iTotalNum;
        break;
    case TBX_D_MON_FRAME_KIND_VIDEO:
        num = l->iVideoNum;
        break;
    case TBX_D_MON_FRAME_KIND_AUDIO:
        num = l->iAudioNum;
        break;
    default:
        break;
    }
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return num;
}

uint32_t TBX_F_VPI_TOOLS_MFL_GetFrameTimestamp(void* in_hFrameList, int in_iFrameKind) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return 0;
    }
    uint32_t ts = 0;
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    if (in_iFrameKind == TBX_D_MON_FRAME_KIND_VIDEO) {
        ts = l->dwLastVideoTimestamp;
    } else if (in_iFrameKind == TBX_D_MON_FRAME_KIND_AUDIO) {
        ts = l->dwLastAudioTimestamp;
    }
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return ts;
}

int TBX_F_VPI_TOOLS_MFL_GetNodeNum(void* in_hFrameList) {
    return TBX_F_VPI_TOOLS_MFL_GetFrameNum(in_hFrameList, TBX_D_MON_FRAME_KIND_ANY);
}

int TBX_F_VPI_TOOLS_MFL_SetByteCapacity(void* in_hFrameList, int64_t in_llByteCapacity) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    l->llByteCapacity = in_llByteCapacity > 0 ? in_llByteCapacity : 0;
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return 1;
}

int64_t TBX_F_VPI_TOOLS_MFL_GetFrameBytes(void* in_hFrameList) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    const int64_t bytes = l->llHeldBytes;
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return bytes;
}

namespace {

// Whether a frame of the kind is queued; the caller holds the mutex.
bool HoldsKind(const FrameList* l, int in_iFrameKind) {
    switch (in_iFrameKind) {
    case TBX_D_MON_FRAME_KIND_VIDEO:
        return l->iVideoNum > 0;
    case TBX_D_MON_FRAME_KIND_AUDIO:
        return l->iAudioNum > 0;
    default:
        return l->pFirst != nullptr;
    }
}

bool LockedHoldsKind(FrameList* l, int in_iFrameKind) {
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    const bool held = HoldsKind(l, in_iFrameKind);
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return held;
}

} // namespace

int TBX_F_VPI_TOOLS_MFL_WaitFrame(void* in_hFrameList, int in_iFrameKind, int in_iWaitTime) {
    auto* l = static_cast<FrameList*>(in_hFrameList);
    if (l == nullptr || in_iFrameKind < TBX_D_MON_FRAME_KIND_ANY ||
        in_iFrameKind > TBX_D_MON_FRAME_KIND_AUDIO) {
        return 0;
    }
    if (LockedHoldsKind(l, in_iFrameKind)) {
        return 1;
    }
    if (in_iWaitTime <= 0) {
        return 0;
    }
    void* event = in_iFrameKind == TBX_D_MON_FRAME_KIND_VIDEO   ? l->hVideoEvent
                  : in_iFrameKind == TBX_D_MON_FRAME_KIND_AUDIO ? l->hAudioEvent
                                                                : l->hEvent;
    // Each event is set while its kind is queued: a frame added between the look above and
    // the wait leaves it set, so the wait returns at once.
    if (TBX_F_THREAD_Event_Wait(event, in_iWaitTime) != 1) {
        return 0;
    }
    // Another taker may have had it first.
    return LockedHoldsKind(l, in_iFrameKind) ? 1 : 0;
}
