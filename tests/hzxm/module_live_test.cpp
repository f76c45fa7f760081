// The HZXM module's live view and PTZ on a FakeBus: the claim on the media connection and
// the start on the command connection, one waiting order per flow, close and switch, the
// losses and time-outs that answer a waiting order, media frames cut from the stream, the
// bus's re-routed streams and whole frames, the clear-cache rule, the PTZ table, and the
// receive path's limits: a packet refused by the length it declares, a connection that ends
// in the middle of its bytes.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_CODEC_G711.h"
#include "TBX_PVM_ErrorCode.h"
#include "module_helper.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace hzxmmod;
using tbxharness::ReplyKeepsRequest;

const char kClaimOk[] = "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"x\" }";

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return v;
}

std::vector<uint8_t> Packet1412(uint32_t session, const std::vector<uint8_t>& stream) {
    return hzxmtest::MakePacket(1412, session, std::string(stream.begin(), stream.end()));
}

class ModuleLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus.Init(kVendor), 1);
        lg = ConnectAndLogin(bus, kCam, kDevice, 0x1001, 0x00ABCDEFu);
    }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    static constexpr uint32_t kCam = 0x40000001u;
    TestModule module;
    FakeBus bus{&module};
    Logged lg;
};

TEST_F(ModuleLive, OpenClaimsOnTheMediaConnectionAndStartsOnTheCommandConnection) {
    const std::vector<uint8_t> open = Order(ORDER_OPEN_REALPLAY, kCam, 0x80000011u, {1, 0});
    std::vector<UpMsg> ups = bus.Order(open);
    ASSERT_EQ(ups.size(), 1u);
    const Link media = LinkOf(ups[0], 0x2001);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    EXPECT_NE(media.logic, lg.cmd.logic);

    ups = Open(bus, media);
    std::vector<Sent> claim = SentPackets(ups);
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(claim[0].logic, media.logic);
    EXPECT_EQ(claim[0].id, 1413);
    EXPECT_EQ(claim[0].session, 0x00ABCDEFu);
    EXPECT_EQ(Member(claim[0].Text(), "Action"), "Claim");
    EXPECT_EQ(Member(claim[0].Text(), "Channel"), "1");
    EXPECT_EQ(Member(claim[0].Text(), "StreamType"), "Extra1") << "stream 1 of the order";
    EXPECT_EQ(Member(claim[0].Text(), "SessionID"), "0x00ABCDEF");
    EXPECT_TRUE(OrdersOf(ups, ORDER_OPEN_REALPLAY).empty());

    ups = DeviceJson(bus, media, 1414, lg.session, kClaimOk);
    std::vector<Sent> start = SentPackets(ups);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].logic, lg.cmd.logic);
    EXPECT_EQ(start[0].id, 1410);
    EXPECT_EQ(Member(start[0].Text(), "Action"), "Start");
    EXPECT_EQ(Member(start[0].Text(), "StreamType"), "Extra1");
    std::vector<UpMsg> answers = OrdersOf(ups, ORDER_OPEN_REALPLAY);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(open, answers[0], true));
    EXPECT_EQ(answers[0].Result(), 0);

    // A second open while the view runs: 3 at once; the view goes on.
    ups = bus.Order(Order(ORDER_OPEN_REALPLAY, kCam, 0x80000012u, {0, 0}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 3);
    ups = Deliver(bus, media, Packet1412(lg.session, KeyFrame(Bytes(50, 1))));
    EXPECT_EQ(FramesOf(ups).size(), 1u);

    // Close: the stop goes on the command connection and the media connection goes.
    ups = bus.Order(Order(ORDER_CLOSE_REALPLAY, kCam, 0x80000013u));
    std::vector<Sent> stop = SentPackets(ups, 1410);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(Member(stop[0].Text(), "Action"), "Stop");
    EXPECT_EQ(stop[0].logic, lg.cmd.logic);
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), media.logic);
    ASSERT_EQ(OrdersOf(ups, ORDER_CLOSE_REALPLAY).size(), 1u);
    EXPECT_EQ(ups.back().Result(), 0);
    EXPECT_EQ(module.ConnCount(), 1);
    // Late stream bytes of the closed connection go nowhere.
    EXPECT_TRUE(Deliver(bus, media, Packet1412(lg.session, KeyFrame(Bytes(5, 1)))).empty());
}

TEST_F(ModuleLive, AWaitingOpenIsAnsweredOnceWhateverEndsIt) {
    struct Case {
        const char* name;
        int expected;
    };
    // How the waiting open ends, and what it is answered.
    const Case cases[] = {{"claim refused", 4},
                          {"connection refused", 4},
                          {"media lost", 4},
                          {"close", 1009},
                          {"switch", 1009},
                          {"camera deleted", 1005},
                          {"claim never answered", 1007}};
    uint32_t trans = 0x80000100u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const uint32_t openTrans = ++trans;
        std::vector<UpMsg> ups = bus.Order(Order(ORDER_OPEN_REALPLAY, kCam, openTrans, {0, 0}));
        ASSERT_EQ(ups.size(), 1u);
        const Link media = LinkOf(ups[0], 0x3000 + trans);
        if (name == "connection refused") {
            bus.AckConnect(media.request, media.busId);
            ups = bus.FinishConnect(media.request, media.busId, 1003);
        } else {
            Open(bus, media);
            if (name == "claim refused") {
                ups = DeviceJson(bus, media, 1414, lg.session,
                                 "{ \"Name\" : \"\", \"Ret\" : 101, \"SessionID\" : \"x\" }");
            } else if (name == "media lost") {
                ups = bus.DeliverDisconnect(media.logic, media.busId);
            } else if (name == "close") {
                ups = bus.Order(Order(ORDER_CLOSE_REALPLAY, kCam, ++trans));
            } else if (name == "switch") {
                ups = bus.Order(Order(ORDER_SWITCH_CHANNEL, kCam, ++trans, {0x00000003u}));
            } else if (name == "camera deleted") {
                ups = bus.Order(Order(ORDER_CAMERA_DISCONNECT, kCam, ++trans));
            } else {
                module.now += TBX_D_PVM_DP_HZXM_REALPLAY_WAIT_MS - 1;
                EXPECT_TRUE(OrdersOf(bus.Timer(), ORDER_OPEN_REALPLAY).empty()) << "not before the limit";
                module.now += 1;
                ups = bus.Timer();
            }
        }
        std::vector<UpMsg> answers = OrdersOf(ups, ORDER_OPEN_REALPLAY);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].TransId(), openTrans);
        EXPECT_EQ(answers[0].Result(), c.expected);
        EXPECT_TRUE(OrdersOf(ups, ORDER_NOTIFY_DISCONNECT).empty());
        if (name == "camera deleted") {
            EXPECT_EQ(module.DevCount(), 0);
            EXPECT_EQ(module.ConnCount(), 0);
            break;
        }
        if (name == "switch") {
            // The switch waits for its own claim; a close answers it.
            ups = bus.Order(Order(ORDER_CLOSE_REALPLAY, kCam, ++trans));
            ASSERT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL).size(), 1u);
            EXPECT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL)[0].Result(), 1009);
        }
        // Nothing more is answered later, and the flow is free for the next open.
        module.now += 100000;
        EXPECT_TRUE(OrdersOf(bus.Timer(), ORDER_OPEN_REALPLAY).empty());
        EXPECT_EQ(module.Camera(kCam)->iFlowState, TBX_D_PVM_DP_HZXM_FLOW_STATE_IDLE);
        EXPECT_EQ(module.ConnCount(), 1) << "only the command connection is left";
    }
}

TEST_F(ModuleLive, SwitchChannel) {
    // Nothing changes: 0 at once with the current channel and stream written back.
    const std::vector<uint8_t> same = Order(ORDER_SWITCH_CHANNEL, kCam, 0x80000201u, {0xFFFFFFFFu});
    std::vector<UpMsg> ups = bus.Order(same);
    ASSERT_EQ(ups.size(), 1u);
    // Answered in place; the kept channel and stream are written into the body.
    EXPECT_EQ(ups[0].data.size(), same.size());
    EXPECT_EQ(ups[0].TransId(), 0x80000201u);
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(ups[0].U32(28), 0x00000001u) << "channel 1, stream 0";

    const Link media = OpenLive(bus, lg, 0x80000202u, 0x4001);
    // Channel 2, stream kept: stop for the old channel, a new media connection, the claim
    // for the new one answers the order.
    const std::vector<uint8_t> sw = Order(ORDER_SWITCH_CHANNEL, kCam, 0x80000203u, {0xFFFF0002u});
    ups = bus.Order(sw);
    std::vector<Sent> stop = SentPackets(ups, 1410);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(Member(stop[0].Text(), "Action"), "Stop");
    EXPECT_EQ(Member(stop[0].Text(), "Channel"), "1");
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), media.logic);
    ASSERT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
    EXPECT_TRUE(OrdersOf(ups, ORDER_MEDIA_DATA).empty()) << "no end-of-stream frame on a switch";
    const Link media2 = LinkOf(NetOf(ups, NET_TCP_CONNECT)[0], 0x4002);
    ups = Open(bus, media2);
    ASSERT_EQ(SentPackets(ups, 1413).size(), 1u);
    EXPECT_EQ(Member(SentPackets(ups, 1413)[0].Text(), "Channel"), "2");
    ups = DeviceJson(bus, media2, 1414, lg.session, kClaimOk);
    ASSERT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL)[0].data.size(), sw.size());
    EXPECT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL)[0].TransId(), 0x80000203u);
    EXPECT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL)[0].Result(), 0);
    EXPECT_EQ(OrdersOf(ups, ORDER_SWITCH_CHANNEL)[0].U32(28), 0x00000002u) << "the kept stream written back";

    ups = bus.Order(Order(ORDER_QUERY_CUR_CHSTREAMNO, kCam, 0x80000204u, {0}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(ups[0].U32(28), 0x00000002u);
    ups = bus.Order(Order(ORDER_QUERY_CUR_CHSTREAMNO, 0x99u, 0x80000205u, {0}));
    EXPECT_EQ(ups.at(0).Result(), 1);
}

TEST_F(ModuleLive, MediaFramesFromTheFirstKeyFrameOn) {
    const Link media = OpenLive(bus, lg, 0x80000301u, 0x5001);
    const std::vector<uint8_t> alaw = Bytes(160, 0x33);
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t>& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(PFrame(Bytes(30, 1)));                                        // before any key frame: dropped
    add(AudioFrame(alaw));                                            // dropped as well
    add(InfoFrame());                                                 // never goes up
    add(KeyFrame(Bytes(400, 2), 0x13, 0x19, 0x50, 0x2D, 0x12345678)); // HEVC, 25 fps, 640x360
    add(PFrame(Bytes(100, 3)));
    add(AudioFrame(alaw));
    add(PFrame(Bytes(200, 4)));
    add(KeyFrame(Bytes(300, 5), 0x00, 0x0F, 0x28, 0x1E, 0x9)); // H.264, 15 fps
    add(PFrame(Bytes(50, 6)));
    // In three packets cut anywhere.
    std::vector<UpMsg> ups;
    const size_t cuts[] = {0, 37, 500, stream.size()};
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> part(stream.begin() + cuts[i], stream.begin() + cuts[i + 1]);
        for (const UpMsg& u : Deliver(bus, media, Packet1412(lg.session, part))) {
            ups.push_back(u);
        }
    }
    std::vector<Frame> f = FramesOf(ups);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0].w[0], 0u);
    EXPECT_EQ(f[0].w[1], 0x12345678u);
    EXPECT_EQ(f[0].w[2], 13u);
    EXPECT_EQ(f[0].w[3], 640u);
    EXPECT_EQ(f[0].w[4], 360u);
    EXPECT_EQ(f[0].w[6], 25u);
    EXPECT_EQ(f[0].w[7], 1u);
    EXPECT_EQ(f[0].data, Bytes(400, 2));
    // P frames: the key frame's timestamp, codec and rate, no size.
    EXPECT_EQ(f[1].w[1], 0x12345678u);
    EXPECT_EQ(f[1].w[2], 13u);
    EXPECT_EQ(f[1].w[3], 0u);
    EXPECT_EQ(f[1].w[6], 25u);
    EXPECT_EQ(f[1].w[7], 2u);
    EXPECT_EQ(f[1].data, Bytes(100, 3));
    // Audio: twice the bytes as 16-bit PCM, codec 30.
    EXPECT_EQ(f[2].w[0], 1u);
    EXPECT_EQ(f[2].w[8], 30u);
    ASSERT_EQ(f[2].data.size(), 320u);
    for (size_t i = 0; i < alaw.size(); ++i) {
        short s = 0;
        g711a_decode(&s, &alaw[i], 1);
        EXPECT_EQ(static_cast<uint16_t>(f[2].data[2 * i] | (f[2].data[2 * i + 1] << 8)),
                  static_cast<uint16_t>(s));
    }
    EXPECT_EQ(f[4].w[2], 10u);
    EXPECT_EQ(f[5].w[6], 15u);
    const _TBX_S_PVM_DP_HZXM_CAMERA_DATA* cam = module.Camera(kCam);
    EXPECT_EQ(cam->iGopFrames, 3) << "I, P, P of the first group";
    EXPECT_EQ(cam->iGopAvgFrameSize, 700 / 3);
    EXPECT_EQ(cam->iFrameRate, 15);

    // Lost bytes: frames wait for the next key frame again.
    ups = Deliver(bus, media, Packet1412(lg.session, {0x55, 0x66, 0x77}));
    std::vector<uint8_t> after = PFrame(Bytes(20, 7));
    const std::vector<uint8_t> key = KeyFrame(Bytes(40, 8));
    after.insert(after.end(), key.begin(), key.end());
    ups = Deliver(bus, media, Packet1412(lg.session, after));
    f = FramesOf(ups);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].w[7], 1u);
    EXPECT_EQ(f[0].data, Bytes(40, 8));
}

// A device may start the stream before it answers the claim: the frames ahead of the answer
// wait for it (from the latest key frame on; half a frame stays in the stream buffer) and
// go up behind the answer, byte for byte; a refused claim drops them.
TEST_F(ModuleLive, FramesAheadOfTheClaimAnswerWaitForIt) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "answered");
        const uint32_t trans = refused ? 0x80000382u : 0x80000381u;
        const std::vector<uint8_t> open = Order(ORDER_OPEN_REALPLAY, kCam, trans, {0, 0});
        std::vector<UpMsg> ups = bus.Order(open);
        ASSERT_EQ(ups.size(), 1u);
        const Link media = LinkOf(ups[0], refused ? 0x2302 : 0x2301);
        ASSERT_EQ(SentPackets(Open(bus, media), 1413).size(), 1u);
        std::vector<uint8_t> stream;
        for (const std::vector<uint8_t>& f :
             {PFrame(Bytes(30, 1)), KeyFrame(Bytes(80, 2)), PFrame(Bytes(60, 3)), AudioFrame(Bytes(16, 4)),
              KeyFrame(Bytes(90, 5)), PFrame(Bytes(70, 6)), AudioFrame(Bytes(16, 7)), PFrame(Bytes(50, 8))}) {
            stream.insert(stream.end(), f.begin(), f.end());
        }
        // All but the last 20 bytes ahead of the answer.
        const std::vector<uint8_t> ahead(stream.begin(), stream.end() - 20);
        const std::vector<uint8_t> rest(stream.end() - 20, stream.end());
        EXPECT_TRUE(FramesOf(Deliver(bus, media, Packet1412(lg.session, ahead))).empty());
        ups = DeviceJson(bus, media, 1414, lg.session,
                         refused ? "{ \"Name\" : \"\", \"Ret\" : 101, \"SessionID\" : \"x\" }" : kClaimOk);
        ASSERT_EQ(OrdersOf(ups, ORDER_OPEN_REALPLAY).size(), 1u);
        if (refused) {
            EXPECT_EQ(OrdersOf(ups, ORDER_OPEN_REALPLAY)[0].Result(), 4);
            EXPECT_TRUE(FramesOf(ups).empty());
            EXPECT_TRUE(FramesOf(Deliver(bus, media, Packet1412(lg.session, rest))).empty());
            continue;
        }
        EXPECT_EQ(OrdersOf(ups, ORDER_OPEN_REALPLAY)[0].Result(), 0);
        std::vector<Frame> f = FramesOf(ups);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0].w[7], 1u);
        EXPECT_EQ(f[0].data, Bytes(90, 5));
        EXPECT_EQ(f[1].data, Bytes(70, 6));
        EXPECT_EQ(f[2].w[0], 1u);
        EXPECT_EQ(f[2].data.size(), 32u) << "audio as PCM";
        f = FramesOf(Deliver(bus, media, Packet1412(lg.session, rest)));
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].data, Bytes(50, 8));
        ups = bus.Order(Order(ORDER_CLOSE_REALPLAY, kCam, trans + 0x10));
        ASSERT_EQ(OrdersOf(ups, ORDER_CLOSE_REALPLAY).size(), 1u);
    }
}

TEST_F(ModuleLive, ReroutedStreamsWholeFramesAndTheClearCacheRule) {
    const Link media = OpenLive(bus, lg, 0x80000401u, 0x6001);
    // Two groups of 25 fps with an average frame of 100 bytes.
    std::vector<uint8_t> s;
    for (int g = 0; g < 2; ++g) {
        const std::vector<uint8_t> k = KeyFrame(Bytes(100, 1), 0, 25);
        s.insert(s.end(), k.begin(), k.end());
        const std::vector<uint8_t> p = PFrame(Bytes(100, 2));
        s.insert(s.end(), p.begin(), p.end());
    }
    Deliver(bus, media, Packet1412(lg.session, s));
    ASSERT_EQ(module.Camera(kCam)->iGopAvgFrameSize, 100);
    // Backlog below 25 x 100 x 20 bytes: nothing; at it: one clear-cache request.
    EXPECT_TRUE(NetOf(Deliver(bus, media, Packet1412(lg.session, {}), 49999), NET_REQU_CLEAR_CACHE).empty());
    std::vector<UpMsg> ups = Deliver(bus, media, Packet1412(lg.session, {}), 50000);
    ASSERT_EQ(NetOf(ups, NET_REQU_CLEAR_CACHE).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_REQU_CLEAR_CACHE)[0].U32(20), media.logic);
    EXPECT_TRUE(NetOf(Deliver(bus, media, Packet1412(lg.session, {}), 90000), NET_REQU_CLEAR_CACHE).empty())
        << "asked once";

    // Re-routed: the player reopens its decoder; the rule may ask again.
    const std::vector<uint8_t> half(s.begin(), s.begin() + 10);
    Deliver(bus, media, Packet1412(lg.session, half));
    ups = bus.DeliverRedirect(media.logic, media.busId);
    std::vector<Frame> f = FramesOf(ups);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].w[0], 100u);
    for (int i = 1; i < 15; ++i) {
        EXPECT_EQ(f[0].w[i], 0u);
    }
    EXPECT_EQ(f[0].data, std::vector<uint8_t>(20, 0));
    EXPECT_EQ(NetOf(Deliver(bus, media, Packet1412(lg.session, {}), 50000), NET_REQU_CLEAR_CACHE).size(), 1u);
    // The half frame held before was dropped: a whole key frame comes through alone.
    f = FramesOf(Deliver(bus, media, Packet1412(lg.session, KeyFrame(Bytes(9, 9)))));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, Bytes(9, 9));

    // Whole frames from the bus: video as it is, anything else decoded from A-law.
    _TBX_S_MON_MEDIA_FRAME_HEAD vh{};
    vh.iFrameType = 2;
    vh.iVideoCodecId = 10;
    std::vector<uint8_t> m(92 + 33);
    const std::vector<uint8_t> v = Bytes(33, 4);
    TBX_F_PVM_NET_BuildRecvMediaFrame(m.data(), 125, media.logic, media.busId, &vh, v.data(), 33);
    f = FramesOf(bus.Net(m));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data, v);
    EXPECT_EQ(f[0].w[7], 2u);
    _TBX_S_MON_MEDIA_FRAME_HEAD ah{};
    ah.iMediaType = 1;
    ah.iAudioCodecId = 21;
    TBX_F_PVM_NET_BuildRecvMediaFrame(m.data(), 125, media.logic, media.busId, &ah, v.data(), 33);
    f = FramesOf(bus.Net(m));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].data.size(), 66u);
    EXPECT_EQ(f[0].w[8], 30u);
    EXPECT_TRUE(bus.Net(std::vector<uint8_t>(m.begin(), m.begin() + 92)).empty()) << "no data";
}

TEST_F(ModuleLive, AMediaConnectionLostWhilePlayingIsReported) {
    const Link media = OpenLive(bus, lg, 0x80000501u, 0x7001);
    std::vector<UpMsg> ups = bus.DeliverDisconnect(media.logic, media.busId);
    std::vector<UpMsg> notes = OrdersOf(ups, ORDER_NOTIFY_DISCONNECT);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].S32(28), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes[0].data.data() + 32)),
              "\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA");
    EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty());
    // A new open makes a new connection.
    ups = bus.Order(Order(ORDER_OPEN_REALPLAY, kCam, 0x80000502u, {0, 0}));
    EXPECT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
}

TEST_F(ModuleLive, PtzTable) {
    struct Case {
        int cmd;
        uint32_t p1, p3;
        const char* command; // null: answered 0 without a request
        int step, preset, tour;
    };
    const Case cases[] = {
        {0, 0, 0, "", 0, -1, 0},     // a stop before anything: the empty last command
        {0, 0, 0, nullptr, 0, 0, 0}, // the second stop in a row sends nothing
        {21, 5, 0, "DirectionUp", 5, 65535, 0},
        {0, 0, 0, "DirectionUp", 5, -1, 0},
        {29, 9, 9, "AutoPanOn", 0, 0, 0},
        {0, 0, 0, "AutoPanOff", 0, -1, 0},
        {8, 3, 0, "SetPreset", 1, 3, 0},
        {9, 4, 0, "ClearPreset", 1, 4, 0},
        {11, 2, 0, "ZoomTile", 2, 65535, 0},
        {12, 2, 0, "ZoomWide", 2, 65535, 0},
        {13, 2, 0, "FocusFar", 2, 65535, 0},
        {14, 2, 0, "FocusNear", 2, 65535, 0},
        {15, 2, 0, "IRISLarge", 2, 65535, 0},
        {16, 2, 0, "IRISSmall", 2, 65535, 0},
        {22, 6, 0, "DirectionDown", 6, 65535, 0},
        {23, 6, 0, "DirectionLeft", 6, 65535, 0},
        {24, 6, 0, "DirectionRight", 6, 65535, 0},
        {25, 6, 0, "DirectionLeftUp", 6, 65535, 0},
        {26, 6, 0, "DirectionRightUp", 6, 65535, 0},
        {27, 6, 0, "DirectionLeftDown", 6, 65535, 0},
        {28, 6, 0, "DirectionRightDown", 6, 65535, 0},
        {30, 2, 7, "AddTour", 4, 7, 2},
        {33, 2, 7, "DeleteTour", 0, 7, 2},
        {37, 2, 7, "StartTour", 0, 0, 2},
        {38, 2, 7, "StopTour", 0, 0, 2},
        {39, 6, 0, "GotoPreset", 1, 6, 0},
        {40, 2, 0, "ClearTour", 1, 0, 2},
        {17, 1, 1, nullptr, 0, 0, 0},
        {1, 1, 1, nullptr, 0, 0, 0},
        {10, 1, 1, nullptr, 0, 0, 0},
        {31, 1, 1, nullptr, 0, 0, 0},
        {41, 1, 1, nullptr, 0, 0, 0},
        {-1, 1, 1, nullptr, 0, 0, 0},
    };
    uint32_t trans = 0x80000600u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        const std::vector<uint8_t> order =
            Order(ORDER_PTZ, kCam, ++trans, {static_cast<uint32_t>(c.cmd), c.p1, 0, c.p3});
        std::vector<UpMsg> ups = bus.Order(order);
        std::vector<Sent> sent = SentPackets(ups, 1400);
        std::vector<UpMsg> answers = OrdersOf(ups, ORDER_PTZ);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, answers[0], true));
        EXPECT_EQ(answers[0].Result(), 0);
        if (c.command == nullptr) {
            EXPECT_TRUE(SentPackets(ups).empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].logic, lg.cmd.logic);
        const std::string t = sent[0].Text();
        EXPECT_EQ(Member(t, "Command"), c.command);
        EXPECT_EQ(Member(t, "Step"), std::to_string(c.step));
        EXPECT_EQ(Member(t, "Preset"), std::to_string(c.preset));
        EXPECT_EQ(Member(t, "Tour"), std::to_string(c.tour));
        EXPECT_EQ(Member(t, "Channel"), "1");
    }
    std::vector<UpMsg> ups = bus.Order(Order(ORDER_PTZ, 0x99u, ++trans, {21, 1, 0, 0}));
    EXPECT_EQ(ups.at(0).Result(), 1);
}

TEST_F(ModuleLive, APacketIsRefusedByTheLengthItDeclares) {
    const std::string ka = "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x00ABCDEF\" }";
    struct Case {
        uint32_t body; // declared; the head and 80 bytes of it are sent
        bool kept;
    } cases[] = {
        {0x200000 - 20, false},    // a packet of the limit itself: refused at its head
        {0xFFFFFFFFu, false},      // a length no packet has
        {0x200000 - 20 - 1, true}, // one byte below the limit: waited for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<uint8_t> part = hzxmtest::MakePacket(1006, lg.session, std::string(80, ' '));
        TBX_F_PVM_MSG_SetU32(part.data() + 16, c.body);
        std::vector<UpMsg> ups = Deliver(bus, lg.cmd, part);
        EXPECT_TRUE(SentPackets(ups, 1007).empty());
        EXPECT_EQ(module.RecvLen(lg.cmd.logic), c.kept ? 100 : 0);
        if (!c.kept) {
            // The next whole packet is read as usual.
            ups = DeviceJson(bus, lg.cmd, 1006, lg.session, ka);
            EXPECT_EQ(SentPackets(ups, 1007).size(), 1u);
        }
    }
}

TEST_F(ModuleLive, AConnectionThatEndsInTheMiddleOfItsBytesTakesThePacketsBehindIt) {
    // A refused claim closes the media connection while a frame waits behind it in the same
    // piece: the frame never goes up.
    std::vector<UpMsg> ups = bus.Order(Order(ORDER_OPEN_REALPLAY, kCam, 0x80000701u, {0, 0}));
    ASSERT_EQ(ups.size(), 1u);
    const Link media = LinkOf(ups[0], 0x7001);
    Open(bus, media);
    std::vector<uint8_t> bytes =
        hzxmtest::MakePacket(1414, lg.session, "{ \"Name\" : \"\", \"Ret\" : 101, \"SessionID\" : \"x\" }");
    const std::vector<uint8_t> frame = Packet1412(lg.session, KeyFrame(Bytes(50, 1)));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    ups = Deliver(bus, media, bytes);
    ASSERT_EQ(OrdersOf(ups, ORDER_OPEN_REALPLAY).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_OPEN_REALPLAY)[0].Result(), 4);
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), media.logic);
    EXPECT_TRUE(FramesOf(ups).empty());

    // The bus loses the command connection with half a packet held: the bytes go with it,
    // nothing goes back, the camera is told and the device keeps its login.
    const std::vector<uint8_t> ping = hzxmtest::MakePacket(1006, lg.session, "{ }");
    Deliver(bus, lg.cmd, std::vector<uint8_t>(ping.begin(), ping.begin() + 10));
    EXPECT_EQ(module.RecvLen(lg.cmd.logic), 10);
    ups = bus.DeliverDisconnect(lg.cmd.logic, lg.cmd.busId);
    EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty());
    ASSERT_EQ(OrdersOf(ups, ORDER_NOTIFY_DISCONNECT).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_NOTIFY_DISCONNECT)[0].S32(28), 200);
    EXPECT_EQ(module.ConnCount(), 0);
    ASSERT_NE(module.DevOf(kCam), nullptr);
    EXPECT_EQ(module.DevOf(kCam)->iDevLoginState, TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED);
}

} // namespace
