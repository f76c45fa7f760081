// The IMA ADPCM step: the 89 step sizes, the index adjustment of each 4-bit code and one
// channel's running state. Shared by the stream coder and the block coder, which differ only
// in how codes are packed.
#pragma once

namespace tbximastep {

inline constexpr int stepsizeTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
inline constexpr int indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

inline int ClampIndex(int in_iIndex) {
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

} // namespace tbximastep
