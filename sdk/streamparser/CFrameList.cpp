/*
 * Hands out frame records from a free list, allocating zeroed ones when it is empty, and keeps
 * finished ones on a data list in arrival order; both lists pop from the front and push at the
 * end.
 */
#include "CFrameList.h"

#include <cstdlib>

CFrameList::CFrameList() : m_pTemp(nullptr) {
    // Preallocates up to ten zeroed records, stopping at the first failed allocation or push.
    for (int i = 0; i < TBX_D_SP_POOL_START_RECORDS; ++i) {
        void* p = calloc(1, sizeof(DH_FRAME_INFO));
        if (!p) {
            break;
        }
        if (!m_FreeList.push(p)) {
            free(p);
            break;
        }
    }
}

CFrameList::~CFrameList() {
    while ((m_pTemp = static_cast<DH_FRAME_INFO*>(m_FreeList.pop()))) {
        free(m_pTemp);
    }
    while ((m_pTemp = static_cast<DH_FRAME_INFO*>(m_DataList.pop()))) {
        free(m_pTemp);
    }
}

DH_FRAME_INFO* CFrameList::GetFreeNote() {
    m_pTemp = static_cast<DH_FRAME_INFO*>(m_FreeList.pop());
    if (!m_pTemp) {
        m_pTemp = static_cast<DH_FRAME_INFO*>(calloc(1, sizeof(DH_FRAME_INFO)));
    }
    return m_pTemp;
}

DH_FRAME_INFO* CFrameList::GetDataNote() {
    return static_cast<DH_FRAME_INFO*>(m_DataList.pop());
}

void CFrameList::AddToDataList(DH_FRAME_INFO* in_pFrame) {
    if (in_pFrame && !m_DataList.push(in_pFrame)) {
        free(in_pFrame); // no node for it: the record is given up rather than lost
    }
}

void CFrameList::AddToFreeList(DH_FRAME_INFO* in_pFrame) {
    // A record the free list cannot take is freed.
    if (in_pFrame && !m_FreeList.push(in_pFrame)) {
        free(in_pFrame);
    }
}

void CFrameList::Reset() {
    // Records go back in arrival order; any the free list cannot take are freed by AddToFreeList.
    while ((m_pTemp = static_cast<DH_FRAME_INFO*>(m_DataList.pop()))) {
        AddToFreeList(m_pTemp);
    }
}
