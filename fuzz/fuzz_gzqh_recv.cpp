// Device byte streams into the GZQH module's receive path: a device connected and live
// view confirmed, then the input is a stream of records: bytes for the connection in pieces
// of any size, re-routes, timer passes with the clock moved on, and live-view orders. The
// head search and the audio and video offsets must stay inside the bytes received; whatever
// the module sends up must be well formed, and every order is answered at most once.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_GZQH_Protocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

int64_t g_nowMs = 1000000;
int64_t Clock(void*) {
    return g_nowMs;
}

struct Bus {
    std::vector<std::vector<unsigned char>> connects; // the module's connect requests
    std::set<uint32_t> sent, answered;
    uint32_t lastAnswer = 0;

    static void Callback(void* user, int kind, uint32_t vendorId, unsigned char* data, int len) {
        auto* bus = static_cast<Bus*>(user);
        Check(data != nullptr && len > 0 && vendorId == TBX_D_VENDOR_ID_GZQH);
        if (kind == TBX_D_PVM_EVENT_KIND_NET_MSG) {
            _TBX_S_PVM_NET_MSG_HEAD h;
            Check(TBX_F_PVM_NET_ReadHead(data, len, &h) != 0);
            Check(h.iBodyLen == len - TBX_D_PVM_NET_MSG_HEAD_SIZE);
            Check(len >= TBX_F_PVM_NET_GetLayoutLen(h.iMsgFunc));
            if (h.iMsgFunc == NET_TCP_CONNECT) {
                bus->connects.emplace_back(data, data + len);
            } else if (h.iMsgFunc == NET_SEND_DATA) {
                // One whole request packet per send: tag and its own body length.
                Check(len >= TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + 23);
                Check(memcmp(data + 40, "MO_O", 4) == 0);
                Check(tbxbo::Get32(data + 40 + 15) + 23 ==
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
            Check(h.iMsgType == TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
            bus->lastAnswer = h.dwTransId;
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
    Harness() {
        Check(module_.TBX_F_PVM_InitDevProtocolModule(TBX_D_VENDOR_ID_GZQH, &Bus::Callback, &bus_) == 1);
    }
    ~Harness() { module_.TBX_F_PVM_UninitDevProtocolModule(); }

    uint32_t Order(int code, const std::vector<unsigned char>& bodyAfterId) {
        const uint32_t trans = 0x80000000u | ++counter_;
        bus_.sent.insert(trans);
        std::vector<unsigned char> m(28 + bodyAfterId.size());
        tbxbo::Put32(m.data(), static_cast<uint32_t>(code));
        tbxbo::Put32(m.data() + 8, trans);
        tbxbo::Put32(m.data() + 12, TBX_D_VENDOR_ID_GZQH);
        tbxbo::Put32(m.data() + 20, static_cast<uint32_t>(m.size() - 24));
        tbxbo::Put32(m.data() + 24, kCam);
        if (!bodyAfterId.empty()) {
            memcpy(m.data() + 28, bodyAfterId.data(), bodyAfterId.size());
        }
        module_.TBX_F_PVM_InputUpOrderData(m.data(), static_cast<int>(m.size()));
        return trans;
    }
    // The bus makes the connection the module asked for last; its logical id.
    uint32_t Connect() {
        Check(!bus_.connects.empty());
        std::vector<unsigned char> m = bus_.connects.back();
        TBX_F_PVM_NET_SetTcpConnectAnswer(m.data(), static_cast<int>(m.size()), 0, 0x4000u + ++busIds_,
                                          TBX_D_PVM_NET_CONN_STATE_FINISHED, TBX_D_PVM_NET_CONN_PATH_DIRECT,
                                          "127.0.0.1", 5800);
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
    void Timer() { module_.TBX_F_PVM_Timer(); }

    static constexpr uint32_t kCam = 0x00010001u;
    Bus bus_;

  private:
    TBX_C_PVM_DP_GZQH_Protocol module_{_TBX_S_SYS_CLOCK{&Clock, nullptr}};
    uint32_t counter_ = 0;
    uint32_t busIds_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    Input in{data, size};
    g_nowMs = 1000000;
    // The two scanners alone, on the whole input.
    int drop = -1;
    TBX_F_PVM_GZQH_FindPacketHead(data, static_cast<int>(size), &drop);
    Check(drop >= 0 && static_cast<size_t>(drop) <= size);
    const int nal = TBX_F_PVM_GZQH_FirstSliceNalType(data, static_cast<int>(size));
    Check(nal == 0 || nal == 1 || nal == 5);

    Harness h;
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = Harness::kCam;
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_GZQH, "", "127.0.0.1", 7000, "u",
                                              "p", 1, 0);
    std::vector<unsigned char> body(1616);
    TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
    h.Order(ORDER_CAMERA_CONNECT, std::vector<unsigned char>(body.begin() + 4, body.end()));
    const uint32_t conn = h.Connect();
    h.Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(8));
    unsigned char answer[25] = {'M', 'O', '_', 'O', 5};
    answer[15] = 2;
    h.Data(conn, answer, sizeof answer);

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
    return 0;
}
