// The protocol bus: the transport hub between the cameras and the device protocol modules.
//
// One bus belongs to each client record. It owns one select server (driven from the bus
// thread), one UDP port with the reliable-UDP module on top of it, the server test, the LAN
// device search, the twelve device protocol module instances (one per vendor id) and the
// bus thread that runs all of them.
//
// Callers on other threads only post orders (TBX_F_NXTP_SendMsgData) and read or set
// single values through the getters and setters below; everything else happens on the bus
// thread, which also calls the event callback (order answers and events going up) and the
// timer callback (once a second).
//
// Every function takes the handle first and returns 0 for a null handle.
#pragma once

#include "TBX_NXTP_LanSearch.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>

struct _TBX_S_NXTP_MCSERVER_DATA;

// Order messages going up (module answers and events, the bus's own answers and notices):
// the whole message, valid only during the call. Called on the bus thread.
typedef void (*TBX_PFN_NXTP_EVENT_CALLBACK)(void* in_pUser, unsigned char* in_pData, int in_iDataLen);
// Once a second, on the bus thread.
typedef void (*TBX_PFN_NXTP_TIMER_CALLBACK)(void* in_pUser);

// Size of the storage server table handed out by TBX_F_NXTP_GetStorageSrvAddr.
#define TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE 644

// What a bus is handed at creation besides its settings.
typedef struct _TBX_S_NXTP_BUS_SERVICES {
    // The one clock of the bus (null function: the system's monotonic clock). The bus reads
    // it once per pass and gives the modules, reliable UDP and its select server that pass
    // time; the server test, the LAN search and the setters read it themselves.
    _TBX_S_SYS_CLOCK tClock;
    // The LAN device search (null: TBX_F_NXTP_LS_GetDevSearch()).
    const _TBX_S_NXTP_LAN_SEARCH* pLanSearch = nullptr;
    // Where the LAN broadcast channel sends (null or "" and 0: "255.255.255.255" and 28450).
    const char* sBroadcastIpaddr = nullptr;
    uint16_t usBroadcastPort = 0;
} _TBX_S_NXTP_BUS_SERVICES;

// Creates and starts a bus; the handle, or null (the partial bus is destroyed).
// in_usLocalUdpPort 0 picks a random port from 20032 to 30031. in_usEntrySrvPort is the
// UST port the cloud login starts with; in_sKnownUstIpaddr/in_usKnownUstPort, the NAT
// values and the server flag are what the client saved from the last server notice. With
// in_iDirectLogin set the network check of the start is skipped. in_pServices (copied; null
// for the defaults) hands the bus its clock and LAN search.
_TBX_S_NXTP_MCSERVER_DATA* TBX_F_NXTP_CreateProtocolBusServer(
    uint16_t in_usLocalUdpPort, const char* in_sEntrySrvIpaddr, uint16_t in_usEntrySrvPort,
    const char* in_sKnownUstIpaddr, uint16_t in_usKnownUstPort, const char* in_sSrvFlag, int32_t in_iNatType,
    int32_t in_iNatValue, const char* in_sUserId, int32_t in_iClientType, const char* in_sClientId,
    int32_t in_iConnectSpecServer, int32_t in_iDirectLogin, int32_t in_iLocalUdpMode,
    TBX_PFN_NXTP_EVENT_CALLBACK in_pfnEventCallback, void* in_pEventUser,
    TBX_PFN_NXTP_TIMER_CALLBACK in_pfnTimerCallback, void* in_pTimerUser,
    const _TBX_S_NXTP_BUS_SERVICES* in_pServices = nullptr);
// Stops the bus (thread, sockets, search, server test, modules) and frees it. No other
// call on the handle may be running or follow.
int TBX_F_NXTP_DestroyProtocolBusServer(_TBX_S_NXTP_MCSERVER_DATA* in_hServer);

// Copies user id (33 characters kept), client type and client id (127) and asks for a new
// registration at the cloud server. 1.
int TBX_F_NXTP_SetUserClientInfo(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, const char* in_sUserId,
                                 int32_t in_iClientType, const char* in_sClientId);
// Puts a copy of an order message into the order queue (waiting up to in_iTimeout ms for
// room) and wakes the bus thread, so the order is handled at once rather than after the
// current socket wait. 1/0.
int TBX_F_NXTP_SendMsgData(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, const unsigned char* in_pData,
                           int in_iDataLen, int in_iTimeout);
// 1 while the cloud login is under way (UST states 3 and 5), 2 online (state 7), else 0.
int TBX_F_NXTP_QueryServerConnState(_TBX_S_NXTP_MCSERVER_DATA* in_hServer);
// Copies the current UST server address (16 bytes); 1 only once the network check found it.
int TBX_F_NXTP_GetServerIpaddr(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, char* out_sIpaddr);
// Copies the server flag text (34 bytes). 1.
int TBX_F_NXTP_GetServerFlag(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, char* out_sSrvFlag);
// Authentication server address (16 bytes) and port; 1 only when known.
int TBX_F_NXTP_GetAuthSrvAddr(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, char* out_sIpaddr,
                              uint16_t* out_pusPort);
// The storage server table (TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE bytes: 32-bit count, then
// 32 entries of {char[16] address, 16-bit port, 2 bytes 0}); 1 only when known.
int TBX_F_NXTP_GetStorageSrvAddr(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, unsigned char* out_pTable);
// Local UDP mode and the talk audio send timeout in seconds. 1.
int TBX_F_NXTP_SetLocalUDP(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iMode, int32_t in_iTimeoutSec);
// 1 once the first cloud login attempt has ended, successful or not.
int TBX_F_NXTP_CheckIfLoginServerOver(_TBX_S_NXTP_MCSERVER_DATA* in_hServer);
// Seconds a device connection may stay without logical connections (at least 10). 1.
int TBX_F_NXTP_SetIdleDevP2pConnTimeout(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iSeconds);
int TBX_F_NXTP_SetConnectSpecServer(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iFlag);
int TBX_F_NXTP_SetUdpTransConn(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iFlag);
// The network adapter state (1 up); a change is stored with its time. 1.
int TBX_F_NXTP_SetNicState(_TBX_S_NXTP_MCSERVER_DATA* in_hServer, int32_t in_iState);
