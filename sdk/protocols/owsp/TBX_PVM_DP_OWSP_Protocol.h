// The OWSP device protocol module: live video and PTZ over one TCP connection per device carrying
// length-prefixed TLV packets.
//
// Built on the common frame (TBX_PVM_DP_VendorBase.h, on the module core). The orders of its protocol that
// are not carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT; as the protocol is added,
// its steps override the frame's and its orders turn to TBX_D_PVM_DP_ORDER_HANDLING_BUILT in the module's
// order table.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(OWSP)
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_OWSP_LOGIC_TCP_CONN_DATA;
typedef _TBX_S_PVM_DP_DEV_DATA _TBX_S_PVM_DP_OWSP_DEV_DATA;
typedef _TBX_S_PVM_DP_VENDOR_CAMERA_DATA _TBX_S_PVM_DP_OWSP_CAMERA_DATA;

class TBX_C_PVM_DP_OWSP_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_OWSP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_OWSP_MODULE_DESC;
