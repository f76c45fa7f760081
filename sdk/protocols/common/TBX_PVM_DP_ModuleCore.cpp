#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_SYS_ByteOrder.h"

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 删除摄像机数据.ChNo is %d
const char kTextDeleteCamera[] = "\xC9\xBE\xB3\xFD\xC9\xE3\xCF\xF1\xBB\xFA\xCA\xFD\xBE\xDD.ChNo is %d";
const char kTextDeleteDev[] = "\xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8\xCA\xFD\xBE\xDD."; // 删除设备数据.
// 命令通道断开连接
const char kTextOrderConnBroken[] = "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3";
// 向上层发送了重新打开解码器的帧数据.
const char kTextReopenDecoder[] =
    "\xCF\xF2\xC9\xCF\xB2\xE3\xB7\xA2\xCB\xCD\xC1\xCB\xD6\xD8\xD0\xC2\xB4\xF2\xBF\xAA"
    "\xBD\xE2\xC2\xEB\xC6\xF7\xB5\xC4\xD6\xA1\xCA\xFD\xBE\xDD.";
// 请求对端清除缓存的数据.
const char kTextClearCache[] =
    "\xC7\xEB\xC7\xF3\xB6\xD4\xB6\xCB\xC7\xE5\xB3\xFD\xBB\xBA\xB4\xE6\xB5\xC4\xCA\xFD\xBE\xDD.";
// 收到摄像机连接命令
const char kTextRecvCameraConnect[] =
    "\xCA\xD5\xB5\xBD\xC9\xE3\xCF\xF1\xBB\xFA\xC1\xAC\xBD\xD3\xC3\xFC\xC1\xEE";
// 收到摄像机断开连接命令
const char kTextRecvCameraDisconnect[] =
    "\xCA\xD5\xB5\xBD\xC9\xE3\xCF\xF1\xBB\xFA\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3\xC3\xFC\xC1\xEE";
// 连接应答: 初始状态 / 正在连接 / 连接完成, 结果
const char kTextConnAnswerInit[] = "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xB3\xF5\xCA\xBC\xD7\xB4\xCC\xAC";
const char kTextConnAnswerConnecting[] = "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xD5\xFD\xD4\xDA\xC1\xAC\xBD\xD3";
const char kTextConnAnswerDone[] =
    "\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0: \xC1\xAC\xBD\xD3\xCD\xEA\xB3\xC9, \xBD\xE1\xB9\xFB";
// 摄像机连接应答
const char kTextConnectAnswer[] = "\xC9\xE3\xCF\xF1\xBB\xFA\xC1\xAC\xBD\xD3\xD3\xA6\xB4\xF0";
// 开始启动设备登录
const char kTextLoginStart[] = "\xBF\xAA\xCA\xBC\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC";
// 设备登录成功
const char kTextLoginOk[] = "\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xB3\xC9\xB9\xA6";
// 设备登录失败, 错误码
const char kTextLoginFail[] = "\xC9\xE8\xB1\xB8\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC, \xB4\xED\xCE\xF3\xC2\xEB";
// 设备心跳超时, 删除设备
const char kTextHeartbeatTimeout[] =
    "\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1, \xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8";

// The 20 zero bytes of the frame that tells the player to reopen its decoder.
const unsigned char kResetFrameData[20] = {};

bool SameText(const char* a, const char* b, size_t size) {
    return strncmp(a != nullptr ? a : "", b != nullptr ? b : "", size) == 0;
}

// The lowest free slot among the first in_iLimit, or -1.
template <typename T, size_t N> int FindFreeSlot(T* const (&in_pTable)[N], int in_iLimit) {
    for (int i = 0; i < in_iLimit && i < static_cast<int>(N); ++i) {
        if (in_pTable[i] == nullptr) {
            return i;
        }
    }
    return -1;
}

// Grows a buffer to hold in_llNeed bytes, keeping what it holds; geometrically, so that a
// large packet arriving in small pieces is not copied over and over. 1/0.
int GrowBuf(unsigned char** io_ppData, int32_t* io_piSize, int32_t in_iKeep, int64_t in_llNeed) {
    if (in_llNeed > INT_MAX / 2) {
        return 0;
    }
    if (*io_ppData != nullptr && *io_piSize >= in_llNeed) {
        return 1;
    }
    int64_t size = *io_piSize > 0 ? static_cast<int64_t>(*io_piSize) * 2 : 4096;
    size = size < in_llNeed ? in_llNeed : size;
    size = size > INT_MAX / 2 ? in_llNeed : size;
    return TBX_F_MEM_MG_ExpandDataBuf(io_ppData, io_piSize, in_iKeep, static_cast<int>(size));
}

} // namespace

void TBX_F_PVM_DP_FreeBuf(_TBX_S_PVM_DP_BUF* io_pBuf) {
    if (io_pBuf != nullptr) {
        free(io_pBuf->pData);
        *io_pBuf = _TBX_S_PVM_DP_BUF{};
    }
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA::~_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA() {
    free(pRecvBuf);
}

_TBX_S_PVM_DP_DEV_DATA::~_TBX_S_PVM_DP_DEV_DATA() {
    explicit_bzero(sUserPwd, sizeof sUserPwd);
}

_TBX_S_PVM_DP_CAMERA_DATA::~_TBX_S_PVM_DP_CAMERA_DATA() {
    TBX_F_PVM_DP_FreeBuf(&tOrder);
}

_TBX_S_PVM_DP_TRANS_DATA::~_TBX_S_PVM_DP_TRANS_DATA() {
    TBX_F_PVM_DP_FreeBuf(&tOrder);
}

TBX_C_PVM_DP_ModuleCore::TBX_C_PVM_DP_ModuleCore(const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile,
                                                 const _TBX_S_SYS_CLOCK& in_tClock)
    : m_tProfile(in_tProfile), m_iBacklogFactor(in_tProfile.iBacklogFactor), m_tClock(in_tClock) {}

TBX_C_PVM_DP_ModuleCore::~TBX_C_PVM_DP_ModuleCore() {
    m_iUninit = 1;
    ReleaseRecords();
    UninitCore();
}

// ---------------------------------------------------------------------------------------
// Contract operations

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId,
                                                             TBX_PVM_EventCallback in_pfnCallback,
                                                             void* in_pUser) {
    if (m_iInitialised != 0) {
        TBX_F_PVM_UninitDevProtocolModule();
    }
    m_iVendorId = in_iVendorId;
    m_pfnCallback = in_pfnCallback;
    m_pUser = in_pUser;
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_AllocDataBuf(&m_pWorkBuf, &m_iWorkBufSize, TBX_D_PVM_DP_WORK_BUF_SIZE) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_InitDevProtocolModule malloc fail.", Code());
        UninitCore();
        return 0;
    }
    m_iInitialised = 1;
    if (InitLocalPorts() != 1 || TBX_F_PVM_DP_InitModuleData() != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_InitDevProtocolModule TBX_F_PVM_%s_InitModuleData fail.",
                               Code(), Code());
        TBX_F_PVM_DP_UninitModuleData();
        UninitCore();
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_UninitDevProtocolModule() {
    // Kept orders go without an answer now: the bus is stopping.
    m_iUninit = 1;
    ReleaseRecords();
    // The module's own step still has its callback (for disconnects of records of its own).
    if (m_iInitialised != 0) {
        TBX_F_PVM_DP_UninitModuleData();
        UninitLocalPorts();
    }
    UninitCore();
    m_iUninit = 0;
}

void TBX_C_PVM_DP_ModuleCore::UninitCore() {
    ReleaseRecords();
    UninitLocalPorts();
    free(m_pWorkBuf);
    m_pWorkBuf = nullptr;
    m_iWorkBufSize = 0;
    TBX_F_PVM_DP_FreeBuf(&m_tUpMsg);
    std::vector<short>().swap(m_vPcm);
    m_llLastTransSweepSecond = INT64_MIN;
    m_iVendorId = 0;
    m_pfnCallback = nullptr;
    m_pUser = nullptr;
    m_iInitialised = 0;
}

void TBX_C_PVM_DP_ModuleCore::ReleaseRecords() {
    // Devices first, in slot order: each takes its cameras and connections with it.
    for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
        if (m_pDevData[i] != nullptr) {
            TBX_F_PVM_DP_DeleteDevData(m_pDevData[i]);
        }
    }
    for (int i = 0; i < TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM; ++i) {
        if (m_pLogicTcpConnData[i] != nullptr) {
            if (m_iUninit != 0 && m_tProfile.iQuietUninit != 0) {
                m_pLogicTcpConnData[i]->dwProTcpConnId = 0; // nothing goes back
            }
            TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(m_pLogicTcpConnData[i]);
        }
    }
    for (_TBX_S_PVM_DP_TRANS_DATA*& trans : m_pTransData) {
        delete trans;
        trans = nullptr;
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s%sInputUpOrderData in_iMsgLen %d < %d.", LogCode(), LogSep(),
                               in_iMsgLen, TBX_D_PVM_ORDER_MSG_HEAD_SIZE);
        return;
    }
    if (m_iInitialised == 0) {
        return;
    }
    const int handling = OrderHandling(head.iOrderCode);
    if (handling == 0) {
        TBX_F_PVM_DP_DoUnhandledOrder(head, in_pMsg, in_iMsgLen);
        return;
    }
    const bool answered = (handling & kOrderSilent) == 0;
    if (m_tProfile.iBadOrderResult != 0 &&
        TBX_F_PVM_OB_CheckBody(head.iOrderCode, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                               in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET) != 1) {
        // Never read past what came: a short order is refused as it stands.
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_InputUpOrderData order 0x%X of %d bytes shorter than its layout.", Code(),
            static_cast<unsigned>(head.iOrderCode), in_iMsgLen);
        if (answered) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, m_tProfile.iBadOrderResult, "InputUpOrderData");
        }
        return;
    }
    if ((handling & kOrderBuilt) == 0) {
        // Talk audio and port data come many times a second and are never answered: they go
        // quietly.
        if (answered) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_InputUpOrderData order 0x%X not available.", Code(),
                                   static_cast<unsigned>(head.iOrderCode));
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, m_tProfile.iNotBuiltResult, "InputUpOrderData");
        }
        return;
    }
    TBX_F_PVM_DP_DoOrderData(head, in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s%sInputNetData in_iMsgLen %d < %d.", LogCode(), LogSep(),
                               in_iMsgLen, TBX_D_PVM_NET_MSG_HEAD_SIZE);
        return;
    }
    if (m_iInitialised == 0) {
        return;
    }
    switch (head.iMsgFunc) {
    case NET_TCP_CONNECT:
        TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_TCP_DISCONNECT:
        TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_SEND_DATA:
        TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(in_pMsg, in_iMsgLen);
        break;
    case NET_REDIRECT_DATA:
        TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(in_pMsg, in_iMsgLen);
        break;
    case NET_RECV_MEDIA_FRAME:
        TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(in_pMsg, in_iMsgLen);
        break;
    default:
        break; // out-of-band data and anything else
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_Timer() {
    if (m_iInitialised == 0) {
        return;
    }
    TBX_F_PVM_DP_DoAllDevAndCameraTimer();
    DoTransTimer();
    DoLocalPorts();
    TBX_F_PVM_DP_DoModuleTimer();
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetDevNum() const {
    int n = 0;
    for (const _TBX_S_PVM_DP_DEV_DATA* d : m_pDevData) {
        n += d != nullptr ? 1 : 0;
    }
    return n;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetLogicTcpConnNum() const {
    return static_cast<int>(m_pLogicTcpConnData.Count());
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetTransNum() const {
    return static_cast<int>(m_pTransData.Count());
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetFaultStepForTest(int in_iStep) {
    m_iFaultStep = in_iStep > 0 ? in_iStep : 0;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_FaultPoint() {
    if (m_iFaultStep > 0 && --m_iFaultStep == 0) {
        return 0;
    }
    return 1;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_Now() const {
    return TBX_F_SYS_CLOCK_NowMs(&m_tClock);
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_Elapsed(int64_t in_llSince, int64_t in_llLimitMs) const {
    return TBX_F_PVM_DP_Now() - in_llSince >= in_llLimitMs;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_MaxPacketLen() const {
    return m_tProfile.iMaxPacketLen > 0 ? m_tProfile.iMaxPacketLen : TBX_D_PVM_DP_MAX_PRO_PACKET_LEN;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_MinPacketLen() const {
    return m_tProfile.iMinPacketLen > m_tProfile.iHeadLen ? m_tProfile.iMinPacketLen : m_tProfile.iHeadLen;
}

namespace {

bool InOrderList(const _TBX_S_PVM_DP_ORDER_LIST& in_tList, int in_iOrderCode) {
    for (int i = 0; i < in_tList.iNum; ++i) {
        if (in_tList.pCode[i] == in_iOrderCode) {
            return true;
        }
    }
    return false;
}

} // namespace

int TBX_C_PVM_DP_ModuleCore::OrderHandling(int in_iOrderCode) const {
    const int handling = InOrderList(m_tProfile.tBuiltOrders, in_iOrderCode)      ? kOrderBuilt
                         : InOrderList(m_tProfile.tNotBuiltOrders, in_iOrderCode) ? kOrderNotBuilt
                                                                                  : 0;
    return handling != 0 && InOrderList(m_tProfile.tSilentOrders, in_iOrderCode) ? handling | kOrderSilent
                                                                                 : handling;
}

// ---------------------------------------------------------------------------------------
// Records

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_NewLogicTcpConnData() {
    return new (std::nothrow) _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA();
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_NewDevData() {
    return new (std::nothrow) _TBX_S_PVM_DP_DEV_DATA();
}

_TBX_S_PVM_DP_CAMERA_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_NewCameraData() {
    return new (std::nothrow) _TBX_S_PVM_DP_CAMERA_DATA();
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(int in_iConnType, int in_iDevPos,
                                                                       int in_iCameraPos) {
    const int pos = m_pLogicTcpConnData.FreeSlot();
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData not idle pos.", Code());
        return nullptr;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewLogicTcpConnData() : nullptr;
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData malloc fail.", Code());
        return nullptr;
    }
    // Never 0 (an id of 0 means "bus side gone") and never the one this slot gave out last,
    // so an answer for the old record cannot reach the new one.
    m_pLogicTcpConnData.AddAt(static_cast<size_t>(pos), conn);
    conn->iLogicConnType = in_iConnType;
    conn->iDevPos = in_iDevPos;
    conn->iCameraPos = in_iCameraPos;
    conn->iTablePos = pos;
    return conn;
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(uint32_t in_dwId) {
    return m_pLogicTcpConnData.Find(in_dwId);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    if (in_pConn == nullptr || in_pConn->iTablePos < 0 ||
        m_pLogicTcpConnData.RemoveAt(static_cast<size_t>(in_pConn->iTablePos), in_pConn) != 1) {
        return;
    }
    if (in_pConn->dwProTcpConnId != 0) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
        in_pConn->dwProTcpConnId = 0;
    }
    delete in_pConn;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteLogicConnById(uint32_t in_dwId) {
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_dwId));
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DropLogicConnById(uint32_t in_dwId) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_dwId);
    if (conn != nullptr) {
        conn->dwProTcpConnId = 0; // nothing goes back
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(conn);
    }
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetDevData(int in_iDevPos) const {
    if (in_iDevPos < 0 || in_iDevPos >= TBX_D_PVM_DP_MAX_DEV_NUM) {
        return nullptr;
    }
    return m_pDevData[in_iDevPos];
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetCameraData(const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                    int in_iCameraPos) const {
    if (in_pDev == nullptr || in_iCameraPos < 0 || in_iCameraPos >= TBX_D_PVM_DP_MAX_CAMERA_NUM) {
        return nullptr;
    }
    return in_pDev->pCameraData[in_iCameraPos];
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DevHasCamera(const _TBX_S_PVM_DP_DEV_DATA* in_pDev) const {
    for (const _TBX_S_PVM_DP_CAMERA_DATA* c : in_pDev->pCameraData) {
        if (c != nullptr) {
            return true;
        }
    }
    return false;
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CameraOwnsConn(const _TBX_S_PVM_DP_DEV_DATA*,
                                                          const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                          const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    return in_pCamera->dwStreamConnId == in_pConn->dwProTcpConnId;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    if (out_ppCamera != nullptr) {
        *out_ppCamera = nullptr;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = in_pConn != nullptr ? TBX_F_PVM_DP_GetDevData(in_pConn->iDevPos) : nullptr;
    if (dev == nullptr) {
        return nullptr;
    }
    const uint32_t id = in_pConn->dwProTcpConnId;
    switch (in_pConn->iLogicConnType) {
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER:
        return dev->dwOrderProTcpConnId == id ? dev : nullptr;
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2:
        return dev->dwSecondProTcpConnId == id ? dev : nullptr;
    default: {
        // A camera's connection serves only the camera that holds it now.
        _TBX_S_PVM_DP_CAMERA_DATA* cam = in_pConn->iCameraPos < m_tProfile.iCameraNumPerDev
                                             ? TBX_F_PVM_DP_GetCameraData(dev, in_pConn->iCameraPos)
                                             : nullptr;
        if (cam == nullptr || !TBX_F_PVM_DP_CameraOwnsConn(dev, cam, in_pConn)) {
            return nullptr;
        }
        if (out_ppCamera != nullptr) {
            *out_ppCamera = cam;
        }
        return dev;
    }
    }
}

_TBX_S_PVM_DP_DEV_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryDevDataByDevParam(const char* in_sDevId, const char* in_sHost,
                                                             uint16_t in_usPort, const char* in_sUserName,
                                                             const char* in_sUserPwd) {
    for (_TBX_S_PVM_DP_DEV_DATA* dev : m_pDevData) {
        if (dev != nullptr && dev->iDeleting == 0 && dev->usPort == in_usPort &&
            SameText(dev->sDevId, in_sDevId, sizeof dev->sDevId) &&
            SameText(dev->sHost, in_sHost, sizeof dev->sHost) &&
            SameText(dev->sUserName, in_sUserName, sizeof dev->sUserName) &&
            SameText(dev->sUserPwd, in_sUserPwd, sizeof dev->sUserPwd)) {
            return dev;
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CreateDevData(const char* in_sDevId,
                                                                            const char* in_sHost,
                                                                            uint16_t in_usPort,
                                                                            const char* in_sUserName,
                                                                            const char* in_sUserPwd) {
    const int pos = FindFreeSlot(m_pDevData, TBX_D_PVM_DP_MAX_DEV_NUM);
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateDevData not idle pos.", Code());
        return nullptr;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewDevData() : nullptr;
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateDevData malloc fail.", Code());
        return nullptr;
    }
    dev->iDevPos = pos;
    tbxbo::CopyText(dev->sDevId, sizeof dev->sDevId, in_sDevId);
    tbxbo::CopyText(dev->sHost, sizeof dev->sHost, in_sHost);
    dev->usPort = in_usPort;
    tbxbo::CopyText(dev->sUserName, sizeof dev->sUserName, in_sUserName);
    tbxbo::CopyText(dev->sUserPwd, sizeof dev->sUserPwd, in_sUserPwd);
    dev->iDevLoginState = TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE;
    dev->llStateTime = TBX_F_PVM_DP_Now();
    m_pDevData[pos] = dev;
    return dev;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    if (in_pDev == nullptr || in_pDev->iDeleting != 0 ||
        TBX_F_PVM_DP_GetDevData(in_pDev->iDevPos) != in_pDev) {
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s", kTextDeleteDev);
    in_pDev->iDeleting = 1; // its cameras must not delete it a second time
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwOrderProTcpConnId);
    in_pDev->dwOrderProTcpConnId = 0;
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwSecondProTcpConnId);
    in_pDev->dwSecondProTcpConnId = 0;
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr) {
            TBX_F_PVM_DP_DeleteCameraData(cam);
        }
    }
    TBX_F_PVM_DP_OnDeleteDev(in_pDev);
    m_pDevData[in_pDev->iDevPos] = nullptr;
    delete in_pDev;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnDeleteDev(_TBX_S_PVM_DP_DEV_DATA*) {}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CreateCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iChNo,
                                                       int in_iStreamNo) {
    if (in_pDev == nullptr) {
        return nullptr;
    }
    const int pos = FindFreeSlot(in_pDev->pCameraData, m_tProfile.iCameraNumPerDev);
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateCameraData not idle pos.", Code());
        return nullptr;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewCameraData() : nullptr;
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateCameraData malloc fail.", Code());
        return nullptr;
    }
    cam->iCameraPos = pos;
    cam->iDevPos = in_pDev->iDevPos;
    cam->iChNo = in_iChNo;
    cam->iStreamNo = in_iStreamNo;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    in_pDev->pCameraData[pos] = cam;
    return cam;
}

void TBX_C_PVM_DP_ModuleCore::ReleaseCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    TBX_F_LOG_SR_ShowInfoF(kTextDeleteCamera, in_pCamera->iChNo);
    // The module's flows end first: they answer their own kept orders.
    TBX_F_PVM_DP_OnDeleteCamera(in_pDev, in_pCamera);
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tOrder, m_tProfile.iCameraGoneResult);
    TBX_F_PVM_DP_DeleteLogicConnById(in_pCamera->dwStreamConnId);
    in_pCamera->dwStreamConnId = 0;
    in_pDev->pCameraData[in_pCamera->iCameraPos] = nullptr;
    delete in_pCamera;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnDeleteCamera(_TBX_S_PVM_DP_DEV_DATA*,
                                                          _TBX_S_PVM_DP_CAMERA_DATA*) {}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteCameraData(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_GetDevData(in_pCamera->iDevPos);
    if (TBX_F_PVM_DP_GetCameraData(dev, in_pCamera->iCameraPos) != in_pCamera) {
        return;
    }
    ReleaseCameraData(dev, in_pCamera);
    if (dev->iDeleting == 0 && !TBX_F_PVM_DP_DevHasCamera(dev)) {
        TBX_F_PVM_DP_DeleteDevData(dev);
    }
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryCameraDataByCameraConnId(uint32_t in_dwCameraConnId,
                                                                    _TBX_S_PVM_DP_DEV_DATA** out_ppDev) {
    if (out_ppDev != nullptr) {
        *out_ppDev = nullptr;
    }
    for (_TBX_S_PVM_DP_DEV_DATA* dev : m_pDevData) {
        if (dev == nullptr || dev->iDeleting != 0) {
            continue;
        }
        for (_TBX_S_PVM_DP_CAMERA_DATA* cam : dev->pCameraData) {
            if (cam != nullptr && cam->dwCameraConnId == in_dwCameraConnId) {
                if (out_ppDev != nullptr) {
                    *out_ppDev = dev;
                }
                return cam;
            }
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                    int in_iChNo, int in_iStreamNo) {
    if (in_pDev == nullptr) {
        return nullptr;
    }
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr && cam->iChNo == in_iChNo && cam->iStreamNo == in_iStreamNo) {
            return cam;
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetOrderConn(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    return in_pDev != nullptr
               ? TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pDev->dwOrderProTcpConnId)
               : nullptr;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetDevLoginState(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iState) {
    in_pDev->iDevLoginState = in_iState;
    in_pDev->llStateTime = TBX_F_PVM_DP_Now();
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_ParseConnParam(const _TBX_S_PVM_OB_CAMERA_CONNECT& in_tBody,
                                                         _TBX_S_PVM_DP_CONN_PARAM* out_pParam) {
    int vendorId = 0;
    char devId[64], host[128], user[64], pwd[64];
    _TBX_S_PVM_DP_CONN_PARAM p{};
    int ok = TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(in_tBody.sConnParam, &vendorId, devId, sizeof devId,
                                                       host, sizeof host, &p.usPort, user, sizeof user, pwd,
                                                       sizeof pwd, &p.iChNo, &p.iStreamNo) == 1;
    // A value longer than its field in the device record would name another device or fail
    // the login in a way nobody could see: refused, not cut.
    ok = ok && strlen(devId) < sizeof p.sDevId && strlen(host) < sizeof p.sHost &&
         strlen(user) < sizeof p.sUserName && strlen(pwd) < sizeof p.sUserPwd;
    if (ok) {
        tbxbo::CopyText(p.sDevId, sizeof p.sDevId, devId);
        tbxbo::CopyText(p.sHost, sizeof p.sHost, host);
        tbxbo::CopyText(p.sUserName, sizeof p.sUserName, user);
        tbxbo::CopyText(p.sUserPwd, sizeof p.sUserPwd, pwd);
        *out_pParam = p;
    }
    explicit_bzero(pwd, sizeof pwd);
    explicit_bzero(&p, sizeof p);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Login

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_StartDevLoginFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER, in_pDev->iDevPos, -1);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_StartDevLoginFlow TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData fail.", Code(),
            Code());
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, in_pDev, 0) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_StartDevLoginFlow TBX_F_PVM_%s_SendNetTcpConnect fail.",
                               Code(), Code());
        TBX_F_PVM_DP_DropLogicConnById(conn->dwProTcpConnId); // the bus never saw it
        return 0;
    }
    // An order connection of an earlier login that still stands goes now.
    TBX_F_PVM_DP_DeleteLogicConnById(in_pDev->dwOrderProTcpConnId);
    in_pDev->dwOrderProTcpConnId = conn->dwProTcpConnId;
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING);
    TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextLoginStart);
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                       int in_iResult) {
    const int64_t now = TBX_F_PVM_DP_Now();
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN) {
            continue;
        }
        TBX_F_LOG_SR_ShowInfoF("%s %s: %d, CameraConnId=0x%X.", Code(), kTextConnectAnswer, in_iResult,
                               cam->dwCameraConnId);
        cam->iConnectState = in_iResult == 0 ? TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED
                                             : TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
        cam->llStateTime = now;
        if (TBX_F_PVM_DP_SendOrderRespMsg(cam, in_iResult) != 1 && !TBX_F_PVM_DP_IsUninitialising()) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_%s_SendDevAllCameraConnRespMsg TBX_F_PVM_%s_SendOrderRespMsg fail.", Code(),
                Code());
        }
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetDevLoggedIn(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, m_tProfile.iLoginOkState);
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, 0);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SetDevLoginFailed(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iResult,
                                                             bool in_bDelete) {
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, in_iResult);
    if (in_bDelete) {
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                            const char* in_sText) {
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr && cam->iConnectState == TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED) {
            TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN,
                                                             in_sText);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Answers, events and net requests

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendOrderAnswer(unsigned char* io_pMsg, int in_iMsgLen,
                                                          int in_iResult, const char* in_sOp) {
    if (TBX_F_PVM_ORDER_SetResponse(io_pMsg, in_iMsgLen, in_iResult) != 1) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(io_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_SendOrderEventData fail.", Code(), in_sOp,
                               Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_KeepOrder(_TBX_S_PVM_DP_BUF* io_pOrder,
                                                    const unsigned char* in_pMsg, int in_iMsgLen) {
    if (io_pOrder == nullptr) {
        return 0;
    }
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_SetDataToBuf(&io_pOrder->pData, &io_pOrder->iSize, &io_pOrder->iLen, in_pMsg,
                                  in_iMsgLen) != 1) {
        io_pOrder->iLen = 0; // the previous copy is gone either way
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_AnswerKeptOrder(_TBX_S_PVM_DP_BUF* io_pOrder, int in_iResult) {
    if (io_pOrder == nullptr || io_pOrder->pData == nullptr || io_pOrder->iLen <= 0) {
        return 0;
    }
    // Taken out first: the answer goes up once, whatever the callee does.
    _TBX_S_PVM_DP_BUF order = *io_pOrder;
    *io_pOrder = _TBX_S_PVM_DP_BUF{};
    int sent = 0;
    if (m_iUninit == 0 && TBX_F_PVM_ORDER_SetResponse(order.pData, order.iLen, in_iResult) == 1) {
        sent = TBX_F_PVM_DP_SendOrderEventData(order.pData, order.iLen);
    }
    TBX_F_PVM_DP_FreeBuf(&order);
    return sent;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SaveOrder(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                    const unsigned char* in_pMsg, int in_iMsgLen) {
    return in_pCamera != nullptr ? TBX_F_PVM_DP_KeepOrder(&in_pCamera->tOrder, in_pMsg, in_iMsgLen) : 0;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendOrderRespMsg(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                           int in_iResult) {
    return in_pCamera != nullptr ? TBX_F_PVM_DP_AnswerKeptOrder(&in_pCamera->tOrder, in_iResult) : 0;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OrderCodeOf(const _TBX_S_PVM_DP_BUF& in_tOrder) {
    return in_tOrder.pData != nullptr && in_tOrder.iLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE
               ? static_cast<int>(tbxbo::Get32(in_tOrder.pData))
               : -1;
}

_TBX_S_PVM_DP_TRANS_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CreateTransData(uint32_t in_dwCameraConnId,
                                                                                const unsigned char* in_pMsg,
                                                                                int in_iMsgLen) {
    const int pos = m_pTransData.FreeSlot();
    if (pos < 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateTransData not idle pos.", Code());
        return nullptr;
    }
    auto* trans = TBX_F_PVM_DP_FaultPoint() != 0 ? new (std::nothrow) _TBX_S_PVM_DP_TRANS_DATA() : nullptr;
    if (trans == nullptr || TBX_F_PVM_DP_KeepOrder(&trans->tOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_CreateTransData malloc fail.", Code());
        delete trans;
        return nullptr;
    }
    m_pTransData.AddAt(static_cast<size_t>(pos), trans);
    trans->dwCameraConnId = in_dwCameraConnId;
    trans->llCreateTime = TBX_F_PVM_DP_Now();
    return trans;
}

_TBX_S_PVM_DP_TRANS_DATA* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetTransData(uint32_t in_dwTransId) {
    return m_pTransData.Find(in_dwTransId);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeleteTransData(uint32_t in_dwTransId) {
    delete m_pTransData.Remove(in_dwTransId);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(
    const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iReason, const char* in_sText) {
    unsigned char msg[TBX_D_PVM_ORDER_BODY_OFFSET + 72];
    if (in_pCamera == nullptr ||
        TBX_F_PVM_ORDER_BuildNotifyDisconnect(static_cast<uint32_t>(m_iVendorId), in_pCamera->dwCameraConnId,
                                              in_iReason, in_sText, msg, sizeof msg) != sizeof msg) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendMsgToUp_ORDER_NOTIFY_DISCONNECT TBX_F_PVM_%s_SendOrderEventData fail.",
            Code(), Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendMediaDataToUp(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                            const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                            const unsigned char* in_pMediaDataBuf,
                                                            int in_iMediaDataLen) {
    if (in_pMediaDataBuf == nullptr || in_iMediaDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendMediaDataToUp in_pMediaDataBuf == NULL || in_iMediaDataLen <= 0.", Code());
        return 0;
    }
    return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, in_pFrameHead, in_pMediaDataBuf, in_iMediaDataLen);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendMediaFrame(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                         const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                         const unsigned char* in_pData, int in_iDataLen) {
    if (in_pCamera == nullptr || in_pFrameHead == nullptr || in_iDataLen < 0 ||
        (in_iDataLen > 0 && in_pData == nullptr)) {
        return 0;
    }
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    body.dwCameraConnId = in_pCamera->dwCameraConnId;
    body.tFrameHead = *in_pFrameHead;
    body.pData = in_pData;
    body.iDataLen = in_iDataLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    // One message buffer for every frame, grown as needed: the callee copies what it needs.
    if (size <= 0 || TBX_F_PVM_DP_FaultPoint() == 0 ||
        GrowBuf(&m_tUpMsg.pData, &m_tUpMsg.iSize, 0, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendMediaDataToUp malloc fail.", Code());
        return 0;
    }
    if (TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, m_tUpMsg.pData, size) != size) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(m_tUpMsg.pData, size) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendMediaDataToUp TBX_F_PVM_%s_SendOrderEventData fail.",
                               Code(), Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendStreamResetFrame(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_RESET;
    return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &head, kResetFrameData, sizeof kResetFrameData);
}

short* TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetPcmBuf(int in_iSamples) {
    // The decoded frame must still fit one order message.
    if (in_iSamples <= 0 || in_iSamples > (INT32_MAX - TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) / 2) {
        return nullptr;
    }
    try {
        if (m_vPcm.size() < static_cast<size_t>(in_iSamples)) {
            m_vPcm.resize(static_cast<size_t>(in_iSamples));
        }
    } catch (...) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendMediaDataToUp malloc fail.", Code());
        return nullptr;
    }
    return m_vPcm.data();
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendPcmToUp(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                      const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                      int in_iSamples) {
    if (in_iSamples <= 0 || static_cast<size_t>(in_iSamples) > m_vPcm.size()) {
        return 0;
    }
    // 16-bit little-endian samples, whatever the host order: on a big-endian host each sample
    // is rewritten in its own two bytes.
    short* pcm = m_vPcm.data();
    auto* bytes = reinterpret_cast<unsigned char*>(pcm);
    if constexpr (std::endian::native != std::endian::little) {
        for (int i = 0; i < in_iSamples; ++i) {
            const uint16_t sample = static_cast<uint16_t>(pcm[i]);
            tbxbo::Put16(bytes + 2 * i, sample);
        }
    }
    _TBX_S_MON_MEDIA_FRAME_HEAD head = *in_pFrameHead;
    head.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    return TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &head, bytes, in_iSamples * 2);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendG711AsPcm(const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                        const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                        bool in_bMuLaw, const unsigned char* in_pData,
                                                        int in_iDataLen) {
    short* pcm = in_pData != nullptr ? TBX_F_PVM_DP_GetPcmBuf(in_iDataLen) : nullptr;
    if (pcm == nullptr) {
        return 0;
    }
    if (in_bMuLaw) {
        g711u_decode(pcm, in_pData, in_iDataLen);
    } else {
        g711a_decode(pcm, in_pData, in_iDataLen);
    }
    return TBX_F_PVM_DP_SendPcmToUp(in_pCamera, in_pFrameHead, in_iDataLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_StartHoldingMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    TBX_F_PVM_DP_DropHeldMedia(in_pCamera);
    in_pCamera->iHoldMedia = 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_HoldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                    const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                    const unsigned char* in_pData, int in_iDataLen) {
    if (in_pCamera->iHoldMedia == 0) {
        return 0;
    }
    const bool key =
        in_tHead.iMediaType == TBX_D_MON_MEDIA_TYPE_VIDEO && in_tHead.iFrameType == TBX_D_MON_FRAME_TYPE_I;
    if (key) {
        in_pCamera->vHeldMedia.clear();
        in_pCamera->llHeldMediaBytes = 0;
    } else if (in_pCamera->vHeldMedia.empty()) {
        return 1; // nothing to show it after
    }
    const int len = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    if (in_pCamera->llHeldMediaBytes + len > TBX_D_PVM_DP_MAX_HELD_MEDIA_LEN ||
        in_pCamera->vHeldMedia.size() >= TBX_D_PVM_DP_MAX_HELD_MEDIA_NUM || TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_HoldMedia held media dropped: %d frames, %lld bytes.", Code(),
                               static_cast<int>(in_pCamera->vHeldMedia.size()),
                               static_cast<long long>(in_pCamera->llHeldMediaBytes));
        in_pCamera->vHeldMedia.clear();
        in_pCamera->llHeldMediaBytes = 0;
        return 1;
    }
    try {
        in_pCamera->vHeldMedia.push_back(
            _TBX_S_PVM_DP_HELD_MEDIA{in_tHead, std::vector<unsigned char>(in_pData, in_pData + len)});
    } catch (...) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_HoldMedia malloc fail.", Code());
        in_pCamera->vHeldMedia.clear();
        in_pCamera->llHeldMediaBytes = 0;
        return 1;
    }
    in_pCamera->llHeldMediaBytes += len;
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_ReleaseHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Taken out first: a frame handed back may end the hold or the stream again.
    std::vector<_TBX_S_PVM_DP_HELD_MEDIA> held;
    held.swap(in_pCamera->vHeldMedia);
    in_pCamera->iHoldMedia = 0;
    in_pCamera->llHeldMediaBytes = 0;
    const uint32_t id = in_pCamera->dwCameraConnId;
    for (const _TBX_S_PVM_DP_HELD_MEDIA& m : held) {
        // The camera may be gone after an up-call: the frames left go with it.
        if (TBX_F_PVM_DP_QueryCameraDataByCameraConnId(id, nullptr) != in_pCamera) {
            return;
        }
        TBX_F_PVM_DP_DeliverHeldMedia(in_pCamera, m.tHead, m.vData.data(), static_cast<int>(m.vData.size()));
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DropHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    in_pCamera->iHoldMedia = 0;
    in_pCamera->llHeldMediaBytes = 0;
    std::vector<_TBX_S_PVM_DP_HELD_MEDIA>().swap(in_pCamera->vHeldMedia);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                            const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                                            const unsigned char* in_pData, int in_iDataLen) {
    TBX_F_PVM_DP_SendMediaFrame(in_pCamera, &in_tHead, in_pData, in_iDataLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CountVideoFrame(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                           bool in_bKeyFrame, int in_iDataLen,
                                                           int in_iFrameRate) {
    if (in_bKeyFrame) {
        if (in_pCamera->iCurGopFrames > 0) {
            in_pCamera->iGopFrames = in_pCamera->iCurGopFrames;
            const int64_t avg = in_pCamera->llCurGopBytes / in_pCamera->iCurGopFrames;
            in_pCamera->iGopAvgFrameSize = static_cast<int32_t>(avg > INT32_MAX ? INT32_MAX : avg);
        }
        in_pCamera->iCurGopFrames = 0;
        in_pCamera->llCurGopBytes = 0;
    }
    if (in_pCamera->iCurGopFrames < INT32_MAX) {
        ++in_pCamera->iCurGopFrames;
    }
    if (in_iDataLen > 0 && in_pCamera->llCurGopBytes < INT64_MAX - in_iDataLen) {
        in_pCamera->llCurGopBytes += in_iDataLen;
    }
    if (in_iFrameRate > 0) {
        in_pCamera->iFrameRate = in_iFrameRate;
    }
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetEventData(unsigned char* in_pData, int in_iDataLen) {
    if (m_pfnCallback == nullptr) {
        return 0;
    }
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, TBX_D_PVM_EVENT_KIND_NET_MSG,
                               static_cast<uint32_t>(m_iVendorId), in_pData, in_iDataLen,
                               "TBX_F_PVM_SendNetEventData");
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendOrderEventData(unsigned char* in_pData, int in_iDataLen) {
    if (m_pfnCallback == nullptr) {
        return 0;
    }
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, TBX_D_PVM_EVENT_KIND_ORDER_MSG,
                               static_cast<uint32_t>(m_iVendorId), in_pData, in_iDataLen,
                               "TBX_F_PVM_SendOrderEventData");
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    uint8_t in_byTransMode) {
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    if (in_pConn == nullptr || in_pDev == nullptr ||
        TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort,
                                          in_pConn->dwProTcpConnId, in_byTransMode) != sizeof msg) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_TCP_CONNECT TBX_F_PVM_NET_BuildTcpConnectRequ fail.", Code());
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_TCP_CONNECT TBX_F_PVM_%s_SendNetEventData fail.", Code(),
            Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::SendNetConnRequ(int in_iMsgFunc, const char* in_sOp, uint32_t in_dwProTcpConnId,
                                             uint32_t in_dwBusTcpConnId) {
    unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
    TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, in_iMsgFunc, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                               in_dwProTcpConnId, in_dwBusTcpConnId);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_SendNetEventData fail.", Code(), in_sOp,
                               Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(uint32_t in_dwProTcpConnId,
                                                                            uint32_t in_dwBusTcpConnId) {
    return SendNetConnRequ(NET_TCP_DISCONNECT, "SendNetRequMsg_NET_TCP_DISCONNECT", in_dwProTcpConnId,
                           in_dwBusTcpConnId);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(uint32_t in_dwProTcpConnId,
                                                                              uint32_t in_dwBusTcpConnId) {
    return SendNetConnRequ(NET_REQU_CLEAR_CACHE, "SendNetRequMsg_NET_REQU_CLEAR_CACHE", in_dwProTcpConnId,
                           in_dwBusTcpConnId);
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, int in_iTransMode) {
    unsigned char msg[TBX_D_PVM_NET_SWITCH_MODE_SIZE];
    TBX_F_PVM_NET_BuildSwitchMediaTransMode(msg, sizeof msg, in_pConn->dwProTcpConnId,
                                            in_pConn->dwBusTcpConnId, in_iTransMode);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE TBX_F_PVM_%s_SendNetEventData fail.",
            Code(), Code());
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(uint32_t in_dwProTcpConnId,
                                                                       uint32_t in_dwBusTcpConnId,
                                                                       const unsigned char* in_pDataBuf,
                                                                       int in_iDataLen, int in_iDataKind) {
    if (in_pDataBuf == nullptr || in_iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA in_pDataBuf == NULL || in_iDataLen <= 0.", Code());
        return 0;
    }
    if (in_iDataLen > INT32_MAX / 2 - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE || TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA malloc fail.", Code());
        return 0;
    }
    const int size = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iDataLen;
    auto* msg = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (msg == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA malloc fail.", Code());
        return 0;
    }
    int ok = 0;
    if (TBX_F_PVM_NET_BuildSendData(msg, size, in_dwProTcpConnId, in_dwBusTcpConnId, 0, in_iDataKind,
                                    in_pDataBuf, in_iDataLen) == size) {
        ok = TBX_F_PVM_DP_SendNetEventData(msg, size);
        if (ok != 1) {
            TBX_F_LOG_SR_WriteLogF(
                2, "TBX_F_PVM_%s_SendNetRequMsg_NET_SEND_DATA TBX_F_PVM_%s_SendNetEventData fail.", Code(),
                Code());
        }
    }
    free(msg);
    return ok;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendProDataToUp(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                          const unsigned char* in_pDhProDataBuf,
                                                          int in_iDhProDataLen, int in_iDataKind) {
    if (in_pDhProDataBuf == nullptr || in_iDhProDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_SendProDataToUp in_pDhProDataBuf == NULL || in_iDhProDataLen <= 0.", Code());
        return 0;
    }
    if (in_pConn == nullptr) {
        return 0;
    }
    return TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId,
                                                     in_pDhProDataBuf, in_iDhProDataLen, in_iDataKind);
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OpenCameraConn(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iConnType,
                                                     uint8_t in_byTransMode) {
    _TBX_S_PVM_DP_DEV_DATA* dev =
        in_pCamera != nullptr ? TBX_F_PVM_DP_GetDevData(in_pCamera->iDevPos) : nullptr;
    if (dev == nullptr) {
        return nullptr;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        in_iConnType, in_pCamera->iDevPos, in_pCamera->iCameraPos);
    if (conn == nullptr) {
        return nullptr;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, dev, in_byTransMode) != 1) {
        TBX_F_PVM_DP_DropLogicConnById(conn->dwProTcpConnId);
        return nullptr;
    }
    return conn;
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&, unsigned char*,
                                                            int) {}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                       unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_SWITCH_TRANS_MODE:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(in_pMsg, in_iMsgLen);
        return;
    case ORDER_CAMERA_QUERY_CONN_MODE:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(in_pMsg, in_iMsgLen);
        return;
    default: {
        // In the module's table as built, but nobody carries it out: the table and the
        // module's TBX_F_PVM_DP_DoOrderData disagree. Answered rather than left waiting.
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoOrderData order 0x%X has no handler.", Code(),
                               static_cast<unsigned>(in_tHead.iOrderCode));
        if ((OrderHandling(in_tHead.iOrderCode) & kOrderSilent) == 0) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, m_tProfile.iNotBuiltResult, "DoOrderData");
        }
        return;
    }
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnectBody(_TBX_S_PVM_DP_DEV_DATA*,
                                                               _TBX_S_PVM_DP_CAMERA_DATA*,
                                                               const _TBX_S_PVM_OB_CAMERA_CONNECT&) {}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                            int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_CONNECT";
    const _TBX_S_PVM_DP_CONNECT_RESULTS& results = m_tProfile.tConnect;
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    const bool read = TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                        in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET, &body) == 1;
    const uint32_t cameraConnId = read ? body.dwCameraConnId : 0;
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X.", Code(), kTextRecvCameraConnect, cameraConnId);
    _TBX_S_PVM_DP_CONN_PARAM p;
    if (!read || TBX_F_PVM_DP_ParseConnParam(body, &p) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.", Code(),
                               op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iParam, op);
        return;
    }
    struct Wipe {
        _TBX_S_PVM_DP_CONN_PARAM* p;
        ~Wipe() { explicit_bzero(p, sizeof *p); }
    } wipe{&p};
    // A camera that connects again keeps its connection id: its old record goes first, so
    // that the id names one camera only.
    if (_TBX_S_PVM_DP_CAMERA_DATA* old = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(cameraConnId, nullptr)) {
        TBX_F_PVM_DP_DeleteCameraData(old);
    }
    auto findOrMake = [&]() {
        _TBX_S_PVM_DP_DEV_DATA* d =
            TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        return d != nullptr
                   ? d
                   : TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
    };
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    int devFail = results.iDev;
    switch (m_tProfile.iDevShare) {
    case TBX_D_PVM_DP_DEV_SHARE_NEVER:
        dev = TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        break;
    case TBX_D_PVM_DP_DEV_SHARE_NEW_DEV_FOR_SAME_CAMERA:
        dev = TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        if (dev == nullptr ||
            TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(dev, p.iChNo, p.iStreamNo) != nullptr) {
            dev = TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        }
        break;
    default:
        dev = findOrMake();
        // The same channel and stream again replaces the old camera (and its device, when it
        // was the device's only camera).
        if (dev != nullptr) {
            if (_TBX_S_PVM_DP_CAMERA_DATA* old =
                    TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(dev, p.iChNo, p.iStreamNo)) {
                TBX_F_PVM_DP_DeleteCameraData(old);
                dev = findOrMake();
                devFail = results.iDevAgain;
            }
        }
        break;
    }
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_CreateDevData fail.", Code(), op, Code());
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, devFail, op);
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_CreateCameraData(dev, p.iChNo, p.iStreamNo);
    if (cam == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_CreateCameraData fail.", Code(), op, Code());
        // A device made for this order alone goes again.
        if (!TBX_F_PVM_DP_DevHasCamera(dev)) {
            TBX_F_PVM_DP_DeleteDevData(dev);
        }
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iCamera, op);
        return;
    }
    TBX_F_PVM_DP_OnCameraConnectBody(dev, cam, body);
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_MEM_MG_SetDataToBuf fail.", Code(), op);
        TBX_F_PVM_DP_DeleteCameraData(cam);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iCopy, op);
        return;
    }
    cam->dwCameraConnId = cameraConnId;
    cam->iTransMode = body.iRealMediaTransMode;
    cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN;
    cam->llStateTime = TBX_F_PVM_DP_Now();

    if (dev->iDevLoginState == m_tProfile.iLoginOkState) {
        // Logged in, with or without its order connection: the camera's streams take
        // connections of their own, and a second login would cost the running session.
        cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED;
        TBX_F_PVM_DP_SendOrderRespMsg(cam, 0);
        return;
    }
    if (TBX_F_PVM_DP_GetOrderConn(dev) == nullptr) {
        // No login yet, or one whose order connection broke before it ended.
        if (TBX_F_PVM_DP_StartDevLoginFlow(dev) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s TBX_F_PVM_%s_StartDevLoginFlow fail.", Code(), op,
                                   Code());
            // Answered here, so the camera's kept copy must not be answered again.
            TBX_F_PVM_DP_FreeBuf(&cam->tOrder);
            TBX_F_PVM_DP_DeleteCameraData(cam);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, results.iLogin, op);
        }
        return;
    }
    // A login under way: the camera is answered when it ends.
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    TBX_F_LOG_SR_ShowInfoF("%s %s, CameraConnId=0x%X.", Code(), kTextRecvCameraDisconnect,
                           head.dwCameraConnId);
    // No device request: closing the camera's connections ends its streams.
    if (_TBX_S_PVM_DP_CAMERA_DATA* cam =
            TBX_F_PVM_DP_QueryCameraDataByCameraConnId(head.dwCameraConnId, nullptr)) {
        TBX_F_PVM_DP_DeleteCameraData(cam);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, head.iResult, "DoOrderData_ORDER_CAMERA_DISCONNECT");
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE(unsigned char* in_pMsg,
                                                                                      int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_SWITCH_TRANS_MODE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    const bool keepResult = m_tProfile.iSwitchModeNoCameraResult < 0;
    _TBX_S_PVM_OB_SWITCH_TRANS_MODE body;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        (cam = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(body.dwCameraConnId, nullptr)) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s no camera.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen,
                                     keepResult ? head.iResult : m_tProfile.iSwitchModeNoCameraResult, op);
        return;
    }
    cam->iTransMode = body.iTransMode;
    // Only a live stream follows the new mode at once; the next connection takes it anyway.
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(cam->dwStreamConnId);
    if (conn != nullptr && conn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_SWITCH_MEDIA_TRANS_MODE(conn, body.iTransMode);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, keepResult ? head.iResult : 0, op);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE(unsigned char* in_pMsg,
                                                                                    int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_QUERY_CONN_MODE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    if (TBX_F_PVM_DP_QueryCameraDataByCameraConnId(head.dwCameraConnId, &dev) == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s no camera.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    _TBX_S_PVM_OB_QUERY_CONN_MODE body;
    body.dwCameraConnId = head.dwCameraConnId;
    body.iConnMode = dev->iConnMode;
    if (TBX_F_PVM_OB_WriteReplyFields(&body, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET,
                                      in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_%s order too short.", Code(), op);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
        return;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

// ---------------------------------------------------------------------------------------
// Net messages

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT in_iMsgLen %d < %d.", Code(),
                               in_iMsgLen, TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(answer.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT "
                               "TBX_F_PVM_%s_LogicConn_QueryLogicTcpConnDataByProConnId fail.",
                               Code(), Code());
        return;
    }
    switch (answer.iConnState) {
    case TBX_D_PVM_NET_CONN_STATE_INIT:
        TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextConnAnswerInit);
        return;
    case TBX_D_PVM_NET_CONN_STATE_CONNECTING:
        TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextConnAnswerConnecting);
        conn->dwBusTcpConnId = answer.dwBusConnId;
        return;
    case TBX_D_PVM_NET_CONN_STATE_FINISHED:
        break;
    default:
        return;
    }
    TBX_F_LOG_SR_ShowInfoF("%s %s: %d.", Code(), kTextConnAnswerDone, answer.tHead.iResult);
    conn->dwBusTcpConnId = answer.dwBusConnId;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    if (conn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER) {
        TBX_F_PVM_DP_OnCameraConnConnected(conn, dev, cam, answer);
        return;
    }
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
            Code(), Code());
        return;
    }
    if (dev->iDevLoginState != TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT iDevLoginState != "
                               "TBX_D_PVM_DP_%s_DEV_LOGIN_STATE_CONNECTING.",
                               Code(), Code());
        return;
    }
    TBX_F_PVM_DP_OnOrderConnConnected(conn, dev, answer);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnOrderConnConnected(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_DEV_DATA* in_pDev,
    const _TBX_S_PVM_NET_TCP_CONNECT& in_tAnswer) {
    if (in_tAnswer.tHead.iResult != 0) {
        const int result = TBX_F_PVM_DP_OnOrderConnFailed(in_pDev, in_tAnswer.tHead.iResult);
        // The bus holds nothing for a failed connection.
        TBX_F_PVM_DP_DropLogicConnById(in_pDev->dwOrderProTcpConnId);
        in_pDev->dwOrderProTcpConnId = 0;
        TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, result, true);
        return;
    }
    in_pDev->iConnMode = in_tAnswer.iConnPath;
    if (TBX_F_PVM_DP_DoDevLoginStep(in_pDev, in_pConn, in_tAnswer) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT TBX_F_PVM_%s_DoDevLoginStep fail.",
                               Code(), Code());
    }
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnOrderConnFailed(_TBX_S_PVM_DP_DEV_DATA*, int in_iBusResult) {
    TBX_F_LOG_SR_ShowInfoF("%s %s: %d.", Code(), kTextLoginFail, in_iBusResult);
    return m_tProfile.iConnFailResult;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                         const _TBX_S_PVM_NET_TCP_CONNECT&) {
    in_pDev->iConnected = 1;
    TBX_F_LOG_SR_ShowInfoF("%s %s.", Code(), kTextLoginOk);
    TBX_F_PVM_DP_SetDevLoggedIn(in_pDev);
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                 _TBX_S_PVM_DP_DEV_DATA*,
                                                                 _TBX_S_PVM_DP_CAMERA_DATA*,
                                                                 const _TBX_S_PVM_NET_TCP_CONNECT&) {
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_CONNECT iLogicConnType %d fail.", Code(),
                           in_pConn->iLogicConnType);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                        int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG m;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 1 ||
        m.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoNetData_NET_TCP_DISCONNECT no logic conn, id is %u.",
                               Code(), m.dwLogicConnId);
        return;
    }
    const uint32_t id = conn->dwProTcpConnId;
    const int type = conn->iLogicConnType;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    // The bus side is gone: nothing goes back.
    TBX_F_PVM_DP_DropLogicConnById(id);
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(
            2, "TBX_F_PVM_%s_DoNetData_NET_TCP_DISCONNECT TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
            Code(), Code());
        return;
    }
    switch (type) {
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER:
        TBX_F_PVM_DP_OnOrderConnLost(dev);
        return;
    case TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2:
        dev->dwSecondProTcpConnId = 0;
        return;
    default:
        TBX_F_PVM_DP_OnCameraConnLost(type, id, dev, cam);
        return;
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnOrderConnLost(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // The device keeps its login state and its cameras their media; orders that need the
    // order connection are refused until the device goes (no second login beside a session
    // that still runs).
    in_pDev->dwOrderProTcpConnId = 0;
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, m_tProfile.iOrderConnLostResult);
    TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(in_pDev, kTextOrderConnBroken);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnCameraConnLost(int, uint32_t in_dwConnId,
                                                            _TBX_S_PVM_DP_DEV_DATA*,
                                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera == nullptr) {
        return;
    }
    if (in_pCamera->dwStreamConnId == in_dwConnId) {
        in_pCamera->dwStreamConnId = 0;
    }
    if (in_pCamera->tOrder.iLen > 0) {
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, m_tProfile.iMediaConnLostResult);
    } else {
        TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(in_pCamera, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                         m_tProfile.sMediaConnLostText);
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_SEND_DATA d;
    if (TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &d) != 1 || d.iDataLen <= 0 ||
        d.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(d.dwLogicConnId);
    if (conn == nullptr) {
        return; // a stale id
    }
    TBX_F_PVM_DP_DoRecvProData(conn, d.dwBacklog, d.pData, d.iDataLen);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg,
                                                                       int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG m;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 1) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoNetData_NET_REDIRECT_DATA "
                               "TBX_F_PVM_%s_LogicConn_QueryLogicTcpConnDataByProConnId fail.",
                               Code(), Code());
        return;
    }
    TBX_F_PVM_DP_OnConnRedirected(conn);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnConnRedirected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    in_pConn->iRecvDataLen = 0;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    if (cam == nullptr) {
        return;
    }
    cam->iClearCacheAsked = 0;
    TBX_F_PVM_DP_SendStreamResetFrame(cam);
    TBX_F_LOG_SR_ShowInfoF("%s", kTextReopenDecoder);
    cam->iResync = 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoNetData_NET_RECV_MEDIA_FRAME(unsigned char*, int) {}

// ---------------------------------------------------------------------------------------
// Receiving

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                          const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                          const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    const bool cameraConn = in_pConn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER &&
                            in_pConn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2;
    return in_pDev != nullptr && (!cameraConn || in_pCamera != nullptr);
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    return in_pCamera != nullptr && in_pConn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                   const unsigned char*, int) {
    return -1;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                            const unsigned char*, int, int* out_piDropLen) {
    *out_piDropLen = 0;
    return 1;
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return false;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                _TBX_S_PVM_DP_CAMERA_DATA*) {}

void TBX_C_PVM_DP_ModuleCore::RefusePackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int64_t in_llDeclaredLen,
                                            const unsigned char* in_pData, int in_iDataLen) {
    m_pRefused = in_pData;
    m_iRefusedLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    TBX_F_PVM_DP_OnProPacketRefused(in_pConn, in_pCamera, in_llDeclaredLen);
    m_pRefused = nullptr;
    m_iRefusedLen = 0;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                              _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                              int64_t) {
    if (in_pCamera != nullptr && in_pConn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA) {
        in_pCamera->iResync = 1;
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                             const unsigned char*, int) {}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                         uint32_t in_dwBacklog, const unsigned char* in_pData,
                                                         int in_iDataLen) {
    if (in_pConn == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    if (!TBX_F_PVM_DP_AcceptRecvData(in_pConn, dev, cam)) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoRecvProData TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
                               Code(), Code());
        return;
    }
    if (cam != nullptr && TBX_F_PVM_DP_IsClearCacheConn(in_pConn, cam)) {
        ApplyClearCacheRule(in_pConn, cam, in_dwBacklog);
    }
    if (TBX_F_PVM_DP_KeepRecvData(in_pConn, cam, in_pData, in_iDataLen)) {
        TBX_F_PVM_DP_CutProPackets(in_pConn);
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CutProPacketsWith(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                             TBX_PFN_PVM_DP_PACKET_CUTTER in_pfnCutter,
                                                             unsigned char** io_ppPacket,
                                                             int* io_piPacketCap) {
    const uint32_t id = in_pConn->dwProTcpConnId;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = in_pConn;
    int len = 0;
    while (in_pfnCutter(conn->pRecvBuf, &conn->iRecvDataLen, io_ppPacket, io_piPacketCap, &len) == 1) {
        TBX_F_PVM_DP_DoSingleProPacket(conn, *io_ppPacket, len);
        // A handler may take the connection away.
        conn = TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(id);
        if (conn == nullptr) {
            return;
        }
    }
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_KeepRecvData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                        _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                        const unsigned char* in_pData, int in_iDataLen) {
    // No packet is this long: bytes that would make the buffer longer can never complete one.
    const int64_t most = 2 * TBX_F_PVM_DP_MaxPacketLen();
    if (static_cast<int64_t>(in_pConn->iRecvDataLen) + in_iDataLen > most) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoRecvProData no packet in %lld bytes, dropped.", Code(),
                               static_cast<long long>(most));
        const int dropped = in_pConn->iRecvDataLen;
        in_pConn->iRecvDataLen = 0;
        RefusePackets(in_pConn, in_pCamera, 0, in_pConn->pRecvBuf, dropped);
        if (in_iDataLen > most) {
            return false;
        }
    }
    const int64_t need = static_cast<int64_t>(in_pConn->iRecvDataLen) + in_iDataLen;
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        GrowBuf(&in_pConn->pRecvBuf, &in_pConn->iRecvBufSize, in_pConn->iRecvDataLen, need) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoRecvProData TBX_F_MEM_MG_AddDataToBuf fail.", Code());
        return false;
    }
    memcpy(in_pConn->pRecvBuf + in_pConn->iRecvDataLen, in_pData, static_cast<size_t>(in_iDataLen));
    in_pConn->iRecvDataLen = static_cast<int32_t>(need);
    return true;
}

void TBX_C_PVM_DP_ModuleCore::ApplyClearCacheRule(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                  uint32_t in_dwBacklog) {
    if (in_pCamera->iClearCacheAsked != 0 || in_pCamera->iFrameRate <= 0 ||
        in_pCamera->iGopAvgFrameSize <= 0 || m_iBacklogFactor <= 0) {
        return;
    }
    // About m_iBacklogFactor seconds of the stream still wait in the transport.
    const int64_t limit =
        static_cast<int64_t>(in_pCamera->iFrameRate) * in_pCamera->iGopAvgFrameSize * m_iBacklogFactor;
    if (static_cast<int64_t>(in_dwBacklog) < limit) {
        return;
    }
    TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
    in_pCamera->iClearCacheAsked = 1;
    TBX_F_LOG_SR_ShowInfoF("%s", kTextClearCache);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    const int headLen = m_tProfile.iHeadLen;
    if (headLen <= 0) {
        in_pConn->iRecvDataLen = 0; // nothing to cut: the bytes are not kept
        return;
    }
    const uint32_t id = in_pConn->dwProTcpConnId;
    // The bytes are taken out of the connection while its packets are handled: a handler may
    // end the connection (a refused login deletes the device), and the packet it reads must
    // stay valid until it returns.
    _TBX_S_PVM_DP_BUF buf{in_pConn->pRecvBuf, in_pConn->iRecvBufSize, in_pConn->iRecvDataLen};
    in_pConn->pRecvBuf = nullptr;
    in_pConn->iRecvBufSize = 0;
    in_pConn->iRecvDataLen = 0;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = in_pConn;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    int off = 0;
    while (off < buf.iLen) {
        const unsigned char* at = buf.pData + off;
        const int avail = buf.iLen - off;
        if (cam != nullptr && cam->iResync != 0) {
            int drop = 0;
            const int found = TBX_F_PVM_DP_FindProPacketHead(conn, at, avail, &drop);
            off += drop < 0 ? 0 : (drop > avail ? avail : drop);
            if (found != 1) {
                break;
            }
            cam->iResync = 0;
            TBX_F_PVM_DP_OnProPacketHeadFound(conn, cam);
            continue;
        }
        if (avail < headLen) {
            break;
        }
        const int64_t total = TBX_F_PVM_DP_GetProPacketTotalLen(conn, at, headLen);
        if (total < headLen) {
            if (TBX_F_PVM_DP_ScansForHead(conn)) {
                int drop = 0;
                const int found = TBX_F_PVM_DP_FindProPacketHead(conn, at, avail, &drop);
                if (found == 1 && drop > 0) {
                    off += drop > avail ? avail : drop;
                    continue;
                }
                if (found != 1) {
                    break; // kept until a head shows
                }
            }
            off = buf.iLen;
            RefusePackets(conn, cam, total, at, avail);
            break;
        }
        if (total < TBX_F_PVM_DP_MinPacketLen() || total >= TBX_F_PVM_DP_MaxPacketLen()) {
            off = buf.iLen;
            RefusePackets(conn, cam, total, at, avail);
            break;
        }
        if (avail < total) {
            break; // wait for the rest
        }
        TBX_F_PVM_DP_DoSingleProPacket(conn, at, static_cast<int>(total));
        conn = TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(id);
        if (conn == nullptr) {
            TBX_F_PVM_DP_FreeBuf(&buf); // the handler took the connection away
            return;
        }
        // The handler may have deleted the camera while the connection stays.
        TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
        off += static_cast<int>(total);
    }
    if (off > 0) {
        TBX_F_MEM_MG_BufInsideCopy(buf.pData, &buf.iLen, off);
    }
    free(conn->pRecvBuf); // nothing is put there meanwhile; kept tidy all the same
    conn->pRecvBuf = buf.pData;
    conn->iRecvBufSize = buf.iSize;
    conn->iRecvDataLen = buf.iLen;
}

// ---------------------------------------------------------------------------------------
// Timer

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoAllDevAndCameraTimer() {
    for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
        _TBX_S_PVM_DP_DEV_DATA* dev = m_pDevData[i];
        if (dev == nullptr) {
            continue;
        }
        TBX_F_PVM_DP_DoDevTimer(dev);
        // A camera's flow may end its device (its last camera gone): stop at once then.
        for (int c = 0; c < TBX_D_PVM_DP_MAX_CAMERA_NUM && m_pDevData[i] == dev; ++c) {
            if (dev->pCameraData[c] != nullptr) {
                TBX_F_PVM_DP_DoCameraTimer(dev, dev->pCameraData[c]);
            }
        }
    }
}

void TBX_C_PVM_DP_ModuleCore::DoTransTimer() {
    const int64_t now = TBX_F_PVM_DP_Now();
    // Floor division, so that a clock before its zero still changes second by second.
    const int64_t second = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
    if (second == m_llLastTransSweepSecond) {
        return;
    }
    m_llLastTransSweepSecond = second;
    if (m_tProfile.iTransLimitMs <= 0) {
        return;
    }
    for (_TBX_S_PVM_DP_TRANS_DATA* trans : m_pTransData) {
        // Dropped without an answer: the waiting caller's own time-out reports it.
        if (trans != nullptr && now - trans->llCreateTime >= m_tProfile.iTransLimitMs) {
            TBX_F_PVM_DP_DeleteTransData(trans->dwTransId);
        }
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    const int64_t now = TBX_F_PVM_DP_Now();
    if (in_pDev->iDevLoginState == m_tProfile.iLoginOkState) {
        if (m_tProfile.iKeepAliveLimitMs > 0 && in_pDev->llLastKeepAliveTime != 0 &&
            now - in_pDev->llLastKeepAliveTime >= m_tProfile.iKeepAliveLimitMs) {
            TBX_F_PVM_DP_OnKeepAliveTimeout(in_pDev);
            return;
        }
        if (m_tProfile.iHeartbeatMs > 0 && now - in_pDev->llLastBeartSendTime >= m_tProfile.iHeartbeatMs) {
            in_pDev->llLastBeartSendTime = now;
            TBX_F_PVM_DP_SendDevHeartbeats(in_pDev);
        }
        return;
    }
    for (const _TBX_S_PVM_DP_STATE_LIMIT& limit : m_tProfile.tStateLimit) {
        if (limit.iLimitMs > 0 && in_pDev->iDevLoginState == limit.iState &&
            now - in_pDev->llStateTime >= limit.iLimitMs) {
            if (limit.sLogText != nullptr) {
                TBX_F_LOG_SR_WriteLogF(2, "%s", limit.sLogText);
            } else {
                TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoDevTimer iDevLoginState %d timeout.", Code(),
                                       in_pDev->iDevLoginState);
            }
            TBX_F_PVM_DP_SetDevLoginFailed(in_pDev, limit.iResult, true);
            return;
        }
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnKeepAliveTimeout(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoDevTimer %s.", Code(), kTextHeartbeatTimeout);
    TBX_F_PVM_DP_DeleteDevData(in_pDev);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevHeartbeats(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev)) {
        if (TBX_F_PVM_DP_SendDevBeartMsg(in_pDev, conn) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoDevTimer TBX_F_PVM_%s_SendDevBeartMsg fail.", Code(),
                                   Code());
        }
    }
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA*,
                                                          _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return 1;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA*,
                                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN ||
        m_tProfile.iCameraConnectLimitMs <= 0 ||
        !TBX_F_PVM_DP_Elapsed(in_pCamera->llStateTime, m_tProfile.iCameraConnectLimitMs)) {
        return;
    }
    in_pCamera->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    if (TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, m_tProfile.iCameraConnectLimitResult) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoCameraTimer TBX_F_PVM_%s_SendOrderRespMsg fail.", Code(),
                               Code());
    }
    if (m_tProfile.iDeleteCameraOnConnectLimit != 0) {
        TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
    }
}
