// The SRSP module on the module core: its profile, its records and the steps where SRSP
// departs from the core (connection owners, the login's first step, camera connections and
// their loss, the media frames the bus receives whole, heartbeats, camera flow time-outs).
#include "TBX_PVM_DP_SRSP_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_TimerServer.h"
#include "TBX_TOOLS_Queue.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// SRSP设备心跳超时.
const char kTextHeartbeatTimeout[] = "SRSP\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1.";
// SRSP设备登录连接超时.
const char kTextLoginTimeout[] = "SRSP\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xC1\xAC\xBD\xD3\xB3\xAC\xCA\xB1.";
// SRSP设备连接超时.
const char kTextConnectTimeout[] = "SRSP\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xB3\xAC\xCA\xB1.";
// 摄像机媒体连接断开
const char kTextMediaConnBroken[] =
    "\xC9\xE3\xCF\xF1\xBB\xFA\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA";
// 连接SRSP命令通道失败，原因：网络连接失败.
const char kTextOrderConnFail[] =
    "\xC1\xAC\xBD\xD3SRSP\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD"
    "\xD2\xF2\xA3\xBA\xCD\xF8\xC2\xE7\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC.";
// 连接SRSP命令通道成功.
const char kTextOrderConnOk[] = "\xC1\xAC\xBD\xD3SRSP\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB3\xC9\xB9\xA6.";
// 登录SRSP设备成功.id is %d
const char kTextLoginOk[] = "\xB5\xC7\xC2\xBCSRSP\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6.id is %d";

// The orders SRSP handles; every other code gets no answer.
constexpr int32_t kBuiltOrders[] = {
    // The camera connection.
    ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_CAMERA_SWITCH_TRANS_MODE,
    ORDER_CAMERA_QUERY_CONN_MODE,
    // Live view and PTZ.
    ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY, ORDER_PTZ, ORDER_FORCE_I_FRAME, ORDER_SWITCH_CHANNEL,
    ORDER_QUERY_CUR_CHSTREAMNO,
    // Stream and picture quality.
    ORDER_GET_VIDEO_QUALITY_CAP, ORDER_GET_VIDEO_QUALITY_LEVEL, ORDER_SET_VIDEO_QUALITY_LEVEL,
    ORDER_CTRL_MEDIA_STREAM, ORDER_ONLY_I_FRAME,
    // Record search, playback and download.
    ORDER_QUERY_RECFILE, ORDER_NSP_QUERY_FILE, ORDER_NSP_QUERY_FILE_RANGE, ORDER_START_PLAY_RECFILE,
    ORDER_STOP_PLAY_RECFILE, ORDER_CTRL_PLAY_RECFILE, ORDER_PLAYBACK_BY_TIMESECT, ORDER_REC_DOWNLOAD_START,
    ORDER_REC_DOWNLOAD_STOP,
    // Talk (talk audio going down, ORDER_MEDIA_DATA, is never answered).
    ORDER_START_TALK, ORDER_STOP_TALK, ORDER_MEDIA_DATA,
    // Configuration, users, serial port, upgrade, alarms and the other device orders.
    ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM, ORDER_GET_CONFIG, ORDER_SET_CONFIG, ORDER_GET_DEF_CONFIG,
    ORDER_IEC_IMP_CONFIG, ORDER_IEC_EXP_CONFIG, ORDER_MODIFY_DEV_PWD, ORDER_COM_OPEN, ORDER_COM_CLOSE,
    ORDER_COM_SEND_DATA, ORDER_UNS_ADD_USER, ORDER_UNS_DEL_USER, ORDER_UNS_GET_USER_POP,
    ORDER_UNS_SET_USER_POP, ORDER_CUSTOM, ORDER_RMY_QUERY_ABILITY, ORDER_RMY_REBOOT, ORDER_RMY_STOP,
    ORDER_DUP_QUERY_DEV_VER_INFO, ORDER_DUP_REQU_UPGRADE, ORDER_DUP_QUERY_PROGRESS, ORDER_DUP_QUERY_TRANS_POS,
    ORDER_DUP_UPGRADE_DATA, ORDER_TIMER_SNAPSHOT};
// Holds the single code 0 and is handed to the profile as tNotBuiltOrders.
constexpr int32_t kNotBuiltOrders[] = {0};
// Handed to the profile as tSilentOrders. Both codes also appear in kBuiltOrders, so they still
// reach their SRSP handlers in TBX_F_PVM_DP_DoOrderData.
constexpr int32_t kSilentOrders[] = {ORDER_FORCE_I_FRAME, ORDER_MEDIA_DATA};

// Fixed settings handed to the core at construction. They cover the camera count per device,
// message head size, the login state that counts as logged in, device sharing, the per-state time
// limits, heartbeat and keep-alive periods, camera connect and transaction limits, the result
// codes used on each kind of failure, and the three order lists above.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    .sProCode = "SRSP",
    .iCameraNumPerDev = TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM,
    .iBacklogFactor = TBX_D_PVM_DP_SRSP_BACKLOG_FACTOR,
    .iHeadLen = TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE,
    .iLoginOkState = TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED,
    // A device record per address and account; the same channel and stream again gets a
    // record (and a login) of its own.
    .iDevShare = TBX_D_PVM_DP_DEV_SHARE_NEW_DEV_FOR_SAME_CAMERA,
    .tConnect = {TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR,
                 TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR,
                 TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR},
    // Waiting for the token (state 2) has no limit of its own: the waiting cameras time out
    // and the device goes with its last camera.
    .tStateLimit = {{TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING, TBX_D_PVM_DP_SRSP_LOGIN_TIMEOUT_MS,
                     TBX_D_PVM_ERRORCODE_CONNECT_TIMEOUT, kTextConnectTimeout},
                    {TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP, TBX_D_PVM_DP_SRSP_LOGIN_TIMEOUT_MS,
                     TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT, kTextLoginTimeout}},
    .iHeartbeatMs = TBX_D_PVM_DP_SRSP_HEARTBEAT_SEND_MS,
    .iKeepAliveLimitMs = TBX_D_PVM_DP_SRSP_HEARTBEAT_TIMEOUT_MS,
    .iCameraConnectLimitMs = TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_WAIT_MS,
    .iCameraConnectLimitResult = TBX_D_PVM_ERRORCODE_CONNECT_TIMEOUT,
    .iDeleteCameraOnConnectLimit = 0,
    .iTransLimitMs = TBX_D_PVM_DP_SRSP_TRANS_TIMEOUT_MS,
    .iConnFailResult = TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL, // the bus's own result goes up
    .iOrderConnLostResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iMediaConnLostResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .sMediaConnLostText = kTextMediaConnBroken,
    .iCameraGoneResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iNotBuiltResult = TBX_D_PVM_ERRORCODE_NOT_SUPPORTED,
    .iBadOrderResult = 0,
    .iSwitchModeNoCameraResult = TBX_D_PVM_ERRORCODE_SYSTEM_ERROR,
    .tBuiltOrders = TBX_F_PVM_DP_OrderList(kBuiltOrders),
    .tNotBuiltOrders = TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
    .tSilentOrders = TBX_F_PVM_DP_OrderList(kSilentOrders)};

} // namespace

// Releases what a camera record can still hold when it is destroyed: the kept talk order buffer,
// the playback frame list and the tick queue. The tick queue is freed only when its handle is
// non-null.
_TBX_S_PVM_DP_SRSP_CAMERA_DATA::~_TBX_S_PVM_DP_SRSP_CAMERA_DATA() {
    TBX_F_PVM_DP_FreeBuf(&tTalk.tOrder);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(tBackPlay.hFrameList);
    if (tBackPlay.hTickQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&tBackPlay.hTickQueue);
    }
}

// ---------------------------------------------------------------------------------------
// Construction and the core's module steps.

TBX_C_PVM_DP_SRSP_Protocol::TBX_C_PVM_DP_SRSP_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_ModuleCoreT(kProfile, in_tClock) {
    m_usProVersion[0] = 0x0101;
    m_usProVersion[1] = 0x0102;
    m_usProVersion[2] = 0x0103;
}

// Module teardown runs from the destructor, so destroying the object also runs the module's uninit
// path.
TBX_C_PVM_DP_SRSP_Protocol::~TBX_C_PVM_DP_SRSP_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_InitModuleData() {
    // When TBX_F_PVM_DP_FaultPoint returns 0, the calloc is skipped by short-circuit and the call
    // fails as if allocation had failed. Either way, 0 tells the caller init did not succeed. The
    // scratch buffer is zero-filled at TBX_D_PVM_DP_SRSP_SCRATCH_BUF_SIZE bytes.
    if (TBX_F_PVM_DP_FaultPoint() == 0 || (m_pScratchBuf = static_cast<unsigned char*>(
                                               calloc(TBX_D_PVM_DP_SRSP_SCRATCH_BUF_SIZE, 1))) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_InitDevProtocolModule malloc fail.");
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    // Nulling the pointer after free lets a second uninit pass run without a double free, since
    // free(nullptr) does nothing. The timer server is stopped only if one was set, and its pointer
    // is cleared for the same reason.
    free(m_pScratchBuf);
    m_pScratchBuf = nullptr;
    if (m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_StopTimerServer(m_pTimerServer);
        m_pTimerServer = nullptr;
    }
}

// Routes each order code to its SRSP handler. Codes that share a handler (the three quality
// orders, the two file queries, start play and download start, the two stop orders, and the long
// device group) also pass iOrderCode, so the handler can tell them apart.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_SWITCH_TRANS_MODE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_QUERY_CONN_MODE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_OPEN_REALPLAY:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_OPEN_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CLOSE_REALPLAY:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CLOSE_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_PTZ:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_PTZ(in_pMsg, in_iMsgLen);
        return;
    case ORDER_FORCE_I_FRAME:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_FORCE_I_FRAME(in_pMsg, in_iMsgLen);
        return;
    case ORDER_SWITCH_CHANNEL:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_SWITCH_CHANNEL(in_pMsg, in_iMsgLen);
        return;
    case ORDER_QUERY_CUR_CHSTREAMNO:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(in_pMsg, in_iMsgLen);
        return;
    case ORDER_GET_VIDEO_QUALITY_CAP:
    case ORDER_GET_VIDEO_QUALITY_LEVEL:
    case ORDER_SET_VIDEO_QUALITY_LEVEL:
        TBX_F_PVM_SRSP_DoOrderData_VIDEO_QUALITY(in_tHead.iOrderCode, in_pMsg, in_iMsgLen);
        return;
    case ORDER_CTRL_MEDIA_STREAM:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_MEDIA_STREAM(in_pMsg, in_iMsgLen);
        return;
    case ORDER_ONLY_I_FRAME:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_ONLY_I_FRAME(in_pMsg, in_iMsgLen);
        return;
    case ORDER_QUERY_RECFILE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_QUERY_RECFILE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_NSP_QUERY_FILE:
    case ORDER_NSP_QUERY_FILE_RANGE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_NSP_QUERY_FILE(in_tHead.iOrderCode, in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_PLAY_RECFILE:
    case ORDER_REC_DOWNLOAD_START:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_START_PLAY_RECFILE(in_tHead.iOrderCode, in_pMsg, in_iMsgLen);
        return;
    case ORDER_PLAYBACK_BY_TIMESECT:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_PLAYBACK_BY_TIMESECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CTRL_PLAY_RECFILE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CTRL_PLAY_RECFILE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_PLAY_RECFILE:
    case ORDER_REC_DOWNLOAD_STOP:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_STOP_PLAY_RECFILE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_TALK:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_START_TALK(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_TALK:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_STOP_TALK(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MEDIA_DATA:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_MEDIA_DATA(in_pMsg, in_iMsgLen);
        return;
    case ORDER_START_GET_ALARM:
    case ORDER_STOP_GET_ALARM:
    case ORDER_GET_CONFIG:
    case ORDER_SET_CONFIG:
    case ORDER_GET_DEF_CONFIG:
    case ORDER_IEC_IMP_CONFIG:
    case ORDER_IEC_EXP_CONFIG:
    case ORDER_MODIFY_DEV_PWD:
    case ORDER_COM_OPEN:
    case ORDER_COM_CLOSE:
    case ORDER_COM_SEND_DATA:
    case ORDER_UNS_ADD_USER:
    case ORDER_UNS_DEL_USER:
    case ORDER_UNS_GET_USER_POP:
    case ORDER_UNS_SET_USER_POP:
    case ORDER_CUSTOM:
    case ORDER_RMY_QUERY_ABILITY:
    case ORDER_RMY_REBOOT:
    case ORDER_RMY_STOP:
    case ORDER_DUP_QUERY_DEV_VER_INFO:
    case ORDER_DUP_REQU_UPGRADE:
    case ORDER_DUP_QUERY_PROGRESS:
    case ORDER_DUP_QUERY_TRANS_POS:
    case ORDER_DUP_UPGRADE_DATA:
    case ORDER_TIMER_SNAPSHOT:
        TBX_F_PVM_SRSP_DoOrderData_DEVICE(in_tHead.iOrderCode, in_pMsg, in_iMsgLen);
        return;
    default:
        // Codes outside the SRSP set fall back to the core's own handling. What the core then does
        // depends on the profile's order lists.
        TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
        return;
    }
}

// Copies the vendor fields of a camera-connect body into the device record. The mapping is not in
// name order: Flag1 goes to sCustomCode, Flag3 to sCustomData and Flag2 to sClientText.
// tbxbo::CopyText is bounded by each destination's size.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnCameraConnectBody(
    _TBX_S_PVM_DP_DEV_DATA* in_pDev, _TBX_S_PVM_DP_CAMERA_DATA*,
    const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody) {
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = &static_cast<_TBX_S_PVM_DP_SRSP_DEV_DATA&>(*in_pDev);
    tbxbo::CopyText(dev->sCustomCode, sizeof dev->sCustomCode, in_tBody.sVendorClientFlag1);
    tbxbo::CopyText(dev->sCustomData, sizeof dev->sCustomData, in_tBody.sVendorClientFlag3);
    dev->iCustomNum = in_tBody.iVendorClientNum;
    tbxbo::CopyText(dev->sClientText, sizeof dev->sClientText, in_tBody.sVendorClientFlag2);
    dev->iClientFlag = in_tBody.iClientFlag;
}

// Tells the core whether a connection belongs to a camera. Media and file-download connections
// both use the single dwStreamConnId slot, so a camera holds at most one of them at a time. Talk
// uses its own slot, and any other connection type belongs to no camera.
bool TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_CameraOwnsConn(
    const _TBX_S_PVM_DP_DEV_DATA*, const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA:
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN:
        return in_pCamera->dwStreamConnId == in_pConn->dwProTcpConnId;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK:
        return AsCamera(in_pCamera)->tTalk.dwTalkConnId == in_pConn->dwProTcpConnId;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Named entries on the core.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen,
                                                                int in_iResult) {
    // The fixed label is passed to the core alongside the answer, which keeps the old entry name
    // attached to what the core does with it.
    return TBX_F_PVM_DP_SendOrderAnswer(io_pMsg, in_iLen, in_iResult, "SendOrderRespMsg");
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_AnswerKeptOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder,
                                                               int in_iResult) {
    return TBX_F_PVM_DP_AnswerKeptOrder(io_pOrder, in_iResult);
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_KeepOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder,
                                                         const unsigned char* in_pMsg, int in_iLen) {
    return TBX_F_PVM_DP_KeepOrder(io_pOrder, in_pMsg, in_iLen);
}

_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetLogicConnData(uint32_t in_dwLogicConnId) {
    // Looks up a logical connection by id through ConnOf. Callers must handle a null result when
    // the id is unknown.
    return ConnOf(in_dwLogicConnId);
}

_TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CreateDevData(const char* in_sDevId,
                                                                                      const char* in_sHost,
                                                                                      uint16_t in_usPort,
                                                                                      const char* in_sUser,
                                                                                      const char* in_sPwd) {
    // Device creation is the core's. AsDev only retypes the result to the SRSP device record.
    return AsDev(TBX_F_PVM_DP_CreateDevData(in_sDevId, in_sHost, in_usPort, in_sUser, in_sPwd));
}

_TBX_S_PVM_DP_SRSP_CAMERA_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetCameraDataByConnId(uint32_t in_dwCameraConnId) {
    return CameraOf(in_dwCameraConnId);
}

_TBX_S_PVM_DP_SRSP_TRANS_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CreateTransData(uint32_t in_dwCameraConnId,
                                                           const unsigned char* in_pMsg, int in_iLen) {
    return TBX_F_PVM_DP_CreateTransData(in_dwCameraConnId, in_pMsg, in_iLen);
}

_TBX_S_PVM_DP_SRSP_TRANS_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetTransData(uint32_t in_dwTransId) {
    return TBX_F_PVM_DP_GetTransData(in_dwTransId);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DeleteTransData(uint32_t in_dwTransId) {
    TBX_F_PVM_DP_DeleteTransData(in_dwTransId);
}

// Answers the kept order of a transaction and then deletes the transaction, in that order, because
// the order buffer lives inside the transaction. An unknown id is logged and returns 0 with
// nothing sent.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_AnswerTransData(uint32_t in_dwTransId, int in_iResult) {
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_DP_GetTransData(in_dwTransId);
    if (trans == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_AnswerTransData no trans data, id is %u.", in_dwTransId);
        return 0;
    }
    TBX_F_PVM_DP_AnswerKeptOrder(&trans->tOrder, in_iResult);
    TBX_F_PVM_DP_DeleteTransData(in_dwTransId);
    return 1;
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNetData(uint32_t in_dwLogicConnId,
                                                           const unsigned char* in_pData, int in_iLen,
                                                           int in_iDataKind) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = ConnOf(in_dwLogicConnId);
    // Sends through the connection only if the id still resolves. A vanished connection yields 0,
    // the same value as a failed send.
    return conn != nullptr ? TBX_F_PVM_DP_SendProDataToUp(conn, in_pData, in_iLen, in_iDataKind) : 0;
}

_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OpenCameraConn(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                          int in_iConnType) {
    // File-download connections always carry 0 here. Other types carry the camera's iTransMode cut
    // to one byte; for example, a mode of 1 becomes the byte 1.
    const uint8_t transByte = in_iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN
                                  ? 0
                                  : static_cast<uint8_t>(io_pCamera->iTransMode);
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_OpenCameraConn(io_pCamera, in_iConnType, transByte);
    if (conn == nullptr) {
        return nullptr;
    }
    // The new connection is opened before the old one is removed, so on failure the camera keeps
    // its previous connection. On success the id already in the matching slot (talk or stream) is
    // deleted and replaced, so a camera never holds two connections of one kind.
    uint32_t& owned = in_iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK ? io_pCamera->tTalk.dwTalkConnId
                                                                             : io_pCamera->dwStreamConnId;
    TBX_F_PVM_DP_DeleteLogicConnById(owned);
    owned = conn->dwProTcpConnId;
    return conn;
}

// ---------------------------------------------------------------------------------------
// Flows.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_FinishDevLogin(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                              int in_iResult) {
    // Any nonzero result fails the device login through the core; the true flag is passed along
    // with it. Zero logs the login id and marks the device logged in.
    if (in_iResult != 0) {
        TBX_F_PVM_DP_SetDevLoginFailed(io_pDev, in_iResult, true);
        return 0;
    }
    TBX_F_LOG_SR_ShowInfoF(kTextLoginOk, io_pDev->iLoginId);
    TBX_F_PVM_DP_SetDevLoggedIn(io_pDev);
    return 1;
}

// The stream connection is torn down only in realplay mode, because the same dwStreamConnId slot
// also serves playback and download. The realplay flow state, its timestamp and the held media are
// reset in every case.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StopRealPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    if (io_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        TBX_F_PVM_DP_DeleteLogicConnById(io_pCamera->dwStreamConnId);
        io_pCamera->dwStreamConnId = 0;
        io_pCamera->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE;
    }
    io_pCamera->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_IDLE;
    io_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_DP_DropHeldMedia(io_pCamera);
}

// The stream connection is removed only in playback or download mode, mirroring
// TBX_F_PVM_SRSP_StopRealPlay.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StopBackPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    if (io_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY ||
        io_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_DOWNLOAD) {
        TBX_F_PVM_DP_DeleteLogicConnById(io_pCamera->dwStreamConnId);
        io_pCamera->dwStreamConnId = 0;
        io_pCamera->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE;
    }
    // The pace timer is killed and the frame list released before tBackPlay is overwritten with
    // defaults; otherwise the reset would lose their handles. A list transaction id of 0 means
    // there is nothing to delete.
    TBX_F_PVM_SRSP_KillPaceTimer(io_pCamera);
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(io_pCamera->tBackPlay.hFrameList);
    if (io_pCamera->tBackPlay.dwListTransId != 0) {
        TBX_F_PVM_DP_DeleteTransData(io_pCamera->tBackPlay.dwListTransId);
    }
    io_pCamera->tBackPlay = _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA{};
    // The flow timestamp is stamped after the reset so the idle state carries its start time.
    io_pCamera->tBackPlay.llFlowStateTime = TBX_F_PVM_DP_Now();
}

// Does not answer the kept talk order: TBX_F_PVM_DP_FreeBuf discards it. Callers that owe an
// answer must send it before calling this.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StopTalk(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    TBX_F_PVM_DP_DeleteLogicConnById(io_pCamera->tTalk.dwTalkConnId);
    TBX_F_PVM_DP_FreeBuf(&io_pCamera->tTalk.tOrder);
    io_pCamera->tTalk = _TBX_S_PVM_DP_SRSP_TALK_DATA{};
    io_pCamera->tTalk.llFlowStateTime = TBX_F_PVM_DP_Now();
}

// Ends realplay when that is the camera's mode, and otherwise runs the playback/download teardown,
// which acts on the connection only in those modes. The talk order is answered before
// TBX_F_PVM_SRSP_StopTalk, because StopTalk frees its buffer.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA*,
                                                             _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = AsCamera(in_pCamera);
    if (cam->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        TBX_F_PVM_SRSP_StopRealPlay(cam);
    } else {
        TBX_F_PVM_SRSP_StopBackPlay(cam);
    }
    // The talk connection goes too: nothing else would ever close it.
    TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    TBX_F_PVM_SRSP_StopTalk(cam);
}

// ---------------------------------------------------------------------------------------
// Connection orders: the core's, under their names.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(
    unsigned char* in_pMsg, int in_iLen) {
    TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(in_pMsg, in_iLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(
    unsigned char* in_pMsg, int in_iLen) {
    TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(in_pMsg, in_iLen);
}

// ---------------------------------------------------------------------------------------
// Net messages.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA*, int in_iBusResult) {
    // Logs the command-channel failure and hands the bus's result back unchanged as the result of
    // the failed login.
    TBX_F_LOG_SR_WriteLogF(2, "%s", kTextOrderConnFail);
    return in_iBusResult;
}

// First SRSP step after the command connection is up. It records the address and port actually
// reached, then sends the token request. The state moves to WAIT_TOKEN_RESP only after that send
// succeeds.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                            const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = &static_cast<_TBX_S_PVM_DP_SRSP_DEV_DATA&>(*in_pDev);
    TBX_F_LOG_SR_ShowInfoF("%s", kTextOrderConnOk);
    tbxbo::CopyText(dev->sReachedAddr, sizeof dev->sReachedAddr, in_tAnswer.sReachedAddr);
    dev->usReachedPort = in_tAnswer.usReachedPort;
    if (TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(dev) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT "
                                  "TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN fail.");
        TBX_F_PVM_SRSP_FinishDevLogin(dev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        // On a send failure the device login is failed with a system error. 1 is still returned
        // because the device has already been answered through TBX_F_PVM_SRSP_FinishDevLogin.
        return 1; // answered and gone
    }
    TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP);
    return 1;
}

// Continues a camera flow once its connection attempt ends. Each connection type checks that its
// flow is still in the CONNECTING state; a late answer for a flow that has moved on is logged and
// ignored.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnCameraConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA*,
    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    const char* step = "TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = AsCamera(in_pCamera);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera of the connection.", step);
        return;
    }
    // A zero result in the bus answer means the connection opened.
    const bool ok = in_tAnswer.tHead.iResult == 0;
    const int64_t now = TBX_F_PVM_DP_Now();
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA:
        if (cam->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING) {
            TBX_F_LOG_SR_WriteLogF(2, "%s iRealPlayFlowState error: %d.", step, cam->iRealPlayFlowState);
            return;
        }
        if (!ok) {
            // The failed connection is dropped by id before the realplay teardown. The kept order
            // is then answered with OPEN_CONN_FAIL; StopRealPlay leaves tOrder alone, so it is
            // still there to answer.
            TBX_F_PVM_DP_DropLogicConnById(cam->dwStreamConnId);
            TBX_F_PVM_SRSP_StopRealPlay(cam);
            TBX_F_PVM_DP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        // With the media connection up, the realplay open request is sent. The flow then waits for
        // its reply, timed from now.
        if (TBX_F_PVM_SRSP_PRO_SendRealPlayOpen(cam) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_PRO_SendRealPlayOpen fail.", step);
            TBX_F_PVM_SRSP_StopRealPlay(cam);
            TBX_F_PVM_DP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        cam->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP;
        cam->llStateTime = now;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN:
        if (cam->tBackPlay.iFlowState != TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING) {
            TBX_F_LOG_SR_WriteLogF(2, "%s backplay iFlowState error: %d.", step, cam->tBackPlay.iFlowState);
            return;
        }
        if (!ok) {
            // Same order as the media case: drop the connection, end the playback flow, then
            // answer the kept order, which TBX_F_PVM_SRSP_StopBackPlay does not touch.
            TBX_F_PVM_DP_DropLogicConnById(cam->dwStreamConnId);
            TBX_F_PVM_SRSP_StopBackPlay(cam);
            TBX_F_PVM_DP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        if (TBX_F_PVM_SRSP_PRO_SendDownloadOpen(cam) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_PRO_SendDownloadOpen fail.", step);
            TBX_F_PVM_SRSP_StopBackPlay(cam);
            TBX_F_PVM_DP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        cam->tBackPlay.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP;
        cam->tBackPlay.llFlowStateTime = now;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK:
        if (cam->tTalk.iFlowState != TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING) {
            TBX_F_LOG_SR_WriteLogF(2, "%s talk iFlowState error: %d.", step, cam->tTalk.iFlowState);
            return;
        }
        // In the talk case the answer is sent before TBX_F_PVM_SRSP_StopTalk, because StopTalk
        // frees tTalk.tOrder.
        if (!ok) {
            TBX_F_PVM_DP_DropLogicConnById(cam->tTalk.dwTalkConnId);
            TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            TBX_F_PVM_SRSP_StopTalk(cam);
            return;
        }
        if (TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START(cam) == 0) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START fail.", step);
            // A failed talk-start send is answered as NO_CONNECTION, whereas the media and
            // download send failures above answer SYSTEM_ERROR.
            TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            TBX_F_PVM_SRSP_StopTalk(cam);
            return;
        }
        cam->tTalk.iFlowState = TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_WAIT_START_RSP;
        cam->tTalk.llFlowStateTime = now;
        return;
    default:
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT iConnType error: %d.",
                               in_pConn->iLogicConnType);
        return;
    }
}

// Runs when a camera's stream or talk connection is lost. The slot id is cleared first, so the
// following stop call passes 0 instead of the lost connection's id to
// TBX_F_PVM_DP_DeleteLogicConnById.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnCameraConnLost(int in_iConnType, uint32_t,
                                                               _TBX_S_PVM_DP_DEV_DATA*,
                                                               _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = AsCamera(in_pCamera);
    if (cam == nullptr) {
        return;
    }
    // The flow of the connection ends; its pending order is answered, or else the camera
    // hears that its connection broke.
    _TBX_S_PVM_DP_SRSP_BUF order{};
    switch (in_iConnType) {
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA:
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN:
        cam->dwStreamConnId = 0;
        // The pending order is moved out of the camera record before the stop call. This keeps
        // TBX_F_PVM_SRSP_StopTalk from freeing the talk order before it is answered below.
        order = cam->tOrder;
        cam->tOrder = _TBX_S_PVM_DP_SRSP_BUF{};
        if (in_iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA) {
            TBX_F_PVM_SRSP_StopRealPlay(cam);
        } else {
            TBX_F_PVM_SRSP_StopBackPlay(cam);
        }
        break;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK:
        cam->tTalk.dwTalkConnId = 0;
        order = cam->tTalk.tOrder;
        cam->tTalk.tOrder = _TBX_S_PVM_DP_SRSP_BUF{};
        TBX_F_PVM_SRSP_StopTalk(cam);
        break;
    default:
        return;
    }
    // A kept order means a request was waiting: it gets NO_CONNECTION. With no order, the camera
    // hears of the broken media connection through a disconnect notice instead.
    if (order.pData != nullptr) {
        TBX_F_PVM_DP_AnswerKeptOrder(&order, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    } else {
        TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                         kTextMediaConnBroken);
    }
}

// The core's media-frame entry simply forwards to the SRSP handler.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg,
                                                                             int in_iMsgLen) {
    TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME(in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg,
                                                                               int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME";
    _TBX_S_PVM_NET_MEDIA_FRAME msg;
    // Frames the bus reader rejects, and frames with no payload, are dropped without a log.
    if (TBX_F_PVM_NET_ReadRecvMediaFrame(in_pMsg, in_iLen, &msg) == 0 || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    // The camera is found through the owner of the frame's logical connection. Frames for an
    // unknown connection, or one with no camera, are logged and dropped.
    if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = ConnOf(msg.dwLogicConnId)) {
        OwnerOf(conn, &cam);
    }
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s no camera, id is %u.", step, msg.dwLogicConnId);
        return;
    }
    // The head is copied so the send calls get a local, modifiable copy rather than the received
    // message's head.
    _TBX_S_MON_MEDIA_FRAME_HEAD head = msg.tFrameHead;
    if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        TBX_F_PVM_DP_SendMediaFrame(cam, &head, msg.pData, msg.iDataLen);
        return;
    }
    if (head.iMediaType != TBX_D_MON_MEDIA_TYPE_AUDIO) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iMediaType error, iMediaType: %d.", step, head.iMediaType);
        return;
    }
    // Audio is routed by codec id. Code 20 passes through unchanged; G711A and code 22 are
    // converted to PCM, with the flag set for 22; code 23 goes on to the IMA ADPCM decode below.
    // Any other code is logged and dropped.
    const int codec = head.iAudioCodecId;
    switch (codec) {
    case 20:
        TBX_F_PVM_DP_SendMediaFrame(cam, &head, msg.pData, msg.iDataLen);
        return;
    case TBX_D_MON_CODEC_ID_G711A:
    case 22: // mu-law
        TBX_F_PVM_DP_SendG711AsPcm(cam, &head, codec == 22, msg.pData, msg.iDataLen);
        return;
    case 23:
        break;
    default:
        TBX_F_LOG_SR_WriteLogF(2, "%s i_uiCodec error, i_uiCodec: %d.", step, codec);
        return;
    }
    // A length that is not a multiple of 256 is only logged. The frame is still decoded, and the
    // trailing partial block is ignored by the decoder below.
    if (msg.iDataLen % 256 != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iMediaDataLen error, iMediaDataLen: %d.", step, msg.iDataLen);
    }
    TBX_F_PVM_SRSP_SendImaAdpcmAsPcm(cam, &head, msg.pData, msg.iDataLen);
}

// Decodes whole 256-byte IMA ADPCM blocks into 505 mono samples each, in a buffer the core hands
// out, and sends the PCM up. For example, 1024 bytes give 4 blocks and 2020 samples, while 600
// bytes give 2 blocks and 1010 samples, with 88 bytes ignored.
int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendImaAdpcmAsPcm(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
    const unsigned char* in_pData, int in_iLen) {
    // 256-byte blocks of 505 samples; the whole blocks are decoded.
    const int blocks = in_iLen / 256;
    // Fewer than 256 bytes give 0 blocks and nothing is sent. The upper bound keeps blocks * 505
    // from overflowing int.
    if (blocks <= 0 || blocks > INT32_MAX / 505) {
        return 0;
    }
    // A null buffer from the core ends the call with 0 before any decode runs.
    short* pcm = TBX_F_PVM_DP_GetPcmBuf(blocks * 505);
    if (pcm == nullptr) {
        return 0;
    }
    for (int b = 0; b < blocks; ++b) {
        // Each block is read from its 256-byte offset and written to its own 505-sample slice, so
        // the blocks do not overlap in the output.
        ima_adpcm_decoder(0, reinterpret_cast<char*>(const_cast<unsigned char*>(in_pData + b * 256)),
                          pcm + b * 505, 505, 1);
    }
    return TBX_F_PVM_DP_SendPcmToUp(in_pCamera, in_pHead, blocks * 505);
}

// ---------------------------------------------------------------------------------------
// Timers.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_OnKeepAliveTimeout(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Logs the timeout and deletes the whole device record, cameras included.
    TBX_F_LOG_SR_WriteLogF(2, "%s", kTextHeartbeatTimeout);
    // No notice goes up: the cameras' own media watchdogs see the stream end and reconnect.
    TBX_F_PVM_DP_DeleteDevData(in_pDev);
}

// Sends a heartbeat on each of the device's two command connection ids and on the stream
// connection of every present camera. The array has room for the two command ids plus
// TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM stream ids.
void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = AsDev(in_pDev);
    // The command connections and every camera's stream connection.
    uint32_t ids[2 + TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM];
    int n = 0;
    ids[n++] = dev->dwOrderProTcpConnId;
    ids[n++] = dev->dwSecondProTcpConnId;
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : dev->pCameraData) {
        if (cam != nullptr) {
            ids[n++] = cam->dwStreamConnId;
        }
    }
    for (int i = 0; i < n; ++i) {
        // Ids that no longer resolve to a connection are skipped. A failed send is only logged,
        // and the loop goes on to the remaining connections.
        if (ConnOf(ids[i]) != nullptr && TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT(dev, ids[i]) == 0) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_SRSP_DevTimer TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT fail.");
        }
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // The core's camera checks run first; the SRSP playback and talk time-outs follow.
    TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoCameraTimer(in_pDev, in_pCamera);
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = AsCamera(in_pCamera);
    const int flow = cam->tBackPlay.iFlowState;
    // A playback or download that is still connecting or awaiting its open reply longer than
    // TBX_D_PVM_DP_SRSP_BACKPLAY_OPEN_TIMEOUT_MS gets REQUEST_TIMEOUT and is torn down. A playing
    // flow instead gets its periodic step.
    if ((flow == TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING ||
         flow == TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP) &&
        TBX_F_PVM_DP_Elapsed(cam->tBackPlay.llFlowStateTime, TBX_D_PVM_DP_SRSP_BACKPLAY_OPEN_TIMEOUT_MS)) {
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
        TBX_F_PVM_SRSP_StopBackPlay(cam);
    } else if (flow == TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_PLAYING) {
        TBX_F_PVM_SRSP_BackPlayTimer(cam);
    }
    const int talk = cam->tTalk.iFlowState;
    // The range test counts on the talk states from CONNECTING to WAIT_START_RSP being numbered in
    // a row. The order is answered before TBX_F_PVM_SRSP_StopTalk, because StopTalk frees it.
    if (talk >= TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING &&
        talk <= TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_WAIT_START_RSP &&
        TBX_F_PVM_DP_Elapsed(cam->tTalk.llFlowStateTime, TBX_D_PVM_DP_SRSP_TALK_START_WAIT_MS)) {
        TBX_F_PVM_DP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
        TBX_F_PVM_SRSP_StopTalk(cam);
    }
}

// Registers the module under the SRSP vendor id and code, with a factory that builds
// TBX_C_PVM_DP_SRSP_Protocol.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_SRSP_MODULE_DESC = {
    TBX_D_VENDOR_ID_SRSP, "SRSP", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_SRSP_Protocol>};
