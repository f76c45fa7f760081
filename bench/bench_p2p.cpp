// Logical connections to a device behind the cloud, on the real bus, against the simulated
// transfer server (peers/transfer_server.py), the simulated device behind the cloud
// (peers/p2p_device.py, bridging to a TCP service of this program) and the relays:
// - BM_P2pFirstByte: time from a module's connect request to the first byte of the device's
//   service at the module, per path (punched, UDP relay, TCP relay);
// - BM_P2pThroughput: MB/s through a logical connection whose reliable-UDP path crosses the
//   project's impairment proxy (datagram mode) at 30 ms round trip and 0 or 1 % loss, from the
//   device's service to the module (the simulated device's simple sender: resend after 300 ms)
//   and from the module to the device's service (the bus's own reliable UDP);
// - BM_TcpThroughput: plain TCP through the same proxy in packet mode with the same
//   impairment, for comparison (needs root: the program moves into a private network
//   namespace at start; without one it is skipped).
#include "cloud_peer_bench_support.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "rudp_harness.h"
#include "rudp_proxy.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tbxrudp::Impairment;
using tbxrudp::ImpairProxy;

constexpr uint32_t kVendor = 1009;
constexpr size_t kBulk = 4 << 20;

bool g_netns = false;
const bool g_init = [] {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    // A private network namespace (lo only) when we may have one: packet mode needs it.
    if (unshare(CLONE_NEWNET) == 0) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        g_netns = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        g_netns = g_netns && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
        close(fd);
    }
    return true;
}();

using cloudbench::Control;
using cloudbench::Peer;

// The module in place of the SRSP class: it asks for connections when told by an order and
// counts the bytes each connection brings up.
class BenchModule : public cloudbench::AnsweringModule {
  public:
    bool WaitBytes(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bytes_ >= n; });
    }

  protected:
    void OnNetData(unsigned char* in_pMsg, int in_iMsgLen) override {
        if (tbxbo::Get32s(in_pMsg) == NET_SEND_DATA && in_iMsgLen > TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE) {
            bytes_ += static_cast<size_t>(in_iMsgLen - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE);
        }
    }
    void OnReset() override { bytes_ = 0; }

  private:
    size_t bytes_ = 0;
};

BenchModule* g_module = nullptr;

TBX_I_PVM_DevProtocol* MakeModule(void*, int, uint32_t in_dwVendorId) {
    if (in_dwVendorId != kVendor) {
        return nullptr;
    }
    g_module = new BenchModule;
    return g_module;
}

// The device's TCP service: accepts one connection at a time and writes what it is told.
class Service {
    cloudbench::ListenSocket listener_;

  public:
    const uint16_t port = listener_.port;

    // Accepts the next connection and writes n bytes on a thread of its own.
    void Serve(size_t n) {
        std::thread([this, n] {
            const int c = listener_.Accept(30000);
            if (c < 0) {
                return;
            }
            std::vector<char> chunk(65536, 'x');
            size_t sent = 0;
            while (sent < n) {
                const ssize_t w = send(c, chunk.data(), std::min(chunk.size(), n - sent), MSG_NOSIGNAL);
                if (w <= 0) {
                    break;
                }
                sent += static_cast<size_t>(w);
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
            close(c);
        }).detach();
    }
    // Accepts the next connection and reads until n bytes came: the seconds from the accept
    // to the last byte, or -1.
    double Drain(size_t n, int timeoutMs) {
        const int c = listener_.Accept(timeoutMs);
        if (c < 0) {
            return -1;
        }
        std::vector<char> buf(65536);
        size_t got = 0;
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::milliseconds(timeoutMs);
        while (got < n && Clock::now() < end) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 100) != 1) {
                continue;
            }
            const ssize_t r = recv(c, buf.data(), buf.size(), 0);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        close(c);
        return got >= n ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
    }
};

// Everything one run needs: peers, bus online, module.
struct World {
    ~World() { g_module = nullptr; }
    // A connection to the device; the connect result (0 ok), -1 when none came.
    int Connect(const std::string& devId, uint32_t logicId) {
        return cloud.Connect(g_module, kVendor, devId, service.port, logicId);
    }
    // Module data to the device on the connection, in pieces of 64 KiB.
    bool SendUp(uint32_t logicId, uint32_t busId, size_t n) {
        std::vector<unsigned char> data(65536, 'y');
        for (size_t sent = 0; sent < n; sent += data.size()) {
            const int len = static_cast<int>(std::min(data.size(), n - sent));
            std::vector<unsigned char> net(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + static_cast<size_t>(len));
            TBX_F_PVM_NET_BuildSendData(net.data(), static_cast<int>(net.size()), logicId, busId, 0,
                                        TBX_D_PVM_NET_DATA_KIND_COMMAND, data.data(), len);
            if (!cloud.SendUpNet(kVendor, net.data(), net.size(), 5000)) {
                return false;
            }
        }
        return true;
    }

    Service service;
    Peer server{"transfer_server.py", {}};
    Peer device{"p2p_device.py", {"--target", "127.0.0.1:" + std::to_string(service.port)}};
    Peer udpRelay{"udp_relay.py", {"--device", "127.0.0.1:" + std::to_string(device.Port())}};
    Peer tcpRelay{"tcp_relay.py", {"--target", "127.0.0.1:" + std::to_string(service.port)}};
    cloudbench::CloudBus cloud{server.first, &MakeModule};
    const uint16_t control = cloud.control;
    const bool ok = cloud.Online() && g_module != nullptr && device.Port() != 0 && udpRelay.Port() != 0 &&
                    tcpRelay.Port() != 0;
};

std::string SetupFor(int path, const World& w, uint16_t publicPort) {
    char buf[320];
    if (path == 0) {
        snprintf(
            buf, sizeof buf,
            R"({"cmd": "set", "results": {}, "setup": {"dev_public": ["127.0.0.1", %d], "capability": 1}})",
            publicPort);
    } else if (path == 1) {
        snprintf(
            buf, sizeof buf,
            R"({"cmd": "set", "results": {}, "setup": {"dev_public": ["127.0.0.1", 9], "relay": ["127.0.0.1", %d], )"
            R"("capability": 1}})",
            w.udpRelay.Port());
    } else {
        snprintf(buf, sizeof buf,
                 R"({"cmd": "set", "results": {"0x120001": 700}, "setup": {"capability": 2}, )"
                 R"("tcp_relay": ["127.0.0.1", %d]})",
                 w.tcpRelay.Port());
    }
    return buf;
}

void BM_P2pFirstByte(benchmark::State& state) {
    const int path = static_cast<int>(state.range(0));
    World w;
    if (!w.ok) {
        state.SkipWithError("the simulated cloud did not come up");
        return;
    }
    Control(w.control, SetupFor(path, w, w.device.Port()));
    uint32_t logic = 0x100;
    int n = 0;
    double totalMs = 0;
    for (auto _ : state) {
        g_module->Reset();
        w.service.Serve(1);
        const auto t0 = Clock::now();
        // A new device id each time: a full setup, punching or relay, and connect.
        const int result = w.Connect("BENCH-" + std::to_string(path) + "-" + std::to_string(logic), logic);
        if (result != 0 || !g_module->WaitBytes(1, 30000)) {
            state.SkipWithError("no first byte");
            return;
        }
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        ++n;
        ++logic;
    }
    state.counters["first_byte_ms"] = n > 0 ? totalMs / n : 0;
    state.SetLabel(path == 0 ? "punched" : path == 1 ? "udp relay" : "tcp relay");
}

Impairment Half(int rttMs, double loss, bool up) {
    Impairment imp;
    imp.iDelayMs = up ? (rttMs + 1) / 2 : rttMs / 2;
    imp.dLoss = loss;
    return imp;
}

// Direction 0: the device's service to the module (the simulated device sends); 1: the module
// to the device's service (the bus's reliable UDP sends).
void BM_P2pThroughput(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    const bool up = state.range(2) != 0;
    World w;
    if (!w.ok) {
        state.SkipWithError("the simulated cloud did not come up");
        return;
    }
    // The device's public address is the proxy; everything to and from it is impaired.
    ImpairProxy proxy(w.device.Port(), Half(rtt, loss, true), Half(rtt, loss, false), 11);
    Control(w.control, SetupFor(0, w, proxy.UdpPort()));
    uint32_t logic = 0x200;
    double seconds = 0;
    double bytes = 0;
    for (auto _ : state) {
        g_module->Reset();
        double took = -1;
        if (up) {
            std::thread drain([&] { took = w.service.Drain(kBulk, 120000); });
            const bool ok = w.Connect("BENCH-T-" + std::to_string(logic), logic) == 0 &&
                            w.SendUp(logic, g_module->BusId(), kBulk);
            drain.join();
            if (!ok || took < 0) {
                state.SkipWithError("the bulk did not arrive");
                return;
            }
        } else {
            w.service.Serve(kBulk);
            if (w.Connect("BENCH-T-" + std::to_string(logic), logic) != 0) {
                state.SkipWithError("no connection");
                return;
            }
            const auto t0 = Clock::now();
            if (!g_module->WaitBytes(kBulk, 120000)) {
                state.SkipWithError("the bulk did not arrive");
                return;
            }
            took = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        seconds += took;
        bytes += kBulk;
        ++logic;
    }
    state.counters["goodput_MBps"] = seconds > 0 ? bytes / seconds / 1e6 : 0;
    state.counters["proxy_dropped"] = static_cast<double>(proxy.Dropped());
    state.SetLabel(up ? "module to device" : "device to module");
}

void BM_TcpThroughput(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    if (!g_netns) {
        state.SkipWithError("packet mode needs a private network namespace");
        return;
    }
    ImpairProxy proxy(ImpairProxy::PacketMode{}, Half(rtt, loss, true), Half(rtt, loss, false), 11);
    if (!proxy.Ok()) {
        state.SkipWithError("the proxy's device cannot be made here");
        return;
    }
    double seconds = 0;
    double bytes = 0;
    for (auto _ : state) {
        const int lfd = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ImpairProxy::kTunLocalIp);
        bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        listen(lfd, 1);
        socklen_t len = sizeof sa;
        getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
        const int cfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = sa;
        to.sin_addr.s_addr = htonl(ImpairProxy::kTunServerIp);
        if (connect(cfd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            state.SkipWithError("no TCP connection through the proxy");
            close(cfd);
            close(lfd);
            return;
        }
        const int sfd = accept(lfd, nullptr, nullptr);
        const auto t0 = Clock::now();
        std::thread writer([sfd] {
            std::vector<char> chunk(65536, 'x');
            size_t sent = 0;
            while (sent < kBulk) {
                const ssize_t w = send(sfd, chunk.data(), std::min(chunk.size(), kBulk - sent), MSG_NOSIGNAL);
                if (w <= 0) {
                    break;
                }
                sent += static_cast<size_t>(w);
            }
        });
        std::vector<char> buf(65536);
        size_t got = 0;
        while (got < kBulk) {
            const ssize_t r = recv(cfd, buf.data(), buf.size(), 0);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        writer.join();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        bytes += static_cast<double>(got);
        close(cfd);
        close(sfd);
        close(lfd);
    }
    proxy.Stop();
    state.counters["goodput_MBps"] = seconds > 0 ? bytes / seconds / 1e6 : 0;
}

BENCHMARK(BM_P2pFirstByte)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_P2pThroughput)
    ->ArgNames({"rtt_ms", "loss_pct", "up"})
    ->Args({30, 0, 0})
    ->Args({30, 1, 0})
    ->Args({30, 0, 1})
    ->Args({30, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TcpThroughput)
    ->ArgNames({"rtt_ms", "loss_pct"})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
