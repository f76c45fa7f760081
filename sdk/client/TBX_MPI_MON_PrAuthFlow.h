// The record's way to the authentication server beside the platform connection: requests
// go as up-orders on the record's up-order queue (the 40-byte common head and the body),
// which the work thread takes. Waiting callers hold one of 512 transaction slots until the
// answer, the time-out or a failure. In offline mode every up-order goes to the offline
// dispatcher, whose answer is discarded.
//
// Transaction ids come from the random source: a waiting call's id is (counter AND
// 0xFFFFFF) OR (random byte << 24) OR 0x80000000; one nobody waits for has the top bit
// clear: ((random AND 0x7F) << 24) OR (counter AND 0xFFFFFF). The extra id is a counter of
// its own, one per call.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_CLT_FUNC_GET_LOGIN_TOKEN MONA_GET_LOGIN_TOKEN
#define TBX_D_MPI_MON_CLT_FUNC_LOGIN_EX MONA_LOGIN_EX
#define TBX_D_MPI_MON_CLT_FUNC_LSP_CONNECT_SERVER MONA_LSP_CONNECT_SERVER

// Results of TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess besides 0.
#define TBX_D_MPI_MON_CLT_TRANS_NO_FREE_POS (-3)
#define TBX_D_MPI_MON_CLT_TRANS_COPY_FAIL 250
#define TBX_D_MPI_MON_CLT_TRANS_TIMEOUT 251
#define TBX_D_MPI_MON_CLT_TRANS_SEND_FAIL 252

// The wait the offline dispatcher is given for an up-order.
#define TBX_D_MPI_MON_CLT_OFFLINE_ORDER_WAIT_MS 2000

// Takes a free slot for the ids (its event reset, created on first use): the slot's index,
// or -1 with "TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans no free pos." when all are taken.
int TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwTransId,
                                           uint32_t in_dwExtraId);
// Frees the slot (its reply buffer kept for reuse).
void TBX_F_SMP_COM_TRANS_PR_DeleteTrans(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iSlot);
// Frees every slot's event and buffer (the record's end).
void TBX_F_SMP_COM_TRANS_PR_ReleaseTransData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// Ids of a waiting call, and of one nobody waits for.
void TBX_F_MPI_MON_CLT_PR_GetWaitTransId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* out_pdwTransId,
                                         uint32_t* out_pdwExtraId);
void TBX_F_MPI_MON_CLT_PR_GetNoWaitTransId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* out_pdwTransId,
                                           uint32_t* out_pdwExtraId);
// Builds the up-order and queues it, waiting up to in_iWaitMs for room. 1/0.
int TBX_F_MPI_MON_CLT_PR_TRANS_SendRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                            uint32_t in_dwTransId, uint32_t in_dwExtraId,
                                            const void* in_pBody, int in_iBodyLen, int in_iWaitMs);
int TBX_F_MPI_MON_CLT_PR_TRANS_SendNoWaitRequData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                  uint32_t in_dwFuncId, const void* in_pBody, int in_iBodyLen,
                                                  int in_iWaitMs);
// A request answered through a slot: 0 with the server's result and the reply in the
// caller's growable buffer; -3 no free slot; 252 not queued; 251 no answer within the
// time-out; 250 the reply could not be copied. The slot is freed in every case.
int TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwFuncId,
                                                 const void* in_pBody, int in_iBodyLen,
                                                 uint32_t* out_pdwResult, unsigned char** io_ppRecvBuf,
                                                 int* io_piRecvBufCap, int* out_piRecvLen, int in_iTimeout);
// Stores an answer for the slot with these ids and wakes its caller: 1 when one waited
// ("TBX_F_MPI_MON_CLT_PR_DoRecvTrans no find." when none).
int TBX_F_MPI_MON_CLT_PR_DoRecvTrans(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwTransId,
                                     uint32_t in_dwExtraId, uint32_t in_dwResult,
                                     const unsigned char* in_pBody, int in_iBodyLen);

// One up-order taken by the work thread: it must begin with 0xFFFFFFFF and be 40 + body
// length long. Offline: to the offline dispatcher. Online: the token and login functions
// are dropped; 0x39001 starts the flow when it is idle and its last start lies more than 9 s
// back; any other goes over the flow's connection when there is one.
void TBX_F_MPI_MON_CLT_PR_ORDER_DoUpOrderData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const unsigned char* in_pData, int in_iLen);
// The online part, by function: token and login dropped, the connect order, the rest sent
// over the flow ("TBX_F_MPI_MON_CLT_PR_ORDER_DoServerCallProc TBX_F_MPI_MON_CLT_PR_SendNetData
// fail." when it cannot go).
void TBX_F_MPI_MON_CLT_PR_ORDER_DoClientThreadOrderData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        uint32_t in_dwFuncId, const unsigned char* in_pData,
                                                        int in_iLen);
void TBX_F_MPI_MON_CLT_PR_ORDER_DoLocalOrder_MONA_LSP_CONNECT_SERVER(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_ORDER_DoServerCallProc(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                 const unsigned char* in_pData, int in_iLen);

// ---- The flow: one TCP connection through the record's socket server -------------------
//
// States: 0 idle, 1 connecting, 2 token asked, 3 login sent, 4 logged in. The flow connects
// to the authentication server the record holds, asks a token (0x3010C, body 192: char[128]
// client id; the token is char[64] at reply body 128), sends the 1668-byte login 0x3010D
// (user id, the token-and-password pair enciphered, client id, login parameters) and keeps
// the login id of the answer (packet offset 1304). Logged in, a heartbeat goes every 10 s
// and 60 s without one received stop the flow; 20 s without progress in states 1 to 3 stop
// it too. Once started by an up-order it starts again every 10 s while idle.

#define TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE 0
#define TBX_D_MPI_MON_CLT_AUTH_STATE_CONNECT 1
#define TBX_D_MPI_MON_CLT_AUTH_STATE_TOKEN 2
#define TBX_D_MPI_MON_CLT_AUTH_STATE_LOGIN 3
#define TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN 4

#define TBX_D_MPI_MON_CLT_AUTH_RESTART_MS 10000
#define TBX_D_MPI_MON_CLT_AUTH_UP_ORDER_START_MS 9000
#define TBX_D_MPI_MON_CLT_AUTH_STEP_TIMEOUT_MS 20000
#define TBX_D_MPI_MON_CLT_AUTH_HEARTBEAT_MS 10000
#define TBX_D_MPI_MON_CLT_AUTH_LINK_TIMEOUT_MS 60000
// A packet announced this large or larger empties the port's buffer.
#define TBX_D_MPI_MON_CLT_AUTH_MAX_PACKET 0x500000
#define TBX_D_MPI_MON_CLT_AUTH_LOGIN_ID_AT 1304

int TBX_F_MPI_MON_CLT_PR_AUTH_StartAuthSrvConnFlow(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_AUTH_StopAuthSrvConnFlow(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The flow's timer step (work thread).
void TBX_F_MPI_MON_CLT_PR_AUTH_DoAuthConnState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// One socket-server event record (work thread).
void TBX_F_MPI_MON_CLT_PR_DoNetEventData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                         const unsigned char* in_pData, int in_iLen);
// The events by kind: accepted (nothing listens), disconnected (the port slot freed; the
// flow's port stops the flow), connect result (the flow's port: the token request on
// success), send complete (not followed up).
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_CONNECT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId);
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DISCONNECT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId);
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_CONNECT_RESULT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                    uint32_t in_dwPortId, const unsigned char* in_pData,
                                                    int in_iLen);
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_SEND_COMP_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                      uint32_t in_dwPortId);
// Appends received bytes to the port's buffer and handles its whole packets: fewer than 16
// bytes wait; a packet without the magic or declaring less than its 40-byte head ends the
// connection; one announced as 0x500000 bytes or more empties the buffer.
void TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DATA(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId,
                                          const unsigned char* in_pData, int in_iLen);
// One whole packet of the port.
void TBX_F_MPI_MON_CLT_PR_DoSingleNetDataPacket(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId,
                                                unsigned char* io_pPacket, int in_iLen);
_TBX_S_MPI_MON_CLT_NET_PORT_DATA*
TBX_F_MPI_MON_CLT_PR_CreateNetPortData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId);
_TBX_S_MPI_MON_CLT_NET_PORT_DATA*
TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId);
void TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId);
// The socket server closed the port: its slot freed, and the flow stopped when it was the
// flow's.
void TBX_F_MPI_MON_CLT_PR_DoNetPortDisconnectEvent(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   uint32_t in_dwPortId);
// Closes the port's connection and frees its slot.
void TBX_F_MPI_MON_CLT_PR_ActiveDisconnect(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId);
int TBX_F_MPI_MON_CLT_PR_SendNetData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwPortId,
                                     const unsigned char* in_pData, int in_iLen);

// ---- User-list download over the flow -------------------------------------------------
//
// Logged in, every 3600 s: 0x38301 {login id, 0}; its answer (result 0, exactly 48 + 76 n
// bytes with n the 32-bit count at packet offset 44) becomes the user node list and asks
// 0x38302 with the same body, whose answer (result 0, exactly 48 + 316 n bytes) replaces the
// device parameter list and marks it ready (state 2). Any other answer: state 0; an answer
// not come within 60 s: state 0.

#define TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST MONA_QUERY_USER_NODE_LIST
#define TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_DEV_PARAM_LIST MONA_QUERY_USER_DEV_PARAM_LIST
#define TBX_D_MPI_MON_CLT_USER_NODE_SIZE 76
#define TBX_D_MPI_MON_CLT_USER_LIST_INTERVAL_MS 3600000
#define TBX_D_MPI_MON_CLT_USER_LIST_TIMEOUT_MS 60000

void TBX_F_MPI_MON_CLT_PR_UserDevList_DoDownState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The two answers, whole packets (head and body); 1 when taken.
int TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_NODE_LIST(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                     const unsigned char* in_pPacket,
                                                                     int in_iLen);
int TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_DEV_PARAM_LIST(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const unsigned char* in_pPacket, int in_iLen);
