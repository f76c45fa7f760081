// The BJHB module on a fake bus with a stepped clock: the challenge connection, the order
// connection one to two seconds after the challenge, the salted login digest, the login's
// failures and limits, keep-alives with their alarm flag blocks, stream information and the
// clear-cache rule it feeds, talk audio (against python's A-law coder) and its stop, the
// shared work buffer across devices of different users, and the log.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_BJHB_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "clocked_rig.h"
#include "log_capture.h"
#include "md5_hex.h"
#include "module_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tbxharness::Of;
using tbxharness::UpMsg;

// The default camera's connection id; further cameras in these tests add multiples of 0x10000 or
// small offsets to it.
constexpr uint32_t kCam = 0x5A5A0003u;
// The transport-side ids handed back for the challenge and the order connections when the fake bus
// completes them.
constexpr uint32_t kChallengeBus = 0x71000001u;
constexpr uint32_t kOrderBus = 0x71000002u;
// The logs are searched for this password to show it never appears in any line.
const char kPwd[] = "hb-Secret-42";

const tbxharness::QuietLog g_quietLog;

// A command packet: head, then the body.
Bytes Packet(uint16_t cmd, uint16_t status, uint32_t session, const Bytes& body = {}) {
    // The head is 16 bytes: "SDVR" at 0, the session at 4, the command at 8, the body length at
    // 10, the status at 12; bytes 14 and 15 stay zero.
    Bytes p(16, 0);
    memcpy(p.data(), "SDVR", 4);
    tbxbo::Put32(p.data() + 4, session);
    tbxbo::Put16(p.data() + 8, cmd);
    // The body length is cut to 16 bits; every body built here is far shorter.
    tbxbo::Put16(p.data() + 10, static_cast<uint16_t>(body.size()));
    tbxbo::Put16(p.data() + 12, status);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// The challenge reply is a command-64 head with session 0, padded to 20 bytes with the challenge
// byte at 16; its length field stays 0.
Bytes ChallengeReply(uint16_t status, uint8_t challenge) {
    Bytes p = Packet(64, status, 0);
    p.resize(20, 0);
    p[16] = challenge;
    return p;
}

// Port 7000, user "admin" and stream 0 are the defaults, and the vendor is always BJHB.
Bytes ConnectBody(uint32_t cam, int ch, const char* pwd = kPwd, const char* user = "admin", int stream = 0) {
    return tbxharness::ConnectBody(TBX_D_VENDOR_ID_BJHB, cam,
                                   {.port = 7000, .user = user, .pwd = pwd, .ch = ch, .stream = stream});
}

class TestModule : public tbxharness::WithLoginState<TBX_C_PVM_DP_BJHB_Protocol> {
  public:
    using WithLoginState::WithLoginState;
    // Looks up the camera by connection id and returns its frame rate, or -1 when no such camera
    // exists.
    int FrameRate(uint32_t cam) {
        _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
        _TBX_S_PVM_DP_CAMERA_DATA* c = TBX_F_PVM_DP_QueryCameraDataByCameraConnId(cam, &dev);
        return c != nullptr ? c->iFrameRate : -1;
    }
};

struct Rig : tbxharness::ClockedRig<TestModule> {
    // The stepped clock starts at 1000400 ms, so the first connect happens at second 1000.4.
    Rig() : ClockedRig(TBX_D_VENDOR_ID_BJHB, 1000400) {}
    // The two connect requests; the word at 316 is the logic connection id that deliveries and
    // checks use.
    UpMsg challengeConn;
    UpMsg orderConn;

    // Used whenever Connect is called without a stream of its own (camStream negative).
    int stream = 0; // of the default camera
    std::vector<UpMsg> Connect(uint32_t cam = kCam, int ch = 3, uint32_t trans = 0x80000001u,
                               int camStream = -1) {
        // A negative camStream picks the rig's default stream.
        return bus.Order(ORDER_CAMERA_CONNECT, trans,
                         ConnectBody(cam, ch, kPwd, "admin", camStream < 0 ? stream : camStream));
    }
    // The connect order, the challenge connection standing: its request.
    Bytes OpenChallenge() {
        std::vector<UpMsg> ups = Connect();
        EXPECT_EQ(ups.size(), 1u);
        // A connect order first asks for the challenge connection and sends nothing else.
        EXPECT_EQ(ups.at(0).NetFunc(), NET_TCP_CONNECT);
        challengeConn = ups.at(0);
        // Acknowledging and then finishing with result 0 stands for a connection that succeeds;
        // the finish is expected to send the challenge request.
        bus.AckConnect(challengeConn, kChallengeBus);
        std::vector<UpMsg> sent = Of(bus.FinishConnect(challengeConn, kChallengeBus, 0), NET_SEND_DATA);
        EXPECT_EQ(sent.size(), 1u);
        // An empty result on failure keeps callers from reading past the end.
        return sent.empty() ? Bytes{} : sent[0].Body();
    }
    std::vector<UpMsg> OnChallenge(const Bytes& b) {
        // Data is delivered by logic connection id and transport id, as the bus knows the
        // connection.
        return bus.DeliverData(challengeConn.U32(316), kChallengeBus, b);
    }
    std::vector<UpMsg> OnOrder(const Bytes& b) { return bus.DeliverData(orderConn.U32(316), kOrderBus, b); }
    // Up to the login request; its bytes.
    Bytes ToLogin(uint8_t challenge = 0x5A) {
        OpenChallenge();
        // An accepting challenge reply produces nothing right away; the order connection waits for
        // the next whole second.
        EXPECT_TRUE(OnChallenge(ChallengeReply(1, challenge)).empty());
        // From 1000.4 s, 600 ms reaches 1001.0 s, where the order connection is requested.
        std::vector<UpMsg> ups = Of(Timer(600), NET_TCP_CONNECT); // the next whole second
        EXPECT_EQ(ups.size(), 1u);
        if (ups.empty()) {
            return {};
        }
        orderConn = ups[0];
        bus.AckConnect(orderConn, kOrderBus);
        // Once the order connection stands, its first send is the login request.
        std::vector<UpMsg> sent = Of(bus.FinishConnect(orderConn, kOrderBus, 0), NET_SEND_DATA);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Bytes{} : sent[0].Body();
    }
    // Logged in with the session; the connect's answer.
    int Login(uint32_t session = 0x00C0FFEEu) {
        ToLogin();
        // A status-1 reply carrying the session completes the login; the session then appears in
        // later requests.
        std::vector<UpMsg> ups = OnOrder(Packet(0, 1, session));
        // -1 when the login did not produce exactly one answer, so a test's ASSERT against 0
        // fails.
        return ups.size() == 1 ? ups[0].Result() : -1;
    }
};

// The digest is MD5 over the challenge byte, the password bytes and the 16 salt bytes in that
// order, written as lowercase hex.
std::string DigestHex(uint8_t challenge, const std::string& pwd, const unsigned char* salt) {
    Bytes in{challenge};
    in.insert(in.end(), pwd.begin(), pwd.end());
    in.insert(in.end(), salt, salt + 16);
    return tbxtest::Md5Hex(in);
}

TEST(BjhbModule, ChallengeThenOrderConnectionInTheNextWholeSecondThenTheSaltedLogin) {
    // A second salt of 16 ASCII characters checks that SetSalt changes the digest input.
    const unsigned char kOtherSalt[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (const unsigned char* salt : {TBX_D_PVM_DP_BJHB_DEFAULT_SALT, kOtherSalt}) {
        Rig rig;
        tbxtest::LogCapture log;
        if (salt != TBX_D_PVM_DP_BJHB_DEFAULT_SALT) {
            // The default salt run leaves the module's salt untouched.
            rig.module.TBX_F_PVM_DP_BJHB_SetSalt(salt);
        }
        const Bytes challengeReq = rig.OpenChallenge();
        // The challenge request is a bare 16-byte head with command 64.
        ASSERT_EQ(challengeReq.size(), 16u);
        EXPECT_EQ(memcmp(challengeReq.data(), "SDVR", 4), 0);
        EXPECT_EQ(tbxbo::Get16(challengeReq.data() + 8), 64u);
        // The login state is read only through the harness; these checks pin the order in which it
        // moves through its values.
        EXPECT_EQ(rig.module.LoginState(), 4);
        EXPECT_TRUE(rig.OnChallenge(ChallengeReply(1, 0xA7)).empty());
        EXPECT_EQ(rig.module.LoginState(), 5);
        // The reply came at second 1000.4: nothing until second 1001 begins.
        EXPECT_TRUE(rig.Timer(0).empty());
        EXPECT_TRUE(rig.Timer(599).empty());
        // One more millisecond reaches 1001.000 s, when the order connection is requested.
        std::vector<UpMsg> ups = rig.Timer(1);
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
        // The order connection is a new logic connection, not a reuse of the challenge one.
        EXPECT_NE(ups[0].U32(316), rig.challengeConn.U32(316));
        rig.orderConn = ups[0];
        rig.bus.AckConnect(rig.orderConn, kOrderBus);
        std::vector<UpMsg> sent = Of(rig.bus.FinishConnect(rig.orderConn, kOrderBus, 0), NET_SEND_DATA);
        ASSERT_EQ(sent.size(), 1u);
        // The word at 20 of a send is the logic connection it goes out on.
        EXPECT_EQ(sent[0].U32(20), rig.orderConn.U32(316)); // on the order connection
        const Bytes login = sent[0].Body();
        // The login is a 16-byte head plus a 56-byte body: the user name from offset 16 and the
        // digest at 48 to 63.
        ASSERT_EQ(login.size(), 72u);
        EXPECT_EQ(tbxbo::Get16(login.data() + 8), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.data() + 16)), "admin");
        // 33 bytes hold 32 hex digits and the final NUL; each snprintf of size 3 writes two digits
        // and a NUL that the next pass overwrites.
        char hex[33];
        for (int i = 0; i < 16; ++i) {
            snprintf(hex + 2 * i, 3, "%02x", login[48 + i]);
        }
        EXPECT_EQ(std::string(hex), DigestHex(0xA7, kPwd, salt));
        EXPECT_EQ(rig.module.LoginState(), 2);

        // The accepting login reply answers the pending camera connect with result 0.
        ups = rig.OnOrder(Packet(0, 1, 0x00C0FFEEu));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].OrderCode(), ORDER_CAMERA_CONNECT);
        EXPECT_EQ(ups[0].Result(), 0);
        EXPECT_EQ(rig.module.LoginState(), 3);

        // The challenge connection goes 10 s after its request (second 1000.4); keep-alives
        // with the session go on the order connection, 10 s apart.
        std::vector<int64_t> keepAlives;
        // 250 steps of 100 ms cover 25 s, enough for the challenge close and at least two
        // keep-alives.
        for (int i = 0; i < 250; ++i) {
            ups = rig.Timer(100);
            std::vector<UpMsg> closed = Of(ups, NET_TCP_DISCONNECT);
            if (!closed.empty()) {
                // The close comes at 1000400 + 10000 ms, 10 s after the challenge request was
                // sent.
                EXPECT_EQ(rig.nowMs, 1010400);
                EXPECT_EQ(closed.size(), 1u);
                EXPECT_EQ(closed[0].U32(20), rig.challengeConn.U32(316));
            }
            for (const UpMsg& m : Of(ups, NET_SEND_DATA)) {
                EXPECT_EQ(m.U32(20), rig.orderConn.U32(316));
                const Bytes ka = m.Body();
                ASSERT_GE(ka.size(), 16u);
                // Keep-alives are command 255 and carry the session from the login reply.
                EXPECT_EQ(tbxbo::Get16(ka.data() + 8), 255u);
                EXPECT_EQ(tbxbo::Get32(ka.data() + 4), 0x00C0FFEEu);
                keepAlives.push_back(rig.nowMs);
            }
        }
        ASSERT_GE(keepAlives.size(), 2u);
        for (size_t i = 1; i < keepAlives.size(); ++i) {
            // Consecutive keep-alives are exactly 10000 ms apart.
            EXPECT_EQ(keepAlives[i] - keepAlives[i - 1], 10000);
        }
        // Only the order connection is left after the challenge connection has closed.
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 1);
        for (const std::string& line : log.Lines()) {
            // Neither run may write the password into any log line.
            EXPECT_EQ(line.find(kPwd), std::string::npos) << line;
        }
    }
}

TEST(BjhbModule, LoginFailuresAnswerTheCameraAndEndTheDevice) {
    struct Case {
        const char* name;
        // Step picks where the login fails; result is the code the camera's connect answer must
        // carry.
        int step; // 0 challenge connection fails, 1 challenge refused, 2 order connection fails
        int result;
    };
    // A refused challenge deletes the device: the waiting camera gets the frame's camera-gone
    // answer rather than waiting for its own time limit.
    for (const Case& c : {Case{"challenge connection", 0, 3}, Case{"challenge refused", 1, 5},
                          Case{"order connection", 2, 3}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<UpMsg> ups = rig.Connect();
        ASSERT_EQ(ups.size(), 1u);
        rig.challengeConn = ups[0];
        rig.bus.AckConnect(rig.challengeConn, kChallengeBus);
        if (c.step == 0) {
            // Finishing with a non-zero result stands for a connection that failed.
            ups = rig.bus.FinishConnect(rig.challengeConn, kChallengeBus, 1003);
        } else {
            rig.bus.FinishConnect(rig.challengeConn, kChallengeBus, 0);
            // Status 0 refuses the challenge; status 1 accepts it so that the order connection can
            // be tried.
            ups = rig.OnChallenge(ChallengeReply(c.step == 1 ? 0 : 1, 1));
            if (c.step == 2) {
                EXPECT_TRUE(ups.empty());
                // 1000 ms from 1000.4 s passes 1001.0 s, when the order connection is requested.
                std::vector<UpMsg> t = Of(rig.Timer(1000), NET_TCP_CONNECT);
                ASSERT_EQ(t.size(), 1u);
                rig.bus.AckConnect(t[0], kOrderBus);
                ups = rig.bus.FinishConnect(t[0], kOrderBus, 1003);
            }
        }
        // Other messages may come with the answer, so only connect answers are counted.
        std::vector<UpMsg> answers;
        for (const UpMsg& m : ups) {
            if (m.OrderCode() == ORDER_CAMERA_CONNECT) {
                answers.push_back(m);
            }
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].Result(), c.result);
        // The device is gone after every kind of failure.
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
        // A failed order connection leaves the challenge one to go with its device.
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    }
}

TEST(BjhbModule, RefusedLoginAnswersOneAtOnceAndALaterCameraSevenAfterEightSeconds) {
    Rig rig;
    rig.ToLogin();
    // A refusing login reply with session 0 answers the pending camera with 1 at once.
    std::vector<UpMsg> ups = rig.OnOrder(Packet(0, 0, 0));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 1);
    EXPECT_TRUE(rig.Timer(3000).empty());
    // A new camera after the refusal gets no answer yet; it waits for the device's login.
    EXPECT_TRUE(rig.Connect(kCam + 0x10000u, 4, 0x80000002u).empty()); // waits for the login
    EXPECT_TRUE(rig.Timer(4999).empty());
    // The refusal came at 1001.0 s; 3000 + 4999 ms later nothing is answered, and the last
    // millisecond makes 8 s, when the waiting camera is answered 7.
    ups = rig.Timer(1);
    std::vector<UpMsg> answers;
    for (const UpMsg& m : ups) {
        if (m.OrderCode() == ORDER_CAMERA_CONNECT) {
            answers.push_back(m);
        }
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].CameraConnId(), kCam + 0x10000u);
    EXPECT_EQ(answers[0].Result(), 7);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

TEST(BjhbModule, CameraWaitingThirtyTwoSecondsIsAnsweredFourAndTakesTheDevice) {
    Rig rig;
    // The connect is at 1000.4 s, so 32 s later is 1032.4 s.
    rig.OpenChallenge(); // the connect at second 1000.4
    rig.OnChallenge(ChallengeReply(1, 9));
    // After 600 ms, at 1001.0 s, the order connection is requested and never finished here, so the
    // login never completes.
    ASSERT_EQ(Of(rig.Timer(600), NET_TCP_CONNECT).size(), 1u);
    // This reaches 1032.399 s, one millisecond short of the limit; the challenge connection's 10 s
    // close falls inside.
    rig.Timer(31399); // the challenge connection closes on the way
    EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).empty());
    rig.Timer(1);
    // The last millisecond makes 32 s since the connect and brings the answer 4.
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), 4);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
    // The device and both its connections are gone.
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
}

TEST(BjhbModule, KeepAliveRepliesBecomeAlarmEventsForCamerasWithAlarmsOn) {
    struct Case {
        const char* name;
        // flagOffset is an offset into the whole packet, so the body index is flagOffset - 16; -1
        // sets no flag.
        int flagOffset; // -1: none
        uint16_t bodyLen;
        uint32_t session;
        bool alarmOn;
        int events;
        int type;
        bool withCamera;
    };
    // Rows pair a flag position, body length and session with the expected event count, alarm type
    // and whether the event names the camera.
    const Case cases[] = {
        {"video loss, channel 3", 147, 528, 0, true, 1, 4, true},
        {"alarm reception off", 147, 528, 0, false, 1, 4, false},
        {"motion on channel 2: no camera there", 274, 528, 0, true, 1, 2, false},
        {"motion wins over probe", 16 + 3, 528, 0, true, 1, 5, true},
        {"no flag", -1, 528, 0, true, 1, 0, false},
        {"another body length", -1, 4, 0, true, 1, 0, false},
        {"session word set", 147, 528, 7, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        if (c.alarmOn) {
            // Turning alarms on for the default camera, whose channel is 3, lets an event name it.
            std::vector<UpMsg> a =
                rig.bus.Order(ORDER_START_GET_ALARM, 0x80000009u, tbxharness::IdBody(kCam));
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(a[0].Result(), 0);
        }
        Bytes body(c.bodyLen, 0);
        if (c.flagOffset >= 0) {
            // A single flag byte is set at its place in the keep-alive reply body.
            body[static_cast<size_t>(c.flagOffset - 16)] = 1;
        }
        // A keep-alive reply is command 255 with status 1; the session word comes from the row.
        std::vector<UpMsg> ups = rig.OnOrder(Packet(255, 1, c.session, body));
        // A keep-alive reply with a non-zero session word yields no event; the other rows yield
        // exactly one.
        ASSERT_EQ(ups.size(), static_cast<size_t>(c.events));
        if (c.events == 0) {
            continue;
        }
        const UpMsg& e = ups[0];
        // Each alarm event is a 600-byte message with fixed words at 12 and 20.
        ASSERT_EQ(e.data.size(), 600u);
        EXPECT_EQ(e.OrderCode(), ORDER_ALARM_DATA);
        EXPECT_EQ(e.U32(12), 2050u);
        EXPECT_EQ(e.U32(20), 576u);
        // The camera id is set only when a camera on the flagged channel has alarms turned on;
        // otherwise it is 0.
        EXPECT_EQ(e.CameraConnId(), c.withCamera ? kCam : 0u);
        // The type is at 60, and the text from 80 is what the module's AlarmText gives for that
        // type.
        EXPECT_EQ(e.S32(60), c.type);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data.data() + 80)),
                  TBX_F_PVM_DP_BJHB_AlarmText(c.type));
    }
}

TEST(BjhbModule, AlarmOrdersForAnUnknownCameraAnswerOneAndStopClearsTheFlag) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // The module's texts spell the alarm orders its own way.
    const std::vector<std::pair<int, const char*>> unknown = {
        {ORDER_START_GET_ALARM, "TBX_F_PVM_BJHB_DoOrderData_ORDER_SATRT_Alarm "
                                "TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail."},
        {ORDER_STOP_GET_ALARM, "TBX_F_PVM_BJHB_DoOrderData_ORDER_Stop_Alarm "
                               "TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail."}};
    // Both orders for a camera the module does not know answer 1 and write the module's
    // lookup-failure text.
    for (const auto& [code, text] : unknown) {
        SCOPED_TRACE(code);
        tbxtest::LogCapture log;
        std::vector<UpMsg> a = rig.bus.Order(code, 0x80000009u, tbxharness::IdBody(kCam + 1));
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].Result(), 1);
        EXPECT_TRUE(log.Saw(text)) << text;
    }
    ASSERT_EQ(rig.bus.Order(ORDER_START_GET_ALARM, 0x8000000Au, tbxharness::IdBody(kCam)).at(0).Result(), 0);
    // Stopping after starting is answered 0 and turns alarm reception off again for the camera.
    ASSERT_EQ(rig.bus.Order(ORDER_STOP_GET_ALARM, 0x8000000Bu, tbxharness::IdBody(kCam)).at(0).Result(), 0);
    Bytes body(528, 0);
    // The same flag that named the camera in the first alarm row now gives an event with camera 0.
    body[147 - 16] = 1;
    std::vector<UpMsg> ups = rig.OnOrder(Packet(255, 1, 0, body));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].CameraConnId(), 0u);
}

TEST(BjhbModule, LostOrderConnectionTellsConnectedCamerasReason200) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // Losing the order connection tells the one connected camera, with 200 in the word at 28.
    std::vector<UpMsg> ups = rig.bus.DeliverDisconnect(rig.orderConn.U32(316), kOrderBus);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT)[0].CameraConnId(), kCam);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT)[0].U32(28), 200u);
}

TEST(BjhbModule, PtzGoesThroughTheDeviceTableOnTheOrderConnection) {
    struct Case {
        int cmd;
        // The device command expected for a PTZ command; rows with 0 send nothing but are still
        // answered.
        int devCmd; // 0: nothing sent
    };
    // Commands 25 and 300 have no device command, yet the order is answered 0 without a send.
    for (const Case& c : {Case{0, 40}, Case{11, 20}, Case{16, 25}, Case{21, 12}, Case{24, 15}, Case{29, 28},
                          Case{25, 0}, Case{300, 0}}) {
        SCOPED_TRACE(c.cmd);
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        _TBX_S_PVM_OB_PTZ o{};
        o.dwCameraConnId = kCam;
        o.iPtzCmd = c.cmd;
        o.dwParam1 = 7;
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_PTZ, 0x80000010u, tbxharness::BodyBytes(o));
        std::vector<UpMsg> sent = Of(ups, NET_SEND_DATA);
        ASSERT_EQ(sent.size(), c.devCmd == 0 ? 0u : 1u);
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_PTZ).size(), 1u);
        // Every row's PTZ order is answered 0, whether or not a packet went out.
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_PTZ)[0].Result(), 0);
        if (c.devCmd == 0) {
            continue;
        }
        EXPECT_EQ(sent[0].U32(20), rig.orderConn.U32(316));
        const Bytes p = sent[0].Body();
        // The PTZ packet is 33 bytes: a command-7 head with the session, the channel at 16, a
        // command word at 17 and a word at 29.
        ASSERT_EQ(p.size(), 33u);
        EXPECT_EQ(tbxbo::Get16(p.data() + 8), 7u);
        EXPECT_EQ(tbxbo::Get32(p.data() + 4), 0x00C0FFEEu);
        // The camera's channel 3 goes out as 2.
        EXPECT_EQ(p[16], 2u); // channel 3, counted from 0
        // The device command is sent with 0x10000 in its upper bits.
        EXPECT_EQ(tbxbo::Get32(p.data() + 17), 0x10000u | static_cast<uint32_t>(c.devCmd));
        EXPECT_EQ(tbxbo::Get32(p.data() + 29), 200u);
    }
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    _TBX_S_PVM_OB_PTZ o{};
    o.dwCameraConnId = kCam + 1;
    // A PTZ order for an unknown camera is answered 1.
    EXPECT_EQ(rig.bus.Order(ORDER_PTZ, 0x80000011u, tbxharness::BodyBytes(o)).at(0).Result(), 1);
}

TEST(BjhbModule, ClosingTheLastCameraSendsStopThenLogoutAndEndsTheDevice) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // The second camera is on channel 5 and is answered at once because the device is logged in.
    ASSERT_EQ(rig.Connect(kCam + 0x10000u, 5, 0x80000002u).at(0).Result(), 0); // logged in already
    // The first close: its stop request, the device stays.
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000020u, tbxharness::IdBody(kCam));
    std::vector<UpMsg> sent = Of(ups, NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u);
    // The first close sends a command-3 stop with the camera's channel less one, here 2.
    EXPECT_EQ(tbxbo::Get16(sent[0].Body().data() + 8), 3u);
    EXPECT_EQ(sent[0].Body()[16], 2u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY).back().Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    // The last: stop, logout (16 bytes, the session), the order connection closed.
    rig.bus.ClearLog();
    ups = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000021u, tbxharness::IdBody(kCam + 0x10000u));
    sent = Of(ups, NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(tbxbo::Get16(sent[0].Body().data() + 8), 3u);
    // Channel 5 goes out as 4.
    EXPECT_EQ(sent[0].Body()[16], 4u);
    const Bytes logout = sent[1].Body();
    ASSERT_EQ(logout.size(), 16u);
    EXPECT_EQ(tbxbo::Get16(logout.data() + 8), 0u);
    EXPECT_EQ(tbxbo::Get32(logout.data() + 4), 0x00C0FFEEu);
    // Both the order and the challenge connections close when the device ends.
    EXPECT_EQ(Of(ups, NET_TCP_DISCONNECT).size(), 2u); // the order and the challenge connections
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_CLOSE_REALPLAY)[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
    // A camera already closed is answered 1.
    EXPECT_EQ(rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000022u, tbxharness::IdBody(kCam)).at(0).Result(), 1);
}

// A 0xFF620068 media packet: 16-byte head, kind (1 key, 2 P, 0 audio), payload.
Bytes Ff62(int kind, const Bytes& payload) {
    Bytes p(16, 0);
    tbxbo::Put32(p.data(), 0xFF620068u);
    tbxbo::Put32(p.data() + 4, 16u | (static_cast<uint32_t>(kind) << 16));
    tbxbo::Put32(p.data() + 12, static_cast<uint32_t>(payload.size()));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

TEST(BjhbModule, LiveViewMonitorReplyKeyFrameGateAndStartCodeBeforeSps) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // A realplay order opens a media connection of its own for the camera.
    _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 1, 0};
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000030u, tbxharness::BodyBytes(o));
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    const UpMsg media = ups[0];
    constexpr uint32_t kMediaBus = 0x71000003u;
    rig.bus.AckConnect(media, kMediaBus);
    std::vector<UpMsg> sent = Of(rig.bus.FinishConnect(media, kMediaBus, 0), NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].U32(20), media.U32(316));
    const Bytes monitor = sent[0].Body();
    // The monitor request is 37 bytes with command 2 and the session.
    ASSERT_EQ(monitor.size(), 37u);
    EXPECT_EQ(tbxbo::Get16(monitor.data() + 8), 2u);
    EXPECT_EQ(tbxbo::Get32(monitor.data() + 4), 0x00C0FFEEu);
    // A frame before the reply goes nowhere.
    auto onMedia = [&](const Bytes& b) { return rig.bus.DeliverData(media.U32(316), kMediaBus, b); };
    // A frame before the monitor reply produces nothing.
    EXPECT_TRUE(onMedia(Ff62(1, Bytes(40, 0x41))).empty());
    // A status-1 monitor reply answers the open with 0 and asks for a key frame with command 6.
    ups = onMedia(Packet(2, 1, 0x00C0FFEEu));
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY)[0].Result(), 0);
    sent = Of(ups, NET_SEND_DATA);
    ASSERT_EQ(sent.size(), 1u); // the key-frame request, on the order connection
    EXPECT_EQ(sent[0].U32(20), rig.orderConn.U32(316));
    EXPECT_EQ(tbxbo::Get16(sent[0].Body().data() + 8), 6u);

    // Packets of 28 bytes or fewer carry nothing; the frame data start 4 bytes into the payload.
    EXPECT_TRUE(onMedia(Ff62(1, {0, 0, 0, 0, 0x65, 1, 2, 3, 4, 5, 6, 7})).empty());
    // This frame has no start code; the four zero bytes before it are the payload bytes that are
    // skipped.
    const Bytes spsFrame = {0x67, 0x42, 0x00, 0x1E, 0xAB, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes codedFrame = {0, 0, 0, 1, 0x65, 0x88, 1, 2, 3, 4, 5, 6, 7};
    Bytes sps = {0, 0, 0, 0};
    sps.insert(sps.end(), spsFrame.begin(), spsFrame.end());
    Bytes startCoded = {0, 0, 0, 0};
    startCoded.insert(startCoded.end(), codedFrame.begin(), codedFrame.end());
    Bytes audio(60, 0xD5);
    // Video and audio before the first key frame are dropped.
    ups = onMedia(Ff62(2, Bytes(30, 0x11)));           // P before any key: dropped
    std::vector<UpMsg> more = onMedia(Ff62(0, audio)); // audio before any key: dropped
    ups.insert(ups.end(), more.begin(), more.end());
    EXPECT_TRUE(ups.empty());
    // The key frame opens the gate; the following frame and the audio then pass.
    ups = onMedia(Ff62(1, sps));
    more = onMedia(Ff62(1, startCoded));
    ups.insert(ups.end(), more.begin(), more.end());
    more = onMedia(Ff62(0, audio));
    ups.insert(ups.end(), more.begin(), more.end());
    ASSERT_EQ(ups.size(), 3u);
    // Frame data begin at byte 92 of the message sent up.
    auto dataOf = [](const UpMsg& m) { return Bytes(m.data.begin() + 92, m.data.end()); };
    Bytes withStart = {0, 0, 0, 1};
    withStart.insert(withStart.end(), spsFrame.begin(), spsFrame.end());
    // The frame without a start code gets 00 00 00 01 put in front of it.
    EXPECT_EQ(dataOf(ups[0]), withStart);
    // A frame that already starts with a start code passes unchanged.
    EXPECT_EQ(dataOf(ups[1]), codedFrame);
    EXPECT_EQ(dataOf(ups[2]), audio);
    // The word at 28 marks the audio frame with 1.
    EXPECT_EQ(ups[2].S32(28), 1); // audio
    // A re-route: the stream-reset frame, and a half-cut packet of the old stream is gone.
    Bytes half = Ff62(1, Bytes(40, 0x22));
    // Only 30 of the packet's 56 bytes arrive, so the module holds them and sends nothing.
    half.resize(30);
    EXPECT_TRUE(onMedia(half).empty());
    // The re-route gives one message with 100 in the word at 28.
    ups = rig.bus.DeliverRedirect(media.U32(316), kMediaBus);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].S32(28), 100);
    ups = onMedia(Ff62(2, Bytes(40, 0x33)));
    ASSERT_EQ(ups.size(), 1u);
    // Only the new packet's 40 - 4 = 36 bytes come out: the held half of the old packet is not
    // joined to it.
    EXPECT_EQ(dataOf(ups[0]), Bytes(36, 0x33));
    // A second open while live: 2.
    EXPECT_EQ(rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000031u, tbxharness::BodyBytes(o)).at(0).Result(), 2);
}

TEST(BjhbModule, FailedMediaConnectionAnswersFourAndDeletesTheCamera) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 0, 0};
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000030u, tbxharness::BodyBytes(o));
    ASSERT_EQ(ups.size(), 1u);
    rig.bus.AckConnect(ups[0], 0x71000003u);
    // A failed media connection answers the open with 4.
    ups = rig.bus.FinishConnect(ups[0], 0x71000003u, 1003);
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY).size(), 1u);
    EXPECT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY)[0].Result(), 4);
    // The device's only camera: logout, and the device goes.
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0);
}

Bytes TalkBody(uint32_t cam) {
    // The talk body is the camera id body padded with zeros to 24 bytes.
    Bytes b = tbxharness::IdBody(cam);
    b.resize(24, 0);
    return b;
}

TEST(BjhbModule, TalkOpensOnAConnectionOfItsOwnAndGoesWithItsCamera) {
    struct Case {
        const char* name;
        int connectResult;
        uint16_t status; // of the talk reply
        int result;
    };
    // Rows pair the media connection result and the talk reply status with the start-talk answer:
    // 0 open, 2 refused, 4 no connection.
    for (const Case& c :
         {Case{"open", 0, 1, 0}, Case{"refused", 0, 0, 2}, Case{"no connection", 1003, 0, 4}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_START_TALK, 0x80000040u, TalkBody(kCam));
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
        const UpMsg talk = ups[0];
        constexpr uint32_t kTalkBus = 0x71000004u;
        rig.bus.AckConnect(talk, kTalkBus);
        ups = rig.bus.FinishConnect(talk, kTalkBus, c.connectResult);
        if (c.connectResult == 0) {
            std::vector<UpMsg> sent = Of(ups, NET_SEND_DATA);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].U32(20), talk.U32(316));
            // The talk request, command 27 with the session, goes on the talk connection; the
            // order is not answered until the reply.
            EXPECT_EQ(tbxbo::Get16(sent[0].Body().data() + 8), 27u);
            EXPECT_EQ(tbxbo::Get32(sent[0].Body().data() + 4), 0x00C0FFEEu);
            EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_START_TALK).empty());
            ups = rig.bus.DeliverData(talk.U32(316), kTalkBus, Packet(27, c.status, 0x00C0FFEEu));
            sent = Of(ups, NET_SEND_DATA);
            // Only an accepting reply makes the module send one packet: a 28-byte head and 160
            // zero bytes.
            ASSERT_EQ(sent.size(), c.status == 1 ? 1u : 0u);
            if (!sent.empty()) {
                const Bytes media = sent[0].Body();
                ASSERT_EQ(media.size(), 28u + 160u);
                EXPECT_EQ(tbxbo::Get32(media.data()), 0xFF620068u);
                EXPECT_EQ(Bytes(media.begin() + 28, media.end()), Bytes(160, 0));
            }
        }
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK)[0].Result(), c.result);
        if (c.connectResult != 0) {
            // When the talk connection fails, the camera is deleted, and being the device's only
            // camera, the device goes too.
            EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 0); // the camera went, and with it the device
            continue;
        }
        // Closing the camera closes its talk connection too.
        rig.bus.ClearLog();
        ups = rig.bus.Order(ORDER_CLOSE_REALPLAY, 0x80000041u, tbxharness::IdBody(kCam));
        bool talkClosed = false;
        for (const UpMsg& m : Of(ups, NET_TCP_DISCONNECT)) {
            talkClosed = talkClosed || m.U32(20) == talk.U32(316);
        }
        EXPECT_TRUE(talkClosed);
        // After the close, no logic connection is left.
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
    }
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    tbxtest::LogCapture log;
    // Start-talk for an unknown camera is answered 1 and writes the module's lookup-failure text.
    EXPECT_EQ(rig.bus.Order(ORDER_START_TALK, 0x80000042u, TalkBody(kCam + 1)).at(0).Result(), 1);
    // The module's texts spell the talk order its own way.
    EXPECT_TRUE(log.Saw("TBX_F_PVM_BJHB_DoOrderData_ORDER_SATRT_TALK "
                        "TBX_F_PVM_BJHB_QueryCameraDataByCameraConnId fail."));
}

TEST(BjhbModule, ASecondConnectOfTheSameChannelAndStreamAnswersThreeAndKeepsTheFirst) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // Channel 3 on stream 0 is the default camera's, so this second connect is answered 3.
    std::vector<UpMsg> ups = rig.Connect(kCam + 0x10000u, 3, 0x80000050u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 3);
    EXPECT_EQ(ups[0].CameraConnId(), kCam + 0x10000u);
    // The first camera is still served.
    ASSERT_EQ(rig.bus.Order(ORDER_START_GET_ALARM, 0x80000051u, tbxharness::IdBody(kCam)).at(0).Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
}

} // namespace

namespace {

// Commands of the packets sent on a connection.
std::vector<Bytes> SentOn(const std::vector<UpMsg>& ups, uint32_t logicConnId, int command = -1) {
    // Keeps the bodies of sends on one logic connection; a command of -1 keeps every command,
    // otherwise the body needs 16 bytes for its command to be read.
    std::vector<Bytes> out;
    for (const UpMsg& m : Of(ups, NET_SEND_DATA)) {
        const Bytes b = m.Body();
        if (m.U32(20) == logicConnId &&
            (command < 0 || (b.size() >= 16 && tbxbo::Get16(b.data() + 8) == command))) {
            out.push_back(b);
        }
    }
    return out;
}

// A stream information reply: channel at 16, main-stream rate at 30, sub-stream rate at 42.
Bytes StreamInfoReply(uint16_t status, int channel, int32_t mainRate, int32_t subRate) {
    // The body's offsets 0, 14 and 26 are 16, 30 and 42 in the packet; the reply is command 44
    // with the login's session.
    Bytes body(30, 0);
    body[0] = static_cast<uint8_t>(channel);
    tbxbo::Put32(body.data() + 14, static_cast<uint32_t>(mainRate));
    tbxbo::Put32(body.data() + 26, static_cast<uint32_t>(subRate));
    return Packet(44, status, 0x00C0FFEEu, body);
}

TEST(BjhbModule, StreamInformationEveryThirtySecondsPerCameraFromItsCreation) {
    Rig rig;
    // The camera is created by the connect at this time, before the login, and the 30 s count
    // starts here.
    const int64_t created = rig.nowMs; // the connect comes first
    ASSERT_EQ(rig.Login(), 0);
    std::vector<int64_t> at;
    // The loop runs in 100 ms steps until 75 s after the camera's creation.
    for (int64_t step = 0; rig.nowMs < created + 75000; ++step) {
        for (const Bytes& p : SentOn(rig.Timer(100), rig.orderConn.U32(316), 44)) {
            // The request is 46 bytes: a head with body length 30, the channel byte 3, then 29
            // zeros.
            ASSERT_EQ(p.size(), 46u);
            EXPECT_EQ(tbxbo::Get32(p.data() + 4), 0x00C0FFEEu);
            EXPECT_EQ(tbxbo::Get16(p.data() + 10), 30u);
            EXPECT_EQ(p[16], 3u); // the camera's channel
            EXPECT_EQ(Bytes(p.begin() + 17, p.end()), Bytes(29, 0));
            at.push_back(rig.nowMs);
        }
    }
    // Exactly two requests, at 30 s and 60 s after creation; none is sent at creation.
    EXPECT_EQ(at, (std::vector<int64_t>{created + 30000, created + 60000}));
}

TEST(BjhbModule, StreamInformationReplySetsTheFrameRateOfTheCameraOfItsChannel) {
    struct Case {
        const char* name;
        int stream;
        uint16_t status;
        bool shortReply;
        int rate;
    };
    // A refused reply sets 10, a successful reply with only the channel sets 0, and an accepted
    // full reply sets the rate of the camera's stream.
    for (const Case& c : {Case{"main stream", 0, 1, false, 25}, Case{"sub-stream", 1, 1, false, 12},
                          Case{"refused", 1, 0, false, 10}, Case{"refused, channel only", 0, 0, true, 10},
                          Case{"success without its rates", 0, 1, true, 0}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.stream = c.stream;
        ASSERT_EQ(rig.Login(), 0);
        // The rate is 0 until a reply arrives.
        ASSERT_EQ(rig.module.FrameRate(kCam), 0);
        Bytes reply = StreamInfoReply(c.status, 3, 25, 12);
        if (c.shortReply) {
            // Cutting to 17 bytes with body length 1 leaves only the channel byte.
            reply.resize(17);
            tbxbo::Put16(reply.data() + 10, 1);
        }
        // A stream-information reply sends nothing up.
        EXPECT_TRUE(rig.OnOrder(reply).empty());
        EXPECT_EQ(rig.module.FrameRate(kCam), c.rate);
    }
}

TEST(BjhbModule, StreamInformationReplyGoesToTheCameraWithThatChannel) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0); // channel 3 in slot 3
    const uint32_t kSub5 = kCam + 0x10000u, kMain5 = kCam + 0x20000u, kCh0 = kCam + 0x30000u;
    ASSERT_EQ(rig.Connect(kMain5, 5, 0x80000002u).at(0).Result(), 0);   // slot 5
    ASSERT_EQ(rig.Connect(kSub5, 5, 0x80000003u, 1).at(0).Result(), 0); // slot 5 taken: slot 0
    ASSERT_EQ(rig.Connect(kCh0, 0, 0x80000004u).at(0).Result(), 0);     // slot 0 taken: slot 1
    // The channel-0 reply sets only the channel-0 camera's rate.
    rig.OnOrder(StreamInfoReply(1, 0, 20, 8));
    EXPECT_EQ(rig.module.FrameRate(kCh0), 20);
    EXPECT_EQ(rig.module.FrameRate(kSub5), 0);
    // Channel 5 holds a main and a sub camera; only the main one takes the reply's rate, and the
    // sub one stays at 0.
    rig.OnOrder(StreamInfoReply(1, 5, 15, 6));
    EXPECT_EQ(rig.module.FrameRate(kMain5), 15);
    EXPECT_EQ(rig.module.FrameRate(kSub5), 0);
    // A reply for a channel with no camera changes nothing.
    rig.OnOrder(StreamInfoReply(1, 9, 15, 6)); // no camera: nothing
    EXPECT_EQ(rig.module.FrameRate(kCam), 0);
}

TEST(BjhbModule, ClearCacheWhenTheBacklogHoldsTwentySecondsOfTheStream) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 0, 0};
    const UpMsg media = rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000030u, tbxharness::BodyBytes(o)).at(0);
    constexpr uint32_t kMediaBus = 0x71000003u;
    rig.bus.AckConnect(media, kMediaBus);
    rig.bus.FinishConnect(media, kMediaBus, 0);
    // The backlog is the byte count the fake transport reports as waiting for the connection.
    auto onMedia = [&](const Bytes& b, uint32_t backlog = 0) {
        return rig.bus.DeliverData(media.U32(316), kMediaBus, b, backlog);
    };
    // The monitor reply makes the stream live; the next reply sets a rate of 25.
    onMedia(Packet(2, 1, 0x00C0FFEEu));
    rig.OnOrder(StreamInfoReply(1, 3, 25, 12));
    // A group of a 100-byte key frame, a 60-byte P frame and 40 audio bytes, closed by the next
    // key frame: 200 bytes in 3 frames, 66 on average; audio counts.
    onMedia(Ff62(1, Bytes(104, 0x41)));
    onMedia(Ff62(2, Bytes(64, 0x42)));
    onMedia(Ff62(0, Bytes(40, 0xD5)));
    onMedia(Ff62(1, Bytes(104, 0x41)));
    // 25 frames a second times 66 bytes a frame times 20 s makes 33000 bytes.
    const int64_t limit = 25 * 66 * 20;
    auto clears = [](const std::vector<UpMsg>& ups) { return Of(ups, NET_REQU_CLEAR_CACHE); };
    // One byte below the limit asks for nothing; at the limit one clear-cache request goes out.
    EXPECT_TRUE(clears(onMedia(Ff62(2, Bytes(64, 0x42)), limit - 1)).empty());
    std::vector<UpMsg> c = clears(onMedia(Ff62(2, Bytes(64, 0x42)), limit));
    ASSERT_EQ(c.size(), 1u);
    // The request names the media connection's logic id and its transport id.
    EXPECT_EQ(c[0].U32(20), media.U32(316));
    EXPECT_EQ(c[0].U32(24), kMediaBus);
    // Asked once until the transport re-routes the connection.
    EXPECT_TRUE(clears(onMedia(Ff62(2, Bytes(64, 0x42)), 10 * limit)).empty());
    rig.bus.DeliverRedirect(media.U32(316), kMediaBus);
    // After the re-route, reaching the limit asks again.
    EXPECT_EQ(clears(onMedia(Ff62(1, Bytes(104, 0x41)), limit)).size(), 1u);
    // The order connection's backlog is not the stream's.
    EXPECT_TRUE(clears(rig.OnOrder(Packet(3, 1, 0x00C0FFEEu))).empty());
}

// The A-law codes the simulated devices expect of 16-bit samples (peers/peer_media.py, a
// reading of the coding rule apart from the module's; coders of other libraries round negative
// samples another way).
Bytes DeviceAlaw(const std::vector<short>& samples) {
    std::string hex;
    for (short v : samples) {
        char b[5];
        // Each sample is written as two hex bytes, low byte first, which is the input python reads
        // as 16-bit samples.
        snprintf(b, sizeof b, "%02x%02x", static_cast<unsigned>(v) & 0xFF,
                 (static_cast<unsigned>(v) >> 8) & 0xFF);
        hex += b;
    }
    std::string out;
    // Python loads peer_media from the source tree's peers folder and prints the A-law codes as
    // hex.
    const int rc =
        tbxtest::RunCommand("python3 -c 'import sys; sys.path.insert(0, sys.argv[2]); import peer_media; "
                            "print(peer_media.lin2alaw(bytes.fromhex(sys.argv[1])).hex())' " +
                                hex + " " + tbxtest::SourceDir() + "/peers",
                            &out);
    Bytes codes;
    // On failure the codes are empty, so the caller's size check fails instead of comparing
    // garbage.
    if (rc != 0) {
        return codes;
    }
    // Every two hex digits up to the newline give one code byte.
    for (size_t i = 0; i + 1 < out.size() && out[i] != '\n'; i += 2) {
        codes.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
    }
    return codes;
}

Bytes TalkAudioBody(uint32_t cam, const std::vector<short>& samples) {
    // The frame says 16-bit PCM, 8000 Hz, one channel, with samples stored low byte first.
    _TBX_S_PVM_OB_MEDIA_DATA m{};
    m.dwCameraConnId = cam;
    m.tFrameHead.iMediaType = TBX_D_MON_MEDIA_TYPE_AUDIO;
    m.tFrameHead.iAudioCodecId = TBX_D_MON_CODEC_ID_PCM16;
    m.tFrameHead.iAudioBitsPerSample = 16;
    m.tFrameHead.iAudioSampleRate = 8000;
    m.tFrameHead.iAudioChannels = 1;
    Bytes pcm;
    for (short v : samples) {
        pcm.push_back(static_cast<uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<uint8_t>((static_cast<unsigned>(v) >> 8) & 0xFF));
    }
    m.pData = pcm.data();
    m.iDataLen = static_cast<int32_t>(pcm.size());
    return tbxharness::BodyBytes(m);
}

// Opens talk on the rig's camera up to the talk request; the talk connection's request.
UpMsg OpenTalk(Rig& rig, uint32_t trans = 0x80000040u) {
    std::vector<UpMsg> ups = rig.bus.Order(ORDER_START_TALK, trans, TalkBody(kCam));
    EXPECT_EQ(ups.size(), 1u);
    const UpMsg talk = ups.at(0);
    rig.bus.AckConnect(talk, 0x71000004u);
    // Finishing the talk connection is expected to send exactly one talk request, command 27, on
    // it.
    EXPECT_EQ(SentOn(rig.bus.FinishConnect(talk, 0x71000004u, 0), talk.U32(316), 27).size(), 1u);
    return talk;
}

void ExpectTalkHead(const Bytes& p) {
    ASSERT_GE(p.size(), 28u);
    EXPECT_EQ(tbxbo::Get32(p.data()), 0xFF620068u);
    // The word at 4 holds 28 with the payload length shifted left by 9; for 3 samples it is 28 |
    // (3 << 9).
    EXPECT_EQ(tbxbo::Get32(p.data() + 4), 28u | (static_cast<uint32_t>(p.size() - 28) << 9));
    // The words at 8 and from 12 to 27 are fixed: 64 and then zeros.
    EXPECT_EQ(tbxbo::Get32(p.data() + 8), 64u);
    EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 28), Bytes(16, 0));
}

TEST(BjhbModule, TalkAudioGoesAsALawPacketsOnTheTalkConnectionOnceTalkIsOpen) {
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    const UpMsg talk = OpenTalk(rig);
    // Every segment of both signs, the ends of the range and samples where truncating and
    // rounding coders part; more than one packet's worth.
    std::vector<short> samples;
    for (int i = 0; i < 5000; ++i) {
        // i * 4099 spreads 5000 samples over the whole 16-bit range; the largest product,
        // 20491000, fits in an int.
        samples.push_back(static_cast<short>((i * 4099) % 65536 - 32768));
    }
    // The range ends and samples next to segment edges, where rounding and truncating coders
    // differ.
    for (short v : {0, -1, -8, -16, -17, -31751, -32768, 32767, 15, 16}) {
        samples.push_back(v);
    }
    const Bytes expected = DeviceAlaw(samples);
    ASSERT_EQ(expected.size(), samples.size());
    // Not yet open: nothing goes.
    EXPECT_TRUE(Of(rig.bus.Order(ORDER_MEDIA_DATA, 0x80000050u, TalkAudioBody(kCam, samples)), NET_SEND_DATA)
                    .empty());
    std::vector<UpMsg> ups = rig.bus.DeliverData(talk.U32(316), 0x71000004u, Packet(27, 1, 0x00C0FFEEu));
    ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK).at(0).Result(), 0);
    // The accepting reply sends the one silent packet.
    ASSERT_EQ(SentOn(ups, talk.U32(316)).size(), 1u); // the silent packet
    rig.bus.ClearLog();
    ups = rig.bus.Order(ORDER_MEDIA_DATA, 0x80000051u, TalkAudioBody(kCam, samples));
    // An audio order is never answered.
    EXPECT_TRUE(rig.bus.OrderMsgs().empty()); // never answered
    const std::vector<Bytes> packets = SentOn(ups, talk.U32(316));
    // 5010 codes do not fit in one packet of at most 4096 bytes, so they go in two.
    ASSERT_EQ(packets.size(), 2u);
    Bytes codes;
    for (const Bytes& p : packets) {
        SCOPED_TRACE(codes.size());
        EXPECT_LE(p.size(), 4096u);
        ExpectTalkHead(p);
        codes.insert(codes.end(), p.begin() + 28, p.end());
    }
    // The payloads put together must equal python's codes, byte for byte and in order.
    EXPECT_EQ(codes, expected);
}

TEST(BjhbModule, StopTalkClosesTheTalkConnectionAndAnswersZero) {
    struct Case {
        const char* name;
        // When false, the stop comes while the talk request is still unanswered.
        bool open; // the talk reply came before the stop
    };
    for (const Case& c : {Case{"open", true}, Case{"still connecting", false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        const UpMsg talk = OpenTalk(rig);
        if (c.open) {
            rig.bus.DeliverData(talk.U32(316), 0x71000004u, Packet(27, 1, 0x00C0FFEEu));
        }
        const int conns = rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum();
        rig.bus.ClearLog();
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_STOP_TALK, 0x80000060u, tbxharness::IdBody(kCam));
        std::vector<UpMsg> closed = Of(ups, NET_TCP_DISCONNECT);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].U32(20), talk.U32(316));
        // The stop removes exactly the talk connection.
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetLogicTcpConnNum(), conns - 1);
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_STOP_TALK).size(), 1u);
        EXPECT_EQ(rig.bus.OrderMsgs(ORDER_STOP_TALK)[0].Result(), 0);
        // A start still waiting is over; the camera stays and can talk again.
        ASSERT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK).size(), c.open ? 0u : 1u);
        if (!c.open) {
            EXPECT_EQ(rig.bus.OrderMsgs(ORDER_START_TALK)[0].Result(), 4);
        }
        // Audio after the stop sends nothing.
        EXPECT_TRUE(
            Of(rig.bus.Order(ORDER_MEDIA_DATA, 0x80000061u, TalkAudioBody(kCam, {1, 2, 3})), NET_SEND_DATA)
                .empty());
        rig.bus.ClearLog();
        const UpMsg again = OpenTalk(rig, 0x80000062u);
        // Talking again uses a new logic connection.
        EXPECT_NE(again.U32(316), talk.U32(316));
    }
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // A stop for an unknown camera is answered 1.
    EXPECT_EQ(rig.bus.Order(ORDER_STOP_TALK, 0x80000063u, tbxharness::IdBody(kCam + 1)).at(0).Result(), 1);
}

TEST(BjhbModule, LostMediaConnectionAnswersFourOrTellsTheViewerAndDeletesTheCamera) {
    struct Case {
        const char* name;
        bool live; // the monitor reply came before the loss
    };
    for (const Case& c : {Case{"opening", false}, Case{"live", true}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.Login(), 0);
        ASSERT_EQ(rig.Connect(kCam + 0x10000u, 5, 0x80000002u).at(0).Result(), 0); // the device stays
        _TBX_S_PVM_OB_OPEN_REALPLAY o{kCam, 0, 0};
        const UpMsg media = rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000030u, tbxharness::BodyBytes(o)).at(0);
        rig.bus.AckConnect(media, 0x71000003u);
        rig.bus.FinishConnect(media, 0x71000003u, 0);
        if (c.live) {
            rig.bus.DeliverData(media.U32(316), 0x71000003u, Packet(2, 1, 0x00C0FFEEu));
            ASSERT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY).at(0).Result(), 0);
        }
        rig.bus.ClearLog();
        rig.bus.DeliverDisconnect(media.U32(316), 0x71000003u);
        if (c.live) {
            EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY).empty());
            ASSERT_EQ(rig.bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT).size(), 1u);
            EXPECT_EQ(rig.bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT)[0].CameraConnId(), kCam);
        } else {
            ASSERT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY).size(), 1u);
            EXPECT_EQ(rig.bus.OrderMsgs(ORDER_OPEN_REALPLAY)[0].Result(), 4);
            EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT).empty());
        }
        // The camera is gone; the other keeps the device.
        EXPECT_EQ(rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000031u, tbxharness::BodyBytes(o)).at(0).Result(),
                  1);
        EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 1);
    }
}

TEST(BjhbModule, NoRequestCarriesBytesOfAnotherDevicesPacket) {
    // Device A (user "admin") talks; device B (another user, a long name) logs in and turns
    // its camera between A's requests. The challenge request and the talk media head leave
    // fields unwritten: they must be zero, not what the shared buffer held from the other
    // device (its session, its user name, its PTZ command).
    tbxtest::LogCapture log;
    Rig rig;
    ASSERT_EQ(rig.Login(), 0);
    // A's last request is its talk request, which leaves A's session in the shared buffer.
    const UpMsg talk = OpenTalk(rig); // A's last request: its session at 4
    const char kUserB[] = "operator-with-a-long-user-name";
    const uint32_t kCamB = kCam + 0x70000u;
    std::vector<UpMsg> ups =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000070u, ConnectBody(kCamB, 1, "other-Secret-7", kUserB));
    ASSERT_EQ(ups.size(), 1u);
    const UpMsg challengeB = ups[0];
    rig.bus.AckConnect(challengeB, 0x72000001u);
    std::vector<Bytes> sent = SentOn(rig.bus.FinishConnect(challengeB, 0x72000001u, 0), challengeB.U32(316));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 16u);
    EXPECT_EQ(tbxbo::Get16(sent[0].data() + 8), 64u);
    // The challenge request's session word and its words from 10 to 15 must be zero.
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 8), Bytes(4, 0));
    EXPECT_EQ(Bytes(sent[0].begin() + 10, sent[0].end()), Bytes(6, 0));
    rig.bus.DeliverData(challengeB.U32(316), 0x72000001u, ChallengeReply(1, 0x33));
    // B's order connection comes in the next whole second, which 1000 ms always reaches.
    std::vector<UpMsg> t = Of(rig.Timer(1000), NET_TCP_CONNECT);
    ASSERT_EQ(t.size(), 1u);
    const UpMsg orderB = t[0];
    rig.bus.AckConnect(orderB, 0x72000002u);
    sent = SentOn(rig.bus.FinishConnect(orderB, 0x72000002u, 0), orderB.U32(316));
    ASSERT_EQ(sent.size(), 1u);
    // B's login carries B's longer user name.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(sent[0].data() + 16)), kUserB);
    // B logs in under a session of its own, which differs from A's.
    ASSERT_EQ(rig.bus.DeliverData(orderB.U32(316), 0x72000002u, Packet(0, 1, 0x0B0B0B0Bu)).at(0).Result(), 0);
    // B's PTZ request leaves B's session and PTZ command in the shared buffer before each A
    // request.
    auto ptzB = [&] {
        _TBX_S_PVM_OB_PTZ o{};
        o.dwCameraConnId = kCamB;
        o.iPtzCmd = 29;
        EXPECT_EQ(SentOn(rig.bus.Order(ORDER_PTZ, 0x80000072u, tbxharness::BodyBytes(o)), orderB.U32(316), 7)
                      .size(),
                  1u);
    };
    // A's talk opens right after B's PTZ request: the silent packet's head holds none of it.
    ptzB();
    sent = SentOn(rig.bus.DeliverData(talk.U32(316), 0x71000004u, Packet(27, 1, 0x00C0FFEEu)), talk.U32(316));
    ASSERT_EQ(sent.size(), 1u);
    // A's silent packet head holds nothing from B's request.
    ExpectTalkHead(sent[0]);
    // The same for talk audio.
    ptzB();
    sent = SentOn(rig.bus.Order(ORDER_MEDIA_DATA, 0x80000071u, TalkAudioBody(kCam, {100, -100, 2000})),
                  talk.U32(316));
    ASSERT_EQ(sent.size(), 1u);
    ExpectTalkHead(sent[0]);
    // Three samples give three codes after the 28-byte head.
    EXPECT_EQ(sent[0].size(), 31u);
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines()) {
        // Neither device's password may appear in any log line.
        EXPECT_EQ(line.find(kPwd), std::string::npos) << line;
        EXPECT_EQ(line.find("other-Secret-7"), std::string::npos) << line;
    }
}

} // namespace
