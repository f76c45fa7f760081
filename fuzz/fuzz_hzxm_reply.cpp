// One HZXM reply per message id on untrusted bodies (the first byte picks the id), as the
// LAN device manager parses datagrams. A parsed reply's record has the length its head
// gives, every text field checked here ends within its field, and counts stay within their
// tables.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Aborts through Check unless a zero byte lies somewhere in the field's N bytes. N comes from the
// array type, so a text that fills its whole declared array without ending is caught.
template <size_t N> void Terminated(const char (&field)[N]) {
    Check(memchr(field, 0, N) != nullptr);
}

// The reply ids the first input byte picks from by remainder. With 26 ids, a byte of 27 picks
// index 1, id 1006. Ids with no case in the switch below are checked only for the head and the
// length.
const uint16_t kIds[] = {1001, 1006, 1007, 1021, 1041, 1043, 1047, 1049, 1361, 1401, 1411, 1414, 1421,
                         1425, 1431, 1435, 1441, 1445, 1451, 1453, 1461, 1489, 1501, 1503, 1504, 1999};

// rec is the record after the 20-byte head, and recLen is the length the output's head gives it.
// The session id is read through the config-get layout for every id routed here, 1361 included.
void CheckCfg(uint16_t id, const unsigned char* rec, size_t recLen) {
    const auto& c = *reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP*>(rec);
    Terminated(c.sSessionID);
    // The record is a fixed struct followed by iJsonDataLen bytes of text and one zero. With a
    // fixed size F and a textLen of 10, the record must be exactly F + 11 bytes long, with rec[F +
    // 10] equal to zero.
    const size_t fixed = id == 1361 ? sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP)
                                    : sizeof(_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP);
    const int32_t textLen =
        id == 1361 ? reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP*>(rec)->iJsonDataLen
                   : c.iJsonDataLen;
    Check(textLen >= 0 && fixed + static_cast<size_t>(textLen) + 1 == recLen && rec[fixed + textLen] == 0);
    // Every encode-info entry of the ability reply is checked, not only a counted few. The ability
    // reply carries no config body, so it returns before the switch.
    if (id == 1361) {
        for (const auto& e :
             reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP*>(rec)->stEncodeInfo) {
            Terminated(e.sCompressionMask);
            Terminated(e.sResolutionMask);
            Terminated(e.sStreamType);
        }
        return;
    }
    // The config body is read as the member that iType names. Only those fields are checked, and
    // types not listed pass with no check.
    const _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& b = c.uBody;
    switch (c.iType) {
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_SYSTEM_INFO:
        Terminated(b.stSystemInfo.sBuildTime);
        Terminated(b.stSystemInfo.sDeviceRunTime);
        Terminated(b.stSystemInfo.sHardWare);
        Terminated(b.stSystemInfo.sSerialNo);
        Terminated(b.stSystemInfo.sSoftWareVersion);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_WIFI_AP:
        // The loop walks every entry of the table, not only the iWifiApNum counted ones, so unused
        // entries must also hold a zero.
        Check(b.stWifiAp.iWifiApNum <= TBX_D_PVM_DP_HZXM_MAX_WIFI_AP);
        for (const auto& ap : b.stWifiAp.stWifiAp) {
            Terminated(ap.sSSID);
            Terminated(ap.sAuth);
        }
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_STORAGE_INFO:
        Check(b.stStorageInfo.iPartNum >= 0 &&
              b.stStorageInfo.iPartNum <= TBX_D_PVM_DP_HZXM_MAX_STORAGE_PART);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_COMMON:
        Terminated(b.stNetCommon.sGateWay);
        Terminated(b.stNetCommon.sHostIP);
        Terminated(b.stNetCommon.sMAC);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_DHCP:
        Check(b.stNetDhcp.iNum >= 0 && b.stNetDhcp.iNum <= TBX_D_PVM_DP_HZXM_MAX_NETDHCP);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_SIMPLIFY_ENCODE:
        // Unlike the other counts here, the encode channel count must be at least one.
        Check(b.stEncode.iChNum >= 1 && b.stEncode.iChNum <= TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL:
        Terminated(b.stNetEmail.sPassword);
        Terminated(b.stNetEmail.sRecievers);
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_MOTION_DETECT:
        for (const auto& r : b.stMotionDetect.sRegion) {
            Terminated(r);
        }
        break;
    case TBX_D_PVM_DP_HZXM_CFG_TYPE_VIDEO_WIDGET:
        Check(b.stVideoWidget.iChNum >= 0 && b.stVideoWidget.iChNum <= TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int quiet = TBX_F_LOG_SR_SetIfShowLog(0);
    (void)quiet;
    // Inputs over 1 MiB are skipped, so the body length fits the head's 32-bit word and the packet
    // size fits the int the parser takes.
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    const uint16_t id = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
    // The body is the input minus its selector byte.
    const uint32_t body = static_cast<uint32_t>(size - 1);
    // A 20-byte HZXM head: flag 0xFF at byte 0, the id little-endian at bytes 14-15, and the body
    // length little-endian at bytes 16-19. These are the offsets the checks below read back.
    std::vector<unsigned char> packet = {0xFF,
                                         1,
                                         0,
                                         0,
                                         0x1B,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0,
                                         static_cast<unsigned char>(id),
                                         static_cast<unsigned char>(id >> 8),
                                         static_cast<unsigned char>(body),
                                         static_cast<unsigned char>(body >> 8),
                                         static_cast<unsigned char>(body >> 16),
                                         static_cast<unsigned char>(body >> 24)};
    // The body is the input after the selector byte, so the head's length word always matches what
    // follows.
    packet.insert(packet.end(), data + 1, data + size);
    unsigned char* out = nullptr;
    int cap = 0;
    int len = 0;
    if (TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &out, &cap,
                                                 &len) == 1) {
        // Id 1445 must parse to an empty output, with no head and no record.
        if (id == 1445) {
            Check(len == 0);
        } else {
            // A parsed reply keeps the first 16 bytes of the input's head unchanged, while the
            // length word at bytes 16-19 gives the record the parser built.
            Check(len >= 20 && memcmp(out, packet.data(), 16) == 0);
            // Little-endian, as in the head. Bytes 10 00 00 00 give 16, so len must then be 36.
            const uint32_t recLen = static_cast<uint32_t>(out[16] | (out[17] << 8) | (out[18] << 16)) |
                                    (static_cast<uint32_t>(out[19]) << 24);
            Check(recLen + 20 == static_cast<uint32_t>(len));
            const unsigned char* rec = out + 20;
            switch (id) {
            case 1001: {
                const auto& r = *reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP*>(rec);
                Terminated(r.sDeviceType);
                Terminated(r.sSessionID);
                break;
            }
            case 1006: {
                const auto& r = *reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ*>(rec);
                Terminated(r.sName);
                Terminated(r.sSessionID);
                break;
            }
            case 1021:
            case 1043:
            case 1361:
                CheckCfg(id, rec, recLen);
                break;
            case 1049: {
                const auto& r =
                    *reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP*>(rec);
                Check(r.iTitleNum >= 0 && r.iTitleNum <= TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE);
                for (const auto& t : r.sTitle) {
                    Terminated(t);
                }
                break;
            }
            case 1441: {
                const auto& r = *reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP*>(rec);
                Terminated(r.sSessionID);
                // The file-search record is 72 bytes plus 180 per file, so 2 files give 432. The
                // count is widened to 64 bits so that a huge iFileNum cannot wrap the product into
                // a false match. Only the counted entries are then checked.
                Check(r.iFileNum >= 0 && 72 + 180 * static_cast<uint64_t>(r.iFileNum) == recLen);
                for (int i = 0; i < r.iFileNum; ++i) {
                    Terminated(r.stFileInfo[i].sFileName);
                    Terminated(r.stFileInfo[i].sBeginTime);
                    Terminated(r.stFileInfo[i].sEndTime);
                }
                break;
            }
            case 1504: {
                const auto& r = *reinterpret_cast<const _TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ*>(rec);
                Terminated(r.sEvent);
                Terminated(r.sStartTime);
                Terminated(r.sStatus);
                break;
            }
            default:
                break;
            }
        }
    }
    // Freed whether or not parsing succeeded. Freeing a null pointer does nothing, so a call that
    // left out null is covered too.
    free(out);
    return 0;
}
