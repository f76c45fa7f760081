/*
 * Implements the ALRS module's hooks into the vendor base: it builds the command packets sent to
 * the device (login, play request, PTZ, heartbeat) and parses what the device sends back. Every
 * outgoing packet passes through SendProData, which puts a 16-byte command head in front of the
 * body. GetProPacketTotalLen and FindProPacketHead give the receiver packet lengths and resync
 * points, and each whole packet reaches DoSingleProPacket. Packets on the order connection drive
 * the login state and the keep-alive time. On a media connection the first packet answers the play
 * request, and later packets carry frames that are assembled per camera in tFrame. The fields
 * iPacketIndex, iKeyFrameSeen and iResync are shared by the assembly, the resync hooks and the
 * realplay start, and each of them resets some of these fields.
 */
#include "TBX_PVM_DP_ALRS_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>
#include <new>

namespace {

// Every length is read from the first 12 bytes: a command packet's at 8, a media packet's at
// 10.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {
    32, 20, TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN, 120, 6, 120, 7, 5, 120, 120, 4, 0};
// Orders this module accepts from above: camera connect and disconnect, opening and closing live
// view, and PTZ; the two other order lists in the profile are left empty.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY, ORDER_PTZ};
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile =
    TBX_F_PVM_DP_VendorProfile("ALRS", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders),
                               _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0}, _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0});

// The longest user name or password the device's 36-byte fields take.
constexpr size_t kMaxLoginText = 35;

// Texts in the GBK code page; the comments give them in readable form.
// 登录设备成功
const char kTextLoginOk[] = "\xB5\xC7\xC2\xBC\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6";
// 设备拒绝登录
const char kTextLoginRefused[] = "\xC9\xE8\xB1\xB8\xBE\xDC\xBE\xF8\xB5\xC7\xC2\xBC";
// 打开实时预览成功
const char kTextPlayOk[] = "\xB4\xF2\xBF\xAA\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xB3\xC9\xB9\xA6";
// 设备拒绝实时预览
const char kTextPlayRefused[] = "\xC9\xE8\xB1\xB8\xBE\xDC\xBE\xF8\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0";

// Opens every frame head, right after the 12-byte media head of a frame's first packet (bytes 12
// to 15); only these four bytes are compared, never the terminating zero.
const char kFrameTag[] = "RSFm";

// True when in_p starts a media packet whose index (byte 8) is 0 and whose payload opens with the
// tag; the reader is bounded to the 16 bytes these checks need.
bool IsFrameStart(const unsigned char* in_p) {
    tbxbo::Reader r(in_p, TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN + 4);
    r.Skip(8);
    return r.U16() == 0 && memcmp(in_p + TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN, kFrameTag, 4) == 0;
}

} // namespace

// Tries each offset in turn. Example: 100 bytes with no tag tries offsets 0 to 47, sets 48 to drop
// and leaves the last 52 for the next call; a tag at offset 30 returns 1 with 30 to drop. Null
// data or 52 bytes or fewer return 0 with nothing to drop.
int TBX_F_PVM_ALRS_FindMediaFrameHead(const unsigned char* in_pData, int in_iLen, int* out_piDropLen) {
    constexpr int kKeep = TBX_D_PVM_DP_ALRS_FRAME_HEAD_END;
    *out_piDropLen = 0;
    if (in_pData == nullptr || in_iLen <= kKeep) {
        return 0;
    }
    // Every candidate has its whole frame head behind it, so a head is judged only once all
    // of it has arrived.
    for (int s = 0; s < in_iLen - kKeep; ++s) {
        if (IsFrameStart(in_pData + s)) {
            *out_piDropLen = s;
            return 1;
        }
    }
    *out_piDropLen = in_iLen - kKeep;
    return 0;
}

// The base gets the module profile built above (limits and accepted orders) together with the
// caller's clock.
TBX_C_PVM_DP_ALRS_Protocol::TBX_C_PVM_DP_ALRS_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

// Registry entry: the vendor id and name pair with a factory that builds this class.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_ALRS_MODULE_DESC = {
    TBX_D_VENDOR_ID_ALRS, "ALRS", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_ALRS_Protocol>};

// Every device gets the larger ALRS record so the login id has a place; nothrow new yields null if
// allocation fails.
_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_NewDevData() {
    return new (std::nothrow) _TBX_S_PVM_DP_ALRS_LOGIN_DEV_DATA();
}

// ---------------------------------------------------------------------------------------
// Packets going to the device

int TBX_C_PVM_DP_ALRS_Protocol::SendProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iMsgType,
                                            int in_iPtzCode, const unsigned char* in_pBody, int in_iBodyLen) {
    // A negative length is refused before anything is written; a null body goes only with length
    // 0, as the heartbeat sends it.
    if (in_pConn == nullptr || in_iBodyLen < 0) {
        return 0;
    }
    // Sized for the head plus the 80-byte login body, the largest body this module builds; the
    // play and PTZ bodies take 12.
    unsigned char packet[TBX_D_PVM_DP_ALRS_HEAD_LEN + TBX_D_PVM_DP_ALRS_LOGIN_BODY_LEN] = {};
    tbxbo::Writer w(packet, sizeof packet);
    // Command head: zero at 0, result field zero at 2, then type at 4, PTZ code at 6, body length
    // at 8 and four zero bytes at 12.
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<uint16_t>(in_iMsgType));
    w.U16(static_cast<uint16_t>(in_iPtzCode));
    w.U32(static_cast<uint32_t>(in_iBodyLen));
    w.U32(0);
    if (in_iBodyLen > 0) {
        w.Bytes(in_pBody, static_cast<size_t>(in_iBodyLen));
    }
    // Only w.Pos() bytes go out, so the unused part of the buffer is never sent: the heartbeat
    // sends 16 bytes, the login 96.
    const int ok = w.Ok() && TBX_F_PVM_ALRS_SendProDataToUp(in_pConn, packet, static_cast<int>(w.Pos())) == 1;
    // The login packet holds the password.
    explicit_bzero(packet, sizeof packet);
    return ok ? 1 : 0;
}

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_PRO_SendProData_LoginReq(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const char* in_sUserName, const char* in_sUserPwd) {
    // 35 characters is the most a 36-byte field holds with a zero after it; longer names are
    // refused rather than cut.
    if (strlen(in_sUserName) > kMaxLoginText || strlen(in_sUserPwd) > kMaxLoginText) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_PRO_SendProData_LoginReq user or password too long fail.");
        return 0;
    }
    unsigned char body[TBX_D_PVM_DP_ALRS_LOGIN_BODY_LEN] = {};
    tbxbo::Writer w(body, sizeof body);
    // Body layout: user name at 0, password at 36, four zero bytes at 72, a flag byte at 76 and
    // three padding bytes, 80 in all.
    w.Text(in_sUserName, TBX_D_PVM_DP_ALRS_LOGIN_TEXT_SIZE);
    w.Text(in_sUserPwd, TBX_D_PVM_DP_ALRS_LOGIN_TEXT_SIZE);
    w.U32(0);
    w.U8(0); // flags: bit 0 clear
    w.Zeros(3);
    // The body goes out only if every write fitted; it is wiped on both paths.
    const int ok = w.Ok() ? SendProData(in_pConn, TBX_D_PVM_DP_ALRS_MSG_LOGIN, 0, body, sizeof body) : 0;
    explicit_bzero(body, sizeof body);
    return ok;
}

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_PRO_SendProData_RealplayReq(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, uint32_t in_dwLoginId, int in_iChNo, int in_iStreamNo) {
    // 12-byte body: channel as a 32-bit word, stream number in one byte, three zero bytes, then
    // the login id from the login answer.
    unsigned char body[12] = {};
    tbxbo::Writer w(body, sizeof body);
    // Only the channel's low eight bits are kept: channel 260 goes out as 4.
    w.U32(static_cast<uint32_t>(in_iChNo) & 0xFF);
    w.U8(static_cast<uint8_t>(in_iStreamNo));
    w.Zeros(3);
    w.U32(in_dwLoginId);
    return SendProData(in_pConn, TBX_D_PVM_DP_ALRS_MSG_REALPLAY, 0, body, sizeof body);
}

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iChNo, int in_iCode, int in_iAction, int in_iStop) {
    // Body of three 32-bit words: channel (low byte only), stop flag, action; the PTZ code itself
    // travels in the command head at byte 6.
    unsigned char body[12] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(static_cast<uint32_t>(in_iChNo) & 0xFF);
    w.U32(static_cast<uint32_t>(in_iStop));
    w.U32(static_cast<uint32_t>(in_iAction));
    return SendProData(in_pConn, TBX_D_PVM_DP_ALRS_MSG_PTZ, in_iCode, body, sizeof body);
}

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_PRO_SendProData_HeartbeatReq(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // A bare 16-byte head with body length 0.
    return SendProData(in_pConn, TBX_D_PVM_DP_ALRS_MSG_HEARTBEAT, 0, nullptr, 0);
}

// ---------------------------------------------------------------------------------------
// Login

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    // A login that cannot go out leaves the device connecting until its time limit answers
    // the cameras.
    if (TBX_F_PVM_ALRS_PRO_SendProData_LoginReq(in_pConn, in_pDev->sUserName, in_pDev->sUserPwd) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoNetData_NET_TCP_CONNECT "
                                  "TBX_F_PVM_ALRS_PRO_SendProData_LoginReq fail.");
        return 0;
    }
    // LoginRsp accepts an answer only in this state, so the state is set only after the login
    // packet has actually gone out.
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    return 1;
}

// Handles a login answer on the order connection: result at byte 2 and, on acceptance, the login
// id at byte 176; an answer that arrives when the device is not waiting for one is logged and
// dropped.
void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_DoProData_LoginRsp(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pPacket, int in_iPacketLen) {
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_ALRS_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoProData_LoginRsp iLogicConnType != "
                                  "TBX_D_PVM_DP_ALRS_LOGIN_CONN_TYPE_ORDER.");
        return;
    }
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = nullptr;
    // OwnerOf finds the device that holds this connection; the camera it also fills in is not used
    // here.
    auto* dev = static_cast<_TBX_S_PVM_DP_ALRS_LOGIN_DEV_DATA*>(OwnerOf(in_pConn, &cam));
    if (dev == nullptr) {
        return;
    }
    if (dev->iDevLoginState != TBX_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoProData_LoginRsp iDevLoginState != "
                                  "TBX_D_PVM_DP_ALRS_DEV_LOGIN_STATE_WAIT_LOGIN_RESP.");
        return;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(2);
    int result = r.U16();
    uint32_t loginId = 0;
    if (result == 0) {
        // The reader stands at 4 after the result, so skipping 172 lands on the id at 176.
        r.Skip(TBX_D_PVM_DP_ALRS_LOGIN_ID_OFFSET - 4);
        loginId = r.U32();
        if (!r.Ok()) {
            // An acceptance without the login id cannot open any stream: taken as a refusal.
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoProData_LoginRsp answer %d < %d bytes fail.",
                                   in_iPacketLen, TBX_D_PVM_DP_ALRS_LOGIN_ANSWER_MIN);
            // Example: a 100-byte answer with result 0 leaves the reader short at 176, and the
            // login fails with result 7.
            result = TBX_D_PVM_DP_ALRS_LOGIN_ANSWER_SHORT_RESULT;
        }
    }
    if (result != 0) {
        TBX_F_LOG_SR_ShowInfoF("ALRS %s: %d.", kTextLoginRefused, result);
        // A device refusal and a too-short acceptance both end here, carrying their result.
        TBX_F_PVM_DP_SetDevLoginFailed(dev, result, true);
        return;
    }
    // Stored for SendRealplayRequest, which puts it into every play request.
    dev->dwLoginId = loginId;
    dev->iConnected = 1;
    TBX_F_LOG_SR_ShowInfoF("ALRS %s.", kTextLoginOk);
    TBX_F_PVM_DP_SetDevLoggedIn(dev);
}

// ---------------------------------------------------------------------------------------
// Live view

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_StartCameraRealplayFlow(
    _TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev, _TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera) {
    // A new media connection starts a new stream: nothing of the last one's assembly or key
    // frame counts for it.
    in_pCamera->tFrame.iLen = 0;
    in_pCamera->iPacketIndex = 0;
    in_pCamera->iKeyFrameSeen = 0;
    in_pCamera->iResync = 0;
    // Qualified so the call reaches the base's own flow and not the override, which forwards back
    // to this method.
    return TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StartCameraRealplayFlow(in_pDev, in_pCamera);
}

// Goes out on the camera's media connection, not the order connection, with the device's login id;
// the answer returns on that same connection and DoMediaData reads it.
int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_SendRealplayRequest(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pMediaConn) {
    const auto* dev = static_cast<const _TBX_S_PVM_DP_ALRS_LOGIN_DEV_DATA*>(in_pDev);
    return TBX_F_PVM_ALRS_PRO_SendProData_RealplayReq(in_pMediaConn, dev->dwLoginId, in_pCamera->iChNo,
                                                      in_pCamera->iStreamNo);
}

void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_StopCameraRealplayFlow(
    _TBX_S_PVM_DP_ALRS_DEV_DATA* in_pDev, _TBX_S_PVM_DP_ALRS_CAMERA_DATA* in_pCamera) {
    if (TBX_F_PVM_DP_GetOrderConn(in_pDev) == nullptr) {
        // Left open; it closes with the camera.
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_ALRS_StopCameraRealplayFlow in_pDevData->dwOrderProTcpConnId == 0.");
        return;
    }
    // Qualified for the same reason as in the start flow.
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StopCameraRealplayFlow(in_pDev, in_pCamera);
}

// ---------------------------------------------------------------------------------------
// PTZ

int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn,
                                                            int in_iPtzCmd, uint32_t, uint32_t, uint32_t) {
    int code = 0;
    int action = 0;
    int stop = 0;
    // Example: command 23 sends code 3 with the direction action; command 0 sends the last code
    // again with the stop action and stop flag 1, so the stop names the last motion sent.
    if (in_iPtzCmd == 0) {
        code = static_cast<int>(in_pCamera->dwLastPtzCmd);
        action = TBX_D_PVM_DP_ALRS_PTZ_ACTION_STOP;
        stop = 1;
    } else if (in_iPtzCmd >= 11 && in_iPtzCmd <= 16) {
        code = in_iPtzCmd; // zoom, focus, iris: the same numbers
        action = TBX_D_PVM_DP_ALRS_PTZ_ACTION_LENS;
    } else if (in_iPtzCmd >= 21 && in_iPtzCmd <= 28) {
        code = in_iPtzCmd - 20; // up, down, left, right and the four diagonals: 1-8
        action = TBX_D_PVM_DP_ALRS_PTZ_ACTION_DIRECTION;
    } else {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoOrderData_ORDER_PTZ i_iPtzCmd fail.");
        // An unknown command is logged but returns 1, the same value as a command that went out.
        return 1;
    }
    // A stop that directly follows a stop that was sent is not sent again.
    if (stop == 1 && in_pCamera->iPtzCmdSent == 1 &&
        in_pCamera->iLastPtzAction == TBX_D_PVM_DP_ALRS_PTZ_ACTION_STOP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoOrderData_ORDER_PTZ bIfSendPtzOrder fail.");
        return 1;
    }
    if (TBX_F_PVM_ALRS_PRO_SendProData_PtzCtrlReq(in_pOrderConn, in_pCamera->iChNo, code, action, stop) !=
        1) {
        // After a failed send the last code and action stay as they were, so a later stop still
        // names the last motion that went out.
        return 0;
    }
    in_pCamera->dwLastPtzCmd = static_cast<uint32_t>(code);
    in_pCamera->iLastPtzAction = action;
    in_pCamera->iPtzCmdSent = 1;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Receiving

int64_t TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pHead, int in_iHeadLen) {
    // Returns the whole packet length read from its head, or -1 when the head is short or cannot
    // begin a packet on this connection now.
    tbxbo::Reader r(in_pHead, static_cast<size_t>(in_iHeadLen));
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_ALRS_LOGIN_CONN_TYPE_ORDER) {
        r.Skip(8);
        const uint32_t n = r.U32();
        // Example: a body length of 164 at byte 8 gives 180, a login answer just long enough to
        // hold the login id.
        return r.Ok() ? static_cast<int64_t>(n) + TBX_D_PVM_DP_ALRS_HEAD_LEN : -1;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* base = nullptr;
    TBX_F_PVM_ALRS_QueryDevDataByLogicTcpConnData(in_pConn, &base);
    const _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = AsCamera(base);
    if (cam == nullptr) {
        return -1;
    }
    // Before the play answer the media connection carries a command packet: the type at 4 must be
    // the play type, with the body length at 8.
    if (cam->iRealplayFlowState == TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP) {
        r.Skip(4);
        const int type = r.U16();
        r.Skip(2);
        const uint32_t n = r.U32();
        if (!r.Ok() || type != TBX_D_PVM_DP_ALRS_MSG_REALPLAY) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoMediaData usMsgType error.");
            return -1;
        }
        return static_cast<int64_t>(n) + TBX_D_PVM_DP_ALRS_HEAD_LEN;
    }
    if (cam->iRealplayFlowState == TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_REALPLAYING) {
        // Once playing, every packet is a media packet: payload length at 10 plus the 12-byte
        // head, so a payload of 1400 gives 1412.
        r.Skip(10);
        const uint16_t p = r.U16();
        return r.Ok() ? static_cast<int64_t>(p) + TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN : -1;
    }
    // Nothing is expected on a media connection before the play request or after the close.
    return -1;
}

// When not playing, returning 1 with nothing dropped places the packet head at the very start of
// the data.
int TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_FindProPacketHead(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pData, int in_iDataLen,
    int* out_piDropLen) {
    // Frame heads are searched for only among media packets; the play answer is read as it
    // comes.
    if (!IsPlaying(in_pConn)) {
        *out_piDropLen = 0;
        return 1;
    }
    return TBX_F_PVM_ALRS_FindMediaFrameHead(in_pData, in_iDataLen, out_piDropLen);
}

void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                 int64_t) {
    // Bytes that were no play answer are gone; the answer behind them is still read as one.
    if (in_pCamera != nullptr && IsPlaying(in_pConn)) {
        // The same flag that DropFrame sets when it gives up a frame; a new realplay flow clears
        // it.
        in_pCamera->iResync = 1;
    }
}

// False for the order connection and for a media connection whose camera cannot be found.
bool TBX_C_PVM_DP_ALRS_Protocol::IsPlaying(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_ALRS_LOGIN_CONN_TYPE_ORDER) {
        return false;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_ALRS_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    return cam != nullptr &&
           AsCamera(cam)->iRealplayFlowState == TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_REALPLAYING;
}

void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                   _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = AsCamera(in_pCamera);
    cam->iKeyFrameSeen = 0;
    cam->iPacketIndex = 0;
    cam->tFrame.iLen = 0;
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_FindMediaFrameHead frame head found.");
}

void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_DoSingleProPacket(
    _TBX_S_PVM_DP_ALRS_LOGIC_TCP_CONN_DATA* in_pConn, const unsigned char* in_pPacket, int in_iPacketLen) {
    // Media connections are routed by their camera; order connections by the message type at byte
    // 4.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_ALRS_LOGIN_CONN_TYPE_ORDER) {
        _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = nullptr;
        OwnerOf(in_pConn, &cam);
        if (cam != nullptr) {
            TBX_F_PVM_ALRS_DoMediaData(cam, in_pPacket, in_iPacketLen);
        }
        return;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(4);
    const int type = r.U16();
    if (!r.Ok()) {
        return;
    }
    // A heartbeat answer only renews the device's keep-alive time; message types other than
    // heartbeat and login are ignored.
    if (type == TBX_D_PVM_DP_ALRS_MSG_HEARTBEAT) {
        _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = nullptr;
        if (_TBX_S_PVM_DP_DEV_DATA* dev = OwnerOf(in_pConn, &cam)) {
            dev->llLastKeepAliveTime = TBX_F_PVM_DP_Now();
        }
    } else if (type == TBX_D_PVM_DP_ALRS_MSG_LOGIN) {
        TBX_F_PVM_ALRS_DoProData_LoginRsp(in_pConn, in_pPacket, in_iPacketLen);
    }
}

void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_DoMediaData(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                            const unsigned char* in_pPacket,
                                                            int in_iPacketLen) {
    // Once playing, every packet is media; while waiting, the packet is the play answer; in any
    // other state the packet is dropped.
    if (in_pCamera->iRealplayFlowState == TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_REALPLAYING) {
        TBX_F_PVM_ALRS_DoSingleMediaPacket(in_pCamera, in_pPacket, in_iPacketLen);
        return;
    }
    if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP) {
        return;
    }
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(2);
    // Result at byte 2 of the play answer: 0 means accepted, and any other value is a refusal that
    // is passed on unchanged.
    const int result = r.U16();
    if (!r.Ok()) {
        return;
    }
    if (result == 0) {
        TBX_F_LOG_SR_ShowInfoF("ALRS %s, CameraConnId=0x%X.", kTextPlayOk, in_pCamera->dwCameraConnId);
    } else {
        TBX_F_LOG_SR_ShowInfoF("ALRS %s: %d, CameraConnId=0x%X.", kTextPlayRefused, result,
                               in_pCamera->dwCameraConnId);
    }
    // Whatever the answer, the connection now carries media packets.
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_REALPLAYING;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    // The answer to the order that opened live view carries the device's result unchanged.
    TBX_F_PVM_ALRS_SendOrderRespMsg(in_pCamera, result);
}

// With the expected index back at 0, the next packet accepted must be the start of a new frame.
void TBX_C_PVM_DP_ALRS_Protocol::DropFrame(_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    in_pCamera->tFrame.iLen = 0;
    in_pCamera->iPacketIndex = 0;
    in_pCamera->iResync = 1;
}

// Builds one frame from its numbered media packets and sends it up when the last one arrives.
// Packet head: count at 2, index at 8, payload length at 10.
void TBX_C_PVM_DP_ALRS_Protocol::TBX_F_PVM_ALRS_DoSingleMediaPacket(
    _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera, const unsigned char* in_pPacket, int in_iPacketLen) {
    tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
    r.Skip(2);
    const int count = r.U16();
    r.Skip(4);
    const int index = r.U16();
    const int payload = r.U16();
    // A packet whose declared payload does not match its real length is skipped and leaves the
    // assembly untouched.
    if (!r.Ok() || payload + TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN != in_iPacketLen) {
        return;
    }
    // Packets must arrive as 0, 1, 2 and so on; a gap or a repeat gives up the whole frame.
    if (index != in_pCamera->iPacketIndex) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoSingleMediaPacket packet index %d != %d fail.", index,
                               in_pCamera->iPacketIndex);
        DropFrame(in_pCamera);
        return;
    }
    // The work head is stored on the camera: packet 0 fills it, and it still describes the frame
    // when the last packet arrives.
    _TBX_S_MON_MEDIA_FRAME_HEAD& h = in_pCamera->tWorkFrameHead;
    if (index == 0) {
        // The frame head must lie inside the packet.
        if (in_iPacketLen < TBX_D_PVM_DP_ALRS_FRAME_HEAD_END ||
            memcmp(in_pPacket + TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN, kFrameTag, 4) != 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoSingleMediaPacket sFrameTag error.");
            DropFrame(in_pCamera);
            return;
        }
        // Frame-head fields by packet offset: kind at 16, width at 44, height at 46, a byte at 48
        // used as the frame rate for video and the channel count for audio, and bits per sample at
        // 49.
        tbxbo::Reader f(in_pPacket, static_cast<size_t>(in_iPacketLen));
        f.Skip(16);
        const uint8_t kind = f.U8();
        f.Skip(27);
        const uint16_t width = f.U16();
        const uint16_t height = f.U16();
        const uint8_t byte48 = f.U8();
        const uint8_t bits = f.U8();
        // An audio frame's sample rate is read as a 32-bit value from bytes 44 to 47, the same
        // bytes that hold width and height in a video frame.
        tbxbo::Reader rate(in_pPacket + 44, 4);
        const uint32_t sampleRate = rate.U32();
        if (kind == 'I' || kind == 'P') {
            h.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
            h.dwTimestamp = 0;
            h.iVideoCodecId = 10;
            h.iWidth = width;
            h.iHeight = height;
            h.iModuleWord = 0;
            h.iFrameRate = byte48;
            h.iFrameType = kind == 'I' ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P;
            // Only the first packet's payload counts: the clear-cache figures as the device
            // family has always kept them.
            TBX_F_PVM_DP_CountVideoFrame(in_pCamera, kind == 'I', payload, byte48);
        } else if (kind == 'A') {
            h.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
            h.dwTimestamp = 0;
            h.iAudioCodecId = 21;
            h.iAudioBitsPerSample = bits;
            h.iAudioSampleRate = static_cast<int32_t>(sampleRate);
            h.iAudioChannels = byte48;
        } else {
            TBX_F_LOG_SR_ShowInfoF("TBX_F_PVM_ALRS_DoSingleMediaPacket ucFrameType error");
            // The expected index stays at 0, so the later packets of this frame fail the index
            // check and drop it.
            return;
        }
        // Frame data starts after the frame head at 52: a 1412-byte first packet gives 1360 bytes.
        const int len = in_iPacketLen - TBX_D_PVM_DP_ALRS_FRAME_HEAD_END;
        in_pCamera->tFrame.iLen = 0;
        // With the length reset first, the copy starts the buffer afresh; on failure the length
        // goes back to 0.
        if (len > 0 && TBX_F_MEM_MG_SetDataToBuf(&in_pCamera->tFrame.pData, &in_pCamera->tFrame.iSize,
                                                 &in_pCamera->tFrame.iLen,
                                                 in_pPacket + TBX_D_PVM_DP_ALRS_FRAME_HEAD_END, len) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoSingleMediaPacket TBX_F_MEM_MG_SetDataToBuf fail.");
            in_pCamera->tFrame.iLen = 0;
        }
        in_pCamera->iPacketIndex = 1;
    } else {
        // The 4 MiB cap is checked in 64 bits before appending, so a frame that keeps growing is
        // given up instead of enlarged.
        if (static_cast<int64_t>(in_pCamera->tFrame.iLen) + payload > TBX_D_PVM_DP_ALRS_MAX_FRAME_LEN) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoSingleMediaPacket frame over %d bytes fail.",
                                   TBX_D_PVM_DP_ALRS_MAX_FRAME_LEN);
            DropFrame(in_pCamera);
            return;
        }
        // Later packets add their whole payload, starting at byte 12.
        if (payload > 0 && TBX_F_MEM_MG_AddDataToBuf(
                               &in_pCamera->tFrame.pData, &in_pCamera->tFrame.iSize, &in_pCamera->tFrame.iLen,
                               in_pPacket + TBX_D_PVM_DP_ALRS_MEDIA_HEAD_LEN, payload) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_ALRS_DoSingleMediaPacket TBX_F_MEM_MG_AddDataToBuf fail.");
            in_pCamera->tFrame.iLen = 0;
        }
        ++in_pCamera->iPacketIndex;
    }
    // With a count of 3, indexes 0 and 1 return here and index 2 completes the frame; a count of 0
    // or 1 completes it with packet 0.
    if (index < count - 1) {
        return;
    }
    in_pCamera->iPacketIndex = 0;
    // An empty frame, or one completed after the flow has left playing, is not sent up.
    if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_ALRS_REALPLAY_FLOW_STATE_REALPLAYING ||
        in_pCamera->tFrame.iLen <= 0) {
        return;
    }
    // Nothing goes up before the first key frame: a decoder cannot start on anything else.
    if (in_pCamera->iKeyFrameSeen == 0) {
        if (h.iMediaType != TBX_D_MON_MEDIA_TYPE_VIDEO || h.iFrameType != TBX_D_MON_FRAME_TYPE_I) {
            return;
        }
        in_pCamera->iKeyFrameSeen = 1;
    }
    TBX_F_PVM_ALRS_SendMediaDataToUp(in_pCamera, &h, in_pCamera->tFrame.pData, in_pCamera->tFrame.iLen);
}
