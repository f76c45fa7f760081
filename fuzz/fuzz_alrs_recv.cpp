// Device byte streams into the ALRS module's receive paths: a camera connected and logged in
// and live view opened on its media connection, then the input is a stream of records:
// bytes for the order or the media connection in pieces of any size, re-routes, timer
// passes with the clock moved on, and live-view and PTZ orders. The login answer, the play
// answer, the frame assembly and the frame-head search must stay inside the bytes received;
// whatever the module sends up must be well formed, and every order is answered at most once.
#include "TBX_PVM_DP_ALRS_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <vector>

namespace {

using namespace modfuzz;

// One whole command packet per send: its own body length.
bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 16 && static_cast<size_t>(tbxbo::Get32(p + 8)) + 16 == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_ALRS_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_ALRS_Protocol>(TBX_D_VENDOR_ID_ALRS, &WholePacket, 7100) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    // The search alone, on the whole input.
    int drop = -1;
    const int found = TBX_F_PVM_ALRS_FindMediaFrameHead(data, static_cast<int>(size), &drop);
    Check(drop >= 0 && static_cast<size_t>(drop) <= size && (found == 0 || found == 1));

    Harness h;
    const uint32_t order = h.ConnectCamera(1);
    // The input's first byte decides whether the login is accepted first.
    if (in.U8() % 2 == 0) {
        std::vector<unsigned char> answer(180);
        answer[4] = 31;
        answer[8] = 164;
        h.Data(order, answer.data(), answer.size());
    }
    h.Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(8));
    const uint32_t media = h.Connect();
    if (media != order) {
        unsigned char play[16] = {0, 0, 0, 0, 71};
        h.Data(media, play, sizeof play);
    }

    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 5) {
        case 0:
        case 1: {
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
            h.Data(op % 5 == 0 ? media : order, piece.data(), piece.size());
            break;
        }
        case 2:
            h.Redirect(op & 0x80 ? order : media);
            break;
        case 3:
            g_nowMs += static_cast<int64_t>(op >> 2) * 1000;
            h.Timer();
            break;
        default: {
            static const int kCodes[] = {ORDER_PTZ, ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY,
                                         ORDER_CAMERA_DISCONNECT};
            const int code = kCodes[(op >> 3) % 4];
            h.Order(code, in.Bytes(in.U8() % 24));
            break;
        }
        }
    }
    return 0;
}
