// Device byte streams into the GZQH module's receive path: a device connected and live
// view confirmed, then the input is a stream of records: bytes for the connection in pieces
// of any size, re-routes, timer passes with the clock moved on, and live-view orders. The
// head search and the audio and video offsets must stay inside the bytes received; whatever
// the module sends up must be well formed, and every order is answered at most once.
#include "TBX_PVM_DP_GZQH_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

// One whole request packet per send: tag and its own body length.
bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 23 && memcmp(p, "MO_O", 4) == 0 && tbxbo::Get32(p + 15) + 23 == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_GZQH_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_GZQH_Protocol>(TBX_D_VENDOR_ID_GZQH, &WholePacket, 7000) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    // The two scanners alone, on the whole input.
    int drop = -1;
    TBX_F_PVM_GZQH_FindPacketHead(data, static_cast<int>(size), &drop);
    Check(drop >= 0 && static_cast<size_t>(drop) <= size);
    const int nal = TBX_F_PVM_GZQH_FirstSliceNalType(data, static_cast<int>(size));
    Check(nal == 0 || nal == 1 || nal == 5);

    Harness h;
    const uint32_t conn = h.ConnectCamera(1);
    h.Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(8));
    unsigned char answer[25] = {'M', 'O', '_', 'O', 5};
    answer[15] = 2;
    h.Data(conn, answer, sizeof answer);

    RunOneConnection(h, in, conn);
    return 0;
}
