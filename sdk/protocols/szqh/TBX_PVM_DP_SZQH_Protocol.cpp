#include "TBX_PVM_DP_SZQH_Protocol.h"

#include "TBX_LOG_Server.h"

namespace {

// The orders of the SZQH protocol; every other code gets no answer.
const _TBX_S_PVM_DP_ORDER_INFO kOrderInfo[] = {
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

const _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    "SZQH",
    8,             // cameras per device
    20,            // backlog factor
    120,        6, // connecting: seconds, result
    120,        7, // waiting for the login answer: seconds, result
    3,             // heartbeat period, seconds
    0,             // keep-alive silence limit, seconds
    120,        4, // camera waiting for its connect answer: seconds, result
    0,             // delete the camera on that time-out
    kOrderInfo, static_cast<int>(sizeof kOrderInfo / sizeof kOrderInfo[0]),
};

} // namespace

TBX_C_PVM_DP_SZQH_Protocol::TBX_C_PVM_DP_SZQH_Protocol() : TBX_C_PVM_DP_VendorBase(kProfile) {}

TBX_C_PVM_DP_SZQH_Protocol::~TBX_C_PVM_DP_SZQH_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&,
                                                               unsigned char*, int) {
    TBX_F_LOG_SR_WriteLog("TBX_F_PVM_InputUpOrderData fail. " TBX_D_PVM_DP_TEXT_UNDEFINED_ORDER, 2);
}
