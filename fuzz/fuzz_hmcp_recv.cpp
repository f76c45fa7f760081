// Device byte streams into the HMCP module's receive path: a camera connected, its login
// answered or not, then the input is a stream of records: bytes of the camera's connection
// in pieces of any size, the bus closing it, timer passes with the clock moved on, and live
// view, PTZ and disconnect orders. The head check, the packet cutting, the login, open and
// close answers and the media path must stay inside the bytes received; whatever the module
// sends up must be well formed, and every order is answered at most once.
#include "TBX_PVM_DP_HMCP_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <vector>

namespace {

using namespace modfuzz;

// One whole common-head packet per send, as long as its total says.
bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 40 && tbxbo::Get32(p) == 0xFFFFFFFFu && tbxbo::Get32(p + 4) == n &&
           static_cast<size_t>(tbxbo::Get32(p + 36)) + 40 == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_HMCP_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_HMCP_Protocol>(TBX_D_VENDOR_ID_HMCP, &WholePacket, 8000) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    Harness h;
    const uint32_t conn = h.ConnectCamera(1, "d");
    // The input's first byte decides whether the login is accepted and live view opened first.
    if (in.U8() % 2 == 0) {
        std::vector<unsigned char> login(112);
        tbxbo::Put32(login.data(), 0xFFFFFFFFu);
        tbxbo::Put32(login.data() + 4, 112);
        tbxbo::Put32(login.data() + 20, TBX_D_PVM_DP_HMCP_FUNC_LOGIN);
        h.Data(conn, login.data(), login.size());
        h.Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(8));
        std::vector<unsigned char> open(40);
        tbxbo::Put32(open.data(), 0xFFFFFFFFu);
        tbxbo::Put32(open.data() + 4, 40);
        tbxbo::Put32(open.data() + 20, TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY);
        h.Data(conn, open.data(), open.size());
    }
    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 5) {
        case 0:
        case 1: {
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
            h.Data(conn, piece.data(), piece.size());
            break;
        }
        case 2:
            h.Disconnect(conn);
            break;
        case 3:
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            break;
        default: {
            static const int kCodes[] = {ORDER_PTZ, ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY,
                                         ORDER_CAMERA_DISCONNECT};
            h.Order(kCodes[(op >> 3) % 4], in.Bytes(in.U8() % 24));
            break;
        }
        }
    }
    return 0;
}
