// The OWSP device protocol module: live video and PTZ over one TCP connection per device carrying
// length-prefixed TLV packets.
//
// Built on the further-vendor frame (TBX_PVM_DP_VendorBase.h); its protocol's orders not
// carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(OWSP)

class TBX_C_PVM_DP_OWSP_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_OWSP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_OWSP_MODULE_DESC;
