// The HZXM module's configuration, alarm, playback and download flows on untrusted device
// replies: a camera is logged in, then the input is a stream of records: configuration
// orders (get, set, password) with a function id and a record of the function's size or of
// any length; device replies on the command connection (configuration, system information,
// ability, time, titles, management, alarms) with a body of the input; playback and
// download orders on recording names; replies and data on the playback and download
// connections the module opens; alarm start and stop; timer passes with the clock moved
// on. Whatever the module sends up must be well formed, and every order is answered at most
// once.
#include "TBX_PVM_DP_HZXM_CfgRecord.h"
#include "TBX_PVM_DP_HZXM_ProDefine.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "module_fuzz.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace modfuzz;

// One whole packet per send: the 20-byte head and the body its length gives.
bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 20 && p[0] == 0xFF && tbxbo::Get32(p + 16) + 20 == n;
}

class Harness : public ModuleHarness<TBX_C_PVM_DP_HZXM_Protocol> {
  public:
    Harness() : ModuleHarness<TBX_C_PVM_DP_HZXM_Protocol>(TBX_D_VENDOR_ID_HZXM, &WholePacket, 34567) {}
    void Packet(uint32_t logic, uint16_t id, const std::vector<unsigned char>& body) {
        std::vector<unsigned char> p(20 + body.size(), 0);
        p[0] = 0xFF;
        p[1] = 1;
        tbxbo::Put32(p.data() + 4, 7); // the session of the login below
        tbxbo::Put16(p.data() + 14, id);
        tbxbo::Put32(p.data() + 16, static_cast<uint32_t>(body.size()));
        if (!body.empty()) {
            memcpy(p.data() + 20, body.data(), body.size());
        }
        Data(logic, p.data(), p.size());
    }
    void Packet(uint32_t logic, uint16_t id, const std::string& text) {
        Packet(logic, id, std::vector<unsigned char>(text.begin(), text.end()));
    }
    // An order whose body is written from its record.
    template <class Body> void OrderOf(int code, const Body& b) {
        std::vector<unsigned char> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&b)));
        TBX_F_PVM_OB_Write(&b, body.data(), static_cast<int>(body.size()));
        Order(code, std::vector<unsigned char>(body.begin() + 4, body.end()));
    }
};

struct Func {
    int id;
    int size; // the order's size for the function; 0: any
};
const Func kFuncs[] = {
    {TBX_D_PVM_CFG_FUNCID_NETWORK, TBX_D_PVM_DP_HZXM_CFG_NETWORK_SIZE},
    {TBX_D_PVM_CFG_FUNCID_NETWORK_WIFI, TBX_D_PVM_DP_HZXM_CFG_WIFI_SIZE},
    {TBX_D_PVM_CFG_FUNCID_WIFI_AP_LIST, 0},
    {TBX_D_PVM_CFG_FUNCID_DEV_CODEC, TBX_D_PVM_DP_HZXM_CFG_CODEC_SIZE},
    {TBX_D_PVM_CFG_FUNCID_DEV_ALARM_MOTION_DETECT, TBX_D_PVM_DP_HZXM_CFG_MOTION_SIZE},
    {TBX_D_PVM_CFG_FUNCID_DEV_ALARM_PROBE, TBX_D_PVM_DP_HZXM_CFG_PROBE_SIZE},
    {TBX_D_PVM_CFG_FUNCID_DEV_ALARM_EMAIL, TBX_D_PVM_DP_HZXM_CFG_EMAIL_SIZE},
    {TBX_D_PVM_CFG_FUNCID_ENCODE_CAPABILITY, TBX_D_PVM_DP_HZXM_CFG_ENCODE_CAP_SIZE},
    {TBX_D_PVM_CFG_FUNCID_DEV_TIME, TBX_D_PVM_DP_HZXM_CFG_TIME_SIZE},
    {TBX_D_PVM_CFG_FUNCID_DEV_INFO, TBX_D_PVM_DP_HZXM_CFG_DEV_INFO_ORDER_SIZE},
    {TBX_D_PVM_CFG_FUNCID_CH_NAME, TBX_D_PVM_DP_HZXM_CFG_CH_NAME_SIZE},
    {TBX_D_PVM_CFG_FUNCID_SYSTEM_INFO, TBX_D_PVM_DP_HZXM_CFG_SYSTEM_INFO_SIZE},
    {TBX_D_PVM_CFG_FUNCID_CAMERA_PARAM, TBX_D_PVM_DP_HZXM_CFG_CAMERA_PARAM_SIZE},
    {TBX_D_PVM_CFG_FUNCID_STORAGE_INFO, TBX_D_PVM_DP_HZXM_CFG_STORAGE_SIZE},
    {TBX_D_PVM_CFG_FUNCID_STORAGE_CLEAR, 40},
    {TBX_D_PVM_CFG_FUNCID_DEV_AVENC_VIDEOWIDGET, TBX_D_PVM_DP_HZXM_CFG_WIDGET_SIZE},
};

// Replies on the command connection.
const uint16_t kCommandIds[] = {
    TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP,
    TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP,
    TBX_D_PVM_DP_HZXM_C2_SYSINFO_RSP,
    TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_RSP,
    TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_RSP,
    TBX_D_PVM_DP_HZXM_C12_ABILITY_RSP,
    TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_RSP,
    TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_RSP,
    TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_RSP,
    TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP,
    TBX_D_PVM_DP_HZXM_C21_ALARM_REQ,
    TBX_D_PVM_DP_HZXM_C21_GUARD_RSP,
    TBX_D_PVM_DP_HZXM_C15_PLAY_RSP,
    TBX_D_PVM_DP_HZXM_C17_FILESEARCH_RSP,
    TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP,
    TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_RSP,
};

// Replies and data on a playback or download connection.
const uint16_t kStreamIds[] = {TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_RSP, TBX_D_PVM_DP_HZXM_C15_PLAY_DATA,
                               TBX_D_PVM_DP_HZXM_C15_DOWNLOAD_DATA, 1423, TBX_D_PVM_DP_HZXM_C15_PLAY_RSP};

// Recording names: whole files of ten seconds and of a day, a malformed one.
const char* const kNames[] = {
    "XMRF[65E6F0A0-65E6F0AA-00200000]/idea0/2024-03-05/001/10.00.00-10.00.10[R][@1][0].h264",
    "XMRF[65E6F0A0-65E84220-7FFFFFFF]/idea0/2024-03-05/001/10.00.00-10.00.10[R][@1][0].h264",
    "XMRF[1-2-3]x",
};

const char kLogin[] = "{ \"AliveInterval\" : 20, \"ChannelNum\" : 4, \"DeviceType \" : \"DVR\", "
                      "\"ExtraChannel\" : 0, \"Ret\" : 100, \"SessionID\" : \"0x00000007\" }";

_TBX_S_TD_DATE_TIME Time(uint8_t in_byHour, uint8_t in_byMinute) {
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = 2024;
    t.usMonth = 3;
    t.byDay = 5;
    t.byHour = in_byHour;
    t.byMinute = in_byMinute;
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Quiet();
    Input in{data, size};
    g_nowMs = 1000000;
    Harness h;
    const uint32_t command = h.ConnectCamera(0);
    h.Packet(command, TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP, std::string(kLogin));
    std::vector<uint32_t> streams; // the playback and download connections made so far

    for (int ops = 0; in.More() && ops < 400; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 8) {
        case 0: { // a configuration order
            static const int kCodes[] = {ORDER_GET_CONFIG, ORDER_SET_CONFIG, ORDER_MODIFY_DEV_PWD};
            const int code = kCodes[(op >> 3) % 3];
            const Func& f = kFuncs[in.U8() % (sizeof kFuncs / sizeof kFuncs[0])];
            const size_t size =
                (op & 0x80) != 0 || f.size == 0 ? 28 + in.U16() % 6000 : static_cast<size_t>(f.size);
            std::vector<unsigned char> body(size - 28, 0);
            // A body too short for the function id still goes, with what of the id fits: the
            // module must refuse it.
            unsigned char id[4];
            tbxbo::Put32(id, static_cast<uint32_t>(f.id));
            if (!body.empty()) {
                memcpy(body.data(), id, std::min(body.size(), sizeof id));
            }
            const std::vector<unsigned char> record = in.Bytes(in.U16() % 4096);
            if (body.size() > 8 && !record.empty()) {
                memcpy(body.data() + 8, record.data(), std::min(record.size(), body.size() - 8));
            }
            h.Order(code, body);
            break;
        }
        case 1: { // a reply on the command connection
            const uint16_t id = kCommandIds[in.U8() % (sizeof kCommandIds / sizeof kCommandIds[0])];
            h.Packet(command, id, in.Bytes(in.U16() % 8192));
            break;
        }
        case 2: { // a reply or data on a playback or download connection
            if (const uint32_t conn = h.Connect()) {
                streams.push_back(conn);
            }
            if (streams.empty()) {
                break;
            }
            const uint32_t conn = streams[in.U8() % streams.size()];
            h.Packet(conn, kStreamIds[(op >> 3) % 5], in.Bytes(in.U16() % 8192));
            break;
        }
        case 3: { // playback
            const int kind = (op >> 3) % 4;
            if (kind == 0) {
                _TBX_S_PVM_OB_START_PLAY_RECFILE b{};
                b.dwCameraConnId = Harness::kCam;
                strcpy(b.sFileName, kNames[in.U8() % 3]);
                b.dwTimeSectFlag = in.U8() & 1;
                b.tStartTime = Time(10, 0);
                b.tEndTime = Time(10, in.U8() % 60);
                h.OrderOf(ORDER_START_PLAY_RECFILE, b);
            } else if (kind == 1) {
                _TBX_S_PVM_OB_PLAYBACK_BY_TIMESECT b{};
                b.dwCameraConnId = Harness::kCam;
                b.tStartTime = Time(in.U8() % 24, 0);
                b.tEndTime = Time(in.U8() % 24, 30);
                h.OrderOf(ORDER_PLAYBACK_BY_TIMESECT, b);
            } else if (kind == 2) {
                _TBX_S_PVM_OB_CTRL_PLAY_RECFILE b{};
                b.dwCameraConnId = Harness::kCam;
                b.iCtrlCode = in.U8() % 8;
                b.dwValue = in.U16();
                h.OrderOf(ORDER_CTRL_PLAY_RECFILE, b);
            } else {
                h.Order(ORDER_STOP_PLAY_RECFILE, {});
            }
            break;
        }
        case 4: { // download
            if ((op & 0x08) == 0) {
                _TBX_S_PVM_OB_REC_DOWNLOAD_START b{};
                b.dwCameraConnId = Harness::kCam;
                strcpy(b.sFileName, kNames[in.U8() % 3]);
                b.dwTimeSectFlag = in.U8() & 1;
                b.tStartTime = Time(10, 0);
                b.tEndTime = Time(10, in.U8() % 60);
                h.OrderOf(ORDER_REC_DOWNLOAD_START, b);
            } else {
                // A job id of the input (the module's own ids are random).
                _TBX_S_PVM_OB_REC_DOWNLOAD_STOP b{};
                b.dwCameraConnId = Harness::kCam;
                b.dwDownloadId = in.U16();
                h.OrderOf(ORDER_REC_DOWNLOAD_STOP, b);
            }
            break;
        }
        case 5:
            h.Order((op & 0x08) != 0 ? ORDER_STOP_GET_ALARM : ORDER_START_GET_ALARM, {});
            break;
        case 6:
            g_nowMs += static_cast<int64_t>(op >> 3) * 1000;
            h.Timer();
            break;
        default: { // raw bytes on the command connection
            const std::vector<unsigned char> bytes = in.Bytes(in.U16() % 4096);
            h.Data(command, bytes.data(), bytes.size());
            break;
        }
        }
    }
    return 0;
}
