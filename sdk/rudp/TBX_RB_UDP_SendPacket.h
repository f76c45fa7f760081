// The 28-byte reliable-UDP head and the datagrams the module builds from it.
//
// Wire layout, every field little-endian; the payload follows at offset 28:
//
//   offset size  field
//   0      4     magic 0xFFABEFC1
//   4      4     destination connection id (the receiver's; 0 in an opening SYN)
//   8      4     source connection id (the sender's)
//   12     4     sequence number (out-of-band datagrams: the out-of-band counter)
//   16     4     acknowledgement number (next byte expected)
//   20     2     flags (TBX_D_RB_UDP_FLAG_...)
//   22     2     window
//   24     2     checksum: Internet checksum of these 28 bytes with this field 0
//   26     2     datagram size: 28 + payload length
//
// The checksum covers the head only. Readers and writers go field by field.
#pragma once

#include <cstdint>

#define TBX_D_RB_UDP_PACKET_FLAG 0xFFABEFC1u
#define TBX_D_RB_UDP_HEAD_LEN 28
// Largest UDP payload over IPv4, so the largest datagram this layer handles.
#define TBX_D_RB_UDP_MAX_DATAGRAM 65507

#define TBX_D_RB_UDP_FLAG_RUT 0x0100
#define TBX_D_RB_UDP_FLAG_OOB 0x0010
#define TBX_D_RB_UDP_FLAG_EFS 0x0020
#define TBX_D_RB_UDP_FLAG_HEARTBEAT 0x0400
#define TBX_D_RB_UDP_FLAG_ACK 0x0800
#define TBX_D_RB_UDP_FLAG_DATA 0x1000
#define TBX_D_RB_UDP_FLAG_RST 0x2000
#define TBX_D_RB_UDP_FLAG_SYN 0x4000
#define TBX_D_RB_UDP_FLAG_FIN 0x8000

// Send priorities handed to the owner's socket layer (higher first).
#define TBX_D_RB_UDP_PRIORITY_CTRL 3
#define TBX_D_RB_UDP_PRIORITY_HEARTBEAT 2
#define TBX_D_RB_UDP_PRIORITY_DATA 0

struct _TBX_S_RB_UDP_COM_HEAD {
    uint32_t dwPacketFlag;
    uint32_t dwDstConnId;
    uint32_t dwSrcConnId;
    uint32_t dwSeqNum;
    uint32_t dwAckNum;
    uint16_t wFlags;
    uint16_t wWindow;
    uint16_t wCheckSum;
    uint16_t wPacketSize;
};

// Internet checksum (RFC 1071) of in_iLen bytes: 16-bit words taken little-endian, a
// trailing odd byte added as it is, carries folded, one's complement.
uint16_t TBX_F_RB_UDP_SP_CheckSum(const unsigned char* in_pData, int in_iLen);

// Writes the 28 bytes of the head exactly as given (the checksum field included).
void TBX_F_RB_UDP_SP_WriteHead(unsigned char* out_pData, const _TBX_S_RB_UDP_COM_HEAD* in_pHead);
// Reads a head from in_iLen bytes; 0 when fewer than 28 are present.
int TBX_F_RB_UDP_SP_ReadHead(const unsigned char* in_pData, int in_iLen, _TBX_S_RB_UDP_COM_HEAD* out_pHead);
// Computes the checksum of a written head (field taken as 0) and stores it at offset 24.
void TBX_F_RB_UDP_SP_SetHeadCheckSum(unsigned char* io_pHead);
// 1 when the checksum stored at offset 24 matches the head.
int TBX_F_RB_UDP_SP_CheckHeadCheckSum(const unsigned char* in_pHead);
