/*
 * XORs a region in place with a fixed 16-entry table indexed by byte position, so the single Code
 * routine serves as both encoder and decoder.
 */
#include "TBX_COM_PACKET_Codec.h"

namespace {

// The one copy of the codec table.
constexpr unsigned char kCodecTable[16] = {0x3a, 0xc5, 0x71, 0x9e, 0x0d, 0xe4, 0x58, 0xb2,
                                           0x6f, 0x17, 0xa3, 0xd9, 0x44, 0x8c, 0x2b, 0xf0};

int Code(unsigned char* io_pData, int in_iLen) {
    if (io_pData == nullptr || in_iLen < 0) {
        return 0;
    }
    // A zero length codes nothing and still returns 1.
    for (int i = 0; i < in_iLen; ++i) {
        io_pData[i] ^= kCodecTable[i & 15];
    }
    return 1;
}

} // namespace

int TBX_F_COM_PACKET_Encode(unsigned char* io_pData, int in_iLen) {
    return Code(io_pData, in_iLen);
}

int TBX_F_COM_PACKET_Decode(unsigned char* io_pData, int in_iLen) {
    return Code(io_pData, in_iLen);
}
