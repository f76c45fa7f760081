// G.711 A-law and mu-law on 16-bit linear samples: talk audio to devices and device audio
// to the player. Plain functions over caller buffers: no allocation, locks or logging.
#pragma once

// One code byte per sample; returns in_iCount (0 for a count of 0 or less or a null
// buffer).
int g711a_encode(unsigned char* out_pCodes, const short* in_pSamples, int in_iCount);
int g711u_encode(unsigned char* out_pCodes, const short* in_pSamples, int in_iCount);

// One 16-bit sample per code; returns the bytes written (in_iCount x 2), 0 for a count of
// 0 or less (or one whose byte count would not fit an int) or a null buffer.
int g711a_decode(short* out_pSamples, const unsigned char* in_pCodes, int in_iCount);
int g711u_decode(short* out_pSamples, const unsigned char* in_pCodes, int in_iCount);

// One sample (taken as 16-bit; larger values saturate) to its code.
unsigned char linear2alaw(int in_iSample);
unsigned char linear2ulaw(int in_iSample);

// One code to its 16-bit value.
short alaw2linear(unsigned char in_byCode);
short ulaw2linear(unsigned char in_byCode);

// One code to the nearest code of the other law.
unsigned char alaw2ulaw(unsigned char in_byCode);
unsigned char ulaw2alaw(unsigned char in_byCode);
