// The synchronous request layer: the protocol bus as the rest of the SDK sees it.
//
// It creates and destroys the bus, lets callers on any thread send an order to a device
// protocol module and wait for the module's answer (TBX_F_NXTP_SYN_CallRemoteProcess),
// keeps up to 512 registered cameras with five callbacks each and hands them the modules'
// events (media frames, alarms, disconnect notices, raw port data, download data and
// states), and passes everything else the bus sends up to the client callback.
//
// Threads: callers call from any thread; the bus thread delivers answers and events. The
// layer's mutex is held while the media, alarm, state and P2P-port callbacks and the
// client callback run, so those must return quickly and must not call
// TBX_F_NXTP_SYN_CreateCameraData, TBX_F_NXTP_SYN_DeleteCameraData or
// TBX_F_NXTP_SYN_CallRemoteProcess. Timer callbacks run on the bus thread without the
// mutex; once TBX_F_NXTP_SYN_DeleteCameraData has returned, no callback of that camera
// runs or starts.
//
// Every function takes a null handle and reports failure (0, or -1 for
// TBX_F_NXTP_SYN_CallRemoteProcess).
#pragma once

#include "TBX_MON_MediaFrame.h"
#include "TBX_NXTP_Server.h"

#include <cstdint>

struct _TBX_S_NXTP_SYN_MODULE_DATA;

// Waiting slots and camera slots.
#define TBX_D_NXTP_SYN_MAX_TRANS_NUM 512
#define TBX_D_NXTP_SYN_MAX_CAMERA_NUM 512

// Results of TBX_F_NXTP_SYN_CallRemoteProcess besides 0 (answered).
#define TBX_D_NXTP_SYN_CALL_NULL_HANDLE (-1)
#define TBX_D_NXTP_SYN_CALL_NO_TRANS (-3)
#define TBX_D_NXTP_SYN_CALL_COPY_FAIL 250
#define TBX_D_NXTP_SYN_CALL_TIMEOUT 251
#define TBX_D_NXTP_SYN_CALL_SEND_FAIL 252

// Kinds passed to the media and state callbacks.
#define TBX_D_NXTP_SYN_MEDIA_KIND_LIVE 0     // ORDER_MEDIA_DATA; value 0
#define TBX_D_NXTP_SYN_MEDIA_KIND_DOWNLOAD 2 // EVENT_REC_DOWNLOAD_DATA; value = download id
#define TBX_D_NXTP_SYN_STATE_KIND_DISCONNECT 0
#define TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_STATE 2   // value = download id, code = state
#define TBX_D_NXTP_SYN_STATE_KIND_DOWNLOAD_PERCENT 3 // value = download id, code = percent

// The alarm record the alarm callback receives (little-endian, 96 bytes): camera
// connection id, alarm kind, alarm time (12-byte date-time record), alarm state,
// char[64] description (at most 63 characters, zero-terminated), two module words.
#define TBX_D_NXTP_SYN_ALARM_RECORD_SIZE 96
#define TBX_D_NXTP_SYN_ALARM_REC_CAMERA_ID 0
#define TBX_D_NXTP_SYN_ALARM_REC_KIND 4
#define TBX_D_NXTP_SYN_ALARM_REC_TIME 8
#define TBX_D_NXTP_SYN_ALARM_REC_STATE 20
#define TBX_D_NXTP_SYN_ALARM_REC_TEXT 24
#define TBX_D_NXTP_SYN_ALARM_REC_TEXT_SIZE 64
#define TBX_D_NXTP_SYN_ALARM_REC_PARAM1 88
#define TBX_D_NXTP_SYN_ALARM_REC_PARAM2 92

// The five callbacks of a camera. Pointers are valid only during the call.
typedef void (*TBX_PFN_NXTP_SYN_MEDIA_CALLBACK)(void* in_pUser, uint32_t in_dwCameraConnId, int in_iKind,
                                                uint32_t in_dwValue, _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
                                                unsigned char* in_pData, int in_iDataLen);
typedef void (*TBX_PFN_NXTP_SYN_ALARM_CALLBACK)(void* in_pUser, uint32_t in_dwCameraConnId,
                                                unsigned char* in_pRecord, int in_iRecordLen);
typedef void (*TBX_PFN_NXTP_SYN_TIMER_CALLBACK)(void* in_pUser, uint32_t in_dwCameraConnId);
// in_sText is null for the download kinds.
typedef void (*TBX_PFN_NXTP_SYN_STATE_CALLBACK)(void* in_pUser, uint32_t in_dwCameraConnId, int in_iKind,
                                                uint32_t in_dwValue, int in_iCode, char* in_sText);
typedef void (*TBX_PFN_NXTP_SYN_P2P_PORT_CALLBACK)(void* in_pUser, uint32_t in_dwCameraConnId,
                                                   unsigned char* in_pData, int in_iDataLen);

// One entry of a device-state query (36 bytes on the wire): cloud id (at most 31
// characters go out), state (filled in by the answer).
typedef struct _TBX_S_NXTP_SYN_DEV_STATE_DATA {
    char sDevId[32];
    int32_t iState;
} _TBX_S_NXTP_SYN_DEV_STATE_DATA;
#define TBX_D_NXTP_SYN_DEV_STATE_ENTRY_SIZE 36

// Creates the layer and its bus. The first fourteen arguments are those of
// TBX_F_NXTP_CreateProtocolBusServer in the same order, and in_pServices is its last; the
// client callback receives, on the bus thread under the layer's mutex, every message that
// is neither an answer to a waiting call nor a camera's event. The handle, or null.
_TBX_S_NXTP_SYN_MODULE_DATA* TBX_F_NXTP_SYN_CreateProtocolBusServer(
    uint16_t in_usLocalUdpPort, const char* in_sEntrySrvIpaddr, uint16_t in_usEntrySrvPort,
    const char* in_sKnownUstIpaddr, uint16_t in_usKnownUstPort, const char* in_sSrvFlag, int32_t in_iNatType,
    int32_t in_iNatValue, const char* in_sUserId, int32_t in_iClientType, const char* in_sClientId,
    int32_t in_iConnectSpecServer, int32_t in_iDirectLogin, int32_t in_iLocalUdpMode,
    TBX_PFN_NXTP_EVENT_CALLBACK in_pfnClientCallback, void* in_pClientUser,
    const _TBX_S_NXTP_BUS_SERVICES* in_pServices = nullptr);
// Wakes every waiting call (it returns 251 at once), waits until every call has left the
// layer, destroys the bus (which stops its thread), then frees the layer. No call may
// begin once this has returned.
int TBX_F_NXTP_SYN_DestroyProtocolBusServer(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv);

// Registers a camera in the first free slot; its camera connection id (the slot in the
// low 16 bits, a random non-zero high half), or 0 when all 512 slots are taken.
uint32_t TBX_F_NXTP_SYN_CreateCameraData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv,
                                         TBX_PFN_NXTP_SYN_MEDIA_CALLBACK in_pfnMedia, void* in_pMediaUser,
                                         TBX_PFN_NXTP_SYN_ALARM_CALLBACK in_pfnAlarm, void* in_pAlarmUser,
                                         TBX_PFN_NXTP_SYN_TIMER_CALLBACK in_pfnTimer, void* in_pTimerUser,
                                         TBX_PFN_NXTP_SYN_STATE_CALLBACK in_pfnState, void* in_pStateUser,
                                         TBX_PFN_NXTP_SYN_P2P_PORT_CALLBACK in_pfnP2pPort,
                                         void* in_pP2pPortUser);
// Frees the camera's slot when the id is the one it holds (1), else 0. Waits for a timer
// callback of the camera that is running on another thread, so the caller must not hold
// a lock that the camera's timer callback takes.
int TBX_F_NXTP_SYN_DeleteCameraData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, uint32_t in_dwCameraConnId);

// Sends an order (head built here, then the body, which begins with the camera
// connection id; a null body or negative length sends none) and waits for the module's
// answer. The order waits up to in_iTimeout ms for room in the bus's queue, then up to
// in_iTimeout ms for the answer.
//   0    answered: *out_pdwResult = the module's result, the reply buffer holds the
//        answer's body (camera connection id first; length 0 when it has none)
//   -1   null handle
//   -3   no free waiting slot, or its event could not be made
//   250  the answer could not be copied into the reply buffer
//   251  no answer in time (also for calls woken by the layer's destruction)
//   252  the order could not be queued
// The reply buffer is the caller's growable buffer (pointer, capacity, length), released
// with TBX_F_NXTP_SYN_ReleaseDataBuf.
int TBX_F_NXTP_SYN_CallRemoteProcess(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iOrderCode,
                                     uint32_t in_dwVendorId, const unsigned char* in_pBody, int in_iBodyLen,
                                     uint32_t* out_pdwResult, unsigned char** io_ppReplyBuf,
                                     int32_t* io_piReplyCap, int32_t* io_piReplyLen, int32_t in_iTimeout);
// Sends an order without waiting for an answer (its transaction id has the high bit
// clear; an answer to it goes to the client callback). in_iTimeout is the put timeout.
// 1/0.
int TBX_F_NXTP_SYN_SendRequData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iOrderCode,
                                uint32_t in_dwVendorId, const unsigned char* in_pBody, int in_iBodyLen,
                                uint32_t* out_pdwTransId, int32_t in_iTimeout);
// Queues the caller's complete order message unchanged, without waiting for room. 1/0.
int TBX_F_NXTP_SYN_SendNoTransRequData(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, const unsigned char* in_pMsg,
                                       int in_iMsgLen);
// Frees a reply buffer.
void TBX_F_NXTP_SYN_ReleaseDataBuf(unsigned char* in_pBuf);

// Asks the device states of the table's cloud ids through the bus. 1 when the answer
// holds exactly the entries asked: their states are copied over the table and
// *out_piInterval gets the server's query interval in seconds. 0 otherwise, the table
// unchanged.
int TBX_F_NXTP_SYN_QueryDevState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv,
                                 _TBX_S_NXTP_SYN_DEV_STATE_DATA* io_pDevTable, int in_iDevNum,
                                 int32_t* out_piInterval, int32_t in_iTimeout);
// 1 as soon as the bus's first cloud login attempt has ended, looking every 100 ms for
// in_iTimeout / 100 times; 0 at once for a timeout below 100, and 0 at the end.
int TBX_F_NXTP_SYN_WaitLoginServerState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iTimeout);

// The bus API (TBX_NXTP_Server.h), forwarded; 0 on a null handle.
int TBX_F_NXTP_SYN_SetUserClientInfo(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, const char* in_sUserId,
                                     int32_t in_iClientType, const char* in_sClientId);
int TBX_F_NXTP_SYN_QueryServerConnState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv);
int TBX_F_NXTP_SYN_GetServerIpaddr(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, char* out_sIpaddr);
int TBX_F_NXTP_SYN_GetServerFlag(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, char* out_sSrvFlag);
int TBX_F_NXTP_SYN_GetAuthSrvAddr(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, char* out_sIpaddr,
                                  uint16_t* out_pusPort);
int TBX_F_NXTP_SYN_GetStorageSrvAddr(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, unsigned char* out_pTable);
int TBX_F_NXTP_SYN_CheckIfLoginServerOver(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv);
int TBX_F_NXTP_SYN_SetIdleDevP2pConnTimeout(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iSeconds);
int TBX_F_NXTP_SYN_SetConnectSpecServer(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iFlag);
int TBX_F_NXTP_SYN_SetUdpTransConn(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iFlag);
int TBX_F_NXTP_SYN_SetNicState(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iState);
int TBX_F_NXTP_SYN_SetLocalUDP(_TBX_S_NXTP_SYN_MODULE_DATA* in_hNxtpSrv, int32_t in_iMode,
                               int32_t in_iTimeoutSec);
