/*
 * Runs the IMA ADPCM stream coder over caller buffers by loading a Coder from the caller's state,
 * feeding it each sample or code in order, and writing its prediction and step index back. The
 * next call therefore continues the same stream.
 */
#include "TBX_PVM_CODEC_Adpcm.h"
#include "TBX_PVM_CODEC_ImaStep.h"

using tbximastep::ClampIndex;
using tbximastep::Coder;

int adpcm_coder(short* in_pSamples, char* out_pCodes, int in_iSamples, adpcm_state_t* io_pState) {
    if (io_pState == nullptr) {
        return 0;
    }
    // A stored index outside 0 to 88 is clamped before it can index the step table.
    Coder coder{io_pState->valprev, ClampIndex(io_pState->index)};
    if (in_pSamples != nullptr && out_pCodes != nullptr) {
        auto* out = reinterpret_cast<unsigned char*>(out_pCodes);
        for (int i = 0; i < in_iSamples; ++i) {
            const int code = coder.Encode(in_pSamples[i]);
            // An even sample writes its byte afresh, with the code in the high nibble and the low
            // nibble cleared. An odd sample ORs its code into the low nibble. For example, codes 3
            // then 10 give 0x3A.
            if ((i & 1) == 0) {
                out[i / 2] = static_cast<unsigned char>(code << 4);
            } else {
                out[i / 2] = static_cast<unsigned char>(out[i / 2] | code);
            }
        }
    }
    io_pState->valprev = static_cast<short>(coder.valpred);
    io_pState->index = static_cast<signed char>(coder.index);
    return coder.index;
}

adpcm_state_t adpcm_decoder(char* in_pCodes, short* out_pSamples, int in_iSamples, adpcm_state_t* io_pState) {
    if (io_pState == nullptr) {
        return adpcm_state_t{0, 0};
    }
    Coder coder{io_pState->valprev, ClampIndex(io_pState->index)};
    if (in_pCodes != nullptr && out_pSamples != nullptr) {
        const auto* in = reinterpret_cast<const unsigned char*>(in_pCodes);
        for (int i = 0; i < in_iSamples; ++i) {
            const unsigned char byte = in[i / 2];
            coder.Apply((i & 1) ? byte & 0x0F : byte >> 4);
            out_pSamples[i] = static_cast<short>(coder.valpred);
        }
    }
    io_pState->valprev = static_cast<short>(coder.valpred);
    io_pState->index = static_cast<signed char>(coder.index);
    return *io_pState;
}
