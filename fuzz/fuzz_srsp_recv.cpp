// Device byte streams into the SRSP module's receive path, per connection type. A device
// is logged in (the version and custom code from the first input byte) and, for a media
// connection, live view is opened; then the input is a stream of records: bytes for the
// connection in pieces of any size, re-routes, timer passes with the clock moved on, and
// orders that send requests whose answers the stream may carry. Whatever the module sends
// up must be well formed, and every order is answered at most once.
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

// One whole SRSP packet per send: magic and its own length.
bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 20 && tbxbo::Get32(p) == 0xFFFFEEEEu && tbxbo::Get32(p + 4) == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_SRSP_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_SRSP_Protocol>(TBX_D_VENDOR_ID_SRSP, &WholePacket, 5800) {}
    void Packet(uint32_t logic, uint16_t func, const std::vector<unsigned char>& body) {
        std::vector<unsigned char> p(20 + body.size());
        tbxbo::Put32(p.data(), 0xFFFFEEEEu);
        tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(p.size()));
        tbxbo::Put16(p.data() + 8, func);
        p[10] = 1;
        if (!body.empty()) {
            memcpy(p.data() + 20, body.data(), body.size());
        }
        Data(logic, p.data(), p.size());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    const uint8_t setup = in.U8();
    const bool media = setup & 1;
    static const uint16_t kVersions[] = {0x0202, 0x0206, 0x0213, 0x0101};
    const uint16_t version = kVersions[(setup >> 1) & 3];

    Harness h;
    // Log a device in: connect order, command connection, consult and login answers.
    _TBX_S_PVM_OB_CAMERA_CONNECT c = h.CameraConnect(1);
    if (setup & 8) {
        strcpy(c.sVendorClientFlag1, "vrql");
        strcpy(c.sVendorClientFlag3, "custom");
    }
    h.OrderConnect(c);
    const uint32_t order = h.Connect();
    Check(order != 0);
    std::vector<unsigned char> consult(92);
    tbxbo::Put16(consult.data() + 26, version);
    memcpy(consult.data() + 28, "token", 5);
    consult[88] = (setup >> 4) & 1;
    h.Packet(order, 0x0101, consult);
    std::vector<unsigned char> login(536 + ((setup & 8) && version == 0x0213 ? 8 : 0));
    h.Packet(order, (setup & 8) && version == 0x0213 ? 0x0105 : 0x0102, login);
    uint32_t target = order;
    if (media) {
        std::vector<unsigned char> open(8);
        h.Order(ORDER_OPEN_REALPLAY, open);
        target = h.Connect();
        Check(target != 0);
        h.Packet(target, version > 0x0202 ? 0x0221 : 0x0201, std::vector<unsigned char>(16, 0));
    }

    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 4) {
        case 0: { // the next bytes of the stream, as one piece
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
            h.Data(target, piece.data(), piece.size());
            break;
        }
        case 1:
            h.Redirect(target);
            break;
        case 2:
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            break;
        default: { // an order of live view, with what the input gives as its body
            static const int kCodes[] = {ORDER_PTZ,
                                         ORDER_SWITCH_CHANNEL,
                                         ORDER_CTRL_MEDIA_STREAM,
                                         ORDER_ONLY_I_FRAME,
                                         ORDER_GET_VIDEO_QUALITY_CAP,
                                         ORDER_GET_VIDEO_QUALITY_LEVEL,
                                         ORDER_SET_VIDEO_QUALITY_LEVEL,
                                         ORDER_FORCE_I_FRAME,
                                         ORDER_CLOSE_REALPLAY,
                                         ORDER_QUERY_CUR_CHSTREAMNO,
                                         ORDER_OPEN_REALPLAY};
            const int code = kCodes[(op >> 2) % (sizeof kCodes / sizeof kCodes[0])];
            const int layout = TBX_F_PVM_OB_GetLayoutLen(code);
            std::vector<unsigned char> b = in.Bytes(layout > 4 ? static_cast<size_t>(layout - 4) : 0);
            if (code == ORDER_GET_VIDEO_QUALITY_CAP || (op & 0x80)) {
                b.resize(layout > 4 ? static_cast<size_t>(layout - 4) : 0);
            }
            h.Order(code, b);
            break;
        }
        }
    }
    return 0;
}
