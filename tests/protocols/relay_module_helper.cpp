/*
 * Implements a device module that relays raw bytes between orders and one bus connection per
 * camera. A camera connect order takes a free slot of cameras_, keeps a copy of the order, and
 * asks the bus for a TCP connection under a new logic id. The bus's NET_TCP_CONNECT answer
 * completes the slot and answers the kept order. After that, raw data orders go out as SEND_DATA,
 * incoming SEND_DATA comes back as raw data events, and a bus disconnect becomes a disconnect
 * notice. Every message sent up uses callback_ and vendorId_, so Init must run before any input.
 */
#include "relay_module_helper.h"

#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"

int RelayTestModule::TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                                     void* in_pUser) {
    // The id, callback and user pointer are kept for every later message sent up; Init never
    // fails.
    vendorId_ = static_cast<uint32_t>(in_iVendorId);
    callback_ = in_pfnCallback;
    user_ = in_pUser;
    return 1;
}

void RelayTestModule::TBX_F_PVM_UninitDevProtocolModule() {
    // Only used slots are closed, and each one that holds a logic id tells the bus to drop its
    // connection.
    for (Camera& c : cameras_) {
        if (c.used) {
            CloseCamera(c);
        }
    }
}

int RelayTestModule::CameraCount() const {
    int n = 0;
    for (const Camera& c : cameras_) {
        n += c.used ? 1 : 0;
    }
    return n;
}

void RelayTestModule::Up(int kind, unsigned char* data, int len) {
    TBX_F_PVM_SendUpMsg(callback_, user_, kind, vendorId_, data, len, "RelayTestModule::Up");
}

// A linear search over used slots by the order's camera id; with duplicate ids, the lowest slot
// wins.
RelayTestModule::Camera* RelayTestModule::ByCameraId(uint32_t id) {
    for (Camera& c : cameras_) {
        if (c.used && c.cameraConnId == id) {
            return &c;
        }
    }
    return nullptr;
}

RelayTestModule::Camera* RelayTestModule::ByLogicId(uint32_t id) {
    // The low 16 bits of a logic id give its slot, and the full id must also match. An id from an
    // earlier user of a reused slot has a different high half, so it finds nothing.
    uint32_t slot = id & 0xFFFF;
    if (slot >= kCameras || !cameras_[slot].used || cameras_[slot].logicConnId != id) {
        return nullptr;
    }
    return &cameras_[slot];
}

// Answers in the request's own buffer: SetResponse rewrites the type and result, and the same
// bytes go up with the same length.
void RelayTestModule::Reply(unsigned char* msg, int len, int result) const {
    TBX_F_PVM_ORDER_SetResponse(msg, len, result);
    TBX_F_PVM_SendUpMsg(callback_, user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendorId_, msg, len,
                        "RelayTestModule::Reply");
}

void RelayTestModule::CloseCamera(Camera& c) {
    // A logic id of 0 marks a slot for which the bus holds no connection, so nothing is sent for
    // it.
    if (c.logicConnId != 0) {
        unsigned char m[TBX_D_PVM_NET_CONN_MSG_SIZE];
        TBX_F_PVM_NET_BuildConnMsg(m, sizeof m, NET_TCP_DISCONNECT, TBX_D_PVM_NET_MSG_TYPE_REQUEST,
                                   c.logicConnId, c.busConnId);
        Up(TBX_D_PVM_EVENT_KIND_NET_MSG, m, sizeof m);
    }
    // Resets every field, including the kept order.
    c = Camera{};
}

void RelayTestModule::OnConnectOrder(unsigned char* msg, int len) {
    const unsigned char* body = nullptr;
    int bodyLen = 0;
    _TBX_S_PVM_OB_CAMERA_CONNECT order;
    TBX_F_PVM_ORDER_GetBody(msg, len, &body, &bodyLen);
    if (!TBX_F_PVM_OB_Read(body, bodyLen, &order)) {
        // The order is answered in place at once, and the slot table is left untouched.
        Reply(msg, len, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    int vendor = 0, ch = 0, stream = 0;
    unsigned short port = 0;
    char devId[64], host[128], user[64], pwd[64];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(order.sConnParam, &vendor, devId, sizeof devId, host,
                                                  sizeof host, &port, user, sizeof user, pwd, sizeof pwd, &ch,
                                                  &stream) != 1) {
        Reply(msg, len, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    // Takes the first free slot; with all 8 in use, the order fails with a system error.
    int slot = -1;
    for (int i = 0; i < kCameras; ++i) {
        if (!cameras_[i].used) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        Reply(msg, len, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    Camera& c = cameras_[slot];
    // A linear congruential step that varies the high half of each new logic id.
    idSeed_ = idSeed_ * 1103515245u + 12345u;
    c.used = true;
    c.cameraConnId = order.dwCameraConnId;
    // The slot goes in the low 16 bits and 15 seed bits with bit 0 forced on go in the high half,
    // so the id is never 0. For example, slot 3 with seed bits 0x0100 gives 0x01010003.
    c.logicConnId = static_cast<uint32_t>(slot) | (((idSeed_ >> 8) & 0x7FFF) | 1u) << 16;
    // The whole order is kept because it is answered only when the bus reports the connection
    // result.
    c.savedOrder.assign(msg, msg + len);
    unsigned char req[TBX_D_PVM_NET_TCP_CONNECT_SIZE];
    TBX_F_PVM_NET_BuildTcpConnectRequ(req, sizeof req, devId, host, port, c.logicConnId,
                                      static_cast<uint8_t>(order.iRealMediaTransMode));
    Up(TBX_D_PVM_EVENT_KIND_NET_MSG, req, sizeof req);
}

void RelayTestModule::TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (!TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head)) {
        return;
    }
    // The body and its length come from the received bytes, not from the head's length word.
    const unsigned char* body = in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET;
    const int bodyLen = in_iMsgLen - TBX_D_PVM_ORDER_BODY_OFFSET;
    switch (head.iOrderCode) {
    case ORDER_CAMERA_CONNECT:
        OnConnectOrder(in_pMsg, in_iMsgLen);
        break;
    case ORDER_CAMERA_DISCONNECT:
        // An unknown camera still gets an answer.
        if (Camera* c = ByCameraId(head.dwCameraConnId)) {
            CloseCamera(*c);
        }
        // The answer carries the request's own result word.
        Reply(in_pMsg, in_iMsgLen, head.iResult);
        break;
    case ORDER_CAMERA_QUERY_CONN_MODE: {
        _TBX_S_PVM_OB_QUERY_CONN_MODE q;
        Camera* c = ByCameraId(head.dwCameraConnId);
        // An unknown camera or an unreadable body is answered with RESOURCE_NOT_EXIST.
        if (c == nullptr || !TBX_F_PVM_OB_Read(body, bodyLen, &q)) {
            Reply(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST);
            break;
        }
        q.iConnMode = c->path;
        // Only the reply fields are written back into the request body, so the rest of the request
        // stays as it was.
        TBX_F_PVM_OB_WriteReplyFields(&q, in_pMsg + TBX_D_PVM_ORDER_BODY_OFFSET, bodyLen);
        Reply(in_pMsg, in_iMsgLen, 0);
        break;
    }
    case ORDER_RAW_DATA: {
        _TBX_S_PVM_OB_RAW_DATA r;
        Camera* c = ByCameraId(head.dwCameraConnId);
        // Dropped unless the camera is connected and the data is non-empty.
        if (c == nullptr || !c->connected || !TBX_F_PVM_OB_Read(body, bodyLen, &r) || r.iDataLen <= 0) {
            break; // raw data is never answered
        }
        // Sized as the send data head plus the data.
        std::vector<unsigned char> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + static_cast<size_t>(r.iDataLen));
        TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), c->logicConnId, c->busConnId, 0,
                                    TBX_D_PVM_NET_DATA_KIND_COMMAND, r.pData, r.iDataLen);
        Up(TBX_D_PVM_EVENT_KIND_NET_MSG, m.data(), static_cast<int>(m.size()));
        break;
    }
    default:
        break; // not handled: no answer
    }
}

void RelayTestModule::TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) {
    _TBX_S_PVM_NET_MSG_HEAD head;
    if (!TBX_F_PVM_NET_ReadHead(in_pMsg, in_iMsgLen, &head)) {
        return;
    }
    switch (head.iMsgFunc) {
    case NET_TCP_CONNECT: {
        _TBX_S_PVM_NET_TCP_CONNECT a;
        if (!TBX_F_PVM_NET_ReadTcpConnect(in_pMsg, in_iMsgLen, &a)) {
            return;
        }
        Camera* c = ByLogicId(a.dwLogicConnId);
        // A stale id or an already connected camera is ignored, so a repeated FINISHED never
        // answers the order twice.
        if (c == nullptr || c->connected) {
            return;
        }
        // The connecting state only records the bus id, so that a later close can name the
        // connection.
        if (a.iConnState == TBX_D_PVM_NET_CONN_STATE_CONNECTING) {
            c->busConnId = a.dwBusConnId;
            return;
        }
        if (a.iConnState != TBX_D_PVM_NET_CONN_STATE_FINISHED) {
            return;
        }
        c->busConnId = a.dwBusConnId;
        std::vector<uint8_t> saved;
        // The kept order is taken out before the slot is reset, because Camera{} would clear it.
        saved.swap(c->savedOrder);
        if (a.tHead.iResult != 0) {
            c->logicConnId = 0; // the bus holds nothing for a failed connection
            *c = Camera{};
            // The failed connect is answered from the kept copy with OPEN_CONN_FAIL, and the slot
            // is already free again.
            Reply(saved.data(), static_cast<int>(saved.size()), TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
            return;
        }
        c->connected = true;
        c->path = a.iConnPath;
        // On success the kept copy is answered with result 0, and raw data may flow from then on.
        Reply(saved.data(), static_cast<int>(saved.size()), 0);
        return;
    }
    case NET_SEND_DATA: {
        _TBX_S_PVM_NET_SEND_DATA d;
        if (!TBX_F_PVM_NET_ReadSendData(in_pMsg, in_iMsgLen, &d) || d.iDataLen <= 0) {
            return;
        }
        Camera* c = ByLogicId(d.dwLogicConnId);
        if (c == nullptr || !c->connected) {
            return;
        }
        _TBX_S_PVM_OB_RAW_DATA r{};
        r.dwCameraConnId = c->cameraConnId;
        r.pData = d.pData;
        r.iDataLen = d.iDataLen;
        // The event is sized by GetEventSize for this data length.
        std::vector<unsigned char> m(static_cast<size_t>(TBX_F_PVM_ORDER_GetEventSize(&r)));
        TBX_F_PVM_ORDER_BuildEvent(vendorId_, &r, m.data(), static_cast<int>(m.size()));
        Up(TBX_D_PVM_EVENT_KIND_ORDER_MSG, m.data(), static_cast<int>(m.size()));
        return;
    }
    case NET_TCP_DISCONNECT: {
        _TBX_S_PVM_NET_CONN_MSG d;
        if (!TBX_F_PVM_NET_ReadConnMsg(in_pMsg, in_iMsgLen, &d)) {
            return;
        }
        // Ids cleared by CloseCamera or by an earlier disconnect are not found.
        Camera* c = ByLogicId(d.dwLogicConnId);
        if (c == nullptr) {
            return; // stale: already closed by us
        }
        // 96 bytes is the notice's fixed size.
        unsigned char m[96];
        TBX_F_PVM_ORDER_BuildNotifyDisconnect(vendorId_, c->cameraConnId,
                                              TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN,
                                              "media connection broken", m, sizeof m);
        // Clearing the logic id makes later bus messages for it stale and stops CloseCamera from
        // asking the bus again. The slot stays used until a camera disconnect order frees it.
        c->logicConnId = 0;
        c->connected = false;
        Up(TBX_D_PVM_EVENT_KIND_ORDER_MSG, m, sizeof m);
        return;
    }
    default:
        return;
    }
}
