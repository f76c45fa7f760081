/*
 * Runs the client's side of the authentication server link: a table of waiting transactions, the
 * up-order path, the connect, token and login state machine, packet assembly per port, and the
 * two-step user list download. A caller of CallRemoteProcess takes a transaction slot, queues its
 * request on hUpOrderQueue and waits on the slot's event. DoUpOrderData handles one queued order,
 * either through the local dispatcher in offline mode or by forwarding it over the authentication
 * port, and DoSingleNetDataPacket routes answers whose id has the top bit set back to the slot
 * through DoRecvTrans. The flow is driven by repeated DoAuthConnState calls and by network events
 * fed to DoNetEventData; states go idle, connect, token, login, logged in, each stamped by
 * SetAuthState and abandoned after a time-out. hTransMutex guards the slots and id counters,
 * hCfgMutex the configured ids and address, and hDevParamListMutex the stored node list.
 */
#include "TBX_MPI_MON_PrAuthFlow.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_MnLocalDispatch.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PwdEnc.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Head length used for every packet built and parsed here; the fields SendRequData and FlowPacket
// write add up to 40 bytes.
constexpr int kHeadLen = TBX_D_MON_COM_PACKET_HEAD_LEN;
// Function id of the heartbeat, whose packets are a bare head in both directions.
constexpr uint32_t kHeartbeat = 1;

// Every time here comes from the client's own clock, so tests can drive the time-outs and
// intervals.
int64_t Now(const _TBX_S_MPI_MON_CLIENT_DATA* in_pClient) {
    return TBX_F_SYS_CLOCK_NowMs(&in_pClient->stClock);
}

// Guards the transaction slots and both id counters; it is never held while waiting on an event or
// sending.
void Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_THREAD_Mutex_Lock(io_pClient->hTransMutex);
}

void Unlock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hTransMutex);
}

} // namespace

// Takes the first slot not in use and returns its index, or -1 when all are busy or its event
// cannot be made. The event is created on first use and kept for later uses. It is reset before
// the slot is marked in use, so a signal left from an earlier transaction cannot wake the new
// waiter. Result and length are cleared so a reused slot carries nothing old.
int TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwTransId,
                                           uint32_t in_dwExtraId) {
    Lock(io_pClient);
    for (int i = 0; i < TBX_D_MPI_MON_CLT_TRANS_WAIT_NUM; ++i) {
        _TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA& t = io_pClient->stTransWait[i];
        if (t.dwInUse != 0) {
            continue;
        }
        if (t.hEvent == nullptr) {
            t.hEvent = TBX_F_THREAD_Event_Create(1, 0);
            if (t.hEvent == nullptr) {
                // A slot without an event cannot be waited on, so the search ends and -1 is
                // returned.
                break;
            }
        }
        TBX_F_THREAD_Event_ResetEvent(t.hEvent);
        t.dwInUse = 1;
        t.dwTransId = in_dwTransId;
        t.dwExtraId = in_dwExtraId;
        t.dwResult = 0;
        t.iRecvLen = 0;
        Unlock(io_pClient);
        return i;
    }
    Unlock(io_pClient);
    TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans no free pos.", 2);
    return -1;
}

// Frees the slot for reuse but keeps its event and receive buffer; with dwInUse 0, DoRecvTrans no
// longer matches a late answer to it.
void TBX_F_SMP_COM_TRANS_PR_DeleteTrans(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iSlot) {
    if (in_iSlot < 0 || in_iSlot >= TBX_D_MPI_MON_CLT_TRANS_WAIT_NUM) {
        return;
    }
    Lock(io_pClient);
    _TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA& t = io_pClient->stTransWait[in_iSlot];
    t.dwInUse = 0;
    t.dwTransId = 0;
    t.dwExtraId = 0;
    t.iRecvLen = 0;
    Unlock(io_pClient);
}

// Destroys every slot's event and frees its buffer without taking the lock, so callers must make
// sure no waiter or DoRecvTrans still uses the slots.
void TBX_F_SMP_COM_TRANS_PR_ReleaseTransData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    for (_TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA& t : io_pClient->stTransWait) {
        if (t.hEvent != nullptr) {
            TBX_F_THREAD_Event_Destroy(t.hEvent);
            t.hEvent = nullptr;
        }
        free(t.pRecvBuf);
        t.pRecvBuf = nullptr;
        t.iRecvBufCap = 0;
        t.iRecvLen = 0;
        t.dwInUse = 0;
    }
}

// Ids for a call whose answer is awaited: the low 24 bits come from the counter, bits 24 to 30 are
// random and the top bit is always set. Counter 5 with random byte 0x12 gives 0x92000005.
// DoSingleNetDataPacket passes only answers with the top bit set to DoRecvTrans, and the extra id
// from the second counter must match as well.
void TBX_F_MPI_MON_CLT_PR_GetWaitTransId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* out_pdwTransId,
                                         uint32_t* out_pdwExtraId) {
    Lock(io_pClient);
    // Both counters are read and advanced under the lock, so concurrent callers get distinct low
    // bits until the 24-bit counter part wraps.
    const uint32_t counter = io_pClient->dwTransCounter++;
    const uint32_t extra = io_pClient->dwTransExtraCounter++;
    Unlock(io_pClient);
    *out_pdwTransId = (counter & 0xFFFFFFu) | ((TBX_F_SYS_Random32() & 0xFFu) << 24) | 0x80000000u;
    *out_pdwExtraId = extra;
}

// Ids for requests whose answer nobody waits for: the same layout with the top bit always clear,
// so counter 5 and random byte 0x12 give 0x12000005, and an answer to it never reaches a slot.
void TBX_F_MPI_MON_CLT_PR_GetNoWaitTransId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* out_pdwTransId,
                                           uint32_t* out_pdwExtraId) {
    Lock(io_pClient);
    const uint32_t counter = io_pClient->dwTransCounter++;
    const uint32_t extra = io_pClient->dwTransExtraCounter++;
    Unlock(io_pClient);
    *out_pdwTransId = ((TBX_F_SYS_Random32() & 0x7Fu) << 24) | (counter & 0xFFFFFFu);
    *out_pdwExtraId = extra;
}

// Builds head plus body and puts it on the up-order queue, waiting up to in_iWaitMs for room;
// returns 1 only when the queue took it. The length check keeps head plus body within an int, a
// positive body length needs a body pointer, and a zero-length body gives a bare head.
int TBX_F_MPI_MON_CLT_PR_TRANS_SendRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                            uint32_t in_dwTransId, uint32_t in_dwExtraId,
                                            const void* in_pBody, int in_iBodyLen, int in_iWaitMs) {
    if (io_pClient == nullptr || in_iBodyLen < 0 || (in_iBodyLen > 0 && in_pBody == nullptr) ||
        in_iBodyLen > 0x7FFFFFFF - kHeadLen) {
        return 0;
    }
    std::vector<unsigned char> order(static_cast<size_t>(kHeadLen + in_iBodyLen));
    tbxbo::Writer w(order.data(), order.size());
    // Head layout: magic at 0, total length at 4, zeros at 8 to 15, version at 16, direction at
    // 18, function at 20, transaction id at 24, extra id at 28, a zero at 32 where answers carry
    // their result, and body length at 36.
    w.U32(TBX_D_MON_COM_PACKET_MAGIC);
    w.U32(static_cast<uint32_t>(order.size()));
    w.U32(0);
    w.U16(0);
    w.U16(0);
    w.U16(TBX_D_MON_COM_PACKET_VERSION);
    w.U16(TBX_D_MON_COM_PACKET_REQUEST);
    w.U32(in_dwFuncId);
    w.U32(in_dwTransId);
    w.U32(in_dwExtraId);
    w.U32(0);
    w.U32(static_cast<uint32_t>(in_iBodyLen));
    w.Bytes(in_pBody, static_cast<size_t>(in_iBodyLen));
    // A writer that ran past the buffer queues nothing.
    if (!w.Ok()) {
        return 0;
    }
    return TBX_F_TOOLS_QUEUE_SetData(io_pClient->hUpOrderQueue, order.data(), static_cast<int>(order.size()),
                                     in_iWaitMs) == 1
               ? 1
               : 0;
}

// The no-wait id makes any answer fall through DoSingleNetDataPacket without reaching a slot, so
// nothing is awaited.
int TBX_F_MPI_MON_CLT_PR_TRANS_SendNoWaitRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                  uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                                  int in_iWaitMs) {
    if (io_pClient == nullptr) {
        return 0;
    }
    uint32_t trans = 0;
    uint32_t extra = 0;
    TBX_F_MPI_MON_CLT_PR_GetNoWaitTransId(io_pClient, &trans, &extra);
    return TBX_F_MPI_MON_CLT_PR_TRANS_SendRequData(io_pClient, in_dwFuncId, trans, extra, in_pBody,
                                                   in_iBodyLen, in_iWaitMs);
}

// Synchronous call: takes ids and a slot, queues the request, waits on the slot's event, copies
// result and body out, and frees the slot before returning on every path after the slot was taken.
// Returns 0 on success, -1 for a null client, else the NO_FREE_POS, SEND_FAIL, TIMEOUT or
// COPY_FAIL code. in_iTimeout bounds the queue wait and the answer wait separately, so the call
// can last up to twice that long.
int TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                                 const void* in_pBody, int in_iBodyLen,
                                                 uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                                 int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout) {
    if (io_pClient == nullptr) {
        return -1;
    }
    uint32_t trans = 0;
    uint32_t extra = 0;
    TBX_F_MPI_MON_CLT_PR_GetWaitTransId(io_pClient, &trans, &extra);
    const int slot = TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans(io_pClient, trans, extra);
    if (slot < 0) {
        return TBX_D_MPI_MON_CLT_TRANS_NO_FREE_POS;
    }
    _TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA& t = io_pClient->stTransWait[slot];
    int ret = 0;
    if (TBX_F_MPI_MON_CLT_PR_TRANS_SendRequData(io_pClient, in_dwFuncId, trans, extra, in_pBody, in_iBodyLen,
                                                in_iTimeout) != 1) {
        ret = TBX_D_MPI_MON_CLT_TRANS_SEND_FAIL;
    } else if (TBX_F_THREAD_Event_Wait(t.hEvent, in_iTimeout) != 1) {
        ret = TBX_D_MPI_MON_CLT_TRANS_TIMEOUT;
    } else {
        // The copy is made under the lock because DoRecvTrans writes the slot's buffer under it.
        Lock(io_pClient);
        if (out_pdwResult != nullptr) {
            *out_pdwResult = t.dwResult;
        }
        // The body is returned only when all three pointers are given; otherwise only the result.
        if (io_ppRecvBuf != nullptr && io_piRecvBufCap != nullptr && out_piRecvLen != nullptr) {
            // The caller's buffer is grown with realloc and stays the caller's to free. A null
            // buffer always gets at least 1 byte, so an empty answer still yields a valid pointer.
            // Example: capacity 64 and a 100-byte answer grow it to 100; a non-null buffer of
            // capacity 200 is kept as is.
            if (*io_piRecvBufCap < t.iRecvLen || *io_ppRecvBuf == nullptr) {
                auto* grown = static_cast<unsigned char*>(
                    realloc(*io_ppRecvBuf, static_cast<size_t>(t.iRecvLen > 0 ? t.iRecvLen : 1)));
                if (grown == nullptr) {
                    // The old buffer stays valid and the caller's, and the received length is not
                    // written.
                    ret = TBX_D_MPI_MON_CLT_TRANS_COPY_FAIL;
                } else {
                    *io_ppRecvBuf = grown;
                    *io_piRecvBufCap = t.iRecvLen > 0 ? t.iRecvLen : 1;
                }
            }
            if (ret == 0) {
                if (t.iRecvLen > 0) {
                    memcpy(*io_ppRecvBuf, t.pRecvBuf, static_cast<size_t>(t.iRecvLen));
                }
                *out_piRecvLen = t.iRecvLen;
            }
        }
        Unlock(io_pClient);
    }
    // Also runs after a time-out, so an answer that arrives later finds no slot in use.
    TBX_F_SMP_COM_TRANS_PR_DeleteTrans(io_pClient, slot);
    return ret;
}

// Delivers an answer to the slot in use whose transaction and extra ids both match: it stores body
// and result, then signals the event. Returns 1 when delivered, 0 for a bad length, no match or a
// failed buffer growth; in the last case the event stays unset and the waiter times out.
int TBX_F_MPI_MON_CLT_PR_DoRecvTrans(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwTransId,
                                     uint32_t in_dwExtraId, uint32_t in_dwResult,
                                     const unsigned char* in_pBody, int in_iBodyLen) {
    if (in_iBodyLen < 0 || (in_iBodyLen > 0 && in_pBody == nullptr)) {
        return 0;
    }
    Lock(io_pClient);
    for (_TBX_S_MPI_MON_CLT_TRANS_WAIT_DATA& t : io_pClient->stTransWait) {
        if (t.dwInUse == 0 || t.dwTransId != in_dwTransId || t.dwExtraId != in_dwExtraId) {
            continue;
        }
        // The slot buffer only grows, to exactly the body length, and is reused by later
        // transactions.
        if (t.iRecvBufCap < in_iBodyLen) {
            auto* grown = static_cast<unsigned char*>(realloc(t.pRecvBuf, static_cast<size_t>(in_iBodyLen)));
            if (grown == nullptr) {
                Unlock(io_pClient);
                return 0;
            }
            t.pRecvBuf = grown;
            t.iRecvBufCap = in_iBodyLen;
        }
        if (in_iBodyLen > 0) {
            memcpy(t.pRecvBuf, in_pBody, static_cast<size_t>(in_iBodyLen));
        }
        t.iRecvLen = in_iBodyLen;
        t.dwResult = in_dwResult;
        TBX_F_THREAD_Event_SetEvent(t.hEvent);
        Unlock(io_pClient);
        return 1;
    }
    Unlock(io_pClient);
    TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_DoRecvTrans no find.", 2);
    return 0;
}

// Handles one up-order packet. It must read as a head with the magic and be exactly head plus
// declared body long; that sum is taken in 64 bits so a huge body length cannot wrap to a match.
void TBX_F_MPI_MON_CLT_PR_ORDER_DoUpOrderData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const unsigned char* in_pData, int in_iLen) {
    _TBX_S_MON_COM_PACKET_OUTER outer{};
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    if (in_pData == nullptr || TBX_F_MON_COM_PACKET_ReadHead(in_pData, in_iLen, &outer, &head) != 1 ||
        outer.dwMagic != TBX_D_MON_COM_PACKET_MAGIC ||
        static_cast<uint64_t>(in_iLen) != static_cast<uint64_t>(kHeadLen) + head.dwBodyLen) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_ORDER_DoUpOrderData data error.", 2);
        return;
    }
    const unsigned char* body = in_pData + kHeadLen;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    // In offline mode the local dispatcher runs the order with its own wait; its result and reply
    // are discarded here once the reply buffer is released.
    if (io_pClient->dwOfflineMode.load() != 0) {
        uint32_t result = 0;
        unsigned char* reply = nullptr;
        int cap = 0;
        int len = 0;
        int flag = 0;
        TBX_F_MPI_MON_MNLD_CallProcess(io_pClient, head.dwFunctionId, bodyLen > 0 ? body : nullptr, bodyLen,
                                       &result, &reply, &cap, &len, TBX_D_MPI_MON_CLT_OFFLINE_ORDER_WAIT_MS,
                                       &flag);
        TBX_F_MPI_MON_MNLD_ReleaseRespDataBuf(reply);
        return;
    }
    // Online, the whole packet, head included, goes on by its function id.
    TBX_F_MPI_MON_CLT_PR_ORDER_DoClientThreadOrderData(io_pClient, head.dwFunctionId, in_pData, in_iLen);
}

// Login token and login orders are dropped because the flow sends its own through SendFlow, so a
// caller waiting on one of them gets no answer and times out. The connect order is handled
// locally, and every other order is forwarded to the server unchanged.
void TBX_F_MPI_MON_CLT_PR_ORDER_DoClientThreadOrderData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        uint32_t in_dwFuncId, const unsigned char* in_pData,
                                                        int in_iLen) {
    switch (in_dwFuncId) {
    case MONA_GET_LOGIN_TOKEN:
    case MONA_LOGIN_EX:
        return;
    case MONA_LSP_CONNECT_SERVER:
        TBX_F_MPI_MON_CLT_PR_ORDER_DoLocalOrder_MONA_LSP_CONNECT_SERVER(io_pClient);
        return;
    default:
        TBX_F_MPI_MON_CLT_PR_ORDER_DoServerCallProc(io_pClient, in_pData, in_iLen);
        return;
    }
}

// Starts the flow only when it is idle and either was never started or was last started more than
// the up-order interval ago, so repeated connect orders inside that interval do nothing.
void TBX_F_MPI_MON_CLT_PR_ORDER_DoLocalOrder_MONA_LSP_CONNECT_SERVER(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient->iAuthState == TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE &&
        (io_pClient->llAuthStartTime == 0 ||
         Now(io_pClient) - io_pClient->llAuthStartTime > TBX_D_MPI_MON_CLT_AUTH_UP_ORDER_START_MS)) {
        TBX_F_MPI_MON_CLT_PR_AUTH_StartAuthSrvConnFlow(io_pClient);
    }
}

// Needs a registered authentication port, and an id of 0 never matches one. A missing port or a
// failed send is only logged, and a waiting caller times out.
void TBX_F_MPI_MON_CLT_PR_ORDER_DoServerCallProc(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                 const unsigned char* in_pData, int in_iLen) {
    if (TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(io_pClient, io_pClient->dwAuthPortId) == nullptr ||
        TBX_F_MPI_MON_CLT_PR_SendNetData(io_pClient, io_pClient->dwAuthPortId, in_pData, in_iLen) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_PR_ORDER_DoServerCallProc TBX_F_MPI_MON_CLT_PR_SendNetData fail.", 2);
    }
}

// ---- The flow ------------------------------------------------------------------------

namespace {

void Show(const char* in_sText) {
    TBX_F_LOG_SR_ShowInfo(in_sText);
}

// The step time-out and the idle restart in DoAuthConnState both count from the time stamped here.
void SetAuthState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iState) {
    io_pClient->iAuthState = in_iState;
    io_pClient->llAuthStateTime = Now(io_pClient);
}

// Same head as SendRequData with extra id 0; a null body with length 0 gives a bare head.
std::vector<unsigned char> FlowPacket(uint32_t in_dwFunc, uint32_t in_dwTransId,
                                      const unsigned char* in_pBody, int in_iBodyLen) {
    std::vector<unsigned char> p(static_cast<size_t>(kHeadLen + in_iBodyLen));
    tbxbo::Writer w(p.data(), p.size());
    w.U32(TBX_D_MON_COM_PACKET_MAGIC);
    w.U32(static_cast<uint32_t>(p.size()));
    w.U32(0);
    w.U16(0);
    w.U16(0);
    w.U16(TBX_D_MON_COM_PACKET_VERSION);
    w.U16(TBX_D_MON_COM_PACKET_REQUEST);
    w.U32(in_dwFunc);
    w.U32(in_dwTransId);
    w.U32(0);
    w.U32(0);
    w.U32(static_cast<uint32_t>(in_iBodyLen));
    w.Bytes(in_pBody, static_cast<size_t>(in_iBodyLen));
    return p;
}

// Sends straight to the authentication port, not through the up-order queue. The no-wait id means
// the answer is handled by its function id alone. True only when the send returned 1.
bool SendFlow(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFunc, const unsigned char* in_pBody,
              int in_iBodyLen) {
    uint32_t trans = 0;
    uint32_t extra = 0;
    TBX_F_MPI_MON_CLT_PR_GetNoWaitTransId(io_pClient, &trans, &extra);
    const auto p = FlowPacket(in_dwFunc, trans, in_pBody, in_iBodyLen);
    return TBX_F_MPI_MON_CLT_PR_SendNetData(io_pClient, io_pClient->dwAuthPortId, p.data(),
                                            static_cast<int>(p.size())) == 1;
}

// A 192-byte body with the client id in its first 128 bytes and zeros after it, read under the
// config mutex.
bool TBX_F_MPI_MON_CLT_PR_SendNetMsg_MONA_GET_LOGIN_TOKEN(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    unsigned char body[192] = {};
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    tbxbo::PutText(body, io_pClient->sClientId, 128);
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    return SendFlow(io_pClient, TBX_D_MPI_MON_CLT_FUNC_GET_LOGIN_TOKEN, body, sizeof body);
}

// Copies user, password and client id under the config mutex and forces a terminator into each
// copy, so a full field stays a valid string. The password and token are combined into the pair,
// and the plain copy is wiped at once whether or not that worked. out_pbCipherFail tells an
// encryption failure from a send failure.
bool TBX_F_MPI_MON_CLT_PR_SendNetMsg_MONA_LOGIN_EX(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   const char* in_sToken, bool* out_pbCipherFail) {
    *out_pbCipherFail = false;
    char user[32];
    char pwd[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
    char clientId[32];
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in{};
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    memcpy(user, io_pClient->sUserId, sizeof user);
    memcpy(pwd, io_pClient->sUserPwd, sizeof pwd);
    memcpy(clientId, io_pClient->sClientId, sizeof clientId);
    in = io_pClient->stPrInParam;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    user[sizeof user - 1] = 0;
    pwd[sizeof pwd - 1] = 0;
    clientId[sizeof clientId - 1] = 0;
    char pair[TBX_D_MPI_MON_PWDENC_FIELD_SIZE];
    const int enc = TBX_F_MPI_MON_PWDENC_Encrypt(in_sToken, pwd, pair, sizeof pair);
    memset(pwd, 0, sizeof pwd);
    if (enc != 1) {
        *out_pbCipherFail = true;
        return false;
    }
    // The fixed-layout login: user id, the pair, client id, then the parameter record's older
    // fields (364 bytes), owner, language and custom flag (96), the time and the version (32).
    unsigned char body[TBX_D_MPI_MON_LOGIN_EX_BODY_SIZE] = {};
    unsigned char param[TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE];
    TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(&in, param, sizeof param);
    // Body offsets: user 0, pair 32, client id 288, the older record fields 416, the next 96 bytes
    // 780, the time 876 and the record's bytes 812 to 843 at 880, 912 bytes in all; record bytes
    // 460 to 811 are not sent.
    tbxbo::Writer w(body, sizeof body);
    w.Text(user, 32);
    w.Text(pair, 256);
    w.Text(clientId, 128);
    w.Bytes(param, 364);
    w.Bytes(param + 364, 96);
    // Wall-clock seconds cut to 32 bits, not the injectable clock.
    w.U32(static_cast<uint32_t>(time(nullptr)));
    w.Bytes(param + 812, 32);
    // The pair and then the body are wiped so no bytes derived from the password stay on the
    // stack.
    memset(pair, 0, sizeof pair);
    const bool ok = SendFlow(io_pClient, TBX_D_MPI_MON_CLT_FUNC_LOGIN_EX, body, sizeof body);
    memset(body, 0, sizeof body);
    return ok;
}

// A bare head of function 1.
bool TBX_F_MPI_MON_CLT_PR_SendNetMsg_GCOM_HEARTBEAT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return SendFlow(io_pClient, kHeartbeat, nullptr, 0);
}

// The send time is stamped before sending, so a failed send is retried only after the next
// heartbeat interval, not on every step.
void TBX_F_MPI_MON_CLT_PR_AUTH_AuthConnSendHeartbeat(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                     int64_t in_llNow) {
    io_pClient->llAuthHeartbeatSendTime = in_llNow;
    if (!TBX_F_MPI_MON_CLT_PR_SendNetMsg_GCOM_HEARTBEAT(io_pClient)) {
        Show("心跳消息 发送网络数据失败.");
    }
}

} // namespace

// Takes the first slot with port id 0, since 0 marks a free slot, and refuses id 0 itself. The
// slot's receive buffer is kept and only its length reset. Null when every slot is taken.
_TBX_S_MPI_MON_CLT_NET_PORT_DATA*
TBX_F_MPI_MON_CLT_PR_CreateNetPortData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId) {
    if (in_dwPortId == 0) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_CLT_NET_PORT_DATA& p : io_pClient->stNetPort) {
        if (p.dwPortId == 0) {
            p.dwPortId = in_dwPortId;
            p.iRecvLen = 0;
            return &p;
        }
    }
    return nullptr;
}

// Id 0 returns null, so a cleared dwAuthPortId never matches a free slot.
_TBX_S_MPI_MON_CLT_NET_PORT_DATA*
TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId) {
    if (in_dwPortId == 0) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_CLT_NET_PORT_DATA& p : io_pClient->stNetPort) {
        if (p.dwPortId == in_dwPortId) {
            return &p;
        }
    }
    return nullptr;
}

// Frees the slot but keeps its buffer for the next connection.
void TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId) {
    if (_TBX_S_MPI_MON_CLT_NET_PORT_DATA* p =
            TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(io_pClient, in_dwPortId)) {
        p->dwPortId = 0;
        p->iRecvLen = 0;
    }
}

int TBX_F_MPI_MON_CLT_PR_SendNetData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId,
                                     const unsigned char* in_pData, int in_iLen) {
    return TBX_F_NETCOM_SendTcpData(io_pClient->hNetServer, in_dwPortId, in_pData, in_iLen, 0, 0, 0) == 1 ? 1
                                                                                                          : 0;
}

// First stops any earlier flow, which closes its connection and sets state idle, then stamps the
// start time that the idle restart and the connect order check use. Returns 1 with a connect under
// way in the connect state. On 0 the flow stays idle, so DoAuthConnState retries after the restart
// interval.
int TBX_F_MPI_MON_CLT_PR_AUTH_StartAuthSrvConnFlow(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
    io_pClient->llAuthStartTime = Now(io_pClient);
    // The flow goes to the authentication server the record holds.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
    // Copied under the config mutex into the flow's own fields, so later config changes do not
    // touch this connection; the last byte is forced to 0.
    memcpy(io_pClient->sAuthFlowSrvAddr, io_pClient->sAuthSrvAddr, sizeof io_pClient->sAuthFlowSrvAddr);
    io_pClient->sAuthFlowSrvAddr[sizeof io_pClient->sAuthFlowSrvAddr - 1] = 0;
    io_pClient->usAuthFlowSrvPort = io_pClient->usAuthSrvPort;
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
    uint32_t portId = 0;
    if (io_pClient->hNetServer == nullptr ||
        TBX_F_NETCOM_AddTcpConnect(io_pClient->hNetServer, io_pClient->sAuthFlowSrvAddr,
                                   io_pClient->usAuthFlowSrvPort, &portId) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_CLT_PR_AUTH_StartAuthSrvConnFlow TBX_F_NETCOM_AddTcpConnect fail.", 2);
        return 0;
    }
    // With the port table full, the new connection is closed again, since its data would have
    // nowhere to go.
    if (TBX_F_MPI_MON_CLT_PR_CreateNetPortData(io_pClient, portId) == nullptr) {
        TBX_F_NETCOM_CloseTcpConnect(io_pClient->hNetServer, portId);
        return 0;
    }
    io_pClient->dwAuthPortId = portId;
    SetAuthState(io_pClient, TBX_D_MPI_MON_CLT_AUTH_STATE_CONNECT);
    Show("客户端：开始登录认证服务器流程!");
    return 1;
}

void TBX_F_MPI_MON_CLT_PR_ActiveDisconnect(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId) {
    TBX_F_NETCOM_CloseTcpConnect(io_pClient->hNetServer, in_dwPortId);
    TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(io_pClient, in_dwPortId);
}

// The port id is cleared before StopAuthSrvConnFlow so the stop does not close a connection that
// is already gone; it still clears the login id and sets state idle.
void TBX_F_MPI_MON_CLT_PR_DoNetPortDisconnectEvent(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   uint32_t in_dwPortId) {
    TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(io_pClient, in_dwPortId);
    if (in_dwPortId == io_pClient->dwAuthPortId) {
        io_pClient->dwAuthPortId = 0;
        TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
    }
}

// Closes the flow's connection if there is one, clears the port and login ids, and sets state idle
// stamped now, which starts the restart interval.
void TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    if (io_pClient->dwAuthPortId != 0) {
        TBX_F_MPI_MON_CLT_PR_ActiveDisconnect(io_pClient, io_pClient->dwAuthPortId);
    }
    io_pClient->dwAuthPortId = 0;
    io_pClient->dwAuthLoginId = 0;
    SetAuthState(io_pClient, TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE);
}

// One step of the flow, which first steps the list download. Idle restarts a flow that was started
// once, after the restart interval and only when user and client ids are set. Logged in drops the
// link when no heartbeat arrived within the link time-out, and otherwise sends one each heartbeat
// interval. Connect, token and login each end the flow after the step time-out.
void TBX_F_MPI_MON_CLT_PR_AUTH_DoAuthConnState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_MPI_MON_CLT_PR_UserDevList_DoDownState(io_pClient);
    const int64_t now = Now(io_pClient);
    switch (io_pClient->iAuthState) {
    case TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE: {
        // Only a flow once started by an up-order starts again.
        if (io_pClient->llAuthStartTime == 0 ||
            now - io_pClient->llAuthStateTime < TBX_D_MPI_MON_CLT_AUTH_RESTART_MS) {
            return;
        }
        TBX_F_THREAD_Mutex_Lock(io_pClient->hCfgMutex);
        const bool ids = io_pClient->sUserId[0] != 0 && io_pClient->sClientId[0] != 0;
        TBX_F_THREAD_Mutex_Unlock(io_pClient->hCfgMutex);
        if (ids) {
            TBX_F_MPI_MON_CLT_PR_AUTH_StartAuthSrvConnFlow(io_pClient);
        } else {
            // Without ids the state time is stamped again, so the check repeats after another
            // restart interval and not on every step.
            io_pClient->llAuthStateTime = now;
        }
        return;
    }
    case TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN:
        // The link check comes first, so a dead link is dropped instead of being sent another
        // heartbeat.
        if (now - io_pClient->llAuthHeartbeatRecvTime >= TBX_D_MPI_MON_CLT_AUTH_LINK_TIMEOUT_MS) {
            TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
        } else if (now - io_pClient->llAuthHeartbeatSendTime >= TBX_D_MPI_MON_CLT_AUTH_HEARTBEAT_MS) {
            TBX_F_MPI_MON_CLT_PR_AUTH_AuthConnSendHeartbeat(io_pClient, now);
        }
        return;
    default:
        if (now - io_pClient->llAuthStateTime >= TBX_D_MPI_MON_CLT_AUTH_STEP_TIMEOUT_MS) {
            TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
        }
        return;
    }
}

void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_CONNECT(_TBX_S_MPI_MON_CLIENT_DATA*, uint32_t) {
    // The record's socket server listens nowhere: nothing to accept.
}

void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DISCONNECT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                uint32_t in_dwPortId) {
    TBX_F_MPI_MON_CLT_PR_DoNetPortDisconnectEvent(io_pClient, in_dwPortId);
}

// Only events for the flow's current port count. result starts at 1, so an event whose result
// cannot be read counts as a failed connect.
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_CONNECT_RESULT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                    uint32_t in_dwPortId, const unsigned char* in_pData,
                                                    int in_iLen) {
    if (io_pClient->dwAuthPortId == 0 || in_dwPortId != io_pClient->dwAuthPortId) {
        return;
    }
    int32_t result = 1;
    TBX_F_NETCOM_ReadConnectResult(in_pData, in_iLen, &result, nullptr, 0);
    if (result != 0) {
        Show("客户端：连接认证服务器失败.");
        TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
    } else if (io_pClient->iAuthState != TBX_D_MPI_MON_CLT_AUTH_STATE_CONNECT) {
        Show("客户端：连接认证服务器成功.");
        Show("客户端：连接状态不正确，断开连接.");
        TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
    } else {
        Show("客户端：连接认证服务器成功.");
        // The token request goes out right after the connect, and the token state then waits for
        // its answer.
        if (TBX_F_MPI_MON_CLT_PR_SendNetMsg_MONA_GET_LOGIN_TOKEN(io_pClient)) {
            SetAuthState(io_pClient, TBX_D_MPI_MON_CLT_AUTH_STATE_TOKEN);
            Show("客户端：发送了获取登录令牌，等待应答消息.");
        } else {
            Show("客户端：发送获取登录令牌失败.");
            TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
        }
    }
}

void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_SEND_COMP_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA*, uint32_t) {
    // Sends are not followed up.
}

// Splits one network event into head and data and passes it on by its type; an event that does not
// read is ignored.
void TBX_F_MPI_MON_CLT_PR_DoNetEventData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                         const unsigned char* in_pData, int in_iLen) {
    _TBX_S_NETCOM_DATA_HEAD head{};
    const unsigned char* data = nullptr;
    if (TBX_F_NETCOM_ReadDataHead(in_pData, in_iLen, &head, &data) != 1) {
        return;
    }
    switch (head.iEventType) {
    case TBX_D_NETCOM_EVENT_TCP_ACCEPT:
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_CONNECT(io_pClient, head.dwPortId);
        break;
    case TBX_D_NETCOM_EVENT_TCP_CLOSE:
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DISCONNECT(io_pClient, head.dwPortId);
        break;
    case TBX_D_NETCOM_EVENT_RECV_DATA:
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DATA(io_pClient, head.dwPortId, data, head.iDataLen);
        break;
    case TBX_D_NETCOM_EVENT_CONNECT_RESULT:
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_CONNECT_RESULT(io_pClient, head.dwPortId, data, head.iDataLen);
        break;
    case TBX_D_NETCOM_EVENT_SEND_COMPLETE:
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_SEND_COMP_NOTIFY(io_pClient, head.dwPortId);
        break;
    default:
        break;
    }
}

// Appends the data to the port's buffer, handles each whole packet at the front and keeps a
// trailing partial one. Example: 100 bytes holding a 60-byte packet and 40 bytes of a 70-byte one:
// the first is handled and pos becomes 60, the second waits, and its 40 bytes move to the front.
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DATA(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId,
                                          const unsigned char* in_pData, int in_iLen) {
    _TBX_S_MPI_MON_CLT_NET_PORT_DATA* port =
        TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(io_pClient, in_dwPortId);
    if (port == nullptr || in_pData == nullptr || in_iLen <= 0) {
        return;
    }
    // Grows to exactly the bytes now needed; if that fails, everything buffered and this data are
    // dropped.
    if (port->iRecvBufCap - port->iRecvLen < in_iLen) {
        const int cap = port->iRecvLen + in_iLen;
        auto* grown = static_cast<unsigned char*>(realloc(port->pRecvBuf, static_cast<size_t>(cap)));
        if (grown == nullptr) {
            port->iRecvLen = 0;
            return;
        }
        port->pRecvBuf = grown;
        port->iRecvBufCap = cap;
    }
    memcpy(port->pRecvBuf + port->iRecvLen, in_pData, static_cast<size_t>(in_iLen));
    port->iRecvLen += in_iLen;
    int pos = 0;
    // A packet cannot be judged before its magic and total length are there.
    while (port->iRecvLen - pos >= TBX_D_MON_COM_PACKET_OUTER_LEN) {
        unsigned char* p = port->pRecvBuf + pos;
        tbxbo::Reader head(p, static_cast<size_t>(port->iRecvLen - pos));
        const uint32_t magic = head.U32();
        const uint32_t total = head.U32();
        if (magic != TBX_D_MON_COM_PACKET_MAGIC || total < static_cast<uint32_t>(kHeadLen)) {
            // Left in the buffer such a packet would never leave it.
            TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DATA packet head error.", 2);
            port->iRecvLen = 0;
            // On the flow's port the whole flow stops, which also closes the connection; any other
            // port is just closed.
            if (in_dwPortId == io_pClient->dwAuthPortId) {
                TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
            } else {
                TBX_F_MPI_MON_CLT_PR_ActiveDisconnect(io_pClient, in_dwPortId);
            }
            return;
        }
        // An oversized packet clears the buffer without closing the connection.
        if (total >= TBX_D_MPI_MON_CLT_AUTH_MAX_PACKET) {
            port->iRecvLen = 0;
            return;
        }
        // A packet that is not yet whole waits for more data.
        if (static_cast<uint32_t>(port->iRecvLen - pos) < total) {
            break;
        }
        TBX_F_MPI_MON_CLT_PR_DoSingleNetDataPacket(io_pClient, in_dwPortId, p, static_cast<int>(total));
        // The handler may have closed this port, freeing its slot or giving it to another id, and
        // then its buffer must not be touched again.
        if (TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(io_pClient, in_dwPortId) != port) {
            return; // the packet ended the connection
        }
        pos += static_cast<int>(total);
    }
    // Moves the unhandled tail to the front so the next call appends after it.
    if (pos > 0) {
        memmove(port->pRecvBuf, port->pRecvBuf + pos, static_cast<size_t>(port->iRecvLen - pos));
        port->iRecvLen -= pos;
    }
}

namespace {

// Heartbeats on the flow's port refresh the receive time that the link time-out measures. A
// heartbeat request from any port is echoed back in place, with the direction at offset 18 set to
// response.
void TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_GCOM_HEARTBEAT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           uint32_t in_dwPortId, bool in_bFlowPort,
                                                           const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead,
                                                           unsigned char* io_pPacket, int in_iLen) {
    if (in_bFlowPort) {
        io_pClient->llAuthHeartbeatRecvTime = Now(io_pClient);
    }
    if (in_tHead.wDirection == TBX_D_MON_COM_PACKET_REQUEST) {
        tbxbo::Put16(io_pPacket + 18, TBX_D_MON_COM_PACKET_RESPONSE);
        TBX_F_MPI_MON_CLT_PR_SendNetData(io_pClient, in_dwPortId, io_pPacket, in_iLen);
    }
}

// Accepted only on the flow's port and only in the token state. The token is read after a 128-byte
// field of the body. A non-zero result or an unreadable token ends the flow; otherwise the login
// is sent and the state becomes login.
void TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_GET_LOGIN_TOKEN(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                 bool in_bFlowPort,
                                                                 const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead,
                                                                 const unsigned char* in_pBody,
                                                                 int in_iBodyLen) {
    if (!in_bFlowPort) {
        Show("客户端：获取登录令牌应答消息，端口ID错误.");
        return;
    }
    if (io_pClient->iAuthState != TBX_D_MPI_MON_CLT_AUTH_STATE_TOKEN) {
        Show("客户端：获取登录令牌应答消息，连接状态错误.");
        return;
    }
    char token[TBX_D_MPI_MON_LOGIN_TOKEN_SIZE] = {};
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    r.Skip(128);
    if (in_tHead.dwResult != 0 || !r.Text(token, sizeof token)) {
        Show("客户端：获取登录令牌应答消息：失败.");
        TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
        return;
    }
    Show("客户端：获取登录令牌应答消息：成功.");
    bool cipherFail = false;
    if (TBX_F_MPI_MON_CLT_PR_SendNetMsg_MONA_LOGIN_EX(io_pClient, token, &cipherFail)) {
        SetAuthState(io_pClient, TBX_D_MPI_MON_CLT_AUTH_STATE_LOGIN);
        Show("客户端：发送客户端登录请求消息成功.");
    } else {
        Show(cipherFail ? "客户端：获取登录令牌应答消息，令牌和密码加密失败."
                        : "客户端：发送客户端登录请求消息失败.");
        TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
    }
}

// Accepted only on the flow's port and only in the login state. The reader spans head plus
// declared body, so a login id offset beyond the answer makes Ok false; that, or a non-zero
// result, ends the flow.
void TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_LOGIN_EX(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          bool in_bFlowPort,
                                                          const _TBX_S_SMP_COM_PACKET_HEAD& in_tHead,
                                                          const unsigned char* in_pPacket, int in_iBodyLen) {
    if (!in_bFlowPort) {
        Show("客户端：客户端登录应答消息，端口ID错误.");
        return;
    }
    if (io_pClient->iAuthState != TBX_D_MPI_MON_CLT_AUTH_STATE_LOGIN) {
        Show("客户端：客户端登录应答消息，连接状态错误.");
        return;
    }
    // The login id must lie within the answer.
    const int64_t answerLen = static_cast<int64_t>(kHeadLen) + in_iBodyLen;
    tbxbo::Reader r(in_pPacket, answerLen > 0 ? static_cast<size_t>(answerLen) : 0);
    r.Seek(TBX_D_MPI_MON_CLT_AUTH_LOGIN_ID_AT);
    const uint32_t loginId = r.U32();
    if (in_tHead.dwResult != 0 || !r.Ok()) {
        Show("客户端：客户端登录应答消息，登录失败.");
        TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(io_pClient);
        return;
    }
    Show("客户端：客户端登录应答消息，登录成功.");
    io_pClient->dwAuthLoginId = loginId;
    // Both heartbeat times start at login, so the first heartbeat goes out one interval later and
    // the link time-out counts from here.
    io_pClient->llAuthHeartbeatRecvTime = Now(io_pClient);
    io_pClient->llAuthHeartbeatSendTime = Now(io_pClient);
    SetAuthState(io_pClient, TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN);
}

} // namespace

// Decodes one whole packet and dispatches it by function id, dropping a packet that does not
// decode. The token and login handlers check the flow's port, and the list handlers get head plus
// declared body length.
void TBX_F_MPI_MON_CLT_PR_DoSingleNetDataPacket(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId,
                                                unsigned char* io_pPacket, int in_iLen) {
    _TBX_S_SMP_COM_PACKET_HEAD head{};
    if (TBX_F_MON_COM_PACKET_DecodeRecvPacket(io_pPacket, in_iLen, nullptr, &head) != 1) {
        return;
    }
    const bool flowPort = in_dwPortId == io_pClient->dwAuthPortId;
    const unsigned char* body = io_pPacket + kHeadLen;
    const int bodyLen = static_cast<int>(head.dwBodyLen);
    switch (head.dwFunctionId) {
    case kHeartbeat:
        TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_GCOM_HEARTBEAT(io_pClient, in_dwPortId, flowPort, head,
                                                              io_pPacket, in_iLen);
        return;
    case MONA_GET_LOGIN_TOKEN:
        TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_GET_LOGIN_TOKEN(io_pClient, flowPort, head, body,
                                                                    bodyLen);
        return;
    case MONA_LOGIN_EX:
        TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_LOGIN_EX(io_pClient, flowPort, head, io_pPacket, bodyLen);
        return;
    case MONA_QUERY_USER_NODE_LIST:
        TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_NODE_LIST(io_pClient, io_pPacket,
                                                                         kHeadLen + bodyLen);
        return;
    case MONA_QUERY_USER_DEV_PARAM_LIST:
        TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_DEV_PARAM_LIST(io_pClient, io_pPacket,
                                                                              kHeadLen + bodyLen);
        return;
    default:
        // Only answers to ids from GetWaitTransId, with the top bit set, can match a waiting slot;
        // requests and answers to no-wait ids are dropped.
        if (head.wDirection == TBX_D_MON_COM_PACKET_RESPONSE && (head.dwTransId & 0x80000000u) != 0) {
            TBX_F_MPI_MON_CLT_PR_DoRecvTrans(io_pClient, head.dwTransId, head.dwExtraId, head.dwResult, body,
                                             bodyLen);
        }
        return;
    }
}

// ---- User-list download ----------------------------------------------------------------

namespace {

constexpr int kListHead = 48; // the common head, login id and count
// Offset of the 32-bit record count, right after the login id at 40.
constexpr int kListCountAt = 44;

// An 8-byte body: the login id, then 4 zero bytes.
bool SendListRequ(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFunc) {
    unsigned char body[8] = {};
    tbxbo::Put32(body, io_pClient->dwAuthLoginId);
    return SendFlow(io_pClient, in_dwFunc, body, sizeof body);
}

bool TBX_F_MPI_MON_CLT_PR_UserDevList_SendRequ_QueryUserNodeList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return SendListRequ(io_pClient, MONA_QUERY_USER_NODE_LIST);
}

bool TBX_F_MPI_MON_CLT_PR_UserDevList_SendRequ_QueryUserDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    return SendListRequ(io_pClient, MONA_QUERY_USER_DEV_PARAM_LIST);
}

// The last-start time is stamped even when the send fails, so the next try waits a full interval;
// only a request that was sent enters state 1 and starts the time-out.
void TBX_F_MPI_MON_CLT_PR_UserDevList_StartDownDevListFlow(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           int64_t in_llNow) {
    io_pClient->llUserListDownLastTime = in_llNow;
    if (TBX_F_MPI_MON_CLT_PR_UserDevList_SendRequ_QueryUserNodeList(io_pClient)) {
        io_pClient->iUserListDownState = 1;
        io_pClient->llUserListDownStartTime = in_llNow;
    }
}

// The n user nodes of an answer (their bytes after the 48-byte head); false when they could
// not be kept.
bool TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserNodeList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                      const unsigned char* in_pNodes, int in_iBytes,
                                                      int64_t in_llNum) {
    // Runs under the device list mutex. The buffer only grows, and after a failed growth the
    // earlier list and count stay as they were.
    TBX_F_THREAD_Mutex_Lock(io_pClient->hDevParamListMutex);
    bool ok = true;
    if (io_pClient->iUserNodeListCap < in_iBytes) {
        auto* grown = static_cast<unsigned char*>(
            realloc(io_pClient->pUserNodeListBuf, static_cast<size_t>(in_iBytes)));
        if (grown == nullptr) {
            ok = false;
        } else {
            io_pClient->pUserNodeListBuf = grown;
            io_pClient->iUserNodeListCap = in_iBytes;
        }
    }
    if (ok) {
        if (in_iBytes > 0) {
            memcpy(io_pClient->pUserNodeListBuf, in_pNodes, static_cast<size_t>(in_iBytes));
        }
        io_pClient->iUserNodeListLen = in_iBytes;
        io_pClient->iUserNodeNum = static_cast<int>(in_llNum);
    }
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hDevParamListMutex);
    return ok;
}

// n when the answer is whole: result 0 and exactly 48 + n records of the size, counted in 64
// bits; else -1.
int64_t ListCount(const unsigned char* in_pPacket, int in_iLen, int in_iRecSize) {
    // Reads the result at 32 and the count at 44; a packet too short for either fails Ok. A count
    // of 3 needs exactly 48 plus three record sizes, and a count of 0 needs a bare 48-byte packet.
    // The product is taken in 64 bits so a count near 2^32 cannot wrap to a matching length.
    tbxbo::Reader r(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
    r.Seek(32);
    const uint32_t result = r.U32();
    r.Seek(kListCountAt);
    const uint64_t n = r.U32();
    static_assert(kListCountAt + 4 == kListHead);
    if (!r.Ok() || result != 0) {
        return -1;
    }
    if (static_cast<uint64_t>(kListHead) + n * static_cast<uint64_t>(in_iRecSize) !=
        static_cast<uint64_t>(in_iLen)) {
        return -1;
    }
    return static_cast<int64_t>(n);
}

} // namespace

// Download states: 0 none running, 1 waiting for an answer, 2 done. State 1 falls back to 0 after
// the time-out, counted from the node list request across both steps. From 0 a download starts
// only when logged in with a login id, and at most once per interval since the last start. State 2
// never starts another download here.
void TBX_F_MPI_MON_CLT_PR_UserDevList_DoDownState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    const int64_t now = Now(io_pClient);
    if (io_pClient->iUserListDownState == 1) {
        if (now - io_pClient->llUserListDownStartTime >= TBX_D_MPI_MON_CLT_USER_LIST_TIMEOUT_MS) {
            io_pClient->iUserListDownState = 0;
        }
        return;
    }
    if (io_pClient->iUserListDownState != 0 || io_pClient->dwAuthLoginId == 0 ||
        io_pClient->iAuthState != TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN) {
        return;
    }
    if (io_pClient->llUserListDownLastTime != 0 &&
        now - io_pClient->llUserListDownLastTime < TBX_D_MPI_MON_CLT_USER_LIST_INTERVAL_MS) {
        return;
    }
    TBX_F_MPI_MON_CLT_PR_UserDevList_StartDownDevListFlow(io_pClient, now);
}

// Accepted from any port, but only in state 1. Stores the nodes, then asks for the device list
// with the state still 1; any failure returns the state to 0, so the next download waits for the
// interval since the last start.
int TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_NODE_LIST(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                     const unsigned char* in_pPacket,
                                                                     int in_iLen) {
    if (io_pClient->iUserListDownState != 1) {
        return 0;
    }
    const int64_t n = ListCount(in_pPacket, in_iLen, TBX_D_MPI_MON_CLT_USER_NODE_SIZE);
    if (n < 0) {
        io_pClient->iUserListDownState = 0;
        return 0;
    }
    const bool ok = TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserNodeList(io_pClient, in_pPacket + kListHead,
                                                                     in_iLen - kListHead, n);
    if (!ok || !TBX_F_MPI_MON_CLT_PR_UserDevList_SendRequ_QueryUserDevParamList(io_pClient)) {
        io_pClient->iUserListDownState = 0;
        return 0;
    }
    return 1;
}

// Parses each record into a vector, hands them to SetUserDevList, marks the lists ready and sets
// state 2. A malformed answer returns the state to 0.
int TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_DEV_PARAM_LIST(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const unsigned char* in_pPacket, int in_iLen) {
    if (io_pClient->iUserListDownState != 1) {
        return 0;
    }
    const int64_t n = ListCount(in_pPacket, in_iLen, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE);
    if (n < 0) {
        io_pClient->iUserListDownState = 0;
        return 0;
    }
    std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params(static_cast<size_t>(n));
    // These offsets stay inside the packet because ListCount proved it holds exactly n records
    // after the 48-byte head.
    for (int64_t i = 0; i < n; ++i) {
        TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(
            in_pPacket + kListHead + i * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE,
            TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE, &params[static_cast<size_t>(i)]);
    }
    TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(io_pClient, static_cast<int>(n),
                                                    params.empty() ? nullptr : params.data());
    io_pClient->dwIfUserParamListReady = 1;
    io_pClient->iUserListDownState = 2;
    return 1;
}
