// The BJHB device protocol module: live view, PTZ, talk and alarms.
//
// Built on the common frame (TBX_PVM_DP_VendorBase.h). The orders of its protocol that are
// not carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT; as the
// protocol is added, its steps override the frame's and its orders turn to
// TBX_D_PVM_DP_ORDER_HANDLING_BUILT in the module's order table.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(BJHB)
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_BJHB_LOGIC_TCP_CONN_DATA;
typedef _TBX_S_PVM_DP_DEV_DATA _TBX_S_PVM_DP_BJHB_DEV_DATA;
typedef _TBX_S_PVM_DP_CAMERA_DATA _TBX_S_PVM_DP_BJHB_CAMERA_DATA;

class TBX_C_PVM_DP_BJHB_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    TBX_C_PVM_DP_BJHB_Protocol();
    ~TBX_C_PVM_DP_BJHB_Protocol() override;
    TBX_C_PVM_DP_BJHB_Protocol(const TBX_C_PVM_DP_BJHB_Protocol&) = delete;
    TBX_C_PVM_DP_BJHB_Protocol& operator=(const TBX_C_PVM_DP_BJHB_Protocol&) = delete;
};
