// Reliable UDP: goodput and 99th-percentile delivery delay of one bulk stream at round
// trips of 1, 20 and 100 ms and loss of 0, 1 and 5 %:
// - BM_RudpMemLink: the in-memory link on the simulated clock (16 MiB; simulated time);
// - BM_RudpProxy: real sockets through the user-space impairment proxy, datagram mode;
// - BM_RudpPacketProxy and BM_TcpPacketProxy: the same proxy in packet mode, where both
//   protocols pass the same per-packet impairment (needs root: the benchmark moves into a
//   private network namespace at start; without one these two are skipped). TCP runs with
//   the kernel's default congestion control, named in the label.
// Socket runs last kWallMs of wall time each. Delay is measured per 16 KiB chunk, from
// its write to the moment its last byte is read.
#include "rudp_harness.h"
#include "rudp_proxy.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_Thread.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tbxrudp;

constexpr int kChunk = 16384;
constexpr int64_t kWallMs = 6000;

bool SetLoopback(int mtu) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ifr.ifr_mtu = mtu;
    ok = ok && ioctl(fd, SIOCSIFMTU, &ifr) == 0;
    close(fd);
    return ok;
}

const bool g_netnsInit = [] {
    TBX_F_LOG_SR_SetIfShowLog(0);
    // A private network namespace (lo only), when we may have one: packet mode needs it.
    if (unshare(CLONE_NEWNET) == 0) {
        SetLoopback(65536);
    }
    return true;
}();

// The round trip split over both directions (1 ms: 1 ms up, 0 down).
Impairment OneWay(int rttMs, double loss, bool up) {
    Impairment imp;
    imp.iDelayMs = up ? (rttMs + 1) / 2 : rttMs / 2;
    imp.dLoss = loss;
    return imp;
}

void Report(benchmark::State& state, double bytes, double seconds, std::vector<int64_t>& delays) {
    state.counters["goodput_MBps"] = seconds > 0 ? bytes / seconds / 1e6 : 0;
    state.counters["p99_delay_ms"] = static_cast<double>(Percentile(delays, 0.99));
    state.counters["chunks"] = static_cast<double>(delays.size());
}

// Share of the packets the proxy dropped, to show the impairment took effect.
void ReportProxy(benchmark::State& state, const ImpairProxy& proxy) {
    const double all = static_cast<double>(proxy.Forwarded() + proxy.Dropped());
    state.counters["dropped_pct"] = all > 0 ? 100.0 * static_cast<double>(proxy.Dropped()) / all : 0;
    state.counters["packets"] = all;
}

void BM_RudpMemLink(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    constexpr uint64_t kBytes = 16 << 20;
    for (auto _ : state) {
        MemLink link(42, OneWay(rtt, loss, true), OneWay(rtt, loss, false));
        uint32_t a = 0, b = 0;
        if (!link.Connect(&a, &b, false, 10000)) {
            state.SkipWithError("no connection");
            return;
        }
        auto clock = [&link] { return link.Now(); };
        StreamPeer w(link.Module(0), a, kBytes, 1, clock, kChunk);
        StreamPeer r(link.Module(1), b, 0, 2, clock, kChunk);
        w.SetReader(&r);
        link.OnEvent([&](int side, const Msg& m) { (side == 0 ? w : r).OnEvent(m); });
        const int64_t t0 = link.Now();
        link.RunUntil(
            [&] {
                w.Pump();
                return r.Received() >= kBytes;
            },
            3600 * 1000);
        const double simSec = static_cast<double>(link.Now() - t0) / 1000.0;
        state.counters["sim_s"] = simSec;
        Report(state, static_cast<double>(r.Received()), simSec, r.Delays());
    }
}

void RudpOverProxy(benchmark::State& state, bool packets) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    for (auto _ : state) {
        std::unique_ptr<ImpairProxy> proxy;
        std::unique_ptr<SocketNode> a;
        std::unique_ptr<SocketNode> b;
        uint32_t ca = 0;
        if (packets) {
            proxy = std::make_unique<ImpairProxy>(ImpairProxy::PacketMode{}, OneWay(rtt, loss, true),
                                                  OneWay(rtt, loss, false), 7);
            if (!proxy->Ok()) {
                state.SkipWithError("packet mode needs root in a private network namespace");
                return;
            }
            a = std::make_unique<SocketNode>(ImpairProxy::kTunLocalIp);
            b = std::make_unique<SocketNode>(ImpairProxy::kTunLocalIp);
            TBX_F_RB_UDP_SetupLogicConnect(a->Module(), 1, ImpairProxy::kTunServerIp, b->Port(), &ca);
        } else {
            a = std::make_unique<SocketNode>();
            b = std::make_unique<SocketNode>();
            proxy = std::make_unique<ImpairProxy>(b->Port(), OneWay(rtt, loss, true),
                                                  OneWay(rtt, loss, false), 7);
            TBX_F_RB_UDP_SetupLogicConnect(a->Module(), 1, LoopbackIp(), proxy->UdpPort(), &ca);
        }
        auto clock = [] { return TBX_F_THREAD_MonotonicMs(); };
        StreamPeer w(a->Module(), ca, ~0ull >> 1, 1, clock, kChunk);
        std::unique_ptr<StreamPeer> r;
        bool up = false;
        auto onEvent = [&](SocketNode* n, const Msg& m) {
            if (n == b.get() && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_REQU && !r) {
                r = std::make_unique<StreamPeer>(b->Module(), m.dwConnId, 0, 2, clock, kChunk);
                w.SetReader(r.get());
            } else if (n == a.get() && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_RESULT) {
                up = m.iValue == 0;
            } else if (n == a.get()) {
                w.OnEvent(m);
            } else if (r) {
                r->OnEvent(m);
            }
        };
        if (!RunNodes(
                {a.get(), b.get()}, onEvent, [&] { return up && r; }, 20000)) {
            state.SkipWithError("no connection");
            return;
        }
        const int64_t t0 = TBX_F_THREAD_MonotonicMs();
        RunNodes(
            {a.get(), b.get()}, onEvent,
            [&] {
                w.Pump();
                return TBX_F_THREAD_MonotonicMs() - t0 >= kWallMs;
            },
            kWallMs + 1000);
        const double sec = static_cast<double>(TBX_F_THREAD_MonotonicMs() - t0) / 1000.0;
        Report(state, static_cast<double>(r->Received()), sec, r->Delays());
        proxy->Stop();
        ReportProxy(state, *proxy);
    }
}

void BM_RudpProxy(benchmark::State& state) {
    RudpOverProxy(state, false);
}

void BM_RudpPacketProxy(benchmark::State& state) {
    RudpOverProxy(state, true);
}

int TcpListen(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ImpairProxy::kTunLocalIp);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

void BM_TcpPacketProxy(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    for (auto _ : state) {
        ImpairProxy proxy(ImpairProxy::PacketMode{}, OneWay(rtt, loss, true), OneWay(rtt, loss, false), 7);
        if (!proxy.Ok()) {
            state.SkipWithError("packet mode needs root in a private network namespace");
            return;
        }
        uint16_t serverPort = 0;
        int lfd = TcpListen(&serverPort);
        if (lfd < 0) {
            state.SkipWithError("no listening socket");
            return;
        }
        int cfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(ImpairProxy::kTunServerIp);
        to.sin_port = htons(serverPort);
        connect(cfd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        int sfd = accept(lfd, nullptr, nullptr);
        int one = 1;
        setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char cc[32] = {};
        socklen_t ccLen = sizeof cc - 1;
        getsockopt(cfd, IPPROTO_TCP, TCP_CONGESTION, cc, &ccLen);
        state.SetLabel(std::string("congestion control ") + cc);

        std::mutex mu;
        std::deque<std::pair<uint64_t, int64_t>> marks;
        std::vector<int64_t> delays;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> received{0};
        std::thread reader([&] {
            std::vector<uint8_t> buf(65536);
            timeval tv{0, 100000};
            setsockopt(sfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            uint64_t got = 0;
            while (!stop.load()) {
                ssize_t n = recv(sfd, buf.data(), buf.size(), 0);
                if (n <= 0) {
                    continue;
                }
                got += static_cast<uint64_t>(n);
                received.store(got);
                const int64_t now = TBX_F_THREAD_MonotonicMs();
                std::lock_guard<std::mutex> lock(mu);
                while (!marks.empty() && marks.front().first <= got) {
                    delays.push_back(now - marks.front().second);
                    marks.pop_front();
                }
            }
        });
        std::vector<uint8_t> chunk(kChunk, 0x5A);
        timeval tv{0, 100000};
        setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int64_t t0 = TBX_F_THREAD_MonotonicMs();
        uint64_t written = 0;
        while (TBX_F_THREAD_MonotonicMs() - t0 < kWallMs) {
            ssize_t n = send(cfd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<uint64_t>(n);
                std::lock_guard<std::mutex> lock(mu);
                marks.emplace_back(written, TBX_F_THREAD_MonotonicMs());
            }
        }
        const double sec = static_cast<double>(TBX_F_THREAD_MonotonicMs() - t0) / 1000.0;
        const uint64_t got = received.load();
        stop.store(true);
        reader.join();
        {
            std::lock_guard<std::mutex> lock(mu);
            Report(state, static_cast<double>(got), sec, delays);
        }
        proxy.Stop();
        ReportProxy(state, proxy);
        close(cfd);
        close(sfd);
        close(lfd);
        proxy.Stop();
    }
}

void Grid(benchmark::internal::Benchmark* b) {
    for (int rtt : {1, 20, 100}) {
        for (int loss : {0, 1, 5}) {
            b->Args({rtt, loss});
        }
    }
    b->ArgNames({"rtt_ms", "loss_pct"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_RudpMemLink)->Apply(Grid);
BENCHMARK(BM_RudpProxy)->Apply(Grid);
BENCHMARK(BM_RudpPacketProxy)->Apply(Grid);
BENCHMARK(BM_TcpPacketProxy)->Apply(Grid);

} // namespace

BENCHMARK_MAIN();
