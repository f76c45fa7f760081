// Device byte streams into the HZDH module's receive path. The first input byte picks the
// vendor (2020: stream parser front end; 2190: "ZLAV" frames) and the connection fed; a device
// is logged in and live view is opened by a scripted exchange, then the input is a stream of
// records: bytes for the connection in pieces of any size, timer passes with the clock moved
// on, and talk and PTZ orders. Whatever the module sends up must be well formed, and every
// order is answered at most once.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

int64_t g_nowMs = 1000000;
int64_t Clock(void*) {
    return g_nowMs;
}

struct Bus {
    int vendor = 0;
    std::vector<std::vector<unsigned char>> connects;
    std::set<uint32_t> sent, answered;

    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int len) {
        auto* bus = static_cast<Bus*>(user);
        Check(data != nullptr && len > 0 && vendorId == static_cast<uint32_t>(bus->vendor));
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG) {
            _TBX_S_PVM_NET_MSG_HEAD h;
            Check(TBX_F_PVM_NET_ReadHead(data, len, &h) != 0);
            Check(h.iBodyLen == len - TBX_D_PVM_NET_MSG_HEAD_SIZE);
            if (h.iMsgFunc == NET_TCP_CONNECT) {
                bus->connects.emplace_back(data, data + len);
            } else if (h.iMsgFunc == NET_SEND_DATA) {
                // One whole packet per send: the head and the extension it declares.
                Check(len >= TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + 32);
                Check(tbxbo::Get32(data + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + 4) + 32 ==
                      static_cast<uint32_t>(len - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE));
            }
            return;
        }
        Check(kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG);
        _TBX_S_PVM_ORDER_MSG_HEAD h;
        Check(TBX_F_PVM_ORDER_ReadHead(data, len, &h) != 0);
        if (h.dwTransId != 0) {
            Check(bus->sent.count(h.dwTransId) == 1);
            Check(bus->answered.insert(h.dwTransId).second);
            return;
        }
        Check(h.iBodyLen == len - TBX_D_PVM_ORDER_BODY_OFFSET);
        Check(TBX_F_PVM_OB_CheckBody(h.iOrderCode, data + TBX_D_PVM_ORDER_BODY_OFFSET,
                                     len - TBX_D_PVM_ORDER_BODY_OFFSET) == 1);
    }
};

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

class Harness {
  public:
    explicit Harness(int vendor) {
        bus_.vendor = vendor;
        Check(module_.TBX_F_PVM_InitDevProtocolModule(vendor, &Bus::Callback, &bus_) == 1);
    }
    ~Harness() { module_.TBX_F_PVM_UninitDevProtocolModule(); }

    void Order(int code, std::vector<unsigned char> body) {
        const uint32_t trans = 0x80000000u | ++counter_;
        bus_.sent.insert(trans);
        body.resize(std::max<size_t>(body.size(), 4));
        tbxbo::Put32(body.data(), kCam);
        std::vector<unsigned char> m(24 + body.size());
        tbxbo::Put32(m.data(), static_cast<uint32_t>(code));
        tbxbo::Put32(m.data() + 8, trans);
        tbxbo::Put32(m.data() + 12, static_cast<uint32_t>(bus_.vendor));
        tbxbo::Put32(m.data() + 20, static_cast<uint32_t>(body.size()));
        memcpy(m.data() + 24, body.data(), body.size());
        module_.TBX_F_PVM_InputUpOrderData(m.data(), static_cast<int>(m.size()));
    }
    // The bus makes the connection the module asked for last; its logical id.
    uint32_t Connect() {
        if (bus_.connects.empty())
            return 0;
        std::vector<unsigned char> m = bus_.connects.back();
        TBX_F_PVM_NET_SetTcpConnectAnswer(m.data(), static_cast<int>(m.size()), 0, 0x4000u + ++busIds_,
                                          TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                          "127.0.0.1", 37777);
        module_.TBX_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
        return tbxbo::Get32(m.data() + 316);
    }
    void Data(uint32_t logic, const unsigned char* p, size_t len) {
        if (len == 0)
            return;
        std::vector<unsigned char> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + len);
        TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logic, 0, 0, 0, p,
                                    static_cast<int>(len));
        module_.TBX_F_PVM_InputNetData(m.data(), static_cast<int>(m.size()));
    }
    void Head(uint32_t logic, uint8_t cmd, int at = 0, uint8_t v = 0) {
        unsigned char p[32] = {};
        p[0] = cmd;
        if (at > 0)
            p[at] = v;
        Data(logic, p, sizeof p);
    }
    void Timer() { module_.TBX_F_PVM_Timer(); }

    static constexpr uint32_t kCam = 0x00010001u;
    Bus bus_;

  private:
    TBX_C_PVM_DP_HZDH_Protocol module_{_TBX_S_SYS_CLOCK{&Clock, nullptr}};
    uint32_t counter_ = 0;
    uint32_t busIds_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    Input in{data, size};
    g_nowMs = 1000000;
    const uint8_t setup = in.U8();
    const int vendor = (setup & 1) ? TBX_D_VENDOR_ID_HZZL : TBX_D_VENDOR_ID_HZDH;
    const int target = (setup >> 1) % 3; // 0 media, 1 order, 2 talk connection

    Harness h(vendor);
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = Harness::kCam;
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, vendor, "", "127.0.0.1", 37777, "admin", "pw",
                                              (setup >> 3) & 1 ? 17 : 0, 0);
    std::vector<unsigned char> body(TBX_F_PVM_OB_GetSize(&c));
    TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
    h.Order(ORDER_CAMERA_CONNECT, body);
    const uint32_t order = h.Connect();
    h.Head(order, 0xB0);
    uint32_t conn = order;
    if (target == 0) {
        h.Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(12, 0));
        conn = h.Connect();
        h.Head(conn, 0xF1);
    } else if (target == 2) {
        h.Order(ORDER_START_TALK, std::vector<unsigned char>(24, 0));
        conn = h.Connect();
        h.Head(conn, 0xC0, 8, 1);
    }

    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 4) {
        case 0:
        case 1: { // the next bytes of the stream, as one piece
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
            h.Data(conn, piece.data(), piece.size());
            break;
        }
        case 2:
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            break;
        default: {
            static const int kCodes[] = {ORDER_PTZ, ORDER_MEDIA_DATA, ORDER_STOP_TALK, ORDER_CLOSE_REALPLAY,
                                         ORDER_QUERY_CUR_CHSTREAMNO};
            const int code = kCodes[(op >> 2) % (sizeof kCodes / sizeof kCodes[0])];
            std::vector<unsigned char> b = in.Bytes(in.U8());
            const int layout = TBX_F_PVM_OB_GetLayoutLen(code);
            if (static_cast<int>(b.size()) < layout)
                b.resize(static_cast<size_t>(layout));
            if (code == ORDER_MEDIA_DATA && b.size() >= 68) {
                // The stated length must match what follows it.
                tbxbo::Put32(b.data() + 64, static_cast<uint32_t>(b.size() - 68));
            }
            h.Order(code, b);
            break;
        }
        }
    }
    return 0;
}
