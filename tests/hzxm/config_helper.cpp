/*
 * Builds JSON text shaped like the device's configuration replies, plus the binary set and get
 * orders the HZXM tests push through the module harness, and reads text back with jsoncpp. Reply
 * wraps any of the value builders under a name with Ret and SessionID. Handler and Attr are shared
 * pieces inside those values. Their fixed numbers let a test tell members a rewrite wrote from
 * members it left alone: cover positions 100 and up, title position 7, record latch 30.
 */
#include "config_helper.h"

#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DevProtocol.h"
#include "module_harness.h"

#include <memory>

namespace hzxmcfg {

namespace {

// Seven days of six entries each, giving the [7][6] shape the tests index up to [6][5]. Only entry
// 0 of each day is enabled for the whole day, so a rewritten section table shows up as a change at
// [0][0]. The snap argument alters SnapEnable alone.
std::string Handler(bool snap) {
    std::string sections = "[ ";
    for (int d = 0; d < 7; ++d) {
        sections += d ? ", [ " : "[ ";
        for (int e = 0; e < 6; ++e) {
            sections +=
                std::string(e ? ", " : "") + (e == 0 ? "\"1 00:00:00-24:00:00\"" : "\"0 00:00:00-24:00:00\"");
        }
        sections += " ]";
    }
    sections += " ]";
    return std::string("{ \"AlarmOutEnable\" : false, \"AlarmOutLatch\" : 10, \"BeepEnable\" : false, ") +
           "\"MailEnable\" : false, \"RecordEnable\" : true, \"RecordLatch\" : 30, \"SnapEnable\" : " +
           (snap ? "true" : "false") + ", \"TimeSection\" : " + sections + " }";
}

// All four RelativePos entries get the same number, so a test can read any one of them to see
// whether the device's position survived.
std::string Attr(bool blend, int pos) {
    const std::string p = std::to_string(pos);
    return std::string("{ \"BackColor\" : \"0x80000000\", \"EncodeBlend\" : ") + (blend ? "true" : "false") +
           ", \"FrontColor\" : \"0xF0FFFFFF\", \"PreviewBlend\" : true, \"RelativePos\" : [ " + p + ", " + p +
           ", " + p + ", " + p + " ] }";
}

} // namespace

// The name is written twice, once as the "Name" value and once as the member key holding the
// value. Both strings go in unescaped, so a quote in either makes the text invalid JSON.
std::string Reply(const std::string& name, const std::string& value, int ret) {
    return "{ \"Name\" : \"" + name + "\", \"" + name + "\" : " + value +
           ", \"Ret\" : " + std::to_string(ret) + ", \"SessionID\" : \"0x00001234\" }";
}

// Thirty-two region words, all the same, so a rewritten word stands out against the rest.
std::string MotionValue(bool snap) {
    std::string region = "[ ";
    for (int i = 0; i < 32; ++i) {
        region += std::string(i ? ", " : "") + "\"0x003FFFFF\"";
    }
    region += " ]";
    return "{ \"Enable\" : true, \"EventHandler\" : " + Handler(snap) +
           ", \"Level\" : 3, \"Region\" : " + region + " }";
}

// SensorType "NC" and Enable false are the values a rewrite is expected to overturn.
std::string LocalAlarmValue() {
    return "{ \"Enable\" : false, \"EventHandler\" : " + Handler(false) + ", \"SensorType\" : \"NC\" }";
}

// The title is spliced in unescaped, like every string argument here.
std::string EmailValue(const std::string& title) {
    return "{ \"Enable\" : true, \"MailServer\" : { \"Anonymity\" : false, \"Name\" : \"smtp.example.net\", "
           "\"Password\" : \"mail-pw-9\", \"Port\" : 25, \"UserName\" : \"cam\" }, \"Recievers\" : [ "
           "\"ops@example.net\", \"\", \"\", \"\", \"\" ], \"Schedule\" : [ \"1 08:00:00-18:00:00\", "
           "\"0 00:00:00-24:00:00\" ], \"SendAddr\" : \"cam@example.net\", \"Title\" : \"" +
           title + "\", \"UseSSL\" : false }";
}

std::string EncodeValue(int channels, const std::string& mainCompression) {
    // Each channel gets an extra stream of CIF, H.264, quality 3 and a main stream of 720P, the
    // given compression, quality 4.
    const auto format = [](const std::string& res, const std::string& comp, int q) {
        return "{ \"AudioEnable\" : false, \"Video\" : { \"BitRate\" : 1024, \"BitRateControl\" : \"VBR\", "
               "\"Compression\" : \"" +
               comp + "\", \"FPS\" : 25, \"GOP\" : 2, \"Quality\" : " + std::to_string(q) +
               ", \"Resolution\" : \"" + res + "\" }, \"VideoEnable\" : true }";
    };
    std::string v = "[ ";
    for (int ch = 0; ch < channels; ++ch) {
        v += std::string(ch ? ", " : "") + "{ \"ExtraFormat\" : " + format("CIF", "H.264", 3) +
             ", \"MainFormat\" : " + format("720P", mainCompression, 4) + " }";
    }
    return v + " ]";
}

std::string WidgetValue(int channels) {
    std::string v = "[ ";
    for (int ch = 0; ch < channels; ++ch) {
        std::string covers = "[ ";
        // Eight unblended covers at positions 100 to 107. A cover the rewrite skips keeps 100 plus
        // its index, as the cover 1 check in the widget test relies on.
        for (int c = 0; c < 8; ++c) {
            covers += std::string(c ? ", " : "") + Attr(false, 100 + c);
        }
        covers += " ]";
        // The title name is "CAM0" followed by the channel number counted from 1, so channel 1 is
        // "CAM02", which the widget test checks is untouched.
        v += std::string(ch ? ", " : "") + "{ \"ChannelTitle\" : { \"Name\" : \"CAM0" +
             std::to_string(ch + 1) + "\", \"SerialNo\" : \"S" + std::to_string(ch) +
             "\" }, \"ChannelTitleAttribute\" : " + Attr(true, 7) + ", \"Covers\" : " + covers +
             ", \"CoversNum\" : 0, \"TimeTitleAttribute\" : " + Attr(true, 9) + " }";
    }
    return v + " ]";
}

std::string CameraParamValue() {
    return "{ \"AeSensitivity\" : 4, \"PictureFlip\" : \"0x00000000\", \"PictureMirror\" : \"0x00000001\" }";
}

std::string WifiValue(const std::string& ssid) {
    return "{ \"Auth\" : \"WPA2\", \"Channel\" : 6, \"Enable\" : true, \"EncrypType\" : \"AES\", \"GateWay\" "
           ": "
           "\"0x0102A8C0\", \"HostIP\" : \"0x0A02A8C0\", \"KeyType\" : 1, \"Keys\" : \"old-key-77\", "
           "\"NetType\" : "
           "\"Infra\", \"SSID\" : \"" +
           ssid + "\", \"Submask\" : \"0x00FFFFFF\" }";
}

std::string DhcpValue(bool eth2) {
    return std::string(
               "[ { \"Enable\" : true, \"Interface\" : \"eth0\" }, { \"Enable\" : false, \"Interface\" : "
               "\"eth1\" }, { \"Enable\" : ") +
           (eth2 ? "true" : "false") +
           ", \"Interface\" : \"eth2\" }, { \"Enable\" : false, \"Interface\" : \"bond0\" } ]";
}

std::string NetCommonValue() {
    return "{ \"DeviceID\" : \"\", \"GateWay\" : \"0x0101A8C0\", \"HostIP\" : \"0x0A01A8C0\", \"HostName\" : "
           "\"dvr\", "
           "\"HttpPort\" : 80, \"MAC\" : \"00:12:31:aa:bb:cc\", \"MaxBps\" : 0, \"MonMode\" : \"TCP\", "
           "\"SSLPort\" : "
           "8443, \"Submask\" : \"0x00FFFFFF\", \"TCPMaxConn\" : 10, \"TCPPort\" : 34567, \"TransferPlan\" : "
           "\"Quality\", \"UDPPort\" : 34568, \"UseHSDownLoad\" : false }";
}

// A parse failure returns a null value with the error text discarded. Tests therefore see
// isObject() false rather than an exception.
Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    if (!r->parse(text.data(), text.data() + text.size(), &v, &errors)) {
        return Json::Value();
    }
    return v;
}

std::vector<uint8_t> SetOrder(uint32_t cam, uint32_t trans, int funcId, const std::vector<uint8_t>& record) {
    // Body layout: camera word, function id, record byte count, then the record itself from offset
    // 12.
    Fix b(12 + record.size());
    b.u32(0, cam).s32(4, funcId).s32(8, static_cast<int32_t>(record.size())).bytes(12, record);
    return tbxharness::MakeOrder(ORDER_SET_CONFIG, TBX_D_VENDOR_ID_HZXM, trans, b.b);
}

std::vector<uint8_t> GetOrder(uint32_t cam, uint32_t trans, int funcId, size_t len, int32_t channel) {
    // len counts the whole order, so the body is len - 24 bytes, matching the length word OrderOf
    // writes at offset 20.
    Fix b(len - 24);
    b.u32(0, cam).s32(4, funcId);
    // The channel goes at body offset 12, which needs a body of at least 16 bytes, hence len of at
    // least 40.
    if (len >= 40) {
        b.s32(12, channel);
    }
    return tbxharness::MakeOrder(ORDER_GET_CONFIG, TBX_D_VENDOR_ID_HZXM, trans, b.b);
}

} // namespace hzxmcfg
