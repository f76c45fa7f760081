#include "TBX_PVM_DP_BJHB_Protocol.h"

#include <iterator>

namespace {

// The orders of the BJHB protocol; every other code gets no answer.
constexpr _TBX_S_PVM_DP_ORDER_INFO kOrderInfo[] = {
    {ORDER_CAMERA_CONNECT, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CAMERA_DISCONNECT, TBX_D_PVM_DP_ORDER_HANDLING_BUILT},
    {ORDER_OPEN_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CLOSE_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_PTZ, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_TALK, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_GET_ALARM, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_STOP_GET_ALARM, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
};

// Cameras per device, backlog factor, head size; connecting: seconds, result; waiting for
// the login answer: seconds, result; heartbeat period and keep-alive silence limit, seconds;
// a camera waiting for its connect answer: seconds, result, and whether it is deleted then.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 60, 6, 8, 7, 10, 0, 32, 4, 1};
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile =
    TBX_F_PVM_DP_VendorProfile("BJHB", kLimits, kOrderInfo, static_cast<int>(std::size(kOrderInfo)));

} // namespace

TBX_C_PVM_DP_BJHB_Protocol::TBX_C_PVM_DP_BJHB_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_BJHB_MODULE_DESC = {
    TBX_D_VENDOR_ID_BJHB, "BJHB", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_BJHB_Protocol>};
