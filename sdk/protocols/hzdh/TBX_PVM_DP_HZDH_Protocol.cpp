#include "TBX_PVM_DP_HZDH_Protocol.h"

// The orders of the HZDH protocol not built yet (any other but the camera disconnect gets no
// answer) and its limits.
constexpr int32_t kNotBuiltOrders[] = {TBX_PVM_DP_VENDOR_FRAME_ORDERS, TBX_PVM_DP_VENDOR_PLAYBACK_ORDERS,
                                       ORDER_NSP_QUERY_FILE,           ORDER_NSP_QUERY_FILE_RANGE,
                                       ORDER_PLAYBACK_BY_TIMESECT,     TBX_PVM_DP_VENDOR_TALK_ORDERS,
                                       ORDER_CAMERA_QUERY_CONN_MODE,   ORDER_QUERY_CUR_CHSTREAMNO};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 0, 0, 120, 1007, 120, 1007, 5, 0, 120, 1007, 0};

TBX_PVM_DP_DEFINE_VENDOR_MODULE(HZDH, kLimits, TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
                                TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_SILENT_ORDERS))

const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZZL_MODULE_DESC = {
    TBX_D_VENDOR_ID_HZZL, "HZZL", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_HZDH_Protocol>};
