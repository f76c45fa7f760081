/*
 * Adds live view and PTZ to the module core for the further-vendor modules, by taking three orders
 * ahead of the core's dispatcher and taking the connect answer of media connections. An
 * open-realplay order is checked, saved on the camera and starts a flow that opens a media
 * connection. Its answer waits for that connection's outcome: on success the play request is sent
 * and the flow waits for the play answer. Close-realplay and PTZ are answered at once. Each
 * protocol step is a virtual method whose default here does no more than open or close the media
 * connection.
 */
#include "TBX_PVM_DP_VendorBase.h"

#include "TBX_LOG_Server.h"

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 收到打开实时预览命令
const char kTextRecvOpenRealplay[] =
    "\xCA\xD5\xB5\xBD\xB4\xF2\xBF\xAA\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xC3\xFC\xC1\xEE";
// 收到关闭实时预览命令
const char kTextRecvCloseRealplay[] =
    "\xCA\xD5\xB5\xBD\xB9\xD8\xB1\xD5\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xC3\xFC\xC1\xEE";
// 收到云台控制命令
const char kTextRecvPtz[] = "\xCA\xD5\xB5\xBD\xD4\xC6\xCC\xA8\xBF\xD8\xD6\xC6\xC3\xFC\xC1\xEE";

} // namespace

_TBX_S_PVM_DP_VENDOR_CAMERA_DATA::~_TBX_S_PVM_DP_VENDOR_CAMERA_DATA() {
    TBX_F_PVM_DP_FreeBuf(&tFrame);
}

TBX_C_PVM_DP_VendorBase::TBX_C_PVM_DP_VendorBase(const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile,
                                                 const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_ModuleCoreT(in_tProfile, in_tClock) {}

// Virtual calls made while this destructor runs resolve to this class's or the core's versions,
// never a derived module's.
TBX_C_PVM_DP_VendorBase::~TBX_C_PVM_DP_VendorBase() {
    TBX_F_PVM_UninitDevProtocolModule();
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                       unsigned char* in_pMsg, int in_iMsgLen) {
    // Three order codes are handled here. Any other code, the core's connection orders included,
    // goes to the core's dispatcher unchanged.
    switch (in_tHead.iOrderCode) {
    case ORDER_OPEN_REALPLAY:
        TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CLOSE_REALPLAY:
        TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_PTZ:
        TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(in_pMsg, in_iMsgLen);
        return;
    default:
        TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
        return;
    }
}

// Answers at once with 1 (camera unknown or not connected), 3 (flow not idle), 2 (order not saved)
// or 4 (flow not started). Otherwise the order stays on the camera and its answer is left to the
// media flow.
void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                           int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_OB_OPEN_REALPLAY order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X.", Code(), kTextRecvOpenRealplay, order.dwCameraConnId);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(order.dwCameraConnId, &dev);
    // A camera still waiting for its connect answer keeps that order for it; only a
    // connected camera can play.
    if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_QueryCameraDataByCameraConnId fail.", Code(),
                               op, Code());
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // Checked before the copy is made, so a live flow keeps the order it will answer.
    if (cam->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s state fail.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_STATE_FAIL, op);
        return;
    }
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_MEM_MG_SetDataToBuf fail.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_COPY_FAIL, op);
        return;
    }
    // Only stream 0 or 1 is taken. Any other number, e.g. 2, leaves the stream the camera already
    // had.
    if (order.iStreamNo == 0 || order.iStreamNo == 1) {
        cam->iStreamNo = order.iStreamNo;
    }
    // On failure the saved copy is freed before the immediate answer 4, leaving the camera with no
    // kept order.
    if (TBX_F_PVM_DP_StartCameraRealplayFlow(dev, cam) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_StartCameraRealplayFlow fail.", Code(), op,
                               Code());
        TBX_F_PVM_DP_FreeBuf(&cam->tOrder);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL, op);
    }
}

// The new media connection is opened before any earlier one is removed, so on failure (0) the
// camera's stream id and flow state stay as they were. On success the new id replaces the old one,
// and the flow enters MEDIA_CONNECTING with a fresh state time.
int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StartCameraRealplayFlow(
    _TBX_S_PVM_DP_DEV_DATA*, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_OpenCameraConn(in_pCamera, TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA, 0);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_StartCameraRealplayFlow TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData fail.",
            Code(), Code());
        return 0;
    }
    // A media connection left from an earlier flow goes now.
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = conn->dwProTcpConnId;
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    return 1;
}

// Sends no play request and returns 1, so the flow goes on to wait for the play answer.
int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA*,
                                                              _TBX_S_PVM_DP_VENDOR_CAMERA_DATA*,
                                                              _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return 1;
}

// Closes the media connection by id and clears the id. The flow state is left to the caller;
// CLOSE_REALPLAY sets it to idle.
void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StopCameraRealplayFlow(
    _TBX_S_PVM_DP_DEV_DATA*, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = 0;
}

// Reads only the camera's connection id from the body. A found camera is stopped and set idle from
// any flow state and is always answered 0; only an unknown camera gets 1.
void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                            int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CLOSE_REALPLAY";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X.", Code(), kTextRecvCloseRealplay, cameraConnId);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(cameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_QueryCameraDataByCameraConnId fail.", Code(),
                               op, Code());
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    TBX_F_PVM_DP_StopCameraRealplayFlow(dev, cam);
    cam->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

// Sends nothing and returns 1, so each PTZ order for a known camera with an order connection is
// answered 0.
int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*,
                                                         _TBX_S_PVM_DP_VENDOR_CAMERA_DATA*,
                                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, int, uint32_t,
                                                         uint32_t, uint32_t) {
    return 1;
}

// PTZ goes on the device's order connection, not the camera's media one, and is answered at once:
// 1 unknown camera, 2 no order connection, 3 send failed, 0 sent.
void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X, %d.", Code(), kTextRecvPtz, order.dwCameraConnId,
                           order.iPtzCmd);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(order.dwCameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_QueryCameraDataByCameraConnId fail.", Code(),
                               op, Code());
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s dwOrderProTcpConnId fail.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_PTZ_NO_ORDER_CONN, op);
        return;
    }
    if (TBX_F_PVM_DP_SendPtzCommand(dev, cam, conn, order.iPtzCmd, order.dwParam1, order.dwParam2,
                                    order.dwParam3) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_SendProDataToUp fail.", Code(), op, Code());
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_PTZ_SEND_FAIL, op);
        return;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

// Only media connections are handled here; other kinds go to the core's handler. A media answer
// whose device or camera is not found is logged and dropped, with no order answered.
void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnCameraConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA) {
        TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnConnected(in_pConn, in_pDev, in_pCamera,
                                                                    in_tAnswer);
        return;
    }
    if (in_pDev == nullptr || in_pCamera == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
            Code(), Code());
        return;
    }
    TBX_F_PVM_DP_OnMediaConnConnected(in_pConn, in_pDev, AsCamera(in_pCamera), in_tAnswer.tHead.iResult);
}

// A connect answer arriving outside MEDIA_CONNECTING, e.g. after CLOSE_REALPLAY has set the flow
// idle, is logged and ignored.
void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnMediaConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                                int in_iResult) {
    const char* op = "DoNetData_NET_TCP_CONNECT";
    if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_%s iRealplayFlowState != TBX_D_PVM_DP_%s_REALPLAY_FLOW_STATE_MEDIA_CONNECTING.",
            Code(), op, Code());
        return;
    }
    // A failed connect clears the camera's stream id and answers the camera's order with 4.
    if (in_iResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s Connect media ch fail.", Code(), op);
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_DP_DropLogicConnById(in_pCamera->dwStreamConnId);
        in_pCamera->dwStreamConnId = 0;
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
        return;
    }
    // If the play request fails, the order is answered 4 and the flow state is not advanced.
    if (TBX_F_PVM_DP_SendRealplayRequest(in_pDev, in_pCamera, in_pConn) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_SendRealplayRequest fail.", Code(), op,
                               Code());
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
        return;
    }
    // The flow now waits for the device's play answer, and the fresh state time starts that wait.
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
}
