// Bus events and device-state queries of a client record, all handled on its work thread.
//
// The protocol bus sends up, without a transaction: the answer to the device-state query
// (0x101), a device's state change (0x151) and the servers it logged in with (0x152).
// Message layouts (little-endian; offsets within the whole message, whose first 24 bytes
// are the order head: code, type, transaction id, vendor id, result, body length):
//   0x101: 24 32-bit signed count n; 28 32-bit signed query interval in seconds; from 32,
//          n entries of 36 bytes {char[32] cloud id, 32-bit signed state}; 32 + 36 n bytes.
//   0x151: 24 char[32] cloud id; 56 32-bit signed state (60 bytes).
//   0x152: 24 char[16] transfer server address; 40 16-bit its port; 42 16-bit
//          authentication server port; 44 char[16] its address; 60 char[32] text; 92 and
//          96 32-bit signed values (100 bytes).
// A state of a P2P device (by cloud id) becomes a state event on the record's state-event
// queue, which the work thread applies to the device list; direct devices are probed by
// the device-state check thread, whose results are applied the same way.
#pragma once

#include "TBX_MPI_MON_PrClient.h"
#include "TBX_NXTP_McServer.h"

#include <cstdint>

#define TBX_D_MPI_MON_ORDER_SRV_QUERY_DEV_STATE 0x101
#define TBX_D_MPI_MON_EVENT_SRV_DEV_STATE_NOTIFY 0x151
#define TBX_D_MPI_MON_EVENT_CONN_SRV_INFO_NOTIFY 0x152

#define TBX_D_MPI_MON_QUERY_DEV_STATE_HEAD_SIZE 32
#define TBX_D_MPI_MON_QUERY_DEV_STATE_ENTRY_SIZE 36
// Most cloud ids the bus takes in one query; more go in several queries.
#define TBX_D_MPI_MON_QUERY_DEV_STATE_MAX_NUM TBX_D_NXTP_QUERY_DEV_STATE_MAX_NUM
#define TBX_D_MPI_MON_DEV_STATE_NOTIFY_SIZE 60
#define TBX_D_MPI_MON_CONN_SRV_INFO_SIZE 100

// State event (40 bytes): 32-bit signed kind; char[32] device id; 32-bit signed state.
#define TBX_D_MPI_MON_MNLD_STATE_EVENT_SIZE 40
#define TBX_D_MPI_MON_MNLD_STATE_EVENT_DEV_STATE 1

typedef struct _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD {
    int32_t iEventType;
    char sDevId[32];
    int32_t iDevState;
} _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD;

int TBX_F_MPI_MON_MNLD_STATE_EVENT_Write(const _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD* in_pEvent,
                                         unsigned char* out_pBuf, int in_iLen);
// 1 when the buffer holds exactly one event; the device id read is always terminated.
int TBX_F_MPI_MON_MNLD_STATE_EVENT_Read(const unsigned char* in_pBuf, int in_iLen,
                                        _TBX_S_MPI_MON_MNLD_STATE_EVENT_HEAD* out_pEvent);

// Takes one bus event and hands it to its handler by order code.
void TBX_F_MPI_MON_CLT_PR_DoNxtpEventQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The handlers. A query answer with a non-zero result, a negative count or a length other
// than 32 + 36 n changes nothing; an interval above 9 s becomes the query interval.
void TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                const unsigned char* in_pData,
                                                                int in_iDataLen);
void TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_SRV_DEV_STATE_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                       const unsigned char* in_pData,
                                                                       int in_iDataLen);
// Stores the servers in the configuration block and writes the configuration file.
void TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_EVENT_CONN_SRV_INFO_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                       const unsigned char* in_pData,
                                                                       int in_iDataLen);

// Every device parameter item of connect mode 2 with the cloud id takes the state, and a
// state event goes out for its device id. The number of items changed.
int TBX_F_MPI_MON_DevParamList_SetDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sSrid,
                                           int32_t in_iState);
// Puts a state event for the device on the state-event queue without waiting; 1/0.
int TBX_F_MPI_MON_MNLD_SendDevStateEvent(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                         int32_t in_iState);
// Takes one state event; kind 1 sets the online flag of the device's nodes.
void TBX_F_MPI_MON_CLT_PR_DoStateEventQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
void TBX_F_MPI_MON_CLT_PR_DoStateEventData_DEV_STATE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                     const unsigned char* in_pData, int in_iDataLen);

// Sends the device-state query: every distinct cloud id of the connect mode 2 items once,
// at most 10000 to a query. 1 when there was something to ask, 0 when there was not (or
// no memory).
int TBX_F_MPI_MON_DevParamList_SendQueryDevStateMsgData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// Offline mode: the same for the offline lists. SetDevState stores the state and its time
// in every local device of connect mode 2 with the cloud id, unless it already has that
// state with a time, and sends a state event for each changed one (the number changed).
// SendQueryDevStateMsgData asks the distinct cloud ids of those devices (1 when there was
// something to ask).
int TBX_F_MPI_MON_MNLD_SetDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sSrid,
                                   int32_t in_iState);
int TBX_F_MPI_MON_MNLD_SendQueryDevStateMsgData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// Queues a check for every direct device (connect mode 0 with address and port) whose last
// check lies the check interval back.
void TBX_F_MPI_MON_CLT_PR_DevParamList_DoDevStateCheckWork(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Takes one check result and applies it when it is 132 bytes long.
void TBX_F_MPI_MON_CLT_PR_DoDevStateCheckResultQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Every direct item with the address and port takes the state, and so do the nodes of its
// device. The number of items changed.
int TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevStateByDevAddr(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                              const char* in_sDevIpaddr,
                                                              uint16_t in_usDevPort, int32_t in_iState);
// Puts a check request on the check thread's queue without waiting; 1/0.
int TBX_F_MPI_MON_CLT_AddDevStateCheckDataToQueue(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                  const char* in_sDevIpaddr, uint16_t in_usDevPort);
