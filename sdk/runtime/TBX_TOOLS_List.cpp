/*
 * Keeps a singly linked list of heap blocks, each node owning its own copy, with an optional mutex
 * chosen at creation. Blocks enter at the tail through AddNode (zeroed) or AddData (copied). They
 * leave by GetListHeadData, which copies the head into the caller's buffer, by DelData, which
 * matches a block address, or all at once in ReleaseList. Two walks coexist: a cursor stored in
 * the list (MoveFirst, then QueryNextNode) and an outside position the caller carries
 * (GetFirsNodetPos, then GetNextNodeData). Only linking and head removal take the mutex.
 */
#include "TBX_TOOLS_List.h"

#include "TBX_MEM_Manager.h"
#include "TBX_SYS_Thread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct ListNode {
    void* pData;
    int32_t iLen;
    ListNode* pNext;
};

// pCursor is the next node QueryNextNode returns, and both removals move it past a node they free.
// iCount counts linked nodes.
struct ListData {
    ListNode* pFirst;
    ListNode* pLast;
    ListNode* pCursor;
    int32_t iSafe;
    int32_t iCount;
    void* hMutex;
};

// iSafe is 0 for a list from CreateList, so Lock and Unlock do nothing there.
void Lock(ListData* l) {
    if (l->iSafe) {
        TBX_F_THREAD_Mutex_Lock(l->hMutex);
    }
}

void Unlock(ListData* l) {
    if (l->iSafe) {
        TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    }
}

void* Create(bool safe) {
    // calloc leaves every pointer null and iSafe 0, which is already the empty, unlocked list.
    auto* l = static_cast<ListData*>(calloc(1, sizeof(ListData)));
    if (l == nullptr) {
        return nullptr;
    }
    if (safe) {
        l->hMutex = TBX_F_THREAD_Mutex_Create();
        // A safe list without its mutex is not handed out: the record is freed and null returned.
        if (l->hMutex == nullptr) {
            free(l);
            return nullptr;
        }
        l->iSafe = 1;
    }
    return l;
}

// A node holding a block of in_iLen bytes: a copy of in_pData, or zeroed without it.
ListNode* NewNode(const void* in_pData, int in_iLen) {
    auto* n = static_cast<ListNode*>(calloc(1, sizeof(ListNode)));
    if (n == nullptr) {
        return nullptr;
    }
    // malloc suffices when memcpy fills the block at once, and without source data calloc gives
    // zero bytes. The callers keep in_iLen within 1 .. TBX_D_TOOLS_LIST_MAX_BLOCK.
    n->pData =
        in_pData != nullptr ? malloc(static_cast<size_t>(in_iLen)) : calloc(static_cast<size_t>(in_iLen), 1);
    if (n->pData == nullptr) {
        free(n);
        return nullptr;
    }
    if (in_pData != nullptr) {
        memcpy(n->pData, in_pData, static_cast<size_t>(in_iLen));
    }
    n->iLen = in_iLen;
    return n;
}

// Links a node at the tail. Its block is filled before, so a taker on another thread never
// sees it empty.
void LinkLast(ListData* l, ListNode* n) {
    Lock(l);
    // An empty list has pLast null, so the new node becomes the head as well.
    if (l->pLast != nullptr) {
        l->pLast->pNext = n;
    } else {
        l->pFirst = n;
    }
    l->pLast = n;
    l->iCount++;
    Unlock(l);
}

} // namespace

void* TBX_F_TOOLS_LIST_CreateList() {
    return Create(false);
}

void* TBX_F_TOOLS_LIST_CreateSafeList() {
    return Create(true);
}

int TBX_F_TOOLS_LIST_ReleaseList(void* in_hList) {
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr) {
        return 0;
    }
    // Frees every node and its block without taking the mutex, so no other thread may use the list
    // during or after this call.
    ListNode* n = l->pFirst;
    while (n != nullptr) {
        ListNode* next = n->pNext;
        free(n->pData);
        free(n);
        n = next;
    }
    TBX_F_THREAD_Mutex_Destroy(l->hMutex);
    free(l);
    return 1;
}

void* TBX_F_TOOLS_LIST_AddNode(void* in_hList, int in_iSize) {
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr || in_iSize <= 0 || in_iSize > TBX_D_TOOLS_LIST_MAX_BLOCK) {
        return nullptr;
    }
    ListNode* n = NewNode(nullptr, in_iSize);
    if (n == nullptr) {
        return nullptr;
    }
    // The block address is read before linking, because once linked a taker on another thread may
    // free the node.
    void* block = n->pData;
    LinkLast(l, n);
    return block;
}

int TBX_F_TOOLS_LIST_AddData(void* in_hList, const void* in_pData, int in_iLen) {
    if (in_pData == nullptr) {
        return 0;
    }
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr || in_iLen <= 0 || in_iLen > TBX_D_TOOLS_LIST_MAX_BLOCK) {
        return 0;
    }
    ListNode* n = NewNode(in_pData, in_iLen);
    if (n == nullptr) {
        return 0;
    }
    LinkLast(l, n);
    return 1;
}

int TBX_F_TOOLS_LIST_DelData(void* in_hList, void* in_pBlock) {
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr) {
        return 0;
    }
    // prev trails n so a match can be unlinked from the singly linked chain. Removing the tail
    // sets pLast to prev, which is null when the list empties.
    ListNode* prev = nullptr;
    for (ListNode* n = l->pFirst; n != nullptr; prev = n, n = n->pNext) {
        if (n->pData != in_pBlock) {
            continue;
        }
        if (prev != nullptr) {
            prev->pNext = n->pNext;
        } else {
            l->pFirst = n->pNext;
        }
        if (l->pLast == n) {
            l->pLast = prev;
        }
        if (l->pCursor == n) {
            l->pCursor = n->pNext;
        }
        l->iCount--;
        free(n->pData);
        free(n);
        break;
    }
    // Returns 1 whether or not a node with that block was found; only a null list gives 0.
    return 1;
}

int TBX_F_TOOLS_LIST_GetListHeadData(void* in_hList, unsigned char** io_ppBuf, int* io_piCap,
                                     int* out_piLen) {
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr || io_ppBuf == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    Lock(l);
    ListNode* n = l->pFirst;
    if (n == nullptr) {
        Unlock(l);
        return 0;
    }
    // The head is copied into the caller's growable buffer while still locked, so no other taker
    // can unlink it meanwhile.
    if (TBX_F_MEM_MG_SetDataToBuf(io_ppBuf, io_piCap, out_piLen, n->pData, n->iLen) != 1) {
        // The block stays in the list when it cannot be handed out.
        Unlock(l);
        return 0;
    }
    // Emptying the list clears pLast too, so the next LinkLast starts at pFirst again.
    l->pFirst = n->pNext;
    if (l->pFirst == nullptr) {
        l->pLast = nullptr;
    }
    if (l->pCursor == n) {
        l->pCursor = n->pNext;
    }
    l->iCount--;
    Unlock(l);
    // The node is freed after Unlock, as it is no longer reachable from the list.
    free(n->pData);
    free(n);
    return 1;
}

int TBX_F_TOOLS_LIST_MoveFirst(void* in_hList) {
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr) {
        return 0;
    }
    l->pCursor = l->pFirst;
    return 1;
}

void* TBX_F_TOOLS_LIST_QueryNextNode(void* in_hList) {
    auto* l = static_cast<ListData*>(in_hList);
    if (l == nullptr || l->pCursor == nullptr) {
        return nullptr;
    }
    // Returns the block under the cursor and moves the cursor on; null once the walk has passed
    // the tail, until MoveFirst restarts it.
    ListNode* n = l->pCursor;
    l->pCursor = n->pNext;
    return n->pData;
}

void* TBX_F_TOOLS_LIST_GetFirsNodetPos(void* in_hList) {
    auto* l = static_cast<ListData*>(in_hList);
    // The position handed out is the head node itself, opaque to the caller.
    return l == nullptr ? nullptr : l->pFirst;
}

void* TBX_F_TOOLS_LIST_GetNextNodeData(void* in_hList, void** io_ppPos) {
    if (in_hList == nullptr || io_ppPos == nullptr || *io_ppPos == nullptr) {
        return nullptr;
    }
    // Walks by the caller's position alone: in_hList serves only the null check, and the stored
    // cursor is untouched.
    auto* n = static_cast<ListNode*>(*io_ppPos);
    *io_ppPos = n->pNext;
    return n->pData;
}

int TBX_F_TOOLS_LIST_QueryNodeNum(void* in_hList) {
    auto* l = static_cast<ListData*>(in_hList);
    return l == nullptr ? 0 : l->iCount;
}

int TBX_F_TOOLS_LIST_ReleaseDataBuf(void* in_pBlock) {
    if (in_pBlock == nullptr) {
        return 0;
    }
    // Releases a block with free; a null block gives 0.
    free(in_pBlock);
    return 1;
}
