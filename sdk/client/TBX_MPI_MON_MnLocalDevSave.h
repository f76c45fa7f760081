// Local file store of the client core and the offline-mode lists.
//
// The core never touches the file system itself. Every read or write of one of its
// files is a file order: an 80-byte order head (plus the file image for a save) that
// the core puts on a process-wide order queue; the host takes it (GetOpFileOrder),
// performs it in a folder of its own choosing (DoOpFileOrder does that for it) and puts
// its answer on the process-wide answer queue (ReturnOpFileResp).
//
// Answers are matched to their orders by the order id, which the host must copy from
// the order into its answer: any number of threads may have orders in flight at once,
// each gets its own answer, and an answer that arrives after its order gave up is
// dropped instead of being taken by a later order. A save the host answers as failed
// fails.
//
// Files (names without a folder; the per-user names end in the user id):
//   - current image: 32-byte head {flag 0xFFAABBCC, data length, 16-bit checksum of the
//     data, 16-bit version, 32-bit record count, 16 zero bytes} and the data, every
//     byte XORed with TBX_D_MPI_MON_MNLD_FILE_MASK;
//   - v3 image (read only): 12-byte head {flag, length, checksum, 2 bytes}, masked alike;
//   - unversioned lists (read only): the records as they are, no head, no mask.
// The offline lists migrate from the v3 and unversioned files to the v4 files the first
// time they are loaded.
//
// The sources, one a topic, are listed in TBX_MPI_MON_MnLocalStore.h.
#pragma once

#include "TBX_MPI_MON_DataType.h"
#include "TBX_MPI_MON_FileOrder.h"

#include <cstdint>

// ---- File orders: the host's side is in TBX_MPI_MON_FileOrder.h ----------------------

// Creates the two queues when they are missing (1/0); frees them, after any call that
// is using them has returned.
int TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv();
void TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv();

// The store's side of the host's GetOpFileOrder and ReturnOpFileResp.
int TBX_F_MPI_MON_MNLD_DM_GetOpFileOrder(unsigned char** out_ppOrderBuf, int in_iWaitMs);
int TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp(const unsigned char* in_pRespBuf);
int TBX_F_MPI_MON_MNLD_DM_ReturnOpFileRespEx(const unsigned char* in_pRespBuf, int in_iRespLen);

// ---- Store images ------------------------------------------------------------------

#define TBX_D_MPI_MON_MNLD_FILE_FLAG 0xFFAABBCCu
#define TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE 32
#define TBX_D_MPI_MON_MNLD_OLD_FILE_HEAD_SIZE 12
// The one byte every byte of a stored image is XORed with.
#define TBX_D_MPI_MON_MNLD_FILE_MASK 0x6B

typedef struct _TBX_S_MPI_MON_MNLD_FILE_HEAD {
    uint32_t dwFlag;        // 0: TBX_D_MPI_MON_MNLD_FILE_FLAG
    uint32_t dwDataLen;     // 4
    uint16_t usCheckSum;    // 8: TBX_F_SYS_CheckSum of the data, 0 without data
    uint16_t usVer;         // 10
    int32_t iCount;         // 12
    uint8_t ucReserved[16]; // 16: zero
} _TBX_S_MPI_MON_MNLD_FILE_HEAD;

#define TBX_D_MPI_MON_MNLD_CFG_FILE_NAME "tbx_mpi_mon_v5_config.dat"
#define TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX "tbx_mpi_mon_v5_user_node"
#define TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX "tbx_mpi_mon_v5_dev_param"
#define TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME "tbx_mpi_mon_v4_local_dev_list.dat"
#define TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME "tbx_mpi_mon_v4_local_node_list.dat"
#define TBX_D_MPI_MON_MNLD_V3_DEV_FILE_NAME "tbx_mpi_mon_v3_local_dev_list.dat"
#define TBX_D_MPI_MON_MNLD_V3_NODE_FILE_NAME "tbx_mpi_mon_v3_local_node_list.dat"
#define TBX_D_MPI_MON_MNLD_V1_DEV_FILE_NAME "tbx_local_dev_list.dat"
#define TBX_D_MPI_MON_MNLD_V1_NODE_FILE_NAME "tbx_local_node_list.dat"

// Head versions: configuration and per-user caches; offline lists (current, older).
#define TBX_D_MPI_MON_MNLD_FILE_VER_V5 257
#define TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL 259
#define TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL_OLD 258

// Record sizes of the offline lists in their files.
#define TBX_D_MPI_MON_MNLD_DEV_REC_SIZE 360
#define TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V258 232
#define TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V3 232
#define TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V1 192
#define TBX_D_MPI_MON_MNLD_NODE_REC_SIZE 180
#define TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V258 80
#define TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V3 88
#define TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V1 88

// Reads one current-format file: 1 with the head and the unmasked data (length 0 for a
// file without data; the growable buffer holds the data otherwise), or 0.
int TBX_F_MPI_MON_MNLD_DM_ReadFileData(const char* in_sFileName, _TBX_S_MPI_MON_MNLD_FILE_HEAD* out_pHead,
                                       unsigned char** io_ppData, int* io_piCap, int* out_piLen);
// Writes one current-format file (no data or a negative length writes a head alone);
// 1 when the host answered that it saved the file.
int TBX_F_MPI_MON_MNLD_DM_WriteFileData(const char* in_sFileName, uint16_t in_usVer, int32_t in_iCount,
                                        const unsigned char* in_pData, int in_iLen);
// Reads a v3 image, or an unversioned file whose data are the file's bytes as they are.
int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData(const char* in_sFileName, unsigned char** io_ppData,
                                               int* io_piCap, int* out_piLen);
int TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData(const char* in_sFileName, unsigned char** io_ppData,
                                             int* io_piCap, int* out_piLen);
// Apply the mask byte in place; both return 1.
int TBX_F_MPI_MON_MNLD_DM_SaveFileDataEncrypt(unsigned char* io_pBuf, int in_iLen);
int TBX_F_MPI_MON_MNLD_DM_SaveFileDataDecryption(unsigned char* io_pBuf, int in_iLen);

// ---- Configuration file and per-user caches ----------------------------------------

// Reads the configuration file: 1 when it holds exactly one record of version 258. A
// record from an older writer that still holds a password in its password field has it
// replaced at once by the password's verifier, and the file is written again.
int TBX_F_MPI_MON_MNLD_DM_ReadConfigData(_TBX_S_MPI_MON_CLIENT_CFG_DATA* out_pCfg);
// Writes the configuration file (record version 258, head version 257). Refuses (0) a
// block whose password field holds anything but a verifier or nothing.
int TBX_F_MPI_MON_MNLD_DM_WriteConfigData(const _TBX_S_MPI_MON_CLIENT_CFG_DATA* in_pCfg);

// "<prefix>_<user id>.dat" into out_sName (in_iSize bytes): 1, or 0 when the user id is
// empty or the name would not pass TBX_F_MPI_MON_SFI_CheckFileName.
int TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(const char* in_sPrefix, const char* in_sUserId, char* out_sName,
                                           int in_iSize);
// The node cache and the device parameter cache of a user (head version 257, the count,
// the records in order). A read gives a new array (none for no records) and its count,
// the number of whole records in the data; free it with ReleaseUserCacheBuf.
int TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache(const char* in_sUserId, const _TBX_S_MPI_MON_DEV_NODE* in_pNodes,
                                             int in_iCount);
int TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache(const char* in_sUserId, _TBX_S_MPI_MON_DEV_NODE** out_ppNodes,
                                            int* out_piCount);
int TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache(const char* in_sUserId,
                                                 const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams,
                                                 int in_iCount);
int TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache(const char* in_sUserId,
                                                _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                int* out_piCount);
void TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(void* in_pBuf);
// The device parameter cache sealed: its records hold the devices' passwords, so the data are
// AES-256-GCM ciphertext under the key (TBX_F_MPI_MON_PWDV_MakeCacheKey of the user's
// login): 12-byte nonce, the records enciphered, 16-byte tag; head version
// TBX_D_MPI_MON_MNLD_FILE_VER_SEALED, the count of records. The sealed read also takes a
// cache written unsealed (head version 257) by an older client; the plain read refuses a
// sealed one. 1, or 0 (no file, another key, a changed file).
#define TBX_D_MPI_MON_MNLD_FILE_VER_SEALED 260
int TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed(const char* in_sUserId, const unsigned char* in_pKey,
                                                       const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams,
                                                       int in_iCount);
int TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed(const char* in_sUserId, const unsigned char* in_pKey,
                                                      _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                      int* out_piCount);

// ---- Offline lists -----------------------------------------------------------------

// Where the lists came from.
#define TBX_D_MPI_MON_MNLD_LIST_SRC_NONE 0
#define TBX_D_MPI_MON_MNLD_LIST_SRC_V1 1
#define TBX_D_MPI_MON_MNLD_LIST_SRC_V3 3
#define TBX_D_MPI_MON_MNLD_LIST_SRC_V4 4

// Local device (360 bytes in the version 259 file; the link is not stored).
typedef struct _TBX_S_MPI_MON_MNLD_LOCAL_DEV {
    char sDevId[32];      // 0: decimal text made by the store
    int32_t iDevType;     // 32: 0 DVR, 1 other
    uint32_t dwVendorId;  // 36
    char sConnParam[256]; // 40: connection parameter string
    int32_t iConnMode;    // 296: TBX_D_DEV_CONN_MODE
    int32_t iParam1;      // 300
    int32_t iParam2;      // 304
    char sSrid[32];       // 308: cloud id, from the string for connect mode 2, else empty
    int32_t iDevState;    // 340: last reported state
    int64_t llStateTime;  // 344: time of the last state change
    struct _TBX_S_MPI_MON_MNLD_LOCAL_DEV* pNext;
} _TBX_S_MPI_MON_MNLD_LOCAL_DEV;

// Local node (180 bytes in the version 259 file; mark and link are not stored).
typedef struct _TBX_S_MPI_MON_MNLD_LOCAL_NODE {
    uint32_t dwNodeId;       // 0
    uint32_t dwNodeType;     // 4: TBX_D_NODE_TYPE
    uint32_t dwParentNodeId; // 8: 0 at the top
    char sNodeName[128];     // 12
    char sDevId[32];         // 140: empty for a directory
    uint32_t dwDelFlag;
    struct _TBX_S_MPI_MON_MNLD_LOCAL_NODE* pNext;
} _TBX_S_MPI_MON_MNLD_LOCAL_NODE;

// The offline lists of one client record; zero it before first use. The store takes no
// lock: the owner guards the lists (the client record's local-list mutex).
typedef struct _TBX_S_MPI_MON_MNLD_LOCAL_LIST {
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* pDevHead;
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* pDevTail;
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* pNodeHead;
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* pNodeTail;
    int32_t iListSrc;      // TBX_D_MPI_MON_MNLD_LIST_SRC_*
    uint32_t dwIfReadList; // 1 once both lists were loaded
} _TBX_S_MPI_MON_MNLD_LOCAL_LIST;

// Loads both lists once (1 also when already loaded); 0 when a record cannot be added
// or the v4 node file has an unknown version. Lists from the v3 or unversioned files
// are written back as v4 files at once.
int TBX_F_MPI_MON_MNLD_DM_ReadLocalList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
// Replace a memory list by a file's records: 1 the file was read (the list may still be
// empty: no records, a count that disagrees with the length, an unknown device file
// version), 0 the file could not be read, -1 a record could not be added or (v4 node
// file) its version is unknown.
int TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
int TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
int TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
int TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
// Write a list to its version 259 file; 1 when saved.
int TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList);
int TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList);

// Appends a device with a new id; the string must be shorter than 256 characters. The
// new record, or none.
_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_DM_AddDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                                            int32_t in_iDevType, uint32_t in_dwVendorId,
                                                            const char* in_sConnParam, int32_t in_iConnMode,
                                                            int32_t in_iParam1, int32_t in_iParam2);
// Removes the first device with the id; 1/0.
int TBX_F_MPI_MON_MNLD_DM_DelDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, const char* in_sDevId);
_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, const char* in_sDevId);
// A private copy of the device list (a chain; none when empty or out of memory).
_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_DM_CopyLocalDevList(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList);
void TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(_TBX_S_MPI_MON_MNLD_LOCAL_DEV* in_pCopy);

// Appends a node with a new id; the name must be shorter than 128 and the device id
// shorter than 32 characters. The new node, or none.
_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_AddNode(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, int32_t in_iNodeType,
                              uint32_t in_dwParentNodeId, const char* in_sNodeName, const char* in_sDevId);
// Removes the node, its whole subtree and their devices; 1, or 0 when no node has the id.
int TBX_F_MPI_MON_MNLD_DM_DelNode(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId);
_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, uint32_t in_dwNodeId);
int TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList);
// The largest node id, 0 when there is none.
uint32_t TBX_F_MPI_MON_MNLD_DM_QueryMacNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList);

// Rewrite the connection strings of a node's device and, for a DVR node, of its camera
// children, keeping each string's vendor id. ModifyDvrParam takes P2P devices only: the
// new cloud id, no address, port 0, the new user and password, the channel kept; its
// caller writes the lists. ModifyCommonDevParam takes every device: all values given,
// the channel given for devices of type 1 (kept for the others, and for all when it is
// negative); it then writes both
// lists. The stream number is the given one when in_dwUseField7 is non-zero, else kept.
// 1 when the node exists.
int TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId,
                                         const char* in_sSrid, const char* in_sUser, const char* in_sPwd,
                                         uint32_t in_dwUseField7, int32_t in_iField7);
int TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId,
                                               const char* in_sSrid, const char* in_sAddr, uint16_t in_usPort,
                                               const char* in_sUser, const char* in_sPwd, int32_t in_iField5,
                                               uint32_t in_dwUseField7, int32_t in_iField7);

void TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);
void TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList);

// Append a copy of a record read from a file (the device's cloud id is taken from its
// string for connect mode 2); the copy, or none.
_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_DM_AddMemDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                                               const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* in_pDev);
_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                       const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* in_pNode);
// A new device id (32 bytes): one above every numeric id of the list in steps of 256,
// the low 8 bits random. 1/0.
int TBX_F_MPI_MON_MNLD_DM_CreateDevId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, char* out_sDevId);
// Sets the device's cloud id from its connection string (empty when it does not parse); 1/0.
int TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(_TBX_S_MPI_MON_MNLD_LOCAL_DEV* io_pDev);
// Marks the nodes with the id and every node below them; 1, or 0 when none has the id.
int TBX_F_MPI_MON_MNLD_DM_SetDelNodeFlag(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId);

// ---- Test seams --------------------------------------------------------------------

// A host called in place of the two queues: it gets the order and builds its answer in
// the growable buffer; 1 when it answered. Null restores the queues.
typedef int (*TBX_PFN_MPI_MON_MNLD_FILE_HOST)(void* in_pUser, const unsigned char* in_pOrderBuf,
                                              int in_iOrderLen, unsigned char** io_ppRespBuf,
                                              int* io_piRespCap, int* out_piRespLen);
void TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(TBX_PFN_MPI_MON_MNLD_FILE_HOST in_pfnHost, void* in_pUser);
// The two waits of an order in ms; 0 or less restores the defaults.
void TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(int in_iPutWaitMs, int in_iRespWaitMs);
