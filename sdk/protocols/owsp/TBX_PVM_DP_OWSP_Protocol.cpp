#include "TBX_PVM_DP_OWSP_Protocol.h"

// The orders of the OWSP protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 120, 6, 120, 7, 0, 120, 120, 4, 0};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(OWSP, kLimits, TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_FRAME_ORDERS), {})
