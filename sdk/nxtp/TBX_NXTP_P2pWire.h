// Wire of the device connections through the cloud and of the logical connections over them:
// the bodies exchanged with the cloud transfer server, the relays and the device, the two
// stream splitters of the device paths and the session flag.
//
// Every packet is a common packet (40-byte head, uncoded); offsets below are body offsets
// after the head, little-endian, char fields zero-padded.
//
//   0x120001 setup request      524: 0 char[32] device id, 32 char[128] client id, 160 char[64]
//                                    session flag, 224 P2P session id, 228 NAT type, 232 NAT
//                                    value, 236 char[16] public address, 252 u16 public port,
//                                    254 u16 0, 256 the 72-byte local address table, 490 u16
//                                    flags (bit 4: relay asked)
//            answer             result in the head; 224 P2P session id, 328 relay session
//                                    value, 332 u32, 336 u32, 340 char[16] relay address, 356 u16
//                                    relay port, 358 u16, 360 the device's address table, 432
//                                    mode advice, 464 u32, 468 u32, 472 char[16] public address,
//                                    488 u16 public port, 490 u16 capability word, 494 n x u16
//                                    direct TCP ports
//   0x120003 close session      104: 0 char[32] device id, 32 char[64] session flag, 96 relay
//                                    session value, 100 P2P session id
//   0x120004 TCP relay request  252: 0 char[32] device id, 32 char[128] client id, 160 char[64]
//                                    session flag, 224 P2P session id, rest 0
//            answer             224 P2P session id, 228 char[16] relay TCP address, 244 u16
//                                    port, 248 relay session value
//   0x120002 test message        96: 0 char[64] session flag, 64 relay session value (the
//                                    device's own requests: P2P session id), 68 P2P session
//                                    id, 72 char[16] address tested, 88 u16 port, 92 kind
//   0x160101 relay TCP setup    200: 0 char[64] session flag, 64 relay session value, 68 P2P
//                                    session id, rest 0
//   0x120106 active message      32: every byte 0x41
//   0x120101 logical connect     36: 0 bus connection id, 4 char[16] host, 20 u16 port, 22 u16
//                                    value, 24 u8 flags, rest 0
//            answer             0 bus connection id, 32 device-side connection id
//   0x120102 logical disconnect   8: receiver's id, sender's id
//   0x120103 data            16 + n: receiver's id, sender's id, n, backlog word, n bytes
//   0x120105 clear cache         12: device-side id, bus connection id, confirmation word
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Function ids.
#define STCP_REQU_SETUP_CONNECT 0x120001u
#define STCP_SEND_TEST_MSG 0x120002u
#define STCP_CLOSE_SESSION 0x120003u
#define STCP_REQU_SETUP_TCP_TRANS_CONNECT 0x120004u
#define STCP_TCP_CONNECT 0x120101u
#define STCP_TCP_DISCONNECT 0x120102u
#define STCP_SEND_DATA 0x120103u
#define STCP_REQU_CLEAR_CACHE 0x120105u
#define STCP_ACTIVE_MSG 0x120106u
#define TRSP_HMA_SETUP_TCP_CONNECT 0x160101u

// Body sizes.
#define TBX_D_NXTP_STCP_SETUP_REQU_SIZE 524
#define TBX_D_NXTP_STCP_SETUP_ANSWER_MIN_SIZE 494
#define TBX_D_NXTP_STCP_CLOSE_SESSION_SIZE 104
#define TBX_D_NXTP_STCP_TCP_TRANS_REQU_SIZE 252
#define TBX_D_NXTP_STCP_TCP_TRANS_ANSWER_SIZE 252
#define TBX_D_NXTP_STCP_TEST_MSG_SIZE 96
#define TBX_D_NXTP_TRSP_SETUP_SIZE 200
#define TBX_D_NXTP_STCP_ACTIVE_MSG_SIZE 32
#define TBX_D_NXTP_STCP_ACTIVE_MSG_BYTE 0x41
#define TBX_D_NXTP_STCP_TCP_CONNECT_SIZE 36
#define TBX_D_NXTP_STCP_TCP_CONNECT_ANSWER_SIZE 36
#define TBX_D_NXTP_STCP_TCP_DISCONNECT_SIZE 8
#define TBX_D_NXTP_STCP_SEND_DATA_HEAD_SIZE 16
#define TBX_D_NXTP_STCP_SEND_DATA_PACKET_HEAD 56
#define TBX_D_NXTP_STCP_CLEAR_CACHE_SIZE 12
#define TBX_D_NXTP_ADDR_TABLE_SIZE 72
#define TBX_D_NXTP_ADDR_TABLE_MAX_NUM 4
#define TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM 4

// Setup flags word: bit 4 asks for the relay.
#define TBX_D_NXTP_SETUP_FLAG_RELAY 0x10
// Setup answer results and advice.
#define TBX_D_NXTP_SETUP_RESULT_OK 0
#define TBX_D_NXTP_SETUP_RESULT_OFFLINE 1
#define TBX_D_NXTP_SETUP_RESULT_NO_UDP 700
#define TBX_D_NXTP_MODE_ADVICE_RELAY 2
// Test message kinds.
#define TBX_D_NXTP_TEST_KIND_PUBLIC 0
#define TBX_D_NXTP_TEST_KIND_RELAY 1
#define TBX_D_NXTP_TEST_KIND_LAN 2
#define TBX_D_NXTP_TEST_KIND_KEEPALIVE 200
// Clear-cache confirmation word.
#define TBX_D_NXTP_CLEAR_CACHE_CONFIRM 2

// The acknowledgement of received data is sent once this many bytes came in.
#define TBX_D_NXTP_STCP_ACK_BYTES 5120
// Stream limits: a reliable-UDP device link drops at this length or more; the relay TCP
// connection accepts 1 to this value.
#define TBX_D_NXTP_STCP_LINK_MAX_PACKET_LEN 0x1400000
#define TBX_D_NXTP_STCP_RELAY_MAX_PACKET_LEN 0x13FFFFF

// A local address table (the bus's own or a device's), 72 bytes on the wire.
typedef struct _TBX_S_NXTP_ADDR_TABLE {
    char sIpaddr[TBX_D_NXTP_ADDR_TABLE_MAX_NUM][16];
    int32_t iNum;       // as read: the count on the wire (may be above 4 or negative)
    uint16_t usPort;    // UDP port
    uint16_t usTcpPort; // direct TCP port of stream 0
} _TBX_S_NXTP_ADDR_TABLE;

void TBX_F_NXTP_STCP_WriteAddrTable(const _TBX_S_NXTP_ADDR_TABLE* in_pTable, unsigned char* out_pData);
void TBX_F_NXTP_STCP_ReadAddrTable(const unsigned char* in_pData, _TBX_S_NXTP_ADDR_TABLE* out_pTable);

typedef struct _TBX_S_NXTP_STCP_SETUP_REQU {
    char sDevId[32];
    char sClientId[128];
    char sSessionFlag[64];
    uint32_t dwP2pSessionId;
    int32_t iNatType;
    int32_t iNatValue;
    char sPublicIpaddr[16];
    uint16_t usPublicPort;
    _TBX_S_NXTP_ADDR_TABLE tLocal;
    int32_t iAskRelay;
} _TBX_S_NXTP_STCP_SETUP_REQU;
void TBX_F_NXTP_STCP_BuildSetupRequBody(const _TBX_S_NXTP_STCP_SETUP_REQU* in_pRequ,
                                        unsigned char* out_pBody);

typedef struct _TBX_S_NXTP_STCP_SETUP_ANSWER {
    uint32_t dwP2pSessionId;
    uint32_t dwRelaySessionValue;
    uint32_t dwKept332;
    uint32_t dwKept336;
    char sRelayIpaddr[16];
    uint16_t usRelayPort;
    uint16_t usKept358;
    _TBX_S_NXTP_ADDR_TABLE tDevLocal; // iNum cut to 0..4
    int32_t iDevLocalNumOnWire;       // the count as sent
    int32_t iModeAdvice;
    uint32_t dwKept464;
    uint32_t dwKept468;
    char sPublicIpaddr[16];
    uint16_t usPublicPort;
    uint16_t usCapability;
    uint8_t byRelayCapability;    // bits 0-3 of the capability word
    uint8_t byUdpMediaCapability; // bit 5
    int32_t iDirectTcpPortNum;    // kept ports (at most 4)
    uint16_t usDirectTcpPort[TBX_D_NXTP_DIRECT_TCP_PORT_MAX_NUM];
} _TBX_S_NXTP_STCP_SETUP_ANSWER;
// 1, or 0 when the body is shorter than the fixed part or than the direct TCP ports it
// announces (up to the 4 kept).
int TBX_F_NXTP_STCP_ReadSetupAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                    _TBX_S_NXTP_STCP_SETUP_ANSWER* out_pAnswer);
// 1 when bits 1-3 of the capability word allow the TCP relay.
int TBX_F_NXTP_STCP_IfTcpRelayCapable(uint16_t in_usCapability);

void TBX_F_NXTP_STCP_BuildCloseSessionBody(const char* in_sDevId, const char* in_sSessionFlag,
                                           uint32_t in_dwRelaySessionValue, uint32_t in_dwP2pSessionId,
                                           unsigned char* out_pBody);
void TBX_F_NXTP_STCP_BuildTcpTransRequBody(const char* in_sDevId, const char* in_sClientId,
                                           const char* in_sSessionFlag, uint32_t in_dwP2pSessionId,
                                           unsigned char* out_pBody);

typedef struct _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER {
    uint32_t dwP2pSessionId;
    char sRelayTcpIpaddr[16];
    uint16_t usRelayTcpPort;
    uint32_t dwRelaySessionValue;
} _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER;
int TBX_F_NXTP_STCP_ReadTcpTransAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                       _TBX_S_NXTP_STCP_TCP_TRANS_ANSWER* out_pAnswer);

typedef struct _TBX_S_NXTP_STCP_TEST_MSG {
    char sSessionFlag[64];
    uint32_t dwWord64; // relay session value; the P2P session id in the device's requests
    uint32_t dwWord68; // P2P session id
    char sIpaddr[16];
    uint16_t usPort;
    uint32_t dwKind;
} _TBX_S_NXTP_STCP_TEST_MSG;
void TBX_F_NXTP_STCP_BuildTestMsgBody(const _TBX_S_NXTP_STCP_TEST_MSG* in_pMsg, unsigned char* out_pBody);
int TBX_F_NXTP_STCP_ReadTestMsg(const unsigned char* in_pBody, int in_iBodyLen,
                                _TBX_S_NXTP_STCP_TEST_MSG* out_pMsg);

void TBX_F_NXTP_TRSP_BuildSetupBody(const char* in_sSessionFlag, uint32_t in_dwRelaySessionValue,
                                    uint32_t in_dwP2pSessionId, unsigned char* out_pBody);
void TBX_F_NXTP_STCP_BuildActiveBody(unsigned char* out_pBody);

typedef struct _TBX_S_NXTP_STCP_TCP_CONNECT {
    uint32_t dwBusConnId;
    char sHost[16];
    uint16_t usPort;
    uint16_t usValue;
    uint8_t byFlags;
} _TBX_S_NXTP_STCP_TCP_CONNECT;
// The flags byte from the module's request: bits 0-2 are 0 when its flag bits 0-2 equal 1,
// else 1; bit 3 its flag bit 3; bits 4-7 the stream index.
uint8_t TBX_F_NXTP_STCP_TcpConnectFlags(uint16_t in_usFlagLow, uint8_t in_byFlagBit3,
                                        uint8_t in_byStreamIndex);
void TBX_F_NXTP_STCP_BuildTcpConnectBody(const _TBX_S_NXTP_STCP_TCP_CONNECT* in_pConnect,
                                         unsigned char* out_pBody);
int TBX_F_NXTP_STCP_ReadTcpConnect(const unsigned char* in_pBody, int in_iBodyLen,
                                   _TBX_S_NXTP_STCP_TCP_CONNECT* out_pConnect);
int TBX_F_NXTP_STCP_ReadTcpConnectAnswer(const unsigned char* in_pBody, int in_iBodyLen,
                                         uint32_t* out_pdwBusConnId, uint32_t* out_pdwDevConnId);

void TBX_F_NXTP_STCP_BuildTcpDisconnectBody(uint32_t in_dwRecvConnId, uint32_t in_dwSendConnId,
                                            unsigned char* out_pBody);
int TBX_F_NXTP_STCP_ReadTcpDisconnect(const unsigned char* in_pBody, int in_iBodyLen,
                                      uint32_t* out_pdwRecvConnId, uint32_t* out_pdwSendConnId);

// A whole STCP_SEND_DATA packet (head and body). 1/0.
int TBX_F_NXTP_STCP_BuildSendDataPacket(uint32_t in_dwRecvConnId, uint32_t in_dwSendConnId,
                                        uint32_t in_dwBacklog, const unsigned char* in_pData, int in_iDataLen,
                                        std::vector<unsigned char>* out_pPacket);
typedef struct _TBX_S_NXTP_STCP_SEND_DATA {
    uint32_t dwRecvConnId;
    uint32_t dwSendConnId;
    int32_t iDataLen; // n as sent
    uint32_t dwBacklog;
    const unsigned char* pData; // inside the packet; iDataLen bytes
} _TBX_S_NXTP_STCP_SEND_DATA;
// Reads a whole STCP_SEND_DATA packet: 1 when the 16 data-head bytes are there, n is 0 or
// more and the n bytes lie within the packet; 0 otherwise. *out_piError (may be null) says
// 1 for a packet too short for the data head, 2 for an n below 0 or beyond the packet, 3 for
// a packet whose total is not n + 56 (the data is still handed out then).
int TBX_F_NXTP_STCP_ReadSendDataPacket(const unsigned char* in_pPacket, int in_iPacketLen,
                                       _TBX_S_NXTP_STCP_SEND_DATA* out_pData, int* out_piError);
// The acknowledgement: the first 56 bytes of the device's packet with total length 56,
// response word 1, body length 16 and body 8 = the count. 1/0 (packet shorter than 56).
int TBX_F_NXTP_STCP_BuildSendDataAck(const unsigned char* in_pPacket, int in_iPacketLen, int32_t in_iCount,
                                     unsigned char* out_pAck);

void TBX_F_NXTP_STCP_BuildClearCacheBody(uint32_t in_dwDevConnId, uint32_t in_dwBusConnId,
                                         uint32_t in_dwConfirm, unsigned char* out_pBody);
int TBX_F_NXTP_STCP_ReadClearCache(const unsigned char* in_pBody, int in_iBodyLen, uint32_t* out_pdwDevConnId,
                                   uint32_t* out_pdwBusConnId, uint32_t* out_pdwConfirm);

// A common packet around a body (flags 0). 1/0.
int TBX_F_NXTP_STCP_BuildPacket(uint16_t in_wDirection, uint32_t in_dwFuncId, uint32_t in_dwTransId,
                                uint32_t in_dwExtraId, uint32_t in_dwResult, const unsigned char* in_pBody,
                                int in_iBodyLen, std::vector<unsigned char>* out_pPacket);

// ---- Stream splitters ------------------------------------------------------------------

// The reliable-UDP device link resynchronises on a bad start (one byte dropped); the relay TCP
// connection is lost on one.
#define TBX_D_NXTP_SPLIT_MODE_RB_UDP 1
#define TBX_D_NXTP_SPLIT_MODE_RELAY_TCP 2
#define TBX_D_NXTP_SPLIT_PACKET 1
#define TBX_D_NXTP_SPLIT_NEED_MORE 0
#define TBX_D_NXTP_SPLIT_ERROR (-1)
// Looks at the buffered stream bytes: PACKET with the packet at in_pData + *out_pulSkip of
// *out_pulPacketLen bytes (the caller handles it and removes skip + length bytes); NEED_MORE
// (the caller removes *out_pulSkip bytes of garbage and waits); ERROR (the link or port goes).
// A total length below the 40-byte head is an error on both paths.
int TBX_F_NXTP_STCP_SplitNext(int in_iMode, const unsigned char* in_pData, size_t in_ulLen,
                              size_t* out_pulSkip, size_t* out_pulPacketLen);

// ---- Session flag ------------------------------------------------------------------------------

// "%s%8.8x%5.5d%8.8x%5.5d%5.5d" of the device id, the public address (host-order number), the
// public port, the time, a random number and the counter, kept to 63 characters.
void TBX_F_NXTP_STCP_MakeSessionFlag(const char* in_sDevId, uint32_t in_dwPublicIpaddr,
                                     uint16_t in_usPublicPort, uint32_t in_dwTime, uint32_t in_dwRandom,
                                     uint32_t in_dwCounter, char out_sFlag[64]);
