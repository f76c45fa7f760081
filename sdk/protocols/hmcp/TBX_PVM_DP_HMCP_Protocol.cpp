#include "TBX_PVM_DP_HMCP_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// The module's own orders; the table only names them, the module dispatches itself.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY, ORDER_PTZ};
constexpr int32_t kNoOrders[] = {0};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = TBX_F_PVM_DP_VendorProfile(
    "HMCP", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders), _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0},
    _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0});

// 摄像机断开连接
constexpr const char kCameraLostText[] = "\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3";

constexpr int kOrderBodyOffset = TBX_D_PVM_ORDER_BODY_OFFSET;

} // namespace

_TBX_S_PVM_DP_HMCP_CAMERA_DATA::~_TBX_S_PVM_DP_HMCP_CAMERA_DATA() {
    explicit_bzero(sUserPwd, sizeof sUserPwd);
    TBX_F_PVM_DP_FreeBuf(&tRecv);
}

TBX_C_PVM_DP_HMCP_Protocol::TBX_C_PVM_DP_HMCP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

TBX_C_PVM_DP_HMCP_Protocol::~TBX_C_PVM_DP_HMCP_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_InitModuleData() {
    m_llLastTimerSecond = TBX_F_PVM_DP_Now() / 1000;
    m_iReady = 1;
    return 1;
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    // The bus is stopping: no NET_TCP_DISCONNECT and no answers.
    for (_TBX_S_PVM_DP_HMCP_CAMERA_DATA*& cam : m_pCamera) {
        delete cam;
        cam = nullptr;
    }
    m_iReady = 0;
}

int TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_HMCP_GetCameraNum() const {
    int n = 0;
    for (const _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam : m_pCamera) {
        n += cam != nullptr ? 1 : 0;
    }
    return n;
}

const _TBX_S_PVM_DP_HMCP_CAMERA_DATA*
TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_HMCP_GetCamera(int in_iSlot) const {
    return in_iSlot >= 0 && in_iSlot < TBX_D_PVM_DP_HMCP_MAX_CAMERA_NUM ? m_pCamera[in_iSlot] : nullptr;
}

void TBX_C_PVM_DP_HMCP_Protocol::SetCameraState(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iState) {
    in_pCamera->iCameraState = in_iState;
    in_pCamera->llHmcpStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_HMCP_Protocol::SetRealplayState(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera, int in_iState) {
    in_pCamera->iRealplayState = in_iState;
    in_pCamera->llHmcpStateTime = TBX_F_PVM_DP_Now();
}

_TBX_S_PVM_DP_HMCP_CAMERA_DATA*
TBX_C_PVM_DP_HMCP_Protocol::QueryCameraByProConnId(uint32_t in_dwProTcpConnId) {
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam =
        m_pCamera[in_dwProTcpConnId & (TBX_D_PVM_DP_HMCP_MAX_CAMERA_NUM - 1)];
    if ((in_dwProTcpConnId & 0xFFFF) >= TBX_D_PVM_DP_HMCP_MAX_CAMERA_NUM || cam == nullptr ||
        cam->dwProTcpConnId != in_dwProTcpConnId) {
        return nullptr;
    }
    return cam;
}

_TBX_S_PVM_DP_HMCP_CAMERA_DATA*
TBX_C_PVM_DP_HMCP_Protocol::QueryCameraByCameraConnId(uint32_t in_dwCameraConnId) {
    for (_TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam : m_pCamera) {
        if (cam != nullptr && cam->dwCameraConnId == in_dwCameraConnId) {
            return cam;
        }
    }
    return nullptr;
}

void TBX_C_PVM_DP_HMCP_Protocol::DeleteCamera(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera != nullptr && in_pCamera->iSlot >= 0 && m_pCamera[in_pCamera->iSlot] == in_pCamera) {
        m_pCamera[in_pCamera->iSlot] = nullptr;
    }
    delete in_pCamera;
}

// ---------------------------------------------------------------------------------------
// Contract

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_InputUpOrderData in_iMsgLen %d < %d.", in_iMsgLen,
                               TBX_D_PVM_ORDER_MSG_HEAD_SIZE);
        return;
    }
    if (m_iReady == 0) {
        return;
    }
    switch (head.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        DoOrder_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        DoOrder_CAMERA_DISCONNECT(head, in_pMsg, in_iMsgLen);
        break;
    case ORDER_OPEN_REALPLAY:
        DoOrder_OPEN_REALPLAY(head, in_pMsg, in_iMsgLen);
        break;
    case ORDER_CLOSE_REALPLAY:
        DoOrder_CLOSE_REALPLAY(head, in_pMsg, in_iMsgLen);
        break;
    case ORDER_PTZ:
        // Acknowledged as it came; the device is not asked.
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, head.iResult, "DoNetData_ORDER_PTZ");
        break;
    default:
        break; // no answer
    }
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_InputNetData in_iMsgLen %d < %d.", in_iMsgLen,
                               TBX_D_PVM_NET_MSG_HEAD_SIZE);
        return;
    }
    if (m_iReady == 0) {
        return;
    }
    switch (head.iMsgFunc) {
    case NET_TCP_CONNECT:
        if (head.iMsgType == TBX_D_PVM_NET_MSG_TYPE_RESPONSE) {
            DoNet_TCP_CONNECT(in_pMsg, in_iMsgLen);
        }
        break;
    case NET_TCP_DISCONNECT:
        if (head.iMsgType == TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
            DoNet_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
        }
        break;
    case NET_SEND_DATA:
        if (head.iMsgType != TBX_D_PVM_NET_MSG_TYPE_RESPONSE) {
            DoNet_SEND_DATA(in_pMsg, in_iMsgLen);
        }
        break;
    default:
        break;
    }
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_Timer() {
    if (m_iReady == 0) {
        return;
    }
    const int64_t second = TBX_F_PVM_DP_Now() / 1000;
    if (second <= m_llLastTimerSecond) {
        return;
    }
    m_llLastTimerSecond = second;
    DoCameraTimer();
}

void TBX_C_PVM_DP_HMCP_Protocol::DoCameraTimer() {
    for (_TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam : m_pCamera) {
        if (cam == nullptr) {
            continue;
        }
        const bool waitLimit = TBX_F_PVM_DP_Elapsed(cam->llHmcpStateTime, TBX_D_PVM_DP_HMCP_WAIT_LIMIT_MS);
        if ((cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_CONNECTING ||
             cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT) &&
            waitLimit) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraTimer camera 0x%8.8x not logged in in time.",
                                   cam->dwCameraConnId);
            TBX_F_PVM_SendRespMsgToUpApp(cam, 3);
            cam->iCameraState = TBX_D_PVM_DP_HMCP_CAMERA_IDLE;
        }
        if ((cam->iRealplayState == TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT ||
             cam->iRealplayState == TBX_D_PVM_DP_HMCP_REALPLAY_CLOSE_SENT) &&
            waitLimit) {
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
    if (TBX_F_PVM_OB_Read(in_pMsg + kOrderBodyOffset, in_iMsgLen - kOrderBodyOffset, &body) != 1 ||
        TBX_F_PVM_DP_ParseConnParam(body, &param) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT GetConnParam fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    int slot = -1;
    for (int i = 0; i < TBX_D_PVM_DP_HMCP_MAX_CAMERA_NUM && slot < 0; ++i) {
        slot = m_pCamera[i] == nullptr ? i : -1;
    }
    auto* cam = slot >= 0 && TBX_F_PVM_DP_FaultPoint() != 0 ? new (std::nothrow)
                                                                  _TBX_S_PVM_DP_HMCP_CAMERA_DATA()
                                                            : nullptr;
    if (cam == nullptr) {
        explicit_bzero(&param, sizeof param);
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT CreateCameraData fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    cam->iSlot = slot;
    memcpy(cam->sDevId, param.sDevId, sizeof cam->sDevId);
    memcpy(cam->sHost, param.sHost, sizeof cam->sHost);
    cam->usPort = param.usPort;
    memcpy(cam->sUserName, param.sUserName, sizeof cam->sUserName);
    memcpy(cam->sUserPwd, param.sUserPwd, sizeof cam->sUserPwd);
    cam->iChNo = param.iChNo;
    cam->iStreamNo = param.iStreamNo;
    explicit_bzero(&param, sizeof param);
    cam->dwCameraConnId = body.dwCameraConnId;
    m_pCamera[slot] = cam;
    int fail = 0;
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        fail = 3;
    } else {
        cam->dwProTcpConnId = TBX_F_SYS_RandomSlotId(static_cast<uint16_t>(slot), m_dwLastConnId[slot]);
        m_dwLastConnId[slot] = cam->dwProTcpConnId;
        unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
        if (TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, cam->sDevId, cam->sHost, cam->usPort,
                                              cam->dwProTcpConnId, 0) != sizeof msg ||
            TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
            fail = 4;
        }
    }
    if (fail != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_CONNECT fail %d.", fail);
        cam->tOrder.iLen = 0; // answered here, from the order itself
        DeleteCamera(cam);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, fail, "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_CONNECTING);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoOrder_CAMERA_DISCONNECT(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                           unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_ORDER_CAMERA_DISCONNECT.");
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByCameraConnId(in_tHead.dwCameraConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_ORDER_CAMERA_DISCONNECT QueryCameraData fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, in_tHead.iResult,
                                     "DoNetData_ORDER_CAMERA_DISCONNECT");
        return;
    }
    // Whatever the camera waited for goes with it: this order replaces the kept one.
    const int saved = TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen);
    if (cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOST) {
        SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_IDLE);
    } else {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(cam->dwProTcpConnId, cam->dwBusTcpConnId);
        SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_DISCONNECTING);
    }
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
    tbxbo::Reader r(in_pMsg + kOrderBodyOffset + 4, static_cast<size_t>(in_iMsgLen - kOrderBodyOffset - 4));
    const int32_t stream = r.I32();
    if (r.Ok() && (stream == 0 || stream == 1)) {
        cam->iStreamNo = stream;
    }
    if (TBX_F_PVM_SendProMsg_HMCP_OPEN_REALPLAY(cam) != 1) {
        TBX_F_PVM_SendRespMsgToUpApp(cam, 4);
        return;
    }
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
        TBX_F_PVM_SendRespMsgToUpApp(cam, 2);
        return;
    }
    if (cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOST) {
        SetRealplayState(cam, TBX_D_PVM_DP_HMCP_REALPLAY_IDLE);
        TBX_F_PVM_SendRespMsgToUpApp(cam, 0);
        return;
    }
    TBX_F_PVM_SendProMsg_HMCP_CLOSE_REALPLAY(cam);
    SetRealplayState(cam, TBX_D_PVM_DP_HMCP_REALPLAY_CLOSE_SENT);
}

// ---------------------------------------------------------------------------------------
// Requests

int TBX_C_PVM_DP_HMCP_Protocol::SendProMsg(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera,
                                           uint32_t in_dwFunctionId, const unsigned char* in_pBody,
                                           int in_iBodyLen, const char* in_sOp) {
    int total = 0;
    unsigned char* body = nullptr;
    unsigned char* packet =
        TBX_F_PVM_DP_FaultPoint() != 0
            ? TBX_F_MON_COM_PACKET_SetPacketHead(TBX_D_MON_COM_PACKET_REQUEST, in_dwFunctionId, 0, 0, 0,
                                                 static_cast<uint32_t>(in_iBodyLen), &total, &body)
            : nullptr;
    if (packet == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MON_COM_PACKET_SetPacketHead fail.", in_sOp);
        return 0;
    }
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
    unsigned char body[TBX_D_PVM_DP_HMCP_CLOSE_BODY_LEN] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_pCamera->dwSession);
    return SendProMsg(in_pCamera, TBX_D_PVM_DP_HMCP_FUNC_CLOSE_REALPLAY, body, sizeof body,
                      "TBX_F_PVM_SendProMsg_HMCP_CLOSE_REALPLAY");
}

// ---------------------------------------------------------------------------------------
// The bus's messages

void TBX_C_PVM_DP_HMCP_Protocol::DoNet_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_NET_TCP_CONNECT in_iMsgLen %d.", in_iMsgLen);
        return;
    }
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByProConnId(answer.dwLogicConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DoNetData_NET_TCP_CONNECT TBX_F_PVM_QueryCameraDataByProConnId fail.");
        return;
    }
    if (answer.iConnState == TBX_D_PVM_NET_CONN_STATE_CONNECTING) {
        cam->dwBusTcpConnId = answer.dwBusConnId;
        return;
    }
    if (answer.iConnState != TBX_D_PVM_NET_CONN_STATE_FINISHED) {
        return;
    }
    if (answer.tHead.iResult != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_NET_TCP_CONNECT camera 0x%8.8x connect fail %d.",
                               cam->dwCameraConnId, answer.tHead.iResult);
        cam->dwBusTcpConnId = 0;
        TBX_F_PVM_SendRespMsgToUpApp(cam, 2);
        return;
    }
    cam->dwBusTcpConnId = answer.dwBusConnId;
    cam->tRecv.iLen = 0;
    if (TBX_F_PVM_SendProMsg_HMCP_LOGIN(cam) != 1) {
        TBX_F_PVM_SendRespMsgToUpApp(cam, 8);
        return;
    }
    SetCameraState(cam, TBX_D_PVM_DP_HMCP_CAMERA_LOGIN_SENT);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoNet_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_DoNetData_NET_TCP_DISCONNECT.");
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg) != 1) {
        return;
    }
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByProConnId(msg.dwLogicConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DoNetData_NET_TCP_DISCONNECT TBX_F_PVM_QueryCameraDataByProConnId fail.");
        return;
    }
    cam->dwBusTcpConnId = 0; // the bus side is gone
    OnCameraConnLost(cam);
}

void TBX_C_PVM_DP_HMCP_Protocol::OnCameraConnLost(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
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
    TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(in_pCamera, 1, kCameraLostText);
}

void TBX_C_PVM_DP_HMCP_Protocol::DropCameraConn(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera) {
    TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_pCamera->dwProTcpConnId, in_pCamera->dwBusTcpConnId);
    in_pCamera->dwBusTcpConnId = 0;
    OnCameraConnLost(in_pCamera);
}

void TBX_C_PVM_DP_HMCP_Protocol::DoNet_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_SEND_DATA msg;
    if (in_iMsgLen - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE <= 0 ||
        TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &msg) != 1 || msg.iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoNetData_NET_SEND_DATA iSjDataLen <= 0.");
        return;
    }
    _TBX_S_PVM_DP_HMCP_CAMERA_DATA* cam = QueryCameraByProConnId(msg.dwLogicConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DoNetData_NET_SEND_DATA TBX_F_PVM_QueryCameraDataByProConnId fail.");
        return;
    }
    if (cam->iCameraState == TBX_D_PVM_DP_HMCP_CAMERA_LOST) {
        return; // dropped from this side; nothing more is read from it
    }
    TBX_F_PVM_DoCameraProRecvData(cam, msg.pData, msg.iDataLen);
}

void TBX_C_PVM_DP_HMCP_Protocol::TBX_F_PVM_DoCameraProRecvData(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera,
                                                               const unsigned char* in_pData,
                                                               int in_iDataLen) {
    _TBX_S_PVM_DP_BUF& buf = in_pCamera->tRecv;
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_AddDataToBuf(&buf.pData, &buf.iSize, &buf.iLen, in_pData, in_iDataLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraProRecvData TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    const uint32_t cameraConnId = in_pCamera->dwCameraConnId;
    const int slot = in_pCamera->iSlot;
    while (buf.iLen > 16) {
        tbxbo::Reader r(buf.pData, static_cast<size_t>(buf.iLen));
        const uint32_t flag = r.U32();
        const uint32_t total = r.U32();
        if (flag != TBX_D_MON_COM_PACKET_MAGIC) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_DoCameraProRecvData dwNetHeadFlag error iProRecvDataLen: %d.", buf.iLen);
            char* hex = nullptr;
            const int shown =
                buf.iLen < TBX_D_PVM_DP_HMCP_HEX_DUMP_MAX ? buf.iLen : TBX_D_PVM_DP_HMCP_HEX_DUMP_MAX;
            if (TBX_F_SYS_BitDataToHexStr(buf.pData, shown, &hex) == 1 && hex != nullptr) {
                TBX_F_LOG_SR_WriteLogF(2, "%s", hex);
            }
            free(hex);
            buf.iLen = 0;
            return;
        }
        if (total < TBX_D_MON_COM_PACKET_HEAD_LEN) {
            // No packet is shorter than its head: waiting would spin on it for ever.
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraProRecvData iPacketSize %u error.", total);
            DropCameraConn(in_pCamera);
            return;
        }
        if (total > static_cast<uint32_t>(buf.iLen)) {
            if (total > TBX_D_PVM_DP_HMCP_MAX_PACKET_LEN) {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DoCameraProRecvData iPacketSize error.");
                buf.iLen = 0;
            }
            return;
        }
        DoProPacket(in_pCamera, buf.pData, static_cast<int>(total));
        // The packet's handler may have ended the camera.
        if (m_pCamera[slot] != in_pCamera || in_pCamera->dwCameraConnId != cameraConnId) {
            return;
        }
        TBX_F_MEM_MG_BufInsideCopy(buf.pData, &buf.iLen, static_cast<int>(total));
    }
}

void TBX_C_PVM_DP_HMCP_Protocol::DoProPacket(_TBX_S_PVM_DP_HMCP_CAMERA_DATA* in_pCamera,
                                             const unsigned char* in_pPacket, int in_iLen) {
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
            TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, 4);
            return;
        }
        in_pCamera->dwSession = session;
        SetCameraState(in_pCamera, TBX_D_PVM_DP_HMCP_CAMERA_LOGGED_IN);
        TBX_F_PVM_SendRespMsgToUpApp(in_pCamera, 0);
        return;
    }
    case TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY:
        if (in_pCamera->iRealplayState != TBX_D_PVM_DP_HMCP_REALPLAY_OPEN_SENT) {
            return;
        }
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

const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HMCP_MODULE_DESC = {
    TBX_D_VENDOR_ID_HMCP, "HMCP", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_HMCP_Protocol>};
