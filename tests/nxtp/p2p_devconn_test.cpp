// Device connections through the cloud against the simulated transfer server
// (peers/transfer_server.py) and loopback sockets that stand in for the device's LAN,
// public and relay addresses: the setup and its failures, hole punching, the fall back to
// the relay, the keep-alive, the idle time-out and who may answer or steer a test. Waits
// run on a hand-stepped clock.
#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_McLogin.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_NetMsg.h"
#include "bus_helper.h"
#include "p2p_test_support.h"
#include "responder_helper.h"
#include "transfer_peer_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;
using logintest::Step;
using logintest::TransferPeer;
using logintest::WaitPasses;
using logintest::WaitUntil;
using p2ptest::IsConnectAnswer;
using p2ptest::NetOrderBody;

namespace {

const int kWait = 5000;
const uint32_t kVendor = 1009;

// A test datagram as the bus sends it: 28-byte head, packet head, 96-byte body.
struct TestMsg {
    uint16_t direction = 0;
    uint32_t extra = 0;
    std::string flag;
    uint32_t word64 = 0;
    uint32_t sessionId = 0;
    std::string addr;
    uint16_t port = 0;
    uint32_t kind = 0;
    std::vector<uint8_t> packet;
};

// A UDP socket on loopback standing in for one of the device's addresses.
class Endpoint : public p2ptest::LoopbackUdp {
  public:
    // Every test datagram waiting now (after a short settle).
    std::vector<TestMsg> Drain(int waitMs = 50) {
        std::vector<TestMsg> out;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, waitMs) == 1) {
            uint8_t buf[2048];
            const ssize_t got = recv(fd_, buf, sizeof buf, 0);
            if (got < 28 + 40 + 96) {
                continue;
            }
            std::vector<uint8_t> d(buf, buf + got);
            if (U32(d, 28 + 20) != STCP_SEND_TEST_MSG) {
                continue;
            }
            TestMsg m;
            m.packet.assign(d.begin() + 28, d.end());
            m.direction = static_cast<uint16_t>(d[28 + 18] | (d[28 + 19] << 8));
            m.extra = U32(d, 28 + 28);
            const size_t b = 28 + 40;
            m.flag = std::string(reinterpret_cast<const char*>(&d[b]),
                                 strnlen(reinterpret_cast<const char*>(&d[b]), 64));
            m.word64 = U32(d, b + 64);
            m.sessionId = U32(d, b + 68);
            m.addr = std::string(reinterpret_cast<const char*>(&d[b + 72]),
                                 strnlen(reinterpret_cast<const char*>(&d[b + 72]), 16));
            m.port = static_cast<uint16_t>(d[b + 88] | (d[b + 89] << 8));
            m.kind = U32(d, b + 92);
            out.push_back(m);
            waitMs = 10;
        }
        return out;
    }
    // Sends a packet as a plain datagram to the bus.
    void SendTo(uint16_t busPort, const std::vector<uint8_t>& packet) {
        const std::vector<uint8_t> d = nxtptest::Datagram(packet);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(busPort);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Answers a test request: the packet back with the response word 1.
    void Answer(uint16_t busPort, const TestMsg& m) {
        std::vector<uint8_t> p = m.packet;
        p[18] = 1;
        SendTo(busPort, p);
    }
};

class DevConn : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(peer.ok()); }

    // The bus online at the simulated server, the setup answer as given.
    void Start(const std::string& setupJson) {
        ASSERT_TRUE(peer.Set(R"("hole_sec": 6, "setup": )" + setupJson));
        clockRecord = clock.Clock();
        bus = std::make_unique<Bus>(p2ptest::CloudAt("127.0.0.1", peer.port(), &clockRecord));
        ASSERT_TRUE(bus->ok());
        ASSERT_EQ(p2ptest::StepUntilOnline(h(), clock), 2);
    }
    _TBX_S_NXTP_MCSERVER_DATA* h() const { return bus->handle(); }
    uint16_t BusPort() {
        _TBX_S_NXTP_MC_STAT stat{};
        TBX_F_NXTP_MC_GetStat(h(), &stat);
        return stat.usLocalUdpPort;
    }
    ProbeModule* Probe() const { return probes.Probe(kVendor); }
    // A module asks for a connection to the device; the acknowledgement's bus connection id.
    uint32_t Connect(const char* devId, uint32_t logicId) {
        std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), devId, "127.0.0.1", 34567,
                                          logicId, 0);
        EXPECT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(m), kWait));
        auto ack = Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logicId, 1); }, kWait);
        return ack ? U32(*ack, 328) : 0;
    }
    std::optional<std::vector<uint8_t>> FinalAnswer(uint32_t logicId, int timeoutMs = kWait) {
        return Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logicId, 2); }, timeoutMs);
    }
    // Lets the bus take what arrived, on a clock that stands still.
    void Settle() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        WaitPasses(h());
    }
    std::vector<logintest::PeerPacket> Setups() { return peer.Received(STCP_REQU_SETUP_CONNECT, "link"); }
    std::string Setup(const Endpoint& lan, const Endpoint& pub, const Endpoint& relay,
                      const std::string& extra = "") {
        char buf[512];
        snprintf(buf, sizeof buf,
                 R"({"dev_local": ["127.0.0.1"], "dev_local_port": %d, "dev_public": ["127.0.0.1", %d], )"
                 R"("relay": ["127.0.0.1", %d], "capability": 1%s})",
                 lan.port, pub.port, relay.port, extra.c_str());
        return buf;
    }

    ProbeRegistry probes{{kVendor}};
    TransferPeer peer;
    TBX_C_SYS_ManualClock clock;
    _TBX_S_SYS_CLOCK clockRecord;
    std::unique_ptr<Bus> bus;
};

TEST_F(DevConn, FailedSetupFailsTheWaitingConnectionsAndReportsTheDeviceDown) {
    struct Case {
        int result;
        int32_t code;
    };
    // 700 (no UDP) without TCP relay capability fails like any other result.
    const Case cases[] = {{1, 1002}, {9, 1003}, {700, 1003}};
    Start("{}");
    ASSERT_TRUE(peer.Set(R"("no_reply": [1179649])"));
    uint32_t logic = 0x61;
    for (const Case& c : cases) {
        peer.Command(R"({"cmd": "clear"})");
        const size_t ups = bus->UpCount();
        // Two connections to one device share one setup; the answer comes when both wait.
        ASSERT_NE(Connect("DEV-F", logic), 0u);
        ASSERT_NE(Connect("DEV-F", logic + 1), 0u);
        ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 1; }));
        nxtptest::Bytes answer(494);
        answer.u32(224, U32(Setups()[0].body, 224));
        ASSERT_TRUE(peer.Command(R"({"cmd": "push", "func": 1179649, "direction": 1, "result": )" +
                                 std::to_string(c.result) + R"(, "body": ")" + logintest::Hex(answer.b) +
                                 "\"}")
                        .find("true") != std::string::npos);
        auto a = FinalAnswer(logic);
        auto b = FinalAnswer(logic + 1);
        ASSERT_TRUE(a && b) << c.result;
        EXPECT_EQ(S32(*a, 12), c.code) << c.result;
        EXPECT_EQ(S32(*b, 12), c.code) << c.result;
        EXPECT_EQ(Setups().size(), 1u) << c.result;
        auto up = bus->WaitUp(
            [](const auto& m) {
                return S32(m, 0) == TBX_D_NXTP_EVENT_SRV_DEV_STATE_NOTIFY &&
                       std::string(reinterpret_cast<const char*>(&m[24])) == "DEV-F";
            },
            kWait, ups);
        ASSERT_TRUE(up.has_value()) << c.result;
        EXPECT_EQ(S32(*up, 56), 0) << c.result;
        logic += 2;
    }
}

TEST_F(DevConn, RequestWithoutCloudLoginIsRefusedAtOnce) {
    ASSERT_TRUE(peer.Set(R"("silent": true)"));
    clockRecord = clock.Clock();
    bus = std::make_unique<Bus>(p2ptest::CloudAt("127.0.0.1", peer.port(), &clockRecord));
    std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
    TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), "DEV-O", "127.0.0.1", 1, 0x71, 0);
    ASSERT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(m), kWait));
    auto a = FinalAnswer(0x71);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(S32(*a, 12), 8);
}

TEST_F(DevConn, LanAnswerConnectsAndKeepAlivesFollowEveryTwoSeconds) {
    Endpoint lan, pub, relay;
    Start("{}");
    ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
    ASSERT_NE(Connect("DEV-L", 0x81), 0u);
    ASSERT_TRUE(WaitUntil([&] { return !Setups().empty(); }));
    const auto setup = Setups()[0];
    ASSERT_EQ(setup.body.size(), 524u);
    EXPECT_EQ(setup.body[490] & 0x10, 0);
    const uint32_t sessionId = U32(setup.body, 224);
    const std::string flag(reinterpret_cast<const char*>(&setup.body[160]));
    EXPECT_EQ(flag.rfind("DEV-L", 0), 0u);
    Settle();
    // The first round goes out with the answer: LAN kind 2, public kind 0, relay kind 1.
    auto atLan = lan.Drain();
    auto atPub = pub.Drain();
    auto atRelay = relay.Drain();
    ASSERT_FALSE(atLan.empty());
    ASSERT_FALSE(atPub.empty());
    ASSERT_FALSE(atRelay.empty());
    EXPECT_EQ(atLan[0].kind, 2u);
    EXPECT_EQ(atPub[0].kind, 0u);
    EXPECT_EQ(atRelay[0].kind, 1u);
    EXPECT_EQ(atLan[0].sessionId, sessionId);
    EXPECT_EQ(atLan[0].flag, flag);
    EXPECT_EQ(atRelay[0].word64, 0x5E550001u);
    EXPECT_EQ(atLan[0].port, lan.port);
    // Rounds every 200 ms.
    Step(h(), clock, 600, 200);
    EXPECT_GE(lan.Drain().size(), 3u);
    lan.Answer(BusPort(), atLan[0]);
    Settle();
    // Connected: the session is closed at the server and the tests stop.
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(STCP_CLOSE_SESSION, "link") == 1; }));
    const auto close = peer.Received(STCP_CLOSE_SESSION, "link")[0];
    EXPECT_EQ(U32(close.body, 100), sessionId);
    pub.Drain(10);
    relay.Drain(10);
    Step(h(), clock, 1000, 200);
    EXPECT_TRUE(pub.Drain(10).empty());
    EXPECT_TRUE(lan.Drain(10).empty());
    Step(h(), clock, 1000, 200);
    auto keep = lan.Drain();
    ASSERT_EQ(keep.size(), 1u);
    EXPECT_EQ(keep[0].kind, 200u);
    EXPECT_NE(keep[0].extra, 0u);
    EXPECT_TRUE(relay.Drain(10).empty());
}

TEST_F(DevConn, UnansweredPunchingFallsBackToTheRelayAndTheSetupWaitEnds) {
    Endpoint lan, pub, relay;
    Start("{}");
    ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
    ASSERT_NE(Connect("DEV-R", 0x91), 0u);
    ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 1; }));
    Settle();
    Step(h(), clock, 5800, 200);
    EXPECT_EQ(Setups().size(), 1u);
    // The test length ends: session closed, a new setup asking for the relay.
    ASSERT_TRUE(peer.Set(R"("no_reply": [1179649])"));
    Step(h(), clock, 400, 200);
    ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 2; }));
    EXPECT_EQ(Setups()[1].body[490] & 0x10, 0x10);
    EXPECT_GE(peer.Count(STCP_CLOSE_SESSION, "link"), 1u);
    // The server never answers the new setup: the connection fails after 59 s, not before.
    Step(h(), clock, 58000, 2000);
    EXPECT_FALSE(FinalAnswer(0x91, 50).has_value());
    Step(h(), clock, 2000, 1000);
    auto a = FinalAnswer(0x91);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(S32(*a, 12), 1003);
}

TEST_F(DevConn, RelayFlagOrModeAdviceTestsOnlyTheRelay) {
    for (int variant = 0; variant < 2; ++variant) {
        Endpoint lan, pub, relay;
        bus.reset();
        peer.Command(R"({"cmd": "clear"})");
        Start("{}");
        if (variant == 0) {
            TBX_F_NXTP_SetUdpTransConn(h(), 1);
            ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
        } else {
            // Advice 2 without TCP relay capability: a new setup asking for the relay at
            // once; its answer advises nothing, and only the relay is tested.
            ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay, R"(, "mode_advice": 2)")));
        }
        const uint32_t logic = 0xA1 + variant;
        ASSERT_NE(Connect("DEV-U", logic), 0u);
        if (variant == 1) {
            // Each advice 2 asks again at once, so the count may run ahead of the test.
            ASSERT_TRUE(WaitUntil([&] { return Setups().size() >= 1; }));
            ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
            ASSERT_TRUE(WaitUntil([&] { return Setups().size() >= 2; }));
            const auto all = Setups();
            EXPECT_EQ(all[0].body[490] & 0x10, 0);
            for (size_t i = 1; i < all.size(); ++i) {
                EXPECT_EQ(all[i].body[490] & 0x10, 0x10) << i;
            }
        } else {
            ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 1; }));
            EXPECT_EQ(Setups()[0].body[490] & 0x10, 0x10);
        }
        Settle();
        Step(h(), clock, 400, 200);
        auto atRelay = relay.Drain();
        ASSERT_FALSE(atRelay.empty()) << variant;
        if (variant == 0) {
            EXPECT_TRUE(lan.Drain(10).empty());
            EXPECT_TRUE(pub.Drain(10).empty());
        }
        relay.Answer(BusPort(), atRelay.back());
        ASSERT_TRUE(WaitUntil([&] { return peer.Count(STCP_CLOSE_SESSION, "link") >= 1; })) << variant;
    }
}

TEST_F(DevConn, OnlyTheTestedAddressAnswersAndOnlyTheSessionMovesThePublicAddress) {
    Endpoint lan, pub, stranger, moved, relay;
    Start("{}");
    ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
    ASSERT_NE(Connect("DEV-S", 0xB1), 0u);
    ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 1; }));
    Settle();
    auto atLan = lan.Drain();
    ASSERT_FALSE(atLan.empty());
    // An answer from another socket, though it carries the session, is ignored.
    stranger.Answer(BusPort(), atLan[0]);
    Settle();
    Step(h(), clock, 200, 200);
    EXPECT_FALSE(lan.Drain().empty());
    EXPECT_EQ(peer.Count(STCP_CLOSE_SESSION, "link"), 0u);

    // The device's own request from a new public address, with the wrong session id, moves
    // nothing; with the session id, later rounds test the new address.
    auto req = atLan[0];
    req.packet[18] = 0;
    auto putWord = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            req.packet[40 + off + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    putWord(92, 0);
    putWord(64, req.sessionId ^ 0x10000u);
    moved.SendTo(BusPort(), req.packet);
    Settle();
    auto echo = moved.Drain();
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].direction, 1);
    Step(h(), clock, 400, 200);
    EXPECT_TRUE(moved.Drain(20).empty());
    putWord(64, req.sessionId);
    moved.SendTo(BusPort(), req.packet);
    Settle();
    moved.Drain();
    pub.Drain(10);
    Step(h(), clock, 400, 200);
    auto now = moved.Drain();
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now[0].kind, 0u);
    EXPECT_EQ(now[0].direction, 0);
    EXPECT_TRUE(pub.Drain(10).empty());
}

TEST_F(DevConn, DeviceWithoutConnectionsGoesAtTheIdleTimeout) {
    Endpoint lan, pub, relay;
    Start("{}");
    ASSERT_EQ(TBX_F_NXTP_SetIdleDevP2pConnTimeout(h(), 20), 1);
    ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
    const uint32_t busId = Connect("DEV-I", 0xC1);
    ASSERT_NE(busId, 0u);
    ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 1; }));
    Settle();
    auto atLan = lan.Drain();
    ASSERT_FALSE(atLan.empty());
    lan.Answer(BusPort(), atLan[0]);
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(STCP_CLOSE_SESSION, "link") == 1; }));
    // The module lets go of its connection; the device stays for the idle time-out.
    std::vector<uint8_t> d(TBX_D_PVM_NET_CONN_MSG_SIZE);
    TBX_F_PVM_NET_BuildConnMsg(d.data(), static_cast<int>(d.size()), NET_TCP_DISCONNECT, 0, 0xC1, busId);
    ASSERT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(d), kWait));
    Settle();
    // Keep-alives are answered, so only the idle time-out can end it.
    for (int t = 0; t < 19; ++t) {
        Step(h(), clock, 1000, 1000);
        for (const auto& m : lan.Drain(5)) {
            lan.Answer(BusPort(), m);
        }
    }
    EXPECT_EQ(peer.Count(STCP_REQU_SETUP_CONNECT, "link"), 1u);
    Step(h(), clock, 2000, 1000);
    lan.Drain(5);
    Step(h(), clock, 4000, 1000);
    EXPECT_TRUE(lan.Drain(20).empty());
    // A new request starts a new setup: the old record is gone.
    ASSERT_NE(Connect("DEV-I", 0xC2), 0u);
    EXPECT_TRUE(WaitUntil([&] { return Setups().size() == 2; }));
}

} // namespace

namespace {

TEST_F(DevConn, SilentDeviceIsDroppedAfterTheKeepAliveLimit) {
    Endpoint lan, pub, relay;
    Start("{}");
    ASSERT_TRUE(peer.Set(R"("setup": )" + Setup(lan, pub, relay)));
    const uint32_t busId = Connect("DEV-K", 0xD1);
    ASSERT_NE(busId, 0u);
    ASSERT_TRUE(WaitUntil([&] { return Setups().size() == 1; }));
    Settle();
    auto atLan = lan.Drain();
    ASSERT_FALSE(atLan.empty());
    lan.Answer(BusPort(), atLan[0]);
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(STCP_CLOSE_SESSION, "link") == 1; }));
    // The module lets go, so only the keep-alive (well before the idle time-out) can end it.
    std::vector<uint8_t> d(TBX_D_PVM_NET_CONN_MSG_SIZE);
    TBX_F_PVM_NET_BuildConnMsg(d.data(), static_cast<int>(d.size()), NET_TCP_DISCONNECT, 0, 0xD1, busId);
    ASSERT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(d), kWait));
    Settle();
    // Keep-alives go out unanswered; the device stays until 119 s have passed.
    Step(h(), clock, 118000, 2000);
    EXPECT_GE(lan.Drain().size(), 50u);
    Step(h(), clock, 4000, 1000);
    lan.Drain(10);
    Step(h(), clock, 4000, 1000);
    EXPECT_TRUE(lan.Drain(20).empty());
    // A new request starts a new setup: the old record is gone.
    ASSERT_NE(Connect("DEV-K", 0xD2), 0u);
    EXPECT_TRUE(WaitUntil([&] { return Setups().size() == 2; }));
}

} // namespace
