// IMA ADPCM block coder: blocks that begin with a 4-byte head (first sample, step index,
// 0) followed by 4-bit codes, the earlier sample in the low nibble. 505 samples (1010
// bytes of 16-bit PCM) make exactly one 256-byte block; a block of n samples takes
// 4 + n / 2 bytes.
//
// Also the two 8-bit logarithmic helpers used by the coder's 8-bit modes: despite their
// names they compute the mu-law codes of the ITU-T software tools.
//
// Plain functions over caller buffers: no allocation, locks or logging.
#pragma once

// The block coder's state. Only the step index carries over from one block to the next;
// the caller zeroes it before the first block.
typedef struct adpcm_hdr {
    short sample0;     // the last block's first sample (written by the encoder)
    signed char index; // step index, 0 to 88 (other values are clamped)
    signed char reserved;
} adpcm_hdr;

// Encodes in_iSamples samples into one block at out_pBlock and returns its length
// (in_iSamples / 2 + 4); 0 for no samples or a null pointer.
//   both flags 0:        16-bit little-endian samples, in_iStride counted in samples;
//   in_i8Bit 1:          one byte per sample, a signed 8-bit value (shifted left by 8) or,
//                        with in_iCompanded 1, an 8-bit logarithmic code (alaw_dec, scaled
//                        to 16 bits).
// The final step index is stored in io_pHdr for the next block.
int ima_adpcm_encoder(int in_iCompanded, int in_i8Bit, adpcm_hdr* io_pHdr, char* in_pIn, char* out_pBlock,
                      int in_iSamples, int in_iStride);

// Decodes the block's head and in_iSamples - 1 codes into in_iSamples samples. The block
// must hold 4 + in_iSamples / 2 bytes. A step index above 88 in the head is taken as 88.
// Output stride 1: the samples in a row; stride 2: each sample twice in a row (interleaved
// stereo). With in_iCompanded each output slot holds the sample's alaw_compress code in both
// of its bytes. Returns the last value written (0 for no samples or a null pointer).
int ima_adpcm_decoder(int in_iCompanded, char* in_pBlock, short* out_pSamples, int in_iSamples,
                      int in_iStride);

// 16-bit sample to an 8-bit logarithmic code (bit 7 set for x >= 0).
unsigned char alaw_compress(short in_sSample);
// 8-bit logarithmic code to its linear value on the 14-bit scale that alaw_compress divides
// the sample down to (x >> 2); negative codes give the one's complement of the positive.
short alaw_dec(unsigned char in_byCode);
