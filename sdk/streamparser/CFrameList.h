// The frame pool of a stream parser: finished frames in order (data list) and records kept
// for reuse (free list). Records are reused without clearing.
#pragma once

#include "CKERLOVect.h"
#include "DH_FRAME_INFO.h"

// Records the pool makes at construction.
#define TBX_D_SP_POOL_START_RECORDS 10

class CFrameList {
  public:
    CFrameList();
    virtual ~CFrameList();
    CFrameList(const CFrameList&) = delete;
    CFrameList& operator=(const CFrameList&) = delete;

    // The first record of the free list, or a new zeroed one; null only when memory runs out.
    DH_FRAME_INFO* GetFreeNote();
    // The first finished frame, removed from the data list, or null.
    DH_FRAME_INFO* GetDataNote();
    void AddToDataList(DH_FRAME_INFO* in_pFrame);
    void AddToFreeList(DH_FRAME_INFO* in_pFrame);
    // Moves every record of the data list, in order, to the end of the free list.
    void Reset();
    int GetDataCount() const { return m_DataList.GetSize(); }
    int GetFreeCount() const { return m_FreeList.GetSize(); }

  private:
    DH_FRAME_INFO* m_pTemp;
    CKerloStack m_DataList;
    CKerloStack m_FreeList;
};
