#include "TBX_PVM_DP_HMCP_Protocol.h"

// The orders of the HMCP protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(HMCP, kLimits, TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_FRAME_ORDERS), {})
