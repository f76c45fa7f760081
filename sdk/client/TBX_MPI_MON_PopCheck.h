// Local checks of the logged-in user's rights, globally and on one device node.
#pragma once

#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_DataType.h"

#include <cstdint>

// Rights above this are never held; a node byte of 100 + right withholds the right there.
#define TBX_D_MPI_MON_POP_RIGHT_MAX 100

// 1 when the user holds the right (all permissions, or among the login's permission bytes).
int TBX_F_MPI_MON_CLT_CheckGlobalPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iRight);
// 1 when the user holds the right on the node: not withheld by the node, and all
// permissions, among the user's permission bytes or among the node's.
int TBX_F_MPI_MON_CLT_CheckDevPop(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                  const _TBX_S_MPI_MON_DEV_NODE* in_pNode, int32_t in_iRight);
