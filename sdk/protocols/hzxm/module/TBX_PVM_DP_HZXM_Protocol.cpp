/*
 * Drives HZXM devices for the module core by turning client orders into device requests (a JSON
 * body behind a binary head) and device packets into order answers, media frames and state
 * changes. Orders enter DoOrderData, which tries the kRoutes table, then fixed answers for the
 * quality and stream orders, then DoOrderDataMore, and finally the core. Device bytes are cut into
 * packets by the core using GetProPacketTotalLen and FindProPacketHead; DoSingleProPacket parses
 * each one into m_tParserOut, and DoProData switches on its message id. Live view and talk are
 * step-by-step flows: the order is kept in a slot, a connection is opened, a claim and then a
 * start request follow, and the kept order is answered at the end or by a stop, a time-out or a
 * deletion. Every call shares one scratch buffer for requests (m_pWorkBuf) and one for cut frames
 * (m_tFrame).
 */
#include "TBX_PVM_DP_HZXM_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_DP_HZXM_ProDefine.h"
#include "TBX_PVM_DP_HZXM_ProGenerate.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_TimerServer.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 登录HZXM设备成功.
const char kTextLoginOk[] = "\xB5\xC7\xC2\xBCHZXM\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6.";
// 登录HZXM设备失败，原因：用户名密码错误.
const char kTextLoginUserPwd[] =
    "\xB5\xC7\xC2\xBCHZXM\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3"
    "\xBA\xD3\xC3\xBB\xA7\xC3\xFB\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3.";
// 登录HZXM设备失败，原因：密码错误.
const char kTextLoginPwd[] = "\xB5\xC7\xC2\xBCHZXM\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2"
                             "\xA3\xBA\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3.";
// 登录HZXM设备失败，原因：用户被锁定.
const char kTextLoginLocked[] =
    "\xB5\xC7\xC2\xBCHZXM\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD\xD2\xF2\xA3"
    "\xBA\xD3\xC3\xBB\xA7\xB1\xBB\xCB\xF8\xB6\xA8.";
// 登录HZXM设备失败，失败码：%d.
const char kTextLoginFail[] =
    "\xB5\xC7\xC2\xBCHZXM\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC\xA3\xAC\xCA\xA7\xB0\xDC\xC2\xEB\xA3\xBA%d.";
// 连接HZXM命令通道失败，失败码：%d.
const char kTextOrderConnFail[] = "\xC1\xAC\xBD\xD3HZXM\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xCA\xA7\xB0\xDC\xA3"
                                  "\xAC\xCA\xA7\xB0\xDC\xC2\xEB\xA3\xBA%d.";
// 监视认领请求响应：成功.
const char kTextClaimOk[] =
    "\xBC\xE0\xCA\xD3\xC8\xCF\xC1\xEC\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.";
// 监视认领请求响应：失败：%d
const char kTextClaimFail[] =
    "\xBC\xE0\xCA\xD3\xC8\xCF\xC1\xEC\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 实时监视请求响应：成功.
const char kTextMonitorOk[] =
    "\xCA\xB5\xCA\xB1\xBC\xE0\xCA\xD3\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.";
// 实时监视请求响应：失败：%d
const char kTextMonitorFail[] =
    "\xCA\xB5\xCA\xB1\xBC\xE0\xCA\xD3\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 切换通道：通道号和码流号相同.
const char kTextSwitchSame[] = "\xC7\xD0\xBB\xBB\xCD\xA8\xB5\xC0\xA3\xBA\xCD\xA8\xB5\xC0\xBA\xC5\xBA\xCD\xC2"
                               "\xEB\xC1\xF7\xBA\xC5\xCF\xE0\xCD\xAC.";
// 丢失数据1,重新查找I帧.
const char kTextLostData[] = "\xB6\xAA\xCA\xA7\xCA\xFD\xBE\xDD"
                             "1,\xD6\xD8\xD0\xC2\xB2\xE9\xD5\xD2I\xD6\xA1.";
// 云台控制响应.
const char kTextPtzResp[] = "\xD4\xC6\xCC\xA8\xBF\xD8\xD6\xC6\xCF\xEC\xD3\xA6.";
// 接收到网络事件：断开TCP连接（请求）.
const char kTextNetDisconnect[] =
    "\xBD\xD3\xCA\xD5\xB5\xBD\xCD\xF8\xC2\xE7\xCA\xC2\xBC\xFE\xA3\xBA\xB6\xCF\xBF"
    "\xAATCP\xC1\xAC\xBD\xD3\xA3\xA8\xC7\xEB\xC7\xF3\xA3\xA9.";
// 媒体连接断开
const char kTextMediaConnBroken[] = "\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA";
// 消息错误.
const char kTextMsgError[] = "\xCF\xFB\xCF\xA2\xB4\xED\xCE\xF3.";
// 设备正在语音对讲，只支持一个对讲.
const char kTextTalkBusy[] =
    "\xC9\xE8\xB1\xB8\xD5\xFD\xD4\xDA\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xA3\xAC\xD6\xBB\xD6"
    "\xA7\xB3\xD6\xD2\xBB\xB8\xF6\xB6\xD4\xBD\xB2.";
// 对讲认领请求响应：成功.
const char kTextTalkClaimOk[] =
    "\xB6\xD4\xBD\xB2\xC8\xCF\xC1\xEC\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.";
// 对讲认领请求响应：失败：%d
const char kTextTalkClaimFail[] =
    "\xB6\xD4\xBD\xB2\xC8\xCF\xC1\xEC\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";
// 对讲请求响应：成功.
const char kTextTalkOk[] = "\xB6\xD4\xBD\xB2\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xB3\xC9\xB9\xA6.";
// 对讲请求响应：失败：%d
const char kTextTalkFail[] =
    "\xB6\xD4\xBD\xB2\xC7\xEB\xC7\xF3\xCF\xEC\xD3\xA6\xA3\xBA\xCA\xA7\xB0\xDC\xA3\xBA%d";

// Appends bytes to a buffer unless it would then hold more than in_iMax; a buffer that
// would grow beyond that is emptied first (its bytes can never form what is waited for).
// 1 when appended, 0 on an allocation failure; *out_pbDropped tells whether bytes went.
int AppendCapped(_TBX_S_PVM_DP_HZXM_BUF* io_pBuf, const unsigned char* in_pData, int in_iLen,
                 int64_t in_llMax, bool* out_pbDropped) {
    *out_pbDropped = false;
    // The sum is taken in 64 bits so that iLen plus in_iLen cannot overflow int. Example: with
    // iLen 900, in_iLen 200 and a maximum of 1000, the sum is 1100, so the buffer is emptied and
    // only the 200 new bytes go in.
    if (static_cast<int64_t>(io_pBuf->iLen) + in_iLen > in_llMax) {
        io_pBuf->iLen = 0;
        *out_pbDropped = true;
        // If this returns here, the buffer stays empty and nothing is appended, but the result is
        // still 1 and *out_pbDropped is true. Callers can tell this case from a normal append only
        // through that flag.
        if (in_iLen > in_llMax) {
            return 1; // the new bytes alone are too many as well
        }
    }
    // The allocator's own result is returned. Callers treat any value other than 1 as an
    // allocation failure and keep the buffer as it was.
    return TBX_F_MEM_MG_AddDataToBuf(&io_pBuf->pData, &io_pBuf->iSize, &io_pBuf->iLen, in_pData, in_iLen);
}

// The PTZ table: order command -> device command and the values of "Step", "Preset" and
// "Tour" (kP1, kP3: the order's parameters 1 and 3).
constexpr int kP1 = -1000001;
constexpr int kP3 = -1000003;
// Each of step, preset and tour holds either a fixed value or one of the two markers, so one row
// can mix fixed and per-order values.
struct PtzEntry {
    int cmd;
    const char* text;
    int step;
    int preset;
    int tour;
};
// The stop command (0) is not in this table; ORDER_PTZ handles it separately by repeating the last
// command. Example: code 30 with parameter 1 = 2 and parameter 3 = 5 gives "AddTour" with step 4,
// preset 5 and tour 2.
const PtzEntry kPtzTable[] = {
    {8, "SetPreset", 1, kP1, 0},
    {9, "ClearPreset", 1, kP1, 0},
    {11, "ZoomTile", kP1, 65535, 0},
    {12, "ZoomWide", kP1, 65535, 0},
    {13, "FocusFar", kP1, 65535, 0},
    {14, "FocusNear", kP1, 65535, 0},
    {15, "IRISLarge", kP1, 65535, 0},
    {16, "IRISSmall", kP1, 65535, 0},
    {21, "DirectionUp", kP1, 65535, 0},
    {22, "DirectionDown", kP1, 65535, 0},
    {23, "DirectionLeft", kP1, 65535, 0},
    {24, "DirectionRight", kP1, 65535, 0},
    {25, "DirectionLeftUp", kP1, 65535, 0},
    {26, "DirectionRightUp", kP1, 65535, 0},
    {27, "DirectionLeftDown", kP1, 65535, 0},
    {28, "DirectionRightDown", kP1, 65535, 0},
    {29, "AutoPanOn", 0, 0, 0},
    {30, "AddTour", 4, kP3, kP1},
    {33, "DeleteTour", 0, kP3, kP1},
    {37, "StartTour", 0, 0, kP1},
    {38, "StopTour", 0, 0, kP1},
    {39, "GotoPreset", 1, kP1, 0},
    {40, "ClearTour", 1, 0, kP1},
};

// Resolves one table cell: a marker becomes the matching order parameter cast to int, and any
// other value is returned unchanged. Example: PtzValue(kP1, 7, 9) is 7, and PtzValue(65535, 7, 9)
// is 65535.
int PtzValue(int in_iSpec, uint32_t in_dwP1, uint32_t in_dwP3) {
    if (in_iSpec == kP1) {
        return static_cast<int>(in_dwP1);
    }
    if (in_iSpec == kP3) {
        return static_cast<int>(in_dwP3);
    }
    return in_iSpec;
}

// The orders HZXM handles; every other code (ORDER_FORCE_I_FRAME included) gets no answer.
constexpr int32_t kBuiltOrders[] = {
    // The camera connection.
    ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_CAMERA_SWITCH_TRANS_MODE,
    ORDER_CAMERA_QUERY_CONN_MODE,
    // Live view and PTZ.
    ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY, ORDER_PTZ, ORDER_SWITCH_CHANNEL, ORDER_QUERY_CUR_CHSTREAMNO,
    // Stream and picture quality (the quality orders are answered 205).
    ORDER_GET_VIDEO_QUALITY_CAP, ORDER_GET_VIDEO_QUALITY_LEVEL, ORDER_SET_VIDEO_QUALITY_LEVEL,
    ORDER_CTRL_MEDIA_STREAM, ORDER_ONLY_I_FRAME,
    // Talk.
    ORDER_START_TALK, ORDER_STOP_TALK, ORDER_MEDIA_DATA,
    // Record search, playback and download.
    ORDER_QUERY_RECFILE, ORDER_NSP_QUERY_FILE, ORDER_NSP_QUERY_FILE_RANGE, ORDER_START_PLAY_RECFILE,
    ORDER_STOP_PLAY_RECFILE, ORDER_CTRL_PLAY_RECFILE, ORDER_PLAYBACK_BY_TIMESECT, ORDER_REC_DOWNLOAD_START,
    ORDER_REC_DOWNLOAD_STOP,
    // Configuration queue, password, serial port and alarm orders.
    ORDER_GET_CONFIG, ORDER_SET_CONFIG, ORDER_MODIFY_DEV_PWD, ORDER_COM_OPEN, ORDER_COM_CLOSE,
    ORDER_COM_SEND_DATA, ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM};
// This matches the handler for ORDER_MEDIA_DATA, which returns on every path without answering the
// order.
constexpr int32_t kSilentOrders[] = {ORDER_MEDIA_DATA};

// Every constant the core needs to run this module's devices. The two login states have the same
// time limit but different results: a connect that never completes reports LOGIN_TIMEOUT, and a
// login request left unanswered reports REQUEST_TIMEOUT.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    .sProCode = "HZXM",
    .iCameraNumPerDev = TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM,
    .iBacklogFactor = TBX_D_PVM_DP_HZXM_BACKLOG_FACTOR,
    .iHeadLen = TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE,
    .iLoginOkState = TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED,
    // Every connect order has a device record and a login of its own.
    .iDevShare = TBX_D_PVM_DP_DEV_SHARE_NEVER,
    .tConnect = {1, 2, 2, 4, 5, 6},
    .tStateLimit = {{TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING, TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS,
                     TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT, nullptr},
                    {TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP, TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS,
                     TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT, nullptr}},
    // The device's "AliveInterval" is not used; a device that stops answering keep-alives is
    // not dropped for it.
    .iHeartbeatMs = TBX_D_PVM_DP_HZXM_KEEPALIVE_SEND_MS,
    .iKeepAliveLimitMs = 0,
    .iCameraConnectLimitMs = TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_WAIT_MS,
    .iCameraConnectLimitResult = 4,
    .iDeleteCameraOnConnectLimit = 0,
    .iTransLimitMs = 0,
    .iConnFailResult = TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL,
    .iOrderConnLostResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iMediaConnLostResult = 4,
    .sMediaConnLostText = kTextMediaConnBroken,
    .iCameraGoneResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iNotBuiltResult = TBX_D_PVM_ERRORCODE_NOT_SUPPORTED,
    .iBadOrderResult = 0,
    .iSwitchModeNoCameraResult = -1,
    .tBuiltOrders = TBX_F_PVM_DP_OrderList(kBuiltOrders),
    .tNotBuiltOrders = {},
    .tSilentOrders = TBX_F_PVM_DP_OrderList(kSilentOrders)};

} // namespace

// The talk receive buffer is freed as it is. Configuration buffers are wiped over their whole
// allocated size (iSize) rather than only their used length, so old bytes past the current length
// are cleared as well.
_TBX_S_PVM_DP_HZXM_DEV_DATA::~_TBX_S_PVM_DP_HZXM_DEV_DATA() {
    TBX_F_PVM_DP_FreeBuf(&tTalkRecv);
    // Configuration orders and bodies may hold passwords and keys: wiped before they go.
    for (_TBX_S_PVM_DP_HZXM_BUF& b : vCfgQueue) {
        // A queue entry may have no buffer at all; memset is only called on memory that exists.
        if (b.pData != nullptr) {
            memset(b.pData, 0, static_cast<size_t>(b.iSize));
        }
        TBX_F_PVM_DP_FreeBuf(&b);
    }
    if (tCfgRequData.pData != nullptr) {
        memset(tCfgRequData.pData, 0, static_cast<size_t>(tCfgRequData.iSize));
    }
    TBX_F_PVM_DP_FreeBuf(&tCfgRequData);
    // The Wi-Fi settings are held inside the record itself, so they are zeroed in place rather
    // than freed.
    memset(&tCfgWifi, 0, sizeof tCfgWifi);
}

// Frees the camera's kept order slots and its live media buffer. The record owns each download job
// through the pDownload pointers, so each job's stream buffer is freed before the job itself is
// deleted.
_TBX_S_PVM_DP_HZXM_CAMERA_DATA::~_TBX_S_PVM_DP_HZXM_CAMERA_DATA() {
    TBX_F_PVM_DP_FreeBuf(&tRealPlayOrder);
    TBX_F_PVM_DP_FreeBuf(&tTalkOrder);
    TBX_F_PVM_DP_FreeBuf(&tRecQueryOrder);
    TBX_F_PVM_DP_FreeBuf(&tPlayOrder);
    TBX_F_PVM_DP_FreeBuf(&tMedia);
    // The loop variable is a reference to the pointer, so setting it to null clears the array
    // entry and a later pass cannot delete the same job twice.
    for (_TBX_S_PVM_DP_HZXM_DOWNLOAD_WORK_DATA*& job : pDownload) {
        if (job != nullptr) {
            TBX_F_PVM_DP_FreeBuf(&job->tStream);
            delete job;
            job = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Construction and the core's module steps.

TBX_C_PVM_DP_HZXM_Protocol::TBX_C_PVM_DP_HZXM_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_ModuleCoreT(kProfile, in_tClock) {}

// The module is shut down from this class's destructor. While it runs, virtual calls such as
// UninitModuleData still reach this class's overrides, so module data is released by this class's
// code.
TBX_C_PVM_DP_HZXM_Protocol::~TBX_C_PVM_DP_HZXM_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

// Fails when the fault point returns 0 or when the timer server cannot start. The server paces on
// m_tPaceClock, and the handle stays in m_pTimerServer until UninitModuleData stops it.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_InitModuleData() {
    // The || short-circuits, so no timer server is started once the fault point has failed. Both
    // failures write the same log line and return 0.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        (m_pTimerServer = TBX_F_SYS_TIMER_StartTimerServer(1, &m_tPaceClock)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_InitDevProtocolModule TBX_F_SYS_TIMER_StartTimerServer fail.");
        return 0;
    }
    return 1;
}

// Can be called more than once: each pointer is checked or reset, so a second call finds nothing
// left to stop or release.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    if (m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_StopTimerServer(m_pTimerServer);
        m_pTimerServer = nullptr;
    }
    // The parser's output buffer goes back through the parser's own release call rather than the
    // module's FreeBuf, because the parser fills it.
    TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf(m_tParserOut.pData);
    // The record is reset so that the next parse starts from a null pointer and zero sizes instead
    // of a released buffer.
    m_tParserOut = _TBX_S_PVM_DP_HZXM_BUF{};
    TBX_F_PVM_DP_FreeBuf(&m_tFrame);
}

// Scans the table in order and calls the first handler whose code matches, then returns true. It
// returns false when no entry matches, so DoOrderData goes on to its switch.
bool TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_RouteOrder(const OrderRoute* in_pRoutes, size_t in_ulCount,
                                                           int in_iOrderCode, unsigned char* in_pMsg,
                                                           int in_iLen) {
    for (size_t i = 0; i < in_ulCount; ++i) {
        if (in_pRoutes[i].iOrderCode == in_iOrderCode) {
            (this->*in_pRoutes[i].pHandler)(in_pMsg, in_iLen);
            return true;
        }
    }
    return false;
}

// Three levels, in order: the member-function table, fixed answers that need no device, then
// DoOrderDataMore, with the core's own handling as the last resort. An order is handled by exactly
// one of these.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    using P = TBX_C_PVM_DP_HZXM_Protocol;
    // Built once, on the first call. Some codes share a handler: both NSP file queries use one,
    // and GET_CONFIG and SET_CONFIG both go to the configuration handler, which must tell them
    // apart itself.
    static const OrderRoute kRoutes[] = {
        {ORDER_OPEN_REALPLAY, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY},
        {ORDER_CLOSE_REALPLAY, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY},
        {ORDER_PTZ, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ},
        {ORDER_SWITCH_CHANNEL, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL},
        {ORDER_QUERY_CUR_CHSTREAMNO, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO},
        {ORDER_START_TALK, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK},
        {ORDER_STOP_TALK, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK},
        {ORDER_MEDIA_DATA, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA},
        // Record search, playback and download; the configuration queue and device orders.
        {ORDER_QUERY_RECFILE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_RECFILE},
        {ORDER_NSP_QUERY_FILE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_NSP_QUERY_FILE},
        {ORDER_NSP_QUERY_FILE_RANGE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_NSP_QUERY_FILE},
        {ORDER_START_PLAY_RECFILE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_START_PLAY_RECFILE},
        {ORDER_PLAYBACK_BY_TIMESECT, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT},
        {ORDER_CTRL_PLAY_RECFILE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_CTRL_PLAY_RECFILE},
        {ORDER_STOP_PLAY_RECFILE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_PLAY_RECFILE},
        {ORDER_REC_DOWNLOAD_START, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_START},
        {ORDER_REC_DOWNLOAD_STOP, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_REC_DOWNLOAD_STOP},
        {ORDER_GET_CONFIG, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG},
        {ORDER_SET_CONFIG, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_CONFIG},
        {ORDER_MODIFY_DEV_PWD, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_MODIFY_DEV_PWD},
        {ORDER_COM_OPEN, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_OPEN},
        {ORDER_COM_CLOSE, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_CLOSE},
        {ORDER_COM_SEND_DATA, &P::TBX_F_PVM_HZXM_DoOrderData_ORDER_COM_SEND_DATA},
    };
    if (TBX_F_PVM_HZXM_RouteOrder(kRoutes, std::size(kRoutes), in_tHead.iOrderCode, in_pMsg, in_iMsgLen)) {
        return;
    }
    switch (in_tHead.iOrderCode) {
    case ORDER_GET_VIDEO_QUALITY_CAP:
    case ORDER_GET_VIDEO_QUALITY_LEVEL:
    case ORDER_SET_VIDEO_QUALITY_LEVEL:
        // The three quality orders are answered at once with the not-supported-quality result; no
        // request reaches the device.
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_HZXM_RESULT_NOT_SUPPORTED_QUALITY);
        return;
    case ORDER_CTRL_MEDIA_STREAM:
    case ORDER_ONLY_I_FRAME:
        // Stream control and I-frame-only are answered 0 without any device request.
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iMsgLen, 0);
        return;
    default:
        // DoOrderDataMore returns 0 for a code it does not take; only then does the core's base
        // handling run.
        if (TBX_F_PVM_HZXM_DoOrderDataMore(in_tHead, in_pMsg, in_iMsgLen) == 0) {
            TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
        }
        return;
    }
}

// Tells the core whether a connection belongs to a camera. Media connections are matched per
// camera and download connections by the camera's jobs; order connections and unknown types never
// match.
bool TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_CameraOwnsConn(
    const _TBX_S_PVM_DP_DEV_DATA* in_pDev, const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA:
        return in_pCamera->dwStreamConnId == in_pConn->dwProTcpConnId;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK:
        // The talk connection is stored on the device, not on a camera, so for a talk connection
        // this returns true for every camera of that device.
        return AsDev(in_pDev)->dwTalkConnId == in_pConn->dwProTcpConnId;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD:
        return TBX_F_PVM_HZXM_FindDownloadByConn(AsCamera(in_pCamera), in_pConn->dwProTcpConnId) >= 0;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Waiting orders.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen,
                                                                int in_iResult) {
    // All order answers in this module pass through here, so each carries the same tag in the
    // core's logs.
    return TBX_F_PVM_DP_SendOrderAnswer(io_pMsg, in_iLen, in_iResult, "SendOrderRespMsg");
}

// Answers a kept order only if the slot holds one and its code is in_iCode, or in_iCode2 when that
// is not negative. Returns 0 when nothing was answered.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_AnswerSlot(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot, int in_iResult,
                                                          int in_iCode, int in_iCode2) {
    if (io_pSlot == nullptr || io_pSlot->pData == nullptr || io_pSlot->iLen <= 0) {
        return 0;
    }
    const int code = TBX_F_PVM_DP_OrderCodeOf(*io_pSlot);
    // Example: a slot holding ORDER_SWITCH_CHANNEL passes when called with (ORDER_OPEN_REALPLAY,
    // ORDER_SWITCH_CHANNEL) but fails with ORDER_START_TALK alone. On a mismatch the slot is
    // logged and left untouched.
    if (code != in_iCode && (in_iCode2 < 0 || code != in_iCode2)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_AnswerSlot order 0x%X is not 0x%X.",
                               static_cast<unsigned>(code), static_cast<unsigned>(in_iCode));
        return 0;
    }
    return TBX_F_PVM_DP_AnswerKeptOrder(io_pSlot, in_iResult);
}

// ---------------------------------------------------------------------------------------
// Device packets.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendXmProDataToUp(uint32_t in_dwLogicConnId,
                                                                 const unsigned char* in_pDhProDataBuf,
                                                                 int in_iDhProDataLen) {
    // A missing or empty packet is refused before any connection lookup.
    if (in_pDhProDataBuf == nullptr || in_iDhProDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZXM_SendXmProDataToUp in_pDhProDataBuf == NULL || in_iDhProDataLen <= 0.");
        return 0;
    }
    // A connection id that no longer resolves (zero, or already deleted) sends nothing and returns
    // 0, the same as a failed send.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = ConnOf(in_dwLogicConnId);
    return conn != nullptr ? TBX_F_PVM_DP_SendProDataToUp(conn, in_pDhProDataBuf, in_iDhProDataLen) : 0;
}

// A slot with a non-zero length counts as busy: the call fails and the earlier order keeps the
// slot. A slot whose buffer is allocated but empty is reused.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_KeepOrder(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot,
                                                         const unsigned char* in_pMsg, int in_iLen) {
    if (io_pSlot->pData != nullptr && io_pSlot->iLen > 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_KeepOrder slot busy.");
        return 0;
    }
    return TBX_F_MEM_MG_SetDataToBuf(&io_pSlot->pData, &io_pSlot->iSize, &io_pSlot->iLen, in_pMsg, in_iLen);
}

// The connection is checked before the packet is built, so no packet is made for a connection that
// is already gone. The login request passes session id 0; every later request passes the device's
// session id.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendJsonRequ(uint32_t in_dwLogicConnId, int in_iMessageId,
                                                            uint32_t in_dwSessionId, const char* in_sBody) {
    if (in_sBody == nullptr || TBX_F_PVM_HZXM_GetLogicConnData(in_dwLogicConnId) == nullptr) {
        return 0;
    }
    unsigned char* packet = nullptr;
    int len = 0;
    if (TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(in_iMessageId, in_dwSessionId, in_sBody, &packet, &len) !=
        1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_HZXM_SendJsonRequ TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket fail.");
        return 0;
    }
    const int sent = TBX_F_PVM_HZXM_SendXmProDataToUp(in_dwLogicConnId, packet, len);
    // The packet is freed whether or not the send succeeded, and the send result is what the
    // caller receives.
    free(packet);
    return sent;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StopRealPlay(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                             int in_iResult) {
    TBX_F_PVM_DP_DeleteLogicConnById(io_pCamera->dwStreamConnId);
    io_pCamera->dwStreamConnId = 0;
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE;
    io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    io_pCamera->tMedia.iLen = 0;
    io_pCamera->tMediaStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
    io_pCamera->iKeyFrameSeen = 0;
    TBX_F_PVM_DP_DropHeldMedia(io_pCamera);
    // A negative result leaves a kept open or switch order unanswered. Any other result answers
    // it, whichever of the two codes it holds.
    if (in_iResult >= 0) {
        TBX_F_PVM_HZXM_AnswerSlot(&io_pCamera->tRealPlayOrder, in_iResult, ORDER_OPEN_REALPLAY,
                                  ORDER_SWITCH_CHANNEL);
    }
}

// Ends the device's single talk: deletes its connection, returns the talk flow to idle and clears
// the receive buffer. The start order kept by the talking camera is answered when in_iResult is
// not negative.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StopTalk(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                         int in_iResult) {
    TBX_F_PVM_DP_DeleteLogicConnById(io_pDev->dwTalkConnId);
    io_pDev->dwTalkConnId = 0;
    io_pDev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE;
    io_pDev->llTalkStateTime = TBX_F_PVM_DP_Now();
    io_pDev->tTalkRecv.iLen = 0;
    // The position is read before it is reset, so the answer reaches the camera that started the
    // talk. The bounds check and the null check both skip the answer when that camera is gone.
    const int pos = io_pDev->iTalkCameraPos;
    io_pDev->iTalkCameraPos = -1;
    if (in_iResult >= 0 && pos >= 0 && pos < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM &&
        io_pDev->pCameraData[pos] != nullptr) {
        TBX_F_PVM_HZXM_AnswerSlot(&AsCamera(io_pDev->pCameraData[pos])->tTalkOrder, in_iResult,
                                  ORDER_START_TALK);
    }
}

// ---------------------------------------------------------------------------------------
// Connections.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA*, int in_iBusResult) {
    // Every bus result other than DEV_OFFLINE is reported as OPEN_CONN_FAIL; the original value
    // appears only in the log.
    TBX_F_LOG_SR_WriteLogF(2, kTextOrderConnFail, in_iBusResult);
    return in_iBusResult == TBX_D_PVM_ERRORCODE_DEV_OFFLINE ? TBX_D_PVM_ERRORCODE_DEV_OFFLINE
                                                            : TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL;
}

// Sends the login request as soon as the order connection is up. The device moves to
// WAIT_LOGIN_RESP only if the send succeeds. 1 is returned either way, so the core keeps the
// device and its login time-out decides the outcome.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT&) {
    // The core's device record must actually be this module's device type for this downcast to be
    // valid.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = &static_cast<_TBX_S_PVM_DP_HZXM_DEV_DATA&>(*in_pDev);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ(
        dev->sUserName, dev->sUserPwd, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    const bool sent =
        text != nullptr &&
        TBX_F_PVM_HZXM_SendJsonRequ(in_pConn->dwProTcpConnId, TBX_D_PVM_DP_HZXM_C1_LOGIN_REQ, 0, text) == 1;
    // The request held the password's fold: it does not stay in the work buffer.
    memset(m_pWorkBuf, 0, static_cast<size_t>(m_iWorkBufSize));
    if (!sent) {
        // The device stays in state 1; the login time-out ends it.
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ fail.");
        return 1;
    }
    // Only after a successful send does the device wait for LOGIN_RSP, which
    // DoProData_C1_LOGIN_RSP checks for before it accepts a reply.
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    return 1;
}

// Sends a completed connection to the flow that asked for it, chosen by the connection's type;
// order connections are not handled here.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_OnCameraConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA:
        TBX_F_PVM_HZXM_OnMediaConnect(AsDev(in_pDev), AsCamera(in_pCamera), in_tAnswer);
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK:
        TBX_F_PVM_HZXM_OnTalkConnect(AsDev(in_pDev), in_tAnswer);
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD:
        // Download callbacks need a camera; a connect result with no camera is dropped silently.
        if (in_pCamera != nullptr) {
            TBX_F_PVM_HZXM_OnDownloadConnect(AsDev(in_pDev), AsCamera(in_pCamera), in_pConn->dwProTcpConnId,
                                             in_tAnswer);
        }
        return;
    default:
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT iLogicConnType error: %d.",
                               in_pConn->iLogicConnType);
        return;
    }
}

// Logs a disconnect only when the message is a request. The core's handling always runs, even for
// a message that could not be read.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                           int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg) == 1 &&
        msg.tHead.iMsgType == TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextNetDisconnect);
    }
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t in_dwConnId,
                                                               _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                               _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = AsCamera(in_pCamera);
    switch (in_iConnType) {
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA: {
        if (cam == nullptr) {
            return;
        }
        // The id is cleared first, so the stop below passes 0 to DeleteLogicConnById instead of
        // the id of the connection already lost.
        cam->dwStreamConnId = 0;
        // Playback gets its own stop, so the live view's kept order and state are not touched for
        // a playback connection.
        if (cam->iPlayKind == TBX_D_PVM_DP_HZXM_PLAY_KIND_BACKPLAY) {
            // A playback that waits is answered; one that plays tells the client its end.
            const bool waiting = cam->tPlayOrder.pData != nullptr;
            TBX_F_PVM_HZXM_StopPlayback(AsDev(in_pDev), cam, TBX_D_PVM_DP_HZXM_RESULT_MEDIA_CONN_LOST);
            // Example: a playback still waiting for its start has its kept order answered with
            // MEDIA_CONN_LOST and no notice is sent; a playback already running has no kept order,
            // so the client gets a disconnect notice instead.
            if (!waiting) {
                TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                                 kTextMediaConnBroken);
            }
            return;
        }
        // Read before StopRealPlay, which answers the slot; the check then tells whether an order
        // still waited for this view.
        const bool waiting = cam->tRealPlayOrder.pData != nullptr;
        TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_DP_HZXM_RESULT_MEDIA_CONN_LOST);
        if (!waiting) {
            TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                             kTextMediaConnBroken);
        }
        return;
    }
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK:
        // Cleared before StopTalk so that StopTalk's delete does not use the id of the connection
        // already gone. Any kept start order is then answered 3.
        AsDev(in_pDev)->dwTalkConnId = 0;
        TBX_F_PVM_HZXM_StopTalk(AsDev(in_pDev), 3);
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_DOWNLOAD: {
        // A download connection is matched to its job by connection id. An unknown id, or no
        // camera, ends nothing.
        const int slot = cam != nullptr ? TBX_F_PVM_HZXM_FindDownloadByConn(cam, in_dwConnId) : -1;
        if (slot >= 0) {
            TBX_F_PVM_HZXM_StopDownloadJob(cam, slot, true);
        }
        return;
    }
    default:
        return;
    }
}

// A redirect restarts the camera's view for the player. Any connection with a camera clears the
// clear-cache request; only a media connection also resets the stream.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg,
                                                                          int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    // A message that cannot be read is dropped without a log.
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg) == 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = ConnOf(msg.dwLogicConnId);
    if (conn != nullptr) {
        OwnerOf(conn, &cam);
    }
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoNetData_NET_REDIRECT_DATA no camera, id is %u.",
                               msg.dwLogicConnId);
        return;
    }
    // Cleared for talk and download connections too, before the media-only check below.
    cam->iClearCacheAsked = 0;
    if (conn->iLogicConnType != TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA) {
        return;
    }
    // The player reopens its decoder; the stream starts afresh. The connection's own bytes
    // stay as they are.
    TBX_F_PVM_DP_SendStreamResetFrame(cam);
    // Only buffered bytes are dropped here: the parser state in tMediaStream and the key-frame
    // flag keep their values.
    cam->tMedia.iLen = 0;
}

// Takes frames that arrive already cut by the network layer. They skip the I-frame gate in
// SendLiveFrame: video goes up as it is and all other frames are converted as audio.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg,
                                                                             int in_iMsgLen) {
    _TBX_S_PVM_NET_MEDIA_FRAME msg;
    // A frame with no bytes is ignored.
    if (TBX_F_PVM_NET_ReadRecvMediaFrame(in_pMsg, in_iMsgLen, &msg) == 0 || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = ConnOf(msg.dwLogicConnId)) {
        OwnerOf(conn, &cam);
    }
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoNetData_NET_RECV_MEDIA_FRAME no camera, id is %u.",
                               msg.dwLogicConnId);
        return;
    }
    if (msg.tFrameHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        TBX_F_PVM_DP_SendMediaFrame(cam, &msg.tFrameHead, msg.pData, msg.iDataLen);
        return;
    }
    // Anything else is the device's A-law audio; it goes up as PCM and says so.
    TBX_F_PVM_DP_SendG711AsPcm(cam, &msg.tFrameHead, false, msg.pData, msg.iDataLen);
}

// ---------------------------------------------------------------------------------------
// Receive path.

bool TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // The connection type is not checked: a connection counts as clear-cache as soon as a camera
    // owns it.
    return in_pCamera != nullptr; // media, talk and download connections alike
}

// Returns -1 when the head cannot be read or its flag does not match, so the core treats the bytes
// as no packet start. Otherwise it returns the body length plus the head size. Example: a declared
// body of 1000 bytes gives 1000 + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE.
int64_t TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_GetProPacketTotalLen(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char* in_pHead, int in_iHeadLen) {
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
    if (TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(in_pHead, in_iHeadLen, &head) == 0 ||
        head.byHeadFlag != TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG) {
        return -1;
    }
    // A negative body length is no length at all: refused like one too long to wait for.
    if (head.dwDataLen > INT32_MAX) {
        return INT64_MAX;
    }
    // The 64-bit sum cannot overflow, because dwDataLen is at most INT32_MAX at this point.
    return static_cast<int64_t>(head.dwDataLen) + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
}

// Every connection type has its bytes scanned for a packet head.
bool TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return true;
}

// Returns 1 when the parser finds a complete packet and sets the drop count to its offset.
// Examples: a start at 0 drops nothing; a start at 37 drops 37 bytes; no start (negative) returns
// 0 and drops nothing.
int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                               const unsigned char* in_pData, int in_iDataLen,
                                                               int* out_piDropLen) {
    // The bytes before a packet start go once the start is confirmed by the next packet's;
    // until then they are kept.
    const int64_t start = TBX_F_PVM_DP_HZXM_PPR_FindNextFullPacket(in_pData, in_iDataLen);
    *out_piDropLen = start > 0 ? static_cast<int>(start) : 0;
    return start >= 0 ? 1 : 0;
}

// Only declared lengths at or above the packet limit are logged. A refusal from a bad head, which
// declares -1, passes silently.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA*,
                                                                 int64_t in_llDeclaredLen) {
    if (in_llDeclaredLen >= TBX_D_PVM_DP_MAX_PRO_PACKET_LEN) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket iPacketLen >= 1024*1024*2.");
    }
}

// m_tParserOut is grown and reused for every packet, so the parsed record only stays valid until
// the next packet is parsed.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                const unsigned char* in_pPacket,
                                                                int in_iPacketLen) {
    // The packet is parsed into its record; one that fails to parse goes by its own length.
    if (TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(in_pPacket, in_iPacketLen, &m_tParserOut.pData,
                                                 &m_tParserOut.iSize, &m_tParserOut.iLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket fail.");
        return;
    }
    // A record shorter than the protocol head is dropped silently, so DoProData can always read a
    // complete head.
    if (m_tParserOut.iLen >= TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
        TBX_F_PVM_HZXM_DoProData(AsConn(in_pConn), m_tParserOut.pData, m_tParserOut.iLen);
    }
}

// ---------------------------------------------------------------------------------------
// Packets and login.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnMediaConnect(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                               _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                               const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    // Moves a live view forward once its media connection answers. A result that arrives when the
    // camera is not in MEDIA_CONNECTING is ignored.
    const char* step = "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = io_pDev;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = io_pCamera;
    if (cam == nullptr || cam->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING.", step);
        return;
    }
    // Playback kinds handle both outcomes themselves, so a failed playback connect goes there
    // before the live failure path below.
    if (in_tAnswer.tHead.iResult != 0 && cam->iPlayKind != TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE) {
        TBX_F_PVM_HZXM_OnPlaybackMediaConnect(dev, cam, in_tAnswer);
        return;
    }
    if (in_tAnswer.tHead.iResult != 0) {
        // The bus holds nothing for a failed connection; the flow is free for the next open.
        TBX_F_PVM_DP_DropLogicConnById(cam->dwStreamConnId);
        cam->dwStreamConnId = 0;
        TBX_F_PVM_HZXM_StopRealPlay(cam, 4);
        return;
    }
    if (cam->iPlayKind != TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE) {
        TBX_F_PVM_HZXM_OnPlaybackMediaConnect(dev, cam, in_tAnswer);
        return;
    }
    // The claim goes out on the new media connection itself, carrying the device's text session id
    // together with the camera's channel and stream.
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM(
        dev->sSessionId, cam->iChNo, cam->iStreamNo, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(cam->dwStreamConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_CLAIM_REQ,
                                    dev->dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM fail.", step);
        TBX_F_PVM_HZXM_StopRealPlay(cam, 4);
        return;
    }
    // The new state and time stamp are what DoCameraTimer compares against REALPLAY_WAIT_MS while
    // the claim waits for its answer.
    cam->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    // A device may start the stream before it answers the claim: those frames wait for the
    // answer.
    TBX_F_PVM_DP_StartHoldingMedia(cam);
}

// Moves the talk flow forward when its connection answers. A failed connect ends the talk with
// result 4; a successful one sends the talk claim on the talk connection.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnTalkConnect(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                              const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    const char* step = "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = io_pDev;
    if (dev == nullptr || dev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT.",
                               step);
        return;
    }
    // As on the media path: the failed connection is dropped and its id cleared, so StopTalk does
    // not delete it a second time.
    if (in_tAnswer.tHead.iResult != 0) {
        TBX_F_PVM_DP_DropLogicConnById(dev->dwTalkConnId);
        dev->dwTalkConnId = 0;
        TBX_F_PVM_HZXM_StopTalk(dev, 4);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM(
        dev->sSessionId, 128, 8, 8000, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwTalkConnId, TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_REQ, dev->dwSessionId,
                                    text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM fail.", step);
    }
    // The flow moves to WAIT_CLAIM_RESP even when the claim could not be sent. From here,
    // DoCameraTimer ends the wait after TALK_WAIT_MS, but only while a start order is still kept.
    dev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP;
    dev->llTalkStateTime = TBX_F_PVM_DP_Now();
}

// Sends one parsed packet to its handler by message id. Packets from a connection whose device
// cannot be found are dropped before the head is read.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                                          const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = OwnerOf(io_pConn, &cam);
    if (dev == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
    // The result is not checked: DoSingleProPacket only passes records of at least the head size.
    TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(in_pPacket, in_iLen, &head);
    const int id = head.wMessageId;
    switch (id) {
    case TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP:
        TBX_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(io_pConn, dev, in_pPacket, in_iLen);
        return;
    case TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ:
        TBX_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(io_pConn, in_pPacket, in_iLen);
        return;
    case TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP:
        return; // the module never drops a device for missing keep-alive answers
    case TBX_D_PVM_DP_HZXM_C13_PTZ_RSP:
        TBX_F_LOG_SR_ShowInfoF("%s", kTextPtzResp);
        return;
    // Only logged: the live flow has already reached PLAYING when the start request was sent after
    // the claim.
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_RSP: {
        const int ret =
            TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen);
        if (ret == TBX_D_PVM_DP_HZXM_RET_OK) {
            TBX_F_LOG_SR_ShowInfoF("%s", kTextMonitorOk);
        } else {
            TBX_F_LOG_SR_WriteLogF(2, kTextMonitorFail, ret);
        }
        return;
    }
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_DATA:
        // Stream data is used only on a media connection that has a camera; on any other
        // connection it is ignored.
        if (cam != nullptr && io_pConn->iLogicConnType == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA) {
            TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(cam, in_pPacket, in_iLen);
        }
        return;
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_CLAIM_RSP:
        if (cam != nullptr && io_pConn->iLogicConnType == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA) {
            TBX_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(dev, cam, in_pPacket, in_iLen);
        }
        return;
    case TBX_D_PVM_DP_HZXM_C16_TALK_RSP:
        TBX_F_PVM_HZXM_DoProData_C16_TALK_RSP(dev, in_pPacket, in_iLen);
        return;
    case TBX_D_PVM_DP_HZXM_C16_TALK_DATA_RSP:
        // Talk audio is used only on the talk connection; the camera, which may be null, only
        // decides whether the audio goes up.
        if (io_pConn->iLogicConnType == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK) {
            TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA(dev, cam, in_pPacket, in_iLen);
        }
        return;
    case TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_RSP:
        TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP(dev, in_pPacket, in_iLen);
        return;
    // The device's reply to a time-section search is taken and ignored.
    case TBX_D_PVM_DP_HZXM_C17_TIMESECT_FILESEARCH_RSP:
        return;
    // Replies and data of record search, playback and download, and of the configuration,
    // password, serial port and alarm requests.
    case TBX_D_PVM_DP_HZXM_C2_SYSINFO_RSP:
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP:
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP:
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_RSP:
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_RSP:
    case TBX_D_PVM_DP_HZXM_C12_ABILITY_RSP:
    case TBX_D_PVM_DP_HZXM_C15_PLAY_RSP:
    case TBX_D_PVM_DP_HZXM_C15_PLAY_DATA:
    case 1423: // end of played-back data
    case TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_RSP:
    case TBX_D_PVM_DP_HZXM_C15_DOWNLOAD_DATA:
    case TBX_D_PVM_DP_HZXM_C17_FILESEARCH_RSP:
    case TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_RSP:
    case TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_RSP:
    case TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_RSP:
    case TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP:
    case TBX_D_PVM_DP_HZXM_C21_GUARD_RSP:
    case TBX_D_PVM_DP_HZXM_C21_UNGUARD_RSP:
    case TBX_D_PVM_DP_HZXM_C21_ALARM_REQ:
    case TBX_D_PVM_DP_HZXM_C27_RS485_WRITE_RSP:
    case TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_RSP:
        // Record, configuration, password, serial and alarm messages go here together with the
        // message id. cam may be null, for example on the order connection.
        TBX_F_PVM_HZXM_DoProDataMore(io_pConn, dev, cam, id, in_pPacket, in_iLen);
        return;
    default:
        // Unknown message ids are logged and dropped; the connection stays open.
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextMsgError);
        return;
    }
}

// Accepts a login reply only on the order connection while the device waits for it, and only when
// the record is long enough. Other replies are logged and ignored.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
    const unsigned char* in_pPacket, int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoProData_C1_LOGIN_RSP";
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP rsp;
    if (io_pConn->iLogicConnType != TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER ||
        io_pDev->iDevLoginState != TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iDevLoginState error: %d.", step, io_pDev->iDevLoginState);
        return;
    }
    if (!TBX_F_PVM_DP_HZXM_ReadRecord(in_pPacket, in_iLen, &rsp)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s record too short.", step);
        return;
    }
    int result = 0;
    // Device return codes map to results: 106 and 203 give PASSWORD_ERROR, 205 gives
    // USER_NAME_ERROR, and any other failure gives OTHER_REASON with the raw code in the log.
    switch (rsp.iRet) {
    case TBX_D_PVM_DP_HZXM_RET_OK:
        TBX_F_LOG_SR_ShowInfoF("%s", kTextLoginOk);
        break;
    case 106:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginUserPwd);
        result = TBX_D_PVM_ERRORCODE_PASSWORD_ERROR;
        break;
    case 203:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginPwd);
        result = TBX_D_PVM_ERRORCODE_PASSWORD_ERROR;
        break;
    case 205:
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLoginLocked);
        result = TBX_D_PVM_ERRORCODE_USER_NAME_ERROR;
        break;
    default:
        TBX_F_LOG_SR_WriteLogF(2, kTextLoginFail, rsp.iRet);
        result = TBX_D_PVM_ERRORCODE_OTHER_REASON;
        break;
    }
    if (result == 0) {
        _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
        TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(in_pPacket, in_iLen, &head);
        // The numeric session id comes from the reply's head and goes into the head of every later
        // request. The text session id copied below goes into the JSON bodies.
        io_pDev->dwSessionId = head.dwSessionId;
        io_pDev->iChannelNum = rsp.iChannelNum;
        io_pDev->iExtraChannel = rsp.iExtraChannel;
        io_pDev->iAliveInterval = rsp.iAliveInterval;
        // The record's text fields are terminated by hand, since the device may fill them to the
        // end, so that strcmp and CopyText stop inside the field.
        rsp.sDeviceType[sizeof rsp.sDeviceType - 1] = '\0';
        rsp.sSessionID[sizeof rsp.sSessionID - 1] = '\0';
        static const struct {
            const char* text;
            int type;
        } kTypes[] = {{"DVR", TBX_D_PVM_DP_HZXM_DEV_TYPE_DVR},
                      {"DVS", TBX_D_PVM_DP_HZXM_DEV_TYPE_DVS},
                      {"IPC", TBX_D_PVM_DP_HZXM_DEV_TYPE_IPC},
                      {"HVR", TBX_D_PVM_DP_HZXM_DEV_TYPE_HVR}};
        // Only an exact match sets the type: for example "IPC" matches, but "ipc" or "IPC2" stays
        // unknown. The loop has no break, but the four names are all different.
        io_pDev->iDevType = TBX_D_PVM_DP_HZXM_DEV_TYPE_UNKNOWN;
        for (const auto& t : kTypes) {
            if (strcmp(rsp.sDeviceType, t.text) == 0) {
                io_pDev->iDevType = t.type;
            }
        }
        tbxbo::CopyText(io_pDev->sSessionId, sizeof io_pDev->sSessionId, rsp.sSessionID);
        TBX_F_PVM_DP_SetDevLoggedIn(io_pDev);
        return;
    }
    // On a failure the device stays in state 2 until the login time-out deletes it.
    TBX_F_PVM_DP_SetDevLoginFailed(io_pDev, result, false);
}

// Answers a device keep-alive on the connection it came from, sending back the request's text
// session id and the head's session id with RET_OK. A failed reply is only logged.
void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ req;
    if (!TBX_F_PVM_DP_HZXM_ReadRecord(in_pPacket, in_iLen, &req)) {
        return;
    }
    // Terminated so that an unterminated id from the device cannot be read past the end of its
    // field.
    req.sSessionID[sizeof req.sSessionID - 1] = '\0';
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
    TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(in_pPacket, in_iLen, &head);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP(
        req.sSessionID, TBX_D_PVM_DP_HZXM_RET_OK, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pConn->dwProTcpConnId, TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP,
                                    head.dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ send fail.");
    }
}

// ---------------------------------------------------------------------------------------
// Live view.

_TBX_S_PVM_DP_HZXM_CAMERA_DATA*
TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OrderCamera(uint32_t in_dwCameraConnId, unsigned char* in_pMsg,
                                                       int in_iLen, const char* in_sStep,
                                                       _TBX_S_PVM_DP_HZXM_DEV_DATA** out_ppDev) {
    // Resolves the order's camera. On a miss the order is answered 1 here, so callers just return
    // when the result is null.
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = CameraOf(in_dwCameraConnId, out_ppDev);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", in_sStep);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
    }
    return cam;
}

_TBX_S_PVM_DP_HZXM_CAMERA_DATA* TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OrderHeadCamera(
    unsigned char* in_pMsg, int in_iLen, const char* in_sStep, _TBX_S_PVM_DP_HZXM_DEV_DATA** out_ppDev) {
    // Reads the camera connection id from the order head and resolves it as OrderCamera does,
    // including the answer of 1 when there is no camera.
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    return TBX_F_PVM_HZXM_OrderCamera(head.dwCameraConnId, in_pMsg, in_iLen, in_sStep, out_ppDev);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    // Starts a live view and does not answer on success: the claim reply, StopRealPlay or the
    // camera timer answers the kept order later. Failures are answered 3 (busy), 2 (order not
    // kept) or 4 (no connection).
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_OrderHeadCamera(in_pMsg, in_iLen, step);
    if (cam == nullptr) {
        return;
    }
    // The state is checked before anything is kept: a running view and its waiting order
    // stay as they are.
    if (cam->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE || cam->tRealPlayOrder.pData != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s state fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tRealPlayOrder, in_pMsg, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    // The stream number is optional: it is read at byte 28 only when the message holds four bytes
    // past the order head. Only 0 or 1 is taken; for example 5 leaves the previous iStreamNo
    // unchanged.
    if (in_iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 4) {
        const uint32_t stream = TBX_F_PVM_MSG_GetU32(in_pMsg + 28);
        if (stream == 0 || stream == 1) {
            cam->iStreamNo = static_cast<int>(stream);
        }
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_OpenCameraConn fail.", step);
        // The kept order is freed because it is answered here, so the slot is free for the next
        // open.
        TBX_F_PVM_DP_FreeBuf(&cam->tRealPlayOrder);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    // From here OnMediaConnect accepts this connection's result, since the camera is now in
    // MEDIA_CONNECTING.
    cam->dwStreamConnId = conn->dwProTcpConnId;
    cam->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    cam->iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    // A close for an unknown camera sends nothing to the device but is still answered 0.
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam != nullptr) {
        _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
        // Builds the same monitor request that the claim reply sends, with 0 in the argument where
        // that one passes 1, and sends it on the device's order connection.
        char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(
            dev->sSessionId, cam->iChNo, cam->iStreamNo, 0, reinterpret_cast<char*>(m_pWorkBuf),
            m_iWorkBufSize);
        if (text == nullptr ||
            TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ,
                                        dev->dwSessionId, text) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY send stop fail.");
        }
        // The media connection goes now: the next open makes a new one, and nothing else
        // would ever close this one.
        TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    }
    // Answered 0 whether or not the stop request reached the device.
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    // Switches a live view to another channel or stream by stopping the current one and opening a
    // new media connection. The claim reply answers the kept switch order.
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam == nullptr || in_iLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 4) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    // Channel and stream are read as 16-bit values at bytes 28 and 30. The length check above
    // guarantees both are inside the message.
    int ch = TBX_F_PVM_MSG_GetU16(in_pMsg + 28);
    int stream = TBX_F_PVM_MSG_GetU16(in_pMsg + 30);
    // 0xFFFF means "keep the current value". The current value is written back into the message,
    // so the kept order carries the real numbers. Example: on channel 2, stream 0, a request of
    // (0xFFFF, 1) becomes (2, 1).
    if (ch == 0xFFFF) {
        ch = cam->iChNo;
        TBX_F_PVM_MSG_SetU16(in_pMsg + 28, static_cast<uint16_t>(ch));
    }
    if (stream == 0xFFFF) {
        stream = cam->iStreamNo;
        TBX_F_PVM_MSG_SetU16(in_pMsg + 30, static_cast<uint16_t>(stream));
    }
    // A switch to the values already in use is answered 0 without any request to the device.
    if (ch == cam->iChNo && stream == cam->iStreamNo) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextSwitchSame);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    }
    // Without a live order connection the stop request cannot be sent, so the switch is refused
    // with 2 before any state changes.
    if (TBX_F_PVM_HZXM_GetLogicConnData(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no order conn.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    // The stop request still uses the old channel and stream; the new values are only stored after
    // the view has stopped.
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(
        dev->sSessionId, cam->iChNo, cam->iStreamNo, 0, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ,
                                    dev->dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s send stop fail.", step);
    }
    // An open or switch that still waits is given up for this one.
    TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    // The new values are stored before the connection opens, so the claim in OnMediaConnect asks
    // for them.
    cam->iChNo = ch;
    cam->iStreamNo = stream;
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA);
    // On failure the camera keeps the new channel and stream, but its flow stays idle with no
    // connection.
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_OpenCameraConn fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    // The order is kept after the connection opens. If keeping fails, the new connection is
    // deleted and the switch is answered 4.
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tRealPlayOrder, in_pMsg, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_DP_DeleteLogicConnById(conn->dwProTcpConnId);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    cam->dwStreamConnId = conn->dwProTcpConnId;
    cam->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    cam->iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE;
    cam->iKeyFrameSeen = 0;
    // The claim reply answers the order; no end-of-stream frame goes up on a switch.
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg,
                                                                                       int in_iLen) {
    // Writes the camera's current channel and stream into the reply body in place, then answers 0.
    // An unknown camera, or a body too small for the reply fields, is answered 1.
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO body{};
    if (cam != nullptr) {
        body.dwCameraConnId = head.dwCameraConnId;
        body.usChannel = static_cast<uint16_t>(cam->iChNo);
        body.usStreamNo = static_cast<uint16_t>(cam->iStreamNo);
    }
    if (cam == nullptr || TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                                        in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    // A claim reply that arrives in any other state, for example after the view was stopped, is
    // ignored.
    if (io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP) {
        return;
    }
    const int ret =
        TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen);
    // On a refused claim, StopRealPlay answers the kept open or switch order with 4 and deletes
    // the media connection.
    if (ret != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextClaimFail, ret);
        TBX_F_PVM_HZXM_StopRealPlay(io_pCamera, 4);
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextClaimOk);
    // The start request goes on the order connection, not the media connection the claim used.
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(
        io_pDev->sSessionId, io_pCamera->iChNo, io_pCamera->iStreamNo, 1, reinterpret_cast<char*>(m_pWorkBuf),
        m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pDev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ,
                                    io_pDev->dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP send start fail.");
        TBX_F_PVM_HZXM_StopRealPlay(io_pCamera, 4);
        return;
    }
    // PLAYING is set before the held frames are released, because MONITOR_DATA holds every frame
    // that arrives while the flow is in any other state.
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING;
    io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    // The stream bytes of this connection stay: they are this stream's own (the flow started
    // the connection with an empty buffer), the head of a frame the next data finishes.
    io_pCamera->iKeyFrameSeen = 0;
    TBX_F_PVM_HZXM_AnswerSlot(&io_pCamera->tRealPlayOrder, 0, ORDER_OPEN_REALPLAY, ORDER_SWITCH_CHANNEL);
    TBX_F_PVM_DP_ReleaseHeldMedia(io_pCamera);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                               const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                               const unsigned char* in_pData,
                                                               int in_iDataLen) {
    // A local copy is made because SendLiveFrame takes a head it may change, and the held head is
    // const.
    _TBX_S_MON_MEDIA_FRAME_HEAD head = in_tHead;
    TBX_F_PVM_HZXM_SendLiveFrame(AsCamera(in_pCamera), &head, in_pData, in_iDataLen);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendLiveFrame(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                              _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead,
                                                              const unsigned char* in_pData, int in_iLen) {
    if (!io_pCamera->iKeyFrameSeen) {
        if (io_pHead->iMediaType != TBX_D_MON_MEDIA_TYPE_VIDEO ||
            io_pHead->iFrameType != TBX_D_MON_FRAME_TYPE_I) {
            return;
        }
        io_pCamera->iKeyFrameSeen = 1;
    }
    // Audio is the device's G.711 and is sent up converted to PCM. Every other type, video
    // included, is forwarded as it is.
    if (io_pHead->iMediaType == TBX_D_MON_MEDIA_TYPE_AUDIO) {
        if (TBX_F_PVM_DP_SendG711AsPcm(io_pCamera, io_pHead, false, in_pData, in_iLen) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA audio frame dropped.");
        }
        return;
    }
    if (TBX_F_PVM_DP_SendMediaFrame(io_pCamera, io_pHead, in_pData, in_iLen) == 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA TBX_F_PVM_HZXM_SendMediaFrame fail.");
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    // Packets with no body after the head are ignored, and they do not update the receive time.
    const int bodyLen = in_iLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
    if (bodyLen <= 0) {
        return;
    }
    io_pCamera->llMediaRecvTime = TBX_F_PVM_DP_Now();
    bool dropped = false;
    // Stream bytes collect in tMedia across packets, because one frame can span several packets or
    // one packet can hold several frames.
    if (AppendCapped(&io_pCamera->tMedia, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, bodyLen,
                     TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX, &dropped) != 1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    if (dropped) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLostData);
        io_pCamera->iKeyFrameSeen = 0;
    }
    for (;;) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        unsigned int lost = 0;
        // Each call takes one frame from the front of tMedia and lowers its length. A failure with
        // lost == 0 means the rest is an incomplete frame; lost > 0 means bytes were skipped and
        // the loop tries again.
        if (TBX_F_PVM_DP_HZXM_SP_GetFrameData(io_pCamera->tMedia.pData, &io_pCamera->tMedia.iLen, &head,
                                              &m_tFrame.pData, &m_tFrame.iSize, &m_tFrame.iLen, &lost,
                                              &io_pCamera->tMediaStream) != 1) {
            if (lost == 0) {
                return; // more data needed
            }
            TBX_F_LOG_SR_WriteLogF(2, "%s", kTextLostData);
            io_pCamera->iKeyFrameSeen = 0;
            continue;
        }
        const int len = m_tFrame.iLen;
        // Stream-info records are consumed but not forwarded or counted.
        if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_STREAM_INFO) {
            continue;
        }
        if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
            const bool key = head.iFrameType == TBX_D_MON_FRAME_TYPE_I;
            if (key) {
                io_pCamera->iIFrameInfo[0] = head.iVideoCodecId;
                io_pCamera->iIFrameInfo[1] = head.iWidth;
                io_pCamera->iIFrameInfo[2] = head.iHeight;
                io_pCamera->iIFrameInfo[3] = head.iModuleWord;
                io_pCamera->iIFrameRate = head.iFrameRate;
            } else {
                head.iFrameRate = io_pCamera->iIFrameRate;
            }
            TBX_F_PVM_DP_CountVideoFrame(io_pCamera, key, len, head.iFrameRate);
        }
        // Frames cut before PLAYING go to HoldMedia, which holds them while the claim waits;
        // otherwise they are dropped.
        if (io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING) {
            // Before the claim's answer: held for it (while the claim waits), else dropped.
            TBX_F_PVM_DP_HoldMedia(io_pCamera, head, m_tFrame.pData, len);
            continue;
        }
        TBX_F_PVM_HZXM_SendLiveFrame(io_pCamera, &head, m_tFrame.pData, len);
    }
}

// ---------------------------------------------------------------------------------------
// PTZ.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iLen) {
    // Sends one PTZ command. Command 0 stops what is running by sending the last command again.
    // Answers are 1 (no camera), 2 (no order connection), 3 (send failed) and 0 otherwise,
    // including for commands not in the table.
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ body;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        (cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(body.dwCameraConnId)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    if (TBX_F_PVM_HZXM_GetLogicConnData(dev->dwOrderProTcpConnId) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no order conn.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    char command[TBX_D_PVM_DP_HZXM_PTZ_CMD_SIZE];
    int stepValue = 0, preset = 0, tour = 0;
    if (body.iPtzCmd == 0) {
        // Only one stop is sent per command. Example: after "DirectionUp" with step 5, a stop
        // sends "DirectionUp", step 5, preset -1, tour 0, and a second stop is answered 0 without
        // a request.
        if (cam->bIfSendPtzOrder) {
            TBX_F_LOG_SR_WriteLogF(2, "%s bIfSendPtzOrder fail.", step);
            TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
            return;
        }
        // A stop repeats the command that runs; an auto pan is ended by its own command.
        tbxbo::CopyText(command, sizeof command,
                        strcmp(cam->sPtzLastCmd, "AutoPanOn") == 0 ? "AutoPanOff" : cam->sPtzLastCmd);
        stepValue = cam->iPtzLastStep;
        preset = -1;
        tour = 0;
    } else {
        const PtzEntry* entry = nullptr;
        // The scan has no break, but each code appears once in the table, so at most one row
        // matches.
        for (const PtzEntry& e : kPtzTable) {
            if (e.cmd == body.iPtzCmd) {
                entry = &e;
            }
        }
        // An unknown command is answered 0 even though nothing is sent.
        if (entry == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "%s i_iPtzCmd fail.", step);
            TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
            return;
        }
        tbxbo::CopyText(command, sizeof command, entry->text);
        stepValue = PtzValue(entry->step, body.dwParam1, body.dwParam3);
        preset = PtzValue(entry->preset, body.dwParam1, body.dwParam3);
        tour = PtzValue(entry->tour, body.dwParam1, body.dwParam3);
    }
    // Only the channel's low eight bits are sent.
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C13_PTZ_REQ(
        dev->sSessionId, command, cam->iChNo & 0xFF, stepValue, preset, tour, 0,
        reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C13_PTZ_REQ, dev->dwSessionId,
                                    text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s send fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    // The command and step are stored only after a successful send, so a later stop repeats the
    // last command that actually reached the device.
    tbxbo::CopyText(cam->sPtzLastCmd, sizeof cam->sPtzLastCmd, command);
    cam->iPtzLastStep = stepValue;
    // Set to 1 after a stop and back to 0 after any other command; this is what blocks a second
    // stop in a row.
    cam->bIfSendPtzOrder = body.iPtzCmd == 0 ? 1 : 0;
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// ---------------------------------------------------------------------------------------
// Talk.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    // Starts the device's only talk for this camera. Success is not answered here: the claim
    // reply, StopTalk or the camera timer answers the kept order.
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK";
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_OrderHeadCamera(in_pMsg, in_iLen, step);
    if (cam == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    // Busy if the device already has a talk in any state, or this camera still keeps a start
    // order. Both cases are answered 1.
    if (dev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE || cam->tTalkOrder.pData != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s", kTextTalkBusy);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_OpenCameraConn fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    // The talk is recorded on the device with the camera's position, so later replies and answers
    // can find the talking camera.
    dev->dwTalkConnId = conn->dwProTcpConnId;
    dev->iTalkCameraPos = cam->iCameraPos;
    dev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT;
    dev->llTalkStateTime = TBX_F_PVM_DP_Now();
    // Receive buffer, stream state and receive time are reset, so nothing from an earlier talk is
    // carried over.
    dev->tTalkRecv.iLen = 0;
    dev->tTalkStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
    dev->llTalkRecvTime = 0;
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tTalkOrder, in_pMsg, in_iLen) == 0) {
        // The talk goes on without an order to answer.
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(unsigned char* in_pMsg,
                                                                            int in_iLen) {
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        TBX_F_PVM_HZXM_OrderHeadCamera(in_pMsg, in_iLen, "TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK");
    if (cam == nullptr) {
        return;
    }
    // Stops the device's talk even if another camera of the same device started it. StopTalk
    // answers that camera's kept start order as abandoned.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    TBX_F_PVM_HZXM_StopTalk(dev, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    // The stop request is only sent when the order connection is still up; the order is answered 0
    // either way.
    if (TBX_F_PVM_HZXM_GetLogicConnData(dev->dwOrderProTcpConnId) != nullptr) {
        char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(
            dev->sSessionId, "Stop", 128, 8, 8000, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
        if (text == nullptr ||
            TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C16_TALK_REQ,
                                        dev->dwSessionId, text) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK send stop fail.");
        }
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    // Talk audio from the client: never answered.
    if (in_iLen <= TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) {
        return;
    }
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA no camera.");
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    // Audio is sent only once the device has confirmed the start (TALKING) and the talk connection
    // is still up; otherwise it is dropped.
    if (dev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING ||
        TBX_F_PVM_HZXM_GetLogicConnData(dev->dwTalkConnId) == nullptr) {
        return;
    }
    const unsigned char* pcm = in_pMsg + TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE;
    // The body is read as 16-bit PCM samples, and an odd last byte is ignored. Example: 1000 bytes
    // give 500 samples; with a limit of 320 they would go as packets of 320 and 180 samples, each
    // packet 28 + n bytes long.
    int samples = (in_iLen - TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) / 2;
    // Long input goes in several packets, so that no packet's 16-bit length wraps.
    std::vector<unsigned char> packet;
    std::vector<short> chunk;
    while (samples > 0) {
        const int n = std::min(samples, TBX_D_PVM_DP_HZXM_TALK_MAX_FRAME_LEN);
        chunk.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            chunk[static_cast<size_t>(i)] = static_cast<short>(tbxbo::Get16(pcm + 2 * i));
        }
        packet.assign(static_cast<size_t>(28 + n), 0);
        unsigned char* p = packet.data();
        _TBX_S_PVM_DP_HZXM_PRO_HEAD head{};
        head.byHeadFlag = TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG;
        head.dwSessionId = dev->dwSessionId;
        head.wMessageId = TBX_D_PVM_DP_HZXM_C16_TALK_DATA_REQ;
        // The body length is the 8-byte audio head plus n A-law bytes, one byte per sample.
        head.dwDataLen = static_cast<uint32_t>(n + 8);
        TBX_F_PVM_DP_HZXM_PRO_HEAD_Write(&head, p, TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
        // The audio frame head: start code, type, rate code, the A-law length.
        tbxbo::Writer w(p + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, 8);
        w.U16(0);
        w.U8(0x01);
        w.U8(0xFA);
        w.U8(14);
        w.U8(2);
        w.U16(static_cast<uint16_t>(n));
        g711a_encode(p + 28, chunk.data(), n);
        // A failed send stops the rest of this input, and the samples not yet sent are dropped.
        if (TBX_F_PVM_HZXM_SendXmProDataToUp(dev->dwTalkConnId, p, 28 + n) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA send fail.");
            return;
        }
        pcm += 2 * n;
        samples -= n;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const unsigned char* in_pPacket, int in_iLen) {
    // The claim reply is accepted only while the talk waits for it; late or repeated replies are
    // ignored.
    if (io_pDev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP) {
        return;
    }
    const int pos = io_pDev->iTalkCameraPos;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        pos >= 0 && pos < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM ? AsCamera(io_pDev->pCameraData[pos]) : nullptr;
    const int ret =
        TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen);
    // On refusal the talk ends with result 4, which answers the kept start order.
    if (ret != TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_WriteLogF(2, kTextTalkClaimFail, ret);
        TBX_F_PVM_HZXM_StopTalk(io_pDev, 4);
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextTalkClaimOk);
    // After a successful claim, the start request goes out on the device's order connection.
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(
        io_pDev->sSessionId, "Start", 128, 8, 8000, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pDev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C16_TALK_REQ,
                                    io_pDev->dwSessionId, text) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP send start fail.");
        TBX_F_PVM_HZXM_StopTalk(io_pDev, 4);
        return;
    }
    io_pDev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_START_RESP;
    io_pDev->llTalkStateTime = TBX_F_PVM_DP_Now();
    io_pDev->tTalkRecv.iLen = 0;
    // The start order is answered 0 as soon as the start request is sent, before the device
    // confirms it.
    if (cam != nullptr) {
        TBX_F_PVM_HZXM_AnswerSlot(&cam->tTalkOrder, 0, ORDER_START_TALK);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C16_TALK_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                       const unsigned char* in_pPacket,
                                                                       int in_iLen) {
    // The talk reply counts only while the start request waits for it.
    if (io_pDev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_START_RESP) {
        return;
    }
    const int ret =
        TBX_F_PVM_DP_HZXM_RetOf<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(in_pPacket, in_iLen);
    if (ret == TBX_D_PVM_DP_HZXM_RET_OK) {
        TBX_F_LOG_SR_ShowInfoF("%s", kTextTalkOk);
        // TALKING is the only state in which ORDER_MEDIA_DATA sends client audio to the device.
        io_pDev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING;
        io_pDev->llTalkStateTime = TBX_F_PVM_DP_Now();
        return;
    }
    TBX_F_LOG_SR_WriteLogF(2, kTextTalkFail, ret);
    // The start order was answered with the claim; one still kept is answered 7.
    TBX_F_PVM_HZXM_StopTalk(io_pDev, 7);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    // Packets with no body are ignored and do not update the talk receive time.
    const int bodyLen = in_iLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
    if (bodyLen <= 0) {
        return;
    }
    io_pDev->llTalkRecvTime = TBX_F_PVM_DP_Now();
    bool dropped = false;
    if (AppendCapped(&io_pDev->tTalkRecv, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, bodyLen,
                     TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX, &dropped) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    // Frames are cut from tTalkRecv as in MONITOR_DATA, but without the key-frame gate. Lost bytes
    // are skipped without a log.
    for (;;) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        unsigned int lost = 0;
        if (TBX_F_PVM_DP_HZXM_SP_GetFrameData(io_pDev->tTalkRecv.pData, &io_pDev->tTalkRecv.iLen, &head,
                                              &m_tFrame.pData, &m_tFrame.iSize, &m_tFrame.iLen, &lost,
                                              &io_pDev->tTalkStream) != 1) {
            if (lost == 0) {
                return;
            }
            continue;
        }
        // Every frame of the talk connection is the device's A-law audio.
        if (io_pCamera != nullptr) {
            TBX_F_PVM_DP_SendG711AsPcm(io_pCamera, &head, false, m_tFrame.pData, m_tFrame.iLen);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Timers and deletion.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // The keep-alive body is built once and sent on the order connection and on the second
    // connection, for each one that still resolves.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = AsDev(in_pDev);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ(
        dev->sSessionId, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    for (uint32_t id : {dev->dwOrderProTcpConnId, dev->dwSecondProTcpConnId}) {
        if (text != nullptr && ConnOf(id) != nullptr &&
            TBX_F_PVM_HZXM_SendJsonRequ(id, TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ, dev->dwSessionId, text) ==
                0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZXM_DevTimer send keep alive fail.");
        }
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // The core's timer work runs first. The module's checks below then look at state the core's
    // step may have changed.
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = AsCamera(in_pCamera);
    // An open or switch the device leaves unanswered: answered, and the view given up.
    if (cam->tRealPlayOrder.pData != nullptr &&
        (cam->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING ||
         cam->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP) &&
        TBX_F_PVM_DP_Elapsed(cam->llStateTime, TBX_D_PVM_DP_HZXM_REALPLAY_WAIT_MS)) {
        TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    }
    // A talk start the device leaves unanswered: the same.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = AsDev(in_pDev);
    // Only the camera that started the talk checks this, so the device's talk is timed once per
    // timer pass. The time is measured from the last change of the talk state.
    if (cam->tTalkOrder.pData != nullptr && dev->iTalkCameraPos == cam->iCameraPos &&
        (dev->iTalkFlowState == TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT ||
         dev->iTalkFlowState == TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP) &&
        TBX_F_PVM_DP_Elapsed(dev->llTalkStateTime, TBX_D_PVM_DP_HZXM_TALK_WAIT_MS)) {
        TBX_F_PVM_HZXM_StopTalk(dev, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    }
    // Record search, playback (the pacing step) and downloads.
    TBX_F_PVM_HZXM_DoRecordTimer(dev, cam);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Called as the camera goes away: every flow and order it owns is ended, so nothing later
    // refers to the deleted camera.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = AsDev(in_pDev);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = AsCamera(in_pCamera);
    // The camera's orders that still wait are answered: the camera is gone.
    TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    // The device's talk goes with the camera that talks: nothing else would close it.
    if (dev->iTalkCameraPos == cam->iCameraPos) {
        TBX_F_PVM_HZXM_StopTalk(dev, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    }
    // The camera's record search, playback (timer, tick queue) and download jobs.
    if (dev->dwRecQueryCameraConnId == cam->dwCameraConnId) {
        dev->iRecQueryPending = 0;
        dev->dwRecQueryCameraConnId = 0;
    }
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tRecQueryOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    TBX_F_PVM_HZXM_StopPlayback(dev, cam, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    // Marked stopped before the job ends, so stopping it sends no more events for the deleted
    // camera.
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_DOWNLOAD_NUM; ++i) {
        if (cam->pDownload[i] != nullptr) {
            cam->pDownload[i]->bStopped = 1; // the camera is gone: no more events
            TBX_F_PVM_HZXM_StopDownloadJob(cam, i, false);
        }
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Result -1 means the talking camera's kept order is not answered. The device's configuration
    // state is then released.
    TBX_F_PVM_HZXM_StopTalk(AsDev(in_pDev), -1);
    TBX_F_PVM_HZXM_CFG_ReleaseDev(AsDev(in_pDev));
}

// Registers the module under the HZXM vendor id and code. The core creates an instance through the
// factory template.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_HZXM_MODULE_DESC = {
    TBX_D_VENDOR_ID_HZXM, "HZXM", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_HZXM_Protocol>};
