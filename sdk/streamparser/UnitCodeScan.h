// The search for the unit codes of streams without frame heads: the MPEG-4 picture code, the
// start-code format's audio and information codes and, in AVI contents, the "01wb" audio
// chunk name. It runs over every byte the parsers are given, so it looks at many places at a
// time where the processor allows.
#pragma once

#include "Mpeg4_Analyse.h"
#include "StreamParser.h"

#include <cstdint>

#define TBX_D_SP_AVI_AUDIO_CODE 0x30317762u // "01wb"

inline bool UnitCode_Is(uint32_t in_dwCode, bool in_bAvi) {
    return in_dwCode == TBX_D_SP_MPEG4_VOP || in_dwCode == TBX_D_SP_AUDIO_CODE ||
           in_dwCode == TBX_D_SP_INFO_CODE || (in_bAvi && in_dwCode == TBX_D_SP_AVI_AUDIO_CODE);
}

// How many places the search looks at in one step: one, 16 (SSE2), 64 (AVX2) or 64 with
// mask registers (AVX-512BW).
enum class UnitCode_Width { Bytes, Sse2, Avx2, Avx512 };

// The widest search this processor runs.
UnitCode_Width UnitCode_BestWidth();

// The first place from in_pFrom where a unit code's four bytes lie before in_pEnd, or a place
// fewer than four bytes before in_pEnd. in_eWidth must not be wider than the best width.
const unsigned char* UnitCode_NextWith(UnitCode_Width in_eWidth, const unsigned char* in_pFrom,
                                       const unsigned char* in_pEnd, bool in_bAvi);

// As above, with the best width.
const unsigned char* UnitCode_Next(const unsigned char* in_pFrom, const unsigned char* in_pEnd, bool in_bAvi);
