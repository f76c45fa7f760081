// Work of the camera factory (interface: TBX_MPI_MON_Camera.h).
//
// A factory reads what a camera needs from the client record (the bus, the message
// language, the vendor client flags, the time-outs) and the device's connection data from
// the client's device list or the platform; then it makes the camera of the connect mode
// and fills the base. The reading is TBX_F_MPI_MON_PR_GetCameraClientInfo and
// TBX_F_MPI_MON_PR_QueryCameraDevInfo; the making is the TBX_F_MPI_MON_PR_Create functions,
// which take what was read and touch no client record.
#pragma once

#include "TBX_MPI_MON_Camera.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>

// The camera order timeout when the client configures none (ms).
#define TBX_D_MPI_MON_CAMERA_ORDER_TIMEOUT 15000
// How long a factory waits for the bus's cloud login (ms).
#define TBX_D_MPI_MON_CAMERA_WAIT_LOGIN 20000

// What a factory takes from the client record.
typedef struct _TBX_S_MPI_MON_CAMERA_CLIENT_INFO {
    _TBX_S_MPI_MON_CLIENT_DATA* hMonClient;
    _TBX_S_VP_COM_SERVER_DATA* hTransWork;
    _TBX_S_NXTP_SYN_MODULE_DATA* hNxtpSyn;
    int32_t iMsgLanguage; // 0 Chinese, else English
    int32_t iClientFlag;  // the environment's client flag
    char sVendorClientFlag1[32];
    char sVendorClientFlag2[32];
    char sVendorClientFlag3[1024];
    int32_t iVendorClientNum;
    int32_t iOrderTimeout;   // camera order timeout (ms)
    int32_t iMediaTimeout;   // wait-media-stream setting (s)
    _TBX_S_SYS_CLOCK tClock; // for the cameras' media watchdogs
} _TBX_S_MPI_MON_CAMERA_CLIENT_INFO;

// The connection data of one device, its vendor id translated by the client's map.
typedef struct _TBX_S_MPI_MON_CAMERA_DEV_INFO {
    char sDevId[32];
    int32_t iConnMode;
    uint32_t dwVendorId;
    char sConnParam[1024];
    char sSrvIpaddr[128]; // stream server, and its fallback (connect modes 1 and 3)
    uint16_t usSrvPort;
    char sSrvIpaddr2[128];
    uint16_t usSrvPort2;
} _TBX_S_MPI_MON_CAMERA_DEV_INFO;

// ---- Reading the client record ----------------------------------------------------------
// Where the factories read the client record: what a camera takes from it, the device's
// record in its cached device parameter list, the platform's connection data of a device
// and its custom vendor map. The built-in source (a null one) reads the client core's own
// records and refuses a handle that names no live record (the camera layer links the
// client core, never the other way). Tests set a stand-in before cameras are made (the
// source is copied; null goes back to the built-in one).
typedef struct _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE {
    void* pUser;
    // 1, or 0 when the record cannot be read.
    int (*pfnGetClientInfo)(void* in_pUser, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                            _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out_pInfo);
    // The device's cached parameter record: 1 found, 0 not.
    int (*pfnQueryCachedDevParam)(void* in_pUser, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                  const char* in_sDevId, _TBX_S_MPI_MON_CAMERA_DEV_INFO* out_pDev);
    // The platform's answer for the device (stream-server addresses included): 1/0.
    int (*pfnQueryDevConnParam)(void* in_pUser, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                const char* in_sDevId, _TBX_S_MPI_MON_CAMERA_DEV_INFO* out_pDev);
    // The custom vendor map; the id stays as it is without an entry. May be null.
    void (*pfnTransVendorId)(void* in_pUser, _TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                             uint32_t* io_pdwVendorId);
} _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE;

void TBX_F_MPI_MON_PR_SetCameraClientSource(const _TBX_S_MPI_MON_CAMERA_CLIENT_SOURCE* in_pSource);

// 1, or 0 when the record cannot be read.
int TBX_F_MPI_MON_PR_GetCameraClientInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                         _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* out_pInfo);
// The device's cached parameter record unless it is missing or its connect mode is 1 or 3,
// else the platform's answer; the vendor translated. 1/0.
int TBX_F_MPI_MON_PR_QueryCameraDevInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, const char* in_sDevId,
                                        _TBX_S_MPI_MON_CAMERA_DEV_INFO* out_pDev);
// Translates a vendor id through the client's vendor map (unchanged without an entry).
void TBX_F_MPI_MON_PR_TransCameraVendorId(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                          uint32_t* io_pdwVendorId);
// The vendor a cloud id names (the client core's cloud-id rule). 1, or 0 for no id.
int TBX_F_MPI_MON_PR_ParserCameraVendorIdBySrid(const char* in_pSrid, uint32_t* out_pdwVendorId);

// ---- Making cameras ---------------------------------------------------------------------
// Each sets the client-level last error and returns null on failure.

// The camera of a device: stream-server camera for connect modes 1 and 3, else an NXTP
// camera; the base filled with mode, vendor, client, transaction handle, device id and
// connection string.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                    const _TBX_S_MPI_MON_CAMERA_DEV_INFO* in_pDev);
// An NXTP camera (connect mode 2) for setting a LAN device up over the broadcast channel.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCfgCamera(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                       int in_iVendorId, const char* in_sDevId,
                                                       const char* in_sUserName, const char* in_sUserPwd);
// An NXTP camera (connect mode 0) for a device at a direct address.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfAddr(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                          int in_iVendorId, const char* in_sIpaddr,
                                                          uint16_t in_usPort, const char* in_sUserName,
                                                          const char* in_sUserPwd, int in_iChannel,
                                                          int in_iStreamNo);
// An NXTP camera (connect mode 2) for a device by cloud id, of the vendor the cloud id
// names. in_iWaitLogin non-zero first waits for the bus's cloud login.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfCloud(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                           uint32_t in_dwVendorId, const char* in_pSrid,
                                                           const char* in_sUserName, const char* in_sUserPwd,
                                                           int in_iChannel, int in_iStreamNo,
                                                           int in_iWaitLogin);
// A stream-server camera (connect mode 1) at the given addresses.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfStream(const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo,
                                                            const char* in_sSrvIpaddr, uint16_t in_usSrvPort,
                                                            const char* in_sSrvIpaddr2,
                                                            uint16_t in_usSrvPort2,
                                                            const char* in_sConnParam);
// A camera from a connection string (vendor already translated): modes 1 and 3 need the
// stream server; any other mode waits for the bus's cloud login.
TBX_I_MPI_MON_Camera* TBX_F_MPI_MON_PR_CreateCameraOfConnParam(
    const _TBX_S_MPI_MON_CAMERA_CLIENT_INFO* in_pInfo, int in_iConnMode, uint32_t in_dwVendorId,
    const char* in_sDevId, const char* in_sConnParam, const char* in_sSrvIpaddr, uint16_t in_usSrvPort);
