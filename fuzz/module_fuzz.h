// Shared harness of the device-module receive-path fuzz targets: it stands in for the bus,
// hands a module its orders, connections, device bytes and timer passes, and checks that
// whatever the module sends up is well formed and that every order is answered at most once.
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace modfuzz {

inline void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

inline int64_t g_nowMs = 1000000;
inline int64_t Clock(void*) {
    return g_nowMs;
}

// The input as a stream of records; reads past its end give zeros and empty pieces.
struct Input {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool More() const { return at < n; }
    uint8_t U8() { return at < n ? p[at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    std::vector<unsigned char> Bytes(size_t len) {
        len = len < n - at ? len : n - at;
        std::vector<unsigned char> v(p + at, p + at + len);
        at += len;
        return v;
    }
};

// Whether one packet the module sends to its device (the bytes after the send head) is whole.
using SendCheck = bool (*)(const unsigned char* packet, size_t len);

struct Bus {
    uint32_t vendor = 0;
    SendCheck sendOk = nullptr;
    std::vector<std::vector<unsigned char>> connects; // the module's connect requests
    std::set<uint32_t> sent, answered;
    // Orders answered with their own message type (the request sent back as it came).
    std::set<int> keepType;

    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int len) {
        auto* bus = static_cast<Bus*>(user);
        Check(data != nullptr && len > 0 && vendorId == bus->vendor);
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG) {
            _TBX_S_PVM_NET_MSG_HEAD h;
            Check(TBX_F_PVM_NET_ReadHead(data, len, &h) != 0);
            Check(h.iBodyLen == len - TBX_D_PVM_NET_MSG_HEAD_SIZE);
            Check(len >= TBX_F_PVM_NET_GetLayoutLen(h.iMsgFunc));
            if (h.iMsgFunc == NET_TCP_CONNECT) {
                bus->connects.emplace_back(data, data + len);
            } else if (h.iMsgFunc == NET_SEND_DATA) {
                Check(len > TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE);
                Check(bus->sendOk(data + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE,
                                  static_cast<size_t>(len - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE)));
            }
            return;
        }
        Check(kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG);
        _TBX_S_PVM_ORDER_MSG_HEAD h;
        Check(TBX_F_PVM_ORDER_ReadHead(data, len, &h) != 0);
        if (h.dwTransId != 0) {
            Check(bus->sent.count(h.dwTransId) == 1);
            Check(bus->answered.insert(h.dwTransId).second);
            Check(h.iMsgType == TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE ||
                  (bus->keepType.count(h.iOrderCode) == 1 && h.iMsgType == TBX_D_PVM_ORDER_MSG_TYPE_REQUEST));
            return;
        }
        Check(h.iBodyLen == len - TBX_D_PVM_ORDER_BODY_OFFSET);
        Check(TBX_F_PVM_OB_CheckBody(h.iOrderCode, data + TBX_D_PVM_ORDER_BODY_OFFSET,
                                     len - TBX_D_PVM_ORDER_BODY_OFFSET) == 1);
    }
};

// One module of class Module, made with the harness clock, as the bus would drive it.
template <class Module> class ModuleHarness {
  public:
    ModuleHarness(uint32_t vendor, SendCheck sendOk, uint16_t devicePort) : port_(devicePort) {
        bus_.vendor = vendor;
        bus_.sendOk = sendOk;
        Check(module_.TBX_F_PVM_InitDevProtocolModule(static_cast<int>(vendor), &Bus::Callback, &bus_) == 1);
    }
    ~ModuleHarness() { module_.TBX_F_PVM_UninitDevProtocolModule(); }
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    // An order for the harness camera; the body is what follows the camera id.
    void Order(int code, const std::vector<unsigned char>& bodyAfterId) {
        const uint32_t trans = 0x80000000u | ++counter_;
        bus_.sent.insert(trans);
        std::vector<unsigned char> m(28 + bodyAfterId.size());
        tbxbo::Put32(m.data(), static_cast<uint32_t>(code));
        tbxbo::Put32(m.data() + 8, trans);
        tbxbo::Put32(m.data() + 12, bus_.vendor);
        tbxbo::Put32(m.data() + 20, static_cast<uint32_t>(m.size() - 24));
        tbxbo::Put32(m.data() + 24, kCam);
        if (!bodyAfterId.empty()) {
            memcpy(m.data() + 28, bodyAfterId.data(), bodyAfterId.size());
        }
        module_.TBX_F_PVM_InputUpOrderData(m.data(), static_cast<int>(m.size()));
    }
    // The harness camera's connect order, its body as the bus writes it.
    void OrderConnect(const _TBX_S_PVM_OB_CAMERA_CONNECT& c) {
        std::vector<unsigned char> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&c)));
        TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
        Order(ORDER_CAMERA_CONNECT, std::vector<unsigned char>(body.begin() + 4, body.end()));
    }
    // The connect body of the harness camera: the given channel of the device at the harness
    // port, user "u", password "p".
    _TBX_S_PVM_OB_CAMERA_CONNECT CameraConnect(int channel, const char* devId = "") const {
        _TBX_S_PVM_OB_CAMERA_CONNECT c{};
        c.dwCameraConnId = kCam;
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, static_cast<int>(bus_.vendor), devId,
                                                  "127.0.0.1", port_, "u", "p", channel, 0);
        return c;
    }
    // Connects the harness camera (see CameraConnect) and makes the connection the module asks
    // for; its logical id, never 0.
    uint32_t ConnectCamera(int channel, const char* devId = "") {
        OrderConnect(CameraConnect(channel, devId));
        const uint32_t conn = Connect();
        Check(conn != 0);
        return conn;
    }
    // The bus makes the connection the module asked for last; its logical id (0: none asked).
    uint32_t Connect() {
        if (bus_.connects.empty()) {
            return 0;
        }
        std::vector<unsigned char> m = bus_.connects.back();
        TBX_F_PVM_NET_SetTcpConnectAnswer(m.data(), static_cast<int>(m.size()), 0, 0x4000u + ++busIds_,
                                          TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                          "127.0.0.1", port_);
        module_.TBX_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
        return tbxbo::Get32(m.data() + 316);
    }
    void Data(uint32_t logic, const unsigned char* p, size_t len) {
        if (len == 0) {
            return;
        }
        std::vector<unsigned char> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + len);
        TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logic, 0, 0, 0, p,
                                    static_cast<int>(len));
        module_.TBX_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
    }
    void Redirect(uint32_t logic) {
        unsigned char m[TBX_D_PVM_NET_CONN_MSG_SIZE];
        TBX_F_PVM_NET_BuildConnMsg(m, sizeof m, NET_REDIRECT_DATA, 0, logic, 0);
        module_.TBX_F_PVM_InputNetData(m, sizeof m);
    }
    void Disconnect(uint32_t logic) {
        unsigned char m[TBX_D_PVM_NET_CONN_MSG_SIZE];
        TBX_F_PVM_NET_BuildConnMsg(m, sizeof m, NET_TCP_DISCONNECT, 0, logic, 0);
        module_.TBX_F_PVM_InputNetData(m, sizeof m);
    }
    void Timer() { module_.TBX_F_PVM_Timer(); }
    // For a harness that serves several inputs, each ending with its camera gone: what the bus
    // saw of the last input is forgotten, so an answer now to one of its orders fails.
    void NewInput() {
        bus_.connects.clear();
        bus_.sent.clear();
        bus_.answered.clear();
    }
    // How many connect requests the module has sent so far.
    size_t ConnectCount() const { return bus_.connects.size(); }
    // Answers to orders of this code keep the request's message type.
    void KeepsTypeOf(int code) { bus_.keepType.insert(code); }

    static constexpr uint32_t kCam = 0x00010001u;

  private:
    Bus bus_;
    Module module_{_TBX_S_SYS_CLOCK{&Clock, nullptr}};
    uint16_t port_;
    uint32_t counter_ = 0;
    uint32_t busIds_ = 0;
};

// Once per process: the targets write no log lines.
inline void Quiet() {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
}

// The run of a module that serves its camera on one connection, once it is set up: up to 400
// records of the input, each the connection's next bytes in one piece, a re-route of it, a
// timer pass with the clock moved on, or a PTZ, open, close or disconnect order with up to 23
// body bytes.
template <class Harness> void RunOneConnection(Harness& h, Input& in, uint32_t conn) {
    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 4) {
        case 0: {
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
            h.Data(conn, piece.data(), piece.size());
            break;
        }
        case 1:
            h.Redirect(conn);
            break;
        case 2:
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            break;
        default: {
            static const int kCodes[] = {ORDER_PTZ, ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY,
                                         ORDER_CAMERA_DISCONNECT};
            const int code = kCodes[(op >> 2) % 4];
            h.Order(code, in.Bytes(in.U8() % 24));
            break;
        }
        }
    }
}

} // namespace modfuzz
