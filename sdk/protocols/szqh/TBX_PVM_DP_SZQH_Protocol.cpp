#include "TBX_PVM_DP_SZQH_Protocol.h"

#include "TBX_LOG_Server.h"

// The orders of the SZQH protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr int32_t kNotBuiltOrders[] = {TBX_PVM_DP_VENDOR_FRAME_ORDERS, TBX_PVM_DP_VENDOR_PLAYBACK_ORDERS,
                                       TBX_PVM_DP_VENDOR_TALK_ORDERS, TBX_PVM_DP_VENDOR_ALARM_ORDERS,
                                       ORDER_MODIFY_DEV_PWD};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {8, 20, 0, 120, 6, 120, 7, 3, 0, 120, 4, 0};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(SZQH, kLimits, TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
                                TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_SILENT_ORDERS))

void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&,
                                                               unsigned char*, int) {
    // "未定义的命令ID"
    TBX_F_LOG_SR_WriteLog(
        "TBX_F_PVM_InputUpOrderData fail. \xCE\xB4\xB6\xA8\xD2\xE5\xB5\xC4\xC3\xFC\xC1\xEEID", 2);
}
