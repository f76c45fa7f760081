// G.711 for the player's audio paths: buffer conversions over the protocol codec's coders,
// and its single-value conversions (one set of tables, in the codec).
#pragma once

#include "TBX_PVM_CODEC_G711.h"

// Encodes in_iLength / 2 16-bit samples (an odd last byte is ignored) to A-law bytes;
// *out_pCount = bytes written. Returns 1.
int g711a_Encode(const unsigned char* in_pSamples, unsigned char* out_pCodes, int in_iLength,
                 int* out_pCount);
// Decodes in_iLength A-law bytes to 16-bit samples (out holds 2 x in_iLength bytes);
// *out_pCount = 2 x in_iLength. Returns 1.
int g711a_Decode(const unsigned char* in_pCodes, unsigned char* out_pSamples, int in_iLength,
                 int* out_pCount);
