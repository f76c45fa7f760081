/*
 * Runs the engine under the synchronous request layer. It sets up and tears down the layer record,
 * turns a request into an order message with a 24-byte head, and matches what the bus hands up
 * either against the waiting slots or to the camera records and the client callback. A waiting
 * call takes a slot with CreateTrans, sends with SendRequData and waits on the slot's event; then,
 * under the mutex, it takes the reply pointer out of the slot and frees the slot. DoRecvTrans
 * fills the slot and sets the event from the bus thread. The mutex guards the slots, the camera
 * table and the timer's in-flight mark, and DoNotTransEvent makes its camera and client callbacks
 * while holding it.
 */
#include "TBX_NXTP_SynPrWork.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

typedef _TBX_S_NXTP_SYN_MODULE_DATA Module;
typedef _TBX_S_NXTP_SYN_CAMERA_DATA Camera;

// Offsets of the order head words the layer reads.
constexpr int kTransIdOffset = 8;
constexpr int kResultOffset = 16;
constexpr int kBodyOffset = TBX_D_PVM_ORDER_BODY_OFFSET; // 24: the camera connection id first
// Media frame bytes start here, after a 68-byte fixed part of the body; a 1092-byte message gives
// the media callback 1000 bytes.
constexpr int kMediaDataOffset = kBodyOffset + 68;       // 92
// Raw data starts 8 bytes into the body, past the camera connection id and one more word; a
// 132-byte message hands 100 bytes to the P2P port callback.
constexpr int kRawDataOffset = kBodyOffset + 8;          // 32
// Recording download bytes start 72 bytes into the body; the media callback gets in_iDataLen minus
// 96 bytes.
constexpr int kDownloadDataOffset = kBodyOffset + 72;    // 96

// Writes at level 2, the level every failure log in this file uses.
void LogFail(const char* in_sText) {
    TBX_F_LOG_SR_WriteLog(in_sText, 2);
}

// A camera event whose body is shorter than its layout names its code and length once.
void LogShortEvent(int32_t in_iCode, int in_iDataLen) {
    TBX_F_LOG_SR_WriteLogF(2,
                           "TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent iMsgId: 0x%4.4X, in_iDataLen: %d error.",
                           static_cast<unsigned>(in_iCode), in_iDataLen);
}

// Start of the body, just past the six-word head.
const unsigned char* Body(const unsigned char* in_pData) {
    return in_pData + kBodyOffset;
}

// Decodes the fixed body part, then hands the frame head and the trailing bytes to the camera's
// media callback as a live frame with 0 for the download id. A body the reader rejects is logged
// and dropped. Like every handler here it runs with the module mutex held, so its callbacks must
// not call layer functions that take that mutex.
void DoMediaData(Camera* io_pCam, unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    if (TBX_F_PVM_OB_Read(Body(in_pData), in_iDataLen - kBodyOffset, &body) != 1) {
        LogShortEvent(ORDER_MEDIA_DATA, in_iDataLen);
        return;
    }
    if (io_pCam->pfnMedia != nullptr) {
        io_pCam->pfnMedia(io_pCam->pMediaUser, io_pCam->dwCameraConnId, TBX_D_NXTP_SYN_MEDIA_KIND_LIVE, 0,
                          &body.tFrameHead, in_pData + kMediaDataOffset, in_iDataLen - kMediaDataOffset);
    }
}

// Flattens the alarm body into a fixed-size record and hands that record to the alarm callback.
// The record holds the connection id, type, date and time, state, text and two parameters.
void DoAlarmData(Camera* io_pCam, unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_OB_ALARM_DATA body{};
    if (TBX_F_PVM_OB_Read(Body(in_pData), in_iDataLen - kBodyOffset, &body) != 1) {
        LogShortEvent(ORDER_ALARM_DATA, in_iDataLen);
        return;
    }
    // The record the camera reads: the description cut to 63 characters.
    unsigned char record[TBX_D_NXTP_SYN_ALARM_RECORD_SIZE];
    tbxbo::Writer w(record, sizeof record);
    w.U32(io_pCam->dwCameraConnId);
    w.I32(body.iAlarmType);
    // Remembers where the date field sits, so the field can be zero-filled first and written in
    // place afterwards.
    unsigned char* time = w.Here();
    w.Zeros(TBX_D_PVM_DATE_TIME_SIZE);
    // Skipped once the writer has run out of room, because the saved position then need not have
    // the full field behind it.
    if (w.Ok()) {
        TBX_F_PVM_OB_WriteDateTime(&body.tAlarmTime, time, TBX_D_PVM_DATE_TIME_SIZE);
    }
    w.I32(body.iAlarmState);
    w.Text(body.sAlarmText, TBX_D_NXTP_SYN_ALARM_REC_TEXT_SIZE);
    w.I32(body.iParam1);
    w.I32(body.iParam2);
    // Any write that did not fit clears Ok, and the alarm is then dropped rather than handed over
    // half-built.
    if (w.Ok() && io_pCam->pfnAlarm != nullptr) {
        io_pCam->pfnAlarm(io_pCam->pAlarmUser, io_pCam->dwCameraConnId, record, sizeof record);
    }
}

// Marks the camera disconnected and reports the reason and text through the state callback.
void DoNotifyDisconnect(Camera* io_pCam, unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_OB_NOTIFY_DISCONNECT body{};
    if (TBX_F_PVM_OB_Read(Body(in_pData), in_iDataLen - kBodyOffset, &body) != 1) {
        LogShortEvent(ORDER_NOTIFY_DISCONNECT, in_iDataLen);
        return;
    }
    // Set before the state callback and whether or not one is registered, so the record shows the
    // disconnect either way.
    io_pCam->iState = TBX_D_NXTP_SYN_CAMERA_STATE_DISCONNECTED;
    if (io_pCam->pfnState != nullptr) {
        io_pCam->pfnState(io_pCam->pStateUser, io_pCam->dwCameraConnId, TBX_D_NXTP_SYN_STATE_KIND_DISCONNECT,
                          0, body.iReason, body.sText);
    }
}

// Once the fixed body part reads correctly, passes everything after the camera connection id and
// one more word straight to the P2P port callback.
void DoRawData(Camera* io_pCam, unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_OB_RAW_DATA body{};
    if (TBX_F_PVM_OB_Read(Body(in_pData), in_iDataLen - kBodyOffset, &body) != 1) {
        LogShortEvent(ORDER_RAW_DATA, in_iDataLen);
        return;
    }
    if (io_pCam->pfnP2pPort != nullptr) {
        io_pCam->pfnP2pPort(io_pCam->pP2pPortUser, io_pCam->dwCameraConnId, in_pData + kRawDataOffset,
                            in_iDataLen - kRawDataOffset);
    }
}

// Works like live media, but is tagged as a download and carries its download id, so one media
// callback can tell the two streams apart.
void DoRecDownloadData(Camera* io_pCam, unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_OB_REC_DOWNLOAD_DATA body{};
    if (TBX_F_PVM_OB_Read(Body(in_pData), in_iDataLen - kBodyOffset, &body) != 1) {
        LogShortEvent(EVENT_REC_DOWNLOAD_DATA, in_iDataLen);
        return;
    }
    if (io_pCam->pfnMedia != nullptr) {
        io_pCam->pfnMedia(io_pCam->pMediaUser, io_pCam->dwCameraConnId, TBX_D_NXTP_SYN_MEDIA_KIND_DOWNLOAD,
                          body.dwDownloadId, &body.tFrameHead, in_pData + kDownloadDataOffset,
                          in_iDataLen - kDownloadDataOffset);
    }
}

// Reports one download progress message as two state calls, first the state and then the
// percentage, both with the download id and no text.
void DoRecDownloadState(Camera* io_pCam, unsigned char* in_pData, int in_iDataLen) {
    _TBX_S_PVM_OB_REC_DOWNLOAD_STATE body{};
    if (TBX_F_PVM_OB_Read(Body(in_pData), in_iDataLen - kBodyOffset, &body) != 1) {
        LogShortEvent(EVENT_REC_DOWNLOAD_STATE, in_iDataLen);
        return;
    }
    if (io_pCam->pfnState != nullptr) {
        io_pCam->pfnState(io_pCam->pStateUser, io_pCam->dwCameraConnId,
                          TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE, body.dwDownloadId, body.iState, nullptr);
        io_pCam->pfnState(io_pCam->pStateUser, io_pCam->dwCameraConnId,
                          TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_PERCENT, body.dwDownloadId, body.iPercent,
                          nullptr);
    }
}

// Lists the codes routed by camera connection id. It must name the same codes as the switch in
// DoNotTransEvent, since any code outside it goes whole to the client callback.
bool IsCameraEvent(int32_t in_iCode) {
    switch (in_iCode) {
    case ORDER_MEDIA_DATA:
    case ORDER_ALARM_DATA:
    case ORDER_NOTIFY_DISCONNECT:
    case ORDER_RAW_DATA:
    case EVENT_REC_DOWNLOAD_DATA:
    case EVENT_REC_DOWNLOAD_STATE:
        return true;
    default:
        return false;
    }
}

} // namespace

// =========================================================================================
// Setup

int TBX_F_NXTP_SYN_TRANS_PR_InitData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule) {
    if (io_pModule == nullptr) {
        return 0;
    }
    // Meant for a fresh record: any events or reply buffers already in the slots would be
    // overwritten, not freed.
    for (auto& t : io_pModule->tTrans) {
        t = _TBX_S_NXTP_SYN_TRANS_WAIT_DATA{};
    }
    for (auto*& cam : io_pModule->pCamera) {
        cam = nullptr;
    }
    // The counter starts at a random 24-bit value, so two records, or two runs, are unlikely to
    // begin drawing ids at the same number.
    io_pModule->dwTransCounter.store(TBX_F_SYS_Random32() & TBX_D_NXTP_SYN_TRANS_COUNTER_MASK);
    io_pModule->iClosing.store(0);
    io_pModule->iActiveCalls.store(0);
    return 1;
}

// Called after the bus is gone during destruction, or when the bus could not be made. Under the
// mutex it destroys the events and frees the reply buffers and camera records.
void TBX_F_NXTP_SYN_TRANS_PR_ReleaseData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule) {
    if (io_pModule == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(io_pModule->mtx);
    for (auto& t : io_pModule->tTrans) {
        if (t.hEvent != nullptr) {
            TBX_F_THREAD_Event_Destroy(t.hEvent);
        }
        free(t.pReplyBuf);
        t = _TBX_S_NXTP_SYN_TRANS_WAIT_DATA{};
    }
    for (auto*& cam : io_pModule->pCamera) {
        delete cam;
        cam = nullptr;
    }
}

// =========================================================================================
// Waiting calls

TBX_C_NXTP_SYN_CallGuard::TBX_C_NXTP_SYN_CallGuard(_TBX_S_NXTP_SYN_MODULE_DATA* in_pModule)
    : m_pModule(in_pModule), m_bOk(false) {
    // With no record the guard refuses, and its destructor does nothing.
    if (m_pModule == nullptr) {
        return;
    }
    // Counted first, then checked: the destruction sets the flag first, then waits for
    // the count, so one of the two always sees the other.
    m_pModule->iActiveCalls.fetch_add(1);
    // The count stays raised even when the guard refuses, until its destructor runs, so the
    // closing loop also waits for refused callers to leave.
    m_bOk = m_pModule->iClosing.load() == 0;
}

// Drops the count whether or not the guard was refused, matching the unconditional increment.
TBX_C_NXTP_SYN_CallGuard::~TBX_C_NXTP_SYN_CallGuard() {
    if (m_pModule != nullptr) {
        m_pModule->iActiveCalls.fetch_sub(1);
    }
}

int TBX_F_NXTP_SYN_TRANS_PR_CreateTrans(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, uint32_t* out_pdwTransId) {
    if (io_pModule == nullptr || out_pdwTransId == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(io_pModule->mtx);
    // Checked under the mutex: the destruction wakes the slots in use under it, so a
    // slot taken after that pass would never be woken.
    if (io_pModule->iClosing.load() != 0) {
        return -1;
    }
    for (int i = 0; i < TBX_D_NXTP_SYN_MAX_TRANS_NUM; ++i) {
        _TBX_S_NXTP_SYN_TRANS_WAIT_DATA& t = io_pModule->tTrans[i];
        if (t.iUsed != 0) {
            continue;
        }
        // An event is made the first time a slot is used and is kept across uses; FreeTrans leaves
        // it in place.
        if (t.hEvent == nullptr) {
            t.hEvent = TBX_F_THREAD_Event_Create(1, 0);
            if (t.hEvent == nullptr) {
                LogFail("TBX_F_NXTP_SYN_TRANS_PR_CreateTrans TBX_F_THREAD_Event_Create fail.");
                return -1;
            }
        } else {
            // A reused event may still be set by the previous call's answer or by a closing wake;
            // resetting it keeps the new wait from returning at once.
            TBX_F_THREAD_Event_ResetEvent(t.hEvent);
        }
        const uint32_t counter = io_pModule->dwTransCounter.fetch_add(1);
        // Id layout: flag in bit 31, seven random bits in bits 24 to 30, counter in bits 0 to 23.
        // With random 0x05 and counter 0x123456 the id is 0x85123456. The counter part wraps after
        // 0xFFFFFF.
        t.dwTransId = TBX_D_NXTP_SYN_WAIT_TRANS_FLAG |
                      ((TBX_F_SYS_Random32() & TBX_D_NXTP_SYN_TRANS_RANDOM_MASK) << 24) |
                      (counter & TBX_D_NXTP_SYN_TRANS_COUNTER_MASK);
        // The slot counts as used from here, before the order is sent, so an answer that comes
        // back quickly already finds it.
        t.iUsed = 1;
        t.iAnswered = 0;
        t.iResult = 0;
        t.iReplyLen = 0;
        *out_pdwTransId = t.dwTransId;
        return i;
    }
    LogFail("TBX_F_NXTP_SYN_TRANS_PR_CreateTrans no free pos.");
    return -1;
}

// Frees the reply buffer but keeps the event for the next user of the slot, so a caller that wants
// the reply must take the pointer out first, as CallRemoteProcess does. An index out of range is
// ignored.
void TBX_F_NXTP_SYN_TRANS_PR_FreeTrans(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int in_iPos) {
    if (io_pModule == nullptr || in_iPos < 0 || in_iPos >= TBX_D_NXTP_SYN_MAX_TRANS_NUM) {
        return;
    }
    _TBX_S_NXTP_SYN_TRANS_WAIT_DATA& t = io_pModule->tTrans[in_iPos];
    t.iUsed = 0;
    t.dwTransId = 0;
    t.iAnswered = 0;
    t.iResult = 0;
    free(t.pReplyBuf);
    t.pReplyBuf = nullptr;
    t.iReplyCap = 0;
    t.iReplyLen = 0;
}

// Uses the same layout as a waiting id but with bit 31 clear, so the answer to such a send goes to
// DoNotTransEvent; random 0x7F and counter 0xFFFFFF give 0x7FFFFFFF. The counter is shared with
// waiting ids.
uint32_t TBX_F_NXTP_SYN_TRANS_PR_NewNoWaitTransId(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule) {
    if (io_pModule == nullptr) {
        return 0;
    }
    const uint32_t counter = io_pModule->dwTransCounter.fetch_add(1);
    return ((TBX_F_SYS_Random32() & TBX_D_NXTP_SYN_TRANS_RANDOM_MASK) << 24) |
           (counter & TBX_D_NXTP_SYN_TRANS_COUNTER_MASK);
}

// A send function set on the record takes precedence over the bus, and its result is passed
// through as is.
int TBX_F_NXTP_SYN_TRANS_PR_SendMsg(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, const unsigned char* in_pMsg,
                                    int in_iMsgLen, int32_t in_iTimeout) {
    if (io_pModule == nullptr) {
        return 0;
    }
    if (io_pModule->pfnSendMsg != nullptr) {
        return io_pModule->pfnSendMsg(io_pModule->pSendUser, in_pMsg, in_iMsgLen, in_iTimeout);
    }
    return TBX_F_NXTP_SendMsgData(io_pModule->pNxtpSrv, in_pMsg, in_iMsgLen, in_iTimeout);
}

int TBX_F_NXTP_SYN_TRANS_PR_SendRequData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int32_t in_iOrderCode,
                                         uint32_t in_dwTransId, uint32_t in_dwVendorId,
                                         const unsigned char* in_pBody, int in_iBodyLen,
                                         int32_t in_iTimeout) {
    if (io_pModule == nullptr) {
        return 0;
    }
    // A null body or a negative length sends an empty body.
    const int bodyLen = (in_pBody == nullptr || in_iBodyLen < 0) ? 0 : in_iBodyLen;
    // Keeps the 24-byte head plus the body within int: a body of INT_MAX - 24 bytes passes, and
    // INT_MAX - 23 is refused.
    if (bodyLen > INT_MAX - kBodyOffset) {
        LogFail("TBX_F_NXTP_SYN_TRANS_PR_SendRequData in_iBodyLen error.");
        return 0;
    }
    const int msgLen = kBodyOffset + bodyLen;
    auto* msg = static_cast<unsigned char*>(malloc(static_cast<size_t>(msgLen)));
    if (msg == nullptr) {
        LogFail("TBX_F_NXTP_SYN_TRANS_PR_SendRequData malloc fail.");
        return 0;
    }
    tbxbo::Writer w(msg, static_cast<size_t>(msgLen));
    // Head words in order: code at 0, request type at 4, transaction id at 8, vendor id at 12,
    // result 0 at 16 and body length at 20. The answer is read back at the same offsets.
    w.I32(in_iOrderCode);
    w.I32(TBX_D_PVM_ORDER_MSG_TYPE_REQUEST);
    w.U32(in_dwTransId);
    w.U32(in_dwVendorId);
    w.I32(0);
    w.I32(bodyLen);
    w.Bytes(in_pBody, static_cast<size_t>(bodyLen));
    int ok = w.Ok() ? 1 : 0;
    // If the writer ran short, the send is skipped and 0 is reported.
    if (ok == 1 && TBX_F_NXTP_SYN_TRANS_PR_SendMsg(io_pModule, msg, msgLen, in_iTimeout) != 1) {
        LogFail("TBX_F_NXTP_SYN_TRANS_PR_SendRequData TBX_F_NXTP_SendMsgData fail.");
        ok = 0;
    }
    // The message buffer is freed on every path after the send returns.
    free(msg);
    return ok;
}

int TBX_F_NXTP_SYN_TRANS_CallRemoteProcess(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int32_t in_iOrderCode,
                                           uint32_t in_dwVendorId, const unsigned char* in_pBody,
                                           int in_iBodyLen, uint32_t* out_pdwResult,
                                           unsigned char** io_ppReplyBuf, int32_t* io_piReplyCap,
                                           int32_t* io_piReplyLen, int32_t in_iTimeout) {
    // The guard lives to the end, so destruction waits until this call has taken its answer out
    // and freed its slot.
    TBX_C_NXTP_SYN_CallGuard guard(io_pModule);
    if (!guard.Ok()) {
        // The layer is going away: nothing can be queued any more.
        return TBX_D_NXTP_SYN_CALL_SEND_FAIL;
    }
    uint32_t transId = 0;
    const int pos = TBX_F_NXTP_SYN_TRANS_PR_CreateTrans(io_pModule, &transId);
    if (pos < 0) {
        LogFail("TBX_F_NXTP_SYN_TRANS_CallRemoteProcess TBX_F_NXTP_SYN_TRANS_PR_CreateTrans fail.");
        return TBX_D_NXTP_SYN_CALL_NO_TRANS;
    }
    _TBX_S_NXTP_SYN_TRANS_WAIT_DATA& slot = io_pModule->tTrans[pos];
    if (TBX_F_NXTP_SYN_TRANS_PR_SendRequData(io_pModule, in_iOrderCode, transId, in_dwVendorId, in_pBody,
                                             in_iBodyLen, in_iTimeout) != 1) {
        LogFail("TBX_F_NXTP_SYN_TRANS_CallRemoteProcess TBX_F_NXTP_SYN_TRANS_PR_SendRequData fail.");
        // FreeTrans expects its caller to hold the mutex.
        std::lock_guard<std::mutex> lock(io_pModule->mtx);
        TBX_F_NXTP_SYN_TRANS_PR_FreeTrans(io_pModule, pos);
        return TBX_D_NXTP_SYN_CALL_SEND_FAIL;
    }
    // The event is only read here; the slot's other words change under the mutex.
    TBX_F_THREAD_Event_Wait(slot.hEvent, in_iTimeout);
    // The answer, if one came, leaves the slot with the caller: the copy into the
    // caller's buffer then runs outside the mutex, holding up nobody.
    int answered;
    int32_t result;
    unsigned char* reply;
    int32_t replyLen;
    {
        std::lock_guard<std::mutex> lock(io_pModule->mtx);
        answered = slot.iAnswered;
        result = slot.iResult;
        reply = slot.pReplyBuf;
        replyLen = slot.iReplyLen;
        // Cleared so FreeTrans does not free the reply; this call frees it at the end.
        slot.pReplyBuf = nullptr;
        TBX_F_NXTP_SYN_TRANS_PR_FreeTrans(io_pModule, pos);
    }
    // No answer, whether from a timeout or the closing wake, gives the timeout code.
    int ret = TBX_D_NXTP_SYN_CALL_TIMEOUT;
    if (answered != 0) {
        ret = 0;
        // The result is written before the reply copy, so a later copy failure still leaves it
        // set.
        if (out_pdwResult != nullptr) {
            *out_pdwResult = static_cast<uint32_t>(result);
        }
        // The reply is copied only when all three buffer pointers are given; otherwise it is
        // dropped.
        if (io_ppReplyBuf != nullptr && io_piReplyCap != nullptr && io_piReplyLen != nullptr) {
            // An empty answer sets the caller's length to 0 and leaves its buffer and capacity
            // untouched.
            if (replyLen <= 0) {
                *io_piReplyLen = 0;
            } else if (TBX_F_MEM_MG_SetDataToBuf(io_ppReplyBuf, io_piReplyCap, io_piReplyLen, reply,
                                                 replyLen) != 1) {
                LogFail("TBX_F_NXTP_SYN_TRANS_CallRemoteProcess TBX_F_MEM_MG_SetDataToBuf fail.");
                ret = TBX_D_NXTP_SYN_CALL_COPY_FAIL;
            }
        }
    }
    // Frees the taken reply on every path; it is null when nothing came.
    free(reply);
    return ret;
}

int TBX_F_NXTP_SYN_TRANS_SendRequData(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, int32_t in_iOrderCode,
                                      uint32_t in_dwVendorId, const unsigned char* in_pBody, int in_iBodyLen,
                                      uint32_t* out_pdwTransId, int32_t in_iTimeout) {
    TBX_C_NXTP_SYN_CallGuard guard(io_pModule);
    // An id is drawn even when the guard refuses, but it is only written out on success.
    const uint32_t transId = TBX_F_NXTP_SYN_TRANS_PR_NewNoWaitTransId(io_pModule);
    if (!guard.Ok() || TBX_F_NXTP_SYN_TRANS_PR_SendRequData(io_pModule, in_iOrderCode, transId, in_dwVendorId,
                                                            in_pBody, in_iBodyLen, in_iTimeout) != 1) {
        LogFail("TBX_F_NXTP_SYN_TRANS_SendRequData TBX_F_NXTP_SYN_TRANS_PR_SendRequData fail.");
        return 0;
    }
    if (out_pdwTransId != nullptr) {
        *out_pdwTransId = transId;
    }
    return 1;
}

// =========================================================================================
// What the bus hands up

void TBX_F_NXTP_SYN_EventDataCallback(void* in_pUser, unsigned char* in_pData, int in_iDataLen) {
    auto* module = static_cast<Module*>(in_pUser);
    if (module == nullptr || in_pData == nullptr) {
        return;
    }
    // A negative length reads as empty, so the reader fails and the message is dropped.
    tbxbo::Reader r(in_pData, in_iDataLen > 0 ? static_cast<size_t>(in_iDataLen) : 0);
    // Skips the order code and message type to reach the transaction id at offset 8; a message
    // shorter than 12 bytes is dropped.
    r.Skip(kTransIdOffset);
    const uint32_t transId = r.U32();
    if (!r.Ok()) {
        return;
    }
    // Only a waiting call's id has the high bit; an answer to a non-waiting send is
    // untracked and goes to the client.
    if ((transId & TBX_D_NXTP_SYN_WAIT_TRANS_FLAG) != 0) {
        TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans(module, in_pData, in_iDataLen);
    } else {
        TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent(module, in_pData, in_iDataLen);
    }
}

void TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, unsigned char* in_pData,
                                         int in_iDataLen) {
    tbxbo::Reader r(in_pData, in_iDataLen > 0 ? static_cast<size_t>(in_iDataLen) : 0);
    const int32_t code = r.I32();
    r.Skip(4);
    const uint32_t transId = r.U32();
    r.Skip(4);
    const int32_t result = r.I32();
    r.Skip(4);
    // A message shorter than the 24-byte head is dropped.
    if (!r.Ok()) {
        return;
    }
    std::lock_guard<std::mutex> lock(io_pModule->mtx);
    _TBX_S_NXTP_SYN_TRANS_WAIT_DATA* slot = nullptr;
    for (auto& t : io_pModule->tTrans) {
        // A freed slot has iUsed 0, so an answer that arrives after its caller gave up matches
        // nothing and is only logged.
        if (t.iUsed != 0 && t.dwTransId == transId) {
            slot = &t;
            break;
        }
    }
    // A repeated answer finds its slot already answered: the first one stands.
    if (slot == nullptr || slot->iAnswered != 0) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans no find, iMsgId: 0x%4.4X, dwTransId: "
                               "0x%8.8X, iResult: %d.",
                               static_cast<unsigned>(code), transId, result);
        return;
    }
    // The reply is everything after the head, whatever the head's body-length word says; a 24-byte
    // answer gives an empty reply.
    const int replyLen = in_iDataLen - kBodyOffset;
    if (replyLen > 0) {
        if (TBX_F_MEM_MG_SetDataToBuf(&slot->pReplyBuf, &slot->iReplyCap, &slot->iReplyLen,
                                      in_pData + kBodyOffset, replyLen) != 1) {
            LogFail("TBX_F_NXTP_SYN_TRANS_PR_DoRecvTrans TBX_F_MEM_MG_SetDataToBuf fail.");
            // The slot stays unanswered, so the waiting call ends with the timeout code once its
            // wait runs out.
            return;
        }
    } else {
        slot->iReplyLen = 0;
    }
    slot->iResult = result;
    // Set under the mutex before the event fires, so the waiter, which reads the slot under the
    // same mutex, sees the whole answer.
    slot->iAnswered = 1;
    TBX_F_THREAD_Event_SetEvent(slot->hEvent);
}

void TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent(_TBX_S_NXTP_SYN_MODULE_DATA* io_pModule, unsigned char* in_pData,
                                             int in_iDataLen) {
    tbxbo::Reader r(in_pData, in_iDataLen > 0 ? static_cast<size_t>(in_iDataLen) : 0);
    const int32_t code = r.I32();
    if (!r.Ok()) {
        return;
    }
    // The mutex is held through the routing and every callback it makes, so a camera cannot be
    // deleted while its callback runs here.
    std::lock_guard<std::mutex> lock(io_pModule->mtx);
    // Codes that are not camera events, including answers to non-waiting sends, go whole to the
    // client callback.
    if (!IsCameraEvent(code)) {
        if (io_pModule->pfnClientCallback != nullptr) {
            io_pModule->pfnClientCallback(io_pModule->pClientUser, in_pData, in_iDataLen);
        }
        return;
    }
    // Four bytes are already read; this skips to the camera connection id at offset 24.
    r.Skip(kBodyOffset - 4);
    const uint32_t cameraConnId = r.U32();
    if (!r.Ok()) {
        LogShortEvent(code, in_iDataLen);
        return;
    }
    Camera* cam = TBX_F_NXTP_SYN_PR_QueryCameraData(io_pModule, cameraConnId);
    // Events for an unknown or deleted camera are dropped; only raw data logs the miss.
    if (cam == nullptr) {
        if (code == ORDER_RAW_DATA) {
            LogFail("TBX_F_NXTP_SYN_TRANS_PR_DoNotTransEvent_ORDER_RAW_DATA pCameraData NULL.");
        }
        return;
    }
    switch (code) {
    case ORDER_MEDIA_DATA:
        DoMediaData(cam, in_pData, in_iDataLen);
        break;
    case ORDER_ALARM_DATA:
        DoAlarmData(cam, in_pData, in_iDataLen);
        break;
    case ORDER_NOTIFY_DISCONNECT:
        DoNotifyDisconnect(cam, in_pData, in_iDataLen);
        break;
    case ORDER_RAW_DATA:
        DoRawData(cam, in_pData, in_iDataLen);
        break;
    case EVENT_REC_DOWNLOAD_DATA:
        DoRecDownloadData(cam, in_pData, in_iDataLen);
        break;
    case EVENT_REC_DOWNLOAD_STATE:
        DoRecDownloadState(cam, in_pData, in_iDataLen);
        break;
    default:
        break;
    }
}

// Calls every registered camera's timer callback without holding the mutex, so a timer may send
// orders through the layer.
void TBX_F_NXTP_SYN_TimerCallback(void* in_pUser) {
    auto* module = static_cast<Module*>(in_pUser);
    if (module == nullptr) {
        return;
    }
    // The camera table holds at most this many records, so the list always fits.
    uint32_t ids[TBX_D_NXTP_SYN_MAX_CAMERA_NUM];
    int num = 0;
    {
        std::lock_guard<std::mutex> lock(module->mtx);
        for (const Camera* cam : module->pCamera) {
            if (cam != nullptr && cam->pfnTimer != nullptr) {
                ids[num++] = cam->dwCameraConnId;
            }
        }
    }
    for (int i = 0; i < num; ++i) {
        TBX_PFN_NXTP_SYN_TIMER_CALLBACK fn;
        void* user;
        {
            std::lock_guard<std::mutex> lock(module->mtx);
            const Camera* cam = TBX_F_NXTP_SYN_PR_QueryCameraData(module, ids[i]);
            if (cam == nullptr || cam->pfnTimer == nullptr) {
                continue; // deleted since the list was taken
            }
            fn = cam->pfnTimer;
            user = cam->pTimerUser;
            // This is the in-flight mark: deleting this camera waits while it is set, unless the
            // deleting thread is this one.
            module->dwTimerCameraConnId = ids[i];
            module->tTimerThread = std::this_thread::get_id();
        }
        // Runs unlocked; the camera may be deleted meanwhile, but its deletion waits until the
        // mark clears.
        fn(user, ids[i]);
        {
            std::lock_guard<std::mutex> lock(module->mtx);
            module->dwTimerCameraConnId = 0;
            module->tTimerThread = std::thread::id();
        }
        // Wakes every waiting DeleteCameraData, and each one rechecks the mark against its own
        // camera id.
        module->cvTimerDone.notify_all();
    }
}

// =========================================================================================
// Cameras

_TBX_S_NXTP_SYN_CAMERA_DATA* TBX_F_NXTP_SYN_PR_QueryCameraData(_TBX_S_NXTP_SYN_MODULE_DATA* in_pModule,
                                                               uint32_t in_dwCameraConnId) {
    if (in_pModule == nullptr) {
        return nullptr;
    }
    // Find looks the camera up by its connection id; callers hold the mutex.
    return in_pModule->pCamera.Find(in_dwCameraConnId);
}
