// The port-mapping server: reaches a TCP port of a cloud device through a local port. Each
// mapping is a camera on the protocol bus with vendor id 1010 (the EPMY relay module, which
// listens on the local port and relays its clients to the device) kept until the mapping is
// deleted. It also offers a raw data path to a device (connect at cloud), a device-state
// query list and the cloud connection state.
// The server's private work (TBX_MPI_MON_DevNetPortPrWork) lives in
// TBX_MPI_MON_DevNetPortServer.cpp as well.
//
// The server runs its own offline client (the RTS client), whose bus logs in to the cloud
// transfer server at the given address by itself, and a thread that answers the client
// core's file orders without touching any file.
//
// Mapping slots are taken and freed under the server mutex, so adds and deletes may come
// from several threads; the camera connects and disconnects run outside it. Destroying the
// server closes every mapping still open first.
#pragma once

#include "TBX_MPI_MON_Camera.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_SlotTable.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct _TBX_S_MPI_MON_CLIENT_DATA;
class TBX_C_VPI_NXTP_Camera;

#define TBX_D_MPI_MON_DNP_MAX_MAP_NUM 256
#define TBX_D_MPI_MON_DNP_VENDOR_ID 1010
#define TBX_D_MPI_MON_DNP_ORDER_TIMEOUT 32000
#define TBX_D_MPI_MON_DNP_THREAD_STOP_WAIT 2000
// Local ports chosen for a mapping: from PORT_BASE on, PORT_SPAN of them, PORT_TRIES draws.
#define TBX_D_MPI_MON_DNP_PORT_BASE 32300
#define TBX_D_MPI_MON_DNP_PORT_SPAN 10000
#define TBX_D_MPI_MON_DNP_PORT_TRIES 1000
// The user name that switches the client's bus to UDP transfer.
#define TBX_D_MPI_MON_DNP_UDP_TRANS_USER "udptransuser"
#define TBX_D_MPI_MON_DNP_DEV_ID_SIZE 64
#define TBX_D_MPI_MON_DNP_STATE_ID_SIZE 32

// Mapping modes (ExtParam1 of the connection string).
#define TBX_D_MPI_MON_DNP_MODE_DEVICE 0
#define TBX_D_MPI_MON_DNP_MODE_DEST_ADDR 1

// Result codes of the mapping functions.
#define TBX_D_MPI_MON_DNP_OK 0
#define TBX_D_MPI_MON_DNP_NOT_LOGGED_IN 7
#define TBX_D_MPI_MON_DNP_NO_FREE_PORT 8
#define TBX_D_MPI_MON_DNP_NO_SERVER 9
#define TBX_D_MPI_MON_DNP_OPEN_BASE 60000
#define TBX_D_MPI_MON_DNP_OPEN_PARAM_FAIL 1
#define TBX_D_MPI_MON_DNP_OPEN_NO_SLOT 4
#define TBX_D_MPI_MON_DNP_OPEN_CONNECT_BASE 3000

// The answer to file orders that are neither reads nor saves.
#define TBX_D_MPI_MON_DNP_FILE_OP_UNKNOWN_RESULT 8

typedef struct _TBX_MPI_MON_DNP_PORT_MAP_DATA {
    uint32_t dwMapId = 0;     // slot index | random << 16
    uint16_t usLocalPort = 0; // 0 for a connect-at-cloud mapping
    char sDevId[TBX_D_MPI_MON_DNP_DEV_ID_SIZE] = {};
    int32_t iChNo = 0;
    TBX_C_VPI_NXTP_Camera* pCamera = nullptr;
    // The text GetData has taken from the camera but not handed out yet (one longer than
    // the caller's buffer goes out over several calls).
    std::mutex mtxData;
    std::vector<unsigned char> vLeft;
    size_t ulLeftPos = 0;
    bool bLeft = false;
} _TBX_MPI_MON_DNP_PORT_MAP_DATA;

// One entry of the device-state list (36 bytes in the query).
typedef _TBX_S_NXTP_SYN_DEV_STATE_DATA _TBX_S_MPI_MON_DNP_DEV_STATE;

typedef struct _TBX_MPI_MON_DNP_MCSERVER_DATA {
    std::atomic<int32_t> iRunFlag{0};
    std::thread tThread;
    char sServerAddr[128] = {};
    uint16_t usServerPort = 0;
    char sUserName[64] = {};
    char sPassword[64] = {};
    _TBX_S_MPI_MON_CLIENT_DATA* hClient = nullptr;
    TBX_C_SYS_SlotTable<_TBX_MPI_MON_DNP_PORT_MAP_DATA, TBX_D_MPI_MON_DNP_MAX_MAP_NUM,
                        &_TBX_MPI_MON_DNP_PORT_MAP_DATA::dwMapId>
        pPortMap;
    std::mutex mtxServer;
    std::vector<_TBX_S_MPI_MON_DNP_DEV_STATE> vDevState;
    int32_t iDevStateNum = 0;
    int32_t iLastQueryResult = 0;
} _TBX_MPI_MON_DNP_MCSERVER_DATA;

// The server, or null when its client or thread cannot be made (nothing is left behind).
_TBX_MPI_MON_DNP_MCSERVER_DATA* TBX_F_MPI_MON_DNP_CreateDevNetPortServer(const char* in_sServerAddr,
                                                                         int in_iPort,
                                                                         const char* in_sUserName,
                                                                         const char* in_sPassword);
// Closes every mapping still open, stops the thread and destroys the client.
void TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer);

// *io_pusLocalPort: in the wanted local port (0: one is chosen from 32300 to 42299), out the
// port used. A result code (TBX_D_MPI_MON_DNP_*; 60000 + an opening step's code).
int TBX_F_MPI_MON_DNP_AddPort(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                              unsigned short* io_pusLocalPort, int in_iTimeout);
int TBX_F_MPI_MON_DNP_AddPortByChNo(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                                    int in_iChNo, unsigned short* io_pusLocalPort, int in_iTimeout);
int TBX_F_MPI_MON_DNP_AddPortByDestAddr(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                                        const char* in_sDestAddr, int in_iDestPort,
                                        unsigned short* io_pusLocalPort, int in_iTimeout);
void TBX_F_MPI_MON_DNP_DelPort(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, int in_iLocalPort);

// A mapping without a local port whose camera carries raw data to the device, or null.
_TBX_MPI_MON_DNP_PORT_MAP_DATA* TBX_F_MPI_MON_DNP_ConnDevAtCloud(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer,
                                                                 const char* in_sDevId, int in_iTimeout);
// Closes a mapping of this server (one it does not hold is left alone).
void TBX_F_MPI_MON_DNP_DisconnectDevAtCloud(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer,
                                            _TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap);
// 1 when the camera took the bytes, else 0.
int TBX_F_MPI_MON_DNP_SendData(_TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap, unsigned char* in_pData,
                               int in_iDataLen, int in_iTimeout);
// One record of the device's port data (NUL-ended text): its bytes but the last, then a NUL;
// *io_piDataLen goes in as out_pData's capacity (the NUL included) and comes back as the
// text's length, the record's length - 1. A text longer than the buffer is handed out over
// several calls. 1, or 0 when no record came within in_iWaitMs or it was empty (or the
// buffer has room for the NUL alone).
int TBX_F_MPI_MON_DNP_GetData(_TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap, char* out_pData, int* io_piDataLen,
                              int in_iWaitMs);
void TBX_F_MPI_MON_DNP_SetP2pPortDataCallback(TBX_PFN_MPI_MON_P2PPORT_DATA_CALLBACK in_pfnCallback,
                                              void* in_pUser, _TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap);
// The camera's answer (0 done); the buffer is freed with free().
int TBX_F_MPI_MON_DNP_Dev_PublicIpAddr(_TBX_MPI_MON_DNP_PORT_MAP_DATA* in_pMap, unsigned char** out_ppData,
                                       int* out_piDataLen);
// 9 no server, 8 no client, 7 no bus; else the bus's cloud state (0 none, 1 connecting, 2
// connected).
int TBX_F_MPI_MON_DNP_CheckSrvConnState(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer);

// The device-state list, under the server mutex. AddDev refuses (0) an id of 32 characters
// or more instead of cutting it; GetDevState gives the state of the first entry with the id.
int TBX_F_MPI_MON_DNP_DevState_ClearList(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer);
int TBX_F_MPI_MON_DNP_DevState_AddDev(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId);
int TBX_F_MPI_MON_DNP_DevState_RequQueryDevState(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer,
                                                 int* out_piResult, unsigned int in_uiTimeout);
int TBX_F_MPI_MON_DNP_DevState_GetDevState(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer, const char* in_sDevId,
                                           int* out_piState);
int TBX_F_MPI_MON_DNP_GetLogData(int in_iTextSize, int* out_piLevel, char* out_sText, int in_iWaitMs);

// The number of mappings open (tests and the facade's callers).
int TBX_F_MPI_MON_DNP_MapCount(_TBX_MPI_MON_DNP_MCSERVER_DATA* in_hServer);
