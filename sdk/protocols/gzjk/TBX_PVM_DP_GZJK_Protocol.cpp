#include "TBX_PVM_DP_GZJK_Protocol.h"

// The orders of the GZJK protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr int32_t kNotBuiltOrders[] = {TBX_PVM_DP_VENDOR_FRAME_ORDERS,
                                       TBX_PVM_DP_VENDOR_PLAYBACK_ORDERS,
                                       TBX_PVM_DP_VENDOR_TALK_ORDERS,
                                       TBX_PVM_DP_VENDOR_ALARM_ORDERS,
                                       ORDER_CTRL_MEDIA_STREAM,
                                       ORDER_GET_CONFIG,
                                       ORDER_SET_CONFIG,
                                       ORDER_MODIFY_DEV_PWD};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 60, 6, 60, 7, 60, 0, 120, 4, 0};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(GZJK, kLimits, TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
                                TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_SILENT_ORDERS))
