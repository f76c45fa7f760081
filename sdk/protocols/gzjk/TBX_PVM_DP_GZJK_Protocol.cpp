/*
 * Implements the GZJK vendor module on top of the vendor base: device login, live view, device
 * audio, talk, PTZ, record-name queries, Wi-Fi settings and device password changes. Received
 * bytes enter through TBX_F_PVM_DP_DoRecvProData, are kept per connection and cut into whole
 * packets, and each packet reaches TBX_F_PVM_GZJK_DoSingleProPacket, which routes "JK_V" media by
 * kind and "JK_O" answers by opcode to the Do...Rsp handlers. Orders enter through
 * TBX_F_PVM_DP_DoOrderData, and every request goes out through SendGenerated, which frees each
 * generated packet. Login is a state machine driven by connect answers, device answers and
 * TBX_F_PVM_DP_DoDevTimer: preamble, a 1 s pause, login request, verify request, then
 * camera-parameter and time requests. Orders the device answers later are kept per camera (record
 * list, access-point list, Wi-Fi setting) and answered when the answer comes, the connection drops
 * or the camera goes.
 */
#include "TBX_PVM_DP_GZJK_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace {

// Login state 1 answers 6 after 60 s (the states after it are timed by the module); the
// keep-alive period is the module's too; a camera waiting 120 s for its connect is answered 4.
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 20, 0, 60, 6, 0, 0, 0, 0, 120, 4, 0};
// The first order list handed to TBX_F_PVM_DP_VendorProfile; playback and alarm orders are in it
// although TBX_F_PVM_DP_DoOrderData answers them 1 at once.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT,
                                    ORDER_CAMERA_DISCONNECT,
                                    ORDER_OPEN_REALPLAY,
                                    ORDER_CLOSE_REALPLAY,
                                    ORDER_PTZ,
                                    TBX_PVM_DP_VENDOR_PLAYBACK_ORDERS,
                                    TBX_PVM_DP_VENDOR_TALK_ORDERS,
                                    TBX_PVM_DP_VENDOR_ALARM_ORDERS,
                                    ORDER_CTRL_MEDIA_STREAM,
                                    ORDER_GET_CONFIG,
                                    ORDER_SET_CONFIG,
                                    ORDER_MODIFY_DEV_PWD};

// 媒体连接断开
constexpr char kTextMediaConnBroken[] = "\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA";

// Built at compile time from the vendor defaults, then adjusted: the logged-in state is the
// module's LOGIN_OK, entry 1 of the state limits is emptied and a lost media connection reports
// kTextMediaConnBroken.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE MakeProfile() {
    _TBX_S_PVM_DP_MODULE_PROFILE p = TBX_F_PVM_DP_VendorProfile(
        "GZJK", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders), _TBX_S_PVM_DP_ORDER_LIST{nullptr, 0},
        TBX_F_PVM_DP_OrderList(TBX_D_PVM_DP_VENDOR_SILENT_ORDERS));
    p.iLoginOkState = TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK;
    // A second viewer of a channel and stream the device serves gets a login of its own.
    p.iDevShare = TBX_D_PVM_DP_DEV_SHARE_NEW_DEV_FOR_SAME_CAMERA;
    p.tStateLimit[1] = _TBX_S_PVM_DP_STATE_LIMIT{0, 0, 0, nullptr};
    p.sMediaConnLostText = kTextMediaConnBroken;
    return p;
}
// The single profile: given to the base in the constructor and read for the results the module
// answers with when a camera goes, the order connection drops or a connect fails.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = MakeProfile();

// Pause after the preamble before the login request goes out; TBX_F_PVM_DP_DoDevTimer checks it,
// so the real wait also depends on how often the timer runs.
constexpr int64_t kLoginStepDelayMs = 1000;
// Time allowed in the connecting state and in each wait for the login or verify answer before the
// device is failed.
constexpr int64_t kStateLimitMs = 60000;
// Keep-alive period of a logged-in device; also the whole life of a password-change device once
// its change has gone out.
constexpr int64_t kKeepAliveMs = 60000;
// Results reported when the verify answer (8) or the login answer (7) does not come within
// kStateLimitMs.
constexpr int kVerifyLimitResult = 8;
constexpr int kLoginLimitResult = 7;

// Texts in the GBK code page; the comments give them in readable form.
// 登录GZJK设备成功.
constexpr char kTextLoginOk[] = "\xB5\xC7\xC2\xBCGZJK\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6.";
// 实时预览成功.
constexpr char kTextRealplayOk[] = "\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0\xB3\xC9\xB9\xA6.";
// 开始启动摄像机实时预览.
constexpr char kTextRealplayStart[] =
    "\xBF\xAA\xCA\xBC\xC6\xF4\xB6\xAF\xC9\xE3\xCF\xF1\xBB\xFA\xCA\xB5\xCA\xB1\xD4\xA4\xC0\xC0.";
// 请求对端清除缓存的数据.
constexpr char kTextClearCache[] =
    "\xC7\xEB\xC7\xF3\xB6\xD4\xB6\xCB\xC7\xE5\xB3\xFD\xBB\xBA\xB4\xE6\xB5\xC4\xCA\xFD\xBE\xDD.";
// GZJK设备音频打开成功.
constexpr char kTextAudioOk[] = "GZJK\xC9\xE8\xB1\xB8\xD2\xF4\xC6\xB5\xB4\xF2\xBF\xAA\xB3\xC9\xB9\xA6.";
// GZJK设备连接失败, 错误码
constexpr char kTextConnFail[] =
    "GZJK\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC, \xB4\xED\xCE\xF3\xC2\xEB";

// The request texts that open every connection: the order connection's short form and the
// password connection's long form (its Host value is a fixed LAN address).
constexpr char kPreambleShort[] =
    "GET /cgi-bin/video_stream.cgi HTTP/1.1 \r\nHost: 127.0.0.1 Connection: keep-alive  Accept: "
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n\r\n\r\n";
constexpr char kPreambleLong[] =
    "GET /cgi-bin/video_stream.cgi HTTP/1.1 \r\nHost: 192.168.1.10:8080 Connection: keep-alive  Accept: "
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\nUser-Agent: Mozilla/5.0 (X11; Linux "
    "i686) AppleWebKit/537.22 (KHTML, like Gecko) Ubuntu Chromium/25.0.1364.160 Chrome/25.0.1364.160 "
    "Safari/537.22\r\nAccept-Encoding: gzip,deflate,sdch\r\nAccept-Language: "
    "en-US,en;q=0.8\r\nAccept-Charset: "
    "ISO-8859-1,utf-8;q=0.7,*;q=0.3\r\nCookie: language=simple_chinese; pc=0; noshow=0; "
    "browser=1\r\n\r\n\r\n";
// Pins the short preamble's length; SendPreamble refuses to send when the work buffer cannot hold
// the text chosen.
static_assert(sizeof kPreambleShort - 1 == 158, "short preamble");

// Lens levels 1-22 and the camera-parameter values they stand for.
constexpr int kLevelValue[22] = {1,  5,   10,  15,  20,  32,  40,  45,  50,  60,  75,
                                 90, 105, 130, 145, 160, 175, 190, 205, 220, 235, 255};
// Directions: PTZ commands 21-28 and the device's codes.
constexpr int kDirectionCode[8] = {0, 2, 4, 6, 90, 91, 92, 93};

// The camera parameter a lens command steps (1 iris, 2 zoom, 4 focus), and its level slot.
int LensParamOf(int in_iPtzCmd) {
    // Commands 11-12 step zoom (2), 13-14 focus (4) and 15-16 iris (1); callers pass only 11-16.
    // Example: 13 is above 12 and not above 14, so focus.
    return in_iPtzCmd <= 12 ? 2 : (in_iPtzCmd <= 14 ? 4 : 1);
}
int LensSlotOf(int in_iParam) {
    // Index into the camera's iLensLevel: iris 0, zoom 1, focus 2. Any other parameter gives -1,
    // which DoCameraParamRsp uses to tell a lens answer from the frame-rate answer (parameter 6).
    return in_iParam == 1 ? 0 : (in_iParam == 2 ? 1 : (in_iParam == 4 ? 2 : -1));
}

// The body bytes a cut packet holds (at most what its head declares).
int BodyOf(const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_GZJK_PROTOCOL_HEAD head;
    // A packet whose head does not read counts as having no body, so callers checking for a
    // positive body drop it.
    if (TBX_F_PVM_DP_GZJK_ReadHead(in_pPacket, in_iLen, &head) == 0) {
        return 0;
    }
    // Takes the smaller of the declared body length and the bytes present. Example: a 46-byte
    // packet declaring 20 body bytes gives 10. A declared length with the top bit set becomes a
    // large positive 64-bit value, so the bytes present win.
    const int64_t there = in_iLen - TBX_D_PVM_DP_GZJK_HEAD_LEN;
    return static_cast<int>(static_cast<int64_t>(head.dwBodyLen) < there ? head.dwBodyLen : there);
}

// A text field of an order: at most in_iSize bytes, NUL-terminated in out_sText (in_iSize + 1
// bytes). A field with no NUL keeps all its bytes, so a text too long for the device's field is
// refused by the generator rather than cut.
void OrderText(const unsigned char* in_p, int in_iSize, char* out_sText) {
    // Example: a 32-byte field holding "abc" and then NULs gives n = 3 and the text "abc".
    const size_t n = strnlen(reinterpret_cast<const char*>(in_p), static_cast<size_t>(in_iSize));
    memcpy(out_sText, in_p, n);
    out_sText[n] = '\0';
}

} // namespace

_TBX_S_PVM_DP_GZJK_LOGIC_TCP_CONN_DATA::~_TBX_S_PVM_DP_GZJK_LOGIC_TCP_CONN_DATA() {
    // Frees the talk buffer allocated in TBX_F_PVM_DP_NewLogicTcpConnData; it is null when that
    // allocation failed, and free() ignores null.
    free(pTalkRecvDataBuf);
}

_TBX_S_PVM_DP_GZJK_CAMERA_DATA::~_TBX_S_PVM_DP_GZJK_CAMERA_DATA() {
    // Releases the video assembly buffer and the buffers of the three kept flow orders (record
    // list, access-point list, Wi-Fi setting).
    TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(tAsm.pBuf);
    TBX_F_PVM_DP_FreeBuf(&tRecOrder);
    TBX_F_PVM_DP_FreeBuf(&tApOrder);
    TBX_F_PVM_DP_FreeBuf(&tWifiOrder);
}

// Hands the compile-time profile and the clock to the vendor base.
TBX_C_PVM_DP_GZJK_Protocol::TBX_C_PVM_DP_GZJK_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

TBX_C_PVM_DP_GZJK_Protocol::~TBX_C_PVM_DP_GZJK_Protocol() {
    // While this class's deletion steps still exist.
    TBX_F_PVM_UninitDevProtocolModule();
}

// Registers the module under the GZJK vendor id; its factory creates a TBX_C_PVM_DP_GZJK_Protocol.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_GZJK_MODULE_DESC = {
    TBX_D_VENDOR_ID_GZJK, "GZJK", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_GZJK_Protocol>};

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    // Releases the output buffer the cutter grows for all connections; the capacity goes back to 0
    // so a later cut allocates afresh instead of writing into freed memory.
    TBX_F_PVM_DP_GZJK_PPR_ReleasePacketBuf(m_pPacket);
    m_pPacket = nullptr;
    m_iPacketCap = 0;
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_NewLogicTcpConnData() {
    // Each connection carries its own talk buffer of TBX_D_PVM_DP_GZJK_TALK_BUF_SIZE bytes, in
    // which DoTalkData collects PCM until whole 2048-byte blocks can go out.
    auto* conn = new (std::nothrow) Conn();
    if (conn == nullptr) {
        return nullptr;
    }
    conn->pTalkRecvDataBuf = static_cast<unsigned char*>(malloc(TBX_D_PVM_DP_GZJK_TALK_BUF_SIZE));
    if (conn->pTalkRecvDataBuf == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_GZJK_LogicConn_CreateLogicTcpConnData pTalkRecvDataBuf malloc fail.");
        // Deleting the half-built connection runs its destructor, which frees the still-null talk
        // buffer.
        delete conn;
        return nullptr;
    }
    conn->iTalkRecvDataBufSize = TBX_D_PVM_DP_GZJK_TALK_BUF_SIZE;
    return conn;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_NewDevData() {
    return new (std::nothrow) Dev();
}

_TBX_S_PVM_DP_CAMERA_DATA* TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_NewCameraData() {
    return new (std::nothrow) Cam();
}

int TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_GZJK_LevelOfValue(int in_iValue) {
    // Searches the first 13 table entries for an exact match and returns its 1-based level.
    // Example: 60 is entry 9, so level 10. A value not found there gives level 11.
    for (int i = 0; i < 13; ++i) {
        if (kLevelValue[i] == in_iValue) {
            return i + 1;
        }
    }
    return 11;
}

int TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_GZJK_ValueOfLevel(int in_iLevel) {
    // Level 1-22 to its value: level 6 gives 32; any other level gives 0.
    return in_iLevel >= 1 && in_iLevel <= 22 ? kLevelValue[in_iLevel - 1] : 0;
}

int TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_GZJK_FrameRateOfCode(int in_iCode) {
    // Frame-rate codes the device reports for camera parameter 6; 0 and 25 both mean 25 fps. An
    // unknown code gives 0, which turns off the backlog check in TBX_F_PVM_DP_DoRecvProData.
    switch (in_iCode) {
    case 0:
    case 25:
        return 25;
    case 1:
        return 5;
    case 3:
        return 10;
    case 6:
        return 15;
    case 12:
        return 20;
    default:
        return 0;
    }
}

// Builds a request with in_fnGen and sends it up on in_pConn, returning 1 only when the generator
// gave a packet and the send returned 1. The generator is not called without a connection or when
// TBX_F_PVM_DP_FaultPoint returns 0. The packet is freed in every case, and zeroed first when
// in_bSecret is set, so passwords and keys do not stay in freed memory.
template <class Gen>
int TBX_C_PVM_DP_GZJK_Protocol::SendGenerated(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                              Gen&& in_fnGen, bool in_bSecret, int in_iDataKind) {
    unsigned char* p = nullptr;
    int n = 0;
    const int made = in_pConn != nullptr && TBX_F_PVM_DP_FaultPoint() != 0 ? in_fnGen(&p, &n) : 0;
    // A generator that returned 1 without a packet counts as a failure, and nothing is sent.
    const int sent =
        made == 1 && p != nullptr && TBX_F_PVM_DP_SendProDataToUp(in_pConn, p, n, in_iDataKind) == 1;
    if (p != nullptr && in_bSecret) {
        explicit_bzero(p, static_cast<size_t>(n));
    }
    free(p);
    return sent ? 1 : 0;
}

// Every new connection opens with this text; the password connection gets the long form and every
// other type the short one.
int TBX_C_PVM_DP_GZJK_Protocol::SendPreamble(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    const char* text =
        in_pConn->iLogicConnType == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD ? kPreambleLong : kPreambleShort;
    const int n = static_cast<int>(strlen(text));
    if (m_pWorkBuf == nullptr || n > m_iWorkBufSize) {
        return 0;
    }
    // The work buffer is zeroed whole and the text sent from it without its terminating NUL; 0
    // when there is no work buffer or it is too small.
    memset(m_pWorkBuf, 0, static_cast<size_t>(m_iWorkBufSize));
    memcpy(m_pWorkBuf, text, static_cast<size_t>(n));
    return TBX_F_PVM_DP_SendProDataToUp(in_pConn, m_pWorkBuf, n);
}

// ---------------------------------------------------------------------------------------
// Connections and records

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    // Cleared first so every early return leaves the camera output null.
    if (out_ppCamera != nullptr) {
        *out_ppCamera = nullptr;
    }
    // The device is found by the connection's stored position, then checked below against the
    // connection ids it records.
    Dev* dev = in_pConn != nullptr ? static_cast<Dev*>(TBX_F_PVM_DP_GetDevData(in_pConn->iDevPos)) : nullptr;
    if (dev == nullptr) {
        return nullptr;
    }
    const uint32_t id = in_pConn->dwProTcpConnId;
    const int type = in_pConn->iLogicConnType;
    // The order connection keeps its id while it carries live view (type 3).
    const bool mine = type == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD
                          ? dev->dwPwdProTcpConnId == id
                          : (type == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_ORDER ||
                             type == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA) &&
                                dev->dwOrderProTcpConnId == id;
    // An id of 0 stands for no connection, so a device whose id is unset never claims a
    // connection.
    if (!mine || id == 0) {
        return nullptr;
    }
    // Every connection serves the camera in slot 0; live view only while the camera's media
    // connection is this one.
    _TBX_S_PVM_DP_CAMERA_DATA* cam = dev->pCameraData[0];
    if (cam != nullptr && type == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA && cam->dwStreamConnId != id) {
        cam = nullptr;
    }
    if (out_ppCamera != nullptr) {
        *out_ppCamera = cam;
    }
    return dev;
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // The password connection is deleted here by its id, and the id cleared, before the base
    // deletes the device.
    auto* dev = static_cast<Dev*>(in_pDev);
    TBX_F_PVM_DP_DeleteLogicConnById(dev->dwPwdProTcpConnId);
    dev->dwPwdProTcpConnId = 0;
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnDeleteDev(in_pDev);
}

void TBX_C_PVM_DP_GZJK_Protocol::AnswerFlowOrder(_TBX_S_PVM_DP_BUF* io_pOrder, int in_iResult) {
    // Does nothing when no order is kept, so callers may call it whether or not a device request
    // is outstanding.
    if (io_pOrder->iLen > 0) {
        TBX_F_PVM_DP_AnswerKeptOrder(io_pOrder, in_iResult);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Each outstanding device request of the camera is answered with the profile's camera-gone
    // result before the base deletes the camera.
    auto* cam = static_cast<Cam*>(in_pCamera);
    AnswerFlowOrder(&cam->tRecOrder, kProfile.iCameraGoneResult);
    AnswerFlowOrder(&cam->tApOrder, kProfile.iCameraGoneResult);
    AnswerFlowOrder(&cam->tWifiOrder, kProfile.iCameraGoneResult);
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnDeleteCamera(in_pDev, in_pCamera);
}

TBX_C_PVM_DP_GZJK_Protocol::Cam*
TBX_C_PVM_DP_GZJK_Protocol::OrderCamera(unsigned char* in_pMsg, int in_iMsgLen, const char* in_sOp,
                                        Dev** out_ppDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA** out_ppConn) {
    // The first word of the order body is the camera connection id. On either failure the order is
    // answered here (camera unknown, or 2 without an order connection) and null returned, so
    // callers only return; the outputs are written only on success.
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    auto* cam = static_cast<Cam*>(CameraOf(cameraConnId, &dev));
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_QueryCameraDataByCameraConnId fail.",
                               in_sOp);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, in_sOp);
        return nullptr;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s dwOrderProTcpConnId fail.", in_sOp);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, in_sOp);
        return nullptr;
    }
    *out_ppDev = static_cast<Dev*>(dev);
    *out_ppConn = conn;
    return cam;
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    // Orders with GZJK-specific handling go to their Do... methods; all other orders go to the
    // base.
    switch (in_tHead.iOrderCode) {
    case ORDER_START_PLAY_RECFILE:
    case ORDER_STOP_PLAY_RECFILE:
    case ORDER_CTRL_PLAY_RECFILE:
    case ORDER_START_GET_ALARM:
    case ORDER_STOP_GET_ALARM:
        // The device offers no playback and no alarms.
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, "DoOrderData");
        return;
    case ORDER_QUERY_RECFILE:
        DoQueryRecFile(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_TALK:
        DoStartTalk(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_TALK:
        DoStopTalk(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MEDIA_DATA:
        DoTalkData(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CTRL_MEDIA_STREAM:
        DoCtrlMediaStream(in_pMsg, in_iMsgLen);
        return;
    case ORDER_GET_CONFIG:
        DoGetConfig(in_pMsg, in_iMsgLen);
        return;
    case ORDER_SET_CONFIG:
        DoSetConfig(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MODIFY_DEV_PWD:
        DoModifyDevPwd(in_pMsg, in_iMsgLen);
        return;
    default:
        TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Login

int TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    // 1 is returned on both paths; after a successful preamble TBX_F_PVM_DP_DoDevTimer sends the
    // login request once kLoginStepDelayMs has passed.
    if (SendPreamble(in_pConn) != 1) {
        // The connect limit of login state 1 ends the device.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_PRO_SendProData_HTTP_HEAD_REQ fail.");
        return 1;
    }
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_PREAMBLE_SENT);
    return 1;
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_OnCameraConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_CAMERA_DATA*,
    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    // Only the password connection is connected through this path; StartPwdLoginFlow creates it
    // and puts the device in the connecting state checked next.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoNetData_NET_TCP_CONNECT iLogicConnType %d fail.",
                               in_pConn->iLogicConnType);
        return;
    }
    auto* dev = static_cast<Dev*>(in_pDev);
    if (dev == nullptr || dev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_CONNECTING) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoNetData_NET_TCP_CONNECT iDevLoginState != "
                                  "TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_CONNECTING.");
        return;
    }
    if (in_tAnswer.tHead.iResult != 0) {
        TBX_F_LOG_SR_ShowInfoF("%s: %d.", kTextConnFail, in_tAnswer.tHead.iResult);
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_DP_DropLogicConnById(dev->dwPwdProTcpConnId);
        TBX_F_PVM_DP_SetDevLoginFailed(dev, kProfile.iConnFailResult, true);
        return;
    }
    // The long preamble on the password connection; the timer then finds no order connection and
    // starts the password change on this one.
    if (SendPreamble(in_pConn) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_PRO_SendProData_HTTP_HEAD_REQ fail.");
        return;
    }
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_PREAMBLE_SENT);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoLoginRsp(Dev* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            const unsigned char* in_pPacket, int in_iLen) {
    // Taken only on the order connection while the login answer is awaited; a late or repeated
    // answer is logged and dropped.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_ORDER ||
        in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_LOGIN_RESPONSE iDevLoginState != "
                                  "TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_LOGIN_RESP.");
        return;
    }
    // Starts at -1 so an answer too short to read also counts as refused.
    int result = -1;
    int format = 0;
    if (TBX_F_PVM_DP_GZJK_ReadLoginAnswer(in_pPacket, in_iLen, &result, &format) != 1 || result != 0) {
        TBX_F_LOG_SR_ShowInfoF("GZJK login fail: %d.", result);
        // The device stays waiting until its login limit ends it.
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, TBX_D_PVM_DP_GZJK_RESULT_REFUSED, false);
        return;
    }
    // The video format decides the codec id of every frame sent up, through
    // TBX_F_PVM_DP_GZJK_VideoCodec.
    in_pDev->iVideoFormat = format;
    TBX_F_LOG_SR_ShowInfoF("GZJK login answer ok, video format %d.", format);
    // Sent as secret: the packet holding the password is zeroed before it is freed.
    const int sent = SendGenerated(
        in_pConn,
        [&](unsigned char** p, int* n) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_USER_VERIFY_REQ(in_pDev->sUserName, in_pDev->sUserPwd, p,
                                                                  n);
        },
        true);
    if (sent != 1) {
        // Its login limit answers the cameras.
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_GZJK_DoProData_LOGIN_RESPONSE TBX_F_PVM_GZJK_SendVerifyReq fail.");
        return;
    }
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_VERIFY_RESP);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoVerifyRsp(Dev* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                             const unsigned char* in_pPacket, int in_iLen) {
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_ORDER ||
        in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_VERIFY_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_VERIFY_RESPONSE iDevLoginState != "
                                  "TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_VERIFY_RESP.");
        return;
    }
    int result = -1;
    // The return is not checked: result stays -1 when the answer cannot be read, which takes the
    // refusal branch.
    TBX_F_PVM_DP_GZJK_ReadResult16(in_pPacket, in_iLen, &result);
    // Position and id are saved before the login calls so the device and connection can be looked
    // up again afterwards.
    const int pos = in_pDev->iDevPos;
    const uint32_t connId = in_pConn->dwProTcpConnId;
    if (result == 0) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextLoginOk);
        in_pDev->iConnected = 1;
        TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
    } else {
        TBX_F_LOG_SR_ShowInfoF("GZJK verify fail: %d.", result);
        // The device stays in login state 4 until its limit deletes it.
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, TBX_D_PVM_DP_GZJK_RESULT_REFUSED, false);
    }
    // An order run after the login may have ended the device or its connection.
    if (TBX_F_PVM_DP_GetDevData(pos) != in_pDev ||
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(connId) != in_pConn) {
        return;
    }
    // Asks for frame rate (6), iris (1), zoom (2) and focus (4); DoCameraParamRsp fills the camera
    // from the answers. These go out after either verify result as long as device and connection
    // still exist; the first failed send stops the rest, time sync included.
    for (const int param : {6, 1, 2, 4}) {
        if (SendGenerated(in_pConn, [&](unsigned char** p, int* n) {
                return TBX_F_PVM_DP_GZJK_PGT_Generate_GET_VIDEO_PARAM_REQ(param, p, n);
            }) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_GZJK_DoProData_VERIFY_RESPONSE TBX_F_PVM_GZJK_SendGetVideoParam fail.");
            return;
        }
    }
    // The device's clock is set from this host's local time; a failed conversion is logged like a
    // failed send.
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr ||
        SendGenerated(in_pConn, [&](unsigned char** p, int* n) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_GET_SYNCHRONOUS_TIME_REQ(&local, p, n);
        }) != 1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_GZJK_DoProData_VERIFY_RESPONSE TBX_F_PVM_GZJK_SendSyncTime fail.");
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::DoCameraParamRsp(Dev* in_pDev, Cam* in_pCamera,
                                                  _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                  const unsigned char* in_pPacket, int in_iLen) {
    // Needs a logged-in device, a camera and at least two body bytes; the password connection is
    // excluded.
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD ||
        in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK || in_pCamera == nullptr ||
        BodyOf(in_pPacket, in_iLen) < 2) {
        return;
    }
    // Parameter and value are read as signed bytes. Example: parameter 2 with value 20 goes to
    // slot 1 (zoom) as level 5.
    const int param = static_cast<signed char>(in_pPacket[TBX_D_PVM_DP_GZJK_HEAD_LEN]);
    const int value = static_cast<signed char>(in_pPacket[TBX_D_PVM_DP_GZJK_HEAD_LEN + 1]);
    const int slot = LensSlotOf(param);
    if (slot >= 0) {
        in_pCamera->iLensLevel[slot] = TBX_F_PVM_DP_GZJK_LevelOfValue(value);
    } else if (param == 6) {
        in_pCamera->iFrameRate = TBX_F_PVM_DP_GZJK_FrameRateOfCode(value);
    }
}

// ---------------------------------------------------------------------------------------
// Timer

int TBX_C_PVM_DP_GZJK_Protocol::StartPwdLoginFlow(Dev* in_pDev) {
    // Creates the connection used only for a password change, typed as the password connection and
    // tied to the device's position.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD, in_pDev->iDevPos, 0);
    if (conn == nullptr) {
        return 0;
    }
    // On success the id becomes the device's password connection id and the device waits in the
    // connecting state until TBX_F_PVM_DP_OnCameraConnConnected takes the connect answer.
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, in_pDev, 0) != 1) {
        TBX_F_PVM_DP_DropLogicConnById(conn->dwProTcpConnId); // the bus never saw it
        return 0;
    }
    in_pDev->dwPwdProTcpConnId = conn->dwProTcpConnId;
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_CONNECTING);
    return 1;
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    auto* dev = static_cast<Dev*>(in_pDev);
    // Taken once, so every stamp written this tick carries the same time.
    const int64_t now = TBX_F_PVM_DP_Now();
    switch (dev->iDevLoginState) {
    case TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_CONNECTING:
        // A connect answer that never comes fails the device after kStateLimitMs with the
        // profile's connect-timeout result.
        if (TBX_F_PVM_DP_Elapsed(dev->llStateTime, kStateLimitMs)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoDevTimer iDevLoginState 1 timeout.");
            TBX_F_PVM_DP_SetDevLoginFailed(dev, kLimits.iConnectTimeoutResult, true);
        }
        return;
    case TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_PREAMBLE_SENT: {
        if (!TBX_F_PVM_DP_Elapsed(dev->llStateTime, kLoginStepDelayMs)) {
            return;
        }
        // A device with an order connection is on the normal login path; one without goes on only
        // while its password connection still exists.
        if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev)) {
            // A failed login request ends the device at once instead of waiting for the limit.
            if (SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_LOGIN_REQ) != 1) {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoDevTimer TBX_F_PVM_GZJK_SendLoginReq fail.");
                TBX_F_PVM_DP_SetDevLoginFailed(dev, TBX_D_PVM_DP_GZJK_RESULT_LOGIN_SEND_FAIL, true);
                return;
            }
            // The limit of the login answer runs from the preamble on.
            dev->iDevLoginState = TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_LOGIN_RESP;
            return;
        }
        if (TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(dev->dwPwdProTcpConnId) != nullptr) {
            // The device counts as logged in on its password connection; the keep-alive stamp
            // starts its one-period life, and the password change goes out now.
            dev->llLastBeartSendTime = now;
            dev->iDevLoginState = TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK;
            dev->llStateTime = now;
            DoCameraBufData_MODIFY_DEV_PWD(dev);
        }
        return;
    }
    case TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
    case TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_VERIFY_RESP:
        if (TBX_F_PVM_DP_Elapsed(dev->llStateTime, kStateLimitMs)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoDevTimer iDevLoginState %d timeout.",
                                   dev->iDevLoginState);
            // kLoginLimitResult for a missing login answer, kVerifyLimitResult for a missing
            // verify answer.
            TBX_F_PVM_DP_SetDevLoginFailed(
                dev,
                dev->iDevLoginState == TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_WAIT_LOGIN_RESP ? kLoginLimitResult
                                                                                         : kVerifyLimitResult,
                true);
        }
        return;
    case TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK:
        if (!TBX_F_PVM_DP_Elapsed(dev->llLastBeartSendTime, kKeepAliveMs)) {
            return;
        }
        if (dev->dwPwdProTcpConnId != 0) {
            // A password-change device lives one keep-alive period.
            TBX_F_PVM_DP_DeleteDevData(dev);
            return;
        }
        // Stamped before sending, so a failed keep-alive waits a whole period instead of retrying
        // every tick.
        dev->llLastBeartSendTime = now;
        if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev)) {
            if (SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_KEEPALIVE_REQ) != 1) {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoDevTimer TBX_F_PVM_GZJK_SendKeepAlive fail.");
            }
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Receiving

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            uint32_t in_dwBacklog,
                                                            const unsigned char* in_pData, int in_iDataLen) {
    if (in_pConn == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* camera = nullptr;
    // Data from a connection no device claims is dropped unread.
    if (TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &camera) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_GZJK_DoRecvProData TBX_F_PVM_GZJK_QueryDevDataByLogicTcpConnData fail.");
        return;
    }
    auto* cam = static_cast<Cam*>(camera);
    // About 20 seconds of the stream still wait in the transport: the far end drops them.
    if (cam != nullptr && cam->iClearCacheAsked == 0 && cam->tAsm.iAvgFrameSize > 0 && cam->iFrameRate > 0 &&
        static_cast<int64_t>(in_dwBacklog) >=
            static_cast<int64_t>(cam->iFrameRate) * cam->tAsm.iAvgFrameSize * m_iBacklogFactor) {
        // Asked at most once until TBX_F_PVM_DP_OnConnRedirected resets the flag. The threshold is
        // frame rate x average frame size x m_iBacklogFactor bytes; example: 25 fps, 20000-byte
        // frames and a factor of 20 ask once 10,000,000 bytes wait in the transport.
        cam->iClearCacheAsked = 1;
        TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
        TBX_F_LOG_SR_ShowInfoF("%s", kTextClearCache);
    }
    // Packets are cut only when keeping the new bytes succeeded.
    if (TBX_F_PVM_DP_KeepRecvData(in_pConn, camera, in_pData, in_iDataLen)) {
        TBX_F_PVM_DP_CutProPackets(in_pConn);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // All connections cut into the single growable buffer m_pPacket with its capacity
    // m_iPacketCap, released by TBX_F_PVM_DP_UninitModuleData.
    TBX_F_PVM_DP_CutProPacketsWith(in_pConn, &TBX_F_PVM_DP_GZJK_PPR_ParserNextProPacket, &m_pPacket,
                                   &m_iPacketCap);
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_GZJK_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                  const unsigned char* in_pPacket,
                                                                  int in_iPacketLen) {
    _TBX_S_PVM_DP_CAMERA_DATA* camera = nullptr;
    // Device and camera are looked up again for every packet, since an earlier packet's handler
    // may have ended either.
    auto* dev = static_cast<Dev*>(TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &camera));
    _TBX_S_GZJK_PROTOCOL_HEAD head;
    if (dev == nullptr || TBX_F_PVM_DP_GZJK_ReadHead(in_pPacket, in_iPacketLen, &head) != 1) {
        return;
    }
    auto* cam = static_cast<Cam*>(camera);
    // Media packets: video pieces and device audio; any other "JK_V" kind is dropped.
    if (head.dwMagic == TBX_D_PVM_DP_GZJK_MAGIC_V) {
        if (head.dwOpcode == TBX_D_PVM_DP_GZJK_V_VIDEO) {
            DoVideoPiece(dev, cam, in_pPacket, in_iPacketLen);
        } else if (head.dwOpcode == TBX_D_PVM_DP_GZJK_V_AUDIO) {
            DoAudioPacket(cam, in_pPacket, in_iPacketLen);
        }
        return;
    }
    // Answers by opcode; each handler checks its own connection type and state, and opcodes not
    // listed are dropped.
    switch (head.dwOpcode) {
    case TBX_D_PVM_DP_GZJK_OP_LOGIN_RESP:
        DoLoginRsp(dev, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_VERIFY_RESP:
        DoVerifyRsp(dev, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_VIDEO_START_RESP:
        DoVideoStartRsp(cam, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_AUDIO_START_RESP:
        DoAudioStartRsp(cam, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_TALK_START_RESP:
        DoTalkStartRsp(dev, cam, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_CAMERA_PARAM_RESP:
        DoCameraParamRsp(dev, cam, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_MODIFY_PWD_RESP:
        DoPwdRsp(dev, in_pConn, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_WIFIAP_LIST_RESP:
        DoApListRsp(dev, cam, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_SET_WIFI_RESP:
        DoWifiSetRsp(dev, cam, in_pPacket, in_iPacketLen);
        return;
    case TBX_D_PVM_DP_GZJK_OP_QUERY_RECFILE_RESP:
        DoRecordPart(dev, cam, in_pPacket, in_iPacketLen);
        return;
    default:
        return;
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Requests sent on it will never be answered.
    for (_TBX_S_PVM_DP_CAMERA_DATA* c : in_pDev->pCameraData) {
        // Every camera slot of the device is walked; empty slots are skipped.
        if (auto* cam = static_cast<Cam*>(c)) {
            AnswerFlowOrder(&cam->tRecOrder, kProfile.iOrderConnLostResult);
            AnswerFlowOrder(&cam->tApOrder, kProfile.iOrderConnLostResult);
            AnswerFlowOrder(&cam->tWifiOrder, kProfile.iOrderConnLostResult);
        }
    }
    TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnOrderConnLost(in_pDev);
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t,
                                                               _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                               _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_iConnType == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD) {
        // As the order connection: the waiting cameras are answered 5, the connected ones told.
        TBX_F_PVM_DP_OnOrderConnLost(in_pDev);
        return;
    }
    // Losing any other connection type needs nothing here.
    if (in_iConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA) {
        return;
    }
    // Live view ran on the order connection: the device keeps the id (it leads nowhere now).
    auto* cam = static_cast<Cam*>(in_pCamera);
    if (cam == nullptr) {
        return;
    }
    // The camera's outstanding device requests went out on the lost connection, so they are
    // answered as lost.
    AnswerFlowOrder(&cam->tRecOrder, kProfile.iOrderConnLostResult);
    AnswerFlowOrder(&cam->tApOrder, kProfile.iOrderConnLostResult);
    AnswerFlowOrder(&cam->tWifiOrder, kProfile.iOrderConnLostResult);
    // A kept order means the live-view start was still unanswered, so it is answered as failed;
    // otherwise the viewer is told the stream is gone.
    if (cam->tOrder.iLen > 0) {
        TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
    } else {
        TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                         kTextMediaConnBroken);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    _TBX_S_PVM_DP_CAMERA_DATA* camera = nullptr;
    // The camera is found only while the connection belongs to its device and, for media, carries
    // its stream.
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &camera);
    auto* cam = static_cast<Cam*>(camera);
    if (cam == nullptr) {
        return;
    }
    // The new path may have its own backlog, so the clear-cache request may go out again.
    cam->iClearCacheAsked = 0;
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA) {
        // The player reopens its decoder; the frame being put together belongs to the old stream.
        TBX_F_PVM_DP_SendStreamResetFrame(cam);
        cam->tAsm.iLen = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Live view

int TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_StartCameraRealplayFlow(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    // Live view runs on the order connection itself; there is no separate media connection.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_StartCameraRealplayFlow dwOrderProTcpConnId fail.");
        return 0;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextRealplayStart);
    // Bound before the request goes out so the camera already matches this connection; it stays
    // set when the send fails.
    in_pCamera->dwStreamConnId = conn->dwProTcpConnId;
    const int stream = in_pCamera->iStreamNo;
    const int ch = in_pCamera->iChNo;
    if (SendGenerated(conn, [&](unsigned char** p, int* n) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_START_VIDEO_REQ(ch, stream, p, n);
        }) != 1) {
        return 0;
    }
    // The connection type switches to media only after the request is sent; packets on it then
    // reach the camera through the media check in TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData.
    conn->iLogicConnType = TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA;
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_WAIT_PLAY_RESP;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    return 1;
}

void TBX_C_PVM_DP_GZJK_Protocol::DoVideoStartRsp(Cam* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                 const unsigned char* in_pPacket, int in_iLen) {
    // Only the first start answer while waiting is taken; later ones are logged and dropped.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA || in_pCamera == nullptr ||
        in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_WAIT_PLAY_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_VIDEO_START_RESPONSE iRealplayFlowState fail.");
        return;
    }
    int result = -1;
    TBX_F_PVM_DP_GZJK_ReadResult16(in_pPacket, in_iLen, &result);
    if (result != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_VIDEO_START_RESPONSE result %d.", result);
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_DP_GZJK_RESULT_PLAY_REFUSED);
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextRealplayOk);
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_REALPLAYING;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, 0);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoVideoPiece(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket,
                                              int in_iLen) {
    if (in_pCamera == nullptr || BodyOf(in_pPacket, in_iLen) <= 0) {
        return;
    }
    int frameType = 0;
    // While live view runs, the assembler drops pieces until it has seen a key frame; before the
    // start answer, pieces are assembled without that wait.
    const bool waitKey = in_pCamera->iRealplayFlowState == TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_REALPLAYING;
    if (TBX_F_PVM_DP_GZJK_AssembleVideo(&in_pCamera->tAsm, in_pPacket, in_iLen, waitKey, &frameType) != 1) {
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_VIDEO;
    head.iVideoCodecId = TBX_F_PVM_DP_GZJK_VideoCodec(in_pDev->iVideoFormat);
    head.iFrameType = frameType;
    TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, in_pCamera->tAsm.pBuf, in_pCamera->tAsm.iLen);
    // Emptied after sending, as TBX_F_PVM_DP_GZJK_AssembleVideo requires, so the next piece starts
    // a new frame.
    in_pCamera->tAsm.iLen = 0;
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_StopCameraRealplayFlow(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera) {
    if (in_pDev == nullptr || in_pDev->dwOrderProTcpConnId == 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_GZJK_StopCameraRealplayFlow in_pDevData->dwOrderProTcpConnId == 0.");
        return;
    }
    auto* cam = static_cast<Cam*>(in_pCamera);
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    // Video stops first, then audio only if it was switched on; on a failed send the method
    // returns with the connection still of media type and the flow state unchanged.
    if (conn == nullptr || SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_VIDEO_REQ) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_StopCameraRealplayFlow TBX_F_PVM_GZJK_SendStopVideo fail.");
        return;
    }
    if (cam->iAudioOn != 0 && SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_AUDIO_REQ) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_StopCameraRealplayFlow TBX_F_PVM_GZJK_SendStopAudio fail.");
        return;
    }
    // Back to order type, so later packets on the connection no longer reach the camera's live
    // view.
    conn->iLogicConnType = TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_ORDER;
    cam->iRealplayFlowState = TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_IDLE;
    cam->iAudioOn = 0;
    cam->llStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    // Stops the flow when the camera is known and marks it idle even if the stop request failed;
    // the order is answered 0 in every case.
    if (_TBX_S_PVM_DP_VENDOR_CAMERA_DATA* cam = CameraOf(cameraConnId, &dev)) {
        TBX_F_PVM_DP_StopCameraRealplayFlow(dev, cam);
        cam->iRealplayFlowState = TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_IDLE;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, "DoOrderData_ORDER_CLOSE_REALPLAY");
}

// ---------------------------------------------------------------------------------------
// Device audio and talk

void TBX_C_PVM_DP_GZJK_Protocol::DoCtrlMediaStream(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CTRL_MEDIA_STREAM";
    Dev* dev = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    if (OrderCamera(in_pMsg, in_iMsgLen, op, &dev, &conn) == nullptr) {
        return;
    }
    _TBX_S_PVM_OB_CTRL_MEDIA_STREAM order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    // Media kind 1 is device audio, switched by a request; other kinds send nothing. The order is
    // answered 0 once the request is out, and the device's start answer arrives later in
    // DoAudioStartRsp.
    if (order.iMediaKind == 1) {
        const int sent = order.iSwitchOn != 0
                             ? SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_START_AUDIO_REQ)
                             : SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_STOP_AUDIO_REQ);
        // Answered 3 when the audio request could not be sent.
        if (sent != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_SendProDataToUp fail.", op);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
            return;
        }
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoAudioStartRsp(Cam* in_pCamera, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                 const unsigned char* in_pPacket, int in_iLen) {
    // Taken only on the media connection while live view runs.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_MEDIA || in_pCamera == nullptr ||
        in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_GZJK_REALPLAY_FLOW_STATE_REALPLAYING) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_AUDIO_START_RESPONSE iRealplayFlowState fail.");
        return;
    }
    int result = -1;
    TBX_F_PVM_DP_GZJK_ReadResult16(in_pPacket, in_iLen, &result);
    if (result != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_AUDIO_START_RESPONSE result %d.", result);
        // The order kept then is the live view's; the audio switch was answered at once.
        if (TBX_F_PVM_DP_OrderCodeOf(in_pCamera->tOrder) == ORDER_CTRL_MEDIA_STREAM) {
            TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_DP_GZJK_RESULT_PLAY_REFUSED);
        }
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextAudioOk);
    // Gain on (x 8 in TBX_F_PVM_DP_GZJK_DecodeAudio) and audio marked on, so stopping live view
    // also sends the audio stop.
    in_pCamera->iAudioGain = 1;
    in_pCamera->iAudioOn = 1;
}

void TBX_C_PVM_DP_GZJK_Protocol::DoAudioPacket(Cam* in_pCamera, const unsigned char* in_pPacket,
                                               int in_iLen) {
    // Each body byte is one A-law code and becomes two PCM bytes: 320 codes give 640 bytes of 8
    // kHz mono 16-bit audio. Device audio is held back while talk runs.
    const int codes = BodyOf(in_pPacket, in_iLen);
    if (in_pCamera == nullptr || codes <= 0 || in_pCamera->iTalkRunning != 0) {
        return;
    }
    std::vector<unsigned char> pcm;
    try {
        // An allocation failure drops the packet instead of letting the exception leave the
        // receive path.
        pcm.resize(2 * static_cast<size_t>(codes));
    } catch (...) {
        return;
    }
    // A decode that did not produce two bytes per code drops the packet.
    if (TBX_F_PVM_DP_GZJK_DecodeAudio(pcm.data(), in_pPacket + TBX_D_PVM_DP_GZJK_HEAD_LEN, codes,
                                      in_pCamera->iAudioGain != 0) != 2 * codes) {
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    head.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    head.iAudioBitsPerSample = 16;
    head.iAudioSampleRate = 8000;
    head.iAudioChannels = 1;
    TBX_F_PVM_DP_SendMediaDataToUp(in_pCamera, &head, pcm.data(), 2 * codes);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoStartTalk(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_START_TALK";
    Dev* dev = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    Cam* cam = OrderCamera(in_pMsg, in_iMsgLen, op, &dev, &conn);
    if (cam == nullptr) {
        return;
    }
    // Only the first start sends the request (codec 0, 16 bits, 8000 Hz); a repeated start while
    // talk runs is answered 0 without sending. The order is answered here, and the device's answer
    // goes to DoTalkStartRsp.
    if (cam->iTalkRunning == 0) {
        if (SendGenerated(conn, [](unsigned char** p, int* n) {
                return TBX_F_PVM_DP_GZJK_PGT_Generate_START_TALK(0, 16, 8000, p, n);
            }) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_SendProDataToUp fail.", op);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
            return;
        }
        // Set before any device answer; from now on DoAudioPacket holds device audio back.
        cam->iTalkRunning = 1;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoTalkStartRsp(Dev* in_pDev, Cam* in_pCamera,
                                                _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                const unsigned char* in_pPacket, int in_iLen) {
    if (in_pConn->iLogicConnType == TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD ||
        in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK || in_pCamera == nullptr) {
        return;
    }
    int result = -1;
    TBX_F_PVM_DP_GZJK_ReadResult16(in_pPacket, in_iLen, &result);
    // Gain is switched on whatever the device answers.
    in_pCamera->iAudioGain = 1;
    // The talk order was answered when its request went out; the order the camera keeps now
    // belongs to another flow, which this answer must not end.
    if (TBX_F_PVM_DP_OrderCodeOf(in_pCamera->tOrder) == ORDER_START_TALK) {
        // Device result 7 maps to 24, 2 to 23, anything else, including -1 for an unreadable
        // answer, to 0.
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, result == 7 ? 24 : (result == 2 ? 23 : 0));
    }
    TBX_F_LOG_SR_ShowInfoF("GZJK talk answer: %d.", result);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoStopTalk(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_STOP_TALK";
    Dev* dev = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    Cam* cam = OrderCamera(in_pMsg, in_iMsgLen, op, &dev, &conn);
    if (cam == nullptr) {
        return;
    }
    // Only the flag is cleared: nothing goes to the device, and device audio flows up again.
    cam->iTalkRunning = 0;
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoTalkData(unsigned char* in_pMsg, int in_iMsgLen) {
    // The PCM follows the camera connection id (4 bytes), a media frame head and one more 4-byte
    // word in the order body.
    constexpr int kDataOffset = TBX_D_PVM_ORDER_BODY_OFFSET + 4 + TBX_D_MON_MEDIA_FRAME_HEAD_SIZE + 4;
    const int n = in_iMsgLen - kDataOffset;
    if (n <= 0) {
        return;
    }
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    // The talk buffer belongs to the device's order connection, so all talk data of the device
    // collects there.
    auto* conn = static_cast<Conn*>(CameraOf(cameraConnId, &dev) != nullptr ? TBX_F_PVM_DP_GetOrderConn(dev)
                                                                            : nullptr);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2,
            "TBX_F_PVM_GZJK_DoOrderData_ORDER_MEDIA_DATA TBX_F_PVM_GZJK_QueryCameraDataByCameraConnId fail.");
        return;
    }
    // Data that would overflow the talk buffer is dropped together with everything still buffered.
    if (n > conn->iTalkRecvDataBufSize - conn->iTalkRecvDataLen) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoOrderData_ORDER_MEDIA_DATA iTalkRecvDataLen is fail.");
        conn->iTalkRecvDataLen = 0;
        return;
    }
    memcpy(conn->pTalkRecvDataBuf + conn->iTalkRecvDataLen, in_pMsg + kDataOffset, static_cast<size_t>(n));
    conn->iTalkRecvDataLen += n;
    int off = 0;
    // Each whole 2048-byte block becomes one 1060-byte packet of 1024 codes. Example: 1000 bytes
    // left over plus 3200 new make 4200; two blocks go out and 104 bytes wait for the next order.
    // A failed send stops the loop and keeps the unsent blocks.
    while (conn->iTalkRecvDataLen - off >= TBX_D_PVM_DP_GZJK_TALK_PCM_LEN) {
        const unsigned char* block = conn->pTalkRecvDataBuf + off;
        if (SendGenerated(
                conn,
                [&](unsigned char** p, int* len) {
                    return TBX_F_PVM_DP_GZJK_PGT_Generate_SendTalkMediaDataToDev(
                        block, TBX_D_PVM_DP_GZJK_TALK_PCM_LEN, p, len);
                },
                false, TBX_D_PVM_NET_DATA_KIND_TALK) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_GZJK_DoOrderData_ORDER_MEDIA_DATA TBX_F_PVM_GZJK_SendTalkData fail.");
            break;
        }
        off += TBX_D_PVM_DP_GZJK_TALK_PCM_LEN;
    }
    if (off > 0) {
        // Moves the unsent remainder to the front of the buffer.
        memmove(conn->pTalkRecvDataBuf, conn->pTalkRecvDataBuf + off,
                static_cast<size_t>(conn->iTalkRecvDataLen - off));
        conn->iTalkRecvDataLen -= off;
    }
}

// ---------------------------------------------------------------------------------------
// PTZ

int TBX_C_PVM_DP_GZJK_Protocol::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_VENDOR_CAMERA_DATA* in_pCamera,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pOrderConn,
                                                            int in_iPtzCmd, uint32_t, uint32_t, uint32_t) {
    auto* cam = static_cast<Cam*>(in_pCamera);
    int code = -1;
    // Directions 21-28 map through kDirectionCode (23 gives 4) and are remembered for the next
    // stop.
    if (in_iPtzCmd >= 21 && in_iPtzCmd <= 28) {
        code = kDirectionCode[in_iPtzCmd - 21];
        cam->iLastPtzCode = code;
    } else if (in_iPtzCmd == 0) {
        // Stop: iLastPtzCode becomes 1, so a second stop in a row sends nothing.
        const int last = cam->iLastPtzCode;
        cam->iLastPtzCode = 1;
        // Not moving: a stop has nothing to stop.
        if (last == 1 || (last >= 11 && last <= 16)) {
            return 1;
        }
        code = 1;
    } else if (in_iPtzCmd >= 11 && in_iPtzCmd <= 16) {
        // Lens steps: odd commands raise the level by one, even ones lower it, within 1-22; a
        // stored level outside that range is first set to its nearest end without a step. Example:
        // zoom level 5 and command 11 give level 6, sent as value 32.
        const int param = LensParamOf(in_iPtzCmd);
        int& level = cam->iLensLevel[LensSlotOf(param)];
        if (level <= 0) {
            level = 1;
        } else if (level > 22) {
            level = 22;
        } else if (in_iPtzCmd % 2 == 1) {
            level = level < 22 ? level + 1 : 22;
        } else {
            level = level > 1 ? level - 1 : 1;
        }
        // Remembered so a following stop sends nothing: lens steps need no stop.
        cam->iLastPtzCode = in_iPtzCmd;
        const int value = TBX_F_PVM_DP_GZJK_ValueOfLevel(level);
        return SendGenerated(in_pOrderConn, [&](unsigned char** p, int* n) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_C2_REQ(param, value, p, n);
        });
    } else {
        // Unknown commands are logged and reported as done without sending.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoOrderData_ORDER_PTZ i_iPtzCmd fail.");
        return 1;
    }
    return SendGenerated(in_pOrderConn, [&](unsigned char** p, int* n) {
        return TBX_F_PVM_DP_GZJK_PGT_Generate_PTZ_REQ(code, 0, p, n);
    });
}

// ---------------------------------------------------------------------------------------
// Record names

void TBX_C_PVM_DP_GZJK_Protocol::DoQueryRecFile(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_QUERY_RECFILE";
    Dev* dev = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    Cam* cam = OrderCamera(in_pMsg, in_iMsgLen, op, &dev, &conn);
    if (cam == nullptr) {
        return;
    }
    // A query still waiting is answered now: its answer could not be told from this one's.
    AnswerFlowOrder(&cam->tRecOrder, 3);
    // Kept so each part of the device's answer can add names to it in DoRecordPart.
    if (TBX_F_PVM_DP_KeepOrder(&cam->tRecOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_MEM_MG_SetDataToBuf fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    if (SendGenerated(conn, [](unsigned char** p, int* n) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_QUERY_RECFILE(0, 0, 0, p, n);
        }) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_SendProDataToUp fail.", op);
        // On a failed send the kept copy is freed before the direct answer, so the order is not
        // answered twice.
        TBX_F_PVM_DP_FreeBuf(&cam->tRecOrder);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::DoRecordPart(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket,
                                              int in_iLen) {
    // The name count sits 32 bytes into the order body; a kept order too short to hold it means no
    // query is waiting, and the part is ignored.
    constexpr int kCountOffset = TBX_D_PVM_ORDER_BODY_OFFSET + 32;
    if (in_pCamera == nullptr || in_pCamera->tRecOrder.iLen < kCountOffset + 4) {
        return;
    }
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK) {
        AnswerFlowOrder(&in_pCamera->tRecOrder, TBX_D_PVM_DP_GZJK_RESULT_NOT_LOGGED_IN);
        return;
    }
    int final = 1;
    int count = 0;
    // A part too short to hold its flag and count ends the list.
    if (TBX_F_PVM_DP_GZJK_ReadRecordPart(in_pPacket, in_iLen, &final, &count) != 1) {
        final = 1;
        count = 0;
    }
    _TBX_S_PVM_DP_BUF& order = in_pCamera->tRecOrder;
    // have is the count already collected, and room caps the total at
    // TBX_D_PVM_DP_GZJK_MAX_REC_NAMES; a corrupt negative count leaves no room. Example: 3 names
    // kept and a part of 5 give 8, unless the cap leaves less room.
    const int have = TBX_F_PVM_MSG_GetS32(order.pData + kCountOffset);
    const int room =
        have >= 0 && have < TBX_D_PVM_DP_GZJK_MAX_REC_NAMES ? TBX_D_PVM_DP_GZJK_MAX_REC_NAMES - have : 0;
    if (count > room) {
        count = room;
    }
    std::vector<unsigned char> msg;
    try {
        // The grown message is the kept order plus one zeroed TBX_D_PVM_REC_FILE_INFO_SIZE row per
        // new name.
        msg.resize(static_cast<size_t>(order.iLen) +
                   static_cast<size_t>(count) * TBX_D_PVM_REC_FILE_INFO_SIZE);
    } catch (...) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_QUERY_RECFILE_RESPONSE malloc fail.");
        return;
    }
    memcpy(msg.data(), order.pData, static_cast<size_t>(order.iLen));
    for (int i = 0; i < count; ++i) {
        char name[TBX_D_PVM_DP_GZJK_REC_NAME_LEN + 1] = {};
        TBX_F_PVM_DP_GZJK_ReadRecordName(in_pPacket, in_iLen, i, name);
        // Only the name's characters are copied; the zeroed row supplies the terminator and the
        // rest of the row.
        memcpy(msg.data() + order.iLen + static_cast<size_t>(i) * TBX_D_PVM_REC_FILE_INFO_SIZE, name,
               strlen(name));
    }
    const int total = static_cast<int>(msg.size());
    TBX_F_PVM_MSG_SetU32(msg.data() + kCountOffset, static_cast<uint32_t>(have + count));
    // The word at message offset 20 takes the new length counted from the order body offset.
    TBX_F_PVM_MSG_SetU32(msg.data() + 20, static_cast<uint32_t>(total - TBX_D_PVM_ORDER_BODY_OFFSET));
    // A part that is not final replaces the kept order with the grown one and waits for the next
    // part; the final part frees it and sends the whole list up as the response with result 0.
    if (final != 1) {
        if (TBX_F_PVM_DP_KeepOrder(&order, msg.data(), total) != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_GZJK_DoProData_QUERY_RECFILE_RESPONSE TBX_F_MEM_MG_SetDataToBuf fail.");
        }
        return;
    }
    TBX_F_PVM_DP_FreeBuf(&order);
    TBX_F_PVM_ORDER_SetResponse(msg.data(), total, 0);
    TBX_F_PVM_DP_SendOrderEventData(msg.data(), total);
}

// ---------------------------------------------------------------------------------------
// Wi-Fi settings

void TBX_C_PVM_DP_GZJK_Protocol::DoGetConfig(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_GET_CONFIG";
    Dev* dev = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    Cam* cam = OrderCamera(in_pMsg, in_iMsgLen, op, &dev, &conn);
    if (cam == nullptr) {
        return;
    }
    constexpr int kHead = TBX_D_PVM_ORDER_BODY_OFFSET + 12;
    const int type = TBX_F_PVM_MSG_GetS32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET + 4);
    // Wi-Fi settings are answered at once from a built record; the device is not asked.
    if (type == TBX_D_PVM_DP_GZJK_CONFIG_TYPE_WIFI) {
        // The device has no Wi-Fi settings to read: an empty record with placeholder addresses.
        unsigned char reply[kHead + TBX_D_PVM_DP_GZJK_WIFI_RECORD_LEN];
        TBX_F_PVM_ORDER_BuildNewResponse(in_pMsg, in_iMsgLen, kHead, 0, sizeof reply, reply, sizeof reply);
        // Data length word before the record, then placeholder texts: a hardware address at record
        // offset 32 and three IPv4 placeholders at 228, 244 and 260.
        TBX_F_PVM_MSG_SetU32(reply + kHead - 4, TBX_D_PVM_DP_GZJK_WIFI_RECORD_LEN);
        tbxbo::PutText(reply + kHead + 32, "00-00-00-00-00-00", 18);
        for (const int at : {228, 244, 260}) {
            tbxbo::PutText(reply + kHead + at, "0.0.0.0", 8);
        }
        TBX_F_PVM_DP_SendOrderEventData(reply, sizeof reply);
        return;
    }
    // Any type other than the two Wi-Fi ones is answered 3.
    if (type != TBX_D_PVM_DP_GZJK_CONFIG_TYPE_WIFI_AP_LIST) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
        return;
    }
    // A list request still waiting is answered 3 before the new one is kept; the device's list
    // reaches DoApListRsp.
    AnswerFlowOrder(&cam->tApOrder, 3);
    if (TBX_F_PVM_DP_KeepOrder(&cam->tApOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // On a failed send the kept copy is freed before the direct answer, so it is not answered
    // twice.
    if (SendGenerated(conn, TBX_F_PVM_DP_GZJK_PGT_Generate_GET_WIFIAP_LIST) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_SendProDataToUp fail.", op);
        TBX_F_PVM_DP_FreeBuf(&cam->tApOrder);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::DoApListRsp(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket,
                                             int in_iLen) {
    constexpr int kHead = TBX_D_PVM_ORDER_BODY_OFFSET + 12;
    // Ignored when no access-point request is kept.
    if (in_pCamera == nullptr || in_pCamera->tApOrder.iLen < kHead) {
        return;
    }
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK) {
        AnswerFlowOrder(&in_pCamera->tApOrder, TBX_D_PVM_DP_GZJK_RESULT_NOT_LOGGED_IN);
        return;
    }
    const int n = TBX_F_PVM_DP_GZJK_ApCount(in_pPacket, in_iLen);
    std::vector<unsigned char> reply;
    try {
        // Reply: the kept order's head, the data length, the count and one row per access point.
        reply.resize(kHead + 4 + static_cast<size_t>(n) * TBX_D_PVM_DP_GZJK_WIFI_AP_ROW_LEN);
    } catch (...) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_DoProData_GET_WIFIAP_LIST_RESPONSE malloc fail.");
        return;
    }
    const int total = static_cast<int>(reply.size());
    TBX_F_PVM_ORDER_BuildNewResponse(in_pCamera->tApOrder.pData, in_pCamera->tApOrder.iLen, kHead, 0, total,
                                     reply.data(), total);
    TBX_F_PVM_MSG_SetU32(reply.data() + kHead - 4,
                         static_cast<uint32_t>(4 + TBX_D_PVM_DP_GZJK_WIFI_AP_ROW_LEN * n));
    TBX_F_PVM_MSG_SetU32(reply.data() + kHead, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        _TBX_S_PVM_DP_GZJK_WIFI_AP ap;
        TBX_F_PVM_DP_GZJK_ReadAp(in_pPacket, in_iLen, i, &ap);
        unsigned char* row =
            reply.data() + kHead + 4 + static_cast<size_t>(i) * TBX_D_PVM_DP_GZJK_WIFI_AP_ROW_LEN;
        // Row layout: SSID at 0, net-type text at 32, security text at 64 (32 bytes each), signal
        // word at 96; codes with no text give empty fields.
        tbxbo::PutText(row, ap.szSsid, 32);
        tbxbo::PutText(row + 32, TBX_F_PVM_DP_GZJK_WifiNetTypeText(ap.iNetType), 32);
        tbxbo::PutText(row + 64, TBX_F_PVM_DP_GZJK_WifiSecurityText(ap.iSecurity), 32);
        TBX_F_PVM_MSG_SetU32(row + 96, static_cast<uint32_t>(ap.iSignal));
    }
    // The kept copy is freed before the reply goes up, so a later loss of the connection does not
    // answer it again.
    TBX_F_PVM_DP_FreeBuf(&in_pCamera->tApOrder);
    TBX_F_PVM_DP_SendOrderEventData(reply.data(), total);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoSetConfig(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_SET_CONFIG";
    Dev* dev = nullptr;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = nullptr;
    Cam* cam = OrderCamera(in_pMsg, in_iMsgLen, op, &dev, &conn);
    if (cam == nullptr) {
        return;
    }
    constexpr int kRecord = TBX_D_PVM_ORDER_BODY_OFFSET + 12;
    const int type = TBX_F_PVM_MSG_GetS32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET + 4);
    if (type != TBX_D_PVM_DP_GZJK_CONFIG_TYPE_WIFI) {
        return; // the device has no other settings; the order is not answered
    }
    // The record must declare exactly TBX_D_PVM_DP_GZJK_WIFI_RECORD_LEN bytes and the message must
    // hold them; otherwise the order is answered 3.
    const int len = TBX_F_PVM_MSG_GetS32(in_pMsg + kRecord - 4);
    if (len != TBX_D_PVM_DP_GZJK_WIFI_RECORD_LEN ||
        in_iMsgLen < kRecord + TBX_D_PVM_DP_GZJK_WIFI_RECORD_LEN) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s iDataLen %d fail.", op, len);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
        return;
    }
    AnswerFlowOrder(&cam->tWifiOrder, 3);
    if (TBX_F_PVM_DP_KeepOrder(&cam->tWifiOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // Record fields read: net-type text at 0, security text at 32, SSID at 68, key at 100, each up
    // to 32 characters.
    const unsigned char* rec = in_pMsg + kRecord;
    char netType[33];
    char security[33];
    char ssid[33];
    char key[33];
    OrderText(rec, 32, netType);
    OrderText(rec + 32, 32, security);
    OrderText(rec + 68, 32, ssid);
    OrderText(rec + 100, 32, key);
    // Sent as secret, and the key copy zeroed afterwards, so the key stays neither in the freed
    // packet nor on the stack.
    const int sent = SendGenerated(
        conn,
        [&](unsigned char** p, int* n) {
            return TBX_F_PVM_DP_GZJK_PGT_Generate_SET_WIFI(
                ssid, key, TBX_F_PVM_DP_GZJK_WifiNetTypeCode(netType),
                TBX_F_PVM_DP_GZJK_WifiSecurityCode(security), p, n);
        },
        true);
    explicit_bzero(key, sizeof key);
    // On failure the kept copy is freed before the direct answer, so it is not answered twice.
    if (sent != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_SendProDataToUp fail.", op);
        TBX_F_PVM_DP_FreeBuf(&cam->tWifiOrder);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 3, op);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::DoWifiSetRsp(Dev* in_pDev, Cam* in_pCamera, const unsigned char* in_pPacket,
                                              int in_iLen) {
    // Ignored unless a Wi-Fi setting order is kept.
    if (in_pCamera == nullptr || in_pCamera->tWifiOrder.iLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        return;
    }
    _TBX_S_PVM_DP_BUF& order = in_pCamera->tWifiOrder;
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK) {
        // Sent up with the result as it came.
        AnswerFlowOrder(&order, TBX_F_PVM_MSG_GetS32(order.pData + 16));
        return;
    }
    // A body shorter than the result word reads as zeros, as every fixed answer does.
    unsigned char word[4] = {};
    // Reads the result word at body offset 0 from what the packet holds, zero-filling the rest.
    const int body = BodyOf(in_pPacket, in_iLen);
    memcpy(word, in_pPacket + TBX_D_PVM_DP_GZJK_HEAD_LEN, static_cast<size_t>(body < 4 ? body : 4));
    AnswerFlowOrder(&order, static_cast<int>(tbxbo::Get32(word)));
}

// ---------------------------------------------------------------------------------------
// Device password

void TBX_C_PVM_DP_GZJK_Protocol::DoModifyDevPwd(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_MODIFY_DEV_PWD";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    _TBX_S_PVM_DP_DEV_DATA* old = nullptr;
    // The ordering camera must exist and have a device to take the parameters from.
    if (CameraOf(cameraConnId, &old) == nullptr || old == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_QueryCameraDataByCameraConnId fail.", op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // Copies of the old device's parameters: deleting the device below frees its fields, and the
    // new device is created from these copies.
    struct Params {
        char sDevId[TBX_D_PVM_DP_DEV_ID_SIZE];
        char sHost[TBX_D_PVM_DP_HOST_SIZE];
        uint16_t usPort;
        char sUserName[TBX_D_PVM_DP_USER_NAME_SIZE];
        char sUserPwd[TBX_D_PVM_DP_USER_PWD_SIZE];
    } p{};
    memcpy(p.sDevId, old->sDevId, sizeof p.sDevId);
    memcpy(p.sHost, old->sHost, sizeof p.sHost);
    p.usPort = old->usPort;
    memcpy(p.sUserName, old->sUserName, sizeof p.sUserName);
    memcpy(p.sUserPwd, old->sUserPwd, sizeof p.sUserPwd);
    // The device starts over: its connection and every record with its parameters go.
    TBX_F_PVM_DP_DeleteLogicConnById(old->dwOrderProTcpConnId);
    old->dwOrderProTcpConnId = 0;
    // Deleted until the lookup finds none, so every record with the same parameters goes, the old
    // one included.
    while (_TBX_S_PVM_DP_DEV_DATA* same =
               TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd)) {
        TBX_F_PVM_DP_DeleteDevData(same);
    }
    auto* dev =
        static_cast<Dev*>(TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd));
    // The copy holds the password, so it is zeroed once the new device has been created from it.
    explicit_bzero(&p, sizeof p);
    if (dev == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, op);
        return;
    }
    // The camera at channel 0, stream 0 carries the order; its kept copy is answered by DoPwdRsp
    // or DoCameraBufData_MODIFY_DEV_PWD.
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_CreateCameraData(dev, 0, 0);
    if (cam == nullptr) {
        TBX_F_PVM_DP_DeleteDevData(dev);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 4, op);
        return;
    }
    // Bound to the ordering camera connection so the answer reaches it.
    cam->dwCameraConnId = cameraConnId;
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_DeleteDevData(dev);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 5, op);
        return;
    }
    cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    // Opens the password connection next; its connect answer goes to
    // TBX_F_PVM_DP_OnCameraConnConnected, and the timer then sends the change.
    if (StartPwdLoginFlow(dev) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_GZJK_%s TBX_F_PVM_GZJK_StartDevLoginFlow fail.", op);
        // Answered here, so the camera's kept copy must not be answered again.
        TBX_F_PVM_DP_FreeBuf(&cam->tOrder);
        TBX_F_PVM_DP_DeleteDevData(dev);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 6, op);
    }
}

void TBX_C_PVM_DP_GZJK_Protocol::DoCameraBufData_MODIFY_DEV_PWD(Dev* in_pDev) {
    // Called by the timer once the password connection's preamble delay has passed. Without a
    // camera holding a whole password order, the password connection is deleted and the device
    // failed; otherwise user, old and new password (32 bytes each after the camera connection id)
    // go out, and on success the device waits for DoPwdRsp.
    Cam* cam = static_cast<Cam*>(TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(in_pDev, 0, 0));
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pDev->dwPwdProTcpConnId);
    constexpr int kTexts = TBX_D_PVM_ORDER_BODY_OFFSET + 4;
    if (cam == nullptr || cam->tOrder.iLen < kTexts + 96 ||
        TBX_F_PVM_DP_OrderCodeOf(cam->tOrder) != ORDER_MODIFY_DEV_PWD) {
        TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwPwdProTcpConnId);
    } else {
        char user[33];
        char oldPwd[33];
        char newPwd[33];
        OrderText(cam->tOrder.pData + kTexts, 32, user);
        OrderText(cam->tOrder.pData + kTexts + 32, 32, oldPwd);
        OrderText(cam->tOrder.pData + kTexts + 64, 32, newPwd);
        const int sent = SendGenerated(
            conn,
            [&](unsigned char** p, int* n) {
                return TBX_F_PVM_DP_GZJK_PGT_Generate_MODIFY_DEV_PWD(user, oldPwd, newPwd, p, n);
            },
            true);
        explicit_bzero(oldPwd, sizeof oldPwd);
        explicit_bzero(newPwd, sizeof newPwd);
        if (sent == 1) {
            return; // the device's answer ends the order
        }
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_GZJK_DoCameraBufData_MODIFY_DEV_PWD TBX_F_PVM_GZJK_SendProDataToUp fail.");
        TBX_F_PVM_DP_SendOrderRespMsg(cam, 3);
    }
    // Reached on a missing order or a failed send; after a failed send the order was answered 3
    // just before.
    TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, TBX_D_PVM_DP_GZJK_RESULT_LOGIN_SEND_FAIL, true);
}

void TBX_C_PVM_DP_GZJK_Protocol::DoPwdRsp(Dev* in_pDev, _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                          const unsigned char* in_pPacket, int in_iLen) {
    // Taken only on the password connection of a device the timer marked logged in, and only while
    // its camera keeps the password order.
    if (in_pConn->iLogicConnType != TBX_D_PVM_DP_GZJK_LOGIN_CONN_TYPE_PWD ||
        in_pDev->iDevLoginState != TBX_D_PVM_DP_GZJK_DEV_LOGIN_STATE_LOGIN_OK) {
        return;
    }
    auto* cam = static_cast<Cam*>(TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(in_pDev, 0, 0));
    if (cam == nullptr || TBX_F_PVM_DP_OrderCodeOf(cam->tOrder) != ORDER_MODIFY_DEV_PWD) {
        return;
    }
    int result = -1;
    // result stays -1 when the answer cannot be read, which maps to a refusal below.
    TBX_F_PVM_DP_GZJK_ReadResult16(in_pPacket, in_iLen, &result);
    TBX_F_LOG_SR_ShowInfoF("GZJK password answer: %d.", result);
    // 1: the old password was wrong; anything else the device refused.
    TBX_F_PVM_DP_SendOrderRespMsg(cam, result == 0   ? 0
                                       : result == 1 ? TBX_D_PVM_DP_GZJK_RESULT_OLD_PWD_WRONG
                                                     : TBX_D_PVM_DP_GZJK_RESULT_PWD_REFUSED);
}
