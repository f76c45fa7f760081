// Drives a device protocol module in a receive-path benchmark the way the bus would: orders
// go up as order messages, connects are answered at once, received bytes come as send-data
// messages; the sink counts media events and keeps the connect requests.
#pragma once

#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace benchmod {

using Bytes = std::vector<uint8_t>;

struct Sink {
    std::vector<Bytes> connects;
    int64_t frames = 0;
    static void Callback(void* user, int kind, uint32_t, unsigned char* data, int len) {
        auto* s = static_cast<Sink*>(user);
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG && TBX_F_PVM_MSG_GetU32(data) == NET_TCP_CONNECT) {
            s->connects.emplace_back(data, data + len);
        } else if (kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG && TBX_F_PVM_MSG_GetU32(data) == ORDER_MEDIA_DATA &&
                   len > 92) {
            ++s->frames;
        }
    }
};

// in_pData..+in_ulLen as the bus hands received bytes of a connection to a module.
inline Bytes SendData(uint32_t in_dwLogic, const uint8_t* in_pData, size_t in_ulLen) {
    Bytes msg(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + in_ulLen);
    TBX_F_PVM_NET_BuildSendData(msg.data(), static_cast<int>(msg.size()), in_dwLogic, 0x100u, 0, 0, in_pData,
                                static_cast<int>(in_ulLen));
    return msg;
}

template <class Module> struct Driver {
    Module& module;
    Sink& sink;
    uint32_t vendor;
    uint16_t port;

    void Order(int in_iCode, const Bytes& in_body) {
        Bytes msg(24 + in_body.size());
        tbxbo::Writer w(msg.data(), msg.size());
        w.U32(static_cast<uint32_t>(in_iCode));
        w.U32(0);
        w.U32(0x80000001u);
        w.U32(vendor);
        w.U32(0);
        w.U32(static_cast<uint32_t>(in_body.size()));
        memcpy(msg.data() + 24, in_body.data(), in_body.size());
        module.TBX_F_PVM_InputUpOrderData(msg.data(), static_cast<int>(msg.size()));
    }
    // Answers the last connect request as connected; the new connection's id.
    uint32_t Connect() {
        Bytes a = sink.connects.back();
        TBX_F_PVM_NET_SetTcpConnectAnswer(a.data(), static_cast<int>(a.size()), 0, 0x100u,
                                          TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                          "127.0.0.1", port);
        module.TBX_F_PVM_InputNetData(a.data(), static_cast<int>(a.size()));
        return TBX_F_PVM_MSG_GetU32(a.data() + 316);
    }
    void Deliver(uint32_t in_dwLogic, const Bytes& in_p) {
        Bytes msg = SendData(in_dwLogic, in_p.data(), in_p.size());
        module.TBX_F_PVM_InputNetData(msg.data(), static_cast<int>(msg.size()));
    }
    // The camera connect order for in_dwCam at the loopback device.
    void ConnectCamera(uint32_t in_dwCam, const char* in_sUser, const char* in_sPassword) {
        _TBX_S_PVM_OB_CAMERA_CONNECT c{};
        c.dwCameraConnId = in_dwCam;
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, static_cast<int>(vendor), "", "127.0.0.1",
                                                  port, in_sUser, in_sPassword, 1, 0);
        Bytes body(1616);
        TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
        Order(ORDER_CAMERA_CONNECT, body);
    }
    void OpenRealPlay(uint32_t in_dwCam) {
        Bytes open(12);
        tbxbo::Writer(open.data(), open.size()).U32(in_dwCam);
        Order(ORDER_OPEN_REALPLAY, open);
    }
};

} // namespace benchmod
