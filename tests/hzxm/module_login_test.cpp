// The HZXM module's devices, logins and connections, driven on a FakeBus with the test's
// clock: the command connection and the login request, the "Ret" mapping, refused
// connections, the login time-outs, keep-alive both ways, the loss of the command
// connection, the roll-back of a connect that fails part-way, and the orders that are
// answered at once or not at all.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_ErrorCode.h"
#include "module_helper.h"
#include "TBX_TOOLS_Md5.h"
#include "wire_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace hzxmmod;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;

// Fixture for the login tests: each test gets a fresh TestModule on the test clock and a FakeBus
// bound to it. SetUp makes the bus announce the HZXM vendor, and TearDown requires that the bus
// counted no malformed up-call during the test.
class ModuleLogin : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.Init(kVendor), 1); }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // The module is declared before the bus because `bus{&module}` takes its address. Members are
    // built in declaration order and destroyed in reverse, so the bus is always gone before the
    // module it points at.
    TestModule module;
    FakeBus bus{&module};
};

// Walks a full connect: the order only yields the bus connect request, the made connection yields
// the login packet, and the device's Ret 100 reply answers the connect order and fills the device
// record.
TEST_F(ModuleLogin, AConnectOpensACommandConnectionAndLogsInWithThePasswordFold) {
    Target t = kDevice;
    t.devId = "XM0001";
    t.host = "10.1.2.3";
    t.port = 34567;
    t.pwd = "abc";
    t.transMode = 2;
    const uint32_t cam = 0x2A010001u;
    const std::vector<uint8_t> order = ConnectOrder(kVendor, cam, t, 0x80000011u);
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u) << "nothing is answered before the login";
    const Link cmd = LinkOf(ups[0], 0x55550001u);
    // The command connection's logic id is expected with its low 16 bits clear; for example
    // 0x00030000 passes, 0x00030001 fails.
    EXPECT_EQ(cmd.logic & 0xFFFF, 0u);
    // A command connection carries transfer byte 0 whatever the camera's transfer mode.
    EXPECT_EQ(ups[0].data, Fix(344)
                               .s32(0, NET_TCP_CONNECT)
                               .s32(16, 324)
                               .str(20, "XM0001")
                               .str(52, "10.1.2.3")
                               .u16(180, 34567)
                               .u32(316, cmd.logic)
                               .b);

    // Opened on the cloud path so that the connection-mode query further down can show that the
    // module reports the path it was given here.
    ups = Open(bus, cmd, TBX_D_PVM_NET_CONN_PATH_CLOUD);
    std::vector<Sent> login = SentPackets(ups);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].logic, cmd.logic);
    EXPECT_EQ(login[0].id, 1000);
    EXPECT_EQ(login[0].version, 1);
    EXPECT_EQ(login[0].session, 0u);
    // The length word in the packet head must equal the bytes actually sent as body.
    EXPECT_EQ(login[0].declared, login[0].body.size());
    // The fold of "abc" (a published value of the fold).
    EXPECT_EQ(Member(login[0].Text(), "PassWord"), "LkM7s2Ht");
    EXPECT_EQ(Member(login[0].Text(), "UserName"), "admin");
    EXPECT_EQ(Member(login[0].Text(), "EncryptType"), "MD5");
    // The plain password must not appear anywhere in the request text, only its fold.
    EXPECT_EQ(login[0].Text().find("abc"), std::string::npos);

    // The reply carries the session both in the packet head and as text; the record keeps the
    // number and the text form separately.
    ups = DeviceJson(bus, cmd, 1001, 0x00C0FFEEu, LoginReplyJson(100, "0x00C0FFEE"));
    ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    const _TBX_S_PVM_DP_HZXM_DEV_DATA* dev = module.DevOf(cam);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->iDevLoginState, TBX_D_PVM_DP_HZXM_DEV_LOGIN_STATE_LOGINED);
    EXPECT_EQ(dev->dwSessionId, 0x00C0FFEEu);
    EXPECT_STREQ(dev->sSessionId, "0x00C0FFEE");
    // No other device data reaches the module in this test, so the channel count and device type
    // come from the reply that LoginReplyJson builds.
    EXPECT_EQ(dev->iChannelNum, 4);
    EXPECT_EQ(dev->iDevType, TBX_D_PVM_DP_HZXM_DEV_TYPE_DVR);

    // The connection mode is the path of the command connection.
    const std::vector<uint8_t> q = Order(ORDER_CAMERA_QUERY_CONN_MODE, cam, 0x80000012u, {0});
    ups = bus.Order(q);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(q, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(ups[0].S32(28), TBX_D_PVM_NET_CONN_PATH_CLOUD);
    // An id the module never saw (0x77) is refused with the resource-not-exist code, not answered
    // 0.
    ups = bus.Order(Order(ORDER_CAMERA_QUERY_CONN_MODE, 0x77u, 0x80000013u, {0}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST);
}

// Two connects to the same address differing only in channel must not share anything: each gets
// its own connect request with a distinct logic id at offset 316, and each gets its own device
// record.
TEST_F(ModuleLogin, EveryConnectLogsInOnItsOwn) {
    Target ch1 = kDevice, ch2 = kDevice;
    ch2.ch = 2;
    std::vector<UpMsg> a = bus.Order(ConnectOrder(kVendor, 0x11110001u, ch1, 0x80000101u));
    std::vector<UpMsg> b = bus.Order(ConnectOrder(kVendor, 0x11110002u, ch2, 0x80000102u));
    ASSERT_EQ(NetOf(a, NET_TCP_CONNECT).size(), 1u);
    ASSERT_EQ(NetOf(b, NET_TCP_CONNECT).size(), 1u);
    EXPECT_NE(a[0].U32(316), b[0].U32(316));
    EXPECT_EQ(module.DevCount(), 2);
}

// Each case uses a new camera id, also used as the bus id, so the six logins never meet. The table
// fixes the mapping: 106 and 203 give 2004, 205 gives 2003, and anything else that is not 100
// (150, 0) gives 1009.
TEST_F(ModuleLogin, TheLoginRetIsMapped) {
    const struct {
        int ret;
        int result;
    } cases[] = {{100, 0}, {106, 2004}, {203, 2004}, {205, 2003}, {150, 1009}, {0, 1009}};
    uint32_t cam = 0x31000001u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ret);
        std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000000u | cam));
        const Link cmd = LinkOf(NetOf(ups, NET_TCP_CONNECT).at(0), cam);
        Open(bus, cmd);
        ups = DeviceJson(bus, cmd, 1001, 7, LoginReplyJson(c.ret));
        std::vector<UpMsg> answers = OrdersOf(ups, ORDER_CAMERA_CONNECT);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Result(), c.result);
        // A second reply answers nothing more.
        EXPECT_TRUE(
            OrdersOf(DeviceJson(bus, cmd, 1001, 7, LoginReplyJson(c.ret)), ORDER_CAMERA_CONNECT).empty());
        ++cam;
    }
    // The refused devices stay until the login time-out.
    EXPECT_EQ(module.DevCount(), 6);
    // After exactly one login time-out the five refused devices are removed while the Ret 100 one
    // stays, so the count drops from 6 to 1 without any camera being answered a second time.
    module.now += TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS;
    std::vector<UpMsg> ups = bus.Timer();
    EXPECT_TRUE(OrdersOf(ups, ORDER_CAMERA_CONNECT).empty()) << "their cameras were answered already";
    EXPECT_EQ(module.DevCount(), 1);
}

// Bus results 1002 and 1003 pass through unchanged, while the other result tried here (8) is
// reported as 1003.
TEST_F(ModuleLogin, ARefusedCommandConnectionAnswersAndDeletesTheDevice) {
    const struct {
        int busResult;
        int result;
    } cases[] = {{1002, 1002}, {1003, 1003}, {8, 1003}};
    uint32_t cam = 0x32000001u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busResult);
        std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000000u | cam));
        const Link cmd = LinkOf(ups.at(0), 0x4000);
        bus.AckConnect(cmd.request, cmd.busId);
        ups = bus.FinishConnect(cmd.request, cmd.busId, c.busResult);
        ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
        EXPECT_EQ(ups.back().Result(), c.result);
        // The bus never made the connection, so the module sends no disconnect for it.
        EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty()) << "the bus holds nothing for it";
        EXPECT_EQ(module.DevCount(), 0);
        EXPECT_EQ(module.ConnCount(), 0);
        ++cam;
    }
}

// Stage 1 leaves the command connection unmade; stage 2 makes it, so the login request goes out
// but gets no reply.
TEST_F(ModuleLogin, LoginTimeOutsAnswerAndDeleteTheDevice) {
    // Command connection never made: 1006; login request never answered: 1007.
    for (int stage : {1, 2}) {
        SCOPED_TRACE(stage);
        const uint32_t cam = 0x33000000u + static_cast<uint32_t>(stage);
        std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000000u | cam));
        const Link cmd = LinkOf(ups.at(0), 0x5000);
        if (stage == 2) {
            Open(bus, cmd);
        }
        // Checks the edge: one millisecond short of the limit nothing is answered, and at exactly
        // the limit the connect order is.
        module.now += TBX_D_PVM_DP_HZXM_LOGIN_TIMEOUT_MS - 1;
        EXPECT_TRUE(OrdersOf(bus.Timer(), ORDER_CAMERA_CONNECT).empty()) << "not before the limit";
        module.now += 1;
        ups = bus.Timer();
        ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
        EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT)[0].Result(), stage == 1 ? 1006 : 1007);
        EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u) << "the command connection is closed";
        EXPECT_EQ(module.DevCount(), 0);
        EXPECT_EQ(module.ConnCount(), 0);
        // With the device deleted, a further timer call has nothing left to do.
        EXPECT_TRUE(bus.Timer().empty());
    }
}

// The first timer call after login already sends a keep-alive. The next comes only once
// KEEPALIVE_SEND_MS has passed, shown by none at one millisecond short and one at the limit.
TEST_F(ModuleLogin, KeepAliveGoesEveryFiveSecondsAndTheDevicesOwnIsAnswered) {
    const Logged lg = ConnectAndLogin(bus, 0x34000001u, kDevice, 0x6001, 0xABCDEF01u);
    std::vector<Sent> ka = SentPackets(bus.Timer(), 1006);
    ASSERT_EQ(ka.size(), 1u);
    EXPECT_EQ(ka[0].logic, lg.cmd.logic);
    EXPECT_EQ(ka[0].session, 0xABCDEF01u);
    EXPECT_EQ(Member(ka[0].Text(), "Name"), "KeepAlive");
    EXPECT_EQ(Member(ka[0].Text(), "SessionID"), "0xABCDEF01");
    module.now += TBX_D_PVM_DP_HZXM_KEEPALIVE_SEND_MS - 1;
    EXPECT_TRUE(SentPackets(bus.Timer(), 1006).empty());
    module.now += 1;
    EXPECT_EQ(SentPackets(bus.Timer(), 1006).size(), 1u);
    // Keep-alive answers that never come do not drop the device.
    for (int i = 0; i < 100; ++i) {
        module.now += 5000;
        bus.Timer();
    }
    EXPECT_EQ(module.DevCount(), 1);

    // The device's keep-alive request: answered on its connection with its session.
    std::vector<UpMsg> ups = DeviceJson(bus, lg.cmd, 1006, 0x0BADF00Du,
                                        "{ \"Name\" : \"KeepAlive\", \"SessionID\" : \"0x0BADF00D\" }");
    // The answer mirrors the session of the device's request (0x0BADF00D), not the login session
    // 0xABCDEF01, in both the head and the text.
    std::vector<Sent> ans = SentPackets(ups, 1007);
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].logic, lg.cmd.logic);
    EXPECT_EQ(ans[0].session, 0x0BADF00Du);
    EXPECT_EQ(Member(ans[0].Text(), "Ret"), "100");
    EXPECT_EQ(Member(ans[0].Text(), "SessionID"), "0x0BADF00D");
}

TEST_F(ModuleLogin, LosingTheCommandConnectionAnswersWaitersAndTellsConnectedCameras) {
    // Two cameras of two device records; one connected, one whose login is under way.
    const Logged lg = ConnectAndLogin(bus, 0x35000001u, kDevice, 0x7001);
    // Losing the command connection of a logged-in camera sends one disconnect notice for that
    // camera with reason code 200. No disconnect request goes back, since the bus already dropped
    // the connection.
    std::vector<UpMsg> ups = bus.DeliverDisconnect(lg.cmd.logic, lg.cmd.busId);
    std::vector<UpMsg> notes = OrdersOf(ups, ORDER_NOTIFY_DISCONNECT);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].U32(24), lg.cam);
    EXPECT_EQ(notes[0].S32(28), 200);
    // The notice text is compared byte for byte from offset 32 of the body, up to its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes[0].data.data() + 32)),
              "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3");
    EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty());
    // The device stays logged in without a command connection: PTZ fails for want of it.
    ups = bus.Order(Order(ORDER_PTZ, lg.cam, 0x80000201u, {21, 5, 0, 0}));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 2);

    // A second camera whose login is still under way: losing its connection answers the waiting
    // connect with 1005 and sends no disconnect notice.
    ups = bus.Order(ConnectOrder(kVendor, 0x35000002u, kDevice, 0x80000202u));
    const Link cmd2 = LinkOf(ups.at(0), 0x7002);
    Open(bus, cmd2);
    ups = bus.DeliverDisconnect(cmd2.logic, cmd2.busId);
    ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1005);
    EXPECT_TRUE(OrdersOf(ups, ORDER_NOTIFY_DISCONNECT).empty());
}

TEST_F(ModuleLogin, AConnectThatFailsPartWayLeavesNothingBehind) {
    // A connection string that does not parse: 1, no record.
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = 0x36000001u;
    // A connection string that cannot be parsed is refused with 1 before any device record is
    // made.
    strcpy(c.sConnParam, "garbage");
    std::vector<UpMsg> ups =
        bus.Order(MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000301u, tbxharness::BodyBytes(c)));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
    EXPECT_EQ(module.DevCount(), 0);

    // No free connection slot (128 devices, each with its command connection and a live
    // view's media connection): the order is answered 6 and its device and camera go.
    uint32_t cam = 0x36010000u;
    // Each round makes one device with its command connection plus one waiting open with its media
    // connection. After MAX_LOGIC_CONN_NUM / 2 rounds every connection slot is taken.
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM / 2; ++i) {
        ++cam;
        ASSERT_EQ(
            NetOf(bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000000u | cam)), NET_TCP_CONNECT).size(),
            1u);
        ASSERT_EQ(
            NetOf(bus.Order(Order(ORDER_OPEN_REALPLAY, cam, 0x80010000u | cam, {0, 0})), NET_TCP_CONNECT)
                .size(),
            1u);
    }
    EXPECT_EQ(module.ConnCount(), TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM);
    // The next connect needs a slot that is not there: it is answered 6, and the device count
    // stays where the loop left it.
    ups = bus.Order(ConnectOrder(kVendor, 0x36020000u, kDevice, 0x80000302u));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 6);
    EXPECT_EQ(module.DevCount(), TBX_D_PVM_DP_HZXM_MAX_LOGIC_CONN_NUM / 2);
    // No camera record is left behind for the refused id.
    EXPECT_EQ(module.Camera(0x36020000u), nullptr);
    // Disconnecting a camera closes both its connections and answers its waiting open.
    ups = bus.Order(Order(ORDER_CAMERA_DISCONNECT, 0x36010001u, 0x80000303u));
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 2u);
    EXPECT_EQ(OrdersOf(ups, ORDER_OPEN_REALPLAY).size(), 1u) << "its waiting open is answered";
    EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_DISCONNECT).size(), 1u);
}

// A second connect with the same camera id while the first still waits does four things: it
// answers the old connect with 1005, closes the old command connection, opens a new one, and keeps
// the device count at one.
TEST_F(ModuleLogin, AConnectWithAnIdInUseReplacesTheOldCameraAndAnswersItsOrders) {
    const uint32_t cam = 0x37000001u;
    std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000401u));
    ASSERT_EQ(ups.size(), 1u);
    const Link cmd = LinkOf(ups[0], 0x8001);
    ups = bus.Order(ConnectOrder(kVendor, cam, kDevice, 0x80000402u));
    std::vector<UpMsg> answers = OrdersOf(ups, ORDER_CAMERA_CONNECT);
    ASSERT_EQ(answers.size(), 1u) << "the waiting connect is answered, not lost";
    EXPECT_EQ(answers[0].TransId(), 0x80000401u);
    EXPECT_EQ(answers[0].Result(), 1005);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
    EXPECT_EQ(module.DevCount(), 1);
    (void)cmd;
}

// Orders whose body is only the camera id and three zero words fall into three groups: ignored,
// answered with a fixed code, or refused as too short for their layout (2002).
TEST_F(ModuleLogin, OrdersAnsweredAtOnceOrNever) {
    const Logged lg = ConnectAndLogin(bus, 0x38000001u, kDevice, 0x9001);
    struct Case {
        int code;
        int result; // -1: never answered
    };
    const Case cases[] = {
        {ORDER_FORCE_I_FRAME, -1},
        {ORDER_GET_DEF_CONFIG, -1},
        {ORDER_CUSTOM, -1},
        {ORDER_RMY_REBOOT, -1},
        {ORDER_TIMER_SNAPSHOT, -1},
        {ORDER_UNS_ADD_USER, -1},
        {0x7FF, -1},
        {ORDER_GET_VIDEO_QUALITY_CAP, 205},
        {ORDER_GET_VIDEO_QUALITY_LEVEL, 205},
        {ORDER_SET_VIDEO_QUALITY_LEVEL, 205},
        {ORDER_CTRL_MEDIA_STREAM, 0},
        {ORDER_ONLY_I_FRAME, 0},
        // Bodies shorter than their layout: refused at once.
        {ORDER_QUERY_RECFILE, 2002},
        {ORDER_NSP_QUERY_FILE, 2002},
        {ORDER_NSP_QUERY_FILE_RANGE, 2002},
        {ORDER_START_PLAY_RECFILE, 2002},
        {ORDER_PLAYBACK_BY_TIMESECT, 2002},
        {ORDER_REC_DOWNLOAD_START, 2002},
        {ORDER_MODIFY_DEV_PWD, 2002},
        // Nothing to stop, an unknown download, a play control without a playback.
        {ORDER_STOP_PLAY_RECFILE, 0},
        {ORDER_REC_DOWNLOAD_STOP, 0},
        {ORDER_CTRL_PLAY_RECFILE, 0},
        // Configuration function id 0: none the device serves.
        {ORDER_GET_CONFIG, 112},
        {ORDER_SET_CONFIG, 112},
    };
    uint32_t trans = 0x80000500u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The three zero words also explain the table's other rows: configuration function id 0
        // leads to 112, and a zero play or download handle finds nothing to stop or control.
        const std::vector<uint8_t> order = Order(c.code, lg.cam, ++trans, {0, 0, 0});
        std::vector<UpMsg> ups = bus.Order(order);
        if (c.result < 0) {
            EXPECT_TRUE(ups.empty());
            continue;
        }
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), c.result);
    }
    // Later timers answer none of them again.
    module.now += 200000;
    for (const UpMsg& u : bus.Timer()) {
        EXPECT_NE(u.OrderCode() >= 0 ? u.TransId() : 0u, 0x80000501u);
    }
}

TEST_F(ModuleLogin, TheReceivePathIgnoresAnswersAndEmptyData) {
    std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, 0x39000001u, kDevice, 0x80000601u));
    const Link cmd = LinkOf(ups.at(0), 0xA001);
    Open(bus, cmd);
    const std::vector<uint8_t> reply = hzxmtest::MakePacket(1001, 5, LoginReplyJson(100));
    // Type 1 (a response) and a message of 40 bytes carry nothing for the module.
    std::vector<uint8_t> m(40 + reply.size());
    // Builds a bus data message with a 40-byte head in front of the login reply; the copies below
    // alter it to show the cases the receive path skips.
    TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), cmd.logic, cmd.busId, 0, 0,
                                reply.data(), static_cast<int>(reply.size()));
    std::vector<uint8_t> answer = m;
    // Byte 4 is the message type; setting it to 1 turns the message into a response, which the
    // module does not read as device data.
    answer[4] = 1;
    EXPECT_TRUE(bus.Net(answer).empty());
    // Only the 40-byte head and no data: nothing is parsed and nothing is answered.
    EXPECT_TRUE(bus.Net(std::vector<uint8_t>(m.begin(), m.begin() + 40)).empty());
    // A stale connection id: nothing.
    std::vector<uint8_t> stale = m;
    // Offset 20 holds the logic id; flipping bit 16 keeps the low half but makes an id the module
    // does not hold, for example 0x00020000 becomes 0x00030000.
    TBX_F_PVM_MSG_SetU32(stale.data() + 20, cmd.logic ^ 0x10000u);
    EXPECT_TRUE(bus.Net(stale).empty());
    // Split in single bytes, the packet still logs in.
    int answered = 0;
    // Fed one byte per delivery, the module must keep the partial packet between calls and answer
    // the connect exactly once, on the final byte.
    for (uint8_t b : reply) {
        answered += static_cast<int>(OrdersOf(Deliver(bus, cmd, {b}), ORDER_CAMERA_CONNECT).size());
    }
    EXPECT_EQ(answered, 1);
}

// Garbage before the login reply holding a plausible head (a believable id and a body of
// 500000 bytes that never come): the reply behind it is taken at once.
TEST_F(ModuleLogin, AStrayHeadInGarbageDoesNotHoldBackTheLoginReply) {
    std::vector<UpMsg> ups = bus.Order(ConnectOrder(kVendor, 0x39000002u, kDevice, 0x80000602u));
    const Link cmd = LinkOf(ups.at(0), 0xA002);
    Open(bus, cmd);
    std::vector<uint8_t> bytes = {0x10, 0x20, 0x30, 0x40};
    const std::vector<uint8_t> stray = hzxmtest::MakeHead(1412, 5, 500000);
    const std::vector<uint8_t> reply = hzxmtest::MakePacket(1001, 5, LoginReplyJson(100));
    bytes.insert(bytes.end(), stray.begin(), stray.end());
    // Four garbage bytes plus the 20-byte stray head; the reply then follows at offset 24.
    ASSERT_EQ(bytes.size(), 24u);
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    ups = Deliver(bus, cmd, bytes);
    ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT)[0].Result(), 0);
}

// Runs a login, a late reply, a timer pass and a disconnect with the log captured, then searches
// every line for the password and for its fold.
TEST_F(ModuleLogin, NoPasswordOrFoldInTheLog) {
    hzxmtest::LogCapture log;
    Target t = kDevice;
    t.pwd = "Zq7-secret-pw";
    const Logged lg = ConnectAndLogin(bus, 0x3A000001u, t, 0xB001);
    DeviceJson(bus, lg.cmd, 1001, 1, "{ \"Ret\" : 100 }"); // a late, odd reply is logged
    bus.Timer();
    bus.Order(Order(ORDER_CAMERA_DISCONNECT, lg.cam, 0x80000701u));
    ASSERT_FALSE(log.Lines().empty());
    // The fold is computed here with the same MD5 tool into a 9-byte, zero-filled buffer, so it
    // can be searched for as a string.
    char fold[9] = {};
    TBX_TOOLS_MD5_MD5Encrypt(fold, t.pwd.c_str());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(t.pwd), std::string::npos) << line;
        EXPECT_EQ(line.find(fold), std::string::npos) << line;
    }
}

} // namespace
