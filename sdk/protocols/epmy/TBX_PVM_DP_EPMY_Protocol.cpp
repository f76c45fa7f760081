/*
 * Turns camera-connect orders into a TCP probe sent over the bus, then relays raw data between
 * orders and that probe connection, or, for records with a listen port, opens a local TCP listener
 * whose clients each get a bus connection of their own. Device records live in m_pDevData, and
 * port records (listeners and accepted clients) live in the core's port table. Each connect order
 * is kept on its record until AnswerConnects answers all kept orders with one result. The bus's
 * messages are routed by their logic conn id, tried first as a probe id and then as a port id.
 * Client bytes wait in vPending until the bus connection is finished, and bus bytes wait in vOut
 * while the local send queue is busy; the module timer drains vOut through m_vBusy.
 */
#include "TBX_PVM_DP_EPMY_Protocol.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The four order codes that TBX_F_PVM_DP_DoOrderData dispatches; any other code falls into its
// empty default.
constexpr int32_t kBuiltOrders[] = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_RAW_DATA,
                                    ORDER_Dev_PublicIpAddr};
// Gives the two order lists built below a pointer; both are built with a count of 0.
constexpr int32_t kNoOrders[] = {0};

// constexpr, so kProfile is fully built at compile time and holds no runtime state.
constexpr _TBX_S_PVM_DP_MODULE_PROFILE MakeProfile() {
    _TBX_S_PVM_DP_MODULE_PROFILE p = TBX_F_PVM_DP_VendorProfile(
        "EPMY", TBX_D_PVM_DP_VENDOR_OWN_FLOW_LIMITS, TBX_F_PVM_DP_OrderList(kBuiltOrders),
        _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0}, _TBX_S_PVM_DP_ORDER_LIST{kNoOrders, 0});
    p.iBadOrderResult = 0; // each order reads what it needs
    p.iLocalPorts = 1;
    return p;
}
constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = MakeProfile();

} // namespace

// Bit 0 is always set, bit 3 is the low bit of param1, and bits 4 to 7 are the low four bits of
// param2. For example, param1 3 and param2 18 give 1 + 8*1 + 16*2 = 41. The largest result is 1 +
// 8 + 240 = 249, so the cast never truncates.
uint8_t TBX_F_PVM_EPMY_ConnFlags(int in_iExtParam1, int in_iExtParam2) {
    return static_cast<uint8_t>(1 + 8 * (in_iExtParam1 & 1) + 16 * (in_iExtParam2 & 15));
}

TBX_C_PVM_DP_EPMY_Protocol::TBX_C_PVM_DP_EPMY_Protocol(const _TBX_S_SYS_CLOCK& in_tClock)
    : TBX_C_PVM_DP_VendorBase(kProfile, in_tClock) {}

TBX_C_PVM_DP_EPMY_Protocol::~TBX_C_PVM_DP_EPMY_Protocol() {
    TBX_F_PVM_UninitDevProtocolModule();
}

// Ids still on m_vBusy would name ports that are about to close, so the list is dropped rather
// than flushed.
void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_UninitModuleData() {
    // The core has deleted the devices already (TBX_F_PVM_DP_DeleteDevData).
    m_vBusy.clear(); // the core closes the ports left next
}

_TBX_S_PVM_DP_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_NewDevData() {
    // nothrow yields null on allocation failure instead of an exception.
    return new (std::nothrow) _TBX_S_PVM_DP_EPMY_DEV_DATA();
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
    // Routes the core's deletion through the module's own, which also drops the record's ports and
    // answers its kept orders.
    TBX_F_PVM_EPMY_DeleteDevData(EpmyDev(in_pDev));
}

const _TBX_S_PVM_DP_EPMY_NET_PORT_DATA*
TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_GetPort(uint32_t in_dwPortId) const {
    // The downcast relies on every port this module adds being a _TBX_S_PVM_DP_EPMY_NET_PORT_DATA,
    // as the two AddPortData calls below are.
    return static_cast<const _TBX_S_PVM_DP_EPMY_NET_PORT_DATA*>(TBX_F_PVM_DP_QueryPortData(in_dwPortId));
}

int TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_GetPortNum() const {
    return TBX_F_PVM_DP_GetPortNum();
}

_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* TBX_C_PVM_DP_EPMY_Protocol::QueryPort(uint32_t in_dwPortId) {
    return static_cast<_TBX_S_PVM_DP_EPMY_NET_PORT_DATA*>(TBX_F_PVM_DP_QueryPortData(in_dwPortId));
}

_TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::QueryDevById(uint32_t in_dwDevId) {
    return EpmyDev(m_pDevData.Find(in_dwDevId));
}

// The port table is indexed by the low 16 bits of an id, so ids 0x00010005 and 0x00020005 share
// slot 5. Whatever record still holds the slot is deleted before a new one is added there.
void TBX_C_PVM_DP_EPMY_Protocol::FreeEntry(uint32_t in_dwPortId) {
    const _TBX_S_PVM_DP_PORT_DATA* old = TBX_F_PVM_DP_Ports()[in_dwPortId & 0xFFFF];
    if (old != nullptr) {
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(old->dwPortId);
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_NetData_DeleteNetPortData(uint32_t in_dwPortId) {
    // 删除网络端口数据.
    TBX_F_LOG_SR_WriteLogF(2, "\xC9\xBE\xB3\xFD\xCD\xF8\xC2\xE7\xB6\xCB\xBF\xDA\xCA\xFD\xBE\xDD.");
    TBX_F_PVM_DP_DeletePortData(in_dwPortId);
}

// Asks the bus to drop a client's connection only if one was ever assigned, and not while the
// module is being uninitialised.
void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_OnDeletePortData(_TBX_S_PVM_DP_PORT_DATA* in_pPort) {
    auto* port = static_cast<_TBX_S_PVM_DP_EPMY_NET_PORT_DATA*>(in_pPort);
    if (port->dwBusConnId != 0 && !TBX_F_PVM_DP_IsUninitialising()) {
        TBX_F_PVM_DP_SendNetRequMsg_NET_TCP_DISCONNECT(port->dwPortId, port->dwBusConnId);
    }
}

int TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_GetDevNum() const {
    return static_cast<int>(m_pDevData.Count());
}

const _TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_GetDev(int in_iSlot) const {
    // A negative slot yields null, and an empty slot yields whatever EpmyDev makes of it, so
    // callers must check for null.
    return in_iSlot >= 0 ? EpmyDev(m_pDevData[static_cast<size_t>(in_iSlot)]) : nullptr;
}

// The timer's probe limit is measured from llStateTime, so every state change restarts that clock.
void TBX_C_PVM_DP_EPMY_Protocol::SetState(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iState) {
    in_pDev->iState = in_iState;
    in_pDev->llStateTime = TBX_F_PVM_DP_Now();
}

_TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::QueryDevByProbeId(uint32_t in_dwProbeId) {
    // Probe ids are drawn with the record's slot, so the slot of the id leads straight to the only
    // candidate. The equality check rejects a different record in that slot, or an id that has
    // since been cleared to 0.
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = EpmyDev(m_pDevData.InSlotOf(in_dwProbeId));
    return dev != nullptr && dev->dwProbeId == in_dwProbeId ? dev : nullptr;
}

_TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_C_PVM_DP_EPMY_Protocol::QueryDevByCameraConnId(uint32_t in_dwCameraConnId) {
    // Linear scan; the first record with the camera conn id wins.
    return FindDev([in_dwCameraConnId](const _TBX_S_PVM_DP_EPMY_DEV_DATA& in_tDev) {
        return in_tDev.dwCameraConnId == in_dwCameraConnId;
    });
}

void TBX_C_PVM_DP_EPMY_Protocol::CloseProbe(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev) {
    // The bus id is known only after the CONNECTING answer, so a probe still waiting for it gets
    // no disconnect. Clearing both ids makes DoOrder_RAW_DATA refuse data afterwards.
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
    // The record leaves the table first, so the lookups made by the steps below no longer find it.
    m_pDevData.RemoveAt(m_pDevData.SlotOf(in_pDev->dwDevId), in_pDev);
    if (!TBX_F_PVM_DP_IsUninitialising()) {
        CloseProbe(in_pDev);
    }
    // Its listener and every local client's connection go with it.
    for (const _TBX_S_PVM_DP_PORT_DATA* port : TBX_F_PVM_DP_Ports()) {
        if (port != nullptr &&
            static_cast<const _TBX_S_PVM_DP_EPMY_NET_PORT_DATA*>(port)->dwDevId == in_pDev->dwDevId) {
            TBX_F_PVM_EPMY_NetData_DeleteNetPortData(port->dwPortId);
        }
    }
    in_pDev->dwListenPortId = 0;
    // Connects still waiting for the probe learn that it will not end.
    AnswerConnects(in_pDev, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
    // The module owns the record; callers must not touch the pointer after this call.
    delete in_pDev;
}

// ---------------------------------------------------------------------------------------
// Contract

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                          unsigned char* in_pMsg, int in_iMsgLen) {
    switch (in_tHead.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        DoOrder_CAMERA_CONNECT(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_ORDER_CAMERA_DISCONNECT.");
        // Deleting tolerates null, so a disconnect for an unknown camera is still answered, with
        // the head's own result.
        TBX_F_PVM_EPMY_DeleteDevData(QueryDevByCameraConnId(in_tHead.dwCameraConnId));
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, in_tHead.iResult,
                                     "DoNetData_ORDER_CAMERA_DISCONNECT");
        break;
    case ORDER_RAW_DATA:
        DoOrder_RAW_DATA(in_tHead, in_pMsg, in_iMsgLen);
        break;
    case ORDER_Dev_PublicIpAddr:
        DoOrder_PublicIpAddr(in_tHead, in_pMsg, in_iMsgLen);
        break;
    default:
        break;
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_DoModuleTimer() {
    // The core has handed over the local sockets' events already.
    FlushClients();
    // Only PROBING records expire. DoOrder_CAMERA_CONNECT refreshes llStateTime, so each new
    // connect for a probing device restarts its wait.
    for (_TBX_S_PVM_DP_DEV_DATA* d : m_pDevData) {
        _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = EpmyDev(d);
        if (dev != nullptr && dev->iState == TBX_D_PVM_DP_EPMY_DEV_PROBING &&
            TBX_F_PVM_DP_Elapsed(dev->llStateTime, TBX_D_PVM_DP_EPMY_PROBE_LIMIT_MS)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_Timer probe of %s not answered.", dev->sDevId);
            AnswerConnects(dev, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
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
    // Both readers must return exactly 1. Anything else, including a message shorter than the body
    // offset, is answered with PARAM_FAIL.
    if (TBX_F_PVM_OB_Read(in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET,
                          &body) != 1 ||
        TBX_F_MPI_MON_VCP_EPMY_GetConnParam(body.sConnParam, devId, &ext1, devIp, &devPort, &ext2, &ext3) !=
            1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_CAMERA_CONNECT GetConnParam fail.");
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_EPMY_RESULT_PARAM_FAIL,
                                     "DoNetData_ORDER_CAMERA_CONNECT");
        return;
    }
    // The local port is part of what a record stands for: a connect for another port of the
    // same device gets a probe and a listener of its own, instead of an answer 0 for a port
    // nobody listens on.
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = FindDev([&](const _TBX_S_PVM_DP_EPMY_DEV_DATA& in_tDev) {
        // ext2 is part of the key because it feeds the connect flags of the probe; ext1 is not,
        // and is overwritten from each order.
        return strcmp(in_tDev.sDevId, devId) == 0 && in_tDev.iExtParam2 == ext2 &&
               in_tDev.usListenPort == ext3;
    });
    if (dev == nullptr) {
        // The core's record, made as the relay's (its log lines name the module).
        dev = EpmyDev(TBX_F_PVM_DP_CreateDevData(devId, devIp, devPort, "", ""));
        if (dev == nullptr) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_EPMY_RESULT_DEV_FAIL,
                                         "DoNetData_ORDER_CAMERA_CONNECT");
            return;
        }
        // Set only on creation, since it is part of the lookup key.
        dev->usListenPort = ext3;
    }
    // Host, port and extra params follow the latest order, so any probe started next uses them.
    dev->iExtParam1 = ext1;
    tbxbo::CopyText(dev->sHost, sizeof dev->sHost, devIp);
    dev->usPort = devPort;
    dev->iExtParam2 = ext2;
    // tOrder holds one order, so a still-waiting one moves to vEarlierOrders and both are answered
    // later. If the move throws, the waiting order is answered at once with COPY_FAIL instead of
    // being lost.
    if (dev->tOrder.iLen > 0) {
        try {
            dev->vEarlierOrders.push_back(dev->tOrder);
            dev->tOrder = _TBX_S_PVM_DP_BUF{};
        } catch (...) {
            TBX_F_PVM_DP_AnswerKeptOrder(&dev->tOrder, TBX_D_PVM_DP_EPMY_RESULT_COPY_FAIL);
        }
    }
    // The new order is answered directly. A record still NEW has no probe running, so it is
    // deleted, which answers any earlier orders with PROBE_FAIL.
    if (TBX_F_PVM_DP_KeepOrder(&dev->tOrder, in_pMsg, in_iMsgLen) != 1) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_DP_EPMY_RESULT_COPY_FAIL,
                                     "DoNetData_ORDER_CAMERA_CONNECT");
        if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_NEW) {
            TBX_F_PVM_EPMY_DeleteDevData(dev);
        }
        return;
    }
    // DoOrder_RAW_DATA, ORDER_CAMERA_DISCONNECT and DoOrder_PublicIpAddr find the record by this
    // id, so the latest order's id is the one that counts.
    dev->dwCameraConnId = body.dwCameraConnId;
    dev->llStateTime = TBX_F_PVM_DP_Now();
    // READY answers at once with 0, and NEW starts a probe. A record already PROBING just waits,
    // and the probe's outcome answers every kept order together.
    if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_READY) {
        AnswerConnects(dev, 0);
    } else if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_NEW && TBX_F_PVM_EPMY_StartDevLoginFlow(dev) != 1) {
        AnswerConnects(dev, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
        TBX_F_PVM_EPMY_DeleteDevData(dev);
    }
}

// Returns 1 once the probe request is sent and the record is PROBING, and 0 otherwise with
// dwProbeId reset to 0.
int TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_StartDevLoginFlow(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_StartDevLoginFlow.");
    // A probe id never equals a local socket's: the bus's answers are told apart by it.
    in_pDev->dwProbeId = m_tProbeIds.NewId(m_pDevData.SlotOf(in_pDev->dwDevId), [this](uint32_t in_dwId) {
        return QueryPort(in_dwId) != nullptr;
    });
    in_pDev->dwProbeBusId = 0;
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    // A zero from TBX_F_PVM_DP_FaultPoint counts as a failure here. The builder must fill exactly
    // the whole buffer.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, in_pDev->sDevId, in_pDev->sHost, in_pDev->usPort,
                                          in_pDev->dwProbeId, 0) != sizeof msg) {
        in_pDev->dwProbeId = 0;
        return 0;
    }
    // These three fields are patched the same way for client connections in
    // TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT.
    tbxbo::Put16(msg + 312, 0);
    msg[320] = TBX_F_PVM_EPMY_ConnFlags(in_pDev->iExtParam1, in_pDev->iExtParam2);
    tbxbo::Put32(msg + 340, 1);
    // Resetting the id keeps a late bus answer from matching this record.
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
    // Listen-mode records close their probe once the listener is up, so raw data is never
    // forwarded for them.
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
        // The record is kept, but as NEW, so the next connect order probes again.
        CloseProbe(dev);
        SetState(dev, TBX_D_PVM_DP_EPMY_DEV_NEW);
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::DoOrder_PublicIpAddr(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead,
                                                      unsigned char* in_pMsg, int in_iMsgLen) {
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_ORDER_Dev_PublicIpAddr.");
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByCameraConnId(in_tHead.dwCameraConnId);
    // The message must reach the end of the 2-byte port field, because the reply is written inside
    // a copy of it.
    if (dev == nullptr || in_iMsgLen < TBX_D_PVM_DP_EPMY_PUBLIC_PORT_OFFSET + 2) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_Dev_PublicIpAddr pDevData == NULL.");
        return;
    }
    // in_pMsg is left untouched. The writer is bounded to the span from the address offset to the
    // end of the port field.
    std::vector<unsigned char> reply(in_pMsg, in_pMsg + in_iMsgLen);
    tbxbo::Writer w(reply.data() + TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_OFFSET,
                    TBX_D_PVM_DP_EPMY_PUBLIC_PORT_OFFSET + 2 - TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_OFFSET);
    // The whole sPublicAddr array is written, bytes after its terminator included.
    w.Bytes(dev->sPublicAddr, sizeof dev->sPublicAddr);
    w.U16(dev->usPublicPort);
    // The request itself goes back up with the address in it: its message type and result
    // stay as they came (the waiting call is found by its transaction id alone).
    if (TBX_F_PVM_DP_SendOrderEventData(reply.data(), static_cast<int>(reply.size())) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_ORDER_Dev_PublicIpAddr "
                                  "TBX_F_PVM_EPMY_SendOrderEventData fail.");
    }
}

// ---------------------------------------------------------------------------------------
// The bus's messages

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg,
                                                                        int in_iMsgLen) {
    _TBX_S_PVM_NET_TCP_CONNECT answer;
    if (TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &answer) != 1) {
        return;
    }
    // A probe id wins. Only when no record owns the id is it taken as a client port's id.
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByProbeId(answer.dwLogicConnId);
    if (dev == nullptr) {
        _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* port = QueryPort(answer.dwLogicConnId);
        if (port == nullptr || port->iKind != TBX_D_PVM_DP_EPMY_PORT_TCP) {
            return;
        }
        // CONNECTING carries the bus conn id ahead of the final answer. FINISHED carries the
        // result.
        if (answer.iConnState == TBX_D_PVM_NET_CONN_STATE_CONNECTING) {
            port->dwBusConnId = answer.dwBusConnId;
        } else if (answer.iConnState == TBX_D_PVM_NET_CONN_STATE_FINISHED) {
            DoClientConnectAnswer(port, answer.dwBusConnId, answer.tHead.iResult);
        }
        return;
    }
    if (answer.iConnState == TBX_D_PVM_NET_CONN_STATE_CONNECTING) {
        dev->dwProbeBusId = answer.dwBusConnId;
        return;
    }
    // Other states, or answers for a record no longer PROBING, are dropped.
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
        AnswerConnects(dev, answer.tHead.iResult);
        TBX_F_PVM_EPMY_DeleteDevData(dev);
        return;
    }
    // In listen mode the probe only tests reachability; DoProbeAnswerListen answers the orders and
    // closes the probe.
    if (dev->usListenPort != 0) {
        DoProbeAnswerListen(dev, answer.tHead.iResult);
        return;
    }
    // Copied, not appended: a second probe of the device must not grow the text.
    tbxbo::CopyText(dev->sPublicAddr, sizeof dev->sPublicAddr, answer.sReachedAddr);
    dev->usPublicPort = answer.usReachedPort;
    // READY makes later connects with the same key answer at once, without probing.
    SetState(dev, TBX_D_PVM_DP_EPMY_DEV_READY);
    AnswerConnects(dev, 0);
    // 连接完成,发送命定应答消息.
    TBX_F_LOG_SR_WriteLogF(2,
                           "\xC1\xAC\xBD\xD3\xCD\xEA\xB3\xC9,\xB7\xA2\xCB\xCD\xC3\xFC\xB6\xA8\xD3\xA6\xB4\xF0"
                           "\xCF\xFB\xCF\xA2.");
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg,
                                                                           int in_iMsgLen) {
    _TBX_S_PVM_NET_CONN_MSG msg;
    // Only bus-originated requests are handled; other message types are ignored.
    if (TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &msg) != 1 ||
        msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST) {
        return;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByProbeId(msg.dwLogicConnId);
    if (dev == nullptr) {
        _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* port = QueryPort(msg.dwLogicConnId);
        if (port != nullptr && port->iKind == TBX_D_PVM_DP_EPMY_PORT_TCP) {
            TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_NET_TCP_DISCONNECT.");
            // The bus closed it: nothing goes back; the local client's socket closes once the
            // device's last bytes are written to it.
            port->dwBusConnId = 0;
            port->iClosing = 1;
            // With nothing left to write, the port is deleted now. Otherwise FlushClients deletes
            // it once vOut and the send queue drain. iBusy keeps its id off m_vBusy a second time.
            if (port->vOut.empty() &&
                TBX_F_NETCOM_QuerySendQueueSize(TBX_F_PVM_DP_PortServer(), port->dwPortId) == 0) {
                TBX_F_PVM_EPMY_NetData_DeleteNetPortData(port->dwPortId);
            } else if (port->iBusy == 0) {
                port->iBusy = 1;
                m_vBusy.push_back(port->dwPortId);
            }
        }
        return;
    }
    TBX_F_LOG_SR_WriteLogF(3, "TBX_F_PVM_EPMY_DoNetData_NET_TCP_DISCONNECT.");
    // The bus closed it: nothing goes back. The next connect probes afresh.
    dev->dwProbeId = 0;
    dev->dwProbeBusId = 0;
    // A probing record fails its connects and goes. Any other record stays as NEW, with no probe.
    if (dev->iState == TBX_D_PVM_DP_EPMY_DEV_PROBING) {
        AnswerConnects(dev, TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL);
        TBX_F_PVM_EPMY_DeleteDevData(dev);
        return;
    }
    SetState(dev, TBX_D_PVM_DP_EPMY_DEV_NEW);
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg,
                                                                      int in_iMsgLen) {
    _TBX_S_PVM_NET_SEND_DATA msg;
    // The message must be longer than its head and carry a positive data length.
    if (in_iMsgLen <= TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE ||
        TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &msg) != 1 ||
        msg.tHead.iMsgType != TBX_D_PVM_NET_MSG_TYPE_REQUEST || msg.iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevByProbeId(msg.dwLogicConnId);
    // A port is looked up only when no record owns the id as a probe.
    _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* port = dev == nullptr ? QueryPort(msg.dwLogicConnId) : nullptr;
    if (port != nullptr && port->iKind == TBX_D_PVM_DP_EPMY_PORT_TCP) {
        // Bytes are written directly only when nothing is queued ahead of them, locally or in
        // vOut; otherwise they are appended so their order holds.
        if (port->vOut.empty() &&
            TBX_F_NETCOM_QuerySendQueueSize(TBX_F_PVM_DP_PortServer(), port->dwPortId) == 0) {
            SendToClient(port, msg.pData, msg.iDataLen);
        } else {
            port->vOut.insert(port->vOut.end(), msg.pData, msg.pData + msg.iDataLen);
            if (port->iBusy == 0) {
                port->iBusy = 1;
                m_vBusy.push_back(port->dwPortId);
            }
        }
        return;
    }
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
    // A non-positive size leaves the vector empty, and the check below then drops the data.
    std::vector<unsigned char> event(static_cast<size_t>(size > 0 ? size : 0));
    if (size <= 0 ||
        TBX_F_PVM_ORDER_BuildEvent(static_cast<uint32_t>(m_iVendorId), &body, event.data(), size) != size) {
        return;
    }
    // This event's word after the camera id is 0, not the data's length (the receiver takes
    // the length from the message's own).
    tbxbo::Put32(event.data() + TBX_D_PVM_DP_EPMY_RAW_LEN_OFFSET, 0);
    TBX_F_PVM_DP_SendOrderEventData(event.data(), size);
}

// ---------------------------------------------------------------------------------------
// Listen mode

int TBX_C_PVM_DP_EPMY_Protocol::SendToClient(_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* in_pPort,
                                             const unsigned char* in_pData, int in_iLen) {
    // A failed write ends that one connection: its bytes would be lost otherwise.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_NETCOM_SendTcpData(TBX_F_PVM_DP_PortServer(), in_pPort->dwPortId, in_pData, in_iLen, 0, 0, 0) !=
            1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_NET_SEND_DATA TBX_F_NETCOM_SendTcpData fail.");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(in_pPort->dwPortId);
        return 0;
    }
    return 1;
}

// Swapping first means ports re-added during the loop land in a fresh m_vBusy for the next tick. A
// port stays listed while it has bytes in vOut or is closing, and iBusy is cleared only when it
// leaves the list.
void TBX_C_PVM_DP_EPMY_Protocol::FlushClients() {
    std::vector<uint32_t> busy;
    busy.swap(m_vBusy);
    for (uint32_t id : busy) {
        _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* port = QueryPort(id);
        if (port == nullptr) {
            continue;
        }
        // vOut goes out only after the socket's own send queue is empty, as one write of
        // everything gathered.
        if (TBX_F_NETCOM_QuerySendQueueSize(TBX_F_PVM_DP_PortServer(), id) == 0) {
            if (!port->vOut.empty()) {
                std::vector<unsigned char> out;
                out.swap(port->vOut);
                if (SendToClient(port, out.data(), static_cast<int>(out.size())) != 1) {
                    // SendToClient has deleted the port already.
                    continue;
                }
            } else if (port->iClosing != 0) {
                TBX_F_PVM_EPMY_NetData_DeleteNetPortData(id);
                continue;
            }
        }
        if (port->vOut.empty() && port->iClosing == 0) {
            port->iBusy = 0;
        } else {
            m_vBusy.push_back(id);
        }
    }
}

// Swapping empties the list before any answer goes out. Earlier orders are answered in arrival
// order, then the current one.
void TBX_C_PVM_DP_EPMY_Protocol::AnswerConnects(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iResult) {
    std::vector<_TBX_S_PVM_DP_BUF> earlier;
    earlier.swap(in_pDev->vEarlierOrders);
    for (_TBX_S_PVM_DP_BUF& b : earlier) {
        TBX_F_PVM_DP_AnswerKeptOrder(&b, in_iResult);
    }
    TBX_F_PVM_DP_AnswerKeptOrder(&in_pDev->tOrder, in_iResult);
}

void TBX_C_PVM_DP_EPMY_Protocol::DoProbeAnswerListen(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iResult) {
    (void)in_iResult; // 0 here: a refused probe ended the device already
    int code = 0;
    // The listener call may change the port; the port it returns is stored on the port record,
    // while the device keeps the requested port.
    uint16_t port = in_pDev->usListenPort;
    uint32_t listenId = 0;
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_NETCOM_StartTcpListen(TBX_F_PVM_DP_PortServer(), &port, &listenId, m_sListenAddr.c_str()) !=
            1) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_EPMY_DoNetData_NET_TCP_CONNECT TBX_F_NETCOM_StartTcpListen fail.");
        code = TBX_D_PVM_DP_EPMY_RESULT_LISTEN_FAIL;
    } else {
        _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* rec = nullptr;
        if (TBX_F_PVM_DP_FaultPoint() != 0) {
            rec = new (std::nothrow) _TBX_S_PVM_DP_EPMY_NET_PORT_DATA();
        }
        if (rec == nullptr) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_NET_TCP_CONNECT CreateNetPortData fail.");
            TBX_F_NETCOM_CloseTcpListenByPortId(TBX_F_PVM_DP_PortServer(), listenId);
            code = TBX_D_PVM_DP_EPMY_RESULT_LISTEN_RECORD_FAIL;
        } else {
            // The new listener's id may share a table slot with an older record, which is freed
            // first.
            FreeEntry(listenId);
            rec->dwPortId = listenId;
            rec->iKind = TBX_D_PVM_DP_EPMY_PORT_LISTEN;
            rec->usLocalPort = port;
            rec->dwDevId = in_pDev->dwDevId;
            TBX_F_PVM_DP_AddPortData(rec);
            in_pDev->dwListenPortId = listenId;
            // Only success reaches READY. On a failure the record stays PROBING with its probe
            // closed, so the timer deletes it once the probe limit has passed.
            SetState(in_pDev, TBX_D_PVM_DP_EPMY_DEV_READY);
        }
    }
    AnswerConnects(in_pDev, code);
    // The probe only showed that the device is reachable; clients get connections of their own.
    CloseProbe(in_pDev);
}

void TBX_C_PVM_DP_EPMY_Protocol::DoClientConnectAnswer(_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* in_pPort,
                                                       uint32_t in_dwBusConnId, int in_iResult) {
    in_pPort->dwBusConnId = in_dwBusConnId;
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = QueryDevById(in_pPort->dwDevId);
    // A client connection is kept only while its device is READY; otherwise the port is dropped.
    if (dev == nullptr || dev->iState != TBX_D_PVM_DP_EPMY_DEV_READY) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoNetData_NET_TCP_CONNECT pDevData == NULL.");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(in_pPort->dwPortId);
        return;
    }
    if (in_iResult != 0) {
        // 设备连接失败，dwPortId: 0x%8.8x.
        TBX_F_LOG_SR_WriteLogF(3,
                               "\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xAC"
                               "dwPortId: 0x%8.8x.",
                               in_pPort->dwPortId);
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(in_pPort->dwPortId);
        return;
    }
    // 设备连接成功，dwPortId: 0x%8.8x.
    TBX_F_LOG_SR_WriteLogF(3,
                           "\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xB3\xC9\xB9\xA6\xA3\xAC"
                           "dwPortId: 0x%8.8x.",
                           in_pPort->dwPortId);
    // From here TBX_F_PVM_EPMY_DoClientNetEvent_DATA sends straight to the bus.
    in_pPort->iTransState = TBX_D_PVM_DP_EPMY_TRANS_CONNECTED;
    if (!in_pPort->vPending.empty()) {
        std::vector<unsigned char> pending;
        pending.swap(in_pPort->vPending);
        // Bytes that arrived while connecting go first, ahead of any newer data.
        SendToBus(in_pPort, pending.data(), static_cast<int>(pending.size()));
    }
}

// On failure the port is deleted, so callers must not use it after a 0.
int TBX_C_PVM_DP_EPMY_Protocol::SendToBus(_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* in_pPort,
                                          const unsigned char* in_pData, int in_iLen) {
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_PVM_DP_SendNetRequMsg_NET_SEND_DATA(in_pPort->dwPortId, in_pPort->dwBusConnId,
                                                  const_cast<unsigned char*>(in_pData), in_iLen) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_SendNetRequMsg_NET_SEND_DATA fail.");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(in_pPort->dwPortId);
        return 0;
    }
    return 1;
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_DP_OnLocalPortEvent(const _TBX_S_NETCOM_DATA_HEAD& head,
                                                               const unsigned char* data) {
    switch (head.iEventType) {
    case TBX_D_NETCOM_EVENT_TCP_ACCEPT:
        TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT(head);
        break;
    case TBX_D_NETCOM_EVENT_TCP_CLOSE:
        // 客户端断开连接
        TBX_F_LOG_SR_WriteLogF(3, "\xBF\xCD\xBB\xA7\xB6\xCB\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(head.dwPortId);
        break;
    case TBX_D_NETCOM_EVENT_RECV_DATA:
        TBX_F_PVM_EPMY_DoClientNetEvent_DATA(head, data);
        break;
    default:
        break;
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT(
    const _TBX_S_NETCOM_DATA_HEAD& in_tHead) {
    // An accepted socket belongs to the record whose listener is up and whose listen port equals
    // the socket's local port.
    _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = FindDev([&in_tHead](const _TBX_S_PVM_DP_EPMY_DEV_DATA& in_tDev) {
        return in_tDev.dwListenPortId != 0 && in_tDev.usListenPort == in_tHead.usLocalPort;
    });
    // A socket id equal to a live probe's would make the bus's answers ambiguous.
    if (dev == nullptr || QueryDevByProbeId(in_tHead.dwPortId) != nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT no device on port %d.",
                               in_tHead.usLocalPort);
        TBX_F_NETCOM_CloseTcpConnect(TBX_F_PVM_DP_PortServer(), in_tHead.dwPortId);
        return;
    }
    _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* rec = nullptr;
    if (TBX_F_PVM_DP_FaultPoint() != 0) {
        rec = new (std::nothrow) _TBX_S_PVM_DP_EPMY_NET_PORT_DATA();
    }
    if (rec == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT malloc fail.");
        TBX_F_NETCOM_CloseTcpConnect(TBX_F_PVM_DP_PortServer(), in_tHead.dwPortId);
        return;
    }
    // The accepted socket's id may share a table slot with an older record, which is freed first.
    FreeEntry(in_tHead.dwPortId);
    rec->dwPortId = in_tHead.dwPortId;
    rec->iKind = TBX_D_PVM_DP_EPMY_PORT_TCP;
    rec->usLocalPort = in_tHead.usLocalPort;
    tbxbo::CopyText(rec->sPeerAddr, sizeof rec->sPeerAddr, in_tHead.sPeerIpaddr);
    rec->usPeerPort = in_tHead.usPeerPort;
    rec->dwDevId = dev->dwDevId;
    // Until the bus answers, client data is gathered in vPending.
    rec->iTransState = TBX_D_PVM_DP_EPMY_TRANS_ASKED;
    rec->llTransTime = TBX_F_PVM_DP_Now();
    TBX_F_PVM_DP_AddPortData(rec);
    unsigned char msg[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    // The port id becomes the logic conn id, so the bus's answers come back through QueryPort
    // rather than QueryDevByProbeId.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        TBX_F_PVM_NET_BuildTcpConnectRequ(msg, sizeof msg, dev->sDevId, dev->sHost, dev->usPort,
                                          rec->dwPortId, 0) != sizeof msg) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT SendNetRequMsg fail.");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(rec->dwPortId);
        return;
    }
    tbxbo::Put16(msg + 312, 0);
    msg[320] = TBX_F_PVM_EPMY_ConnFlags(dev->iExtParam1, dev->iExtParam2);
    tbxbo::Put32(msg + 340, 1);
    if (TBX_F_PVM_DP_SendNetEventData(msg, sizeof msg) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT SendNetRequMsg fail.");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(rec->dwPortId);
    }
}

void TBX_C_PVM_DP_EPMY_Protocol::TBX_F_PVM_EPMY_DoClientNetEvent_DATA(const _TBX_S_NETCOM_DATA_HEAD& in_tHead,
                                                                      const unsigned char* in_pData) {
    if (in_tHead.iDataLen < 1) {
        return;
    }
    _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* port = QueryPort(in_tHead.dwPortId);
    if (port == nullptr || port->iKind != TBX_D_PVM_DP_EPMY_PORT_TCP) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoClientNetEvent_DATA QueryNetPortDataByPortId fail.");
        return;
    }
    if (port->iClosing != 0) {
        // Bytes from the client are dropped once the bus has closed its side.
        return; // the device's side is gone
    }
    if (port->iTransState == TBX_D_PVM_DP_EPMY_TRANS_CONNECTED) {
        // Anything gathered before the connection finished is sent first; if that send fails the
        // port is gone, so nothing more is sent.
        if (!port->vPending.empty()) {
            std::vector<unsigned char> pending;
            pending.swap(port->vPending);
            if (SendToBus(port, pending.data(), static_cast<int>(pending.size())) != 1) {
                return;
            }
        }
        SendToBus(port, in_pData, in_tHead.iDataLen);
        return;
    }
    // A zero from TBX_F_PVM_DP_FaultPoint is treated as an allocation failure, and the connection
    // is dropped.
    if (TBX_F_PVM_DP_FaultPoint() == 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_EPMY_DoClientNetEvent_DATA malloc fail.");
        TBX_F_PVM_EPMY_NetData_DeleteNetPortData(port->dwPortId);
        return;
    }
    // Held until DoClientConnectAnswer sends it on a successful bus connection.
    port->vPending.insert(port->vPending.end(), in_pData, in_pData + in_tHead.iDataLen);
}

// Ties the vendor id and module name to the factory that builds this class.
const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_EPMY_MODULE_DESC = {
    TBX_D_VENDOR_ID_EPMY, "EPMY", &TBX_F_PVM_CreateModule<TBX_C_PVM_DP_EPMY_Protocol>};
