// Hole punching through a real NAT: the bus sits in a network namespace of its own behind a
// router namespace that masquerades its traffic (nft), the cloud transfer server, the device
// behind the cloud and a UDP relay sit on the "public" side. The bus must punch through to the
// device's public address and carry bytes; where the router closes the direct path, the
// relay must carry them.
// Where network namespaces, veth pairs or nft cannot be had, the test says so and skips.
//
// Layout (all namespaces private to this test process and its children):
//   bus 10.9.0.2 (this thread, then the bus thread) -- router 10.9.0.1 | 198.51.100.254
//   (masquerade) -- public 198.51.100.1 server, .2 device, .3 the server's other address,
//   .4 the UDP relay.
#include "TBX_NXTP_McDevConn.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "bus_helper.h"
#include "p2p_test_support.h"
#include "peer_process.h"
#include "test_support.h"
#include "transfer_peer_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

extern char** environ;

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;
using logintest::WaitPasses;
using logintest::WaitUntil;

namespace {

const uint32_t kVendor = 1009;

// A process that only holds a new network namespace ("unshare -n sleep").
class NsHolder {
  public:
    NsHolder() {
        char a0[] = "unshare";
        char a1[] = "-n";
        char a2[] = "sleep";
        char a3[] = "300";
        char* argv[] = {a0, a1, a2, a3, nullptr};
        if (posix_spawnp(&pid_, "unshare", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        // Ready once its namespace differs from ours.
        const std::string mine = Link("/proc/self/ns/net");
        for (int i = 0; i < 400; ++i) {
            const std::string theirs = Link("/proc/" + std::to_string(pid_) + "/ns/net");
            if (!theirs.empty() && theirs != mine) {
                ok_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~NsHolder() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    int pid() const { return pid_; }
    // A shell command inside the namespace.
    bool Sh(const std::string& cmd) const {
        return system(("nsenter -t " + std::to_string(pid_) + " -n sh -c '" + cmd + "' >/dev/null 2>&1")
                          .c_str()) == 0;
    }

  private:
    static std::string Link(const std::string& path) {
        char buf[128];
        const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    pid_t pid_ = -1;
    bool ok_ = false;
};

bool Sh(const std::string& cmd) {
    return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

using p2ptest::NetOrderBody;

TEST(P2pNat, PunchingGoesThroughAPlainNatAndTheRelayCarriesWhatPunchingCannotReach) {
    for (const char* program : {"python3", "ip", "nft", "nsenter", "unshare"}) {
        if (!tbxtest::HaveProgram(program)) {
            GTEST_SKIP() << program << " is needed for the NAT test";
        }
    }
    // This thread moves into a namespace of its own: the public side.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "no network namespaces on this machine: the NAT test cannot run";
    }
    NsHolder router;
    NsHolder client;
    if (!router.ok() || !client.ok()) {
        GTEST_SKIP() << "no namespaces for the router and the client: the NAT test cannot run";
    }
    const std::string r = std::to_string(router.pid());
    const std::string c = std::to_string(client.pid());
    const bool wired =
        Sh("ip link set lo up") && Sh("ip link add vq type veth peer name vp") &&
        Sh("ip link set vp netns " + r) && Sh("ip addr add 198.51.100.1/24 dev vq") &&
        Sh("ip addr add 198.51.100.2/24 dev vq") && Sh("ip addr add 198.51.100.3/24 dev vq") &&
        Sh("ip addr add 198.51.100.4/24 dev vq") && Sh("ip link set vq up") &&
        router.Sh("ip link set lo up && ip addr add 198.51.100.254/24 dev vp && ip link set vp up && "
                  "ip link add vr type veth peer name vc && ip link set vc netns " +
                  c +
                  " && ip addr add 10.9.0.1/24 dev vr && ip link set vr up && "
                  "sysctl -w net.ipv4.ip_forward=1") &&
        router.Sh("nft add table ip nat && nft \"add chain ip nat post { type nat hook postrouting priority "
                  "100 ; }\" "
                  "&& nft add rule ip nat post oifname vp masquerade") &&
        client.Sh("ip link set lo up && ip addr add 10.9.0.2/24 dev vc && ip link set vc up && "
                  "ip route add default via 10.9.0.1");
    if (!wired) {
        GTEST_SKIP() << "veth pairs or nft masquerade are not available: the NAT test cannot run";
    }

    // The device's service, the server and the device on the public side.
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "198.51.100.2", &a.sin_addr);
    ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listenFd, 4), 0);
    socklen_t alen = sizeof a;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &alen);
    const uint16_t servicePort = ntohs(a.sin_port);

    tbxtest::PeerProcess server;
    const std::string first = server.Start(tbxtest::SourceDir() + "/peers/transfer_server.py",
                                           {"--host", "198.51.100.1", "--other-host", "198.51.100.3"});
    unsigned port = 0;
    unsigned alt = 0;
    unsigned control = 0;
    ASSERT_EQ(sscanf(first.c_str(), "PORT %u ALT %u CONTROL %u", &port, &alt, &control), 3) << first;
    bustest::Peer device;
    const uint16_t devPort =
        device.Start(tbxtest::SourceDir() + "/peers/p2p_device.py",
                     {"--host", "198.51.100.2", "--target", "198.51.100.2:" + std::to_string(servicePort)});
    ASSERT_NE(devPort, 0);
    auto command = [&](const std::string& json) {
        // The control channel listens on the server's address; this thread is still on its side.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(static_cast<uint16_t>(control));
        inet_pton(AF_INET, "198.51.100.1", &s.sin_addr);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0) {
            const std::string line = json + "\n";
            send(fd, line.data(), line.size(), 0);
            char buf[65536];
            pollfd p{fd, POLLIN, 0};
            while (reply.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                reply.append(buf, static_cast<size_t>(n));
            }
        }
        close(fd);
        return reply;
    };
    bustest::Peer relay;
    const uint16_t relayPort =
        relay.Start(tbxtest::SourceDir() + "/peers/udp_relay.py",
                    {"--host", "198.51.100.4", "--device", "198.51.100.2:" + std::to_string(devPort)});
    ASSERT_NE(relayPort, 0);

    // This thread, and the bus thread it starts, go behind the router.
    const int nsFd = open(("/proc/" + c + "/ns/net").c_str(), O_RDONLY);
    ASSERT_GE(nsFd, 0);
    ASSERT_EQ(setns(nsFd, CLONE_NEWNET), 0);
    close(nsFd);

    ProbeRegistry probes{{kVendor}};
    TBX_C_SYS_ManualClock clock;
    _TBX_S_SYS_CLOCK clockRecord = clock.Clock();
    Bus bus(p2ptest::CloudAt("198.51.100.1", static_cast<uint16_t>(port), &clockRecord));
    ASSERT_TRUE(bus.ok());
    ASSERT_EQ(p2ptest::StepUntilOnline(bus.handle(), clock), 2);

    struct Case {
        const char* name;
        bool blockDirect; // the router lets no datagram through to the device's own address
        const char* reached;
    };
    // A plain NAT lets the punching through; where the direct path is closed the UDP relay
    // carries the connection.
    const Case cases[] = {{"plain NAT", false, "198.51.100.2"},
                          {"direct path blocked", true, "198.51.100.4"}};
    uint32_t logic = 0x301;
    for (const Case& k : cases) {
        char setup[320];
        if (k.blockDirect) {
            ASSERT_TRUE(router.Sh(
                "nft add table ip filter && nft \"add chain ip filter guard { type filter hook forward "
                "priority 0 ; }\" && nft add rule ip filter guard ip daddr 198.51.100.2 udp dport " +
                std::to_string(devPort) + " drop"));
            snprintf(setup, sizeof setup,
                     R"({"cmd": "set", "hole_sec": 6, "setup": {"dev_public": ["198.51.100.2", %d], )"
                     R"("relay": ["198.51.100.4", %d], "capability": 1}})",
                     devPort, relayPort);
        } else {
            snprintf(
                setup, sizeof setup,
                R"({"cmd": "set", "hole_sec": 6, "setup": {"dev_public": ["198.51.100.2", %d], "capability": 1}})",
                devPort);
        }
        // The control channel is reached through the router like everything else now.
        ASSERT_NE(command(setup).find("true"), std::string::npos) << k.name;
        const std::string devId = std::string("DEV-NAT-") + (k.blockDirect ? "B" : "A");
        std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), devId.c_str(), "198.51.100.2",
                                          servicePort, logic, 0);
        ASSERT_TRUE(bus.Call(ProbeModule::kOrderUpNet, kVendor, NetOrderBody(m), 10000));
        std::optional<std::vector<uint8_t>> answer;
        ASSERT_TRUE(WaitUntil(
            [&] {
                answer = probes.Probe(kVendor)->WaitNet(
                    [&](const auto& n) {
                        return S32(n, 0) == NET_TCP_CONNECT && U32(n, 316) == logic && S32(n, 332) == 2;
                    },
                    0);
                if (!answer) {
                    clock.Advance(20);
                    WaitPasses(bus.handle(), 1);
                }
                return answer.has_value();
            },
            30000))
            << k.name;
        ASSERT_EQ(S32(*answer, 12), 0) << k.name;
        EXPECT_EQ(S32(*answer, 336), TBX_D_PVM_NET_CONN_PATH_CLOUD) << k.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(answer->data() + 182), k.reached) << k.name;
        const uint32_t busId = U32(*answer, 328);
        if (!k.blockDirect) {
            // The device saw the bus at the router's address: the punching went through the NAT.
            const auto tests = device.LinesWith("TEST 0 ");
            ASSERT_FALSE(tests.empty());
            EXPECT_EQ(tests[0].rfind("TEST 0 198.51.100.254:", 0), 0u) << tests[0];
        }

        // Bytes from the device's service come up unchanged.
        pollfd p{listenFd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << k.name;
        const int conn = accept(listenFd, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        std::mt19937 gen(3 + logic);
        std::vector<uint8_t> down(100000);
        for (auto& x : down) {
            x = static_cast<uint8_t>(gen());
        }
        ASSERT_EQ(send(conn, down.data(), down.size(), 0), static_cast<ssize_t>(down.size()));
        std::vector<uint8_t> got;
        ASSERT_TRUE(WaitUntil(
            [&] {
                got.clear();
                for (const auto& n : probes.Probe(kVendor)->NetMsgs()) {
                    if (S32(n, 0) == NET_SEND_DATA && U32(n, 24) == busId) {
                        got.insert(got.end(), n.begin() + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, n.end());
                    }
                }
                clock.Advance(20);
                WaitPasses(bus.handle(), 1);
                return got.size() >= down.size();
            },
            30000))
            << k.name;
        EXPECT_TRUE(got == down) << k.name;
        close(conn);
        ++logic;
    }
    close(listenFd);
}

} // namespace
