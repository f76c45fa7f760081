// The HZDH device protocol module: live view, PTZ, record search and playback and talk; one class serves two
// vendor ids (2020, and 2190 for HZZL), each instance keeping only the id it was initialised with.
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h); its protocol's orders not
// carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(HZDH)

class TBX_C_PVM_DP_HZDH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_HZDH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
};

// The module's entries in the registry: one class serves two vendor ids, the second
// named HZZL in log lines.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZDH_MODULE_DESC;
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZZL_MODULE_DESC;
