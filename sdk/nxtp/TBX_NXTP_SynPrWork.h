// Engine of the synchronous request layer (interface: TBX_NXTP_SynServer.h): the layer
// record, the waiting slots and the camera table, the callbacks the bus calls (events
// and timer) and the event routing to cameras.
//
// Lifetimes:
// - A waiting call holds its slot from TBX_F_NXTP_SYN_TRANS_PR_CreateTrans to its end;
//   the answer is copied into the slot under the mutex and the caller takes it from there
//   under the mutex, so a late or repeated answer never meets a caller's buffer.
// - Timer callbacks run without the mutex (a camera may send orders from its timer): the
//   timer pass takes the list of cameras under the mutex, then for each one checks under
//   the mutex that it is still registered and marks it as in flight before calling it.
//   Deleting a camera waits while it is in flight on another thread.
// - Every call from outside counts itself in iActiveCalls while it uses the layer; the
//   destruction sets iClosing, wakes the waiting calls and waits for the count to reach 0
//   before it destroys the bus and frees anything.
#pragma once

#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_SlotTable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Transaction ids: a waiting call's has the high bit set, a non-waiting send's has it
// clear; both carry 7 random bits above a 24-bit counter.
#define TBX_D_NXTP_SYN_WAIT_TRANS_FLAG 0x80000000u
#define TBX_D_NXTP_SYN_TRANS_COUNTER_MASK 0x00FFFFFFu
#define TBX_D_NXTP_SYN_TRANS_RANDOM_MASK 0x7Fu

// The camera record's state once a disconnect notice came.
#define TBX_D_NXTP_SYN_CAMERA_STATE_DISCONNECTED 3

struct _TBX_S_NXTP_SYN_TRANS_WAIT_DATA {
    int32_t iUsed = 0;
    void* hEvent = nullptr; // manual reset; made on first use and kept
    uint32_t dwTransId = 0;
    int32_t iResult = 0;
    unsigned char* pReplyBuf = nullptr; // the answer's body
    int32_t iReplyCap = 0;
    int32_t iReplyLen = 0;
    int32_t iAnswered = 0; // an answer is in the slot
};

struct _TBX_S_NXTP_SYN_CAMERA_DATA {
    uint16_t usSlot = 0;
    uint32_t dwCameraConnId = 0;
    int32_t iState = 0;
    TBX_PFN_NXTP_SYN_MEDIA_CALLBACK pfnMedia = nullptr;
    void* pMediaUser = nullptr;
    TBX_PFN_NXTP_SYN_ALARM_CALLBACK pfnAlarm = nullptr;
    void* pAlarmUser = nullptr;
    TBX_PFN_NXTP_SYN_TIMER_CALLBACK pfnTimer = nullptr;
    void* pTimerUser = nullptr;
    TBX_PFN_NXTP_SYN_STATE_CALLBACK pfnState = nullptr;
    void* pStateUser = nullptr;
    TBX_PFN_NXTP_SYN_P2P_PORT_CALLBACK pfnP2pPort = nullptr;
    void* pP2pPortUser = nullptr;
};

// Where orders go: the bus's order queue (TBX_F_NXTP_SendMsgData) unless a test puts a
// function of its own here. 1 when queued.
typedef int (*TBX_PFN_NXTP_SYN_SEND_MSG)(void* in_pUser, const unsigned char* in_pMsg, int in_iMsgLen,
                                         int in_iTimeout);

struct _TBX_S_NXTP_SYN_MODULE_DATA {
    _TBX_S_NXTP_MCSERVER_DATA* pNxtpSrv = nullptr;
    _TBX_S_NXTP_SYN_TRANS_WAIT_DATA tTrans[TBX_D_NXTP_SYN_MAX_TRANS_NUM];
    std::mutex mtx; // the slots, the camera table and the timer's in-flight mark
    std::atomic<uint32_t> dwTransCounter{0};
    TBX_PFN_NXTP_EVENT_CALLBACK pfnClientCallback = nullptr;
    void* pClientUser = nullptr;
    // Cameras by their connection ids.
    TBX_C_SYS_SlotTable<_TBX_S_NXTP_SYN_CAMERA_DATA, TBX_D_NXTP_SYN_MAX_CAMERA_NUM,
                        &_TBX_S_NXTP_SYN_CAMERA_DATA::dwCameraConnId>
        pCamera;

    // Bookkeeping of this implementation.
    uint32_t dwTimerCameraConnId = 0; // camera whose timer runs now
    std::thread::id tTimerThread;
    std::condition_variable cvTimerDone;
    std::atomic<int32_t> iClosing{0};
    std::atomic<int32_t> iActiveCalls{0};
    TBX_PFN_NXTP_SYN_SEND_MSG pfnSendMsg = nullptr;
    void* pSendUser = nullptr;
};

// ---- Setup ------------------------------------------------------------------------------

// Prepares a fresh record (slots free, no cameras). 1/0.
int TBX_F_NXTP_SYN_TRANS_PR_InitData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule);
// Frees every slot's event and reply buffer and every camera record.
void TBX_F_NXTP_SYN_TRANS_PR_ReleaseData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule);

// ---- Waiting calls ----------------------------------------------------------------------

// Takes the first free waiting slot, resets (or makes) its event and draws a waiting
// transaction id; the slot index, or -1 when none is free, its event cannot be made or
// the layer is closing.
int TBX_F_NXTP_SYN_TRANS_PR_CreateTrans(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, uint32_t* out_pdwTransId);
// Frees a waiting slot (mutex held by the caller).
void TBX_F_NXTP_SYN_TRANS_PR_FreeTrans(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int in_iPos);
// A fresh transaction id of a non-waiting send.
uint32_t TBX_F_NXTP_SYN_TRANS_PR_NewNoWaitTransId(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule);
// Builds the order message (24-byte head, then the body) and queues it. 1/0.
int TBX_F_NXTP_SYN_TRANS_PR_SendRequData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int32_t in_iOrderCode,
                                         uint32_t in_dwTransId, uint32_t in_dwVendorId,
                                         const unsigned char* in_pBody, int in_iBodyLen, int32_t in_iTimeout);
// Queues a complete message through the bus (or the test's send function). 1/0.
int TBX_F_NXTP_SYN_TRANS_PR_SendMsg(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, const unsigned char* in_pMsg,
                                    int in_iMsgLen, int32_t in_iTimeout);
int TBX_F_NXTP_SYN_TRANS_CallRemoteProcess(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int32_t in_iOrderCode,
                                           uint32_t in_dwVendorId, const unsigned char* in_pBody,
                                           int in_iBodyLen, uint32_t* out_pdwResult,
                                           unsigned char** io_ppReplyBuf, int32_t* io_piReplyCap,
                                           int32_t* io_piReplyLen, int32_t in_iTimeout);
int TBX_F_NXTP_SYN_TRANS_SendRequData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int32_t in_iOrderCode,
                                      uint32_t in_dwVendorId, const unsigned char* in_pBody, int in_iBodyLen,
                                      uint32_t* out_pdwTransId, int32_t in_iTimeout);

// ---- What the bus hands up (bus thread) -------------------------------------------------

// Every order message going up: an answer to a waiting call (transaction id with the
// high bit set) or an untracked message (camera events by the camera connection id at
// offset 24, everything else to the client callback).
void TBX_F_NXTP_SYN_EventDataCallback(void* in_pUser, unsigned char* in_pData, int in_iDataLen);
// Once a second: the timer callback of every registered camera.
void TBX_F_NXTP_SYN_TimerCallback(void* in_pUser);
// The two branches of the event callback (each takes the mutex).
void TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, unsigned char* in_pData,
                                         int in_iDataLen);
void TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, unsigned char* in_pData,
                                             int in_iDataLen);

// ---- Cameras ----------------------------------------------------------------------------

// The registered camera of an id (mutex held by the caller), or null for an id whose slot
// is out of range, empty or holds another camera.
_TBX_S_NXTP_SYN_CAMERA_DATA* TBX_F_NXTP_SYN_PR_QueryCameraData(_TBX_S_NXTP_SYN_MODULE_DATA* in_pModule,
                                                               uint32_t in_dwCameraConnId);

// Counts a call from outside while it uses the layer; refused (false) while the layer is
// being destroyed.
class TBX_C_NXTP_SYN_CallGuard {
  public:
    explicit TBX_C_NXTP_SYN_CallGuard(_TBX_S_NXTP_SYN_MODULE_DATA* in_pModule);
    ~TBX_C_NXTP_SYN_CallGuard();
    TBX_C_NXTP_SYN_CallGuard(const TBX_C_NXTP_SYN_CallGuard&) = delete;
    TBX_C_NXTP_SYN_CallGuard& operator=(const TBX_C_NXTP_SYN_CallGuard&) = delete;
    bool Ok() const { return m_bOk; }

  private:
    _TBX_S_NXTP_SYN_MODULE_DATA* m_pModule;
    bool m_bOk;
};
