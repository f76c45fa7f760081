// Platform-server call wrapper: the one way the client core reaches the authentication /
// platform server. A wrapper record per server connection decides on every call where the
// request goes: to the TCP transaction client (TBX_SMP_COM_TRANS_Client.h), or, when the
// owning client record is in offline mode, to the offline dispatcher, which answers the
// same request codes from local lists. Callers build the same body and read the same
// reply either way.
//
// The wrapper has no lock of its own: the transaction client serialises its own state, and
// the record's fields do not change after the start. The owner must not stop a wrapper
// while other threads still call it.
#pragma once

#include "TBX_SMP_COM_TRANS_Client.h"

#include <cstdint>

// The client core's client record; only the offline hooks below look into it.
struct _TBX_S_MPI_MON_CLIENT_DATA;
struct _TBX_S_VP_COM_SERVER_DATA;

#define TBX_D_VP_COM_SERVER_ADDR_SIZE 128

// Transport results of TBX_F_VP_COM_TRANS_CallRemoteProcess that the wrapper itself gives.
#define TBX_D_VP_COM_CALL_NO_RECORD (-9)
#define TBX_D_VP_COM_CALL_NO_CLIENT_RECORD (-8)

// Offline hooks, registered by the client core (the platform-server layer sits below it
// and cannot call it directly).
//
// Mode reader: 1 when the client record is in offline mode, else 0. It is read on every
// call. Without a reader every client record counts as online.
typedef int (*TBX_PFN_VP_COM_OFFLINE_MODE)(_TBX_S_MPI_MON_CLIENT_DATA* in_hClientWorkSrv);
// Offline dispatcher (the client core's TBX_F_MPI_MON_MNLD_CallProcess): called with the
// client record, the request code, body and length, the four reply parameters exactly as
// the caller gave them, the timeout and a private out flag that the wrapper ignores. Its
// result is returned unchanged: 0 answered (server result and reply set as a server would
// set them), 1 request code not in its table (nothing filled in), or its own codes.
// Without a dispatcher an offline call returns 1.
typedef int (*TBX_PFN_VP_COM_OFFLINE_CALL)(_TBX_S_MPI_MON_CLIENT_DATA* in_hClientWorkSrv,
                                           uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                           uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                           int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout,
                                           int* out_piFlag);
// Registers both hooks (either may be null); may be called at any time.
void TBX_F_VP_COM_SetOfflineHooks(TBX_PFN_VP_COM_OFFLINE_MODE in_pfnOfflineMode,
                                  TBX_PFN_VP_COM_OFFLINE_CALL in_pfnOfflineCall);

// A new wrapper record, or null. Null client record: "TBX_F_VP_COM_StartServer
// in_hClientWorkSrv error.". Offline: the record comes without a transaction client.
// Online: the transaction client is started (connects within 15000 ms); on failure
// "TBX_F_VP_COM_StartServer TBX_F_SMP_COM_TRANS_StartClient fail." and null. The address
// is kept in the record cut to 127 characters; the transaction client refuses addresses of
// 128 characters or more. in_iParam goes to the transaction client's start unused.
_TBX_S_VP_COM_SERVER_DATA* TBX_F_VP_COM_StartServer(_TBX_S_MPI_MON_CLIENT_DATA* in_hClientWorkSrv,
                                                    const char* in_sServerAddr, uint16_t in_usServerPort,
                                                    TBX_PFN_SMP_COM_TRANS_RECV_DATA in_pfnRecvData,
                                                    void* in_pUser, int in_iParam);
// Stops the transaction client if there is one and frees the record (null is ignored).
void TBX_F_VP_COM_StopServer(_TBX_S_VP_COM_SERVER_DATA* in_hServer);

// 0 when a reply arrived (server result and body in the out parameters; the body holds no
// packet head). Else: -9 no record, -8 no client record, in offline mode the dispatcher's
// result, -2 no transaction client or not connected (at once, nothing sent), or the
// transaction client's -1, -3, 250, 251 (also for a request whose connection was lost
// while it waited), 252. Nothing is logged here.
int TBX_F_VP_COM_TRANS_CallRemoteProcess(_TBX_S_VP_COM_SERVER_DATA* in_hServer, uint32_t in_dwFuncId,
                                         const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwResult,
                                         unsigned char** io_ppRecvBuf, int* io_piRecvBufCap,
                                         int* out_piRecvLen, int in_iTimeout);
// Sends a request without waiting for its reply: 1 sent, 0 failed or no record, -2 no
// transaction client or no connection. Offline mode is not consulted.
int TBX_F_VP_COM_TRANS_SendRequData(_TBX_S_VP_COM_SERVER_DATA* in_hServer, uint32_t in_dwFuncId,
                                    const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwTransId,
                                    uint32_t* out_pdwExtraId, int in_iTimeout);
// Frees a reply buffer filled by a call (null is ignored).
void TBX_F_VP_COM_TRANS_ReleaseDataBuf(unsigned char* in_pBuf);
// Offline: 1 and nothing changes. With a transaction client: its SetServerAddr (stores the
// address and drops the connection; the next connect goes there). Else 0.
int TBX_F_VP_COM_SetServerAddr(_TBX_S_VP_COM_SERVER_DATA* in_hServer, const char* in_sServerAddr,
                               uint16_t in_usServerPort);
// 1 in offline mode; else 1 when the transaction client exists and is connected.
int TBX_F_VP_COM_CheckAuthConnState(_TBX_S_VP_COM_SERVER_DATA* in_hServer);
// 0 without record or client record; 1 in offline mode; else asks the transaction client
// to reconnect and returns 1 (also without a transaction client).
int TBX_F_VP_COM_SetReConnect(_TBX_S_VP_COM_SERVER_DATA* in_hServer);
// The transaction client's reconnect-request flag; 0 offline, without record or client.
int TBX_F_VP_COM_GetReConnectFlag(_TBX_S_VP_COM_SERVER_DATA* in_hServer);
