// Logical connections over a device connection reached through the cloud: their start once
// the device is reached (one reliable-UDP connection each in UDP mode), the logical connect
// with the device, the data both ways with acknowledgements, disconnects, cache clearing, the
// send lists of the device links and the logical connections' timers. Everything runs on the
// bus thread; times are ms of the bus clock.
//
// Device path: a logical connection's own reliable-UDP link (UDP mode) or the device's relay
// TCP connection (TCP relay mode). A packet that names a logical connection is taken only
// from that connection's own path.
#pragma once

#include "TBX_NXTP_McServer.h"
#include "TBX_RB_UDP_Module.h"

#define TBX_D_NXTP_LC_RB_UDP_WAIT_MS 20000
#define TBX_D_NXTP_LC_CONNECT_WAIT_MS 30000
#define TBX_D_NXTP_LC_RECV_CHUNK 4096

// Where a device packet came from.
#define TBX_D_NXTP_LC_PATH_RB_UDP 1    // path id: the link record id
#define TBX_D_NXTP_LC_PATH_RELAY_TCP 2 // path id: the net port id

// Starts every logical connection of a reached device that waits for it (state 1).
void TBX_F_NXTP_MC_CD_StartWaitLogicConns(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev);
// UDP mode: a new reliable-UDP connection for the logical connection (state 2). 1/0; on 0 the
// logical connection is gone.
int TBX_F_NXTP_MC_CD_StartLogic_RbUdpConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                             _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                             _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn);
// The logical connect with the device (state 3). 1/0; on 0 the logical connection is gone.
int TBX_F_NXTP_MC_StartLogicTcpConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                       _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                       _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn);

// An event of the reliable-UDP module: 1 when it concerned a device link.
int TBX_F_NXTP_MC_LC_DoDevLinkEvent(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                    const _TBX_S_RB_UDP_BODY_MSG_DATA* in_pMsg);
// One whole packet from a device path (head and body as received; may be changed in place).
void TBX_F_NXTP_MC_LC_DoDevPacket(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, int in_iPathKind,
                                  uint32_t in_dwPathId, unsigned char* io_pPacket, int in_iPacketLen);

// A whole packet to the device on the logical connection's path. 1/0.
int TBX_F_NXTP_MC_SendDataToDevEx(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                  _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                  _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pPacket,
                                  int in_iPacketLen, int32_t in_iKind);
// Hands what a device link's send list holds to reliable UDP while it takes it. Talk audio
// older than the talk send time-out is dropped, all of it in the one pass.
void TBX_F_NXTP_MC_DoRbUdpSendList(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                   _TBX_S_NXTP_RB_UDP_CONN_DATA* io_pLink);
// Every device link's send list, once per bus pass.
void TBX_F_NXTP_MC_DoAllRbUdpSendLists(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);

// A module's requests on a route-2 connection.
int TBX_F_NXTP_MC_LC_SendData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                              _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pData,
                              int in_iDataLen, int32_t in_iKind);
void TBX_F_NXTP_MC_LC_Disconnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                 _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                 _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn);
void TBX_F_NXTP_MC_LC_ClearCache(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                 _TBX_S_NXTP_NET_DEV_CONN_DATA* in_pDev,
                                 _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn);

// UDP media: the module's switch request on a route-2 connection over a reliable-UDP link
// (sent again by the timer every second until the device confirms).
void TBX_F_NXTP_MC_LC_SwitchMediaTransMode(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                           _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, int32_t in_iMode);
// One out-of-band datagram of a reliable-UDP connection: media, the switch confirmation or
// device data for the module; ignored unless the connection is a device link.
void TBX_F_NXTP_MC_LC_DoOobData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwRbUdpConnId,
                                const unsigned char* in_pData, int in_iLen);

// The timer step of one logical connection of a connected device; false when the whole
// device record was deleted (the caller stops its loop over the device's connections).
bool TBX_F_NXTP_MC_LA_DoLogicTcpConnTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                          _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                          _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* io_pConn, int64_t in_llNow);

// The logical connection a device link record belongs to (and its device), or null.
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA* TBX_F_NXTP_MC_LC_QueryLinkConn(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                                const _TBX_S_NXTP_RB_UDP_CONN_DATA* in_pLink,
                                                                _TBX_S_NXTP_NET_DEV_CONN_DATA** out_ppDev);
