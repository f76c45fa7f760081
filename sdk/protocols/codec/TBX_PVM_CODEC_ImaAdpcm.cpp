#include "TBX_PVM_CODEC_ImaAdpcm.h"

#include <cstdint>

namespace {

// The 89 IMA ADPCM step sizes and the index adjustment of each 4-bit code.
const int stepsizeTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int ClampIndex(int in_iIndex) {
    return in_iIndex < 0 ? 0 : (in_iIndex > 88 ? 88 : in_iIndex);
}

// The running state of one channel: predicted value and step index.
struct Coder {
    int valpred;
    int index;

    // Applies one code to the prediction and the index.
    void Apply(int in_iCode) {
        const int step = stepsizeTable[index];
        int vpdiff = step >> 3;
        if (in_iCode & 4) {
            vpdiff += step;
        }
        if (in_iCode & 2) {
            vpdiff += step >> 1;
        }
        if (in_iCode & 1) {
            vpdiff += step >> 2;
        }
        valpred += (in_iCode & 8) ? -vpdiff : vpdiff;
        valpred = valpred > 32767 ? 32767 : (valpred < -32768 ? -32768 : valpred);
        index = ClampIndex(index + indexTable[in_iCode]);
    }

    // The code that brings the prediction closest to the sample, applied.
    int Encode(int in_iSample) {
        int diff = in_iSample - valpred;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        int step = stepsizeTable[index];
        if (diff >= step) {
            code |= 4;
            diff -= step;
        }
        step >>= 1;
        if (diff >= step) {
            code |= 2;
            diff -= step;
        }
        step >>= 1;
        if (diff >= step) {
            code |= 1;
        }
        Apply(code);
        return code;
    }
};

// Input sample i of the encoder in its input mode.
int InputSample(int in_iCompanded, int in_i8Bit, const unsigned char* in_pIn, int64_t in_llPos) {
    if (in_i8Bit) {
        const unsigned char b = in_pIn[in_llPos];
        if (in_iCompanded) {
            return alaw_dec(b) * 4;
        }
        return static_cast<signed char>(b) * 256;
    }
    const unsigned char* p = in_pIn + in_llPos * 2;
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

} // namespace

unsigned char alaw_compress(short in_sSample) {
    const int x = in_sSample;
    int c = (x < 0 ? ~x : x) >> 2;
    c += 33;
    if (c > 8191) {
        c = 8191;
    }
    int e = 1;
    for (int i = c >> 6; i != 0; i >>= 1) {
        ++e;
    }
    int code = (((8 - e) << 4) | ((c >> e) & 0x0F)) ^ 0x0F;
    if (x >= 0) {
        code |= 0x80;
    }
    return static_cast<unsigned char>(code);
}

short alaw_dec(unsigned char in_byCode) {
    const int exponent = (~in_byCode >> 4) & 0x07;
    const int m = (((~in_byCode & 0x0F) * 2) + 33) << exponent;
    return static_cast<short>((in_byCode & 0x80) ? m - 33 : 32 - m);
}

int ima_adpcm_encoder(int in_iCompanded, int in_i8Bit, adpcm_hdr* io_pHdr, char* in_pIn, char* out_pBlock,
                      int in_iSamples, int in_iStride) {
    if (io_pHdr == nullptr || in_pIn == nullptr || out_pBlock == nullptr || in_iSamples <= 0) {
        return 0;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(in_pIn);
    auto* out = reinterpret_cast<unsigned char*>(out_pBlock);
    const int64_t stride = in_iStride < 1 ? 1 : in_iStride;

    const int first = InputSample(in_iCompanded, in_i8Bit, in, 0);
    Coder coder{first, ClampIndex(io_pHdr->index)};
    out[0] = static_cast<unsigned char>(first & 0xFF);
    out[1] = static_cast<unsigned char>((first >> 8) & 0xFF);
    out[2] = static_cast<unsigned char>(coder.index);
    out[3] = 0;
    for (int i = 1; i < in_iSamples; ++i) {
        const int code = coder.Encode(InputSample(in_iCompanded, in_i8Bit, in, i * stride));
        const int k = i - 1;
        unsigned char& byte = out[4 + k / 2];
        byte = (k & 1) ? static_cast<unsigned char>(byte | (code << 4)) : static_cast<unsigned char>(code);
    }
    io_pHdr->sample0 = static_cast<short>(first);
    io_pHdr->index = static_cast<signed char>(coder.index);
    return in_iSamples / 2 + 4;
}

int ima_adpcm_decoder(int in_iCompanded, char* in_pBlock, short* out_pSamples, int in_iSamples,
                      int in_iStride) {
    if (in_pBlock == nullptr || out_pSamples == nullptr || in_iSamples <= 0) {
        return 0;
    }
    const auto* block = reinterpret_cast<const unsigned char*>(in_pBlock);
    const int copies = in_iStride == 2 ? 2 : 1;
    // The index byte comes from the device: never let it reach past the step table.
    Coder coder{static_cast<int16_t>(static_cast<uint16_t>(block[0] | (block[1] << 8))),
                ClampIndex(block[2])};
    short last = 0;
    short* out = out_pSamples;
    for (int i = 0; i < in_iSamples; ++i) {
        if (i > 0) {
            const int k = i - 1;
            const unsigned char byte = block[4 + k / 2];
            coder.Apply((k & 1) ? byte >> 4 : byte & 0x0F);
        }
        if (in_iCompanded) {
            const unsigned char code = alaw_compress(static_cast<short>(coder.valpred));
            last = static_cast<short>(static_cast<uint16_t>((code << 8) | code));
        } else {
            last = static_cast<short>(coder.valpred);
        }
        for (int c = 0; c < copies; ++c) {
            *out++ = last;
        }
    }
    return last;
}
