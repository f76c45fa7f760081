// User lookup at the entry servers: which authentication server holds a user.
//
// The entry servers answer under one host name with several addresses. A UDP entry query
// (function 0x140005) goes round the addresses until one names an authentication server;
// a TCP request 0x3011D to that server then confirms that the user belongs there or names
// the right one. Two further queries serve the same purpose: a user query by datagram
// (0x30120) and a user existence query over TCP (0x3011C).
//
// Every query carries a transaction id drawn from the random source, and an answer counts
// only when it carries that id and comes from an address and port that were asked (a
// datagram from anywhere else, or with another id, is ignored). TCP answers are cut from
// the stream by their declared length; a packet that declares less than its own 40-byte
// head, or 1 MiB or more, empties the receive buffer.
//
// Entry query datagram (248 bytes, little-endian): 0 magic 0xFFABEFC1; 4 16 zero bytes;
// 20 32-bit 0; 24 16-bit checksum of bytes 0-27 (computed with this field 0); 26 16-bit
// total length; 28 the 40-byte common packet head (0xFFFFFFFF, length 220, 0, flags 0, 0,
// version 0x0100, request, function 0x140005, transaction id, extra id 0, result 0, body
// length 180); 68 char[32] user id; 100 char[32] second text; 132 116 zero bytes. Its
// answer: the same heads, result at 60, char[16] authentication server address at 228,
// 16-bit port at 244.
#pragma once

#include "TBX_SYS_Clock.h"
#include "TBX_SYS_Socket.h"

#include <cstdint>

#define TBX_D_MPI_MON_QUAS_UDP_MAGIC 0xFFABEFC1u
#define TBX_D_MPI_MON_QUAS_PACKET_MAGIC 0xFFFFFFFFu
#define TBX_D_MPI_MON_QUAS_UDP_HEAD_SIZE 28
#define TBX_D_MPI_MON_QUAS_PACKET_HEAD_SIZE 40

#define TBX_D_MPI_MON_QUAS_FUNC_HEARTBEAT 1u
#define TBX_D_MPI_MON_QUAS_FUNC_QUERY_AUTH_ADDR 0x140005u
#define TBX_D_MPI_MON_QUAS_FUNC_UDP_QUERY_USER 0x30120u
#define TBX_D_MPI_MON_QUAS_FUNC_QUERY_USER_EXIST 0x3011Cu
#define TBX_D_MPI_MON_QUAS_FUNC_QUERY_USER_AT_AUTHSRV 0x3011Du

#define TBX_D_MPI_MON_QUAS_AUTH_ADDR_REQU_SIZE 248
#define TBX_D_MPI_MON_QUAS_UDP_USER_REQU_SIZE 152
#define TBX_D_MPI_MON_QUAS_USER_EXIST_REQU_SIZE 76
#define TBX_D_MPI_MON_QUAS_USER_AT_AUTHSRV_BODY_SIZE 84
// Largest datagram answer taken.
#define TBX_D_MPI_MON_QUAS_MAX_UDP_ANSWER 1024
// A TCP packet announced this large or larger empties the receive buffer.
#define TBX_D_MPI_MON_QUAS_MAX_TCP_PACKET 0x100000
#define TBX_D_MPI_MON_QUAS_TCP_READ_SIZE 4096

// Sizes of the out texts: the authentication server address of the entry query; the
// address and text of the datagram user query; the address and text of the 0x3011D answer.
#define TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE 16
#define TBX_D_MPI_MON_QUAS_USER_ADDR_SIZE 32
#define TBX_D_MPI_MON_QUAS_USER_TEXT_SIZE 48
#define TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE 48

// Waits and limits (ms).
#define TBX_D_MPI_MON_QUAS_UDP_WAIT_MS 200
#define TBX_D_MPI_MON_QUAS_AUTH_CALL_TIMEOUT_MS 30000
#define TBX_D_MPI_MON_QUAS_UDP_USER_RESEND_MS 2000
#define TBX_D_MPI_MON_QUAS_UDP_USER_LIMIT_MS 20000
#define TBX_D_MPI_MON_QUAS_EXIST_CONNECT_MS 20000
#define TBX_D_MPI_MON_QUAS_EXIST_SEND_MS 5000
#define TBX_D_MPI_MON_QUAS_EXIST_LIMIT_MS 20000
#define TBX_D_MPI_MON_QUAS_TCP_WAIT_MS 1000

// Results of TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer.
#define TBX_D_MPI_MON_QUAS_OK 0
#define TBX_D_MPI_MON_QUAS_NO_ANSWER 2
#define TBX_D_MPI_MON_QUAS_OTHER 9
#define TBX_D_MPI_MON_QUAS_UDP_FAIL 10
#define TBX_D_MPI_MON_QUAS_BAD_PACKET 12
#define TBX_D_MPI_MON_QUAS_DNS_FAIL 16
#define TBX_D_MPI_MON_QUAS_BAD_USER_ID 17
#define TBX_D_MPI_MON_QUAS_USER_UNKNOWN 101

// Results of TBX_F_MPI_MON_CLT_QueryUserOfAuthSrvAddr besides the server's own.
#define TBX_D_MPI_MON_QUAS_CALL_FAIL 2
#define TBX_D_MPI_MON_QUAS_BAD_REPLY 3

// Results of TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr besides 0 and the server's own.
#define TBX_D_MPI_MON_QUAS_UDP_SOCKET_LIB 101
#define TBX_D_MPI_MON_QUAS_UDP_SOCKET 102
#define TBX_D_MPI_MON_QUAS_UDP_BIND 103
#define TBX_D_MPI_MON_QUAS_UDP_SEND 104
#define TBX_D_MPI_MON_QUAS_UDP_NO_ANSWER 107
#define TBX_D_MPI_MON_QUAS_UDP_MEMORY 109

// What a lookup runs on: the clock of its waits (null function: the monotonic clock) and
// the resolver of the entry host name (null: the system's; the same contract as
// TBX_F_SYS_SOCKET_GetDomainIpAddrTable). A lookup given none runs on both defaults.
typedef int (*TBX_PFN_MPI_MON_QUAS_RESOLVE)(const char* in_sHost, _TBX_S_SYS_IPADDR** out_ppTable,
                                            int* out_piCount);
struct _TBX_S_MPI_MON_QUAS_ENV {
    _TBX_S_SYS_CLOCK stClock{};
    TBX_PFN_MPI_MON_QUAS_RESOLVE pfnResolve = nullptr;
};

// Resolves the entry host name, tries its addresses from index (seconds mod n) round the
// table, one every 2 s, 2 n sends at most, and asks the authentication server named by
// the first accepted answer over TCP. 0 with the server's address (16 bytes) and port; 16
// name not resolved; 10 UDP socket or send failure; 2 no answer or the TCP request failed;
// 101 user unknown; 17 user id empty or badly formed; 12 bad packet; 9 other.
int TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer(const char* in_sEntryHost, uint16_t in_usPort,
                                                const char* in_sUserId, const char* in_sText,
                                                char* out_sAuthAddr, uint16_t* out_pusAuthPort,
                                                const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv = nullptr);
// Request 0x3011D over a one-shot TCP call (30000 ms): 0 with the flag (non-zero: the user
// belongs to the server asked), the address of the user's server (48 bytes) and a text
// (48 bytes); 2 the call failed; 3 a reply that is not 84 bytes; else the server's result.
int TBX_F_MPI_MON_CLT_QueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usSrvPort,
                                             const char* in_sUserId, uint32_t* out_pdwFlag, char* out_sAddr,
                                             char* out_sText);
// The 0x30120 datagram query, sent again every 2 s for 20 s: 0 with the flag, address (32
// bytes) and text (48 bytes, 15 characters at most); the server's result; or 101-109.
int TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usSrvPort,
                                                const char* in_sUserId, uint32_t* out_pdwFlag,
                                                char* out_sAddr, char* out_sText,
                                                const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv = nullptr);
// TCP connect (20000 ms), the 0x3011C query (5000 ms), answers read for up to 20 s. 1 with
// *out_pdwExist (1 the user exists) when answered, else 0.
int TBX_F_MPI_MON_PR_QUAS_QueryUserIfExist(const char* in_sSrvAddr, uint16_t in_usSrvPort,
                                           const char* in_sUserId, uint32_t* out_pdwExist,
                                           const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv = nullptr);
// 1 when a TCP connection to the address can be made within the time-out.
int TBX_F_MPI_MON_CLT_ConnectAuthSrvTest(const char* in_sSrvAddr, uint16_t in_usSrvPort, int in_iTimeoutMs);

// The 84-byte answer body of 0x3011D: the user id echoed at 0, the flag at 32 (1 the user
// belongs to the server asked), the address of the user's server as char[48] at 36 when the
// flag is 0. A server that puts the address at 0 instead of the echoed user id is read there
// (when nothing stands at 36). 1 with flag, address (48 bytes, empty when none) and the text
// at 36 (48 bytes); 0 for another length.
int TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(const unsigned char* in_pBody, int in_iLen,
                                            const char* in_sUserId, uint32_t* out_pdwFlag, char* out_sAddr,
                                            char* out_sText);

// ---- Steps -------------------------------------------------------------------------

// A non-blocking UDP socket on any port, or -1.
int TBX_F_MPI_MON_PR_QUAS_StartUdpListen();
// Builds the 248-byte entry query into out_pBuf (in_iLen bytes at least); 1/0.
int TBX_F_MPI_MON_PR_QUAS_BuildAuthAddrRequ(const char* in_sUserId, const char* in_sText,
                                            uint32_t in_dwTransId, unsigned char* out_pBuf, int in_iLen);
// Sends the entry query to the address and port; 1/0.
int TBX_F_MPI_MON_PR_QUAS_SendQueryAuthAddrRequt(int in_iSocket, const char* in_sIpaddr, uint16_t in_usPort,
                                                 const char* in_sUserId, const char* in_sText,
                                                 uint32_t in_dwTransId);
// Reads an entry answer of in_iLen bytes: 1 when it is accepted (magic, length field equal
// to the size, packet head, function, transaction id, result 0), with the address (16
// bytes) and port.
int TBX_F_MPI_MON_PR_QUAS_ReadAuthAddrAnswer(const unsigned char* in_pData, int in_iLen,
                                             uint32_t in_dwTransId, char* out_sAuthAddr,
                                             uint16_t* out_pusAuthPort);
// Waits up to in_iWaitMs for a datagram, then takes it and every one waiting behind it; 1
// as soon as one from an asked address (in_pfnAsked says which) and port is accepted.
typedef int (*TBX_PFN_MPI_MON_QUAS_ASKED)(void* in_pUser, const char* in_sIpaddr, uint16_t in_usPort);
int TBX_F_MPI_MON_PR_QUAS_RecvUdpData(int in_iSocket, int in_iWaitMs, TBX_PFN_MPI_MON_QUAS_ASKED in_pfnAsked,
                                      void* in_pUser, uint32_t in_dwTransId, char* out_sAuthAddr,
                                      uint16_t* out_pusAuthPort);
// The 152-byte user query datagram; and its answer: 1 when magic, length field, packet
// head, function and transaction id match and it is 152 bytes long, with the result, flag,
// address (32 bytes) and text (48 bytes).
int TBX_F_MPI_MON_PR_QUAS_BuildUdpUserRequ(const char* in_sUserId, uint32_t in_dwTransId,
                                           unsigned char* out_pBuf, int in_iLen);
int TBX_F_MPI_MON_PR_QUAS_ReadUdpUserAnswer(const unsigned char* in_pData, int in_iLen, uint32_t in_dwTransId,
                                            uint32_t* out_pdwResult, uint32_t* out_pdwFlag, char* out_sAddr,
                                            char* out_sText);
// The 76-byte existence query; sent within 5000 ms. 1/0.
int TBX_F_MPI_MON_PR_QUAS_BuildUserExistRequ(const char* in_sUserId, uint32_t in_dwTransId,
                                             unsigned char* out_pBuf, int in_iLen);
int TBX_F_MPI_MON_PR_QUAS_SendQueryUserIdExistRequMsg(int in_iSocket, const char* in_sUserId,
                                                      uint32_t in_dwTransId);
// Reads answers for up to 20 s (1000 ms waits), 4096 bytes at a time, into a growing
// buffer; 1 with the flag once the existence answer came, 0 on a receive error, a closed
// connection or the time limit.
int TBX_F_MPI_MON_PR_QUAS_DoTcpRecvData(int in_iSocket, uint32_t in_dwTransId, uint32_t* out_pdwExist,
                                        const _TBX_S_MPI_MON_QUAS_ENV* in_pEnv = nullptr);
// Takes the whole packets at the front of the buffer (its length is updated): a heartbeat
// request is sent back as a response on the socket (when it is not -1), the existence
// answer with the transaction id gives 1 and the flag; a broken head, a declared length
// below 40 or from 1 MiB on empties the buffer. 0 while no answer was found.
int TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(int in_iSocket, unsigned char* io_pBuf, int* io_piLen,
                                           uint32_t in_dwTransId, uint32_t* out_pdwExist);
