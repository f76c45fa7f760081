// The bus's login to the cloud transfer server, against the simulated server
// (peers/transfer_server.py) on loopback: the whole login, what goes up, the periods of the
// heartbeat and the NAT keep-alive, every time-out driven by the server's silence, new
// attempts after a failed check or server test, the keep-alive answers that may change
// the public address, the log-upload order and the device-state query. Long periods run on
// a hand-stepped clock; the cold start runs on the real one.
#include "TBX_LOG_Server.h"
#include "TBX_LOG_UpClient.h"
#include "TBX_NXTP_LoginText.h"
#include "TBX_NXTP_McLogin.h"
#include "TBX_NXTP_Server.h"
#include "bus_helper.h"
#include "responder_helper.h"
#include "transfer_peer_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using bustest::Bus;
using bustest::S32;
using bustest::U32;
using logintest::Step;
using logintest::TransferPeer;
using logintest::WaitPasses;
using logintest::WaitUntil;

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string Text(const std::vector<uint8_t>& m, size_t off, size_t n) {
    return std::string(reinterpret_cast<const char*>(&m.at(off)),
                       strnlen(reinterpret_cast<const char*>(&m.at(off)), n));
}

uint16_t U16(const std::vector<uint8_t>& m, size_t off) {
    return static_cast<uint16_t>(m.at(off) | (m.at(off + 1) << 8));
}

class Login : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(peer.ok()); }

    // The client as it starts after an earlier login: the server known, logged in directly.
    void StartDirect() { Start(true, "127.0.0.1", peer.port(), &manualClock); }
    void Start(bool direct, const std::string& known, uint16_t knownPort, TBX_C_SYS_ManualClock* clock) {
        Bus::Options o;
        o.entry = "127.0.0.1";
        o.entryPort = peer.port();
        o.known = known;
        o.knownPort = knownPort;
        o.directLogin = direct ? 1 : 0;
        if (clock != nullptr) {
            clockRecord = clock->Clock();
            o.clock = &clockRecord;
        }
        bus = std::make_unique<Bus>(o);
        ASSERT_TRUE(bus->ok());
    }
    _TBX_S_NXTP_MCSERVER_DATA* h() const { return bus->handle(); }
    int ConnState() const { return TBX_F_NXTP_QueryServerConnState(h()); }
    bool WaitOnline(int timeoutMs = 10000) {
        return WaitUntil([&] { return ConnState() == 2; }, timeoutMs);
    }
    // Steps the clock until the bus is online again.
    bool StepUntilOnline(int64_t stepMs, int maxSteps) {
        for (int i = 0; i < maxSteps; ++i) {
            if (ConnState() == 2) {
                return true;
            }
            manualClock.Advance(stepMs);
            WaitPasses(h());
            // The server test runs on a thread of its own, with a pass every 100 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WaitOnline(2000);
    }
    bool Logged(const std::string& text) {
        for (const std::string& l : log.Lines()) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool WaitLogged(const std::string& text, int timeoutMs = 20000) {
        return WaitUntil([&] { return Logged(text); }, timeoutMs);
    }
    uint16_t BusPort() {
        _TBX_S_NXTP_MC_STAT stat{};
        TBX_F_NXTP_MC_GetStat(h(), &stat);
        return stat.usLocalUdpPort;
    }

    nxtptest::LogCapture log;
    TransferPeer peer;
    TBX_C_SYS_ManualClock manualClock;
    _TBX_S_SYS_CLOCK clockRecord;
    std::unique_ptr<Bus> bus;
};

TEST_F(Login, DirectLoginLearnsTheServersAndReportsThemUp) {
    std::string storage = "[";
    for (int i = 0; i < 40; ++i) {
        storage += (i ? ", " : "") + Format("[\"10.9.0.%d\", %d]", i + 1, 9000 + i);
    }
    ASSERT_TRUE(
        peer.Set(R"("auth_addr": "127.0.0.5", "auth_port": 8123, "srv_flag": "flag-A", "hole_sec": 1, )"
                 R"("storage": )" +
                 storage + "]"));
    StartDirect();
    ASSERT_TRUE(WaitOnline());
    EXPECT_EQ(TBX_F_NXTP_CheckIfLoginServerOver(h()), 1);

    char auth[16] = {};
    uint16_t authPort = 0;
    ASSERT_EQ(TBX_F_NXTP_GetAuthSrvAddr(h(), auth, &authPort), 1);
    EXPECT_STREQ(auth, "127.0.0.5");
    EXPECT_EQ(authPort, 8123);
    char flag[34] = {};
    TBX_F_NXTP_GetServerFlag(h(), flag);
    EXPECT_STREQ(flag, "flag-A");
    EXPECT_EQ(h()->iHoleTestSec, 2);
    // 40 storage servers announced, 32 kept.
    std::vector<uint8_t> table(TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE);
    ASSERT_TRUE(WaitUntil([&] { return TBX_F_NXTP_GetStorageSrvAddr(h(), table.data()) == 1; }));
    EXPECT_EQ(S32(table, 0), 32);
    EXPECT_EQ(Text(table, 4 + 20 * 31, 16), "10.9.0.32");
    EXPECT_EQ(U16(table, 4 + 20 * 31 + 16), 9031);

    // The notice the client core saves and hands back at the next start.
    auto notice = bus->WaitUp([](const std::vector<uint8_t>& m) { return S32(m, 0) == 0x152; }, 5000);
    ASSERT_TRUE(notice);
    ASSERT_EQ(notice->size(), 100u);
    EXPECT_EQ(S32(*notice, 4), 2);
    EXPECT_EQ(S32(*notice, 20), 76);
    EXPECT_EQ(Text(*notice, 24, 16), "127.0.0.1");
    EXPECT_EQ(U16(*notice, 40), peer.port());
    EXPECT_EQ(U16(*notice, 42), 8123);
    EXPECT_EQ(Text(*notice, 44, 16), "127.0.0.5");
    EXPECT_EQ(Text(*notice, 60, 32), "flag-A");

    // The packets of the login, each once, and the first heartbeat and keep-alive.
    EXPECT_EQ(peer.Count(CINP_CLIENT_REG_SERVER, "link"), 1u);
    EXPECT_EQ(peer.Count(CINP_QUERY_AUTH_SRV_ADDR, "link"), 1u);
    EXPECT_EQ(peer.Count(CINP_QUERY_STORAGE_SRV_ADDR, "link"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(GCOM_HEARTBEAT, "link") >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(USTP_NATC_NET_ACTIVE_MSG_EX, "plain") >= 1; }));

    // A new user registers again on the open link.
    TBX_F_NXTP_SetUserClientInfo(h(), "user-9", 3, "client-xyz");
    WaitPasses(h());
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(CINP_CLIENT_REG_SERVER, "link") == 2; }));
    const auto reg = peer.Received(CINP_CLIENT_REG_SERVER, "link").back();
    ASSERT_EQ(reg.body.size(), 360u);
    EXPECT_EQ(Text(reg.body, 0, 32), "user-9");
    EXPECT_EQ(Text(reg.body, 32, 128), "client-xyz");
    EXPECT_EQ(S32(reg.body, 264), 3);
    EXPECT_EQ(U16(reg.body, 256), BusPort());
    EXPECT_EQ(ConnState(), 2);
}

TEST_F(Login, HeartbeatAndKeepAliveFollowTheirPeriods) {
    StartDirect();
    ASSERT_TRUE(WaitOnline());
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(USTP_NATC_NET_ACTIVE_MSG_EX, "plain") == 1; }));
    ASSERT_TRUE(peer.Command(R"({"cmd": "clear"})").size() > 0);
    Step(h(), manualClock, 60000, 2500);
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(USTP_NATC_NET_ACTIVE_MSG_EX, "plain") == 6; }));
    EXPECT_TRUE(WaitUntil([&] { return peer.Count(GCOM_HEARTBEAT, "link") == 2; }));
    EXPECT_EQ(peer.Count(USTP_NATC_NET_ACTIVE_MSG_EX, "plain"), 6u);
    // Each keep-alive names the server and carries the tick it went out at.
    const auto active = peer.Received(USTP_NATC_NET_ACTIVE_MSG_EX, "plain");
    for (size_t i = 1; i < active.size(); ++i) {
        EXPECT_EQ(U32(active[i].body, 24) - U32(active[i - 1].body, 24), 10000u);
        EXPECT_EQ(Text(active[i].body, 4, 16), "127.0.0.1");
        EXPECT_EQ(U16(active[i].body, 20), peer.port());
    }
    // The answers set the public address as the server saw it.
    EXPECT_TRUE(WaitUntil([&] { return std::string(h()->sPublicIpaddr) == "127.0.0.1"; }));
    EXPECT_EQ(h()->usPublicPort, BusPort());
    EXPECT_GE(h()->iActiveDelay, 50);
    EXPECT_EQ(ConnState(), 2);
}

// Each step of the login waits for the server; silence ends it, and once the server
// answers again the next attempt logs in.
struct SilenceCase {
    const char* name;
    bool online;         // the switch is set once logged in
    const char* command; // a control command
    int64_t stepMs;
    int64_t totalMs;
    std::string text; // the line of the time-out
    const char* undo;
    bool keepAliveServed = false;
    int unanswered = 0; // the request left unanswered, once the server has it
};

class LoginSilence : public Login, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(LoginSilence, EndsTheAttemptAndTheNextOneLogsIn) {
    const SilenceCase& c = GetParam();
    if (!c.online) {
        ASSERT_TRUE(TransferPeer::Ok(peer.Command(c.command)));
    }
    StartDirect();
    if (c.online) {
        ASSERT_TRUE(WaitOnline());
        ASSERT_TRUE(
            WaitUntil([&] { return h()->llActiveAnswerTime != 0 && h()->llHeartbeatAnswerTime != 0; }));
        ASSERT_TRUE(TransferPeer::Ok(peer.Command(c.command)));
    } else {
        WaitPasses(h());
    }
    if (c.unanswered != 0) {
        // Its time-out runs from its sending: the steps begin once the server has it.
        ASSERT_TRUE(WaitUntil([&] { return peer.Count(c.unanswered) > 0; })) << c.name;
    }
    EXPECT_FALSE(Logged(c.text));
    const size_t links = peer.Count(CINP_CLIENT_REG_SERVER, "link");
    // The stepped clock runs far ahead of the peer, which answers in real time: where the
    // keep-alive is still served, each step waits for its answer, or on a busy machine the
    // keep-alive's own time-out would end the login first.
    auto step = [&](int64_t totalMs) {
        for (int64_t done = 0; done < totalMs; done += c.stepMs) {
            manualClock.Advance(c.stepMs);
            WaitPasses(h());
            if (c.keepAliveServed) {
                WaitUntil([&] { return h()->iActiveOutstanding == 0; }, 3000);
            }
        }
    };
    step(c.totalMs - c.stepMs);
    EXPECT_FALSE(Logged(c.text)) << "before the time-out";
    step(2 * c.stepMs);
    ASSERT_TRUE(WaitLogged(c.text)) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return TBX_F_NXTP_CheckIfLoginServerOver(h()) == 1; })) << c.name;
    ASSERT_TRUE(TransferPeer::Ok(peer.Command(c.undo)));
    // A new attempt: a new link and a new registration.
    Step(h(), manualClock, 5000, 1000);
    EXPECT_TRUE(StepUntilOnline(1000, 30)) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return peer.Count(CINP_CLIENT_REG_SERVER, "link") > links; })) << c.name;
}

const SilenceCase kSilence[] = {
    {"link", false, R"({"cmd": "set", "rudp_silent": true})", 1000, 20000,
     Format(TBX_D_NXTP_LA_TEXT_LINK_FAIL, 2), R"({"cmd": "set", "rudp_silent": false})"},
    {"registration", false, R"({"cmd": "set", "no_reply": [1310723]})", 1000, 21000,
     TBX_D_NXTP_LA_TEXT_REG_TIMEOUT, R"({"cmd": "set", "no_reply": []})", false, 1310723},
    {"address", false, R"({"cmd": "set", "no_reply": [1310725]})", 1000, 21000,
     TBX_D_NXTP_LA_TEXT_AUTH_TIMEOUT, R"({"cmd": "set", "no_reply": []})", false, 1310725},
    {"heartbeat", true, R"({"cmd": "set", "no_reply": [1]})", 5000, 120000,
     TBX_D_NXTP_LA_TEXT_HEARTBEAT_TIMEOUT, R"({"cmd": "set", "no_reply": []})", true},
    {"keepalive", true, R"({"cmd": "set", "no_reply": [1114116]})", 5000, 65000,
     TBX_D_NXTP_LA_TEXT_ACTIVE_TIMEOUT, R"({"cmd": "set", "no_reply": []})"},
};

INSTANTIATE_TEST_SUITE_P(Steps, LoginSilence, ::testing::ValuesIn(kSilence),
                         [](const ::testing::TestParamInfo<SilenceCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(Login, ServerClosingTheLinkDropsTheLoginUntilTheNextAttempt) {
    StartDirect();
    ASSERT_TRUE(WaitOnline());
    ASSERT_TRUE(TransferPeer::Ok(peer.Command(R"({"cmd": "close"})")));
    ASSERT_TRUE(WaitLogged(TBX_D_NXTP_LA_TEXT_LINK_CLOSED));
    // The bus logs the closed link first, then drops the login.
    EXPECT_TRUE(WaitUntil([&] { return ConnState() == 0; }));
    // The next attempt waits 4 s.
    Step(h(), manualClock, 3000, 1000);
    EXPECT_EQ(ConnState(), 0);
    EXPECT_TRUE(StepUntilOnline(1000, 5));
}

TEST_F(Login, FailedCheckFallsBackToTheNetworkCheck) {
    ASSERT_TRUE(peer.Set(R"("check_result": 1)"));
    Start(false, "127.0.0.1", peer.port(), &manualClock);
    ASSERT_TRUE(WaitLogged(TBX_D_NXTP_LA_TEXT_CHECK_REFUSED));
    // The server test (probes every 200 ms) picks the server, then the link opens.
    EXPECT_TRUE(StepUntilOnline(200, 100));
    EXPECT_TRUE(Logged(TBX_D_NXTP_LA_TEXT_NETCHECK_OK));
    char server[16] = {};
    EXPECT_EQ(TBX_F_NXTP_GetServerIpaddr(h(), server), 1);
    EXPECT_STREQ(server, "127.0.0.1");
}

TEST_F(Login, SilentCheckTimesOutIntoTheNetworkCheck) {
    ASSERT_TRUE(peer.Set(R"("no_reply": [1310726])"));
    Start(false, "127.0.0.1", peer.port(), &manualClock);
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(CINP_CLIENT_CHECK_UST, "plain") >= 1; }));
    const auto check = peer.Received(CINP_CLIENT_CHECK_UST, "plain");
    ASSERT_EQ(check[0].body.size(), 52u);
    Step(h(), manualClock, 4000, 1000);
    EXPECT_FALSE(Logged(TBX_D_NXTP_LA_TEXT_CHECK_TIMEOUT));
    // Resent once a second while waiting; the datagrams may still be on their way to the server.
    EXPECT_TRUE(WaitUntil([&] { return peer.Count(CINP_CLIENT_CHECK_UST, "plain") >= 4; }));
    Step(h(), manualClock, 2000, 1000);
    ASSERT_TRUE(WaitLogged(TBX_D_NXTP_LA_TEXT_CHECK_TIMEOUT));
    EXPECT_TRUE(StepUntilOnline(200, 100));
}

TEST_F(Login, FailedServerTestIsStartedAfreshAndTheLoginFollows) {
    ASSERT_TRUE(peer.Set(R"("silent": true)"));
    Start(false, "", 0, &manualClock);
    // No server answers: the test gives up after 7 s and the check fails.
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(0x110101, "plain") >= 1; }));
    Step(h(), manualClock, 9000, 500);
    ASSERT_TRUE(WaitLogged(Format(TBX_D_NXTP_LA_TEXT_NETCHECK_FAIL, 2))) << [&] {
        std::string all;
        for (const auto& l : log.Lines()) {
            all += l + "\n";
        }
        return all;
    }();
    EXPECT_EQ(ConnState(), 0);
    ASSERT_TRUE(peer.Set(R"("silent": false)"));
    // 4 s later a fresh test starts and this time finds the server.
    EXPECT_TRUE(StepUntilOnline(200, 150));
    EXPECT_TRUE(Logged(TBX_D_NXTP_LA_TEXT_NETCHECK_NOT_STARTED));
}

TEST_F(Login, ColdStartRunsTheServerTestAndALaterStartChecksTheKnownServer) {
    Start(false, "", 0, nullptr);
    ASSERT_TRUE(WaitOnline(20000));
    EXPECT_EQ(peer.Count(CINP_CLIENT_CHECK_UST, "plain"), 0u);
    auto notice = bus->WaitUp([](const std::vector<uint8_t>& m) { return S32(m, 0) == 0x152; }, 5000);
    ASSERT_TRUE(notice);
    EXPECT_EQ(Text(*notice, 24, 16), "127.0.0.1");
    EXPECT_EQ(U16(*notice, 40), peer.port());
    // The NAT check answered all three kinds: type 2, registered with the server.
    EXPECT_EQ(S32(*notice, 92), 2);
    EXPECT_EQ(S32(peer.Received(CINP_CLIENT_REG_SERVER, "link").at(0).body, 160), 2);
    bus.reset();

    ASSERT_TRUE(TransferPeer::Ok(peer.Command(R"({"cmd": "clear"})")));
    Start(false, "127.0.0.1", peer.port(), nullptr);
    ASSERT_TRUE(WaitOnline(20000));
    EXPECT_GE(peer.Count(CINP_CLIENT_CHECK_UST, "plain"), 1u);
    // The check answer gave the public address.
    EXPECT_STREQ(h()->sPublicIpaddr, "127.0.0.1");
}

TEST_F(Login, SwitchedOffByTheKnownAddressSendsNothing) {
    Start(true, TBX_D_NXTP_UST_OFF_IPADDR, peer.port(), &manualClock);
    Step(h(), manualClock, 10000, 2000);
    EXPECT_EQ(ConnState(), 0);
    EXPECT_TRUE(peer.Received().empty());
    // A device-state query cannot go out: answered at once with result 3.
    std::vector<uint8_t> body(8 + 36, 0);
    bustest::Put32(body, 0, 1);
    auto answer = bus->Call(TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE, 0, body, 5000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(S32(*answer, 4), 1);
    EXPECT_EQ(S32(*answer, 16), TBX_D_NXTP_QUERY_RESULT_SEND_FAIL);
}

TEST_F(Login, PublicAddressChangesOnlyByTheServersAnswerToTheOutstandingKeepAlive) {
    ASSERT_TRUE(peer.Set(R"("wrong_tick": true)"));
    StartDirect();
    ASSERT_TRUE(WaitOnline());
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(USTP_NATC_NET_ACTIVE_MSG_EX, "plain") >= 1; }));
    WaitPasses(h());
    // The server's answer with another tick changes nothing.
    EXPECT_STREQ(h()->sPublicIpaddr, "");
    EXPECT_EQ(h()->llActiveAnswerTime, 0);
    // Nor does a right tick from another address.
    std::vector<uint8_t> forged(88, 0);
    bustest::Put32(forged, 24, h()->dwActiveTick);
    forged[36] = 0x11;
    memcpy(&forged[38], "6.6.6.6", 7);
    const std::string to = Format(R"("to": ["127.0.0.1", %d])", BusPort());
    for (const char* sock : {"other", "alt"}) {
        ASSERT_TRUE(TransferPeer::Ok(peer.Command(
            Format(R"({"cmd": "plain", "func": %u, "body": "%s", "sock": "%s", %s})",
                   USTP_NATC_NET_ACTIVE_MSG_EX, logintest::Hex(forged).c_str(), sock, to.c_str()))));
    }
    WaitPasses(h(), 3);
    EXPECT_STREQ(h()->sPublicIpaddr, "");
    // A request from a peer is answered with what the bus saw of it.
    forged[36] = 0;
    ASSERT_TRUE(TransferPeer::Ok(
        peer.Command(Format(R"({"cmd": "plain", "func": %u, "body": "%s", "direction": 0, %s})",
                            USTP_NATC_NET_ACTIVE_MSG_EX, logintest::Hex(forged).c_str(), to.c_str()))));
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& p : peer.Received(USTP_NATC_NET_ACTIVE_MSG_EX, "plain")) {
            if (p.direction == 1 && Text(p.body, 38, 16) == "127.0.0.1" && U16(p.body, 36) == peer.port()) {
                return true;
            }
        }
        return false;
    }));
    // The server's own answer to the outstanding keep-alive does.
    ASSERT_TRUE(peer.Set(R"("wrong_tick": false)"));
    Step(h(), manualClock, 10000, 5000);
    EXPECT_TRUE(WaitUntil([&] { return std::string(h()->sPublicIpaddr) == "127.0.0.1"; }));
}

// A TCP listener for the log upload.
struct Listener {
    explicit Listener(const char* addr) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (conn >= 0) {
            close(conn);
        }
        close(fd);
    }
    bool Accept(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        conn = accept(fd, nullptr, nullptr);
        return conn >= 0;
    }
    int fd = -1;
    int conn = -1;
    uint16_t port = 0;
};

std::vector<uint8_t> UpLogBody(const char* addr, uint16_t port) {
    std::vector<uint8_t> body(18, 0);
    memcpy(body.data(), addr, strlen(addr));
    body[16] = static_cast<uint8_t>(port);
    body[17] = static_cast<uint8_t>(port >> 8);
    return body;
}

TEST_F(Login, LogUploadGoesOnlyToATrustedAddressOnTheRegisteredLink) {
    StartDirect();
    TBX_F_NXTP_SetUserClientInfo(h(), "user-log", 1, "client-log");
    ASSERT_TRUE(WaitOnline());
    Listener trusted("127.0.0.1");
    Listener other("127.0.0.3");
    // An address the client has no reason to trust: refused.
    ASSERT_TRUE(peer.Push(CINP_REQU_UP_LOG_INFO, UpLogBody("127.0.0.3", other.port)));
    ASSERT_TRUE(WaitLogged("TBX_F_NXTP_MC_DoRbUdpRecvData_CINP_REQU_UP_LOG_INFO address refused."));
    // The same order as a plain datagram, from anyone: not an order at all.
    ASSERT_TRUE(TransferPeer::Ok(peer.Command(Format(
        R"({"cmd": "plain", "func": %u, "body": "%s", "direction": 0, "to": ["127.0.0.1", %d]})",
        CINP_REQU_UP_LOG_INFO, logintest::Hex(UpLogBody("127.0.0.1", trusted.port)).c_str(), BusPort()))));
    EXPECT_FALSE(trusted.Accept(500));
    EXPECT_FALSE(other.Accept(0));
    // The server's order naming the server itself: the log goes there.
    ASSERT_TRUE(peer.Push(CINP_REQU_UP_LOG_INFO, UpLogBody("127.0.0.1", trusted.port)));
    ASSERT_TRUE(trusted.Accept(10000));
    unsigned char hello[TBX_D_LOG_UPC_HELLO_SIZE];
    size_t got = 0;
    while (got < sizeof hello) {
        pollfd p{trusted.conn, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        const ssize_t n = recv(trusted.conn, hello + got, sizeof hello - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(hello[0] | (hello[1] << 8) | (hello[2] << 16) | (static_cast<uint32_t>(hello[3]) << 24),
              TBX_D_LOG_UPC_HELLO_MAGIC);
    EXPECT_STREQ(reinterpret_cast<char*>(hello + 4), TBX_D_NXTP_LA_TEXT_LOG_KIND);
    EXPECT_STREQ(reinterpret_cast<char*>(hello + 36), "user-log");
    // The stop order ends it.
    ASSERT_TRUE(peer.Push(CINP_REQU_STOP_UP_LOG_INFO, {}));
    EXPECT_TRUE(WaitUntil([&] {
        char buf[4096];
        pollfd p{trusted.conn, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && recv(trusted.conn, buf, sizeof buf, 0) == 0;
    }));
    TBX_F_LOG_SR_StopLogUpClient();
}

TEST_F(Login, DeviceStatesAreQueriedAtTheServerAndPushedUp) {
    ASSERT_TRUE(peer.Set(R"("dev_states": {"DEV-A": 1, "DEV-C": 7}, "interval": 45)"));
    StartDirect();
    ASSERT_TRUE(WaitOnline());
    std::vector<uint8_t> body(8 + 36 * 3, 0);
    bustest::Put32(body, 0, 3);
    const char* ids[] = {"DEV-A", "DEV-B", "DEV-C"};
    for (int i = 0; i < 3; ++i) {
        memcpy(&body[8 + 36 * i], ids[i], 5);
    }
    auto answer = bus->Call(TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE, 0, body, 5000);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 32u + 36 * 3);
    EXPECT_EQ(S32(*answer, 4), 1);
    EXPECT_EQ(S32(*answer, 16), 0);
    EXPECT_EQ(S32(*answer, 20), 36 * 3 + 8);
    EXPECT_EQ(S32(*answer, 24), 3);
    EXPECT_EQ(S32(*answer, 28), 45);
    const int states[] = {1, 0, 7};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Text(*answer, 32 + 36 * i, 32), ids[i]);
        EXPECT_EQ(S32(*answer, 32 + 36 * i + 32), states[i]);
    }
    // The request carried the order's transaction id.
    const auto requ = peer.Received(CINP_QUERY_DEV_STATE, "link");
    ASSERT_EQ(requ.size(), 1u);
    EXPECT_EQ(requ[0].trans, U32(*answer, 8));
    EXPECT_EQ(requ[0].body.size(), 8u + 36 * 3);

    // Too many devices: answered at once, nothing sent.
    std::vector<uint8_t> many(8, 0);
    bustest::Put32(many, 0, 10001);
    auto refused = bus->Call(TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE, 0, many, 5000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(S32(*refused, 16), TBX_D_NXTP_QUERY_RESULT_BAD_NUM);
    EXPECT_EQ(peer.Count(CINP_QUERY_DEV_STATE, "link"), 1u);

    // An answer one byte too long is dropped.
    ASSERT_TRUE(peer.Set(R"("dev_state_extra": 1)"));
    const uint32_t trans = bus->NewTransId();
    ASSERT_TRUE(bus->Send(bustest::Order(TBX_D_NXTP_ORDER_SRV_QUERY_DEV_STATE, 0, trans, body)));
    ASSERT_TRUE(WaitLogged(TBX_D_NXTP_LA_TEXT_DEV_STATE_BAD));
    EXPECT_FALSE(bus->WaitUp([&](const std::vector<uint8_t>& m) { return U32(m, 8) == trans; }, 300));

    // A pushed state, cut into small pieces on the link, goes up whole.
    std::vector<uint8_t> push(36, 0);
    memcpy(push.data(), "DEV-PUSHED", 10);
    bustest::Put32(push, 32, 5);
    ASSERT_TRUE(peer.Push(CINP_PUSH_DEV_STATE, push, 7));
    auto up = bus->WaitUp([](const std::vector<uint8_t>& m) { return S32(m, 0) == 0x151; }, 5000);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->size(), 60u);
    EXPECT_EQ(S32(*up, 4), 2);
    EXPECT_EQ(S32(*up, 20), 36);
    EXPECT_EQ(Text(*up, 24, 32), "DEV-PUSHED");
    EXPECT_EQ(S32(*up, 56), 5);
    EXPECT_EQ(ConnState(), 2);
}

} // namespace
