/*
 * Implements one vendor protocol module on top of TBX_C_PVM_DP_VendorBase: the base hands it
 * orders from the upper layer and whole device packets, and it answers through base helpers. A
 * device speaks first with a fixed-length head block; DoPretest picks the login request form from
 * the device type, and DoLoginRsp completes or fails the login. Received bytes are sized by
 * TBX_F_PVM_DP_GetProPacketTotalLen, resynchronised by TBX_F_PVM_DP_FindProPacketHead and
 * dispatched by code in TBX_F_PVM_DP_DoSingleProPacket. Media bytes collect per camera in vStream,
 * are cut into frames and rebased in DeliverFrame, then queued for playback or sent up live. Talk
 * PCM from above is encoded as ADPCM or G.711 A-law and sent in fixed chunks, and orders that wait
 * on the device are kept per camera until a reply, a timeout or deletion answers them.
 */
#include "TBX_PVM_DP_SZQH_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every packet's length is read from its first 8 bytes ("AAAA" and the length word, or the
// "head" block's tag). Keep-alives every 3 s; no keep-alive silence rule.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {
    .iCameraNumPerDev = 8,
    .iBacklogFactor = 20,
    .iHeadLen = 8,
    .iConnectTimeoutSec = 120,
    .iConnectTimeoutResult = 6,
    .iLoginTimeoutSec = 120,
    .iLoginTimeoutResult = 7,
    .iHeartbeatSec = 3,
    .iKeepAliveLimitSec = 0,
    .iCameraConnectTimeoutSec = 120,
    .iCameraConnectTimeoutResult = 4,
    .iDeleteCameraOnConnectTimeout = 0,
};
// Orders this module serves, passed as the first order list to TBX_F_PVM_DP_VendorProfile; each of
// the three macros expands to a group of orders, and ORDER_MODIFY_DEV_PWD reaches DoCfgOrder
// through TBX_F_PVM_DP_DoOrderData.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT,
                                    ORDER_CAMERA_DISCONNECT,
                                    ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY,
                                    ORDER_PTZ,
                                    TBX_PVM_DP_VENDOR_PLAYBACK_ORDERS,
                                    TBX_PVM_DP_VENDOR_TALK_ORDERS,
                                    TBX_PVM_DP_VENDOR_ALARM_ORDERS,
                                    ORDER_MODIFY_DEV_PWD};

// Builds the profile at compile time from the name, the limits and three order lists, the second
// of which is empty (null pointer, count 0); only the device-sharing rule is changed after the
// vendor helper returns.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE MakeProfile() {
    _TBX_S_PVM_DP_MODULE_PROFILE p = TBX_F_PVM_DP_VendorProfile(
        "SZQH", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders), _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0},
        TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_SILENT_ORDERS));
    // Every camera connect makes a device record and a login of its own.
    p.iDevShare = TBX_D_PVM_DP_DEV_SHARE_NEVER;
    return p;
}
// Evaluated at compile time, so every instance of the class is built from this one read-only
// profile.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = MakeProfile();

// The result passed to TBX_F_PVM_DP_SetDevLoginFailed on every login failure here: a bad head
// block, a login request that could not be sent, or a refusal by the device.
constexpr int kLoginRefused = 1;

// A talk block of ADPCM starts with this marker, then the coder state after the block.
constexpr unsigned char kAdpcmMarker[4] = {0x00, 0x01, 0x52, 0x00};

} // namespace

// Releases the frame buffer, the three kept order buffers and the take buffer, and wipes the new
// password bytes so they do not stay in freed memory.
_TBX_S_PVM_DP_SZQH_CAMERA_DATA::~_TBX_S_PVM_DP_SZQH_CAMERA_DATA() {
    free(pFrameData);
    TBX_F_PVM_DP_FreeBuf(&tSearchOrder);
    TBX_F_PVM_DP_FreeBuf(&tTalkOrder);
    TBX_F_PVM_DP_FreeBuf(&tCfgOrder);
    explicit_bzero(aNewPwd, sizeof aNewPwd);
    // The timer goes before its tick queue: its service would put ticks into freed memory.
    if (dwTimerId != 0 && pTimerService != nullptr) {
        TBX_F_SYS_TIMER_KillTimer(pTimerService, dwTimerId);
    }
    // Each queue is freed only if it was created.
    if (hTickQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&hTickQueue);
    }
    if (hFrameQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&hFrameQueue);
    }
    free(pTakeBuf);
}

// Maps an upper-layer PTZ command number to the device's number, e.g. up (21) becomes 3 and auto
// pan (29) keeps 29; any other value, stop included, yields 0.
int TBX_F_PVM_SZQH_PtzDevCmd(int in_iPtzCmd) {
    switch (in_iPtzCmd) {
    case 11: // zoom in
        return 12;
    case 12: // zoom out
        return 11;
    case 13: // focus far
        return 9;
    case 14: // focus near
        return 10;
    case 15: // iris open
        return 13;
    case 16: // iris close
        return 14;
    case 21: // up
        return 3;
    case 22: // down
        return 4;
    case 23: // left
        return 1;
    case 24: // right
        return 2;
    case 29: // auto pan
        return 29;
    default: // stop, every command without an entry, and those outside the table
        return 0;
    }
}

int TBX_F_PVM_SZQH_PtzSpeed(uint32_t in_dwSpeed) {
    const float f = static_cast<float>(in_dwSpeed) / 15.0f * 8.0f;
    if (f >= 9.0f) {
        return 8; // also keeps the conversion below within an int
    }
    const int s = static_cast<int>(f);
    if (s <= 0) {
        return 1;
    }
    return s > 8 ? 8 : s;
}

// Passes the compile-time profile and the clock to the base; this class makes none of its own
// state until TBX_F_PVM_DP_InitModuleData.
TBX_C_PVM_DP_SZQH_Protocol::TBX_C_PVM_DP_SZQH_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

TBX_C_PVM_DP_SZQH_Protocol::~TBX_C_PVM_DP_SZQH_Protocol() {
    // While this class's deletion steps still exist.
    TBX_F_PVM_UninitDevProtocolModule();
}

// Starts the module's timer service on m_tPaceClock; returns 1 on success and 0, after logging,
// when the service cannot start.
int TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_InitModuleData() {
    m_pTimerServer = TBX_F_SYS_TIMER_StartTimerServer(1, &m_tPaceClock);
    if (m_pTimerServer == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_SZQH_InitDevProtocolModule TBX_F_SYS_TIMER_StartTimerServer fail.");
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    // The cameras, and their timers, are gone by now.
    if (m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_StopTimerServer(m_pTimerServer);
        // Cleared so a second uninit call does nothing.
        m_pTimerServer = nullptr;
    }
}

// Sends talk, record-file and configuration orders to this module's handlers; alarm start, alarm
// stop and password change share DoCfgOrder, which gets the order code to tell them apart, and
// every other code goes to the base dispatcher.
void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_START_TALK:
        DoStartTalk(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_TALK:
        DoStopTalk(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MEDIA_DATA:
        DoTalkAudio(in_pMsg, in_iMsgLen);
        return;
    case ORDER_QUERY_RECFILE:
        DoQueryRecFile(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_PLAY_RECFILE:
        DoStartPlay(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_PLAY_RECFILE:
        DoStopPlay(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CTRL_PLAY_RECFILE:
        DoCtrlPlay(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_GET_ALARM:
    case ORDER_STOP_GET_ALARM:
    case ORDER_MODIFY_DEV_PWD:
        DoCfgOrder(in_pMsg, in_iMsgLen, in_tHead.iOrderCode);
        return;
    default:
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
        return;
    }
}

// Shared lookup for orders whose body starts with a camera connection id: returns the camera and
// its device's order connection, or answers the order itself with in_iNoCamera or in_iNoConn and
// returns null, so callers only need to return. out_ppConn is written only once the camera is
// found.
_TBX_S_PVM_DP_SZQH_CAMERA_DATA*
TBX_C_PVM_DP_SZQH_Protocol::OrderCamera(unsigned char* in_pMsg, int in_iMsgLen, const char* in_sOp,
                                        int in_iNoCamera, int in_iNoConn,
                                        _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA** out_ppConn) {
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(CameraOf(cameraConnId, &dev));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.",
                               in_sOp);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, in_iNoCamera, in_sOp);
        return nullptr;
    }
    *out_ppConn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (*out_ppConn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_LogicConn_QueryLogicTcpConnDataByProConnId fail.", in_sOp);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, in_iNoConn, in_sOp);
        return nullptr;
    }
    return cam;
}

// Registration entry pairing the vendor id and name with the factory that builds this class.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SZQH_MODULE_DESC = {
    TBX_D_VENDOR_ID_SZQH, "SZQH", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_SZQH_Protocol>};

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_NewDevData() {
    // nothrow new: yields null instead of throwing when memory runs out.
    return new (std::nothrow) _TBX_S_PVM_DP_SZQH_DEV_DATA();
}

_TBX_S_PVM_DP_CAMERA_DATA* TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_NewCameraData() {
    // Same for camera records, which carry the SZQH fields the destructor above releases.
    return new (std::nothrow) _TBX_S_PVM_DP_SZQH_CAMERA_DATA();
}

// Unknown order codes are only logged; no answer goes back for them.
void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&,
                                                               unsigned char*, int) {
    // "未定义的命令ID"
    TBX_F_LOG_SR_WriteLog(
        "TBX_F_PVM_InputUpOrderData fail. \xCE\xB4\xB6\xA8\xD2\xE5\xB5\xC4\xC3\xFC\xC1\xEEID", 2);
}

// ---------------------------------------------------------------------------------------
// Login

int TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    // The device speaks first, with its "head" block.
    TBX_F_LOG_SR_ShowInfoF("SZQH order channel connected.");
    // Reports success at once: the login goes on in DoPretest when the head block arrives.
    return 1;
}

// Handles the device's head block, valid only while the device is still connecting: it stores the
// device type, sends the login request in the form that type needs, and moves the device to
// waiting for the login reply.
void TBX_C_PVM_DP_SZQH_Protocol::DoPretest(_TBX_S_PVM_DP_SZQH_DEV_DATA* in_pDev,
                                           _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                           const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_CONNECTING) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoPretest iDevLoginState != "
                                  "TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_CONNECTING.");
        return;
    }
    _TBX_S_PVM_DP_SZQH_PretestToSend block;
    if (TBX_F_PVM_DP_SZQH_ReadPretest(in_pPacket, in_iPacketLen, &block) != 1) {
        // The login state stays 1: the connect time limit ends the device.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoPretest illegal device.");
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, kLoginRefused, false);
        return;
    }
    // Stored here because DoTalkAudio later picks ADPCM or A-law from the same type.
    in_pDev->iDevType = block.iDevType;
    const char* user = in_pDev->sUserName;
    const char* pwd = in_pDev->sUserPwd;
    // Type-300 devices take the 300 login request, every other type the C1 form.
    const bool long300 = TBX_F_PVM_DP_SZQH_IsType300(block.iDevType);
    const int ok = Send(in_pConn, [&](unsigned char* b, int c) {
        return long300 ? TBX_F_PVM_DP_SZQH_PGT_Generate_300_LOGIN_REQ(b, c, user, pwd)
                       : TBX_F_PVM_DP_SZQH_PGT_Generate_C1_LOGIN_REQ(b, c, user, pwd);
    });
    // The login request holds the password.
    explicit_bzero(m_aWork, TBX_D_PVM_DP_SZQH_LOGIN_300_LEN);
    // The wipe comes before this test, so the password is cleared whether or not the send
    // succeeded.
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoPretest TBX_F_PVM_SZQH_PRO_SendProData_LoginReq fail.");
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, kLoginRefused, false);
        return;
    }
    // Only a sent request advances the state, and DoLoginRsp accepts replies only in this state.
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
}

// Accepts a login reply only on the order connection and only while waiting for it; replies at any
// other time are logged and dropped, leaving the state as it was.
void TBX_C_PVM_DP_SZQH_Protocol::DoLoginRsp(_TBX_S_PVM_DP_SZQH_DEV_DATA* in_pDev,
                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwCode,
                                            const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_SZQH_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_LoginRsp iLogicConnType != "
                                  "TBX_D_PVM_DP_SZQH_LOGIN_CONN_TYPE_ORDER.");
        return;
    }
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_LoginRsp iDevLoginState != "
                                  "TBX_D_PVM_DP_SZQH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP.");
        return;
    }
    if (in_dwCode == TBX_D_PVM_DP_SZQH_RSP_LOGIN_OK) {
        in_pDev->iConnected = 1;
        TBX_F_LOG_SR_ShowInfoF("SZQH login ok.");
        TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
        return;
    }
    // On failure the device's reason is a 32-bit value 24 bytes into the packet; when the packet
    // is too short the switch gets -1 and takes the generic line.
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(24);
    const int32_t reason = r.I32();
    switch (r.Ok() ? reason : -1) {
    case 2:
        TBX_F_LOG_SR_ShowInfoF("SZQH login fail: wrong user name or password.");
        break;
    case 3:
        TBX_F_LOG_SR_ShowInfoF("SZQH login fail: login overload.");
        break;
    case 4:
        TBX_F_LOG_SR_ShowInfoF("SZQH login fail: login refused.");
        break;
    default:
        TBX_F_LOG_SR_ShowInfoF("SZQH login fail: %d.", reason);
        break;
    }
    // The device stays waiting until the login time limit deletes it.
    TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, kLoginRefused, false);
}

int TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA*,
                                                             _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // Keep-alive request; the device's replies carry a zero length word and are dropped in
    // TBX_F_PVM_DP_DoSingleProPacket.
    return Send(in_pConn, TBX_F_PVM_DP_SZQH_PGT_Generate_C1_KEEPALIVE_REQ);
}

// ---------------------------------------------------------------------------------------
// Live view and PTZ

int TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_StartCameraRealplayFlow(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    // Asks the device for live video of this channel and stream on the order connection; the
    // answer arrives as the first media packet, which TBX_F_PVM_DP_DoSingleProPacket takes as the
    // monitor reply. On a failed send 0 is returned and the state is left untouched.
    const int ch = in_pCamera->iChNo;
    const int stream = in_pCamera->iStreamNo;
    if (Send(TBX_F_PVM_DP_GetOrderConn(in_pDev), [&](unsigned char* b, int c) {
            return TBX_F_PVM_DP_SZQH_PGT_Generate_C14_MONITOR_REQ(b, c, ch, stream);
        }) != 1) {
        return 0;
    }
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE_REQUESTED;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    // Live frames keep the device's time: no window of an earlier playback applies.
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(in_pCamera);
    cam->dwWinStart = 0;
    cam->dwWinEnd = 0;
    return 1;
}

// Stops the device stream if the camera is known, returns its flow to idle and clears
// iKeyFrameSeen so a later live view again waits for an I-frame; the order is answered 0 whether
// or not the camera was found or the stop request went out.
void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CLOSE_REALPLAY";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(cameraConnId, &dev);
    if (cam != nullptr) {
        const int ch = cam->iChNo;
        const int stream = cam->iStreamNo;
        if (Send(TBX_F_PVM_DP_GetOrderConn(dev), [&](unsigned char* b, int c) {
                return TBX_F_PVM_DP_SZQH_PGT_Generate_C14_StopMONITOR_REQ(b, c, ch, stream);
            }) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_PRO_SendXmProData_C14_StopMONITOR fail.", op);
        }
        cam->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_IDLE;
        cam->iKeyFrameSeen = 0;
    }
    // Closing always succeeds.
    if (TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_DoNetData_ORDER_OPEN_REALPLAY TBX_F_PVM_SZQH_SendOrderEventData fail.");
    }
}

// Answers with separate results for an unknown camera, a missing order connection and a failed
// send; otherwise answers 0 once the request is out, without waiting for the device's PTZ reply,
// which TBX_F_PVM_DP_DoSingleProPacket only logs.
void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(order.dwCameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s dwOrderProTcpConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_PTZ_NO_ORDER_CONN, op);
        return;
    }
    // The channel is sent in one byte, so only its low 8 bits count, e.g. channel 258 becomes 2.
    const int ch = cam->iChNo & 0xFF;
    const int speed = TBX_F_PVM_SZQH_PtzSpeed(order.dwParam1);
    const int devCmd = TBX_F_PVM_SZQH_PtzDevCmd(order.iPtzCmd);
    if (Send(conn, [&](unsigned char* b, int c) {
            return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_PTZ_REQ(b, c, ch, speed, devCmd);
        }) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_SendProDataToUp fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_PTZ_SEND_FAIL, op);
        return;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

// ---------------------------------------------------------------------------------------
// Receiving

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    // The base finds a camera by its own connection; when it gives none for an order connection,
    // the camera in slot 0 is used, so monitor replies and media arriving on the order connection
    // reach a camera.
    _TBX_S_PVM_DP_DEV_DATA* dev =
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, out_ppCamera);
    // The order connection serves the device's camera in slot 0.
    if (dev != nullptr && out_ppCamera != nullptr && *out_ppCamera == nullptr &&
        in_pConn->iLogicConnType == TBX_D_PVM_DP_SZQH_LOGIN_CONN_TYPE_ORDER) {
        *out_ppCamera = TBX_F_PVM_DP_GetCameraData(dev, 0);
    }
    return dev;
}

bool TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Cache clearing is asked only on connections that resolved to a camera.
    return in_pCamera != nullptr;
}

// Sizes a packet from its first 8 bytes: the head block has a fixed length, a packet with the
// normal magic is its length word plus the 8 header bytes (a word of 100 gives 108), and any other
// magic, or fewer than 8 bytes, gives -1.
int64_t TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    tbxbo::Reader r(in_pHead, static_cast<size_t>(in_iHeadLen));
    const uint32_t magic = r.U32();
    const uint32_t word = r.U32();
    if (!r.Ok()) {
        return -1;
    }
    if (magic == TBX_D_PVM_DP_SZQH_PRETEST_MAGIC) {
        return TBX_D_PVM_DP_SZQH_PRETEST_LEN;
    }
    return magic == TBX_D_PVM_DP_SZQH_MAGIC ? static_cast<int64_t>(word) + 8 : -1;
}

bool TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    // Head searching is used on every connection, order and media alike.
    return true;
}

// Reports how many leading bytes to drop to reach the next whole packet: the search shortens len
// to the bytes from the head found onward, so 50 bytes with a head 12 bytes in leave len 38 and a
// drop of 12. Fewer than 11 bytes, or no packet found, returns 0 with nothing dropped.
int TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const unsigned char* in_pData, int in_iDataLen,
                                                               int* out_piDropLen) {
    *out_piDropLen = 0;
    if (in_pData == nullptr || in_iDataLen < 11) {
        return 0;
    }
    // The resynchronisation of the packet cutter, on a copy the search may shorten.
    std::vector<unsigned char> copy(in_pData, in_pData + in_iDataLen);
    int len = in_iDataLen;
    if (TBX_F_PVM_DP_SZQH_PPR_GetErrorNextFullPacket(copy.data(), &len) != 1) {
        return 0;
    }
    *out_piDropLen = in_iDataLen - len;
    return 1;
}

// Dispatches one whole packet by its code word at offset 8, after finding the owning device and,
// if there is one, the camera.
void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* vcam = nullptr;
    auto* dev = static_cast<_TBX_S_PVM_DP_SZQH_DEV_DATA*>(OwnerOf(in_pConn, &vcam));
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_SZQH_DoRecvProData TBX_F_PVM_SZQH_QueryDevDataByLogicTcpConnData fail.");
        return;
    }
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(vcam);
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    const uint32_t magic = r.U32();
    const uint32_t lengthWord = r.U32();
    const uint32_t code = r.U32();
    // Tested before the length and size checks, so a head block reaches DoPretest whatever its
    // second word, even when it is too short to carry a code.
    if (magic == TBX_D_PVM_DP_SZQH_PRETEST_MAGIC) {
        DoPretest(dev, in_pConn, in_pPacket, in_iPacketLen);
        return;
    }
    if (lengthWord == 0 || !r.Ok()) {
        return; // keep-alive reply, or too short to carry a code
    }
    switch (code) {
    case TBX_D_PVM_DP_SZQH_RSP_LOGIN_OK:
    case TBX_D_PVM_DP_SZQH_RSP_LOGIN_FAIL:
        DoLoginRsp(dev, in_pConn, code, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_SZQH_RSP_PTZ_A:
    case TBX_D_PVM_DP_SZQH_RSP_PTZ_B:
        TBX_F_LOG_SR_ShowInfoF("SZQH PTZ control answered.");
        return;
    case TBX_D_PVM_DP_SZQH_RSP_CFI_OK:
    case TBX_D_PVM_DP_SZQH_RSP_CFI_READ:
    case TBX_D_PVM_DP_SZQH_RSP_CFI_FAIL:
        // Configuration, search and talk replies need a camera; without one they are dropped
        // without a log.
        if (cam != nullptr) {
            DoCfgRsp(dev, cam, code, in_pPacket, in_iPacketLen);
        }
        return;
    case TBX_D_PVM_DP_SZQH_RSP_SEARCH_OK:
    case TBX_D_PVM_DP_SZQH_RSP_SEARCH_FAIL:
        if (cam != nullptr) {
            DoSearchRsp(cam, code, in_pPacket, in_iPacketLen);
        }
        return;
    case TBX_D_PVM_DP_SZQH_RSP_TALK_OK:
    case TBX_D_PVM_DP_SZQH_RSP_TALK_FAIL:
        if (cam != nullptr) {
            DoTalkRsp(dev, cam, code);
        }
        return;
    // Alarm reports belong to the device, so they are handled even when no camera is known.
    case TBX_D_PVM_DP_SZQH_MSG_ALARM_1:
    case TBX_D_PVM_DP_SZQH_MSG_ALARM_2:
    case TBX_D_PVM_DP_SZQH_MSG_ALARM_3:
    case TBX_D_PVM_DP_SZQH_MSG_ALARM_F1:
        DoAlarmReport(dev, code);
        return;
    // These two codes are accepted and ignored without the unknown-code log.
    case 0x9000004u:
    case 0x9000008u:
        return;
    case TBX_D_PVM_DP_SZQH_MSG_MEDIA:
        if (cam == nullptr) {
            return;
        }
        // Only the first media packet after a live request is taken as the reply, answering the
        // open order with 0; later media packets carry frames.
        if (cam->iRealplayFlowState == TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE_REQUESTED) {
            // The monitor reply: its content is not read.
            cam->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE;
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoSingleProPacket monitor reply ok.");
            TBX_F_PVM_DP_SendOrderRespMsg(cam, 0);
            return;
        }
        DoMediaPacket(cam, in_pPacket, in_iPacketLen);
        return;
    // Media split into pieces is gathered in the device's tPack; only a completed packet (AddPiece
    // returning 1) is passed on, and only when a camera is known.
    case TBX_D_PVM_DP_SZQH_PACK_MAGIC: {
        std::vector<unsigned char> whole;
        if (TBX_F_PVM_DP_SZQH_PACK_AddPiece(&dev->tPack, in_pPacket, in_iPacketLen, whole) == 1 &&
            cam != nullptr) {
            DoMediaPacket(cam, whole.data(), static_cast<int>(whole.size()));
        }
        return;
    }
    default:
        TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_SZQH_DoSingleProPacket iCmdCode fail.");
        return;
    }
}

// Appends the packet's bytes after its 8-byte header to the camera's vStream and cuts whole frames
// from it until no whole frame remains or a delivery fails; a partial frame waits in vStream for
// the next packet.
void TBX_C_PVM_DP_SZQH_Protocol::DoMediaPacket(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera,
                                               const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_iPacketLen < 9) {
        return;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    // A halt codec value at offset 60 marks the flow halted, after which DeliverFrame drops frames
    // because the state is neither live nor playback; the Ok test makes a packet too short for
    // that offset leave the state alone.
    r.Skip(60);
    if (r.U32() == TBX_D_PVM_DP_SZQH_CODEC_HALT && r.Ok()) {
        in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_SZQH_PLAY_STATE_HALTED;
    }
    std::vector<unsigned char>& s = in_pCamera->vStream;
    s.insert(s.end(), in_pPacket + 8, in_pPacket + in_iPacketLen);
    for (;;) {
        int len = static_cast<int>(s.size());
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        int dataLen = 0;
        bool broken = false;
        const int ok = TBX_F_PVM_DP_SZQH_SP_GetFrameData(&in_pCamera->tMedia, s.data(), &len, &head,
                                                         &in_pCamera->pFrameData, &in_pCamera->iFrameDataCap,
                                                         &dataLen, &broken);
        // len comes back as the bytes still held, and the buffer is cut to that size.
        s.resize(static_cast<size_t>(len));
        // A break in the stream makes live delivery wait for the next I-frame again.
        if (broken) {
            in_pCamera->iKeyFrameSeen = 0;
        }
        // On a failed delivery the loop stops; the bytes already cut for that frame are not put
        // back, while later bytes stay in vStream.
        if (ok != 1 || DeliverFrame(in_pCamera, &head, in_pCamera->pFrameData, dataLen) != 1) {
            return;
        }
    }
}

// Rebases the frame to the playback window, tracks I-frame parameters and group statistics, then
// queues the frame for playback, sends it up live or drops it according to the flow state; returns
// 0 only when the playback queue refuses it.
int TBX_C_PVM_DP_SZQH_Protocol::DeliverFrame(_TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera,
                                             _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead,
                                             const unsigned char* in_pData, int in_iDataLen) {
    // Played frames count from the window start; live, both window values are 0.
    io_pHead->dwTotal = in_pCamera->dwWinEnd - in_pCamera->dwWinStart;
    io_pHead->dwPosition -= in_pCamera->dwWinStart;
    in_pCamera->dwCurPos = io_pHead->dwPosition;
    in_pCamera->dwLastFramePos = static_cast<uint32_t>(io_pHead->iModuleWord);
    if (io_pHead->iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        if (io_pHead->iFrameType == TBX_D_MON_FRAME_TYPE_I) {
            in_pCamera->iKeyCodec = io_pHead->iVideoCodecId;
            in_pCamera->iKeyWidth = io_pHead->iWidth;
            in_pCamera->iKeyHeight = io_pHead->iHeight;
            in_pCamera->iKeyModuleWord = io_pHead->iModuleWord;
            in_pCamera->iKeyFrameRate = io_pHead->iFrameRate;
            // Statistics of the group that just ended: the frames since the previous I-frame, that
            // I-frame included, and their average size, e.g. 25 frames holding 250000 bytes give
            // an average of 10000. The first I-frame has no group before it and leaves both values
            // unchanged.
            if (in_pCamera->iCurFrames > 0) {
                in_pCamera->iGroupFrames = in_pCamera->iCurFrames;
                if (in_pCamera->iCurBytes > 0) {
                    in_pCamera->iGroupAvgFrameSize =
                        static_cast<int32_t>(static_cast<uint32_t>(in_pCamera->iCurBytes) /
                                             static_cast<uint32_t>(in_pCamera->iCurFrames));
                }
            }
            in_pCamera->iCurFrames = 0;
            in_pCamera->iCurBytes = 0;
        } else {
            // Frames other than I-frames take the last I-frame's rate.
            io_pHead->iFrameRate = in_pCamera->iKeyFrameRate;
        }
        // A zero rate leaves the camera's last known rate in place.
        if (io_pHead->iFrameRate > 0) {
            in_pCamera->iFrameRate = io_pHead->iFrameRate;
        }
        in_pCamera->iCurFrames += 1;
        in_pCamera->iCurBytes += in_iDataLen;
    }
    const int state = in_pCamera->iRealplayFlowState;
    if (state == TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_RUNNING ||
        state == TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_PAUSED) {
        // One entry holds the head and the data, so they enter the queue together or not at all.
        std::vector<unsigned char> entry(sizeof *io_pHead + static_cast<size_t>(in_iDataLen));
        memcpy(entry.data(), io_pHead, sizeof *io_pHead);
        if (in_iDataLen > 0) {
            memcpy(entry.data() + sizeof *io_pHead, in_pData, static_cast<size_t>(in_iDataLen));
        }
        // A missing queue counts as a refusal, and the 0 returned ends the cutting loop in
        // DoMediaPacket.
        if (in_pCamera->hFrameQueue == nullptr ||
            TBX_F_TOOLS_QUEUE_SetData(in_pCamera->hFrameQueue, entry.data(), static_cast<int>(entry.size()),
                                      100) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SZQH_DoDhProData_C14_MONITOR_DATA TBX_F_TOOLS_QUEUE_SetData fail.");
            return 0;
        }
        return 1;
    }
    // Idle, requested and halted flows drop the frame but report success, so cutting goes on.
    if (state != TBX_D_PVM_DP_SZQH_PLAY_STATE_LIVE) {
        return 1;
    }
    // Live delivery starts at the first video I-frame; audio and other frames before it are
    // dropped.
    if (in_pCamera->iKeyFrameSeen == 0) {
        if (io_pHead->iMediaType != TBX_D_MON_MEDIA_TYPE_VIDEO ||
            io_pHead->iFrameType != TBX_D_MON_FRAME_TYPE_I) {
            return 1;
        }
        in_pCamera->iKeyFrameSeen = 1;
    }
    TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, io_pHead, in_pData, in_iDataLen);
    return 1;
}

// After a connection is redirected, clears each camera's clear-cache request and, for the order
// connection, sends a reset frame up and empties vStream so no half frame from before is joined to
// new bytes.
void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    _TBX_S_PVM_DP_CAMERA_DATA* first = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &first);
    if (dev == nullptr) {
        return;
    }
    // The receive buffer stays: the packets in it are whole device packets.
    for (int i = 0; i < m_tProfile.iCameraNumPerDev; ++i) {
        auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(TBX_F_PVM_DP_GetCameraData(dev, i));
        if (cam == nullptr) {
            continue;
        }
        cam->iClearCacheAsked = 0;
        if (in_pConn->iLogicConnType == TBX_D_PVM_DP_SZQH_LOGIN_CONN_TYPE_ORDER) {
            TBX_F_PVM_DP_SendStreamResetFrame(cam);
            cam->vStream.clear();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Timers and deletion

void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    // The base timer runs first and may delete the camera on its connect time limit, so the slot
    // is checked before any SZQH field is touched.
    if (TBX_F_PVM_DP_GetCameraData(in_pDev, in_pCamera->iCameraPos) != in_pCamera) {
        return; // deleted by the connect limit
    }
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(in_pCamera);
    // Playback pacing runs only while playing, not while paused.
    if (cam->iRealplayFlowState == TBX_D_PVM_DP_SZQH_PLAY_STATE_BACK_RUNNING) {
        DoBackplayTimer(in_pDev, cam);
    }
    // A kept search order older than the search limit is answered with a camera timeout.
    if (cam->tSearchOrder.iLen > 0 &&
        TBX_F_PVM_DP_Elapsed(cam->llSearchTime, TBX_D_PVM_DP_SZQH_SEARCH_LIMIT_MS)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoCameraTimer ORDER_SEARCHRECFILE time out.");
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tSearchOrder, TBX_D_PVM_DP_RESULT_CAMERA_TIMEOUT);
    }
    // A configuration read outstanding past its limit: the state returns to ENTER and EndCfg
    // answers with a timeout, and a missing kept order is only logged.
    if (cam->iCfgState == TBX_D_PVM_DP_SZQH_CFG_STATE_READ &&
        TBX_F_PVM_DP_Elapsed(cam->llCfgTime, TBX_D_PVM_DP_SZQH_CFG_LIMIT_MS)) {
        cam->iCfgState = TBX_D_PVM_DP_SZQH_CFG_STATE_ENTER;
        if (cam->tCfgOrder.iLen <= 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoCameraTimer TBX_F_PVM_SZQH_SendOrderRespMsg fail.");
        }
        EndCfg(cam, TBX_D_PVM_DP_RESULT_CAMERA_TIMEOUT);
    }
}

void TBX_C_PVM_DP_SZQH_Protocol::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Base cleanup runs first; playback is released last, after the kept orders are answered.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnDeleteCamera(in_pDev, in_pCamera);
    auto* cam = static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(in_pCamera);
    // The orders each flow keeps are answered as the camera's own kept order is.
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tSearchOrder, m_tProfile.iCameraGoneResult);
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalkOrder, m_tProfile.iCameraGoneResult);
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tCfgOrder, m_tProfile.iCameraGoneResult);
    ReleasePlayback(cam);
}

// ---------------------------------------------------------------------------------------
// Talk

void TBX_C_PVM_DP_SZQH_Protocol::DoStartTalk(unsigned char* in_pMsg, int in_iMsgLen) {
    // The module's own texts spell the order "SATRT", all but the failed talk request's line.
    const char* op = "DoOrderData_ORDER_SATRT_TALK";
    // "上层命令数据：开始对讲."
    TBX_F_LOG_SR_ShowInfoF("\xC9\xCF\xB2\xE3\xC3\xFC\xC1\xEE\xCA\xFD\xBE\xDD\xA3\xBA\xBF\xAA\xCA\xBC"
                           "\xB6\xD4\xBD\xB2.");
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    // Results 1 and 2 answer an unknown camera and a missing order connection; 3 and 4 below mark
    // a failed request and a failed keep.
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = OrderCamera(in_pMsg, in_iMsgLen, op, 1, 2, &conn);
    if (cam == nullptr) {
        return;
    }
    if (Send(conn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_BEGIN) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoOrderData_ORDER_START_TALK "
                                  "TBX_F_PVM_SZQH_PRO_SendXmProData_C13_TALK_BEGIN fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
        return;
    }
    // The order is kept, not answered: DoTalkRsp answers it when the device accepts or refuses the
    // talk.
    if (TBX_F_PVM_DP_KeepOrder(&cam->tTalkOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_MEM_MG_SetDataToBuf fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 4, op);
        return;
    }
    // A new talk starts a new stream: nothing of an earlier one is sent.
    cam->vPcm.clear();
    cam->vTalkOut.clear();
    cam->tAdpcm = adpcm_state_t{};
}

// A refusal answers the kept talk order with 1; an acceptance turns talk on for the camera and its
// media parser, sends the opening silence, and answers 0, or 1 if that send failed, leaving talk
// marked on either way.
void TBX_C_PVM_DP_SZQH_Protocol::DoTalkRsp(_TBX_S_PVM_DP_SZQH_DEV_DATA* in_pDev,
                                           _TBX_S_PVM_DP_SZQH_CAMERA_DATA* in_pCamera, uint32_t in_dwCode) {
    if (in_dwCode == TBX_D_PVM_DP_SZQH_RSP_TALK_FAIL) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_TALK_RSP talk refused.");
        TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, 1);
        return;
    }
    in_pCamera->iTalkOn = 1;
    in_pCamera->tMedia.bTalkOn = true;
    // One block of silence opens the device's talk; it is not counted as held talk bytes.
    static const unsigned char kSilence[TBX_D_PVM_DP_SZQH_TALK_ALAW_SEND] = {};
    const int ok = Send(TBX_F_PVM_DP_GetOrderConn(in_pDev), [&](unsigned char* b, int c) {
        return TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA(b, c, kSilence, sizeof kSilence);
    });
    if (ok != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_DoProData_TALK_RSP TBX_F_PVM_SZQH_SendProDataToUp fail.");
    }
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tTalkOrder, ok == 1 ? 0 : 1);
}

// Adds the order's PCM bytes to vPcm, encodes every whole block into vTalkOut, and sends at most
// one chunk of sendLen encoded bytes per order; what is left in either buffer waits for later
// orders.
void TBX_C_PVM_DP_SZQH_Protocol::DoTalkAudio(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_SEND_MEDIA";
    _TBX_S_PVM_OB_MEDIA_DATA order;
    // Only the stated length is used, and it may not exceed the bytes the order actually carries.
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &order) != 1 ||
        order.dwStatedLen > static_cast<uint32_t>(order.iDataLen)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s data length fail.", op);
        return;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam =
        static_cast<_TBX_S_PVM_DP_SZQH_CAMERA_DATA*>(CameraOf(order.dwCameraConnId, &dev));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_QueryCameraDataByCameraConnId fail.", op);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s dwOrderProTcpConnId fail.", op);
        return;
    }
    const int n = static_cast<int>(order.dwStatedLen);
    cam->vPcm.insert(cam->vPcm.end(), order.pData, order.pData + n);
    // The device type stored at login picks the codec: ADPCM for type-300 devices, G.711 A-law for
    // all others, each with its own input block and send size.
    const bool adpcm = TBX_F_PVM_DP_SZQH_IsType300(static_cast<_TBX_S_PVM_DP_SZQH_DEV_DATA*>(dev)->iDevType);
    const size_t pcmBlock = adpcm ? TBX_D_PVM_DP_SZQH_TALK_ADPCM_PCM : TBX_D_PVM_DP_SZQH_TALK_ALAW_PCM;
    const size_t sendLen = adpcm ? TBX_D_PVM_DP_SZQH_TALK_ADPCM_SEND : TBX_D_PVM_DP_SZQH_TALK_ALAW_SEND;
    size_t used = 0;
    // Sized for the ADPCM block; the A-law block fills this same array, so
    // TBX_D_PVM_DP_SZQH_TALK_ALAW_PCM must not exceed TBX_D_PVM_DP_SZQH_TALK_ADPCM_PCM.
    short samples[TBX_D_PVM_DP_SZQH_TALK_ADPCM_PCM / 2];
    while (cam->vPcm.size() - used >= pcmBlock) {
        const int count = static_cast<int>(pcmBlock / 2);
        for (int i = 0; i < count; ++i) {
            // Each pair of bytes becomes one signed sample through tbxbo::Get16.
            samples[i] =
                static_cast<short>(tbxbo::Get16(cam->vPcm.data() + used + 2 * static_cast<size_t>(i)));
        }
        used += pcmBlock;
        if (adpcm) {
            // ADPCM packs two samples per byte, so count samples give count/2 code bytes.
            char codes[TBX_D_PVM_DP_SZQH_TALK_ADPCM_PCM / 4];
            adpcm_coder(samples, codes, count, &cam->tAdpcm);
            // The state block holds the coder's 16-bit last value and its step index, taken after
            // this block was coded, with the fourth byte left zero.
            unsigned char state[4] = {};
            tbxbo::Put16(state, static_cast<uint16_t>(cam->tAdpcm.valprev));
            state[2] = static_cast<unsigned char>(cam->tAdpcm.index);
            cam->vTalkOut.insert(cam->vTalkOut.end(), kAdpcmMarker, kAdpcmMarker + sizeof kAdpcmMarker);
            cam->vTalkOut.insert(cam->vTalkOut.end(), state, state + sizeof state);
            cam->vTalkOut.insert(cam->vTalkOut.end(), reinterpret_cast<unsigned char*>(codes),
                                 reinterpret_cast<unsigned char*>(codes) + sizeof codes);
        } else {
            // A-law gives one byte per sample, so count samples give count code bytes.
            unsigned char codes[TBX_D_PVM_DP_SZQH_TALK_ALAW_PCM / 2];
            g711a_encode(codes, samples, count);
            cam->vTalkOut.insert(cam->vTalkOut.end(), codes, codes + sizeof codes);
        }
    }
    // Consumed blocks are removed at once; a tail shorter than a block stays for the next order.
    cam->vPcm.erase(cam->vPcm.begin(), cam->vPcm.begin() + static_cast<long>(used));
    // Below one chunk nothing is sent; when more than one chunk is held, only one goes out per
    // order.
    if (cam->vTalkOut.size() < sendLen) {
        return;
    }
    const unsigned char* out = cam->vTalkOut.data();
    const int len = static_cast<int>(sendLen);
    const int ok = Send(conn, [&](unsigned char* b, int c) {
        return adpcm ? TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA_DVR(b, c, out, len)
                     : TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_SEND_MEDIA(b, c, out, len);
    });
    if (ok != 1) {
        // The bytes stay for the next order.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_SendProDataToUp fail.", op);
        return;
    }
    cam->vTalkOut.erase(cam->vTalkOut.begin(), cam->vTalkOut.begin() + static_cast<long>(sendLen));
}

// Sends the stop request and answers at once, without waiting for the device; held PCM and encoded
// bytes stay until the next DoStartTalk clears them. On a failed send talk stays marked on and the
// order gets 3.
void TBX_C_PVM_DP_SZQH_Protocol::DoStopTalk(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_STOP_TALK";
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    _TBX_S_PVM_DP_SZQH_CAMERA_DATA* cam = OrderCamera(in_pMsg, in_iMsgLen, op, 1, 2, &conn);
    if (cam == nullptr) {
        return;
    }
    if (Send(conn, TBX_F_PVM_DP_SZQH_PGT_Generate_C13_TALK_STOP) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SZQH_%s TBX_F_PVM_SZQH_PRO_SendXmProData_C13_TALK_STOP fail.",
                               op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
        return;
    }
    cam->iTalkOn = 0;
    cam->tMedia.bTalkOn = false;
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}
