// The bus's login to the cloud transfer (UST) server: the login state machine run from the
// bus timer, the plain datagrams on the bus's UDP port, the packets of the cloud link
// (a reliable-UDP link), the device-state query of the client core and the messages that
// go up (0x101, 0x151, 0x152). Everything here runs on the bus thread.
//
// UST states: 0 idle; 1 client check sent to the known server (5 s); 2 network check
// (server test, 300 s); 3 link opening (20 s); 4 link open, registration to send;
// 5 registration sent (20 s); 6 authentication server query sent (20 s); 7 online
// (heartbeat every 30 s, dead after 120 s without answer; NAT keep-alive every 10 s, dead
// after 60 s). Every failure and time-out disconnects back to state 0, and the next attempt
// starts 4 s later.
//
// Wire (little-endian; char fields zero-padded). Every datagram is a 28-byte reliable-UDP
// head then one common packet (40-byte head, body uncoded). A plain datagram has a head
// that is zero except the magic and its length at 26; packets on the cloud link travel as
// stream data of the link and are cut out of the stream again by their total length.
// Bodies:
//   0x140006 check request   52: char[52] server flag text (plain, to the known server)
//            answer          result in the head; 32 char[16] public address, 48 u16 port
//   0x140003 registration   360: 0 char[32] user id, 32 char[128] client id, 160 NAT type,
//                              164 NAT value, 168 char[16] public address, 184 u16 public
//                              port, 186 u16 0, 188 the 72-byte local address table
//                              (4 x char[16], count, u16 local UDP port, u16 0), 260 u32 0,
//                              264 client type, 268 92 bytes 0
//            answer          326 u16 hole-punching test seconds, 328 char[32] server flag
//   0x140005 auth query     180: char[32] user id, char[128] client id, 20 bytes 0
//            answer          160 char[16] address, 176 u16 port
//   0x140007 answer          0 char[16] address, 16 kind, 20 u16 port, 24 char[128] text
//                              (kind 0), 152 count n, 156 n x char[16] (kind not 0)
//   0x140008 storage query  644 bytes 0
//            answer          0 u16 count, 4 count x {char[16] address, u16 port, 2 bytes}
//   0x000001 heartbeat       empty, both ways on the cloud link
//   0x110004 keep-alive      88: 0 value (0), 4 char[16] destination address, 20 u16 port,
//                              24 u32 send tick, 28 60 bytes 0 (plain)
//            answer          the request, response word 1, 36 u16 port seen, 38 char[16]
//                              address seen
//   0x140004 device states   request 8 + 36 n: n, 0, n x {char[32] id, 0}; transaction id
//                              of the order. Answer: n, interval s, n x {char[32] id,
//                              state}; the packet is exactly 48 + 36 n bytes
//   0x140111 pushed state    char[32] device id, state
//   0x140101 log upload      char[16] log server address, u16 port
#pragma once

#include "TBX_NXTP_McServer.h"

#include <cstdint>
#include <vector>

// Function ids.
#define GCOM_HEARTBEAT 0x000001u
#define USTP_NATC_NET_ACTIVE_MSG_EX 0x110004u
#define CINP_QUERY_DEV_NET_PARAM 0x140002u
#define CINP_CLIENT_REG_SERVER 0x140003u
#define CINP_QUERY_DEV_STATE 0x140004u
#define CINP_QUERY_AUTH_SRV_ADDR 0x140005u
#define CINP_CLIENT_CHECK_UST 0x140006u
#define CINP_QUERY_ALL_AUTH_SRV_ADDR 0x140007u
#define CINP_QUERY_STORAGE_SRV_ADDR 0x140008u
#define CINP_REQU_UP_LOG_INFO 0x140101u
#define CINP_REQU_STOP_UP_LOG_INFO 0x140102u
#define CINP_PUSH_ALARM_INFO 0x140110u
#define CINP_PUSH_DEV_STATE 0x140111u
#define TBX_D_SMP_COM_FUNCGROUP_USTP 0x11u
#define TBX_D_SMP_COM_FUNCGROUP_STCP 0x12u
#define TBX_D_SMP_COM_FUNCGROUP_CINP 0x14u

// Body sizes.
#define TBX_D_NXTP_CINP_CHECK_UST_SIZE 52
#define TBX_D_NXTP_CINP_REG_SIZE 360
#define TBX_D_NXTP_CINP_AUTH_QUERY_SIZE 180
#define TBX_D_NXTP_CINP_STORAGE_QUERY_SIZE 644
#define TBX_D_NXTP_ACTIVE_MSG_SIZE 88
#define TBX_D_NXTP_DEV_STATE_ENTRY_SIZE 36
#define TBX_D_NXTP_STORAGE_SRV_MAX_NUM 32
#define TBX_D_NXTP_ALL_AUTH_MAX_NUM 32

// Messages going up.
#define TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY 0x151
#define TBX_D_NXTP_EVENT_CONN_SRV_INFO_NOTIFY 0x152
#define TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY_SIZE 60
#define TBX_D_NXTP_EVENT_CONN_SRV_INFO_NOTIFY_SIZE 100

// Timing, ms.
#define TBX_D_NXTP_LA_CHECK_INTERVAL_MS 4000
#define TBX_D_NXTP_LA_CHECK_TIMEOUT_MS 5000
#define TBX_D_NXTP_LA_CHECK_RESEND_MS 1000
#define TBX_D_NXTP_LA_NET_CHECK_TIMEOUT_MS 300000
#define TBX_D_NXTP_LA_STEP_TIMEOUT_MS 20000
#define TBX_D_NXTP_LA_NIC_SETTLE_MS 2000
#define TBX_D_NXTP_LA_RESOLVE_INTERVAL_MS 5000
#define TBX_D_NXTP_LA_NIC_DOWN_MS 1000
#define TBX_D_NXTP_LA_NAT_QUERY_MS 5000
#define TBX_D_NXTP_LA_HEARTBEAT_MS 30000
#define TBX_D_NXTP_LA_HEARTBEAT_TIMEOUT_MS 120000
#define TBX_D_NXTP_LA_ACTIVE_MS 10000
#define TBX_D_NXTP_LA_ACTIVE_TIMEOUT_MS 60000
// A packet on the cloud link longer than this breaks the stream.
#define TBX_D_NXTP_LA_MAX_PACKET_LEN (1024 * 1024)

// The known UST address that switches the cloud login off.
#define TBX_D_NXTP_UST_OFF_IPADDR "1.1.1.1"

// ---- Wire: packets and bodies ------------------------------------------------------------

// A common packet (head with flags 0, then the body). 1/0.
int TBX_F_NXTP_CINP_BuildPacket(uint16_t in_wDirection, uint32_t in_dwFuncId, uint32_t in_dwTransId,
                                uint32_t in_dwResult, const unsigned char* in_pBody, int in_iBodyLen,
                                std::vector<unsigned char>* out_pPacket);
// The plain datagram around a packet. 1/0 (too long for the 16-bit length).
int TBX_F_NXTP_CINP_BuildPlainDatagram(const unsigned char* in_pPacket, int in_iPacketLen,
                                       std::vector<unsigned char>* out_pDatagram);

typedef struct _TBX_S_NXTP_CINP_REG_DATA {
    char sUserId[34];
    char sClientId[128];
    int32_t iNatType;
    int32_t iNatValue;
    char sPublicIpaddr[16];
    uint16_t usPublicPort;
    char sLocalIpaddr[4][16];
    int32_t iLocalIpaddrNum;
    uint16_t usLocalUdpPort;
    int32_t iClientType;
} _TBX_S_NXTP_CINP_REG_DATA;

void TBX_F_NXTP_CINP_BuildCheckUstBody(const char* in_sSrvFlag, unsigned char* out_pBody);
void TBX_F_NXTP_CINP_BuildRegBody(const _TBX_S_NXTP_CINP_REG_DATA* in_pReg, unsigned char* out_pBody);
void TBX_F_NXTP_CINP_BuildAuthQueryBody(const char* in_sUserId, const char* in_sClientId,
                                        unsigned char* out_pBody);
void TBX_F_NXTP_CINP_BuildActiveBody(int32_t in_iValue, const char* in_sDestIpaddr, uint16_t in_usDestPort,
                                     uint32_t in_dwTick, unsigned char* out_pBody);

// Answer readers: each reads only within in_iBodyLen and returns 1, or 0 when the body is
// too short for what it must hold.
typedef struct _TBX_S_NXTP_CINP_CHECK_ANSWER {
    char sPublicIpaddr[16];
    uint16_t usPublicPort;
} _TBX_S_NXTP_CINP_CHECK_ANSWER;
int TBX_F_NXTP_CINP_ReadCheckAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                    _TBX_S_NXTP_CINP_CHECK_ANSWER* out_pAnswer);

typedef struct _TBX_S_NXTP_CINP_REG_ANSWER {
    int32_t iHoleTestSec; // at least 2
    char sSrvFlag[34];
} _TBX_S_NXTP_CINP_REG_ANSWER;
int TBX_F_NXTP_CINP_ReadRegAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                  _TBX_S_NXTP_CINP_REG_ANSWER* out_pAnswer);

typedef struct _TBX_S_NXTP_CINP_AUTH_ANSWER {
    char sIpaddr[16];
    uint16_t usPort;
    // 0x140007 only.
    int32_t iKind;
    char sAddrText[128];
    int32_t iNum; // addresses kept (at most 32)
    char sIpaddrList[TBX_D_NXTP_ALL_AUTH_MAX_NUM][16];
} _TBX_S_NXTP_CINP_AUTH_ANSWER;
int TBX_F_NXTP_CINP_ReadAuthAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                   _TBX_S_NXTP_CINP_AUTH_ANSWER* out_pAnswer);
// The list: a count above 32 keeps the first 32; the kept entries must be in the body.
int TBX_F_NXTP_CINP_ReadAllAuthAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                      _TBX_S_NXTP_CINP_AUTH_ANSWER* out_pAnswer);

// Into the 644-byte table the bus hands out (count, then 32 entries of 20 bytes); a count
// above 32 keeps the first 32, whose entries must be in the body.
int TBX_F_NXTP_CINP_ReadStorageAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                      unsigned char* out_pTable);

// The device-state answer: 1 with the count and interval when the count is 1 to 10000 and
// the packet is exactly 48 + 36 n bytes; else 0 and *out_piError says why (1 count 0 or
// less, 2 above 10000, 3 wrong length).
int TBX_F_NXTP_CINP_ReadDevStateAnswer(const unsigned char* in_pBody, int in_iBodyLen, int in_iPacketLen,
                                       int32_t* out_piNum, int32_t* out_piInterval, int* out_piError);

typedef struct _TBX_S_NXTP_CINP_PUSH_DEV_STATE {
    char sDevId[32];
    int32_t iState;
} _TBX_S_NXTP_CINP_PUSH_DEV_STATE;
int TBX_F_NXTP_CINP_ReadPushDevState(const unsigned char* in_pBody, int in_iBodyLen,
                                     _TBX_S_NXTP_CINP_PUSH_DEV_STATE* out_pPush);

typedef struct _TBX_S_NXTP_CINP_UP_LOG_INFO {
    char sIpaddr[16];
    uint16_t usPort;
} _TBX_S_NXTP_CINP_UP_LOG_INFO;
int TBX_F_NXTP_CINP_ReadUpLogInfo(const unsigned char* in_pBody, int in_iBodyLen,
                                  _TBX_S_NXTP_CINP_UP_LOG_INFO* out_pInfo);

typedef struct _TBX_S_NXTP_ACTIVE_MSG {
    int32_t iValue;
    char sDestIpaddr[16];
    uint16_t usDestPort;
    uint32_t dwTick;
    uint16_t usSeenPort; // answers
    char sSeenIpaddr[16];
} _TBX_S_NXTP_ACTIVE_MSG;
int TBX_F_NXTP_ReadActiveMsg(const unsigned char* in_pBody, int in_iBodyLen,
                             _TBX_S_NXTP_ACTIVE_MSG* out_pMsg);

// ---- The login -----------------------------------------------------------------------

// The login timer, once per bus pass.
void TBX_F_NXTP_MC_LA_DoUstSrvConnTimer(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// Opens the cloud link to the current UST address and port. 1/0.
int TBX_F_NXTP_MC_LA_StartLoginUstServerFlow(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);
// Drops the cloud link and every device connection relayed over TCP; back to state 0.
void TBX_F_NXTP_MC_LA_AuthSrvDisconnect(_TBX_S_NXTP_MCSERVER_DATA* io_pServer);

// One plain datagram received on the bus's UDP port (28-byte head first).
void TBX_F_NXTP_MC_DoPlainUdpData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sPeerIpaddr,
                                  uint16_t in_usPeerPort, const unsigned char* in_pData, int in_iDataLen);

// A reliable-UDP event of the cloud link (connect result, disconnect, data). 1 when the
// event belonged to the cloud link.
int TBX_F_NXTP_MC_LA_DoCloudLinkEvent(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                      const _TBX_S_RB_UDP_BODY_MSG_DATA* in_pMsg);
// Stream bytes of the cloud link: appended, and every whole packet handled.
void TBX_F_NXTP_MC_RbUdp_DoRecvData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                    _TBX_S_NXTP_RB_UDP_CONN_DATA* io_pLink, const unsigned char* in_pData,
                                    int in_iDataLen);
// One whole packet of the cloud link (decoded in place when coded).
void TBX_F_NXTP_MC_RbUdp_DoSinglePacketData(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                            _TBX_S_NXTP_RB_UDP_CONN_DATA* in_pLink, unsigned char* io_pPacket,
                                            int in_iPacketLen);

// The client core's device-state query (order 0x101).
void TBX_F_NXTP_MC_DoSrvOrderMsg_ORDER_SRV_QUERY_DEV_STATE(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                                           unsigned char* in_pData, int in_iDataLen);

// Sends a packet over the cloud link. 1/0.
int TBX_F_NXTP_MC_SendPacketToCloudLink(_TBX_S_NXTP_MCSERVER_DATA* io_pServer,
                                        const unsigned char* in_pPacket, int in_iPacketLen);
// Sends a packet as a plain datagram from the bus's UDP port. 1/0.
int TBX_F_NXTP_MC_SendPlainUdpPacket(_TBX_S_NXTP_MCSERVER_DATA* io_pServer, const char* in_sIpaddr,
                                     uint16_t in_usPort, const unsigned char* in_pPacket, int in_iPacketLen);

// 1 when a log-upload order may name this address: the cloud servers this client already
// logged in to or learned over its registered link (the UST server, the entry server
// when given as a number, the authentication server and the storage servers).
int TBX_F_NXTP_MC_LA_IfTrustedLogAddr(_TBX_S_NXTP_MCSERVER_DATA* in_pServer, const char* in_sIpaddr);
