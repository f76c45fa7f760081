// HZXM packet parser: cuts whole packets out of a connection's receive buffer and turns each
// JSON reply into a fixed-layout result record (TBX_PVM_DP_HZXM_ProDefine.h).
//
// Output packet, in a caller-owned growable buffer (pointer, capacity, length; free with
// TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf or free()): bytes 0-15 as received, 32-bit unsigned
// little-endian at 16 the record length, the record from 20 (zero-filled before it is
// filled). The caller dispatches on the message id at offset 14. The media and talk data
// packets 1412, 1422, 1426 and 1433 and the serial replies 1577 and 1579 are handed out as
// received (head and body). A 1445 reply is consumed with success and gives no packet: the
// output length is then 0 and the first 20 bytes of the output buffer, when it has them, are
// cleared, so no message id is left there to dispatch on.
//
// Plain functions without state; no lock. Nothing read from a reply is logged: a reply that
// fails is logged by message id, body length and (for text that is not JSON) the position
// where reading stopped.
#pragma once

#include "TBX_PVM_DP_HZXM_ProDefine.h"

#include <cstdint>

// A declared packet of this size or more that is still incomplete is a framing error.
#define TBX_D_PVM_DP_HZXM_PPR_MAX_PACKET_LEN (1024 * 1024 * 2)

// Takes the next whole packet from the front of the receive buffer, parses it and removes it
// from the buffer. 1 when an output packet (or a consumed 1445) was produced; 0 when more
// data is needed or on a framing error. Bytes before a packet start are dropped; an
// incomplete packet declaring 2 MiB or more, or a negative body length, empties the buffer;
// a whole packet that fails to parse is dropped by its own length and the packets behind it
// are still parsed. Call it in a loop after each append until it returns 0 or the buffer is
// empty.
int TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* io_piOutLen);
// As above; when all three raw arguments are given, the whole raw packet that was taken is
// also copied into that growable buffer.
int TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacketEx(unsigned char* io_pBuf, int* io_piBufLen,
                                                unsigned char** io_ppOut, int* io_piOutCap, int* io_piOutLen,
                                                unsigned char** io_ppRaw, int* io_piRawCap, int* io_piRawLen);
// Parses one whole packet (head and body; bytes after the declared body are ignored). 1 on
// success.
int TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(const unsigned char* in_pPacket, int in_iPacketLen,
                                             unsigned char** io_ppOut, int* io_piOutCap, int* io_piOutLen);
// Drops bytes from the front until a packet start confirmed by the start byte of the packet
// after it. 1 when found; 0 when more data is needed (nothing dropped then).
int TBX_F_PVM_DP_HZXM_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen);
// The offset of the first packet start in the bytes given, confirmed as there: a start byte
// whose head declares a body below 1 MiB and a message id of at most 1999, and whose
// successor's start byte has arrived with a whole head behind it, or, while the successor
// has not come, whose body bytes so far open as a JSON object. A start that cannot be
// confirmed yet is passed over. -1 when no start is confirmed (more data is needed).
int64_t TBX_F_PVM_DP_HZXM_PPR_FindNextFullPacket(const unsigned char* in_pBuf, int64_t in_lLen);
// Frees an output buffer.
void TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf(unsigned char* in_pBuf);

// "0x0101A8C0" -> "192.168.1.1" (the device writes the first octet in the least significant
// byte). Exactly "0x" and 8 hexadecimal digits; out needs 16 bytes. 1/0 (out untouched on 0).
int TBX_F_PVM_DP_HZXM_PPR_TransXmIpaddrStrToCommIpaddrStr(const char* in_sXmIp, char* out_sCommIp);
// "192.168.1.1" -> "0x0101A8C0". A dotted IPv4 text; out needs 11 bytes. 1/0.
int TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(const char* in_sCommIp, char* out_sXmIp);
