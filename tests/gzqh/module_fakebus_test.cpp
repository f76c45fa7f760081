// The GZQH module on a fake bus: request packets byte by byte, the connect, play, close and
// disconnect flows, the receive path (head search, slice scan, key-frame gate, audio
// offsets), PTZ codes, keep-alives and the log.
#include "../protocols/fixture_helper.h"
#include "gzqh_helper.h"

#include <gtest/gtest.h>

namespace {

using gzqhtest::Cat;
using gzqhtest::Frames;
using gzqhtest::Packet;
using gzqhtest::Rig;
using gzqhtest::Sent;
using tbxharness::UpMsg;

constexpr uint32_t kCam = 0x5A5A0001u;

// A request packet as the wire table lays it out.
std::vector<uint8_t> Golden(int opcode, const std::vector<uint8_t>& body = {}) {
    Fix f(23);
    f.str(0, "MO_O").u16(4, static_cast<uint16_t>(opcode)).u32(15, static_cast<uint32_t>(body.size()));
    return f.append(body).b;
}

std::vector<uint8_t> Nal(std::initializer_list<uint8_t> startCode, uint8_t header, size_t payload = 20) {
    std::vector<uint8_t> v(startCode);
    v.push_back(header);
    v.insert(v.end(), payload, 0x5C);
    return v;
}
const std::vector<uint8_t> kSps = Nal({0, 0, 0, 1}, 0x67, 8);
const std::vector<uint8_t> kPps = Nal({0, 0, 0, 1}, 0x68, 4);

TEST(GzqhModule, ConnectStandsWithoutLoginAndRefusesTheSameDeviceAgain) {
    Rig rig;
    EXPECT_EQ(rig.Connect(kCam), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    // Same five values, another camera and channel: refused, the first camera untouched.
    std::vector<UpMsg> again =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000009u, gzqhtest::ConnectBody(kCam + 1, 7000));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Result(), 2);
    ASSERT_NE(rig.Camera(kCam), nullptr);
    EXPECT_EQ(rig.Camera(kCam)->dwCameraConnId, kCam);
    // A failed connection answers 3 and leaves nothing.
    Rig failed;
    std::vector<UpMsg> ups = failed.bus.Order(ORDER_CAMERA_CONNECT, 1, gzqhtest::ConnectBody(kCam, 7001));
    ASSERT_EQ(ups.size(), 1u);
    failed.bus.AckConnect(ups[0], Rig::kBus);
    std::vector<UpMsg> done = failed.bus.FinishConnect(ups[0], Rig::kBus, 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Result(), 3);
    EXPECT_EQ(failed.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(GzqhModule, PlayAndCloseSendTheTablePacketsAndCloseAnswersASecondLater) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 0, 0};
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_OPEN_REALPLAY, 7, tbxharness::BodyBytes(o));
    EXPECT_EQ(Sent(ups), (std::vector<std::vector<uint8_t>>{Golden(4, {1}), Golden(8, {1})}));
    // A refusal reaches the caller as its result and the flow stays waiting.
    std::vector<UpMsg> answer = rig.Device(Packet("MO_O", 5, {0x21, 0x00}));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].Result(), 0x21);
    EXPECT_EQ(rig.Camera(kCam)->iRealplayFlowState, 2);

    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 8, tbxharness::IdBody(kCam));
    EXPECT_EQ(Sent(close), (std::vector<std::vector<uint8_t>>{Golden(6), Golden(10)}));
    EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY).empty());
    // Within the same second of the clock: no answer yet.
    rig.nowMs = (rig.nowMs / 1000) * 1000 + 999 - 1; // stays in the close's second
    const int64_t closeSecond = rig.nowMs / 1000;
    rig.bus.Timer();
    EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY).empty());
    rig.nowMs = (closeSecond + 1) * 1000;
    rig.bus.Timer();
    std::vector<UpMsg> answered = rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].Result(), 0);
    EXPECT_EQ(rig.Camera(kCam)->iRealplayFlowState, 0);
}

TEST(GzqhModule, PtzSendsTheTableCodes) {
    struct Case {
        int cmd;
        std::vector<int> codes;
    } cases[] = {{0, {0, 3}}, {21, {1, 4}}, {22, {2, 5}}, {23, {4}}, {24, {1}}, {11, {}}, {31, {}}};
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    for (const Case& c : cases) {
        _TBX_S_PVM_OB_PTZ p{kCam, c.cmd, 5, 0, 0};
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_PTZ, 9, tbxharness::BodyBytes(p));
        std::vector<std::vector<uint8_t>> want;
        for (int code : c.codes) {
            want.push_back(Golden(250, {static_cast<uint8_t>(code), 4}));
        }
        EXPECT_EQ(Sent(ups), want) << c.cmd;
        ASSERT_FALSE(ups.empty());
        EXPECT_EQ(ups.back().OrderCode(), ORDER_PTZ);
        EXPECT_EQ(ups.back().Result(), 0) << c.cmd;
    }
}

TEST(GzqhModule, VideoFramesGoUpFromOffset36WithTheirSliceType) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Play(kCam);
    // The IDR slice behind a 3-byte start code, as libx264 writes it after the parameter sets.
    const std::vector<uint8_t> key = Cat({kSps, kPps, Nal({0, 0, 1}, 0x65)});
    const std::vector<uint8_t> p = Nal({0, 0, 0, 1}, 0x41);
    const std::vector<uint8_t> p3 = Nal({0, 0, 1}, 0x21);
    // A P frame before any key frame is dropped.
    std::vector<UpMsg> ups = rig.Device(Cat({gzqhtest::Video(p), gzqhtest::Video(key), gzqhtest::Video(p3)}));
    std::vector<gzqhtest::Frame> f = Frames(ups);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].frameType, 1);
    EXPECT_EQ(f[0].data, key);
    EXPECT_EQ(f[0].codec, 10);
    EXPECT_EQ(f[0].rate, 25);
    EXPECT_EQ(f[1].frameType, 2);
    EXPECT_EQ(f[1].data, p3);
}

TEST(GzqhModule, ParameterSetsAloneResyncAtTheNextHeadFollowedByATag) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Play(kCam);
    const std::vector<uint8_t> key = Nal({0, 0, 0, 1}, 0x65);
    EXPECT_EQ(Frames(rig.Device(gzqhtest::Video(key))).size(), 1u);
    EXPECT_TRUE(Frames(rig.Device(gzqhtest::Video(Cat({kSps, kPps})))).empty());
    EXPECT_EQ(rig.Camera(kCam)->iResync, 1);
    EXPECT_EQ(rig.Camera(kCam)->iKeyFrameSeen, 0);
    // Junk, then a key frame: it waits for the next packet's tag.
    std::vector<uint8_t> junk(7, 0x33);
    EXPECT_TRUE(Frames(rig.Device(Cat({junk, gzqhtest::Video(key)}))).empty());
    std::vector<gzqhtest::Frame> f = Frames(rig.Device(Packet("MO_O", 255)));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, key);
    // Bytes with no tag are skipped up to the next head, found the same way: the packet
    // behind them waits for the next packet's tag.
    rig.Device(Cat({std::vector<uint8_t>(30, 0x11)}));
    EXPECT_TRUE(Frames(rig.Device(gzqhtest::Video(key))).empty());
    EXPECT_EQ(Frames(rig.Device(gzqhtest::Video(key))).size(), 2u);
}

// Junk and the key frame behind it handed over at once, as TCP does on a busy machine: only
// the junk goes (emptying the buffer lost every key frame a device sends after junk).
TEST(GzqhModule, JunkHandedOverWithTheNextPacketLosesOnlyTheJunk) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Play(kCam);
    const std::vector<uint8_t> key = Nal({0, 0, 0, 1}, 0x65);
    const std::vector<uint8_t> p = Nal({0, 0, 0, 1}, 0x41);
    const std::vector<uint8_t> junk(31, 0x07);
    std::vector<gzqhtest::Frame> f = Frames(rig.Device(Cat(
        {junk, gzqhtest::Video(key), gzqhtest::Video(p), junk, gzqhtest::Video(key), gzqhtest::Video(p)})));
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].data, key);
    EXPECT_EQ(f[1].data, p);
    EXPECT_EQ(f[2].data, key);
    EXPECT_EQ(f[3].data, p);
    EXPECT_EQ(rig.Camera(kCam)->iResync, 0);
}

TEST(GzqhModule, AudioIsReadInsideThePacketOnly) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Play(kCam);
    struct Case {
        size_t len;
        bool sent;
    } cases[] = {{202, true}, {201, false}, {40, false}, {23, false}, {400, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> pkt = gzqhtest::Audio(0x10, 8000, c.len);
        std::vector<gzqhtest::Frame> f = Frames(rig.Device(pkt));
        ASSERT_EQ(f.size(), c.sent ? 1u : 0u) << c.len;
        if (c.sent) {
            EXPECT_EQ(f[0].mediaType, 1);
            EXPECT_EQ(f[0].codec, 26);
            EXPECT_EQ(f[0].rate, 8000);
            EXPECT_EQ(f[0].data, std::vector<uint8_t>(pkt.begin() + 40, pkt.begin() + 200));
        }
    }
}

TEST(GzqhModule, DisconnectWhilePlayingFreesTheDeviceAfterTheDeferredAnswer) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    rig.Play(kCam);
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 11, tbxharness::IdBody(kCam));
    EXPECT_EQ(Sent(ups), (std::vector<std::vector<uint8_t>>{Golden(6), Golden(10)}));
    EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_CAMERA_DISCONNECT).empty());
    std::vector<UpMsg> later = rig.Timer(1000);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_DISCONNECT).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_DISCONNECT)[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    // The same device connects again.
    EXPECT_EQ(rig.Connect(kCam), 0);
}

TEST(GzqhModule, BusCloseNotifiesOrAnswersAndDeletesTheDevice) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    std::vector<UpMsg> ups = rig.bus.DeliverDisconnect(rig.conn.U32(316), Rig::kBus);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].OrderCode(), ORDER_NOTIFY_DISCONNECT);
    EXPECT_EQ(ups[0].S32(28), 1);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);

    Rig waiting;
    ASSERT_EQ(waiting.Connect(kCam), 0);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 0, 0};
    waiting.bus.Order(ORDER_OPEN_REALPLAY, 12, tbxharness::BodyBytes(o));
    std::vector<UpMsg> answer = waiting.bus.DeliverDisconnect(waiting.conn.U32(316), Rig::kBus);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].OrderCode(), ORDER_OPEN_REALPLAY);
    EXPECT_EQ(answer[0].Result(), 4);
    EXPECT_EQ(waiting.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(GzqhModule, KeepAliveEveryFiveSecondsAndSilenceEndsTheDevice) {
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam), 0);
    EXPECT_EQ(Sent(rig.Timer(5000)), (std::vector<std::vector<uint8_t>>{Golden(255)}));
    EXPECT_TRUE(Sent(rig.Timer(1000)).empty());
    // A device that never sent a keep-alive stays.
    rig.Timer(200000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    rig.Device(Packet("MO_V", 255));
    rig.Timer(119000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    rig.Timer(1000);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(GzqhModule, PasswordNeverInTheLog) {
    gzqhtest::LogCapture log;
    {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam), 0);
        rig.bus.Order(ORDER_CAMERA_CONNECT, 2, gzqhtest::ConnectBody(kCam + 1, 7000));
        rig.Play(kCam);
        rig.bus.DeliverDisconnect(rig.conn.U32(316), Rig::kBus);
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("gz-secret"), std::string::npos) << l;
    }
}

} // namespace
