// Device byte streams into the BJHB module's receive path with its orders between them: the
// challenge connection answered (the first input byte picks the challenge), the login
// accepted, then a stream of records: bytes for the order, challenge or media connection
// in pieces of any size, media connections standing, timer passes with the clock moved on, and orders (live
// view, PTZ, talk with its audio and stop, alarms). Keep-alive flag blocks, challenge and stream information
// replies must be read within what came; whatever the module sends must be whole "SDVR" packets or whole
// talk media packets, whatever it sends up well formed, and every order is answered at most once.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_BJHB_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

// An "SDVR" packet whose body length word covers it exactly, or a talk media packet (28-byte head,
// its data length in bits 9-27 of the word at 4) that does.
bool WholePacket(const unsigned char* p, size_t n) {
    if (n >= 28 && tbxbo::Get32(p) == 0xFF620068u) {
        const uint32_t w = tbxbo::Get32(p + 4);
        return (w & 0x1FFu) == 28 && ((w >> 9) & 0x7FFFFu) + 28 == n;
    }
    return n >= 16 && memcmp(p, "SDVR", 4) == 0 && static_cast<size_t>(tbxbo::Get16(p + 10)) + 16 == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_BJHB_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_BJHB_Protocol>(TBX_D_VENDOR_ID_BJHB, &WholePacket, 7000) {}
};

std::vector<unsigned char> Packet(uint16_t cmd, uint16_t status, size_t len) {
    std::vector<unsigned char> p(len, 0);
    memcpy(p.data(), "SDVR", 4);
    tbxbo::Put32(p.data() + 4, 0x1234u);
    tbxbo::Put16(p.data() + 8, cmd);
    tbxbo::Put16(p.data() + 10, static_cast<uint16_t>(len - 16));
    tbxbo::Put16(p.data() + 12, status);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    Harness h;
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = Harness::kCam;
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, TBX_D_VENDOR_ID_BJHB, "", "127.0.0.1", 7000, "u",
                                              "p", 2, 0);
    std::vector<unsigned char> body(1616);
    TBX_F_PVM_OB_Write(&c, body.data(), static_cast<int>(body.size()));
    h.Order(ORDER_CAMERA_CONNECT, std::vector<unsigned char>(body.begin() + 4, body.end()));
    const uint32_t challengeConn = h.Connect();
    Check(challengeConn != 0);
    std::vector<unsigned char> challenge = Packet(64, 1, 20);
    challenge[16] = in.U8();
    h.Data(challengeConn, challenge.data(), challenge.size());
    g_nowMs += 1000;
    h.Timer();
    const uint32_t orderConn = h.Connect();
    Check(orderConn != 0 && orderConn != challengeConn);
    const std::vector<unsigned char> ok = Packet(0, 1, 16);
    h.Data(orderConn, ok.data(), ok.size());

    static const int kCodes[] = {ORDER_OPEN_REALPLAY,     ORDER_CLOSE_REALPLAY,  ORDER_PTZ,
                                 ORDER_START_TALK,        ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM,
                                 ORDER_CAMERA_DISCONNECT, ORDER_STOP_TALK,       ORDER_MEDIA_DATA};
    uint32_t mediaConn = 0;
    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 5) {
        case 0:
        case 1: {
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 8192);
            const uint32_t to = op % 5 == 0                          ? orderConn
                                : (op & 0x80) != 0 && mediaConn != 0 ? mediaConn
                                                                     : challengeConn;
            h.Data(to, piece.data(), piece.size());
            break;
        }
        case 4:
            // The last connection asked for (a media connection after a live view order) stands.
            mediaConn = h.Connect();
            break;
        case 2:
            g_nowMs += static_cast<int64_t>(op >> 3) * 250;
            h.Timer();
            break;
        default: {
            const int code = kCodes[(op >> 3) % (sizeof kCodes / sizeof kCodes[0])];
            // Talk audio: the frame head, then samples.
            h.Order(code, in.Bytes(in.U8() % 32 + (code == ORDER_MEDIA_DATA ? 64 : 0)));
            break;
        }
        }
    }
    return 0;
}
