// The module core's device login: its start over the order connection, its end (logged in or
// failed) and the answers and notices it gives every camera of the device.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 摄像机连接应答
const char kTextConnectAnswer[] = "\xC9\xE3\xCF\xF1\xBB\xFA\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0";
// 开始启动设备登录
const char kTextLoginStart[] = "\xBF\xAA\xCA\xBC\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC";

} // namespace

// Creates an order-type logic connection for the device's position and asks the bus to connect it.
// Only after that request has gone out does it replace the device's order connection and set the
// CONNECTING state. It returns 1 on success. It returns 0 if either step fails, and then the
// device's previous order connection id and login state stay as they were. The bus answers later
// through DoNetData_NET_TCP_CONNECT.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_StartDevLoginFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER, in_pDev->iDevPos, -1);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_StartDevLoginFlow TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData fail.", Code(),
            Code());
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, in_pDev, 0) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_StartDevLoginFlow TBX_F_PVM_%s_SendNetTcpConnect fail.",
                               Code(), Code());
        TBX_F_PVM_DP_DropLogicConnById(conn->dwProTcpConnId); // the bus never saw it
        return 0;
    }
    // An order connection of an earlier login that still stands goes now.
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwOrderProTcpConnId);
    in_pDev->dwOrderProTcpConnId = conn->dwProTcpConnId;
    // DoNetData_NET_TCP_CONNECT accepts a FINISHED answer for an order connection only while the
    // device is in this CONNECTING state; in any other state the answer is logged and dropped.
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING);
    TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextLoginStart);
    return 1;
}

// Answers only cameras in WAIT_LOGIN, and skips null slots. A camera leaves WAIT_LOGIN as soon as
// it is answered, so a repeated call does not answer it twice. Every answered camera gets the same
// time stamp, read once before the loop.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                       int in_iResult) {
    const int64_t now = TBX_F_PVM_DP_Now();
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN) {
            continue;
        }
        TBX_F_LOG_SR_ShowInfoF("%s %s: %d, CameraConnId=0x%X.", Code(), kTextConnectAnswer, in_iResult,
                               cam->dwCameraConnId);
        // A result of 0 makes a waiting camera CONNECTED; any other result, for example the
        // profile's iConnFailResult, returns it to NONE, from where a new connect order must start
        // it again.
        cam->iConnectState = in_iResult == 0 ? TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED
                                             : TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
        cam->llStateTime = now;
        // A failed answer is only logged, and not at all during uninitialisation; the camera's
        // state change above stands either way.
        if (TBX_F_PVM_DP_SendOrderRespMsg(cam, in_iResult) != 1 && !TBX_F_PVM_DP_IsUninitialising()) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_%s_SendDevAllCameraConnRespMsg TBX_F_PVM_%s_SendOrderRespMsg fail.", Code(),
                Code());
        }
    }
}

// The state is set before the answers go out, so any camera connect order handled later finds the
// device at iLoginOkState and is answered at once.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetDevLoggedIn(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, m_tProfile.iLoginOkState);
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, 0);
}

// Waiting cameras are answered while the device and its cameras still exist; only afterwards, and
// only when in_bDelete is set, is the device record deleted.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetDevLoginFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult,
                                                             bool in_bDelete) {
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, in_iResult);
    if (in_bDelete) {
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
    }
}

// Only CONNECTED cameras receive the notice. After OnOrderConnLost's answer step this also
// includes cameras it just moved from WAIT_LOGIN, which happens when iOrderConnLostResult is 0.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                            const char* in_sText) {
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr && cam->iConnectState == TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED) {
            TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN,
                                                             in_sText);
        }
    }
}
