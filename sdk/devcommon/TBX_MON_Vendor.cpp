#include "TBX_MON_Vendor.h"

#include <cstring>

namespace {

// The form of a cloud id and the vendor it names; the first that fits counts.
struct SridForm {
    size_t nLen;
    const char* sPrefix; // "" for any
    uint32_t dwVendorId;
};

constexpr SridForm kSridForms[] = {
    {16, "", TBX_D_VENDOR_ID_HZXM},   {12, "xm", TBX_D_VENDOR_ID_HZXM}, {12, "dh", TBX_D_VENDOR_ID_HZDH},
    {10, "zn", TBX_D_VENDOR_ID_HZZL}, {12, "zn", TBX_D_VENDOR_ID_HZZL},
};

// Longer than any form; what lies beyond is not read.
constexpr size_t kSridScan = 64;

} // namespace

uint32_t TBX_F_MON_VENDOR_OfSrid(const char* in_sSrid) {
    if (in_sSrid == nullptr) {
        return TBX_D_VENDOR_ID_SRSP;
    }
    const size_t len = strnlen(in_sSrid, kSridScan);
    for (const SridForm& f : kSridForms) {
        if (len == f.nLen && strncmp(in_sSrid, f.sPrefix, strlen(f.sPrefix)) == 0) {
            return f.dwVendorId;
        }
    }
    return TBX_D_VENDOR_ID_SRSP;
}
