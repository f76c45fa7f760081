// Camera connects and the device login behind them: one command connection and one login
// per device record, cameras that wait for it, the answers of a logged-in device, the
// login's failures and time-outs, full tables and bad connect orders.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_ErrorCode.h"
#include "srsp_helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace srsptest;
using tbxharness::IdBody;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;

// Each test gets its own ProbeModule and FakeBus, since gtest builds a new fixture object per
// test, so device and connection counts start from zero every time.
class ConnectLogin : public ::testing::Test {
  protected:
    // An ASSERT in SetUp stops the test body from running if the bus does not report 1 from Init
    // for kVendor.
    void SetUp() override { ASSERT_EQ(bus.Init(kVendor), 1); }
    // Runs after every test body, so a test whose own checks all pass still fails if the bus has
    // counted any bad upward call.
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // Declared before bus so it is constructed first and destroyed last; bus is built with its
    // address.
    ProbeModule module;
    FakeBus bus{&module};
};

TEST_F(ConnectLogin, TheFirstConnectOpensTheCommandConnectionAndTheLoginAnswersIt) {
    Target t = kDevice;
    t.devId = "SR0001";
    t.host = "10.0.0.7";
    t.port = 6100;
    // Transfer mode 2 is set only so the expected connect request below can show that it is not
    // carried.
    t.transMode = 2;
    const uint32_t cam = 0x2A010001u;
    const std::vector<uint8_t> order = ConnectOrder(kVendor, cam, t, 0x80000011u);
    // Only the command connection request goes up; the camera's connect order stays unanswered
    // until the login ends.
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    Link link;
    link.request = ups[0];
    // The module's logic id for the new connection sits at offset 316 of the NET_TCP_CONNECT
    // request and is reused to address every later message on it.
    link.logic = ups[0].U32(316);
    EXPECT_EQ(link.logic & 0xFFFF, 0u) << "the lowest free slot";
    // The upper half must be nonzero, so even slot 0 never gives a logic id of 0.
    EXPECT_NE(link.logic >> 16, 0u);
    // A command connection carries transfer byte 0 whatever the camera's transfer mode.
    EXPECT_EQ(ups[0].data, Fix(344)
                               .s32(0, NET_TCP_CONNECT)
                               .s32(16, 324)
                               .str(20, "SR0001")
                               .str(52, "10.0.0.7")
                               .u16(180, 6100)
                               .u32(316, link.logic)
                               .b);
    // Right after the request the device record exists in the connecting state, before the bus has
    // answered.
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_CONNECTING);

    // Connected: the version consult goes out on it (the three versions offered and their
    // count), state 2.
    ups = OpenLink(bus, link, 0x55550001u, TBX_D_PVM_NET_CONN_PATH_CLOUD);
    ASSERT_EQ(ups.size(), 1u);
    // The send addresses the connection by both ids: the module's logic id at 20 and the bus id
    // handed to OpenLink at 24.
    EXPECT_EQ(ups[0].U32(20), link.logic);
    EXPECT_EQ(ups[0].U32(24), 0x55550001u);
    EXPECT_EQ(WireOf(ups[0]), Fix(112)
                                  .u32(0, 0xFFFFEEEEu)
                                  .u32(4, 112)
                                  .u16(8, 0x0101)
                                  .u16(20, 0x0101)
                                  .u16(22, 0x0102)
                                  .u16(24, 0x0103)
                                  .u16(44, 3)
                                  .b);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP);
    EXPECT_STREQ(module.Dev(0)->sReachedAddr, "127.0.0.1");
    // The token comes back: the login carries the user and MD5("token:password") in hex.
    ups = DeviceConsult(bus, link);
    ASSERT_EQ(ups.size(), 1u);
    // The expected login packet is 548 bytes, with the length repeated at offset 4, the user at 20
    // and the hex digest at 52.
    EXPECT_EQ(WireOf(ups[0]), Fix(548)
                                  .u32(0, 0xFFFFEEEEu)
                                  .u32(4, 548)
                                  .u16(8, 0x0102)
                                  .str(20, "admin")
                                  .str(52, "4c7ea3ef380f1b632b900cb92102b697") // python3 hashlib
                                  .b);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    ups = DeviceLogin(bus, link);
    ASSERT_EQ(ups.size(), 1u);
    // The single upward message is the answer to the original connect order, checked against that
    // order with ReplyKeepsRequest.
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED);

    // The connection mode is the path the command connection took.
    const std::vector<uint8_t> q =
        MakeOrder(ORDER_CAMERA_QUERY_CONN_MODE, kVendor, 0x80000012u, Fix(8).u32(0, cam).b);
    // The query body holds only the camera id; the answer's value at offset 28 must equal the path
    // handed to OpenLink above.
    ups = bus.Order(q);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(q, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(ups[0].S32(28), TBX_D_PVM_NET_CONN_PATH_CLOUD);
}

TEST_F(ConnectLogin, ChannelsOfOneDeviceShareOneLoginAndTheSameChannelTwiceLogsInTwice) {
    // The two targets differ only in channel, so both map to one device record and one login.
    Target ch1 = kDevice, ch2 = kDevice;
    ch2.ch = 2;
    const std::vector<uint8_t> a = ConnectOrder(kVendor, 0x11110001u, ch1, 0x80000101u);
    const std::vector<uint8_t> b = ConnectOrder(kVendor, 0x11110002u, ch2, 0x80000102u);
    std::vector<UpMsg> ups = bus.Order(a);
    ASSERT_EQ(ups.size(), 1u);
    Link link;
    link.request = ups[0];
    // The second camera gets no message at all: it is parked on the login already running.
    EXPECT_TRUE(bus.Order(b).empty()) << "the second channel waits for the same login";
    EXPECT_EQ(OpenLink(bus, link, 0x66660001u).size(), 1u);
    // A third channel during the login waits too.
    Target ch3 = ch1;
    ch3.ch = 3;
    const std::vector<uint8_t> c = ConnectOrder(kVendor, 0x11110003u, ch3, 0x80000103u);
    // Joining during the token wait behaves the same way as joining during the connect.
    EXPECT_TRUE(bus.Order(c).empty());
    EXPECT_EQ(DeviceConsult(bus, link).size(), 1u);
    ups = DeviceLogin(bus, link);
    // The answers are not assumed to come in any order; the loop below matches each request to a
    // reply by transaction id.
    ASSERT_EQ(ups.size(), 3u) << "one login answers every waiting camera";
    for (const auto* req : {&a, &b, &c}) {
        bool found = false;
        for (const UpMsg& u : ups) {
            // The transaction id of an order is read at offset 8 of its bytes.
            if (u.TransId() == TBX_F_PVM_MSG_GetU32(req->data() + 8)) {
                found = true;
                EXPECT_TRUE(ReplyKeepsRequest(*req, u, true));
                EXPECT_EQ(u.Result(), 0);
            }
        }
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(module.DevCount(), 1);

    // Channel 1 again: a second device record with its own login.
    ups = bus.Order(ConnectOrder(kVendor, 0x11110004u, ch1, 0x80000104u));
    ASSERT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
    EXPECT_NE(ups[0].U32(316), link.logic);
    EXPECT_EQ(module.DevCount(), 2);
    // Another account on the same address is another device as well.
    Target other = ch2;
    // Only the password differs from ch2, and that alone is enough to create a third device
    // record.
    other.pwd = "other";
    ups = bus.Order(ConnectOrder(kVendor, 0x11110005u, other, 0x80000105u));
    EXPECT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
    EXPECT_EQ(module.DevCount(), 3);
}

TEST_F(ConnectLogin, AConnectToALoggedInDeviceIsAnsweredAtOnce) {
    Target t = kDevice;
    // ConnectAndLogin runs the whole connect, consult and login exchange for the first camera
    // before the second order is sent.
    ConnectAndLogin(bus, 0x22220001u, t, 0x77770001u);
    t.ch = 5;
    t.stream = 1;
    const std::vector<uint8_t> order = ConnectOrder(kVendor, 0x22220002u, t, 0x80000201u);
    std::vector<UpMsg> ups = bus.Order(order);
    // A channel and stream of an already logged-in device cost no network traffic; the answer
    // comes straight back.
    ASSERT_EQ(ups.size(), 1u) << "no device traffic, only the answer";
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(module.Camera(0x22220002u)->iConnectState, TBX_D_PVM_DP_SRSP_CAMERA_CONNECT_STATE_CONNECTED);
}

TEST_F(ConnectLogin, AFailedLoginAnswersEveryWaitingCameraAndDropsTheDevice) {
    struct Case {
        const char* name;
        // A nonzero connectResult takes the refused path, and loginByte is then unused.
        int connectResult; // the bus's answer to the command connection (0 connected)
        int loginByte;     // the device's login result byte when connected
        // The result code expected in both cameras' connect answers.
        int expect;
        bool disconnectSent; // the module closes a connection the bus holds
    };
    const Case cases[] = {
        {"connection refused", 1003, 0, 1003, false},
        {"wrong password", 0, 4, 2004, true},
        {"no permission", 0, 5, 2005, true},
        {"a byte outside the login's own table", 0, 12, 1009, true},
        {"unknown byte", 0, 77, 1009, true},
    };
    // Each case uses cam and cam + 1, so cam steps by 2 to keep the camera ids distinct between
    // cases.
    uint32_t cam = 0x33330001u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t = kDevice;
        // The low byte of cam keeps the transaction ids distinct, for example 0x33330001 gives
        // 0x80000301 for a and 0x80000381 for b, and the next case gives 0x80000303 and
        // 0x80000383.
        const std::vector<uint8_t> a = ConnectOrder(kVendor, cam, t, 0x80000300u | (cam & 0xFF));
        std::vector<UpMsg> ups = bus.Order(a);
        ASSERT_EQ(ups.size(), 1u);
        Link link;
        link.request = ups[0];
        t.ch = 2;
        const std::vector<uint8_t> b = ConnectOrder(kVendor, cam + 1, t, 0x80000380u | (cam & 0xFF));
        EXPECT_TRUE(bus.Order(b).empty());
        if (c.connectResult != 0) {
            // The bus first acknowledges the request, which must produce nothing, then reports the
            // failed completion.
            EXPECT_TRUE(bus.AckConnect(link.request, 0x1234u).empty());
            ups = bus.FinishConnect(link.request, 0x1234u, c.connectResult);
        } else {
            EXPECT_EQ(OpenLink(bus, link, 0x1234u).size(), 1u);
            EXPECT_EQ(DeviceConsult(bus, link).size(), 1u);
            ups = DeviceLogin(bus, link, static_cast<uint8_t>(c.loginByte));
        }
        ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 2u);
        // The answers are required in the order the cameras joined: a first, then b.
        EXPECT_TRUE(ReplyKeepsRequest(a, OrdersOf(ups, ORDER_CAMERA_CONNECT)[0], true));
        EXPECT_TRUE(ReplyKeepsRequest(b, OrdersOf(ups, ORDER_CAMERA_CONNECT)[1], true));
        for (const UpMsg& u : OrdersOf(ups, ORDER_CAMERA_CONNECT)) {
            EXPECT_EQ(u.Result(), c.expect);
        }
        // A refused connection was never held, so no disconnect goes back for it; after a failed
        // login the open connection is closed once.
        EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), c.disconnectSent ? 1u : 0u);
        // Nothing is left behind, so every case starts from empty tables.
        EXPECT_EQ(module.DevCount(), 0);
        EXPECT_EQ(module.ConnCount(), 0);
        cam += 2;
    }
    // The next connect starts a new login.
    EXPECT_EQ(NetOf(bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000399u)), NET_TCP_CONNECT).size(), 1u);
}

TEST_F(ConnectLogin, LoginTimeLimits) {
    // Camera A starts the login at t0, camera B joins it 10 s later. A waiting camera gives
    // up after more than 119 s with 1004. The device itself ends 120 s into state 1 (1004)
    // or state 3 (1006), answering the cameras still waiting; state 2 has no limit of its
    // own: the device goes with its last camera.
    struct Case {
        const char* name;
        int state;
        int deviceResult; // 0: the device waits on
    };
    const Case cases[] = {
        {"connecting", 1, 1004},
        {"waiting for the login answer", 3, 1006},
        {"waiting for the token", 2, 0},
    };
    uint32_t cam = 0x44440001u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // module.now counts milliseconds (10000 is the 10 s join), and each case starts from
        // wherever the previous case left the clock.
        const int64_t t0 = module.now;
        Target t = kDevice;
        const std::vector<uint8_t> a = ConnectOrder(kVendor, cam, t, 0x80000400u | (cam & 0xFF));
        std::vector<UpMsg> ups = bus.Order(a);
        ASSERT_EQ(ups.size(), 1u);
        Link link;
        link.request = ups[0];
        // State 2 needs the connection opened; state 3 additionally needs the token answer.
        if (c.state >= 2) {
            EXPECT_EQ(OpenLink(bus, link, 0x2222u).size(), 1u);
        }
        if (c.state >= 3) {
            EXPECT_EQ(DeviceConsult(bus, link).size(), 1u);
        }
        module.now = t0 + 10000;
        t.ch = 2;
        const std::vector<uint8_t> b = ConnectOrder(kVendor, cam + 1, t, 0x80000440u | (cam & 0xFF));
        EXPECT_TRUE(bus.Order(b).empty());

        module.now = t0 + 119000;
        EXPECT_TRUE(bus.Timer().empty());
        // The limit is strictly more than 119 s: at 119000 nothing fires, at 119001 camera A gets
        // 1004.
        module.now = t0 + 119001;
        ups = bus.Timer();
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(a, ups[0], true));
        EXPECT_EQ(ups[0].Result(), 1004);

        module.now = t0 + 119999;
        EXPECT_TRUE(bus.Timer().empty());
        // The device limit is measured from t0 as well, so camera B, which joined at t0 + 10000,
        // has not timed out yet.
        module.now = t0 + 120000;
        ups = bus.Timer();
        if (c.deviceResult != 0) {
            ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
            EXPECT_TRUE(ReplyKeepsRequest(b, OrdersOf(ups, ORDER_CAMERA_CONNECT)[0], true));
            EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT)[0].Result(), c.deviceResult);
            ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
            // The close goes to the command connection, identified by the logic id taken from the
            // original request.
            EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), link.request.U32(316));
            EXPECT_EQ(module.DevCount(), 0);
        } else {
            EXPECT_TRUE(ups.empty());
            // In state 2 camera B times out on its own clock: 10000 + 119001 = 129001.
            module.now = t0 + 129001;
            ups = bus.Timer();
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_TRUE(ReplyKeepsRequest(b, ups[0], true));
            EXPECT_EQ(ups[0].Result(), 1004);
            EXPECT_EQ(module.DevCount(), 1);
        }
        // Ten more minutes with no upward message shows that no camera is answered twice.
        module.now += 600000;
        EXPECT_TRUE(bus.Timer().empty()) << "answered once";
        // The camera layer disconnects cameras whose connect failed; the last one takes a
        // device that is still there with it.
        ups = bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000480u | (cam & 0xFF), IdBody(cam));
        // Only the second disconnect's messages are checked, because the close of a surviving
        // device is sent with the last camera.
        ups = bus.Order(ORDER_CAMERA_DISCONNECT, 0x800004C0u | (cam & 0xFF), IdBody(cam + 1));
        EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_DISCONNECT).size(), 1u);
        // A disconnect reaches the bus only in the state 2 case, where the device outlived its
        // cameras.
        EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), c.deviceResult != 0 ? 0u : 1u);
        EXPECT_EQ(module.DevCount(), 0);
        EXPECT_EQ(module.ConnCount(), 0);
        cam += 2;
    }
}

TEST_F(ConnectLogin, FullTablesAnswer1001) {
    // 32 cameras per device.
    Target t = kDevice;
    // The logged-in camera is the first of 32; the loop adds 31 more on distinct channels 101 to
    // 131.
    ConnectAndLogin(bus, 0x55550000u, t, 0x1111u);
    for (int ch = 1; ch < 32; ++ch) {
        t.ch = 100 + ch;
        std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, 0x55550000u + ch, t, 0x80000500u + ch));
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].Result(), 0);
    }
    t.ch = 999;
    // The 33rd camera on the same device is refused with 1001 while the device record stays.
    const std::vector<uint8_t> over = ConnectOrder(kVendor, 0x55550099u, t, 0x80000599u);
    std::vector<UpMsg> ups = bus.Order(over);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(over, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 1001);
    EXPECT_EQ(module.DevCount(), 1);

    // 256 devices (and with them 256 command connections).
    for (int d = 1; d < 256; ++d) {
        Target other = kDevice;
        other.host = "10.1." + std::to_string(d / 250) + "." + std::to_string(d % 250);
        ups = bus.Order(ConnectOrder(kVendor, 0x56000000u + d, other, 0x80000600u + d));
        ASSERT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u) << d;
    }
    Target last = kDevice;
    last.host = "10.9.9.9";
    // The 257th device must get a direct 1001 order answer, not a connect request.
    const std::vector<uint8_t> refused = ConnectOrder(kVendor, 0x56FFFFFFu, last, 0x80000700u);
    ups = bus.Order(refused);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ups[0].IsOrder());
    EXPECT_EQ(ups[0].Result(), 1001);
    EXPECT_EQ(module.DevCount(), 256);
}

TEST_F(ConnectLogin, BadConnectOrdersAnswer1001AndKeepNothing) {
    std::vector<uint8_t> unparsable = ConnectBody(kVendor, 0x66660001u, kDevice);
    // The 512 bytes after the camera id are cleared, and only DevIp is written back, so the body
    // keeps its length but cannot be parsed.
    memset(unparsable.data() + 4, 0, 512);
    memcpy(unparsable.data() + 4, "DevIp=1.2.3.4", 13); // no port, user, password, channel
    const std::vector<std::vector<uint8_t>> bodies = {
        std::vector<uint8_t>(100, 0), // shorter than the connect body
        unparsable,
    };
    for (const std::vector<uint8_t>& body : bodies) {
        // Both orders reuse one transaction id, which is harmless because each is answered before
        // the next is sent.
        const std::vector<uint8_t> order = MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000801u, body);
        std::vector<UpMsg> ups = bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), 1001);
    }
    EXPECT_EQ(module.DevCount(), 0);
    // Orders for unknown cameras.
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_QUERY_CONN_MODE, 0x80000802u, Fix(8).u32(0, 0x1234u).b);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 2014);
    ups = bus.Order(ORDER_CAMERA_SWITCH_TRANS_MODE, 0x80000803u, Fix(8).u32(0, 0x1234u).s32(4, 1).b);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1001);
    // An order code the module does not serve gets no answer.
    EXPECT_TRUE(bus.Order(ORDER_Dev_PublicIpAddr, 0x80000804u, Fix(136).u32(0, 0x1234u).b).empty());
}

TEST_F(ConnectLogin, NoLogLineCarriesThePassword) {
    // The capture is created before any traffic, so the login, timer and disconnect lines are all
    // in Lines().
    LogCapture log;
    Target t = kDevice;
    t.pwd = "Secret-Word-77";
    ConnectAndLogin(bus, 0x77770001u, t, 0x1u);
    // An hour forward plus a timer tick drives the timer-path logging too.
    module.now += 3600000;
    bus.Timer();
    bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000901u, IdBody(0x77770001u));
    const std::vector<std::string> lines = log.Lines();
    // A non-empty log keeps the search below from passing vacuously.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Searching for a prefix of the password also catches a line that prints only part of it.
        EXPECT_EQ(line.find("Secret-Word"), std::string::npos) << line;
    }
}

} // namespace
