// The MPEG-4 header probe on arbitrary bytes (an exact-size heap copy).
#include "Mpeg4_Analyse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    int w = 0;
    int h = 0;
    int r = 0;
    Mpeg4_Analyse(copy.data(), static_cast<int>(copy.size()), &w, &h, &r);
    return 0;
}
