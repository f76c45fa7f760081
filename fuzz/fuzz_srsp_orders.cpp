// The SRSP module's record, talk, quality, alarm and device-setting flows on untrusted device
// replies: a device is logged in (version from the first input byte), then the input is a
// stream of records: orders of those flows with bodies of the input; device packets of
// their replies (function, flags, result, the transaction id of the module's last request
// or of the input, body) on the command connection or on a connection the module opened;
// the connections the module asks for; raw bytes; timer passes with the clock moved on.
// Whatever the module sends up must be well formed, and every order is answered at most
// once.
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace modfuzz;

uint32_t g_lastTransId = 0; // of the module's last request to the device

// One whole SRSP packet per send: magic and its own length. Its transaction id is kept.
bool WholePacket(const unsigned char* p, size_t n) {
    if (n < 20 || tbxbo::Get32(p) != 0xFFFFEEEEu || tbxbo::Get32(p + 4) != n) {
        return false;
    }
    g_lastTransId = tbxbo::Get32(p + 12);
    return true;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_SRSP_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_SRSP_Protocol>(TBX_D_VENDOR_ID_SRSP, &WholePacket, 5800) {}
    void Packet(uint32_t logic, uint16_t func, uint8_t flags, uint8_t result, uint32_t trans,
                const std::vector<unsigned char>& body) {
        std::vector<unsigned char> p(20 + body.size(), 0);
        tbxbo::Put32(p.data(), 0xFFFFEEEEu);
        tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(p.size()));
        tbxbo::Put16(p.data() + 8, func);
        p[10] = flags;
        p[11] = result;
        tbxbo::Put32(p.data() + 12, trans);
        if (!body.empty()) {
            memcpy(p.data() + 20, body.data(), body.size());
        }
        Data(logic, p.data(), p.size());
    }
};

const int kOrders[] = {
    ORDER_GET_VIDEO_QUALITY_CAP,
    ORDER_GET_VIDEO_QUALITY_LEVEL,
    ORDER_QUERY_RECFILE,
    ORDER_NSP_QUERY_FILE,
    ORDER_NSP_QUERY_FILE_RANGE,
    ORDER_START_PLAY_RECFILE,
    ORDER_REC_DOWNLOAD_START,
    ORDER_PLAYBACK_BY_TIMESECT,
    ORDER_CTRL_PLAY_RECFILE,
    ORDER_STOP_PLAY_RECFILE,
    ORDER_REC_DOWNLOAD_STOP,
    ORDER_START_TALK,
    ORDER_STOP_TALK,
    ORDER_START_GET_ALARM,
    ORDER_STOP_GET_ALARM,
    ORDER_GET_CONFIG,
    ORDER_SET_CONFIG,
    ORDER_GET_DEF_CONFIG,
    ORDER_IEC_IMP_CONFIG,
    ORDER_IEC_EXP_CONFIG,
    ORDER_MODIFY_DEV_PWD,
    ORDER_COM_OPEN,
    ORDER_COM_CLOSE,
    ORDER_COM_SEND_DATA,
    ORDER_UNS_ADD_USER,
    ORDER_UNS_DEL_USER,
    ORDER_UNS_GET_USER_POP,
    ORDER_UNS_SET_USER_POP,
    ORDER_CUSTOM,
    ORDER_RMY_QUERY_ABILITY,
    ORDER_RMY_REBOOT,
    ORDER_RMY_STOP,
    ORDER_DUP_QUERY_DEV_VER_INFO,
    ORDER_DUP_REQU_UPGRADE,
    ORDER_DUP_QUERY_PROGRESS,
    ORDER_DUP_QUERY_TRANS_POS,
    ORDER_DUP_UPGRADE_DATA,
    ORDER_TIMER_SNAPSHOT,
    ORDER_MEDIA_DATA,
};

const uint16_t kReplies[] = {
    P2_GET_VIDEO_QUALITY_CAP,
    P2_GET_VIDEO_QUALITY_LEVEL,
    P2_SET_VIDEO_QUALITY_LEVEL,
    P3_QUERY_FILE,
    P3_NSP_QUERY_FILE,
    P3_NSP_QUERY_FILE_RANGE,
    P3_DOWNLOAD_OPEN,
    P3_DOWNLOAD_CLOSE,
    P3_DOWNLOAD_GET,
    P3_DOWNLOAD_SEEK,
    P3_DOWNLOAD_ONLY_IFRAME,
    P3_DOWNLOAD_OPEN_BY_TIME,
    P3_DOWNLOAD_SEEK_BY_TIME,
    P4_TALK_START,
    P5_GUARD,
    P5_UP_ALARM_INFO,
    P5_SEND_ALARM_INFO,
    P9_MODIFY_USER_PWD,
    P9_GET_CONFIG,
    P9_SET_CONFIG,
    P9_GET_DEF_CONFIG,
    P9_IEC_EXP_CONFIG,
    P9_COM_OPEN,
    P9_UNS_GET_USER_POP,
    PA_CUSTOM,
    PB_RMY_QUERY_ABILITY,
    PB_DUP_QUERY_DEV_VER_INFO,
    PB_DUP_QUERY_PROGRESS,
    PC_CHS_TIMER_SNAPSHOT,
    PE_VIDEO_FRAME,
    PE_AUDIO_FRAME,
    P0_HEARTBEAT,
    P5_UNGUARD,
    P5_EX_SEND_ALARM_INFO,
    PB_DUP_REQU_UPGRADE,
    PB_DUP_QUERY_TRANS_POS,
    PB_DUP_UPGRADE_DATA,
    P3_DOWNLOAD_RECOVER_ALLFRAME,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    g_lastTransId = 0;
    const uint8_t setup = in.U8();
    static const uint16_t kVersions[] = {0x0202, 0x0206, 0x0213, 0x0101};
    const uint16_t version = kVersions[setup & 3];

    Harness h;
    // Log a device in: connect order, command connection, consult and login answers.
    h.OrderConnect(h.CameraConnect(1));
    const uint32_t command = h.Connect();
    Check(command != 0);
    std::vector<unsigned char> consult(92);
    tbxbo::Put16(consult.data() + 26, version);
    memcpy(consult.data() + 28, "token", 5);
    h.Packet(command, P1_VER_CONSULT_GET_TOKEN, 1, 0, g_lastTransId, consult);
    h.Packet(command, P1_LOGIN, 1, 0, g_lastTransId, std::vector<unsigned char>(536));
    std::vector<uint32_t> conns{command};

    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 6) {
        case 0: { // an order, its body from the input (data past the layout with bit 7)
            const int code = kOrders[in.U8() % (sizeof kOrders / sizeof kOrders[0])];
            const int layout = TBX_F_PVM_OB_GetLayoutLen(code);
            size_t len = layout > 4 ? static_cast<size_t>(layout - 4) : 0;
            if ((op & 0x80) != 0) {
                len += in.U16() % 2048;
            }
            std::vector<unsigned char> body = in.Bytes(len);
            body.resize(len);
            h.Order(code, body);
            break;
        }
        case 1: { // a device packet on one of the connections
            const uint16_t func = kReplies[in.U8() % (sizeof kReplies / sizeof kReplies[0])];
            const uint32_t conn = conns[in.U8() % conns.size()];
            const uint8_t result = (op & 0x08) != 0 ? in.U8() : 0;
            const uint32_t trans = (op & 0x10) != 0 ? in.U16() : g_lastTransId;
            h.Packet(conn, func, 1, result, trans, in.Bytes(in.U16() % 8192));
            break;
        }
        case 2:
            if (const uint32_t conn = h.Connect()) {
                conns.push_back(conn);
            }
            break;
        case 3: {
            const std::vector<unsigned char> bytes = in.Bytes(in.U16() % 8192);
            h.Data(conns[in.U8() % conns.size()], bytes.data(), bytes.size());
            break;
        }
        case 4:
            h.Disconnect(conns[in.U8() % conns.size()]);
            break;
        default:
            g_nowMs += static_cast<int64_t>(op >> 3) * 1000;
            h.Timer();
            break;
        }
    }
    return 0;
}
