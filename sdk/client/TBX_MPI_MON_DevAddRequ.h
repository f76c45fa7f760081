// Adding and changing nodes with every field given: directories and renames with the long
// (127-character) names, devices with their cameras and cameras alone, changes of a
// device's connection data (the cached connection strings rebuilt after the server took
// them), the entry points per connect mode, and the vendors a device can be added for.
//
// Bodies (little-endian, texts zero-filled; offsets within the body):
//   0x30230 add directory (140): login id; parent node id; char[128] name; reply: node id
//           at 136.
//   0x30236 rename (136): login id; node id; char[128] name.
//   0x30231 add device (380) / 0x30234 add camera (412): login id; parent node id;
//           char[128] name at 8; connect mode at 136; vendor id; char[32] cloud id at 144
//           (modes 2, 3); char[128] address at 176 and port at 304 (modes 0, 1); user
//           char[32] at 308; password char[32] at 340; channel count (device) or number
//           (camera) u16 at 372; stream u16 at 374; reply: node count (device) or camera
//           node id at 376, then 40-byte entries {node id; parent; char[32] device id}
//           (device) or char[32] device id (camera) at 380.
//   0x30235 modify connection (244): login id; node id; char[32] cloud id; char[128]
//           address; port u16; 0 u16; user char[32]; password char[32]; channel u16
//           (0xFFFF keeps it); stream u16; set-stream flag.
//   0x30233 modify P2P (144): login id; node id; char[32] device id; char[32] cloud id;
//           user char[32]; password char[32]; set-stream flag; stream.
//
// Text rules: a cloud id, user name or password has fewer than 32 characters and no ','
// (the pair separator of connection strings); a name fewer than 128; an address fewer
// than 128 and no ','. Device passwords travel as the server expects them and never reach
// a log line.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_MPR_ADD_DIR_NODE MONA_MPR_ADD_DIR_NODE
#define TBX_D_MPI_MON_FUNC_MPR_MODIFY_NODE_NAME MONA_MPR_MODIFY_NODE_NAME
#define TBX_D_MPI_MON_FUNC_MPR_ADD_DEV_NODE MONA_MPR_ADD_DEV_NODE
#define TBX_D_MPI_MON_FUNC_MPR_MODIFY_P2P_DEV_PARAM MONA_MPR_MODIFY_P2P_DEV_PARAM
#define TBX_D_MPI_MON_FUNC_MPR_ADD_CAMERA_NODE MONA_MPR_ADD_CAMERA_NODE
#define TBX_D_MPI_MON_FUNC_MPR_MODIFY_DEV_CONN_PARAM MONA_MPR_MODIFY_DEV_CONN_PARAM
#define TBX_D_MPI_MON_ADD_DEV_BODY_SIZE 380
#define TBX_D_MPI_MON_ADD_CAMERA_BODY_SIZE 412
#define TBX_D_MPI_MON_ADD_DEV_ENTRY_SIZE 40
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

// One node of the add-device reply.
typedef struct _TBX_S_MPI_MON_ADD_DEV_ENTRY {
    uint32_t dwNodeId;
    uint32_t dwParentNodeId;
    char sDevId[32];
} _TBX_S_MPI_MON_ADD_DEV_ENTRY;

// The entries of a 0x30231 reply: min(reply count, in_iMaxEntries, entries the reply
// holds) are written and counted in out_piCount (a count of 0 or less gives none). 0 for
// a reply shorter than 380 bytes (nothing written).
int TBX_F_MPI_MON_CLT_PR_ReadAddDevReply(const unsigned char* in_pData, int in_iLen, int in_iMaxEntries,
                                         _TBX_S_MPI_MON_ADD_DEV_ENTRY* out_pEntries, int* out_piCount);
// The camera node id and device id (32 bytes) of a 0x30234 reply; 0 for a reply shorter
// than 412 bytes.
int TBX_F_MPI_MON_CLT_PR_ReadAddCameraReply(const unsigned char* in_pData, int in_iLen,
                                            uint32_t* out_pdwNodeId, char* out_sDevId);

// A device and its cameras: the nodes go to the caller's array (in_iNodeArraySize bytes,
// room for channel count + 1 nodes needed), the cached tree and the cached parameter list;
// out count is the number of nodes written. 1/0.
int TBX_F_MPI_MON_CLT_KPS_AddCommonDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwParentNodeId,
                                       int32_t in_iConnMode, uint32_t in_dwVendorId, const char* in_pName,
                                       const char* in_pDevSrid, const char* in_pDevAddr,
                                       uint16_t in_usDevPort, const char* in_pUserName,
                                       const char* in_pUserPwd, int32_t in_iStreamNo,
                                       int32_t in_iChannelCount, int32_t in_iNodeArraySize,
                                       _TBX_S_MPI_MON_DEV_NODE* out_pNodes, int* out_piNodeCount);
// One camera (node type 2) of the channel number. 1/0.
int TBX_F_MPI_MON_CLT_KPS_AddCommonCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          uint32_t in_dwParentNodeId, int32_t in_iConnMode,
                                          uint32_t in_dwVendorId, const char* in_pName,
                                          const char* in_pDevSrid, const char* in_pDevAddr,
                                          uint16_t in_usDevPort, const char* in_pUserName,
                                          const char* in_pUserPwd, int32_t in_iStreamNo,
                                          int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode);
// New connection data for a cached device node; the fields checked and sent follow the
// connect mode cached for it. Channel -1 keeps each node's channel (a DVR's own channel
// is always kept); the stream changes only with the set-stream flag. 1/0.
int TBX_F_MPI_MON_CLT_KPS_ModifyCommonDevAndCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                   uint32_t in_dwNodeId, const char* in_pDevSrid,
                                                   const char* in_pDevAddr, uint16_t in_usDevPort,
                                                   const char* in_pUserName, const char* in_pUserPwd,
                                                   int32_t in_iChannelNo, int32_t in_iStreamNo,
                                                   int32_t in_iSetStream);
int TBX_F_MPI_MON_CLT_KPS_ModifyP2pDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                uint32_t in_dwNodeId, const char* in_pDevId,
                                                const char* in_pDevSrid, const char* in_pUserName,
                                                const char* in_pUserPwd, int32_t in_iSetStream,
                                                int32_t in_iStreamNo);

// Entry points per connect mode (a parent or node id pointer that is none means 0). The
// cloud-id ones take the vendor from the cloud id.
int TBX_F_MPI_MON_CLT_RAT_AddP2pCloudDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         const uint32_t* in_pParentNodeId, const char* in_pName,
                                         const char* in_pDevSrid, const char* in_pUserName,
                                         const char* in_pUserPwd, int32_t in_iStreamNo,
                                         int32_t in_iChannelCount, int32_t in_iNodeArraySize,
                                         _TBX_S_MPI_MON_DEV_NODE* out_pNodes, int* out_piNodeCount);
int TBX_F_MPI_MON_CLT_RAT_AddCloudStreamDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const uint32_t* in_pParentNodeId, const char* in_pName,
                                            const char* in_pDevSrid, const char* in_pUserName,
                                            const char* in_pUserPwd, int32_t in_iStreamNo,
                                            int32_t in_iChannelCount, int32_t in_iNodeArraySize,
                                            _TBX_S_MPI_MON_DEV_NODE* out_pNodes, int* out_piNodeCount);
int TBX_F_MPI_MON_CLT_RAT_AddP2pCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const uint32_t* in_pParentNodeId, const char* in_pName,
                                            const char* in_pDevSrid, const char* in_pUserName,
                                            const char* in_pUserPwd, int32_t in_iStreamNo,
                                            int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode);
int TBX_F_MPI_MON_CLT_RAT_AddCloudStreamCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                               const uint32_t* in_pParentNodeId, const char* in_pName,
                                               const char* in_pDevSrid, const char* in_pUserName,
                                               const char* in_pUserPwd, int32_t in_iStreamNo,
                                               int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode);
int TBX_F_MPI_MON_CLT_RAT_AddDirectDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                       const uint32_t* in_pParentNodeId, uint32_t in_dwVendorId,
                                       const char* in_pName, const char* in_pDevAddr, uint16_t in_usDevPort,
                                       const char* in_pUserName, const char* in_pUserPwd,
                                       int32_t in_iStreamNo, int32_t in_iChannelCount,
                                       int32_t in_iNodeArraySize, _TBX_S_MPI_MON_DEV_NODE* out_pNodes,
                                       int* out_piNodeCount);
int TBX_F_MPI_MON_CLT_RAT_AddDirectCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          const uint32_t* in_pParentNodeId, uint32_t in_dwVendorId,
                                          const char* in_pName, const char* in_pDevAddr,
                                          uint16_t in_usDevPort, const char* in_pUserName,
                                          const char* in_pUserPwd, int32_t in_iStreamNo,
                                          int32_t in_iChannelNo, _TBX_S_MPI_MON_DEV_NODE* out_pNode);
int TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                            const char* in_pUserName, const char* in_pUserPwd,
                                            int32_t in_iSetStream, int32_t in_iStreamNo);
int TBX_F_MPI_MON_CLT_RAT_ModifyCloudStreamDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                               const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                               const char* in_pUserName, const char* in_pUserPwd,
                                               int32_t in_iSetStream, int32_t in_iStreamNo);
int TBX_F_MPI_MON_CLT_RAT_ModifyP2pCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                               const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                               const char* in_pUserName, const char* in_pUserPwd,
                                               int32_t in_iChannelNo, int32_t in_iSetStream,
                                               int32_t in_iStreamNo);
int TBX_F_MPI_MON_CLT_RAT_ModifyCloudStreamCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                  const uint32_t* in_pNodeId, const char* in_pDevSrid,
                                                  const char* in_pUserName, const char* in_pUserPwd,
                                                  int32_t in_iChannelNo, int32_t in_iSetStream,
                                                  int32_t in_iStreamNo);
// in_iUnused is not read.
int TBX_F_MPI_MON_CLT_RAT_ModifyDirectDev(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          const uint32_t* in_pNodeId, int32_t in_iUnused,
                                          const char* in_pDevAddr, uint16_t in_usDevPort,
                                          const char* in_pUserName, const char* in_pUserPwd,
                                          int32_t in_iSetStream, int32_t in_iStreamNo);
int TBX_F_MPI_MON_CLT_RAT_ModifyDirectCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                             const uint32_t* in_pNodeId, int32_t in_iUnused,
                                             const char* in_pDevAddr, uint16_t in_usDevPort,
                                             const char* in_pUserName, const char* in_pUserPwd,
                                             int32_t in_iChannelNo, int32_t in_iSetStream,
                                             int32_t in_iStreamNo);
