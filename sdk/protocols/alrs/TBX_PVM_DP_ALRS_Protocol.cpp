#include "TBX_PVM_DP_ALRS_Protocol.h"

namespace {

// The orders of the ALRS protocol; every other code gets no answer.
const _TBX_S_PVM_DP_ORDER_INFO kOrderInfo[] = {
    {ORDER_CAMERA_CONNECT, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CAMERA_DISCONNECT, TBX_D_PVM_DP_ORDER_HANDLING_BUILT},
    {ORDER_OPEN_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CLOSE_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_PTZ, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
};

const _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    "ALRS",
    32,            // cameras per device
    20,            // backlog factor
    120,        6, // connecting: seconds, result
    120,        7, // waiting for the login answer: seconds, result
    5,             // heartbeat period, seconds
    120,           // keep-alive silence limit, seconds
    120,        4, // camera waiting for its connect answer: seconds, result
    0,             // delete the camera on that time-out
    kOrderInfo, static_cast<int>(sizeof kOrderInfo / sizeof kOrderInfo[0]),
};

} // namespace

TBX_C_PVM_DP_ALRS_Protocol::TBX_C_PVM_DP_ALRS_Protocol() : TBX_C_PVM_DP_VendorBase(kProfile) {}

TBX_C_PVM_DP_ALRS_Protocol::~TBX_C_PVM_DP_ALRS_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}
