#include "TBX_PVM_DP_EPMY_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Random.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_RAW_DATA,
                                    ORDER_Dev_PublicIpAddr};
constexpr int32_t kNoOrders[] = {0};
constexpr _TBX_S_PVM_DP_VENDOR_LIMITS kLimits = {32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = TBX_F_PVM_DP_VendorProfile(
    "EPMY", kLimits, TBX_F_PVM_DP_OrderList(kBuiltOrders), _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0},
    _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0});

} // namespace

uint8_t TBX_F_PVM_EPMY_ConnFlags(int in_iExtParam1, int in_iExtParam2) {
    return static_cast<uint8_t>(1 + 8 * (in_iExtParam1 & 1) + 16 * (in_iExtParam2 & 15));
}

TBX_C_PVM_DP_EPMY_Protocol::TBX_C_PVM_DP_EPMY_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

TBX_C_PVM_DP_EPMY_Protocol::~TBX_C_PVM_DP_EPMY_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

int TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_InitModuleData() {
    m_iReady = 1;
    return 1;
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    for (_TBX_S_PVM_DP_EPMY_DEV_DATA* dev : m_pDev) {
        TBX_F_PVM_EPMY_DeleteDevData(dev);
    }
    m_iReady = 0;
}

int TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_GetDevNum() const {
    int n = 0;
    for (const _TBX_S_PVM_DP_EPMY_DEV_DATA* dev : m_pDev) {
        n += dev != nullptr ? 1 : 0;
    }
    return n;
}

const _TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_GetDev(int in_iSlot) const {
    return in_iSlot >= 0 && in_iSlot < TBX_D_PVM_DP_EPMY_MAX_DEV_NUM ? m_pDev[in_iSlot] : nullptr;
}

void TBX_C_PVM_DP_EPMY_Protocol::SetState(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iState) {
    in_pDev->iState = in_iState;
    in_pDev->llStateTime = TBX_F_PVM_DP_Now();
}

_TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::QueryDevByProbeId(uint32_t in_dwProbeId) {
    if (in_dwProbeId == 0 || (in_dwProbeId & 0xFFFF) >= TBX_D_PVM_DP_EPMY_MAX_DEV_NUM) {
        return nullptr;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = m_pDev[in_dwProbeId & 0xFFFF];
    return dev != nullptr && dev->dwProbeId == in_dwProbeId ? dev : nullptr;
}

_TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::QueryDevByCameraConnId(uint32_t in_dwCameraConnId) {
    for (_TBX_S_PVM_DP_EPMY_DEV_DATA* dev : m_pDev) {
        if (dev != nullptr && dev->dwCameraConnId == in_dwCameraConnId) {
            return dev;
        }
    }
    return nullptr;
}

void TBX_C_PVM_DP_EPMY_Protocol::CloseProbe(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev) {
    if (in_pDev->dwProbeId != 0 && in_pDev->dwProbeBusId != 0) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(in_pDev->dwProbeId, in_pDev->dwProbeBusId);
    }
    in_pDev->dwProbeId = 0;
    in_pDev->dwProbeBusId = 0;
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_DeleteDevData(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev) {
    if (in_pDev == nullptr) {
        return;
    }
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DeleteDevData.");
    const int slot = static_cast<int>(in_pDev->dwDevId & 0xFFFF);
    if (slot < TBX_D_PVM_DP_EPMY_MAX_DEV_NUM && m_pDev[slot] == in_pDev) {
        m_pDev[slot] = nullptr;
    }
    if (!TBX_F_PVM_DP_IsUninitialising()) {
        CloseProbe(in_pDev);
    }
    TBX_F_PVM_DP_FreeBuf(&in_pDev->tOrder);
    delete in_pDev;
}

// ---------------------------------------------------------------------------------------
// Contract

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_InputUpOrderData in_iMsgLen %d.", in_iMsgLen);
        return;
    }
    if (m_iReady == 0) {
        return;
    }
    switch (head.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        DoOrder_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_ORDER_CAMERA_DISCONNECT.");
        TBX_F_PVM_EPMY_DeleteDevData(QueryDevByCameraConnId(head.dwCameraConnId));
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, head.iResult, "DoNetData_ORDER_CAMERA_DISCONNECT");
        break;
    case ORDER_RAW_DATA:
        DoOrder_RAW_DATA(head, in_pMsg, in_iMsgLen);
        break;
    case ORDER_Dev_PublicIpAddr:
        DoOrder_PublicIpAddr(head, in_pMsg, in_iMsgLen);
        break;
    default:
        break;
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (in_pMsg == nullptr || TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head) == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_InputNetData in_iMsgLen %d.", in_iMsgLen);
        return;
    }
    if (m_iReady == 0) {
        return;
    }
    switch (head.iMsgFunc) {
    case NET_TCP_CONNECT:
        DoNet_TCP_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case NET_TCP_DISCONNECT:
        if (head.iMsgType == TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
            DoNet_TCP_DISCONNECT(in_pMsg, in_iMsgLen);
        }
        break;
    case NET_SEND_DATA:
        if (head.iMsgType == TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
            DoNet_SEND_DATA(in_pMsg, in_iMsgLen);
        }
        break;
    default:
        break;
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_Timer() {
    if (m_iReady == 0) {
        return;
    }
    for (_TBX_S_PVM_DP_EPMY_DEV_DATA* dev : m_pDev) {
        if (dev != nullptr && dev->iState == TBX_D_PVM_DP_EPMY_DEV_PROBING &&
            TBX_F_PVM_DP_Elapsed(dev->llStateTime, TBX_D_PVM_DP_EPMY_PROBE_LIMIT_MS)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_Timer probe of %s not answered.", dev->sDevId);
            TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
            TBX_F_PVM_EPMY_DeleteDevData(dev);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Orders

void TBX_C_PVM_DP_EPMY_Protocol::DoOrder_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_ORDER_CAMERA_CONNECT.");
    _TBX_S_PVM_OB_CAMERA_CONNECT body;
    char devId[TBX_D_PVM_DP_EPMY_DEV_ID_SIZE] = {};
    char devIp[TBX_D_PVM_DP_EPMY_DEV_IP_SIZE] = {};
    int ext1 = 0;
    int ext2 = 0;
    uint16_t devPort = 0;
    uint16_t ext3 = 0;
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        TBX_F_MPI_MON_VCP_EPMY_GetConnParam(body.sConnParam, devId, &ext1, devIp, &devPort, &ext2, &ext3) !=
            1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_CAMERA_CONNECT GetConnParam fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_EPMY_RESULT_PARAM_FAIL,
                                     "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    if (ext3 != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_CAMERA_CONNECT listen mode not available.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_RESULT_NOT_BUILT,
                                     "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = nullptr;
    int freeSlot = -1;
    for (int i = 0; i < TBX_D_PVM_DP_EPMY_MAX_DEV_NUM && dev == nullptr; ++i) {
        if (m_pDev[i] == nullptr) {
            freeSlot = freeSlot < 0 ? i : freeSlot;
        } else if (strcmp(m_pDev[i]->sDevId, devId) == 0 && m_pDev[i]->iExtParam2 == ext2) {
            dev = m_pDev[i];
        }
    }
    if (dev == nullptr) {
        if (freeSlot < 0) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_CreateDevData not idle pos.");
        } else if (TBX_F_PVM_DP_FaultPoint() == 0 ||
                   (dev = new (std::nothrow) _TBX_S_PVM_DP_EPMY_DEV_DATA()) == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_CreateDevData malloc fail.");
        }
        if (dev == nullptr) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_EPMY_RESULT_DEV_FAIL,
                                         "DoNetData_ORDER_CAMERA_CONNECT");
            return;
        }
        dev->dwDevId = TBX_F_SYS_RandomSlotId(static_cast<uint16_t>(freeSlot), m_dwLastDevId[freeSlot]);
        m_dwLastDevId[freeSlot] = dev->dwDevId;
        tbxbo::CopyText(dev->sDevId, sizeof dev->sDevId, devId);
        dev->usListenPort = ext3;
        m_pDev[freeSlot] = dev;
    }
    dev->iExtParam1 = ext1;
    tbxbo::CopyText(dev->sDevIp, sizeof dev->sDevIp, devIp);
    dev->usDevPort = devPort;
    dev->iExtParam2 = ext2;
    if (TBX_F_PVM_DP_KeepOrder(&dev->tOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_EPMY_RESULT_COPY_FAIL,
                                     "DoNetData_ORDER_CAMERA_CONNECT");
        if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_NEW) {
            TBX_F_PVM_EPMY_DeleteDevData(dev);
        }
        return;
    }
    dev->dwCameraConnId = body.dwCameraConnId;
    dev->llStateTime = TBX_F_PVM_DP_Now();
    if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_READY) {
        TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, 0);
    } else if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_NEW && TBX_F_PVM_EPMY_StartDevLoginFlow(dev) != 1) {
        TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
        TBX_F_PVM_EPMY_DeleteDevData(dev);
    }
}

int TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_StartDevLoginFlow(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_StartDevLoginFlow.");
    const uint16_t slot = static_cast<uint16_t>(in_pDev->dwDevId & 0xFFFF);
    in_pDev->dwProbeId = TBX_F_SYS_RandomSlotId(slot, m_dwLastProbeId[slot]);
    m_dwLastProbeId[slot] = in_pDev->dwProbeId;
    in_pDev->dwProbeBusId = 0;
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_pDev->sDevId, in_pDev->sDevIp,
                                          in_pDev->usDevPort, in_pDev->dwProbeId, 0) != sizeof msg) {
        in_pDev->dwProbeId = 0;
        return 0;
    }
    tbxbo::Put16(msg + 312, 0);
    msg[320] = TBX_F_PVM_EPMY_ConnFlags(in_pDev->iExtParam1, in_pDev->iExtParam2);
    tbxbo::Put32(msg + 340, 1);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        in_pDev->dwProbeId = 0;
        return 0;
    }
    SetState(in_pDev, TBX_D_PVM_DP_EPMY_DEV_PROBING);
    return 1;
}

void TBX_C_PVM_DP_EPMY_Protocol::DoOrder_RAW_DATA(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                  unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByCameraConnId(in_tHead.dwCameraConnId);
    if (dev == nullptr || dev->dwProbeId == 0 || dev->dwProbeBusId == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_P2PPort_Data no connection.");
        return;
    }
    tbxbo::Reader r(in_pMsg, static_cast<size_t>(in_iMsgLen));
    r.Skip(TBX_D_PVM_DP_EPMY_RAW_LEN_OFFSET);
    const uint32_t len = r.U32();
    // The stated length must lie within what came.
    if (!r.Ok() || len == 0 || len > static_cast<uint32_t>(in_iMsgLen - TBX_D_PVM_DP_EPMY_RAW_DATA_OFFSET)) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_P2PPort_Data iDataLen %u of %d bytes.", len,
                               in_iMsgLen);
        return;
    }
    if (TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(dev->dwProbeId, dev->dwProbeBusId,
                                                  in_pMsg + TBX_D_PVM_DP_EPMY_RAW_DATA_OFFSET,
                                                  static_cast<int>(len)) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_P2PPort_Data SendNetRequMsg fail.");
        CloseProbe(dev);
        SetState(dev, TBX_D_PVM_DP_EPMY_DEV_NEW);
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::DoOrder_PublicIpAddr(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                      unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_ORDER_Dev_PublicIpAddr.");
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByCameraConnId(in_tHead.dwCameraConnId);
    if (dev == nullptr || in_iMsgLen < TBX_D_PVM_DP_EPMY_PUBLIC_PORT_OFFSET + 2) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_Dev_PublicIpAddr pDevData == NULL.");
        return;
    }
    std::vector<unsigned char> reply(in_pMsg, in_pMsg + in_iMsgLen);
    tbxbo::Writer w(reply.data() + TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_OFFSET,
                    TBX_D_PVM_DP_EPMY_PUBLIC_PORT_OFFSET + 2 - TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_OFFSET);
    w.Bytes(dev->sPublicAddr, sizeof dev->sPublicAddr);
    w.U16(dev->usPublicPort);
    // An answer like every other (type 1), its result as it came.
    TBX_F_PVM_DP_SendOrderAnswer(reply.data(), static_cast<int>(reply.size()), in_tHead.iResult,
                                 "DoNetData_ORDER_Dev_PublicIpAddr");
}

// ---------------------------------------------------------------------------------------
// The bus's messages

void TBX_C_PVM_DP_EPMY_Protocol::DoNet_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        return;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByProbeId(answer.dwLogicConnId);
    if (dev == nullptr) {
        return;
    }
    if (answer.iConnState == TBX_D_PVM_NET_CONN_STATE_CONNECTING) {
        dev->dwProbeBusId = answer.dwBusConnId;
        return;
    }
    if (answer.iConnState != TBX_D_PVM_NET_CONN_STATE_FINISHED ||
        dev->iState != TBX_D_PVM_DP_EPMY_DEV_PROBING) {
        return;
    }
    dev->dwProbeBusId = answer.dwBusConnId;
    TBX_F_LOG_SR_WriteLogF(2, "device conn addr is %s:%d.", answer.sReachedAddr, answer.usReachedPort);
    if (answer.tHead.iResult != 0) {
        // A refused probe ends the device: the next connect probes afresh.
        dev->dwProbeBusId = 0;
        SetState(dev, TBX_D_PVM_DP_EPMY_DEV_REFUSED);
        TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, answer.tHead.iResult);
        TBX_F_PVM_EPMY_DeleteDevData(dev);
        return;
    }
    // Copied, not appended: a second probe of the device must not grow the text.
    tbxbo::CopyText(dev->sPublicAddr, sizeof dev->sPublicAddr, answer.sReachedAddr);
    dev->usPublicPort = answer.usReachedPort;
    SetState(dev, TBX_D_PVM_DP_EPMY_DEV_READY);
    TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, 0);
    // 连接完成,发送命定应答消息.
    TBX_F_LOG_SR_WriteLogF(2,
                           "\xC1\xAC\xBD\xD3\xCD\xEA\xB3\xC9,\xB7\xA2\xCB\xCD\xC3\xFC\xB6\xA8\xD3\xA6\xB4\xF0"
                           "\xCF\xFB\xCF\xA2.");
}

void TBX_C_PVM_DP_EPMY_Protocol::DoNet_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg) != 1) {
        return;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByProbeId(msg.dwLogicConnId);
    if (dev == nullptr) {
        return;
    }
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_NET_TCP_DISCONNECT.");
    // The bus closed it: nothing goes back. The next connect probes afresh.
    dev->dwProbeId = 0;
    dev->dwProbeBusId = 0;
    if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_PROBING) {
        TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
        TBX_F_PVM_EPMY_DeleteDevData(dev);
        return;
    }
    SetState(dev, TBX_D_PVM_DP_EPMY_DEV_NEW);
}

void TBX_C_PVM_DP_EPMY_Protocol::DoNet_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_SEND_DATA msg;
    if (in_iMsgLen <= TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE ||
        TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &msg) != 1 || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByProbeId(msg.dwLogicConnId);
    if (dev == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_NET_SEND_DATA "
                                  "TBX_F_PVM_EPMY_NetData_QueryNetPortDataByPortId fail.");
        return;
    }
    _TBX_S_PVM_OB_RAW_DATA body{};
    body.dwCameraConnId = dev->dwCameraConnId;
    body.pData = msg.pData;
    body.iDataLen = msg.iDataLen;
    const int size = TBX_F_PVM_ORDER_GetEventSize(&body);
    std::vector<unsigned char> event(static_cast<size_t>(size > 0 ? size : 0));
    if (size <= 0 ||
        TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, event.data(), size) != size) {
        return;
    }
    TBX_F_PVM_DP_SendOrderEventData(event.data(), size);
}

const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_EPMY_MODULE_DESC = {
    TBX_D_VENDOR_ID_EPMY, "EPMY", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_EPMY_Protocol>};
