// The GZJK device protocol module: login with verify, live view, PTZ, device audio, talk, record names, Wi-Fi
// settings and the device password over one TCP connection per device.
//
// Built on the common frame (TBX_PVM_DP_VendorBase.h). The orders of its protocol that are
// not carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT; as the
// protocol is added, its steps override the frame's and its orders turn to
// TBX_D_PVM_DP_ORDER_HANDLING_BUILT in the module's order table.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(GZJK)
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_GZJK_LOGIC_TCP_CONN_DATA;
typedef _TBX_S_PVM_DP_DEV_DATA _TBX_S_PVM_DP_GZJK_DEV_DATA;
typedef _TBX_S_PVM_DP_CAMERA_DATA _TBX_S_PVM_DP_GZJK_CAMERA_DATA;

class TBX_C_PVM_DP_GZJK_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    TBX_C_PVM_DP_GZJK_Protocol();
    ~TBX_C_PVM_DP_GZJK_Protocol() override;
    TBX_C_PVM_DP_GZJK_Protocol(const TBX_C_PVM_DP_GZJK_Protocol&) = delete;
    TBX_C_PVM_DP_GZJK_Protocol& operator=(const TBX_C_PVM_DP_GZJK_Protocol&) = delete;
};
