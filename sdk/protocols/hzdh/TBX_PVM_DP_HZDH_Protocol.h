// The HZDH device protocol module: live view, PTZ, record search and playback and talk; one class serves two
// vendor ids (2020, and 2190 for HZZL), each instance keeping only the id it was initialised with.
//
// Built on the common frame (TBX_PVM_DP_VendorBase.h). The orders of its protocol that are
// not carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT; as the
// protocol is added, its steps override the frame's and its orders turn to
// TBX_D_PVM_DP_ORDER_HANDLING_BUILT in the module's order table.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(HZDH)
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_HZDH_LOGIC_TCP_CONN_DATA;
typedef _TBX_S_PVM_DP_DEV_DATA _TBX_S_PVM_DP_HZDH_DEV_DATA;
typedef _TBX_S_PVM_DP_CAMERA_DATA _TBX_S_PVM_DP_HZDH_CAMERA_DATA;

class TBX_C_PVM_DP_HZDH_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    TBX_C_PVM_DP_HZDH_Protocol();
    ~TBX_C_PVM_DP_HZDH_Protocol() override;
    TBX_C_PVM_DP_HZDH_Protocol(const TBX_C_PVM_DP_HZDH_Protocol&) = delete;
    TBX_C_PVM_DP_HZDH_Protocol& operator=(const TBX_C_PVM_DP_HZDH_Protocol&) = delete;
};
