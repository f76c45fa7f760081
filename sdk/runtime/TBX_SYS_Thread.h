// Threads, mutexes, events, semaphores and wait objects of the SDK.
//
// Every object is an opaque heap handle. Every function accepts a null handle, does
// nothing and reports failure (0, or -2 for a wait object). Diagnostics go to standard
// output because the log service sits above this layer.
//
// Timeouts are signed millisecond counts; a negative timeout is taken as 0 (a poll).
// Deadlines come from the monotonic clock in 64-bit arithmetic, and a timed wait only
// reports a timeout once its deadline has passed.
#pragma once

#include <cstdint>

typedef void (*TBX_PFN_THREAD_ENTRY)(void* in_pArg);

// Value the finish marker takes once the entry function has returned.
#define TBX_D_THREAD_FINISH_MARK 200
// Most events one wait object can hold, and most wait objects one event can serve.
#define TBX_D_THREAD_MAX_WAIT_EVENTS 64

void* TBX_F_THREAD_CreateThread(TBX_PFN_THREAD_ENTRY in_pfnEntry, void* in_pArg);
// Waits up to in_iTimeout ms (10 ms steps) for the entry function to return, then joins
// the thread whatever the timeout, and frees the handle.
int TBX_F_THREAD_WaitExitThread(void* in_hThread, int in_iTimeout);
// 1 once the thread's entry function has returned.
int TBX_F_THREAD_IsThreadFinished(void* in_hThread);

void* TBX_F_THREAD_Mutex_Create();
int TBX_F_THREAD_Mutex_Destroy(void* in_hMutex);
int TBX_F_THREAD_Mutex_Lock(void* in_hMutex);
int TBX_F_THREAD_Mutex_Unlock(void* in_hMutex);

void* TBX_F_THREAD_Event_Create(uint32_t in_dwManualReset, uint32_t in_dwInitState);
int TBX_F_THREAD_Event_Destroy(void* in_hEvent);
int TBX_F_THREAD_Event_SetEvent(void* in_hEvent);
int TBX_F_THREAD_Event_ResetEvent(void* in_hEvent);
int TBX_F_THREAD_Event_Wait(void* in_hEvent, int in_iTimeout);
int TBX_F_THREAD_Event_QuerySetWaitObj(void* in_hEvent, void* in_hWaitObj);
int TBX_F_THREAD_Event_ClearWaitObj(void* in_hEvent, void* in_hWaitObj);
int TBX_F_THREAD_Event_ClearAllWaitObj(void* in_hEvent);

void* TBX_F_THREAD_Sem_Create(uint32_t in_dwInitCount, uint32_t in_dwMaxCount);
int TBX_F_THREAD_Sem_Destroy(void* in_hSem);
int TBX_F_THREAD_Sem_Release(void* in_hSem, uint32_t in_dwCount);
int TBX_F_THREAD_Sem_Wait(void* in_hSem, int in_iTimeout);

void* TBX_F_THREAD_WaitObj_Create();
int TBX_F_THREAD_WaitObj_Destroy(void* in_hWaitObj);
int TBX_F_THREAD_WaitObj_AddEvent(void* in_hWaitObj, void* in_hEvent);
int TBX_F_THREAD_WaitObj_DelEvent(void* in_hWaitObj, void* in_hEvent);
int TBX_F_THREAD_WaitObj_ClearAllEvent(void* in_hWaitObj);
int TBX_F_THREAD_WaitObj_SetEventSig(void* in_hWaitObj, void* in_hEvent);
// Index of a signalled event (wait-any), the number of entries (wait-all satisfied),
// -1 on timeout, -2 for a null wait object.
int TBX_F_THREAD_WaitObj_WaitEvent(void* in_hWaitObj, uint32_t in_dwWaitAll, int in_iTimeout);

// Monotonic clock in milliseconds, 64-bit (never wraps); the base of every deadline here.
int64_t TBX_F_THREAD_MonotonicMs();
