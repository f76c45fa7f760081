/*
 * Converts whole buffers between 16-bit native-endian PCM and A-law, one sample per code byte,
 * with linear2alaw and alaw2linear from the codec header. Both always return 1. On null buffers or
 * a non-positive length they write nothing and report a count of 0; otherwise the count is the
 * number of output bytes.
 */
#include "G711Codec.h"

#include <cstring>

int g711a_Encode(const unsigned char* in_pSamples, unsigned char* out_pCodes, int in_iLength,
                 int* out_pCount) {
    int written = 0;
    if (in_pSamples != nullptr && out_pCodes != nullptr && in_iLength > 0) {
        // An odd last byte is not encoded; for example, 5 input bytes give 2 codes.
        const int samples = in_iLength / 2;
        for (int i = 0; i < samples; ++i) {
            short s;
            // Byte buffers carry no alignment promise.
            memcpy(&s, in_pSamples + 2 * i, sizeof s);
            out_pCodes[i] = linear2alaw(s);
        }
        written = samples;
    }
    if (out_pCount != nullptr) {
        *out_pCount = written;
    }
    return 1;
}

int g711a_Decode(const unsigned char* in_pCodes, unsigned char* out_pSamples, int in_iLength,
                 int* out_pCount) {
    int written = 0;
    // The upper limit keeps in_iLength * 2 within an int.
    if (in_pCodes != nullptr && out_pSamples != nullptr && in_iLength > 0 && in_iLength <= 0x3FFFFFFF) {
        for (int i = 0; i < in_iLength; ++i) {
            const short s = alaw2linear(in_pCodes[i]);
            memcpy(out_pSamples + 2 * i, &s, sizeof s);
        }
        written = in_iLength * 2;
    }
    if (out_pCount != nullptr) {
        *out_pCount = written;
    }
    return 1;
}
