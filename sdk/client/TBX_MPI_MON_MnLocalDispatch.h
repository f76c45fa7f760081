// Offline mode: requests of a client record without a server connection answered from the
// record's local device and node lists, as the server would answer them, and the
// device-state functions of the local list live with the bus events.
#pragma once

#include "TBX_MPI_MON_PrClient.h"

#include <cstdint>

// Dispatcher: 0 when the code is answered (server result and reply set, *out_piFlag 0), 1
// when it is not; for 0x30231 the handler's own 0 to 3. The reply is built in the growable
// buffer (pointer, capacity, length; release it with TBX_F_MPI_MON_MNLD_ReleaseRespDataBuf).
// Every handler checks that the body holds the fields it reads (server result 13 if not).
int TBX_F_MPI_MON_MNLD_CallProcess(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, uint32_t in_dwFuncId,
                                   const void* in_pBody, int in_iBodyLen, uint32_t* out_pdwResult,
                                   unsigned char** io_ppRespBuf, int* io_piRespCap, int* out_piRespLen,
                                   int in_iTimeout, int* out_piFlag);
void TBX_F_MPI_MON_MNLD_ReleaseRespDataBuf(unsigned char* in_pBuf);
// A private copy of the local device list (release with TBX_F_MPI_MON_MNLD_DM_ReleaseDevList).
_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_CopyLocalDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient);
// Reply = copy of the body; the reply or none.
unsigned char* TBX_F_MPI_MON_MNLD_AllowRespBodyDataBuf(const void* in_pBody, int in_iLen,
                                                       unsigned char** io_ppBuf, int* io_piCap,
                                                       int* out_piLen);
// A zeroed reply of in_iTotal bytes beginning with the body; none when the total is below
// the body's length.
unsigned char* TBX_F_MPI_MON_MNLD_AllowRespBodyDataBufEx(const void* in_pBody, int in_iLen, int in_iTotal,
                                                         unsigned char** io_ppBuf, int* io_piCap,
                                                         int* out_piLen);
// Adds one device (type = the camera flag) and its node (type 2 camera, 1 DVR) to the local
// lists; the device is removed again when its node cannot be added. 1/0. The caller holds the
// local-list mutex.
int TBX_F_MPI_MON_MNLD_PDP_AddP2pDevNode(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iCameraFlag,
                                         uint32_t in_dwParentNodeId, const char* in_sName, int in_iConnMode,
                                         int in_iVendorId, const char* in_sSrid, const char* in_sAddr,
                                         uint16_t in_usPort, const char* in_sUser, const char* in_sPwd,
                                         int in_iChannel, int in_iStreamNo, uint32_t* out_pdwNodeId,
                                         char* out_sDevId);
// Appends one typed device record per local node to the growable buffer and counts them in
// *io_piCount. 1/0 (the failing item logged). The caller holds the local-list mutex.
int TBX_F_MPI_MON_MNLD_KHR_GetUdmkDevList(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, unsigned char** io_ppBuf,
                                          int* io_piCap, int* io_piLen, int* io_piCount);
// Appends the typed login reply items before the device records. 1/0.
int TBX_F_MPI_MON_MNLD_PDP_MONA_UDMK_USER_LOGIN_Resp(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient,
                                                     uint32_t in_dwLoginId, uint32_t in_dwSrvTime,
                                                     const char* in_sSkip, const char* in_sNewVerNo,
                                                     uint32_t in_dwIfAllPop, const char* in_sRedirectAddr,
                                                     int in_iDevNodeNum, const char* in_sSrvVerNo,
                                                     unsigned char** io_ppBuf, int* io_piCap, int* io_piLen);
// The device-state functions of the local list (SetDevState, SendDevStateEvent,
// SendQueryDevStateMsgData) are in TBX_MPI_MON_PrNxtpEvent.h.
