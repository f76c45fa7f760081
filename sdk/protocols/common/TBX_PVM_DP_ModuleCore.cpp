// The module core's contract operations: init and uninit, the order and net data put in,
// the timer, the counts and test seams, the clock, and the order table's handling of a code.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"

#include <cstdlib>
#include <cstring>

// free takes a null pointer harmlessly, and the reset leaves every field at its default, so
// freeing the same buffer again does nothing.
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
    // Wipes the stored password so it does not remain in the freed memory.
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

// m_iUninit is set first so that ReleaseRecords treats destruction like an uninit: with
// iQuietUninit, connections are deleted with their id zeroed.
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
    // Calling init again first tears down the previous run, so one object can be reinitialised.
    if (m_iInitialised != 0) {
        TBX_F_PVM_UninitDevProtocolModule();
    }
    m_iVendorId = in_iVendorId;
    m_pfnCallback = in_pfnCallback;
    m_pUser = in_pUser;
    // FaultPoint lets a test fail this step, taking the same path as a failed allocation.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_MEM_MG_AllocDataBuf(&m_pWorkBuf, &m_iWorkBufSize, TBX_D_PVM_DP_WORK_BUF_SIZE) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_InitDevProtocolModule malloc fail.", Code());
        UninitCore();
        return 0;
    }
    // The flag is set before InitLocalPorts and InitModuleData so that they run as initialised. On
    // their failure, UninitCore clears it again.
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
    // UninitLocalPorts and ReleaseRecords run again inside UninitCore, and by then they find
    // nothing left to release.
    UninitCore();
    m_iUninit = 0;
}

// Teardown shared by an init failure, uninit and the destructor. Each step frees only what is
// still held and then resets it, so the object returns to its uninitialised state whatever point
// it reached.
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

// Deletes devices, then logical TCP connections, then transfer records, in that order.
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
    // A null message or one too short for its head is logged and dropped, before the init check.
    if (in_pMsg == nullptr || TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s%sInputUpOrderData in_iMsgLen %d < %d.", LogCode(), LogSep(),
                               in_iMsgLen, TBX_D_PVM_ORDER_MSG_HEAD_SIZE);
        return;
    }
    if (m_iInitialised == 0) {
        return;
    }
    // A code in neither the built list nor the not-built list gives 0 and goes to
    // DoUnhandledOrder. Otherwise the result is kOrderBuilt or kOrderNotBuilt, possibly with
    // kOrderSilent added.
    const int handling = OrderHandling(head.iOrderCode);
    if (handling == 0) {
        TBX_F_PVM_DP_DoUnhandledOrder(head, in_pMsg, in_iMsgLen);
        return;
    }
    const bool answered = (handling & kOrderSilent) == 0;
    // The body is checked only when the profile sets a nonzero iBadOrderResult, which is also the
    // result code sent back.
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
    // Only orders in the built list that passed the check reach the module's handler.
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
    // Each known function goes to its own handler. Others fall through silently.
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

// Order of each tick: device and camera timers, transfers, queued local-port events, then the
// module's own timer.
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
    // A negative step is taken as 0, which turns the fault off.
    m_iFaultStep = in_iStep > 0 ? in_iStep : 0;
}

int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_FaultPoint() {
    // Each call counts down, and the call that brings the count to 0 fails once. For example, step
    // 2 lets the first call pass and fails the second. After that every call passes.
    if (m_iFaultStep > 0 && --m_iFaultStep == 0) {
        return 0;
    }
    return 1;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_Now() const {
    return TBX_F_SYS_CLOCK_NowMs(&m_tClock);
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_Elapsed(int64_t in_llSince, int64_t in_llLimitMs) const {
    // True once at least the limit has passed. For example, since 1000 with a limit of 500 is true
    // from 1500.
    return TBX_F_PVM_DP_Now() - in_llSince >= in_llLimitMs;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_MaxPacketLen() const {
    // A profile value of 0 or less falls back to TBX_D_PVM_DP_MAX_PRO_PACKET_LEN.
    return m_tProfile.iMaxPacketLen > 0 ? m_tProfile.iMaxPacketLen : TBX_D_PVM_DP_MAX_PRO_PACKET_LEN;
}

int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_MinPacketLen() const {
    // The minimum is never below the head length. For example, a minimum of 10 with a head of 16
    // gives 16.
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
    // The built list wins over the not-built list. The silent list only adds to a listed code, so
    // a code found only in tSilentOrders still gives 0.
    const int handling = InOrderList(m_tProfile.tBuiltOrders, in_iOrderCode)      ? kOrderBuilt
                         : InOrderList(m_tProfile.tNotBuiltOrders, in_iOrderCode) ? kOrderNotBuilt
                                                                                  : 0;
    return handling != 0 && InOrderList(m_tProfile.tSilentOrders, in_iOrderCode) ? handling | kOrderSilent
                                                                                 : handling;
}
