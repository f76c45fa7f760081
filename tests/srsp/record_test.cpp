// SRSP record, talk and device answers without a device: list answers whose counts are bound
// by their length in 64-bit arithmetic, replies laid out from the search tables, answers
// shorter than their layout refused, the three alarm layouts, playback pacing on a stepped
// clock with the four-second block rule, and the staging of talk audio into packets.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_SRSP_Answers.h"
#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_ErrorCode.h"
#include "srsp_helper.h"

#include <gtest/gtest.h>

namespace {

using namespace srsptest;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;

// The camera connection id that SetUp logs in and that every order and Camera() lookup in the
// SrspRecord tests names.
constexpr uint32_t kCam = 0x42000001u;

// Builds an SRSP packet of exactly len bytes: a 20-byte head for func, result and trans, followed
// by len - 20 zero bytes. len must be at least 20; Packet(0x0401, 20, 7) is a bare head carrying
// result 7.
std::vector<uint8_t> Packet(uint16_t func, size_t len, uint8_t result = 0, uint32_t trans = 0) {
    std::vector<uint8_t> p = SrspPacket(func, std::vector<uint8_t>(len - 20, 0), 1, result, trans);
    return p;
}

// The head's total length set to the packet's size (after bytes were appended).
std::vector<uint8_t> Sized(std::vector<uint8_t> p) {
    // Writes the packet's full size into the length word at offset 4, so a head built by Packet()
    // also covers the records appended after it.
    TBX_F_PVM_MSG_SetU32(p.data() + 4, static_cast<uint32_t>(p.size()));
    return p;
}

// ---------------------------------------------------------------------------------------
// Answers read on their own.

TEST(SrspAnswers, ListCountsAreBoundByTheAnswerLengthIn64Bits) {
    // Each list with one record, and counts that a 32-bit product would wrap onto its
    // length (head + size x count == length modulo 2^32), a negative and a short count.
    struct Case {
        uint16_t func;
        // head is where the records begin, countOff is where the record count sits, and size is
        // the bytes of one record.
        int head, countOff, size;
        int64_t count;
        bool ok;
    };
    // Each packet holds exactly one record, so only count 1 fits. The large counts wrap a 32-bit
    // product back onto the packet length: for 0x0301, 220 x 2^30 = 55 x 2^32, so 68 + 220 x (1 +
    // 2^30) is 288 modulo 2^32. For 0x0302, 192 x 2^26 = 3 x 2^32, and for 0x0303, 36 x 2^30 = 9 x
    // 2^32. Count 2 asks for a record that is not there.
    const Case cases[] = {
        {0x0301, 68, 64, 220, 1, true},          {0x0301, 68, 64, 220, 1 + (int64_t{1} << 30), false},
        {0x0301, 68, 64, 220, -1, false},        {0x0301, 68, 64, 220, 2, false},
        {0x0302, 88, 84, 192, 1, true},          {0x0302, 88, 84, 192, 1 + (int64_t{1} << 26), false},
        {0x0303, 84, 80, 36, 1, true},           {0x0303, 84, 80, 36, 1 + (int64_t{1} << 30), false},
        {0x0303, 84, 80, 36, 0x7FFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.func << " count " << std::dec << c.count);
        // Sized as head + size, so one record fits exactly and nothing is left over.
        std::vector<uint8_t> p = Packet(c.func, static_cast<size_t>(c.head + c.size));
        Fix f(0);
        f.b = p;
        // The count is written as 32 bits: -1 goes in as 0xFFFFFFFF, and 1 + 2^30 stays positive.
        f.s32(static_cast<size_t>(c.countOff), static_cast<int32_t>(c.count));
        std::vector<unsigned char> reply;
        const std::vector<uint8_t> order =
            MakeOrder(ORDER_NSP_QUERY_FILE, kVendor, 1, std::vector<uint8_t>(68, 0));
        EXPECT_EQ(TBX_F_PVM_DP_SRSP_BuildNspReply(order.data(), static_cast<int>(order.size()), c.func,
                                                  f.b.data(), static_cast<int>(f.b.size()), 3, &reply),
                  c.ok ? 1 : 0);
        // The file-list answer is checked by two more readers, the list reader and the record-file
        // reply, and each must apply the same bound.
        if (c.func == 0x0301) {
            std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD> list;
            EXPECT_EQ(TBX_F_PVM_DP_SRSP_ReadFileList(f.b.data(), static_cast<int>(f.b.size()), &list),
                      c.ok ? 1 : 0);
            const std::vector<uint8_t> q =
                MakeOrder(ORDER_QUERY_RECFILE, kVendor, 1, std::vector<uint8_t>(36, 0));
            EXPECT_EQ(TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(q.data(), static_cast<int>(q.size()),
                                                               f.b.data(), static_cast<int>(f.b.size()),
                                                               &reply),
                      c.ok ? 1 : 0);
        }
    }
}

TEST(SrspAnswers, SearchRepliesFollowTheRecordTables) {
    // One extended record: every field at its place, the codes mapped.
    Fix r(192);
    // Byte codes at record offsets 131, 132, 133, 170 and 180 go through the mapping tables. The
    // expected reply below shows 2 -> 2, 5 -> 1, 16 -> 1, 4 -> 13 and 3 -> 22.
    r.str(0, "/a/b.dav").u16(128, 7).u8(130, 9).u8(131, 2).u8(132, 5).u8(133, 16);
    r.time(136, 2024, 3, 5, 1, 2, 3).time(148, 2024, 3, 5, 1, 12, 3);
    r.u32(160, 111).u32(164, 222).u8(168, 33).u8(169, 44).u8(170, 4).u8(171, 55).u32(172, 666);
    r.u16(176, 0xFFFE).u16(178, 8).u16(180, 3).u16(182, 77).u32(184, 888).u16(188, 99).u8(190, 1);
    Fix p(88);
    p.b = Packet(0x0302, 88);
    p.s32(84, 1).append(r.b);
    const std::vector<uint8_t> order =
        MakeOrder(ORDER_NSP_QUERY_FILE, kVendor, 5, std::vector<uint8_t>(68, 0xAB));
    std::vector<unsigned char> reply;
    ASSERT_EQ(TBX_F_PVM_DP_SRSP_BuildNspReply(order.data(), 92, 0x0302, p.b.data(),
                                              static_cast<int>(p.b.size()), 0, &reply),
              1);
    // The reply is the order's 92 bytes followed by one 224-byte reply record. The input record,
    // 192 bytes, is laid out again at different offsets.
    Fix want(92 + 224);
    std::copy(order.begin(), order.end(), want.b.begin());
    // Versus the order, the reply sets 1 at offset 4 and result 0 at offset 16. The length at
    // offset 20 becomes 68 + 224 = 292, and the record count 1 goes at offset 88.
    want.s32(4, 1).s32(16, 0).s32(20, 68 + 224).s32(88, 1);
    want.str(92, "/a/b.dav")
        .u32(92 + 128, 7)
        .u32(92 + 132, 9)
        .s32(92 + 136, 2)
        .s32(92 + 140, 1)
        .s32(92 + 144, 1);
    want.time(92 + 148, 2024, 3, 5, 1, 2, 3).time(92 + 160, 2024, 3, 5, 1, 12, 3);
    want.u32(92 + 172, 111).u32(92 + 176, 222).s32(92 + 180, 33).s32(92 + 184, 44).s32(92 + 188, 13);
    want.s32(92 + 192, 55).u32(92 + 196, 666).u16(92 + 200, 0xFFFE).u16(92 + 202, 8).s32(92 + 204, 22);
    want.s32(92 + 208, 77).s32(92 + 212, 888).s32(92 + 216, 99).s32(92 + 220, 1);
    EXPECT_EQ(reply, want.b);

    // A plain record: the search mask as the file type, seconds, bytes and the stream word.
    Fix q(220);
    q.str(0, "/x.h264")
        .s32(128, 2)
        .time(140, 2024, 3, 5, 23, 59, 50)
        .time(152, 2024, 3, 6, 0, 0, 10)
        .s32(168, 3);
    Fix a(68);
    a.b = Packet(0x0301, 68);
    a.s32(64, 1).append(q.b);
    // A 36-byte search order with the mask 0x0400 at body offset 28; 24 head bytes plus 36 gives
    // the 60 passed below.
    std::vector<uint8_t> qo = MakeOrder(ORDER_QUERY_RECFILE, kVendor, 6, Fix(36).u32(28, 0x0400).b);
    ASSERT_EQ(TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(qo.data(), 60, a.b.data(),
                                                       static_cast<int>(a.b.size()), &reply),
              1);
    Fix w(60 + 172);
    std::copy(qo.begin(), qo.end(), w.b.begin());
    // The 220-byte record shrinks to 172 bytes. Offset 128 holds the span from 23:59:50 to
    // 00:00:10 the next day, 20 s across midnight. The 2 at record offset 128 comes out as 3072
    // bytes, and the mask is echoed as the file type.
    w.s32(4, 1).s32(20, 36 + 172).s32(56, 1).str(60, "/x.h264").u32(60 + 128, 20).u32(60 + 132, 3072);
    w.u32(60 + 136, 0x0400).time(60 + 140, 2024, 3, 5, 23, 59, 50).time(60 + 152, 2024, 3, 6, 0, 0, 10);
    // The reply's stream word, taken from the 3 at record offset 168.
    w.u16(60 + 164, 0x0102);
    EXPECT_EQ(reply, w.b);
}

TEST(SrspAnswers, AnswersShorterThanTheirLayoutAreRefused) {
    std::vector<unsigned char> reply;
    const std::vector<uint8_t> order = MakeOrder(ORDER_GET_CONFIG, kVendor, 1, Fix(12).s32(4, 6).b);
    // A type-6 answer carries 1724 bytes after its 32-byte head; one byte short is refused.
    std::vector<uint8_t> p = Packet(0x0902, 32 + 1723);
    // 32 + 1723 is one byte under the head plus the 1724 data bytes that a type-6 answer must
    // carry.
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_BuildDataReply(order.data(), 36, 32, 0, p.data(), static_cast<int>(p.size()),
                                               32, 32, 12, 1724, &reply),
              0);
    p = Packet(0x0902, 32 + 1724);
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_BuildDataReply(order.data(), 36, 32, 0, p.data(), static_cast<int>(p.size()),
                                               32, 32, 12, 1724, &reply),
              1);
    // The reply is the 36 order bytes followed by the 1724 data bytes copied from the answer.
    EXPECT_EQ(reply.size(), 36u + 1724);
    // An answer shorter than where its data begins.
    p = Packet(0x0904, 30);
    // The data offset is 36, but only 30 bytes arrived.
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_BuildDataReply(order.data(), 40, 36, 0, p.data(), 30, 36, 36, -1, 0, &reply),
              0);
    // Rights: 100 reported, 64 copied, but only when the 64 arrived.
    std::vector<uint8_t> pop(324, 0);
    Fix u(64 + 4 * 10);
    u.b = Packet(0x0933, 64 + 4 * 10);
    // The answer reports 100 rights but carries only 10 words, fewer than the 64 the reader
    // copies.
    u.s32(60, 100);
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_FillUserPop(pop.data(), u.b.data(), static_cast<int>(u.b.size())), 0);
    // Now the full 64 words are present. The count read back below is 64, not the reported 100,
    // and the last word lands at 68 + 4 x 63.
    u.b.resize(64 + 4 * 64);
    u.u32(64 + 4 * 63, 0x5A5A);
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_FillUserPop(pop.data(), u.b.data(), static_cast<int>(u.b.size())), 1);
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(pop.data() + 64), 64u);
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(pop.data() + 68 + 4 * 63), 0x5A5Au);
    // The fixed ones.
    std::vector<uint8_t> snap(804, 0);
    // Each length below is too short for the reader's layout; a zero return means nothing was
    // filled.
    p = Packet(0x0C01, 28 + 255);
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_FillSnapshot(snap.data(), p.data(), static_cast<int>(p.size())), 0);
    std::vector<uint8_t> ver(52, 0);
    p = Packet(0x0B21, 39);
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_FillVerInfo(ver.data(), p.data(), 39), 0);
    _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME fr;
    p = Packet(0x0313, 63);
    EXPECT_EQ(TBX_F_PVM_DP_SRSP_ReadDownloadFrame(p.data(), 63, &fr), 0);
}

TEST(SrspAnswers, TheThreeAlarmLayouts) {
    struct Case {
        uint16_t func;
        Fix packet;
        const char* source;
        int state;
    };
    // Three layouts. 0x0503 has channel, type, time and state. 0x0504 has channel, time and type,
    // but no state, so the state reads as 0. 0x0505 starts with a source string, then channel,
    // time and type. "hi" follows each as the alarm text.
    Case cases[] = {
        {0x0503, Fix(44).u32(20, 2).s32(24, 7).time(28, 2024, 1, 2, 3, 4, 5).s32(40, 1), "", 1},
        {0x0504, Fix(40).u32(20, 2).time(24, 2024, 1, 2, 3, 4, 5).s32(36, 7), "", 0},
        {0x0505, Fix(72).str(20, "door-7").u32(52, 2).time(56, 2024, 1, 2, 3, 4, 5).s32(68, 7), "door-7", 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.func);
        std::vector<uint8_t> p = c.packet.append({'h', 'i'}).b;
        // Only the first 20 bytes, the head for this func, are taken from Packet(). The body
        // written above is kept.
        std::copy_n(Packet(c.func, 20).begin(), 20, p.begin());
        _TBX_S_PVM_OB_ALARM_DATA a;
        uint32_t ch = 0;
        ASSERT_EQ(TBX_F_PVM_DP_SRSP_ReadAlarm(p.data(), static_cast<int>(p.size()), c.func, &a, &ch), 1);
        EXPECT_EQ(ch, 2u);
        EXPECT_EQ(a.iAlarmType, 7);
        EXPECT_EQ(a.tAlarmTime.usYear, 2024);
        EXPECT_EQ(a.tAlarmTime.bySecond, 5);
        EXPECT_EQ(a.iAlarmState, c.state);
        EXPECT_STREQ(a.sAlarmSource, c.source);
        EXPECT_STREQ(a.sAlarmText, "hi");
        // Three bytes under the layout's own size, so the length ends inside the fields and the
        // read must fail.
        EXPECT_EQ(
            TBX_F_PVM_DP_SRSP_ReadAlarm(p.data(), static_cast<int>(c.packet.b.size()) - 3, c.func, &a, &ch),
            0);
    }
}

// ---------------------------------------------------------------------------------------
// The module on a FakeBus.

class SrspRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus.Init(kVendor), 1);
        // Login on bus connection 0x700. This gives the command link that the playback and talk
        // orders go through.
        link = ConnectAndLogin(bus, kCam, kDevice, 0x700u);
    }
    std::vector<UpMsg> Deliver(const Link& l, const std::vector<uint8_t>& bytes) {
        return bus.DeliverData(l.logic, l.busId, bytes);
    }
    // A started playback of a 25 fps file: the file connection.
    Link StartPlayback() {
        Link file;
        const std::vector<uint8_t> start = MakeOrder(ORDER_START_PLAY_RECFILE, kVendor, 0x80000010u,
                                                     Fix(160).u32(0, kCam).str(4, "/r/a.h264").b);
        std::vector<UpMsg> ups = bus.Order(start);
        EXPECT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
        if (ups.empty()) {
            return file;
        }
        file.request = ups[0];
        // The module's logic id of the new connection, read at offset 316 of its connect request.
        // It is later used to deliver data as that connection.
        file.logic = ups[0].U32(316);
        file.busId = 0x7100u;
        EXPECT_TRUE(bus.AckConnect(file.request, file.busId).empty());
        ups = bus.FinishConnect(file.request, file.busId, 0);
        EXPECT_EQ(ups.size(), 1u);
        const std::vector<uint8_t> open = WireOf(ups.at(0));
        // The open request is 384 bytes, with the file path at offset 24.
        EXPECT_EQ(open.size(), 384u);
        EXPECT_STREQ(reinterpret_cast<const char*>(open.data() + 24), "/r/a.h264");
        Fix rec(220);
        rec.str(0, "/r/a.h264").s32(164, 60).s32(168, 100).s32(172, 1).u8(184, 1).s32(188, 25);
        rec.u16(196, 320).u16(198, 240);
        Fix answer(164);
        answer.b = Packet(0x0311, 164);
        // The open answer: a 164-byte head with 0x77 at offset 160, then the record. Sized() sets
        // the length to cover both.
        answer.u32(160, 0x77).append(rec.b);
        ups = Deliver(file, Sized(answer.b));
        EXPECT_EQ(ups.size(), 2u);
        EXPECT_EQ(OrdersOf(ups, ORDER_START_PLAY_RECFILE).size(), 1u);
        EXPECT_EQ(OrdersOf(ups, ORDER_START_PLAY_RECFILE).at(0).Result(), 0);
        EXPECT_EQ(GetRequests(ups), 1u);
        return file;
    }
    // Counts the sends whose SRSP head has func 0x0313, that is, the block requests.
    static size_t GetRequests(const std::vector<UpMsg>& ups) {
        size_t n = 0;
        for (const UpMsg& u : NetOf(ups, NET_SEND_DATA)) {
            n += TBX_F_PVM_DP_SRSP_ReadHead(WireOf(u).data(), static_cast<int>(WireOf(u).size())).usFuncId ==
                 0x0313;
        }
        return n;
    }
    // One video frame packet (key frame every 10th) of the block.
    std::vector<uint8_t> FramePacket(int i, int state) {
        Fix f(64);
        f.b = Packet(0x0313, 64);
        // Byte 35 carries the key flag in bit 0, set on every 10th frame, and the state in the
        // high nibble. The last frame of a block carries state 1. Offset 44 is the whole second i
        // / 25.
        f.u8(34, 1)
            .u8(35, static_cast<uint8_t>((i % 10 == 0 ? 1 : 0) | state << 4))
            .u32(44, static_cast<uint32_t>(i / 25));
        // The payload is i in two bytes, then 0x42. A delivered media event shows i at data[92]
        // and 0x42 as its last byte.
        return Sized(f.append({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x42}).b);
    }
    std::vector<UpMsg> Tick() {
        // PaceTick must report a pending tick for the camera; only then does firing the bus timer
        // send the paced frames.
        EXPECT_TRUE(module.PaceTick(kCam)) << "no tick came";
        return bus.Timer();
    }

    ProbeModule module;
    FakeBus bus{&module};
    Link link;
};

TEST_F(SrspRecord, FramesGoOnePerTickAndTheNextBlockWaitsWhileOverFourSecondsAreBuffered) {
    Link file = StartPlayback();
    // 130 frames: more than 4 s buffered at 25 fps.
    for (int i = 0; i < 130; ++i) {
        // Frames are only buffered on arrival; nothing goes up until the pacing timer fires.
        EXPECT_TRUE(Deliver(file, FramePacket(i, i == 129 ? 1 : 0)).empty());
    }
    _TBX_S_PVM_DP_SRSP_CAMERA_DATA* cam = module.Camera(kCam);
    // 1000 ms / 25 fps = 40 ms between frames.
    EXPECT_EQ(cam->tBackPlay.dwPacePeriod, 40u);
    // 130 frames at 25 fps is 5.2 s buffered, over four seconds, so the timer asks for no block.
    EXPECT_EQ(GetRequests(bus.Timer()), 0u);
    for (int i = 0; i < 6; ++i) {
        std::vector<UpMsg> ups = Tick();
        const std::vector<UpMsg> frames = OrdersOf(ups, ORDER_MEDIA_DATA);
        ASSERT_EQ(frames.size(), 1u) << "one video frame per tick";
        EXPECT_EQ(frames[0].data.back(), 0x42);
        EXPECT_EQ(frames[0].data[92], static_cast<uint8_t>(i));
        // 130 - (i + 1) left: asked only once 124 or fewer remain (124 / 25 = 4).
        EXPECT_EQ(GetRequests(ups), i == 5 ? 1u : 0u) << 129 - i << " frames buffered";
    }
    // Paused: no frames go, but blocks are still asked until 4 s are buffered.
    ASSERT_EQ(
        bus.Order(ORDER_CTRL_PLAY_RECFILE, 0x80000011u, Fix(12).u32(0, kCam).s32(4, 1).b).at(0).Result(), 0);
    // While paused, ten more frames are accepted into the buffer.
    for (int i = 130; i < 140; ++i) {
        Deliver(file, FramePacket(i, i == 139 ? 1 : 0));
    }
    std::vector<UpMsg> ups = Tick();
    EXPECT_TRUE(OrdersOf(ups, ORDER_MEDIA_DATA).empty());
}

TEST_F(SrspRecord, KeyFramesOnlyIsLimitedAndRetimesTheTimer) {
    Link file = StartPlayback();
    Deliver(file, FramePacket(0, 1));
    std::vector<uint8_t> order = MakeOrder(ORDER_CTRL_PLAY_RECFILE, kVendor, 0x80000012u,
                                           Fix(12).u32(0, kCam).s32(4, 11).u32(8, 150).b);
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(OrdersOf(ups, ORDER_CTRL_PLAY_RECFILE).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_CTRL_PLAY_RECFILE)[0].U32(32), 100u);
    const std::vector<uint8_t> req = WireOf(NetOf(ups, NET_SEND_DATA).at(0));
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(req.data() + 28), 100u);
    // The device's group of 10 at 25 fps: (100 + 1) x 10 / 25 s.
    Fix gop(0);
    // The device's 0x0316 answer carries the rate 25 at offset 32 and the group length 10 at
    // offset 36.
    gop.b = Packet(0x0316, 40);
    Deliver(file, gop.s32(32, 25).s32(36, 10).b);
    // 40400 ms is (100 + 1) x 10 / 25 = 40.4 s per group.
    EXPECT_EQ(module.Camera(kCam)->tBackPlay.dwPacePeriod, 40400u);
    EXPECT_EQ(
        bus.Order(ORDER_CTRL_PLAY_RECFILE, 0x80000013u, Fix(12).u32(0, kCam).s32(4, 9).b).at(0).Result(),
        2016);
}

TEST_F(SrspRecord, TalkAudioIsStagedIntoWholePackets) {
    struct Case {
        uint32_t codec;
        std::vector<int> frames;  // PCM bytes per frame
        std::vector<size_t> sent; // packet bytes after each frame (0: none)
        size_t staged;
    };
    // For codec 2, each 800-byte PCM frame yields 400 bytes. The first frame sends 320 and stages
    // 80. The second stages 80 + 400 = 480, sends 320 and keeps 160. Codec 3 keeps 400 - 320 = 80.
    // Codec 4 accounts for 512 + 480 = 992 bytes from 2500 PCM bytes.
    const Case cases[] = {{2, {800, 800}, {320, 320}, 160}, {3, {800}, {320}, 80}, {4, {2500}, {512}, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::vector<uint8_t> start =
            MakeOrder(ORDER_START_TALK, kVendor, 0x80000020u, Fix(24).u32(0, kCam).b);
        std::vector<UpMsg> ups = bus.Order(start);
        ASSERT_EQ(ups.size(), 1u);
        Link talk;
        talk.request = ups[0];
        talk.logic = ups[0].U32(316);
        // A separate bus id per case, so the connections of successive cases never collide.
        talk.busId = 0x7200u + c.codec;
        bus.AckConnect(talk.request, talk.busId);
        ups = bus.FinishConnect(talk.request, talk.busId, 0);
        // The talk start request is 44 bytes.
        ASSERT_EQ(WireOf(ups.at(0)).size(), 44u);
        Fix ans(44);
        ans.b = Packet(0x0401, 44);
        // The device's answer names the codec at offset 28, followed by 16, 8000 and 1.
        ans.u32(28, c.codec).u32(32, 16).u32(36, 8000).u32(40, 1);
        ups = Deliver(talk, ans.b);
        ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
        EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 0);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            Fix m(68);
            // An audio media order for the camera: codec PCM16 at offset 36 and the PCM length at
            // 64, followed by the samples.
            m.u32(0, kCam).s32(4, TBX_D_MON_MEDIA_TYPE_AUDIO).s32(36, TBX_D_MON_CODEC_ID_PCM16);
            m.u32(64, static_cast<uint32_t>(c.frames[i]))
                .append(std::vector<uint8_t>(static_cast<size_t>(c.frames[i]), 1));
            ups = bus.Order(ORDER_MEDIA_DATA, 0, m.b);
            ASSERT_EQ(NetOf(ups, NET_SEND_DATA).size(), 1u);
            const std::vector<uint8_t> w = WireOf(NetOf(ups, NET_SEND_DATA)[0]);
            // Each send is a 32-byte SRSP head plus the packet bytes.
            EXPECT_EQ(w.size(), 32 + c.sent[i]);
            EXPECT_EQ(NetOf(ups, NET_SEND_DATA)[0].S32(36), TBX_D_PVM_NET_DATA_KIND_TALK);
            // The device's codec rides in the low four bits of the word at offset 20.
            EXPECT_EQ(TBX_F_PVM_MSG_GetU32(w.data() + 20) & 0x0F, c.codec);
        }
        EXPECT_EQ(module.Camera(kCam)->tTalk.vStage.size(), c.staged);
        // A-law frames go only to an A-law device.
        Fix a(68);
        a.u32(0, kCam).s32(4, TBX_D_MON_MEDIA_TYPE_AUDIO).s32(36, TBX_D_MON_CODEC_ID_G711A).u32(64, 10);
        a.append(std::vector<uint8_t>(10, 0xD5));
        // An A-law frame is sent only in the codec 2 case; for the other codecs nothing goes out.
        EXPECT_EQ(NetOf(bus.Order(ORDER_MEDIA_DATA, 0, a.b), NET_SEND_DATA).size(), c.codec == 2 ? 1u : 0u);
        ups = bus.Order(ORDER_STOP_TALK, 0x80000021u, Fix(4).u32(0, kCam).b);
        EXPECT_EQ(OrdersOf(ups, ORDER_STOP_TALK).at(0).Result(), 0);
    }
    // A start refused with result 7: 2007.
    std::vector<UpMsg> ups = bus.Order(ORDER_START_TALK, 0x80000022u, Fix(24).u32(0, kCam).b);
    Link talk;
    talk.request = ups.at(0);
    talk.logic = ups[0].U32(316);
    talk.busId = 0x7300u;
    bus.AckConnect(talk.request, talk.busId);
    bus.FinishConnect(talk.request, talk.busId, 0);
    // A bare 20-byte answer with result 7; the module reports it as 2007.
    ups = Deliver(talk, Packet(0x0401, 20, 7));
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 2007);
}

TEST_F(SrspRecord, SearchOrdersOfAWrongLengthAndOldDevicesAreRefused) {
    // The record search body must be 36 bytes and the NSP search body 68, so 40 and 64 are refused
    // with 2002.
    EXPECT_EQ(bus.Order(ORDER_QUERY_RECFILE, 0x80000030u, Fix(40).u32(0, kCam).b).at(0).Result(), 2002);
    EXPECT_EQ(bus.Order(ORDER_NSP_QUERY_FILE, 0x80000031u, Fix(64).u32(0, kCam).b).at(0).Result(), 2002);
    // Mask 0xFF00: all record kinds of the second stream.
    std::vector<UpMsg> ups =
        bus.Order(ORDER_QUERY_RECFILE, 0x80000032u, Fix(36).u32(0, kCam).u32(28, 0xFF00).b);
    const std::vector<uint8_t> q = WireOf(ups.at(0));
    ASSERT_EQ(q.size(), 68u);
    // The mask's high byte 0xFF selects the second stream, sent as 2. Both of the next words stay
    // 0.
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(q.data() + 28), 2u);
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(q.data() + 32), 0u);
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(q.data() + 36), 0u);
}

TEST(SrspDeviceOrders, OlderDevicesRefuseManagementOrders) {
    ProbeModule module;
    FakeBus bus{&module};
    ASSERT_EQ(bus.Init(kVendor), 1);
    // Login as a device reporting version 0x0203.
    ConnectAndLogin(bus, kCam, kDevice, 0x800u, 0x0203);
    for (int code : {ORDER_COM_OPEN, ORDER_GET_DEF_CONFIG, ORDER_UNS_ADD_USER, ORDER_RMY_REBOOT}) {
        SCOPED_TRACE(code);
        const std::vector<uint8_t> order = MakeOrder(code, kVendor, 0x80000040u, Fix(400).u32(0, kCam).b);
        std::vector<UpMsg> ups = bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        // Each management order is answered at once: a reply that keeps the request's bytes, of
        // message type 1, with result 2016.
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].MsgType(), 1);
        EXPECT_EQ(ups[0].Result(), 2016);
    }
}

} // namespace
