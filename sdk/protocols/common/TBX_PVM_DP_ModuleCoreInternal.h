// What the module core's source files share and nobody else sees.
#pragma once

#include "TBX_MEM_Manager.h"

#include <climits>
#include <cstdint>

namespace tbxdpcore {

// Grows a buffer to hold in_llNeed bytes, keeping what it holds; geometrically, so that a
// large packet arriving in small pieces is not copied over and over. 1/0.
inline int GrowBuf(unsigned char** io_ppData, int32_t* io_piSize, int32_t in_iKeep, int64_t in_llNeed) {
    if (in_llNeed > INT_MAX / 2) {
        return 0;
    }
    if (*io_ppData != nullptr && *io_piSize >= in_llNeed) {
        return 1;
    }
    int64_t size = *io_piSize > 0 ? static_cast<int64_t>(*io_piSize) * 2 : 4096;
    size = size < in_llNeed ? in_llNeed : size;
    size = size > INT_MAX / 2 ? in_llNeed : size;
    return TBX_F_MEM_MG_ExpandDataBuf(io_ppData, io_piSize, in_iKeep, static_cast<int>(size));
}

} // namespace tbxdpcore
