// Device byte streams into the SZQH module's receive path with every order of the module
// between them: a device announced (the first input byte picks its type, so both login forms
// and both talk codings run) and logged in, then the input is a stream of records: bytes for
// the connection in pieces of any size, re-routes, timer passes with the clock moved on, and
// orders (live view, PTZ, talk and its audio, record search, playback and its control, alarm
// reception, the password change). Search answers, configuration bodies, media records and
// "PACK" pieces must be read within what came; whatever the module sends must be whole
// packets, whatever it sends up well formed, and every order is answered at most once.
#include "TBX_PVM_DP_SZQH_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

// An "AAAA" packet whose length word covers it exactly, or the 8-byte keep-alive.
bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 8 && memcmp(p, "AAAA", 4) == 0 && static_cast<size_t>(tbxbo::Get32(p + 4)) + 8 == n &&
           (n == 8 || n >= 24);
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_SZQH_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_SZQH_Protocol>(TBX_D_VENDOR_ID_SZQH, &WholePacket, 7000) {}
};

std::vector<unsigned char> Packet(uint32_t code, const std::vector<unsigned char>& body) {
    std::vector<unsigned char> p(24 + body.size());
    memcpy(p.data(), "AAAA", 4);
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(body.size() + 16));
    tbxbo::Put32(p.data() + 8, code);
    tbxbo::Put32(p.data() + 16, 10);
    tbxbo::Put32(p.data() + 20, static_cast<uint32_t>(body.size()));
    if (!body.empty()) {
        memcpy(p.data() + 24, body.data(), body.size());
    }
    return p;
}

// The body after the camera id of each order the module carries out.
std::vector<unsigned char> OrderBody(int code, Input& in) {
    switch (code) {
    case ORDER_START_PLAY_RECFILE: {
        // Mostly a name as the search gives it, so that playback runs.
        std::vector<unsigned char> b(156, 0);
        const char* name = (in.U8() & 1) != 0 ? "100-700-ch2" : "5-9-ch40";
        memcpy(b.data(), name, strlen(name));
        return b;
    }
    case ORDER_MEDIA_DATA: {
        const std::vector<unsigned char> pcm = in.Bytes(in.U16() % 4096);
        std::vector<unsigned char> b(64 + pcm.size(), 0);
        tbxbo::Put32(b.data() + 60, static_cast<uint32_t>(pcm.size()));
        if (!pcm.empty()) {
            memcpy(b.data() + 64, pcm.data(), pcm.size());
        }
        return b;
    }
    default:
        return in.Bytes(in.U8() % 160);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    Harness h;
    const uint32_t conn = h.ConnectCamera(2);
    std::vector<unsigned char> head(64, 0);
    memcpy(head.data(), "head", 4);
    tbxbo::Put32(head.data() + 8, (in.U8() & 1) != 0 ? 104 : 103);
    tbxbo::Put32(head.data() + 12, 10);
    tbxbo::Put32(head.data() + 16, 3);
    h.Data(conn, head.data(), head.size());
    const std::vector<unsigned char> ok = Packet(0x10001u, std::vector<unsigned char>(8, 0));
    h.Data(conn, ok.data(), ok.size());

    static const int kCodes[] = {ORDER_OPEN_REALPLAY,     ORDER_CLOSE_REALPLAY,     ORDER_PTZ,
                                 ORDER_QUERY_RECFILE,     ORDER_START_PLAY_RECFILE, ORDER_STOP_PLAY_RECFILE,
                                 ORDER_CTRL_PLAY_RECFILE, ORDER_START_TALK,         ORDER_STOP_TALK,
                                 ORDER_MEDIA_DATA,        ORDER_START_GET_ALARM,    ORDER_STOP_GET_ALARM,
                                 ORDER_MODIFY_DEV_PWD,    ORDER_CAMERA_DISCONNECT};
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
            g_nowMs += static_cast<int64_t>(op >> 2) * 250;
            h.Timer();
            break;
        default: {
            const int code = kCodes[(op >> 2) % (sizeof kCodes / sizeof kCodes[0])];
            h.Order(code, OrderBody(code, in));
            break;
        }
        }
    }
    return 0;
}
