// Reliable UDP against TCP.
// - BM_RudpMemLink: one bulk stream on the in-memory link on the simulated clock (16 MiB;
//   simulated time), round trips of 1, 20 and 100 ms, loss of 0, 1 and 5 %;
// - BM_RudpProxy: the same grid over real sockets through the user-space impairment proxy,
//   datagram mode;
// - the comparison, through the same proxy in packet mode, where both protocols pass the same
//   per-packet impairment (needs root: the benchmark moves into a private network namespace at
//   start; without one these are skipped), at round trips of 20 and 40 ms (half each way:
//   the label states the one-way delays) and loss of 0 and 1 %:
//   - BM_RudpPaced / BM_TcpPaced: a camera's load, 4 Mbit/s cut into frames at 25 fps (a key
//     frame eight times the size of the others every 50), each frame given to the protocol
//     when it is due; frame delay runs from that moment to the frame's last byte read, so a
//     frame that waits for the sender is counted in full;
//   - BM_RudpBulk / BM_TcpBulk: as much as the protocol takes; delay per 16 KiB chunk from its
//     write to its last byte read.
//   TCP runs with the host's default congestion control and with cubic (cc:0 and cc:1, named
//   in the label), TCP_NODELAY, and its unsent bytes limited to 16 KiB (TCP_NOTSENT_LOWAT) so
//   that a send buffer full of data is not timed as path delay. The reliable-UDP module's
//   timer runs every 10 ms, as the harness drives it.
// Socket runs last TBX_BENCH_RUDP_SECONDS (default 6; 30 or more for figures to report) of
// wall time each. After the runs a table gives frame (and chunk) delay p50 / p99 / max of both
// protocols and reliable UDP's over TCP's.
#include "rudp_harness.h"
#include "rudp_proxy.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_Thread.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tbxrudp;

// Size of each write for the bulk streams and each SendData call in the paced reliable-UDP run; it
// is also the unit a bulk delay is measured on.
constexpr int kChunk = 16384;

// Wall time of a socket run in ms: an unset, zero, negative or non-numeric TBX_BENCH_RUDP_SECONDS
// gives 6000, while "30" gives 30000.
int64_t WallMs() {
    const char* s = std::getenv("TBX_BENCH_RUDP_SECONDS");
    const int v = s != nullptr ? std::atoi(s) : 0;
    return 1000LL * (v > 0 ? v : 6);
}

// Brings the loopback interface up and sets its MTU; returns false as soon as any step fails.
bool SetLoopback(int mtu) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting IFF_UP keeps the interface's other flags; once ok
    // is false, the later ioctls are skipped by short-circuit.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ifr.ifr_mtu = mtu;
    ok = ok && ioctl(fd, SIOCSIFMTU, &ifr) == 0;
    close(fd);
    return ok;
}

// Runs once during static initialization, before main and before any benchmark; the bool only
// exists to force that run.
const bool g_netnsInit = [] {
    TBX_F_LOG_SR_SetIfShowLog(0);
    // A private network namespace (lo only), when we may have one: packet mode needs it.
    if (unshare(CLONE_NEWNET) == 0) {
        // A new namespace's loopback starts down, so it is raised here and given a 64 KiB MTU
        // before any socket is bound to it.
        SetLoopback(65536);
    }
    return true;
}();

// The round trip split over both directions (1 ms: 1 ms up, 0 down).
Impairment OneWay(int rttMs, double loss, bool up) {
    // Odd round trips give the extra millisecond to the up direction: 1 gives 1 up and 0 down, 20
    // gives 10 and 10, and 100 gives 50 and 50.
    Impairment imp;
    imp.iDelayMs = up ? (rttMs + 1) / 2 : rttMs / 2;
    imp.dLoss = loss;
    return imp;
}

// Goodput is in decimal MB per second over the given seconds (simulated or wall), and 0 when no
// time passed; delays are the reader's per-chunk figures.
void Report(benchmark::State& state, double bytes, double seconds, std::vector<int64_t>& delays) {
    state.counters["goodput_MBps"] = seconds > 0 ? bytes / seconds / 1e6 : 0;
    state.counters["p99_delay_ms"] = static_cast<double>(Percentile(delays, 0.99));
    state.counters["chunks"] = static_cast<double>(delays.size());
}

// Share of the packets the proxy dropped, to show the impairment took effect.
void ReportProxy(benchmark::State& state, const ImpairProxy& proxy) {
    // Example: 990 forwarded and 10 dropped give dropped_pct 1.0; with no packets the share is
    // reported as 0 rather than dividing by zero.
    const double all = static_cast<double>(proxy.Forwarded() + proxy.Dropped());
    state.counters["dropped_pct"] = all > 0 ? 100.0 * static_cast<double>(proxy.Dropped()) / all : 0;
    state.counters["packets"] = all;
}

// Moves 16 MiB from module 0 to module 1 over the in-memory link, so the figures depend on the
// simulated clock and not on host speed.
void BM_RudpMemLink(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    constexpr uint64_t kBytes = 16 << 20;
    for (auto _ : state) {
        // A fresh link seeded 42 on each iteration, so each case draws the same loss pattern for
        // the same arguments.
        MemLink link(42, OneWay(rtt, loss, true), OneWay(rtt, loss, false));
        uint32_t a = 0, b = 0;
        if (!link.Connect(&a, &b, false, 10000)) {
            state.SkipWithError("no connection");
            return;
        }
        auto clock = [&link] { return link.Now(); };
        // The writer has the full 16 MiB to send and the reader nothing; both read time from the
        // link's simulated clock, so delays are in simulated ms.
        StreamPeer w(link.Module(0), a, kBytes, 1, clock, kChunk);
        StreamPeer r(link.Module(1), b, 0, 2, clock, kChunk);
        w.SetReader(&r);
        // Events from side 0 go to the writer and all others to the reader.
        link.OnEvent([&](int side, const Msg& m) { (side == 0 ? w : r).OnEvent(m); });
        const int64_t t0 = link.Now();
        // Each step pumps more data into the writer; the run stops once the reader holds all 16
        // MiB, or after an hour of simulated time.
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

// The datagram-mode proxy sits in front of b, and a connects to the proxy's UDP port, so every
// datagram in both directions passes the impairment.
void BM_RudpProxy(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    for (auto _ : state) {
        auto a = std::make_unique<SocketNode>();
        auto b = std::make_unique<SocketNode>();
        auto proxy =
            std::make_unique<ImpairProxy>(b->Port(), OneWay(rtt, loss, true), OneWay(rtt, loss, false), 7);
        uint32_t ca = 0;
        TBX_F_RB_UDP_SetupLogicConnect(a->Module(), 1, LoopbackIp(), proxy->UdpPort(), &ca);
        auto clock = [] { return TBX_F_THREAD_MonotonicMs(); };
        // A length of 2^63-1 bytes never runs out, so only the wall-time predicate below ends the
        // stream.
        StreamPeer w(a->Module(), ca, ~0ull >> 1, 1, clock, kChunk);
        std::unique_ptr<StreamPeer> r;
        bool up = false;
        auto onEvent = [&](SocketNode* n, const Msg& m) {
            // The reader is created on b's first connect request only; the !r guard ignores
            // repeated requests so the writer is never re-pointed.
            if (n == b.get() && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_REQU && !r) {
                r = std::make_unique<StreamPeer>(b->Module(), m.dwConnId, 0, 2, clock, kChunk);
                w.SetReader(r.get());
            } else if (n == a.get() && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_RESULT) {
                // The connection counts as up only when a's connect result carries 0.
                up = m.iValue == 0;
            } else if (n == a.get()) {
                w.OnEvent(m);
            } else if (r) {
                r->OnEvent(m);
            }
        };
        // The first phase only waits, up to 20000, for both ends to exist before the timed phase
        // starts.
        if (!RunNodes(
                {a.get(), b.get()}, onEvent, [&] { return up && r; }, 20000)) {
            state.SkipWithError("no connection");
            return;
        }
        const int64_t t0 = TBX_F_THREAD_MonotonicMs();
        // The timeout of WallMs() + 1000 is a backstop; normally the predicate ends the run after
        // WallMs().
        RunNodes(
            {a.get(), b.get()}, onEvent,
            [&] {
                w.Pump();
                return TBX_F_THREAD_MonotonicMs() - t0 >= WallMs();
            },
            WallMs() + 1000);
        const double sec = static_cast<double>(TBX_F_THREAD_MonotonicMs() - t0) / 1000.0;
        Report(state, static_cast<double>(r->Received()), sec, r->Delays());
        // The proxy is stopped before its counters are read, so the counts come from a stopped
        // proxy.
        proxy->Stop();
        ReportProxy(state, *proxy);
    }
}

// ---- the comparison in packet mode ----

// Results of the comparison runs for the table at the end: "<load> rtt <ms> loss <pct>" ->
// protocol -> delays.
struct DelayFigures {
    // Figures in ms for one protocol in one case; count is the number of frames or chunks
    // measured.
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
};
// Built on first use. std::map keeps keys ordered, so the table prints "bulk" cases before "paced"
// ones, and within a case the "rudp" row before the "tcp ..." rows.
std::map<std::string, std::map<std::string, DelayFigures>>& Table() {
    static std::map<std::string, std::map<std::string, DelayFigures>> t;
    return t;
}

// Fractional milliseconds on CLOCK_MONOTONIC, the same clock clock_nanosleep uses in BM_TcpPaced,
// so due times and read times can be compared.
double NowMsF() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Delays in microseconds: p50 / p99 / max as counters (ms), and into the table.
void ReportDelays(benchmark::State& state, const std::string& load, const std::string& proto, int rtt,
                  int loss, std::vector<int64_t> delaysUs, double bytes, double seconds) {
    // Microseconds become ms here: a p99 of 23456 us is reported as 23.456 ms.
    DelayFigures d;
    d.p50 = static_cast<double>(Percentile(delaysUs, 0.5)) / 1000.0;
    d.p99 = static_cast<double>(Percentile(delaysUs, 0.99)) / 1000.0;
    d.max = delaysUs.empty()
                ? 0
                : static_cast<double>(*std::max_element(delaysUs.begin(), delaysUs.end())) / 1000.0;
    d.count = delaysUs.size();
    state.counters["p50_ms"] = d.p50;
    state.counters["p99_ms"] = d.p99;
    state.counters["max_ms"] = d.max;
    // The count counter is named "frames" for the paced load and "chunks" for bulk.
    state.counters[load == "paced" ? "frames" : "chunks"] = static_cast<double>(d.count);
    state.counters["goodput_MBps"] = seconds > 0 ? bytes / seconds / 1e6 : 0;
    // Example key "paced rtt 20 loss 1"; a later run with the same key and protocol replaces the
    // earlier entry.
    Table()[load + " rtt " + std::to_string(rtt) + " loss " + std::to_string(loss)][proto] = d;
}

std::string OneWayLabel(int rtt) {
    // Uses the same split as OneWay: 20 gives "one-way 10 ms up, 10 ms down".
    return "one-way " + std::to_string((rtt + 1) / 2) + " ms up, " + std::to_string(rtt / 2) + " ms down";
}

// A camera's load: 4 Mbit/s at 25 frames a second, a key frame every 50 eight times the size
// of the others.
constexpr int kFrameMs = 40;
constexpr int kGop = 50;
constexpr double kKeyScale = 8;
constexpr double kBitsPerSecond = 4e6;
// Bytes of frame k. One GOP of 50 frames lasts 2 s, which is 1,000,000 bytes at 4 Mbit/s. The key
// frame counts as 8 others, so 57 shares: a P frame gets 17543 bytes and a key frame (k a multiple
// of 50) gets 140350.
int FrameBytes(int64_t k) {
    const double perGop = kBitsPerSecond / 8 * kGop * kFrameMs / 1000.0;
    const double other = perGop / (kGop - 1 + kKeyScale);
    return static_cast<int>(k % kGop == 0 ? other * kKeyScale : other);
}

// After the sending time, delivery of what was sent is waited for this long at most.
constexpr double kGraceMs = 5000;

// The reliable-UDP pair over the packet-mode proxy, connected; null on failure (reason set).
struct RudpPair {
    // Proxy, the two nodes and the connection ids on each side; cb is the id b was given, which is
    // needed for reading.
    std::unique_ptr<ImpairProxy> proxy;
    std::unique_ptr<SocketNode> a, b;
    uint32_t ca = 0, cb = 0;
};
// Both nodes bind kTunLocalIp, and a reaches b's port at kTunServerIp; ConnectTcp addresses its
// server the same way.
std::unique_ptr<RudpPair> ConnectRudp(int rtt, double loss, std::string* why) {
    auto p = std::make_unique<RudpPair>();
    p->proxy = std::make_unique<ImpairProxy>(ImpairProxy::PacketMode{}, OneWay(rtt, loss, true),
                                             OneWay(rtt, loss, false), 7);
    // Without a usable packet-mode proxy the caller gets nullptr and a reason for SkipWithError.
    if (!p->proxy->Ok()) {
        *why = "packet mode needs root in a private network namespace";
        return nullptr;
    }
    p->a = std::make_unique<SocketNode>(ImpairProxy::kTunLocalIp);
    p->b = std::make_unique<SocketNode>(ImpairProxy::kTunLocalIp);
    TBX_F_RB_UDP_SetupLogicConnect(p->a->Module(), 1, ImpairProxy::kTunServerIp, p->b->Port(), &p->ca);
    bool up = false, in = false;
    RunNodes(
        {p->a.get(), p->b.get()},
        [&](SocketNode* n, const Msg& m) {
            // Only the first connect request on b is taken; its connection id is what RecvData is
            // called with later.
            if (n == p->b.get() && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_REQU && !in) {
                p->cb = m.dwConnId;
                in = true;
            } else if (n == p->a.get() && m.iEvent == TBX_D_RB_UDP_EVENT_CONNECT_RESULT) {
                up = m.iValue == 0;
            }
        },
        [&] { return up && in; }, 20000);
    // RunNodes' own result is ignored; the two flags decide, so a run that times out is reported
    // as "no connection".
    if (!up || !in) {
        *why = "no connection";
        return nullptr;
    }
    return p;
}

// Drives both modules by hand, not through StreamPeer, so that each frame's due time and the byte
// offset where it ends can be tracked.
void BM_RudpPaced(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const int lossPct = static_cast<int>(state.range(1));
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<RudpPair> p = ConnectRudp(rtt, lossPct / 100.0, &why);
        if (!p) {
            state.SkipWithError(why.c_str());
            return;
        }
        _TBX_S_RB_UDP_MODULE_DATA* ma = p->a->Module();
        _TBX_S_RB_UDP_MODULE_DATA* mb = p->b->Module();
        std::vector<uint8_t> out(kChunk, 0x5A), in(65536);
        // Frame ends are increasing byte offsets, so the front mark is always the next frame to
        // finish.
        std::deque<std::pair<uint64_t, double>> marks; // (end offset, due time) of each frame
        std::vector<int64_t> delays;
        // given counts bytes of frames that have come due, queued the bytes SendData accepted, and
        // received the bytes read at b; queued never passes given.
        uint64_t given = 0, queued = 0, received = 0;
        auto pump = [&] {
            // Sends the backlog in pieces of at most 16 KiB while the connection allows it. A key
            // frame of 140350 bytes is 8 full pieces plus one of 9278.
            while (queued < given && TBX_F_RB_UDP_CheckConnIfAllowSend(ma, p->ca)) {
                const int n = static_cast<int>(std::min<uint64_t>(kChunk, given - queued));
                // If SendData refuses, the rest waits for a SEND_SPACE event or the next frame's
                // pump.
                if (!TBX_F_RB_UDP_SendData(ma, p->ca, out.data(), n, 0)) {
                    return;
                }
                queued += static_cast<uint64_t>(n);
            }
        };
        auto read = [&] {
            int n = 0;
            // Reads until the module has nothing more; one read can complete several frames, and
            // each gets the same completion time.
            while ((n = TBX_F_RB_UDP_RecvData(mb, p->cb, static_cast<int>(in.size()), in.data(), nullptr,
                                              nullptr, nullptr)) > 0) {
                received += static_cast<uint64_t>(n);
                const double now = NowMsF();
                while (!marks.empty() && marks.front().first <= received) {
                    // The delay runs from the frame's due time, not from when SendData took it, so
                    // time spent waiting for send room is counted.
                    delays.push_back(static_cast<int64_t>((now - marks.front().second) * 1000.0));
                    marks.pop_front();
                }
            }
        };
        auto events = [&] {
            Msg m{};
            // Both message queues are drained. Only send space on a and data on b are acted on;
            // every other message is discarded.
            while (TBX_F_RB_UDP_GetMsgData(ma, &m)) {
                if (m.iEvent == TBX_D_RB_UDP_EVENT_SEND_SPACE) {
                    pump();
                }
            }
            while (TBX_F_RB_UDP_GetMsgData(mb, &m)) {
                if (m.iEvent == TBX_D_RB_UDP_EVENT_RECV_DATA) {
                    read();
                }
            }
        };
        const double t0 = NowMsF();
        const double end = t0 + static_cast<double>(WallMs());
        double nextDue = t0;
        double lastTimer = t0;
        int64_t k = 0;
        pollfd fds[2];
        while (true) {
            double now = NowMsF();
            // Stops once sending time is over and everything given has been read, or 5 s later
            // regardless.
            if (now >= end && (received >= given || now >= end + kGraceMs)) {
                break;
            }
            // At most one frame per pass. If the loop falls behind, later frames catch up on the
            // following passes but keep their own due times, so the lateness shows in their
            // delays.
            if (now >= nextDue && nextDue < end) {
                given += static_cast<uint64_t>(FrameBytes(k++));
                marks.emplace_back(given, nextDue);
                nextDue += kFrameMs;
                pump();
            }
            // Wake for the next frame, the next timer run or a datagram, whichever comes first.
            const double wake = std::min(nextDue < end ? nextDue : end + kGraceMs, lastTimer + 10);
            // Clamping to at most 5 ms keeps the loop checking the clock often. Example: next
            // frame due in 12.3 ms and timer due in 3 ms gives a 3 ms wait.
            const double waitMs = std::clamp(wake - NowMsF(), 0.0, 5.0);
            const timespec ts{0, static_cast<long>(waitMs * 1e6)};
            fds[0] = {p->a->Fd(), POLLIN, 0};
            fds[1] = {p->b->Fd(), POLLIN, 0};
            ppoll(fds, 2, &ts, nullptr);
            if (fds[0].revents & POLLIN) {
                p->a->ReadAll();
            }
            if (fds[1].revents & POLLIN) {
                p->b->ReadAll();
            }
            events();
            // Both modules' timers run at most every 10 ms of wall time. events() is called again
            // afterwards to handle what the timer runs queued.
            if (NowMsF() - lastTimer >= 10) {
                lastTimer = NowMsF();
                TBX_F_RB_UDP_Timer(ma);
                TBX_F_RB_UDP_Timer(mb);
                events();
            }
        }
        // Frames whose last byte had not been read when the loop ended.
        state.counters["undelivered_frames"] = static_cast<double>(marks.size());
        state.SetLabel(OneWayLabel(rtt));
        ReportDelays(state, "paced", "rudp", rtt, lossPct, delays, static_cast<double>(received),
                     (NowMsF() - t0) / 1000.0);
        p->proxy->Stop();
        ReportProxy(state, *p->proxy);
    }
}

void BM_RudpBulk(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const int lossPct = static_cast<int>(state.range(1));
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<RudpPair> p = ConnectRudp(rtt, lossPct / 100.0, &why);
        if (!p) {
            state.SkipWithError(why.c_str());
            return;
        }
        auto clock = [] { return TBX_F_THREAD_MonotonicMs(); };
        // Same unbounded writer as in BM_RudpProxy; wall time ends the run.
        StreamPeer w(p->a->Module(), p->ca, ~0ull >> 1, 1, clock, kChunk);
        StreamPeer r(p->b->Module(), p->cb, 0, 2, clock, kChunk);
        w.SetReader(&r);
        // Events from a go to the writer, and all others to the reader.
        auto onEvent = [&](SocketNode* n, const Msg& m) { (n == p->a.get() ? w : r).OnEvent(m); };
        const int64_t t0 = TBX_F_THREAD_MonotonicMs();
        RunNodes(
            {p->a.get(), p->b.get()}, onEvent,
            [&] {
                w.Pump();
                return TBX_F_THREAD_MonotonicMs() - t0 >= WallMs();
            },
            WallMs() + 1000);
        const double sec = static_cast<double>(TBX_F_THREAD_MonotonicMs() - t0) / 1000.0;
        std::vector<int64_t> us;
        // StreamPeer's delays come from the whole-millisecond clock. They are scaled to
        // microseconds to match ReportDelays, so these figures keep 1 ms resolution.
        for (int64_t ms : r.Delays()) {
            us.push_back(ms * 1000);
        }
        state.SetLabel(OneWayLabel(rtt));
        ReportDelays(state, "bulk", "rudp", rtt, lossPct, us, static_cast<double>(r.Received()), sec);
        p->proxy->Stop();
        ReportProxy(state, *p->proxy);
    }
}

// Port 0 lets the kernel choose; getsockname then reads back the chosen port. On any failure the
// socket is closed and -1 returned.
int TcpListen(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The server binds the same kTunLocalIp as the reliable-UDP nodes, while the client connects
    // to kTunServerIp, so TCP uses the same proxy path.
    sa.sin_addr.s_addr = htonl(ImpairProxy::kTunLocalIp);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

// Unsent bytes TCP may hold beyond those in flight.
constexpr int kNotSentLowat = 16384;

// A TCP connection through the packet-mode proxy: cfd writes, sfd reads.
struct TcpPair {
    std::unique_ptr<ImpairProxy> proxy;
    // lfd listens, cfd is the client that writes, and sfd is the accepted server end that reads;
    // -1 means not opened.
    int lfd = -1, cfd = -1, sfd = -1;
    std::string cc;
    // Closes whichever descriptors were opened; the proxy member is destroyed after this body
    // runs.
    ~TcpPair() {
        for (int fd : {cfd, sfd, lfd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};
// Returns nullptr with a reason on any failure; the partly built pair is then destroyed, closing
// what it had opened.
std::unique_ptr<TcpPair> ConnectTcp(int rtt, double loss, bool cubic, std::string* why) {
    auto t = std::make_unique<TcpPair>();
    t->proxy = std::make_unique<ImpairProxy>(ImpairProxy::PacketMode{}, OneWay(rtt, loss, true),
                                             OneWay(rtt, loss, false), 7);
    if (!t->proxy->Ok()) {
        *why = "packet mode needs root in a private network namespace";
        return nullptr;
    }
    uint16_t serverPort = 0;
    t->lfd = TcpListen(&serverPort);
    t->cfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (t->lfd < 0 || t->cfd < 0) {
        *why = "no sockets";
        return nullptr;
    }
    int one = 1;
    setsockopt(t->cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int lowat = kNotSentLowat;
    setsockopt(t->cfd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
    // Asking for cubic fails if the kernel does not offer it, and that case is skipped rather than
    // run with another algorithm.
    if (cubic && setsockopt(t->cfd, IPPROTO_TCP, TCP_CONGESTION, "cubic", 5) != 0) {
        *why = "cubic congestion control is not available";
        return nullptr;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ImpairProxy::kTunServerIp);
    to.sin_port = htons(serverPort);
    // A blocking connect; once it succeeds the connection is queued on the listener, so the accept
    // below does not wait for a peer.
    if (connect(t->cfd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        *why = "no connection";
        return nullptr;
    }
    t->sfd = accept(t->lfd, nullptr, nullptr);
    char cc[32] = {};
    socklen_t ccLen = sizeof cc - 1;
    // Reads back the algorithm actually in use, which names the protocol in the label and the
    // table. The length of 31 keeps the last byte of cc as its terminator.
    getsockopt(t->cfd, IPPROTO_TCP, TCP_CONGESTION, cc, &ccLen);
    t->cc = cc;
    timeval tv{0, 100000};
    // 100 ms timeouts make a blocked send or recv return, so SendAll can check its deadline and
    // the reader thread can check stop_.
    setsockopt(t->cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(t->sfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return t->sfd >= 0 ? std::move(t) : nullptr;
}

// Reads a TCP stream, turning (end offset, start time) marks into delays (microseconds).
class TcpReader {
  public:
    // The thread starts in the constructor. thread_ is declared last, so the mutex, marks and
    // atomics it uses are already constructed.
    explicit TcpReader(int fd) : thread_([this, fd] { Run(fd); }) {}
    ~TcpReader() { Stop(); }
    // Must be called before the bytes it marks can arrive, or that frame completes only with the
    // next later read.
    void Mark(uint64_t end, double at) {
        std::lock_guard<std::mutex> lock(mu_);
        marks_.emplace_back(end, at);
    }
    uint64_t Received() const { return received_.load(); }
    // Safe to call twice: the second call finds the thread no longer joinable.
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // After Stop.
    std::vector<int64_t>& Delays() { return delays_; }
    size_t Undelivered() const { return marks_.size(); }

  private:
    // Reads until stopped. A timed-out recv, or one returning 0, just loops back to check stop_;
    // got is the running byte total compared against the marks.
    void Run(int fd) {
        std::vector<uint8_t> buf(65536);
        uint64_t got = 0;
        while (!stop_.load()) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                continue;
            }
            got += static_cast<uint64_t>(n);
            received_.store(got);
            const double now = NowMsF();
            std::lock_guard<std::mutex> lock(mu_);
            while (!marks_.empty() && marks_.front().first <= got) {
                delays_.push_back(static_cast<int64_t>((now - marks_.front().second) * 1000.0));
                marks_.pop_front();
            }
        }
    }
    std::mutex mu_;
    std::deque<std::pair<uint64_t, double>> marks_;
    std::vector<int64_t> delays_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

// Sends in full unless the time runs out; the bytes sent.
size_t SendAll(int fd, const uint8_t* data, size_t len, double until) {
    size_t done = 0;
    while (done < len && NowMsF() < until) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        ssize_t n = send(fd, data + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    return done;
}

// Polls every 5 ms until the reader has all sent bytes or time runs out.
void WaitDelivered(const TcpReader& r, uint64_t sent, double until) {
    while (r.Received() < sent && NowMsF() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BM_TcpPaced(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const int lossPct = static_cast<int>(state.range(1));
    const bool cubic = state.range(2) != 0;
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<TcpPair> t = ConnectTcp(rtt, lossPct / 100.0, cubic, &why);
        if (!t) {
            state.SkipWithError(why.c_str());
            return;
        }
        TcpReader reader(t->sfd);
        // Sized to frame 0, the key frame, which is the largest, so every frame fits in one
        // buffer.
        std::vector<uint8_t> frame(static_cast<size_t>(FrameBytes(0)), 0x5A);
        const double t0 = NowMsF();
        const double end = t0 + static_cast<double>(WallMs());
        uint64_t sent = 0;
        // Frame k is due at t0 + 40k ms; a 6000 ms run gives frames 0 to 149.
        for (int64_t k = 0; t0 + static_cast<double>(k) * kFrameMs < end; ++k) {
            const double due = t0 + static_cast<double>(k) * kFrameMs;
            // Absolute time from fractional ms. Example: 12345.6 ms gives 12 s and 345600000 ns.
            const timespec at{static_cast<time_t>(due / 1000.0),
                              static_cast<long>(std::fmod(due, 1000.0) * 1e6)};
            // An absolute sleep; a due time already past returns at once, so frames delayed by a
            // full send buffer go out back to back.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            const size_t n = static_cast<size_t>(FrameBytes(k));
            // The mark is set before sending, with the due time as the start, matching the paced
            // reliable-UDP run.
            reader.Mark(sent + n, due);
            sent += SendAll(t->cfd, frame.data(), n, end + kGraceMs);
        }
        // Gives the stream up to the 5 s grace period to drain before the reader is stopped.
        WaitDelivered(reader, sent, end + kGraceMs);
        const double sec = (NowMsF() - t0) / 1000.0;
        reader.Stop();
        state.counters["undelivered_frames"] = static_cast<double>(reader.Undelivered());
        state.SetLabel(OneWayLabel(rtt) + ", congestion control " + t->cc);
        ReportDelays(state, "paced", "tcp " + t->cc, rtt, lossPct, reader.Delays(),
                     static_cast<double>(reader.Received()), sec);
        t->proxy->Stop();
        ReportProxy(state, *t->proxy);
    }
}

// Writes 16 KiB chunks as fast as TCP accepts them; each mark is the cumulative offset at the
// moment send returned.
void BM_TcpBulk(benchmark::State& state) {
    const int rtt = static_cast<int>(state.range(0));
    const int lossPct = static_cast<int>(state.range(1));
    const bool cubic = state.range(2) != 0;
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<TcpPair> t = ConnectTcp(rtt, lossPct / 100.0, cubic, &why);
        if (!t) {
            state.SkipWithError(why.c_str());
            return;
        }
        TcpReader reader(t->sfd);
        std::vector<uint8_t> chunk(kChunk, 0x5A);
        const double t0 = NowMsF();
        const double end = t0 + static_cast<double>(WallMs());
        uint64_t written = 0;
        while (NowMsF() < end) {
            ssize_t n = send(t->cfd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<uint64_t>(n);
                reader.Mark(written, NowMsF());
            }
        }
        const double sec = (NowMsF() - t0) / 1000.0;
        // Received bytes are read before Stop, when the reader thread still updates them; there is
        // no grace wait here.
        const uint64_t got = reader.Received();
        reader.Stop();
        state.SetLabel(OneWayLabel(rtt) + ", congestion control " + t->cc);
        ReportDelays(state, "bulk", "tcp " + t->cc, rtt, lossPct, reader.Delays(), static_cast<double>(got),
                     sec);
        t->proxy->Stop();
        ReportProxy(state, *t->proxy);
    }
}

// Nine cases: round trips of 1, 20 and 100 ms, each with loss of 0, 1 and 5 %. Each case runs
// once, timed on wall clock.
void Grid(benchmark::internal::Benchmark* b) {
    for (int rtt : {1, 20, 100}) {
        for (int loss : {0, 1, 5}) {
            b->Args({rtt, loss});
        }
    }
    b->ArgNames({"rtt_ms", "loss_pct"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Four cases, round trips of 20 and 40 ms with loss of 0 and 1 %, matching TcpGrid without the cc
// axis.
void RudpGrid(benchmark::internal::Benchmark* b) {
    for (int rtt : {20, 40}) {
        for (int loss : {0, 1}) {
            b->Args({rtt, loss});
        }
    }
    b->ArgNames({"rtt_ms", "loss_pct"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Eight cases; cc 0 keeps the host's default congestion control and 1 asks for cubic.
void TcpGrid(benchmark::internal::Benchmark* b) {
    for (int rtt : {20, 40}) {
        for (int loss : {0, 1}) {
            for (int cubic : {0, 1}) {
                b->Args({rtt, loss, cubic});
            }
        }
    }
    b->ArgNames({"rtt_ms", "loss_pct", "cc"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_RudpMemLink)->Apply(Grid);
BENCHMARK(BM_RudpProxy)->Apply(Grid);
BENCHMARK(BM_RudpPaced)->Apply(RudpGrid);
BENCHMARK(BM_TcpPaced)->Apply(TcpGrid);
BENCHMARK(BM_RudpBulk)->Apply(RudpGrid);
BENCHMARK(BM_TcpBulk)->Apply(TcpGrid);

// Prints only when a comparison run stored figures; the two bulk-mode grids never reach Table().
void PrintTable() {
    if (Table().empty()) {
        return;
    }
    std::printf("\nDelays in ms (p50 / p99 / max); ratio = reliable UDP over TCP\n");
    for (const auto& [key, protos] : Table()) {
        auto rudp = protos.find("rudp");
        for (const auto& [proto, d] : protos) {
            std::printf("%-22s %-10s %8.1f %8.1f %8.1f  (%zu)", key.c_str(), proto.c_str(), d.p50, d.p99,
                        d.max, d.count);
            // Ratios appear on TCP rows only, and only when the same case has a reliable-UDP row.
            // Example: rudp p99 30 over tcp p99 60 gives 0.50.
            if (proto != "rudp" && rudp != protos.end()) {
                // A zero TCP figure gives a ratio of 0 rather than dividing by zero.
                auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
                std::printf("   ratio %5.2f %5.2f %5.2f", ratio(rudp->second.p50, d.p50),
                            ratio(rudp->second.p99, d.p99), ratio(rudp->second.max, d.max));
            }
            std::printf("\n");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Called after the library's own output, so the table comes last.
    PrintTable();
    return 0;
}
