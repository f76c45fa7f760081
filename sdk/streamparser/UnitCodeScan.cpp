/*
 * Finds the first four-byte unit code in a byte range, testing many places per step where the
 * processor allows. Each wide step compares the second and third bytes of 16 or 64 places with the
 * byte pairs a code can have, giving a candidate bitmask that FirstCodeOf checks word by word.
 * AVX2 hands its leftover bytes to SSE2, and SSE2 hands its own to the byte loop, while AVX-512
 * ends with masked loads, so every width stops at the same place when no code is found. kBest
 * fixes the width once at start-up.
 */
#include "UnitCodeScan.h"

#include <cstddef>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The bytes a place needs to hold a whole code; a step may read kCodeLen - 1 bytes past its last
// place.
constexpr std::ptrdiff_t kCodeLen = TBX_D_SP_SIGN_LEN;
// The second and third bytes of the codes: the filters look at these, then the whole code.
constexpr uint8_t kStartSecond = 0x00;
constexpr uint8_t kStartThird = 0x01;
// 0x30317762 >> 16 is 0x3031, cut to 0x31; the >> 8 below cuts to 0x77.
constexpr uint8_t kAviSecond = static_cast<uint8_t>(TBX_D_SP_AVI_AUDIO_CODE >> 16);
constexpr uint8_t kAviThird = static_cast<uint8_t>(TBX_D_SP_AVI_AUDIO_CODE >> 8);

// The first place of the set bits of in_qwPlaces (place i: in_p + i) that holds a whole code.
inline const unsigned char* FirstCodeOf(const unsigned char* in_p, uint64_t in_qwPlaces, bool in_bAvi) {
    // Set bits are taken lowest first, so the earliest code wins. Each set place must have
    // kCodeLen bytes before the buffer end, which the callers' loop bounds and masks give.
    while (in_qwPlaces != 0) {
        const unsigned char* q = in_p + __builtin_ctzll(in_qwPlaces);
        if (UnitCode_Is(tbxbo::Get32BE(q), in_bAvi)) {
            return q;
        }
        // Clears the lowest set bit: 0b1010 becomes 0b1000, so the next round tests in_p + 3.
        in_qwPlaces &= in_qwPlaces - 1;
    }
    return nullptr;
}

// With no code it returns the first place with fewer than kCodeLen bytes left. For 10 bytes with
// kCodeLen 4 that is in_pFrom + 7; it is in_pFrom itself when the range is already shorter.
const unsigned char* NextBytes(const unsigned char* in_pFrom, const unsigned char* in_pEnd, bool in_bAvi) {
    const unsigned char* p = in_pFrom;
    for (; in_pEnd - p >= kCodeLen; ++p) {
        // The third byte is a cheap filter before the word compare; UnitCode_Is still rejects the
        // AVI code unless in_bAvi is set.
        if ((p[2] == kStartThird || p[2] == kAviThird) && UnitCode_Is(tbxbo::Get32BE(p), in_bAvi)) {
            return p;
        }
    }
    return p;
}

#if defined(__SSE2__)
const unsigned char* NextSse2(const unsigned char* in_pFrom, const unsigned char* in_pEnd, bool in_bAvi) {
    constexpr int kLanes = 16;
    const __m128i second = _mm_set1_epi8(static_cast<char>(kStartSecond));
    const __m128i third = _mm_set1_epi8(static_cast<char>(kStartThird));
    const __m128i aviSecond = _mm_set1_epi8(static_cast<char>(kAviSecond));
    const __m128i aviThird = _mm_set1_epi8(static_cast<char>(kAviThird));
    const unsigned char* p = in_pFrom;
    // Each step reads 16 + 3 bytes.
    while (in_pEnd - p >= kLanes + kCodeLen - 1) {
        // Loading at p + 1 and p + 2 puts place p + i's second and third bytes in lane i, so mask
        // bit i stands for place p + i.
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(b1, second), _mm_cmpeq_epi8(b2, third));
        if (in_bAvi) {
            hit =
                _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(b1, aviSecond), _mm_cmpeq_epi8(b2, aviThird)));
        }
        const unsigned char* q = FirstCodeOf(p, static_cast<unsigned>(_mm_movemask_epi8(hit)), in_bAvi);
        if (q) {
            return q;
        }
        p += kLanes;
    }
    // Fewer than 16 + kCodeLen - 1 bytes remain here, and the byte loop finishes them.
    return NextBytes(p, in_pEnd, in_bAvi);
}
#endif

#if defined(__x86_64__)
// Places among the 32 from in_p whose second and third bytes are those of a code, one bit each.
__attribute__((target("avx2"))) inline uint32_t Avx2Places(const unsigned char* in_p, bool in_bAvi) {
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_p + 1));
    const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in_p + 2));
    __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(b1, _mm256_set1_epi8(static_cast<char>(kStartSecond))),
                                   _mm256_cmpeq_epi8(b2, _mm256_set1_epi8(static_cast<char>(kStartThird))));
    if (in_bAvi) {
        hit = _mm256_or_si256(
            hit, _mm256_and_si256(_mm256_cmpeq_epi8(b1, _mm256_set1_epi8(static_cast<char>(kAviSecond))),
                                  _mm256_cmpeq_epi8(b2, _mm256_set1_epi8(static_cast<char>(kAviThird)))));
    }
    return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

__attribute__((target("avx2"))) const unsigned char* NextAvx2(const unsigned char* in_pFrom,
                                                              const unsigned char* in_pEnd, bool in_bAvi) {
    constexpr int kLanes = 64;
    const unsigned char* p = in_pFrom;
    // Each step reads 64 + 3 bytes.
    while (in_pEnd - p >= kLanes + kCodeLen - 1) {
        // Shifting the second half up by 32 makes bit i stand for place p + i across both 32-lane
        // halves.
        const uint64_t places = Avx2Places(p, in_bAvi) | (uint64_t{Avx2Places(p + 32, in_bAvi)} << 32);
        const unsigned char* q = FirstCodeOf(p, places, in_bAvi);
        if (q) {
            return q;
        }
        p += kLanes;
    }
    return NextSse2(p, in_pEnd, in_bAvi);
}

// Places among 64 whose second and third bytes (in_b1, in_b2) are those of a code, one bit each.
__attribute__((target("avx512bw"))) inline __mmask64 Avx512Places(__m512i in_b1, __m512i in_b2,
                                                                  bool in_bAvi) {
    // The masked compare tests only the lanes where the first compare matched, so the two matches
    // come out ANDed.
    __mmask64 hit = _mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(in_b1, _mm512_set1_epi8(static_cast<char>(kStartSecond))), in_b2,
        _mm512_set1_epi8(static_cast<char>(kStartThird)));
    if (in_bAvi) {
        hit |= _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(in_b1, _mm512_set1_epi8(static_cast<char>(kAviSecond))), in_b2,
            _mm512_set1_epi8(static_cast<char>(kAviThird)));
    }
    return hit;
}

__attribute__((target("avx512bw"))) const unsigned char*
NextAvx512(const unsigned char* in_pFrom, const unsigned char* in_pEnd, bool in_bAvi) {
    constexpr int kLanes = 64;
    const unsigned char* p = in_pFrom;
    // Two blocks a step, 128 + 3 bytes: candidates are rare, so both are tested at once.
    while (in_pEnd - p >= 2 * kLanes + kCodeLen - 1) {
        const __mmask64 lo = Avx512Places(_mm512_loadu_si512(p + 1), _mm512_loadu_si512(p + 2), in_bAvi);
        const __mmask64 hi =
            Avx512Places(_mm512_loadu_si512(p + kLanes + 1), _mm512_loadu_si512(p + kLanes + 2), in_bAvi);
        // _kortestz_mask64_u8 returns 1 only when lo | hi is zero, so a pair of empty blocks costs
        // one test. lo is scanned first to keep the earliest code.
        if (!_kortestz_mask64_u8(lo, hi)) {
            const unsigned char* q = FirstCodeOf(p, lo, in_bAvi);
            if (!q) {
                q = FirstCodeOf(p + kLanes, hi, in_bAvi);
            }
            if (q) {
                return q;
            }
        }
        p += 2 * kLanes;
    }
    // Each step reads 64 + 3 bytes.
    while (in_pEnd - p >= kLanes + kCodeLen - 1) {
        const uint64_t places = Avx512Places(_mm512_loadu_si512(p + 1), _mm512_loadu_si512(p + 2), in_bAvi);
        const unsigned char* q = FirstCodeOf(p, places, in_bAvi);
        if (q) {
            return q;
        }
        p += kLanes;
    }
    // The last places, fewer than 64: the loads take only the bytes at hand.
    const std::ptrdiff_t left = in_pEnd - p - (kCodeLen - 1);
    if (left <= 0) {
        return p;
    }
    // For example, left 7 gives at = 0x7F. The masked loads read only those lanes, so no byte past
    // in_pEnd is touched.
    const __mmask64 at = (uint64_t{1} << left) - 1;
    const uint64_t places =
        Avx512Places(_mm512_maskz_loadu_epi8(at, p + 1), _mm512_maskz_loadu_epi8(at, p + 2), in_bAvi) & at;
    const unsigned char* q = FirstCodeOf(p, places, in_bAvi);
    // p + left equals in_pEnd - (kCodeLen - 1), the place the byte loop also stops at.
    return q ? q : p + left;
}
#endif

// Evaluated once during static initialization. It prefers AVX-512BW, then AVX2, then SSE2 or the
// byte loop, as the build allows.
const UnitCode_Width kBest = [] {
#if defined(__x86_64__)
    __builtin_cpu_init(); // may run before the library's own start-up code
    if (__builtin_cpu_supports("avx512bw")) {
        return UnitCode_Width::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return UnitCode_Width::Avx2;
    }
#endif
#if defined(__SSE2__)
    return UnitCode_Width::Sse2;
#else
    return UnitCode_Width::Bytes;
#endif
}();

} // namespace

UnitCode_Width UnitCode_BestWidth() {
    return kBest;
}

const unsigned char* UnitCode_NextWith(UnitCode_Width in_eWidth, const unsigned char* in_pFrom,
                                       const unsigned char* in_pEnd, bool in_bAvi) {
    // The AVX paths run without checking the processor, so in_eWidth must be no wider than
    // UnitCode_BestWidth. A width not compiled into this build falls to the byte loop.
    switch (in_eWidth) {
#if defined(__x86_64__)
    case UnitCode_Width::Avx512:
        return NextAvx512(in_pFrom, in_pEnd, in_bAvi);
    case UnitCode_Width::Avx2:
        return NextAvx2(in_pFrom, in_pEnd, in_bAvi);
#endif
#if defined(__SSE2__)
    case UnitCode_Width::Sse2:
        return NextSse2(in_pFrom, in_pEnd, in_bAvi);
#endif
    default:
        return NextBytes(in_pFrom, in_pEnd, in_bAvi);
    }
}

const unsigned char* UnitCode_Next(const unsigned char* in_pFrom, const unsigned char* in_pEnd,
                                   bool in_bAvi) {
    return UnitCode_NextWith(kBest, in_pFrom, in_pEnd, in_bAvi);
}
