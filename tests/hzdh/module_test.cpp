// The HZDH module on a fake bus: login packets of both vendors against the simulated
// device's own cipher, login refusals and their retries on the test clock, orders it does
// not handle, live view packets and the "ZLAV" media path, PTZ, talk, and the limits on
// outside values (a packet may declare up to 20 MiB).
#include "TBX_LOG_Server.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderBody.h"
#include "hzdh_helper.h"
#include "log_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace hzdhtest;
using tbxharness::IdBody;
using tbxharness::MakeOrder;

// The camera connection id used by most tests; kCam + n gives further cameras.
constexpr uint32_t kCam = 0x2A010001u;

// Each test gets a fresh module and a FakeBus wired to it. TearDown checks that the bus counted no
// bad up-calls.
class HzdhModule : public ::testing::Test {
  protected:
    // The bus must initialise for the vendor (return 1) before any order. A failing ASSERT inside
    // this void helper ends only the helper, not the test.
    void Init(int vendor) { ASSERT_EQ(bus.Init(vendor), 1); }
    void TearDown() override { EXPECT_EQ(bus.BadUpCalls(), 0); }
    // The module clock moves first and the bus timer fires after, so work that falls due at the
    // new time shows up in the returned up-calls.
    std::vector<UpMsg> Tick(int64_t ms) {
        module.now += ms;
        return bus.Timer();
    }
    std::vector<UpMsg> Order(int code, const std::vector<uint8_t>& body, uint32_t trans = 0x80000100u) {
        return bus.Order(MakeOrder(code, static_cast<uint32_t>(bus.VendorId()), trans, body));
    }

    TestModule module;
    FakeBus bus{&module};
};

// ------------------------------------------------------------------ login packets

struct LoginCase {
    int vendor;
    std::string user, pwd;
};

// Rounds the size up to a multiple of 8 with zero bytes: 2 bytes become 8, 9 become 16, and 0
// stays 0.
std::vector<uint8_t> Pad8(const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = b;
    out.resize((b.size() + 7) / 8 * 8, 0);
    return out;
}

// The login request as the wire layout gives it, the cipher taken from the simulated
// device's DES.
std::vector<uint8_t> ExpectedLogin(const LoginCase& c) {
    // Vendors other than HZDH send user and password as plain text. HZDH sends them as ciphers
    // from the simulated device's DES.
    const bool plain = c.vendor != TBX_D_VENDOR_ID_HZDH;
    std::vector<uint8_t> ext;
    Fix head(32);
    // When both values fit in 8 bytes, they go in the head at 8 and 16. Otherwise they go in the
    // extension, either as "user&&pwd" in plain text or as the two ciphers back to back. Example:
    // "operator9"/"pw" for HZDH gives a 16-byte cipher plus an 8-byte cipher, 24 extension bytes
    // in all.
    if (c.user.size() <= 8 && c.pwd.size() <= 8) {
        if (plain) {
            head.str(8, c.user).str(16, c.pwd);
        } else {
            // An empty value leaves its 8 head bytes untouched instead of enciphering an empty
            // string.
            if (!c.user.empty())
                head.bytes(8, PeerCipher(c.user));
            if (!c.pwd.empty())
                head.bytes(16, PeerCipher(c.pwd));
        }
    } else if (plain) {
        const std::string t = c.user + "&&" + c.pwd;
        ext.assign(t.begin(), t.end());
    } else {
        ext = PeerCipher(c.user);
        const std::vector<uint8_t> p = c.pwd.empty() ? std::vector<uint8_t>{} : PeerCipher(c.pwd);
        ext.insert(ext.end(), p.begin(), p.end());
    }
    // The command byte depends on the form: 0xD2 for plain and 0xA0 for ciphered. The values at 3,
    // 24 and 30 are the same in both forms.
    head.u8(0, plain ? 0xD2 : 0xA0).u8(3, 0x60).u32(4, static_cast<uint32_t>(ext.size()));
    head.u32(24, 0x104).u16(30, 0xAAA1);
    head.b.insert(head.b.end(), ext.begin(), ext.end());
    return head.b;
}

TEST_F(HzdhModule, LoginRequestsMatchTheDeviceCipherAndLayout) {
    const LoginCase cases[] = {
        {TBX_D_VENDOR_ID_HZDH, "admin", ""},          {TBX_D_VENDOR_ID_HZDH, "admin", "s3cret"},
        {TBX_D_VENDOR_ID_HZZL, "admin", ""},          {TBX_D_VENDOR_ID_HZZL, "admin", "s3cret"},
        {TBX_D_VENDOR_ID_HZZL, "operator9", "pw"},    {TBX_D_VENDOR_ID_HZDH, "operator9", "pw"},
        {TBX_D_VENDOR_ID_HZDH, "admin", "123456789"},
    };
    // Fills the cipher cache with a single python run, so the loop below does not start python
    // once per value.
    PeerCiphers({"admin", "s3cret", "operator9", "pw", "123456789"});
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.vendor) + " " + c.user + " / " + c.pwd);
        unsigned char buf[256];
        // Builds into a 256-byte buffer and compares only the n bytes the builder reports.
        const int n = TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BuildLoginRequ(
            c.vendor, c.user.c_str(), c.pwd.c_str(), buf, sizeof buf);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), ExpectedLogin(c));
    }
    // Spelled out for the first case: 32 bytes, 8 enciphered bytes at 8, zeros at 16-23.
    unsigned char buf[64];
    // "admin" fits in 8 bytes and the password is empty, so there is no extension and the request
    // is just the 32-byte head.
    ASSERT_EQ(TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BuildLoginRequ(TBX_D_VENDOR_ID_HZDH, "admin", "",
                                                                        buf, sizeof buf),
              32);
    EXPECT_EQ(std::vector<uint8_t>(buf + 8, buf + 16), PeerCipher("admin"));
    EXPECT_EQ(std::vector<uint8_t>(buf + 16, buf + 24), std::vector<uint8_t>(8, 0));
    // The long form of vendor 2020 deciphers back to each value NUL-padded to whole blocks.
    ASSERT_EQ(TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_BuildLoginRequ(TBX_D_VENDOR_ID_HZDH, "operator9",
                                                                        "pw", buf, sizeof buf),
              32 + 24);
    // The 24 bytes after the head are the cipher of "operator9" (9 bytes, two blocks, 16 bytes)
    // followed by that of "pw" (one block, 8 bytes).
    EXPECT_EQ(std::vector<uint8_t>(buf + 32, buf + 56), [] {
        std::vector<uint8_t> v = PeerCipher("operator9");
        std::vector<uint8_t> p = PeerCipher("pw");
        v.insert(v.end(), p.begin(), p.end());
        return v;
    }());
    // Checks the block rounding that the 8-byte share of "pw" relies on.
    EXPECT_EQ(Pad8({'p', 'w'}).size(), 8u);
}

TEST_F(HzdhModule, TheCameraConnectLogsInOnItsOwnOrderConnection) {
    Init(TBX_D_VENDOR_ID_HZZL);
    Target t = kDevice;
    t.pwd = "pw";
    std::vector<uint8_t> login;
    Link link = ConnectToLogin(bus, kCam, t, 0x5501, &login);
    // Byte 321 of a connect request is the mode byte. An order connection carries 0 there, while a
    // talk connection carries its transfer mode (see StartTalk).
    EXPECT_EQ(link.request.data.at(321), 0) << "mode byte of an order connection";
    // kDevice leaves the user at its default, which the expected login takes as "admin".
    EXPECT_EQ(login, ExpectedLogin({TBX_D_VENDOR_ID_HZZL, "admin", "pw"}));
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_WAIT_LOGIN_RESP);
    // A second camera of the same device gets a device record and a login of its own.
    std::vector<UpMsg> ups = Order(ORDER_CAMERA_CONNECT, ConnectBody(TBX_D_VENDOR_ID_HZZL, kCam + 1, t));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    // Two cameras of the same device still give two device records.
    EXPECT_EQ(module.DevCount(), 2);
    // Heartbeats every 5 s once logged in, none before.
    bus.DeliverData(link.logic, link.busId, Packet(0xB0, {{16, 7}}));
    // Nothing is sent 4999 ms after the login answer. The next millisecond brings one heartbeat,
    // command 0xA1 with nothing else set.
    EXPECT_TRUE(Wires(Tick(4999)).empty());
    const auto beats = Wires(Tick(1));
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0], Packet(0xA1));
}

// ------------------------------------------------------------------ refusals and retries

struct Refusal {
    // The result and reason bytes placed at 8 and 9 of the login answer, the code the camera must
    // be answered with, and whether the refusal stops all retries.
    uint8_t result, reason;
    int code;
    bool final;
};

class LoginRefusal : public HzdhModule, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LoginRefusal, CredentialRefusalsAreFinalOthersBackOff) {
    Init(TBX_D_VENDOR_ID_HZDH);
    const Refusal r = GetParam();
    Target t = kDevice;
    Link link = ConnectToLogin(bus, kCam, t, 0x5501, nullptr);
    std::vector<UpMsg> ups =
        bus.DeliverData(link.logic, link.busId, Packet(0xB0, {{8, r.result}, {9, r.reason}}));
    // The camera gets one answer and the order connection is closed.
    ASSERT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), r.code);
    EXPECT_EQ(bus.NetRequests(NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_IDLE);
    if (r.final) {
        // Trying again every 2 s would lock the account: no new login at all.
        for (int i = 0; i < 300; ++i)
            Tick(1000);
        EXPECT_EQ(bus.NetRequests(NET_TCP_CONNECT).size(), 1u);
        EXPECT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
        return;
    }
    // 2 s, 4 s, 8 s ... up to 60 s between tries; none after the tenth refusal.
    int64_t delay = 2000;
    for (int tries = 1; tries < 10; ++tries) {
        SCOPED_TRACE(tries);
        const size_t before = bus.NetRequests(NET_TCP_CONNECT).size();
        // One millisecond short of the delay there must be no new connect; the last millisecond
        // must bring exactly one.
        Tick(delay - 1);
        ASSERT_EQ(bus.NetRequests(NET_TCP_CONNECT).size(), before);
        ups = Tick(1);
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
        link.request = ups[0];
        // Each retry connection gets a fresh bus id: 0x5601, 0x5602 and so on.
        OpenLink(bus, link, 0x5600 + static_cast<uint32_t>(tries));
        bus.DeliverData(link.logic, link.busId, Packet(0xB0, {{8, r.result}, {9, r.reason}}));
        delay = std::min<int64_t>(delay * 2, 60000);
    }
    const size_t total = bus.NetRequests(NET_TCP_CONNECT).size();
    // The first connect plus nine retries makes ten; the tenth refusal schedules nothing more.
    EXPECT_EQ(total, 10u);
    for (int i = 0; i < 200; ++i)
        Tick(1000);
    EXPECT_EQ(bus.NetRequests(NET_TCP_CONNECT).size(), total);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u) << "the camera was answered once";
}

// Result 1 with reasons 0, 1, 4 or 5 is final. Result 1 with reason 6, and result 3, back off and
// retry.
INSTANTIATE_TEST_SUITE_P(Table, LoginRefusal,
                         ::testing::Values(Refusal{1, 0, 2004, true}, Refusal{1, 1, 2003, true},
                                           Refusal{1, 4, 2010, true}, Refusal{1, 5, 2010, true},
                                           Refusal{1, 6, 2010, false}, Refusal{3, 0, 2010, false}));

TEST_F(HzdhModule, ALostOrderConnectionLogsInAgainAfterTwoSeconds) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Link link = ConnectAndLogin(bus, kCam, kDevice, 0x5501);
    // A lost order connection sends the device back to idle. Nothing happens at 1999 ms; the next
    // millisecond brings one TCP connect.
    bus.DeliverDisconnect(link.logic, link.busId);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, TBX_D_PVM_DP_HZDH_DEV_LOGIN_STATE_IDLE);
    EXPECT_TRUE(Tick(1999).empty());
    std::vector<UpMsg> ups = Tick(1);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
}

TEST_F(HzdhModule, NoLoginAnswerWithin120sAnswersTheCamera1007) {
    Init(TBX_D_VENDOR_ID_HZDH);
    ConnectToLogin(bus, kCam, kDevice, 0x5501, nullptr);
    // 120 s after the login went out the camera is answered: at 119999 ms there is no answer, at
    // 120000 ms it gets REQUEST_TIMEOUT.
    Tick(119999);
    EXPECT_TRUE(bus.OrderMsgs(ORDER_CAMERA_CONNECT).empty());
    Tick(1);
    ASSERT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), TBX_D_PVM_ERRORCODE_REQUEST_TIMEOUT);
}

// ------------------------------------------------------------------ orders and limits

TEST_F(HzdhModule, AnOrderItDoesNotHandleGoesBackAtOnceWith2016AndItsTypeUntouched) {
    Init(TBX_D_VENDOR_ID_HZDH);
    // Order code 0x7F3, addressed to kCam.
    std::vector<uint8_t> order = MakeOrder(0x7F3, TBX_D_VENDOR_ID_HZDH, 0x80000009u, IdBody(kCam));
    // Byte 4 is the message type. Zeroing it makes this a request, and the answer must keep that
    // type.
    order[4] = 0; // a request
    const std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 2016);
    EXPECT_EQ(ups[0].MsgType(), 0);
    std::vector<uint8_t> back = ups[0].data;
    // Bytes 16 and 17 are copied back from the order, so every other byte of the answer can be
    // compared with the order unchanged.
    back[16] = order[16];
    back[17] = order[17];
    EXPECT_EQ(back, order) << "nothing else changed";
}

TEST_F(HzdhModule, ValuesLongerThanTheRecordRefuseTheConnectWith2002) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Target t = kDevice;
    // A 32-character password is refused with 2002 and no device record is made. 31 characters are
    // accepted and lead to a TCP connect.
    t.pwd = std::string(32, 'p');
    std::vector<UpMsg> ups = Order(ORDER_CAMERA_CONNECT, ConnectBody(TBX_D_VENDOR_ID_HZDH, kCam, t));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 2002);
    EXPECT_EQ(module.DevCount(), 0);
    t.pwd = std::string(31, 'p');
    ups = Order(ORDER_CAMERA_CONNECT, ConnectBody(TBX_D_VENDOR_ID_HZDH, kCam, t));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
}

TEST_F(HzdhModule, AConnectAnswered1001LeavesNoDevice) {
    Init(TBX_D_VENDOR_ID_HZDH);
    // Fault steps 1 to 4 make the module fail at successive points of the connect. Whenever the
    // camera is answered, it must be with SYSTEM_ERROR and no device or connection left behind.
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        bus.ClearLog();
        module.TBX_F_PVM_DP_SetFaultStepForTest(step);
        const std::vector<UpMsg> ups =
            Order(ORDER_CAMERA_CONNECT, ConnectBody(TBX_D_VENDOR_ID_HZDH, kCam, kDevice));
        // The fault step is cleared right after the order, so the disconnect and later rounds run
        // without a fault.
        module.TBX_F_PVM_DP_SetFaultStepForTest(0);
        const auto answers = bus.OrderMsgs(ORDER_CAMERA_CONNECT);
        // A step the connect never reaches leaves no answer, and the checks are skipped for it.
        if (!answers.empty()) {
            EXPECT_EQ(answers[0].Result(), TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            EXPECT_EQ(module.DevCount(), 0);
            EXPECT_EQ(module.ConnCount(), 0);
        }
        // Disconnects the camera each round, so the next step starts without it.
        bus.Order(MakeOrder(ORDER_CAMERA_DISCONNECT, TBX_D_VENDOR_ID_HZDH, 0x80000001u, IdBody(kCam)));
    }
}

TEST_F(HzdhModule, CredentialsNeverReachTheLog) {
    tbxtest::TempDir dir;
    const std::string path = dir.file("hzdh.log");
    // Info lines go to a file in a temporary directory for this test only. Both settings are reset
    // before the file is read back.
    TBX_F_LOG_SR_SetLogFileName(path.c_str());
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(1);
    Init(TBX_D_VENDOR_ID_HZZL);
    Target t = kDevice;
    t.user = "opUserX";
    t.pwd = "Pw0rdZ7q";
    Link link = ConnectToLogin(bus, kCam, t, 0x5501, nullptr);
    // The first camera is refused (result 1, reason 0). The second uses a 16-character password,
    // which goes into the extension rather than the head.
    bus.DeliverData(link.logic, link.busId, Packet(0xB0, {{8, 1}, {9, 0}}));
    t.pwd = "LongerSecret-42x";
    Link again = ConnectToLogin(bus, kCam + 1, t, 0x5502, nullptr);
    bus.DeliverData(again.logic, again.busId, Packet(0xB0));
    bus.Uninit();
    TBX_F_LOG_SR_SetLogFileName(nullptr);
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(0);
    const std::vector<uint8_t> bytes = tbxtest::ReadFile(path);
    const std::string text(bytes.begin(), bytes.end());
    // The log must not be empty; otherwise the absence of the passwords would prove nothing.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Pw0rdZ7q"), std::string::npos);
    EXPECT_EQ(text.find("LongerSecret-42x"), std::string::npos);
}

TEST_F(HzdhModule, QueriesAnswerTheCameraAndTheDevice) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Target t = kDevice;
    t.ch = 3;
    t.stream = 1;
    ConnectAndLogin(bus, kCam, t, 0x5501);
    _TBX_S_PVM_OB_QUERY_CUR_CHSTREAMNO q{};
    q.dwCameraConnId = kCam;
    std::vector<UpMsg> ups = Order(ORDER_QUERY_CUR_CHSTREAMNO, tbxharness::BodyBytes(q));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 0);
    // Offsets 28 and 30 of the answer hold the channel (3) and the stream (1) given in the
    // connect.
    EXPECT_EQ(ups[0].data.at(28), 3);
    EXPECT_EQ(ups[0].data.at(30), 1);
    // An unknown camera id is answered with 2014.
    q.dwCameraConnId = kCam + 9;
    ups = Order(ORDER_QUERY_CUR_CHSTREAMNO, tbxharness::BodyBytes(q));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), 2014);
}

// ------------------------------------------------------------------ live view

// A "ZLAV" frame as the device sends it.
std::vector<uint8_t> Zlav(uint8_t type, uint32_t date, const std::vector<uint8_t>& ext,
                          const std::vector<uint8_t>& payload) {
    // total counts the 24-byte head, the extension, the payload and the 8-byte tail. It is written
    // at 12 of the head and again after "zlav" in the tail, and the extension size goes in byte
    // 22. Example: no extension and 3 payload bytes give a total of 35.
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + payload.size() + 8);
    Fix f(24);
    f.str(0, "ZLAV").u8(4, type).u32(12, total).u32(16, date).u8(22, static_cast<uint8_t>(ext.size()));
    f.b.insert(f.b.end(), ext.begin(), ext.end());
    f.b.insert(f.b.end(), payload.begin(), payload.end());
    Fix tail(8);
    tail.str(0, "zlav").u32(4, total);
    f.b.insert(f.b.end(), tail.b.begin(), tail.b.end());
    return f.b;
}

uint32_t Packed(int y, int mo, int d, int h, int mi, int s) {
    // Packs year minus 2000 from bit 26, month from 22, day from 17, hour from 12, minute from 6
    // and second in the low 6 bits. Example: 2024-05-06 07:08:09 gives
    // (24<<26)|(5<<22)|(6<<17)|(7<<12)|(8<<6)|9, so date + 1 is one second later.
    return static_cast<uint32_t>(((y - 2000) << 26) | (mo << 22) | (d << 17) | (h << 12) | (mi << 6) | s);
}

struct Playing {
    Link order, media;
};

// Logs kCam in on channel ch, sends OPEN_REALPLAY for stream 1 and opens the media connection the
// module asks for. That connection must send one packet: 0xF1 with the login id at 8, 1 at 12 and
// ch + 1 at 13. The camera is then left waiting for the setup answer.
Playing OpenLive(FakeBus& bus, TestModule& module, int ch, uint32_t loginId) {
    Target t = kDevice;
    t.ch = ch;
    Playing p;
    p.order = ConnectAndLogin(bus, kCam, t, 0x5501, loginId);
    _TBX_S_PVM_OB_OPEN_REALPLAY o{};
    o.dwCameraConnId = kCam;
    o.iStreamNo = 1;
    std::vector<UpMsg> ups = bus.Order(MakeOrder(ORDER_OPEN_REALPLAY, static_cast<uint32_t>(bus.VendorId()),
                                                 0x80000200u, tbxharness::BodyBytes(o)));
    EXPECT_EQ(ups.size(), 1u);
    // Without a connect request there is no media link to open, so p.media stays default.
    if (ups.size() != 1)
        return p;
    p.media.request = ups[0];
    EXPECT_EQ(ups[0].data.at(321), 0);
    ups = OpenLink(bus, p.media, 0x6601);
    EXPECT_EQ(Wires(ups).size(), 1u);
    if (Wires(ups).size() == 1) {
        EXPECT_EQ(Wires(ups)[0],
                  Fix(32).u8(0, 0xF1).u32(8, loginId).u8(12, 1).u8(13, static_cast<uint8_t>(ch + 1)).b);
    }
    EXPECT_EQ(module.Camera(kCam)->iPlayFlowState, TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_WAIT_SETUP);
    return p;
}

TEST_F(HzdhModule, LiveViewSetsUpAsksForTheStreamAndGatesOnTheKeyFrame) {
    Init(TBX_D_VENDOR_ID_HZZL);
    // The expected timestamp t0 is a UTC reading of the packed date, so the process time zone is
    // set to UTC first.
    setenv("TZ", "UTC", 1);
    tzset();
    Playing p = OpenLive(bus, module, 2, 0xA1B2C3D4u);
    // The setup answer (0xF1) makes the module ask for the stream and answer OPEN_REALPLAY with 0.
    std::vector<UpMsg> ups = bus.DeliverData(p.media.logic, p.media.busId, Packet(0xF1));
    // The stream request goes on the order connection: start 1 at 8 + 2, stream 1 at 32 + 2.
    const auto wires = Wires(ups);
    ASSERT_EQ(wires.size(), 1u);
    Fix req(48);
    // 48 bytes: command 0x11, extension length 16, and a 1 at byte 10 and at byte 34 for channel
    // 2.
    req.u8(0, 0x11).u32(4, 16).u8(10, 1).u8(34, 1);
    EXPECT_EQ(wires[0], req.b);
    ASSERT_EQ(bus.OrderMsgs(ORDER_OPEN_REALPLAY).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_OPEN_REALPLAY)[0].Result(), 0);

    // A P-frame and audio before the first key frame go nowhere; junk and type 0xF1 are skipped.
    const uint32_t date = Packed(2024, 5, 6, 7, 8, 9);
    // Two junk bytes and a partial "ZLA" come before the frames, so the parser has to find the
    // real magic.
    std::vector<uint8_t> stream = {0x11, 0x22, 'Z', 'L', 'A'};
    // The P-frame (0xFC) and the audio (0xF0) come before the key frame (0xFD, rate 25 in its
    // extension) and are dropped. The 0xF1 frame is skipped. A P-frame one second later and
    // another audio frame follow.
    for (const auto& f :
         {Zlav(0xFC, date, {}, {1, 2, 3}), Zlav(0xF0, date, {0, 0, 0, 0, 0, 0, 14, 0}, {9, 9}),
          Zlav(0xFD, date, {0, 0, 0, 0, 0, 0, 0, 25}, {5, 6, 7, 8}), Zlav(0xF1, date, {}, {4, 4}),
          Zlav(0xFC, date + 1, {}, {1}), Zlav(0xF0, date, {0, 0, 0, 0, 0, 0, 10, 0}, {7, 7, 7})})
        stream.insert(stream.end(), f.begin(), f.end());
    stream.resize(stream.size() + 40, 0); // the last frame's head must stand 32 bytes before the end
    bus.ClearLog();
    // The stream is fed in 7-byte pieces, each wrapped in an 0xBC packet, so heads, payloads and
    // tails are split across packets.
    for (size_t at = 0; at < stream.size(); at += 7) {
        const std::vector<uint8_t> piece(stream.begin() + static_cast<long>(at),
                                         stream.begin() + static_cast<long>(std::min(stream.size(), at + 7)));
        bus.DeliverData(p.media.logic, p.media.busId, Packet(0xBC, {}, piece));
    }
    const auto media = bus.OrderMsgs(ORDER_MEDIA_DATA);
    // Three frames go up: the key frame, the later P-frame and the audio after them.
    ASSERT_EQ(media.size(), 3u);
    struct Want {
        int type, frame, vcodec, acodec, rate;
        uint32_t ts;
        std::vector<uint8_t> data;
    };
    const uint32_t t0 = 1714979289; // 2024-05-06 07:08:09 UTC
    // Media type 0 is video and 1 is audio; frame type 1 is the key frame and 2 the P-frame. The
    // P-frame's timestamp is t0 + 1 because its date is date + 1.
    const Want want[] = {
        {0, 1, 10, 0, 25, t0, {5, 6, 7, 8}}, {0, 2, 10, 0, 0, t0 + 1, {1}}, {1, 0, 0, 22, 0, t0, {7, 7, 7}}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        _TBX_S_PVM_OB_MEDIA_DATA m{};
        const std::vector<uint8_t> body = media[i].Body();
        ASSERT_EQ(TBX_F_PVM_OB_Read(body.data(), static_cast<int>(body.size()), &m), 1);
        EXPECT_EQ(m.tFrameHead.iMediaType, want[i].type);
        EXPECT_EQ(m.tFrameHead.iFrameType, want[i].frame);
        EXPECT_EQ(m.tFrameHead.iVideoCodecId, want[i].vcodec);
        EXPECT_EQ(m.tFrameHead.iAudioCodecId, want[i].acodec);
        EXPECT_EQ(m.tFrameHead.iFrameRate, want[i].rate);
        EXPECT_EQ(m.tFrameHead.dwTimestamp, want[i].ts);
        EXPECT_EQ(std::vector<uint8_t>(m.pData, m.pData + m.iDataLen), want[i].data);
    }

    // CLOSE_REALPLAY: the stop request (0 for the channel, 2 for the others) and the media
    // connection closed.
    bus.ClearLog();
    ups = Order(ORDER_CLOSE_REALPLAY, IdBody(kCam), 0x80000300u);
    Fix stop(48);
    // Sixteen slots at bytes 8..23, one per channel, with stream 1 at 34.
    stop.u8(0, 0x11).u32(4, 16).u8(34, 1);
    for (int k = 0; k < 16; ++k)
        if (k != 2)
            stop.u8(8 + static_cast<size_t>(k), 2);
    ASSERT_EQ(Wires(ups).size(), 1u);
    EXPECT_EQ(Wires(ups)[0], stop.b);
    EXPECT_EQ(bus.NetRequests(NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_CLOSE_REALPLAY).at(0).Result(), 0);
}

TEST_F(HzdhModule, ChannelsFrom16OnAskForTheStreamInText) {
    Init(TBX_D_VENDOR_ID_HZDH);
    // Channel 16 lies beyond the sixteen slots at 8..23, so the request goes as text in the
    // extension, with bytes 26 and 29 set in the head.
    Playing p = OpenLive(bus, module, 16, 5);
    const auto wires = Wires(bus.DeliverData(p.media.logic, p.media.busId, Packet(0xF1)));
    ASSERT_EQ(wires.size(), 1u);
    const std::string text = "ChannelName:16\r\nStream:1\r\nOperate:1\r\nProtocol:tcp\r\n\r\n";
    Fix want(32);
    want.u8(0, 0x11).u32(4, static_cast<uint32_t>(text.size())).u8(26, 8).u8(29, 1);
    want.b.insert(want.b.end(), text.begin(), text.end());
    EXPECT_EQ(wires[0], want.b);
}

TEST_F(HzdhModule, ARefusedSetupAnswers1003) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Playing p = OpenLive(bus, module, 0, 5);
    // A setup answer with a non-zero byte at 14 is a refusal: OPEN_CONN_FAIL, and the camera goes
    // back to idle.
    bus.DeliverData(p.media.logic, p.media.busId, Packet(0xF1, {{14, 1}}));
    ASSERT_EQ(bus.OrderMsgs(ORDER_OPEN_REALPLAY).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_OPEN_REALPLAY)[0].Result(), TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    EXPECT_EQ(module.Camera(kCam)->iPlayFlowState, TBX_D_PVM_DP_HZDH_PLAY_FLOW_STATE_IDLE);
}

// A "DHAV" frame (vendor 2020) with the head check byte set.
std::vector<uint8_t> Dhav(uint8_t type, uint32_t seq, const std::vector<uint8_t>& ext,
                          const std::vector<uint8_t>& payload) {
    // Laid out like Zlav, with a sequence number at 8 and a fixed date. Byte 23 holds the low 8
    // bits of the sum of bytes 0..22.
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + payload.size() + 8);
    Fix f(24);
    f.str(0, "DHAV").u8(4, type).u32(8, seq).u32(12, total).u32(16, Packed(2024, 5, 6, 7, 8, 9));
    f.u8(22, static_cast<uint8_t>(ext.size()));
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += f.b[static_cast<size_t>(i)];
    f.u8(23, static_cast<uint8_t>(sum));
    f.b.insert(f.b.end(), ext.begin(), ext.end());
    f.b.insert(f.b.end(), payload.begin(), payload.end());
    Fix tail(8);
    tail.str(0, "dhav").u32(4, total);
    f.b.insert(f.b.end(), tail.b.begin(), tail.b.end());
    return f.b;
}

TEST_F(HzdhModule, LongMediaPacketsReachTheParserInSlicesAndUnmappableFramesAreSkipped) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Playing p = OpenLive(bus, module, 0, 5);
    bus.DeliverData(p.media.logic, p.media.busId, Packet(0xF1));
    bus.ClearLog();
    // One 0xBC packet of about 2.5 MiB (beyond the 2 MiB other protocols stop at): a key
    // picture, an MPEG-4 key picture (no media head fits it), then H.264 key pictures again;
    // each picture 4000 bytes.
    const std::vector<uint8_t> body = tbxtest::PseudoRandomBytes(4000, 7);
    std::vector<uint8_t> ext;
    uint32_t seq = 1;
    // The two extension blocks differ only at byte 6 (2 against 1). Frames with the first go up as
    // video codec 10; the frame with the second is skipped.
    const std::vector<uint8_t> h264Key = {0x80, 0, 44, 36, 0x81, 0, 2, 25};
    const std::vector<uint8_t> mpeg4Key = {0x80, 0, 44, 36, 0x81, 0, 1, 25};
    auto add = [&](const std::vector<uint8_t>& f) { ext.insert(ext.end(), f.begin(), f.end()); };
    add(Dhav(0xFD, seq++, h264Key, body));
    add(Dhav(0xFD, seq++, mpeg4Key, body));
    int h264 = 1;
    // Adds H.264 frames until the extension reaches 2.5 MiB (2621440 bytes), counting them in
    // h264.
    while (ext.size() < 2560 * 1024) {
        add(Dhav(0xFD, seq++, h264Key, body));
        ++h264;
    }
    // All of it arrives as a single 0xBC packet.
    bus.DeliverData(p.media.logic, p.media.busId, Packet(0xBC, {}, ext));
    // The last frame waits for the next input: every other H.264 picture went up.
    const auto media = bus.OrderMsgs(ORDER_MEDIA_DATA);
    // The frame still held in the buffer may not have gone up, hence h264 - 1 as the lower bound.
    EXPECT_GE(static_cast<int>(media.size()), h264 - 1);
    for (const UpMsg& m : media) {
        _TBX_S_PVM_OB_MEDIA_DATA d{};
        const std::vector<uint8_t> b = m.Body();
        ASSERT_EQ(TBX_F_PVM_OB_Read(b.data(), static_cast<int>(b.size()), &d), 1);
        // Every frame that went up is H.264 with the same 4000-byte payload; the skipped frame
        // never shows.
        EXPECT_EQ(d.tFrameHead.iVideoCodecId, 10);
        EXPECT_EQ(std::vector<uint8_t>(d.pData, d.pData + d.iDataLen), body);
    }
}

// A packet may declare up to 20 MiB: one below that is waited for, one at it empties the
// buffer with the module's log line, and the connection goes on with the next packet.
TEST_F(HzdhModule, APacketIsRefusedOnlyFromTwentyMiBOn) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Playing p = OpenLive(bus, module, 0, 5);
    bus.DeliverData(p.media.logic, p.media.busId, Packet(0xF1));
    struct Case {
        uint32_t total; // head and extension
        bool kept;
    } cases[] = {{0x200001, true}, {0x13FFFFF, true}, {0x1400000, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        tbxtest::LogCapture log;
        std::vector<uint8_t> head = Packet(0xBC);
        // Writes total - 32 as the little-endian extension length at bytes 4..7.
        head[4] = static_cast<uint8_t>(c.total - 32);
        head[5] = static_cast<uint8_t>((c.total - 32) >> 8);
        head[6] = static_cast<uint8_t>((c.total - 32) >> 16);
        head[7] = static_cast<uint8_t>((c.total - 32) >> 24);
        // Only 1000 extension bytes arrive, so a kept packet leaves 1032 bytes held and a refused
        // one leaves 0.
        head.resize(32 + 1000, 0x11);
        bus.DeliverData(p.media.logic, p.media.busId, head);
        EXPECT_EQ(module.RecvLen(p.media.logic), c.kept ? 1032 : 0);
        EXPECT_EQ(log.Count("TBX_F_PVM_HZDH_DoRecvProData iPacketSize error."), c.kept ? 0 : 1);
        // The bus re-routes the connection: whatever was held goes, and packets are cut anew.
        bus.DeliverRedirect(p.media.logic, p.media.busId);
        EXPECT_EQ(module.RecvLen(p.media.logic), 0);
    }
}

// ------------------------------------------------------------------ PTZ

TEST_F(HzdhModule, PtzStopResendsTheLastStartWithTheStopFlag) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Target t = kDevice;
    t.ch = 4;
    ConnectAndLogin(bus, kCam, t, 0x5501);
    // Each call clears the log and sends ORDER_PTZ with param 7. It expects one answer with result
    // 0 and returns the packets sent.
    auto ptz = [&](int cmd) {
        _TBX_S_PVM_OB_PTZ o{};
        o.dwCameraConnId = kCam;
        o.iPtzCmd = cmd;
        o.dwParam1 = 7;
        bus.ClearLog();
        std::vector<UpMsg> ups = Order(ORDER_PTZ, tbxharness::BodyBytes(o));
        EXPECT_EQ(bus.OrderMsgs(ORDER_PTZ).size(), 1u);
        if (!bus.OrderMsgs(ORDER_PTZ).empty()) {
            EXPECT_EQ(bus.OrderMsgs(ORDER_PTZ)[0].Result(), 0);
        }
        return Wires(ups);
    };
    // A stop with nothing started, and an unknown command, both send nothing while still answering
    // 0.
    EXPECT_TRUE(ptz(0).empty()) << "nothing started yet";
    EXPECT_TRUE(ptz(99).empty()) << "unknown command";
    auto w = ptz(21); // up
    ASSERT_EQ(w.size(), 1u);
    // Command 0x12, channel 4 at 9, code 0 at 10 and 5 at 12.
    EXPECT_EQ(w[0], Fix(32).u8(0, 0x12).u8(9, 4).u8(10, 0).u8(12, 5).b);
    w = ptz(25); // left-up
    ASSERT_EQ(w.size(), 1u);
    // Left-up puts 34 at 10 and 5 at both 11 and 12, and replaces the kept command.
    EXPECT_EQ(w[0], Fix(32).u8(0, 0x12).u8(9, 4).u8(10, 34).u8(11, 5).u8(12, 5).b);
    w = ptz(0);
    ASSERT_EQ(w.size(), 1u);
    // The stop repeats the left-up packet with 1 added at byte 8.
    EXPECT_EQ(w[0], Fix(32).u8(0, 0x12).u8(8, 1).u8(9, 4).u8(10, 34).u8(11, 5).u8(12, 5).b);
    EXPECT_TRUE(ptz(0).empty()) << "the kept command went with the stop";
}

// ------------------------------------------------------------------ talk

std::vector<uint8_t> TalkBody(uint32_t cam) {
    _TBX_S_PVM_OB_START_TALK b{};
    b.dwCameraConnId = cam;
    b.iAudioCodecId = 21;
    b.iSampleRate = 8000;
    b.iBitsPerSample = 16;
    b.iWord20 = 1;
    return tbxharness::BodyBytes(b);
}

struct Talking {
    Link order, talk;
};

// Connects kCam with transMode and answers the login with a bare 0xB0, so the login id is 0. It
// then starts talk and opens the talk connection, which must send the claim: 0x1D with 2 at 8 and
// 13.
Talking StartTalk(FakeBus& bus, int transMode) {
    Talking tk;
    std::vector<UpMsg> ups = bus.Order(
        MakeOrder(ORDER_CAMERA_CONNECT, static_cast<uint32_t>(bus.VendorId()), 0x80000001u,
                  ConnectBody(bus.VendorId(), kCam, Target{.port = kDevice.port, .transMode = transMode})));
    tk.order.request = ups.at(0);
    OpenLink(bus, tk.order, 0x5501);
    bus.DeliverData(tk.order.logic, tk.order.busId, Packet(0xB0));
    ups = bus.Order(
        MakeOrder(ORDER_START_TALK, static_cast<uint32_t>(bus.VendorId()), 0x80000400u, TalkBody(kCam)));
    EXPECT_EQ(ups.size(), 1u);
    tk.talk.request = ups.at(0);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    EXPECT_EQ(ups[0].data.at(321), transMode & 0xFF) << "the talk connection takes the transfer byte";
    const auto claim = Wires(OpenLink(bus, tk.talk, 0x7701));
    EXPECT_EQ(claim.size(), 1u);
    if (!claim.empty()) {
        EXPECT_EQ(claim[0], Packet(0x1D, {{8, 2}, {13, 2}}));
    }
    return tk;
}

TEST_F(HzdhModule, TalkClaimsStartsAndSendsALawInZlavFrames) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Talking tk = StartTalk(bus, 3);
    // The claim is accepted (1 at 8): the module sends 0xC0 with 1 at 12 and answers START_TALK
    // with 0.
    auto w = Wires(bus.DeliverData(tk.talk.logic, tk.talk.busId, Packet(0xC0, {{8, 1}})));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], Packet(0xC0, {{12, 1}}));
    ASSERT_EQ(bus.OrderMsgs(ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_START_TALK)[0].Result(), 0);
    // A TALK_RSP too short to hold a frame head is dropped; a whole one starts talking.
    bus.DeliverData(tk.talk.logic, tk.talk.busId, Packet(0x1D, {}, std::vector<uint8_t>(20, 0)));
    EXPECT_NE(module.Camera(kCam)->iTalkFlowState, TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_TALKING);
    bus.DeliverData(tk.talk.logic, tk.talk.busId,
                    Packet(0x1D, {}, Zlav(0xF0, 0, {0x83, 1, 14, 2}, {1, 2, 3})));
    EXPECT_EQ(module.Camera(kCam)->iTalkFlowState, TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_TALKING);

    // 640 bytes of PCM of both signs: one 0x1D packet of 32 + 364 bytes, A-law as the devices
    // expect it.
    std::vector<uint8_t> pcm = tbxtest::PseudoRandomBytes(640, 11);
    _TBX_S_PVM_OB_MEDIA_DATA m{};
    m.dwCameraConnId = kCam;
    m.tFrameHead.iMediaType = 1;
    m.pData = pcm.data();
    m.iDataLen = static_cast<int>(pcm.size());
    bus.ClearLog();
    std::vector<UpMsg> ups =
        bus.Order(MakeOrder(ORDER_MEDIA_DATA, TBX_D_VENDOR_ID_HZDH, 0, tbxharness::BodyBytes(m)));
    w = Wires(ups);
    ASSERT_EQ(w.size(), 1u);
    // Offset 20 of the send up-call carries the logic connection id.
    EXPECT_EQ(ups[0].U32(20), tk.order.logic) << "talk audio goes on the order connection";
    ASSERT_EQ(w[0].size(), 396u);
    const std::vector<uint8_t> alaw = DeviceAlaw(pcm);
    ASSERT_EQ(alaw.size(), 320u);
    Fix head(32);
    head.u8(0, 0x1D).u32(4, 364).u8(8, 2);
    Fix zl(36);
    // Bytes 8..11 of the frame head are copied from the sent packet, since the test does not
    // predict them.
    zl.str(0, "ZLAV").u8(4, 0xF0).u32(8, w[0][32 + 8] | (w[0][32 + 9] << 8) | (w[0][32 + 10] << 16) |
                                             (static_cast<uint32_t>(w[0][32 + 11]) << 24));
    // Extension length 12, its first four bytes, then byte 23 as the low 8 bits of the sum of
    // bytes 0..22, as in Dhav.
    zl.u32(12, 364).u8(22, 12).u8(24, 0x83).u8(25, 0x01).u8(26, 0x0E).u8(27, 0x02);
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += zl.b[static_cast<size_t>(i)];
    zl.u8(23, static_cast<uint8_t>(sum));
    std::vector<uint8_t> want = head.b;
    want.insert(want.end(), zl.b.begin(), zl.b.end());
    want.insert(want.end(), alaw.begin(), alaw.end());
    Fix tail(8);
    tail.str(0, "zlav").u32(4, 364);
    want.insert(want.end(), tail.b.begin(), tail.b.end());
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(Hex(w[0]), Hex(want));
    EXPECT_TRUE(bus.OrderMsgs(ORDER_MEDIA_DATA).empty()) << "talk audio is never answered";

    // STOP_TALK: the talk connection goes, release and stop on the order connection.
    bus.ClearLog();
    ups = bus.Order(MakeOrder(ORDER_STOP_TALK, TBX_D_VENDOR_ID_HZDH, 0x80000500u, IdBody(kCam)));
    w = Wires(ups);
    ASSERT_EQ(w.size(), 2u);
    // The stop sends 0x1D with 3 at 8 and 2 at 13, then a bare 0xC0, and closes the talk
    // connection.
    EXPECT_EQ(w[0], Packet(0x1D, {{8, 3}, {13, 2}}));
    EXPECT_EQ(w[1], Packet(0xC0));
    EXPECT_EQ(bus.NetRequests(NET_TCP_DISCONNECT).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_STOP_TALK).at(0).Result(), 0);
}

TEST_F(HzdhModule, TalkRefusalsAnswerTheirCodes) {
    Init(TBX_D_VENDOR_ID_HZDH);
    // The claim refused: 2007 and the talk connection goes.
    Talking tk = StartTalk(bus, 0);
    // The claim is refused (0 at 8): the camera is answered with TALKING and its talk connection
    // id goes back to 0.
    bus.DeliverData(tk.talk.logic, tk.talk.busId, Packet(0xC0, {{8, 0}}));
    ASSERT_EQ(bus.OrderMsgs(ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_START_TALK)[0].Result(), TBX_D_PVM_ERRORCODE_TALKING);
    EXPECT_EQ(module.Camera(kCam)->dwTalkConnId, 0u);
    // A TALK_RSP with a status while the order waits: 4; one shorter than a frame head: nothing.
    bus.ClearLog();
    std::vector<UpMsg> ups =
        bus.Order(MakeOrder(ORDER_START_TALK, TBX_D_VENDOR_ID_HZDH, 0x80000401u, TalkBody(kCam)));
    Link talk;
    talk.request = ups.at(0);
    OpenLink(bus, talk, 0x7702);
    // With 3 at byte 12, 23 extension bytes are too short and nothing is answered. 24 bytes answer
    // START_TALK with 4.
    bus.DeliverData(talk.logic, talk.busId, Packet(0x1D, {{12, 3}}, std::vector<uint8_t>(23, 0)));
    EXPECT_TRUE(bus.OrderMsgs(ORDER_START_TALK).empty());
    bus.DeliverData(talk.logic, talk.busId, Packet(0x1D, {{12, 3}}, std::vector<uint8_t>(24, 0)));
    ASSERT_EQ(bus.OrderMsgs(ORDER_START_TALK).size(), 1u);
    EXPECT_EQ(bus.OrderMsgs(ORDER_START_TALK)[0].Result(), 4);
    // START_TALK for an unknown camera: 1005.
    ups = bus.Order(MakeOrder(ORDER_START_TALK, TBX_D_VENDOR_ID_HZDH, 0x80000402u, TalkBody(kCam + 5)));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_NO_CONNECTION);
}

TEST_F(HzdhModule, ATalkConnectionTheBusClosesIsFreed) {
    Init(TBX_D_VENDOR_ID_HZDH);
    Talking tk = StartTalk(bus, 0);
    bus.DeliverData(tk.talk.logic, tk.talk.busId, Packet(0xC0, {{8, 1}}));
    // When the bus closes the talk connection, the module holds one connection fewer and resets
    // the camera's talk id and state.
    const int conns = module.ConnCount();
    bus.DeliverDisconnect(tk.talk.logic, tk.talk.busId);
    EXPECT_EQ(module.ConnCount(), conns - 1);
    EXPECT_EQ(module.Camera(kCam)->dwTalkConnId, 0u);
    EXPECT_EQ(module.Camera(kCam)->iTalkFlowState, TBX_D_PVM_DP_HZDH_TALK_FLOW_STATE_IDLE);
    // A new START_TALK opens a new connection.
    std::vector<UpMsg> ups =
        bus.Order(MakeOrder(ORDER_START_TALK, TBX_D_VENDOR_ID_HZDH, 0x80000409u, TalkBody(kCam)));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
}

} // namespace
