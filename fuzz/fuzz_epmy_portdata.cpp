// The EPMY module's outside inputs: the connection string of a camera connect (the rest of
// the input's first record), then a stream of records: ORDER_RAW_DATA orders whose stated
// length and bytes come from the input, device bytes on the probe connection, the bus closing
// it, public-address requests, timer passes with the clock moved on, and further connects.
// Whatever the module sends up must be well formed; every order is answered at most once.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_EPMY_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

bool AnyBytes(const unsigned char*, size_t n) {
    return n > 0;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_EPMY_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_EPMY_Protocol>(TBX_D_VENDOR_ID_EPMY, &AnyBytes, 9000) {
        // The public address goes back in the request as it came.
        KeepsTypeOf(ORDER_Dev_PublicIpAddr);
    }
};

std::vector<unsigned char> ConnectBody(const std::vector<unsigned char>& text) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = Harness::kCam;
    // An empty piece of the input is an empty connection string (its data() may be null).
    if (!text.empty()) {
        memcpy(c.sConnParam, text.data(),
               text.size() < sizeof c.sConnParam ? text.size() : sizeof c.sConnParam - 1);
    }
    std::vector<unsigned char> body(1616);
    TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
    return std::vector<unsigned char>(body.begin() + 4, body.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    Harness h;
    // The first record: a connection string of its own, or a good one.
    std::vector<unsigned char> text = in.Bytes(in.U16() % 600);
    if (text.empty()) {
        char good[512];
        TBX_F_MPI_MON_VCP_EPMY_SetConnParam(good, "EP-1", 1, "127.0.0.1", 9000, 5, 0);
        text.assign(good, good + strlen(good));
    }
    h.Order(ORDER_CAMERA_CONNECT, ConnectBody(text));
    const uint32_t probe = h.Connect();
    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 6) {
        case 0: {
            std::vector<unsigned char> raw(4);
            tbxbo::Put32(raw.data(), in.U16() | (static_cast<uint32_t>(in.U16()) << 16));
            const std::vector<unsigned char> bytes = in.Bytes(in.U16() % 4096);
            raw.insert(raw.end(), bytes.begin(), bytes.end());
            h.Order(ORDER_RAW_DATA, raw);
            break;
        }
        case 1: {
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 4096);
            h.Data(probe, piece.data(), piece.size());
            break;
        }
        case 2:
            h.Disconnect(probe);
            break;
        case 3:
            h.Order(ORDER_Dev_PublicIpAddr, in.Bytes(in.U8()));
            break;
        case 4:
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            break;
        default:
            h.Order(ORDER_CAMERA_CONNECT, ConnectBody(in.Bytes(in.U16() % 600)));
            h.Connect();
            break;
        }
    }
    return 0;
}
