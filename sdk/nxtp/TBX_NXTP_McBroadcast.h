// LAN broadcast channel: a module's connection to a device on the local network known only
// by its id (host "255.255.255.255"). The bus first looks for the device in the LAN search
// table and connects over TCP when the table gives an address and port; otherwise it opens a
// UDP port that may broadcast and asks for the device with VDC_CONNECT, sent again every
// second until a device with that id answers for this session or 30 s have passed. Once the
// device has answered, everything goes to the address it answered from (the data carries
// the device's login) and only that sender is heard. Bus thread only; times are ms of the
// bus clock.
#pragma once

#include "TBX_NXTP_McServer.h"

#include <cstdint>
#include <vector>

// VDC messages: 16-byte head (magic, total length, type, reply flag, session id, word).
#define TBX_D_NXTP_VDC_MAGIC 0x1FAC07FFu
#define TBX_D_NXTP_VDC_HEAD_LEN 16
#define TBX_D_NXTP_VDC_ECHO 1
#define TBX_D_NXTP_VDC_CONNECT 2
#define TBX_D_NXTP_VDC_DISCONNECT 3
#define TBX_D_NXTP_VDC_SEND_DATA 4
#define TBX_D_NXTP_VDC_DEV_DISCONNECT 5
#define TBX_D_NXTP_VDC_DEV_SEND_DATA 6
#define TBX_D_NXTP_VDC_CONNECT_LEN 180
#define TBX_D_NXTP_VDC_DISCONNECT_LEN 52
#define TBX_D_NXTP_VDC_DATA_OFFSET 56
// Data of a VDC_SEND_DATA fits one datagram.
#define TBX_D_NXTP_VDC_MAX_DATA_LEN (65507 - TBX_D_NXTP_VDC_DATA_OFFSET)

// Sub-states of a broadcast connection in state 3.
#define TBX_D_NXTP_BU_SUBSTATE_WAIT_SEARCH 1
#define TBX_D_NXTP_BU_SUBSTATE_BROADCAST 2
#define TBX_D_NXTP_BU_SEARCH_WAIT_MS 2000
#define TBX_D_NXTP_BU_SEARCH_CHECK_MS 200
#define TBX_D_NXTP_BU_RESEND_MS 1000
#define TBX_D_NXTP_BU_CONNECT_WAIT_MS 30000
// How long a disconnected channel's port stays open for its last datagram.
#define TBX_D_NXTP_BU_LINGER_MS 1000

// A VDC message as read: the fields a message of its type carries, the rest zero.
struct _TBX_S_NXTP_VDC_MSG {
    uint8_t byType = 0;
    uint8_t byReply = 0;
    uint32_t dwSessionId = 0;
    uint32_t dwWord = 0;
    char sDevId[33] = {};
    uint32_t dwDevConnId = 0;
    const unsigned char* pData = nullptr; // VDC_DEV_SEND_DATA: from offset 56 to the end
    int32_t iDataLen = 0;
};

// 1 when the datagram has the magic, its length field equals its size and it reaches past
// the head; the fields of its type that it holds are read.
int TBX_F_NXTP_VDC_ReadMsg(const unsigned char* in_pData, int in_iLen, _TBX_S_NXTP_VDC_MSG* out_pMsg);
// VDC_CONNECT (180 bytes), VDC_DISCONNECT (52) or VDC_SEND_DATA (56 + n). 1/0.
int TBX_F_NXTP_VDC_BuildMsg(uint8_t in_byType, uint32_t in_dwSessionId, const char* in_sDevId,
                            uint32_t in_dwDevConnId, const unsigned char* in_pData, int in_iDataLen,
                            std::vector<unsigned char>* out_pMsg);

// A module's NET_TCP_CONNECT for a device id with the broadcast host: a route-3 connection
// on the shared direct record waiting for the search (state 3, sub-state 1). Null when it
// cannot start (the caller refuses the request).
_TBX_S_NXTP_LOGIC_TCP_CONN_DATA*
TBX_F_NXTP_MC_SDDC_SetupBroadcastDevConnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwVendorId,
                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tRequ,
                                            const unsigned char* in_pMsg, int in_iMsgLen);
// The wait step, the resends and the time-out of every broadcast connection, once per pass.
void TBX_F_NXTP_MC_BU_DoBroadcastTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// A datagram on a broadcast port (a net port record of use 3).
void TBX_F_NXTP_MC_BU_DoBroadcastRecv(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, uint32_t in_dwPortId,
                                      const char* in_sPeerIpaddr, uint16_t in_usPeerPort,
                                      const unsigned char* in_pData, int in_iLen);
// NET_SEND_DATA on a route-3 connection: VDC_SEND_DATA to the device once it has answered
// (before that nothing is sent).
void TBX_F_NXTP_MC_BU_SendData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                               _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pData,
                               int in_iDataLen);
// NET_TCP_DISCONNECT on a route-3 connection: VDC_DISCONNECT to the device when it has
// answered, then the connection is deleted.
void TBX_F_NXTP_MC_BU_Disconnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                 _TBX_S_NXTP_LOGIC_TCP_CONN_DATA* in_pConn);
