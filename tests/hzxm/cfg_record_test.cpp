// The HZXM configuration records on their own: answers built from parsed device records (laid
// out byte by byte from the record tables) and the rewrites of the device's own text, read
// back with jsoncpp.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HZXM_CfgRecord.h"
#include "TBX_PVM_DP_HZXM_ProParser.h"
#include "TBX_PVM_OrderMsg.h"
#include "config_helper.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace hzxmcfg;

// An order of the given size whose first 32 bytes are recognisable.
std::vector<uint8_t> OrderOf(size_t len, int funcId) {
    // Offset 20 holds the byte count after the 24-byte head, so 36 gives 12. Offsets 0, 8, 12 and
    // 24 to 31 carry marker values the answers are checked to copy.
    Fix f(len);
    f.s32(0, ORDER_GET_CONFIG).u32(8, 0x80000077u).u32(12, 2060).s32(20, static_cast<int32_t>(len - 24));
    f.u32(24, 0x4300001u).s32(28, funcId);
    return f.b;
}

// The rewrite of a function id: the text out, or "" when it failed.
std::string Rewrite(int funcId, const std::vector<uint8_t>& record, const std::string& text) {
    // On success the module hands back the buffer, its capacity and a length that includes the
    // terminating zero.
    hzxmtest::Growable out;
    if (TBX_F_PVM_DP_HZXM_CFG_Rewrite(funcId, record.data(), static_cast<int>(record.size()), text.c_str(),
                                      &out.p, &out.cap, &out.len) != 1) {
        return "";
    }
    // The string is built from the pointer, so the last counted byte must be zero for it to stop
    // there.
    EXPECT_GT(out.len, 0);
    EXPECT_EQ(out.p[out.len - 1], 0) << "terminated";
    return std::string(reinterpret_cast<const char*>(out.p));
}

// A configuration reply parsed as the module gets it.
template <class T> std::unique_ptr<T> Parsed(uint16_t id, const std::string& json) {
    // Builds a reply packet carrying the JSON text and runs it through the module's own
    // single-packet parser.
    const std::vector<uint8_t> packet = hzxmtest::MakePacket(id, 0x1234, json);
    hzxmtest::Growable out;
    // The parsed record sits after a 20-byte head; output too short to hold T is treated as a
    // failure.
    if (TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(packet.data(), static_cast<int>(packet.size()), &out.p,
                                                 &out.cap, &out.len) != 1 ||
        static_cast<size_t>(out.len) < 20 + sizeof(T)) {
        return nullptr;
    }
    std::unique_ptr<T> r(new T);
    // memcpy into a fresh T relies on the record types being plain bytes.
    memcpy(r.get(), out.p + 20, sizeof(T));
    return r;
}

TEST(HzxmCfgRecord, AnswersCopyTheOrderHeadAndLayOutTheRecord) {
    const std::vector<uint8_t> order = OrderOf(36, 21);
    std::vector<unsigned char> a;
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerDevInfo(order.data(), 36, 4, 16, &a), 1);
    // Type 4 with count 16 makes 244 bytes. Offset 20 then holds 244 - 24 = 220 and offset 32
    // holds 244 - 36 = 208.
    ASSERT_EQ(a.size(), 244u);
    // The head is copied up to offset 32, so an order of 31 bytes is refused with 0.
    EXPECT_TRUE(std::equal(order.begin(), order.begin() + 4, a.begin()));
    EXPECT_TRUE(std::equal(order.begin() + 8, order.begin() + 16, a.begin() + 8));
    EXPECT_TRUE(std::equal(order.begin() + 24, order.begin() + 32, a.begin() + 24));
    EXPECT_EQ(a[4], 1) << "type 1";
    EXPECT_EQ(hzxmtest::Le32(a.data() + 20), 220u);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 32), 208u);
    // Type 4 and type 0 both come out as "NON"; the next loop maps 1, 2 and 3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 36)), "NON") << "type 4 (HVR)";
    EXPECT_EQ(hzxmtest::Le32(a.data() + 212), 16u);
    for (const auto& [type, text] :
         std::vector<std::pair<int, std::string>>{{1, "DVR"}, {2, "DVS"}, {3, "IPC"}, {0, "NON"}}) {
        ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerDevInfo(order.data(), 36, type, 1, &a), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 36)), text);
    }
    // Too short an order for the head: nothing.
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerDevInfo(order.data(), 31, 1, 1, &a), 0);

    // Alarm input and its time sections; storage with a capped count; encode capability.
    auto probe = Parsed<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP>(
        1043, Reply("Alarm.LocalAlarm.[3]", LocalAlarmValue()));
    ASSERT_NE(probe, nullptr);
    // The channel number 3 comes from the "[3]" in the parsed reply's name.
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerProbe(order.data(), 36, &probe->uBody.stLocalAlarm, &a), 1);
    ASSERT_EQ(a.size(), 600u);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 36), 3u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(hzxmtest::Le32(a.data() + 44 + 4 * i), 1u);
    }
    // The device's "NC" sensor type becomes 0.
    EXPECT_EQ(hzxmtest::Le32(a.data() + 68), 0u) << "NC";
    EXPECT_EQ(hzxmtest::Le32(a.data() + 80), 30u) << "RecordLatch";
    // Time entries are 12 bytes: an enable word, then the start time, then the end time with its
    // hour at +8 and minute at +9. Entry 0 is "1 00:00:00-24:00:00", so enable 1 and end hour 24.
    EXPECT_EQ(hzxmtest::Le32(a.data() + 96), 1u) << "day 0 entry 0";
    EXPECT_EQ(a[96 + 8], 24);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 96 + 12), 0u) << "entry 1";

    _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO storage{};
    // A negative partition count is answered as 0 partitions.
    storage.iPartNum = -3;
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerStorage(order.data(), 36, &storage, &a), 1);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 36), 0u);
    storage.iPartNum = 2;
    // Partitions take three words, 12 bytes each, from offset 40, so partition 1 starts at 52.
    storage.stPartition[1] = {7, 0x1000, 0x800};
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerStorage(order.data(), 36, &storage, &a), 1);
    // The answer keeps its full 232 bytes whatever the count.
    ASSERT_EQ(a.size(), 232u);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 52), 7u);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 56), 0x1000u);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 60), 0x800u);

    _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP cap{};
    memcpy(cap.stEncodeInfo[1].sStreamType, "ExtraStream", 12);
    cap.stEncodeInfo[1].bHaveAudio = 1;
    // The mask field is filled with no terminating zero to test the cut.
    memset(cap.stEncodeInfo[0].sCompressionMask, 'm', sizeof cap.stEncodeInfo[0].sCompressionMask);
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerEncodeCapability(order.data(), 36, &cap, &a), 1);
    ASSERT_EQ(a.size(), 456u);
    EXPECT_EQ(hzxmtest::Le32(a.data() + 36), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 40)), std::string(31, 'm'))
        << "a full field is cut to leave its zero";
    // Entry 1's fields sit 144 bytes after entry 0's.
    EXPECT_EQ(hzxmtest::Le32(a.data() + 144 + 36), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 144 + 72)), "ExtraStream");
}

TEST(HzxmCfgRecord, TheEncoderCodesFollowTheirTables) {
    const struct {
        const char* resolution;
        uint32_t code;
    } cases[] = {{"1080P", 1},  {"720P", 2},   {"D1", 3},    {"HD1", 4},  {"BCIF", 5},
                 {"CIF", 6},    {"QCIF", 7},   {"VGA", 8},   {"QVGA", 9}, {"SVCD", 10},
                 {"QQVGA", 11}, {"SXVGA", 12}, {"UXGA", 13}, {"8K", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE e{};
        e.iChNum = 1;
        for (auto* f : {&e.stChannel[0].stMainFormat, &e.stChannel[0].stExtraFormat}) {
            strcpy(f->sCompression, "MJPG");
            strcpy(f->sResolution, c.resolution);
            strcpy(f->sBitRateControl, "MBR");
        }
        // A 304-byte order is long enough for the codec fields at 52, 56 and 60.
        std::vector<uint8_t> order = OrderOf(304, 5);
        const int result = TBX_F_PVM_DP_HZXM_CFG_FillCodec(order.data(), 304, &e);
        // An unknown resolution returns a nonzero code, and both the resolution and
        // bitrate-control words stay 0.
        EXPECT_EQ(result, c.code != 0 ? 0 : 132);
        EXPECT_EQ(hzxmtest::Le32(order.data() + 52), 12u) << "MJPG";
        EXPECT_EQ(hzxmtest::Le32(order.data() + 56), c.code);
        EXPECT_EQ(hzxmtest::Le32(order.data() + 60), c.code != 0 ? 3u : 0u) << "MBR";
    }
    // A 300-byte order, four bytes short of the one above, gives -1 even with an empty record.
    std::vector<uint8_t> order = OrderOf(300, 5);
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE e{};
    EXPECT_EQ(TBX_F_PVM_DP_HZXM_CFG_FillCodec(order.data(), 300, &e), -1);
}

TEST(HzxmCfgRecord, AlarmInputRewriteWritesItsFlaggedMembers) {
    Fix r(600 - 36);
    // The record is the 600-byte answer less its 36-byte head: channel 3, then Enable at offset 4.
    r.s32(0, 3).s32(4, 1);
    // Change flag at 8 plus sensor type 2 at 32, written out as "NO".
    r.s32(8, 1).s32(32, 2);                                                     // sensor type 2
    r.s32(28, 1);                                                               // time sections
    // Entry 0 of day 0 at 60: enable 5 is written as "1", start 08:00:00 from bytes 64 to 66, end
    // 17:30:00 from bytes 68 to 70.
    r.s32(60, 5).u8(64, 8).u8(65, 0).u8(66, 0).u8(68, 17).u8(69, 30).u8(70, 0); // day 0 entry 0
    const std::string device = Reply("Alarm.LocalAlarm.[3]", LocalAlarmValue());
    Json::Value out = Parse(Rewrite(7, r.b, device));
    ASSERT_TRUE(out.isObject());
    const Json::Value& v = out["Alarm.LocalAlarm.[3]"];
    EXPECT_TRUE(v["Enable"].asBool());
    EXPECT_EQ(v["SensorType"].asString(), "NO");
    EXPECT_EQ(v["EventHandler"]["TimeSection"][0][0].asString(), "1 08:00:00-17:30:00");
    EXPECT_EQ(v["EventHandler"]["TimeSection"][6][5].asString(), "0 00:00:00-00:00:00");
    // A member whose change flag is 0 keeps the device's value.
    EXPECT_EQ(v["EventHandler"]["RecordLatch"].asInt(), 30) << "its flag is 0";
    EXPECT_FALSE(v["EventHandler"]["MailEnable"].asBool()) << "never written for an alarm input";
    // The rewrite drops the device's Ret member.
    EXPECT_FALSE(out.isMember("Ret"));
    // A member the record changes that the device's text lacks fails the rewrite.
    EXPECT_EQ(
        Rewrite(7, r.b, Reply("Alarm.LocalAlarm.[3]", "{ \"Enable\" : true, \"SensorType\" : \"NC\" }")), "");
    // Text that does not parse fails the rewrite.
    EXPECT_EQ(Rewrite(7, r.b, "not json"), "");
    EXPECT_EQ(Rewrite(7, std::vector<uint8_t>(r.b.begin(), r.b.end() - 1), device), "") << "record too short";
}

// The event handler block stands at another place in each alarm set, its change flags too:
// every member of it, in the answer and in the rewrite, comes from its own offset.
TEST(HzxmCfgRecord, BothAlarmSetsCarryEveryHandlerMemberAtTheirOwnOffsets) {
    // Generic lambda so the same values go into both the motion and alarm-input records.
    const auto fill = [](auto& s) {
        s.bSnapEnable = 1;
        s.iRecordLatch = 77;
        s.bAlarmOutEnable = 1;
        s.iAlarmOutLatch = 55;
        s.bBeepEnable = 1;
        s.stTimeSection[6][5].iEnable = 1;
        s.stTimeSection[6][5].tEndTime.byMinute = 30;
    };
    const auto expectHandler = [](const std::vector<unsigned char>& a, int at) {
        // Snap 1, record 0, record latch 77, alarm out 1, alarm-out latch 55, beep 1: the six
        // handler words in order.
        const std::vector<uint32_t> words = {1, 0, 77, 1, 55, 1};
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(hzxmtest::Le32(a.data() + at + 4 * i), words[i]) << "member " << i;
        }
        // Six handler words take 24 bytes, then 7 days of 6 entries of 12 bytes. Day 6 entry 5 is
        // entry 41, so for motion 204 + 24 + 492 = 720.
        const int last = at + 24 + (6 * 6 + 5) * 12;
        EXPECT_EQ(hzxmtest::Le32(a.data() + last), 1u) << "day 6 entry 5";
        EXPECT_EQ(a[last + 9], 30);
    };
    const std::vector<uint8_t> order = OrderOf(36, 21);
    std::vector<unsigned char> a;
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT motion{};
    fill(motion);
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerMotion(order.data(), 36, &motion, &a), 1);
    expectHandler(a, 204);
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM probe{};
    fill(probe);
    ASSERT_EQ(TBX_F_PVM_DP_HZXM_CFG_AnswerProbe(order.data(), 36, &probe, &a), 1);
    expectHandler(a, 72);

    struct Case {
        const char* key;
        int funcId;
        size_t size;
        std::string device;
        int flags;  // record offset of the snap flag
        int values; // record offset of the snap member
    };
    // Record sizes are the answer sizes less the 36-byte head. flags and values are record
    // offsets, not answer offsets.
    const Case cases[] = {{"Detect.MotionDetect.[0]", 6, 1760 - 36, MotionValue(), 16, 168},
                          {"Alarm.LocalAlarm.[3]", 7, 600 - 36, LocalAlarmValue(), 12, 36}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Fix r(c.size);
        // Five consecutive change flags starting at the snap flag are set.
        for (int i = 0; i < 5; ++i) {
            r.s32(c.flags + 4 * i, 1);
        }
        // The record enable at values + 4 is left 0, which the RecordEnable check below expects to
        // be written as false.
        r.s32(c.values, 1)
            .s32(c.values + 8, 77)
            .s32(c.values + 12, 1)
            .s32(c.values + 16, 55)
            .s32(c.values + 20, 1);
        const int last = c.values + 24 + (6 * 6 + 5) * 12;
        // Enable 1, start hour 8 at +4, end 17:30 at +8 and +9: the same entry layout as in the
        // answer.
        r.s32(last, 1).u8(last + 4, 8).u8(last + 8, 17).u8(last + 9, 30);
        const Json::Value h = Parse(Rewrite(c.funcId, r.b, Reply(c.key, c.device)))[c.key]["EventHandler"];
        EXPECT_TRUE(h["SnapEnable"].asBool());
        EXPECT_FALSE(h["RecordEnable"].asBool());
        EXPECT_EQ(h["RecordLatch"].asInt(), 77);
        EXPECT_TRUE(h["AlarmOutEnable"].asBool());
        EXPECT_EQ(h["AlarmOutLatch"].asInt(), 55);
        EXPECT_TRUE(h["BeepEnable"].asBool());
        // The device's enabled entry 0 comes back all zero, so the whole section table was
        // rewritten from the record.
        EXPECT_EQ(h["TimeSection"][0][0].asString(), "0 00:00:00-00:00:00");
        EXPECT_EQ(h["TimeSection"][6][5].asString(), "1 08:00:00-17:30:00");
    }
}

TEST(HzxmCfgRecord, MotionAndWidgetRewritesLeaveWhatTheyDoNotChange) {
    // Every motion flag set: level, regions in upper-case hexadecimal, the handler.
    Fix m(1760 - 36);
    // Channel 0 and Enable 1, then seven change flags at 8 to 32.
    m.s32(0, 0).s32(4, 1);
    for (int i = 0; i < 7; ++i) {
        m.s32(8 + 4 * i, 1);
    }
    // Level 6 at 36, region 0 at 40, snap at 168, record latch at 176.
    m.s32(36, 6).u32(40, 0xABCDEF01u).s32(168, 1).s32(176, 99);
    const std::string device = Reply("Detect.MotionDetect.[0]", MotionValue());
    Json::Value v = Parse(Rewrite(6, m.b, device))["Detect.MotionDetect.[0]"];
    EXPECT_EQ(v["Level"].asInt(), 6);
    // Region words are written as 0x followed by eight upper-case digits.
    EXPECT_EQ(v["Region"][0].asString(), "0xABCDEF01");
    EXPECT_EQ(v["Region"][1].asString(), "0x00000000");
    EXPECT_TRUE(v["EventHandler"]["SnapEnable"].asBool());
    EXPECT_EQ(v["EventHandler"]["RecordLatch"].asInt(), 99);
    EXPECT_EQ(v["EventHandler"]["TimeSection"][0][0].asString(), "0 00:00:00-00:00:00");

    // Video widgets: a cover without blending keeps its place.
    Fix w(40 - 36 + 1140);
    // Channel count 1, then the 256-byte title text, which carries quotes so escaping is
    // exercised.
    w.s32(0, 1).str(4, "Gate \"A\"");
    w.s32(4 + 256 + 32, 0);                                             // title not blended
    // Covers start 344 bytes into the channel and are 88 bytes each: blend at +32, positions from
    // +72 to +84.
    w.s32(4 + 344 + 32, 1).s32(4 + 344 + 72, 11).s32(4 + 344 + 84, 44); // cover 0
    w.s32(4 + 344 + 88 + 32, 0).s32(4 + 344 + 88 + 72, 555);            // cover 1
    Json::Value out = Parse(Rewrite(71, w.b, Reply("AVEnc.VideoWidget", WidgetValue(2))));
    const Json::Value& c0 = out["AVEnc.VideoWidget"][0];
    EXPECT_EQ(c0["ChannelTitle"]["Name"].asString(), "Gate \"A\"");
    EXPECT_EQ(c0["ChannelTitle"]["SerialNo"].asString(), "S0");
    EXPECT_FALSE(c0["ChannelTitleAttribute"]["EncodeBlend"].asBool());
    EXPECT_EQ(c0["ChannelTitleAttribute"]["RelativePos"][0].asInt(), 7) << "title positions are not written";
    EXPECT_TRUE(c0["Covers"][0]["EncodeBlend"].asBool());
    EXPECT_EQ(c0["Covers"][0]["RelativePos"][0].asInt(), 11);
    EXPECT_EQ(c0["Covers"][0]["RelativePos"][3].asInt(), 44);
    // Cover 1 is unblended, so the device's position 101 survives even though 555 was written.
    EXPECT_EQ(c0["Covers"][1]["RelativePos"][0].asInt(), 101) << "not blended: left as it was";
    EXPECT_EQ(out["AVEnc.VideoWidget"][1]["ChannelTitle"]["Name"].asString(), "CAM02")
        << "channel 1 not counted";
    // A count beyond what the record holds, or beyond 64: refused.
    w.s32(0, 2);
    // With a count of 2 the record no longer holds every channel, so the rewrite fails.
    EXPECT_EQ(Rewrite(71, w.b, Reply("AVEnc.VideoWidget", WidgetValue(2))), "");

    // The camera picture: lower-case hexadecimal texts.
    out = Parse(Rewrite(40, Fix(12).s32(0, 1).u32(4, 1).u32(8, 0xA).b,
                        Reply("Camera.Param.[1]", CameraParamValue())));
    // Mirror 0xA is written in lower case as 0x0000000a; AeSensitivity keeps the device's 4.
    EXPECT_EQ(out["Camera.Param.[1]"]["PictureMirror"].asString(), "0x0000000a");
    EXPECT_EQ(out["Camera.Param.[1]"]["AeSensitivity"].asInt(), 4);
    // An e-mail set with Enable 0 writes only "Enable".
    Fix e(844 - 36);
    // The server name is set but Enable is 0, so the device's server name survives.
    e.str(0, "other.server");
    out = Parse(Rewrite(10, e.b, Reply("NetWork.NetEmail", EmailValue())));
    EXPECT_FALSE(out["NetWork.NetEmail"]["Enable"].asBool());
    EXPECT_EQ(out["NetWork.NetEmail"]["MailServer"]["Name"].asString(), "smtp.example.net");
}

} // namespace
