#include "TBX_PVM_DP_EPMY_Protocol.h"

// The orders of the EPMY protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr int32_t kNotBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_RAW_DATA, ORDER_Dev_PublicIpAddr};
constexpr int32_t kSilentOrders[] = {ORDER_RAW_DATA};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(EPMY, kLimits, TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
                                TBX_F_PVM_DP_OrderList(kSilentOrders))
