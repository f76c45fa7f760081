// NAT type check: finds out how the client's network maps its UDP port to the outside by
// asking the chosen cloud transfer server to answer from several addresses and ports and
// comparing what the answers report.
//
// The module owns no socket and no thread. Its owner (the server test) creates it, takes
// the common packets it wants sent (TBX_F_NET_NC_GetSendUdpData) and sends each as a plain
// datagram from its own UDP port, hands in every answer it receives on that port
// (TBX_F_NET_NC_InputRecvUdpData) and calls TBX_F_NET_NC_Timer on every pass of its thread
// (about every 100 ms). Everything runs on the owner's thread.
//
// Messages (common packets, uncoded; body little-endian):
//   USTP_NATC_REQU_MULT_RESP (0x110001) request to the server, 44-byte body:
//       0 request id, 4..43 zero
//   USTP_NATC_REQU_IMM_RESP (0x110002) request to the second server, 28-byte body:
//       0 request id, 4..27 zero
//   answers to both (at least 44 bytes of body):
//       0 request id (must be the current one)
//       4 answer kind 1, 2 or 3 (not looked at in the immediate answer)
//       8 char[16] the client's public address as the server saw it
//      24 16-bit public port      26 16-bit second server port
//      28 char[16] second server address
//
// NAT types: 0 no first answer in time; 1 the public address and port are one of the
// local ones; 2 kinds 1, 2 and 3 answered, or 1 and 3 without 2; 3 kinds 1 and 2 without
// 3; 4 the second server saw the same address and port, or did not answer in time;
// 5 the second server saw another port (sub-result 2) or address (sub-result 3).
//
// The request id is drawn from the system's random source. The first answer (kind 1) is
// taken only from the server's address and port and the immediate answer only from the
// second server's; kinds 2 and 3 come from other addresses or ports by design and are
// bound to the check by the request id alone.
#pragma once

#include "TBX_SYS_Clock.h"

#include <cstdint>

#define USTP_NATC_REQU_MULT_RESP 0x110001u
#define USTP_NATC_REQU_IMM_RESP 0x110002u

// One address text of the tables and answers, terminator included.
#define TBX_D_NET_NC_IPADDR_SIZE 16
// Addresses in the local address table.
#define TBX_D_NET_NC_LOCAL_IPADDR_NUM 4

#define TBX_D_NET_NC_REQU_MULT_BODY_LEN 44
#define TBX_D_NET_NC_REQU_IMM_BODY_LEN 28
#define TBX_D_NET_NC_RESP_BODY_LEN 44

// Flow states.
#define TBX_D_NET_NC_STATE_WAIT_FIRST 1
#define TBX_D_NET_NC_STATE_WAIT_SECOND 2
#define TBX_D_NET_NC_STATE_OVER 3

// NAT types and the sub-results of type 5.
#define TBX_D_NET_NC_NAT_NO_ANSWER 0
#define TBX_D_NET_NC_NAT_OPEN 1
#define TBX_D_NET_NC_NAT_FULL_CONE 2
#define TBX_D_NET_NC_NAT_RESTRICTED 3
#define TBX_D_NET_NC_NAT_PORT_RESTRICTED 4
#define TBX_D_NET_NC_NAT_SYMMETRIC 5
#define TBX_D_NET_NC_SUB_PORT_CHANGED 2
#define TBX_D_NET_NC_SUB_ADDR_CHANGED 3

// The local address table (72 bytes): the machine's addresses and the UDP port the
// check's datagrams leave from.
typedef struct _TBX_S_NET_NC_LOCAL_IPADDR_TABLE {
    char sIpaddr[TBX_D_NET_NC_LOCAL_IPADDR_NUM][TBX_D_NET_NC_IPADDR_SIZE];
    int32_t iIpaddrNum;
    uint16_t usLocalUdpPort;
    uint16_t usReserved;
} _TBX_S_NET_NC_LOCAL_IPADDR_TABLE;
static_assert(sizeof(_TBX_S_NET_NC_LOCAL_IPADDR_TABLE) == 72, "local address table is 72 bytes");

struct _TBX_S_NET_NC_MODULE_DATA;

// Starts the check against the server: draws the request id and queues the first
// request. Null for an empty or over-long address, port 0 or a failure (logged). The
// clock (copied; null is the system's monotonic clock) times the resends and time-outs,
// as a 32-bit tick that wraps.
_TBX_S_NET_NC_MODULE_DATA* TBX_F_NET_NC_CreateModule(const char* in_pSrvIpaddr, uint16_t in_usSrvPort,
                                                     const _TBX_S_NET_NC_LOCAL_IPADDR_TABLE* in_pLocalTable,
                                                     const _TBX_S_SYS_CLOCK* in_pClock = nullptr);
// Frees the send list and the record. 1, or 0 for a null handle.
int TBX_F_NET_NC_DestroyModule(_TBX_S_NET_NC_MODULE_DATA* in_pModule);
// Runs the step of the current state. 1, or 0 for a null handle.
int TBX_F_NET_NC_Timer(_TBX_S_NET_NC_MODULE_DATA* in_pModule);
// Hands in one common packet received from in_sPeerIpaddr:in_usPeerPort. 1 when it was
// looked at (taken or ignored); 0 for a null handle or a packet that does not start with
// the common packet magic.
int TBX_F_NET_NC_InputRecvUdpData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, const char* in_sPeerIpaddr,
                                  uint16_t in_usPeerPort, const unsigned char* in_pPacket, int in_iPacketLen);
// Takes the oldest queued packet: its destination into out_sIpaddr (16 bytes) and
// out_pusPort, its bytes into the growable buffer (*io_ppBuf, *io_piCap; grown as needed,
// free it with TBX_F_NET_NC_ReleaseDataBuf) and its length into *out_piLen. 1, or 0 when
// nothing is queued.
int TBX_F_NET_NC_GetSendUdpData(_TBX_S_NET_NC_MODULE_DATA* in_pModule, char* out_sIpaddr,
                                uint16_t* out_pusPort, unsigned char** io_ppBuf, int* io_piCap,
                                int* out_piLen);
// 1 once the check is over.
int TBX_F_NET_NC_IfCheckOver(_TBX_S_NET_NC_MODULE_DATA* in_pModule);
// 1 with NAT type, sub-result, public address (16 bytes) and port once over, else 0.
// Any output may be null.
int TBX_F_NET_NC_GetCheckResult(_TBX_S_NET_NC_MODULE_DATA* in_pModule, int32_t* out_piNetType,
                                int32_t* out_piNetValue, char* out_sPublicIpaddr,
                                uint16_t* out_pusPublicPort);
int TBX_F_NET_NC_ReleaseDataBuf(unsigned char* in_pBuf);
