// Transaction client: one TCP connection to a server that speaks the 40-byte common packet
// format (TBX_MON_COM_PACKET_SetHead.h), with request/response calls over it.
//
// A caller sends a request and blocks until the response with the same transaction and
// extra id arrives, the timeout passes (a connection lost meanwhile leaves the call to its
// timeout) or the client is stopped. Everything else the server sends (pushed packets)
// goes to the data callback. One worker thread per client receives, dispatches, sends the
// heartbeat (every 30 s), cuts a connection that stayed silent for 90 s, runs the client's
// timers and reconnects when asked.
//
// Callbacks (data, state, timers) run on the worker thread, never under the client's
// locks. A callback must not make a waiting call on its own client: only the worker can
// complete it.
//
// Every function takes a null handle and reports failure as its row says.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>

struct _TBX_S_SMP_COM_TRANS_WORK_DATA;

// Pushed packets: called as (user, packet from the inner head on, length). The packet is
// already decoded when it came coded. The result is ignored.
typedef int (*TBX_PFN_SMP_COM_TRANS_RECV_DATA)(void* in_pUser, const unsigned char* in_pData, int in_iLen);
// Connection state: 1 connected, 0 disconnected. The result is ignored.
typedef int (*TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY)(void* in_pUser, int in_iState);
// Periodic timers: called with the timer id and the user pointer given to StartTimer.
typedef void (*TBX_PFN_SMP_COM_TRANS_TIMER)(uint32_t in_dwTimerId, void* in_pUser);
// Every interval of a client (heartbeat, silence cut, timers, the worker's connect budget)
// is measured with the clock it is started with: the in_pClock of the start calls below
// (null, or a null function: the monotonic clock).

// Results of TBX_F_SMP_COM_TRANS_CallRemoteProcess besides 0.
#define TBX_D_SMP_COM_TRANS_CALL_NULL_HANDLE (-1)
#define TBX_D_SMP_COM_TRANS_CALL_NOT_CONNECTED (-2)
#define TBX_D_SMP_COM_TRANS_CALL_NO_FREE_WAIT (-3)
#define TBX_D_SMP_COM_TRANS_CALL_COPY_FAIL 250
#define TBX_D_SMP_COM_TRANS_CALL_TIMEOUT 251
#define TBX_D_SMP_COM_TRANS_CALL_SEND_FAIL 252

// Results of TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess besides 0.
#define TBX_D_SMP_COM_TRANS_DIRECT_SOCKET 1
#define TBX_D_SMP_COM_TRANS_DIRECT_NONBLOCK 2
#define TBX_D_SMP_COM_TRANS_DIRECT_CONNECT 3
#define TBX_D_SMP_COM_TRANS_DIRECT_SEND 4
#define TBX_D_SMP_COM_TRANS_DIRECT_NO_RESPONSE 5
#define TBX_D_SMP_COM_TRANS_DIRECT_SOCKET_LIB 9

// Connects at once (tries of 4000, 6000, 8000 ... ms within 15000 ms; a refused
// connection fails at once) and starts the worker only when that succeeds. The host must
// be shorter than 128 characters. No state callback, no auto-reconnect. Null on failure.
_TBX_S_SMP_COM_TRANS_WORK_DATA*
TBX_F_SMP_COM_TRANS_StartClient(const char* in_pServerAddr, uint16_t in_usServerPort,
                                TBX_PFN_SMP_COM_TRANS_RECV_DATA in_pfnRecvData, void* in_pUser, int in_iParam,
                                const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Does not connect: the worker connects first (20000 ms budget) and reports through the
// state callback; with auto-reconnect it tries again every 3 s while disconnected.
_TBX_S_SMP_COM_TRANS_WORK_DATA*
TBX_F_SMP_COM_TRANS_StartClientEx(const char* in_pServerAddr, uint16_t in_usServerPort,
                                  TBX_PFN_SMP_COM_TRANS_RECV_DATA in_pfnRecvData, void* in_pUser,
                                  TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY in_pfnStateNotify, void* in_pStateUser,
                                  int in_iAutoReConnect, const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Drops the connection, wakes the waiting calls (they return -2 at once), stops the
// worker, waits until every caller still inside a call of this client has left, then frees
// everything.
// Null is ignored. The handle must not be used once this has returned.
void TBX_F_SMP_COM_TRANS_StopClient(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient);

// Stores the address and drops the connection, so the next connect goes there. 1; 0 for
// a null handle or a host that is null or 128 characters or longer.
int TBX_F_SMP_COM_TRANS_SetServerAddr(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                      const char* in_pServerAddr, uint16_t in_usServerPort);
int TBX_F_SMP_COM_TRANS_SetStateNotifyCallback(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                               TBX_PFN_SMP_COM_TRANS_STATE_NOTIFY in_pfnStateNotify,
                                               void* in_pStateUser);
int TBX_F_SMP_COM_TRANS_SetAutoReconnect(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                         int in_iAutoReConnect);
// Asks the worker to drop the connection and connect again. 1 (0 for null).
int TBX_F_SMP_COM_TRANS_SetReConnect(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient);
// The reconnect-request flag: 1 while a request waits for the worker (0 for null).
int TBX_F_SMP_COM_TRANS_GetReConnectFlag(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient);
// 1 when a socket is open or the state is connected, else 0.
int TBX_F_SMP_COM_TRANS_CheckConnectState(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient);

// Sends a request and waits for its response. 0: the response arrived; *out_pdwResult
// holds its result word and its body is in the caller's growable buffer (pointer,
// capacity, length; see TBX_MEM_Manager.h). A response with an empty body completes
// nothing (it is logged as a failed copy), so the call then ends with 251. Else one of
// the TBX_D_SMP_COM_TRANS_CALL_ codes: -1 null handle, -2 not connected (at once) or the
// client stopped while the call waited, -3 all 512 waits in use, 252 the request could not
// be sent, 251 no response within the timeout (also when the connection was lost after the
// request went out: the call waits out its timeout), 250 the body could not be copied. A
// send that finds data pending may itself wait up to the timeout, so a call can take up to
// twice the timeout.
int TBX_F_SMP_COM_TRANS_CallRemoteProcess(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                          uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                          uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                          int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout);
// Sends a request nobody waits for (transaction id with the top bit clear). 1 sent, 0 not
// connected or not sent. The ids used are returned (either pointer may be null).
int TBX_F_SMP_COM_TRANS_SendRequData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient, uint32_t in_dwFuncId,
                                     const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwTransId,
                                     uint32_t* out_pdwExtraId, int in_iTimeout);
// Puts the 16-byte outer part {0xFFFFFFFF, length + 16, 0, flags 0, 0} in front of an
// inner packet (inner head + body) and sends it. Always 1: a failed send is only logged.
int TBX_F_SMP_COM_TRANS_SendPacketData(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient,
                                       const unsigned char* in_pPacket, int in_iLen, int in_iTimeout);
// Frees a response buffer filled by a call (null is ignored).
void TBX_F_SMP_COM_TRANS_ReleaseDataBuf(unsigned char* in_pBuf);

// Runs the callback every in_iPeriod seconds on the worker. 1, or 0 when all 256 timers
// are in use, the period is below 1 or the handle is null.
int TBX_F_SMP_COM_TRANS_StartTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient, int in_iPeriod,
                                   uint32_t in_dwTimerId, TBX_PFN_SMP_COM_TRANS_TIMER in_pfnTimer,
                                   void* in_pUser);
// Frees the first timer with that id; once this returns its callback is not running and
// will not run again. 1 when one was found.
int TBX_F_SMP_COM_TRANS_StopTimer(_TBX_S_SMP_COM_TRANS_WORK_DATA* in_hTransClient, uint32_t in_dwTimerId);

// One call without a client: connect (tries with a fresh socket, 200 ms apart, while the
// budget lasts), send the request with transaction and extra id 0, read until a packet
// with the same function id and ids and at least one body byte arrives (heartbeat
// requests are answered, an empty answer is dropped), close.
// 0 success (result word and body as for CallRemoteProcess); else one of the
// TBX_D_SMP_COM_TRANS_DIRECT_ codes.
int TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess(const char* in_pServerAddr, uint16_t in_usServerPort,
                                                uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                                uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                                int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout);
