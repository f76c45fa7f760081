// The ways a device or a camera loses its connections: the last camera's disconnect, the
// command connection breaking (the media stays; what needs the command connection is refused
// with 1005 and no second login opens), heartbeats stopping (the device goes without a
// notice), a camera's own connections breaking, a camera that connects again with the same
// connection id, a device that goes in the middle of its bytes and a camera that goes while
// its order waits.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_ErrorCode.h"
#include "srsp_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace srsptest;
using tbxharness::IdBody;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;

// GBK texts of the disconnect notices.
const char kOrderConnBroken[] =
    "\xC3\xFC\xC1\xEE\xCD\xA8\xB5\xC0\xB6\xCF\xBF\xAA\xC1\xAC\xBD\xD3"; // 命令通道断开连接
// 摄像机媒体连接断开
const char kMediaConnBroken[] = "\xC9\xE3\xCF\xF1\xBB\xFA\xC3\xBD\xCC\xE5\xC1\xAC\xBD\xD3\xB6\xCF\xBF\xAA";
const char kHeartbeatTimeoutLog[] =
    "SRSP\xC9\xE8\xB1\xB8\xD0\xC4\xCC\xF8\xB3\xAC\xCA\xB1."; // SRSP设备心跳超时.

// ORDER_NOTIFY_DISCONNECT as the contract lays it out: 96 bytes, body length 72, transaction
// id 0, the reason at 28 and the text at 32.
std::vector<uint8_t> Notice(uint32_t cam, int reason, const std::string& text) {
    return Fix(96)
        .s32(0, ORDER_NOTIFY_DISCONNECT)
        .u32(12, kVendor)
        .s32(20, 72)
        .u32(24, cam)
        .s32(28, reason)
        .str(32, text)
        .b;
}

// A video packet: frame kind (1 key frame, 2 P frame) in the 64-bit information, an H.264
// frame of 320 x 240 at 25 frames per second, then the timestamp and the data.
std::vector<uint8_t> VideoFrame(int kind, uint32_t ts, const std::vector<uint8_t>& data) {
    const uint64_t info = 1 | static_cast<uint64_t>(kind) << 4 | 320ull << 8 | 240ull << 20 | 25ull << 32;
    Fix b(12);
    b.u32(0, static_cast<uint32_t>(info)).u32(4, static_cast<uint32_t>(info >> 32)).u32(8, ts);
    return SrspPacket(0x0E01, b.append(data).b, 0);
}

std::vector<uint8_t> Disconnect(uint32_t logic, uint32_t busId) {
    return Fix(28).s32(0, NET_TCP_DISCONNECT).s32(16, 8).u32(20, logic).u32(24, busId).b;
}

// The 52-byte heartbeat packet inside NET_SEND_DATA.
std::vector<uint8_t> HeartbeatOn(uint32_t logic, uint32_t busId) {
    Fix m(92);
    m.s32(0, NET_SEND_DATA).s32(16, 72).u32(20, logic).u32(24, busId).s32(28, 52);
    m.u32(40, 0xFFFFEEEEu).u32(44, 52).u16(48, 1).str(60, std::string(32, '0'));
    return m.b;
}

class ConnectionLoss : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.Init(kVendor), 1); }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }

    // Opens a connection of the camera through the probe and has the bus connect it.
    Link OpenCameraConn(uint32_t cam, int type, uint32_t busId, int result = 0) {
        Link l;
        std::vector<UpMsg> ups =
            bus.Order(kProbeOpenConn, 0x80007000u | type, Fix(8).u32(0, cam).s32(4, type).b);
        EXPECT_EQ(ups.size(), 1u);
        if (ups.empty()) {
            return l;
        }
        l.request = ups[0];
        l.logic = ups[0].U32(316);
        l.busId = busId;
        EXPECT_TRUE(bus.AckConnect(l.request, busId).empty());
        std::vector<UpMsg> fin = bus.FinishConnect(l.request, busId, result);
        // Each connection asks for its flow's start once it is up (live stream, file, talk).
        EXPECT_EQ(fin.size(), 1u);
        return l;
    }

    // Live view of a logged-in camera (device version 0x0206): the media connection, the
    // open request and the device's answer. The media connection.
    Link StartLive(uint32_t cam, uint32_t busId) {
        Link media;
        std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, 0x80007100u, Fix(12).u32(0, cam).s32(4, 0).b);
        EXPECT_EQ(ups.size(), 1u);
        if (ups.size() != 1) {
            return media;
        }
        media.request = ups[0];
        EXPECT_EQ(OpenLink(bus, media, busId).size(), 1u);
        ups = bus.DeliverData(media.logic, media.busId, SrspPacket(0x0221, Fix(16).u32(12, 0x77).b));
        EXPECT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups.empty() ? -1 : ups[0].Result(), 0);
        return media;
    }

    ProbeModule module;
    FakeBus bus{&module};
};

TEST_F(ConnectionLoss, TheLastCamerasDisconnectClosesTheCommandConnection) {
    Target t = kDevice;
    const Link link = ConnectAndLogin(bus, 0x10000001u, t, 0xB0000001u);
    t.ch = 2;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, 0x10000002u, t, 0x80000002u)).size(), 1u);

    // The first disconnect only drops its camera; the reply keeps the request's result.
    std::vector<uint8_t> first =
        MakeOrder(ORDER_CAMERA_DISCONNECT, kVendor, 0x80000003u, IdBody(0x10000001u));
    std::vector<UpMsg> ups = bus.Order(first);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(first, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    // An unknown camera is answered the same way and changes nothing.
    std::vector<uint8_t> unknown =
        MakeOrder(ORDER_CAMERA_DISCONNECT, kVendor, 0x80000004u, IdBody(0x10000001u));
    TBX_F_PVM_MSG_SetU32(unknown.data() + 16, 7);
    ups = bus.Order(unknown);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 7);

    const std::vector<uint8_t> last =
        MakeOrder(ORDER_CAMERA_DISCONNECT, kVendor, 0x80000005u, IdBody(0x10000002u));
    ups = bus.Order(last);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, Disconnect(link.logic, link.busId));
    EXPECT_TRUE(ReplyKeepsRequest(last, ups[1], true));
    EXPECT_EQ(module.DevCount(), 0);
    EXPECT_EQ(module.ConnCount(), 0);

    // The next connect logs in again, on a new connection id.
    ups = bus.Order(ConnectOrder(kVendor, 0x10000003u, t, 0x80000006u));
    ASSERT_EQ(NetOf(ups, NET_TCP_CONNECT).size(), 1u);
    EXPECT_NE(ups[0].U32(316), link.logic);
}

TEST_F(ConnectionLoss, ALostCommandConnectionAnswersWaitingCamerasAndEndsTheLogin) {
    const std::vector<uint8_t> order = ConnectOrder(kVendor, 0x20000001u, kDevice, 0x80000101u);
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    Link link;
    link.request = ups[0];
    EXPECT_EQ(OpenLink(bus, link, 0xB0000101u).size(), 1u);
    ups = bus.DeliverDisconnect(link.logic, link.busId);
    ASSERT_EQ(ups.size(), 1u) << "no NET_TCP_DISCONNECT goes back to the bus";
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 1005);
    // The device keeps its login state, without a command connection; a late answer on the
    // lost connection finds nothing.
    ASSERT_EQ(module.DevCount(), 1);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_WAIT_TOKEN_RESP);
    EXPECT_EQ(module.Dev(0)->dwOrderProTcpConnId, 0u);
    EXPECT_TRUE(DeviceConsult(bus, link).empty());
    // The camera connects again: a login on a new command connection answers it.
    const std::vector<uint8_t> again = ConnectOrder(kVendor, 0x20000001u, kDevice, 0x80000102u);
    ups = bus.Order(again);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    Link next;
    next.request = ups[0];
    EXPECT_NE(next.request.U32(316), link.logic);
    EXPECT_EQ(OpenLink(bus, next, 0xB0000102u).size(), 1u);
    EXPECT_EQ(DeviceConsult(bus, next).size(), 1u);
    ups = DeviceLogin(bus, next);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(again, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
}

TEST_F(ConnectionLoss, ALostCommandConnectionTellsTheCamerasAndKeepsTheirMedia) {
    Target t = kDevice;
    const Link link = ConnectAndLogin(bus, 0x21000001u, t, 0xB0000201u);
    t.ch = 2;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, 0x21000002u, t, 0x80000201u)).size(), 1u);
    const Link media = StartLive(0x21000002u, 0xB0000202u);

    std::vector<UpMsg> ups = bus.DeliverDisconnect(link.logic, link.busId);
    // Both cameras hear reason 200; nothing is closed: the media connection stays and the
    // lost command connection is not closed a second time.
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, Notice(0x21000001u, 200, kOrderConnBroken));
    EXPECT_EQ(ups[1].data, Notice(0x21000002u, 200, kOrderConnBroken));
    ASSERT_EQ(module.DevCount(), 1);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED);
    EXPECT_EQ(module.Dev(0)->dwOrderProTcpConnId, 0u);
    EXPECT_EQ(module.ConnCount(), 1);
    // The live video goes on.
    const std::vector<uint8_t> frame = VideoFrame(1, 0x1000, {1, 2, 3, 4, 5});
    ups = bus.DeliverData(media.logic, media.busId, frame);
    ASSERT_EQ(OrdersOf(ups, ORDER_MEDIA_DATA).size(), 1u);
    const std::vector<uint8_t> event = OrdersOf(ups, ORDER_MEDIA_DATA)[0].data;
    EXPECT_EQ(std::vector<uint8_t>(event.begin() + 92, event.end()), std::vector<uint8_t>({1, 2, 3, 4, 5}));
    // Orders of the cameras still find them.
    ups = bus.Order(ORDER_CAMERA_QUERY_CONN_MODE, 0x80000203u, Fix(8).u32(0, 0x21000001u).b);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);

    // A connect for another channel of the logged-in device is answered at once: no second
    // login opens beside the running session.
    t.ch = 3;
    const std::vector<uint8_t> third = ConnectOrder(kVendor, 0x21000003u, t, 0x80000202u);
    ups = bus.Order(third);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(third, ups[0], true));
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(module.DevCount(), 1);
    EXPECT_EQ(module.ConnCount(), 1);
}

TEST_F(ConnectionLoss, OrdersThatNeedTheLostCommandConnectionAre1005AndNoLoginOpens) {
    const uint32_t cam = 0x22000001u;
    const Link link = ConnectAndLogin(bus, cam, kDevice, 0xB0000301u);
    const Link media = StartLive(cam, 0xB0000302u);
    EXPECT_EQ(bus.DeliverDisconnect(link.logic, link.busId).size(), 1u);

    // Each order answered 1005 at once; no connection is asked for, nothing is sent.
    for (int code : {ORDER_PTZ, ORDER_SWITCH_CHANNEL, ORDER_GET_CONFIG, ORDER_QUERY_RECFILE,
                     ORDER_GET_VIDEO_QUALITY_LEVEL, ORDER_CTRL_MEDIA_STREAM}) {
        SCOPED_TRACE(code);
        std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetLayoutLen(code)), 0);
        TBX_F_PVM_MSG_SetU32(body.data(), cam);
        const std::vector<uint8_t> order = MakeOrder(code, kVendor, 0x80000301u, body);
        std::vector<UpMsg> ups = bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    }
    // A key frame request is never answered, and sends nothing either.
    EXPECT_TRUE(bus.Order(ORDER_FORCE_I_FRAME, 0x80000302u, Fix(4).u32(0, cam).b).empty());
    // The stream goes on, the device keeps its login and only the media connection is open.
    EXPECT_EQ(
        OrdersOf(bus.DeliverData(media.logic, media.busId, VideoFrame(1, 0x2000, {7})), ORDER_MEDIA_DATA)
            .size(),
        1u);
    ASSERT_EQ(module.DevCount(), 1);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED);
    EXPECT_EQ(module.ConnCount(), 1);

    // Talk takes a connection of its own: it is asked for as usual.
    std::vector<UpMsg> ups = bus.Order(ORDER_START_TALK, 0x80000303u, Fix(24).u32(0, cam).s32(4, 21).b);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
}

TEST_F(ConnectionLoss, HeartbeatsEveryFiveSecondsOnTheCommandAndStreamConnections) {
    const Link link = ConnectAndLogin(bus, 0x30000001u, kDevice, 0xB0000301u);
    const Link media = OpenCameraConn(0x30000001u, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0xB0000302u);
    Target t = kDevice;
    t.ch = 2;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, 0x30000002u, t, 0x80000301u)).size(), 1u);
    // A talk connection carries no heartbeat.
    OpenCameraConn(0x30000002u, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, 0xB0000303u);

    const int64_t t0 = module.now;
    std::vector<UpMsg> ups = bus.Timer();
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, HeartbeatOn(link.logic, link.busId));
    EXPECT_EQ(ups[1].data, HeartbeatOn(media.logic, media.busId));
    module.now = t0 + 4999;
    EXPECT_TRUE(bus.Timer().empty());
    module.now = t0 + 5000;
    EXPECT_EQ(bus.Timer().size(), 2u);
    module.now = t0 + 9999;
    EXPECT_TRUE(bus.Timer().empty());
}

TEST_F(ConnectionLoss, ADeviceThatNeverSendsAHeartbeatIsKept) {
    ConnectAndLogin(bus, 0x31000001u, kDevice, 0xB0000401u);
    for (int i = 0; i < 200; ++i) {
        module.now += 5000;
        std::vector<UpMsg> ups = bus.Timer();
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_SEND_DATA);
    }
    EXPECT_EQ(module.DevCount(), 1);
}

TEST_F(ConnectionLoss, AHeartbeatTimeoutDeletesTheDeviceWithoutANotice) {
    LogCapture log;
    const Link link = ConnectAndLogin(bus, 0x32000001u, kDevice, 0xB0000501u);
    Target t = kDevice;
    t.ch = 4;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, 0x32000002u, t, 0x80000501u)).size(), 1u);
    module.now += 1000;
    EXPECT_TRUE(DeviceHeartbeat(bus, link).empty());
    const int64_t last = module.now;
    // Heartbeats received refresh the time; the last one counts.
    module.now = last + 60000;
    bus.Timer();
    module.now = last + 119999;
    std::vector<UpMsg> ups = bus.Timer();
    EXPECT_TRUE(OrdersOf(ups, ORDER_NOTIFY_DISCONNECT).empty());
    EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty());

    module.now = last + 120000;
    ups = bus.Timer();
    // Only the command connection is closed; the cameras' own watchdogs take over.
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, Disconnect(link.logic, link.busId));
    EXPECT_EQ(module.DevCount(), 0);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kHeartbeatTimeoutLog), lines.end());
}

TEST_F(ConnectionLoss, ACamerasOwnConnectionBreaking) {
    // A pending order of the flow is answered 1005; with none, the camera hears reason 1.
    // Either way the flow ends and nothing is sent back to the bus.
    struct Case {
        const char* name;
        int type;
        bool answeredFirst; // the flow's order still waits for the device
    };
    const Case cases[] = {
        {"media, open pending", TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, true},
        {"media, playing", TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, false},
        {"file, open pending", TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_FILE_DOWN, true},
        {"talk, start pending", TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, true},
        {"talk, talking", TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, false},
    };
    const uint32_t cam = 0x40000001u;
    ConnectAndLogin(bus, cam, kDevice, 0xB0000601u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Link l = OpenCameraConn(cam, c.type, 0xB0000700u | c.type);
        _TBX_S_PVM_DP_SRSP_CAMERA_DATA* rec = module.Camera(cam);
        ASSERT_NE(rec, nullptr);
        if (!c.answeredFirst) {
            // The flow's own answer has gone up already.
            DropPendingOrder(rec, c.type);
        }
        std::vector<UpMsg> ups = bus.DeliverDisconnect(l.logic, l.busId);
        ASSERT_EQ(ups.size(), 1u);
        if (c.answeredFirst) {
            EXPECT_EQ(ups[0].OrderCode(), kProbeOpenConn);
            EXPECT_EQ(ups[0].MsgType(), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
            EXPECT_EQ(ups[0].Result(), 1005);
        } else {
            EXPECT_EQ(ups[0].data, Notice(cam, 1, kMediaConnBroken));
        }
        EXPECT_EQ(rec->iCameraWorkMode, TBX_D_PVM_DP_SRSP_CAMERA_WORK_MODE_IDLE);
        EXPECT_EQ(rec->iRealPlayFlowState, 0);
        EXPECT_EQ(rec->tBackPlay.iFlowState, 0);
        EXPECT_EQ(rec->tTalk.iFlowState, 0);
        EXPECT_EQ(rec->dwStreamConnId, 0u);
        EXPECT_EQ(rec->tTalk.dwTalkConnId, 0u);
        EXPECT_EQ(module.ConnCount(), 1) << "only the command connection is left";
        // The bus's report repeated is stale.
        EXPECT_TRUE(bus.DeliverDisconnect(l.logic, l.busId).empty());
    }
}

TEST_F(ConnectionLoss, DeletingACameraClosesAllOfItsConnections) {
    const uint32_t cam = 0x50000001u;
    const Link link = ConnectAndLogin(bus, cam, kDevice, 0xB0000801u);
    const Link media = OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0xB0000802u);
    const Link talk = OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_TALK, 0xB0000803u);
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000801u, IdBody(cam));
    const std::vector<UpMsg> closed = NetOf(ups, NET_TCP_DISCONNECT);
    ASSERT_EQ(closed.size(), 3u);
    std::vector<uint32_t> ids;
    for (const UpMsg& m : closed) {
        ids.push_back(m.U32(20));
    }
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> want = {link.logic, media.logic, talk.logic};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
    EXPECT_EQ(module.ConnCount(), 0);
}

TEST_F(ConnectionLoss, ACameraThatConnectsAgainKeepsOneRecord) {
    // After a disconnect notice the camera connects again with its old connection id; the
    // old record must not linger next to the new one.
    const uint32_t cam = 0x60000001u;
    const Link first = ConnectAndLogin(bus, cam, kDevice, 0xB0000901u);
    const Link media = OpenCameraConn(cam, TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA, 0xB0000902u);
    DropPendingOrder(module.Camera(cam), TBX_D_PVM_DP_SRSP_LOGIN_CONN_TYPE_MEDIA);
    EXPECT_EQ(bus.DeliverDisconnect(media.logic, media.busId).size(), 1u);

    // The old record goes, and with it its device (its only camera); the new one logs in.
    const std::vector<uint8_t> again = ConnectOrder(kVendor, cam, kDevice, 0x80000902u);
    std::vector<UpMsg> ups = bus.Order(again);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, Disconnect(first.logic, first.busId));
    ASSERT_EQ(ups[1].NetFunc(), NET_TCP_CONNECT);
    Link link;
    link.request = ups[1];
    EXPECT_EQ(OpenLink(bus, link, 0xB0000903u).size(), 1u);
    EXPECT_EQ(DeviceConsult(bus, link).size(), 1u);
    ups = DeviceLogin(bus, link);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(again, ups[0], true));
    EXPECT_EQ(module.DevCount(), 1);
    ups = bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000901u, IdBody(cam));
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(module.DevCount(), 0);
    EXPECT_EQ(module.ConnCount(), 0);
}

TEST_F(ConnectionLoss, ADeviceThatGoesInTheMiddleOfTheBytesTakesThePacketsBehindIt) {
    // A refused consult ends the device while a heartbeat request waits behind it in the
    // same piece: the heartbeat is never answered.
    const std::vector<uint8_t> order = ConnectOrder(kVendor, 0x50000001u, kDevice, 0x80000901u);
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    Link link;
    link.request = ups[0];
    ASSERT_EQ(OpenLink(bus, link, 0xB0000901u).size(), 1u);
    std::vector<uint8_t> bytes = SrspPacket(0x0101, {}, 1, 1);
    const std::vector<uint8_t> heartbeat = SrspPacket(0x0001, std::vector<uint8_t>(32, '0'), 0);
    bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
    ups = bus.DeliverData(link.logic, link.busId, bytes);
    ASSERT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(OrdersOf(ups, ORDER_CAMERA_CONNECT)[0].Result(), 1001);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_TRUE(NetOf(ups, NET_SEND_DATA).empty());
    EXPECT_EQ(module.DevCount(), 0);
    EXPECT_EQ(module.ConnCount(), 0);

    // The command connection of a logged-in device breaks with half a packet held: the
    // bytes go with it, nothing goes back to the bus, the device keeps its login.
    const Link cmd = ConnectAndLogin(bus, 0x50000002u, kDevice, 0xB0000902u);
    bus.DeliverData(cmd.logic, cmd.busId, std::vector<uint8_t>(heartbeat.begin(), heartbeat.begin() + 30));
    ups = bus.Net(Disconnect(cmd.logic, cmd.busId));
    EXPECT_TRUE(NetOf(ups, NET_TCP_DISCONNECT).empty());
    EXPECT_EQ(module.ConnCount(), 0);
    ASSERT_EQ(module.DevCount(), 1);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_SRSP_DEV_LOGIN_STATE_LOGINED);
}

TEST_F(ConnectionLoss, AKeptOrderOfACameraThatGoesIsAnsweredOnce) {
    const uint32_t cam = 0x50000001u;
    ConnectAndLogin(bus, cam, kDevice, 0xB0000A01u);
    Target second = kDevice;
    second.ch = 2;
    ASSERT_EQ(bus.Order(ConnectOrder(kVendor, 0x50000002u, second, 0x80000A01u)).size(),
              1u); // answered at once
    // The open waits for the device's answer...
    std::vector<UpMsg> ups = bus.Order(ORDER_OPEN_REALPLAY, 0x80000A02u, Fix(12).u32(0, cam).s32(4, 0).b);
    ASSERT_EQ(ups.size(), 1u);
    Link media;
    media.request = ups[0];
    ASSERT_EQ(OpenLink(bus, media, 0xB0000A02u).size(), 1u);
    // ...when its camera goes: answered once, the media connection closed.
    ups = bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000A03u, IdBody(cam));
    std::vector<UpMsg> open;
    for (const UpMsg& u : ups) {
        if (u.TransId() == 0x80000A02u) {
            open.push_back(u);
        }
    }
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].Result(), TBX_D_PVM_ERRORCODE_NO_CONNECTION);
    ASSERT_EQ(NetOf(ups, NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(NetOf(ups, NET_TCP_DISCONNECT)[0].U32(20), media.logic);
    EXPECT_TRUE(
        bus.DeliverData(media.logic, media.busId, SrspPacket(0x0221, Fix(16).u32(12, 0x77).b)).empty());
    EXPECT_EQ(module.DevCount(), 1);
}

} // namespace
