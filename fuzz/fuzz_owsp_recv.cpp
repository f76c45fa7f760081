// Device byte streams into the OWSP module's receive path: a camera connected and live view
// opened (the login sent), then the input is a stream of records: bytes for the connection
// in pieces of any size, re-routes, timer passes with the clock moved on, and live-view and
// PTZ orders. The packet cutter and the TLV walk must stay inside the bytes received;
// whatever the module sends up must be well formed, and every order is answered at most once.
#include "TBX_PVM_DP_OWSP_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <vector>

namespace {

using namespace modfuzz;

// One whole request packet per send: its big-endian length, the word 1, records that fill it.
bool WholePacket(const unsigned char* p, size_t n) {
    if (n < 8 || static_cast<size_t>(tbxbo::Get32BE(p)) + 4 != n || tbxbo::Get32(p + 4) != 1) {
        return false;
    }
    return TBX_F_PVM_OWSP_WalkTlvs(p, static_cast<int>(n), nullptr, nullptr) > 0;
}

int CountRecord(void* user, const _TBX_S_PVM_DP_OWSP_TLV& tlv) {
    Check(tlv.iLen >= 0 && tlv.pValue != nullptr);
    ++*static_cast<int*>(user);
    return 1;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_OWSP_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_OWSP_Protocol>(TBX_D_VENDOR_ID_OWSP, &WholePacket, 7200) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    // The walk alone, on the whole input as one packet.
    int records = 0;
    Check(TBX_F_PVM_OWSP_WalkTlvs(data, static_cast<int>(size), &CountRecord, &records) == records);
    Check(static_cast<size_t>(records) * 4 <= size);

    Harness h;
    const uint32_t conn = h.ConnectCamera(1);
    h.Order(ORDER_OPEN_REALPLAY, std::vector<unsigned char>(8));

    RunOneConnection(h, in, conn);
    return 0;
}
