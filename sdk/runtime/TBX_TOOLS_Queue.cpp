/*
 * Implements a bounded, blocking FIFO of copied byte blocks shared between threads. Two counting
 * semaphores carry the bound: hWriteSem counts free places and hReadSem counts stored blocks.
 * SetData waits on the first and releases the second, and every take does the reverse through
 * TakeNode and AfterTake. The mutex guards the chain and its counters, while the two events are
 * raised and cleared alongside for callers who wait on their handles. An optional store limit
 * makes SetData drop the oldest block, and a process-wide hook can replace malloc for nodes.
 */
#include "TBX_TOOLS_Queue.h"

#include "TBX_SYS_Thread.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// One hook serves every queue in the process; null means malloc.
std::atomic<TBX_PFN_QUEUE_ALLOC> g_pfnAlloc{nullptr};

void* AllocNode(size_t size) {
    // Nodes are always released with free, so a hook must return memory that free accepts.
    TBX_PFN_QUEUE_ALLOC hook = g_pfnAlloc.load(std::memory_order_relaxed);
    return hook != nullptr ? hook(size) : malloc(size);
}

// The block is stored right behind its node: one allocation per put.
struct QueueNode {
    QueueNode* pNext;
    int32_t iLen;
    // data() points just past the header, where the in_iLen-byte block lives because the node was
    // allocated with that many extra bytes.
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

} // namespace

// iCount and llTotalLen mirror the chain under hMutex, and iMaxStoreNum 0 means no store limit.
// llTotalLen is 64-bit and is clamped to INT_MAX only when queried.
struct _TBX_S_TOOLS_QUEUE_DATA {
    QueueNode* pHead;
    QueueNode* pTail;
    void* hMutex;
    void* hReadSem;
    void* hWriteSem;
    void* hReadEvent;
    void* hWriteEvent;
    int32_t iCapacity;
    int32_t iCount;
    int32_t iMaxStoreNum;
    int64_t llTotalLen;
};

namespace {

void DestroyParts(_TBX_S_TOOLS_QUEUE_DATA* q) {
    TBX_F_THREAD_Mutex_Destroy(q->hMutex);
    TBX_F_THREAD_Sem_Destroy(q->hReadSem);
    TBX_F_THREAD_Sem_Destroy(q->hWriteSem);
    TBX_F_THREAD_Event_Destroy(q->hReadEvent);
    TBX_F_THREAD_Event_Destroy(q->hWriteEvent);
}

// Unlinks the oldest node; the caller holds the mutex and owns a read-semaphore unit.
QueueNode* PopFront(_TBX_S_TOOLS_QUEUE_DATA* q) {
    QueueNode* n = q->pHead;
    if (n == nullptr) {
        return nullptr;
    }
    q->pHead = n->pNext;
    if (q->pHead == nullptr) {
        q->pTail = nullptr;
    }
    q->iCount--;
    q->llTotalLen -= n->iLen;
    return n;
}

// Book-keeping after a node left the chain: one free place more, events updated.
void AfterTake(_TBX_S_TOOLS_QUEUE_DATA* q) {
    // The freed place goes back to writers, and the write event is raised since there is room
    // again.
    TBX_F_THREAD_Sem_Release(q->hWriteSem, 1);
    TBX_F_THREAD_Event_SetEvent(q->hWriteEvent);
    // An empty chain resets both totals to zero and clears the read event.
    if (q->pHead == nullptr) {
        q->iCount = 0;
        q->llTotalLen = 0;
        TBX_F_THREAD_Event_ResetEvent(q->hReadEvent);
    }
}

} // namespace

int TBX_F_TOOLS_QUEUE_InitQueue(void** out_phQueue, int in_iCapacity) {
    if (out_phQueue == nullptr) {
        return 0;
    }
    *out_phQueue = nullptr;
    if (in_iCapacity <= 0) {
        return 0;
    }
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(calloc(1, sizeof(_TBX_S_TOOLS_QUEUE_DATA)));
    if (q == nullptr) {
        return 0;
    }
    q->iCapacity = in_iCapacity;
    q->hMutex = TBX_F_THREAD_Mutex_Create();
    // The read semaphore is created with 0 and the write semaphore with in_iCapacity as first
    // argument, matching no stored blocks and in_iCapacity free places.
    q->hReadSem = TBX_F_THREAD_Sem_Create(0, static_cast<uint32_t>(in_iCapacity));
    q->hWriteSem =
        TBX_F_THREAD_Sem_Create(static_cast<uint32_t>(in_iCapacity), static_cast<uint32_t>(in_iCapacity));
    q->hReadEvent = TBX_F_THREAD_Event_Create(1, 0);
    q->hWriteEvent = TBX_F_THREAD_Event_Create(1, 0);
    // Any missing part fails the whole init, and *out_phQueue stays null.
    if (!q->hMutex || !q->hReadSem || !q->hWriteSem || !q->hReadEvent || !q->hWriteEvent) {
        DestroyParts(q);
        free(q);
        return 0;
    }
    *out_phQueue = q;
    return 1;
}

int TBX_F_TOOLS_QUEUE_FreeQueue(void** io_phQueue) {
    if (io_phQueue == nullptr || *io_phQueue == nullptr) {
        return 0;
    }
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(*io_phQueue);
    // Leftover blocks are freed with their nodes, so no thread may still be using or waiting on
    // the queue.
    QueueNode* n = q->pHead;
    while (n != nullptr) {
        QueueNode* next = n->pNext;
        free(n);
        n = next;
    }
    DestroyParts(q);
    free(q);
    *io_phQueue = nullptr;
    return 1;
}

int TBX_F_TOOLS_QUEUE_SetData(void* in_hQueue, const void* in_pData, int in_iLen, int in_iTimeout) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    if (q == nullptr || in_pData == nullptr || in_iLen < 0) {
        return 0;
    }
    // Taking a free place first makes a writer wait up to in_iTimeout while the queue holds
    // in_iCapacity blocks.
    if (TBX_F_THREAD_Sem_Wait(q->hWriteSem, in_iTimeout) != 1) {
        return 0;
    }
    // The node is allocated and filled before the mutex is taken, keeping the copy outside the
    // lock.
    auto* node = static_cast<QueueNode*>(AllocNode(sizeof(QueueNode) + static_cast<size_t>(in_iLen)));
    if (node == nullptr) {
        // Give the place taken above back, so the counts stay true.
        TBX_F_THREAD_Sem_Release(q->hWriteSem, 1);
        return 0;
    }
    node->pNext = nullptr;
    node->iLen = in_iLen;
    if (in_iLen > 0) {
        memcpy(node->data(), in_pData, static_cast<size_t>(in_iLen));
    }

    TBX_F_THREAD_Mutex_Lock(q->hMutex);
    // With a store limit set, a full store drops the oldest block. The block's read unit is
    // claimed without waiting, and AfterTake returns its write unit, so the semaphores keep
    // matching the chain. Example: with limit 3 and 3 stored, the put drops the oldest and leaves
    // 3.
    if (q->iMaxStoreNum > 0 && q->iCount >= q->iMaxStoreNum) {
        if (TBX_F_THREAD_Sem_Wait(q->hReadSem, 0) == 1) {
            QueueNode* old = PopFront(q);
            if (old != nullptr) {
                free(old);
                AfterTake(q);
            } else {
                // There is no node behind the read unit, so the unit is given back.
                TBX_F_THREAD_Sem_Release(q->hReadSem, 1);
            }
        }
    }
    if (q->pTail != nullptr) {
        q->pTail->pNext = node;
    } else {
        q->pHead = node;
    }
    q->pTail = node;
    q->iCount++;
    q->llTotalLen += in_iLen;
    // One more block for readers; the write event is cleared once the count reaches the capacity.
    TBX_F_THREAD_Sem_Release(q->hReadSem, 1);
    TBX_F_THREAD_Event_SetEvent(q->hReadEvent);
    if (q->iCount >= q->iCapacity) {
        TBX_F_THREAD_Event_ResetEvent(q->hWriteEvent);
    }
    TBX_F_THREAD_Mutex_Unlock(q->hMutex);
    return 1;
}

namespace {

// Waits for a block and unlinks the oldest; null on timeout. When in_iMaxLen >= 0 and
// the block is longer, the block is dropped and *out_pbTooLong set.
QueueNode* TakeNode(_TBX_S_TOOLS_QUEUE_DATA* q, int in_iTimeout, int in_iMaxLen, bool* out_pbTooLong) {
    if (TBX_F_THREAD_Sem_Wait(q->hReadSem, in_iTimeout) != 1) {
        return nullptr;
    }
    TBX_F_THREAD_Mutex_Lock(q->hMutex);
    if (q->pHead == nullptr) {
        TBX_F_THREAD_Mutex_Unlock(q->hMutex);
        return nullptr;
    }
    QueueNode* n = PopFront(q);
    AfterTake(q);
    TBX_F_THREAD_Mutex_Unlock(q->hMutex);
    // The length check runs after unlinking, so a block longer than in_iMaxLen is removed and
    // freed, and GetData then returns 0 just as on a timeout.
    if (in_iMaxLen >= 0 && n->iLen > in_iMaxLen) {
        free(n);
        *out_pbTooLong = true;
        return nullptr;
    }
    return n;
}

} // namespace

int TBX_F_TOOLS_QUEUE_GetData(void* in_hQueue, void* out_pBuf, int* io_piLen, int in_iTimeout) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    // *io_piLen carries the capacity of out_pBuf in and the block length out.
    if (q == nullptr || out_pBuf == nullptr || io_piLen == nullptr || *io_piLen < 0) {
        return 0;
    }
    bool tooLong = false;
    QueueNode* n = TakeNode(q, in_iTimeout, *io_piLen, &tooLong);
    if (n == nullptr) {
        return 0;
    }
    if (n->iLen > 0) {
        memcpy(out_pBuf, n->data(), static_cast<size_t>(n->iLen));
    }
    *io_piLen = n->iLen;
    free(n);
    return 1;
}

int TBX_F_TOOLS_QUEUE_GetDataEx(void* in_hQueue, unsigned char** io_ppBuf, int* out_piLen, int* io_piCap,
                                int in_iTimeout) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    if (q == nullptr || io_ppBuf == nullptr || out_piLen == nullptr || io_piCap == nullptr) {
        return 0;
    }
    bool tooLong = false;
    QueueNode* n = TakeNode(q, in_iTimeout, -1, &tooLong);
    if (n == nullptr) {
        return 0;
    }
    // The buffer grows only when too small. A 100-byte block with a capacity of 50 gives a new
    // 110-byte allocation, and *io_piCap records 100.
    if (*io_ppBuf == nullptr || *io_piCap < n->iLen) {
        auto* fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(n->iLen) + 10));
        if (fresh == nullptr) {
            // The block cannot be delivered; it is gone, as a too-long block is in GetData.
            free(n);
            return 0;
        }
        // The old buffer is released only after the new one exists, so a failed malloc leaves the
        // caller's buffer intact.
        free(*io_ppBuf);
        *io_ppBuf = fresh;
        *io_piCap = n->iLen;
    }
    if (n->iLen > 0) {
        memcpy(*io_ppBuf, n->data(), static_cast<size_t>(n->iLen));
    }
    *out_piLen = n->iLen;
    free(n);
    return 1;
}

int TBX_F_TOOLS_QUEUE_MoveData(void* in_hQueue) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    if (q == nullptr) {
        return 0;
    }
    bool tooLong = false;
    // A zero timeout discards the oldest block if one is there and does not wait for one.
    QueueNode* n = TakeNode(q, 0, -1, &tooLong);
    if (n == nullptr) {
        return 0;
    }
    free(n);
    return 1;
}

int TBX_F_TOOLS_QUEUE_GetCount(void* in_hQueue) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    if (q == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(q->hMutex);
    int count = q->iCount;
    TBX_F_THREAD_Mutex_Unlock(q->hMutex);
    return count;
}

int TBX_F_TOOLS_QUEUE_QueryQueueDataTotalLen(void* in_hQueue) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    if (q == nullptr) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(q->hMutex);
    int64_t total = q->llTotalLen;
    TBX_F_THREAD_Mutex_Unlock(q->hMutex);
    // The 64-bit sum is clamped to INT_MAX for the int result.
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

void* TBX_F_TOOLS_QUEUE_GetReadEventHandle(void* in_hQueue) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    return q == nullptr ? nullptr : q->hReadEvent;
}

void* TBX_F_TOOLS_QUEUE_GetWriteEventHandle(void* in_hQueue) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    return q == nullptr ? nullptr : q->hWriteEvent;
}

int TBX_F_TOOLS_QUEUE_SetMaxStoreDataNum(void* in_hQueue, int in_iNum) {
    auto* q = static_cast<_TBX_S_TOOLS_QUEUE_DATA*>(in_hQueue);
    if (q == nullptr || in_iNum < 0) {
        return 0;
    }
    TBX_F_THREAD_Mutex_Lock(q->hMutex);
    // 0 turns the store limit off, as SetData tests for a value above 0.
    q->iMaxStoreNum = in_iNum;
    TBX_F_THREAD_Mutex_Unlock(q->hMutex);
    return 1;
}

int TBX_F_TOOLS_QUEUE_FreeMemory(unsigned char** io_ppBuf) {
    if (io_ppBuf == nullptr) {
        return 0;
    }
    // Clears the caller's pointer, so a later GetDataEx allocates afresh.
    free(*io_ppBuf);
    *io_ppBuf = nullptr;
    return 1;
}

void TBX_F_TOOLS_QUEUE_SetAllocHook(TBX_PFN_QUEUE_ALLOC in_pfnAlloc) {
    // Takes effect for nodes allocated after this call.
    g_pfnAlloc.store(in_pfnAlloc);
}
