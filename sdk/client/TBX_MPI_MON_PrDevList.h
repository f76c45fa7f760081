// The client record's device list (the user's device tree, what the host shows) and
// device parameter list (what cameras need to connect, with the state of the direct
// checks): how they are filled from login-style records, changed by pushes, state events
// and local edits, and cached per user in the local store; the cloud-id vendor rule and
// the custom vendor map.
//
// Functions whose names end in NoLock, and the parameter-list functions that say so,
// expect the caller to hold the list's mutex; the others take it. The two mutexes are
// never held together. Cache saves copy the list under its mutex and write after
// releasing it. "Online" below means the record is not in offline mode.
#pragma once

#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PushRequ.h"

#include <cstdint>

struct _TBX_S_MPI_MON_UDMK_DEV_RECORD;

// The pushed-message item: 32-bit signed type and 1024 data bytes, zero where unset.
#define TBX_D_MPI_MON_PUSH_MSG_SIZE 1028
// Update kinds of a type 4 item.
#define TBX_D_MPI_MON_PUSH_UPDATE_ADD 0
#define TBX_D_MPI_MON_PUSH_UPDATE_MODIFY 1
// Wait for room on the push queue.
#define TBX_D_MPI_MON_PUSH_PUT_WAIT_MS 100

// ---- Device list -------------------------------------------------------------------

void TBX_F_MPI_MON_CLT_PR_DevList_Uninit(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_DevList_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_DevList_Unlock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Online, a tree not yet marked changed is marked now (the login server saves it later).
void TBX_F_MPI_MON_CLT_PR_DevList_MarkTreeChanged(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Append a copy of the node; 1/0.
int TBX_F_MPI_MON_CLT_PR_DevList_NoLockAddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                               const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
int TBX_F_MPI_MON_CLT_PR_DevList_AddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                         const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
// Empties the list.
void TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Replaces the device list by the nodes of login-style records (online 1, recording 0, no
// permission bytes); 1, or 0 when a node could not be added (the list then holds those
// before it).
int TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                          const _TBX_S_MPI_MON_UDMK_DEV_RECORD* in_pRecords);
// Replaces the parameter list by the records of the devices (node type not 0); 1, or 0 at
// the first that cannot be added (a connect mode 0 or 2 string that does not parse).
int TBX_F_MPI_MON_PR_UDMK_SaveDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int in_iCount,
                                           const _TBX_S_MPI_MON_UDMK_DEV_RECORD* in_pRecords);
// The item of the node id, or null; caller holds the mutex.
_TBX_S_MPI_MON_DEV_LIST_ITEM*
TBX_F_MPI_MON_CLT_PR_DevList_QueryListItemByNodeId_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          uint32_t in_dwNodeId);
// Replaces the node with the same id or appends it, then saves the node cache; 1/0.
int TBX_F_MPI_MON_CLT_PR_DevList_AddUpdateDevNodeData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                      const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
// Removes one node (not its subtree); online the node cache is saved. 1 when it was there.
int TBX_F_MPI_MON_CLT_PR_DevList_DelNodeByNodeId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                 uint32_t in_dwNodeId);
// Removes the node and its whole subtree; online the node cache is saved. 0 when the list
// is empty or the node is missing.
int TBX_F_MPI_MON_CLT_PR_DevList_DeleteNodeAndSubNode_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           uint32_t in_dwNodeId);
// The steps of the subtree delete (caller holds the mutex): mark the node and every node
// below it (0 when the node is missing); unlink and free every marked node.
int TBX_F_MPI_MON_CLT_PR_DevList_RecurrenceSetDelFlag_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             uint32_t in_dwNodeId);
void TBX_F_MPI_MON_CLT_PR_DevList_RecurrenceDeleteNode_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Sets a node's name (127 characters) and saves the node cache; 1 when the node is there.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevName(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId,
                                               const char* in_sName);
// Appends a copy of every node whose parent is the id to the list (TBX_TOOLS_List.h; each
// block one _TBX_S_MPI_MON_DEV_NODE); 1, or 0 when an append fails.
int TBX_F_MPI_MON_CLT_PR_DevList_GetDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                            uint32_t in_dwParentNodeId, void* in_hList);
// Merges a V3 node list (in_iCount records of 180 bytes): every node is marked, each
// received node updates its namesake (unmarking it) or is appended online, and what stays
// marked goes. 1, or 0 when a node could not be added (the list is then left as merged so
// far, the marks cleared).
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevListByDownDataV3(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           const unsigned char* in_pData, int in_iCount);
// One received V3 node into the list (caller holds the mutex); 1/0.
int TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevNodeData_NoLock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          const _TBX_S_MPI_MON_DEV_NODE* in_pNode);
// The 180-byte V3 node record on the wire, _TBX_S_SMP_COM_BODY_MONA_DEV_NODE_V3, read and
// written field by field (lists step 180 bytes; the first 164 are read, and a push carries
// only those): 1 with the node (online 0, the caller decides), 0 for fewer than 164 bytes.
// The writer writes all 180.
#define TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE 180
#define TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_READ_SIZE 164
int TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Read(const unsigned char* in_pBuf, int in_iLen,
                                             _TBX_S_MPI_MON_DEV_NODE* out_pNode);
int TBX_F_SMP_COM_BODY_MONA_DEV_NODE_V3_Write(const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
                                              unsigned char* out_pBuf, int in_iLen);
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
// The item of the device, or null; caller holds the mutex.
_TBX_S_MPI_MON_DEV_PARAM_ITEM*
TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevParamNodeByDevId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           const char* in_sDevId);
// Connect mode and connection string (256 bytes) of the device; 1/0.
int TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParamByDevId_Lock(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                    const char* in_sDevId,
                                                                    int32_t* out_piConnMode,
                                                                    char* out_sConnParam);
// The 316-byte record of the device (what the camera factory connects with); 1/0.
int TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          const char* in_sDevId,
                                                          _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* out_pParam);
// Replaces the record of the same device (its string parsed again for connect modes 0, 2
// and 3; a string that does not parse changes nothing and gives 0) or adds it. 1/0.
int TBX_F_MPI_MON_CLT_PR_DevParamList_UpdateDevParam_Lock(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam);
// Unlinks and frees the item of the device; caller holds the mutex. 1 when it was there.
int TBX_F_MPI_MON_CLT_PR_DevParamList_DelDevParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                  const char* in_sDevId);
// Replaces the device's connection string (255 characters) and its parsed fields; with
// in_iSave the parameter cache is saved when the device was found. 1 when found.
int TBX_F_MPI_MON_CLT_PR_ModifyLocalDevData_ModifyConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                            const char* in_sDevId, const char* in_sConnParam,
                                                            int in_iSave);
// Rewrites the connection strings of a node's device and, for a DVR, of its cameras with
// the given cloud id, address, port, user and password (field 5 given only for a non-DVR
// node and a value of 0 or more; field 7 given when in_dwUseField7 is set), keeping each
// string's vendor field; the parameter cache is saved at the end. 1 when the node exists
// and is no directory and every rewrite worked.
int TBX_F_MPI_MON_CLT_PR_DevList_ModifyNodeAndSubNodeConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               uint32_t in_dwNodeId, const char* in_sSrid,
                                                               const char* in_sAddr, uint16_t in_usPort,
                                                               const char* in_sUser, const char* in_sPwd,
                                                               int32_t in_iField5, uint32_t in_dwUseField7,
                                                               int32_t in_iField7);
int TBX_F_MPI_MON_CLT_PR_DevList_ModifySingleP2pDevNodeConnParam_Local(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const char* in_sSrid,
    const char* in_sAddr, uint16_t in_usPort, const char* in_sUser, const char* in_sPwd, int32_t in_iField5,
    uint32_t in_dwUseField7, int32_t in_iField7);

// ---- Per-user caches and the saved login ---------------------------------------------

// Write the node / parameter cache of the current user id; 1 when saved.
int TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevListToLocalFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_LocalData_SaveDevParamListToLocalFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// Replace the device list / parameter list by the current user's cache; 1 when read (a
// parameter record that cannot be added fails the parameter list's load).
int TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// The lists as new arrays (none when empty; free() them) with their counts; 1/0.
int TBX_F_MPI_MON_CLT_PR_LocalData_GetDevListToBuf(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   _TBX_S_MPI_MON_DEV_NODE** out_ppNodes, int* out_piCount);
int TBX_F_MPI_MON_CLT_PR_LocalData_GetDevParamListToBuf(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                        int* out_piCount);
// Stores a last login in the configuration block (the password as its verifier) and
// writes the file; 1 when written.
int TBX_F_MPI_MON_CLT_PR_LocalData_SaveUserParam(
    _TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId, const char* in_sUserPwd,
    const char* in_sClientId, const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pPrInParam,
    const _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* in_pPrOutParam);
// The saved user's password changed: a new verifier is saved (and the password kept in
// memory for the monitor). Another user id changes nothing and gives 1.
int TBX_F_MPI_MON_CLT_PR_ModifyLocalUserPwd(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId,
                                            const char* in_sNewPwd);
// The saved user unregistered: the whole block after the record version is cleared and
// written. Another user id changes nothing and gives 1.
int TBX_F_MPI_MON_CLT_PR_UnregUserWriteFile(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sUserId);

// ---- Vendors -------------------------------------------------------------------------

#define TBX_D_MPI_MON_VENDOR_MAP_ENTRY_SIZE 104
// The vendor of a cloud id: 16 characters 2060; 12 beginning with "xm" 2060, with "dh"
// 2020; 10 or 12 beginning with "zn" 2190; else 1009. Always 1.
int TBX_F_MPI_MON_CLT_PR_ParserVendorIdBySrid(const char* in_sSrid, uint32_t* out_pdwVendorId);
// The custom vendor map: the first entry of the vendor replaces it by its mapped id (when
// that is not 0) and gives 1; no map or no entry: 0, the id unchanged.
int TBX_F_MPI_MON_CLT_PR_TransVendorId(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t* io_pdwVendorId);
