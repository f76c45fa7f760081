#include "TBX_MPI_MON_PrAuthFlow.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_MnLocalDispatch.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kHeadLen = TBX_D_MON_COM_PACKET_HEAD_LEN;

void Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_THREAD_Mutex_Lock(io_pClient->hTransMutex);
}

void Unlock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient) {
    TBX_F_THREAD_Mutex_Unlock(io_pClient->hTransMutex);
}

} // namespace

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

void TBX_F_MPI_MON_CLT_PR_GetWaitTransId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* out_pdwTransId,
                                         uint32_t* out_pdwExtraId) {
    Lock(io_pClient);
    const uint32_t counter = io_pClient->dwTransCounter++;
    const uint32_t extra = io_pClient->dwTransExtraCounter++;
    Unlock(io_pClient);
    *out_pdwTransId = (counter & 0xFFFFFFu) | ((TBX_F_SYS_Random32() & 0xFFu) << 24) | 0x80000000u;
    *out_pdwExtraId = extra;
}

void TBX_F_MPI_MON_CLT_PR_GetNoWaitTransId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* out_pdwTransId,
                                           uint32_t* out_pdwExtraId) {
    Lock(io_pClient);
    const uint32_t counter = io_pClient->dwTransCounter++;
    const uint32_t extra = io_pClient->dwTransExtraCounter++;
    Unlock(io_pClient);
    *out_pdwTransId = ((TBX_F_SYS_Random32() & 0x7Fu) << 24) | (counter & 0xFFFFFFu);
    *out_pdwExtraId = extra;
}

int TBX_F_MPI_MON_CLT_PR_TRANS_SendRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                            uint32_t in_dwTransId, uint32_t in_dwExtraId,
                                            const void* in_pBody, int in_iBodyLen, int in_iWaitMs) {
    if (io_pClient == nullptr || in_iBodyLen < 0 || (in_iBodyLen > 0 && in_pBody == nullptr) ||
        in_iBodyLen > 0x7FFFFFFF - kHeadLen) {
        return 0;
    }
    std::vector<unsigned char> order(static_cast<size_t>(kHeadLen + in_iBodyLen));
    tbxbo::Writer w(order.data(), order.size());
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
    if (!w.Ok()) {
        return 0;
    }
    return TBX_F_TOOLS_QUEUE_SetData(io_pClient->hUpOrderQueue, order.data(), static_cast<int>(order.size()),
                                     in_iWaitMs) == 1
               ? 1
               : 0;
}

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
        Lock(io_pClient);
        if (out_pdwResult != nullptr) {
            *out_pdwResult = t.dwResult;
        }
        if (io_ppRecvBuf != nullptr && io_piRecvBufCap != nullptr && out_piRecvLen != nullptr) {
            if (*io_piRecvBufCap < t.iRecvLen || *io_ppRecvBuf == nullptr) {
                auto* grown = static_cast<unsigned char*>(
                    realloc(*io_ppRecvBuf, static_cast<size_t>(t.iRecvLen > 0 ? t.iRecvLen : 1)));
                if (grown == nullptr) {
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
    TBX_F_SMP_COM_TRANS_PR_DeleteTrans(io_pClient, slot);
    return ret;
}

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
    if (head.dwFunctionId == TBX_D_MPI_MON_CLT_FUNC_GET_LOGIN_TOKEN ||
        head.dwFunctionId == TBX_D_MPI_MON_CLT_FUNC_LOGIN_EX) {
        return;
    }
    // The flow's connection is not opened by this step yet.
    TBX_F_LOG_SR_WriteLog(
        "TBX_F_MPI_MON_CLT_PR_ORDER_DoServerCallProc TBX_F_MPI_MON_CLT_PR_SendNetData fail.", 2);
}
