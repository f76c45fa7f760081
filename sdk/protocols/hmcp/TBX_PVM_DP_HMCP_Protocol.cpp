/*
 * Implements a camera module on the module core, where each camera is one logic TCP connection
 * record in the core's table, reached through the bus. A connect order fills a record and asks the
 * bus for a TCP connection. The bus's connect answer triggers the login, and the login answer
 * stores the session that later open and close realplay requests carry. Data messages from the bus
 * feed the core's receive path, which cuts packets using GetProPacketTotalLen and hands each one
 * to DoProPacket. Orders are kept on the camera and answered when the matching device answer
 * arrives, or by the once-a-second timer when the wait runs out.
 */
#include "TBX_PVM_DP_HMCP_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The orders this module handles; the profile's other two order lists are empty.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY, ORDER_PTZ};
constexpr int32_t kNoOrders[] = {0};

constexpr _TBX_S_PVM_DP_MODULE_PROFILE MakeProfile() {
    _TBX_S_PVM_DP_MODULE_PROFILE p = TBX_F_PVM_DP_VendorProfile(
        "HMCP", TBX_D_PVM_DP_VENDOR_OWN_FLOW_LIMITS, TBX_F_PVM_DP_OrderList(kBuiltOrders),
        _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0}, _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0});
    // Packets are judged from a head of TBX_D_PVM_DP_HMCP_HEAD_READ_LEN bytes. They must be at
    // least one common packet head long, and the length limit is set one above the protocol
    // maximum.
    p.iHeadLen = TBX_D_PVM_DP_HMCP_HEAD_READ_LEN;
    p.iMinPacketLen = TBX_D_MON_COM_PACKET_HEAD_LEN;
    p.iMaxPacketLen = TBX_D_PVM_DP_HMCP_MAX_PACKET_LEN + 1;
    p.iBadOrderResult = 0; // each order reads what it needs and answers its own codes
    p.iPlainLogNames = 1;
    p.iQuietUninit = 1;
    return p;
}
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = MakeProfile();

// 摄像机断开连接
constexpr const char kCameraLostText[] = "\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3";

constexpr int kOrderBodyOffset = TBX_D_PVM_ORDER_BODY_OFFSET;

} // namespace

_TBX_S_PVM_DP_HMCP_CAMERA_DATA::~_TBX_S_PVM_DP_HMCP_CAMERA_DATA() {
    // Wipes the stored password when the record is destroyed.
    explicit_bzero(sUserPwd, sizeof sUserPwd);
}

TBX_C_PVM_DP_HMCP_Protocol::TBX_C_PVM_DP_HMCP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_ModuleCoreT(kProfile, in_tClock) {}

TBX_C_PVM_DP_HMCP_Protocol::~TBX_C_PVM_DP_HMCP_Protocol() {
    // Uninitialises the module through the core when the object goes.
    TBX_F_PVM_UninitDevProtocolModule();
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_InitModuleData() {
    // Starts the timer's second count at now, so the first tick fires only after the clock enters
    // the next second.
    m_llLastTimerSecond = TBX_F_PVM_DP_Now() / 1000;
    return 1;
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_HMCP_GetCameraNum() const {
    // There is one camera per logic connection, so the connection count is the camera count.
    return TBX_F_PVM_DP_GetLogicTcpConnNum();
}

const _TBX_S_PVM_DP_HMCP_CAMERA_DATA*
TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_HMCP_GetCamera(int in_iSlot) const {
    // Out-of-range slots give null rather than reading past the table.
    return in_iSlot >= 0 && in_iSlot < TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM
               ? AsConn(m_pLogicTcpConnData[static_cast<size_t>(in_iSlot)])
               : nullptr;
}

void TBX_C_PVM_DP_HMCP_Protocol::SetCameraState(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iState) {
    in_pCamera->iCameraState = in_iState;
    // Both state setters stamp this same llHmcpStateTime, so changing either state restarts the
    // timer's wait for both.
    in_pCamera->llHmcpStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HMCP_Protocol::SetRealplayState(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iState) {
    in_pCamera->iRealplayState = in_iState;
    in_pCamera->llHmcpStateTime = TBX_F_PVM_DP_Now();
}

_TBX_S_PVM_DP_HMCP_CAMERA_DATA*
TBX_C_PVM_DP_HMCP_Protocol::QueryCameraByCameraConnId(uint32_t in_dwCameraConnId) {
    // Scans every slot in order and returns the first camera with that id, or null when there is
    // none.
    for (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn : m_pLogicTcpConnData) {
        _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = AsConn(conn);
        if (cam != nullptr && cam->dwCameraConnId == in_dwCameraConnId) {
            return cam;
        }
    }
    return nullptr;
}

void TBX_C_PVM_DP_HMCP_Protocol::DeleteCamera(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera != nullptr) {
        // The record is freed by dropping its connection from the core's table under the camera's
        // own connection id; null is ignored.
        TBX_F_PVM_DP_DropLogicConnById(in_pCamera->dwProTcpConnId);
    }
}

// ---------------------------------------------------------------------------------------
// Contract

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    // Each order goes to its handler, which answers it either at once or later through the kept
    // order; unlisted orders get no answer.
    switch (in_tHead.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        DoOrder_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        DoOrder_CAMERA_DISCONNECT(in_tHead, in_pMsg, in_iMsgLen);
        break;
    case ORDER_OPEN_REALPLAY:
        DoOrder_OPEN_REALPLAY(in_tHead, in_pMsg, in_iMsgLen);
        break;
    case ORDER_CLOSE_REALPLAY:
        DoOrder_CLOSE_REALPLAY(in_tHead, in_pMsg, in_iMsgLen);
        break;
    case ORDER_PTZ:
        // Acknowledged as it came; the device is not asked.
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, in_tHead.iResult, "DoNetData_ORDER_PTZ");
        break;
    default:
        break; // no answer
    }
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_DoModuleTimer() {
    // Does its work at most once per clock second; further calls within the same second return at
    // once.
    const int64_t second = TBX_F_PVM_DP_Now() / 1000;
    if (second <= m_llLastTimerSecond) {
        return;
    }
    m_llLastTimerSecond = second;
    DoCameraTimer();
}

void TBX_C_PVM_DP_HMCP_Protocol::DoCameraTimer() {
    for (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn : m_pLogicTcpConnData) {
        _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = AsConn(conn);
        if (cam == nullptr) {
            continue;
        }
        // Computed once per camera before either check, so the login wait and the realplay wait
        // are judged on the same timestamp.
        const bool waitLimit = TBX_F_PVM_DP_Elapsed(cam->llHmcpStateTime, TBX_D_PVM_DP_HMCP_WAIT_LIMIT_MS);
        if ((cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_CONNECTING ||
             cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT) &&
            waitLimit) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraTimer camera 0x%8.8x not logged in in time.",
                                   cam->dwCameraConnId);
            TBX_F_PVM_SendRespMsgToUpApp(cam, 3);
            // A connect still without a login after the limit is answered 3. The camera is set
            // idle directly, so it keeps its old timestamp.
            cam->iCameraState = TBX_D_PVM_DP_HMCP_CAMERA_IDLE;
        }
        if ((cam->iRealplayState == TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT ||
             cam->iRealplayState == TBX_D_PVM_DP_HMCP_REALPLAY_CLOSE_SENT) &&
            waitLimit) {
            // A timed-out open is answered 3, while a timed-out close counts as done and is
            // answered 0.
            const int result = cam->iRealplayState == TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT ? 3 : 0;
            TBX_F_PVM_SendRespMsgToUpApp(cam, result);
            SetRealplayState(cam, TBX_D_PVM_DP_HMCP_REALPLAY_IDLE);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_HMCP_Protocol::DoOrder_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT.");
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    _TBX_S_PVM_DP_CONN_PARAM param{};
    // Failure answers are 1 for an unreadable order, 2 for no free record, 3 for an order that was
    // not kept, and 4 for a connect request that was not built or sent.
    if (TBX_F_PVM_OB_Read(in_pMsg + kOrderBodyOffset, in_iMsgLen - kOrderBodyOffset, &body) != 1 ||
        TBX_F_PVM_DP_ParseConnParam(body, &param) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT GetConnParam fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    // The camera's record is its connection's: a free slot of the core's table, the id the
    // bus and the device's bytes come back under.
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam =
        AsConn(TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER, -1, -1));
    if (cam == nullptr) {
        explicit_bzero(&param, sizeof param);
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT CreateCameraData fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    // The connection data is copied into the record, then the parsed copy holding the password is
    // wiped; the record's own copy is wiped by its destructor.
    memcpy(cam->sDevId, param.sDevId, sizeof cam->sDevId);
    memcpy(cam->sHost, param.sHost, sizeof cam->sHost);
    cam->usPort = param.usPort;
    memcpy(cam->sUserName, param.sUserName, sizeof cam->sUserName);
    memcpy(cam->sUserPwd, param.sUserPwd, sizeof cam->sUserPwd);
    cam->iChNo = param.iChNo;
    cam->iStreamNo = param.iStreamNo;
    explicit_bzero(&param, sizeof param);
    // The camera connection id from the order is how later orders name this camera.
    cam->dwCameraConnId = body.dwCameraConnId;
    int fail = 0;
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        fail = 3;
    } else {
        unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
        // The request carries the record's own connection id, which the bus's answers return as
        // dwLogicConnId so ConnOf can find the camera. A built length other than the full message
        // counts as failure.
        if (TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, cam->sDevId, cam->sHost, cam->usPort,
                                              cam->dwProTcpConnId, 0) != sizeof msg ||
            TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
            fail = 4;
        }
    }
    if (fail != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT fail %d.", fail);
        cam->tOrder.iLen = 0; // answered here, from the order itself
        // The record is removed before the answer goes out, so a failed connect leaves no camera
        // behind.
        DeleteCamera(cam);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, fail, "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    // From here the order stays kept until the login answer, a connect failure or the timer
    // answers it.
    SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_CONNECTING);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoOrder_CAMERA_DISCONNECT(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                           unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_ORDER_CAMERA_DISCONNECT.");
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByCameraConnId(in_tHead.dwCameraConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_DISCONNECT QueryCameraData fail.");
        // An unknown camera is answered with the head's own result.
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, in_tHead.iResult,
                                     "DoNetData_ORDER_CAMERA_DISCONNECT");
        return;
    }
    // Whatever the camera waited for goes with it: this order replaces the kept one.
    const int saved = TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen);
    // A lost camera has no bus connection left to close, so no disconnect request is sent.
    if (cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOST) {
        SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_IDLE);
    } else {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(cam->dwProTcpConnId, cam->dwBusTcpConnId);
        SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_DISCONNECTING);
    }
    // When the order was kept, it is answered through the camera with the head's result; otherwise
    // it is answered 3 directly. The record is removed in every case.
    if (saved == 1) {
        TBX_F_PVM_SendRespMsgToUpApp(cam, in_tHead.iResult);
    } else {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, "DoNetData_ORDER_CAMERA_DISCONNECT");
    }
    DeleteCamera(cam);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoOrder_OPEN_REALPLAY(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                       unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_ORDER_OPEN_REALPLAY.");
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByCameraConnId(in_tHead.dwCameraConnId);
    if (cam == nullptr) {
        // Answers are 1 for an unknown camera, 2 for an order that was not kept, 3 when not logged
        // in, and 4 when the request was not sent. From the kept order onwards, answers go through
        // the camera.
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, "DoNetData_ORDER_OPEN_REALPLAY");
        return;
    }
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, "DoNetData_ORDER_OPEN_REALPLAY");
        return;
    }
    if (cam->iCameraState != TBX_D_PVM_DP_HMCP_CAMERA_LOGGED_IN) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_OPEN_REALPLAY iCameraState fail.");
        TBX_F_PVM_SendRespMsgToUpApp(cam, 3);
        return;
    }
    // An optional stream number follows the first body word. A value of 0 or 1 replaces the
    // connect's stream; any other value, or a short body, keeps it.
    tbxbo::Reader r(in_pMsg + kOrderBodyOffset + 4, static_cast<size_t>(in_iMsgLen - kOrderBodyOffset - 4));
    const int32_t stream = r.I32();
    if (r.Ok() && (stream == 0 || stream == 1)) {
        cam->iStreamNo = stream;
    }
    if (TBX_F_PVM_SendProMsg_HMCP_OPEN_REALPLAY(cam) != 1) {
        TBX_F_PVM_SendRespMsgToUpApp(cam, 4);
        return;
    }
    // Either the open answer or the timer's limit answers the kept order.
    SetRealplayState(cam, TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoOrder_CLOSE_REALPLAY(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                        unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_ORDER_CLOSE_REALPLAY.");
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByCameraConnId(in_tHead.dwCameraConnId);
    if (cam == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, "DoNetData_ORDER_CLOSE_REALPLAY");
        return;
    }
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, "DoNetData_ORDER_CLOSE_REALPLAY");
        return;
    }
    if (cam->iRealplayState != TBX_D_PVM_DP_HMCP_REALPLAY_PLAYING) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CLOSE_REALPLAY iRealplayState fail.");
        // Closing a stream that is not playing is answered 2.
        TBX_F_PVM_SendRespMsgToUpApp(cam, 2);
        return;
    }
    if (cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOST) {
        // A lost camera's stream is ended locally and answered 0, with no request sent.
        SetRealplayState(cam, TBX_D_PVM_DP_HMCP_REALPLAY_IDLE);
        TBX_F_PVM_SendRespMsgToUpApp(cam, 0);
        return;
    }
    TBX_F_PVM_SendProMsg_HMCP_CLOSE_REALPLAY(cam);
    // Either the close answer or, after the wait limit, the timer answers the kept order with 0.
    SetRealplayState(cam, TBX_D_PVM_DP_HMCP_REALPLAY_CLOSE_SENT);
}

// ---------------------------------------------------------------------------------------
// Requests

int TBX_C_PVM_DP_HMCP_Protocol::SendProMsg(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera,
                                           uint32_t in_dwFunctionId, const unsigned char* in_pBody,
                                           int in_iBodyLen, const char* in_sOp) {
    int total = 0;
    unsigned char* body = nullptr;
    // A zero from TBX_F_PVM_DP_FaultPoint takes the same path as a failed head allocation, and
    // nothing is sent.
    unsigned char* packet =
        TBX_F_PVM_DP_FaultPoint() != 0
            ? TBX_F_MON_COM_PACKET_SetPacketHead(TBX_D_MON_COM_PACKET_REQUEST, in_dwFunctionId, 0, 0, 0,
                                                 static_cast<uint32_t>(in_iBodyLen), &total, &body)
            : nullptr;
    if (packet == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MON_COM_PACKET_SetPacketHead fail.", in_sOp);
        return 0;
    }
    // The body is copied behind the head, into the buffer SetPacketHead allocated; total is the
    // whole packet length that is sent.
    memcpy(body, in_pBody, static_cast<size_t>(in_iBodyLen));
    const int sent = TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(in_pCamera->dwProTcpConnId,
                                                               in_pCamera->dwBusTcpConnId, packet, total);
    explicit_bzero(packet, static_cast<size_t>(total)); // the login carries the password
    free(packet);
    if (sent != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s SendNetRequMsg_NET_SEND_DATA fail.", in_sOp);
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_SendProMsg_HMCP_LOGIN(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    // The login body is the fixed-size user name and password fields followed by 8 zero bytes.
    // This local copy is wiped after sending.
    unsigned char body[TBX_D_PVM_DP_HMCP_LOGIN_BODY_LEN] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Bytes(in_pCamera->sUserName, sizeof in_pCamera->sUserName);
    w.Bytes(in_pCamera->sUserPwd, sizeof in_pCamera->sUserPwd);
    w.Zeros(8);
    const int sent = SendProMsg(in_pCamera, TBX_D_PVM_DP_HMCP_FUNC_LOGIN, body, sizeof body,
                                "TBX_F_PVM_SendProMsg_HMCP_LOGIN");
    explicit_bzero(body, sizeof body);
    return sent;
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_SendProMsg_HMCP_OPEN_REALPLAY(
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    // The open body is the session from the login answer, the channel, the stream number, then 12
    // zero bytes.
    unsigned char body[TBX_D_PVM_DP_HMCP_OPEN_BODY_LEN] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_pCamera->dwSession);
    w.I32(in_pCamera->iChNo);
    w.I32(in_pCamera->iStreamNo);
    w.Zeros(12);
    return SendProMsg(in_pCamera, TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY, body, sizeof body,
                      "TBX_F_PVM_SendProMsg_HMCP_OPEN_REALPLAY");
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_SendProMsg_HMCP_CLOSE_REALPLAY(
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    // The close body starts with the session; the rest stays zero.
    unsigned char body[TBX_D_PVM_DP_HMCP_CLOSE_BODY_LEN] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_pCamera->dwSession);
    return SendProMsg(in_pCamera, TBX_D_PVM_DP_HMCP_FUNC_CLOSE_REALPLAY, body, sizeof body,
                      "TBX_F_PVM_SendProMsg_HMCP_CLOSE_REALPLAY");
}

// ---------------------------------------------------------------------------------------
// The bus's messages

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg,
                                                                        int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0 ||
        head.iMsgType != TBX_D_PVM_NET_MSG_TYPE_RESPONSE) {
        return; // only the bus's answers
    }
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_NET_TCP_CONNECT in_iMsgLen %d.", in_iMsgLen);
        return;
    }
    // The logic id is the camera's own connection id, sent with the connect request.
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = ConnOf(answer.dwLogicConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DoNetData_NET_TCP_CONNECT TBX_F_PVM_QueryCameraDataByProConnId fail.");
        return;
    }
    // An interim CONNECTING answer only records the bus's connection id; any state other than
    // FINISHED is ignored.
    if (answer.iConnState == TBX_D_PVM_NET_CONN_STATE_CONNECTING) {
        cam->dwBusTcpConnId = answer.dwBusConnId;
        return;
    }
    if (answer.iConnState != TBX_D_PVM_NET_CONN_STATE_FINISHED) {
        return;
    }
    // A failed connect answers the kept order 2 and forgets the bus id, while the camera's state
    // stays as it was.
    if (answer.tHead.iResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_NET_TCP_CONNECT camera 0x%8.8x connect fail %d.",
                               cam->dwCameraConnId, answer.tHead.iResult);
        cam->dwBusTcpConnId = 0;
        TBX_F_PVM_SendRespMsgToUpApp(cam, 2);
        return;
    }
    cam->dwBusTcpConnId = answer.dwBusConnId;
    // Bytes left from an earlier connection are discarded before the login answer can arrive.
    cam->tRecv.iLen = 0;
    if (TBX_F_PVM_SendProMsg_HMCP_LOGIN(cam) != 1) {
        // A login that could not be sent is answered 8.
        TBX_F_PVM_SendRespMsgToUpApp(cam, 8);
        return;
    }
    // The login answer in DoProPacket, or the timer, ends this wait.
    SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT);
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                           int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0 ||
        head.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_NET_TCP_DISCONNECT.");
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg) != 1) {
        return;
    }
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = ConnOf(msg.dwLogicConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DoNetData_NET_TCP_DISCONNECT TBX_F_PVM_QueryCameraDataByProConnId fail.");
        return;
    }
    cam->dwBusTcpConnId = 0; // the bus side is gone
    OnCameraConnLost(cam);
}

void TBX_C_PVM_DP_HMCP_Protocol::OnCameraConnLost(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    // The partial packet in the receive buffer is dropped, and the camera becomes LOST, which
    // restarts its state time.
    in_pCamera->tRecv.iLen = 0;
    const bool connecting = in_pCamera->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_CONNECTING ||
                            in_pCamera->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT;
    SetCameraState(in_pCamera, TBX_D_PVM_DP_HMCP_CAMERA_LOST);
    if (connecting) {
        // The connect waiting for its login would otherwise never be answered: the timer
        // only ends waits of a connection still standing.
        TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, 2);
        return;
    }
    // A camera already past login is reported to the layer above as disconnected with reason 1.
    // Its record stays until a disconnect order removes it.
    TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(in_pCamera, 1, kCameraLostText);
}

void TBX_C_PVM_DP_HMCP_Protocol::DropCameraConn(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    // Closes from this side: the bus is asked to disconnect and the bus id is forgotten. The
    // camera then goes through the same lost handling as a disconnect the bus reports.
    TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_pCamera->dwProTcpConnId, in_pCamera->dwBusTcpConnId);
    in_pCamera->dwBusTcpConnId = 0;
    OnCameraConnLost(in_pCamera);
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg,
                                                                      int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0 ||
        head.iMsgType == TBX_D_PVM_NET_MSG_TYPE_RESPONSE) {
        return;
    }
    _TBX_S_PVM_NET_SEND_DATA msg;
    // Messages with no data behind their head, unreadable messages and empty payloads are all
    // logged and dropped.
    if (in_iMsgLen - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE <= 0 ||
        TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &msg) != 1 || msg.iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_NET_SEND_DATA iSjDataLen <= 0.");
        return;
    }
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = ConnOf(msg.dwLogicConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DoNetData_NET_SEND_DATA TBX_F_PVM_QueryCameraDataByProConnId fail.");
        return;
    }
    if (cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOST) {
        return; // dropped from this side; nothing more is read from it
    }
    // The core's receive path takes the bytes together with the bus's backlog figure and cuts
    // packets from them.
    TBX_F_PVM_DP_DoRecvProData(cam, msg.dwBacklog, msg.pData, msg.iDataLen);
}

bool TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                             const _TBX_S_PVM_DP_DEV_DATA*,
                                                             const _TBX_S_PVM_DP_CAMERA_DATA*) {
    return true; // the camera is the connection, looked up already
}

int64_t TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    tbxbo::Reader r(in_pHead, static_cast<size_t>(in_iHeadLen));
    // The head starts with two 32-bit words: the common packet magic and the total packet length.
    // A head without the magic gives -1.
    const uint32_t flag = r.U32();
    const uint32_t total = r.U32();
    return r.Ok() && flag == TBX_D_MON_COM_PACKET_MAGIC ? static_cast<int64_t>(total) : -1;
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA*,
                                                                 int64_t in_llDeclaredLen) {
    // The core has emptied the buffer.
    if (in_llDeclaredLen < 0) {
        // For a negative length, the refused bytes are logged, at most
        // TBX_D_PVM_DP_HMCP_HEX_DUMP_MAX of them as hex, and the connection stays up.
        int len = 0;
        const unsigned char* bytes = TBX_F_PVM_DP_RefusedBytes(&len);
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraProRecvData dwNetHeadFlag error iProRecvDataLen: %d.",
                               len);
        char* hex = nullptr;
        const int shown = len < TBX_D_PVM_DP_HMCP_HEX_DUMP_MAX ? len : TBX_D_PVM_DP_HMCP_HEX_DUMP_MAX;
        if (bytes != nullptr && TBX_F_SYS_BitDataToHexStr(bytes, shown, &hex) == 1 && hex != nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "%s", hex);
        }
        free(hex);
        return;
    }
    if (in_llDeclaredLen < TBX_D_MON_COM_PACKET_HEAD_LEN) {
        // No packet is shorter than its head: waiting would spin on it for ever.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraProRecvData iPacketSize %u error.",
                               static_cast<unsigned>(in_llDeclaredLen));
        DropCameraConn(AsConn(in_pConn));
        return;
    }
    // Any other refused length is only logged, and the connection stays up.
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraProRecvData iPacketSize error.");
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    DoProPacket(AsConn(in_pConn), in_pPacket, in_iPacketLen);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoProPacket(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera,
                                             const unsigned char* in_pPacket, int in_iLen) {
    // The function id is the 32-bit word at offset 20 and the result the one at 32, so a packet
    // shorter than 36 bytes is ignored.
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iLen));
    r.Skip(20);
    const uint32_t func = r.U32();
    r.Skip(8);
    const int32_t result = r.I32();
    if (!r.Ok()) {
        return;
    }
    switch (func) {
    case TBX_D_PVM_DP_HMCP_FUNC_LOGIN: {
        // Each answer is taken only in the state that awaits it, so answers arriving after the
        // timer has ended the wait are ignored.
        if (in_pCamera->iCameraState != TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT) {
            return;
        }
        tbxbo::Reader s(in_pPacket, static_cast<size_t>(in_iLen));
        s.Skip(TBX_D_PVM_DP_HMCP_SESSION_OFFSET);
        const uint32_t session = s.U32();
        if (result != 0 || !s.Ok()) {
            // An acceptance too short to carry the session is no acceptance.
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoProData_HMCP_LOGIN camera 0x%8.8x refused %d.",
                                   in_pCamera->dwCameraConnId, result);
            // A refused login answers the connect with 4 and leaves the camera's state unchanged.
            TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, 4);
            return;
        }
        // The session is kept for the realplay requests.
        in_pCamera->dwSession = session;
        SetCameraState(in_pCamera, TBX_D_PVM_DP_HMCP_CAMERA_LOGGED_IN);
        TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, 0);
        return;
    }
    case TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY:
        if (in_pCamera->iRealplayState != TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT) {
            return;
        }
        // Result 0 starts playing and answers 0; any other result returns the camera to idle and
        // answers 4.
        SetRealplayState(in_pCamera,
                         result != 0 ? TBX_D_PVM_DP_HMCP_REALPLAY_IDLE : TBX_D_PVM_DP_HMCP_REALPLAY_PLAYING);
        TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, result != 0 ? 4 : 0);
        return;
    case TBX_D_PVM_DP_HMCP_FUNC_CLOSE_REALPLAY:
        if (in_pCamera->iRealplayState != TBX_D_PVM_DP_HMCP_REALPLAY_CLOSE_SENT) {
            return;
        }
        SetRealplayState(in_pCamera, TBX_D_PVM_DP_HMCP_REALPLAY_IDLE);
        TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, 0);
        return;
    case TBX_D_PVM_DP_HMCP_FUNC_MEDIA_DATA: {
        if (in_pCamera->iRealplayState != TBX_D_PVM_DP_HMCP_REALPLAY_PLAYING) {
            return;
        }
        // Media starts at TBX_D_PVM_DP_HMCP_MEDIA_OFFSET. The frame head, read from its own
        // offset, must fill exactly TBX_D_MON_MEDIA_FRAME_HEAD_SIZE bytes or the packet is
        // dropped.
        const int n = in_iLen - TBX_D_PVM_DP_HMCP_MEDIA_OFFSET;
        _TBX_S_MON_MEDIA_FRAME_HEAD head;
        if (n <= 0 || TBX_F_MON_MEDIA_FRAME_HEAD_Read(in_pPacket + TBX_D_PVM_DP_HMCP_FRAME_HEAD_OFFSET,
                                                      TBX_D_MON_MEDIA_FRAME_HEAD_SIZE,
                                                      &head) != TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoProData_HMCP_MEDIA_DATA iMediaDataLen fail.");
            return;
        }
        TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, in_pPacket + TBX_D_PVM_DP_HMCP_MEDIA_OFFSET, n);
        return;
    }
    default:
        return;
    }
}

// Registry entry that pairs the vendor id and name with a factory for this class.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HMCP_MODULE_DESC = {
    TBX_D_VENDOR_ID_HMCP, "HMCP", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_HMCP_Protocol>};
