// Node and device requests of the client record at the authentication server, the
// device-list downloads that refill the record's lists, and the readers of the typed list
// replies. Every request goes over the record's platform connection with its call timeout
// (60000 ms for the two downloads); a transport failure sets last error 6 with the
// operation's text, a server result its own last error.
//
// Bodies (little-endian, texts zero-filled; offsets within the body):
//   0x30201 add node (80): login id; node type; parent id; char[32] name; char[36] device
//           id; reply: the new node id at 76.
//   0x30204 add device (1072): login id; device type; vendor id; char[1024] connection
//           string; connect mode at 1036; reply: char[32] device id at 1040.
//   0x30205 delete device (36): login id; char[32] device id.
//   0x30203 node information (80): login id; node id; reply: 8 int, 12 uint, 16 char[32],
//           48 char[32].
//   0x38211 node data (116): as 0x30203, and 80 int, 84 char[32].
//   0x30301 device connection (1464): login id; char[32] device id; char[128] the current
//           authentication server; 16-bit its port; reply: 168 device type, 172 connect
//           mode, 176 vendor id, 180 char[1024] connection string, 1204 char[128] text,
//           1332 16-bit value, 1334 char[128] address with 1462 16-bit port.
//   0x30154 device list (8: login id, 0): reply {login id, count} as plain words, then
//           count typed device records (TBX_MPI_MON_PrLogin.h).
//   0x3820F V3 node list and 0x38302 parameter list (8: login id, 0): reply {word,
//           count}, then count records of 180 / 316 bytes.
//   0x38210 V4 node list (8): reply {word, count}, then count records of 76 bytes: node id,
//           parent id, node type, char[32] name at 12, char[32] device id at 44.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_ADD_NODE MONA_ADD_NODE
#define TBX_D_MPI_MON_FUNC_QUERY_NODE_INFO MONA_QUERY_NODE_INFO
#define TBX_D_MPI_MON_FUNC_ADD_DEV MONA_ADD_DEV
#define TBX_D_MPI_MON_FUNC_DEL_DEV MONA_DEL_DEV
#define TBX_D_MPI_MON_FUNC_GET_DEV_CONNECT_INFO MONA_GET_DEV_CONNECT_INFO
#define TBX_D_MPI_MON_FUNC_UDMK_GET_DEV_LIST_V1 MONA_UDMK_GET_DEV_LIST_V1
#define TBX_D_MPI_MON_FUNC_QUERY_DEV_LIST_V3 MONA_QUERY_DEV_LIST_V3
#define TBX_D_MPI_MON_FUNC_QUERY_DEV_LIST_V4 MONA_QUERY_DEV_LIST_V4
#define TBX_D_MPI_MON_FUNC_QUERY_NODE_DATA 0x38211u
#define TBX_D_MPI_MON_FUNC_QUERY_USER_DEV_PARAM_LIST MONA_QUERY_USER_DEV_PARAM_LIST

#define TBX_D_MPI_MON_DOWNLOAD_LIST_TIMEOUT_MS 60000
#define TBX_D_MPI_MON_DEV_NODE_V4_SIZE 76

// Adds a node: its new id, 0 on failure (a name of 32 characters or more: last error 12;
// not logged in: 124; a server result r: 7 "Add node fail, ret is r.").
uint32_t TBX_F_MPI_MON_CLT_AddNode(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iNodeType,
                                   uint32_t in_dwParentNodeId, const char* in_sNodeName,
                                   const char* in_sDevId);
// Adds a device: 1 with its device id (32 bytes), 0 on failure (server result: last error 7).
int TBX_F_MPI_MON_CLT_AddDev(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, int32_t in_iDevType,
                             uint32_t in_dwVendorId, int32_t in_iConnMode, const char* in_sConnParam,
                             char* out_sDevId);
// Deletes a device; 1/0 (server result: last error 7).
int TBX_F_MPI_MON_CLT_DelDev(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId);
// Node information: 1 with the reply's int, uint and two texts (32 bytes each), 0 on
// failure (server result: last error 7).
int TBX_F_MPI_MON_CLT_QueryNodeInfo(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId,
                                    int32_t* out_piValue1, uint32_t* out_pdwValue2, char* out_sText1,
                                    char* out_sText2);
// Node data: as QueryNodeInfo and a further int and text (32 bytes).
int TBX_F_MPI_MON_CLT_QueryNodeData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, uint32_t in_dwNodeId,
                                    int32_t* out_piValue1, uint32_t* out_pdwValue2, char* out_sText1,
                                    char* out_sText2, int32_t* out_piValue3, char* out_sText3);
// A device's connection data: connect mode, device type, vendor id, connection string
// (1024 bytes), text (128 bytes), a 16-bit value, and an address (128 bytes) with its port
// only when both are set (else empty and 0). 1/0 (server results by their texts).
int TBX_F_MPI_MON_CLT_QueryDevConnParam(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient, const char* in_sDevId,
                                        int32_t* out_piConnMode, int32_t* out_piDevType,
                                        uint32_t* out_pdwVendorId, char* out_sConnParam, char* out_sText,
                                        uint16_t* out_pusValue, char* out_sAddr, uint16_t* out_pusPort);
// 0x30154: both lists replaced from the reply's records, the device list marked ready,
// both caches saved. 1, or 0 with last error 1 and the device list emptied.
int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// 0x3820F then 0x38302: the device list merged from the V3 nodes and the parameter list
// replaced, the device list marked ready; online both caches saved. 1/0 (a failed 0x3820F
// leaves the device list empty).
int TBX_F_MPI_MON_CLT_PR_DownloadUserDevList(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V3(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_USER_DEV_PARAM_LIST(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
// 0x38210: the device list replaced by its nodes (kind 0, vendor 0, online 1). 1/0.
int TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V4(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);

// The readers of the fixed-record list replies: {word, count} and count records of
// in_iRecSize bytes. 1 with the count and the records' start when the reply holds exactly
// them; 0 otherwise.
int TBX_F_MPI_MON_PR_ReadFixedList(const unsigned char* in_pData, int in_iLen, int in_iRecSize,
                                   int* out_piCount, const unsigned char** out_ppRecords);
// The 0x30154 reply: 1 with the login id, the count and the typed records after the first
// 8 bytes (a new array, none for 0; free with TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords).
struct _TBX_S_MPI_MON_UDMK_DEV_RECORD;
int TBX_F_MPI_MON_PR_ReadDevListV1(const unsigned char* in_pData, int in_iLen, uint32_t* out_pdwLoginId,
                                   int* out_piCount, _TBX_S_MPI_MON_UDMK_DEV_RECORD** out_ppRecords);

// ---- Typed list replies of other requests -------------------------------------------

typedef struct _TBX_S_MPI_MON_ANNO_MSG {
    char sMsgId[32];
    char sMsgTime[20];
    char sMsgTitle[128];
    char sMsgContent[1024];
} _TBX_S_MPI_MON_ANNO_MSG;

typedef struct _TBX_S_MPI_MON_KDG_RECIPES {
    int32_t iWeek;
    char sRtName[12];
    char sMenuName[64];
    char sBigPicUrl[128];
    char sSmallPicUrl[128];
    char sMenuText[128];
} _TBX_S_MPI_MON_KDG_RECIPES;

typedef struct _TBX_S_MPI_MON_KDG_CURRICULUM {
    int32_t iWeek;
    char sCtName[12];
    char sCurriName[128];
    char sCurriContent[512];
} _TBX_S_MPI_MON_KDG_CURRICULUM;

// Each reads in_iCount records of typed items from the data into a new array (none for 0;
// free() it); a count the data cannot hold is refused before anything is allocated. 1, or
// 0 with the failing item logged.
int TBX_F_MPI_MON_PR_ParserAnnoRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                        _TBX_S_MPI_MON_ANNO_MSG** out_ppRecords);
int TBX_F_MPI_MON_PR_KDG_ParserRecipesRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                               _TBX_S_MPI_MON_KDG_RECIPES** out_ppRecords);
int TBX_F_MPI_MON_PR_KDG_ParserCurriculumRespBody(const unsigned char* in_pData, int in_iLen, int in_iCount,
                                                  _TBX_S_MPI_MON_KDG_CURRICULUM** out_ppRecords);
