// The vendor frame driven through FakeBus with the frame test protocol: the messages it
// sends byte by byte, the connect and login flow, answers (at once, deferred, at most
// once), stale ids, the deletion cascade, the table limits, the packet cutter, the timer
// pass, the clear-cache and redirect rules, the bus's disconnects and failures injected at
// every fallible step.
#include "../protocols/fixture_helper.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "test_support.h"
#include "vendor_test_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace {

using tbxharness::ReplyKeepsRequest;
using tbxharness::UpMsg;
using vendortest::Cat;
using vendortest::Packet;
using vendortest::Result16;
using vendortest::Rig;
using namespace frametest;

constexpr uint32_t kCam1 = 0x1A2B0001u;
constexpr uint32_t kCam2 = 0x3C4D0002u;
constexpr uint32_t kBus1 = 0x70010001u;
constexpr uint32_t kBus2 = 0x70020002u;

std::vector<uint8_t> Request(int code, uint32_t transId, const std::vector<uint8_t>& body) {
    return tbxharness::MakeOrder(code, Rig::kVendor, transId, body);
}

int Count(const std::vector<UpMsg>& ups, int netFunc) {
    int n = 0;
    for (const UpMsg& m : ups) {
        n += m.NetFunc() == netFunc ? 1 : 0;
    }
    return n;
}

TEST(VendorFrame, ConnectLogsInAndAnswersTheKeptOrder) {
    vendortest::LogCapture log;
    Rig rig;
    const std::vector<uint8_t> order =
        Request(ORDER_CAMERA_CONNECT, 0x80000011u, vendortest::ConnectBody(kCam1, "DEV-9", "10.1.2.3", 6001));
    std::vector<UpMsg> ups = rig.bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    const uint32_t logic = ups[0].U32(316);
    EXPECT_EQ(logic & 0xFFFF, 0u);
    EXPECT_NE(logic >> 16, 0u);
    EXPECT_EQ(ups[0].data, Fix(344)
                               .s32(0, NET_TCP_CONNECT)
                               .s32(16, 324)
                               .str(20, "DEV-9")
                               .str(52, "10.1.2.3")
                               .u16(180, 6001)
                               .u32(316, logic)
                               .b);
    EXPECT_EQ(rig.module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING);

    // The acknowledgement stores the bus id; the answer starts the login on the connection.
    EXPECT_TRUE(rig.bus.AckConnect(ups[0], kBus1).empty());
    std::vector<UpMsg> login = rig.bus.FinishConnect(ups[0], kBus1, 0);
    ASSERT_EQ(login.size(), 1u);
    Fix loginPacket(72);
    loginPacket.str(0, "FT").u16(2, kLogin).u32(4, 64).str(8, "admin").str(40, "secret-pw");
    EXPECT_EQ(login[0].data, Fix(40)
                                 .s32(0, NET_SEND_DATA)
                                 .s32(16, 72 + 20)
                                 .u32(20, logic)
                                 .u32(24, kBus1)
                                 .u32(28, 72)
                                 .append(loginPacket.b)
                                 .b);
    EXPECT_EQ(rig.module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);

    // The login answer arrives in two pieces; the camera is answered from its kept copy.
    std::vector<uint8_t> answer = Packet(kLoginAnswer, Result16(0));
    EXPECT_TRUE(rig.Device(ups[0], kBus1, {answer.begin(), answer.begin() + 5}).empty());
    std::vector<UpMsg> done = rig.Device(ups[0], kBus1, {answer.begin() + 5, answer.end()});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(order, done[0], true));
    EXPECT_EQ(done[0].Result(), 0);
    EXPECT_EQ(rig.module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_DEV_LOGIN_STATE_LOGIN_OK);
    EXPECT_EQ(rig.module.Camera(kCam1)->iConnectState, TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED);

    // A second camera of the logged-in device is answered at once, without traffic.
    const std::vector<uint8_t> order2 =
        Request(ORDER_CAMERA_CONNECT, 0x80000012u,
                vendortest::ConnectBody(kCam2, "DEV-9", "10.1.2.3", 6001, "admin", "secret-pw", 2, 0));
    std::vector<UpMsg> second = rig.bus.Order(order2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(order2, second[0], true));
    EXPECT_EQ(second[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    EXPECT_EQ(rig.bus.BadUpCalls(), 0);

    // Progress lines were written, and the password never reached the log.
    bool connectLine = false;
    for (const auto& l : log.Lines()) {
        EXPECT_EQ(l.text.find("secret-pw"), std::string::npos) << l.text;
        connectLine =
            connectLine || l.text.find(vendortest::PythonGbk("收到摄像机连接命令")) != std::string::npos;
    }
    EXPECT_TRUE(connectLine);
}

TEST(VendorFrame, ConnectFailuresAnswerAtOnceWithTheFrameCodes) {
    struct Case {
        const char* name;
        std::string param; // the connection string
        int result;
    };
    const std::string longText(32, 'x');
    char good[1024];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(good, Rig::kVendor, "", "127.0.0.1", 80, "u", "p", 1, 0);
    const Case cases[] = {
        {"no string", "", TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL},
        {"no port", "VendorId=1,DevIp=1.2.3.4,DevUserName=u,DevUserPwd=p,DevChNo=1",
         TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL},
        // Texts longer than their fields in the device record are refused, not cut.
        {"long user", "VendorId=1,DevIp=h,DevPort=1,DevUserName=" + longText + ",DevUserPwd=p,DevChNo=1",
         TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL},
        {"long password", "VendorId=1,DevIp=h,DevPort=1,DevUserName=u,DevUserPwd=" + longText + ",DevChNo=1",
         TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL},
        {"long device id",
         "VendorId=1,DevId=" + longText + ",DevIp=h,DevPort=1,DevUserName=u,DevUserPwd=p,DevChNo=1",
         TBX_D_PVM_DP_RESULT_CONNECT_PARAM_FAIL},
        {"31 characters fit",
         "VendorId=1,DevIp=h,DevPort=1,DevUserName=" + longText.substr(1) + ",DevUserPwd=p,DevChNo=1", -1},
        {"good", good, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        _TBX_S_PVM_OB_CAMERA_CONNECT body{};
        body.dwCameraConnId = kCam1;
        strncpy(body.sConnParam, c.param.c_str(), sizeof body.sConnParam - 1);
        const std::vector<uint8_t> order =
            Request(ORDER_CAMERA_CONNECT, 0x80000021u, tbxharness::BodyBytes(body));
        std::vector<UpMsg> ups = rig.bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        if (c.result < 0) {
            EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
            continue;
        }
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), c.result);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
    }
}

TEST(VendorFrame, FailureAtEachConnectStepLeavesNoRecordAndOneAnswer) {
    // Fallible steps of a first CAMERA_CONNECT, in order: device record, camera record,
    // the kept copy, the order connection's record.
    const int codes[] = {TBX_D_PVM_DP_RESULT_CONNECT_DEV_FAIL, TBX_D_PVM_DP_RESULT_CONNECT_CAMERA_FAIL,
                         TBX_D_PVM_DP_RESULT_CONNECT_COPY_FAIL, TBX_D_PVM_DP_RESULT_CONNECT_LOGIN_FAIL};
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(step);
        const std::vector<uint8_t> order =
            Request(ORDER_CAMERA_CONNECT, 0x80000031u, vendortest::ConnectBody(kCam1, "", "127.0.0.1", 80));
        std::vector<UpMsg> ups = rig.bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), codes[step - 1]);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
        // Nothing is left that a timer could answer a second time.
        EXPECT_TRUE(rig.Timer(1000).empty());
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(0);
        ASSERT_EQ(rig.Connect(kCam1, 0x80000032u).size(), 1u);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    }
}

TEST(VendorFrame, InitFailsAtEachStepAndLeavesNothing) {
    int failures = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE(step);
        Module module;
        tbxharness::FakeBus bus(&module);
        module.TBX_F_PVM_DP_SetFaultStepForTest(step);
        if (bus.Init(Rig::kVendor) == 1) {
            EXPECT_EQ(module.ModuleInits(), 1);
            break;
        }
        ++failures;
        ASSERT_LE(failures, 10);
        EXPECT_TRUE(bus.Log().empty());
        EXPECT_EQ(module.TBX_F_PVM_DP_GetVendorId(), 0);
        EXPECT_EQ(module.WorkBufSize(), 0);
        // The module's own half-done step was undone once its own part had started.
        EXPECT_EQ(module.ModuleUninits(), step == 1 ? 0 : 1);
        EXPECT_TRUE(bus.Uninit().empty());
        EXPECT_EQ(bus.Init(Rig::kVendor), 1);
    }
    EXPECT_EQ(failures, 3); // the work buffer and the module's two steps
}

TEST(VendorFrame, UninitRunsTwiceAndInitAgainStartsAfresh) {
    Rig rig;
    const UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x80000041u, kBus1);
    std::vector<UpMsg> first = rig.bus.Uninit();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].data,
              Fix(28).s32(0, NET_TCP_DISCONNECT).s32(16, 8).u32(20, conn.U32(316)).u32(24, kBus1).b);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetVendorId(), 0);
    EXPECT_TRUE(rig.bus.Uninit().empty());
    EXPECT_EQ(rig.module.ModuleUninits(), 1);

    // The module's own step runs after the frame's records and can still send.
    ASSERT_EQ(rig.bus.Init(Rig::kVendor), 1);
    const UpMsg again = rig.ConnectLoggedIn(kCam1, 0x80000043u, kBus1);
    rig.module.SetOwnLink(0x00990001u, kBus2);
    std::vector<UpMsg> both = rig.bus.Uninit();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].U32(20), again.U32(316));
    EXPECT_EQ(both[1].data,
              Fix(28).s32(0, NET_TCP_DISCONNECT).s32(16, 8).u32(20, 0x00990001u).u32(24, kBus2).b);

    // Init on a live module uninitialises it first.
    ASSERT_EQ(rig.bus.Init(Rig::kVendor), 1);
    rig.ConnectLoggedIn(kCam1, 0x80000042u, kBus1);
    ASSERT_EQ(rig.bus.Init(Rig::kVendor), 1);
    EXPECT_EQ(Count(rig.bus.Log(), NET_TCP_DISCONNECT), 4);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(VendorFrame, StaleIdsAreDropped) {
    Rig rig;
    UpMsg req = rig.ConnectLoggedIn(kCam1, 0x80000051u, kBus1);
    const uint32_t logic = req.U32(316);

    // The same slot with another random part reaches nothing.
    const uint32_t stale = (logic & 0xFFFF) | ((((logic >> 16) + 1) & 0xFFFF) | 1u) << 16;
    ASSERT_NE(stale, logic);
    UpMsg fake = req;
    TBX_F_PVM_MSG_SetU32(fake.data.data() + 316, stale);
    EXPECT_TRUE(rig.bus.FinishConnect(fake, kBus2, 1).empty());
    EXPECT_TRUE(rig.bus.DeliverData(stale, kBus1, Packet(kBye)).empty());
    EXPECT_TRUE(rig.bus.DeliverDisconnect(stale, kBus1).empty());
    EXPECT_TRUE(rig.bus.DeliverRedirect(stale, kBus1).empty());
    // Slots beyond the table, and id 0.
    EXPECT_TRUE(rig.bus.DeliverDisconnect(0x1234FFFFu, kBus1).empty());
    EXPECT_TRUE(rig.bus.DeliverDisconnect(0, kBus1).empty());
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    EXPECT_EQ(rig.module.Conn(0)->dwBusTcpConnId, kBus1);

    // A slot used again never repeats the id it gave before: the old id stays dead.
    std::vector<uint32_t> ids{logic};
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000052u, tbxharness::IdBody(kCam1)).size(), 2u);
        std::vector<UpMsg> ups = rig.Connect(kCam1, 0x80000053u);
        ASSERT_EQ(ups.size(), 1u);
        const uint32_t id = ups[0].U32(316);
        EXPECT_EQ(id & 0xFFFF, 0u);
        EXPECT_NE(id, ids.back());
        ids.push_back(id);
        UpMsg old = ups[0];
        TBX_F_PVM_MSG_SetU32(old.data.data() + 316, ids[ids.size() - 2]);
        EXPECT_TRUE(rig.bus.FinishConnect(old, kBus2, 0).empty());
        EXPECT_EQ(rig.module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING);
        EXPECT_EQ(rig.Finish(ups[0], kBus1).size(), 1u);
        EXPECT_EQ(rig.Device(ups[0], kBus1, Packet(kLoginAnswer, Result16(0))).size(), 1u);
    }
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    EXPECT_GE(distinct.size(), 30u); // random high halves
}

TEST(VendorFrame, EveryOrderIsAnsweredAtMostOnce) {
    // Sequences that race a deferred answer against every other way of answering it.
    struct Case {
        const char* name;
        std::function<void(Rig&, const UpMsg& conn)> after; // after the connect order is waiting
        int expectAnswers;
        int expectResult;
    };
    const Case cases[] = {
        {"login, then the camera timer",
         [](Rig& r, const UpMsg& c) {
             r.Finish(c, kBus1);
             r.Device(c, kBus1, Packet(kLoginAnswer, Result16(0)));
             r.Timer(500);
         },
         1, 0},
        {"camera timer, then the login",
         [](Rig& r, const UpMsg& c) {
             r.now += 119; // not before its time
             r.bus.Timer();
             r.Finish(c, kBus1);
             r.Timer(1);
             r.Device(c, kBus1, Packet(kLoginAnswer, Result16(0)));
         },
         1, TBX_D_PVM_DP_RESULT_CAMERA_TIMEOUT},
        {"connection refused, then the timers",
         [](Rig& r, const UpMsg& c) {
             r.Finish(c, kBus1, 1003);
             r.Timer(500);
         },
         1, TBX_D_PVM_DP_RESULT_TCP_CONNECT_FAIL},
        {"order connection lost during the login, then the timers",
         [](Rig& r, const UpMsg& c) {
             r.Finish(c, kBus1);
             r.bus.DeliverDisconnect(c.U32(316), kBus1);
             r.Device(c, kBus1, Packet(kLoginAnswer, Result16(0)));
             r.Timer(500);
         },
         1, TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST},
        {"refused login, answered twice by the device",
         [](Rig& r, const UpMsg& c) {
             r.Finish(c, kBus1);
             r.Device(c, kBus1,
                      Cat({Packet(kLoginAnswer, Result16(2004)), Packet(kLoginAnswer, Result16(0))}));
             r.Timer(500);
         },
         1, 2004},
        {"the device's timer", [](Rig& r, const UpMsg&) { r.Timer(120); }, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<UpMsg> ups = rig.Connect(kCam1, 0x80000061u);
        ASSERT_EQ(ups.size(), 1u);
        c.after(rig, ups[0]);
        std::vector<UpMsg> answers = rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT);
        ASSERT_EQ(static_cast<int>(answers.size()), c.expectAnswers);
        EXPECT_EQ(answers[0].Result(), c.expectResult);
        vendortest::ExpectEachAnsweredAtMostOnce(rig.bus.Log());
    }
}

TEST(VendorFrame, RealplayAnswersItsOwnOrderOnce) {
    Rig rig;
    UpMsg orderConn = rig.ConnectLoggedIn(kCam1, 0x80000071u, kBus1);

    // A camera still waiting for its connect answer cannot play, and its connect order
    // keeps its place.
    ASSERT_EQ(rig.Connect(kCam2, 0x80000072u, "127.0.0.1", 5801).size(), 1u);
    std::vector<UpMsg> early =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000073u, vendortest::OpenRealplayBody(kCam2, 0));
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].Result(), TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN);
    std::vector<UpMsg> timeout = rig.Timer(120);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 2u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT)[1].TransId(), 0x80000072u);

    // Play: media connection, play request, play answer answers the kept order.
    const std::vector<uint8_t> open =
        Request(ORDER_OPEN_REALPLAY, 0x80000074u, vendortest::OpenRealplayBody(kCam1, 1));
    std::vector<UpMsg> ups = rig.bus.Order(open);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    const UpMsg media = ups[0];
    EXPECT_EQ(media.U32(316) & 0xFFFF, 1u);
    // A second open while the first runs is refused at once and leaves the first its copy.
    std::vector<UpMsg> again =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000075u, vendortest::OpenRealplayBody(kCam1, 0));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Result(), TBX_D_PVM_DP_RESULT_REALPLAY_STATE_FAIL);
    std::vector<UpMsg> play = rig.Finish(media, kBus2);
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(play[0].Body(), Fix(16).str(0, "FT").u16(2, kPlay).u32(4, 8).u32(8, 1).u32(12, 1).b);
    std::vector<UpMsg> answer = rig.Device(media, kBus2, Packet(kPlayAnswer, Result16(0)));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(open, answer[0], true));
    EXPECT_TRUE(rig.Device(media, kBus2, Packet(kPlayAnswer, Result16(0))).empty());

    // Media: nothing before the first key frame, then frame by frame.
    std::vector<uint8_t> key = {1, 0x65, 0x88, 0x84};
    std::vector<UpMsg> frames = rig.Device(
        media, kBus2,
        Cat({Packet(kMedia, {2, 0x41, 0x9A}), Packet(kMedia, key), Packet(kMedia, {2, 0x41, 0x9B, 0x00})}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data, Fix(92)
                                  .s32(0, ORDER_MEDIA_DATA)
                                  .s32(12, Rig::kVendor)
                                  .s32(20, 68 + 3)
                                  .u32(24, kCam1)
                                  .frameHead(28, {0, 0, 10, 0, 0, 0, 25, 1, 0, 0, 0, 0, 0, 0, 0})
                                  .u32(88, 3)
                                  .append({0x65, 0x88, 0x84})
                                  .b);
    EXPECT_EQ(frames[1].S32(28 + 28), TBX_D_MON_FRAME_TYPE_P);

    // PTZ goes out on the order connection; close drops the media connection.
    std::vector<UpMsg> ptz = rig.bus.Order(ORDER_PTZ, 0x80000076u, vendortest::PtzBody(kCam1, 21, 5));
    ASSERT_EQ(ptz.size(), 2u);
    EXPECT_EQ(ptz[0].U32(20), orderConn.U32(316));
    EXPECT_EQ(ptz[0].Body(), Fix(16).str(0, "FT").u16(2, kPtz).u32(4, 8).u32(8, 21).u32(12, 5).b);
    EXPECT_EQ(ptz[1].Result(), 0);
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000077u, tbxharness::IdBody(kCam1));
    ASSERT_EQ(close.size(), 2u);
    EXPECT_EQ(close[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(close[0].U32(20), media.U32(316));
    EXPECT_EQ(close[1].Result(), 0);
    EXPECT_TRUE(rig.Device(media, kBus2, Packet(kMedia, key)).empty());
    vendortest::ExpectEachAnsweredAtMostOnce(rig.bus.Log());
}

TEST(VendorFrame, AKeptOrderOfADeletedCameraIsAnsweredOnce) {
    Rig rig;
    rig.ConnectLoggedIn(kCam1, 0x800000E1u, kBus1);
    ASSERT_EQ(rig.Connect(kCam2, 0x800000E2u, "127.0.0.1", 5800, 2).size(), 1u);
    // The open waits for the device's play answer...
    std::vector<UpMsg> open =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x800000E3u, vendortest::OpenRealplayBody(kCam1, 1));
    ASSERT_EQ(open.size(), 1u);
    const UpMsg media = open[0];
    ASSERT_EQ(rig.Finish(media, kBus2).size(), 1u); // the play request
    // ...when its camera goes: the open is answered once, the media connection closed.
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x800000E4u, tbxharness::IdBody(kCam1));
    ASSERT_EQ(ups.size(), 3u);
    EXPECT_EQ(ups[0].TransId(), 0x800000E3u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST);
    EXPECT_EQ(ups[1].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(ups[1].U32(20), media.U32(316));
    EXPECT_EQ(ups[2].TransId(), 0x800000E4u);
    EXPECT_EQ(ups[2].Result(), 0);
    EXPECT_TRUE(rig.Device(media, kBus2, Packet(kPlayAnswer, Result16(0))).empty());
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    vendortest::ExpectEachAnsweredAtMostOnce(rig.bus.Log());
}

TEST(VendorFrame, OrdersForUnknownCamerasGetTheFrameCodes) {
    Rig rig;
    struct Case {
        int code;
        std::vector<uint8_t> body;
        int result;
    } cases[] = {
        {ORDER_OPEN_REALPLAY, vendortest::OpenRealplayBody(kCam2, 0), TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN},
        {ORDER_CLOSE_REALPLAY, tbxharness::IdBody(kCam2), TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN},
        {ORDER_PTZ, vendortest::PtzBody(kCam2, 0, 0), TBX_D_PVM_DP_RESULT_CAMERA_UNKNOWN},
        {ORDER_CAMERA_DISCONNECT, tbxharness::IdBody(kCam2), 0},
        // In the module's table as built, without a handler of its own.
        {ORDER_QUERY_RECFILE, std::vector<uint8_t>(36, 0), TBX_D_PVM_DP_RESULT_NOT_BUILT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<uint8_t> order = Request(c.code, 0x80000081u, c.body);
        std::vector<UpMsg> ups = rig.bus.Order(order);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
        EXPECT_EQ(ups[0].Result(), c.result);
    }
    // PTZ without an order connection.
    UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x80000082u, kBus1);
    rig.bus.DeliverDisconnect(conn.U32(316), kBus1);
    std::vector<UpMsg> ptz = rig.bus.Order(ORDER_PTZ, 0x80000083u, vendortest::PtzBody(kCam1, 21, 1));
    ASSERT_EQ(ptz.size(), 1u);
    EXPECT_EQ(ptz[0].Result(), TBX_D_PVM_DP_RESULT_PTZ_NO_ORDER_CONN);
    // Codes outside the table, and talk audio, get nothing.
    EXPECT_TRUE(rig.bus.Order(ORDER_FORCE_I_FRAME, 0x80000084u, tbxharness::IdBody(kCam1)).empty());
    EXPECT_TRUE(rig.bus.Order(0x7FF, 0x80000085u, tbxharness::IdBody(kCam1)).empty());
    EXPECT_TRUE(rig.bus.Order(ORDER_MEDIA_DATA, 0x80000086u, std::vector<uint8_t>(70, 0)).empty());
}

TEST(VendorFrame, ShortOrdersAreRefusedNeverReadPast) {
    Rig rig;
    rig.ConnectLoggedIn(kCam1, 0x80000091u, kBus1);
    const int codes[] = {
        ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY, ORDER_CLOSE_REALPLAY, ORDER_PTZ,
        ORDER_MEDIA_DATA};
    for (int code : codes) {
        const int whole = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_F_PVM_OB_GetLayoutLen(code);
        for (int len = 0; len < whole; ++len) {
            SCOPED_TRACE(std::to_string(code) + "/" + std::to_string(len));
            // An exact heap block: a read past its end is caught by the address sanitizer.
            std::vector<uint8_t> full = Request(code, 0x80000092u, std::vector<uint8_t>(whole - 24, 0x5A));
            TBX_F_PVM_MSG_SetU32(full.data() + 24, kCam1);
            std::vector<uint8_t> msg(full.begin(), full.begin() + len);
            if (len >= 24) {
                TBX_F_PVM_MSG_SetU32(msg.data() + 20, static_cast<uint32_t>(len - 24));
            }
            rig.bus.ClearLog();
            std::vector<UpMsg> ups = rig.bus.Order(msg);
            if (len < TBX_D_PVM_ORDER_MSG_HEAD_SIZE || code == ORDER_MEDIA_DATA) {
                EXPECT_TRUE(ups.empty());
                continue;
            }
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_TRUE(ReplyKeepsRequest(msg, ups[0], true));
            EXPECT_EQ(ups[0].Result(), TBX_D_PVM_DP_RESULT_BAD_ORDER);
        }
    }
    // Nothing was changed by them.
    EXPECT_EQ(rig.module.Camera(kCam1)->iConnectState, TBX_D_PVM_DP_CAMERA_CONNECT_STATE_CONNECTED);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
}

TEST(VendorFrame, LastCameraDeletionSendsExactlyOneDisconnectPerConnection) {
    Rig rig;
    UpMsg orderConn = rig.ConnectLoggedIn(kCam1, 0x800000A1u, kBus1);
    std::vector<UpMsg> second = rig.Connect(kCam2, 0x800000A2u, "127.0.0.1", 5800, 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Result(), 0);
    UpMsg media = rig.Play(kCam2, 0x800000A3u, kBus2);

    // The first camera goes alone: nothing for the device's connection.
    std::vector<UpMsg> first = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x800000A4u, tbxharness::IdBody(kCam1));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Result(), 0);

    // The last camera takes its media connection, then the device's order connection.
    std::vector<UpMsg> last = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x800000A5u, tbxharness::IdBody(kCam2));
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].data,
              Fix(28).s32(0, NET_TCP_DISCONNECT).s32(16, 8).u32(20, media.U32(316)).u32(24, kBus2).b);
    EXPECT_EQ(last[1].data,
              Fix(28).s32(0, NET_TCP_DISCONNECT).s32(16, 8).u32(20, orderConn.U32(316)).u32(24, kBus1).b);
    EXPECT_EQ(last[2].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    // The bus's own disconnects for them now reach nothing, and nothing is left to uninit.
    EXPECT_TRUE(rig.bus.DeliverDisconnect(orderConn.U32(316), kBus1).empty());
    EXPECT_TRUE(rig.bus.Uninit().empty());
    EXPECT_EQ(Count(rig.bus.Log(), NET_TCP_DISCONNECT), 2);
}

TEST(VendorFrame, The257thDeviceIsRefused) {
    vendortest::LogCapture log;
    Rig rig;
    for (int i = 0; i < 256; ++i) {
        std::vector<UpMsg> ups = rig.Connect(0x10000u + static_cast<uint32_t>(i), 0x80001000u + i,
                                             "127.0.0.1", static_cast<uint16_t>(1000 + i));
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    }
    const std::vector<uint8_t> order =
        Request(ORDER_CAMERA_CONNECT, 0x80002000u, vendortest::ConnectBody(0x20000u, "", "127.0.0.1", 2000));
    std::vector<UpMsg> ups = rig.bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_DP_RESULT_CONNECT_DEV_FAIL);
    EXPECT_TRUE(log.Contains("TBX_F_PVM_FTST_CreateDevData not idle pos."));
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 256);

    // Every connection slot is taken too: a logged-in camera cannot open its media.
    const UpMsg first = rig.bus.NetRequests(NET_TCP_CONNECT)[0];
    rig.Finish(first, kBus1);
    rig.Device(first, kBus1, Packet(kLoginAnswer, Result16(0)));
    std::vector<UpMsg> open =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80002001u, vendortest::OpenRealplayBody(0x10000u, 0));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].Result(), TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);
    EXPECT_TRUE(log.Contains("TBX_F_PVM_FTST_LogicConn_CreateLogicTcpConnData not idle pos."));

    // A freed slot is taken by the next device.
    rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80002002u, tbxharness::IdBody(0x10005u));
    ups = rig.Connect(0x20000u, 0x80002003u, "127.0.0.1", 2000);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].U32(316) & 0xFFFF, 5u);
}

TEST(VendorFrame, CutterWaitsForIncompletePacketsUpToTheLimit) {
    struct Case {
        uint32_t bodyLen; // declared; 100 bytes of it are sent
        bool kept;
    } cases[] = {
        {100, true},
        {0x200000 - 8 - 1, true}, // one byte below the limit: waits
        {0x200000 - 8, false},    // the limit itself: dropped
        {0xFFFFFFFFu, false},     // a total beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodyLen);
        Rig rig;
        UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x800000B1u, kBus1);
        std::vector<uint8_t> head = Packet(kKeepAlive);
        TBX_F_PVM_MSG_SetU32(head.data() + 4, c.bodyLen);
        head.resize(head.size() + 92, 0x33);
        EXPECT_TRUE(rig.Device(conn, kBus1, head).empty());
        EXPECT_EQ(rig.module.Conn(0)->iRecvDataLen, c.kept ? 100 : 0);
        EXPECT_EQ(rig.module.Dev(0)->llLastKeepAliveTime, 0);
        if (!c.kept) {
            // The stream goes on with the next whole packet.
            rig.now = 2000;
            rig.Device(conn, kBus1, Packet(kKeepAlive));
            EXPECT_EQ(rig.module.Dev(0)->llLastKeepAliveTime, rig.NowMs());
        }
    }
}

TEST(VendorFrame, CutterHandlesAnyPiecesAndBadHeads) {
    Rig rig;
    UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x800000C1u, kBus1);
    UpMsg media = rig.Play(kCam1, 0x800000C2u, kBus2);
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 30; ++i) {
        std::vector<uint8_t> f = tbxtest::PseudoRandomBytes(1 + (i * 37) % 300, i + 1);
        sent.push_back(f);
        f.insert(f.begin(), static_cast<uint8_t>(i % 5 == 0 ? 1 : 2));
        std::vector<uint8_t> p = Packet(kMedia, f);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // One byte at a time, then in pieces of 7, then all at once.
    for (size_t piece : {size_t{1}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        rig.bus.ClearLog();
        for (size_t at = 0; at < stream.size(); at += piece) {
            rig.Device(media, kBus2,
                       std::vector<uint8_t>(stream.begin() + at,
                                            stream.begin() + std::min(at + piece, stream.size())));
        }
        std::vector<UpMsg> frames = rig.bus.OrderMsgs(ORDER_MEDIA_DATA);
        ASSERT_EQ(frames.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(std::vector<uint8_t>(frames[i].data.begin() + 92, frames[i].data.end()), sent[i]);
        }
        EXPECT_EQ(rig.module.Conn(1)->iRecvDataLen, 0);
    }
    // A head that is no head: the buffer goes and the camera searches for the next tag.
    rig.bus.ClearLog();
    rig.Device(media, kBus2, Cat({{'X', 'Y', 0, 0, 0, 0, 0, 0, 'F'}, Packet(kMedia, {1, 7, 7})}));
    EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_MEDIA_DATA).empty());
    EXPECT_EQ(rig.module.Camera(kCam1)->iResync, 1);
    rig.Device(media, kBus2, Cat({{'F', 'Q', 'z'}, Packet(kMedia, {1, 8, 8})}));
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_MEDIA_DATA).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_MEDIA_DATA)[0].Body().back(), 8);
    EXPECT_EQ(rig.module.Camera(kCam1)->iResync, 0);
    (void)conn;
}

TEST(VendorFrame, HandlerThatDeletesItsOwnConnectionStopsTheCutter) {
    // On the order connection: keep-alive, bye (deletes the device and the connection),
    // then more packets in the same piece that must not be touched.
    {
        Rig rig;
        UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x800000D1u, kBus1);
        std::vector<UpMsg> ups = rig.Device(
            conn, kBus1,
            Cat({Packet(kKeepAlive), Packet(kBye), Packet(kKeepAlive), Packet(kLoginAnswer, {0, 0})}));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
        EXPECT_TRUE(rig.Device(conn, kBus1, Packet(kKeepAlive)).empty());
    }
    // On a media connection: a frame, bye, a frame.
    {
        Rig rig;
        rig.ConnectLoggedIn(kCam1, 0x800000D2u, kBus1);
        UpMsg media = rig.Play(kCam1, 0x800000D3u, kBus2);
        std::vector<UpMsg> ups =
            rig.Device(media, kBus2, Cat({Packet(kMedia, {1, 1}), Packet(kBye), Packet(kMedia, {1, 2})}));
        ASSERT_EQ(ups.size(), 3u);
        EXPECT_EQ(ups[0].OrderCode(), ORDER_MEDIA_DATA);
        EXPECT_EQ(ups[1].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(ups[2].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    }
}

TEST(VendorFrame, TimerPassFollowsTheProfile) {
    struct Case {
        const char* name;
        int connectTimeout, connectCode, loginTimeout, loginCode, cameraTimeout, deleteCamera;
        bool answerConnection; // the bus answers the connection (login state 2)
        int expectCode;
        int64_t at;      // seconds after the connect when the answer comes
        bool cameraGone; // the camera (and its device) deleted
    } cases[] = {
        {"connect time-out", 120, 6, 120, 7, 120, 0, false, 6, 120, true},
        {"login time-out", 120, 6, 120, 7, 120, 0, true, 7, 120, true},
        {"short connect time-out", 60, 6, 8, 7, 32, 1, false, 4, 32, true},
        {"short login time-out", 60, 6, 8, 7, 32, 1, true, 7, 8, true},
        {"other codes", 120, 1007, 120, 1007, 120, 0, false, 1007, 120, true},
        {"camera time-out keeps the camera", 200, 6, 200, 7, 120, 0, false, 4, 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _TBX_S_PVM_DP_VENDOR_LIMITS p = DefaultProfile();
        p.iConnectTimeoutSec = c.connectTimeout;
        p.iConnectTimeoutResult = c.connectCode;
        p.iLoginTimeoutSec = c.loginTimeout;
        p.iLoginTimeoutResult = c.loginCode;
        p.iCameraConnectTimeoutSec = c.cameraTimeout;
        p.iDeleteCameraOnConnectTimeout = c.deleteCamera;
        Rig rig(p);
        std::vector<UpMsg> ups = rig.Connect(kCam1, 0x800000E1u);
        ASSERT_EQ(ups.size(), 1u);
        if (c.answerConnection) {
            rig.Finish(ups[0], kBus1);
        }
        // Not before the deadline.
        for (int64_t s = 1; s < c.at; s += 7) {
            rig.now = 1000 + s;
            rig.bus.Timer();
        }
        EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).empty());
        rig.now = 1000 + c.at;
        rig.bus.Timer();
        std::vector<UpMsg> answers = rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Result(), c.expectCode);
        EXPECT_EQ(rig.module.Camera(kCam1) == nullptr, c.cameraGone);
        rig.Timer(1000);
        vendortest::ExpectEachAnsweredAtMostOnce(rig.bus.Log());
    }
}

TEST(VendorFrame, HeartbeatsAndKeepAliveSilence) {
    Rig rig;
    UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x800000F1u, kBus1);
    rig.bus.ClearLog();
    // A heartbeat every 5 s; a device that never sent a keep-alive is never dropped.
    for (int s = 0; s < 1000; ++s) {
        rig.Timer(1);
    }
    EXPECT_EQ(Count(rig.bus.Log(), NET_SEND_DATA), 200);
    EXPECT_EQ(rig.bus.NetRequests(NET_SEND_DATA)[0].Body(), Packet(kHeartbeat));
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);

    // Once a keep-alive came, 120 s of silence delete the device; the camera gets nothing.
    rig.Device(conn, kBus1, Packet(kKeepAlive));
    const int64_t kept = rig.now;
    rig.bus.ClearLog();
    while (rig.now < kept + 119) {
        rig.Timer(1);
    }
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    rig.Timer(1);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
    EXPECT_EQ(Count(rig.bus.Log(), NET_TCP_DISCONNECT), 1);
    EXPECT_TRUE(rig.bus.OrderMsgs().empty());
}

TEST(VendorFrame, ClearCacheAndRedirect) {
    Rig rig;
    rig.ConnectLoggedIn(kCam1, 0x80000101u, kBus1);
    UpMsg media = rig.Play(kCam1, 0x80000102u, kBus2);
    // A group of 4 frames of 100 bytes each: average 100, 25 frames a second, factor 20.
    std::vector<uint8_t> p100(100, 0x11);
    std::vector<uint8_t> key = Cat({{1}, p100});
    std::vector<uint8_t> other = Cat({{2}, p100});
    rig.Device(media, kBus2,
               Cat({Packet(kMedia, key), Packet(kMedia, other), Packet(kMedia, other), Packet(kMedia, other),
                    Packet(kMedia, key)}));
    ASSERT_EQ(rig.module.Camera(kCam1)->iGopAvgFrameSize, 100);
    rig.bus.ClearLog();
    rig.Device(media, kBus2, Packet(kKeepAlive), 25 * 100 * 20 - 1);
    EXPECT_TRUE(rig.bus.NetRequests(NET_REQU_CLEAR_CACHE).empty());
    rig.Device(media, kBus2, Packet(kKeepAlive), 25 * 100 * 20);
    rig.Device(media, kBus2, Packet(kKeepAlive), 25 * 100 * 40);
    std::vector<UpMsg> clear = rig.bus.NetRequests(NET_REQU_CLEAR_CACHE);
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_EQ(clear[0].data,
              Fix(28).s32(0, NET_REQU_CLEAR_CACHE).s32(16, 8).u32(20, media.U32(316)).u32(24, kBus2).b);

    // The bus re-routed the stream: buffer emptied, decoder reset sent, search for a head.
    rig.Device(media, kBus2, {'F', 'T', 7, 0});
    std::vector<UpMsg> reset = rig.bus.DeliverRedirect(media.U32(316), kBus2);
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].data, Fix(112)
                                 .s32(0, ORDER_MEDIA_DATA)
                                 .s32(12, Rig::kVendor)
                                 .s32(20, 88)
                                 .u32(24, kCam1)
                                 .u32(28, TBX_D_MON_MEDIA_TYPE_STREAM_RESET)
                                 .u32(88, 20)
                                 .b);
    EXPECT_EQ(rig.module.Conn(1)->iRecvDataLen, 0);
    rig.bus.ClearLog();
    rig.Device(media, kBus2, Cat({{0, 0, 0}, Packet(kMedia, key)}), 25 * 100 * 20);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_MEDIA_DATA).size(), 1u);
    EXPECT_EQ(rig.bus.NetRequests(NET_REQU_CLEAR_CACHE).size(), 1u); // the flag was cleared
    // An order connection only gets its buffer emptied.
    EXPECT_TRUE(rig.bus.DeliverRedirect(rig.module.Conn(0)->dwProTcpConnId, kBus1).empty());
}

TEST(VendorFrame, BusDisconnectsTellTheCameras) {
    const std::string mediaText = vendortest::PythonGbk("摄像机媒体连接断开");
    const std::string orderText = vendortest::PythonGbk("命令通道断开连接");
    Rig rig;
    UpMsg conn = rig.ConnectLoggedIn(kCam1, 0x80000111u, kBus1);
    UpMsg media = rig.Play(kCam1, 0x80000112u, kBus2);

    // The media connection breaks while playing: reason 1, nothing goes back.
    std::vector<UpMsg> ups = rig.bus.DeliverDisconnect(media.U32(316), kBus2);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, Fix(96)
                               .s32(0, ORDER_NOTIFY_DISCONNECT)
                               .s32(12, Rig::kVendor)
                               .s32(20, 72)
                               .u32(24, kCam1)
                               .s32(28, 1)
                               .str(32, mediaText)
                               .b);
    EXPECT_EQ(rig.module.Conn(1), nullptr);
    // A media connection that breaks before the play answer answers the open order.
    rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000113u, tbxharness::IdBody(kCam1));
    std::vector<UpMsg> open =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000114u, vendortest::OpenRealplayBody(kCam1, 0));
    ASSERT_EQ(open.size(), 1u);
    rig.Finish(open[0], kBus2);
    ups = rig.bus.DeliverDisconnect(open[0].U32(316), kBus2);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].TransId(), 0x80000114u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_DP_RESULT_REALPLAY_START_FAIL);

    // The order connection breaks: connected cameras get reason 200, nothing goes back.
    rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000115u, tbxharness::IdBody(kCam1));
    rig.ConnectLoggedIn(kCam1, 0x80000116u, kBus1);
    ASSERT_EQ(rig.Connect(kCam2, 0x80000117u, "127.0.0.1", 5800, 3).size(), 1u); // answered at once
    const uint32_t orderId = rig.module.Dev(0)->dwOrderProTcpConnId;
    rig.bus.ClearLog();
    ups = rig.bus.DeliverDisconnect(orderId, kBus1);
    ASSERT_EQ(ups.size(), 2u);
    for (const UpMsg& u : ups) {
        EXPECT_EQ(u.OrderCode(), ORDER_NOTIFY_DISCONNECT);
        EXPECT_EQ(u.S32(28), 200);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.data.data() + 32)), orderText);
    }
    EXPECT_EQ(ups[0].CameraConnId(), kCam1);
    EXPECT_EQ(ups[1].CameraConnId(), kCam2);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1); // kept until its cameras go

    // A camera that connects now is answered at once by the device that keeps its login: no
    // second login opens beside the running session.
    const uint32_t kCam3 = 0x5E6F0003u;
    ups = rig.Connect(kCam3, 0x80000118u, "127.0.0.1", 5800, 4);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].TransId(), 0x80000118u);
    EXPECT_EQ(ups[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    (void)conn;
    vendortest::ExpectEachAnsweredAtMostOnce(rig.bus.Log());
}

TEST(VendorFrame, WaitingCamerasAreAnsweredWhenTheOrderConnectionBreaks) {
    Rig rig;
    std::vector<UpMsg> ups = rig.Connect(kCam1, 0x80000121u);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(rig.Connect(kCam2, 0x80000122u, "127.0.0.1", 5800, 2).size(), 0u); // waits with the first
    rig.Finish(ups[0], kBus1);
    std::vector<UpMsg> lost = rig.bus.DeliverDisconnect(ups[0].U32(316), kBus1);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].TransId(), 0x80000121u);
    EXPECT_EQ(lost[1].TransId(), 0x80000122u);
    EXPECT_EQ(lost[0].Result(), TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST);
    EXPECT_EQ(lost[1].Result(), TBX_D_PVM_DP_RESULT_ORDER_CONN_LOST);
    EXPECT_TRUE(rig.Timer(1000).size() == 0);
}

TEST(VendorFrame, ReplacingACameraOfTheSameChannelAndStream) {
    Rig rig;
    UpMsg first = rig.ConnectLoggedIn(kCam1, 0x80000131u, kBus1);
    // The same channel and stream again: the old camera (and with it the device) goes, the
    // new one waits for a new login.
    std::vector<UpMsg> ups = rig.Connect(kCam2, 0x80000132u);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(ups[0].U32(20), first.U32(316));
    EXPECT_EQ(ups[1].NetFunc(), NET_TCP_CONNECT);
    EXPECT_EQ(rig.module.Camera(kCam1), nullptr);
    ASSERT_NE(rig.module.Camera(kCam2), nullptr);
    EXPECT_EQ(rig.module.Camera(kCam2)->iConnectState, TBX_D_PVM_DP_CAMERA_CONNECT_STATE_WAIT_LOGIN);
}

TEST(VendorFrame, FailedUpMessagesAreDroppedAndLogged) {
    vendortest::LogCapture log;
    Rig rig;
    rig.ConnectLoggedIn(kCam1, 0x80000141u, kBus1);
    UpMsg media = rig.Play(kCam1, 0x80000142u, kBus2);
    rig.bus.ClearLog();
    // Fallible steps of one media packet: the receive buffer, then the event's buffer.
    rig.module.TBX_F_PVM_DP_SetFaultStepForTest(1);
    EXPECT_TRUE(rig.Device(media, kBus2, Packet(kMedia, {1, 9})).empty());
    rig.module.TBX_F_PVM_DP_SetFaultStepForTest(2);
    EXPECT_TRUE(rig.Device(media, kBus2, Packet(kMedia, {1, 9})).empty());
    EXPECT_TRUE(log.Contains("TBX_F_PVM_FTST_DoRecvProData TBX_F_MEM_MG_AddDataToBuf fail."));
    EXPECT_TRUE(log.Contains("TBX_F_PVM_FTST_SendMediaDataToUp malloc fail."));
    // A PTZ packet that cannot be sent answers 3.
    rig.module.TBX_F_PVM_DP_SetFaultStepForTest(1);
    std::vector<UpMsg> ptz = rig.bus.Order(ORDER_PTZ, 0x80000143u, vendortest::PtzBody(kCam1, 22, 1));
    ASSERT_EQ(ptz.size(), 1u);
    EXPECT_EQ(ptz[0].Result(), TBX_D_PVM_DP_RESULT_PTZ_SEND_FAIL);
    // A copy of OPEN_REALPLAY that cannot be kept answers 2 and starts nothing.
    rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000144u, tbxharness::IdBody(kCam1));
    rig.module.TBX_F_PVM_DP_SetFaultStepForTest(1);
    std::vector<UpMsg> open =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000145u, vendortest::OpenRealplayBody(kCam1, 0));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].Result(), TBX_D_PVM_DP_RESULT_REALPLAY_COPY_FAIL);
    EXPECT_EQ(rig.module.Camera(kCam1)->iRealplayFlowState, TBX_D_PVM_DP_REALPLAY_FLOW_STATE_IDLE);
}

} // namespace
