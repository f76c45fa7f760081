#include "TBX_PVM_CODEC_G711.h"

#include <climits>
#include <cstdlib>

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

} // namespace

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

namespace {

// Code-to-code tables: each code goes to the code of the other law whose value is nearest
// its own (the lower magnitude on a tie), so a conversion is never off by more than a step.
struct CrossTables {
    unsigned char a2u[256];
    unsigned char u2a[256];
    CrossTables() {
        for (int c = 0; c < 256; ++c) {
            a2u[c] = Nearest(c, alaw2linear(static_cast<unsigned char>(c)), ulaw2linear);
            u2a[c] = Nearest(c, ulaw2linear(static_cast<unsigned char>(c)), alaw2linear);
        }
    }
    // Among the codes of the same sign bit (bit 7 set is positive in both laws).
    static unsigned char Nearest(int in_iCode, int in_iValue, short (*in_pDecode)(unsigned char)) {
        int best = -1;
        int bestDist = 0;
        for (int c = in_iCode & 0x80; c < (in_iCode & 0x80) + 0x80; ++c) {
            const int v = in_pDecode(static_cast<unsigned char>(c));
            const int d = std::abs(v - in_iValue);
            if (best < 0 || d < bestDist ||
                (d == bestDist && std::abs(v) < std::abs(in_pDecode(static_cast<unsigned char>(best))))) {
                best = c;
                bestDist = d;
            }
        }
        return static_cast<unsigned char>(best);
    }
};

const CrossTables& Cross() {
    static const CrossTables tables;
    return tables;
}

} // namespace

unsigned char alaw2ulaw(unsigned char in_byCode) {
    return Cross().a2u[in_byCode];
}

unsigned char ulaw2alaw(unsigned char in_byCode) {
    return Cross().u2a[in_byCode];
}

unsigned char linear2alaw(int in_iSample) {
    const int x = Clamp16(in_iSample);
    int mask = 0xD5;
    int magnitude = x;
    if (x < 0) {
        // Negative samples are taken 8 below their magnitude (none below 0): -1 to -8 all
        // give the lowest step. Devices' talk audio is coded this way; keep it.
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
