// The MPEG-4 header probe and the group-of-VOP time code reader on arbitrary bytes (exact-size
// heap copies).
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
    Mpeg4_PictureSize(copy.data(), static_cast<int>(copy.size()), &w, &h);
    DH_FRAME_INFO f{};
    Mpeg4_GovTime(copy.data(), static_cast<int64_t>(copy.size()), &f);
    return 0;
}
