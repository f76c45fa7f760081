#include "TBX_PVM_DP_SZQH_Protocol.h"

#include <iterator>

#include "TBX_LOG_Server.h"

namespace {

// The orders of the SZQH protocol; every other code gets no answer.
constexpr _TBX_S_PVM_DP_ORDER_INFO kOrderInfo[] = {
    {ORDER_CAMERA_CONNECT, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CAMERA_DISCONNECT, TBX_D_PVM_DP_ORDER_HANDLING_BUILT},
    {ORDER_OPEN_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CLOSE_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_PTZ, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_QUERY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_PLAY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_STOP_PLAY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CTRL_PLAY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_TALK, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_STOP_TALK, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_GET_ALARM, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_STOP_GET_ALARM, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_MODIFY_DEV_PWD, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_MEDIA_DATA, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT | TBX_D_PVM_DP_ORDER_HANDLING_NO_ANSWER},
};

// Cameras per device, backlog factor, head size; connecting: seconds, result; waiting for
// the login answer: seconds, result; heartbeat period and keep-alive silence limit, seconds;
// a camera waiting for its connect answer: seconds, result, and whether it is deleted then.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {8, 20, 0, 120, 6, 120, 7, 3, 0, 120, 4, 0};
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile =
    TBX_F_PVM_DP_VendorProfile("SZQH", kLimits, kOrderInfo, static_cast<int>(std::size(kOrderInfo)));

} // namespace

TBX_C_PVM_DP_SZQH_Protocol::TBX_C_PVM_DP_SZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&,
                                                               unsigned char*, int) {
    // "未定义的命令ID"
    TBX_F_LOG_SR_WriteLog(
        "TBX_F_PVM_InputUpOrderData fail. \xCE\xB4\xB6\xA8\xD2\xE5\xB5\xC4\xC3\xFC\xC1\xEEID", 2);
}

const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SZQH_MODULE_DESC = {
    TBX_D_VENDOR_ID_SZQH, "SZQH", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_SZQH_Protocol>};
