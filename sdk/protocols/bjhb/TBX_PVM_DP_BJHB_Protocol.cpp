/*
 * Implements one camera vendor's protocol as overrides of TBX_C_PVM_DP_VendorBase hooks, covering
 * login, timers, receiving, live view, PTZ, alarms and two-way talk. Login takes two connections.
 * The first asks for a challenge byte. Once the reply arrives, the device timer opens the order
 * connection and sends a login request built from the user name, password, challenge byte and
 * salt. The session the device returns then goes into every later request. Incoming bytes are cut
 * into packets by this module's parser and dispatched by connection type (media, talk or other)
 * and command code. Every outgoing packet is built in the shared m_pWorkBuf, which each send
 * overwrites.
 */
#include "TBX_PVM_DP_BJHB_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Login state 1 for 60 s answers 6, state 2 for 8 s answers 7; keep-alives every 10 s with no
// silence rule; a camera waiting 32 s for its connect is answered 4 and deleted.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 60, 6, 8, 7, 10, 0, 32, 4, 1};
// Orders this module declares as built; start/stop alarm, start/stop talk and media data are
// routed to this class's own handlers by TBX_F_PVM_DP_DoOrderData, and the rest go to the base
// class.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT,
                                    ORDER_CAMERA_DISCONNECT,
                                    ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY,
                                    ORDER_PTZ,
                                    TBX_PVM_DP_VENDOR_TALK_ORDERS,
                                    TBX_PVM_DP_VENDOR_ALARM_ORDERS};
// The profile joins the name, the limits and three order lists, with the middle list empty
// ({nullptr, 0}). It is a compile-time constant, so its fields, such as tConnect.iLogin read by
// the device timer, need no setup.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = TBX_F_PVM_DP_VendorProfile(
    "BJHB", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders), _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0},
    TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_SILENT_ORDERS));

// Result passed to TBX_F_PVM_DP_SetDevLoginFailed when the login reply carries a non-OK status.
constexpr int kLoginRefused = 1;
// A talk order kept for the talk reply when the talk is stopped first.
constexpr int kTalkConnFailed = 4;

} // namespace

// explicit_bzero is used instead of memset because the compiler may not remove it, so the
// challenge byte is really wiped when a device record is destroyed.
_TBX_S_PVM_DP_BJHB_DEV_DATA::~_TBX_S_PVM_DP_BJHB_DEV_DATA() {
    explicit_bzero(&ucChallenge, sizeof ucChallenge);
}

// Releases the two per-camera buffers that DoMediaPacket grows (raw stream bytes and the current
// frame) and any talk order still kept.
_TBX_S_PVM_DP_BJHB_CAMERA_DATA::~_TBX_S_PVM_DP_BJHB_CAMERA_DATA() {
    TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(pStream);
    TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(pFrameData);
    TBX_F_PVM_DP_FreeBuf(&tTalkOrder);
}

// The salt starts as the built-in default; TBX_F_PVM_DP_BJHB_SetSalt can replace it before the
// next login request is built.
TBX_C_PVM_DP_BJHB_Protocol::TBX_C_PVM_DP_BJHB_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {
    memcpy(m_aSalt, TBX_D_PVM_DP_BJHB_DEFAULT_SALT, sizeof m_aSalt);
}

TBX_C_PVM_DP_BJHB_Protocol::~TBX_C_PVM_DP_BJHB_Protocol() {
    // While this class's deletion steps still exist.
    TBX_F_PVM_UninitDevProtocolModule();
    // m_pPacket is the one reassembly buffer handed by address to the packet cutter, which may
    // replace it. It is freed only here, after the module is uninitialised.
    TBX_F_PVM_DP_BJHB_PPR_ReleasePacketBuf(m_pPacket);
}

// Copies exactly sizeof m_aSalt bytes, so the caller's array must hold that many. Only login
// requests built after this call use the new salt.
void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_BJHB_SetSalt(
    const unsigned char in_aSalt[TBX_D_PVM_DP_BJHB_SALT_LEN]) {
    memcpy(m_aSalt, in_aSalt, sizeof m_aSalt);
}

// Registers this class under its vendor id and name; the template factory creates a
// TBX_C_PVM_DP_BJHB_Protocol when the module is loaded.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_BJHB_MODULE_DESC = {
    TBX_D_VENDOR_ID_BJHB, "BJHB", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_BJHB_Protocol>};

// Each record factory returns the derived type, or nullptr when allocation fails. Every record
// this module later static_casts to its BJHB type must come from these factories.
_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_NewLogicTcpConnData() {
    return new (std::nothrow) _TBX_S_PVM_DP_BJHB_LOGIC_TCP_CONN_DATA();
}

// Device records carry the challenge byte, the challenge connection id, the login due time and the
// session.
_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_NewDevData() {
    return new (std::nothrow) _TBX_S_PVM_DP_BJHB_DEV_DATA();
}

// Camera records carry the stream and frame buffers, frame-rate and group counters, alarm flag and
// talk state.
_TBX_S_PVM_DP_CAMERA_DATA* TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_NewCameraData() {
    return new (std::nothrow) _TBX_S_PVM_DP_BJHB_CAMERA_DATA();
}

// The five order codes that have handlers in this class return straight after their handler. Every
// other code goes to the base class unchanged.
void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_START_GET_ALARM:
        DoAlarmOrder(in_pMsg, in_iMsgLen, 1);
        return;
    case ORDER_STOP_GET_ALARM:
        DoAlarmOrder(in_pMsg, in_iMsgLen, 0);
        return;
    case ORDER_START_TALK:
        DoStartTalk(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_TALK:
        DoStopTalk(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MEDIA_DATA:
        DoTalkAudio(in_pMsg, in_iMsgLen);
        return;
    default:
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
        return;
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    // A second connect of a channel and stream the device already serves is refused; the
    // camera that has it stays.
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    // The read result is not checked here; the conn-param parse below decides whether the
    // duplicate check runs at all.
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body);
    _TBX_S_PVM_DP_CONN_PARAM p{};
    // When parsing fails, the duplicate check is skipped and the base class handles the malformed
    // order itself.
    if (TBX_F_PVM_DP_ParseConnParam(body, &p) == 1) {
        _TBX_S_PVM_DP_DEV_DATA* dev =
            TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        const bool taken = dev != nullptr &&
                           TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(dev, p.iChNo, p.iStreamNo) != nullptr;
        // The parsed credentials are wiped before either branch, so neither the refusal path nor
        // the accepted path leaves them on the stack.
        explicit_bzero(&p, sizeof p);
        explicit_bzero(&body, sizeof body);
        if (taken) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoNetData_ORDER_CAMERA_CONNECT "
                                      "TBX_F_PVM_BJHB_QueryCameraDataByChNoStreamNo fail.");
            // Result 3 answers the refused duplicate; no camera record is made.
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, "DoOrderData_ORDER_CAMERA_CONNECT");
            return;
        }
    }
    // Covers the path where parsing failed; on the accepted path the body is simply wiped a second
    // time.
    explicit_bzero(&body, sizeof body);
    // The base class reads the message again and creates the camera; it then calls
    // TBX_F_PVM_DP_OnCameraConnectBody below.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnCameraConnectBody(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                  const _TBX_S_PVM_OB_CAMERA_CONNECT&) {
    // The first stream information request goes 30 s after the camera was made.
    static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(in_pCamera)->llStreamInfoTime = TBX_F_PVM_DP_Now();
    // A camera sits in the slot of its channel number when that is free: the device's alarm
    // flags name channels by slot.
    const int ch = in_pCamera->iChNo;
    // The camera stays where the base class put it if the channel is out of range, is already its
    // position, or that slot holds another camera. For example, channel 3 placed at position 0
    // with slot 3 free moves to slot 3.
    if (ch < 0 || ch >= TBX_D_PVM_DP_MAX_CAMERA_NUM || ch == in_pCamera->iCameraPos ||
        in_pDev->pCameraData[ch] != nullptr) {
        return;
    }
    // The old slot is cleared before the new one is set, so the camera never appears in two slots.
    in_pDev->pCameraData[in_pCamera->iCameraPos] = nullptr;
    in_pDev->pCameraData[ch] = in_pCamera;
    in_pCamera->iCameraPos = ch;
}

void TBX_C_PVM_DP_BJHB_Protocol::DoAlarmOrder(unsigned char* in_pMsg, int in_iMsgLen, int in_iOn) {
    const char* op = in_iOn != 0 ? "DoOrderData_ORDER_SATRT_Alarm" : "DoOrderData_ORDER_Stop_Alarm";
    // At least four body bytes are needed for the camera connection id; a shorter order is dropped
    // without any answer.
    if (in_iMsgLen < TBX_D_PVM_ORDER_BODY_OFFSET + 4) {
        return;
    }
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(CameraOf(cameraConnId));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // DoKeepAliveRsp reads this flag to decide whether an alarm report names this camera or
    // carries connection id 0.
    cam->iAlarmOn = in_iOn;
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

// ---------------------------------------------------------------------------------------
// Login: the challenge connection, then the order connection.

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    // A challenge connection has no camera. It maps to its device only while the device still
    // records this connection as its challenge connection, so packets on a stale challenge
    // connection find no device and are ignored.
    if (in_pConn != nullptr && in_pConn->iLogicConnType == TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5) {
        if (out_ppCamera != nullptr) {
            *out_ppCamera = nullptr;
        }
        auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(TBX_F_PVM_DP_GetDevData(in_pConn->iDevPos));
        return dev != nullptr && dev->dwChallengeConnId == in_pConn->dwProTcpConnId ? dev : nullptr;
    }
    return TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, out_ppCamera);
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnOrderConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev);
    // A challenge connection that failed ends the login as a failed order connection does:
    // its cameras are answered 3 and the device goes.
    if (dev->iChallengeDone != 0 || in_tAnswer.tHead.iResult != 0) {
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnOrderConnConnected(in_pConn, in_pDev, in_tAnswer);
        return;
    }
    // The first connection of a login asks for the challenge byte.
    in_pConn->iLogicConnType = TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5;
    dev->dwChallengeConnId = in_pConn->dwProTcpConnId;
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_CHALLENGE);
    // The challenge request is built in the shared work buffer and sent on this connection; the
    // reply comes back through DoSingleProPacket to DoChallengeRsp.
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_Challenge(m_pWorkBuf, m_iWorkBufSize);
    // A failed send is only logged. The device stays waiting for the challenge, and the connection
    // is later closed by CloseOldChallengeConns.
    if (n <= 0 || TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_BJHB_DoNetData_NET_TCP_CONNECT TBX_F_PVM_BJHB_SendGetMd5Req fail.");
    }
    // Stamped even when the send failed, so CloseOldChallengeConns still closes this connection
    // after its limit; a time of 0 would exempt it.
    static_cast<_TBX_S_PVM_DP_BJHB_LOGIC_TCP_CONN_DATA*>(in_pConn)->llChallengeTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_BJHB_Protocol::DoChallengeRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev,
                                                _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const unsigned char* in_pPacket, int in_iPacketLen) {
    // A challenge reply is accepted only on the challenge connection and only while the device
    // waits for it. Anything else is logged and ignored.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_GetMd5Rsp iLogicConnType != "
                                  "TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5.");
        return;
    }
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_CHALLENGE) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_GetMd5Rsp iDevLoginState != 4.");
        return;
    }
    int status = 0;
    unsigned char challenge = 0;
    // A reply that cannot be read, or that carries a non-OK status, deletes the device outright;
    // TBX_F_PVM_DP_OnDeleteDev then deletes the challenge connection too.
    if (TBX_F_PVM_DP_BJHB_ReadChallengeReply(in_pPacket, in_iPacketLen, &status, &challenge) != 1 ||
        status != TBX_D_PVM_DP_BJHB_STATUS_OK) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_GetMd5Rsp status fail.");
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
        return;
    }
    in_pDev->ucChallenge = challenge;
    in_pDev->iChallengeDone = 1;
    // The order connection follows in the next whole second but one.
    in_pDev->llLoginConnDueTime = (TBX_F_PVM_DP_Now() / 1000 + 1) * 1000;
    // In this state TBX_F_PVM_DP_DoDevTimer waits for the due time and then starts the order
    // connection.
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_CHALLENGE_OK);
}

int TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev);
    // The login request needs the challenge byte stored by DoChallengeRsp and the salt current at
    // this moment.
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_C1_LOGIN_REQ(m_pWorkBuf, m_iWorkBufSize, dev->sUserName,
                                                              dev->sUserPwd, dev->ucChallenge, m_aSalt);
    // The send finishes before the wipe below, and the result is kept so that both the success
    // path and the failure path wipe the buffer.
    const int ok = n > 0 && TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_pWorkBuf, n) == 1 ? 1 : 0;
    // The request holds the digest.
    explicit_bzero(m_pWorkBuf, TBX_D_PVM_DP_BJHB_LOGIN_LEN);
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_BJHB_DoNetData_NET_TCP_CONNECT TBX_F_PVM_BJHB_SendLoginReq fail.");
        return 0;
    }
    // Only after a successful send does the device wait for the login reply, which DoLoginRsp
    // checks for.
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    return 1;
}

void TBX_C_PVM_DP_BJHB_Protocol::DoLoginRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead) {
    // A login reply is used only on the order connection and only while the device waits for it;
    // otherwise it is logged and dropped.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_LoginRsp iLogicConnType != "
                                  "TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_ORDER.");
        return;
    }
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_LoginRsp iDevLoginState != "
                                  "TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_WAIT_LOGIN_RESP.");
        return;
    }
    if (in_tHead.wStatus != TBX_D_PVM_DP_BJHB_STATUS_OK) {
        TBX_F_LOG_SR_ShowInfoF("BJHB login fail: %d.", in_tHead.wStatus);
        // The device stays waiting until the login time limit deletes it.
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, kLoginRefused, false);
        return;
    }
    // The session is sent with every later request: keep-alive, stream info, PTZ, monitor, key
    // frame, stop, logout and talk.
    in_pDev->dwSession = in_tHead.dwSession;
    in_pDev->iConnected = 1;
    TBX_F_LOG_SR_ShowInfoF("BJHB login ok.");
    TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
}

int TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // The keep-alive carries the session from the login reply. The call returns 1 only when the
    // packet was both built and sent.
    const uint32_t session = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev)->dwSession;
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ(m_pWorkBuf, m_iWorkBufSize, session);
    return n > 0 && TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_pWorkBuf, n) == 1 ? 1 : 0;
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                           int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG m;
    // Only a disconnect request on a challenge connection is handled here; answers and every other
    // connection type go to the base class.
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) == 1 &&
        m.tHead.iMsgType == TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
            TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
        if (conn != nullptr && conn->iLogicConnType == TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5) {
            auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(TBX_F_PVM_DP_GetDevData(conn->iDevPos));
            // The device's ids are cleared only when they still name this connection, so a newer
            // challenge connection of the same device is left alone.
            if (dev != nullptr && dev->dwChallengeConnId == conn->dwProTcpConnId) {
                dev->dwChallengeConnId = 0;
                // Still the device's only connection while it waits for the challenge byte.
                if (dev->dwOrderProTcpConnId == conn->dwProTcpConnId) {
                    dev->dwOrderProTcpConnId = 0;
                }
            }
            // The disconnect came from the bus, so the record is only dropped here; the delete
            // call used elsewhere also sends NET_TCP_DISCONNECT to the bus.
            TBX_F_PVM_DP_DropLogicConnById(m.dwLogicConnId);
            return;
        }
    }
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev);
    // The device's challenge connection, if any, is deleted and its id cleared before the base
    // class removes the rest of the device.
    TBX_F_PVM_DP_DeleteLogicConnById(dev->dwChallengeConnId);
    dev->dwChallengeConnId = 0;
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnDeleteDev(in_pDev);
}

// ---------------------------------------------------------------------------------------
// Timer

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_Timer() {
    // The base timer runs first and may delete devices. The challenge sweep runs afterwards over
    // whatever connections are left.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_Timer();
    CloseOldChallengeConns();
}

void TBX_C_PVM_DP_BJHB_Protocol::CloseOldChallengeConns() {
    // Walks every logic connection slot; only challenge connections stamped with a send time are
    // looked at.
    for (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* c : m_pLogicTcpConnData) {
        if (c == nullptr || c->iLogicConnType != TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_GETMD5) {
            continue;
        }
        const int64_t sent = static_cast<_TBX_S_PVM_DP_BJHB_LOGIC_TCP_CONN_DATA*>(c)->llChallengeTime;
        // A time of 0 means no challenge request was ever stamped, so such a connection is left
        // alone.
        if (sent == 0 || !TBX_F_PVM_DP_Elapsed(sent, TBX_D_PVM_DP_BJHB_CHALLENGE_CONN_LIMIT_MS)) {
            continue;
        }
        auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(TBX_F_PVM_DP_GetDevData(c->iDevPos));
        const uint32_t id = c->dwProTcpConnId;
        // The device forgets the connection only if its ids still match, so a device that has
        // already moved on keeps its current connections.
        if (dev != nullptr && dev->dwChallengeConnId == id) {
            dev->dwChallengeConnId = 0;
            if (dev->dwOrderProTcpConnId == id) {
                dev->dwOrderProTcpConnId = 0;
            }
        }
        // NET_TCP_DISCONNECT goes to the bus with the record.
        TBX_F_PVM_DP_DeleteLogicConnById(id);
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev);
    // Only the wait between the challenge and the login is handled here. Every other state,
    // including login limits and keep-alives set by the profile, goes to the base class.
    if (dev->iDevLoginState != TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_CHALLENGE_OK) {
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoDevTimer(in_pDev);
        return;
    }
    if (TBX_F_PVM_DP_Now() < dev->llLoginConnDueTime) {
        return;
    }
    // The challenge connection stays open until its own rule closes it; the order id now
    // names the login's connection.
    dev->dwOrderProTcpConnId = 0;
    if (TBX_F_PVM_DP_StartDevLoginFlow(dev) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoDevTimer TBX_F_PVM_BJHB_StartDevLoginFlow fail.");
        // A login flow that fails to start ends the login with the profile's login result.
        TBX_F_PVM_DP_SetDevLoginFailed(dev, kProfile.tConnect.iLogin, true);
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // A camera still waiting for the login has only its connect limit (which may delete it
    // and its device); its device has no session to ask with yet.
    if (in_pCamera->iConnectState == TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN) {
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
        return;
    }
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(in_pCamera);
    if (!TBX_F_PVM_DP_Elapsed(cam->llStreamInfoTime, TBX_D_PVM_DP_BJHB_STREAM_INFO_PERIOD_MS)) {
        return;
    }
    // Restamped before sending, so a failed send waits a full period before the next try instead
    // of repeating on every tick.
    cam->llStreamInfoTime = TBX_F_PVM_DP_Now();
    SendStreamInfoReq(static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev), cam);
}

void TBX_C_PVM_DP_BJHB_Protocol::SendStreamInfoReq(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev,
                                                   _TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    // The request needs the order connection and a finished login, because it carries the session;
    // otherwise it is only logged.
    if (conn == nullptr || in_pDev->iDevLoginState != TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_LOGIN_OK) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoCameraTimer dwOrderProTcpConnId fail.");
        return;
    }
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_C14_GetStreamInfo_REQ(m_pWorkBuf, m_iWorkBufSize,
                                                                       in_pDev->dwSession, in_pCamera->iChNo);
    if (n <= 0 || TBX_F_PVM_DP_SendProDataToUp(conn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoCameraTimer TBX_F_PVM_BJHB_SendGetStreamInfoReq fail.");
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::DoStreamInfoRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev,
                                                 const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead,
                                                 const unsigned char* in_pPacket, int in_iPacketLen) {
    // channel stays -1 and status keeps the head's value unless the reader fills them in.
    int channel = -1;
    int status = in_tHead.wStatus;
    int32_t mainRate = 0;
    int32_t subRate = 0;
    if (TBX_F_PVM_DP_BJHB_ReadStreamInfoReply(in_pPacket, in_iPacketLen, &channel, &status, &mainRate,
                                              &subRate) != 1) {
        // A refusal names its channel and needs no rates; a success without them is no use.
        if (status == TBX_D_PVM_DP_BJHB_STATUS_OK || in_iPacketLen <= TBX_D_PVM_DP_BJHB_HEAD_LEN) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_GetStreamInfoRsp iPacketLen %d fail.",
                                   in_iPacketLen);
            return;
        }
        channel = in_pPacket[TBX_D_PVM_DP_BJHB_HEAD_LEN];
    }
    // The camera in the slot of that number when it has that channel, else the first camera
    // that has it.
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(
        channel < TBX_D_PVM_DP_MAX_CAMERA_NUM ? TBX_F_PVM_DP_GetCameraData(in_pDev, channel) : nullptr);
    if (cam == nullptr || cam->iChNo != channel) {
        cam = nullptr;
        for (_TBX_S_PVM_DP_CAMERA_DATA* c : in_pDev->pCameraData) {
            if (c != nullptr && c->iChNo == channel) {
                cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(c);
                break;
            }
        }
    }
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_GetStreamInfoRsp channel %d no camera.", channel);
        return;
    }
    // A refused request gives the camera the default frame rate instead of leaving the old one.
    if (status != TBX_D_PVM_DP_BJHB_STATUS_OK) {
        cam->iFrameRate = TBX_D_PVM_DP_BJHB_DEFAULT_FRAME_RATE;
        return;
    }
    // Stream 0 takes the main rate and any other stream the sub rate.
    cam->iFrameRate = cam->iStreamNo != 0 ? subRate : mainRate;
}

// ---------------------------------------------------------------------------------------
// Receiving

bool TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                             const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                             const _TBX_S_PVM_DP_CAMERA_DATA*) {
    // Received data is accepted whenever its connection maps to a device; the connection and
    // camera are not looked at.
    return in_pDev != nullptr;
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // Uses this module's packet parser. The reassembly buffer and its capacity are passed by
    // address so the cutter can grow the one buffer this object owns.
    TBX_F_PVM_DP_CutProPacketsWith(in_pConn, &TBX_F_PVM_DP_BJHB_PPR_ParserNextProPacket, &m_pPacket,
                                   &m_iPacketCap);
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    auto* dev = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(
        TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam));
    if (dev == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_BJHB_PRO_HEAD1 head;
    // A packet that does not read as a command head is treated as media on a media connection and
    // ignored on every other connection. head is read only when command is true.
    const bool command = TBX_F_PVM_DP_BJHB_ReadHead(in_pPacket, in_iPacketLen, &head) == 1;
    auto* camera = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(cam);
    // Media and talk connections accept only their own command, plus raw media on media
    // connections. Any other command arriving on them is ignored.
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_MEDIA && camera != nullptr) {
        if (!command) {
            DoMediaPacket(camera, in_pPacket, in_iPacketLen);
        } else if (head.wCommand == TBX_D_PVM_DP_BJHB_CMD_MONITOR) {
            DoMonitorRsp(dev, camera, head);
        }
        return;
    }
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_TALK && camera != nullptr) {
        if (command && head.wCommand == TBX_D_PVM_DP_BJHB_CMD_TALK) {
            DoTalkRsp(camera, in_pConn, head);
        }
        return;
    }
    // From here on the connection is a challenge or order connection, or a media or talk
    // connection whose camera was not found.
    if (!command) {
        return;
    }
    switch (head.wCommand) {
    case TBX_D_PVM_DP_BJHB_CMD_CHALLENGE:
        DoChallengeRsp(dev, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_BJHB_CMD_LOGIN:
        DoLoginRsp(dev, in_pConn, head);
        return;
    case TBX_D_PVM_DP_BJHB_CMD_KEEPALIVE:
        DoKeepAliveRsp(dev, head, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_BJHB_CMD_STREAM_INFO:
        DoStreamInfoRsp(dev, head, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_BJHB_CMD_STOP:
    case TBX_D_PVM_DP_BJHB_CMD_KEYFRAME:
    case TBX_D_PVM_DP_BJHB_CMD_PTZ:
        return; // nothing in them to act on
    default:
        TBX_F_LOG_SR_ShowInfoF("BJHB wrong command code %d.", head.wCommand);
        return;
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::DoKeepAliveRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev,
                                                const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead,
                                                const unsigned char* in_pPacket, int in_iPacketLen) {
    // A head with a non-zero session is the answer to a keep-alive and is only logged. With
    // session 0, the packet is read as the device's alarm flags.
    if (in_tHead.dwSession != 0) {
        TBX_F_LOG_SR_ShowInfoF("BJHB keep-alive answered.");
        return;
    }
    int type = 0;
    int channel = -1;
    TBX_F_PVM_DP_BJHB_ScanAlarmFlags(in_pPacket, in_iPacketLen, &type, &channel);
    uint32_t cameraConnId = 0;
    // The event names the camera only when the flagged channel's slot holds a camera with alarms
    // on. Otherwise the event still goes out, with camera connection id 0.
    if (type != 0 && channel >= 0 && channel < TBX_D_PVM_DP_MAX_CAMERA_NUM) {
        auto* cam =
            static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(TBX_F_PVM_DP_GetCameraData(in_pDev, channel));
        if (cam != nullptr && cam->iAlarmOn != 0) {
            cameraConnId = cam->dwCameraConnId;
        }
    }
    // The event is zero-filled first, so bytes that are not written below stay 0.
    unsigned char event[TBX_D_PVM_DP_BJHB_ALARM_EVENT_LEN] = {};
    tbxbo::Writer w(event, sizeof event);
    // Header words in order: order code, two zeros, vendor id, a zero, body length (the event size
    // minus the body offset), then the camera connection id that begins the body.
    w.U32(ORDER_ALARM_DATA);
    w.U32(0);
    w.U32(0);
    w.U32(static_cast<uint32_t>(m_iVendorId));
    w.U32(0);
    w.U32(TBX_D_PVM_DP_BJHB_ALARM_EVENT_LEN - TBX_D_PVM_ORDER_BODY_OFFSET);
    w.U32(cameraConnId);
    tbxbo::Put32(event + TBX_D_PVM_DP_BJHB_ALARM_TYPE_OFFSET, static_cast<uint32_t>(type));
    // The text gets only the bytes left after its offset, so the event keeps its fixed size
    // whatever text the type gives.
    tbxbo::CopyText(reinterpret_cast<char*>(event + TBX_D_PVM_DP_BJHB_ALARM_TEXT_OFFSET),
                    sizeof event - TBX_D_PVM_DP_BJHB_ALARM_TEXT_OFFSET, TBX_F_PVM_DP_BJHB_AlarmText(type));
    if (TBX_F_PVM_DP_SendOrderEventData(event, static_cast<int>(sizeof event)) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_BJHB_DoProData_KeepAliveRsp TBX_F_PVM_BJHB_SendOrderEventData fail.");
    }
}

// ---------------------------------------------------------------------------------------
// PTZ and closing

int TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn,
                                                            int in_iPtzCmd, uint32_t, uint32_t, uint32_t) {
    // A command with no table entry (0) counts as done, so the PTZ order is not answered as
    // failed.
    const uint32_t entry = TBX_F_PVM_DP_BJHB_PtzTableEntry(in_iPtzCmd);
    if (entry == 0) {
        return 1; // the device has no such command: nothing to send
    }
    const uint32_t session = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev)->dwSession;
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_C13_PTZ_REQ(
        m_pWorkBuf, m_iWorkBufSize, session, static_cast<int>(entry & 0xFFFFu), in_pCamera->iChNo);
    return n > 0 && TBX_F_PVM_DP_SendProDataToUp(in_pOrderConn, m_pWorkBuf, n) == 1 ? 1 : 0;
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CLOSE_REALPLAY";
    // The first body word is the camera connection id; the camera and its device come from the
    // same lookup.
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(cameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    const uint32_t session = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(dev)->dwSession;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_StopRealplay(m_pWorkBuf, m_iWorkBufSize, session, cam->iChNo,
                                                              cam->iStreamNo);
    // A missing order connection or a failed stop request is only logged; the close still
    // succeeds.
    if (conn == nullptr || n <= 0 || TBX_F_PVM_DP_SendProDataToUp(conn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_SendStopRealplay fail.", op);
    }
    // The camera goes in every case; with the device's last one, the device (logout first).
    TBX_F_PVM_DP_DeleteCameraData(cam);
    // The answer is sent after the camera record is gone, so a later open for the same id finds no
    // camera.
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // The talk connection goes with its camera.
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(in_pCamera);
    // A start-talk order still waiting is answered with the profile's camera-gone result before
    // its connection is deleted.
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, m_tProfile.iCameraGoneResult);
    TBX_F_PVM_DP_DeleteLogicConnById(cam->dwTalkConnId);
    cam->dwTalkConnId = 0;
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnDeleteCamera(in_pDev, in_pCamera);
    // A device that goes with its last camera logs out; one deleted for itself does not.
    if (in_pDev->iDeleting != 0 || in_pDev->iDevLoginState != TBX_D_PVM_DP_BJHB_DEV_LOGIN_STATE_LOGIN_OK) {
        return;
    }
    // The departing camera is skipped whether or not the base class has already cleared its slot,
    // so the logout goes out only when no other camera remains.
    for (const _TBX_S_PVM_DP_CAMERA_DATA* other : in_pDev->pCameraData) {
        if (other != nullptr && other != in_pCamera) {
            return;
        }
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    const uint32_t session = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev)->dwSession;
    // The logout uses the session on the order connection; a failure is only logged, since the
    // camera is already gone.
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_Logout(m_pWorkBuf, m_iWorkBufSize, session);
    if (conn == nullptr || n <= 0 || TBX_F_PVM_DP_SendProDataToUp(conn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2,
            "TBX_F_PVM_BJHB_PRO_SendHbProData_Logout TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ fail.");
    }
}

// ---------------------------------------------------------------------------------------
// Live view

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                              int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_OB_OPEN_REALPLAY order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(order.dwCameraConnId, &dev);
    // The camera must be fully connected to the device; any other state is answered as an unknown
    // camera.
    if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // Checked before the copy, so a live flow keeps the order it will answer.
    if (cam->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoOrderData_ORDER_OPEN_REALPLAY state fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // The saved order stays in the camera's tOrder until DoMonitorRsp answers it, or until it is
    // freed below.
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_MEM_MG_SetDataToBuf fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 4, op);
        return;
    }
    // Stream numbers other than 0 and 1 leave the camera's current stream in place.
    if (order.iStreamNo == 0 || order.iStreamNo == 1) {
        cam->iStreamNo = order.iStreamNo;
    }
    // When the flow cannot start, the saved order is freed before answering 2, so nothing is left
    // to be answered again later.
    if (TBX_F_PVM_DP_StartCameraRealplayFlow(dev, cam) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_BJHB_StartCameraRealplayFlow TBX_F_PVM_BJHB_SendNetRequMsg_NET_TCP_CONNECT fail.");
        TBX_F_PVM_DP_FreeBuf(&cam->tOrder);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
    }
}

int TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_SendRealplayRequest(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn) {
    const uint32_t session = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev)->dwSession;
    // The monitor request goes on the media connection itself; its reply comes back there and
    // reaches DoMonitorRsp through DoSingleProPacket.
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_C14_MONITOR_REQ(m_pWorkBuf, m_iWorkBufSize, session,
                                                                 in_pCamera->iChNo, in_pCamera->iStreamNo);
    return n > 0 && TBX_F_PVM_DP_SendProDataToUp(in_pMediaConn, m_pWorkBuf, n) == 1 ? 1 : 0;
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnMediaConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera, int in_iResult) {
    // Worked out before the base call, because the base class may change the flow state while
    // handling the result.
    const bool failed = in_iResult != 0 && in_pCamera->iRealplayFlowState ==
                                               TBX_D_PVM_DP_BJHB_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnMediaConnConnected(in_pConn, in_pDev, in_pCamera, in_iResult);
    // A camera whose media connection failed goes (its order answered 4 already).
    if (failed) {
        TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::DoMonitorRsp(_TBX_S_PVM_DP_BJHB_DEV_DATA* in_pDev,
                                              _TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera,
                                              const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead) {
    // A non-OK status answers the saved open order with 3. The flow state is not changed here.
    if (in_tHead.wStatus != TBX_D_PVM_DP_BJHB_STATUS_OK) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_MonitorRsp fail, error %d.", in_tHead.wErrorCode);
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, 3);
        return;
    }
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_MonitorRsp ok.");
    TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, 0);
    // This state lets DoMediaPacket forward frames; until the first key frame, they are still held
    // back.
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    // A key frame is asked for on the order connection, so the viewer's first forwarded frame
    // comes soon; a failure is only logged.
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_GetKeyFrame(m_pWorkBuf, m_iWorkBufSize, in_pDev->dwSession);
    if (conn == nullptr || n <= 0 || TBX_F_PVM_DP_SendProDataToUp(conn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_PRO_SendHbProData_C13_PTZ_REQ "
                                  "TBX_F_PVM_DP_BJHB_PGT_Generate_C1_KEEPALIVE_REQ fail.");
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::DoMediaPacket(_TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera,
                                               const unsigned char* in_pPacket, int in_iPacketLen) {
    // Packets no longer than the talk head length are dropped before anything is added to the
    // stream buffer.
    if (in_iPacketLen <= TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_BJHB_DoDhProData_C14_MONITOR_DATA iMediaDataLen <= 0 || in_pCameraData == NULL.");
        return;
    }
    const int need = in_pCamera->iStreamLen + in_iPacketLen;
    // The buffer grows to exactly the size needed: with 1000 bytes held, a 500-byte packet and
    // capacity 1200, it is reallocated to 1500.
    if (need > in_pCamera->iStreamCap) {
        auto* grown = static_cast<unsigned char*>(realloc(in_pCamera->pStream, static_cast<size_t>(need)));
        if (grown == nullptr) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_BJHB_DoDhProData_C14_MONITOR_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
            return;
        }
        in_pCamera->pStream = grown;
        in_pCamera->iStreamCap = need;
    }
    memcpy(in_pCamera->pStream + in_pCamera->iStreamLen, in_pPacket, static_cast<size_t>(in_iPacketLen));
    in_pCamera->iStreamLen = need;
    for (;;) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        int len = 0;
        bool broken = false;
        // Each call takes at most one frame from the front of pStream, lowers iStreamLen by what
        // it used, and puts the frame into pFrameData, whose capacity it may raise. The loop runs
        // until no whole frame is left.
        const int got = TBX_F_PVM_DP_BJHB_SP_GetFrameData(in_pCamera->pStream, &in_pCamera->iStreamLen, &head,
                                                          &in_pCamera->pFrameData, &in_pCamera->iFrameDataCap,
                                                          &len, &broken);
        if (broken) {
            // After a broken frame, forwarding waits for the next I-frame, because the decoder
            // cannot continue from a gap.
            in_pCamera->iKeyFrameSeen = 0;
        }
        if (got != 1) {
            return;
        }
        const bool video = head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO;
        const bool key = video && head.iFrameType == TBX_D_MON_FRAME_TYPE_I;
        // Every frame is counted, even when not playing, so the group averages stay current.
        CountFrame(in_pCamera, head.iFrameType, len);
        if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_REALPLAYING || len <= 0) {
            continue;
        }
        if (in_pCamera->iKeyFrameSeen == 0) {
            if (!key) {
                continue;
            }
            in_pCamera->iKeyFrameSeen = 1;
        }
        const unsigned char* data = in_pCamera->pFrameData;
        // The low five bits of the first byte are the H.264 NAL type; type 7 gets the four-byte
        // start code 00 00 00 01 in front.
        if ((data[0] & 0x1F) == 7) {
            // A sequence parameter set without its start code.
            std::vector<unsigned char> withStart(static_cast<size_t>(len) + 4, 0);
            withStart[3] = 1;
            memcpy(withStart.data() + 4, data, static_cast<size_t>(len));
            TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, withStart.data(), len + 4);
        } else {
            TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, data, len);
        }
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::CountFrame(_TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera, int in_iFrameType,
                                            int in_iLen) {
    // A key frame closes the group (its average is what the clear-cache rule weighs); every
    // other frame, audio too, counts into the open one.
    if (in_iFrameType == TBX_D_MON_FRAME_TYPE_I) {
        // An I-frame closes the open group. For example, an I-frame of 10000 bytes and four of
        // 2500 bytes gives 20000 / 5 = 4000 as the average and 5 frames.
        if (in_pCamera->llCurGopBytes > 0 && in_pCamera->iCurGopFrames > 0) {
            const int64_t avg = in_pCamera->llCurGopBytes / in_pCamera->iCurGopFrames;
            in_pCamera->iGopAvgFrameSize = static_cast<int32_t>(avg > INT32_MAX ? INT32_MAX : avg);
            in_pCamera->iGopFrames = in_pCamera->iCurGopFrames;
        }
        // The new group starts with the I-frame itself as its first frame and its bytes.
        in_pCamera->iCurGopFrames = 1;
        in_pCamera->llCurGopBytes = in_iLen > 0 ? in_iLen : 0;
        return;
    }
    // Both the frame count and the byte total stop at their type's maximum instead of wrapping.
    if (in_pCamera->iCurGopFrames < INT32_MAX) {
        ++in_pCamera->iCurGopFrames;
    }
    if (in_iLen > 0 && in_pCamera->llCurGopBytes < INT64_MAX - in_iLen) {
        in_pCamera->llCurGopBytes += in_iLen;
    }
}

// ---------------------------------------------------------------------------------------
// Talk

bool TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_CameraOwnsConn(
    const _TBX_S_PVM_DP_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // A talk connection belongs only to the camera whose dwTalkConnId names it; every other type
    // is decided by the base class.
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_TALK) {
        return static_cast<const _TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(in_pCamera)->dwTalkConnId ==
               in_pConn->dwProTcpConnId;
    }
    return TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_CameraOwnsConn(in_pDev, in_pCamera, in_pConn);
}

void TBX_C_PVM_DP_BJHB_Protocol::DoStartTalk(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_SATRT_TALK";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(CameraOf(cameraConnId));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // A second start while a talk exists or is connecting is answered 4, and the order is not
    // kept.
    if (cam->iTalkState != TBX_D_PVM_DP_BJHB_TALK_STATE_NONE ||
        TBX_F_PVM_DP_KeepOrder(&cam->tTalkOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_MEM_MG_SetDataToBuf fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 4, op);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_OpenCameraConn(cam, TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_TALK, 0);
    if (conn == nullptr) {
        // Nothing was opened: the order fails plainly rather than reporting a talk that is not there.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_SendNetRequMsg_NET_TCP_CONNECT fail.",
                               op);
        // The kept order is answered 4 here, so it does not stay waiting for a reply that can
        // never come.
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, 4);
        return;
    }
    // The id lets TBX_F_PVM_DP_CameraOwnsConn, the lost-connection handler and DoStopTalk find
    // this connection.
    cam->dwTalkConnId = conn->dwProTcpConnId;
    cam->iTalkState = TBX_D_PVM_DP_BJHB_TALK_STATE_CONNECTING;
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnCameraConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    // Only talk connections are handled here; media and other camera connections go to the base
    // class.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_TALK) {
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnCameraConnConnected(in_pConn, in_pDev, in_pCamera,
                                                                    in_tAnswer);
        return;
    }
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(in_pCamera);
    if (in_pDev == nullptr || cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2,
            "TBX_F_PVM_BJHB_DoNetData_NET_TCP_CONNECT TBX_F_PVM_BJHB_QueryDevDataByLogicTcpConnData fail.");
        return;
    }
    // A failed talk connection ends the talk, answers the kept order and deletes the whole camera.
    if (in_tAnswer.tHead.iResult != 0) {
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_DP_DropLogicConnById(cam->dwTalkConnId);
        cam->dwTalkConnId = 0;
        cam->iTalkState = TBX_D_PVM_DP_BJHB_TALK_STATE_NONE;
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, kTalkConnFailed);
        TBX_F_PVM_DP_DeleteCameraData(cam);
        return;
    }
    const uint32_t session = static_cast<_TBX_S_PVM_DP_BJHB_DEV_DATA*>(in_pDev)->dwSession;
    // The start-talk request uses the device's session; its reply reaches DoTalkRsp on this same
    // connection.
    const int n = TBX_F_PVM_DP_BJHB_PGT_Generate_C13_SARTR_TALK(m_pWorkBuf, m_iWorkBufSize, session);
    if (n <= 0 || TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_BJHB_DoNetData_NET_TCP_CONNECT TBX_F_PVM_BJHB_SendTalkReq fail.");
        // A failed send answers the kept order with 3 but leaves the talk state and connection in
        // place.
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, 3);
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::DoTalkRsp(_TBX_S_PVM_DP_BJHB_CAMERA_DATA* in_pCamera,
                                           _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           const _TBX_S_PVM_DP_BJHB_PRO_HEAD1& in_tHead) {
    // A refused talk answers the kept order with 2; the state stays connecting and the connection
    // stays open.
    if (in_tHead.wStatus != TBX_D_PVM_DP_BJHB_STATUS_OK) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_TalkRsp fail.");
        TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, 2);
        return;
    }
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_TalkRsp ok.");
    in_pCamera->iTalkState = TBX_D_PVM_DP_BJHB_TALK_STATE_OPEN;
    // 160 zero bytes go out as the first audio packet as soon as the talk opens.
    static const unsigned char kSilence[160] = {};
    const int n =
        TBX_F_PVM_DP_BJHB_PGT_Generate_Talk_SendMedia(m_pWorkBuf, m_iWorkBufSize, kSilence, sizeof kSilence);
    if (n <= 0 || TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_pWorkBuf, n) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoProData_TalkRsp TBX_F_PVM_BJHB_SendTalkMedia fail.");
    }
    // The order is answered only after the state is open, so audio that follows finds the talk
    // ready.
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, 0);
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                                               _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                               _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_iConnType == TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_MEDIA) {
        // The open order is answered (or, live, the viewer told the stream is gone), then the
        // camera goes: its record would otherwise stay live without a stream and refuse every
        // new open.
        const bool served = in_pCamera != nullptr && in_pCamera->dwStreamConnId == in_dwConnId;
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnCameraConnLost(in_iConnType, in_dwConnId, in_pDev,
                                                               in_pCamera);
        if (served) {
            TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
        }
        return;
    }
    if (in_iConnType != TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_TALK) {
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnCameraConnLost(in_iConnType, in_dwConnId, in_pDev,
                                                               in_pCamera);
        return;
    }
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(in_pCamera);
    // Only the camera's current talk connection resets it; a lost connection that is no longer
    // current changes nothing.
    if (cam != nullptr && cam->dwTalkConnId == in_dwConnId) {
        cam->dwTalkConnId = 0;
        cam->iTalkState = TBX_D_PVM_DP_BJHB_TALK_STATE_NONE;
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, kTalkConnFailed);
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::DoStopTalk(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_STOP_TALK";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(CameraOf(cameraConnId));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_%s TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // The device ends its talk with the connection; a start still waiting for it is over.
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, kTalkConnFailed);
    TBX_F_PVM_DP_DeleteLogicConnById(cam->dwTalkConnId);
    cam->dwTalkConnId = 0;
    cam->iTalkState = TBX_D_PVM_DP_BJHB_TALK_STATE_NONE;
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_BJHB_Protocol::DoTalkAudio(unsigned char* in_pMsg, int in_iMsgLen) {
    // Talk samples from the caller (16-bit little-endian PCM); never answered.
    _TBX_S_PVM_OB_MEDIA_DATA body = {};
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        body.iDataLen < 2) {
        return;
    }
    auto* cam = static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(CameraOf(body.dwCameraConnId));
    // Audio is sent only while the talk is open and its connection still exists; otherwise it is
    // logged and dropped.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        cam != nullptr && cam->iTalkState == TBX_D_PVM_DP_BJHB_TALK_STATE_OPEN
            ? TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(cam->dwTalkConnId)
            : nullptr;
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_BJHB_DoOrderData_ORDER_MEDIA_DATA iTalkState %d fail.",
                               cam != nullptr ? cam->iTalkState : -1);
        return;
    }
    const int samples = body.iDataLen / 2;
    std::vector<short> pcm(static_cast<size_t>(samples));
    tbxbo::Reader r(body.pData, static_cast<size_t>(body.iDataLen));
    for (short& v : pcm) {
        v = static_cast<short>(r.U16());
    }
    std::vector<unsigned char> alaw(static_cast<size_t>(samples));
    // G.711 A-law turns each 16-bit sample into one byte, so samples is also the encoded length.
    g711a_encode(alaw.data(), pcm.data(), samples);
    // As many packets as the work buffer needs; each generated afresh, so no byte of an earlier
    // packet (another device's login among them) rides along in a head.
    const int most = m_iWorkBufSize - TBX_D_PVM_DP_BJHB_TALK_HEAD_LEN;
    for (int at = 0; at < samples;) {
        const int len = std::min(most, samples - at);
        const int n =
            TBX_F_PVM_DP_BJHB_PGT_Generate_Talk_SendMedia(m_pWorkBuf, m_iWorkBufSize, alaw.data() + at, len);
        // The first failed send ends the loop; the rest of this audio is dropped.
        if (n <= 0 || TBX_F_PVM_DP_SendProDataToUp(conn, m_pWorkBuf, n) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_BJHB_DoOrderData_ORDER_MEDIA_DATA TBX_F_PVM_BJHB_SendTalkMedia fail.");
            return;
        }
        at += len;
    }
}

void TBX_C_PVM_DP_BJHB_Protocol::TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    if (cam == nullptr) {
        return;
    }
    // The clear-cache request is reset for any redirected connection that has a camera; only media
    // connections also reset the stream.
    cam->iClearCacheAsked = 0;
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_BJHB_LOGIN_CONN_TYPE_MEDIA) {
        return;
    }
    // The player reopens its decoder; bytes not yet cut belong to the old stream, whose rest the
    // transport dropped: a half packet kept would swallow the start of the new one.
    TBX_F_PVM_DP_SendStreamResetFrame(cam);
    static_cast<_TBX_S_PVM_DP_BJHB_CAMERA_DATA*>(cam)->iStreamLen = 0;
    // Bytes received but not yet cut on this connection are discarded as well as the camera's
    // stream buffer, so the next packet is parsed from its start.
    in_pConn->iRecvDataLen = 0;
}
