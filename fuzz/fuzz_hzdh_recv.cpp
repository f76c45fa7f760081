// Device byte streams into the HZDH module's receive path. The first input byte picks the
// vendor (2020: stream parser front end; 2190: "ZLAV" frames) and the connection fed; a device
// is logged in and live view is opened by a scripted exchange, then the input is a stream of
// records: bytes for the connection in pieces of any size, timer passes with the clock moved
// on, and talk and PTZ orders. Whatever the module sends up must be well formed, and every
// order is answered at most once.
#include "TBX_SYS_ByteOrder.h"
#include "hzdh_fuzz.h"

#include <vector>

using namespace modfuzz;
using hzdhfuzz::Harness;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    const uint8_t setup = in.U8();
    const int vendor = (setup & 1) ? TBX_D_VENDOR_ID_HZZL : TBX_D_VENDOR_ID_HZDH;
    const int target = (setup >> 1) % 3; // 0 media, 1 order, 2 talk connection

    Harness h(vendor);
    const uint32_t order = h.LogIn(vendor, (setup >> 3) & 1 ? 17 : 0);
    uint32_t conn = order;
    if (target == 0) {
        h.OrderWithId(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(12, 0));
        conn = h.Connect();
        h.Head(conn, 0xF1);
    } else if (target == 2) {
        h.OrderWithId(ORDER_START_TALK, std::vector<unsigned char>(24, 0));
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
            h.OrderWithId(code, b);
            break;
        }
        }
    }
    return 0;
}
