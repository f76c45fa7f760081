// The SRSP receive path and login, byte for byte: how each connection's bytes are cut into
// packets (split, joined, garbage, impossible lengths, the length limit), resynchronisation
// after a re-route, heartbeats, the version consult and login packets and their answers,
// and unknown functions.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_ErrorCode.h"
#include "srsp_helper.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace srsptest;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;

constexpr uint32_t kCam = 0x5A000001u;

std::vector<uint8_t> HeartbeatRequest(char fill = '0') {
    return SrspPacket(0x0001, std::vector<uint8_t>(32, static_cast<uint8_t>(fill)), 0);
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

class Wire : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.Init(kVendor), 1); }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // The SRSP packets the module sent in a list of up-calls.
    static std::vector<std::vector<uint8_t>> Sent(const std::vector<UpMsg>& ups) {
        std::vector<std::vector<uint8_t>> out;
        for (const UpMsg& m : ups) {
            if (m.NetFunc() == NET_SEND_DATA) {
                out.push_back(m.Body());
            }
        }
        return out;
    }

    ProbeModule module;
    FakeBus bus{&module};
};

TEST_F(Wire, TheCommandConnectionIsCutIntoPackets) {
    // Heartbeat requests from the device make each dispatched packet visible: every one is
    // answered with the same bytes and the direction bits set to 1.
    const Link link = ConnectAndLogin(bus, kCam, kDevice, 0x100u);
    const std::vector<uint8_t> hb = HeartbeatRequest();
    std::vector<uint8_t> echo = hb;
    echo[10] = 1;
    const std::vector<uint8_t> hb2 = HeartbeatRequest('7');
    std::vector<uint8_t> echo2 = hb2;
    echo2[10] = 1;
    const std::vector<uint8_t> garbage(30, 0x41);
    std::vector<uint8_t> shortHead = Fix(20).u32(0, 0xFFFFEEEEu).u32(4, 8).u16(8, 1).b;

    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<std::vector<std::vector<uint8_t>>> answers; // per payload
    };
    const std::vector<Case> cases = {
        {"two packets in one payload", {Cat({hb, hb2})}, {{echo, echo2}}},
        {"one packet over three payloads",
         {Slice(hb, 0, 5), Slice(hb, 5, 30), Slice(hb, 30, 52)},
         {{}, {}, {echo}}},
        {"a packet and the start of the next",
         {Cat({hb, Slice(hb2, 0, 10)}), Slice(hb2, 10, 52)},
         {{echo}, {echo2}}},
        {"garbage in front empties the buffer; reading goes on", {Cat({garbage, hb}), hb2}, {{}, {echo2}}},
        {"a length below the head", {Cat({shortHead, hb}), hb2}, {{}, {echo2}}},
        {"a heartbeat answer is not answered", {SrspPacket(0x0001, std::vector<uint8_t>(32, '0'), 1)}, {{}}},
        {"an unknown function is dropped", {Cat({SrspPacket(0x0777, {1, 2, 3}, 0), hb})}, {{echo}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            module.now += 10;
            std::vector<UpMsg> ups = bus.DeliverData(link.logic, link.busId, c.payloads[i]);
            EXPECT_EQ(Sent(ups), c.answers[i]) << "payload " << i;
            EXPECT_EQ(ups.size(), c.answers[i].size());
        }
        EXPECT_EQ(module.RecvLen(link.logic), 0);
        EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED);
    }
    // Any heartbeat refreshes the device's heartbeat time.
    EXPECT_EQ(module.Dev(0)->llLastKeepAliveTime, module.now);
}

TEST_F(Wire, APacketIsRefusedByTheLengthItDeclares) {
    const Link link = ConnectAndLogin(bus, kCam, kDevice, 0x100u);
    // A head that declares less than 2 MiB keeps its bytes while the rest is awaited; one
    // that declares 2 MiB or more (the largest 32-bit value included) is refused as soon as
    // its head is read, and the next packet is read again.
    struct Case {
        uint32_t declared;
        bool kept;
    } cases[] = {{0x1FFFFF, true}, {0x200000, false}, {0x300000, false}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        const std::vector<uint8_t> head = Fix(20).u32(0, 0xFFFFEEEEu).u32(4, c.declared).u16(8, 0x0E01).b;
        EXPECT_TRUE(bus.DeliverData(link.logic, link.busId, head).empty());
        EXPECT_TRUE(bus.DeliverData(link.logic, link.busId, std::vector<uint8_t>(0x10000, 0x33)).empty());
        EXPECT_EQ(module.RecvLen(link.logic), c.kept ? 20 + 0x10000 : 0);
        if (c.kept) {
            // The rest completes the packet (a video frame on the command connection: read
            // and passed over).
            EXPECT_TRUE(
                bus.DeliverData(link.logic, link.busId, std::vector<uint8_t>(c.declared - 20 - 0x10000, 0x33))
                    .empty());
        }
        EXPECT_EQ(Sent(bus.DeliverData(link.logic, link.busId, HeartbeatRequest())).size(), 1u);
        EXPECT_EQ(module.RecvLen(link.logic), 0);
    }
}

TEST_F(Wire, ConsultAndLoginPackets) {
    // Version 0x0213 with the custom code "vrql": the custom login, with the custom number
    // and data behind the digest; its answer has every field 8 bytes further on.
    std::vector<uint8_t> body = ConnectBody(kVendor, kCam, kDevice);
    Fix b(body.size());
    b.b = body;
    b.str(516, "vrql").str(588, "cfg=1").s32(1612, 42).s32(580, 0);
    const std::vector<uint8_t> order = MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000001u, b.b);
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    Link link;
    link.request = ups[0];
    ASSERT_EQ(OpenLink(bus, link, 0x200u).size(), 1u);
    // Password mode 1: the digest is of "T0K3N:" and the folded password "6gHspPji"
    // (python3 hashlib, the fold computed from the password's MD5 as the device does).
    ups = DeviceConsult(bus, link, 0, 0x0213, "T0K3N", 1);
    ASSERT_EQ(ups.size(), 1u);
    const std::vector<uint8_t> sent = WireOf(ups[0]);
    ASSERT_EQ(sent.size(), 561u);
    EXPECT_EQ(sent, Fix(556)
                        .u32(0, 0xFFFFEEEEu)
                        .u32(4, 561)
                        .u16(8, 0x0105)
                        .str(20, "admin")
                        .str(52, "e4b969015e7854e6ae200b4f61e49372")
                        .s32(308, 42)
                        .s32(312, 5)
                        .append({'c', 'f', 'g', '=', '1'})
                        .b);

    Fix answer(556 + 8 - 20);
    const size_t o = 316 - 20;
    answer.s32(o, 0x0BADCAFE)
        .str(o + 4, "1234567")
        .str(o + 12, "model-x")
        .str(o + 48, "serial-y")
        .str(o + 180, std::string(30, 'z'))
        .u8(o + 204, 9)
        .u8(o + 205, 1)
        .u8(o + 206, 0)
        .u8(o + 212, 0xAB)
        .u32(o + 228, 7)
        .u32(o + 236, 0xFFFFFFFFu);
    ups = bus.DeliverData(link.logic, link.busId, SrspPacket(0x0105, answer.b));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    const _TBX_S_PVM_DP_SRSP_DEV_DATA* dev = module.Dev(0);
    EXPECT_EQ(dev->iLoginId, 0x0BADCAFE);
    EXPECT_EQ(dev->usDevVersion, 0x0213);
    EXPECT_EQ(dev->byPwdMode, 1);
    EXPECT_STREQ(dev->tDevInfo.sText1, "1234567");
    EXPECT_STREQ(dev->tDevInfo.sText2, "model-x");
    EXPECT_STREQ(dev->tDevInfo.sText3, "serial-y");
    EXPECT_EQ(std::string(dev->tDevInfo.sText7), std::string(23, 'z')) << "a 24-byte field";
    EXPECT_EQ(dev->tDevInfo.iAbility[0], 9);
    EXPECT_EQ(dev->tDevInfo.iAbility[1], 1);
    EXPECT_EQ(dev->tDevInfo.byInfo[0], 0xAB);
    EXPECT_EQ(dev->tDevInfo.dwInfo[0], 7u);
    EXPECT_EQ(dev->tDevInfo.dwInfo[2], 0xFFFFFFFFu);
}

TEST_F(Wire, FailedOrShortLoginStepsEndTheLoginAtOnce) {
    // Each case answers the waiting camera, closes the command connection and leaves no
    // device: the next connect starts a new login.
    struct Case {
        const char* name;
        int step; // 2 consult answer, 3 login answer
        std::vector<uint8_t> answer;
        int expect;
    };
    const Case cases[] = {
        {"consult refused", 2, SrspPacket(0x0101, {}, 1, 1), 1001},
        {"consult answer too short for its token", 2, SrspPacket(0x0101, std::vector<uint8_t>(88, 0), 1, 0),
         1001},
        {"login answer too short for the login id", 3, SrspPacket(0x0102, std::vector<uint8_t>(300, 0), 1, 0),
         1001},
    };
    uint32_t cam = kCam;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> order = ConnectOrder(kVendor, cam, kDevice, 0x80000100u | (cam & 0xFF));
        std::vector<UpMsg> ups = bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        Link link;
        link.request = ups[0];
        EXPECT_EQ(OpenLink(bus, link, 0x300u).size(), 1u);
        if (c.step == 3) {
            EXPECT_EQ(DeviceConsult(bus, link).size(), 1u);
        }
        ups = bus.DeliverData(link.logic, link.busId, c.answer);
        ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, OrdersOf(ups, ORDER_CAMERA_CONNECT)[0], true));
        EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT)[0].Result(), c.expect);
        EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
        EXPECT_EQ(module.DevCount(), 0);
        ++cam;
    }
    // Answers out of turn change nothing: a login answer while the consult is awaited, a
    // consult answer on a logged-in device.
    const std::vector<uint8_t> order = ConnectOrder(kVendor, cam, kDevice, 0x80000200u);
    std::vector<UpMsg> ups = bus.Order(order);
    Link link;
    link.request = ups[0];
    EXPECT_EQ(OpenLink(bus, link, 0x300u).size(), 1u);
    EXPECT_TRUE(DeviceLogin(bus, link).empty());
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP);
    EXPECT_EQ(DeviceConsult(bus, link).size(), 1u);
    EXPECT_EQ(DeviceLogin(bus, link).size(), 1u);
    EXPECT_TRUE(DeviceConsult(bus, link).empty());
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED);
}

TEST_F(Wire, TheLoginDigestFollowsPasswordModeClientFlagAndCustomCode) {
    // Expected digests from python3's hashlib: md5("tok:" + password) with the password
    // as given ("pw-3141"), folded to eight characters ("6gHspPji"), or empty.
    struct Case {
        const char* name;
        uint16_t version;
        uint8_t pwdMode;
        int clientFlag;
        const char* custom;
        const char* digest;
    };
    const Case cases[] = {
        {"plain", 0x0206, 0, 0, "", "70db85b2850b00ebf336033fbf11dafb"},
        {"password mode 1", 0x0206, 1, 0, "", "59197cabe0c1b51db1a05690d103d6b6"},
        {"client flag 10", 0x0206, 0, 10, "", "59197cabe0c1b51db1a05690d103d6b6"},
        {"dorvelan at 0x0101: no password, no fold", 0x0101, 1, 10, "dorvelan",
         "a8a16b3c53f6988ca668f44dd952dbec"},
        {"dorvelan at another version", 0x0102, 0, 0, "dorvelan", "70db85b2850b00ebf336033fbf11dafb"},
        {"vrql below 0x0213: the plain login", 0x0212, 0, 0, "vrql", "70db85b2850b00ebf336033fbf11dafb"},
    };
    uint32_t cam = kCam;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> body = ConnectBody(kVendor, cam, kDevice);
        Fix b(body.size());
        b.b = body;
        b.str(516, c.custom).s32(580, c.clientFlag);
        std::vector<UpMsg> ups =
            bus.Order(MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000300u | (cam & 0xFF), b.b));
        ASSERT_EQ(ups.size(), 1u);
        Link link;
        link.request = ups[0];
        EXPECT_EQ(OpenLink(bus, link, 0x400u).size(), 1u);
        ups = DeviceConsult(bus, link, 0, c.version, "tok", c.pwdMode);
        ASSERT_EQ(ups.size(), 1u);
        const std::vector<uint8_t> sent = WireOf(ups[0]);
        ASSERT_EQ(sent.size(), 548u);
        EXPECT_EQ(TBX_F_PVM_MSG_GetU16(sent.data() + 8), 0x0102);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data() + 52)), c.digest);
        bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000400u, tbxharness::IdBody(cam));
        ++cam;
    }
}

} // namespace
