#pragma once
// Shared by the alarm and media frame lists: a singly linked queue whose manual-reset event
// is set while it holds nodes, so a taker can wait for the first one. A list type L has
// pFirst, pLast, hMutex and hEvent; its nodes have pNext.

#include "TBX_SYS_Thread.h"

namespace tbxwl {

// Links a node at the tail and signals it; the caller holds the list's mutex.
template <class L, class N> void LinkLast(L* l, N* n) {
    if (l->pLast != nullptr) {
        l->pLast->pNext = n;
    } else {
        l->pFirst = n;
    }
    l->pLast = n;
    TBX_F_THREAD_Event_SetEvent(l->hEvent);
}

// Unlinks the first node, waiting up to in_iWaitTime ms for one when the list is empty;
// null when none came. Under the mutex, in_fEmpty(l) runs when the list is found empty after
// the wait, and in_fOut(l, n) when n leaves it.
template <class L, class FEmpty, class FOut>
auto TakeFirst(L* l, int in_iWaitTime, FEmpty in_fEmpty, FOut in_fOut) -> decltype(l->pFirst) {
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    bool empty = l->pFirst == nullptr;
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    if (empty && TBX_F_THREAD_Event_Wait(l->hEvent, in_iWaitTime) != 1) {
        return nullptr;
    }
    TBX_F_THREAD_Mutex_Lock(l->hMutex);
    auto* n = l->pFirst;
    if (n == nullptr) {
        in_fEmpty(l);
        TBX_F_THREAD_Event_ResetEvent(l->hEvent);
        TBX_F_THREAD_Mutex_Unlock(l->hMutex);
        return nullptr;
    }
    l->pFirst = n->pNext;
    if (l->pFirst == nullptr) {
        l->pLast = nullptr;
        TBX_F_THREAD_Event_ResetEvent(l->hEvent);
    }
    in_fOut(l, n);
    TBX_F_THREAD_Mutex_Unlock(l->hMutex);
    return n;
}

} // namespace tbxwl
