// Device connections through the cloud: the device record's flow states, the setup through
// the cloud transfer server, hole punching with test datagrams, the fall back to the UDP
// relay, the keep-alive and the idle time-out. Everything runs on the bus thread; times are
// ms of the bus clock.
//
// Flow states: 0 created, not set up (retried once per second while the cloud login is
// down); 1 setup sent (the device goes after more than 59 s); 2 hole punching (test
// datagrams every 200 ms for the registration's test length); 6, 7, 8 the TCP relay
// (request, TCP connection, relay answer); 9 connected.
#pragma once

#include "TBX_NXTP_McServer.h"
#include "TBX_PVM_NetMsg.h"

#define TBX_D_NXTP_DEV_FLOW_CREATED 0
#define TBX_D_NXTP_DEV_FLOW_SETUP_SENT 1
#define TBX_D_NXTP_DEV_FLOW_HOLE_PUNCHING 2
#define TBX_D_NXTP_DEV_FLOW_TCP_RELAY_REQUESTED 6
#define TBX_D_NXTP_DEV_FLOW_TCP_RELAY_OPENING 7
#define TBX_D_NXTP_DEV_FLOW_TCP_RELAY_ANSWER 8
#define TBX_D_NXTP_DEV_FLOW_CONNECTED 9

#define TBX_D_NXTP_DC_RETRY_MS 1000
#define TBX_D_NXTP_DC_SETUP_TIMEOUT_MS 59000
#define TBX_D_NXTP_DC_HOLE_ROUND_MS 200
#define TBX_D_NXTP_DC_UDP_ACTIVE_MS 2000
#define TBX_D_NXTP_DC_TCP_ACTIVE_MS 5000
#define TBX_D_NXTP_DC_ACTIVE_TIMEOUT_MS 119000
// The TCP relay's request, connection and answer together.
#define TBX_D_NXTP_DC_RELAY_WAIT_MS 30000

// Connection modes.
#define TBX_D_NXTP_DC_MODE_UDP 0
#define TBX_D_NXTP_DC_MODE_TCP_RELAY 1

// A module's NET_TCP_CONNECT for a device id: the device record (shared by every logical
// connection to the device) and a logical connection waiting for it. Null when it cannot
// start (the caller refuses the request).
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_SDDC_SetupP2pDevConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                      const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                      const unsigned char* in_pMsg, int in_iMsgLen);
// Sends a new setup (new session flag and P2P session id) when the cloud login is online:
// state 1. 1/0.
int TBX_F_NXTP_MC_CD_StartConnectDevFlow(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                         _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev, int in_iRelay);
// The setup answer from the cloud link.
void TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                      uint32_t in_dwResult, const unsigned char* in_pBody,
                                                      int in_iBodyLen);
// A test datagram (request or answer) on the bus's UDP port.
void TBX_F_NXTP_MC_DoPlainMsg_STCP_SEND_TEST_MSG(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                 const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                                                 const unsigned char* in_pPacket, int in_iPacketLen);
// The flow timer of every device record, once per bus pass.
void TBX_F_NXTP_MC_CD_DoDevConnTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// Deletes a device record with a failure code for its logical connections.
void TBX_F_NXTP_MC_CD_DeleteDev(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, _TBX_S_NXTP_NET_DEV_CONN_DATA* io_pDev,
                                int32_t in_iFailCode);
// The device record with this cloud id, or null.
_TBX_S_NXTP_NET_DEV_CONN_DATA* TBX_F_NXTP_MC_CD_QueryDevById(_TBX_S_NXTP_MCSERVER_DATA* in_pServer,
                                                             const char* in_sDevId);

// ---- TCP relay ----

// The server's answer naming the relay TCP address (cloud link).
void TBX_F_NXTP_MC_DoRbUdpMsg_STCP_REQU_SETUP_TCP_TRANS_CONNECT(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                                uint32_t in_dwResult,
                                                                const unsigned char* in_pBody,
                                                                int in_iBodyLen);
// The connect result of a relay TCP connection (net port of use 4).
void TBX_F_NXTP_MC_DTT_DoRelayConnectResult(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                            int in_iResult);
// Bytes received on a relay TCP connection: split, the relay's answer and the device packets
// handled; a bad packet start loses the connection.
void TBX_F_NXTP_MC_STD_DoTransSrvRecvEvent(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                           const unsigned char* in_pData, int in_iDataLen);
// A relay TCP port record was deleted (closed by either side): its device goes with it.
void TBX_F_NXTP_MC_DTT_RelayPortGone(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId);
// The cloud disconnect: every device record in TCP relay mode is deleted.
void TBX_F_NXTP_MC_CD_DeleteRelayDevs(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
