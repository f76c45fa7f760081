#include "TBX_PVM_DP_VendorBase.h"

#include "TBX_PVM_DP_RecordTable.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "t_sprintf.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

using tbxdp::CopyText;

namespace {

int64_t MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

bool SameText(const char* a, const char* b, size_t size) {
    return strncmp(a != nullptr ? a : "", b != nullptr ? b : "", size) == 0;
}

} // namespace

// A cutter running over one connection's buffer. Deleting that connection marks it, so the
// cutter stops without touching the freed record.
struct TBX_C_PVM_DP_VendorBase::CutGuard {
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* pConn;
    bool bDeleted;
    CutGuard* pNext;
};

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA::~_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA() {
    free(pRecvBuf);
}

_TBX_S_PVM_DP_CAMERA_DATA::~_TBX_S_PVM_DP_CAMERA_DATA() {
    free(pSaveOrderBuf);
    free(pFrameBuf);
}

TBX_C_PVM_DP_VendorBase::TBX_C_PVM_DP_VendorBase(const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile)
    : m_tProfile(in_tProfile), m_iBacklogFactor(in_tProfile.iBacklogFactor) {}

TBX_C_PVM_DP_VendorBase::~TBX_C_PVM_DP_VendorBase() {
    UninitFrame();
}

// ---------------------------------------------------------------------------------------
// Contract operations

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId,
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
        TBX_F_PVM_DP_LogFail("InitDevProtocolModule", "malloc fail.");
        UninitFrame();
        return 0;
    }
    m_iInitialised = 1;
    if (TBX_F_PVM_DP_InitModuleData() != 1) {
        TBX_F_PVM_DP_LogFail("InitDevProtocolModule", "TBX_F_PVM_%s_InitModuleData fail.",
                             m_tProfile.sProCode);
        TBX_F_PVM_DP_UninitModuleData();
        UninitFrame();
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_UninitDevProtocolModule() {
    ReleaseRecords();
    // The module's own step still has its callback (for disconnects of records of its own).
    if (m_iInitialised != 0) {
        TBX_F_PVM_DP_UninitModuleData();
    }
    UninitFrame();
}

void TBX_C_PVM_DP_VendorBase::UninitFrame() {
    ReleaseRecords();
    free(m_pWorkBuf);
    m_pWorkBuf = nullptr;
    m_iWorkBufSize = 0;
    m_iVendorId = 0;
    m_pfnCallback = nullptr;
    m_pUser = nullptr;
    m_iInitialised = 0;
}

void TBX_C_PVM_DP_VendorBase::ReleaseRecords() {
    // Devices first, in slot order: each takes its cameras and connections with it.
    for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
        if (m_pDevData[i] != nullptr) {
            TBX_F_PVM_DP_DeleteDevData(m_pDevData[i]);
        }
    }
    for (int i = 0; i < TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM; ++i) {
        if (m_pLogicTcpConnData[i] != nullptr) {
            TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(m_pLogicTcpConnData[i]);
        }
    }
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_PVM_DP_LogFail("InputUpOrderData", "in_iMsgLen %d < %d.", in_iMsgLen,
                             TBX_D_PVM_ORDER_MSG_HEAD_SIZE);
        return;
    }
    const _TBX_S_PVM_DP_ORDER_INFO* info = FindOrderInfo(head.iOrderCode);
    if (info == nullptr) {
        TBX_F_PVM_DP_DoUnhandledOrder(head, in_pMsg, in_iMsgLen);
        return;
    }
    const bool answered = (info->iHandling & TBX_D_PVM_DP_ORDER_HANDLING_NO_ANSWER) == 0;
    const unsigned char* body = in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET;
    const int bodyLen = in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET;
    if (TBX_F_PVM_OB_CheckBody(head.iOrderCode, body, bodyLen) != 1) {
        // Never read past what came: a short order is refused as it stands.
        TBX_F_PVM_DP_LogFail("InputUpOrderData", "order 0x%X of %d bytes shorter than its layout.",
                             head.iOrderCode, in_iMsgLen);
        if (answered) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_BAD_ORDER,
                                         "InputUpOrderData");
        }
        return;
    }
    if ((info->iHandling & 0xFF) != TBX_D_PVM_DP_ORDER_HANDLING_BUILT) {
        // Talk audio and port data come many times a second and are never answered: they
        // go quietly.
        if (answered) {
            TBX_F_PVM_DP_LogFail("InputUpOrderData", "order 0x%X not available.", head.iOrderCode);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_NOT_BUILT,
                                         "InputUpOrderData");
        }
        return;
    }
    TBX_F_PVM_DP_DoOrderData(head, in_pMsg, in_iMsgLen);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_PVM_DP_LogFail("InputNetData", "in_iMsgLen %d < %d.", in_iMsgLen, TBX_D_PVM_NET_MSG_HEAD_SIZE);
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
    default:
        break;
    }
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_Timer() {
    TBX_F_PVM_DP_DoAllDevAndCameraTimer();
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_GetDevNum() const {
    int n = 0;
    for (const _TBX_S_PVM_DP_DEV_DATA* d : m_pDevData) {
        n += d != nullptr ? 1 : 0;
    }
    return n;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_GetLogicTcpConnNum() const {
    int n = 0;
    for (const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* c : m_pLogicTcpConnData) {
        n += c != nullptr ? 1 : 0;
    }
    return n;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SetClockForTest(std::function<int64_t()> in_fnClock) {
    m_fnClock = std::move(in_fnClock);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SetFaultStepForTest(int in_iStep) {
    m_iFaultStep = in_iStep > 0 ? in_iStep : 0;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_FaultPoint() {
    if (m_iFaultStep > 0 && --m_iFaultStep == 0) {
        return 0;
    }
    return 1;
}

int64_t TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_Now() {
    return m_fnClock ? m_fnClock() : MonotonicSeconds();
}

const _TBX_S_PVM_DP_ORDER_INFO* TBX_C_PVM_DP_VendorBase::FindOrderInfo(int in_iOrderCode) const {
    for (int i = 0; i < m_tProfile.iOrderInfoNum; ++i) {
        if (m_tProfile.pOrderInfo[i].iOrderCode == in_iOrderCode) {
            return &m_tProfile.pOrderInfo[i];
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Log lines

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_LogFail(const char* in_sOp, const char* in_sFormat, ...) {
    char text[400];
    va_list args;
    va_start(args, in_sFormat);
    t_vsnprintf(text, sizeof text, in_sFormat, args);
    va_end(args);
    char line[512];
    t_sprintf(line, "TBX_F_PVM_%s_%s %s", m_tProfile.sProCode, in_sOp, text);
    TBX_F_LOG_SR_WriteLog(line, 2);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_LogInfo(const char* in_sFormat, ...) {
    char text[400];
    va_list args;
    va_start(args, in_sFormat);
    t_vsnprintf(text, sizeof text, in_sFormat, args);
    va_end(args);
    char line[512];
    t_sprintf(line, "%s %s", m_tProfile.sProCode, text);
    TBX_F_LOG_SR_ShowInfo(line);
}

// ---------------------------------------------------------------------------------------
// Records

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_NewLogicTcpConnData() {
    return new (std::nothrow) _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA();
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_NewDevData() {
    return new (std::nothrow) _TBX_S_PVM_DP_DEV_DATA();
}

_TBX_S_PVM_DP_CAMERA_DATA* TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_NewCameraData() {
    return new (std::nothrow) _TBX_S_PVM_DP_CAMERA_DATA();
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(int in_iConnType, int in_iDevPos,
                                                                       int in_iCameraPos) {
    int pos = -1;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = tbxdp::CreateInFreeSlot(
        m_pLogicTcpConnData, TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM,
        [this] { return TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewLogicTcpConnData() : nullptr; },
        [this](const char* in_sText) {
            TBX_F_PVM_DP_LogFail("LogicConn_CreateLogicTcpConnData", "%s", in_sText);
        },
        &pos);
    if (conn == nullptr) {
        return nullptr;
    }
    // Random high half, never 0 (an id of 0 means "bus side gone") and never the id this
    // slot gave out last, so an answer for the old record cannot reach the new one.
    conn->dwProTcpConnId = tbxdp::NewSlotId(pos, &m_dwLastConnId[pos]);
    conn->dwBusTcpConnId = 0;
    conn->iLogicConnType = in_iConnType;
    conn->iDevPos = in_iDevPos;
    conn->iCameraPos = in_iCameraPos;
    conn->iTablePos = pos;
    return conn;
}

_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(uint32_t in_dwId) {
    return tbxdp::GetBySlotId(m_pLogicTcpConnData, &_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA::dwProTcpConnId,
                              in_dwId);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    if (in_pConn == nullptr || in_pConn->iTablePos < 0 ||
        in_pConn->iTablePos >= TBX_D_PVM_DP_MAX_LOGIC_TCP_CONN_NUM ||
        m_pLogicTcpConnData[in_pConn->iTablePos] != in_pConn) {
        return;
    }
    m_pLogicTcpConnData[in_pConn->iTablePos] = nullptr;
    if (in_pConn->dwProTcpConnId != 0) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
        in_pConn->dwProTcpConnId = 0;
    }
    for (CutGuard* g = m_pCutGuards; g != nullptr; g = g->pNext) {
        if (g->pConn == in_pConn) {
            g->bDeleted = true;
        }
    }
    delete in_pConn;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_GetDevData(int in_iDevPos) const {
    if (in_iDevPos < 0 || in_iDevPos >= TBX_D_PVM_DP_MAX_DEV_NUM) {
        return nullptr;
    }
    return m_pDevData[in_iDevPos];
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, _TBX_S_PVM_DP_CAMERA_DATA** out_ppCamera) {
    if (out_ppCamera != nullptr) {
        *out_ppCamera = nullptr;
    }
    if (in_pConn == nullptr) {
        return nullptr;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_GetDevData(in_pConn->iDevPos);
    if (dev == nullptr) {
        return nullptr;
    }
    if (out_ppCamera != nullptr && TBX_F_PVM_DP_IsMediaLogicConn(in_pConn) != 0 &&
        in_pConn->iCameraPos >= 0 && in_pConn->iCameraPos < m_tProfile.iCameraNumPerDev) {
        *out_ppCamera = dev->pCameraData[in_pConn->iCameraPos];
    }
    return dev;
}

_TBX_S_PVM_DP_DEV_DATA*
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryDevDataByDevParam(const char* in_sDevId, const char* in_sHost,
                                                             uint16_t in_usPort, const char* in_sUserName,
                                                             const char* in_sUserPwd) {
    for (_TBX_S_PVM_DP_DEV_DATA* dev : m_pDevData) {
        if (dev != nullptr && dev->usPort == in_usPort &&
            SameText(dev->sDevId, in_sDevId, sizeof dev->sDevId) &&
            SameText(dev->sHost, in_sHost, sizeof dev->sHost) &&
            SameText(dev->sUserName, in_sUserName, sizeof dev->sUserName) &&
            SameText(dev->sUserPwd, in_sUserPwd, sizeof dev->sUserPwd)) {
            return dev;
        }
    }
    return nullptr;
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_CreateDevData(const char* in_sDevId,
                                                                            const char* in_sHost,
                                                                            uint16_t in_usPort,
                                                                            const char* in_sUserName,
                                                                            const char* in_sUserPwd) {
    int pos = -1;
    _TBX_S_PVM_DP_DEV_DATA* dev = tbxdp::CreateInFreeSlot(
        m_pDevData, TBX_D_PVM_DP_MAX_DEV_NUM,
        [this] { return TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewDevData() : nullptr; },
        [this](const char* in_sText) { TBX_F_PVM_DP_LogFail("CreateDevData", "%s", in_sText); }, &pos);
    if (dev == nullptr) {
        return nullptr;
    }
    dev->iDevPos = pos;
    CopyText(dev->sDevId, sizeof dev->sDevId, in_sDevId);
    CopyText(dev->sHost, sizeof dev->sHost, in_sHost);
    dev->usPort = in_usPort;
    CopyText(dev->sUserName, sizeof dev->sUserName, in_sUserName);
    CopyText(dev->sUserPwd, sizeof dev->sUserPwd, in_sUserPwd);
    return dev;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    if (in_pDev == nullptr || TBX_F_PVM_DP_GetDevData(in_pDev->iDevPos) != in_pDev) {
        return;
    }
    m_pDevData[in_pDev->iDevPos] = nullptr;
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pDev->dwOrderProTcpConnId));
    in_pDev->dwOrderProTcpConnId = 0;
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pDev->dwSecondProTcpConnId));
    in_pDev->dwSecondProTcpConnId = 0;
    for (int i = 0; i < TBX_D_PVM_DP_MAX_CAMERA_NUM; ++i) {
        if (in_pDev->pCameraData[i] != nullptr) {
            ReleaseCameraData(in_pDev, in_pDev->pCameraData[i]);
        }
    }
    delete in_pDev;
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_CreateCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iChNo,
                                                       int in_iStreamNo) {
    if (in_pDev == nullptr) {
        return nullptr;
    }
    int pos = -1;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = tbxdp::CreateInFreeSlot(
        in_pDev->pCameraData, m_tProfile.iCameraNumPerDev,
        [this] { return TBX_F_PVM_DP_FaultPoint() != 0 ? TBX_F_PVM_DP_NewCameraData() : nullptr; },
        [this](const char* in_sText) { TBX_F_PVM_DP_LogFail("CreateCameraData", "%s", in_sText); }, &pos);
    if (cam == nullptr) {
        return nullptr;
    }
    cam->iCameraPos = pos;
    cam->iDevPos = in_pDev->iDevPos;
    cam->iChNo = in_iChNo;
    cam->iStreamNo = in_iStreamNo;
    return cam;
}

void TBX_C_PVM_DP_VendorBase::ReleaseCameraData(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    in_pDev->pCameraData[in_pCamera->iCameraPos] = nullptr;
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pCamera->dwMediaProTcpConnId));
    delete in_pCamera;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DeleteCameraData(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    if (in_pCamera == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_GetDevData(in_pCamera->iDevPos);
    if (dev == nullptr || in_pCamera->iCameraPos < 0 ||
        in_pCamera->iCameraPos >= TBX_D_PVM_DP_MAX_CAMERA_NUM ||
        dev->pCameraData[in_pCamera->iCameraPos] != in_pCamera) {
        return;
    }
    ReleaseCameraData(dev, in_pCamera);
    for (const _TBX_S_PVM_DP_CAMERA_DATA* c : dev->pCameraData) {
        if (c != nullptr) {
            return;
        }
    }
    TBX_F_PVM_DP_DeleteDevData(dev);
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryCameraDataByCameraConnId(uint32_t in_dwCameraConnId,
                                                                    _TBX_S_PVM_DP_DEV_DATA** out_ppDev) {
    for (_TBX_S_PVM_DP_DEV_DATA* dev : m_pDevData) {
        if (dev == nullptr) {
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
    if (out_ppDev != nullptr) {
        *out_ppDev = nullptr;
    }
    return nullptr;
}

_TBX_S_PVM_DP_CAMERA_DATA*
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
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
TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_GetOrderConn(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    return in_pDev != nullptr
               ? TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pDev->dwOrderProTcpConnId)
               : nullptr;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SetDevLoginState(_TBX_S_PVM_DP_DEV_DATA* in_pDev, int in_iState) {
    in_pDev->iDevLoginState = in_iState;
    in_pDev->llStateTime = TBX_F_PVM_DP_Now();
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_ParseConnParam(const unsigned char* in_pMsg, int in_iMsgLen,
                                                         _TBX_S_PVM_DP_CONN_PARAM* out_pParam) {
    _TBX_S_PVM_OB_CAMERA_CONNECT order;
    if (in_pMsg == nullptr || out_pParam == nullptr || in_iMsgLen < TBX_D_PVM_ORDER_BODY_OFFSET ||
        TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &order) != 1) {
        return 0;
    }
    int vendorId = 0;
    char devId[64], host[128], user[64], pwd[64];
    _TBX_S_PVM_DP_CONN_PARAM p{};
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(order.sConnParam, &vendorId, devId, sizeof devId, host,
                                                  sizeof host, &p.usPort, user, sizeof user, pwd, sizeof pwd,
                                                  &p.iChNo, &p.iStreamNo) != 1) {
        return 0;
    }
    // A value longer than its field in the device record would name another device or
    // fail the login in a way nobody could see: refused, not cut.
    if (strlen(devId) >= sizeof p.sDevId || strlen(host) >= sizeof p.sHost ||
        strlen(user) >= sizeof p.sUserName || strlen(pwd) >= sizeof p.sUserPwd) {
        return 0;
    }
    CopyText(p.sDevId, sizeof p.sDevId, devId);
    CopyText(p.sHost, sizeof p.sHost, host);
    CopyText(p.sUserName, sizeof p.sUserName, user);
    CopyText(p.sUserPwd, sizeof p.sUserPwd, pwd);
    *out_pParam = p;
    return 1;
}

// ---------------------------------------------------------------------------------------
// Answers, events and net requests

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendOrderAnswer(unsigned char* io_pMsg, int in_iMsgLen,
                                                          int in_iResult, const char* in_sOp) {
    if (TBX_F_PVM_ORDER_SetResponse(io_pMsg, in_iMsgLen, in_iResult) != 1) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(io_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_LogFail(in_sOp, "TBX_F_PVM_%s_SendOrderEventData fail.", m_tProfile.sProCode);
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SaveOrder(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                    const unsigned char* in_pMsg, int in_iMsgLen) {
    if (in_pCamera == nullptr || TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_SetDataToBuf(&in_pCamera->pSaveOrderBuf, &in_pCamera->iSaveOrderBufSize,
                                  &in_pCamera->iSaveOrderLen, in_pMsg, in_iMsgLen) != 1) {
        if (in_pCamera != nullptr) {
            in_pCamera->iSaveOrderLen = 0; // the previous copy is gone either way
        }
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendOrderRespMsg(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                           int in_iResult) {
    if (in_pCamera == nullptr || in_pCamera->iSaveOrderLen <= 0 || in_pCamera->pSaveOrderBuf == nullptr) {
        return 0;
    }
    const int len = in_pCamera->iSaveOrderLen;
    // Cleared before the copy goes up: whatever happens during the call, it is answered once.
    in_pCamera->iSaveOrderLen = 0;
    if (TBX_F_PVM_ORDER_SetResponse(in_pCamera->pSaveOrderBuf, len, in_iResult) != 1) {
        return 0;
    }
    return TBX_F_PVM_DP_SendOrderEventData(in_pCamera->pSaveOrderBuf, len);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                       int in_iResult) {
    const int64_t now = TBX_F_PVM_DP_Now();
    for (int i = 0; i < TBX_D_PVM_DP_MAX_CAMERA_NUM; ++i) {
        _TBX_S_PVM_DP_CAMERA_DATA* cam = in_pDev->pCameraData[i];
        if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN) {
            continue;
        }
        TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_CONNECT_ANSWER ": %d, CameraConnId=0x%X.", in_iResult,
                             cam->dwCameraConnId);
        if (TBX_F_PVM_DP_SendOrderRespMsg(cam, in_iResult) != 1) {
            TBX_F_PVM_DP_LogFail("SendDevAllCameraConnRespMsg", "TBX_F_PVM_%s_SendOrderRespMsg fail.",
                                 m_tProfile.sProCode);
        }
        cam->iConnectState = in_iResult == 0 ? TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED
                                             : TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
        cam->llStateTime = now;
    }
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    for (_TBX_S_PVM_DP_CAMERA_DATA* cam : in_pDev->pCameraData) {
        if (cam != nullptr && cam->iConnectState == TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED) {
            TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN,
                                                             TBX_D_PVM_DP_TEXT_ORDER_CONN_BROKEN);
        }
    }
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(
    _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int in_iReason, const char* in_sText) {
    unsigned char msg[TBX_D_PVM_ORDER_BODY_OFFSET + 72];
    if (in_pCamera == nullptr ||
        TBX_F_PVM_ORDER_BuildNotifyDisconnect(static_cast<uint32_t>(m_iVendorId), in_pCamera->dwCameraConnId,
                                              in_iReason, in_sText, msg, sizeof msg) != sizeof msg) {
        return 0;
    }
    if (TBX_F_PVM_DP_SendOrderEventData(msg, sizeof msg) != 1) {
        TBX_F_PVM_DP_LogFail("SendMsgToUp_ORDER_NOTIFY_DISCONNECT", "TBX_F_PVM_%s_SendOrderEventData fail.",
                             m_tProfile.sProCode);
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendMediaDataToUp(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                            const _TBX_S_MON_MEDIA_FRAME_HEAD* in_pFrameHead,
                                                            const unsigned char* in_pMediaDataBuf,
                                                            int in_iMediaDataLen) {
    if (in_pMediaDataBuf == nullptr || in_iMediaDataLen <= 0) {
        TBX_F_PVM_DP_LogFail("SendMediaDataToUp", "in_pMediaDataBuf == NULL || in_iMediaDataLen <= 0.");
        return 0;
    }
    if (in_pCamera == nullptr || in_pFrameHead == nullptr) {
        return 0;
    }
    _TBX_S_PVM_OB_MEDIA_DATA body{};
    body.dwCameraConnId = in_pCamera->dwCameraConnId;
    body.tFrameHead = *in_pFrameHead;
    body.pData = in_pMediaDataBuf;
    body.iDataLen = in_iMediaDataLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    if (size <= 0 || TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_PVM_DP_LogFail("SendMediaDataToUp", "malloc fail.");
        return 0;
    }
    auto* msg = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (msg == nullptr) {
        TBX_F_PVM_DP_LogFail("SendMediaDataToUp", "malloc fail.");
        return 0;
    }
    int ok = 0;
    if (TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, msg, size) == size) {
        ok = TBX_F_PVM_DP_SendOrderEventData(msg, size);
        if (ok != 1) {
            TBX_F_PVM_DP_LogFail("SendMediaDataToUp", "TBX_F_PVM_%s_SendOrderEventData fail.",
                                 m_tProfile.sProCode);
        }
    }
    free(msg);
    return ok;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendNetEventData(unsigned char* in_pData, int in_iDataLen) {
    if (m_pfnCallback == nullptr) {
        return 0;
    }
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, TBX_D_PVM_EVENT_KIND_NET_MSG,
                               static_cast<uint32_t>(m_iVendorId), in_pData, in_iDataLen,
                               "TBX_F_PVM_SendNetEventData");
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendOrderEventData(unsigned char* in_pData, int in_iDataLen) {
    if (m_pfnCallback == nullptr) {
        return 0;
    }
    return TBX_F_PVM_SendUpMsg(m_pfnCallback, m_pUser, TBX_D_PVM_EVENT_KIND_ORDER_MSG,
                               static_cast<uint32_t>(m_iVendorId), in_pData, in_iDataLen,
                               "TBX_F_PVM_SendOrderEventData");
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn, const char* in_sDevId, const char* in_sHost,
    uint16_t in_usPort, uint8_t in_byTransMode) {
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    if (in_pConn == nullptr ||
        TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_sDevId, in_sHost, in_usPort,
                                          in_pConn->dwProTcpConnId, in_byTransMode) != sizeof msg) {
        TBX_F_PVM_DP_LogFail("SendNetRequMsg_NET_TCP_CONNECT", "TBX_F_PVM_NET_BuildTcpConnectRequ fail.");
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_PVM_DP_LogFail("SendNetRequMsg_NET_TCP_CONNECT", "TBX_F_PVM_%s_SendNetEventData fail.",
                             m_tProfile.sProCode);
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_VendorBase::SendNetConnRequ(int in_iMsgFunc, const char* in_sOp, uint32_t in_dwProTcpConnId,
                                             uint32_t in_dwBusTcpConnId) {
    unsigned char msg[TBX_D_PVM_NET_CONN_MSG_SIZE];
    TBX_F_PVM_NET_BuildConnMsg(msg, sizeof msg, in_iMsgFunc, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                               in_dwProTcpConnId, in_dwBusTcpConnId);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_PVM_DP_LogFail(in_sOp, "TBX_F_PVM_%s_SendNetEventData fail.", m_tProfile.sProCode);
        return 0;
    }
    return 1;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(uint32_t in_dwProTcpConnId,
                                                                            uint32_t in_dwBusTcpConnId) {
    return SendNetConnRequ(NET_TCP_DISCONNECT, "SendNetRequMsg_NET_TCP_DISCONNECT", in_dwProTcpConnId,
                           in_dwBusTcpConnId);
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(uint32_t in_dwProTcpConnId,
                                                                              uint32_t in_dwBusTcpConnId) {
    return SendNetConnRequ(NET_REQU_CLEAR_CACHE, "SendNetRequMsg_NET_REQU_CLEAR_CACHE", in_dwProTcpConnId,
                           in_dwBusTcpConnId);
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(uint32_t in_dwProTcpConnId,
                                                                       uint32_t in_dwBusTcpConnId,
                                                                       const unsigned char* in_pDataBuf,
                                                                       int in_iDataLen, int in_iDataKind) {
    if (in_pDataBuf == nullptr || in_iDataLen <= 0) {
        TBX_F_PVM_DP_LogFail("SendNetRequMsg_NET_SEND_DATA", "in_pDataBuf == NULL || in_iDataLen <= 0.");
        return 0;
    }
    if (in_iDataLen > 0x7FFFFFFF - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE || TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_PVM_DP_LogFail("SendNetRequMsg_NET_SEND_DATA", "malloc fail.");
        return 0;
    }
    const int size = TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_iDataLen;
    auto* msg = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (msg == nullptr) {
        TBX_F_PVM_DP_LogFail("SendNetRequMsg_NET_SEND_DATA", "malloc fail.");
        return 0;
    }
    int ok = 0;
    if (TBX_F_PVM_NET_BuildSendData(msg, size, in_dwProTcpConnId, in_dwBusTcpConnId, 0, in_iDataKind,
                                    in_pDataBuf, in_iDataLen) == size) {
        ok = TBX_F_PVM_DP_SendNetEventData(msg, size);
        if (ok != 1) {
            TBX_F_PVM_DP_LogFail("SendNetRequMsg_NET_SEND_DATA", "TBX_F_PVM_%s_SendNetEventData fail.",
                                 m_tProfile.sProCode);
        }
    }
    free(msg);
    return ok;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendProDataToUp(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                          const unsigned char* in_pDhProDataBuf,
                                                          int in_iDhProDataLen) {
    if (in_pDhProDataBuf == nullptr || in_iDhProDataLen <= 0) {
        TBX_F_PVM_DP_LogFail("SendProDataToUp", "in_pDhProDataBuf == NULL || in_iDhProDataLen <= 0.");
        return 0;
    }
    if (in_pConn == nullptr) {
        return 0;
    }
    return TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId,
                                                     in_pDhProDataBuf, in_iDhProDataLen);
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoUnhandledOrder(const _TBX_S_PVM_ORDER_MSG_HEAD&, unsigned char*,
                                                            int) {}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                       unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_OPEN_REALPLAY:
        TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CLOSE_REALPLAY:
        TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(in_pMsg, in_iMsgLen);
        break;
    case ORDER_PTZ:
        TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(in_pMsg, in_iMsgLen);
        break;
    default: {
        // In the module's table as built, but nobody carries it out: the module's table
        // and its TBX_F_PVM_DP_DoOrderData disagree. Answered rather than left waiting.
        TBX_F_PVM_DP_LogFail("DoOrderData", "order 0x%X has no handler.", in_tHead.iOrderCode);
        const _TBX_S_PVM_DP_ORDER_INFO* info = FindOrderInfo(in_tHead.iOrderCode);
        if (info == nullptr || (info->iHandling & TBX_D_PVM_DP_ORDER_HANDLING_NO_ANSWER) == 0) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_NOT_BUILT, "DoOrderData");
        }
        break;
    }
    }
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_CONNECT(unsigned char* in_pMsg,
                                                                            int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CAMERA_CONNECT";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_RECV_CAMERA_CONNECT ", CameraConnId=0x%X.", cameraConnId);

    _TBX_S_PVM_DP_CONN_PARAM p;
    if (TBX_F_PVM_DP_ParseConnParam(in_pMsg, in_iMsgLen, &p) != 1) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL, op);
        return;
    }
    _TBX_S_PVM_DP_DEV_DATA* dev =
        TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
    if (dev == nullptr) {
        dev = TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        if (dev == nullptr) {
            TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_CreateDevData fail.", m_tProfile.sProCode);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CONNECT_DEV_FAIL, op);
            return;
        }
    }
    // The same channel and stream again replaces the old camera (and its device, when it
    // was the device's only camera).
    if (_TBX_S_PVM_DP_CAMERA_DATA* old =
            TBX_F_PVM_DP_QueryCameraDataByChNoStreamNo(dev, p.iChNo, p.iStreamNo)) {
        TBX_F_PVM_DP_DeleteCameraData(old);
        dev = TBX_F_PVM_DP_QueryDevDataByDevParam(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        if (dev == nullptr) {
            dev = TBX_F_PVM_DP_CreateDevData(p.sDevId, p.sHost, p.usPort, p.sUserName, p.sUserPwd);
        }
        if (dev == nullptr) {
            TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_CreateDevData fail.", m_tProfile.sProCode);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CONNECT_DEV_AGAIN_FAIL, op);
            return;
        }
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_CreateCameraData(dev, p.iChNo, p.iStreamNo);
    if (cam == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_CreateCameraData fail.", m_tProfile.sProCode);
        // A device made for this order alone goes again.
        bool empty = true;
        for (const _TBX_S_PVM_DP_CAMERA_DATA* c : dev->pCameraData) {
            empty = empty && c == nullptr;
        }
        if (empty) {
            TBX_F_PVM_DP_DeleteDevData(dev);
        }
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CONNECT_CAMERA_FAIL, op);
        return;
    }
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_MEM_MG_SetDataToBuf fail.");
        TBX_F_PVM_DP_DeleteCameraData(cam);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CONNECT_COPY_FAIL, op);
        return;
    }
    cam->dwCameraConnId = cameraConnId;
    cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN;
    cam->llStateTime = TBX_F_PVM_DP_Now();

    // A device still marked logged in whose order connection is gone must log in again
    // before a camera can be told it is connected.
    if (dev->iDevLoginState == TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK &&
        TBX_F_PVM_DP_GetOrderConn(dev) == nullptr) {
        TBX_F_PVM_DP_SetDevLoginState(dev, TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE);
    }
    if (dev->iDevLoginState == TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK) {
        cam->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED;
        TBX_F_PVM_DP_SendOrderRespMsg(cam, 0);
    } else if (dev->iDevLoginState == TBX_D_PVM_DP_DEV_LOGIN_STATE_NONE) {
        if (TBX_F_PVM_DP_StartDevLoginFlow(dev, 0) != 1) {
            TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_StartDevLoginFlow fail.", m_tProfile.sProCode);
            // Answered here, so the camera (and its kept copy) must not be answered again.
            TBX_F_PVM_DP_DeleteCameraData(cam);
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CONNECT_LOGIN_FAIL, op);
        }
    }
    // Login states 1 and 2: the camera is answered when the login ends.
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StartDevLoginFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                            int in_iCameraPos) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER, in_pDev->iDevPos, in_iCameraPos);
    if (conn == nullptr) {
        TBX_F_PVM_DP_LogFail("StartDevLoginFlow", "TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData fail.",
                             m_tProfile.sProCode);
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort) !=
        1) {
        conn->dwProTcpConnId = 0; // the bus never saw it
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(conn);
        return 0;
    }
    in_pDev->dwOrderProTcpConnId = conn->dwProTcpConnId;
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_LOGIN_START ".");
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CAMERA_DISCONNECT(unsigned char* in_pMsg,
                                                                               int in_iMsgLen) {
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_RECV_CAMERA_DISCONNECT ", CameraConnId=0x%X.", cameraConnId);
    if (_TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(cameraConnId, nullptr)) {
        TBX_F_PVM_DP_DeleteCameraData(cam);
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, "DoOrderData_ORDER_CAMERA_DISCONNECT");
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_OPEN_REALPLAY(unsigned char* in_pMsg,
                                                                           int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_OPEN_REALPLAY";
    _TBX_S_PVM_OB_OPEN_REALPLAY order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_RECV_OPEN_REALPLAY ", CameraConnId=0x%X.", order.dwCameraConnId);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(order.dwCameraConnId, &dev);
    // A camera still waiting for its connect answer keeps that order for it; only a
    // connected camera can play.
    if (cam == nullptr || cam->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_QueryCameraDataByCameraConnId fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    // Checked before the copy is made, so a live flow keeps the order it will answer.
    if (cam->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE) {
        TBX_F_PVM_DP_LogFail(op, "state fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_STATE_FAIL, op);
        return;
    }
    if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_MEM_MG_SetDataToBuf fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_COPY_FAIL, op);
        return;
    }
    if (order.iStreamNo == 0 || order.iStreamNo == 1) {
        cam->iStreamNo = order.iStreamNo;
    }
    if (TBX_F_PVM_DP_StartCameraRealplayFlow(dev, cam) != 1) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_StartCameraRealplayFlow fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_DropSavedOrder(cam);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL, op);
    }
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StartCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_LogicConn_CreateLogicTcpConnData(
        TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA, in_pDev->iDevPos, in_pCamera->iCameraPos);
    if (conn == nullptr) {
        TBX_F_PVM_DP_LogFail("StartCameraRealplayFlow", "TBX_F_PVM_%s_LogicConn_CreateLogicTcpConnData fail.",
                             m_tProfile.sProCode);
        return 0;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_CONNECT(conn, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort) !=
        1) {
        conn->dwProTcpConnId = 0;
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(conn);
        return 0;
    }
    // A media connection left from an earlier flow goes now.
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pCamera->dwMediaProTcpConnId));
    in_pCamera->dwMediaProTcpConnId = conn->dwProTcpConnId;
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
    return 1;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendRealplayRequest(_TBX_S_PVM_DP_DEV_DATA*,
                                                              _TBX_S_PVM_DP_CAMERA_DATA*,
                                                              _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_StopCameraRealplayFlow(_TBX_S_PVM_DP_DEV_DATA*,
                                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(in_pCamera->dwMediaProTcpConnId));
    in_pCamera->dwMediaProTcpConnId = 0;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_CLOSE_REALPLAY(unsigned char* in_pMsg,
                                                                            int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_CLOSE_REALPLAY";
    const uint32_t cameraConnId = TBX_F_PVM_MSG_GetU32(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_RECV_CLOSE_REALPLAY ", CameraConnId=0x%X.", cameraConnId);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(cameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_QueryCameraDataByCameraConnId fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    TBX_F_PVM_DP_StopCameraRealplayFlow(dev, cam);
    cam->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE;
    cam->llStateTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendPtzCommand(_TBX_S_PVM_DP_DEV_DATA*, _TBX_S_PVM_DP_CAMERA_DATA*,
                                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, int, uint32_t,
                                                         uint32_t, uint32_t) {
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoOrderData_ORDER_PTZ(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_ORDER_PTZ";
    _TBX_S_PVM_OB_PTZ order;
    TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                      &order);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_RECV_PTZ ", CameraConnId=0x%X, %d.", order.dwCameraConnId,
                         order.iPtzCmd);
    _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(order.dwCameraConnId, &dev);
    if (cam == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_QueryCameraDataByCameraConnId fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN, op);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
    if (conn == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "dwOrderProTcpConnId fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_PTZ_NO_ORDER_CONN, op);
        return;
    }
    if (TBX_F_PVM_DP_SendPtzCommand(dev, cam, conn, order.iPtzCmd, order.dwParam1, order.dwParam2,
                                    order.dwParam3) != 1) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_SendProDataToUp fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_PTZ_SEND_FAIL, op);
        return;
    }
    TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 0, op);
}

// ---------------------------------------------------------------------------------------
// Net messages

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoNetData_NET_TCP_CONNECT";
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        TBX_F_PVM_DP_LogFail(op, "in_iMsgLen %d < %d.", in_iMsgLen, TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(answer.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_LogicConn_QueryLogicTcpConnDataByProConnId fail.",
                             m_tProfile.sProCode);
        return;
    }
    switch (answer.iConnState) {
    case TBX_D_PVM_NET_CONN_STATE_INIT:
        TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_CONN_ANSWER_INIT ".");
        return;
    case TBX_D_PVM_NET_CONN_STATE_CONNECTING:
        TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_CONN_ANSWER_CONNECTING ".");
        conn->dwBusTcpConnId = answer.dwBusConnId;
        return;
    case TBX_D_PVM_NET_CONN_STATE_FINISHED:
        break;
    default:
        return;
    }
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_CONN_ANSWER_DONE ": %d.", answer.tHead.iResult);
    conn->dwBusTcpConnId = answer.dwBusConnId;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    if (conn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER) {
        if (dev == nullptr) {
            TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
                                 m_tProfile.sProCode);
            return;
        }
        TBX_F_PVM_DP_OnOrderConnConnected(conn, dev, answer.tHead.iResult);
    } else if (conn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA) {
        if (dev == nullptr || cam == nullptr) {
            TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
                                 m_tProfile.sProCode);
            return;
        }
        TBX_F_PVM_DP_OnMediaConnConnected(conn, dev, cam, answer.tHead.iResult);
    } else {
        TBX_F_PVM_DP_OnOtherConnConnected(conn, answer.tHead.iResult);
    }
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnOrderConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                int in_iResult) {
    if (in_pDev->iDevLoginState != TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING) {
        TBX_F_PVM_DP_LogFail("DoNetData_NET_TCP_CONNECT",
                             "iDevLoginState != TBX_D_PVM_DP_%s_DEV_LOGIN_STATE_CONNECTING.",
                             m_tProfile.sProCode);
        return;
    }
    if (in_iResult != 0) {
        TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_LOGIN_FAIL ": %d.", in_iResult);
        TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, TBX_D_PVM_DP_RESULT_TCP_CONNECT_FAIL);
        TBX_F_PVM_DP_DeleteDevData(in_pDev);
        return;
    }
    if (TBX_F_PVM_DP_DoDevLoginStep(in_pDev, in_pConn) != 1) {
        TBX_F_PVM_DP_LogFail("DoNetData_NET_TCP_CONNECT", "TBX_F_PVM_%s_DoDevLoginStep fail.",
                             m_tProfile.sProCode);
    }
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoDevLoginStep(_TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                         _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    in_pDev->iConnected = 1;
    TBX_F_PVM_DP_SetDevLoginState(in_pDev, TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_LOGIN_OK ".");
    TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, 0);
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnMediaConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                                _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                                int in_iResult) {
    const char* op = "DoNetData_NET_TCP_CONNECT";
    if (in_pCamera->iRealplayFlowState != TBX_D_PVM_DP_REALPLAY_FLOW_STATE_MEDIA_CONNECTING) {
        TBX_F_PVM_DP_LogFail(op,
                             "iRealplayFlowState != TBX_D_PVM_DP_%s_REALPLAY_FLOW_STATE_MEDIA_CONNECTING.",
                             m_tProfile.sProCode);
        return;
    }
    if (in_iResult != 0) {
        TBX_F_PVM_DP_LogFail(op, "Connect media ch fail.");
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
        return;
    }
    if (TBX_F_PVM_DP_SendRealplayRequest(in_pDev, in_pCamera, in_pConn) != 1) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_SendRealplayRequest fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
        return;
    }
    in_pCamera->iRealplayFlowState = TBX_D_PVM_DP_REALPLAY_FLOW_STATE_WAIT_REALPLAY_RESP;
    in_pCamera->llStateTime = TBX_F_PVM_DP_Now();
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_OnOtherConnConnected(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                                int) {
    TBX_F_PVM_DP_LogFail("DoNetData_NET_TCP_CONNECT", "iLogicConnType %d fail.", in_pConn->iLogicConnType);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                        int in_iMsgLen) {
    const char* op = "DoNetData_NET_TCP_DISCONNECT";
    _TBX_S_PVM_NET_CONN_MSG m;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 1 ||
        m.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    if (dev == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.", m_tProfile.sProCode);
        TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(conn);
        return;
    }
    if (conn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA && cam != nullptr) {
        if (cam->iSaveOrderLen <= 0) {
            TBX_F_PVM_DP_SendMsgToUp_ORDER_NOTIFY_DISCONNECT(cam, TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                                             TBX_D_PVM_DP_TEXT_MEDIA_CONN_BROKEN);
        } else {
            TBX_F_PVM_DP_SendOrderRespMsg(cam, TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
        }
        if (cam->dwMediaProTcpConnId == conn->dwProTcpConnId) {
            cam->dwMediaProTcpConnId = 0;
        }
    } else if (conn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER &&
               dev->dwOrderProTcpConnId == conn->dwProTcpConnId) {
        TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(dev, TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST);
        TBX_F_PVM_DP_SendDevAllCameraDisconnectNotify(dev);
        dev->dwOrderProTcpConnId = 0;
    } else if (dev->dwSecondProTcpConnId == conn->dwProTcpConnId) {
        dev->dwSecondProTcpConnId = 0;
    }
    conn->dwProTcpConnId = 0; // the bus side is gone: nothing goes back
    TBX_F_PVM_DP_LogicConn_DeleteLogicTcpConnData(conn);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_SEND_DATA d;
    if (TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &d) != 1 || d.iDataLen <= 0 ||
        d.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(d.dwLogicConnId);
    if (conn == nullptr) {
        return;
    }
    TBX_F_PVM_DP_DoRecvProData(conn, d.dwBacklog, d.pData, d.iDataLen);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char* in_pMsg,
                                                                       int in_iMsgLen) {
    const char* op = "DoNetData_NET_REDIRECT_DATA";
    _TBX_S_PVM_NET_CONN_MSG m;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &m) != 1) {
        return;
    }
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn =
        TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(m.dwLogicConnId);
    if (conn == nullptr) {
        TBX_F_PVM_DP_LogFail(op, "TBX_F_PVM_%s_LogicConn_QueryLogicTcpConnDataByProConnId fail.",
                             m_tProfile.sProCode);
        return;
    }
    conn->iRecvDataLen = 0;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    if (cam == nullptr) {
        return;
    }
    cam->iClearCacheSent = 0;
    static const unsigned char kZero[20] = {};
    _TBX_S_MON_MEDIA_FRAME_HEAD head{};
    head.iMediaType = TBX_D_MON_MEDIA_TYPE_STREAM_RESET;
    TBX_F_PVM_DP_SendMediaDataToUp(cam, &head, kZero, sizeof kZero);
    TBX_F_PVM_DP_LogFail(op, "decoder reset frame sent up, CameraConnId=0x%X.", cam->dwCameraConnId);
    cam->iResync = 1;
}

// ---------------------------------------------------------------------------------------
// Receiving

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_IsMediaLogicConn(
    const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    return in_pConn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA ? 1 : 0;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_GetProPacketHeadLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return 0;
}

int64_t TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                   const unsigned char*, int) {
    return -1;
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                            const unsigned char*, int, int* out_piDropLen) {
    *out_piDropLen = 0;
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                             const unsigned char*, int) {}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                         uint32_t in_dwBacklog, const unsigned char* in_pData,
                                                         int in_iDataLen) {
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_AddDataToBuf(&in_pConn->pRecvBuf, &in_pConn->iRecvBufSize, &in_pConn->iRecvDataLen,
                                  in_pData, in_iDataLen) != 1) {
        TBX_F_PVM_DP_LogFail("DoRecvProData", "TBX_F_MEM_MG_AddDataToBuf fail.");
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    if (cam != nullptr) {
        ApplyClearCacheRule(in_pConn, cam, in_dwBacklog);
    }
    TBX_F_PVM_DP_CutProPackets(in_pConn);
}

void TBX_C_PVM_DP_VendorBase::ApplyClearCacheRule(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                  uint32_t in_dwBacklog) {
    if (in_pCamera->iClearCacheSent != 0 || in_pCamera->iFrameRate <= 0 || in_pCamera->iAvgFrameSize <= 0 ||
        m_iBacklogFactor <= 0) {
        return;
    }
    // About m_iBacklogFactor seconds of the stream still wait in the transport.
    const int64_t limit =
        static_cast<int64_t>(in_pCamera->iFrameRate) * in_pCamera->iAvgFrameSize * m_iBacklogFactor;
    if (static_cast<int64_t>(in_dwBacklog) < limit) {
        return;
    }
    in_pCamera->iClearCacheSent = 1;
    TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
    TBX_F_PVM_DP_LogInfo(TBX_D_PVM_DP_TEXT_CLEAR_CACHE ", CameraConnId=0x%X, %u.", in_pCamera->dwCameraConnId,
                         in_dwBacklog);
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    CutGuard guard{in_pConn, false, m_pCutGuards};
    m_pCutGuards = &guard;
    int off = 0;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    auto resync = [&] {
        if (cam != nullptr) {
            cam->iResync = 1;
        }
    };
    while (off < in_pConn->iRecvDataLen) {
        const unsigned char* at = in_pConn->pRecvBuf + off;
        const int avail = in_pConn->iRecvDataLen - off;
        if (cam != nullptr && cam->iResync != 0) {
            int drop = 0;
            const int found = TBX_F_PVM_DP_FindProPacketHead(in_pConn, at, avail, &drop);
            off += drop < 0 ? 0 : (drop > avail ? avail : drop);
            if (found != 1) {
                break;
            }
            cam->iResync = 0;
            continue;
        }
        const int headLen = TBX_F_PVM_DP_GetProPacketHeadLen(in_pConn);
        if (headLen <= 0) {
            off = in_pConn->iRecvDataLen; // nothing to cut: the bytes are not kept
            break;
        }
        if (avail < headLen) {
            break;
        }
        const int64_t total = TBX_F_PVM_DP_GetProPacketTotalLen(in_pConn, at, headLen);
        if (total < headLen) {
            off = in_pConn->iRecvDataLen;
            resync();
            break;
        }
        if (avail < total) {
            if (total >= TBX_D_PVM_DP_MAX_PRO_PACKET_LEN) {
                off = in_pConn->iRecvDataLen;
                resync();
            }
            break;
        }
        TBX_F_PVM_DP_DoSingleProPacket(in_pConn, at, static_cast<int>(total));
        if (guard.bDeleted) {
            m_pCutGuards = guard.pNext;
            return; // the handler took the connection away
        }
        // The handler may have deleted the camera while the connection stays.
        TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
        off += static_cast<int>(total);
    }
    m_pCutGuards = guard.pNext;
    if (off >= in_pConn->iRecvDataLen) {
        in_pConn->iRecvDataLen = 0;
    } else if (off > 0) {
        TBX_F_MEM_MG_BufInsideCopy(in_pConn->pRecvBuf, &in_pConn->iRecvDataLen, off);
    }
}

// ---------------------------------------------------------------------------------------
// Timer

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoAllDevAndCameraTimer() {
    for (int i = 0; i < TBX_D_PVM_DP_MAX_DEV_NUM; ++i) {
        _TBX_S_PVM_DP_DEV_DATA* dev = m_pDevData[i];
        if (dev == nullptr) {
            continue;
        }
        TBX_F_PVM_DP_DoDevTimer(dev);
        for (int c = 0; c < TBX_D_PVM_DP_MAX_CAMERA_NUM && m_pDevData[i] == dev; ++c) {
            if (dev->pCameraData[c] != nullptr) {
                TBX_F_PVM_DP_DoCameraTimer(dev, dev->pCameraData[c]);
            }
        }
    }
}

int TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_SendDevBeartMsg(_TBX_S_PVM_DP_DEV_DATA*,
                                                          _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return 1;
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoDevTimer(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    const int64_t now = TBX_F_PVM_DP_Now();
    switch (in_pDev->iDevLoginState) {
    case TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK:
        if (m_tProfile.iKeepAliveLimitSec > 0 && in_pDev->llLastKeepAliveTime != 0 &&
            now - in_pDev->llLastKeepAliveTime >= m_tProfile.iKeepAliveLimitSec) {
            TBX_F_PVM_DP_LogFail("DoDevTimer", TBX_D_PVM_DP_TEXT_HEARTBEAT_TIMEOUT ".");
            TBX_F_PVM_DP_DeleteDevData(in_pDev);
            return;
        }
        if (m_tProfile.iHeartbeatSec > 0 && now - in_pDev->llLastBeartSendTime >= m_tProfile.iHeartbeatSec) {
            in_pDev->llLastBeartSendTime = now;
            if (_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev)) {
                if (TBX_F_PVM_DP_SendDevBeartMsg(in_pDev, conn) != 1) {
                    TBX_F_PVM_DP_LogFail("DoDevTimer", "TBX_F_PVM_%s_SendDevBeartMsg fail.",
                                         m_tProfile.sProCode);
                }
            }
        }
        return;
    case TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING:
    case TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP: {
        const bool connecting = in_pDev->iDevLoginState == TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING;
        const int limit = connecting ? m_tProfile.iConnectTimeoutSec : m_tProfile.iLoginTimeoutSec;
        if (limit > 0 && now - in_pDev->llStateTime >= limit) {
            TBX_F_PVM_DP_LogFail("DoDevTimer", "iDevLoginState %d timeout.", in_pDev->iDevLoginState);
            TBX_F_PVM_DP_SendDevAllCameraConnRespMsg(in_pDev, connecting ? m_tProfile.iConnectTimeoutResult
                                                                         : m_tProfile.iLoginTimeoutResult);
            TBX_F_PVM_DP_DeleteDevData(in_pDev);
        }
        return;
    }
    default:
        return;
    }
}

void TBX_C_PVM_DP_VendorBase::TBX_F_PVM_DP_DoCameraTimer(_TBX_S_PVM_DP_DEV_DATA*,
                                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    const int64_t now = TBX_F_PVM_DP_Now();
    if (in_pCamera->iConnectState != TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN ||
        m_tProfile.iCameraConnectTimeoutSec <= 0 ||
        now - in_pCamera->llStateTime < m_tProfile.iCameraConnectTimeoutSec) {
        return;
    }
    if (TBX_F_PVM_DP_SendOrderRespMsg(in_pCamera, m_tProfile.iCameraConnectTimeoutResult) != 1) {
        TBX_F_PVM_DP_LogFail("DoCameraTimer", "TBX_F_PVM_%s_SendOrderRespMsg fail.", m_tProfile.sProCode);
    }
    in_pCamera->iConnectState = TBX_D_PVM_DP_CAMERA_CONNECT_STATE_NONE;
    in_pCamera->llStateTime = now;
    if (m_tProfile.iDeleteCameraOnConnectTimeout != 0) {
        TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
    }
}
