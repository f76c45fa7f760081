// The HZXM module's talk on a FakeBus: the talk connection, its claim and the start on the
// command connection, A-law packets built from the client's PCM (split so that no length
// wraps), the device's audio as PCM, one talk per device, and the ways a talk ends.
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

const char kOk[] = "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"x\" }";
const char kRefused[] = "{ \"Name\" : \"\", \"Ret\" : 101, \"SessionID\" : \"x\" }";

// ORDER_MEDIA_DATA going down with n 16-bit samples.
std::vector<uint8_t> PcmOrder(uint32_t cam, const std::vector<int16_t>& pcm) {
    Fix f(68 + 2 * pcm.size());
    f.u32(0, cam).u32(4, 1).u32(36, 30).u32(64, static_cast<uint32_t>(2 * pcm.size()));
    for (size_t i = 0; i < pcm.size(); ++i) {
        f.u16(68 + 2 * i, static_cast<uint16_t>(pcm[i]));
    }
    return tbxharness::MakeOrder(ORDER_MEDIA_DATA, kVendor, 0, f.b);
}

std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(static_cast<int>(i * 613 % 65536) - 32768);
    }
    return v;
}

class ModuleTalk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(bus.Init(kVendor), 1);
        lg = ConnectAndLogin(bus, kCam, kDevice, 0x1001, 0x0000BEEFu);
    }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // Start talk up to the claim; the talk link.
    Link StartToClaim(uint32_t trans) {
        std::vector<UpMsg> ups = bus.Order(Order(ORDER_START_TALK, kCam, trans, {21, 16000, 16, 0, 1}));
        EXPECT_EQ(ups.size(), 1u);
        if (ups.empty()) {
            return Link{};
        }
        Link talk = LinkOf(ups[0], 0x2000 + trans);
        ups = Open(bus, talk);
        std::vector<Sent> claim = SentPackets(ups, 1434);
        EXPECT_EQ(claim.size(), 1u);
        return talk;
    }

    static constexpr uint32_t kCam = 0x50000001u;
    TestModule module;
    FakeBus bus{&module};
    Logged lg;
};

TEST_F(ModuleTalk, TalkFlowAndPacketsBothWays) {
    const std::vector<uint8_t> start = Order(ORDER_START_TALK, kCam, 0x80000011u, {21, 16000, 16, 0, 1});
    std::vector<UpMsg> ups = bus.Order(start);
    ASSERT_EQ(ups.size(), 1u);
    const Link talk = LinkOf(ups[0], 0x3001);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    ups = Open(bus, talk);
    std::vector<Sent> claim = SentPackets(ups);
    ASSERT_EQ(claim.size(), 1u);
    EXPECT_EQ(claim[0].logic, talk.logic);
    EXPECT_EQ(claim[0].id, 1434);
    EXPECT_EQ(claim[0].session, 0xBEEFu);
    // Whatever the order asked for, the device is asked for 8 kHz 8-bit A-law.
    EXPECT_EQ(Member(claim[0].Text(), "EncodeType"), "G711_ALAW");
    EXPECT_EQ(Member(claim[0].Text(), "BitRate"), "128");
    EXPECT_EQ(Member(claim[0].Text(), "SampleBit"), "8");
    EXPECT_EQ(Member(claim[0].Text(), "SampleRate"), "8000");

    // Audio before the talk runs is dropped silently.
    EXPECT_TRUE(bus.Order(PcmOrder(kCam, Ramp(160))).empty());

    ups = DeviceJson(bus, talk, 1435, lg.session, kOk);
    std::vector<Sent> startReq = SentPackets(ups, 1430);
    ASSERT_EQ(startReq.size(), 1u);
    EXPECT_EQ(startReq[0].logic, lg.cmd.logic);
    EXPECT_EQ(Member(startReq[0].Text(), "Action"), "Start");
    EXPECT_EQ(Member(startReq[0].Text(), "EncodeType"), "G711_ALAW");
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(start, OrdersOf(ups, ORDER_START_TALK)[0], true));
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 0);
    EXPECT_TRUE(
        DeviceJson(bus, lg.cmd, 1431, lg.session, "{ \"Ret\" : 100, \"SessionID\" : \"x\" }").empty());
    EXPECT_EQ(module.DevOf(kCam)->iTalkFlowState, TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_TALKING);

    // 320 bytes of PCM: one 188-byte packet on the talk connection.
    const std::vector<int16_t> pcm = Ramp(160);
    ups = bus.Order(PcmOrder(kCam, pcm));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_SEND_DATA);
    EXPECT_EQ(ups[0].U32(20), talk.logic);
    EXPECT_EQ(ups[0].S32(36), 0) << "data kind 0";
    ASSERT_EQ(ups[0].data.size(), 40u + 188u);
    std::vector<uint8_t> alaw(160);
    for (size_t i = 0; i < pcm.size(); ++i) {
        alaw[i] = linear2alaw(pcm[i]);
    }
    const std::vector<uint8_t> expect = Fix(28)
                                            .u8(0, 0xFF)
                                            .u32(4, 0xBEEF)
                                            .u16(14, 1432)
                                            .u32(16, 168)
                                            .u8(22, 1)
                                            .u8(23, 0xFA)
                                            .u8(24, 14)
                                            .u8(25, 2)
                                            .u16(26, 160)
                                            .append(alaw)
                                            .b;
    EXPECT_EQ(std::vector<uint8_t>(ups[0].data.begin() + 40, ups[0].data.end()), expect);

    // The device's audio: each A-law frame goes up as PCM, twice the bytes, codec 30.
    std::vector<uint8_t> stream = AudioFrame(alaw);
    const std::vector<uint8_t> second = AudioFrame(std::vector<uint8_t>(alaw.begin(), alaw.begin() + 7));
    stream.insert(stream.end(), second.begin(), second.end());
    ups = Deliver(bus, talk,
                  hzxmtest::MakePacket(1433, lg.session, std::string(stream.begin(), stream.begin() + 50)));
    EXPECT_TRUE(FramesOf(ups).empty());
    ups = Deliver(bus, talk,
                  hzxmtest::MakePacket(1433, lg.session, std::string(stream.begin() + 50, stream.end())));
    std::vector<Frame> f = FramesOf(ups);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].cam, kCam);
    EXPECT_EQ(f[0].w[0], 1u);
    EXPECT_EQ(f[0].w[8], 30u);
    ASSERT_EQ(f[0].data.size(), 320u);
    ASSERT_EQ(f[1].data.size(), 14u);
    for (size_t i = 0; i < 160; ++i) {
        short s = 0;
        g711a_decode(&s, &alaw[i], 1);
        ASSERT_EQ(static_cast<uint16_t>(f[0].data[2 * i] | (f[0].data[2 * i + 1] << 8)),
                  static_cast<uint16_t>(s));
    }

    // Stop: the talk connection goes, the stop goes on the command connection.
    ups = bus.Order(Order(ORDER_STOP_TALK, kCam, 0x80000012u));
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), talk.logic);
    std::vector<Sent> stop = SentPackets(ups, 1430);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(Member(stop[0].Text(), "Action"), "Stop");
    EXPECT_EQ(Member(stop[0].Text(), "SampleRate"), "8000");
    EXPECT_EQ(ups.back().Result(), 0);
    EXPECT_TRUE(bus.Order(PcmOrder(kCam, pcm)).empty());
}

TEST_F(ModuleTalk, LongInputIsSplitSoTheLengthNeverWraps) {
    const Link talk = StartToClaim(0x80000101u);
    DeviceJson(bus, talk, 1435, lg.session, kOk);
    DeviceJson(bus, lg.cmd, 1431, lg.session, "{ \"Ret\" : 100, \"SessionID\" : \"x\" }");
    const struct {
        size_t samples;
        std::vector<size_t> packets;
    } cases[] = {{1, {1}}, {65535, {65535}}, {65536, {65535, 1}}, {140000, {65535, 65535, 8930}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        const std::vector<int16_t> pcm = Ramp(c.samples);
        std::vector<uint8_t> order = PcmOrder(kCam, pcm);
        order.push_back(0x7F); // an odd byte at the end is no sample
        std::vector<Sent> sent = SentPackets(bus.Order(order));
        ASSERT_EQ(sent.size(), c.packets.size());
        size_t at = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const size_t n = c.packets[i];
            EXPECT_EQ(sent[i].id, 1432);
            EXPECT_EQ(sent[i].version, 0);
            EXPECT_EQ(sent[i].declared, n + 8);
            ASSERT_EQ(sent[i].body.size(), n + 8);
            EXPECT_EQ(hzxmtest::Le16(sent[i].body.data() + 6), n);
            for (size_t k = 0; k < n; k += 997) {
                EXPECT_EQ(sent[i].body[8 + k], linear2alaw(pcm[at + k]));
            }
            at += n;
        }
    }
}

TEST_F(ModuleTalk, OneTalkPerDeviceAndEveryWayItEnds) {
    // A second start while one is under way: 1 at once.
    const Link talk = StartToClaim(0x80000201u);
    std::vector<UpMsg> ups = bus.Order(Order(ORDER_START_TALK, kCam, 0x80000202u, {21, 8000, 16, 0, 1}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
    // Claim refused: 4, the talk is over (a new start works).
    ups = DeviceJson(bus, talk, 1435, lg.session, kRefused);
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].TransId(), 0x80000201u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 4);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(module.ConnCount(), 1);

    // A start reply other than 100 after the order was answered 0: the talk ends, no second
    // answer.
    const Link talk2 = StartToClaim(0x80000203u);
    ups = DeviceJson(bus, talk2, 1435, lg.session, kOk);
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    ups = DeviceJson(bus, lg.cmd, 1431, lg.session, "{ \"Ret\" : 102, \"SessionID\" : \"x\" }");
    EXPECT_TRUE(OrdersOf(ups, ORDER_START_TALK).empty());
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(module.DevOf(kCam)->iTalkFlowState, TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE);

    // The talk connection refused by the bus: 4, and the device is free again.
    ups = bus.Order(Order(ORDER_START_TALK, kCam, 0x80000204u, {21, 8000, 16, 0, 1}));
    const Link talk3 = LinkOf(ups.at(0), 0x5003);
    bus.AckConnect(talk3.request, talk3.busId);
    ups = bus.FinishConnect(talk3.request, talk3.busId, 1003);
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 4);
    EXPECT_EQ(module.DevOf(kCam)->iTalkFlowState, TBX_D_PVM_DP_HZXM_TALK_FLOW_STATE_IDLE);

    // The talk connection lost while the start waits: 3; the talk is over.
    const Link talk4 = StartToClaim(0x80000205u);
    ups = bus.DeliverDisconnect(talk4.logic, talk4.busId);
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 3);
    EXPECT_TRUE(OrdersOf(ups, ORDER_NOTIFY_DISCONNECT).empty());

    // A claim the device never answers: 1007 after the limit.
    const Link talk5 = StartToClaim(0x80000206u);
    module.now += TBX_D_PVM_DP_HZXM_TALK_WAIT_MS - 1;
    EXPECT_TRUE(OrdersOf(bus.Timer(), ORDER_START_TALK).empty());
    module.now += 1;
    ups = bus.Timer();
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 1007);
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), talk5.logic);

    // Stop while a start waits: the start is answered, then the stop.
    StartToClaim(0x80000207u);
    ups = bus.Order(Order(ORDER_STOP_TALK, kCam, 0x80000208u));
    ASSERT_EQ(OrdersOf(ups, ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_START_TALK)[0].Result(), 1009);
    ASSERT_EQ(OrdersOf(ups, ORDER_STOP_TALK).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_STOP_TALK)[0].Result(), 0);
    EXPECT_EQ(module.ConnCount(), 1);
}

TEST_F(ModuleTalk, DeletingTheCameraFreesItsTalkConnection) {
    const Link talk = StartToClaim(0x80000301u);
    DeviceJson(bus, talk, 1435, lg.session, kOk);
    DeviceJson(bus, lg.cmd, 1431, lg.session, "{ \"Ret\" : 100, \"SessionID\" : \"x\" }");
    std::vector<UpMsg> ups = bus.Order(Order(ORDER_CAMERA_DISCONNECT, kCam, 0x80000302u));
    std::vector<UpMsg> closes = NetOf(ups, NET_TCP_DISCONNECT);
    ASSERT_EQ(closes.size(), 2u) << "the talk and the command connection";
    bool talkClosed = false;
    for (const UpMsg& c : closes) {
        talkClosed = talkClosed || c.U32(20) == talk.logic;
    }
    EXPECT_TRUE(talkClosed);
    EXPECT_EQ(module.ConnCount(), 0);
    EXPECT_EQ(module.DevCount(), 0);
    // Late audio from the device goes nowhere.
    EXPECT_TRUE(Deliver(bus, talk, hzxmtest::MakePacket(1433, lg.session, "xyz")).empty());
}

} // namespace
