// The OWSP module on a fake bus: the login and PTZ packets in their mixed byte order, the
// connect answered once TCP stands, the login answered by its record or by the first video
// record, the TLV walk, video records going up to the device's first camera, the clear-cache
// figures, the time limits without heartbeats, and the log.
#include "../protocols/fixture_helper.h"
#include "owsp_helper.h"

#include <gtest/gtest.h>

namespace {

using owsptest::Answers;
using owsptest::Cat;
using owsptest::Frames;
using owsptest::Packet;
using owsptest::Rig;
using owsptest::Sent;
using owsptest::Tlv;
using owsptest::Video;
using tbxharness::UpMsg;

constexpr uint32_t kCam = 0x5A5A0001u;
constexpr uint32_t kCam2 = 0x6B6B0002u;

// A request as the table lays it out: big-endian length, little-endian 1, the records.
std::vector<uint8_t> Golden(const std::vector<uint8_t>& records) {
    Fix f(8);
    const uint32_t rest = static_cast<uint32_t>(records.size() + 4);
    f.u8(0, static_cast<uint8_t>(rest >> 24)).u8(1, static_cast<uint8_t>(rest >> 16));
    f.u8(2, static_cast<uint8_t>(rest >> 8)).u8(3, static_cast<uint8_t>(rest)).u32(4, 1);
    return f.append(records).b;
}

std::vector<uint8_t> LoginGolden(const std::string& user, const std::string& pwd) {
    Fix f(68);
    f.u16(0, 40).u16(2, 4).u16(4, 4).u16(6, 4).u16(8, 41).u16(10, 56);
    f.str(12, user.substr(0, 32)).str(44, pwd.substr(0, 16));
    return Golden(f.b);
}

std::vector<uint8_t> PtzGolden(int ch, int code) {
    return Golden(
        Fix(12).u16(0, 51).u16(2, 8).u8(8, static_cast<uint8_t>(ch)).u8(9, static_cast<uint8_t>(code)).b);
}

TEST(OwspModule, ConnectIsAnsweredOnceTcpStandsAndLaterCamerasAtOnce) {
    Rig rig;
    EXPECT_EQ(rig.Connect(kCam), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    // Nothing went to the device: the login waits for live view.
    EXPECT_TRUE(Sent(rig.bus.Log()).empty());
    // Another camera of the same device, while its connection stands, needs nothing more.
    std::vector<UpMsg> second =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000005u, owsptest::ConnectBody(kCam2, 4));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
}

TEST(OwspModule, OpenSendsTheLoginInItsMixedByteOrder) {
    struct Case {
        std::string user, pwd;
    } cases[] = {{"admin", "ow-secret"},
                 {"abcdefghijklmnopqrstuvwxyz01234", "0123456789abcdefXYZ"}, // the password cut to 16
                 {"u", "0123456789abcdef"}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam, 3, c.user, c.pwd), 0);
        std::vector<UpMsg> ups = rig.Open(kCam);
        EXPECT_EQ(Sent(ups), (std::vector<std::vector<uint8_t>>{LoginGolden(c.user, c.pwd)})) << c.user;
        EXPECT_TRUE(Answers(ups, ORDER_OPEN_REALPLAY).empty());
    }
}

TEST(OwspModule, TheLoginAnswerOrTheFirstVideoRecordAnswersEveryWaitingOpen) {
    struct Case {
        std::vector<uint8_t> reply;
        int result;
        int devices;
    } cases[] = {{Packet(owsptest::LoginAnswer(1)), 0, 1},
                 {Packet(Tlv(100, Video(20, 1))), 0, 1},
                 {Packet(Tlv(102, {9, 9})), 0, 1},
                 {Packet(owsptest::LoginAnswer(5)), 1, 0},
                 {Packet(owsptest::LoginAnswer(0)), 1, 0}};
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam), 0);
        ASSERT_EQ(
            rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000005u, owsptest::ConnectBody(kCam2, 4))[0].Result(), 0);
        rig.Open(kCam, 0x80000010u);
        rig.Open(kCam2, 0x80000011u);
        std::vector<UpMsg> answers = Answers(rig.Device(c.reply), ORDER_OPEN_REALPLAY);
        ASSERT_EQ(answers.size(), 2u) << c.result;
        EXPECT_EQ(answers[0].Result(), c.result);
        EXPECT_EQ(answers[1].Result(), c.result);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), c.devices);
    }
}

TEST(OwspModule, ARefusedLoginEndsTheWalkOfItsPacket) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Open(kCam);
    std::vector<UpMsg> ups = rig.Device(Packet(Cat({owsptest::LoginAnswer(2), Tlv(100, Video(10, 1))})));
    EXPECT_TRUE(Frames(ups).empty());
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
}

TEST(OwspModule, VideoRecordsGoUpWithTheirFrameTypeWhateverTheLiveViewState) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Open(kCam);
    rig.Device(Packet(owsptest::LoginAnswer(1)));
    std::vector<owsptest::Frame> f =
        Frames(rig.Device(Cat({Packet(Cat({owsptest::Format(30), Tlv(100, Video(40, 1))})),
                               Packet(Tlv(102, {0, 0, 1, 0x41, 5})), // 3-byte code: dropped
                               Packet(Tlv(102, Video(8, 2)))})));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].data, Video(40, 1));
    EXPECT_EQ(f[0].cam, kCam);
    // Media type 0, codec 10, frame type 1; every other word 0, the frame rate included.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(f[0].Word(i), i == 2 ? 10u : i == 7 ? 1u : 0u) << i;
    }
    EXPECT_EQ(f[1].Word(7), 2u);
    EXPECT_EQ(f[1].data, Video(8, 2));
    // After the close the device still streams, and its frames still go up.
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 8, tbxharness::IdBody(kCam));
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].Result(), 0);
    EXPECT_EQ(Frames(rig.Device(Packet(Tlv(102, Video(3, 3))))).size(), 1u);
}

TEST(OwspModule, DataGoesToTheDevicesFirstCamera) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    ASSERT_EQ(rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000005u, owsptest::ConnectBody(kCam2, 4))[0].Result(),
              0);
    std::vector<owsptest::Frame> f = Frames(rig.Device(Packet(Tlv(100, Video(5, 1)))));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].cam, kCam);
    // With the first camera gone, the other one is the device's first.
    rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000006u, tbxharness::IdBody(kCam));
    f = Frames(rig.Device(Packet(Tlv(100, Video(5, 1)))));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].cam, kCam2);
}

TEST(OwspModule, TheWalkEndsAtARecordReachingPastItsPacket) {
    struct Case {
        std::vector<uint8_t> records;
        int walked;
    } cases[] = {
        {Cat({Tlv(99, {1}), Tlv(4321, {1, 2}), Tlv(97, {3})}), 3}, // unknown types are skipped
        {Cat({Tlv(99, {1}), {0x64, 0, 9, 0, 1, 2, 3}, Tlv(97, {3})}), 1},
        {Cat({Tlv(99, {1}), {0x64, 0}}), 1}, // a record head cut short
        {{}, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> p = Packet(c.records);
        EXPECT_EQ(TBX_F_PVM_OWSP_WalkTlvs(p.data(), static_cast<int>(p.size()), nullptr, nullptr), c.walked);
    }
    // In the module: the video record behind a bad length never goes up, the next packet's does.
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    std::vector<uint8_t> bad = Packet(Cat({Tlv(199, {0}), {0x64, 0, 0xFF, 0x7F}, Tlv(100, Video(5, 1))}));
    std::vector<owsptest::Frame> f = Frames(rig.Device(Cat({bad, Packet(Tlv(100, Video(6, 2)))})));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, Video(6, 2));
}

TEST(OwspModule, PtzSendsTheTableCodeAndCommandsWithoutAnEntrySendZero) {
    struct Case {
        int cmd;
        int code;
    } cases[] = {{0, 0},   {11, 5},  {12, 6},  {13, 7}, {14, 8},  {15, 13}, {16, 14}, {21, 9},     {22, 10},
                 {23, 11}, {24, 12}, {29, 15}, {25, 0}, {255, 0}, {256, 0}, {-1, 0},  {0x10015, 0}};
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{kCam, c.cmd, 5, 0, 0};
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_PTZ, 9, tbxharness::BodyBytes(p));
        EXPECT_EQ(Sent(ups), (std::vector<std::vector<uint8_t>>{PtzGolden(3, c.code)})) << c.cmd;
        ASSERT_FALSE(ups.empty());
        EXPECT_EQ(ups.back().Result(), 0) << c.cmd;
    }
}

TEST(OwspModule, NoHeartbeatAndAnUnopenedDeviceEndsAfterItsConnectLimit) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Timer(119000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    rig.Timer(1000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);

    Rig open;
    ASSERT_EQ(open.Connect(kCam), 0);
    open.Open(kCam);
    open.Device(Packet(owsptest::LoginAnswer(1)));
    open.bus.ClearLog();
    for (int i = 0; i < 60; ++i) {
        open.Timer(5000);
    }
    EXPECT_TRUE(Sent(open.bus.Log()).empty());
    EXPECT_EQ(open.module.TBX_F_PVM_DP_GetDevNum(), 1);
}

TEST(OwspModule, ClearCacheOnceAtTwentySecondsOfBacklogAndAgainAfterARedirect) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    // A key frame, then P frames of 100 bytes each: every byte received since the key frame
    // over the P frames counted so far is the frame size the backlog is weighed with.
    rig.Device(Packet(Cat({owsptest::Format(25), Tlv(100, Video(96, 1))})));
    const std::vector<uint8_t> p = Packet(Tlv(102, Video(84, 2)));
    ASSERT_EQ(p.size(), 100u);
    for (int i = 0; i < 4; ++i) {
        rig.Device(p);
    }
    auto clears = [&](uint32_t backlog) {
        int n = 0;
        for (const UpMsg& m : rig.Device(p, backlog)) {
            n += m.NetFunc() == NET_REQU_CLEAR_CACHE ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(clears(25u * (500 / 4) * 20u - 1), 0);
    EXPECT_EQ(clears(25u * (600 / 5) * 20u), 1);
    EXPECT_EQ(clears(1u << 30), 0);
    rig.bus.DeliverRedirect(rig.conn.U32(316), Rig::kBus);
    EXPECT_EQ(clears(1u << 30), 1);
}

TEST(OwspModule, PasswordNeverInTheLog) {
    owsptest::LogCapture log;
    {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam), 0);
        rig.Open(kCam);
        rig.Device(Packet(Cat({Tlv(4321, {1}), owsptest::LoginAnswer(7)})));
        Rig lost;
        ASSERT_EQ(lost.Connect(kCam), 0);
        lost.Open(kCam);
        lost.bus.DeliverDisconnect(lost.conn.U32(316), Rig::kBus);
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("ow-secret"), std::string::npos) << l;
    }
}

} // namespace
