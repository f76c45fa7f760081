// Adding and changing nodes with every field given: directories and renames with the long
// (127-character) names, and the vendors a device can be added for.
//
// Bodies (little-endian, texts zero-filled; offsets within the body):
//   0x30230 add directory (140): login id; parent node id; char[128] name; reply: node id
//           at 136.
//   0x30236 rename (136): login id; node id; char[128] name.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_MPR_ADD_DIR_NODE 0x30230u
#define TBX_D_MPI_MON_FUNC_MPR_MODIFY_NODE_NAME 0x30236u
#define TBX_D_MPI_MON_PRO_VENDOR_COUNT 8

typedef struct _TBX_S_MPI_MON_PRO_VENDOR {
    uint32_t dwVendorId;
    char sName[32];
} _TBX_S_MPI_MON_PRO_VENDOR;

// The 8 vendors in their fixed order; 1 (0 for a null output).
int TBX_F_MPI_MON_CLT_GetProVendorList(int* out_piCount, _TBX_S_MPI_MON_PRO_VENDOR* out_pList);
// A directory under the parent: the out node (reply node id, parent, type 0, name) goes
// into the cached tree. A name must have 1-127 characters. 1/0.
int TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         uint32_t in_dwParentNodeId, const char* in_pNodeName,
                                         _TBX_S_MPI_MON_DEV_NODE* out_pDevNode);
// Renames a node (id not 0, name 1-127 characters); on success the cached node too. 1/0.
int TBX_F_MPI_MON_CLT_KPS_ModifyNodeName(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwNodeId,
                                         const char* in_pNodeName);
// The reply node id of 0x30230; 0 for a reply shorter than 140 bytes.
int TBX_F_MPI_MON_CLT_PR_ReadAddDirReply(const unsigned char* in_pData, int in_iLen, uint32_t* out_pdwNodeId);
