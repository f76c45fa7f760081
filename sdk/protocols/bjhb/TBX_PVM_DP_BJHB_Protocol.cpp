#include "TBX_PVM_DP_BJHB_Protocol.h"

// The orders of the BJHB protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr int32_t kNotBuiltOrders[] = {TBX_PVM_DP_VENDOR_FRAME_ORDERS, ORDER_START_TALK,
                                       TBX_PVM_DP_VENDOR_ALARM_ORDERS};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 60, 6, 8, 7, 10, 0, 32, 4, 1};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(BJHB, kLimits, TBX_F_PVM_DP_OrderList(kNotBuiltOrders), {})
