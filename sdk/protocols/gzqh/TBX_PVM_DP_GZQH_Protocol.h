// The GZQH device protocol module: live video with device audio and pan/tilt over one TCP connection per
// device ("MO_O"/"MO_V" packets, no login).
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h); its protocol's orders not
// carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(GZQH)

class TBX_C_PVM_DP_GZQH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_GZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_GZQH_MODULE_DESC;
