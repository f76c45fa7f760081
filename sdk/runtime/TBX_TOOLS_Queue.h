// Bounded FIFO queue of copied byte blocks: the means by which SDK threads hand data to
// one another. Every put copies the block; every take copies it out and frees it.
// The queue's private part (TBX_TOOLS_QueuePr) lives in TBX_TOOLS_Queue.cpp as well.
#pragma once

int TBX_F_TOOLS_QUEUE_InitQueue(void** out_phQueue, int in_iCapacity);
int TBX_F_TOOLS_QUEUE_FreeQueue(void** io_phQueue);
// Waits up to in_iTimeout ms for a free place, then appends a copy. 1/0.
int TBX_F_TOOLS_QUEUE_SetData(void* in_hQueue, const void* in_pData, int in_iLen, int in_iTimeout);
// Waits up to in_iTimeout ms for a block and takes the oldest. io_piLen: in the buffer
// size, out the block length. A block larger than the buffer is dropped and 0 returned.
int TBX_F_TOOLS_QUEUE_GetData(void* in_hQueue, void* out_pBuf, int* io_piLen, int in_iTimeout);
// As GetData, into a growable buffer (reallocated to length + 10 bytes when too small;
// the capacity is then reported as the block length).
int TBX_F_TOOLS_QUEUE_GetDataEx(void* in_hQueue, unsigned char** io_ppBuf, int* out_piLen, int* io_piCap,
                                int in_iTimeout);
int TBX_F_TOOLS_QUEUE_MoveData(void* in_hQueue);
int TBX_F_TOOLS_QUEUE_GetCount(void* in_hQueue);
int TBX_F_TOOLS_QUEUE_QueryQueueDataTotalLen(void* in_hQueue);
void* TBX_F_TOOLS_QUEUE_GetReadEventHandle(void* in_hQueue);
void* TBX_F_TOOLS_QUEUE_GetWriteEventHandle(void* in_hQueue);
int TBX_F_TOOLS_QUEUE_SetMaxStoreDataNum(void* in_hQueue, int in_iNum);
int TBX_F_TOOLS_QUEUE_FreeMemory(unsigned char** io_ppBuf);

// Test seam: replaces the allocator of queue nodes (null restores malloc), so tests can
// make a put fail after it has taken a free place.
typedef void* (*TBX_PFN_QUEUE_ALLOC)(unsigned long in_ulSize);
void TBX_F_TOOLS_QUEUE_SetAllocHook(TBX_PFN_QUEUE_ALLOC in_pfnAlloc);
