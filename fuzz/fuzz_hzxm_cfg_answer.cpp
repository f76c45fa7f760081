// The HZXM configuration answers and rewrites on untrusted device replies and client records.
// Input: [function selector][16-bit record length][record bytes][the device's JSON text]. The
// text is parsed as the reply that serves the function id (1043, 1021, 1361, 1049 or 1453)
// and turned into the get's answer, which must have the size of its record; with the record
// as a set order's record, the device's text is rewritten, and what comes out must be
// terminated and parse as JSON with jsoncpp, and with the SDK's reader where the rewrite
// was made with it.
#include "TBX_JSON_Reader.h"
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_CfgRecord.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_PVM_OrderMsg.h"
#include "fuzz_check.h"

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The encoder's function id: its rewrite goes through jsoncpp.
constexpr int kEncoderId = 5;

struct Func {
    int id;
    uint16_t reply;
    int answerSize; // -1: by count; 0: filled in place
};
const Func kFuncs[] = {{2, 1043, 152},  {3, 1043, 312},  {4, 1021, -1},   {5, 1043, 0},     {6, 1043, 1760},
                       {7, 1043, 600},  {10, 1043, 844}, {11, 1361, 456}, {20, 1453, 48},   {22, 1049, 0},
                       {24, 1021, 248}, {40, 1043, 48},  {60, 1021, 232}, {71, 1043, 73000}};

// The parser's output record of a reply, or empty.
std::vector<unsigned char> Parse(uint16_t id, const std::string& text) {
    std::vector<unsigned char> packet(20, 0);
    packet[0] = 0xFF;
    packet[1] = 1;
    packet[14] = static_cast<unsigned char>(id);
    packet[15] = static_cast<unsigned char>(id >> 8);
    const uint32_t len = static_cast<uint32_t>(text.size());
    for (int b = 0; b < 4; ++b) {
        packet[static_cast<size_t>(16 + b)] = static_cast<unsigned char>(len >> (8 * b));
    }
    packet.insert(packet.end(), text.begin(), text.end());
    unsigned char* out = nullptr;
    int cap = 0;
    int outLen = 0;
    std::vector<unsigned char> rec;
    if (TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &out, &cap,
                                                 &outLen) == 1 &&
        outLen >= 20) {
        rec.assign(out + 20, out + outLen);
    }
    TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf(out);
    return rec;
}

template <class T> std::unique_ptr<T> As(const std::vector<unsigned char>& rec) {
    if (rec.size() < sizeof(T)) {
        return nullptr;
    }
    std::unique_ptr<T> r(new T);
    memcpy(r.get(), rec.data(), sizeof(T));
    return r;
}

void Answer(const Func& f, std::vector<unsigned char> order, const std::vector<unsigned char>& rec) {
    std::vector<unsigned char> a;
    int built = -2;
    const auto cfg = As<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>(rec);
    const auto sys = As<_TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP>(rec);
    const auto& o = order;
    const int n = static_cast<int>(o.size());
    switch (f.id) {
    case 2:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerNetCommon(o.data(), n, &cfg->uBody.stNetCommon,
                                                          &cfg->uBody.stNetDhcp, &a);
        break;
    case 3:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerWifi(o.data(), n, &cfg->uBody.stNetWifi, nullptr, &a);
        break;
    case 4:
        if (sys) {
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerWifiAp(o.data(), n, &sys->uBody.stWifiAp, &a);
            const int count = sys->uBody.stWifiAp.iWifiApNum < 0 ? 0 : sys->uBody.stWifiAp.iWifiApNum;
            Check(built == 0 || a.size() == 40u + 104u * static_cast<unsigned>(count > 32 ? 32 : count));
        }
        break;
    case 5:
        if (cfg) {
            const int r = TBX_F_PVM_DP_HZXM_CFG_FillCodec(order.data(), n, &cfg->uBody.stEncode);
            Check(r == -1 || r == 0 || (r >= 130 && r <= 133));
            Check(order.size() == static_cast<size_t>(n));
        }
        break;
    case 6:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerMotion(o.data(), n, &cfg->uBody.stMotionDetect, &a);
        break;
    case 7:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerProbe(o.data(), n, &cfg->uBody.stLocalAlarm, &a);
        break;
    case 10:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerEmail(o.data(), n, &cfg->uBody.stNetEmail, &a);
        break;
    case 11:
        if (auto ab = As<_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP>(rec)) {
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerEncodeCapability(o.data(), n, ab.get(), &a);
        }
        break;
    case 20:
        if (auto t = As<_TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP>(rec)) {
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerTime(o.data(), n, &t->tDevTime, &a);
        }
        break;
    case 22:
        if (auto t = As<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP>(rec)) {
            const std::vector<unsigned char> before = order;
            if (TBX_F_PVM_DP_HZXM_CFG_FillChannelTitles(order.data(), n, t.get()) == 1) {
                // The device's titles, each cut to 63 characters and zero-filled; the order's
                // own titles past the device's count stay as they were.
                const int count = t->iTitleNum < 0 ? 0 : (t->iTitleNum > 64 ? 64 : t->iTitleNum);
                for (int i = 0; i < 64; ++i) {
                    const size_t at = 40 + 64 * static_cast<size_t>(i);
                    if (i < count) {
                        unsigned char want[64] = {};
                        memcpy(want, t->sTitle[i], strnlen(t->sTitle[i], 63));
                        Check(memcmp(order.data() + at, want, 64) == 0);
                    } else {
                        Check(memcmp(order.data() + at, before.data() + at, 64) == 0);
                    }
                }
            }
        }
        break;
    case 24:
        if (sys)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerSystemInfo(o.data(), n, &sys->uBody.stSystemInfo, &a);
        break;
    case 40:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerCameraParam(o.data(), n, &cfg->uBody.stCameraParam, &a);
        break;
    case 60:
        if (sys)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerStorage(o.data(), n, &sys->uBody.stStorageInfo, &a);
        break;
    default:
        if (cfg)
            built = TBX_F_PVM_DP_HZXM_CFG_AnswerVideoWidget(o.data(), n, &cfg->uBody.stVideoWidget, &a);
        break;
    }
    if (built == 1 && f.answerSize > 0) {
        Check(a.size() == static_cast<size_t>(f.answerSize));
    }
    if (built == 1) {
        Check(memcmp(a.data(), o.data(), 4) == 0 && a[4] == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    if (size < 3) {
        return 0;
    }
    const Func& f = kFuncs[data[0] % (sizeof kFuncs / sizeof kFuncs[0])];
    size_t recLen = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    if (recLen > size - 3) {
        recLen = size - 3;
    }
    // The set order: 36 bytes of head, then the record exactly as long as given.
    std::vector<unsigned char> order(36, 0);
    order[0] = ORDER_SET_CONFIG & 0xFF;
    order[1] = ORDER_SET_CONFIG >> 8;
    order[28] = static_cast<unsigned char>(f.id);
    order.insert(order.end(), data + 3, data + 3 + recLen);
    const std::string text(reinterpret_cast<const char*>(data + 3 + recLen), size - 3 - recLen);

    // The get: its answer from the parsed reply (the order's own record in front).
    const std::vector<unsigned char> rec = Parse(f.reply, text);
    if (!rec.empty()) {
        Answer(f, order, rec);
    }
    // The set: the device's text rewritten with the record.
    unsigned char* out = nullptr;
    int cap = 0;
    int len = 0;
    const std::string terminated = text.substr(0, text.find('\0'));
    if (TBX_F_PVM_DP_HZXM_CFG_Rewrite(f.id, order.data() + 36, static_cast<int>(recLen), terminated.c_str(),
                                      &out, &cap, &len) == 1) {
        Check(out != nullptr && len > 0 && out[len - 1] == 0 &&
              strlen(reinterpret_cast<char*>(out)) == size_t(len - 1));
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        Json::Value v;
        std::string errors;
        Check(r->parse(reinterpret_cast<char*>(out), reinterpret_cast<char*>(out) + len - 1, &v, &errors));
        if (f.id == kEncoderId) {
            // jsoncpp's own rewrite (it may write numbers with exponents, which the SDK's reader
            // does not take): the channel's element under its own name, the array and "Ret" gone.
            const unsigned char* ch = order.data() + 36;
            const std::string name =
                "Simplify.Encode.[" +
                std::to_string(static_cast<int32_t>(ch[0] | ch[1] << 8 | ch[2] << 16 |
                                                    static_cast<uint32_t>(ch[3]) << 24)) +
                "]";
            Check(v.isObject() && v["Name"].asString() == name && v[name].isObject() &&
                  !v.isMember("Simplify.Encode") && !v.isMember("Ret"));
        } else {
            // The rewrites over the SDK's document read back with the same reader.
            _TBX_S_JSON_DOCUMENT_DATA* doc = TBX_F_JSON_READER_CreateJsonReader(reinterpret_cast<char*>(out));
            Check(doc != nullptr);
            TBX_F_JSON_READER_DestroyJsonReader(doc);
        }
    }
    free(out);
    return 0;
}
