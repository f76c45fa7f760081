// Device byte streams into the GZJK module's receive path with its orders between them: a device
// logged in (the first input byte picks the video format), then a stream of records: raw bytes or
// packets of any opcode and body (video pieces with any frame length and kind) on the device's
// connection or its password connection, timer passes with the clock moved on, the password
// connection standing, the bytes re-routed or the connection lost, and orders (live view, PTZ,
// audio, talk, records, Wi-Fi, password). Answers, lists and record parts must be read within what
// came; whatever the module sends must be a request text or a whole packet, whatever it sends up
// well formed, and every order is answered at most once.
#include "TBX_PVM_DP_GZJK_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

// A request text, or a packet whose body length word covers it exactly.
bool WholePacket(const unsigned char* p, size_t n) {
    if (n >= 4 && memcmp(p, "GET ", 4) == 0) {
        return true;
    }
    return n >= 36 && (memcmp(p, "JK_O", 4) == 0 || memcmp(p, "JK_V", 4) == 0) &&
           static_cast<size_t>(tbxbo::Get32(p + 12)) + 36 == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_GZJK_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_GZJK_Protocol>(TBX_D_VENDOR_ID_GZJK, &WholePacket, 7000) {}
};

std::vector<unsigned char> Packet(const char* magic, uint32_t op, const std::vector<unsigned char>& body,
                                  uint32_t total = 0, uint32_t kind = 0) {
    std::vector<unsigned char> p(36, 0);
    memcpy(p.data(), magic, 4);
    tbxbo::Put32(p.data() + 8, op);
    tbxbo::Put32(p.data() + 12, static_cast<uint32_t>(body.size()));
    tbxbo::Put32(p.data() + 16, total);
    tbxbo::Put32(p.data() + 20, kind);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    Harness h;
    const uint32_t orderConn = h.ConnectCamera(0);
    g_nowMs += 1000;
    h.Timer();
    static const char* const kFormats[] = {"H264", "MJPG", "MPG4"};
    std::vector<unsigned char> login(28, 0);
    memcpy(login.data() + 16, kFormats[in.U8() % 3], 4);
    const std::vector<unsigned char> loginAnswer = Packet("JK_O", 1, login);
    h.Data(orderConn, loginAnswer.data(), loginAnswer.size());
    const std::vector<unsigned char> verifyAnswer = Packet("JK_O", 3, std::vector<unsigned char>(4, 0));
    h.Data(orderConn, verifyAnswer.data(), verifyAnswer.size());

    static const int kCodes[] = {ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY,    ORDER_PTZ,
                                 ORDER_START_TALK,    ORDER_STOP_TALK,         ORDER_MEDIA_DATA,
                                 ORDER_QUERY_RECFILE, ORDER_CTRL_MEDIA_STREAM, ORDER_GET_CONFIG,
                                 ORDER_SET_CONFIG,    ORDER_MODIFY_DEV_PWD,    ORDER_CAMERA_DISCONNECT,
                                 ORDER_CAMERA_CONNECT};
    static const uint32_t kOpcodes[] = {1, 3, 5, 9, 12, 23, 28, 34, 37, 51, 255, 200};
    uint32_t pwdConn = 0;
    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        const uint32_t to = (op & 0x40) != 0 && pwdConn != 0 ? pwdConn : orderConn;
        switch (op % 6) {
        case 0: {
            const std::vector<unsigned char> piece = in.Bytes(in.U16() % 4096);
            h.Data(to, piece.data(), piece.size());
            break;
        }
        case 1: {
            const bool media = (op & 0x80) != 0;
            const uint8_t pick = in.U8();
            const uint32_t opcode =
                media ? 1u + pick % 3 : kOpcodes[pick % (sizeof kOpcodes / sizeof kOpcodes[0])];
            const uint32_t total = in.U16();
            const uint32_t kind = in.U8() & 1;
            const std::vector<unsigned char> pkt =
                Packet(media ? "JK_V" : "JK_O", opcode, in.Bytes(in.U16() % 2048), total, kind);
            h.Data(to, pkt.data(), pkt.size());
            break;
        }
        case 2:
            g_nowMs += static_cast<int64_t>(op >> 3) * 250;
            h.Timer();
            break;
        case 3: {
            const int code = kCodes[(op >> 3) % (sizeof kCodes / sizeof kCodes[0])];
            if (code == ORDER_CAMERA_CONNECT) {
                h.OrderConnect(h.CameraConnect(0));
            } else {
                h.Order(code, in.Bytes(in.U16() % 400));
            }
            break;
        }
        case 4:
            // The connection asked for last (the password connection after its order) stands.
            pwdConn = h.Connect();
            break;
        default:
            if ((op & 0x80) != 0) {
                h.Disconnect(to);
            } else {
                h.Redirect(to);
            }
            break;
        }
    }
    return 0;
}
