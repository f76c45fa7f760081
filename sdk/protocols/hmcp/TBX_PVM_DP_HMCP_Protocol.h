// The HMCP device protocol module: connect, live view and disconnect, one TCP connection and login per camera
// (it keeps cameras of its own and uses the frame's module object, answers and net requests, not its device
// table).
//
// Built on the common frame (TBX_PVM_DP_VendorBase.h). The orders of its protocol that are
// not carried out yet are answered at once with TBX_D_PVM_DP_RESULT_NOT_BUILT; as the
// protocol is added, its steps override the frame's and its orders turn to
// TBX_D_PVM_DP_ORDER_HANDLING_BUILT in the module's order table.
#pragma once

#include "TBX_PVM_DP_VendorBase.h"

TBX_PVM_DP_DECLARE_FRAME_NAMES(HMCP)
typedef _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA _TBX_S_PVM_DP_HMCP_LOGIC_TCP_CONN_DATA;
typedef _TBX_S_PVM_DP_DEV_DATA _TBX_S_PVM_DP_HMCP_DEV_DATA;
typedef _TBX_S_PVM_DP_CAMERA_DATA _TBX_S_PVM_DP_HMCP_CAMERA_DATA;

class TBX_C_PVM_DP_HMCP_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    TBX_C_PVM_DP_HMCP_Protocol();
    ~TBX_C_PVM_DP_HMCP_Protocol() override;
    TBX_C_PVM_DP_HMCP_Protocol(const TBX_C_PVM_DP_HMCP_Protocol&) = delete;
    TBX_C_PVM_DP_HMCP_Protocol& operator=(const TBX_C_PVM_DP_HMCP_Protocol&) = delete;
};
