/*
 * Keeps one heap record per platform-server connection and routes each request made through it.
 * The record holds the client record, the receive callback and, if the record was online at start,
 * a transaction client. Two process-wide atomic hook pointers, set by
 * TBX_F_VP_COM_SetOfflineHooks, let Offline ask on every call whether the client record is
 * offline. Offline calls go to the dispatcher hook and never touch the transaction client; online
 * calls check the transaction client's connect state first and fail at once when it is not 1. A
 * record comes from TBX_F_VP_COM_StartServer and is freed only by TBX_F_VP_COM_StopServer.
 */
#include "TBX_VP_COM_Server.h"

#include "TBX_LOG_Server.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

// hClientWorkSrv is never null in a record that StartServer returns; the address and port copies
// are written only at start.
struct _TBX_S_VP_COM_SERVER_DATA {
    char sServerAddr[TBX_D_VP_COM_SERVER_ADDR_SIZE];
    uint16_t usServerPort;
    _TBX_S_SMP_COM_TRANS_WORK_DATA* hTransClient; // none offline or before a successful start
    TBX_PFN_SMP_COM_TRANS_RECV_DATA pfnRecvData;
    void* pUser;
    _TBX_S_MPI_MON_CLIENT_DATA* hClientWorkSrv;
};

namespace {

// Atomic so that a registration on one thread and calls on other threads need no lock; a null
// pointer means the hook is absent.
std::atomic<TBX_PFN_VP_COM_OFFLINE_MODE> g_pfnOfflineMode{nullptr};
std::atomic<TBX_PFN_VP_COM_OFFLINE_CALL> g_pfnOfflineCall{nullptr};

bool Offline(_TBX_S_MPI_MON_CLIENT_DATA* in_hClient) {
    // The reader is loaded once into fn, so a concurrent reset to null between the check and the
    // call cannot send the call through a null pointer.
    TBX_PFN_VP_COM_OFFLINE_MODE fn = g_pfnOfflineMode.load();
    // A null client record counts as online without asking the reader; any non-zero reader result
    // counts as offline.
    return in_hClient != nullptr && fn != nullptr && fn(in_hClient) != 0;
}

} // namespace

void TBX_F_VP_COM_SetOfflineHooks(TBX_PFN_VP_COM_OFFLINE_MODE in_pfnOfflineMode,
                                  TBX_PFN_VP_COM_OFFLINE_CALL in_pfnOfflineCall) {
    // The two pointers are stored one after the other, so a call running at the same time can see
    // the new mode reader together with the old dispatcher.
    g_pfnOfflineMode.store(in_pfnOfflineMode);
    g_pfnOfflineCall.store(in_pfnOfflineCall);
}

_TBX_S_VP_COM_SERVER_DATA* TBX_F_VP_COM_StartServer(_TBX_S_MPI_MON_CLIENT_DATA* in_hClientWorkSrv,
                                                    const char* in_sServerAddr, uint16_t in_usServerPort,
                                                    TBX_PFN_SMP_COM_TRANS_RECV_DATA in_pfnRecvData,
                                                    void* in_pUser, int in_iParam) {
    if (in_hClientWorkSrv == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_VP_COM_StartServer in_hClientWorkSrv error.", 2);
        return nullptr;
    }
    // The empty parentheses value-initialise the record, so hTransClient starts null and the
    // address buffer starts zeroed.
    auto* s = new (std::nothrow) _TBX_S_VP_COM_SERVER_DATA();
    if (s == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_VP_COM_StartServer malloc fail.", 2);
        return nullptr;
    }
    // snprintf with "%s" cuts the copy to the buffer size minus one and always terminates it; a
    // null address is stored as empty, while the transaction client below still gets the caller's
    // pointer.
    std::snprintf(s->sServerAddr, sizeof(s->sServerAddr), "%s",
                  in_sServerAddr != nullptr ? in_sServerAddr : "");
    s->usServerPort = in_usServerPort;
    s->pfnRecvData = in_pfnRecvData;
    s->pUser = in_pUser;
    s->hClientWorkSrv = in_hClientWorkSrv;
    // A record started offline keeps hTransClient null for its whole life, so if the mode later
    // turns online its calls get the not-connected result and SetServerAddr returns 0.
    if (Offline(in_hClientWorkSrv)) {
        return s;
    }
    s->hTransClient =
        TBX_F_SMP_COM_TRANS_StartClient(in_sServerAddr, in_usServerPort, in_pfnRecvData, in_pUser, in_iParam);
    if (s->hTransClient == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_VP_COM_StartServer TBX_F_SMP_COM_TRANS_StartClient fail.", 2);
        delete s;
        return nullptr;
    }
    return s;
}

void TBX_F_VP_COM_StopServer(_TBX_S_VP_COM_SERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return;
    }
    if (in_hServer->hTransClient != nullptr) {
        TBX_F_SMP_COM_TRANS_StopClient(in_hServer->hTransClient);
    }
    delete in_hServer;
}

int TBX_F_VP_COM_TRANS_CallRemoteProcess(_TBX_S_VP_COM_SERVER_DATA* in_hServer, uint32_t in_dwFuncId,
                                         const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwResult,
                                         unsigned char** io_ppRecvBuf, int* io_piRecvBufCap,
                                         int* out_piRecvLen, int in_iTimeout) {
    if (in_hServer == nullptr) {
        return TBX_D_VP_COM_CALL_NO_RECORD;
    }
    if (in_hServer->hClientWorkSrv == nullptr) {
        return TBX_D_VP_COM_CALL_NO_CLIENT_RECORD;
    }
    if (Offline(in_hServer->hClientWorkSrv)) {
        // Offline path: waits for the client core's offline dispatcher
        // (TBX_F_MPI_MON_MNLD_CallProcess), which registers itself through
        // TBX_F_VP_COM_SetOfflineHooks. Until it does, no offline request code is answered.
        TBX_PFN_VP_COM_OFFLINE_CALL fn = g_pfnOfflineCall.load();
        // Without a dispatcher the result is 1, the same value the dispatcher gives for a request
        // code not in its table.
        if (fn == nullptr) {
            return 1;
        }
        // The dispatcher's flag is received here and then dropped.
        int flag = 0;
        return fn(in_hServer->hClientWorkSrv, in_dwFuncId, in_pBody, in_iBodyLen, out_pdwResult, io_ppRecvBuf,
                  io_piRecvBufCap, out_piRecvLen, in_iTimeout, &flag);
    }
    // The state is read only when a transaction client exists; 1 means connected, and any other
    // state returns before anything is sent.
    if (in_hServer->hTransClient == nullptr ||
        TBX_F_SMP_COM_TRANS_CheckConnectState(in_hServer->hTransClient) != 1) {
        return TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED;
    }
    return TBX_F_SMP_COM_TRANS_CallRemoteProcess(in_hServer->hTransClient, in_dwFuncId, in_pBody, in_iBodyLen,
                                                 out_pdwResult, io_ppRecvBuf, io_piRecvBufCap, out_piRecvLen,
                                                 in_iTimeout);
}

int TBX_F_VP_COM_TRANS_SendRequData(_TBX_S_VP_COM_SERVER_DATA* in_hServer, uint32_t in_dwFuncId,
                                    const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwTransId,
                                    uint32_t* out_pdwExtraId, int in_iTimeout) {
    // Unlike CallRemoteProcess, a null record gives 0 here, and no offline check is made, so a
    // record started offline always gets the not-connected result.
    if (in_hServer == nullptr) {
        return 0;
    }
    if (in_hServer->hTransClient == nullptr ||
        TBX_F_SMP_COM_TRANS_CheckConnectState(in_hServer->hTransClient) != 1) {
        return TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED;
    }
    return TBX_F_SMP_COM_TRANS_SendRequData(in_hServer->hTransClient, in_dwFuncId, in_pBody, in_iBodyLen,
                                            out_pdwTransId, out_pdwExtraId, in_iTimeout);
}

void TBX_F_VP_COM_TRANS_ReleaseDataBuf(unsigned char* in_pBuf) {
    free(in_pBuf);
}

int TBX_F_VP_COM_SetServerAddr(_TBX_S_VP_COM_SERVER_DATA* in_hServer, const char* in_sServerAddr,
                               uint16_t in_usServerPort) {
    if (in_hServer == nullptr) {
        return 0;
    }
    // In offline mode the new address is not stored anywhere.
    if (Offline(in_hServer->hClientWorkSrv)) {
        return 1;
    }
    if (in_hServer->hTransClient == nullptr) {
        return 0;
    }
    return TBX_F_SMP_COM_TRANS_SetServerAddr(in_hServer->hTransClient, in_sServerAddr, in_usServerPort);
}

int TBX_F_VP_COM_CheckAuthConnState(_TBX_S_VP_COM_SERVER_DATA* in_hServer) {
    if (in_hServer == nullptr) {
        return 0;
    }
    if (Offline(in_hServer->hClientWorkSrv)) {
        return 1;
    }
    // && binds tighter than ?:, so the whole conjunction picks 1 or 0, and the connect state is
    // read only when a transaction client exists.
    return in_hServer->hTransClient != nullptr &&
                   TBX_F_SMP_COM_TRANS_CheckConnectState(in_hServer->hTransClient) == 1
               ? 1
               : 0;
}

int TBX_F_VP_COM_SetReConnect(_TBX_S_VP_COM_SERVER_DATA* in_hServer) {
    // Unlike CheckAuthConnState, a missing client record gives 0 before the mode is asked.
    if (in_hServer == nullptr || in_hServer->hClientWorkSrv == nullptr) {
        return 0;
    }
    if (Offline(in_hServer->hClientWorkSrv)) {
        return 1;
    }
    if (in_hServer->hTransClient != nullptr) {
        TBX_F_SMP_COM_TRANS_SetReConnect(in_hServer->hTransClient);
    }
    return 1;
}

int TBX_F_VP_COM_GetReConnectFlag(_TBX_S_VP_COM_SERVER_DATA* in_hServer) {
    // The conditions run left to right, so the mode reader only ever sees a non-null client record
    // and the flag is read only from an existing transaction client.
    if (in_hServer == nullptr || in_hServer->hClientWorkSrv == nullptr ||
        Offline(in_hServer->hClientWorkSrv) || in_hServer->hTransClient == nullptr) {
        return 0;
    }
    return TBX_F_SMP_COM_TRANS_GetReConnectFlag(in_hServer->hTransClient);
}
