// The HMCP module on a fake bus: request packets byte by byte, the login, open and close
// answers, media passed on with its head, the receive loop's bad heads and totals, the
// camera timer, answers given once, and the password kept out of the log.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HMCP_Protocol.h"
#include "log_capture.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using tbxharness::FakeBus;
using tbxharness::UpMsg;
using tbxtest::LogCapture;

// kSession is the word the login answer carries at body offset 64. The open and close requests
// must echo it at packet offset 40.
constexpr uint32_t kCam = 0x5A5A0001u;
constexpr uint32_t kBus = 0x0B000001u;
constexpr uint32_t kSession = 0x13572468u;

// Connect order body for the HMCP vendor with port 8000, channel 2 and stream 1. User and password
// can be replaced to test the length limit.
std::vector<uint8_t> ConnectBody(uint32_t cam, const std::string& user = "admin",
                                 const std::string& pwd = "hm-secret", int ch = 2) {
    return tbxharness::ConnectBody(
        TBX_D_VENDOR_ID_HMCP, cam,
        {.devId = "dev-1", .port = 8000, .user = user, .pwd = pwd, .ch = ch, .stream = 1});
}

// A device packet as the head table lays it out.
std::vector<uint8_t> Packet(uint32_t func, int32_t result, const std::vector<uint8_t>& body) {
    Fix f(40);
    // Beyond the core fields, 0x0100 goes at 16 and 1 at 18. The total at 4 counts the 40-byte
    // head, so a 72-byte body gives 112.
    f.u32(0, 0xFFFFFFFFu)
        .u32(4, static_cast<uint32_t>(40 + body.size()))
        .u16(16, 0x0100)
        .u16(18, 1)
        .u32(20, func)
        .s32(32, result)
        .u32(36, static_cast<uint32_t>(body.size()));
    return f.append(body).b;
}

std::vector<uint8_t> LoginAnswer(int32_t result, size_t bodyLen = 72) {
    Fix b(bodyLen);
    // The session word is written only when the body reaches offset 68, so a 20-byte body carries
    // none. That is the "acceptance too short" case below, answered 4.
    if (bodyLen >= 68) {
        b.u32(64, kSession);
    }
    return Packet(TBX_D_PVM_DP_HMCP_FUNC_LOGIN, result, b.b);
}

std::vector<uint8_t> Media(const std::vector<uint8_t>& head60, const std::vector<uint8_t>& data) {
    // Body layout: 4 zero bytes, the 60-byte head at 4 to 63, zeros at 64 to 67, then the data.
    // The body length is therefore 68 plus the data size.
    Fix b(68);
    b.bytes(4, head60);
    return Packet(TBX_D_PVM_DP_HMCP_FUNC_MEDIA_DATA, 0, b.append(data).b);
}

// a is taken by value, so the caller's vector is left unchanged.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The clock starts at 5000000 ms. connect keeps the last connect request up-call, whose word 316
// names the connection that Device delivers on.
struct Rig {
    TBX_C_SYS_ManualClock clock{5000000};
    TBX_C_PVM_DP_HMCP_Protocol module{clock.Clock()};
    FakeBus bus{&module};
    UpMsg connect;

    Rig() { EXPECT_EQ(bus.Init(TBX_D_VENDOR_ID_HMCP), 1); }

    // CAMERA_CONNECT up to the login request; returns the login packet sent.
    std::vector<uint8_t> ConnectUntilLogin(uint32_t cam = kCam, uint32_t busId = kBus) {
        std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(cam));
        EXPECT_EQ(ups.size(), 1u);
        // Anything other than one NET_TCP_CONNECT request ends the helper with an empty login.
        if (ups.empty() || ups[0].NetFunc() != NET_TCP_CONNECT) {
            return {};
        }
        connect = ups[0];
        // AckConnect alone makes no up-call. FinishConnect with result 0 makes the module send its
        // login request, which is the single up-call returned.
        EXPECT_TRUE(bus.AckConnect(connect, busId).empty());
        std::vector<UpMsg> sent = bus.FinishConnect(connect, busId, 0);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::vector<uint8_t>{} : sent[0].Body();
    }
    // After a second ConnectUntilLogin this names the second connection, since connect is
    // overwritten.
    uint32_t Logic() const { return connect.U32(316); }
    std::vector<UpMsg> Device(const std::vector<uint8_t>& bytes) {
        return bus.DeliverData(Logic(), kBus, bytes);
    }
    void LogIn() {
        ConnectUntilLogin();
        std::vector<UpMsg> ups = Device(LoginAnswer(0));
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].Result(), 0);
    }
    // Play logs in, opens with stream word 0, then feeds the device's open answer; only after that
    // answer is media passed on.
    void Play() {
        LogIn();
        std::vector<UpMsg> open =
            bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, kCam).u32(4, 0).b);
        ASSERT_EQ(open.size(), 1u);
        std::vector<UpMsg> ok = Device(Packet(TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY, 0, {}));
        ASSERT_EQ(ok.size(), 1u);
        ASSERT_EQ(ok[0].Result(), 0);
    }
    std::vector<UpMsg> Timer(int64_t ms) {
        // The clock moves first, so the module's timer sees the new time when the bus calls it.
        clock.Advance(ms);
        return bus.Timer();
    }
};

TEST(HmcpModule, RequestsAreLaidOutAsTheTablesSay) {
    Rig rig;
    // The connect request: the device's address, a logical id whose low bits are the slot.
    EXPECT_TRUE(rig.bus.NetRequests().empty());
    const std::vector<uint8_t> login = rig.ConnectUntilLogin();
    // The port word at 180 holds 8000 in its low 16 bits, and the first slot gives a logical id
    // whose low 16 bits are 0.
    EXPECT_EQ(rig.connect.U32(180) & 0xFFFF, 8000u);
    EXPECT_EQ(rig.Logic() & 0xFFFF, 0u);
    // Login request: a 40-byte head plus a 72-byte body (total 112), function 0x60001, the user at
    // 40 and the password at 72, each zero-padded in its own field.
    EXPECT_EQ(login, Fix(112)
                         .u32(0, 0xFFFFFFFFu)
                         .u32(4, 112)
                         .u16(16, 0x0100)
                         .u32(20, 0x60001)
                         .u32(36, 72)
                         .str(40, "admin")
                         .str(72, "hm-secret")
                         .b);
    rig.Device(LoginAnswer(0));
    std::vector<UpMsg> open =
        rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, kCam).u32(4, 0).b);
    // Open request: a 40-byte head plus a 24-byte body (total 64) with the session from the login
    // answer, channel 2 from the connect string, and the order's stream.
    ASSERT_EQ(open.size(), 1u);
    // The order's stream word 0 replaces the string's 1.
    EXPECT_EQ(open[0].Body(), Fix(64)
                                  .u32(0, 0xFFFFFFFFu)
                                  .u32(4, 64)
                                  .u16(16, 0x0100)
                                  .u32(20, 0x60003)
                                  .u32(36, 24)
                                  .u32(40, kSession)
                                  .u32(44, 2)
                                  .u32(48, 0)
                                  .b);
    rig.Device(Packet(TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY, 0, {}));
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000003u, Fix(4).u32(0, kCam).b);
    ASSERT_EQ(close.size(), 1u);
    // Close request: 44 bytes, function 0x60004, with a body of only the session word.
    EXPECT_EQ(close[0].Body(), Fix(44)
                                   .u32(0, 0xFFFFFFFFu)
                                   .u32(4, 44)
                                   .u16(16, 0x0100)
                                   .u32(20, 0x60004)
                                   .u32(36, 4)
                                   .u32(40, kSession)
                                   .b);
    std::vector<UpMsg> closed = rig.Device(Packet(TBX_D_PVM_DP_HMCP_FUNC_CLOSE_REALPLAY, 0, {}));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].OrderCode(), ORDER_CLOSE_REALPLAY);
    EXPECT_EQ(closed[0].Result(), 0);
}

TEST(HmcpModule, TwoConnectsOfOneCameraMakeTwoConnectionsAndLogins) {
    Rig rig;
    rig.ConnectUntilLogin(kCam, kBus);
    const uint32_t first = rig.Logic();
    // A second camera on another bus id gets its own 112-byte login, a new logical id and a second
    // table entry.
    const std::vector<uint8_t> second = rig.ConnectUntilLogin(kCam + 1, kBus + 1);
    EXPECT_NE(rig.Logic(), first);
    EXPECT_EQ(second.size(), 112u);
    EXPECT_EQ(rig.bus.NetRequests(NET_TCP_CONNECT).size(), 2u);
    EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCameraNum(), 2);
    // Each login answer answers its own camera.
    std::vector<UpMsg> a = rig.bus.DeliverData(rig.Logic(), kBus + 1, LoginAnswer(0));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].CameraConnId(), kCam + 1);
    std::vector<UpMsg> b = rig.bus.DeliverData(first, kBus, LoginAnswer(0));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].CameraConnId(), kCam);
}

TEST(HmcpModule, ConnectFailuresAnswerTheirCodes) {
    struct Case {
        const char* what;
        // busResult above 0 fails the TCP connect on the bus. -1 completes it and lets ans decide.
        int busResult;            // -1: the device answers the login
        std::vector<uint8_t> ans; // the login answer
        int want;
    } cases[] = {
        {"connection refused by the bus", 7, {}, 2},
        {"login refused", -1, LoginAnswer(9), 4},
        {"acceptance too short for the session", -1, LoginAnswer(0, 20), 4},
    };
    for (const Case& c : cases) {
        Rig rig;
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(kCam));
        ASSERT_EQ(ups.size(), 1u);
        rig.connect = ups[0];
        std::vector<UpMsg> done;
        if (c.busResult > 0) {
            done = rig.bus.FinishConnect(rig.connect, kBus, c.busResult);
        } else {
            rig.bus.FinishConnect(rig.connect, kBus, 0);
            done = rig.Device(c.ans);
        }
        ASSERT_EQ(done.size(), 1u) << c.what;
        EXPECT_EQ(done[0].OrderCode(), ORDER_CAMERA_CONNECT) << c.what;
        EXPECT_EQ(done[0].Result(), c.want) << c.what;
        // The camera timer later finds it still waiting: no second answer.
        EXPECT_TRUE(rig.Timer(121000).empty()) << c.what;
        EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCamera(0)->iCameraState, TBX_D_PVM_DP_HMCP_CAMERA_IDLE);
    }
}

TEST(HmcpModule, ImmediateConnectFailures) {
    // A value over 31 characters is refused, not cut; so is a string that does not parse.
    struct Case {
        std::vector<uint8_t> body;
        // fault goes to TBX_F_PVM_DP_SetFaultStepForTest; 0 is used where the body alone makes the
        // connect fail.
        int fault;
        int want;
    } cases[] = {
        {ConnectBody(kCam, std::string(32, 'u')), 0, 1},
        {ConnectBody(kCam, "admin", std::string(32, 'p')), 0, 1},
        {Fix(1612).u32(0, kCam).str(4, "nonsense").b, 0, 1},
        {ConnectBody(kCam), 1, 2}, // the record
        {ConnectBody(kCam), 2, 3}, // the order's copy
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(c.fault);
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, c.body);
        ASSERT_EQ(ups.size(), 1u);
        // Each failure is answered at once as the only up-call, with no connect request, and no
        // camera is kept.
        EXPECT_EQ(ups[0].Result(), c.want);
        EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCameraNum(), 0);
    }
}

TEST(HmcpModule, MediaPassesWithItsHeadOnlyWhilePlaying) {
    Rig rig;
    rig.LogIn();
    std::vector<uint8_t> head(60);
    // Distinct head bytes (1, 4, 7, ...) make any shift or reorder of the head show in the
    // comparison.
    for (size_t i = 0; i < head.size(); ++i) {
        head[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    const std::vector<uint8_t> data = {9, 8, 7, 6, 5};
    // Before the open answer: dropped.
    EXPECT_TRUE(rig.Device(Media(head, data)).empty());
    // The open order alone is not enough; media still waits for the device's open answer.
    rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, kCam).u32(4, 1).b);
    EXPECT_TRUE(rig.Device(Media(head, data)).empty());
    rig.Device(Packet(TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY, 0, {}));
    // Two packets in one delivery, the second split over two deliveries.
    std::vector<uint8_t> two = Cat(Media(head, data), Media(head, {1}));
    // The packets are 113 and 109 bytes. Holding back the last 50 bytes delivers the first packet
    // whole plus 59 bytes of the second, so there is one up-call.
    std::vector<UpMsg> ups = rig.Device(std::vector<uint8_t>(two.begin(), two.end() - 50));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].OrderCode(), ORDER_MEDIA_DATA);
    const std::vector<uint8_t> body = ups[0].Body();
    // Camera id, the head as sent, the length word, the bytes.
    EXPECT_EQ(body, Cat(Cat(Fix(4).u32(0, kCam).b, head), Cat(Fix(4).u32(0, 5).b, data)));
    // The last 50 bytes complete the second packet, which goes up on its own.
    ASSERT_EQ(rig.Device(std::vector<uint8_t>(two.end() - 50, two.end())).size(), 1u);
    // A media packet without data bytes is dropped.
    EXPECT_TRUE(rig.Device(Media(head, {})).empty());
    // After the close request: dropped.
    rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000003u, Fix(4).u32(0, kCam).b);
    EXPECT_TRUE(rig.Device(Media(head, data)).empty());
}

TEST(HmcpModule, BadTotalsDropTheConnectionInsteadOfSpinning) {
    // Every total here is below the 40-byte head, so a packet that never advances the buffer ends
    // the connection.
    for (uint32_t total : {0u, 1u, 16u, 39u}) {
        Rig rig;
        rig.Play();
        std::vector<uint8_t> bad = Fix(40).u32(0, 0xFFFFFFFFu).u32(4, total).b;
        std::vector<UpMsg> ups = rig.Device(bad);
        // First a disconnect request for this connection (logical id at 20, bus id at 24), then
        // the loss notice, and the buffer is emptied.
        ASSERT_EQ(ups.size(), 2u) << total;
        EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(ups[0].U32(20), rig.Logic());
        EXPECT_EQ(ups[0].U32(24), kBus);
        EXPECT_EQ(ups[1].OrderCode(), ORDER_NOTIFY_DISCONNECT);
        EXPECT_EQ(ups[1].U32(28), 1u);
        EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCamera(0)->tRecv.iLen, 0);
        // Later bytes of that connection are not read; a close is answered 0 at once.
        EXPECT_TRUE(rig.Device(Media(std::vector<uint8_t>(60), {1, 2})).empty());
        std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000003u, Fix(4).u32(0, kCam).b);
        ASSERT_EQ(close.size(), 1u);
        EXPECT_EQ(close[0].Result(), 0);
    }
}

TEST(HmcpModule, BadFirstWordEmptiesTheBufferWithACappedDumpAndLaterBytesParseAfresh) {
    Rig rig;
    rig.LogIn();
    LogCapture log;
    // 300 bytes without the 0xFFFFFFFF first word empty the buffer and log its length once.
    std::vector<uint8_t> junk(300, 0xAB);
    EXPECT_TRUE(rig.Device(junk).empty());
    EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCamera(0)->tRecv.iLen, 0);
    EXPECT_EQ(log.Count("dwNetHeadFlag error iProRecvDataLen: 300."), 1);
    size_t longest = 0;
    for (const std::string& l : log.Lines()) {
        if (l.find("AB") != std::string::npos) {
            longest = std::max(longest, l.size());
        }
    }
    EXPECT_GT(longest, 0u);
    // The bound allows two hex digits and a separator for each of 64 bytes, plus 40 characters of
    // text.
    EXPECT_LT(longest, 64u * 3 + 40); // 64 bytes in hexadecimal text, not 300
    rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, kCam).u32(4, 0).b);
    // Once emptied, the buffer parses a valid open answer from its start.
    std::vector<UpMsg> ok = rig.Device(Packet(TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY, 0, {}));
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].Result(), 0);
}

TEST(HmcpModule, LossNoticeThenCloseAnsweredAtOnceAndDisconnect) {
    Rig rig;
    rig.Play();
    std::vector<UpMsg> lost = rig.bus.DeliverDisconnect(rig.Logic(), kBus);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].OrderCode(), ORDER_NOTIFY_DISCONNECT);
    EXPECT_EQ(lost[0].U32(28), 1u);
    // After the loss, the close is answered 0 at once and sends nothing to the device.
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000003u, Fix(4).u32(0, kCam).b);
    ASSERT_EQ(close.size(), 1u); // no request goes out
    EXPECT_EQ(close[0].Result(), 0);
    // The lost camera's disconnect is answered 0 and removes it from the table.
    std::vector<UpMsg> gone = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000004u, Fix(4).u32(0, kCam).b);
    ASSERT_EQ(gone.size(), 1u); // no NET_TCP_DISCONNECT for a lost connection
    EXPECT_EQ(gone[0].OrderCode(), ORDER_CAMERA_DISCONNECT);
    EXPECT_EQ(gone[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCameraNum(), 0);
    // A live camera's disconnect closes its connection first.
    Rig live;
    live.LogIn();
    std::vector<UpMsg> bye = live.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000004u, Fix(4).u32(0, kCam).b);
    // For a live camera, the disconnect request comes before the answer.
    ASSERT_EQ(bye.size(), 2u);
    EXPECT_EQ(bye[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(bye[1].Result(), 0);
}

TEST(HmcpModule, LossWhileTheConnectWaitsAnswersItOnce) {
    for (bool ours : {false, true}) {
        Rig rig;
        rig.ConnectUntilLogin();
        // ours means the module drops the connection itself through a zero total, which adds its
        // disconnect request; otherwise the bus reports the loss.
        std::vector<UpMsg> ups = ours ? rig.Device(Fix(40).u32(0, 0xFFFFFFFFu).u32(4, 0).b)
                                      : rig.bus.DeliverDisconnect(rig.Logic(), kBus);
        ASSERT_EQ(ups.size(), ours ? 2u : 1u) << ours;
        EXPECT_EQ(ups.back().OrderCode(), ORDER_CAMERA_CONNECT);
        // Either way the connect is answered 2 once. Neither the timer nor a late login answer
        // answers it again.
        EXPECT_EQ(ups.back().Result(), 2);
        EXPECT_TRUE(rig.Timer(121000).empty());
        EXPECT_TRUE(rig.Device(LoginAnswer(0)).empty());
    }
}

TEST(HmcpModule, OrdersOutOfStateAndPtzAndUnknownCodes) {
    Rig rig;
    rig.ConnectUntilLogin();
    std::vector<UpMsg> open = rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, kCam).b);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].Result(), 3); // not logged in
    std::vector<UpMsg> close = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000003u, Fix(4).u32(0, kCam).b);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0].Result(), 2); // not playing
    std::vector<UpMsg> unknown = rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, 0x77u).b);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].Result(), 1);
    std::vector<UpMsg> ptz = rig.bus.Order(ORDER_PTZ, 0x80000005u, Fix(20).u32(0, kCam).u32(4, 3).b);
    ASSERT_EQ(ptz.size(), 1u); // no traffic
    // PTZ gets an answer of message type 1 with result 0 and sends no request to the device.
    EXPECT_EQ(ptz[0].MsgType(), 1);
    EXPECT_EQ(ptz[0].Result(), 0);
    // START_TALK gets no up-call at all.
    EXPECT_TRUE(rig.bus.Order(ORDER_START_TALK, 0x80000006u, Fix(16).u32(0, kCam).b).empty());
    // A connect answer of type 0 is no answer.
    std::vector<uint8_t> request = rig.connect.data;
    EXPECT_TRUE(rig.bus.Net(request).empty());
}

TEST(HmcpModule, TimerRunsOncePerSecondAndEndsWaitsAfter120Seconds) {
    Rig rig;
    rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(kCam));
    // The clock starts at 5000 s. Advancing 119000 ms and then 999 ms keeps it inside second 5119,
    // and 1 more ms reaches 5120 s, 120 s after the order.
    EXPECT_TRUE(rig.Timer(119000).empty());
    // Within the same second, however often the bus calls: nothing, then one answer 3.
    EXPECT_TRUE(rig.Timer(999).empty());
    std::vector<UpMsg> late = rig.Timer(1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].Result(), 3);
    // Once answered, the wait is over and the next second gives nothing.
    EXPECT_TRUE(rig.Timer(1000).empty());

    // A pending open ends with 3 and a pending close with 0. Both leave the realplay state idle
    // and are not answered again.
    struct Case {
        bool open;
        int want;
    } cases[] = {{true, 3}, {false, 0}};
    for (const Case& c : cases) {
        Rig r;
        if (c.open) {
            r.LogIn();
            r.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(12).u32(0, kCam).b);
        } else {
            r.Play();
            r.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000003u, Fix(4).u32(0, kCam).b);
        }
        EXPECT_TRUE(r.Timer(119000).empty());
        std::vector<UpMsg> done = r.Timer(1000);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].Result(), c.want);
        EXPECT_EQ(r.module.TBX_F_PVM_HMCP_GetCamera(0)->iRealplayState, TBX_D_PVM_DP_HMCP_REALPLAY_IDLE);
        EXPECT_TRUE(r.Timer(200000).empty());
    }
}

TEST(HmcpModule, PasswordNeverLogged) {
    LogCapture log;
    {
        // The log is checked over a refused login, a 100-byte junk dump and Uninit.
        Rig rig;
        rig.ConnectUntilLogin();
        rig.Device(LoginAnswer(5));
        rig.Device(std::vector<uint8_t>(100, 'x'));
        rig.bus.Uninit();
    }
    for (const std::string& l : log.Lines()) {
        EXPECT_EQ(l.find("hm-secret"), std::string::npos) << l;
        EXPECT_EQ(l.find("68 6D 2D 73 65 63"), std::string::npos) << l;
        EXPECT_EQ(l.find("68 6d 2d 73 65 63"), std::string::npos) << l;
    }
}

} // namespace
