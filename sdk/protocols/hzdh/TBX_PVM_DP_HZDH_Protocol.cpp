#include "TBX_PVM_DP_HZDH_Protocol.h"

namespace {

// The orders of the HZDH protocol; every other code gets no answer.
const _TBX_S_PVM_DP_ORDER_INFO kOrderInfo[] = {
    {ORDER_CAMERA_CONNECT, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CAMERA_DISCONNECT, TBX_D_PVM_DP_ORDER_HANDLING_BUILT},
    {ORDER_CAMERA_QUERY_CONN_MODE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_OPEN_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CLOSE_REALPLAY, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_PTZ, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_QUERY_CUR_CHSTREAMNO, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_QUERY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_NSP_QUERY_FILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_NSP_QUERY_FILE_RANGE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_PLAY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_STOP_PLAY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_CTRL_PLAY_RECFILE, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_PLAYBACK_BY_TIMESECT, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_START_TALK, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_STOP_TALK, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT},
    {ORDER_MEDIA_DATA, TBX_D_PVM_DP_ORDER_HANDLING_NOT_BUILT | TBX_D_PVM_DP_ORDER_HANDLING_NO_ANSWER},
};

const _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    "HZDH",
    32,               // cameras per device
    0,                // backlog factor
    120,        1007, // connecting: seconds, result
    120,        1007, // waiting for the login answer: seconds, result
    5,                // heartbeat period, seconds
    0,                // keep-alive silence limit, seconds
    120,        1007, // camera waiting for its connect answer: seconds, result
    0,                // delete the camera on that time-out
    kOrderInfo, static_cast<int>(sizeof kOrderInfo / sizeof kOrderInfo[0]),
};

} // namespace

TBX_C_PVM_DP_HZDH_Protocol::TBX_C_PVM_DP_HZDH_Protocol() : TBX_C_PVM_DP_VendorBase(kProfile) {}

TBX_C_PVM_DP_HZDH_Protocol::~TBX_C_PVM_DP_HZDH_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}
