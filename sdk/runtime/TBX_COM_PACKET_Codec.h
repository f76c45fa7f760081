// The packet codec: a position-keyed XOR with a 16-byte table of this program's own,
// applied to the part of a common packet after its first 16 bytes (see
// TBX_MON_COM_PACKET_SetHead.h). Byte i of the coded region is XORed with table[i mod 16];
// the result depends only on the position within the region, never on the address.
// Coding twice restores the data, so Encode and Decode are the same operation.
//
// The table is defined once, in TBX_COM_PACKET_Codec.cpp; every peer that codes packets
// must use the same 16 values.
#pragma once

// Both code in_iLen bytes in place; 1, or 0 for a null buffer or a negative length.
int TBX_F_COM_PACKET_Encode(unsigned char* io_pData, int in_iLen);
int TBX_F_COM_PACKET_Decode(unsigned char* io_pData, int in_iLen);
