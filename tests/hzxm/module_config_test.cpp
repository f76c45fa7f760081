// The HZXM module's configuration queue and device orders on a FakeBus: one order served at a
// time per device, each answered once (by its reply, a failure, its time limit or the device
// going), the requests that serve each function id, the sets that rewrite the device's own
// text and send it whole and escaped, the Wi-Fi set flow, the password sent when its order is
// served, the serial port, arming and the device's alarm reports; and no received secret in a
// log line.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HZXM_CfgRecord.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_TOOLS_Md5.h"
#include "config_helper.h"
#include "module_helper.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace hzxmmod;
using namespace hzxmcfg;
using tbxharness::ReplyKeepsRequest;

// The device's answer to a set, fed in with id 1041: an empty Name and Ret 100, with the same
// session text as the login. Each served set takes exactly one such reply before it is answered.
const char kSetOk[] = "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"0x00001234\" }";

// Each test starts with one camera, kCam, already logged in through the fixture's FakeBus. Every
// test then drives the module only through bus.Order, bus.Timer and Json, and reads what comes
// back as up-calls.
class ModuleConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // Init must return 1 before the login. ConnectAndLogin leaves lg.cmd as the command
        // connection that Json writes to.
        ASSERT_EQ(bus.Init(kVendor), 1);
        lg = ConnectAndLogin(bus, kCam, kDevice, 0x1001);
    }
    // Every test also fails if the module made an up-call the bus counts as bad.
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // Sends text as a device packet with message id `id` on the logged-in command connection,
    // under session 0x1234. It returns the up-calls this causes.
    std::vector<UpMsg> Json(uint16_t id, const std::string& text) {
        return DeviceJson(bus, lg.cmd, id, 0x1234, text);
    }
    // The answers to one transaction among the up-calls.
    static std::vector<UpMsg> To(const std::vector<UpMsg>& ups, uint32_t trans) {
        std::vector<UpMsg> out;
        for (const UpMsg& u : ups) {
            if (u.IsOrder() && u.TransId() == trans) {
                out.push_back(u);
            }
        }
        return out;
    }
    // The one text sent with a message id; fails the test when there is not exactly one.
    static std::string Text(const std::vector<UpMsg>& ups, uint16_t id) {
        // An empty string is returned when nothing was sent, so a later Member or Parse fails on
        // content rather than crashing.
        std::vector<Sent> s = SentPackets(ups, id);
        EXPECT_EQ(s.size(), 1u) << id;
        return s.empty() ? std::string() : s[0].Text();
    }

    static constexpr uint32_t kCam = 0x42000001u;
    TestModule module;
    // bus keeps a pointer to module, so module is declared first and outlives it.
    FakeBus bus{&module};
    Logged lg;
};

TEST_F(ModuleConfig, OrdersAreServedOneAtATimeInArrivalOrder) {
    // Function 6, an order of 1760 bytes, for channel 2. The module puts the channel in the
    // setting name it asks the device for, so this get is for "Detect.MotionDetect.[2]".
    std::vector<UpMsg> ups = bus.Order(GetOrder(kCam, 0x80000101u, 6, 1760, 2));
    EXPECT_EQ(Member(Text(ups, 1042), "Name"), "Detect.MotionDetect.[2]") << "the order's channel";
    ups = bus.Order(GetOrder(kCam, 0x80000102u, 40));
    ups = bus.Order(GetOrder(kCam, 0x80000103u, 21));
    EXPECT_TRUE(SentPackets(ups).empty()) << "the first still waits";
    // A timer tick alone does not move the queue while the first order still waits for its reply.
    EXPECT_TRUE(SentPackets(bus.Timer(), 1042).empty());

    ups = Json(1043, Reply("Detect.MotionDetect.[2]", MotionValue()));
    std::vector<UpMsg> a = To(ups, 0x80000101u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 0);
    ASSERT_EQ(a[0].data.size(), 1760u);
    // The lengths follow from the 1760-byte order. The body length is 1760 - 24 = 1736, and the
    // data length is 1760 - 36 = 1724.
    EXPECT_EQ(a[0].U32(20), 1736u) << "body length";
    EXPECT_EQ(a[0].U32(32), 1724u) << "data length";
    EXPECT_EQ(a[0].U32(36), 2u) << "the channel of the reply's name";
    EXPECT_EQ(a[0].U32(40), 1u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(a[0].U32(44 + 4 * i), 1u) << "change flag " << i;
    }
    EXPECT_EQ(a[0].U32(72), 3u);
    EXPECT_EQ(a[0].U32(76), 0x003FFFFFu);
    EXPECT_EQ(a[0].U32(208), 1u) << "RecordEnable";
    EXPECT_EQ(a[0].U32(212), 30u) << "RecordLatch";
    EXPECT_EQ(a[0].U32(228), 1u) << "day 0 entry 0 enabled";
    EXPECT_EQ(a[0].data.at(228 + 8), 24) << "ends at 24:00:00";
    // The text at offset 736 repeats, as a hex string, the word the test reads at offset 76.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 736)), "0x003FFFFF");
    EXPECT_TRUE(SentPackets(ups).empty()) << "the next one waits for the next step";

    // The next step: the camera parameters of the camera's own channel (1).
    ups = bus.Timer();
    // Function 40 asks for the camera's own channel, 1, not for a channel taken from the order.
    EXPECT_EQ(Member(Text(ups, 1042), "Name"), "Camera.Param.[1]");
    ups = Json(1043, Reply("Camera.Param.[1]", CameraParamValue()));
    a = To(ups, 0x80000102u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 48u);
    EXPECT_EQ(a[0].U32(36), 1u);
    EXPECT_EQ(a[0].U32(40), 0u);
    EXPECT_EQ(a[0].U32(44), 1u);
    // Id 21 from the login, at once.
    a = To(bus.Timer(), 0x80000103u);
    // Function 21 needs no device round trip. It is filled from what the login already gave,
    // within the same tick.
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 244u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 36)), "DVR");
    EXPECT_EQ(a[0].U32(212), 4u);
}

TEST_F(ModuleConfig, OrdersThatCannotBeServedAreAnsweredAtOnce) {
    // Each case is answered in the same call, and no request reaches the device. The cases are a
    // function-6 set 60 bytes short of 1760, the unknown function 99 as both a set and a get,
    // function 21 asked with 40 bytes, function 5 with only the 36-byte header, and function 71
    // with the values 65 and 1. All of these get 112. A camera id that was never connected gets 1.
    const struct {
        std::vector<uint8_t> order;
        int result;
    } cases[] = {
        {SetOrder(kCam, 0x80000201u, 6, std::vector<uint8_t>(1700 - 36)), 112},
        {SetOrder(kCam, 0x80000202u, 99, std::vector<uint8_t>(8)), 112},
        {GetOrder(kCam, 0x80000203u, 99), 112},
        {GetOrder(kCam, 0x80000204u, 21, 40), 112},
        {GetOrder(kCam, 0x80000205u, 5, 36), 112},
        {SetOrder(kCam, 0x80000206u, 71, Fix(8).s32(0, 65).b), 112},
        {SetOrder(kCam, 0x80000207u, 71, Fix(8).s32(0, 1).b), 112},
        {GetOrder(kCam + 0x10000, 0x80000208u, 2), 1},
    };
    for (const auto& c : cases) {
        // The transaction id is read back out of the raw order bytes by wrapping them in an UpMsg.
        const uint32_t trans = tbxharness::UpMsg{TBX_D_PVM_EVENT_KIND_ORDER_MSG, 0, c.order}.TransId();
        SCOPED_TRACE(trans);
        std::vector<UpMsg> ups = bus.Order(c.order);
        ASSERT_EQ(ups.size(), 1u);
        // The answer must carry the request's own header.
        EXPECT_TRUE(ReplyKeepsRequest(c.order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), c.result);
    }
}

TEST_F(ModuleConfig, AServedOrderIsAnsweredOnceByItsReplyItsTimeLimitOrItsDevice) {
    // A get the device never answers: 1007 at the time limit, then the next order is served.
    bus.Order(GetOrder(kCam, 0x80000301u, 6, 36));
    bus.Order(GetOrder(kCam, 0x80000302u, 24));
    // One millisecond short of the wait limit, the get is still pending. Adding the last
    // millisecond makes the next tick answer it 1007 and serve the queued order 24.
    module.now += TBX_D_PVM_DP_HZXM_CFG_WAIT_MS - 1;
    EXPECT_TRUE(To(bus.Timer(), 0x80000301u).empty());
    module.now += 1;
    std::vector<UpMsg> ups = bus.Timer();
    std::vector<UpMsg> a = To(ups, 0x80000301u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
    EXPECT_EQ(Member(Text(ups, 1020), "Name"), "SystemInfo");
    // Its late reply answers nothing; the served system information is answered by its own.
    EXPECT_TRUE(Json(1043, Reply("Detect.MotionDetect.[1]", MotionValue())).empty());
    // The served SystemInfo get is answered only by a 1021 reply. The test reads AlarmInChannel at
    // 36, SerialNo at 136, SoftWareVersion at 168, iTalkOutChannel at 236 and VideoInChannel at
    // 240.
    ups = Json(1021, "{ \"Name\" : \"SystemInfo\", \"Ret\" : 100, \"SessionID\" : \"x\", \"SystemInfo\" : { "
                     "\"AlarmInChannel\" : 4, \"SerialNo\" : \"SN01\", \"SoftWareVersion\" : \"V4\", "
                     "\"iTalkOutChannel\" : 1, \"VideoInChannel\" : 8 } }");
    a = To(ups, 0x80000302u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 248u);
    EXPECT_EQ(a[0].U32(36), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 136)), "SN01");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 168)), "V4");
    EXPECT_EQ(a[0].U32(236), 1u);
    EXPECT_EQ(a[0].U32(240), 8u);
    // A reply without a served order is only logged.
    EXPECT_TRUE(Json(1041, kSetOk).empty());

    // The camera goes: the served order and those queued behind it are answered 1005.
    bus.Order(GetOrder(kCam, 0x80000303u, 10));
    bus.Order(GetOrder(kCam, 0x80000304u, 60));
    // Disconnecting the camera answers both the served order and the one queued behind it with
    // NO_CONNECTION. The test checks exactly one answer for each.
    ups = bus.Order(Order(ORDER_CAMERA_DISCONNECT, kCam, 0x80000305u));
    for (uint32_t t : {0x80000303u, 0x80000304u}) {
        a = To(ups, t);
        ASSERT_EQ(a.size(), 1u) << t;
        EXPECT_EQ(a[0].Result(), TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    }
}

TEST_F(ModuleConfig, NetworkAndWifiGetsTakeTheDhcpFlagOfTheirInterface) {
    // The Wi-Fi reply before any DHCP record: its flag is 0.
    bus.Order(GetOrder(kCam, 0x80000401u, 3));
    // No DHCP reply has been stored yet, so the Wi-Fi answer's DHCP word at 260 is 0.
    std::vector<UpMsg> a = To(Json(1043, Reply("NetWork.Wifi", WifiValue())), 0x80000401u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 312u);
    // The Wi-Fi get lays its record at offset 100: Enable, SSID at 104, key at 136, word at 168,
    // word at 256, DHCP at 260, address at 264, gateway at 296.
    EXPECT_EQ(a[0].U32(100), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 104)), "home-net");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 136)), "old-key-77");
    EXPECT_EQ(a[0].U32(168), 1u);
    EXPECT_EQ(a[0].U32(256), 1u);
    EXPECT_EQ(a[0].U32(260), 0u) << "no DHCP record yet";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 264)), "192.168.2.10");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 296)), "192.168.2.1");

    // The network get: the DHCP reply is stored, not answered; the common reply answers.
    bus.Timer();
    // Function 2 sends two gets in one step, NetDHCP and then NetCommon. Only the NetCommon reply
    // answers the order. The DHCP reply is kept for the flag.
    std::vector<UpMsg> ups = bus.Order(GetOrder(kCam, 0x80000402u, 2));
    std::vector<Sent> gets = SentPackets(ups, 1042);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(Member(gets[0].Text(), "Name"), "NetWork.NetDHCP");
    EXPECT_EQ(Member(gets[1].Text(), "Name"), "NetWork.NetCommon");
    EXPECT_TRUE(Json(1043, Reply("NetWork.NetDHCP", DhcpValue(true))).empty());
    a = To(Json(1043, Reply("NetWork.NetCommon", NetCommonValue())), 0x80000402u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 152u);
    // The flag at 100 comes from the DHCP reply stored just before.
    EXPECT_EQ(a[0].U32(100), 1u) << "eth0";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 104)), "192.168.1.10");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 120)), "255.255.255.0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 136)), "192.168.1.1");
    // A failed get answers 1.
    bus.Order(GetOrder(kCam, 0x80000403u, 10));
    // Ret 107 is not 100, so the get is answered 1 and not filled.
    a = To(Json(1043, "{ \"Name\" : \"NetWork.NetEmail\", \"Ret\" : 107, \"SessionID\" : \"x\" }"),
           0x80000403u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 1);
    // An e-mail reply to a get of another id: 19, once; the order is then finished.
    bus.Timer();
    bus.Order(GetOrder(kCam, 0x80000404u, 40));
    // A NetEmail reply to a function-40 get is answered 19 with an order grown to 844 bytes, the
    // e-mail size. The later Camera.Param reply then finds nothing to answer.
    a = To(Json(1043, Reply("NetWork.NetEmail", EmailValue())), 0x80000404u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 19);
    EXPECT_EQ(a[0].data.size(), 844u);
    EXPECT_TRUE(To(Json(1043, Reply("Camera.Param.[1]", CameraParamValue())), 0x80000404u).empty());
}

// Two-channel encoder replies are used throughout. Channel 0 with H.264 fills everything and gets
// 0. Channel 1 with H.265 stops at the compression and gets 131. Channel 2 and channel -1 fill
// nothing and get 130.
TEST_F(ModuleConfig, EncoderGetFillsTheOrderUntilAValueIsUnknown) {
    struct Case {
        int channel;
        std::string compression;
        int result;
    };
    const Case cases[] = {{0, "H.264", 0}, {1, "H.265", 131}, {2, "H.264", 130}, {-1, "H.264", 130}};
    uint32_t trans = 0x80000500u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression + std::to_string(c.channel));
        // Function 5, 304 bytes. The trans is incremented before use, so the first case is
        // 0x80000501.
        const std::vector<uint8_t> order = GetOrder(kCam, ++trans, 5, 304, c.channel);
        bus.Order(order);
        std::vector<UpMsg> a = To(Json(1043, Reply("Simplify.Encode", EncodeValue(2, c.compression))), trans);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, a[0], true));
        EXPECT_EQ(a[0].Result(), c.result);
        ASSERT_EQ(a[0].data.size(), 304u);
        if (c.result == 130) {
            EXPECT_EQ(a[0].U32(44), 0u) << "nothing filled";
        } else {
            EXPECT_EQ(a[0].U32(44), 1u) << "VideoEnable";
            EXPECT_EQ(a[0].U32(48), 0u) << "AudioEnable";
        }
        if (c.result == 0) {
            // Nine words each for the main format from 44 and the extra format from 96. They
            // differ at index 3 (2 against 6) and index 8 (4 against 3).
            const uint32_t main[9] = {1, 0, 10, 2, 2, 1024, 25, 2, 4};
            const uint32_t extra[9] = {1, 0, 10, 6, 2, 1024, 25, 2, 3};
            for (int i = 0; i < 9; ++i) {
                EXPECT_EQ(a[0].U32(44 + 4 * i), main[i]) << i;
                EXPECT_EQ(a[0].U32(96 + 4 * i), extra[i]) << i;
            }
        }
        if (c.result == 131) {
            EXPECT_EQ(a[0].U32(52), 0u) << "the order as it came from the compression on";
            EXPECT_EQ(a[0].U32(96), 0u);
        }
        // The tick serves nothing here and only ends the step, so the next order starts clear.
        bus.Timer();
    }
}

TEST_F(ModuleConfig, SetsRewriteTheDevicesTextAndSendItWholeAndEscaped) {
    // Motion detection, every change flag 0: only "Enable" and "MailEnable" change.
    Fix motion(1760 - 36);
    // Record offsets sit 36 below order offsets. Channel 1 goes at 36, Enable 0 at 40, and the
    // mail flag 1 at 732. The change flags at 44 to 68 stay zero.
    motion.s32(0, 1).s32(4, 0).s32(696, 1);
    std::vector<UpMsg> ups = bus.Order(SetOrder(kCam, 0x80000601u, 6, motion.b));
    EXPECT_EQ(Member(Text(ups, 1042), "Name"), "Detect.MotionDetect.[1]");
    ups = Json(1043, Reply("Detect.MotionDetect.[1]", MotionValue(true)));
    // The sent text is compared as parsed JSON. Key order and spacing do not matter, but every
    // member must match.
    Json::Value sent = Parse(Text(ups, 1040));
    ASSERT_TRUE(sent.isObject());
    Json::Value want = Parse(Reply("Detect.MotionDetect.[1]", MotionValue(true)));
    // The set resends the device's text without its Ret member.
    want.removeMember("Ret");
    want["Detect.MotionDetect.[1]"]["Enable"] = false;
    want["Detect.MotionDetect.[1]"]["EventHandler"]["MailEnable"] = true;
    EXPECT_EQ(sent, want);
    EXPECT_TRUE(To(ups, 0x80000601u).empty()) << "the set waits for its reply";
    // The set is answered only when the device's 1041 reply arrives, and it is answered in the
    // full 1760-byte order.
    std::vector<UpMsg> a = To(Json(1041, kSetOk), 0x80000601u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 0);
    EXPECT_EQ(a[0].data.size(), 1760u) << "answered in place";

    // E-mail with texts that would end a JSON string: written escaped, read back the same.
    bus.Timer();
    // The title and password hold quotes, a backslash and a fragment that looks like a JSON
    // member. Parsing the sent text must give them back unchanged.
    const std::string title = "Alarm \"cam\" \\ {x}";
    const std::string pw = "p\"w\\, \"Ret\" : 1";
    Fix email(844 - 36);
    // Record offsets: server 0, user 128, password 256, port 388, the two receivers 392 and 520,
    // title 648, then two words at 800 and 804.
    email.str(0, "smtp.other.net")
        .str(128, "who")
        .str(256, pw)
        .s32(388, 587)
        .str(392, "a@b.c")
        .str(520, "d@e.f");
    email.str(648, title).s32(800, 1).s32(804, 1);
    bus.Order(SetOrder(kCam, 0x80000602u, 10, email.b));
    ups = Json(1043, Reply("NetWork.NetEmail", EmailValue()));
    sent = Parse(Text(ups, 1040));
    const Json::Value& e = sent["NetWork.NetEmail"];
    EXPECT_EQ(e["Title"].asString(), title);
    EXPECT_EQ(e["MailServer"]["Password"].asString(), pw);
    EXPECT_EQ(e["MailServer"]["Name"].asString(), "smtp.other.net");
    EXPECT_EQ(e["MailServer"]["Port"].asInt(), 587);
    EXPECT_EQ(e["Recievers"][0].asString(), "a@b.c");
    EXPECT_EQ(e["Recievers"].size(), 5u);
    EXPECT_TRUE(e["UseSSL"].asBool());
    // The schedule is not part of the record, so it keeps the device's own value.
    EXPECT_EQ(e["Schedule"][0].asString(), "1 08:00:00-18:00:00") << "not written";
    EXPECT_FALSE(sent.isMember("Ret"));
    // The device refuses with Ret 106, and the set is answered 1.
    EXPECT_EQ(To(Json(1041, "{ \"Name\" : \"\", \"Ret\" : 106, \"SessionID\" : \"x\" }"), 0x80000602u)
                  .at(0)
                  .Result(),
              1);

    // The encoder: the whole document, whatever its length, with both spellings of the control.
    bus.Timer();
    Fix codec(304 - 36);
    // Channel 1. The nine main-format words start at record offset 8, which is order offset 44,
    // the same place the get fills.
    codec.s32(0, 1);
    const int32_t main[9] = {1, 1, 10, 13, 1, 4096, 20, 2, 6};
    for (int i = 0; i < 9; ++i) {
        codec.s32(8 + 4 * i, main[i]);
    }
    bus.Order(SetOrder(kCam, 0x80000603u, 5, codec.b));
    // A device text with more in it than the encoder settings.
    ups = Json(1043, "{ \"Comment\" : \"" + std::string(1200, 'c') + "\", " +
                         Reply("Simplify.Encode", EncodeValue(4)).substr(2));
    const std::string text = Text(ups, 1040);
    EXPECT_GT(text.size(), 1024u);
    sent = Parse(text);
    ASSERT_TRUE(sent.isObject()) << "sent whole";
    // The reply's member "Simplify.Encode" is renamed to the channel's own name, and the Name
    // follows it.
    EXPECT_EQ(sent["Name"].asString(), "Simplify.Encode.[1]");
    EXPECT_EQ(sent["Comment"].asString().size(), 1200u);
    EXPECT_FALSE(sent.isMember("Simplify.Encode"));
    const Json::Value& m = sent["Simplify.Encode.[1]"]["MainFormat"];
    EXPECT_EQ(m["Video"]["Quality"].asInt(), 6);
    EXPECT_EQ(m["Video"]["BitrateControl"].asString(), "CBR");
    // The order's control code 1 is written into BitrateControl as "CBR". The device's
    // BitRateControl keeps "VBR".
    EXPECT_EQ(m["Video"]["BitRateControl"].asString(), "VBR") << "the device's own member stays";
    EXPECT_EQ(m["Video"]["FPS"].asInt(), 20);
    EXPECT_EQ(m["Video"]["Resolution"].asString(), "UXGA");
    // The order's bit rate of 4096 is not written, and the device's 1024 stays.
    EXPECT_EQ(m["Video"]["BitRate"].asInt(), 1024) << "not written";
    EXPECT_TRUE(m["AudioEnable"].asBool());
    EXPECT_EQ(sent["Simplify.Encode.[1]"]["ExtraFormat"]["Video"]["Resolution"].asString(), "CIF")
        << "extra format code 0: nothing written";
    Json(1041, kSetOk);

    // A device text that is no such setting, or a failed get: answered, once.
    bus.Timer();
    // A function-40 set for channel 1 with the word 1. Its get fails with Ret 107, so it is
    // answered 1 and nothing is set.
    bus.Order(SetOrder(kCam, 0x80000604u, 40, Fix(12).s32(0, 1).u32(4, 1).b));
    a = To(Json(1043, "{ \"Name\" : \"Camera.Param.[1]\", \"Ret\" : 107, \"SessionID\" : \"x\" }"),
           0x80000604u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 1);
    bus.Timer();
    // The encoder of channel 3 on a device that reports two: the rewrite fails, 2.
    bus.Order(SetOrder(kCam, 0x80000605u, 5, Fix(304 - 36).s32(0, 3).b));
    ups = Json(1043, Reply("Simplify.Encode", EncodeValue(2)));
    a = To(ups, 0x80000605u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 2);
    EXPECT_TRUE(SentPackets(ups, 1040).empty());
}

TEST_F(ModuleConfig, AWifiSetTakesTheAccessPointsSecurityAndTheDhcpOfEth2) {
    Fix w(312 - 36);
    // Record offsets plus 36 give the order offsets the Wi-Fi get uses: Enable 100, SSID 104, key
    // 136, 256, DHCP flag 260, then address, mask and gateway at 264, 280 and 296.
    w.s32(64, 1).str(68, "office-ap").str(100, "new\"key").s32(220, 1).s32(224, 1);
    w.str(228, "10.0.0.20").str(244, "255.0.0.0").str(260, "10.0.0.1");
    std::vector<UpMsg> ups = bus.Order(SetOrder(kCam, 0x80000701u, 3, w.b));
    // The set first reads NetDHCP and NetWork.Wifi.
    EXPECT_EQ(SentPackets(ups, 1042).size(), 2u);
    EXPECT_TRUE(Json(1043, Reply("NetWork.NetDHCP", DhcpValue(false))).empty());
    ups = Json(1043, Reply("NetWork.Wifi", WifiValue("home-net")));
    // The order's SSID differs from the device's, so the module scans with WifiAP (id 1020) to
    // take the named access point's settings.
    EXPECT_EQ(Member(Text(ups, 1020), "Name"), "WifiAP") << "another network: its access point";
    ups = Json(
        1021,
        "{ \"Name\" : \"WifiAP\", \"Ret\" : 100, \"SessionID\" : \"x\", \"WifiAP\" : { \"Numbers\" : 2, "
        "\"WifiAP\" : [ { \"Auth\" : \"WEP\", \"Channel\" : 1, \"EncrypType\" : \"WEP\", \"NetType\" : "
        "\"Adhoc\", \"RSSI\" : \"Poor\", \"SSID\" : \"lab\" }, { \"Auth\" : \"WPA2PSK\", \"Channel\" : 11, "
        "\"EncrypType\" : \"AES\", \"NetType\" : \"Infra\", \"RSSI\" : \"Good\", \"SSID\" : \"office-ap\" "
        "} ] } }");
    // Both sets go out together, NetDHCP first and then Wi-Fi. The order is answered at that
    // moment, without waiting for the device.
    std::vector<Sent> sets = SentPackets(ups, 1040);
    ASSERT_EQ(sets.size(), 2u);
    Json::Value dhcp = Parse(sets[0].Text());
    EXPECT_EQ(dhcp["Name"].asString(), "NetWork.NetDHCP");
    // The order's DHCP flag switches on entry 2, and entry 0 stays on.
    EXPECT_TRUE(dhcp["NetWork.NetDHCP"][2]["Enable"].asBool()) << "eth2 switched on";
    EXPECT_TRUE(dhcp["NetWork.NetDHCP"][0]["Enable"].asBool());
    Json::Value wifi = Parse(sets[1].Text())["NetWork.Wifi"];
    EXPECT_EQ(wifi["SSID"].asString(), "office-ap");
    EXPECT_EQ(wifi["Keys"].asString(), "new\"key");
    EXPECT_EQ(wifi["Auth"].asString(), "WPA2PSK");
    EXPECT_EQ(wifi["NetType"].asString(), "Infra");
    EXPECT_EQ(wifi["Channel"].asInt(), 0);
    EXPECT_EQ(wifi["KeyType"].asInt(), 1);
    EXPECT_EQ(wifi["HostIP"].asString(), "0x1400000A");
    EXPECT_EQ(wifi["GateWay"].asString(), "0x0100000A");
    std::vector<UpMsg> a = To(ups, 0x80000701u);
    ASSERT_EQ(a.size(), 1u) << "answered when the set went out";
    EXPECT_EQ(a[0].Result(), 0);
    // The device's replies to those two sets are not taken for the next set's.
    bus.Order(SetOrder(kCam, 0x80000702u, 40, Fix(12).s32(0, 1).u32(4, 1).b));
    // These two 1041 replies belong to the Wi-Fi sets. The function-40 set still waits for its
    // get, so they answer nothing.
    Json(1041, kSetOk);
    Json(1041, kSetOk);
    ups = Json(1043, Reply("Camera.Param.[1]", CameraParamValue()));
    EXPECT_EQ(Parse(Text(ups, 1040))["Camera.Param.[1]"]["PictureFlip"].asString(), "0x00000001");
    EXPECT_TRUE(To(ups, 0x80000702u).empty());
    // Only a 1041 after its own set answers the function-40 order.
    EXPECT_EQ(To(Json(1041, kSetOk), 0x80000702u).size(), 1u);
}

TEST_F(ModuleConfig, DeviceOrdersSendTheirRequestsWhenServed) {
    // Time: query and setting; a refused setting answers 110.
    bus.Order(GetOrder(kCam, 0x80000801u, 20));
    std::vector<UpMsg> a = To(
        Json(1453, "{ \"Name\" : \"OPTimeQuery\", \"OPTimeQuery\" : \"2024-03-05 10:11:12\", \"Ret\" : 100, "
                   "\"SessionID\" : \"x\" }"),
        0x80000801u);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].data.size(), 48u);
    // The order is 48 bytes, so the body length is 48 - 24 = 24 and the data length is 48 - 36 =
    // 12.
    EXPECT_EQ(a[0].U32(20), 24u);
    EXPECT_EQ(a[0].U32(32), 12u);
    Fix t(24);
    t.time(0, 2024, 3, 5, 10, 11, 12);
    // Only the first 12 bytes of the time record are compared.
    EXPECT_TRUE(std::equal(t.b.begin(), t.b.begin() + 12, a[0].data.begin() + 36));
    bus.Timer();
    std::vector<UpMsg> ups =
        bus.Order(SetOrder(kCam, 0x80000802u, 20, Fix(12).time(0, 1999, 1, 2, 3, 4, 5).b));
    EXPECT_EQ(Member(Text(ups, 1450), "OPTimeSetting"), "1999-01-02 03:04:05");
    // A refused time setting, Ret 103, is answered 110.
    a = To(Json(1451, "{ \"Ret\" : 103, \"SessionID\" : \"x\" }"), 0x80000802u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].Result(), 110);

    // Disk clear.
    bus.Timer();
    // Function 61's word goes out as the SerialNo text.
    ups = bus.Order(SetOrder(kCam, 0x80000803u, 61, Fix(4).s32(0, 3).b));
    EXPECT_EQ(Member(Text(ups, 1460), "SerialNo"), "3");
    EXPECT_EQ(To(Json(1461, "{ \"Ret\" : 100, \"SessionID\" : \"x\" }"), 0x80000803u).at(0).Result(), 0);

    // The password, behind a get: sent only once it is served, as folds.
    bus.Timer();
    bus.Order(GetOrder(kCam, 0x80000804u, 4));
    Fix pwd(100);
    // The record holds the camera at 0, user at 4, old password at 36 and new password at 68.
    pwd.u32(0, kCam).str(4, "admin").str(36, "old-pw-1").str(68, "new-pw-2");
    ups = bus.Order(tbxharness::MakeOrder(ORDER_MODIFY_DEV_PWD, kVendor, 0x80000805u, pwd.b));
    // The password order is queued behind the function-4 get, so nothing with id 1488 goes out
    // yet.
    EXPECT_TRUE(SentPackets(ups, 1488).empty());
    a = To(Json(1021,
                "{ \"Name\" : \"WifiAP\", \"Ret\" : 100, \"SessionID\" : \"x\", \"WifiAP\" : { \"Numbers\" : "
                "-1, \"WifiAP\" : [ ] } }"),
           0x80000804u);
    ASSERT_EQ(a.size(), 1u);
    // A negative Numbers gives a count of 0 and no entries, so the order is only the 36-byte
    // header plus the count word.
    EXPECT_EQ(a[0].data.size(), 40u) << "a negative count gives none";
    EXPECT_EQ(a[0].U32(36), 0u);
    // The tick after the get's answer serves the password. Both passwords go out only as MD5
    // folds.
    ups = bus.Timer();
    const std::string text = Text(ups, 1488);
    // The buffers are zeroed so each fold ends as a C string.
    char oldFold[9] = {}, newFold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(oldFold, "old-pw-1");
    TBX_TOOLS_MD5_MD5Encrypt(newFold, "new-pw-2");
    EXPECT_EQ(Member(text, "PassWord"), oldFold);
    EXPECT_EQ(Member(text, "NewPassWord"), newFold);
    EXPECT_EQ(Member(text, "UserName"), "admin");
    a = To(Json(1489, "{ \"Ret\" : 203, \"SessionID\" : \"x\" }"), 0x80000805u);
    ASSERT_EQ(a.size(), 1u);
    // Ret 203 answers the password order 1.
    EXPECT_EQ(a[0].Result(), 1);

    // Channel titles: all 64 of the device, each cut to 63 characters; the set sends as many
    // titles of the order as the device has.
    bus.Timer();
    std::string list;
    for (int i = 0; i < 64; ++i) {
        // Sixty-four titles of 63 letters, cycling A to Z. Title i uses the letter 'A' + i % 26,
        // so title 63 uses 'L'.
        list += std::string(i ? ", " : "") + "\"" + std::string(63, static_cast<char>('A' + i % 26)) + "\"";
    }
    // Function 22 with 4136 bytes for channel 5. Its data is 4 + 64 * 64 = 4100 bytes, with titles
    // every 64 bytes from 40.
    bus.Order(GetOrder(kCam, 0x80000806u, 22, 4136, 5));
    a = To(Json(1049, "{ \"ChannelTitle\" : [ " + list +
                          " ], \"Name\" : \"ChannelTitle\", \"Ret\" : 100, "
                          "\"SessionID\" : \"x\" }"),
           0x80000806u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].U32(32), 4100u);
    // Title 63 starts at 40 + 64 * 63 and holds the full 63 'L's.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a[0].data.data() + 40 + 64 * 63)),
              std::string(63, 'L'));
    bus.Timer();
    Fix titles(4100);
    // Two titles at record offsets 4 and 68. The set first reads the device's titles (1048). The
    // device reports two, so two go out (1046).
    titles.s32(0, 0).str(4, "Gate \"1\"").str(4 + 64, "Yard");
    ups = bus.Order(SetOrder(kCam, 0x80000807u, 22, titles.b));
    EXPECT_EQ(SentPackets(ups, 1048).size(), 1u);
    ups = Json(1049, "{ \"ChannelTitle\" : [ \"a\", \"b\" ], \"Name\" : \"ChannelTitle\", \"Ret\" : 100, "
                     "\"SessionID\" : \"x\" }");
    Json::Value sent = Parse(Text(ups, 1046))["ChannelTitle"];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].asString(), "Gate \"1\"");
    EXPECT_EQ(
        To(Json(1047, "{ \"Name\" : \"ChannelTitle\", \"Ret\" : 100, \"SessionID\" : \"x\" }"), 0x80000807u)
            .at(0)
            .Result(),
        0);
}

TEST_F(ModuleConfig, SerialPortArmingAndAlarmReports) {
    // The first word 1 opens RS485 (id 1578, version 0x23). The close's first word 0 names RS232.
    std::vector<UpMsg> ups = bus.Order(Order(ORDER_COM_OPEN, kCam, 0x80000901u, {1, 0, 9600, 8, 0, 0}));
    std::vector<Sent> sent = SentPackets(ups);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 1578);
    EXPECT_EQ(sent[0].version, 0x23);
    EXPECT_EQ(Member(sent[0].Text(), "Action"), "Start");
    EXPECT_EQ(Member(sent[0].Text(), "CommName"), "RS485");
    Json::Value uart = Parse(sent[1].Text());
    ASSERT_TRUE(uart.isObject()) << "valid JSON";
    // The port set is valid JSON, with the order's 9600 and 8 at Attribute[0] and Attribute[2].
    EXPECT_EQ(uart["Uart.RS485.[0]"]["Attribute"][0].asInt(), 9600);
    EXPECT_EQ(uart["Uart.RS485.[0]"]["Attribute"][2].asInt(), 8);
    EXPECT_EQ(To(ups, 0x80000901u).at(0).Result(), 0);
    ups = bus.Order(Order(ORDER_COM_CLOSE, kCam, 0x80000902u, {0, 0}));
    EXPECT_EQ(Member(Text(ups, 1578), "CommName"), "RS232");
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0xFF, 0x00, 0x7E};
    Fix data(16 + bytes.size());
    // The camera at 0, the byte count at 12 and the bytes from 16. They go out unchanged as the
    // body of id 1576, with version 0 and session 0x1234.
    data.u32(0, kCam).u32(12, static_cast<uint32_t>(bytes.size())).bytes(16, bytes);
    ups = bus.Order(tbxharness::MakeOrder(ORDER_COM_SEND_DATA, kVendor, 0x80000903u, data.b));
    sent = SentPackets(ups, 1576);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, 0);
    EXPECT_EQ(sent[0].session, 0x1234u);
    EXPECT_EQ(sent[0].body, bytes);
    // A send-data order with no bytes is answered 1.
    EXPECT_EQ(bus.Order(Order(ORDER_COM_SEND_DATA, kCam, 0x80000904u, {0, 0, 0})).at(0).Result(), 1);

    ups = bus.Order(Order(ORDER_START_GET_ALARM, kCam, 0x80000905u));
    EXPECT_EQ(Member(Text(ups, 1500), "SessionID"), "0x00001234");
    ups = bus.Order(Order(ORDER_STOP_GET_ALARM, kCam, 0x80000906u));
    EXPECT_EQ(SentPackets(ups, 1502).size(), 1u);

    // Builds an AlarmInfo report for one channel and keeps only the ORDER_ALARM_DATA events it
    // causes.
    const auto report = [&](int ch, const char* event, const char* status) {
        return OrdersOf(Json(1504, std::string("{ \"AlarmInfo\" : { \"Channel\" : ") + std::to_string(ch) +
                                       ", \"Event\" : \"" + event +
                                       "\", \"StartTime\" : \"2024-03-05 10:11:12\", "
                                       "\"Status\" : \"" +
                                       status + "\" }, \"Name\" : \"AlarmInfo\", \"SessionID\" : \"x\" }"),
                        ORDER_ALARM_DATA);
    };
    std::vector<UpMsg> alarm = report(1, "VideoMotion", "Stop");
    ASSERT_EQ(alarm.size(), 1u);
    ASSERT_EQ(alarm[0].data.size(), 600u);
    EXPECT_EQ(alarm[0].CameraConnId(), kCam);
    // VideoMotion gives type 2, and "Other" gives 1. Status "Stop" sets 1 at 76, and any other
    // status leaves 0.
    EXPECT_EQ(alarm[0].U32(60), 2u) << "type";
    EXPECT_EQ(alarm[0].U32(76), 1u) << "stopped";
    // 移动侦测报警停止
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alarm[0].data.data() + 80)),
              "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB1\xA8\xBE\xAF\xCD\xA3\xD6\xB9");
    Fix when(12);
    when.time(0, 2024, 3, 5, 10, 11, 12);
    // The report's StartTime is laid out at offset 64 in the same 12-byte form as the time orders.
    EXPECT_TRUE(std::equal(when.b.begin(), when.b.end(), alarm[0].data.begin() + 64));
    alarm = report(1, "Other", "Pending");
    ASSERT_EQ(alarm.size(), 1u);
    EXPECT_EQ(alarm[0].U32(60), 1u);
    EXPECT_EQ(alarm[0].U32(76), 0u);
    // 设备故障报警, no status word added.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alarm[0].data.data() + 80)),
              "\xC9\xE8\xB1\xB8\xB9\xCA\xD5\xCF\xB1\xA8\xBE\xAF");
    // Only channel 1 maps to kCam. Channels 3, 32 and -1 raise no alarm.
    EXPECT_TRUE(report(3, "VideoMotion", "Start").empty()) << "no camera of that channel";
    EXPECT_TRUE(report(32, "VideoMotion", "Start").empty());
    EXPECT_TRUE(report(-1, "VideoMotion", "Start").empty());
}

TEST_F(ModuleConfig, ReceivedSecretsStayOutOfTheLog) {
    hzxmtest::LogCapture log;
    const std::string key = "wifi-key-S3cr3t";
    const std::string mail = "mail-pw-S3cr3t";
    bus.Order(GetOrder(kCam, 0x80000A01u, 3));
    // A Wi-Fi reply with a bad gateway and a key, followed by a second reply to the same get.
    // Neither may log the key.
    Json(1043, Reply("NetWork.Wifi",
                     "{ \"Auth\" : \"WPA2\", \"Channel\" : 6, \"Enable\" : true, \"EncrypType\" : "
                     "\"AES\", \"GateWay\" : \"bad\", \"HostIP\" : \"0x0A02A8C0\", \"KeyType\" : 1, "
                     "\"Keys\" : \"" +
                         key + "\", \"NetType\" : \"Infra\", \"SSID\" : \"x\", \"Submask\" : \"0\" }"));
    Json(1043, Reply("NetWork.Wifi", WifiValue()));
    bus.Timer();
    bus.Order(GetOrder(kCam, 0x80000A02u, 10));
    // E-mail replies carrying the password, then text that does not parse. The get then runs out
    // at the wait limit, so the e-mail set can be served.
    Json(1043, Reply("NetWork.NetEmail", "{ \"MailServer\" : { \"Password\" : \"" + mail + "\" } }"));
    Json(1043, "{ not json \"" + mail + "\"");
    module.now += TBX_D_PVM_DP_HZXM_CFG_WAIT_MS;
    bus.Timer();
    Fix email(844 - 36);
    email.str(256, mail).s32(804, 1);
    bus.Order(SetOrder(kCam, 0x80000A03u, 10, email.b));
    Json(1043, Reply("NetWork.NetEmail", "{ \"Enable\" : true }"));
    Fix pwd(100);
    // The mail secret goes as the old password and the key as the new one. The key's fold is
    // therefore sent, and it must not appear in any log line either.
    pwd.u32(0, kCam).str(4, "admin").str(36, mail).str(68, key);
    bus.Order(tbxharness::MakeOrder(ORDER_MODIFY_DEV_PWD, kVendor, 0x80000A04u, pwd.b));
    bus.Timer();
    Json(1489, "{ \"Ret\" : 203, \"SessionID\" : \"x\" }");
    // The check is meaningful only if something was logged.
    ASSERT_FALSE(log.Lines().empty());
    char fold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, key.c_str());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find(fold), std::string::npos) << line;
    }
}

} // namespace
