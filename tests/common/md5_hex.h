// The MD5 of bytes in lowercase hex, as ffmpeg's framemd5 prints it, through the runtime's
// MD5. Header-only: the programs that use it link the runtime, the common test library does
// not.
#pragma once

#include "TBX_TOOLS_Md5.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tbxtest {

inline std::string Md5Hex(const void* in_pData, size_t in_ulLen) {
    unsigned char d[16];
    MDString(static_cast<const char*>(in_pData), in_ulLen, d);
    char hex[33];
    CvtHex(d, hex);
    return hex;
}

inline std::string Md5Hex(const std::vector<uint8_t>& in_vData) {
    return Md5Hex(in_vData.data(), in_vData.size());
}

} // namespace tbxtest
