/*
 * Encodes and decodes IMA ADPCM blocks through the shared Coder, so each sample or code moves the
 * prediction and step index by the same rules in both directions. InputSample reads the encoder's
 * input as 16-bit little-endian, signed 8-bit, or 8-bit logarithmic codes expanded by alaw_dec.
 * With companding on, the decoder turns each predicted sample into a code through alaw_compress.
 * Only the step index passes from one encoded block to the next, through adpcm_hdr.
 */
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_CODEC_ImaStep.h"

#include <cstdint>

namespace {

using tbximastep::ClampIndex;
using tbximastep::Coder;

// Input sample i of the encoder in its input mode.
int InputSample(int in_iCompanded, int in_i8Bit, const unsigned char* in_pIn, int64_t in_llPos) {
    if (in_i8Bit) {
        const unsigned char b = in_pIn[in_llPos];
        if (in_iCompanded) {
            // alaw_dec gives values on the 14-bit scale, so times 4 brings them to the 16-bit
            // range of the other modes.
            return alaw_dec(b) * 4;
        }
        return static_cast<signed char>(b) * 256;
    }
    const unsigned char* p = in_pIn + in_llPos * 2;
    // The low byte comes first, and the 16-bit pattern is reinterpreted as signed.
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
    // e is one plus the number of shifts that empty c >> 6. For example, with c = 1000: 1000 >> 6
    // = 15 needs four shifts, so e = 5. The mantissa is (1000 >> 5) & 15 = 15, and the code is
    // (0x3F ^ 0x0F) = 0x30 before the sign bit.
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
    // A stride below 1 counts as 1. The stride is held as 64-bit so that i * stride is computed
    // without int overflow.
    const int64_t stride = in_iStride < 1 ? 1 : in_iStride;

    // The first sample goes raw into the head and seeds the prediction, so codes are made only for
    // samples 1 onward.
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
        // Code k = i - 1 goes to byte 4 + k / 2. An even k writes the low nibble and clears the
        // high one, and an odd k ORs into the high nibble, the reverse of the stream coder's
        // order.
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
    // Any stride other than 2 writes each sample once.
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
