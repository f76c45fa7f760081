/*
 * Holds a fixed table of module descriptors. The count and list calls hand the table out as it
 * stands. The lookup scans it front to back, so if two descriptors shared a vendor id, the earlier
 * one would always win.
 */
#include "TBX_PVM_ModuleRegistry.h"

#include "TBX_PVM_DP_ALRS_Protocol.h"
#include "TBX_PVM_DP_BJHB_Protocol.h"
#include "TBX_PVM_DP_EPMY_Protocol.h"
#include "TBX_PVM_DP_GZJK_Protocol.h"
#include "TBX_PVM_DP_GZQH_Protocol.h"
#include "TBX_PVM_DP_HMCP_Protocol.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "TBX_PVM_DP_OWSP_Protocol.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_DP_SZQH_Protocol.h"

#include <iterator>

namespace {

const _TBX_S_PVM_MODULE_DESC* const kModules[] = {
    &TBX_D_PVM_DP_HMCP_MODULE_DESC, &TBX_D_PVM_DP_HZDH_MODULE_DESC, &TBX_D_PVM_DP_HZZL_MODULE_DESC,
    &TBX_D_PVM_DP_HZXM_MODULE_DESC, &TBX_D_PVM_DP_GZQH_MODULE_DESC, &TBX_D_PVM_DP_ALRS_MODULE_DESC,
    &TBX_D_PVM_DP_OWSP_MODULE_DESC, &TBX_D_PVM_DP_BJHB_MODULE_DESC, &TBX_D_PVM_DP_GZJK_MODULE_DESC,
    &TBX_D_PVM_DP_SRSP_MODULE_DESC, &TBX_D_PVM_DP_SZQH_MODULE_DESC, &TBX_D_PVM_DP_EPMY_MODULE_DESC,
};

} // namespace

int TBX_F_PVM_GetModuleNum() {
    // The count comes from the array itself, so a line added to kModules changes it with no other
    // edit.
    return static_cast<int>(std::size(kModules));
}

const _TBX_S_PVM_MODULE_DESC* const* TBX_F_PVM_GetModuleList() {
    return kModules;
}

const _TBX_S_PVM_MODULE_DESC* TBX_F_PVM_FindModule(uint32_t in_dwVendorId) {
    // A linear scan over the twelve descriptors; the first whose vendor id matches is returned.
    for (const _TBX_S_PVM_MODULE_DESC* d : kModules) {
        if (d->dwVendorId == in_dwVendorId) {
            return d;
        }
    }
    // No descriptor has the id.
    return nullptr;
}
