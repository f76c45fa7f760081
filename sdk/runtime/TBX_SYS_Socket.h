// Socket wrappers of the SDK: plain functions over int descriptors.
//
// Addresses are IPv4 texts and ports are in host order. Sockets are IPv4 unless
// set_ai_family(AF_INET6) was called before any socket was made; in that mode every send
// and connect maps an IPv4 text into the NAT64 prefix (TBX_F_SYS_SOCKET_GetIPV6) and every
// address handed back is mapped to an IPv4 text again (TBX_F_SYS_SOCKET_GetIPV4).
//
// None of these functions logs. They return 0 (or the codes listed) and leave a state and
// an error text for the caller. Error texts are written into (out_sErrInfo, in_iErrInfoLen):
// cut to in_iErrInfoLen - 1 characters and terminated; a null text or a size <= 0 gets
// nothing.
//
// Buffers handed to the functions:
//   - address outputs (out_sIpaddr) hold TBX_D_SYS_IPADDR_SIZE bytes; what is written
//     always fits in that slot (at most 31 characters and the terminator);
//   - GetIPV6 / GetIPV4 take the size of their output as an extra last argument.
//
// Waits for readability or writability use poll(), so descriptors of any value work.
// Sends never raise SIGPIPE (MSG_NOSIGNAL) whether or not InitSocketLib was called.
#pragma once

#include <cstdint>

// One address text slot, terminator included.
#define TBX_D_SYS_IPADDR_SIZE 32
// Slots in an address table.
#define TBX_D_SYS_IPADDR_TABLE_NUM 8
// Largest piece of one TCP send and largest datagram of the splitting UDP senders.
#define TBX_D_SYS_SOCKET_PIECE_SIZE 1460
// Size of the NAT64 prefix setting, terminator included.
#define TBX_D_SYS_NAT64_PREFIX_SIZE 256

typedef struct _TBX_S_SYS_IPADDR {
    char sIpaddr[TBX_D_SYS_IPADDR_SIZE];
} _TBX_S_SYS_IPADDR;

typedef struct _TBX_S_SYS_IPADDR_TABLE {
    _TBX_S_SYS_IPADDR stIpaddr[TBX_D_SYS_IPADDR_TABLE_NUM];
    int32_t iIpaddrNum;
} _TBX_S_SYS_IPADDR_TABLE;

// Process-wide settings; set once before any socket is used. set_ai_family takes AF_INET
// or AF_INET6 (other values are ignored). set_ai_addr replaces the NAT64 prefix (default
// "2001:2:0:1baa::"); a null text or one of 256 characters or more is ignored.
void set_ai_family(int in_iFamily);
void set_ai_addr(const char* in_sPrefix);

int TBX_F_SYS_SOCKET_InitSocketLib();
void TBX_F_SYS_SOCKET_UninitSocketLib();

// The new descriptor, or -1.
int TBX_F_SYS_SOCKET_Create(int in_iUdp);
// A null address text binds to any address. In IPv6 mode an IPv4 text binds its
// IPv4-mapped address.
int TBX_F_SYS_SOCKET_Bind(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort);
// 1 when no socket of the kind (UDP when in_iUdp, else TCP) holds the port on any address.
// Bind above shares a port through address reuse, and a port chosen at random may be held
// by another program; a trial bind without reuse tells whether the port is really free.
int TBX_F_SYS_SOCKET_IfPortFree(int in_iUdp, unsigned short in_usPort);
// 1 when closed, 0 for a descriptor that is not open.
int TBX_F_SYS_SOCKET_Close(int in_iSocketId);
// These setters return 1, or 0 when the system refuses (for example a bad descriptor).
int TBX_F_SYS_SOCKET_SetBlockMode(int in_iSocketId, int in_iBlock);
int TBX_F_SYS_SOCKET_SetBroadcastParam(int in_iSocketId, int in_iOn);
int TBX_F_SYS_SOCKET_SetSendBufSize(int in_iSocketId, int in_iBytes);
int TBX_F_SYS_SOCKET_SetRecvBufSize(int in_iSocketId, int in_iBytes);
int TBX_F_SYS_SOCKET_Listen(int in_iSocketId);
// The outputs may be null.
int TBX_F_SYS_SOCKET_Accept(int in_iSocketId, char* out_sIpaddr, unsigned short* out_pusPort);
int TBX_F_SYS_SOCKET_GetSocketLocalAddr(int in_iSocketId, char* out_sIpaddr, unsigned short* out_pusPort);
int TBX_F_SYS_SOCKET_GetSocketPeerAddr(int in_iSocketId, char* out_sIpaddr, unsigned short* out_pusPort);

// Starts a connection. With in_iTimeout <= 0 returns 1 as soon as the connection is under
// way (or made). With a timeout, waits up to that many ms and returns 1 only when the
// connection was made: a refused or failed connection is 0, as is the timeout. A blocking
// socket is switched to non-blocking for the wait and back afterwards, so the timeout holds.
int TBX_F_SYS_SOCKET_Connect(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort,
                             int in_iTimeout);
int TBX_F_SYS_SOCKET_StartConnect(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort);
// State of a connection under way: 0 connected, 1 not yet (timeout), 2 failed.
// in_iTimeout <= 0 looks without waiting.
int TBX_F_SYS_SOCKET_CheckConnectResult(int in_iSocketId, int in_iTimeout);

// One receive of up to *inout_piRecvDataLen bytes. 1 with the length set, else 0 with
// state 1 (no data yet), 0 (peer closed or reset; the text tells which) or -1 (error).
int TBX_F_SYS_SOCKET_Recv(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                          int* out_piState, char* out_sErrInfo, int in_iErrInfoLen);
// Recv after waiting up to in_iTimeout ms for data (state 2 "time out" when none came).
int TBX_F_SYS_SOCKET_WaitRecv(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                              int* out_piState, char* out_sErrInfo, int in_iErrInfoLen, int in_iTimeout);

// One send. 1 when all was sent; else 0 with *inout_piSendDataLen = bytes sent and state
// -1 (part sent, or would block) or -2 (error).
int TBX_F_SYS_SOCKET_SendEx(int in_iSocketId, const void* in_pSendDataBuf, int* inout_piSendDataLen,
                            int* out_piState, char* out_sErrInfo, int in_iErrInfoLen);
// Sends everything in pieces of at most 1460 bytes, waiting up to in_iTimeout ms for room
// before each piece; 1 when all was sent.
int TBX_F_SYS_SOCKET_WaitSend(int in_iSocketId, const void* in_pSendDataBuf, int in_iSendDataLen,
                              int* out_piState, char* out_sErrInfo, int in_iErrInfoLen, int in_iTimeout);
// Sends the caller's buffer in pieces without waiting. 1 with length 0 when all went out;
// otherwise 0 with the unsent bytes moved to the start of the buffer and the length set to
// their number.
int TBX_F_SYS_SOCKET_SendSpecDataBuf(int in_iSocketId, void* io_pSendDataBuf, int* inout_piSendDataLen,
                                     int* out_piState, char* out_sErrInfo, int in_iErrInfoLen);
// Bytes sent without waiting, or -1 after a hard error.
int TBX_F_SYS_SOCKET_TcpSendData_SendSpecDataBuf(int in_iSocketId, const void* in_pSendDataBuf,
                                                 int in_iSendDataLen, char* out_sErrInfo, int in_iErrInfoLen);

// One datagram: 1 with state 0; 0 with state -1 (would block) or -2 (error).
int TBX_F_SYS_SOCKET_SendTo(int in_iSocketId, const void* in_pSendDataBuf, int in_iSendDataLen,
                            const char* in_sIpaddr, unsigned short in_usPort, int* out_piState,
                            char* out_sErrInfo, int in_iErrInfoLen);
int TBX_F_SYS_SOCKET_SendTo_WaitSend(int in_iSocketId, const void* in_pSendDataBuf, int in_iSendDataLen,
                                     const char* in_sIpaddr, unsigned short in_usPort, int* out_piState,
                                     char* out_sErrInfo, int in_iErrInfoLen, int in_iTimeout);
// One datagram of up to *inout_piRecvDataLen bytes (a longer one is cut); the sender's
// address and port go to the outputs, which may be null.
int TBX_F_SYS_SOCKET_RecvFrom(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                              char* out_sIpaddr, unsigned short* out_pusPort, char* out_sErrInfo,
                              int in_iErrInfoLen);
int TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(int in_iSocketId, void* out_pRecvDataBuf, int* inout_piRecvDataLen,
                                       char* out_sIpaddr, unsigned short* out_pusPort, char* out_sErrInfo,
                                       int in_iErrInfoLen, int in_iTimeout);
// Sends the buffer as datagrams of at most 1460 bytes; on a failure the unsent bytes move
// to the start of the buffer and the length becomes their number (result 0).
int TBX_F_SYS_SOCKET_SendUdpSpecDataBufEx(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort,
                                          void* io_pSendDataBuf, int* inout_piSendDataLen, int* out_piState,
                                          char* out_sErrInfo, int in_iErrInfoLen, int in_iWait);
int TBX_F_SYS_SOCKET_SendUdpSpecDataBuf(int in_iSocketId, const char* in_sIpaddr, unsigned short in_usPort,
                                        void* io_pSendDataBuf, int* inout_piSendDataLen, int* out_piState,
                                        char* out_sErrInfo, int in_iErrInfoLen);
int TBX_F_SYS_SOCKET_UdpSendData_SendSpecDataBuf(int in_iSocketId, const char* in_sIpaddr,
                                                 unsigned short in_usPort, const void* in_pSendDataBuf,
                                                 int in_iSendDataLen, char* out_sErrInfo, int in_iErrInfoLen);
int TBX_F_SYS_SOCKET_SendBroadcastMsg(unsigned short in_usPort, const void* in_pSendDataBuf,
                                      int in_iSendDataLen);

int TBX_F_SYS_SOCKET_CheckIpaddr(const char* in_sIpaddr);
int TBX_F_SYS_SOCKET_Ipv6(const char* in_sIpaddr);

// Resolution (IPv4, stream sockets). Results: 0 resolved (out_sIpaddr written), 2 the
// resolver failed, 4 the name has no address, 99 a null argument. A literal address is
// copied as it is (one that does not fit the 32-byte slot gives 2). Nothing is written
// unless the result is 0.
int TBX_F_SYS_SOCKET_GetNetIpAddr(const char* in_sHost, char* out_sIpaddr);
// As GetNetIpAddr, picking one of the resolved addresses at random.
int TBX_F_SYS_SOCKET_GetRandomNetIpAddr(const char* in_sHost, char* out_sIpaddr);
// A new array (free it with free()) of every resolved address; codes as above, 5 when the
// array cannot be allocated.
int TBX_F_SYS_SOCKET_GetDomainIpAddrTable(const char* in_sHost, _TBX_S_SYS_IPADDR** out_ppTable,
                                          int* out_piCount);
// Appends the machine's IPv4 interface addresses except 127.0.0.1, up to 8 in all:
// 0, 3 when the interface list cannot be read, 99 for a null table.
int TBX_F_SYS_SOCKET_QueryLocalIpaddrTable(_TBX_S_SYS_IPADDR_TABLE* io_pTable);
// The hardware address of the machine's first network adapter (the first interface other
// than loopback that has a non-zero 6-byte hardware address) as "XX-XX-XX-XX-XX-XX" into
// out_sMac (18 bytes). The address argument is not used. 0 ok, 1 no such adapter, 2 the
// interface list cannot be read.
int TBX_F_SYS_SOCKET_QueryAdpMacByIpaddr(const char* in_sIpaddr, char* out_sMac);

// NAT64 mapping. GetIPV6: a text with two or more colons is copied, an IPv4 text a.b.c.d
// becomes prefix + "%2.2x%2.2x:%2.2x%2.2x". GetIPV4: a text with two or more colons gives
// "%d.%d.%d.%d" from its last two groups (a text ending in a dotted IPv4 part gives that
// part); other texts are copied. 1, or 0 (output empty) for a text that does not map or an
// output that is too small.
int TBX_F_SYS_SOCKET_GetIPV6(const char* in_sIpv4, char* out_sIpv6, int in_iOutSize);
int TBX_F_SYS_SOCKET_GetIPV4(const char* in_sIpv6, char* out_sIpv4, int in_iOutSize);
