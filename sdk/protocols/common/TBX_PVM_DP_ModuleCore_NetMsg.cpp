// The protocol bus's net messages to the module core: a connection made or failed, lost, data
// received, and a connection re-routed.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 命令通道断开连接
const char kTextOrderConnBroken[] = "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3";
// 向上层发送了重新打开解码器的帧数据.
const char kTextReopenDecoder[] =
    "\xCF\xF2\xC9\xCF\xB2\xE3\xB7\xA2\xCB\xCD\xC1\xCB\xD6\xD8\xD0\xC2\xB4\xF2\xBF\xAA"
    "\xBD\xE2\xC2\xEB\xC6\xF7\xB5\xC4\xD6\xA1\xCA\xFD\xBE\xDD.";
// 连接应答: 初始状态 / 正在连接 / 连接完成, 结果
const char kTextConnAnswerInit[] = "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xB3\xF5\xCA\xBC\xD7\xB4\xCC\xAC";
const char kTextConnAnswerConnecting[] = "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xD5\xFD\xD4\xDA\xC1\xAC\xBD\xD3";
const char kTextConnAnswerDone[] =
    "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xC1\xAC\xBD\xD3\xCD\xEA\xB3\xC9, \xBD\xE1\xB9\xFB";
// 设备登录成功
const char kTextLoginOk[] = "\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xB3\xC9\xB9\xA6";
// 设备登录失败, 错误码
const char kTextLoginFail[] = "\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC, \xB4\xED\xCE\xF3\xC2\xEB";

} // namespace

// Reads the bus's answer to a TCP connect request and finds the logic connection by its id. INIT
// is only logged, CONNECTING records the bus's connection id, and unknown states are ignored.
// FINISHED continues below, either to the camera-connection hook or to the order-connection login.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT in_iMsgLen %d < %d.", Code(),
                               in_iMsgLen, TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(answer.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT "
                               "TBX_F_PVM_%s_LogicConn_QueryLogicTcpConnDataByProConnId fail.",
                               Code(), Code());
        return;
    }
    switch (answer.iConnState) {
    case TBX_D_PVM_NET_CONN_STATE_INIT:
        TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextConnAnswerInit);
        return;
    case TBX_D_PVM_NET_CONN_STATE_CONNECTING:
        TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextConnAnswerConnecting);
        // The bus id is also stored again on FINISHED, so it is set even when no CONNECTING answer
        // came first.
        conn->dwBusTcpConnId = answer.dwBusConnId;
        return;
    case TBX_D_PVM_NET_CONN_STATE_FINISHED:
        break;
    default:
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s %s: %d.", Code(), kTextConnAnswerDone, answer.tHead.iResult);
    conn->dwBusTcpConnId = answer.dwBusConnId;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    // The device and camera are looked up before the type test because both kinds of connection
    // pass them on.
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    // Any connection that is not the order connection goes to OnCameraConnConnected, which in this
    // core only logs a failure.
    if (conn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_PVM_DP_OnCameraConnConnected(conn, dev, cam, answer);
        return;
    }
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
            Code(), Code());
        return;
    }
    // An answer for a device that is not CONNECTING is logged and dropped, and neither the device
    // nor the connection is changed.
    if (dev->iDevLoginState != TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT iDevLoginState != "
                               "TBX_D_PVM_DP_%s_DEV_LOGIN_STATE_CONNECTING.",
                               Code(), Code());
        return;
    }
    TBX_F_PVM_DP_OnOrderConnConnected(conn, dev, answer);
}

// A non-zero bus result fails the login: the order connection is dropped, its id is cleared,
// waiting cameras get the profile's failure result and the device is deleted. On success the bus's
// connection path is stored as iConnMode, which ORDER_CAMERA_QUERY_CONN_MODE reports, and the
// login step runs.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnOrderConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    if (in_tAnswer.tHead.iResult != 0) {
        const int result = TBX_F_PVM_DP_OnOrderConnFailed(in_pDev, in_tAnswer.tHead.iResult);
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_DP_DropLogicConnById(in_pDev->dwOrderProTcpConnId);
        // The id is cleared so that the device no longer names the connection that was just
        // dropped.
        in_pDev->dwOrderProTcpConnId = 0;
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, result, true);
        return;
    }
    in_pDev->iConnMode = in_tAnswer.iConnPath;
    if (TBX_F_PVM_DP_DoDevLoginStep(in_pDev, in_pConn, in_tAnswer) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT TBX_F_PVM_%s_DoDevLoginStep fail.",
                               Code(), Code());
    }
}

// The bus's own result is only logged; cameras always receive the profile's iConnFailResult. For
// example, a bus result of -3 still reaches every waiting camera as iConnFailResult.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA*, int in_iBusResult) {
    TBX_F_LOG_SR_ShowInfoF("%s %s: %d.", Code(), kTextLoginFail, in_iBusResult);
    return m_tProfile.iConnFailResult;
}

// The default login step sends nothing further to the device. It marks the device connected, logs
// success, answers the waiting cameras with 0 and always returns 1.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                         const _TBX_S_PVM_NET_TCP_CONNECT&) {
    in_pDev->iConnected = 1;
    TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextLoginOk);
    TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
    return 1;
}

// Default hook for non-order connections: it only logs the connection type as a failure, and the
// connection record stays.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                 _TBX_S_PVM_DP_DEV_DATA*,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA*,
                                                                 const _TBX_S_PVM_NET_TCP_CONNECT&) {
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT iLogicConnType %d fail.", Code(),
                           in_pConn->iLogicConnType);
}

// Only request-type disconnect messages are handled. The id and type are copied, and the device
// and camera are found, before the connection is dropped, so nothing after the drop reads conn.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                        int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG m;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 1 ||
        m.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_DISCONNECT no logic conn, id is %u.",
                               Code(), m.dwLogicConnId);
        return;
    }
    const uint32_t id = conn->dwProTcpConnId;
    const int type = conn->iLogicConnType;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    // The bus side is gone: nothing goes back.
    TBX_F_PVM_DP_DropLogicConnById(id);
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_DoNetData_NET_TCP_DISCONNECT TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
            Code(), Code());
        return;
    }
    // A lost order connection affects the whole device. A lost second order connection only clears
    // its id. Any other type is treated as one of a camera's connections.
    switch (type) {
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER:
        TBX_F_PVM_DP_OnOrderConnLost(dev);
        return;
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2:
        dev->dwSecondProTcpConnId = 0;
        return;
    default:
        TBX_F_PVM_DP_OnCameraConnLost(type, id, dev, cam);
        return;
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // The device keeps its login state and its cameras their media; orders that need the
    // order connection are refused until the device goes (no second login beside a session
    // that still runs).
    in_pDev->dwOrderProTcpConnId = 0;
    // For example, with a non-zero iOrderConnLostResult, waiting cameras go to NONE and only get
    // that answer. With 0 they become CONNECTED and then also get the disconnect notice on the
    // next line.
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, m_tProfile.iOrderConnLostResult);
    TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(in_pDev, kTextOrderConnBroken);
}

// The camera's stream id is cleared only if the lost connection is that stream. A camera that
// still holds a kept order (tOrder.iLen > 0) gets an order answer with iMediaConnLostResult; any
// other camera gets a disconnect notice with the profile's media text.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnLost(int, uint32_t in_dwConnId,
                                                            _TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera == nullptr) {
        return;
    }
    if (in_pCamera->dwStreamConnId == in_dwConnId) {
        in_pCamera->dwStreamConnId = 0;
    }
    if (in_pCamera->tOrder.iLen > 0) {
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, m_tProfile.iMediaConnLostResult);
    } else {
        TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(in_pCamera, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                         m_tProfile.sMediaConnLostText);
    }
}

// Drops messages that fail to parse, carry no data, or are not requests. The rest goes to
// DoRecvProData together with the bus's backlog count.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_SEND_DATA d;
    if (TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &d) != 1 || d.iDataLen <= 0 ||
        d.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(d.dwLogicConnId);
    if (conn == nullptr) {
        return; // a stale id
    }
    TBX_F_PVM_DP_DoRecvProData(conn, d.dwBacklog, d.pData, d.iDataLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg,
                                                                       int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG m;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 1) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoNetData_NET_REDIRECT_DATA "
                               "TBX_F_PVM_%s_LogicConn_QueryLogicTcpConnDataByProConnId fail.",
                               Code(), Code());
        return;
    }
    TBX_F_PVM_DP_OnConnRedirected(conn);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // Received bytes already buffered for this connection are discarded, so that data arriving on
    // the new route is not joined to a partial message from the old one.
    in_pConn->iRecvDataLen = 0;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    // A connection without a camera, such as the order connection, stops here after the buffer
    // reset.
    if (cam == nullptr) {
        return;
    }
    cam->iClearCacheAsked = 0;
    TBX_F_PVM_DP_SendStreamResetFrame(cam);
    TBX_F_LOG_SR_ShowInfoF("%s", kTextReopenDecoder);
    // The cache-clear flag is reset, a reset frame goes up, and the camera is marked to resync its
    // stream.
    cam->iResync = 1;
}

// Media frames from the bus are ignored in this core.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char*, int) {}
