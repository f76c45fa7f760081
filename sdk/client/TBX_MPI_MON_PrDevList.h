// The client record's device list (the user's device tree, what the host shows) and
// device parameter list (what cameras need to connect, with the state of the direct
// checks), as far as the device-state paths use them, and the device-state push to the
// host.
//
// Functions whose names end in NoLock, and the parameter-list functions that say so,
// expect the caller to hold the list's mutex; the others take it. The two mutexes are
// never held together.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

// The pushed-message item: 32-bit signed type and 1024 data bytes, zero where unset.
#define TBX_D_MPI_MON_PUSH_MSG_SIZE 1028
#define TBX_D_MPI_MON_PUSH_MSG_DATA_SIZE 1024
#define TBX_D_MPI_MON_PUSH_MSG_TYPE_UPDATE_NODE 4
// Update kinds of a type 4 item.
#define TBX_D_MPI_MON_PUSH_UPDATE_ADD 0
#define TBX_D_MPI_MON_PUSH_UPDATE_MODIFY 1
// Wait for room on the push queue.
#define TBX_D_MPI_MON_PUSH_PUT_WAIT_MS 100

// ---- Device list -------------------------------------------------------------------

void TBX_F_MPI_MON_CLT_PR_DevList_Uninit(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_DevList_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_DevList_Unlock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Append a copy of the node; 1/0.
int TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                               const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
int TBX_F_MPI_MON_CLT_PR_DevList_AddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                         const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
// Empties the list.
void TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Copies the node with the id; 1, or 0 when there is none.
int TBX_F_MPI_MON_CLT_PR_DevList_QueryDevNodeDataByNodeId_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               uint32_t in_dwNodeId,
                                                               _TBX_S_MPI_MON_DEV_NODE* out_pNode);
// Every node of type 1, 2 or 3 with the device id whose online flag differs from the state
// takes it, and each such change is pushed to the host (type 4, update kind 1); the time of
// the first change not saved yet is noted. The number of nodes changed.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                                int32_t in_iState);
// Queues a type 4 item with update kind 1 and the node, waiting up to 100 ms for room; 1/0.
int TBX_F_MPI_MON_CLT_PR_SendDevStatePush(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                          const _TBX_S_MPI_MON_DEV_NODE* in_pNode);

// ---- Device parameter list ---------------------------------------------------------

void TBX_F_MPI_MON_CLT_PR_UserDevList_UninitList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Appends an item for the record, parsing its connection string for connect modes 0 and 2
// (a string that does not parse adds nothing). Caller holds the mutex. The item or null.
_TBX_S_MPI_MON_DEV_PARAM_ITEM*
TBX_F_MPI_MON_CLT_PR_DevParamList_AddDevParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam);
// Empties the list; caller holds the mutex.
void TBX_F_MPI_MON_CLT_PR_DevParamList_ReleaseDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Replaces the list by the records, stopping at the first that cannot be added; 1 when
// all were added.
int TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                                    const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams);
// Copies the item of the device (its link cleared); 1, or 0 when there is none.
int TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             const char* in_sDevId,
                                                             _TBX_S_MPI_MON_DEV_PARAM_ITEM* out_pItem);
