#include "TBX_PVM_DP_HZXM_Protocol.h"

#include "TBX_PVM_DP_RecordTable.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_DP_HZXM_ProDefine.h"
#include "TBX_PVM_DP_HZXM_ProGenerate.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_SYS_TimerServer.h"
#include "t_sprintf.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

using tbxdp::CopyText;
using tbxdp::LogFail;
using tbxdp::LogInfo;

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
// 命令通道断开连接
const char kTextOrderConnBroken[] = "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3";
// 媒体连接断开
const char kTextMediaConnBroken[] = "\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA";
// 请求对端清除缓存的数据.
const char kTextClearCache[] =
    "\xC7\xEB\xC7\xF3\xB6\xD4\xB6\xCB\xC7\xE5\xB3\xFD\xBB\xBA\xB4\xE6\xB5\xC4\xCA\xFD\xBE\xDD.";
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
// 删除摄像机数据.ChNo is %d
const char kTextDeleteCamera[] = "\xC9\xBE\xB3\xFD\xC9\xE3\xCF\xF1\xBB\xFA\xCA\xFD\xBE\xDD.ChNo is %d";
// 删除设备数据.
const char kTextDeleteDev[] = "\xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8\xCA\xFD\xBE\xDD.";

// The 20 zero bytes of the frame that tells the player to reopen its decoder.
const unsigned char kResetFrameData[20] = {};

int OrderCodeOf(const _TBX_S_PVM_DP_HZXM_BUF& in_tSlot) {
    return in_tSlot.pData != nullptr && in_tSlot.iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
               ? TBX_F_PVM_MSG_GetS32(in_tSlot.pData)
               : -1;
}

// A parsed packet (head bytes 0-15, the record length at 16, the record from 20): copies
// the record into out when the packet holds at least its size.
template <class T> bool ReadRecord(const unsigned char* in_pPacket, int in_iLen, T* out_pRecord) {
    if (in_pPacket == nullptr || in_iLen < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE ||
        static_cast<size_t>(in_iLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) < sizeof(T)) {
        return false;
    }
    memcpy(out_pRecord, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, sizeof(T));
    return true;
}

// The "Ret" of the short replies in their two field orders.
int RetOfSessionNameReply(const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP r;
    return ReadRecord(in_pPacket, in_iLen, &r) ? r.iRet : -1;
}

// Appends bytes to a buffer unless it would then hold more than in_iMax; a buffer that
// would grow beyond that is emptied first (its bytes can never form what is waited for).
// 1 when appended, 0 on an allocation failure; *out_pbDropped tells whether bytes went.
int AppendCapped(_TBX_S_PVM_DP_HZXM_BUF* io_pBuf, const unsigned char* in_pData, int in_iLen,
                 int64_t in_llMax, bool* out_pbDropped) {
    *out_pbDropped = false;
    if (static_cast<int64_t>(io_pBuf->iLen) + in_iLen > in_llMax) {
        io_pBuf->iLen = 0;
        *out_pbDropped = true;
        if (in_iLen > in_llMax) {
            return 1; // the new bytes alone are too many as well
        }
    }
    return TBX_F_MEM_MG_AddDataToBuf(&io_pBuf->pData, &io_pBuf->iSize, &io_pBuf->iLen, in_pData, in_iLen);
}

// The PTZ table: order command -> device command and the values of "Step", "Preset" and
// "Tour" (kP1, kP3: the order's parameters 1 and 3).
constexpr int kP1 = -1000001;
constexpr int kP3 = -1000003;
struct PtzEntry {
    int cmd;
    const char* text;
    int step;
    int preset;
    int tour;
};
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

int PtzValue(int in_iSpec, uint32_t in_dwP1, uint32_t in_dwP3) {
    if (in_iSpec == kP1) {
        return static_cast<int>(in_dwP1);
    }
    if (in_iSpec == kP3) {
        return static_cast<int>(in_dwP3);
    }
    return in_iSpec;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction and the five operations.

TBX_C_PVM_DP_HZXM_Protocol::TBX_C_PVM_DP_HZXM_Protocol() {
    memset(m_pLogicConn, 0, sizeof m_pLogicConn);
    memset(m_pDev, 0, sizeof m_pDev);
    memset(m_dwLastLogicConnId, 0, sizeof m_dwLastLogicConnId);
}

TBX_C_PVM_DP_HZXM_Protocol::~TBX_C_PVM_DP_HZXM_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId,
                                                                TBX_PVM_EventCallback in_pfnCallback,
                                                                void* in_pUser) {
    m_iVendorId = in_iVendorId;
    m_pfnCallback = in_pfnCallback;
    m_pUser = in_pUser;
    if (m_pWorkBuf == nullptr) {
        m_pWorkBuf = static_cast<unsigned char*>(calloc(TBX_D_PVM_DP_HZXM_WORK_BUF_SIZE, 1));
    }
    if (m_pWorkBuf == nullptr) {
        LogFail("TBX_F_PVM_InitDevProtocolModule malloc fail.");
        return 0;
    }
    m_iWorkBufSize = TBX_D_PVM_DP_HZXM_WORK_BUF_SIZE;
    if (m_pTimerServer == nullptr) {
        m_pTimerServer = TBX_F_SYS_TIMER_StartTimerServer(1);
    }
    if (m_pTimerServer == nullptr) {
        LogFail("TBX_F_PVM_InitDevProtocolModule TBX_F_SYS_TIMER_StartTimerServer fail.");
        free(m_pWorkBuf);
        m_pWorkBuf = nullptr;
        m_iWorkBufSize = 0;
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_UninitDevProtocolModule() {
    m_iUninit = 1;
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_DEV_NUM; ++i) {
        if (m_pDev[i] != nullptr) {
            TBX_F_PVM_HZXM_DeleteDevData(m_pDev[i]);
        }
    }
    // Connections of no device (none are expected) still release their records.
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM; ++i) {
        if (m_pLogicConn[i] != nullptr) {
            TBX_F_PVM_HZXM_DeleteLogicConnData(m_pLogicConn[i]->dwLogicConnId);
        }
    }
    if (m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_StopTimerServer(m_pTimerServer);
        m_pTimerServer = nullptr;
    }
    TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf(m_tParserOut.pData);
    m_tParserOut = _TBX_S_PVM_DP_HZXM_BUF{};
    TBX_F_PVM_HZXM_FreeBuf(&m_tFrame);
    TBX_F_PVM_HZXM_FreeBuf(&m_tUpMsg);
    free(m_pWorkBuf);
    m_pWorkBuf = nullptr;
    m_iWorkBufSize = 0;
    m_iVendorId = 0;
    m_pfnCallback = nullptr;
    m_pUser = nullptr;
    m_iUninit = 0;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SetClock(TBX_PFN_PVM_DP_HZXM_CLOCK in_pfnClock,
                                                         void* in_pUser) {
    m_pfnClock = in_pfnClock;
    m_pClockUser = in_pUser;
}

int64_t TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_Now() const {
    return m_pfnClock != nullptr ? m_pfnClock(m_pClockUser) : TBX_F_THREAD_MonotonicMs();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pMsg == nullptr || m_pWorkBuf == nullptr ||
        TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        return;
    }
    switch (head.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_SWITCH_TRANS_MODE:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_QUERY_CONN_MODE:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_OPEN_REALPLAY:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CLOSE_REALPLAY:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY(in_pMsg, in_iMsgLen);
        return;
    case ORDER_PTZ:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ(in_pMsg, in_iMsgLen);
        return;
    case ORDER_SWITCH_CHANNEL:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL(in_pMsg, in_iMsgLen);
        return;
    case ORDER_QUERY_CUR_CHSTREAMNO:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(in_pMsg, in_iMsgLen);
        return;
    case ORDER_GET_VIDEO_QUALITY_CAP:
    case ORDER_GET_VIDEO_QUALITY_LEVEL:
    case ORDER_SET_VIDEO_QUALITY_LEVEL:
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_HZXM_RESULT_NOT_SUPPORTED_QUALITY);
        return;
    case ORDER_CTRL_MEDIA_STREAM:
    case ORDER_ONLY_I_FRAME:
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iMsgLen, 0);
        return;
    case ORDER_START_TALK:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(in_pMsg, in_iMsgLen);
        return;
    case ORDER_STOP_TALK:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(in_pMsg, in_iMsgLen);
        return;
    case ORDER_MEDIA_DATA:
        TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA(in_pMsg, in_iMsgLen);
        return;
    // Plug-in point: record search, playback and download.
    case ORDER_QUERY_RECFILE:
    case ORDER_NSP_QUERY_FILE:
    case ORDER_NSP_QUERY_FILE_RANGE:
    case ORDER_START_PLAY_RECFILE:
    case ORDER_STOP_PLAY_RECFILE:
    case ORDER_CTRL_PLAY_RECFILE:
    case ORDER_PLAYBACK_BY_TIMESECT:
    case ORDER_REC_DOWNLOAD_START:
    case ORDER_REC_DOWNLOAD_STOP:
    // Plug-in point: configuration queue, password, serial port and alarm orders.
    case ORDER_GET_CONFIG:
    case ORDER_SET_CONFIG:
    case ORDER_MODIFY_DEV_PWD:
    case ORDER_COM_OPEN:
    case ORDER_COM_CLOSE:
    case ORDER_COM_SEND_DATA:
    case ORDER_START_GET_ALARM:
    case ORDER_STOP_GET_ALARM:
        // Not served yet: answered at once so that no caller waits for its time-out.
        LogFail("TBX_F_PVM_InputUpOrderData order 0x%X not supported.",
                static_cast<unsigned>(head.iOrderCode));
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        return;
    default:
        // ORDER_FORCE_I_FRAME and every code without a handler: no reply.
        return;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (in_pMsg == nullptr || m_pWorkBuf == nullptr ||
        TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        return;
    }
    switch (head.iMsgFunc) {
    case NET_TCP_CONNECT:
        TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_TCP_DISCONNECT:
        TBX_F_PVM_HZXM_DoNetData_NET_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_SEND_DATA:
        TBX_F_PVM_HZXM_DoNetData_NET_SEND_DATA(in_pMsg, in_iMsgLen);
        break;
    case NET_REDIRECT_DATA:
        TBX_F_PVM_HZXM_DoNetData_NET_REDIRECT_DATA(in_pMsg, in_iMsgLen);
        break;
    case NET_RECV_MEDIA_FRAME:
        TBX_F_PVM_HZXM_DoNetData_NET_RECV_MEDIA_FRAME(in_pMsg, in_iMsgLen);
        break;
    default:
        break; // out-of-band data and anything else: not used by this module
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_Timer() {
    if (m_pWorkBuf == nullptr) {
        return;
    }
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_DEV_NUM; ++i) {
        _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = m_pDev[i];
        if (dev == nullptr || TBX_F_PVM_HZXM_DevTimer(dev) == 0) {
            continue;
        }
        // A camera's flow may end its device (its last camera gone): stop at once then.
        for (int c = 0; c < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM && m_pDev[i] == dev; ++c) {
            if (dev->pCamera[c] != nullptr) {
                TBX_F_PVM_HZXM_CameraTimer(dev->pCamera[c]);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Up-calls and waiting orders.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendUp(int in_iKind, unsigned char* in_pData, int in_iLen,
                                                      const char* in_sStep) {
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, in_iKind, static_cast<uint32_t>(m_iVendorId), in_pData,
                               in_iLen, in_sStep);
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen,
                                                                int in_iResult) {
    if (TBX_F_PVM_ORDER_SetResponse(io_pMsg, in_iLen, in_iResult) == 0) {
        return 0;
    }
    return TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_ORDER_MSG, io_pMsg, in_iLen,
                                 "TBX_F_PVM_HZXM_SendOrderRespMsg");
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_KeepOrder(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot,
                                                         const unsigned char* in_pMsg, int in_iLen) {
    if (io_pSlot->pData != nullptr && io_pSlot->iLen > 0) {
        LogFail("TBX_F_PVM_HZXM_KeepOrder slot busy.");
        return 0;
    }
    return TBX_F_MEM_MG_SetDataToBuf(&io_pSlot->pData, &io_pSlot->iSize, &io_pSlot->iLen, in_pMsg, in_iLen);
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_AnswerSlot(_TBX_S_PVM_DP_HZXM_BUF* io_pSlot, int in_iResult,
                                                          int in_iCode, int in_iCode2) {
    if (io_pSlot == nullptr || io_pSlot->pData == nullptr || io_pSlot->iLen <= 0) {
        return 0;
    }
    const int code = OrderCodeOf(*io_pSlot);
    if (code != in_iCode && (in_iCode2 < 0 || code != in_iCode2)) {
        LogFail("TBX_F_PVM_HZXM_AnswerSlot order 0x%X is not 0x%X.", static_cast<unsigned>(code),
                static_cast<unsigned>(in_iCode));
        return 0;
    }
    // Taken out first: the answer must go up once, whatever the callee does.
    return tbxdp::AnswerTakenOrder(io_pSlot, [&](unsigned char* in_pMsg, int in_iLen) {
        return m_iUninit ? 0 : TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, in_iResult);
    });
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_FreeBuf(_TBX_S_PVM_DP_HZXM_BUF* io_pBuf) {
    free(io_pBuf->pData);
    *io_pBuf = _TBX_S_PVM_DP_HZXM_BUF{};
}

// ---------------------------------------------------------------------------------------
// Logical connections.

_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CreateLogicConnData(int in_iConnType, int in_iDevPos,
                                                               int in_iCameraPos) {
    int pos = -1;
    auto* conn = tbxdp::CreateInFreeSlot(
        m_pLogicConn, TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM,
        tbxdp::CallocRecord<_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA>,
        [](const char* in_sText) { LogFail("TBX_F_PVM_HZXM_CreateLogicConnData %s", in_sText); }, &pos);
    if (conn == nullptr) {
        return nullptr;
    }
    // A late message for the slot's previous connection must never match the new one.
    conn->dwLogicConnId = tbxdp::NewSlotId(pos, &m_dwLastLogicConnId[pos]);
    conn->iLogicConnType = in_iConnType;
    conn->iDevPos = in_iDevPos;
    conn->iCameraPos = in_iCameraPos;
    return conn;
}

_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_GetLogicConnData(uint32_t in_dwLogicConnId) {
    return tbxdp::GetBySlotId(m_pLogicConn, &_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA::dwLogicConnId,
                              in_dwLogicConnId);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DeleteLogicConnData(uint32_t in_dwLogicConnId) {
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = tbxdp::TakeBySlotId(
        m_pLogicConn, &_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA::dwLogicConnId, in_dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    TBX_F_PVM_HZXM_SendNetConnMsg(conn, NET_TCP_DISCONNECT);
    free(conn->tRecv.pData);
    free(conn);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DropLogicConnData(uint32_t in_dwLogicConnId) {
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = tbxdp::TakeBySlotId(
        m_pLogicConn, &_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA::dwLogicConnId, in_dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    free(conn->tRecv.pData);
    free(conn);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_HZXM_DEV_DATA** out_ppDev,
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA** out_ppCamera) {
    *out_ppDev = nullptr;
    *out_ppCamera = nullptr;
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(in_pConn->iDevPos);
    if (dev == nullptr) {
        return;
    }
    const uint32_t id = in_pConn->dwLogicConnId;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (in_pConn->iCameraPos >= 0 && in_pConn->iCameraPos < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM) {
        cam = dev->pCamera[in_pConn->iCameraPos];
    }
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER:
        *out_ppDev = dev->dwOrderProTcpConnId == id ? dev : nullptr;
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER2:
        *out_ppDev = dev->dwOrder2ProTcpConnId == id ? dev : nullptr;
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA:
        if (cam != nullptr && cam->dwMediaConnId == id) {
            *out_ppDev = dev;
            *out_ppCamera = cam;
        }
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK:
        if (dev->dwTalkConnId == id) {
            *out_ppDev = dev;
            *out_ppCamera = cam;
        }
        return;
    default:
        // Plug-in point: download connections (found through the camera slot and the job).
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Devices and cameras.

_TBX_S_PVM_DP_HZXM_DEV_DATA* TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CreateDevData(const char* in_sDevId,
                                                                                      const char* in_sHost,
                                                                                      uint16_t in_usPort,
                                                                                      const char* in_sUser,
                                                                                      const char* in_sPwd) {
    int pos = -1;
    auto* dev = tbxdp::CreateInFreeSlot(
        m_pDev, TBX_D_PVM_DP_HZXM_MAX_DEV_NUM, tbxdp::CallocRecord<_TBX_S_PVM_DP_HZXM_DEV_DATA>,
        [](const char* in_sText) { LogFail("TBX_F_PVM_HZXM_CreateDevData %s", in_sText); }, &pos);
    if (dev == nullptr) {
        return nullptr;
    }
    dev->iDevPos = pos;
    CopyText(dev->sDevId, sizeof dev->sDevId, in_sDevId);
    CopyText(dev->sHost, sizeof dev->sHost, in_sHost);
    dev->usPort = in_usPort;
    CopyText(dev->sUserName, sizeof dev->sUserName, in_sUser);
    CopyText(dev->sUserPwd, sizeof dev->sUserPwd, in_sPwd);
    dev->iTalkCameraPos = -1;
    dev->llLoginStateTime = TBX_F_PVM_HZXM_Now();
    return dev;
}

_TBX_S_PVM_DP_HZXM_DEV_DATA* TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_GetDevData(int in_iDevPos) {
    if (in_iDevPos < 0 || in_iDevPos >= TBX_D_PVM_DP_HZXM_MAX_DEV_NUM) {
        return nullptr;
    }
    return m_pDev[in_iDevPos];
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DeleteDevData(_TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev) {
    if (in_pDev == nullptr || in_pDev->iDeleting || m_pDev[in_pDev->iDevPos] != in_pDev) {
        return;
    }
    LogInfo("%s", kTextDeleteDev);
    in_pDev->iDeleting = 1; // its cameras must not delete it a second time
    TBX_F_PVM_HZXM_DeleteLogicConnData(in_pDev->dwOrderProTcpConnId);
    TBX_F_PVM_HZXM_DeleteLogicConnData(in_pDev->dwOrder2ProTcpConnId);
    in_pDev->dwOrderProTcpConnId = 0;
    in_pDev->dwOrder2ProTcpConnId = 0;
    for (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam : in_pDev->pCamera) {
        if (cam != nullptr) {
            TBX_F_PVM_HZXM_DeleteCameraData(cam);
        }
    }
    TBX_F_PVM_HZXM_StopTalk(in_pDev, -1);
    TBX_F_PVM_HZXM_FreeBuf(&in_pDev->tTalkRecv);
    // Plug-in point: the configuration queue and the served order are freed here.
    m_pDev[in_pDev->iDevPos] = nullptr;
    memset(in_pDev->sUserPwd, 0, sizeof in_pDev->sUserPwd);
    free(in_pDev);
}

_TBX_S_PVM_DP_HZXM_CAMERA_DATA*
TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CreateCameraData(_TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev,
                                                            int in_iChNo, int in_iStreamNo) {
    int pos = -1;
    auto* cam = tbxdp::CreateInFreeSlot(
        in_pDev->pCamera, TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM,
        tbxdp::CallocRecord<_TBX_S_PVM_DP_HZXM_CAMERA_DATA>,
        [](const char* in_sText) { LogFail("TBX_F_PVM_HZXM_CreateCameraData %s", in_sText); }, &pos);
    if (cam == nullptr) {
        return nullptr;
    }
    cam->iCameraPos = pos;
    cam->iDevPos = in_pDev->iDevPos;
    cam->iChNo = in_iChNo;
    cam->iStreamNo = in_iStreamNo;
    cam->llStateTime = TBX_F_PVM_HZXM_Now();
    return cam;
}

_TBX_S_PVM_DP_HZXM_CAMERA_DATA*
TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_GetCameraDataByConnId(uint32_t in_dwCameraConnId) {
    for (_TBX_S_PVM_DP_HZXM_DEV_DATA* dev : m_pDev) {
        if (dev == nullptr || dev->iDeleting) {
            continue;
        }
        for (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam : dev->pCamera) {
            if (cam != nullptr && cam->dwCameraConnId == in_dwCameraConnId) {
                return cam;
            }
        }
    }
    return nullptr;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DeleteCameraData(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev =
        in_pCamera != nullptr ? TBX_F_PVM_HZXM_GetDevData(in_pCamera->iDevPos) : nullptr;
    if (dev == nullptr || dev->pCamera[in_pCamera->iCameraPos] != in_pCamera) {
        return;
    }
    LogInfo(kTextDeleteCamera, in_pCamera->iChNo);
    // The camera's orders that still wait are answered: the camera is gone.
    TBX_F_PVM_HZXM_AnswerSlot(&in_pCamera->tConnectOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION,
                              ORDER_CAMERA_CONNECT);
    TBX_F_PVM_HZXM_StopRealPlay(in_pCamera, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    // The device's talk goes with the camera that talks: nothing else would close it.
    if (dev->iTalkCameraPos == in_pCamera->iCameraPos) {
        TBX_F_PVM_HZXM_StopTalk(dev, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    }
    // Plug-in point: the camera's paced playback (timer, tick queue) and download jobs.
    TBX_F_PVM_HZXM_FreeBuf(&in_pCamera->tConnectOrder);
    TBX_F_PVM_HZXM_FreeBuf(&in_pCamera->tRealPlayOrder);
    TBX_F_PVM_HZXM_FreeBuf(&in_pCamera->tTalkOrder);
    TBX_F_PVM_HZXM_FreeBuf(&in_pCamera->tMedia);
    dev->pCamera[in_pCamera->iCameraPos] = nullptr;
    free(in_pCamera);
    if (!dev->iDeleting) {
        for (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam : dev->pCamera) {
            if (cam != nullptr) {
                return;
            }
        }
        TBX_F_PVM_HZXM_DeleteDevData(dev);
    }
}

// ---------------------------------------------------------------------------------------
// Net requests and device packets.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendNetTcpConnect(
    const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn, const _TBX_S_PVM_DP_HZXM_DEV_DATA* in_pDev,
    uint8_t in_byTransMode) {
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    if (TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort,
                                          in_pConn->dwLogicConnId, in_byTransMode) == 0) {
        return 0;
    }
    return TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_HZXM_SendNetTcpConnect");
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendNetConnMsg(
    const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn, int in_iMsgFunc) {
    if (in_pConn->dwLogicConnId == 0) {
        return 0;
    }
    unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
    TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, in_iMsgFunc, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                               in_pConn->dwLogicConnId, in_pConn->dwBusConnId);
    return TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_HZXM_SendNetConnMsg");
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendXmProDataToUp(uint32_t in_dwLogicConnId,
                                                                 const unsigned char* in_pDhProDataBuf,
                                                                 int in_iDhProDataLen) {
    if (in_pDhProDataBuf == nullptr || in_iDhProDataLen <= 0) {
        LogFail("TBX_F_PVM_HZXM_SendXmProDataToUp in_pDhProDataBuf == NULL || in_iDhProDataLen <= 0.");
        return 0;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(in_dwLogicConnId);
    if (conn == nullptr || in_iDhProDataLen > INT32_MAX - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE) {
        return 0;
    }
    const int total = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iDhProDataLen;
    unsigned char* msg = static_cast<unsigned char*>(malloc(static_cast<size_t>(total)));
    if (msg == nullptr) {
        LogFail("TBX_F_PVM_HZXM_SendXmProDataToUp malloc fail.");
        return 0;
    }
    int sent = 0;
    if (TBX_F_PVM_NET_BuildSendData(msg, total, conn->dwLogicConnId, conn->dwBusConnId, 0,
                                    TBX_D_PVM_NET_DATA_KIND_COMMAND, in_pDhProDataBuf,
                                    in_iDhProDataLen) == total) {
        sent = TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, total,
                                     "TBX_F_PVM_HZXM_SendXmProDataToUp");
    }
    free(msg);
    return sent;
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendJsonRequ(uint32_t in_dwLogicConnId, int in_iMessageId,
                                                            uint32_t in_dwSessionId, const char* in_sBody) {
    if (in_sBody == nullptr || TBX_F_PVM_HZXM_GetLogicConnData(in_dwLogicConnId) == nullptr) {
        return 0;
    }
    unsigned char* packet = nullptr;
    int len = 0;
    if (TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket(in_iMessageId, in_dwSessionId, in_sBody, &packet, &len) !=
        1) {
        LogFail("TBX_F_PVM_HZXM_SendJsonRequ TBX_F_PVM_DP_HZXM_PGT_CreateProDataPacket fail.");
        return 0;
    }
    const int sent = TBX_F_PVM_HZXM_SendXmProDataToUp(in_dwLogicConnId, packet, len);
    free(packet);
    return sent;
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendNotifyDisconnect(
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, int in_iReason, const char* in_sText) {
    unsigned char msg[TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 68];
    if (TBX_F_PVM_ORDER_BuildNotifyDisconnect(static_cast<uint32_t>(m_iVendorId), in_pCamera->dwCameraConnId,
                                              in_iReason, in_sText, msg, sizeof msg) == 0) {
        return 0;
    }
    return TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_ORDER_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_HZXM_SendNotifyDisconnect");
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendMediaFrame(
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
    const unsigned char* in_pData, int in_iLen) {
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    body.dwCameraConnId = in_pCamera->dwCameraConnId;
    body.tFrameHead = *in_pHead;
    body.pData = in_pData;
    body.iDataLen = in_iLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    if (size <= 0) {
        return 0;
    }
    if (m_tUpMsg.iSize < size) {
        unsigned char* grown =
            static_cast<unsigned char*>(realloc(m_tUpMsg.pData, static_cast<size_t>(size)));
        if (grown == nullptr) {
            LogFail("TBX_F_PVM_HZXM_SendMediaFrame malloc fail.");
            return 0;
        }
        m_tUpMsg.pData = grown;
        m_tUpMsg.iSize = size;
    }
    if (TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, m_tUpMsg.pData, size) != size) {
        return 0;
    }
    return TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_ORDER_MSG, m_tUpMsg.pData, size,
                                 "TBX_F_PVM_HZXM_SendMediaFrame");
}

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_SendAlawAsPcm(const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* in_pCamera,
                                                             _TBX_S_MON_MEDIA_FRAME_HEAD* io_pHead,
                                                             const unsigned char* in_pData, int in_iLen) {
    // The decoded frame must still fit one order message.
    if (in_pData == nullptr || in_iLen <= 0 ||
        in_iLen > (INT32_MAX - TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) / 2) {
        return 0;
    }
    std::vector<short> pcm(static_cast<size_t>(in_iLen));
    if (g711a_decode(pcm.data(), in_pData, in_iLen) != in_iLen * 2) {
        return 0;
    }
    // The frame goes up as little-endian bytes, whatever the host order.
    std::vector<unsigned char> bytes(static_cast<size_t>(in_iLen) * 2);
    for (int i = 0; i < in_iLen; ++i) {
        tbxbo::Put16(bytes.data() + 2 * i, static_cast<uint16_t>(pcm[static_cast<size_t>(i)]));
    }
    io_pHead->iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    return TBX_F_PVM_HZXM_SendMediaFrame(in_pCamera, io_pHead, bytes.data(), in_iLen * 2);
}

// ---------------------------------------------------------------------------------------
// Flows shared by several handlers.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_AnswerWaitCameras(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                  int in_iResult) {
    const int64_t now = TBX_F_PVM_HZXM_Now();
    for (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam : io_pDev->pCamera) {
        if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_WAIT_LOGIN) {
            continue;
        }
        cam->iConnectState = in_iResult == 0 ? TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_CONNECTED
                                             : TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_NONE;
        cam->llStateTime = now;
        TBX_F_PVM_HZXM_AnswerSlot(&cam->tConnectOrder, in_iResult, ORDER_CAMERA_CONNECT);
    }
}

_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OpenCameraConn(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                          int in_iConnType) {
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(io_pCamera->iDevPos);
    if (dev == nullptr) {
        return nullptr;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_CreateLogicConnData(in_iConnType, io_pCamera->iDevPos, io_pCamera->iCameraPos);
    if (conn == nullptr) {
        return nullptr;
    }
    if (TBX_F_PVM_HZXM_SendNetTcpConnect(conn, dev, static_cast<uint8_t>(io_pCamera->iTransMode)) == 0) {
        TBX_F_PVM_HZXM_DropLogicConnData(conn->dwLogicConnId);
        return nullptr;
    }
    return conn;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StopRealPlay(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
                                                             int in_iResult) {
    TBX_F_PVM_HZXM_DeleteLogicConnData(io_pCamera->dwMediaConnId);
    io_pCamera->dwMediaConnId = 0;
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE;
    io_pCamera->llStateTime = TBX_F_PVM_HZXM_Now();
    io_pCamera->tMedia.iLen = 0;
    io_pCamera->iIFrameSeen = 0;
    if (in_iResult >= 0) {
        TBX_F_PVM_HZXM_AnswerSlot(&io_pCamera->tRealPlayOrder, in_iResult, ORDER_OPEN_REALPLAY,
                                  ORDER_SWITCH_CHANNEL);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_StopTalk(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                         int in_iResult) {
    TBX_F_PVM_HZXM_DeleteLogicConnData(io_pDev->dwTalkConnId);
    io_pDev->dwTalkConnId = 0;
    io_pDev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE;
    io_pDev->llTalkStateTime = TBX_F_PVM_HZXM_Now();
    io_pDev->tTalkRecv.iLen = 0;
    const int pos = io_pDev->iTalkCameraPos;
    io_pDev->iTalkCameraPos = -1;
    if (in_iResult >= 0 && pos >= 0 && pos < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM &&
        io_pDev->pCamera[pos] != nullptr) {
        TBX_F_PVM_HZXM_AnswerSlot(&io_pDev->pCamera[pos]->tTalkOrder, in_iResult, ORDER_START_TALK);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CheckClearCache(
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, const _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* in_pConn,
    uint32_t in_dwBacklog) {
    if (io_pCamera->iClearCacheAsked || io_pCamera->iGopAvgFrameSize <= 0 ||
        io_pCamera->iLastFrameRate <= 0) {
        return;
    }
    const int64_t limit =
        static_cast<int64_t>(io_pCamera->iGopAvgFrameSize) * io_pCamera->iLastFrameRate * m_iBacklogFactor;
    if (static_cast<int64_t>(in_dwBacklog) < limit) {
        return;
    }
    TBX_F_PVM_HZXM_SendNetConnMsg(in_pConn, NET_REQU_CLEAR_CACHE);
    io_pCamera->iClearCacheAsked = 1;
    LogInfo("%s", kTextClearCache);
}

// ---------------------------------------------------------------------------------------
// Connection orders.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_CONNECT";
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    const unsigned char* pBody = nullptr;
    int bodyLen = 0;
    int vendorId = 0, chNo = 0, streamNo = 0;
    unsigned short port = 0;
    char devId[64], host[128], user[64], pwd[64];
    if (TBX_F_PVM_ORDER_GetBody(in_pMsg, in_iLen, &pBody, &bodyLen) == 0 ||
        TBX_F_PVM_OB_Read(pBody, bodyLen, &body) == 0 ||
        TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(body.sConnParam, &vendorId, devId, sizeof devId, host,
                                                  sizeof host, &port, user, sizeof user, pwd, sizeof pwd,
                                                  &chNo, &streamNo) != 1) {
        LogFail("%s TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        memset(pwd, 0, sizeof pwd);
        return;
    }
    // A camera that connects again keeps its connection id: its old record goes first (its
    // waiting orders answered), so that the id names one camera only.
    if (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* old = TBX_F_PVM_HZXM_GetCameraDataByConnId(body.dwCameraConnId)) {
        TBX_F_PVM_HZXM_DeleteCameraData(old);
    }
    // Every connect order has a device record and a login of its own.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_CreateDevData(devId, host, port, user, pwd);
    memset(pwd, 0, sizeof pwd);
    if (dev == nullptr) {
        LogFail("%s TBX_F_PVM_HZXM_CreateDevData fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_CreateCameraData(dev, chNo, streamNo);
    if (cam == nullptr) {
        LogFail("%s TBX_F_PVM_HZXM_CreateCameraData fail.", step);
        TBX_F_PVM_HZXM_DeleteDevData(dev); // nothing half-made stays behind
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tConnectOrder, in_pMsg, in_iLen) == 0) {
        LogFail("%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_DeleteDevData(dev);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 5);
        return;
    }
    cam->dwCameraConnId = body.dwCameraConnId;
    cam->iConnectState = TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_WAIT_LOGIN;
    cam->llStateTime = TBX_F_PVM_HZXM_Now();
    cam->iTransMode = body.iRealMediaTransMode;

    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_CreateLogicConnData(TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER, dev->iDevPos, -1);
    if (conn == nullptr || TBX_F_PVM_HZXM_SendNetTcpConnect(conn, dev, 0) == 0) {
        LogFail("%s TBX_F_PVM_HZXM_SendNetTcpConnect fail.", step);
        if (conn != nullptr) {
            TBX_F_PVM_HZXM_DropLogicConnData(conn->dwLogicConnId);
        }
        TBX_F_PVM_HZXM_FreeBuf(&cam->tConnectOrder);
        TBX_F_PVM_HZXM_DeleteDevData(dev);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 6);
        return;
    }
    dev->dwOrderProTcpConnId = conn->dwLogicConnId;
    dev->iDevLoginState = TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING;
    dev->llLoginStateTime = TBX_F_PVM_HZXM_Now();
    // The login's outcome answers this camera.
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    // No device request: closing the camera's connections ends its streams.
    if (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId)) {
        TBX_F_PVM_HZXM_DeleteCameraData(cam);
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, head.iResult);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(
    unsigned char* in_pMsg, int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_OB_SWITCH_TRANS_MODE body;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 1 &&
        (cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(body.dwCameraConnId)) != nullptr) {
        cam->iTransMode = body.iTransMode;
        if (_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
                TBX_F_PVM_HZXM_GetLogicConnData(cam->dwMediaConnId)) {
            unsigned char msg[TBX_D_PVM_NET_SWITCH_MODE_SIZE];
            TBX_F_PVM_NET_BuildSwitchMediaTransMode(msg, sizeof msg, conn->dwLogicConnId, conn->dwBusConnId,
                                                    body.iTransMode);
            TBX_F_PVM_HZXM_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, sizeof msg,
                                  "TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE");
        }
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, head.iResult);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(
    unsigned char* in_pMsg, int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = cam != nullptr ? TBX_F_PVM_HZXM_GetDevData(cam->iDevPos) : nullptr;
    if (dev == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST);
        return;
    }
    _TBX_S_PVM_OB_QUERY_CONN_MODE body;
    body.dwCameraConnId = head.dwCameraConnId;
    body.iConnMode = dev->iConnMode;
    if (TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                      in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET) == 0) {
        LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE order too short.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// ---------------------------------------------------------------------------------------
// Net messages.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg,
                                                                          int in_iLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iLen, &answer) == 0) {
        LogFail("TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT message too short.");
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(answer.dwLogicConnId);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT no logic conn, id is %u.", answer.dwLogicConnId);
        return;
    }
    switch (answer.iConnState) {
    case TBX_D_PVM_NET_CONN_STATE_CONNECTING:
        conn->dwBusConnId = answer.dwBusConnId;
        return;
    case TBX_D_PVM_NET_CONN_STATE_FINISHED:
        conn->dwBusConnId = answer.dwBusConnId;
        break;
    default:
        LogInfo("TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT state is %d.", answer.iConnState);
        return;
    }
    switch (conn->iLogicConnType) {
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER:
        TBX_F_PVM_HZXM_OnOrderConnect(conn, &answer);
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA:
        TBX_F_PVM_HZXM_OnMediaConnect(conn, &answer);
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK:
        TBX_F_PVM_HZXM_OnTalkConnect(conn, &answer);
        return;
    default:
        // Plug-in point: download connections.
        LogFail("TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT iLogicConnType error: %d.", conn->iLogicConnType);
        return;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnOrderConnect(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer) {
    const char* step = "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(io_pConn, &dev, &cam);
    if (dev == nullptr || dev->iDevLoginState != TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING) {
        LogFail("%s iDevLoginState != TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING.", step);
        return;
    }
    const int result = in_pAnswer->tHead.iResult;
    if (result != 0) {
        LogFail(kTextOrderConnFail, result);
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_HZXM_DropLogicConnData(dev->dwOrderProTcpConnId);
        dev->dwOrderProTcpConnId = 0;
        TBX_F_PVM_HZXM_AnswerWaitCameras(dev, result == TBX_D_PVM_ERRORCODE_DEV_OFFLINE
                                                  ? TBX_D_PVM_ERRORCODE_DEV_OFFLINE
                                                  : TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
        TBX_F_PVM_HZXM_DeleteDevData(dev);
        return;
    }
    dev->iConnMode = in_pAnswer->iConnPath;
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ(
        dev->sUserName, dev->sUserPwd, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    const int sent =
        text != nullptr &&
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C1_LOGIN_REQ, 0, text) == 1;
    // The request held the password's fold: it does not stay in the work buffer.
    memset(m_pWorkBuf, 0, static_cast<size_t>(m_iWorkBufSize));
    if (!sent) {
        // The device stays in state 1; the login time-out ends it.
        LogFail("%s TBX_F_PVM_DP_HZXM_PGT_Generate_C1_LOGIN_REQ fail.", step);
        return;
    }
    dev->iDevLoginState = TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP;
    dev->llLoginStateTime = TBX_F_PVM_HZXM_Now();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnMediaConnect(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer) {
    const char* step = "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(io_pConn, &dev, &cam);
    if (cam == nullptr || cam->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING) {
        LogFail("%s iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING.", step);
        return;
    }
    if (in_pAnswer->tHead.iResult != 0) {
        // The bus holds nothing for a failed connection; the flow is free for the next open.
        TBX_F_PVM_HZXM_DropLogicConnData(cam->dwMediaConnId);
        cam->dwMediaConnId = 0;
        TBX_F_PVM_HZXM_StopRealPlay(cam, 4);
        return;
    }
    if (cam->iPlayKind != TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE) {
        // Plug-in point: the playback claim on the media connection.
        TBX_F_PVM_HZXM_StopRealPlay(cam, 4);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM(
        dev->sSessionId, cam->iChNo, cam->iStreamNo, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(cam->dwMediaConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_CLAIM_REQ,
                                    dev->dwSessionId, text) == 0) {
        LogFail("%s TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_CLAIM fail.", step);
        TBX_F_PVM_HZXM_StopRealPlay(cam, 4);
        return;
    }
    cam->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP;
    cam->llStateTime = TBX_F_PVM_HZXM_Now();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_OnTalkConnect(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer) {
    const char* step = "TBX_F_PVM_HZXM_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(io_pConn, &dev, &cam);
    if (dev == nullptr || dev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT) {
        LogFail("%s iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT.", step);
        return;
    }
    if (in_pAnswer->tHead.iResult != 0) {
        TBX_F_PVM_HZXM_DropLogicConnData(dev->dwTalkConnId);
        dev->dwTalkConnId = 0;
        TBX_F_PVM_HZXM_StopTalk(dev, 4);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM(
        dev->sSessionId, 128, 8, 8000, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwTalkConnId, TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_REQ, dev->dwSessionId,
                                    text) == 0) {
        LogFail("%s TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_CLAIM fail.", step);
    }
    dev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP;
    dev->llTalkStateTime = TBX_F_PVM_HZXM_Now();
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iLen, &msg) == 0 ||
        msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    LogInfo("%s", kTextNetDisconnect);
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(msg.dwLogicConnId);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoNetData_NET_TCP_DISCONNECT no logic conn, id is %u.", msg.dwLogicConnId);
        return;
    }
    const uint32_t id = conn->dwLogicConnId;
    const int type = conn->iLogicConnType;
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(conn, &dev, &cam);
    // The bus closed it: no NET_TCP_DISCONNECT goes back.
    TBX_F_PVM_HZXM_DropLogicConnData(id);
    if (dev == nullptr) {
        return;
    }
    switch (type) {
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER:
        // The device keeps its login state and its timers; later requests fail for want of
        // a command connection.
        dev->dwOrderProTcpConnId = 0;
        TBX_F_PVM_HZXM_AnswerWaitCameras(dev, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        for (_TBX_S_PVM_DP_HZXM_CAMERA_DATA* c : dev->pCamera) {
            if (c != nullptr && c->iConnectState == TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_CONNECTED) {
                TBX_F_PVM_HZXM_SendNotifyDisconnect(c, TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN,
                                                    kTextOrderConnBroken);
            }
        }
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER2:
        dev->dwOrder2ProTcpConnId = 0;
        return;
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA: {
        if (cam == nullptr) {
            return;
        }
        cam->dwMediaConnId = 0;
        const bool waiting = cam->tRealPlayOrder.pData != nullptr;
        TBX_F_PVM_HZXM_StopRealPlay(cam, 4);
        if (!waiting) {
            TBX_F_PVM_HZXM_SendNotifyDisconnect(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                kTextMediaConnBroken);
        }
        return;
    }
    case TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK:
        dev->dwTalkConnId = 0;
        TBX_F_PVM_HZXM_StopTalk(dev, 3);
        return;
    default:
        // Plug-in point: a download connection's job is reported finished and deleted.
        return;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iLen) {
    _TBX_S_PVM_NET_SEND_DATA msg;
    if (TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iLen, &msg) == 0 ||
        msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(msg.dwLogicConnId);
    if (conn == nullptr) {
        return; // a stale id
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(conn, &dev, &cam);
    if (dev == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoRecvProData TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData fail.");
        return;
    }
    if (cam != nullptr) {
        TBX_F_PVM_HZXM_CheckClearCache(cam, conn, msg.dwBacklog);
    }
    TBX_F_PVM_HZXM_DoRecvProData(conn->dwLogicConnId, msg.pData, msg.iDataLen);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg,
                                                                            int in_iLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iLen, &msg) == 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(msg.dwLogicConnId);
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (conn != nullptr) {
        TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(conn, &dev, &cam);
    }
    if (cam == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoNetData_NET_REDIRECT_DATA no camera, id is %u.", msg.dwLogicConnId);
        return;
    }
    cam->iClearCacheAsked = 0;
    if (conn->iLogicConnType != TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA) {
        return;
    }
    // The player reopens its decoder; the stream starts afresh.
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_RESET;
    TBX_F_PVM_HZXM_SendMediaFrame(cam, &head, kResetFrameData, sizeof kResetFrameData);
    cam->tMedia.iLen = 0;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg,
                                                                               int in_iLen) {
    _TBX_S_PVM_NET_MEDIA_FRAME msg;
    if (TBX_F_PVM_NET_ReadRecvMediaFrame(in_pMsg, in_iLen, &msg) == 0 || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(msg.dwLogicConnId);
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (conn != nullptr) {
        TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(conn, &dev, &cam);
    }
    if (cam == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoNetData_NET_RECV_MEDIA_FRAME no camera, id is %u.", msg.dwLogicConnId);
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head = msg.tFrameHead;
    if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        TBX_F_PVM_HZXM_SendMediaFrame(cam, &head, msg.pData, msg.iDataLen);
        return;
    }
    // Anything else is the device's A-law audio; it goes up as PCM and says so.
    TBX_F_PVM_HZXM_SendAlawAsPcm(cam, &head, msg.pData, msg.iDataLen);
}

// ---------------------------------------------------------------------------------------
// Receive path.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoRecvProData(uint32_t in_dwLogicConnId,
                                                              const unsigned char* in_pData, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_HZXM_GetLogicConnData(in_dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    bool dropped = false;
    if (AppendCapped(&conn->tRecv, in_pData, in_iLen, TBX_D_PVM_DP_HZXM_RECV_BUF_MAX, &dropped) != 1) {
        LogFail("TBX_F_PVM_HZXM_DoRecvProData TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    if (dropped) {
        LogFail("TBX_F_PVM_HZXM_DoRecvProData no packet in %d bytes, dropped.",
                TBX_D_PVM_DP_HZXM_RECV_BUF_MAX);
    }
    // A handler may close this very connection: it is looked up again after each packet.
    while (conn != nullptr && conn->tRecv.iLen > 0) {
        if (TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(conn->tRecv.pData, &conn->tRecv.iLen,
                                                      &m_tParserOut.pData, &m_tParserOut.iSize,
                                                      &m_tParserOut.iLen) != 1) {
            break;
        }
        if (m_tParserOut.iLen >= TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
            TBX_F_PVM_HZXM_DoProData(conn, m_tParserOut.pData, m_tParserOut.iLen);
        }
        conn = TBX_F_PVM_HZXM_GetLogicConnData(in_dwLogicConnId);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData(_TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn,
                                                          const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_HZXM_QueryDevDataByLogicTcpConnData(io_pConn, &dev, &cam);
    if (dev == nullptr) {
        return;
    }
    const int id = tbxbo::Get16(in_pPacket + 14);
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
        LogInfo("%s", kTextPtzResp);
        return;
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_RSP: {
        const int ret = RetOfSessionNameReply(in_pPacket, in_iLen);
        if (ret == TBX_D_PVM_DP_HZXM_RET_OK) {
            LogInfo("%s", kTextMonitorOk);
        } else {
            LogFail(kTextMonitorFail, ret);
        }
        return;
    }
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_DATA:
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
        if (io_pConn->iLogicConnType == TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK) {
            TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA(dev, cam, in_pPacket, in_iLen);
        }
        return;
    case TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_RSP:
        TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP(dev, in_pPacket, in_iLen);
        return;
    case TBX_D_PVM_DP_HZXM_C17_TIMESECT_FILESEARCH_RSP:
        return;
    // Plug-in point: replies and data of record search, playback and download, and of the
    // configuration, password, serial port and alarm requests.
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
        LogInfo("TBX_F_PVM_HZXM_DoProData message %d not served.", id);
        return;
    default:
        LogFail("%s", kTextMsgError);
        return;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C1_LOGIN_RSP(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
    const unsigned char* in_pPacket, int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoProData_C1_LOGIN_RSP";
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP rsp;
    if (io_pConn->iLogicConnType != TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_ORDER ||
        io_pDev->iDevLoginState != TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP) {
        LogFail("%s iDevLoginState error: %d.", step, io_pDev->iDevLoginState);
        return;
    }
    if (!ReadRecord(in_pPacket, in_iLen, &rsp)) {
        LogFail("%s record too short.", step);
        return;
    }
    int result = 0;
    switch (rsp.iRet) {
    case TBX_D_PVM_DP_HZXM_RET_OK:
        LogInfo("%s", kTextLoginOk);
        break;
    case 106:
        LogFail("%s", kTextLoginUserPwd);
        result = TBX_D_PVM_ERRORCODE_PASSWORD_ERROR;
        break;
    case 203:
        LogFail("%s", kTextLoginPwd);
        result = TBX_D_PVM_ERRORCODE_PASSWORD_ERROR;
        break;
    case 205:
        LogFail("%s", kTextLoginLocked);
        result = TBX_D_PVM_ERRORCODE_USER_NAME_ERROR;
        break;
    default:
        LogFail(kTextLoginFail, rsp.iRet);
        result = TBX_D_PVM_ERRORCODE_OTHER_REASON;
        break;
    }
    if (result == 0) {
        io_pDev->dwSessionId = tbxbo::Get32(in_pPacket + 4);
        io_pDev->iChannelNum = rsp.iChannelNum;
        io_pDev->iExtraChannel = rsp.iExtraChannel;
        io_pDev->iAliveInterval = rsp.iAliveInterval;
        rsp.sDeviceType[sizeof rsp.sDeviceType - 1] = '\0';
        rsp.sSessionID[sizeof rsp.sSessionID - 1] = '\0';
        static const struct {
            const char* text;
            int type;
        } kTypes[] = {{"DVR", TBX_D_PVM_DP_HZXM_DEV_TYPE_DVR},
                      {"DVS", TBX_D_PVM_DP_HZXM_DEV_TYPE_DVS},
                      {"IPC", TBX_D_PVM_DP_HZXM_DEV_TYPE_IPC},
                      {"HVR", TBX_D_PVM_DP_HZXM_DEV_TYPE_HVR}};
        io_pDev->iDevType = TBX_D_PVM_DP_HZXM_DEV_TYPE_UNKNOWN;
        for (const auto& t : kTypes) {
            if (strcmp(rsp.sDeviceType, t.text) == 0) {
                io_pDev->iDevType = t.type;
            }
        }
        CopyText(io_pDev->sSessionId, sizeof io_pDev->sSessionId, rsp.sSessionID);
        io_pDev->iDevLoginState = TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED;
        io_pDev->llLoginStateTime = TBX_F_PVM_HZXM_Now();
    }
    // On a failure the device stays in state 2 until the login time-out deletes it.
    TBX_F_PVM_HZXM_AnswerWaitCameras(io_pDev, result);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ(
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* io_pConn, const unsigned char* in_pPacket, int in_iLen) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ req;
    if (!ReadRecord(in_pPacket, in_iLen, &req)) {
        return;
    }
    req.sSessionID[sizeof req.sSessionID - 1] = '\0';
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_RSP(
        req.sSessionID, TBX_D_PVM_DP_HZXM_RET_OK, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pConn->dwLogicConnId, TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP,
                                    tbxbo::Get32(in_pPacket + 4), text) == 0) {
        LogFail("TBX_F_PVM_HZXM_DoProData_C1_KEEPALIVE_REQ send fail.");
    }
}

// ---------------------------------------------------------------------------------------
// Live view.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                                int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam == nullptr) {
        LogFail("%s no camera.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    // The state is checked before anything is kept: a running view and its waiting order
    // stay as they are.
    if (cam->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE || cam->tRealPlayOrder.pData != nullptr) {
        LogFail("%s state fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tRealPlayOrder, in_pMsg, in_iLen) == 0) {
        LogFail("%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    if (in_iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 4) {
        const uint32_t stream = TBX_F_PVM_MSG_GetU32(in_pMsg + 28);
        if (stream == 0 || stream == 1) {
            cam->iStreamNo = static_cast<int>(stream);
        }
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA);
    if (conn == nullptr) {
        LogFail("%s TBX_F_PVM_HZXM_OpenCameraConn fail.", step);
        TBX_F_PVM_HZXM_FreeBuf(&cam->tRealPlayOrder);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    cam->dwMediaConnId = conn->dwLogicConnId;
    cam->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING;
    cam->llStateTime = TBX_F_PVM_HZXM_Now();
    cam->iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE;
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam != nullptr) {
        _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
        char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(
            dev->sSessionId, cam->iChNo, cam->iStreamNo, 0, reinterpret_cast<char*>(m_pWorkBuf),
            m_iWorkBufSize);
        if (text == nullptr ||
            TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ,
                                        dev->dwSessionId, text) == 0) {
            LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_CLOSE_REALPLAY send stop fail.");
        }
        // The media connection goes now: the next open makes a new one, and nothing else
        // would ever close this one.
        TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_SWITCH_CHANNEL";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam == nullptr || in_iLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 4) {
        LogFail("%s no camera.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    int ch = TBX_F_PVM_MSG_GetU16(in_pMsg + 28);
    int stream = TBX_F_PVM_MSG_GetU16(in_pMsg + 30);
    if (ch == 0xFFFF) {
        ch = cam->iChNo;
        TBX_F_PVM_MSG_SetU16(in_pMsg + 28, static_cast<uint16_t>(ch));
    }
    if (stream == 0xFFFF) {
        stream = cam->iStreamNo;
        TBX_F_PVM_MSG_SetU16(in_pMsg + 30, static_cast<uint16_t>(stream));
    }
    if (ch == cam->iChNo && stream == cam->iStreamNo) {
        LogInfo("%s", kTextSwitchSame);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    }
    if (TBX_F_PVM_HZXM_GetLogicConnData(dev->dwOrderProTcpConnId) == nullptr) {
        LogFail("%s no order conn.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(
        dev->sSessionId, cam->iChNo, cam->iStreamNo, 0, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ,
                                    dev->dwSessionId, text) == 0) {
        LogFail("%s send stop fail.", step);
    }
    // An open or switch that still waits is given up for this one.
    TBX_F_PVM_HZXM_StopRealPlay(cam, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    cam->iChNo = ch;
    cam->iStreamNo = stream;
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_MEDIA);
    if (conn == nullptr) {
        LogFail("%s TBX_F_PVM_HZXM_OpenCameraConn fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tRealPlayOrder, in_pMsg, in_iLen) == 0) {
        LogFail("%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_DeleteLogicConnData(conn->dwLogicConnId);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 4);
        return;
    }
    cam->dwMediaConnId = conn->dwLogicConnId;
    cam->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING;
    cam->llStateTime = TBX_F_PVM_HZXM_Now();
    cam->iPlayKind = TBX_D_PVM_DP_HZXM_PLAY_KIND_LIVE;
    cam->iIFrameSeen = 0;
    // The claim reply answers the order; no end-of-stream frame goes up on a switch.
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO(unsigned char* in_pMsg,
                                                                                       int in_iLen) {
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
        LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_QUERY_CUR_CHSTREAMNO no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    if (io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP) {
        return;
    }
    const int ret = RetOfSessionNameReply(in_pPacket, in_iLen);
    if (ret != TBX_D_PVM_DP_HZXM_RET_OK) {
        LogFail(kTextClaimFail, ret);
        TBX_F_PVM_HZXM_StopRealPlay(io_pCamera, 4);
        return;
    }
    LogInfo("%s", kTextClaimOk);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C14_MONITOR_REQ(
        io_pDev->sSessionId, io_pCamera->iChNo, io_pCamera->iStreamNo, 1, reinterpret_cast<char*>(m_pWorkBuf),
        m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pDev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C14_MONITOR_REQ,
                                    io_pDev->dwSessionId, text) == 0) {
        LogFail("TBX_F_PVM_HZXM_DoProData_C14_MONITOR_CLAIM_RSP send start fail.");
        TBX_F_PVM_HZXM_StopRealPlay(io_pCamera, 4);
        return;
    }
    io_pCamera->iFlowState = TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING;
    io_pCamera->llStateTime = TBX_F_PVM_HZXM_Now();
    io_pCamera->tMedia.iLen = 0;
    io_pCamera->tMediaStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
    io_pCamera->iIFrameSeen = 0;
    TBX_F_PVM_HZXM_AnswerSlot(&io_pCamera->tRealPlayOrder, 0, ORDER_OPEN_REALPLAY, ORDER_SWITCH_CHANNEL);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA(
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera, const unsigned char* in_pPacket, int in_iLen) {
    const int bodyLen = in_iLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
    if (bodyLen <= 0) {
        return;
    }
    io_pCamera->llMediaRecvTime = TBX_F_PVM_HZXM_Now();
    bool dropped = false;
    if (AppendCapped(&io_pCamera->tMedia, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, bodyLen,
                     TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX, &dropped) != 1) {
        LogFail("TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    if (dropped) {
        LogFail("%s", kTextLostData);
        io_pCamera->iIFrameSeen = 0;
    }
    for (;;) {
        _TBX_S_MON_MEDIA_FRAME_HEAD head{};
        unsigned int lost = 0;
        if (TBX_F_PVM_DP_HZXM_SP_GetFrameData(io_pCamera->tMedia.pData, &io_pCamera->tMedia.iLen, &head,
                                              &m_tFrame.pData, &m_tFrame.iSize, &m_tFrame.iLen, &lost,
                                              &io_pCamera->tMediaStream) != 1) {
            if (lost == 0) {
                return; // more data needed
            }
            LogFail("%s", kTextLostData);
            io_pCamera->iIFrameSeen = 0;
            continue;
        }
        const int len = m_tFrame.iLen;
        if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_STREAM_INFO) {
            continue;
        }
        if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
            if (head.iFrameType == TBX_D_MON_FRAME_TYPE_I) {
                io_pCamera->iIFrameInfo[0] = head.iVideoCodecId;
                io_pCamera->iIFrameInfo[1] = head.iWidth;
                io_pCamera->iIFrameInfo[2] = head.iHeight;
                io_pCamera->iIFrameInfo[3] = head.iModuleWord;
                io_pCamera->iIFrameRate = head.iFrameRate;
                if (io_pCamera->iCurGopFrames > 0) {
                    io_pCamera->iGopFrames = io_pCamera->iCurGopFrames;
                    if (io_pCamera->iCurGopBytes > 0) {
                        io_pCamera->iGopAvgFrameSize =
                            static_cast<int32_t>(static_cast<uint32_t>(io_pCamera->iCurGopBytes) /
                                                 static_cast<uint32_t>(io_pCamera->iCurGopFrames));
                    }
                    io_pCamera->iCurGopFrames = 0;
                    io_pCamera->iCurGopBytes = 0;
                }
            } else {
                head.iFrameRate = io_pCamera->iIFrameRate;
            }
            if (head.iFrameRate > 0) {
                io_pCamera->iLastFrameRate = head.iFrameRate;
            }
            io_pCamera->iCurGopFrames += 1;
            io_pCamera->iCurGopBytes = static_cast<int32_t>(
                std::min<int64_t>(static_cast<int64_t>(io_pCamera->iCurGopBytes) + len, INT32_MAX));
        }
        if (io_pCamera->iFlowState != TBX_D_PVM_DP_HZXM_FLOW_STATE_PLAYING) {
            continue;
        }
        if (!io_pCamera->iIFrameSeen) {
            if (head.iMediaType != TBX_D_MON_MEDIA_TYPE_VIDEO || head.iFrameType != TBX_D_MON_FRAME_TYPE_I) {
                continue;
            }
            io_pCamera->iIFrameSeen = 1;
        }
        if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_AUDIO) {
            if (TBX_F_PVM_HZXM_SendAlawAsPcm(io_pCamera, &head, m_tFrame.pData, len) == 0) {
                LogFail("TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA audio frame dropped.");
            }
            continue;
        }
        if (TBX_F_PVM_HZXM_SendMediaFrame(io_pCamera, &head, m_tFrame.pData, len) == 0) {
            LogFail("TBX_F_PVM_HZXM_DoProData_C14_MONITOR_DATA TBX_F_PVM_HZXM_SendMediaFrame fail.");
        }
    }
}

// ---------------------------------------------------------------------------------------
// PTZ.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ body;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        (cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(body.dwCameraConnId)) == nullptr) {
        LogFail("%s no camera.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    if (TBX_F_PVM_HZXM_GetLogicConnData(dev->dwOrderProTcpConnId) == nullptr) {
        LogFail("%s no order conn.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    char command[TBX_D_PVM_DP_HZXM_PTZ_CMD_SIZE];
    int stepValue = 0, preset = 0, tour = 0;
    if (body.iPtzCmd == 0) {
        if (cam->bIfSendPtzOrder) {
            LogFail("%s bIfSendPtzOrder fail.", step);
            TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
            return;
        }
        // A stop repeats the command that runs; an auto pan is ended by its own command.
        CopyText(command, sizeof command,
                 strcmp(cam->sPtzLastCmd, "AutoPanOn") == 0 ? "AutoPanOff" : cam->sPtzLastCmd);
        stepValue = cam->iPtzLastStep;
        preset = -1;
        tour = 0;
    } else {
        const PtzEntry* entry = nullptr;
        for (const PtzEntry& e : kPtzTable) {
            if (e.cmd == body.iPtzCmd) {
                entry = &e;
            }
        }
        if (entry == nullptr) {
            LogFail("%s i_iPtzCmd fail.", step);
            TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
            return;
        }
        CopyText(command, sizeof command, entry->text);
        stepValue = PtzValue(entry->step, body.dwParam1, body.dwParam3);
        preset = PtzValue(entry->preset, body.dwParam1, body.dwParam3);
        tour = PtzValue(entry->tour, body.dwParam1, body.dwParam3);
    }
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C13_PTZ_REQ(
        dev->sSessionId, command, cam->iChNo & 0xFF, stepValue, preset, tour, 0,
        reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C13_PTZ_REQ, dev->dwSessionId,
                                    text) == 0) {
        LogFail("%s send fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
        return;
    }
    CopyText(cam->sPtzLastCmd, sizeof cam->sPtzLastCmd, command);
    cam->iPtzLastStep = stepValue;
    cam->bIfSendPtzOrder = body.iPtzCmd == 0 ? 1 : 0;
    TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// ---------------------------------------------------------------------------------------
// Talk.

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    const char* step = "TBX_F_PVM_HZXM_DoOrderData_ORDER_START_TALK";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam == nullptr) {
        LogFail("%s no camera.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    if (dev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE || cam->tTalkOrder.pData != nullptr) {
        LogFail("%s", kTextTalkBusy);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_HZXM_OpenCameraConn(cam, TBX_D_PVM_DP_HZXM_LOGIN_CONN_TYPE_TALK);
    if (conn == nullptr) {
        LogFail("%s TBX_F_PVM_HZXM_OpenCameraConn fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 2);
        return;
    }
    dev->dwTalkConnId = conn->dwLogicConnId;
    dev->iTalkCameraPos = cam->iCameraPos;
    dev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT;
    dev->llTalkStateTime = TBX_F_PVM_HZXM_Now();
    dev->tTalkRecv.iLen = 0;
    dev->tTalkStream = _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE{};
    dev->llTalkRecvTime = 0;
    if (TBX_F_PVM_HZXM_KeepOrder(&cam->tTalkOrder, in_pMsg, in_iLen) == 0) {
        // The talk goes on without an order to answer.
        LogFail("%s TBX_F_PVM_HZXM_KeepOrder fail.", step);
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 3);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK(unsigned char* in_pMsg,
                                                                            int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = TBX_F_PVM_HZXM_GetCameraDataByConnId(head.dwCameraConnId);
    if (cam == nullptr) {
        LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK no camera.");
        TBX_F_PVM_HZXM_SendOrderRespMsg(in_pMsg, in_iLen, 1);
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    TBX_F_PVM_HZXM_StopTalk(dev, TBX_D_PVM_DP_HZXM_RESULT_FLOW_ABANDONED);
    if (TBX_F_PVM_HZXM_GetLogicConnData(dev->dwOrderProTcpConnId) != nullptr) {
        char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(
            dev->sSessionId, "Stop", 128, 8, 8000, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
        if (text == nullptr ||
            TBX_F_PVM_HZXM_SendJsonRequ(dev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C16_TALK_REQ,
                                        dev->dwSessionId, text) == 0) {
            LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_STOP_TALK send stop fail.");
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
        LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA no camera.");
        return;
    }
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(cam->iDevPos);
    if (dev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING ||
        TBX_F_PVM_HZXM_GetLogicConnData(dev->dwTalkConnId) == nullptr) {
        return;
    }
    const unsigned char* pcm = in_pMsg + TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE;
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
        p[0] = TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG;
        tbxbo::Put32(p + 4, dev->dwSessionId);
        tbxbo::Put16(p + 14, TBX_D_PVM_DP_HZXM_C16_TALK_DATA_REQ);
        tbxbo::Put32(p + 16, static_cast<uint32_t>(n + 8));
        p[22] = 0x01;
        p[23] = 0xFA;
        p[24] = 14;
        p[25] = 2;
        tbxbo::Put16(p + 26, static_cast<uint16_t>(n));
        g711a_encode(p + 28, chunk.data(), n);
        if (TBX_F_PVM_HZXM_SendXmProDataToUp(dev->dwTalkConnId, p, 28 + n) == 0) {
            LogFail("TBX_F_PVM_HZXM_DoOrderData_ORDER_MEDIA_DATA send fail.");
            return;
        }
        pcm += 2 * n;
        samples -= n;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, const unsigned char* in_pPacket, int in_iLen) {
    if (io_pDev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP) {
        return;
    }
    const int pos = io_pDev->iTalkCameraPos;
    _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam =
        pos >= 0 && pos < TBX_D_PVM_DP_HZXM_MAX_CAMERA_NUM ? io_pDev->pCamera[pos] : nullptr;
    const int ret = RetOfSessionNameReply(in_pPacket, in_iLen);
    if (ret != TBX_D_PVM_DP_HZXM_RET_OK) {
        LogFail(kTextTalkClaimFail, ret);
        TBX_F_PVM_HZXM_StopTalk(io_pDev, 4);
        return;
    }
    LogInfo("%s", kTextTalkClaimOk);
    char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C16_TALK_REQ(
        io_pDev->sSessionId, "Start", 128, 8, 8000, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
    if (text == nullptr ||
        TBX_F_PVM_HZXM_SendJsonRequ(io_pDev->dwOrderProTcpConnId, TBX_D_PVM_DP_HZXM_C16_TALK_REQ,
                                    io_pDev->dwSessionId, text) == 0) {
        LogFail("TBX_F_PVM_HZXM_DoProData_C16_TALK_CLAIM_RSP send start fail.");
        TBX_F_PVM_HZXM_StopTalk(io_pDev, 4);
        return;
    }
    io_pDev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_START_RESP;
    io_pDev->llTalkStateTime = TBX_F_PVM_HZXM_Now();
    io_pDev->tTalkRecv.iLen = 0;
    if (cam != nullptr) {
        TBX_F_PVM_HZXM_AnswerSlot(&cam->tTalkOrder, 0, ORDER_START_TALK);
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C16_TALK_RSP(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev,
                                                                       const unsigned char* in_pPacket,
                                                                       int in_iLen) {
    if (io_pDev->iTalkFlowState != TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_START_RESP) {
        return;
    }
    const int ret = RetOfSessionNameReply(in_pPacket, in_iLen);
    if (ret == TBX_D_PVM_DP_HZXM_RET_OK) {
        LogInfo("%s", kTextTalkOk);
        io_pDev->iTalkFlowState = TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING;
        io_pDev->llTalkStateTime = TBX_F_PVM_HZXM_Now();
        return;
    }
    LogFail(kTextTalkFail, ret);
    // The start order was answered with the claim; one still kept is answered 7.
    TBX_F_PVM_HZXM_StopTalk(io_pDev, 7);
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA(
    _TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev, _TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera,
    const unsigned char* in_pPacket, int in_iLen) {
    const int bodyLen = in_iLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
    if (bodyLen <= 0) {
        return;
    }
    io_pDev->llTalkRecvTime = TBX_F_PVM_HZXM_Now();
    bool dropped = false;
    if (AppendCapped(&io_pDev->tTalkRecv, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, bodyLen,
                     TBX_D_PVM_DP_HZXM_MEDIA_BUF_MAX, &dropped) != 1) {
        LogFail("TBX_F_PVM_HZXM_DoProData_C16_TALK_DATA TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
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
            TBX_F_PVM_HZXM_SendAlawAsPcm(io_pCamera, &head, m_tFrame.pData, m_tFrame.iLen);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Timers.

int TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_DevTimer(_TBX_S_PVM_DP_HZXM_DEV_DATA* io_pDev) {
    const int64_t now = TBX_F_PVM_HZXM_Now();
    switch (io_pDev->iDevLoginState) {
    case TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_CONNECTING:
        if (now - io_pDev->llLoginStateTime >= TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS) {
            TBX_F_PVM_HZXM_AnswerWaitCameras(io_pDev, TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT);
            TBX_F_PVM_HZXM_DeleteDevData(io_pDev);
            return 0;
        }
        return 1;
    case TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
        if (now - io_pDev->llLoginStateTime >= TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS) {
            TBX_F_PVM_HZXM_AnswerWaitCameras(io_pDev, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
            TBX_F_PVM_HZXM_DeleteDevData(io_pDev);
            return 0;
        }
        return 1;
    case TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED:
        // Plug-in point: one step of the device's configuration queue runs here first.
        if (now - io_pDev->llKeepAliveSendTime >= TBX_D_PVM_DP_HZXM_KEEPALIVE_SEND_MS) {
            io_pDev->llKeepAliveSendTime = now;
            char* text = TBX_F_PVM_DP_HZXM_PGT_Generate_C1_KEEPALIVE_REQ(
                io_pDev->sSessionId, reinterpret_cast<char*>(m_pWorkBuf), m_iWorkBufSize);
            for (uint32_t id : {io_pDev->dwOrderProTcpConnId, io_pDev->dwOrder2ProTcpConnId}) {
                if (text != nullptr && TBX_F_PVM_HZXM_GetLogicConnData(id) != nullptr &&
                    TBX_F_PVM_HZXM_SendJsonRequ(id, TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ, io_pDev->dwSessionId,
                                                text) == 0) {
                    LogFail("TBX_F_PVM_HZXM_DevTimer send keep alive fail.");
                }
            }
        }
        return 1;
    default:
        return 1;
    }
}

void TBX_C_PVM_DP_HZXM_Protocol::TBX_F_PVM_HZXM_CameraTimer(_TBX_S_PVM_DP_HZXM_CAMERA_DATA* io_pCamera) {
    const int64_t now = TBX_F_PVM_HZXM_Now();
    if (io_pCamera->iConnectState == TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_WAIT_LOGIN &&
        now - io_pCamera->llStateTime >= TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_WAIT_MS) {
        io_pCamera->iConnectState = TBX_D_PVM_DP_HZXM_CAMERA_CONNECT_STATE_NONE;
        io_pCamera->llStateTime = now;
        TBX_F_PVM_HZXM_AnswerSlot(&io_pCamera->tConnectOrder, 4, ORDER_CAMERA_CONNECT);
    }
    // An open or switch the device leaves unanswered: answered, and the view given up.
    if (io_pCamera->tRealPlayOrder.pData != nullptr &&
        (io_pCamera->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_MEDIA_CONNECTING ||
         io_pCamera->iFlowState == TBX_D_PVM_DP_HZXM_FLOW_STATE_WAIT_CLAIM_RESP) &&
        now - io_pCamera->llStateTime >= TBX_D_PVM_DP_HZXM_REALPLAY_WAIT_MS) {
        TBX_F_PVM_HZXM_StopRealPlay(io_pCamera, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    }
    // A talk start the device leaves unanswered: the same.
    _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = TBX_F_PVM_HZXM_GetDevData(io_pCamera->iDevPos);
    if (dev != nullptr && io_pCamera->tTalkOrder.pData != nullptr &&
        dev->iTalkCameraPos == io_pCamera->iCameraPos &&
        (dev->iTalkFlowState == TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CONN_RESULT ||
         dev->iTalkFlowState == TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_WAIT_CLAIM_RESP) &&
        now - dev->llTalkStateTime >= TBX_D_PVM_DP_HZXM_TALK_WAIT_MS) {
        TBX_F_PVM_HZXM_StopTalk(dev, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    }
    // Plug-in point: the pacing step of a playback (flow 4, play kind 1).
}
