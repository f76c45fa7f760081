// The unit code search of the stream parsers on untrusted bytes, at every width this
// processor runs: each width finds the same codes at the same places as the byte-by-byte
// search (which is checked against the codes themselves), and reads nothing outside the
// bytes (a heap block of exactly their size).
//
// Input: byte 0 bit 0 adds the AVI audio code; the rest is searched.
#include "UnitCodeScan.h"
#include "fuzz_check.h"

#include "TBX_SYS_ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Every place a code is found, searching on from the place after each one.
std::vector<const unsigned char*> Codes(UnitCode_Width width, const unsigned char* begin,
                                        const unsigned char* end, bool avi) {
    std::vector<const unsigned char*> found;
    const unsigned char* p = begin;
    for (;;) {
        const unsigned char* q = UnitCode_NextWith(width, p, end, avi);
        Check(q >= p && q <= end);
        if (end - q < 4) {
            return found;
        }
        Check(UnitCode_Is(tbxbo::Get32BE(q), avi));
        found.push_back(q);
        p = q + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool avi = (data[0] & 1) != 0;
    const size_t n = size - 1;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[n > 0 ? n : 1]);
    if (n > 0) {
        memcpy(bytes.get(), data + 1, n);
    }
    const unsigned char* begin = bytes.get();
    const unsigned char* end = begin + n;
    const std::vector<const unsigned char*> reference = Codes(UnitCode_Width::Bytes, begin, end, avi);
    // Nothing between the codes found is a code.
    for (const unsigned char* p = begin; p + 4 <= end; ++p) {
        const bool listed = std::find(reference.begin(), reference.end(), p) != reference.end();
        Check(listed == UnitCode_Is(tbxbo::Get32BE(p), avi));
    }
    const UnitCode_Width best = UnitCode_BestWidth();
    for (UnitCode_Width w : {UnitCode_Width::Sse2, UnitCode_Width::Avx2, UnitCode_Width::Avx512}) {
        if (static_cast<int>(w) <= static_cast<int>(best)) {
            Check(Codes(w, begin, end, avi) == reference);
        }
    }
    return 0;
}
