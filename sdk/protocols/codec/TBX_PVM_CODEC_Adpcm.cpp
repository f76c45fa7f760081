#include "TBX_PVM_CODEC_Adpcm.h"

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

// Adds the difference a code stands for to the prediction and moves the index.
void ApplyCode(int in_iCode, int* io_piValPred, int* io_piIndex) {
    const int step = stepsizeTable[*io_piIndex];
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
    int valpred = *io_piValPred + ((in_iCode & 8) ? -vpdiff : vpdiff);
    *io_piValPred = valpred > 32767 ? 32767 : (valpred < -32768 ? -32768 : valpred);
    *io_piIndex = ClampIndex(*io_piIndex + indexTable[in_iCode]);
}

} // namespace

int adpcm_coder(short* in_pSamples, char* out_pCodes, int in_iSamples, adpcm_state_t* io_pState) {
    if (io_pState == nullptr) {
        return 0;
    }
    int valpred = io_pState->valprev;
    int index = ClampIndex(io_pState->index);
    if (in_pSamples != nullptr && out_pCodes != nullptr) {
        auto* out = reinterpret_cast<unsigned char*>(out_pCodes);
        for (int i = 0; i < in_iSamples; ++i) {
            int diff = in_pSamples[i] - valpred;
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
            ApplyCode(code, &valpred, &index);
            if ((i & 1) == 0) {
                out[i / 2] = static_cast<unsigned char>(code << 4);
            } else {
                out[i / 2] = static_cast<unsigned char>(out[i / 2] | code);
            }
        }
    }
    io_pState->valprev = static_cast<short>(valpred);
    io_pState->index = static_cast<signed char>(index);
    return index;
}

adpcm_state_t adpcm_decoder(char* in_pCodes, short* out_pSamples, int in_iSamples, adpcm_state_t* io_pState) {
    if (io_pState == nullptr) {
        return adpcm_state_t{0, 0};
    }
    int valpred = io_pState->valprev;
    int index = ClampIndex(io_pState->index);
    if (in_pCodes != nullptr && out_pSamples != nullptr) {
        const auto* in = reinterpret_cast<const unsigned char*>(in_pCodes);
        for (int i = 0; i < in_iSamples; ++i) {
            const unsigned char byte = in[i / 2];
            ApplyCode((i & 1) ? byte & 0x0F : byte >> 4, &valpred, &index);
            out_pSamples[i] = static_cast<short>(valpred);
        }
    }
    io_pState->valprev = static_cast<short>(valpred);
    io_pState->index = static_cast<signed char>(index);
    return *io_pState;
}
