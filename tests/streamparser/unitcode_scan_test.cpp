// The unit-code search at every width this processor runs, held against a plain look at every
// place: buffers dense with whole codes, near-codes and codes cut by the end, searched from
// and to every place of their first and last bytes, so every step, tail and edge is taken.
#include "UnitCodeScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char* Plain(const unsigned char* from, const unsigned char* end, bool avi) {
    for (const unsigned char* p = from; end - p >= TBX_D_SP_SIGN_LEN; ++p) {
        if (UnitCode_Is(tbxbo::Get32BE(p), avi)) {
            return p;
        }
    }
    return nullptr;
}

// Random bytes with, here and there, a whole code or its first two or three bytes.
Bytes Dense(size_t n, uint32_t seed) {
    static const uint32_t kCodes[] = {TBX_D_SP_MPEG4_VOP,      TBX_D_SP_AUDIO_CODE, TBX_D_SP_INFO_CODE,
                                      TBX_D_SP_AVI_AUDIO_CODE, 0x000001B5u,         0x30307762u};
    std::mt19937 r(seed);
    Bytes b(n);
    for (auto& c : b) {
        c = static_cast<unsigned char>(r());
    }
    for (size_t at = r() % 97; at + 4 <= n; at += 1 + r() % 151) {
        const uint32_t code = kCodes[r() % std::size(kCodes)];
        const int keep = 2 + static_cast<int>(r() % 3); // 2, 3 or all 4 bytes
        for (int i = 0; i < keep; ++i) {
            b[at + i] = static_cast<unsigned char>(code >> (24 - 8 * i));
        }
    }
    return b;
}

std::vector<UnitCode_Width> Widths() {
    std::vector<UnitCode_Width> w;
    for (auto x :
         {UnitCode_Width::Bytes, UnitCode_Width::Sse2, UnitCode_Width::Avx2, UnitCode_Width::Avx512}) {
        if (x <= UnitCode_BestWidth()) {
            w.push_back(x);
        }
    }
    return w;
}

void Check(const Bytes& b, size_t from, size_t end, bool avi) {
    const unsigned char* s = b.data() + from;
    const unsigned char* e = b.data() + end;
    const unsigned char* want = Plain(s, e, avi);
    for (UnitCode_Width w : Widths()) {
        const unsigned char* got = UnitCode_NextWith(w, s, e, avi);
        const std::string where = "width " + std::to_string(static_cast<int>(w)) + " from " +
                                  std::to_string(from) + " to " + std::to_string(end) + (avi ? " avi" : "");
        if (want) {
            ASSERT_EQ(got - b.data(), want - b.data()) << where;
        } else {
            ASSERT_GE(got, s) << where;
            ASSERT_LT(e - got, TBX_D_SP_SIGN_LEN) << where;
        }
    }
}

TEST(UnitCodeScan, EveryWidthFindsWhatALookAtEveryPlaceFinds) {
    for (bool avi : {false, true}) {
        const Bytes b = Dense(3000, avi ? 7 : 3);
        for (size_t from = 0; from < 200; ++from) {
            for (size_t end = b.size(); end + 200 > b.size() && end >= from; --end) {
                Check(b, from, end, avi);
            }
        }
        // Short spans: only tails, no whole step.
        for (size_t from = 0; from < 300; ++from) {
            for (size_t len = 0; len < 140 && from + len <= b.size(); ++len) {
                Check(b, from, from + len, avi);
            }
        }
    }
}

TEST(UnitCodeScan, LongCodelessRunsAndACodeInTheLastPlace) {
    for (bool avi : {false, true}) {
        for (size_t n : {3u, 4u, 66u, 67u, 68u, 130u, 131u, 4096u}) {
            Bytes b(n, 0x00); // zeros only: every place passes half the filter
            Check(b, 0, n, avi);
            if (n >= 4) {
                const uint32_t code = avi ? TBX_D_SP_AVI_AUDIO_CODE : TBX_D_SP_MPEG4_VOP;
                for (int i = 0; i < 4; ++i) {
                    b[n - 4 + i] = static_cast<unsigned char>(code >> (24 - 8 * i));
                }
                Check(b, 0, n, avi);
                Check(b, 0, n - 1, avi); // the code cut by the end
            }
        }
    }
}

} // namespace
