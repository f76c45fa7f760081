// The 40-byte common packet head that frames every message to and from the platform
// server, the cloud transfer server, the stream servers and one device protocol.
//
// Wire layout, every field little-endian; the body follows at offset 40:
//
//   offset size  field
//   0      4     magic 0xFFFFFFFF                        outer part (bytes 0-15),
//   4      4     total length, head included             never coded
//   8      4     reserved, 0
//   12     2     flags: (flags AND 6) == 2 means coded
//   14     2     reserved, 0
//   16     2     version 0x0100                          _TBX_S_SMP_COM_PACKET_HEAD
//   18     2     direction: 0 request, 1 response        (bytes 16-39); in a coded
//   20     4     function id (group in the high 16 bits) packet these bytes and the
//   24     4     transaction id                          body are coded with the
//   28     4     extra id                                packet codec
//   32     4     result (0 = success in responses)       (TBX_COM_PACKET_Codec.h)
//   36     4     body length
//
// The readers and writers below go field by field; nothing copies a structure onto the
// wire. The packets this program builds carry flags 0 (uncoded).
#pragma once

#include <cstdint>

#define TBX_D_MON_COM_PACKET_HEAD_LEN 40
#define TBX_D_MON_COM_PACKET_OUTER_LEN 16
#define TBX_D_MON_COM_PACKET_INNER_LEN 24
#define TBX_D_MON_COM_PACKET_MAGIC 0xFFFFFFFFu
#define TBX_D_MON_COM_PACKET_VERSION 0x0100
#define TBX_D_MON_COM_PACKET_REQUEST 0
#define TBX_D_MON_COM_PACKET_RESPONSE 1

// Bytes 0-15.
struct _TBX_S_MON_COM_PACKET_OUTER {
    uint32_t dwMagic;
    uint32_t dwTotalLen;
    uint32_t dwReserved;
    uint16_t wFlags;
    uint16_t wReserved;
};

// Bytes 16-39: the record the receivers read.
struct _TBX_S_SMP_COM_PACKET_HEAD {
    uint16_t wVersion;
    uint16_t wDirection;
    uint32_t dwFunctionId;
    uint32_t dwTransId;
    uint32_t dwExtraId;
    uint32_t dwResult;
    uint32_t dwBodyLen;
};

// Allocates a zeroed packet of 40 + body length bytes and fills its head: magic, total
// length, flags 0, version 0x0100 and the given fields. Sets *out_piTotalLen (may be
// null) to the total and *out_ppBody (may be null) to packet + 40. Returns the packet,
// which the caller releases with free(), or null when memory fails or the total would
// not fit an int.
unsigned char* TBX_F_MON_COM_PACKET_SetPacketHead(uint16_t in_wDirection, uint32_t in_dwFunctionId,
                                                  uint32_t in_dwTransId, uint32_t in_dwExtraId,
                                                  uint32_t in_dwResult, uint32_t in_dwBodyLen,
                                                  int* out_piTotalLen, unsigned char** out_ppBody);

// 1 when the flags mark the bytes after offset 16 as coded ((flags AND 6) == 2).
int TBX_F_MON_COM_PACKET_IsCoded(uint16_t in_wFlags);

// Writers: 16 bytes of the outer part, 24 bytes of the inner head, 40 bytes of both.
void TBX_F_MON_COM_PACKET_WriteOuter(unsigned char* out_pData, const _TBX_S_MON_COM_PACKET_OUTER* in_pOuter);
void TBX_F_MON_COM_PACKET_WriteComHead(unsigned char* out_pData, const _TBX_S_SMP_COM_PACKET_HEAD* in_pHead);
void TBX_F_MON_COM_PACKET_WriteHead(unsigned char* out_pData, const _TBX_S_MON_COM_PACKET_OUTER* in_pOuter,
                                    const _TBX_S_SMP_COM_PACKET_HEAD* in_pHead);

// Readers: each checks that in_iLen (the bytes present) covers what it reads; 1/0.
// ReadComHead reads the 24-byte inner head at in_pData itself (a packet from offset 16 on,
// as handed to data callbacks). None of them checks values or decodes.
int TBX_F_MON_COM_PACKET_ReadOuter(const unsigned char* in_pData, int in_iLen,
                                   _TBX_S_MON_COM_PACKET_OUTER* out_pOuter);
int TBX_F_MON_COM_PACKET_ReadComHead(const unsigned char* in_pData, int in_iLen,
                                     _TBX_S_SMP_COM_PACKET_HEAD* out_pHead);
int TBX_F_MON_COM_PACKET_ReadHead(const unsigned char* in_pData, int in_iLen,
                                  _TBX_S_MON_COM_PACKET_OUTER* out_pOuter,
                                  _TBX_S_SMP_COM_PACKET_HEAD* out_pHead);

// Takes one received packet of in_iLen bytes: checks the magic and that
// 40 <= total length <= in_iLen; when the flags mark it coded, decodes bytes 16 up to the
// total in place and clears the coding mark in the buffer's flags (so a packet is never
// decoded twice and can be echoed as it now stands); then reads the inner head and checks
// that its body length fits within the total (body at offset 40, body length bytes).
// Either output may be null. Returns 1, or 0 for a broken packet (which may by then have
// been decoded).
int TBX_F_MON_COM_PACKET_DecodeRecvPacket(unsigned char* io_pPacket, int in_iLen,
                                          _TBX_S_MON_COM_PACKET_OUTER* out_pOuter,
                                          _TBX_S_SMP_COM_PACKET_HEAD* out_pHead);
