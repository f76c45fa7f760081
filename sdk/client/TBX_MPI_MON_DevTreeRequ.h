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

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_MODIFY_NODE_NAME MONA_MODIFY_NODE_NAME
#define TBX_D_MPI_MON_FUNC_QUERY_DEV_STATE MONA_QUERY_DEV_STATE
#define TBX_D_MPI_MON_FUNC_SET_PTZ_NAME MONA_SET_PTZ_NAME
#define TBX_D_MPI_MON_FUNC_QUERY_DEVLIST MONA_QUERY_DEVLIST
#define TBX_D_MPI_MON_FUNC_SET_DEV_COOR 0x30212u
#define TBX_D_MPI_MON_FUNC_DEL_DEV_COOR 0x30213u
#define TBX_D_MPI_MON_FUNC_MPR_DEL_DEV_NODE MONA_MPR_DEL_DEV_NODE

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

// ---- Device information and connection strings -------------------------------------------
//   0x30206 modify connection string (1060): login id; char[32] device id; char[1024]
//           string.
//   0x30208 device information (1612): login id; char[32] device id; device type;
//           connect mode at 40; vendor id; char[1024] string at 48; char[512] text at
//           1072; four ints at 1584; three ints at 1600.
//   0x3020D device id by connection string (1060): login id; char[1024] string; reply:
//           char[32] device id at 1028.
#define TBX_D_MPI_MON_FUNC_MODIFY_CONN_PARAM MONA_MODIFY_CONN_PARAM
#define TBX_D_MPI_MON_FUNC_QUERY_DEV_INFO MONA_QUERY_DEV_INFO
#define TBX_D_MPI_MON_FUNC_QUERY_DEVID_BY_CONNPARAM MONA_QUERY_DEVID_BY_CONNPARAM
#define TBX_D_MPI_MON_DEV_INFO_BODY_SIZE 1612
#define TBX_D_MPI_MON_CONN_PARAM_BODY_SIZE 1060
// The cached device record holds this many bytes of a connection string (with its NUL).
#define TBX_D_MPI_MON_CACHED_CONN_PARAM_SIZE 256

typedef struct _TBX_S_MPI_MON_DEV_INFO {
    char sDevId[32];
    int32_t iConnMode;
    uint32_t dwVendorId;
    char sConnParam[1024];
    char sText[512];
    int32_t iIfPtz;
    int32_t iIfLongLat;
    int32_t iLongitude;
    int32_t iLatitude;
    int32_t iDevState;
    int32_t iValue1;
    int32_t iValue2;
} _TBX_S_MPI_MON_DEV_INFO;

// A string of 1-255 characters (the cached record keeps no more, and a cut string loses
// its last pairs); on success the cached record of the node's device takes it. 1/0.
int TBX_F_MPI_MON_CLT_ModifyDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const char* in_pConnParam);
// The server's record of the device into the information from the connect mode on (the
// device id is not written). 1/0.
int TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                        _TBX_S_MPI_MON_DEV_INFO* out_pInfo);
// From the cached parameter record without a request when the device is known; else from
// the server. 1/0.
int TBX_F_MPI_MON_CLT_QueryDevNodeInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                       const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
                                       _TBX_S_MPI_MON_DEV_INFO* out_pInfo);
// The device id (32 bytes) the server keeps for the connection string. 1/0.
int TBX_F_MPI_MON_CLT_QueryDevIdByConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                            const char* in_pConnParam, char* out_sDevId);
// The reply of 0x30208 into the information; 0 for a reply shorter than its fields
// (nothing written).
int TBX_F_MPI_MON_CLT_PR_ReadDevInfo(const unsigned char* in_pData, int in_iLen,
                                     _TBX_S_MPI_MON_DEV_INFO* out_pInfo);

// Camera edits: a new connection string for the node's device, built from its present one
// (QueryDevNodeInfo) with the values given, and sent with ModifyDevConnParam. The node must
// be a camera (type 2) with in_iIfCamera, else a DVR (type 1): last error 1 "结点类型不是摄像机."
// or "结点类型不是设备."; its device's connect mode 2 (P2P cloud), 0 (direct) or 3 (cloud
// stream) as the edit says, else last error 1 "连接模式错误.". A text missing or holding a ','
// is refused first with last error 12 ("SRID错误.", "设备地址错误.", "用户名错误.", "密码错误.").
// The channel and stream number come from the arguments when their flags are set (the
// cloud-stream edit takes the channel only for a camera), else from the present string.
// 1 when the server took the new string.
int TBX_F_MPI_MON_CLT_PR_ModifyP2pCloudCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iIfCamera,
                                              const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
                                              const char* in_pDevSrid, const char* in_pUserName,
                                              const char* in_pUserPwd, int32_t in_iIfSetChNo,
                                              int32_t in_iChNo, int32_t in_iIfSetStreamNo,
                                              int32_t in_iStreamNo);
int TBX_F_MPI_MON_CLT_PR_ModifyDirectCamera(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iIfCamera,
                                            const _TBX_S_MPI_MON_DEV_NODE* in_pNode, const char* in_pDevAddr,
                                            uint16_t in_usDevPort, const char* in_pUserName,
                                            const char* in_pUserPwd, int32_t in_iIfSetChNo, int32_t in_iChNo,
                                            int32_t in_iIfSetStreamNo, int32_t in_iStreamNo);
int TBX_F_MPI_MON_CLT_PR_ModifyCloudStreamCamera(
    _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iIfCamera, const _TBX_S_MPI_MON_DEV_NODE* in_pNode,
    const char* in_pDevSrid, const char* in_pUserName, const char* in_pUserPwd, int32_t in_iIfSetChNo,
    int32_t in_iChNo, int32_t in_iIfSetStreamNo, int32_t in_iStreamNo);

// ---- Adding a node ----------------------------------------------------------------------

// A directory (type 0) or a device node: the device is added first (0x30204; a DVR, type 1,
// as device type 0, others as 1), then the node (0x30201). A failed node add removes the
// device just added (0x30205). On success the out node (node id, parent, type, name, device
// id, PTZ and online flags 1) goes into the cached tree and a device's parameter record
// into the cached parameter list. A name must have 1-31 characters and a device's
// connection string fewer than 256: others are refused (last error 12) before any request.
int TBX_F_MPI_MON_CLT_AddDevNodeEx(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iNodeType,
                                   uint32_t in_dwParentNodeId, const char* in_pNodeName, int32_t in_iConnMode,
                                   uint32_t in_dwVendorId, const char* in_pConnParam,
                                   _TBX_S_MPI_MON_DEV_NODE* out_pDevNode);
// The same with the parent id read through the pointer (none: 0).
int TBX_F_MPI_MON_CLT_AddDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int32_t in_iNodeType,
                                 const uint32_t* in_pParentNodeId, const char* in_pNodeName,
                                 int32_t in_iConnMode, uint32_t in_dwVendorId, const char* in_pConnParam,
                                 _TBX_S_MPI_MON_DEV_NODE* out_pDevNode);

// ---- PTZ name lists and the cached connection parameters --------------------------------
//   0x3020C PTZ names (40): login id; char[32] device id; reply: count at 36, then count
//           entries of 40 bytes {first; second; char[32] name} from 40.
#define TBX_D_MPI_MON_FUNC_QUERY_PTZ_NAME_LIST MONA_QUERY_PTZ_NAME_LIST
#define TBX_D_MPI_MON_PTZ_NAME_ENTRY_SIZE 40

typedef struct _TBX_S_MPI_MON_PTZ_NAME_ENTRY {
    uint32_t dwFirst;
    uint32_t dwSecond;
    char sName[32];
} _TBX_S_MPI_MON_PTZ_NAME_ENTRY;

// A list of the device's PTZ names, positioned at the first; null on failure.
void* TBX_F_MPI_MON_CLT_PtzNameList_Query(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId);
void TBX_F_MPI_MON_CLT_PtzNameList_Release(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, void* in_hList);
void TBX_F_MPI_MON_CLT_PtzNameList_MoveFirst(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, void* in_hList);
_TBX_S_MPI_MON_PTZ_NAME_ENTRY*
TBX_F_MPI_MON_CLT_PtzNameList_GetNextDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, void* in_hList);
// The reply of 0x3020C into the list: 1, 0 when the entries do not fit in the reply, -1
// when an entry cannot be added.
int TBX_F_MPI_MON_CLT_PR_ReadPtzNameList(const unsigned char* in_pData, int in_iLen, void* in_hList);

// The connection parameters of a cached device (last error 6 "Dev id error." when it is
// not cached, "iConnMode error." for another connect mode, "Parser connect param fail."
// for a string that does not parse). P2P: connect mode 2 or 3; direct: 0. Outputs: device
// id 32, address 128, user and password 64 bytes.
int TBX_F_MPI_MON_CLT_QueryP2pCloudDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                const char* in_sDevId, uint32_t* out_pdwVendorId,
                                                char* out_sDevId, char* out_sUserName, char* out_sUserPwd,
                                                int32_t* out_piChNo, int32_t* out_piStreamNo);
int TBX_F_MPI_MON_CLT_QueryDirectDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                              const char* in_sDevId, uint32_t* out_pdwVendorId,
                                              char* out_sDevIp, uint16_t* out_pusDevPort, char* out_sUserName,
                                              char* out_sUserPwd, int32_t* out_piChNo,
                                              int32_t* out_piStreamNo);

// ---- Vendor connection-parameter table ---------------------------------------------------
//   0x30210 (4: 0): reply vendor count, then per vendor 76 bytes {vendor id; char[64] name;
//           vendor number; parameter count} and that many 160-byte parameter definitions.
#define TBX_D_MPI_MON_FUNC_QUERY_VENDOR_CONN_PARAM_TABLE 0x30210u
#define TBX_D_MPI_MON_VENDOR_HEAD_SIZE 76
#define TBX_D_MPI_MON_VENDOR_PARAM_DEF_SIZE 160

typedef struct _TBX_S_MPI_MON_VENDOR_PARAM_DEF {
    uint32_t dwParamId;
    char sName[32];
    char sName2[32];
    uint8_t ucRaw[16];
    char sText[64];
    uint32_t dwValue1;
    uint32_t dwValue2;
    uint32_t dwValue3;
} _TBX_S_MPI_MON_VENDOR_PARAM_DEF;

typedef struct _TBX_S_MPI_MON_VENDOR_CONN_PARAM {
    uint32_t dwVendorId;
    char sVendorName[64];
    uint32_t dwVendorNum;
    uint32_t dwParamCount;
    _TBX_S_MPI_MON_VENDOR_PARAM_DEF* pParams;
} _TBX_S_MPI_MON_VENDOR_CONN_PARAM;

// The vendors' table (free it with Vendor_ReleaseConnParamTable); a count of 0 or less
// gives no table and that count. Needs no login. 1/0.
int TBX_F_MPI_MON_CLT_Vendor_QueryConnParamTable(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                 _TBX_S_MPI_MON_VENDOR_CONN_PARAM** out_ppTable,
                                                 int* out_piCount);
void TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(_TBX_S_MPI_MON_VENDOR_CONN_PARAM* in_pTable,
                                                    int in_iCount);
// The reply of 0x30210: 1 with table and count, 0 when a vendor or its definitions do not
// fit in the reply, -1 when allocation fails; on 0 and -1 all that was built is freed.
int TBX_F_MPI_MON_CLT_PR_ReadVendorTable(const unsigned char* in_pData, int in_iLen,
                                         _TBX_S_MPI_MON_VENDOR_CONN_PARAM** out_ppTable, int* out_piCount);
