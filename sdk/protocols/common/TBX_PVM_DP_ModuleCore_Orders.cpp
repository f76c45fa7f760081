// The module core's orders from above: the dispatch by order code against the profile's order
// table, and the camera connect, disconnect, transfer-mode switch and connection-mode query.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MPI_MON_VendorConnParam.h"

#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 收到摄像机连接命令
const char kTextRecvCameraConnect[] =
    "\xCA\xD5\xB5\xBD\xC9\xE3\xCF\xF1\xBB\xFA\xC1\xAC\xBD\xD3\xC3\xFC\xC1\xEE";
// 收到摄像机断开连接命令
const char kTextRecvCameraDisconnect[] =
    "\xCA\xD5\xB5\xBD\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3\xC3\xFC\xC1\xEE";

} // namespace

// Default for orders with no handler in a derived module: does nothing, so the order gets no
// answer.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&, unsigned char*,
                                                            int) {}

// Four order codes have handlers here. Any other code is logged and answered with the profile's
// iNotBuiltResult, unless OrderHandling reports kOrderSilent for it.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                       unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_SWITCH_TRANS_MODE:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_QUERY_CONN_MODE:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(in_pMsg, in_iMsgLen);
        return;
    default: {
        // In the module's table as built, but nobody carries it out: the table and the
        // module's TBX_F_PVM_DP_DoOrderData disagree. Answered rather than left waiting.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoOrderData order 0x%X has no handler.", Code(),
                               static_cast<unsigned>(in_tHead.iOrderCode));
        if ((OrderHandling(in_tHead.iOrderCode) & kOrderSilent) == 0) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, m_tProfile.iNotBuiltResult, "DoOrderData");
        }
        return;
    }
    }
}

// Hook run after the camera record is created and before the order is kept; it does nothing in
// this core.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnectBody(_TBX_S_PVM_DP_DEV_DATA*,
                                                               _TBX_S_PVM_DP_CAMERA_DATA*,
                                                               const _TBX_S_PVM_OB_CAMERA_CONNECT&) {}

// Parses the body and connection parameters, then finds or creates the device according to the
// profile's sharing rule, creates the camera and keeps the order. A logged-in device gets an
// answer of 0 at once. A device with no order connection starts a login. Otherwise the camera
// waits for the running login. Each failure is answered with its own result from
// m_tProfile.tConnect.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                            int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_CONNECT";
    const _TBX_S_PVM_DP_CONNECT_RESULTS& results = m_tProfile.tConnect;
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    const bool read = TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                        in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body) == 1;
    // An unreadable body gives the id 0, which is used only for the log line before the parameter
    // check fails.
    const uint32_t cameraConnId = read ? body.dwCameraConnId : 0;
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X.", Code(), kTextRecvCameraConnect, cameraConnId);
    _TBX_S_PVM_DP_CONN_PARAM p;
    if (!read || TBX_F_PVM_DP_ParseConnParam(body, &p) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.", Code(),
                               op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iParam, op);
        return;
    }
    // Parameters that parsed successfully, including user name and password, are zeroed on every
    // return from here on, including each failure answer below.
    struct Wipe {
        _TBX_S_PVM_DP_CONN_PARAM* p;
        ~Wipe() { explicit_bzero(p, sizeof *p); }
    } wipe{&p};
    // A camera that connects again keeps its connection id: its old record goes first, so
    // that the id names one camera only.
    if (_TBX_S_PVM_DP_CAMERA_DATA* old = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(cameraConnId, nullptr)) {
        TBX_F_PVM_DP_DeleteCameraData(old);
    }
    // Reuses the device whose id, host, port, user and password all match, or creates one if none
    // does.
    auto findOrMake = [&]() {
        _TBX_S_PVM_DP_DEV_DATA* d =
            TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        return d != nullptr
                   ? d
                   : TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
    };
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    int devFail = results.iDev;
    // NEVER always creates a new device. NEW_DEV_FOR_SAME_CAMERA reuses a matching device only if
    // it has no camera on this channel and stream, so that the old and new camera both stay. Any
    // other value replaces that old camera.
    switch (m_tProfile.iDevShare) {
    case TBX_D_PVM_DP_DEV_SHARE_NEVER:
        dev = TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        break;
    case TBX_D_PVM_DP_DEV_SHARE_NEW_DEV_FOR_SAME_CAMERA:
        dev = TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        if (dev == nullptr ||
            TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(dev, p.iChNo, p.iStreamNo) != nullptr) {
            dev = TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        }
        break;
    default:
        dev = findOrMake();
        // The same channel and stream again replaces the old camera (and its device, when it
        // was the device's only camera).
        if (dev != nullptr) {
            if (_TBX_S_PVM_DP_CAMERA_DATA* old =
                    TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(dev, p.iChNo, p.iStreamNo)) {
                TBX_F_PVM_DP_DeleteCameraData(old);
                // The device is looked up again because the deletion may have removed it. For
                // example, if the device's only camera was on channel 1, stream 0, a new order for
                // channel 1, stream 0 may end with a newly created device, and a failure here is
                // answered with iDevAgain.
                dev = findOrMake();
                devFail = results.iDevAgain;
            }
        }
        break;
    }
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_CreateDevData fail.", Code(), op, Code());
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, devFail, op);
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_CreateCameraData(dev, p.iChNo, p.iStreamNo);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_CreateCameraData fail.", Code(), op, Code());
        // A device made for this order alone goes again.
        if (!TBX_F_PVM_DP_DevHasCamera(dev)) {
            TBX_F_PVM_DP_DeleteDevData(dev);
        }
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iCamera, op);
        return;
    }
    TBX_F_PVM_DP_OnCameraConnectBody(dev, cam, body);
    // The order is kept with the camera so that it can be answered when the login ends. If keeping
    // it fails, only the camera is deleted, and the device stays.
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_MEM_MG_SetDataToBuf fail.", Code(), op);
        TBX_F_PVM_DP_DeleteCameraData(cam);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iCopy, op);
        return;
    }
    // These fields are set only once the order is kept. WAIT_LOGIN is the state that
    // SendDevAllCameraConnRespMsg looks for when a login ends.
    cam->dwCameraConnId = cameraConnId;
    cam->iTransMode = body.iRealMediaTransMode;
    cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN;
    cam->llStateTime = TBX_F_PVM_DP_Now();

    if (dev->iDevLoginState == m_tProfile.iLoginOkState) {
        // Logged in, with or without its order connection: the camera's streams take
        // connections of their own, and a second login would cost the running session.
        cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED;
        TBX_F_PVM_DP_SendOrderRespMsg(cam, 0);
        return;
    }
    if (TBX_F_PVM_DP_GetOrderConn(dev) == nullptr) {
        // No login yet, or one whose order connection broke before it ended.
        if (TBX_F_PVM_DP_StartDevLoginFlow(dev) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_StartDevLoginFlow fail.", Code(), op,
                                   Code());
            // Answered here, so the camera's kept copy must not be answered again.
            TBX_F_PVM_DP_FreeBuf(&cam->tOrder);
            TBX_F_PVM_DP_DeleteCameraData(cam);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iLogin, op);
        }
        return;
    }
    // A login under way: the camera is answered when it ends.
}

// The camera, if found, is deleted. The answer goes out in every case and carries the result field
// of the order's own head, even when no camera has that id.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X.", Code(), kTextRecvCameraDisconnect,
                           head.dwCameraConnId);
    // No device request: closing the camera's connections ends its streams.
    if (_TBX_S_PVM_DP_CAMERA_DATA* cam =
            TBX_F_PVM_DP_QueryCameraDataByCameraConnId(head.dwCameraConnId, nullptr)) {
        TBX_F_PVM_DP_DeleteCameraData(cam);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, head.iResult, "DoOrderData_ORDER_CAMERA_DISCONNECT");
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(unsigned char* in_pMsg,
                                                                                      int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    // A negative iSwitchModeNoCameraResult means both answers echo the head's iResult. For
    // example, with -1 the head's result is echoed in both cases; with 5, a missing camera gets 5
    // and a successful switch gets 0.
    const bool keepResult = m_tProfile.iSwitchModeNoCameraResult < 0;
    _TBX_S_PVM_OB_SWITCH_TRANS_MODE body;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        (cam = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(body.dwCameraConnId, nullptr)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s no camera.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen,
                                     keepResult ? head.iResult : m_tProfile.iSwitchModeNoCameraResult, op);
        return;
    }
    // The new mode is stored even without a live stream, so later handling of the camera finds it
    // in iTransMode.
    cam->iTransMode = body.iTransMode;
    // Only a live stream follows the new mode at once; the next connection takes it anyway.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(cam->dwStreamConnId);
    // The switch goes to the bus only when the camera's stream connection exists and is of the
    // MEDIA type.
    if (conn != nullptr && conn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE(conn, body.iTransMode);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, keepResult ? head.iResult : 0, op);
}

// The camera is found by the head's connection id, and the same lookup returns its device. The
// reply fields are written into the order's body in place, and the order is then answered.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(unsigned char* in_pMsg,
                                                                                    int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    if (TBX_F_PVM_DP_QueryCameraDataByCameraConnId(head.dwCameraConnId, &dev) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s no camera.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    _TBX_S_PVM_OB_QUERY_CONN_MODE body;
    body.dwCameraConnId = head.dwCameraConnId;
    // iConnMode holds the connection path the bus reported when the device's order connection
    // finished; it was set in OnOrderConnConnected.
    body.iConnMode = dev->iConnMode;
    if (TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                      in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET) != 1) {
        // The reply fields did not fit in the order's body, so the order is answered with a system
        // error instead.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s order too short.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
        return;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}
