#include "TBX_PVM_DP_SRSP_Protocol.h"

#include "TBX_PVM_DP_RecordTable.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_CODEC_ImaAdpcm.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_Thread.h"
#include "TBX_SYS_TimerServer.h"
#include "t_sprintf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

using tbxdp::CopyText;
using tbxdp::LogFail;
using tbxdp::LogInfo;

namespace {

// Texts in the GBK code page; the comments give them in readable form.
const char kTextDeleteCamera[] =
    "\xC9\xBE\xB3\xFD\xC9\xE3\xCF\xF1\xBB\xFA\xCA\xFD\xBE\xDD.ChNo is %d";         // 删除摄像机数据.
const char kTextDeleteDev[] = "\xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8\xCA\xFD\xBE\xDD."; // 删除设备数据.
const char kTextHeartbeatTimeout[] =
    "SRSP\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1."; // SRSP设备心跳超时.
// SRSP设备登录连接超时.
const char kTextLoginTimeout[] = "SRSP\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xC1\xAC\xBD\xD3\xB3\xAC\xCA\xB1.";
const char kTextConnectTimeout[] =
    "SRSP\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xB3\xAC\xCA\xB1."; // SRSP设备连接超时.
const char kTextOrderConnBroken[] =
    "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3"; // 命令通道断开连接
// 摄像机媒体连接断开
const char kTextMediaConnBroken[] =
    "\xC9\xE3\xCF\xF1\xBB\xFA\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA";
const char kTextHeartbeatLost[] = "\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1"; // 设备心跳超时
// 向上层发送了重新打开解码器的帧数据.
const char kTextReopenDecoder[] =
    "\xCF\xF2\xC9\xCF\xB2\xE3\xB7\xA2\xCB\xCD\xC1\xCB\xD6\xD8\xD0\xC2\xB4\xF2\xBF\xAA"
    "\xBD\xE2\xC2\xEB\xC6\xF7\xB5\xC4\xD6\xA1\xCA\xFD\xBE\xDD.";
// 请求对端清除缓存的数据.
const char kTextClearCache[] =
    "\xC7\xEB\xC7\xF3\xB6\xD4\xB6\xCB\xC7\xE5\xB3\xFD\xBB\xBA\xB4\xE6\xB5\xC4\xCA\xFD\xBE\xDD.";
// 连接SRSP命令通道失败，原因：网络连接失败.
const char kTextOrderConnFail[] =
    "\xC1\xAC\xBD\xD3SRSP\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xCA\xA7\xB0\xDC\xA3\xAC\xD4\xAD"
    "\xD2\xF2\xA3\xBA\xCD\xF8\xC2\xE7\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC.";
// 连接SRSP命令通道成功.
const char kTextOrderConnOk[] = "\xC1\xAC\xBD\xD3SRSP\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB3\xC9\xB9\xA6.";
const char kTextLoginOk[] =
    "\xB5\xC7\xC2\xBCSRSP\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6.id is %d"; // 登录SRSP设备成功.id is %d

// The 20 zero bytes of the frame that tells the player to reopen its decoder.
const unsigned char kResetFrameData[20] = {};

// A message buffer for one up-call: on the stack when the message is small, else on the
// heap. Never the module's work buffer, which the protocol uses to build its packets.
class MsgBuf {
  public:
    explicit MsgBuf(int in_iLen) : m_iLen(in_iLen) {
        if (in_iLen <= 0) {
            return;
        }
        if (in_iLen <= static_cast<int>(sizeof m_byInline)) {
            m_p = m_byInline;
            memset(m_p, 0, static_cast<size_t>(in_iLen));
        } else {
            m_pHeap = static_cast<unsigned char*>(calloc(static_cast<size_t>(in_iLen), 1));
            m_p = m_pHeap;
        }
    }
    ~MsgBuf() { free(m_pHeap); }
    MsgBuf(const MsgBuf&) = delete;
    MsgBuf& operator=(const MsgBuf&) = delete;
    unsigned char* Data() const { return m_p; }
    int Len() const { return m_iLen; }

  private:
    unsigned char m_byInline[2048];
    unsigned char* m_p = nullptr;
    unsigned char* m_pHeap = nullptr;
    int m_iLen = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Construction and the five operations.

TBX_C_PVM_DP_SRSP_Protocol::TBX_C_PVM_DP_SRSP_Protocol() {
    memset(m_pLogicConn, 0, sizeof m_pLogicConn);
    memset(m_pDev, 0, sizeof m_pDev);
    memset(m_pTrans, 0, sizeof m_pTrans);
    memset(m_dwLastLogicConnId, 0, sizeof m_dwLastLogicConnId);
    memset(m_dwLastTransId, 0, sizeof m_dwLastTransId);
    m_usProVersion[0] = 0x0101;
    m_usProVersion[1] = 0x0102;
    m_usProVersion[2] = 0x0103;
}

TBX_C_PVM_DP_SRSP_Protocol::~TBX_C_PVM_DP_SRSP_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId,
                                                                TBX_PVM_EventCallback in_pfnCallback,
                                                                void* in_pUser) {
    m_iVendorId = in_iVendorId;
    m_pfnCallback = in_pfnCallback;
    m_pUser = in_pUser;
    if (m_pWorkBuf == nullptr) {
        m_pWorkBuf = static_cast<unsigned char*>(calloc(TBX_D_PVM_DP_SRSP_WORK_BUF_SIZE, 1));
    }
    if (m_pScratchBuf == nullptr) {
        m_pScratchBuf = static_cast<unsigned char*>(calloc(TBX_D_PVM_DP_SRSP_SCRATCH_BUF_SIZE, 1));
    }
    if (m_pWorkBuf == nullptr || m_pScratchBuf == nullptr) {
        LogFail("TBX_F_PVM_InitDevProtocolModule malloc fail.");
        free(m_pWorkBuf);
        free(m_pScratchBuf);
        m_pWorkBuf = nullptr;
        m_pScratchBuf = nullptr;
        return 0;
    }
    m_iWorkBufSize = TBX_D_PVM_DP_SRSP_WORK_BUF_SIZE;
    return 1;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_UninitDevProtocolModule() {
    for (int i = 0; i < TBX_D_PVM_DP_SRSP_MAX_DEV_NUM; ++i) {
        if (m_pDev[i] != nullptr) {
            TBX_F_PVM_SRSP_DeleteDevData(m_pDev[i]);
        }
    }
    // Connections of no device (none are expected) still release their records.
    for (int i = 0; i < TBX_D_PVM_DP_SRSP_MAX_LOGIC_CONN_NUM; ++i) {
        if (m_pLogicConn[i] != nullptr) {
            TBX_F_PVM_SRSP_DeleteLogicConnData(m_pLogicConn[i]->dwLogicConnId);
        }
    }
    free(m_pWorkBuf);
    m_pWorkBuf = nullptr;
    m_iWorkBufSize = 0;
    free(m_pScratchBuf);
    m_pScratchBuf = nullptr;
    for (int i = 0; i < TBX_D_PVM_DP_SRSP_MAX_TRANS_NUM; ++i) {
        if (m_pTrans[i] != nullptr) {
            TBX_F_PVM_SRSP_DeleteTransData(m_pTrans[i]->dwTransId);
        }
    }
    if (m_pTimerServer != nullptr) {
        TBX_F_SYS_TIMER_StopTimerServer(m_pTimerServer);
        m_pTimerServer = nullptr;
    }
    m_llLastTransSweepSecond = -1;
    m_iVendorId = 0;
    m_pfnCallback = nullptr;
    m_pUser = nullptr;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SetClock(TBX_PFN_PVM_DP_SRSP_CLOCK in_pfnClock,
                                                         void* in_pUser) {
    m_pfnClock = in_pfnClock;
    m_pClockUser = in_pUser;
}

int64_t TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_Now() const {
    return m_pfnClock != nullptr ? m_pfnClock(m_pClockUser) : TBX_F_THREAD_MonotonicMs();
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        return;
    }
    switch (head.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_SWITCH_TRANS_MODE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_QUERY_CONN_MODE:
        TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(in_pMsg, in_iMsgLen);
        break;
    default:
        TBX_F_PVM_SRSP_DoProOrderData(&head, in_pMsg, in_iMsgLen);
        break;
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        return;
    }
    switch (head.iMsgFunc) {
    case NET_TCP_CONNECT:
        TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_TCP_DISCONNECT:
        TBX_F_PVM_SRSP_DoNetData_NET_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_SEND_DATA:
        TBX_F_PVM_SRSP_DoNetData_NET_SEND_DATA(in_pMsg, in_iMsgLen);
        break;
    case NET_REDIRECT_DATA:
        TBX_F_PVM_SRSP_DoNetData_NET_REDIRECT_DATA(in_pMsg, in_iMsgLen);
        break;
    case NET_RECV_MEDIA_FRAME:
        TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME(in_pMsg, in_iMsgLen);
        break;
    default:
        break; // out-of-band data and anything else: not used by this module
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_Timer() {
    for (int i = 0; i < TBX_D_PVM_DP_SRSP_MAX_DEV_NUM; ++i) {
        _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = m_pDev[i];
        if (dev == nullptr || TBX_F_PVM_SRSP_DevTimer(dev) == 0) {
            continue;
        }
        // A camera's flow may end its device (its last camera gone): stop at once then.
        for (int c = 0; c < TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM && m_pDev[i] == dev; ++c) {
            if (dev->pCamera[c] != nullptr) {
                TBX_F_PVM_SRSP_CameraTimer(dev->pCamera[c]);
            }
        }
    }
    TBX_F_PVM_SRSP_TransTimer();
}

// ---------------------------------------------------------------------------------------
// Up-calls and kept orders.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendUp(int in_iKind, unsigned char* in_pData, int in_iLen,
                                                      const char* in_sStep) {
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, in_iKind, static_cast<uint32_t>(m_iVendorId), in_pData,
                               in_iLen, in_sStep);
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendOrderRespMsg(unsigned char* io_pMsg, int in_iLen,
                                                                int in_iResult) {
    if (TBX_F_PVM_ORDER_SetResponse(io_pMsg, in_iLen, in_iResult) == 0) {
        return 0;
    }
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_ORDER_MSG, io_pMsg, in_iLen,
                                 "TBX_F_PVM_SRSP_SendOrderRespMsg");
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_AnswerKeptOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder,
                                                               int in_iResult) {
    return tbxdp::AnswerTakenOrder(io_pOrder, [&](unsigned char* in_pMsg, int in_iLen) {
        return TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, in_iResult);
    });
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_KeepOrder(_TBX_S_PVM_DP_SRSP_BUF* io_pOrder,
                                                         const unsigned char* in_pMsg, int in_iLen) {
    return TBX_F_MEM_MG_SetDataToBuf(&io_pOrder->pData, &io_pOrder->iSize, &io_pOrder->iLen, in_pMsg,
                                     in_iLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_FreeBuf(_TBX_S_PVM_DP_SRSP_BUF* io_pBuf) {
    free(io_pBuf->pData);
    *io_pBuf = _TBX_S_PVM_DP_SRSP_BUF{};
}

// ---------------------------------------------------------------------------------------
// Logical connections.

_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CreateLogicConnData(int in_iConnType, int in_iDevPos,
                                                               int in_iCameraPos) {
    int pos = -1;
    auto* conn = tbxdp::CreateInFreeSlot(
        m_pLogicConn, TBX_D_PVM_DP_SRSP_MAX_LOGIC_CONN_NUM,
        tbxdp::CallocRecord<_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA>,
        [](const char* in_sText) { LogFail("TBX_F_PVM_SRSP_CreateLogicConnData %s", in_sText); }, &pos);
    if (conn == nullptr) {
        return nullptr;
    }
    // A late message for the slot's previous connection must never match the new one.
    conn->dwLogicConnId = tbxdp::NewSlotId(pos, &m_dwLastLogicConnId[pos]);
    conn->iConnType = in_iConnType;
    conn->iDevPos = in_iDevPos;
    conn->iCameraPos = in_iCameraPos;
    return conn;
}

_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetLogicConnData(uint32_t in_dwLogicConnId) {
    return tbxdp::GetBySlotId(m_pLogicConn, &_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA::dwLogicConnId,
                              in_dwLogicConnId);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DeleteLogicConnData(uint32_t in_dwLogicConnId) {
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = tbxdp::TakeBySlotId(
        m_pLogicConn, &_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA::dwLogicConnId, in_dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    TBX_F_PVM_SRSP_SendNetConnMsg(conn, NET_TCP_DISCONNECT);
    free(conn->tRecv.pData);
    free(conn);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DropLogicConnData(uint32_t in_dwLogicConnId) {
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = tbxdp::TakeBySlotId(
        m_pLogicConn, &_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA::dwLogicConnId, in_dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    free(conn->tRecv.pData);
    free(conn);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetConnOwner(
    const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_SRSP_DEV_DATA** out_ppDev,
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA** out_ppCamera) {
    *out_ppDev = nullptr;
    *out_ppCamera = nullptr;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = TBX_F_PVM_SRSP_GetDevData(in_pConn->iDevPos);
    if (dev == nullptr) {
        return;
    }
    const uint32_t id = in_pConn->dwLogicConnId;
    switch (in_pConn->iConnType) {
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER:
        *out_ppDev = dev->dwOrderConnId == id ? dev : nullptr;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER2:
        *out_ppDev = dev->dwOrder2ConnId == id ? dev : nullptr;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA:
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN:
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK: {
        if (in_pConn->iCameraPos < 0 || in_pConn->iCameraPos >= TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM) {
            return;
        }
        _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = dev->pCamera[in_pConn->iCameraPos];
        if (cam == nullptr) {
            return;
        }
        const uint32_t owned = in_pConn->iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK
                                   ? cam->tTalk.dwTalkConnId
                                   : cam->dwStreamConnId;
        if (owned == id) {
            *out_ppDev = dev;
            *out_ppCamera = cam;
        }
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Devices and cameras.

_TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CreateDevData(const char* in_sDevId,
                                                                                      const char* in_sHost,
                                                                                      uint16_t in_usPort,
                                                                                      const char* in_sUser,
                                                                                      const char* in_sPwd) {
    int pos = -1;
    auto* dev = tbxdp::CreateInFreeSlot(
        m_pDev, TBX_D_PVM_DP_SRSP_MAX_DEV_NUM, tbxdp::CallocRecord<_TBX_S_PVM_DP_SRSP_DEV_DATA>,
        [](const char* in_sText) { LogFail("TBX_F_PVM_SRSP_CreateDevData %s", in_sText); }, &pos);
    if (dev == nullptr) {
        return nullptr;
    }
    dev->iDevPos = pos;
    CopyText(dev->sDevId, sizeof dev->sDevId, in_sDevId);
    CopyText(dev->sHost, sizeof dev->sHost, in_sHost);
    dev->usPort = in_usPort;
    CopyText(dev->sUserName, sizeof dev->sUserName, in_sUser);
    CopyText(dev->sUserPwd, sizeof dev->sUserPwd, in_sPwd);
    dev->iLoginState = TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_NONE;
    dev->llLoginStateTime = TBX_F_PVM_SRSP_Now();
    return dev;
}

_TBX_S_PVM_DP_SRSP_DEV_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetDevDataByConnParam(const char* in_sDevId, const char* in_sHost,
                                                                 uint16_t in_usPort, const char* in_sUser,
                                                                 const char* in_sPwd) {
    // Compared as the record keeps them (texts cut to the field sizes).
    char devId[TBX_D_PVM_DP_SRSP_DEV_ID_SIZE], host[TBX_D_PVM_DP_SRSP_HOST_SIZE];
    char user[TBX_D_PVM_DP_SRSP_USER_SIZE], pwd[TBX_D_PVM_DP_SRSP_USER_SIZE];
    CopyText(devId, sizeof devId, in_sDevId);
    CopyText(host, sizeof host, in_sHost);
    CopyText(user, sizeof user, in_sUser);
    CopyText(pwd, sizeof pwd, in_sPwd);
    for (_TBX_S_PVM_DP_SRSP_DEV_DATA* dev : m_pDev) {
        if (dev != nullptr && !dev->iDeleting && dev->usPort == in_usPort &&
            strcmp(dev->sDevId, devId) == 0 && strcmp(dev->sHost, host) == 0 &&
            strcmp(dev->sUserName, user) == 0 && strcmp(dev->sUserPwd, pwd) == 0) {
            return dev;
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_SRSP_DEV_DATA* TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetDevData(int in_iDevPos) {
    if (in_iDevPos < 0 || in_iDevPos >= TBX_D_PVM_DP_SRSP_MAX_DEV_NUM) {
        return nullptr;
    }
    return m_pDev[in_iDevPos];
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DeleteDevData(_TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev) {
    if (in_pDev == nullptr || in_pDev->iDeleting || m_pDev[in_pDev->iDevPos] != in_pDev) {
        return;
    }
    LogInfo("%s", kTextDeleteDev);
    in_pDev->iDeleting = 1; // its cameras must not delete it a second time
    TBX_F_PVM_SRSP_DeleteLogicConnData(in_pDev->dwOrderConnId);
    TBX_F_PVM_SRSP_DeleteLogicConnData(in_pDev->dwOrder2ConnId);
    in_pDev->dwOrderConnId = 0;
    in_pDev->dwOrder2ConnId = 0;
    for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : in_pDev->pCamera) {
        if (cam != nullptr) {
            TBX_F_PVM_SRSP_DeleteCameraData(cam);
        }
    }
    m_pDev[in_pDev->iDevPos] = nullptr;
    memset(in_pDev->sUserPwd, 0, sizeof in_pDev->sUserPwd);
    free(in_pDev);
}

_TBX_S_PVM_DP_SRSP_CAMERA_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CreateCameraData(_TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev,
                                                            int in_iChNo, int in_iStreamNo) {
    int pos = -1;
    auto* cam = tbxdp::CreateInFreeSlot(
        in_pDev->pCamera, TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM,
        tbxdp::CallocRecord<_TBX_S_PVM_DP_SRSP_CAMERA_DATA>,
        [](const char* in_sText) { LogFail("TBX_F_PVM_SRSP_CreateCameraData %s", in_sText); }, &pos);
    if (cam == nullptr) {
        return nullptr;
    }
    cam->iCameraPos = pos;
    cam->iDevPos = in_pDev->iDevPos;
    cam->iChNo = in_iChNo;
    cam->iStreamNo = in_iStreamNo;
    cam->llStateTime = TBX_F_PVM_SRSP_Now();
    return cam;
}

_TBX_S_PVM_DP_SRSP_CAMERA_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetCameraDataByConnId(uint32_t in_dwCameraConnId) {
    for (_TBX_S_PVM_DP_SRSP_DEV_DATA* dev : m_pDev) {
        if (dev == nullptr) {
            continue;
        }
        for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : dev->pCamera) {
            if (cam != nullptr && cam->dwCameraConnId == in_dwCameraConnId) {
                return cam;
            }
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_SRSP_CAMERA_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetCameraDataByChNo(_TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev,
                                                               int in_iChNo, int in_iStreamNo) {
    for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : in_pDev->pCamera) {
        if (cam != nullptr && cam->iChNo == in_iChNo &&
            (in_iStreamNo < 0 || cam->iStreamNo == in_iStreamNo)) {
            return cam;
        }
    }
    return nullptr;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DeleteCameraData(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev =
        in_pCamera != nullptr ? TBX_F_PVM_SRSP_GetDevData(in_pCamera->iDevPos) : nullptr;
    if (dev == nullptr || dev->pCamera[in_pCamera->iCameraPos] != in_pCamera) {
        return;
    }
    LogInfo(kTextDeleteCamera, in_pCamera->iChNo);
    if (in_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        TBX_F_PVM_SRSP_StopRealPlay(in_pCamera);
    } else {
        TBX_F_PVM_SRSP_StopBackPlay(in_pCamera);
    }
    TBX_F_PVM_SRSP_DeleteLogicConnData(in_pCamera->dwStreamConnId);
    // The talk connection goes too: nothing else would ever close it.
    TBX_F_PVM_SRSP_StopTalk(in_pCamera);
    TBX_F_PVM_SRSP_FreeBuf(&in_pCamera->tOrder);
    dev->pCamera[in_pCamera->iCameraPos] = nullptr;
    free(in_pCamera);
    if (!dev->iDeleting) {
        for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : dev->pCamera) {
            if (cam != nullptr) {
                return;
            }
        }
        TBX_F_PVM_SRSP_DeleteDevData(dev);
    }
}

// ---------------------------------------------------------------------------------------
// Transactions.

_TBX_S_PVM_DP_SRSP_TRANS_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CreateTransData(uint32_t in_dwCameraConnId,
                                                           const unsigned char* in_pMsg, int in_iLen) {
    int pos = -1;
    auto* trans = tbxdp::CreateInFreeSlot(
        m_pTrans, TBX_D_PVM_DP_SRSP_MAX_TRANS_NUM,
        [&]() -> _TBX_S_PVM_DP_SRSP_TRANS_DATA* {
            auto* rec = tbxdp::CallocRecord<_TBX_S_PVM_DP_SRSP_TRANS_DATA>();
            if (rec != nullptr && TBX_F_PVM_SRSP_KeepOrder(&rec->tOrder, in_pMsg, in_iLen) == 0) {
                free(rec);
                return nullptr;
            }
            return rec;
        },
        [](const char* in_sText) { LogFail("TBX_F_PVM_SRSP_CreateTransData %s", in_sText); }, &pos);
    if (trans == nullptr) {
        return nullptr;
    }
    trans->dwTransId = tbxdp::NewSlotId(pos, &m_dwLastTransId[pos]);
    trans->dwCameraConnId = in_dwCameraConnId;
    trans->llCreateTime = TBX_F_PVM_SRSP_Now();
    return trans;
}

_TBX_S_PVM_DP_SRSP_TRANS_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_GetTransData(uint32_t in_dwTransId) {
    return tbxdp::GetBySlotId(m_pTrans, &_TBX_S_PVM_DP_SRSP_TRANS_DATA::dwTransId, in_dwTransId);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DeleteTransData(uint32_t in_dwTransId) {
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans =
        tbxdp::TakeBySlotId(m_pTrans, &_TBX_S_PVM_DP_SRSP_TRANS_DATA::dwTransId, in_dwTransId);
    if (trans == nullptr) {
        return;
    }
    TBX_F_PVM_SRSP_FreeBuf(&trans->tOrder);
    free(trans);
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_AnswerTransData(uint32_t in_dwTransId, int in_iResult) {
    _TBX_S_PVM_DP_SRSP_TRANS_DATA* trans = TBX_F_PVM_SRSP_GetTransData(in_dwTransId);
    if (trans == nullptr) {
        LogFail("TBX_F_PVM_SRSP_AnswerTransData no trans data, id is %u.", in_dwTransId);
        return 0;
    }
    TBX_F_PVM_SRSP_AnswerKeptOrder(&trans->tOrder, in_iResult);
    TBX_F_PVM_SRSP_DeleteTransData(in_dwTransId);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Net requests.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNetTcpConnect(
    const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn, const _TBX_S_PVM_DP_SRSP_DEV_DATA* in_pDev,
    uint8_t in_byTransMode) {
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    if (TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort,
                                          in_pConn->dwLogicConnId, in_byTransMode) == 0) {
        return 0;
    }
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_SRSP_SendNetTcpConnect");
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNetData(uint32_t in_dwLogicConnId,
                                                           const unsigned char* in_pData, int in_iLen,
                                                           int in_iDataKind) {
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_SRSP_GetLogicConnData(in_dwLogicConnId);
    if (conn == nullptr || in_pData == nullptr || in_iLen <= 0 ||
        in_iLen > INT32_MAX - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE) {
        return 0;
    }
    MsgBuf msg(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iLen);
    if (msg.Data() == nullptr) {
        LogFail("TBX_F_PVM_SRSP_SendNetData malloc fail.");
        return 0;
    }
    if (TBX_F_PVM_NET_BuildSendData(msg.Data(), msg.Len(), conn->dwLogicConnId, conn->dwBusConnId, 0,
                                    in_iDataKind, in_pData, in_iLen) == 0) {
        return 0;
    }
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg.Data(), msg.Len(),
                                 "TBX_F_PVM_SRSP_SendNetData");
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNetConnMsg(
    const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iMsgFunc) {
    if (in_pConn->dwLogicConnId == 0) {
        return 0;
    }
    unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
    TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, in_iMsgFunc, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                               in_pConn->dwLogicConnId, in_pConn->dwBusConnId);
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_SRSP_SendNetConnMsg");
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNetSwitchTransMode(
    const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iTransMode) {
    unsigned char msg[TBX_D_PVM_NET_SWITCH_MODE_SIZE];
    TBX_F_PVM_NET_BuildSwitchMediaTransMode(msg, sizeof msg, in_pConn->dwLogicConnId, in_pConn->dwBusConnId,
                                            in_iTransMode);
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_NET_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_SRSP_SendNetSwitchTransMode");
}

// ---------------------------------------------------------------------------------------
// Flows.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StartDevLogin(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev) {
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_SRSP_CreateLogicConnData(TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER, io_pDev->iDevPos, -1);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_SRSP_StartDevLogin TBX_F_PVM_SRSP_CreateLogicConnData fail.");
        return 0;
    }
    if (TBX_F_PVM_SRSP_SendNetTcpConnect(conn, io_pDev, 0) == 0) {
        LogFail("TBX_F_PVM_SRSP_StartDevLogin TBX_F_PVM_SRSP_SendNetTcpConnect fail.");
        TBX_F_PVM_SRSP_DropLogicConnData(conn->dwLogicConnId);
        return 0;
    }
    io_pDev->dwOrderConnId = conn->dwLogicConnId;
    io_pDev->iLoginState = TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING;
    io_pDev->llLoginStateTime = TBX_F_PVM_SRSP_Now();
    return 1;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_AnswerWaitCameras(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                                  int in_iResult) {
    const int64_t now = TBX_F_PVM_SRSP_Now();
    for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : io_pDev->pCamera) {
        if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_WAIT_LOGIN) {
            continue;
        }
        cam->iConnectState = in_iResult == 0 ? TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_CONNECTED
                                             : TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_NONE;
        cam->llStateTime = now;
        TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, in_iResult);
    }
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_FinishDevLogin(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                              int in_iResult) {
    if (in_iResult != 0) {
        TBX_F_PVM_SRSP_AnswerWaitCameras(io_pDev, in_iResult);
        TBX_F_PVM_SRSP_DeleteDevData(io_pDev);
        return 0;
    }
    io_pDev->iLoginState = TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED;
    io_pDev->llLoginStateTime = TBX_F_PVM_SRSP_Now();
    LogInfo(kTextLoginOk, io_pDev->iLoginId);
    TBX_F_PVM_SRSP_AnswerWaitCameras(io_pDev, 0);
    return 1;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_LoseDev(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev,
                                                        int in_iWaitResult, const char* in_sText) {
    TBX_F_PVM_SRSP_AnswerWaitCameras(io_pDev, in_iWaitResult);
    for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : io_pDev->pCamera) {
        if (cam != nullptr && cam->iConnectState == TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_CONNECTED) {
            TBX_F_PVM_SRSP_SendNotifyDisconnect(cam, TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN, in_sText);
        }
    }
    TBX_F_PVM_SRSP_DeleteDevData(io_pDev);
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendNotifyDisconnect(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, int in_iReason, const char* in_sText) {
    unsigned char msg[TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 68];
    if (TBX_F_PVM_ORDER_BuildNotifyDisconnect(static_cast<uint32_t>(m_iVendorId), in_pCamera->dwCameraConnId,
                                              in_iReason, in_sText, msg, sizeof msg) == 0) {
        return 0;
    }
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_ORDER_MSG, msg, sizeof msg,
                                 "TBX_F_PVM_SRSP_SendNotifyDisconnect");
}

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_SendMediaFrame(
    const _TBX_S_PVM_DP_SRSP_CAMERA_DATA* in_pCamera, const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pHead,
    const unsigned char* in_pData, int in_iLen) {
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    body.dwCameraConnId = in_pCamera->dwCameraConnId;
    body.tFrameHead = *in_pHead;
    body.pData = in_pData;
    body.iDataLen = in_iLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    MsgBuf msg(size);
    if (msg.Data() == nullptr) {
        LogFail("TBX_F_PVM_SRSP_SendMediaFrame malloc fail.");
        return 0;
    }
    if (TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, msg.Data(), msg.Len()) == 0) {
        return 0;
    }
    return TBX_F_PVM_SRSP_SendUp(TBX_D_PVM_EVENT_KIND_ORDER_MSG, msg.Data(), msg.Len(),
                                 "TBX_F_PVM_SRSP_SendMediaFrame");
}

_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OpenCameraConn(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera,
                                                          int in_iConnType) {
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = TBX_F_PVM_SRSP_GetDevData(io_pCamera->iDevPos);
    if (dev == nullptr) {
        return nullptr;
    }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_SRSP_CreateLogicConnData(in_iConnType, io_pCamera->iDevPos, io_pCamera->iCameraPos);
    if (conn == nullptr) {
        return nullptr;
    }
    const uint8_t transByte = in_iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN
                                  ? 0
                                  : static_cast<uint8_t>(io_pCamera->iTransMode);
    if (TBX_F_PVM_SRSP_SendNetTcpConnect(conn, dev, transByte) == 0) {
        TBX_F_PVM_SRSP_DropLogicConnData(conn->dwLogicConnId);
        return nullptr;
    }
    if (in_iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK) {
        TBX_F_PVM_SRSP_DeleteLogicConnData(io_pCamera->tTalk.dwTalkConnId);
        io_pCamera->tTalk.dwTalkConnId = conn->dwLogicConnId;
    } else {
        TBX_F_PVM_SRSP_DeleteLogicConnData(io_pCamera->dwStreamConnId);
        io_pCamera->dwStreamConnId = conn->dwLogicConnId;
    }
    return conn;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StopRealPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    if (io_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        TBX_F_PVM_SRSP_DeleteLogicConnData(io_pCamera->dwStreamConnId);
        io_pCamera->dwStreamConnId = 0;
        io_pCamera->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE;
    }
    io_pCamera->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_IDLE;
    io_pCamera->llStateTime = TBX_F_PVM_SRSP_Now();
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StopBackPlay(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    if (io_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_BACKPLAY ||
        io_pCamera->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_DOWNLOAD) {
        TBX_F_PVM_SRSP_DeleteLogicConnData(io_pCamera->dwStreamConnId);
        io_pCamera->dwStreamConnId = 0;
        io_pCamera->iCameraWorkMode = TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE;
    }
    io_pCamera->tBackPlay = _TBX_S_PVM_DP_SRSP_BACKPLAY_DATA{};
    io_pCamera->tBackPlay.llFlowStateTime = TBX_F_PVM_SRSP_Now();
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_StopTalk(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    TBX_F_PVM_SRSP_DeleteLogicConnData(io_pCamera->tTalk.dwTalkConnId);
    TBX_F_PVM_SRSP_FreeBuf(&io_pCamera->tTalk.tOrder);
    io_pCamera->tTalk = _TBX_S_PVM_DP_SRSP_TALK_DATA{};
    io_pCamera->tTalk.llFlowStateTime = TBX_F_PVM_SRSP_Now();
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CheckClearCache(
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera, const _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* in_pConn,
    uint32_t in_dwBacklog) {
    if (io_pCamera->iClearCacheAsked || io_pCamera->iFrameRate <= 0 || io_pCamera->iGopAvgFrameSize <= 0) {
        return;
    }
    const int64_t limit =
        static_cast<int64_t>(io_pCamera->iFrameRate) * io_pCamera->iGopAvgFrameSize * m_iBacklogFactor;
    if (static_cast<int64_t>(in_dwBacklog) < limit) {
        return;
    }
    TBX_F_PVM_SRSP_SendNetConnMsg(in_pConn, NET_REQU_CLEAR_CACHE);
    io_pCamera->iClearCacheAsked = 1;
    LogInfo("%s", kTextClearCache);
}

// ---------------------------------------------------------------------------------------
// Connection orders.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                                 int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_CONNECT";
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    const unsigned char* pBody = nullptr;
    int bodyLen = 0;
    if (TBX_F_PVM_ORDER_GetBody(in_pMsg, in_iLen, &pBody, &bodyLen) == 0 ||
        TBX_F_PVM_OB_Read(pBody, bodyLen, &body) == 0) {
        LogFail("%s TBX_F_PVM_OB_Read fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    int vendorId = 0, chNo = 0, streamNo = 0;
    unsigned short port = 0;
    char devId[64], host[128], user[64], pwd[64];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(body.sConnParam, &vendorId, devId, sizeof devId, host,
                                                  sizeof host, &port, user, sizeof user, pwd, sizeof pwd,
                                                  &chNo, &streamNo) != 1) {
        LogFail("%s TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // A camera that connects again (after a disconnect notice) keeps its connection id:
    // its old record goes, so that the id names one camera only.
    if (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* old = TBX_F_PVM_SRSP_GetCameraDataByConnId(body.dwCameraConnId)) {
        TBX_F_PVM_SRSP_DeleteCameraData(old);
    }

    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = TBX_F_PVM_SRSP_GetDevDataByConnParam(devId, host, port, user, pwd);
    if (dev == nullptr || TBX_F_PVM_SRSP_GetCameraDataByChNo(dev, chNo, streamNo) != nullptr) {
        dev = TBX_F_PVM_SRSP_CreateDevData(devId, host, port, user, pwd);
        if (dev == nullptr) {
            LogFail("%s TBX_F_PVM_SRSP_CreateDevData fail.", step);
            TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
    }
    CopyText(dev->sCustomCode, sizeof dev->sCustomCode, body.sVendorClientFlag1);
    CopyText(dev->sCustomData, sizeof dev->sCustomData, body.sVendorClientFlag3);
    dev->iCustomNum = body.iVendorClientNum;
    CopyText(dev->sClientText, sizeof dev->sClientText, body.sVendorClientFlag2);
    dev->iClientFlag = body.iClientFlag;

    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_CreateCameraData(dev, chNo, streamNo);
    if (cam == nullptr) {
        LogFail("%s TBX_F_PVM_SRSP_CreateCameraData fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        bool empty = true;
        for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* c : dev->pCamera) {
            empty = empty && c == nullptr;
        }
        if (empty) {
            TBX_F_PVM_SRSP_DeleteDevData(dev);
        }
        return;
    }
    cam->dwCameraConnId = body.dwCameraConnId;
    cam->iTransMode = body.iRealMediaTransMode;
    cam->iConnectState = TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_WAIT_LOGIN;
    cam->llStateTime = TBX_F_PVM_SRSP_Now();

    if (dev->iLoginState == TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED) {
        cam->iConnectState = TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_CONNECTED;
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
        return;
    }
    if (TBX_F_PVM_SRSP_KeepOrder(&cam->tOrder, in_pMsg, in_iLen) == 0) {
        LogFail("%s TBX_F_PVM_SRSP_KeepOrder fail.", step);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        TBX_F_PVM_SRSP_DeleteCameraData(cam);
        return;
    }
    if (dev->iLoginState == TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_NONE &&
        TBX_F_PVM_SRSP_StartDevLogin(dev) == 0) {
        LogFail("%s TBX_F_PVM_SRSP_StartDevLogin fail.", step);
        TBX_F_PVM_SRSP_FreeBuf(&cam->tOrder);
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        TBX_F_PVM_SRSP_DeleteCameraData(cam);
        return;
    }
    // Login under way: its outcome answers this camera.
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                                    int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    if (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetCameraDataByConnId(head.dwCameraConnId)) {
        TBX_F_PVM_SRSP_DeleteCameraData(cam);
    }
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, head.iResult);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(
    unsigned char* in_pMsg, int in_iLen) {
    _TBX_S_PVM_OB_SWITCH_TRANS_MODE body;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) == 0 ||
        (cam = TBX_F_PVM_SRSP_GetCameraDataByConnId(body.dwCameraConnId)) == nullptr) {
        LogFail("TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE no camera.");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    cam->iTransMode = body.iTransMode;
    if (cam->iCameraWorkMode == TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_REALPLAY) {
        if (_TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn =
                TBX_F_PVM_SRSP_GetLogicConnData(cam->dwStreamConnId)) {
            TBX_F_PVM_SRSP_SendNetSwitchTransMode(conn, body.iTransMode);
        }
    }
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(
    unsigned char* in_pMsg, int in_iLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iLen, &head);
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = TBX_F_PVM_SRSP_GetCameraDataByConnId(head.dwCameraConnId);
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = cam != nullptr ? TBX_F_PVM_SRSP_GetDevData(cam->iDevPos) : nullptr;
    if (dev == nullptr) {
        LogFail("TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE no camera.");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST);
        return;
    }
    _TBX_S_PVM_OB_QUERY_CONN_MODE body;
    body.dwCameraConnId = head.dwCameraConnId;
    body.iConnMode = dev->byConnMode;
    if (TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                      in_iLen - TBX_D_PVM_ORDER_BODY_OFFSET) == 0) {
        LogFail("TBX_F_PVM_SRSP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE order too short.");
        TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    TBX_F_PVM_SRSP_SendOrderRespMsg(in_pMsg, in_iLen, 0);
}

// ---------------------------------------------------------------------------------------
// Net messages.

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg,
                                                                          int in_iLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iLen, &answer) == 0) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT message too short.");
        return;
    }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_SRSP_GetLogicConnData(answer.dwLogicConnId);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT no logic conn, id is %u.", answer.dwLogicConnId);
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
        LogInfo("TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT state is %d.", answer.iConnState);
        return;
    }
    if (conn->iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_PVM_SRSP_OnCommandConnect(conn, &answer);
    } else if (conn->iConnType >= TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA &&
               conn->iConnType <= TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK) {
        TBX_F_PVM_SRSP_OnCameraConnect(conn, &answer);
    } else {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT iConnType error: %d.", conn->iConnType);
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OnCommandConnect(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer) {
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_SRSP_GetConnOwner(io_pConn, &dev, &cam);
    if (dev == nullptr || dev->iLoginState != TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT iDevLoginState != "
                "TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING.");
        return;
    }
    if (in_pAnswer->tHead.iResult != 0) {
        LogFail("%s", kTextOrderConnFail);
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_SRSP_DropLogicConnData(dev->dwOrderConnId);
        dev->dwOrderConnId = 0;
        TBX_F_PVM_SRSP_FinishDevLogin(dev, in_pAnswer->tHead.iResult);
        return;
    }
    LogInfo("%s", kTextOrderConnOk);
    CopyText(dev->sReachedAddr, sizeof dev->sReachedAddr, in_pAnswer->sReachedAddr);
    dev->usReachedPort = in_pAnswer->usReachedPort;
    if (TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN(dev) == 0) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT "
                "TBX_F_PVM_SRSP_PRO_SendProData_P1_VER_CONSULT_GET_TOKEN "
                "fail.");
        TBX_F_PVM_SRSP_FinishDevLogin(dev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    dev->byConnMode = static_cast<uint8_t>(in_pAnswer->iConnPath);
    dev->iLoginState = TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP;
    dev->llLoginStateTime = TBX_F_PVM_SRSP_Now();
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_OnCameraConnect(
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* io_pConn, const _TBX_S_PVM_NET_TCP_CONNECT* in_pAnswer) {
    const char* step = "TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_SRSP_GetConnOwner(io_pConn, &dev, &cam);
    if (cam == nullptr) {
        LogFail("%s no camera of the connection.", step);
        return;
    }
    const int ok = in_pAnswer->tHead.iResult == 0;
    const int64_t now = TBX_F_PVM_SRSP_Now();
    switch (io_pConn->iConnType) {
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA:
        if (cam->iRealPlayFlowState != TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING) {
            LogFail("%s iRealPlayFlowState error: %d.", step, cam->iRealPlayFlowState);
            return;
        }
        if (!ok) {
            TBX_F_PVM_SRSP_DropLogicConnData(cam->dwStreamConnId);
            TBX_F_PVM_SRSP_StopRealPlay(cam);
            TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        if (TBX_F_PVM_SRSP_PRO_SendRealPlayOpen(cam) == 0) {
            LogFail("%s TBX_F_PVM_SRSP_PRO_SendRealPlayOpen fail.", step);
            TBX_F_PVM_SRSP_StopRealPlay(cam);
            TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        cam->iRealPlayFlowState = TBX_D_PVM_DP_SRSP_REALPLAY_FLOW_STATE_WAIT_OPEN_RSP;
        cam->llStateTime = now;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN:
        if (cam->tBackPlay.iFlowState != TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING) {
            LogFail("%s backplay iFlowState error: %d.", step, cam->tBackPlay.iFlowState);
            return;
        }
        if (!ok) {
            TBX_F_PVM_SRSP_DropLogicConnData(cam->dwStreamConnId);
            TBX_F_PVM_SRSP_StopBackPlay(cam);
            TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        if (TBX_F_PVM_SRSP_PRO_SendDownloadOpen(cam) == 0) {
            LogFail("%s TBX_F_PVM_SRSP_PRO_SendDownloadOpen fail.", step);
            TBX_F_PVM_SRSP_StopBackPlay(cam);
            TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tOrder, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        cam->tBackPlay.iFlowState = TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP;
        cam->tBackPlay.llFlowStateTime = now;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK:
        if (cam->tTalk.iFlowState != TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING) {
            LogFail("%s talk iFlowState error: %d.", step, cam->tTalk.iFlowState);
            return;
        }
        if (!ok) {
            TBX_F_PVM_SRSP_DropLogicConnData(cam->tTalk.dwTalkConnId);
            TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            TBX_F_PVM_SRSP_StopTalk(cam);
            return;
        }
        if (TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START(cam) == 0) {
            LogFail("%s TBX_F_PVM_SRSP_PRO_SendProData_P4_TALK_START fail.", step);
            TBX_F_PVM_SRSP_AnswerKeptOrder(&cam->tTalk.tOrder, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
            TBX_F_PVM_SRSP_StopTalk(cam);
            return;
        }
        cam->tTalk.iFlowState = TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_WAIT_START_RSP;
        cam->tTalk.llFlowStateTime = now;
        return;
    default:
        return;
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                             int in_iLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iLen, &msg) == 0 ||
        msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_SRSP_GetLogicConnData(msg.dwLogicConnId);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_TCP_DISCONNECT no logic conn, id is %u.", msg.dwLogicConnId);
        return;
    }
    const uint32_t id = conn->dwLogicConnId;
    const int type = conn->iConnType;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_SRSP_GetConnOwner(conn, &dev, &cam);
    // The bus closed it: no NET_TCP_DISCONNECT goes back.
    TBX_F_PVM_SRSP_DropLogicConnData(id);
    if (dev == nullptr) {
        return;
    }
    switch (type) {
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER:
        // Without its command connection the device can serve no order: cameras that wait
        // are answered, connected ones are told, and the device goes, so that the next
        // connect logs in afresh instead of being answered by a device that cannot work.
        dev->dwOrderConnId = 0;
        TBX_F_PVM_SRSP_LoseDev(dev, TBX_D_PVM_ERRORCODE_NO_CONNECTION, kTextOrderConnBroken);
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_ORDER2:
        dev->dwOrder2ConnId = 0;
        return;
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA:
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN: {
        if (cam == nullptr) {
            return;
        }
        cam->dwStreamConnId = 0;
        _TBX_S_PVM_DP_SRSP_BUF order = cam->tOrder;
        cam->tOrder = _TBX_S_PVM_DP_SRSP_BUF{};
        if (type == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA) {
            TBX_F_PVM_SRSP_StopRealPlay(cam);
        } else {
            TBX_F_PVM_SRSP_StopBackPlay(cam);
        }
        if (order.pData != nullptr) {
            TBX_F_PVM_SRSP_AnswerKeptOrder(&order, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        } else {
            TBX_F_PVM_SRSP_SendNotifyDisconnect(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                kTextMediaConnBroken);
        }
        return;
    }
    case TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK: {
        if (cam == nullptr) {
            return;
        }
        cam->tTalk.dwTalkConnId = 0;
        _TBX_S_PVM_DP_SRSP_BUF order = cam->tTalk.tOrder;
        cam->tTalk.tOrder = _TBX_S_PVM_DP_SRSP_BUF{};
        TBX_F_PVM_SRSP_StopTalk(cam);
        if (order.pData != nullptr) {
            TBX_F_PVM_SRSP_AnswerKeptOrder(&order, TBX_D_PVM_ERRORCODE_NO_CONNECTION);
        } else {
            TBX_F_PVM_SRSP_SendNotifyDisconnect(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                kTextMediaConnBroken);
        }
        return;
    }
    default:
        return;
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iLen) {
    _TBX_S_PVM_NET_SEND_DATA msg;
    if (TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iLen, &msg) == 0 ||
        msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_SRSP_GetLogicConnData(msg.dwLogicConnId);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_SEND_DATA no logic conn, id is %u.", msg.dwLogicConnId);
        return;
    }
    if (conn->iConnType == TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA) {
        _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
        _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
        TBX_F_PVM_SRSP_GetConnOwner(conn, &dev, &cam);
        if (cam != nullptr) {
            TBX_F_PVM_SRSP_CheckClearCache(cam, conn, msg.dwBacklog);
        }
    }
    TBX_F_PVM_SRSP_DoRecvProData(conn, msg.pData, msg.iDataLen);
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg,
                                                                            int in_iLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iLen, &msg) == 0) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_SRSP_GetLogicConnData(msg.dwLogicConnId);
    if (conn == nullptr) {
        LogFail("TBX_F_PVM_SRSP_DoNetData_NET_REDIRECT_DATA no logic conn, id is %u.", msg.dwLogicConnId);
        return;
    }
    conn->tRecv.iLen = 0;
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_SRSP_GetConnOwner(conn, &dev, &cam);
    if (cam == nullptr) {
        return;
    }
    cam->iClearCacheAsked = 0;
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_RESET;
    TBX_F_PVM_SRSP_SendMediaFrame(cam, &head, kResetFrameData, sizeof kResetFrameData);
    LogInfo("%s", kTextReopenDecoder);
    cam->iResync = 1;
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char* in_pMsg,
                                                                               int in_iLen) {
    const char* step = "TBX_F_PVM_SRSP_DoNetData_NET_RECV_MEDIA_FRAME";
    _TBX_S_PVM_NET_MEDIA_FRAME msg;
    if (TBX_F_PVM_NET_ReadRecvMediaFrame(in_pMsg, in_iLen, &msg) == 0 || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_SRSP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_SRSP_GetLogicConnData(msg.dwLogicConnId);
    _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = nullptr;
    if (conn != nullptr) {
        TBX_F_PVM_SRSP_GetConnOwner(conn, &dev, &cam);
    }
    if (cam == nullptr) {
        LogFail("%s no camera, id is %u.", step, msg.dwLogicConnId);
        return;
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head = msg.tFrameHead;
    if (head.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO) {
        TBX_F_PVM_SRSP_SendMediaFrame(cam, &head, msg.pData, msg.iDataLen);
        return;
    }
    if (head.iMediaType != TBX_D_MON_MEDIA_TYPE_AUDIO) {
        LogFail("%s iMediaType error, iMediaType: %d.", step, head.iMediaType);
        return;
    }
    const int codec = head.iAudioCodecId;
    if (codec == 20) {
        TBX_F_PVM_SRSP_SendMediaFrame(cam, &head, msg.pData, msg.iDataLen);
        return;
    }
    // Decoded to 16-bit PCM: twice the bytes for G.711, 505 samples per 256-byte block of
    // IMA ADPCM.
    int samples = 0;
    if (codec == TBX_D_MON_CODEC_ID_G711A || codec == 22) {
        samples = msg.iDataLen;
    } else if (codec == 23) {
        if (msg.iDataLen % 256 != 0) {
            LogFail("%s iMediaDataLen error, iMediaDataLen: %d.", step, msg.iDataLen);
        }
        samples =
            static_cast<int>(std::min<int64_t>(static_cast<int64_t>(msg.iDataLen / 256) * 505, INT32_MAX));
    } else {
        LogFail("%s i_uiCodec error, i_uiCodec: %d.", step, codec);
        return;
    }
    // The decoded frame must still fit one order message.
    if (samples <= 0 || static_cast<int64_t>(samples) * 2 > INT32_MAX - TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) {
        return;
    }
    short* pcm = static_cast<short*>(malloc(static_cast<size_t>(samples) * sizeof(short)));
    if (pcm == nullptr) {
        LogFail("%s malloc fail.", step);
        return;
    }
    if (codec == TBX_D_MON_CODEC_ID_G711A) {
        g711a_decode(pcm, msg.pData, samples);
    } else if (codec == 22) {
        g711u_decode(pcm, msg.pData, samples);
    } else {
        for (int b = 0; b < msg.iDataLen / 256; ++b) {
            ima_adpcm_decoder(0, reinterpret_cast<char*>(const_cast<unsigned char*>(msg.pData + b * 256)),
                              pcm + b * 505, 505, 1);
        }
    }
    // The frame goes up as little-endian bytes, whatever the host order.
    auto* bytes = reinterpret_cast<unsigned char*>(pcm);
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<uint16_t>(pcm[i]);
        bytes[2 * i] = static_cast<unsigned char>(v);
        bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    head.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    TBX_F_PVM_SRSP_SendMediaFrame(cam, &head, bytes, samples * 2);
    free(pcm);
}

// ---------------------------------------------------------------------------------------
// Timers.

int TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_DevTimer(_TBX_S_PVM_DP_SRSP_DEV_DATA* io_pDev) {
    const int64_t now = TBX_F_PVM_SRSP_Now();
    switch (io_pDev->iLoginState) {
    case TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED:
        if (io_pDev->llHeartbeatRecvTime != 0 &&
            now - io_pDev->llHeartbeatRecvTime >= TBX_D_PVM_DP_SRSP_HEARTBEAT_TIMEOUT_MS) {
            LogFail("%s", kTextHeartbeatTimeout);
            // The cameras learn it before their device goes.
            TBX_F_PVM_SRSP_LoseDev(io_pDev, TBX_D_PVM_ERRORCODE_NO_CONNECTION, kTextHeartbeatLost);
            return 0;
        }
        if (now - io_pDev->llHeartbeatSendTime >= TBX_D_PVM_DP_SRSP_HEARTBEAT_SEND_MS) {
            io_pDev->llHeartbeatSendTime = now;
            uint32_t ids[2 + TBX_D_PVM_DP_SRSP_MAX_CAMERA_NUM];
            int n = 0;
            ids[n++] = io_pDev->dwOrderConnId;
            ids[n++] = io_pDev->dwOrder2ConnId;
            for (_TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam : io_pDev->pCamera) {
                if (cam != nullptr) {
                    ids[n++] = cam->dwStreamConnId;
                }
            }
            for (int i = 0; i < n; ++i) {
                if (TBX_F_PVM_SRSP_GetLogicConnData(ids[i]) != nullptr &&
                    TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT(io_pDev, ids[i]) == 0) {
                    LogFail("TBX_F_PVM_SRSP_DevTimer TBX_F_PVM_SRSP_PRO_SendProData_P0_HEARTBEAT fail.");
                }
            }
        }
        return 1;
    case TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP:
        if (now - io_pDev->llLoginStateTime >= TBX_D_PVM_DP_SRSP_LOGIN_TIMEOUT_MS) {
            LogFail("%s", kTextLoginTimeout);
            TBX_F_PVM_SRSP_FinishDevLogin(io_pDev, TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT);
            return 0;
        }
        return 1;
    case TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING:
        if (now - io_pDev->llLoginStateTime >= TBX_D_PVM_DP_SRSP_LOGIN_TIMEOUT_MS) {
            LogFail("%s", kTextConnectTimeout);
            TBX_F_PVM_SRSP_FinishDevLogin(io_pDev, TBX_D_PVM_ERRORCODE_CONNECT_TIMEOUT);
            return 0;
        }
        return 1;
    default:
        // Waiting for the token: no limit of its own; the waiting cameras time out and the
        // device goes with its last camera.
        return 1;
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_CameraTimer(_TBX_S_PVM_DP_SRSP_CAMERA_DATA* io_pCamera) {
    const int64_t now = TBX_F_PVM_SRSP_Now();
    if (io_pCamera->iConnectState == TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_WAIT_LOGIN &&
        now - io_pCamera->llStateTime > TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_WAIT_MS) {
        io_pCamera->iConnectState = TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_NONE;
        io_pCamera->llStateTime = now;
        TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tOrder, TBX_D_PVM_ERRORCODE_CONNECT_TIMEOUT);
    }
    const int flow = io_pCamera->tBackPlay.iFlowState;
    if ((flow == TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_CONNECTING ||
         flow == TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_WAIT_DOWN_OPEN_RSP) &&
        now - io_pCamera->tBackPlay.llFlowStateTime >= TBX_D_PVM_DP_SRSP_BACKPLAY_OPEN_TIMEOUT_MS) {
        TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tOrder, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
        TBX_F_PVM_SRSP_StopBackPlay(io_pCamera);
    } else if (flow == TBX_D_PVM_DP_SRSP_BACKPLAY_FLOW_STATE_PLAYING && !io_pCamera->tBackPlay.iPaused) {
        TBX_F_PVM_SRSP_BackPlayTimer(io_pCamera);
    }
    const int talk = io_pCamera->tTalk.iFlowState;
    if (talk >= TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_CONNECTING &&
        talk <= TBX_D_PVM_DP_SRSP_TALK_FLOW_STATE_WAIT_START_RSP &&
        now - io_pCamera->tTalk.llFlowStateTime > TBX_D_PVM_DP_SRSP_TALK_START_WAIT_MS) {
        TBX_F_PVM_SRSP_AnswerKeptOrder(&io_pCamera->tTalk.tOrder, TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
        TBX_F_PVM_SRSP_StopTalk(io_pCamera);
    }
}

void TBX_C_PVM_DP_SRSP_Protocol::TBX_F_PVM_SRSP_TransTimer() {
    const int64_t now = TBX_F_PVM_SRSP_Now();
    // Floor division, so that a clock before its zero still changes second by second.
    const int64_t second = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
    if (second == m_llLastTransSweepSecond) {
        return;
    }
    m_llLastTransSweepSecond = second;
    for (_TBX_S_PVM_DP_SRSP_TRANS_DATA* trans : m_pTrans) {
        // Dropped without an answer: the waiting caller's own time-out reports it.
        if (trans != nullptr && now - trans->llCreateTime > TBX_D_PVM_DP_SRSP_TRANS_TIMEOUT_MS) {
            TBX_F_PVM_SRSP_DeleteTransData(trans->dwTransId);
        }
    }
}
