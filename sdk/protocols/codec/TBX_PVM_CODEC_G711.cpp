#include "TBX_PVM_CODEC_G711.h"

#include <climits>

namespace {

// Upper ends of the eight segments of the 16-bit magnitude.
const int seg_end[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

// The first segment whose end is at least the magnitude; 8 when there is none.
int SegmentOf(int in_iMagnitude) {
    for (int i = 0; i < 8; ++i) {
        if (in_iMagnitude <= seg_end[i]) {
            return i;
        }
    }
    return 8;
}

int Clamp16(int in_iSample) {
    if (in_iSample > 32767) {
        return 32767;
    }
    if (in_iSample < -32768) {
        return -32768;
    }
    return in_iSample;
}

short alaw2linear(unsigned char in_byCode) {
    const int a = in_byCode ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else {
        t = (t + 0x108) << (seg - 1);
    }
    return static_cast<short>((a & 0x80) ? t : -t);
}

short ulaw2linear(unsigned char in_byCode) {
    const int u = ~in_byCode & 0xFF;
    const int t = (((u & 0x0F) << 3) + 132) << ((u & 0x70) >> 4);
    return static_cast<short>((u & 0x80) ? 132 - t : t - 132);
}

} // namespace

unsigned char linear2alaw(int in_iSample) {
    const int x = Clamp16(in_iSample);
    int mask = 0xD5;
    int magnitude = x;
    if (x < 0) {
        mask = 0x55;
        magnitude = -x - 8;
        if (magnitude < 0) {
            magnitude = 0;
        }
    }
    const int seg = SegmentOf(magnitude);
    if (seg >= 8) {
        return static_cast<unsigned char>(0x7F ^ mask);
    }
    const int quant = seg < 2 ? (magnitude >> 4) & 0x0F : (magnitude >> (seg + 3)) & 0x0F;
    return static_cast<unsigned char>(((seg << 4) | quant) ^ mask);
}

unsigned char linear2ulaw(int in_iSample) {
    const int x = Clamp16(in_iSample);
    const int mask = x >= 0 ? 0xFF : 0x7F;
    const int magnitude = (x >= 0 ? x : -x) + 132;
    const int seg = SegmentOf(magnitude);
    if (seg >= 8) {
        return static_cast<unsigned char>(x >= 0 ? 0x80 : 0x00);
    }
    return static_cast<unsigned char>(((seg << 4) | ((magnitude >> (seg + 3)) & 0x0F)) ^ mask);
}

int g711a_encode(unsigned char* out_pCodes, const short* in_pSamples, int in_iCount) {
    if (out_pCodes == nullptr || in_pSamples == nullptr || in_iCount <= 0) {
        return 0;
    }
    for (int i = 0; i < in_iCount; ++i) {
        out_pCodes[i] = linear2alaw(in_pSamples[i]);
    }
    return in_iCount;
}

int g711u_encode(unsigned char* out_pCodes, const short* in_pSamples, int in_iCount) {
    if (out_pCodes == nullptr || in_pSamples == nullptr || in_iCount <= 0) {
        return 0;
    }
    for (int i = 0; i < in_iCount; ++i) {
        out_pCodes[i] = linear2ulaw(in_pSamples[i]);
    }
    return in_iCount;
}

int g711a_decode(short* out_pSamples, const unsigned char* in_pCodes, int in_iCount) {
    if (out_pSamples == nullptr || in_pCodes == nullptr || in_iCount <= 0 || in_iCount > INT_MAX / 2) {
        return 0;
    }
    for (int i = 0; i < in_iCount; ++i) {
        out_pSamples[i] = alaw2linear(in_pCodes[i]);
    }
    return in_iCount * 2;
}

int g711u_decode(short* out_pSamples, const unsigned char* in_pCodes, int in_iCount) {
    if (out_pSamples == nullptr || in_pCodes == nullptr || in_iCount <= 0 || in_iCount > INT_MAX / 2) {
        return 0;
    }
    for (int i = 0; i < in_iCount; ++i) {
        out_pSamples[i] = ulaw2linear(in_pCodes[i]);
    }
    return in_iCount * 2;
}
