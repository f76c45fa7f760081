// Requests of the client interface that read and change the user's device tree: rename
// and delete nodes, a device's state, PTZ names, map coordinates, the server's device id
// list, and the lists of cached nodes under a parent handed to the caller.
//
// Bodies (little-endian, texts zero-filled; offsets within the body):
//   0x30207 rename (40): login id; node id; char[32] name.
//   0x30209 device state (40): login id; char[32] device id; reply: state at 36.
//   0x3020B PTZ name (80): login id; char[32] device id; three ints; char[32] name.
//   0x3020E device id list (12): login id; selector; reply: count at 8, then count
//           entries of 36 bytes {number; char[32] device id} from 12.
//   0x30212 set coordinates (44): login id; char[32] device id; longitude; latitude.
//   0x30213 delete coordinates (36): login id; char[32] device id.
//   0x30232 delete a node and its subtree (8): login id; node id.
//
// A reply shorter than the fields read fails with last error 1 "iRespDataLen error" and
// writes nothing to the caller.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME 0x30207u
#define TBX_D_MPI_MON_FUNC_QUERY_DEV_STATE 0x30209u
#define TBX_D_MPI_MON_FUNC_SET_PTZ_NAME 0x3020Bu
#define TBX_D_MPI_MON_FUNC_QUERY_DEVLIST 0x3020Eu
#define TBX_D_MPI_MON_FUNC_SET_DEV_COOR 0x30212u
#define TBX_D_MPI_MON_FUNC_DEL_DEV_COOR 0x30213u
#define TBX_D_MPI_MON_FUNC_MPR_DEL_DEV_NODE 0x30232u

#define TBX_D_MPI_MON_DEV_ID_ENTRY_SIZE 36

// One entry of the server's device id list.
typedef struct _TBX_S_MPI_MON_DEV_ID_ENTRY {
    uint32_t dwNum;
    char sDevId[32];
} _TBX_S_MPI_MON_DEV_ID_ENTRY;

// Deletes the node and, on success, it and every node below it from the cached tree. 1/0.
int TBX_F_MPI_MON_CLT_KPS_DeleteCommonDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwNodeId);
// A node not in the cached tree: 1 without a request; else KPS_DeleteCommonDev.
int TBX_F_MPI_MON_CLT_DelDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                 const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
// A name of 1-31 characters; on success the cached node takes it. 1/0.
int TBX_F_MPI_MON_CLT_ModifyNodeName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const uint32_t* in_pNodeId,
                                     const char* in_pNodeName);
int TBX_F_MPI_MON_CLT_QueryDevState(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                    const _TBX_S_MPI_MON_DEV_NODE* in_pNode, int32_t* out_piState);
int TBX_F_MPI_MON_CLT_SetPtzName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                 int32_t in_iFirst, int32_t in_iSecond, int32_t in_iThird,
                                 const char* in_sName);
int TBX_F_MPI_MON_CLT_Coordinate_SetDevCoor(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                            int32_t in_iLongitude, int32_t in_iLatitude);
int TBX_F_MPI_MON_CLT_Coordinate_DelDevCoor(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId);
// The server's device id list: count 0 and no array for a count of 0 or less; else an
// array of count entries (free it with ReleaseDevListBuf). 1/0.
int TBX_F_MPI_MON_CLT_QueryDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iSelector,
                                   int* out_piCount, _TBX_S_MPI_MON_DEV_ID_ENTRY** out_ppList);
void TBX_F_MPI_MON_CLT_ReleaseDevListBuf(_TBX_S_MPI_MON_DEV_ID_ENTRY* in_pList);
// The reply of 0x3020E: 1 with the count and array (none for a count of 0 or less), 0 when
// the entries do not fit in the reply (nothing allocated), -1 when allocation fails.
int TBX_F_MPI_MON_CLT_PR_ReadDevIdList(const unsigned char* in_pData, int in_iLen, int* out_piCount,
                                       _TBX_S_MPI_MON_DEV_ID_ENTRY** out_ppList);

// A list of copies of the cached nodes under the parent (loading the tree from the server
// first when it is not there yet), positioned at the first; null on failure.
void* TBX_F_MPI_MON_CLT_DevList_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwParentNodeId);
void TBX_F_MPI_MON_CLT_DevList_Release(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, void* in_hList);
void TBX_F_MPI_MON_CLT_DevList_MoveFirst(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, void* in_hList);
// The next node, or null at the end.
_TBX_S_MPI_MON_DEV_NODE* TBX_F_MPI_MON_CLT_DevList_GetNextDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                                  void* in_hList);
