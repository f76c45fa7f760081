// Logical connections over a device connection reached through the cloud, against the
// simulated transfer server and the simulated device behind the cloud (peers/p2p_device.py),
// which bridges each logical connection to a TCP service of the test: bytes both ways,
// acknowledgements, cache clearing, disconnects from either side, who may send on a
// connection, and the waits that end. The bus runs on a hand-stepped clock.
#include "TBX_MON_MediaFrame.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_McLogicConn.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_TOOLS_Md5.h"
#include "bus_helper.h"
#include "fake_lan_search.h"
#include "log_capture.h"
#include "p2p_test_support.h"
#include "rudp_proxy.h"
#include "test_support.h"
#include "transfer_peer_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;
using logintest::TransferPeer;
using logintest::WaitPasses;
using logintest::WaitUntil;
using p2ptest::IsConnectAnswer;
using p2ptest::NetOrderBody;

namespace {

const int kWait = 10000;
const uint32_t kVendor = 1009;

// The device's own TCP service on loopback: accepts, reads, writes.
class Service {
  public:
    Service() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Service() {
        for (int c : conns_) {
            close(c);
        }
        close(fd_);
    }
    // The next accepted connection, -1 when none came in time.
    int Accept(int timeoutMs = kWait) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return -1;
        }
        const int c = accept(fd_, nullptr, nullptr);
        conns_.push_back(c);
        return c;
    }
    // Reads until n bytes came or the time is up (or the peer closed).
    static std::vector<uint8_t> Read(int c, size_t n, int timeoutMs = kWait) {
        std::vector<uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            uint8_t buf[65536];
            const ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // 1 when the peer closed within the time.
    static bool SeesEof(int c, int timeoutMs = kWait) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                uint8_t buf[4096];
                if (recv(c, buf, sizeof buf, 0) <= 0) {
                    return true;
                }
            }
        }
        return false;
    }
    uint16_t port = 0;

  private:
    int fd_ = -1;
    std::vector<int> conns_;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) {
        x = static_cast<uint8_t>(gen());
    }
    return b;
}

std::string Hex(const std::vector<uint8_t>& b) {
    return logintest::Hex(b);
}

using FakeSearch = p2ptest::FakeLanSearch;

class Logic : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 is needed";
        }
        ASSERT_TRUE(peer.ok());
        devPort = device.Start(tbxtest::SourceDir() + "/peers/p2p_device.py",
                               {"--target", "127.0.0.1:" + std::to_string(service.port)});
        ASSERT_NE(devPort, 0);
        char setup[256];
        snprintf(setup, sizeof setup,
                 R"("hole_sec": 6, "setup": {"dev_public": ["127.0.0.1", %d], "capability": 1})", devPort);
        ASSERT_TRUE(peer.Set(setup));
        clockRecord = clock.Clock();
        Bus::Options o = p2ptest::CloudAt("127.0.0.1", peer.port(), &clockRecord);
        o.lanSearch = &search.iface;
        bus = std::make_unique<Bus>(o);
        ASSERT_TRUE(bus->ok());
        ASSERT_EQ(p2ptest::StepUntilOnline(h(), clock), 2);
    }
    _TBX_S_NXTP_MCSERVER_DATA* h() const { return bus->handle(); }
    ProbeModule* Probe() const { return probes.Probe(kVendor); }

    // Lets the clock run 20 ms per bus pass while waiting, so the reliable-UDP timers work.
    bool Pump(const std::function<bool()>& cond, int timeoutMs = kWait) {
        return WaitUntil(
            [&] {
                if (cond()) {
                    return true;
                }
                clock.Advance(20);
                WaitPasses(h(), 1);
                return cond();
            },
            timeoutMs);
    }
    void Net(const std::vector<uint8_t>& m) {
        ASSERT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(m), kWait));
    }
    uint32_t Connect(const char* devId, uint32_t logicId) {
        std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), devId, "127.0.0.1", 34567,
                                          logicId, 0);
        EXPECT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(m), kWait));
        auto ack = Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logicId, 1); }, kWait);
        return ack ? U32(*ack, 328) : 0;
    }
    std::optional<std::vector<uint8_t>> FinalAnswer(uint32_t logicId) {
        std::optional<std::vector<uint8_t>> a;
        Pump([&] {
            a = Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logicId, 2); }, 0);
            return a.has_value();
        });
        return a;
    }
    // A connection through the device, its answer checked; its bus connection id.
    uint32_t Open(const char* devId, uint32_t logicId, int reachedPort = 0) {
        const uint32_t busId = Connect(devId, logicId);
        EXPECT_NE(busId, 0u);
        auto a = FinalAnswer(logicId);
        EXPECT_TRUE(a.has_value());
        if (!a) {
            return 0;
        }
        EXPECT_EQ(S32(*a, 12), 0);
        EXPECT_EQ(S32(*a, 336), TBX_D_PVM_NET_CONN_PATH_CLOUD);
        if (reachedPort >= 0) {
            EXPECT_EQ(static_cast<int>((*a)[310] | ((*a)[311] << 8)),
                      reachedPort != 0 ? reachedPort : devPort);
        }
        return busId;
    }
    // Bytes both ways over a connected logical connection and the device service's side of
    // it: a burst from the device much larger than a packet or an acknowledgement, then module
    // data in pieces of several sizes; the acknowledgements the far end saw.
    void Exchange(uint32_t logic, uint32_t busId, bustest::Peer& farEnd, uint32_t seed) {
        const size_t acksBefore = farEnd.LinesWith("ACK ").size();
        const int c = service.Accept();
        ASSERT_GE(c, 0);
        const std::vector<uint8_t> down = RandomBytes(300000, seed);
        size_t off = 0;
        while (off < down.size()) {
            const ssize_t w = send(c, down.data() + off, down.size() - off, MSG_DONTWAIT);
            if (w > 0) {
                off += static_cast<size_t>(w);
            } else {
                clock.Advance(20);
                WaitPasses(h(), 1);
            }
        }
        ASSERT_TRUE(Pump([&] { return Received(busId).size() >= down.size(); }, 30000));
        EXPECT_TRUE(Received(busId) == down);
        const auto acks = farEnd.LinesWith("ACK ");
        ASSERT_GT(acks.size(), acksBefore);
        for (const auto& a : acks) {
            EXPECT_GE(atoi(a.c_str() + 4), 5120) << a;
        }
        const std::vector<uint8_t> up = RandomBytes(70001, seed + 1);
        const size_t cuts[] = {0, 1, 10000, 60000, up.size()};
        for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
            SendFromModule(logic, busId,
                           std::vector<uint8_t>(up.begin() + cuts[i], up.begin() + cuts[i + 1]));
        }
        std::vector<uint8_t> got;
        ASSERT_TRUE(Pump([&] {
            auto more = Service::Read(c, up.size() - got.size(), 10);
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= up.size();
        }));
        EXPECT_TRUE(got == up);
    }
    // The data that went up to the module for a connection, in order.
    std::vector<uint8_t> Received(uint32_t busId) const {
        std::vector<uint8_t> out;
        for (const auto& m : Probe()->NetMsgs()) {
            if (S32(m, 0) == NET_SEND_DATA && U32(m, 24) == busId) {
                out.insert(out.end(), m.begin() + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, m.end());
            }
        }
        return out;
    }
    void SendFromModule(uint32_t logicId, uint32_t busId, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + data.size());
        TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logicId, busId, 0,
                                    TBX_D_PVM_NET_DATA_KIND_COMMAND, data.data(),
                                    static_cast<int>(data.size()));
        tbxbo::Put32(m.data() + 4, TBX_D_PVM_NET_MSG_TYPE_REQUEST);
        Net(m);
    }
    // The device's own connection id of the nth connect it saw (1-based).
    uint32_t OwnId(size_t nth) {
        auto lines = device.LinesWith("CONNECT ");
        if (lines.size() < nth) {
            return 0;
        }
        unsigned client = 0;
        unsigned own = 0;
        sscanf(lines[nth - 1].c_str(), "CONNECT %u %u", &client, &own);
        return own;
    }
    bool DeviceSaid(const std::string& line) {
        return Pump([&] {
            for (const auto& l : device.Lines()) {
                if (l == line) {
                    return true;
                }
            }
            return false;
        });
    }

    ProbeRegistry probes{{kVendor}};
    FakeSearch search;
    TransferPeer peer;
    Service service;
    bustest::Peer device;
    uint16_t devPort = 0;
    TBX_C_SYS_ManualClock clock;
    _TBX_S_SYS_CLOCK clockRecord;
    std::unique_ptr<Bus> bus;
};

// A UDP port nobody answers on.
using DeadPort = p2ptest::LoopbackUdp;

TEST_F(Logic, BytesCrossEachUdpPathUnchangedBothWays) {
    // The device's public address answers the punching; or only the UDP relay gets through.
    DeadPort dead;
    bustest::Peer relay;
    const uint16_t relayPort = relay.Start(tbxtest::SourceDir() + "/peers/udp_relay.py",
                                           {"--device", "127.0.0.1:" + std::to_string(devPort)});
    ASSERT_NE(relayPort, 0);
    struct PathCase {
        const char* name;
        std::string setup;
        int reachedPort;
    };
    char relaySetup[256];
    snprintf(relaySetup, sizeof relaySetup,
             R"("setup": {"dev_public": ["127.0.0.1", %d], "relay": ["127.0.0.1", %d], "capability": 1})",
             dead.port, relayPort);
    const PathCase paths[] = {{"punched", "", devPort}, {"udp relay", relaySetup, relayPort}};
    uint32_t logic = 0x201;
    std::string devId = "DEV-A0";
    for (const PathCase& path : paths) {
        if (!path.setup.empty()) {
            ASSERT_TRUE(peer.Set(path.setup));
        }
        devId.back() = static_cast<char>(devId.back() + 1);
        const uint32_t busId = Open(devId.c_str(), logic, path.reachedPort);
        ASSERT_NE(busId, 0u) << path.name;
        Exchange(logic, busId, device, 7 + logic);
        ++logic;
    }
}

TEST_F(Logic, SilentRelayFailsTheConnectWithinBoundedTime) {
    DeadPort dead;
    bustest::Peer relay;
    const uint16_t relayPort = relay.Start(tbxtest::SourceDir() + "/peers/udp_relay.py",
                                           {"--device", "127.0.0.1:" + std::to_string(devPort)});
    ASSERT_NE(relayPort, 0);
    ASSERT_TRUE(relay.Command(R"({"silent": true})"));
    char setup[256];
    snprintf(setup, sizeof setup,
             R"("setup": {"dev_public": ["127.0.0.1", %d], "relay": ["127.0.0.1", %d], "capability": 1})",
             dead.port, relayPort);
    ASSERT_TRUE(peer.Set(setup));
    ASSERT_NE(Connect("DEV-Q", 0x2F1), 0u);
    ASSERT_TRUE(WaitUntil([&] { return peer.Count(STCP_REQU_SETUP_CONNECT, "link") == 1; }));
    auto answered = [&] {
        return Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, 0x2F1, 2); }, 0).has_value();
    };
    // Punching, then the relay asked for and tested: 6 s each; nothing answers.
    int64_t t = 0;
    while (!answered() && t < 16000) {
        logintest::Step(h(), clock, 200, 200);
        t += 200;
    }
    ASSERT_TRUE(WaitUntil(answered, 2000));
    EXPECT_GE(t, 12000);
    EXPECT_EQ(peer.Count(STCP_REQU_SETUP_CONNECT, "link"), 2u);
    auto a = Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, 0x2F1, 2); }, 0);
    EXPECT_EQ(S32(*a, 12), 1003);
}

TEST_F(Logic, TcpRelayCarriesTheBytesKeepsAliveAndItsLossEndsTheConnections) {
    bustest::Peer relay;
    const uint16_t relayPort = relay.Start(tbxtest::SourceDir() + "/peers/tcp_relay.py",
                                           {"--target", "127.0.0.1:" + std::to_string(service.port)});
    ASSERT_NE(relayPort, 0);
    // The device cannot take UDP but the relay can carry it over TCP.
    ASSERT_TRUE(
        peer.Set(R"("results": {"0x120001": 700}, "setup": {"capability": 2}, "tcp_relay": ["127.0.0.1", )" +
                 std::to_string(relayPort) + "]"));
    const uint32_t busId = Open("DEV-T", 0x2A1, -1);
    ASSERT_NE(busId, 0u);
    EXPECT_EQ(peer.Count(STCP_REQU_SETUP_TCP_TRANS_CONNECT, "link"), 1u);
    EXPECT_EQ(relay.LinesWith("SETUP ").size(), 1u);
    Exchange(0x2A1, busId, relay, 21);
    // A second connection shares the relay connection.
    const uint32_t busB = Open("DEV-T", 0x2A2, -1);
    ASSERT_NE(busB, 0u);
    EXPECT_EQ(relay.LinesWith("SETUP ").size(), 1u);
    // Keep-alives every 5 s.
    const size_t active = relay.LinesWith("ACTIVE").size();
    logintest::Step(h(), clock, 5000, 500);
    ASSERT_TRUE(WaitUntil([&] { return relay.LinesWith("ACTIVE").size() > active; }));
    // The relay goes away: both connections are told.
    relay.Stop();
    for (uint32_t id : {busId, busB}) {
        ASSERT_TRUE(Pump([&] {
            return Probe()
                ->WaitNet([&](const auto& n) { return S32(n, 0) == NET_TCP_DISCONNECT && U32(n, 24) == id; },
                          0)
                .has_value();
        })) << id;
    }
}

TEST_F(Logic, TcpRelayThatFailsOrNeverAnswersFailsTheConnectWithinBoundedTime) {
    struct Case {
        const char* name;
        const char* relaySwitch; // null: the relay's port is closed
        int64_t byMs;
    };
    const Case cases[] = {{"refused setup", R"({"setup_result": 5})", 1000},
                          {"silent relay", R"({"setup_result": 0, "silent": true})", 31000},
                          {"closed port", nullptr, 16000}};
    bustest::Peer relay;
    const uint16_t relayPort = relay.Start(tbxtest::SourceDir() + "/peers/tcp_relay.py", {});
    ASSERT_NE(relayPort, 0);
    DeadPort closedTcp; // a UDP port: the same TCP port number is most likely closed
    uint32_t logic = 0x2B1;
    std::string devId = "DEV-X0";
    for (const Case& c : cases) {
        uint16_t port = relayPort;
        if (c.relaySwitch != nullptr) {
            ASSERT_TRUE(relay.Command(c.relaySwitch));
        } else {
            port = closedTcp.port;
        }
        ASSERT_TRUE(peer.Set(
            R"("results": {"0x120001": 700}, "setup": {"capability": 2}, "tcp_relay": ["127.0.0.1", )" +
            std::to_string(port) + "]"));
        devId.back() = static_cast<char>(devId.back() + 1);
        ASSERT_NE(Connect(devId.c_str(), logic), 0u) << c.name;
        auto answered = [&] {
            return Probe()
                ->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logic, 2); }, 0)
                .has_value();
        };
        int64_t t = 0;
        while (!answered() && t < c.byMs) {
            logintest::Step(h(), clock, 500, 250);
            t += 500;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WaitUntil(answered, 2000)) << c.name;
        auto a = Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logic, 2); }, 0);
        EXPECT_EQ(S32(*a, 12), 1003) << c.name;
        ++logic;
    }
}

TEST_F(Logic, SearchedLanAddressIsUsedOnlyWhenTheCloudSetupListedIt) {
    struct Case {
        const char* dev;
        const char* listed; // the device's own addresses in its cloud setup answer
        int path;           // of the second connection, made once the setup is known
    };
    const Case cases[] = {{"DEV-L1", "10.1.2.3", TBX_D_PVM_NET_CONN_PATH_CLOUD},
                          {"DEV-L2", "127.0.0.1", TBX_D_PVM_NET_CONN_PATH_DIRECT}};
    uint32_t logic = 0x2C1;
    for (const Case& c : cases) {
        // The search finds the device on loopback at the service's port from the start.
        search.Add(c.dev, "127.0.0.1", service.port);
        char setup[256];
        snprintf(setup, sizeof setup,
                 R"("setup": {"dev_public": ["127.0.0.1", %d], "dev_local": ["%s"], "capability": 1})",
                 devPort, c.listed);
        ASSERT_TRUE(peer.Set(setup));
        // Nothing is known about the device yet: through the cloud.
        const size_t setups = peer.Count(STCP_REQU_SETUP_CONNECT, "link");
        const size_t viaDevice = device.LinesWith("CONNECT ").size() + 1;
        ASSERT_NE(Open(c.dev, logic), 0u) << c.dev;
        EXPECT_EQ(peer.Count(STCP_REQU_SETUP_CONNECT, "link"), setups + 1) << c.dev;
        ASSERT_GE(service.Accept(), 0);
        // The device prints its connect line before it answers, but the line can reach us later.
        ASSERT_TRUE(WaitUntil([&] { return device.LinesWith("CONNECT ").size() >= viaDevice; })) << c.dev;
        ++logic;
        ASSERT_NE(Connect(c.dev, logic), 0u);
        auto a = FinalAnswer(logic);
        ASSERT_TRUE(a.has_value()) << c.dev;
        EXPECT_EQ(S32(*a, 12), 0) << c.dev;
        EXPECT_EQ(S32(*a, 336), c.path) << c.dev;
        ASSERT_GE(service.Accept(), 0) << c.dev;
        const size_t wanted = viaDevice + (c.path == TBX_D_PVM_NET_CONN_PATH_CLOUD ? 1 : 0);
        WaitUntil([&] { return device.LinesWith("CONNECT ").size() >= wanted; }, 1000);
        EXPECT_EQ(device.LinesWith("CONNECT ").size(), wanted) << c.dev;
        ++logic;
    }
}

TEST_F(Logic, DeviceFoundOnTheLanIsReachedThereWhateverAddressAnswersTheTest) {
    // Only the UDP relay answers the punching. The LAN search holds the device at an address
    // its setup lists, with the device's UDP port as its second port (its TCP port is 0, so
    // the connect itself is not made directly), or with no UDP port.
    DeadPort dead;
    bustest::Peer relay;
    const uint16_t relayPort = relay.Start(tbxtest::SourceDir() + "/peers/udp_relay.py",
                                           {"--device", "127.0.0.1:" + std::to_string(devPort)});
    ASSERT_NE(relayPort, 0);
    char setup[320];
    snprintf(setup, sizeof setup,
             R"("setup": {"dev_public": ["127.0.0.1", %d], "relay": ["127.0.0.1", %d], "dev_local": )"
             R"(["127.0.0.1"], "dev_local_port": %d, "dev_tcp_port": %d, "capability": 33})",
             dead.port, relayPort, dead.port, service.port);
    ASSERT_TRUE(peer.Set(setup));
    struct Case {
        const char* dev;
        uint16_t secondPort;
        int reachedPort;
        bool viaRelay;
    };
    const Case cases[] = {{"DEV-F1", devPort, devPort, false}, {"DEV-F2", 0, relayPort, true}};
    uint32_t logic = 0x2E1;
    for (const Case& c : cases) {
        tbxtest::LogCapture log;
        // The setup answer lists the device's own addresses before the test answers come.
        search.Add(c.dev, "127.0.0.1", 0, c.secondPort);
        const size_t passed = relay.LinesWith("PASS ").size();
        const uint32_t busId = Connect(c.dev, logic);
        ASSERT_NE(busId, 0u);
        auto a = FinalAnswer(logic);
        ASSERT_TRUE(a.has_value()) << c.dev;
        EXPECT_EQ(S32(*a, 12), 0) << c.dev;
        EXPECT_EQ(static_cast<int>((*a)[310] | ((*a)[311] << 8)), c.reachedPort) << c.dev;
        // The LAN path is never the relay's media path; the relay's may be.
        EXPECT_EQ(S32(*a, 336),
                  c.viaRelay ? TBX_D_PVM_NET_CONN_PATH_CLOUD_UDP_MEDIA : TBX_D_PVM_NET_CONN_PATH_CLOUD)
            << c.dev;
        const std::string forced =
            "\xC4\xDA\xCD\xF8\xC9\xE8\xB1\xB8\xA3\xAC\xC7\xBF\xD6\xC6\xD7\xDF\xC4\xDA\xCD"
            "\xF8\xA3\xBAip is 127.0.0.1:" +
            std::to_string(devPort);
        EXPECT_EQ(log.Saw(forced), !c.viaRelay) << c.dev;
        // Stream 0 is not sent to the setup's direct TCP port: it goes through the device.
        Exchange(logic, busId, device, 40 + logic);
        EXPECT_EQ(relay.LinesWith("PASS ").size() > passed + 2, c.viaRelay) << c.dev;
        ++logic;
    }
}

// Frames a module got over the UDP media path of a connection: data and frame type.
struct MediaFrame {
    std::vector<uint8_t> data;
    int frameType;
};

std::vector<MediaFrame> MediaFrames(ProbeModule* probe, uint32_t busId) {
    std::vector<MediaFrame> out;
    for (const auto& m : probe->NetMsgs()) {
        if (S32(m, 0) == NET_RECV_MEDIA_FRAME && U32(m, 24) == busId &&
            m.size() > TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE) {
            out.push_back({std::vector<uint8_t>(m.begin() + TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE, m.end()),
                           S32(m, 32 + 28)});
        }
    }
    return out;
}

std::string Md5Hex(const std::vector<uint8_t>& d) {
    unsigned char digest[16];
    MDString(reinterpret_cast<const char*>(d.data()), d.size(), digest);
    char hex[33];
    CvtHex(digest, hex);
    return hex;
}

class Media : public Logic {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("ffmpeg")) {
            GTEST_SKIP() << "ffmpeg is needed";
        }
        clip = bustest::TestVideo();
        ASSERT_FALSE(clip.empty());
        md5 = bustest::FrameMd5(clip);
        ASSERT_FALSE(md5.empty());
        Logic::SetUp();
    }
    void Switch(uint32_t logic, uint32_t busId) {
        std::vector<uint8_t> m(TBX_D_PVM_NET_SWITCH_MODE_SIZE);
        TBX_F_PVM_NET_BuildSwitchMediaTransMode(m.data(), static_cast<int>(m.size()), logic, busId, 1);
        Net(m);
    }
    // The device plays the clip "repeat" times from frame number "first"; the frames that came
    // up once the bus has taken what arrived.
    std::vector<MediaFrame> Play(uint32_t busId, uint32_t first, int repeat, int packet) {
        const size_t before = MediaFrames(Probe(), busId).size();
        EXPECT_TRUE(device.Command(R"({"media": {"file": ")" + clip + R"(", "first": )" +
                                   std::to_string(first) + R"(, "repeat": )" + std::to_string(repeat) +
                                   R"(, "packet": )" + std::to_string(packet) + "}}"));
        const size_t sent = md5.size() * static_cast<size_t>(repeat);
        // Everything, or (under loss) whatever has come when nothing more comes for a while.
        size_t seen = before;
        int quiet = 0;
        Pump(
            [&] {
                const size_t now = MediaFrames(Probe(), busId).size();
                quiet = now == seen ? quiet + 1 : 0;
                seen = now;
                return now - before >= sent || quiet > 100;
            },
            30000);
        auto all = MediaFrames(Probe(), busId);
        return std::vector<MediaFrame>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    std::string clip;
    std::vector<std::string> md5;
};

TEST_F(Media, SwitchIsRepeatedUntilConfirmedAndFramesArriveByteExactAcrossTheNumberWrap) {
    const uint32_t busId = Open("DEV-M1", 0x301);
    ASSERT_NE(busId, 0u);
    // The device does not confirm at first: the request comes again after a second.
    ASSERT_TRUE(device.Command(R"({"no_switch_confirm": true})"));
    Switch(0x301, busId);
    ASSERT_TRUE(DeviceSaid("SWITCH 1"));
    ASSERT_TRUE(Pump([&] { return device.LinesWith("SWITCH 1").size() >= 2; }));
    ASSERT_TRUE(device.Command(R"({"no_switch_confirm": false})"));
    ASSERT_TRUE(Pump([&] { return device.LinesWith("SWITCH 1").size() >= 3; }));
    // Confirmed: no more requests.
    const size_t switches = device.LinesWith("SWITCH 1").size();
    logintest::Step(h(), clock, 3000, 300);
    EXPECT_EQ(device.LinesWith("SWITCH 1").size(), switches);
    // Two plays of the clip, the frame numbers wrapping after the first 26.
    const auto frames = Play(busId, 0xFFFFFFE6u, 2, 700);
    ASSERT_EQ(frames.size(), 2 * md5.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(Md5Hex(frames[i].data), md5[i % md5.size()]) << i;
    }
    EXPECT_EQ(frames[0].frameType, 1);
    // Other out-of-band packets: device data for the module from offset 4; type 7 (the
    // link's own reports) is not.
    ASSERT_TRUE(device.Command(R"({"oob": {"hex": "07000000aabbccdd"}})"));
    ASSERT_TRUE(device.Command(R"({"oob": {"hex": "09010203c0ffee"}})"));
    std::optional<std::vector<uint8_t>> oob;
    ASSERT_TRUE(Pump([&] {
        oob = Probe()->WaitNet(
            [&](const auto& n) { return S32(n, 0) == NET_RECV_OOB_DATA && U32(n, 24) == busId; }, 0);
        return oob.has_value();
    }));
    EXPECT_EQ(U32(*oob, 20), 0x301u);
    EXPECT_EQ(S32(*oob, 28), 3);
    EXPECT_EQ(std::vector<uint8_t>(oob->begin() + TBX_D_PVM_NET_OOB_DATA_HEAD_SIZE, oob->end()),
              (std::vector<uint8_t>{0xC0, 0xFF, 0xEE}));
    size_t oobs = 0;
    for (const auto& n : Probe()->NetMsgs()) {
        oobs += S32(n, 0) == NET_RECV_OOB_DATA ? 1 : 0;
    }
    EXPECT_EQ(oobs, 1u);
    // The reliable stream still carries data beside the media.
    Exchange(0x301, busId, device, 91);
}

TEST_F(Media, UnderLossReorderingAndDuplicationTheOutputDecodesFromAKeyFrame) {
    // The device's public address is an impairment proxy in front of it.
    tbxrudp::Impairment imp;
    imp.dLoss = 0.03;
    imp.dDuplicate = 0.05;
    imp.dReorder = 0.1;
    imp.iReorderMs = 8;
    tbxrudp::ImpairProxy proxy(devPort, imp, imp, 4501);
    char setup[256];
    snprintf(setup, sizeof setup, R"("setup": {"dev_public": ["127.0.0.1", %d], "capability": 1})",
             proxy.UdpPort());
    ASSERT_TRUE(peer.Set(setup));
    const uint32_t busId = Open("DEV-M2", 0x311, proxy.UdpPort());
    ASSERT_NE(busId, 0u);
    Switch(0x311, busId);
    ASSERT_TRUE(DeviceSaid("SWITCH 1"));
    const int repeat = 6;
    const auto frames = Play(busId, 0xFFFFFF00u, repeat, 400);
    EXPECT_GT(proxy.Dropped(), 0u);
    // Much comes through, all of it whole source frames in their order, from a key frame on.
    ASSERT_GE(frames.size(), md5.size() * repeat / 4);
    EXPECT_LT(frames.size(), md5.size() * repeat);
    EXPECT_EQ(frames[0].frameType, 1);
    // Only a key frame may follow a gap: any other frame comes right after the one before it
    // in the source, so nothing refers to a frame that never came.
    const size_t total = md5.size() * repeat;
    size_t at = 0;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string h = Md5Hex(frames[i].data);
        if (i > 0 && frames[i].frameType != 1) {
            ASSERT_LT(at, total);
            ASSERT_EQ(h, md5[at % md5.size()]) << "frame " << i << " follows a missing one";
        } else {
            while (at < total && md5[at % md5.size()] != h) {
                ++at;
            }
            ASSERT_LT(at, total) << "frame " << i << " was never sent, or came out of order";
        }
        ++at;
        stream.insert(stream.end(), frames[i].data.begin(), frames[i].data.end());
    }
    tbxtest::TempDir dir;
    ASSERT_TRUE(tbxtest::WriteFile(dir.file("out.h264"), stream));
    std::string errors;
    EXPECT_EQ(tbxtest::RunCommand("ffmpeg -v error -i " + dir.file("out.h264") + " -f null - 2>&1", &errors),
              0);
    EXPECT_EQ(errors, "");
}

// The real HZXM module reaches a simulated HZXM device by its cloud id over each path; the
// live frames that come up must hash like ffmpeg's framemd5 of the device's clip, in order.
TEST_F(Logic, LiveFramesOfAnHzxmDeviceReachedByCloudIdArriveByteExactOverEachPath) {
    if (!tbxtest::HaveProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    const std::string clip = bustest::TestVideo();
    ASSERT_FALSE(clip.empty());
    const std::vector<std::string> md5 = bustest::FrameMd5(clip);
    ASSERT_FALSE(md5.empty());
    bustest::Peer hzxm;
    const uint16_t hzxmPort =
        hzxm.Start(tbxtest::SourceDir() + "/peers/hzxm_device.py", {"--video1", clip, "--password", "pw-77"});
    ASSERT_NE(hzxmPort, 0);
    // A device behind the cloud that bridges to whatever the module asks for: the HZXM device.
    bustest::Peer cloudDev;
    const uint16_t cloudDevPort = cloudDev.Start(tbxtest::SourceDir() + "/peers/p2p_device.py", {});
    ASSERT_NE(cloudDevPort, 0);
    bustest::Peer udpRelay;
    const uint16_t udpRelayPort = udpRelay.Start(tbxtest::SourceDir() + "/peers/udp_relay.py",
                                                 {"--device", "127.0.0.1:" + std::to_string(cloudDevPort)});
    bustest::Peer tcpRelay;
    const uint16_t tcpRelayPort = tcpRelay.Start(tbxtest::SourceDir() + "/peers/tcp_relay.py", {});
    ASSERT_NE(udpRelayPort, 0);
    ASSERT_NE(tcpRelayPort, 0);
    DeadPort dead;
    char punched[256];
    char viaUdpRelay[256];
    char viaTcpRelay[256];
    snprintf(
        punched, sizeof punched,
        R"("results": {}, "setup": {"dev_public": ["127.0.0.1", %d], "dev_local": ["127.0.0.1"], "capability": 1})",
        cloudDevPort);
    snprintf(
        viaUdpRelay, sizeof viaUdpRelay,
        R"("results": {}, "setup": {"dev_public": ["127.0.0.1", %d], "relay": ["127.0.0.1", %d], "capability": 1})",
        dead.port, udpRelayPort);
    snprintf(viaTcpRelay, sizeof viaTcpRelay,
             R"("results": {"0x120001": 700}, "setup": {"capability": 2}, "tcp_relay": ["127.0.0.1", %d])",
             tcpRelayPort);
    enum Via { kDevice, kUdpRelay, kTcpRelay, kLan };
    struct PathCase {
        const char* name;
        const char* dev;
        const char* setup;
        Via via;
    };
    // The LAN address last: the device of the first case, whose setup listed 127.0.0.1 among
    // its own addresses, is then found by the LAN search at the HZXM device's port.
    const PathCase paths[] = {{"punched", "HZ-CLOUD-1", punched, kDevice},
                              {"udp relay", "HZ-CLOUD-2", viaUdpRelay, kUdpRelay},
                              {"tcp relay", "HZ-CLOUD-3", viaTcpRelay, kTcpRelay},
                              {"lan address", "HZ-CLOUD-1", punched, kLan}};
    // The module's own timers and reliable UDP need the clock to move while the calls wait.
    struct Ticker {
        explicit Ticker(TBX_C_SYS_ManualClock& c)
            : thread([this, &c] {
                  while (on.load()) {
                      c.Advance(20);
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  }
              }) {}
        ~Ticker() {
            on.store(false);
            thread.join();
        }
        std::atomic<bool> on{true};
        std::thread thread;
    } ticker(clock);
    uint32_t cam = 0x00C40001;
    for (const PathCase& path : paths) {
        ASSERT_TRUE(peer.Set(path.setup)) << path.name;
        const size_t devConnects = cloudDev.LinesWith("CONNECT ").size();
        const size_t relayConnects = tcpRelay.LinesWith("CONNECT ").size();
        const size_t relayed = udpRelay.LinesWith("PASS ").size();
        if (path.via == kLan) {
            search.Add(path.dev, "127.0.0.1", hzxmPort);
        }
        _TBX_S_PVM_OB_CAMERA_CONNECT connect{};
        connect.dwCameraConnId = cam;
        ASSERT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(connect.sConnParam, 2060, path.dev, "127.0.0.1",
                                                            hzxmPort, "admin", "pw-77", 1, 0),
                  1);
        std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&connect)));
        TBX_F_PVM_OB_Write(&connect, body.data(), static_cast<int>(body.size()));
        auto r = bus->Call(ORDER_CAMERA_CONNECT, 2060, body, 30000);
        ASSERT_TRUE(r.has_value()) << path.name;
        ASSERT_EQ(S32(*r, 16), 0) << path.name;
        _TBX_S_PVM_OB_OPEN_REALPLAY open{cam, 0, 0};
        std::vector<uint8_t> openBody(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&open)));
        TBX_F_PVM_OB_Write(&open, openBody.data(), static_cast<int>(openBody.size()));
        r = bus->Call(ORDER_OPEN_REALPLAY, 2060, openBody, 30000);
        ASSERT_TRUE(r.has_value()) << path.name;
        ASSERT_EQ(S32(*r, 16), 0) << path.name;
        std::vector<std::string> got;
        ASSERT_TRUE(WaitUntil(
            [&] {
                got.clear();
                for (const auto& m : bus->Ups()) {
                    if (S32(m, 0) == ORDER_MEDIA_DATA && U32(m, 24) == cam &&
                        S32(m, 28) == TBX_D_MON_MEDIA_TYPE_VIDEO && m.size() > 92) {
                        unsigned char d[16];
                        MDString(reinterpret_cast<const char*>(m.data() + 92), m.size() - 92, d);
                        char hex[33];
                        CvtHex(d, hex);
                        got.push_back(hex);
                    }
                }
                return got.size() >= md5.size();
            },
            60000))
            << path.name << ": " << got.size() << " frames";
        got.resize(md5.size());
        EXPECT_TRUE(got == md5) << path.name;
        const bool viaCloudDev = path.via == kDevice || path.via == kUdpRelay;
        EXPECT_EQ(cloudDev.LinesWith("CONNECT ").size() > devConnects, viaCloudDev) << path.name;
        EXPECT_EQ(tcpRelay.LinesWith("CONNECT ").size() > relayConnects, path.via == kTcpRelay) << path.name;
        EXPECT_EQ(udpRelay.LinesWith("PASS ").size() > relayed, path.via == kUdpRelay) << path.name;
        // The camera goes; the relay passes nothing more, so the relayed link's keep-alives
        // cannot count as a later path's traffic (and a later path that tried the relay gets
        // no frames).
        const std::vector<uint8_t> id = {static_cast<uint8_t>(cam), static_cast<uint8_t>(cam >> 8),
                                         static_cast<uint8_t>(cam >> 16), static_cast<uint8_t>(cam >> 24)};
        r = bus->Call(ORDER_CLOSE_REALPLAY, 2060, id, 30000);
        ASSERT_TRUE(r.has_value()) << path.name;
        r = bus->Call(ORDER_CAMERA_DISCONNECT, 2060, id, 30000);
        ASSERT_TRUE(r.has_value()) << path.name;
        if (path.via == kUdpRelay) {
            ASSERT_TRUE(udpRelay.Command(R"({"silent": true})"));
        }
        ++cam;
    }
}

TEST_F(Logic, CloudDisconnectDropsTcpRelayedDevicesAndKeepsUdpOnes) {
    bustest::Peer relay;
    const uint16_t relayPort = relay.Start(tbxtest::SourceDir() + "/peers/tcp_relay.py",
                                           {"--target", "127.0.0.1:" + std::to_string(service.port)});
    ASSERT_NE(relayPort, 0);
    const uint32_t udpId = Open("DEV-U1", 0x2D1);
    ASSERT_NE(udpId, 0u);
    const int c = service.Accept();
    ASSERT_GE(c, 0);
    ASSERT_TRUE(
        peer.Set(R"("results": {"0x120001": 700}, "setup": {"capability": 2}, "tcp_relay": ["127.0.0.1", )" +
                 std::to_string(relayPort) + "]"));
    const uint32_t relayId = Open("DEV-T1", 0x2D2, -1);
    ASSERT_NE(relayId, 0u);
    // The server ends the cloud link.
    ASSERT_TRUE(TransferPeer::Ok(peer.Command(R"({"cmd": "close"})")));
    ASSERT_TRUE(Pump([&] {
        return Probe()
            ->WaitNet([&](const auto& n) { return S32(n, 0) == NET_TCP_DISCONNECT && U32(n, 24) == relayId; },
                      0)
            .has_value();
    }));
    // The device reached over UDP keeps its connection: bytes still come up.
    const std::vector<uint8_t> more = RandomBytes(20000, 5);
    ASSERT_EQ(send(c, more.data(), more.size(), 0), static_cast<ssize_t>(more.size()));
    ASSERT_TRUE(Pump([&] { return Received(udpId).size() >= more.size(); }));
    EXPECT_TRUE(Received(udpId) == more);
    EXPECT_FALSE(
        Probe()
            ->WaitNet([&](const auto& n) { return S32(n, 0) == NET_TCP_DISCONNECT && U32(n, 24) == udpId; },
                      0)
            .has_value());
}

TEST_F(Logic, AcknowledgementComesAt5120AndOnlyTheConnectionsOwnLinkIsHeard) {
    // Two connections to one device: one setup, a reliable-UDP connection each.
    const uint32_t busA = Open("DEV-B", 0x211);
    const uint32_t busB = Open("DEV-B", 0x212);
    ASSERT_NE(busA, 0u);
    ASSERT_NE(busB, 0u);
    EXPECT_EQ(peer.Count(STCP_REQU_SETUP_CONNECT, "link"), 1u);
    EXPECT_EQ(device.LinesWith("LINK ").size(), 2u);
    const uint32_t ownA = OwnId(1);
    ASSERT_NE(ownA, 0u);
    auto sendRaw = [&](uint32_t recv, size_t n, int32_t claimed) {
        std::vector<uint8_t> data(n, 0x5A);
        std::vector<uint8_t> p;
        TBX_F_NXTP_STCP_BuildSendDataPacket(recv, ownA, 0, data.data(), static_cast<int>(n), &p);
        tbxbo::Put32(p.data() + 40 + 8, static_cast<uint32_t>(claimed));
        ASSERT_TRUE(
            device.Command(R"({"send": {"id": )" + std::to_string(ownA) + R"(, "hex": ")" + Hex(p) + "\"}}"));
    };
    // On A's link: data addressed to B, and data claiming more bytes than it carries.
    sendRaw(busB, 100, 100);
    sendRaw(busA, 10, 1000);
    // 5119 bytes: no acknowledgement yet; one more byte makes 5120.
    sendRaw(busA, 5119, 5119);
    ASSERT_TRUE(Pump([&] { return Received(busA).size() == 5119; }));
    EXPECT_TRUE(Received(busB).empty());
    EXPECT_TRUE(device.LinesWith("ACK ").empty());
    sendRaw(busA, 1, 1);
    ASSERT_TRUE(DeviceSaid("ACK 5120"));
    EXPECT_EQ(Received(busA).size(), 5120u);
}

TEST_F(Logic, ClearCacheAndDisconnectsFromEitherSide) {
    const uint32_t busA = Open("DEV-C", 0x221);
    ASSERT_NE(busA, 0u);
    const int a = service.Accept();
    ASSERT_GE(a, 0);
    // Cache clearing: the device answers, the bus confirms and tells the module.
    std::vector<uint8_t> m(TBX_D_PVM_NET_CONN_MSG_SIZE);
    TBX_F_PVM_NET_BuildConnMsg(m.data(), static_cast<int>(m.size()), NET_REQU_CLEAR_CACHE, 0, 0x221, busA);
    Net(m);
    ASSERT_TRUE(DeviceSaid("CLEARED " + std::to_string(OwnId(1))));
    EXPECT_TRUE(Probe()->WaitNet(
        [&](const auto& n) { return S32(n, 0) == NET_REDIRECT_DATA && U32(n, 24) == busA; }, kWait));
    // The device's side closes: the module hears of it.
    close(a);
    ASSERT_TRUE(Pump([&] {
        return Probe()
            ->WaitNet([&](const auto& n) { return S32(n, 0) == NET_TCP_DISCONNECT && U32(n, 24) == busA; }, 0)
            .has_value();
    }));
    // The module lets go: the device hears of it and its TCP connection ends.
    const uint32_t busB = Open("DEV-C", 0x222);
    ASSERT_NE(busB, 0u);
    const int b = service.Accept();
    ASSERT_GE(b, 0);
    TBX_F_PVM_NET_BuildConnMsg(m.data(), static_cast<int>(m.size()), NET_TCP_DISCONNECT, 0, 0x222, busB);
    Net(m);
    ASSERT_TRUE(DeviceSaid("DISCONNECT " + std::to_string(OwnId(2))));
    EXPECT_TRUE(Service::SeesEof(b));
}

TEST_F(Logic, ConnectsTheDeviceRefusesOrLeavesWaitingEnd) {
    struct Case {
        const char* sw;
        int64_t notBeforeMs; // no answer while the clock stays below this
        int64_t byMs;        // the answer has come by then
        bool code1003;
    };
    // A refused connect ends at once with 1003; an unanswered one after 30 s; a device that
    // never opens the reliable-UDP connection fails the whole device within 20 s.
    const Case cases[] = {{"refuse_connect", 0, 1000, true},
                          {"silent_connect", 29000, 31000, false},
                          {"no_link", 0, 21000, false}};
    uint32_t logic = 0x231;
    std::string dev = "DEV-W0";
    for (const Case& c : cases) {
        ASSERT_TRUE(device.Command(
            std::string(R"({"refuse_connect": false, "silent_connect": false, "no_link": false, ")") + c.sw +
            "\": true}"));
        dev.back() = static_cast<char>(dev.back() + 1);
        ASSERT_NE(Connect(dev.c_str(), logic), 0u);
        // Reached: the device's answer to the first test.
        ASSERT_TRUE(WaitUntil([&] { return peer.Count(STCP_CLOSE_SESSION, "link") >= 1; }));
        peer.Command(R"({"cmd": "clear"})");
        auto answered = [&] {
            return Probe()
                ->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logic, 2); }, 0)
                .has_value();
        };
        int64_t t = 0;
        while (t + 1000 <= c.notBeforeMs) {
            logintest::Step(h(), clock, 1000, 500);
            t += 1000;
        }
        if (c.notBeforeMs > 0) {
            EXPECT_FALSE(answered()) << c.sw;
        }
        while (!answered() && t < c.byMs) {
            logintest::Step(h(), clock, 500, 250);
            t += 500;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WaitUntil(answered, 2000)) << c.sw;
        auto a = Probe()->WaitNet([&](const auto& n) { return IsConnectAnswer(n, logic, 2); }, 0);
        EXPECT_NE(S32(*a, 12), 0) << c.sw;
        if (c.code1003) {
            EXPECT_EQ(S32(*a, 12), 1003) << c.sw;
        }
        ++logic;
    }
}

// The send list of a device link on a bus record that is not started: reliable UDP takes
// nothing, so entries wait; stale talk audio goes in one pass, other data stays in order.
TEST(LogicSendList, StaleTalkAudioIsDroppedInOnePass) {
    auto bus = std::make_unique<_TBX_S_NXTP_MCSERVER_DATA>();
    bus->iTalkSendTimeoutSec.store(5);
    bus->llPassTime.store(1000);
    _TBX_S_NXTP_RB_UDP_CONN_DATA* link = TBX_F_NXTP_MC_CreateRbUdpConnData(
        bus.get(), 77, 0x7F000001, 9000, TBX_D_NXTP_RB_UDP_CONN_KIND_DEVICE);
    ASSERT_NE(link, nullptr);
    const int kinds[] = {1, 0, 1, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        link->dqSendList.push_back(
            {std::vector<unsigned char>(1, static_cast<unsigned char>(i)), kinds[i], 1000});
    }
    link->dqSendList.push_back({std::vector<unsigned char>(1, 6), 1, 5500}); // still fresh later
    TBX_F_NXTP_MC_DoRbUdpSendList(bus.get(), link);
    EXPECT_EQ(link->dqSendList.size(), 7u);
    bus->llPassTime.store(6001); // 5001 ms after the first entries
    TBX_F_NXTP_MC_DoRbUdpSendList(bus.get(), link);
    ASSERT_EQ(link->dqSendList.size(), 3u);
    EXPECT_EQ(link->dqSendList[0].vData[0], 1);
    EXPECT_EQ(link->dqSendList[1].vData[0], 4);
    EXPECT_EQ(link->dqSendList[2].vData[0], 6);
    TBX_F_NXTP_MC_DeleteRbUdpConnData(bus.get(), link->dwRecordId, 0);
}

} // namespace
