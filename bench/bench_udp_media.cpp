// A live stream from a device behind the simulated cloud (peers/transfer_server.py,
// peers/p2p_device.py) to a module on the real bus, through the project's impairment proxy at
// 20 ms each way: 1080p25 at 4 Mbit/s (10 s: a 100 kB key frame every 2 s, 18 kB frames
// between them), over three paths of the same stream through the same proxy:
//   path 0: out-of-band packets over the UDP media path;
//   path 1: the logical connection's reliable stream;
//   path 2: plain TCP with cubic congestion control (the proxy in packet mode, so TCP's
//           packets pass the same per-packet impairment; needs root: the benchmark moves into
//           a private network namespace at start, and without one this path is skipped),
//           TCP_NODELAY and its unsent bytes limited to 16 KiB, so that a frame waiting for
//           the sender counts as delay.
// Arguments: path, loss in per cent each way, and link: 0 no limit, 1 a bottleneck of
// 8 Mbit/s (twice the stream's rate) each way with a queue of 64 KB that drops what does not
// fit, so the paths meet congestion (a key frame sent in one burst) as well as loss; 2 the
// same bottleneck with a queue of 256 KB, which holds a whole key frame.
// Reported per run: delivered_pct (frames that arrived whole), decodable_pct (delivered with
// their reference chain back to a key frame complete), delay_p50_ms and delay_p99_ms over
// every frame sent, a missing frame counting as never arriving (so delay_p99_ms is inf when
// more than 1 % are missing), delivered_p99_ms (the p99 of the frames that arrived),
// proxy_dropped and queue_dropped (the bottleneck's tail drops).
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
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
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
constexpr int kFrames = 250;
constexpr int kFps = 25;
constexpr int kGop = 50;
constexpr int kKeyBytes = 100000;
constexpr int kPBytes = 18000;
// Stream framing of the reliable path: magic, index, payload length, sending time.
constexpr uint32_t kStreamMagic = 0x4556494Cu;
constexpr size_t kStreamHead = 20;

constexpr int kRateKbps = 8000;
// Link 1's queue holds less than a key frame, link 2's more than two.
constexpr int kQueueBytes[] = {0, 64000, 256000};

bool LoopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

const bool g_init = [] {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    // A private network namespace (lo only), when we may have one: the TCP path's packet
    // mode needs it. The peers started later share it.
    if (unshare(CLONE_NEWNET) == 0) {
        LoopbackUp();
    }
    return true;
}();

// Seconds of the monotonic clock, as the python peer's time.monotonic() reads it.
double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

using cloudbench::Control;
using cloudbench::Peer;

// The module: asks for the connection and notes when each frame arrives, from media frames
// (the UDP media path) or from the framed bytes of the reliable stream.
class LiveModule : public cloudbench::AnsweringModule {
  public:
    struct Arrival {
        double delayMs;
        bool key;
    };
    std::map<uint32_t, Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(mu_);
        return arrivals_;
    }

  protected:
    void OnNetData(unsigned char* in_pMsg, int in_iMsgLen) override {
        const double now = Now();
        const int32_t func = tbxbo::Get32s(in_pMsg);
        if (func == NET_RECV_MEDIA_FRAME && in_iMsgLen >= TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE + 12) {
            const unsigned char* d = in_pMsg + TBX_D_PVM_NET_MEDIA_FRAME_HEAD_SIZE;
            double sent = 0;
            memcpy(&sent, d + 4, sizeof sent);
            arrivals_[tbxbo::Get32(d)] = {(now - sent) * 1000, tbxbo::Get32s(in_pMsg + 32 + 28) == 1};
        } else if (func == NET_SEND_DATA && in_iMsgLen > TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE) {
            stream_.insert(stream_.end(), in_pMsg + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, in_pMsg + in_iMsgLen);
            size_t at = 0;
            while (stream_.size() - at >= kStreamHead) {
                const unsigned char* h = stream_.data() + at;
                const uint32_t len = tbxbo::Get32(h + 8);
                if (tbxbo::Get32(h) != kStreamMagic || stream_.size() - at - kStreamHead < len) {
                    break;
                }
                double sent = 0;
                memcpy(&sent, h + 12, sizeof sent);
                const uint32_t index = tbxbo::Get32(h + 4);
                arrivals_[index] = {(now - sent) * 1000, index % kGop == 0};
                at += kStreamHead + len;
            }
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    void OnReset() override {
        stream_.clear();
        arrivals_.clear();
    }

  private:
    std::vector<unsigned char> stream_;
    std::map<uint32_t, Arrival> arrivals_;
};

LiveModule* g_module = nullptr;

TBX_I_PVM_DevProtocol* MakeModule(void*, int, uint32_t in_dwVendorId) {
    if (in_dwVendorId != kVendor) {
        return nullptr;
    }
    g_module = new LiveModule;
    return g_module;
}

// The device's TCP service: for the reliable path it writes the same live stream, paced.
class Service {
    cloudbench::ListenSocket listener_;

  public:
    const uint16_t port = listener_.port;

    ~Service() {
        if (writer_.joinable()) {
            writer_.join();
        }
        for (int c : conns_) {
            close(c);
        }
    }
    // Accepts the bridged connection; with in_bStream it then writes the live stream.
    void Serve(bool in_bStream) {
        if (writer_.joinable()) {
            writer_.join();
        }
        writer_ = std::thread([this, in_bStream] {
            const int c = listener_.Accept(30000);
            if (c < 0) {
                return;
            }
            conns_.push_back(c);
            if (!in_bStream) {
                return;
            }
            const double start = Now();
            for (int i = 0; i < kFrames; ++i) {
                const double due = start + static_cast<double>(i) / kFps;
                const double wait = due - Now();
                if (wait > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                }
                const uint32_t len = i % kGop == 0 ? kKeyBytes : kPBytes;
                std::vector<unsigned char> f(kStreamHead + len, static_cast<unsigned char>(i));
                tbxbo::Put32(f.data(), kStreamMagic);
                tbxbo::Put32(f.data() + 4, static_cast<uint32_t>(i));
                tbxbo::Put32(f.data() + 8, len);
                const double sent = Now();
                memcpy(f.data() + 12, &sent, sizeof sent);
                size_t off = 0;
                while (off < f.size()) {
                    const ssize_t w = send(c, f.data() + off, f.size() - off, MSG_NOSIGNAL);
                    if (w <= 0) {
                        return;
                    }
                    off += static_cast<size_t>(w);
                }
            }
        });
    }

  private:
    std::thread writer_;
    std::vector<int> conns_;
};

struct World {
    ~World() { g_module = nullptr; }
    int Connect(const std::string& devId, uint32_t logicId) {
        return cloud.Connect(g_module, kVendor, devId, service.port, logicId);
    }

    Service service;
    Peer server{"transfer_server.py", {}};
    Peer device{"p2p_device.py", {"--target", "127.0.0.1:" + std::to_string(service.port)}};
    cloudbench::CloudBus cloud{server.first, &MakeModule};
    const uint16_t control = cloud.control;
    const bool ok = cloud.Online() && g_module != nullptr && device.Port() != 0;
};

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The frames of one run: index to delay and key flag.
using Arrivals = std::map<uint32_t, LiveModule::Arrival>;

// Reads the framed stream (magic, index, length, sending time) from a socket until stopped.
class StreamReader {
  public:
    explicit StreamReader(int fd) : thread_([this, fd] { Run(fd); }) {}
    ~StreamReader() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // After Stop.
    const Arrivals& Got() const { return arrivals_; }

  private:
    void Run(int fd) {
        std::vector<unsigned char> stream;
        std::vector<unsigned char> buf(65536);
        while (!stop_.load()) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) {
                continue;
            }
            const double now = Now();
            stream.insert(stream.end(), buf.data(), buf.data() + n);
            size_t at = 0;
            while (stream.size() - at >= kStreamHead) {
                const unsigned char* h = stream.data() + at;
                const uint32_t len = tbxbo::Get32(h + 8);
                if (tbxbo::Get32(h) != kStreamMagic || stream.size() - at - kStreamHead < len) {
                    break;
                }
                double sent = 0;
                memcpy(&sent, h + 12, sizeof sent);
                const uint32_t index = tbxbo::Get32(h + 4);
                arrivals_[index] = {(now - sent) * 1000, index % kGop == 0};
                at += kStreamHead + len;
            }
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    std::atomic<bool> stop_{false};
    Arrivals arrivals_;
    std::thread thread_;
};

// The stream over TCP (cubic) through the packet-mode proxy; false with the reason when the
// path cannot be had.
bool RunTcp(const Impairment& imp, uint64_t seed, Arrivals* out, uint64_t* dropped, uint64_t* queueDropped,
            std::string* why) {
    ImpairProxy proxy(ImpairProxy::PacketMode{}, imp, imp, seed);
    if (!proxy.Ok()) {
        *why = "packet mode needs root in a private network namespace";
        return false;
    }
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int cfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ImpairProxy::kTunLocalIp);
    socklen_t len = sizeof sa;
    int one = 1;
    int lowat = 16384;
    const bool ready = lfd >= 0 && cfd >= 0 && bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                       listen(lfd, 1) == 0 && getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
                       setsockopt(cfd, IPPROTO_TCP, TCP_CONGESTION, "cubic", 5) == 0 &&
                       setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
                       setsockopt(cfd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat) == 0;
    sockaddr_in to = sa;
    to.sin_addr.s_addr = htonl(ImpairProxy::kTunServerIp);
    const int sfd = ready && connect(cfd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0
                        ? accept(lfd, nullptr, nullptr)
                        : -1;
    bool ok = sfd >= 0;
    if (ok) {
        timeval tv{0, 100000};
        setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(sfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        StreamReader reader(sfd);
        const double start = Now();
        const double until = start + static_cast<double>(kFrames) / kFps + 3;
        for (int i = 0; i < kFrames; ++i) {
            const double due = start + static_cast<double>(i) / kFps;
            const double wait = due - Now();
            if (wait > 0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            }
            const uint32_t n = i % kGop == 0 ? kKeyBytes : kPBytes;
            std::vector<unsigned char> f(kStreamHead + n, static_cast<unsigned char>(i));
            tbxbo::Put32(f.data(), kStreamMagic);
            tbxbo::Put32(f.data() + 4, static_cast<uint32_t>(i));
            tbxbo::Put32(f.data() + 8, n);
            // From the moment the frame is due: waiting for the sender counts.
            memcpy(f.data() + 12, &due, sizeof due);
            size_t off = 0;
            while (off < f.size() && Now() < until) {
                const ssize_t w = send(cfd, f.data() + off, f.size() - off, MSG_NOSIGNAL);
                off += w > 0 ? static_cast<size_t>(w) : 0;
            }
        }
        const double wait = until - Now();
        if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        reader.Stop();
        *out = reader.Got();
    } else {
        *why = "no TCP connection through the proxy";
    }
    for (int fd : {cfd, sfd, lfd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    proxy.Stop();
    *dropped += proxy.Dropped();
    *queueDropped += proxy.QueueDropped();
    return ok;
}

// Path 0: the UDP media path; 1: the reliable stream of the same logical connection; 2: TCP
// cubic. Loss in per cent each way (0 gives the lossless baseline); link 1 adds the bottleneck.
void BM_LiveStream(benchmark::State& state) {
    const int path = static_cast<int>(state.range(0));
    const bool udpMedia = path == 0;
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    const bool bottleneck = state.range(2) != 0;
    Impairment imp;
    imp.iDelayMs = 20;
    imp.dLoss = loss;
    if (bottleneck) {
        imp.iRateKbps = kRateKbps;
        imp.iQueueBytes = kQueueBytes[state.range(2)];
    }
    std::unique_ptr<World> w;
    if (path != 2) {
        w = std::make_unique<World>();
        if (!w->ok) {
            state.SkipWithError("the simulated cloud did not come up");
            return;
        }
    }
    std::vector<double> delays;    // every frame sent; a missing one is infinitely late
    std::vector<double> delivered; // the frames that arrived
    int decodable = 0;
    int sent = 0;
    uint64_t dropped = 0;
    uint64_t queueDropped = 0;
    uint32_t logic = 0x500;
    for (auto _ : state) {
        Arrivals arrivals;
        if (path == 2) {
            std::string why;
            if (!RunTcp(imp, 45 + logic, &arrivals, &dropped, &queueDropped, &why)) {
                state.SkipWithError(why.c_str());
                return;
            }
        } else {
            // A loss pattern of its own each time: a new proxy seed, device and connection.
            ImpairProxy proxy(w->device.Port(), imp, imp, 45 + logic);
            char setup[256];
            snprintf(
                setup, sizeof setup,
                R"({"cmd": "set", "results": {}, "setup": {"dev_public": ["127.0.0.1", %d], "capability": 1}})",
                proxy.UdpPort());
            Control(w->control, setup);
            g_module->Reset();
            w->service.Serve(!udpMedia);
            if (w->Connect((udpMedia ? "LIVE-UDP-" : "LIVE-TCP-") + std::to_string(logic), logic) != 0) {
                state.SkipWithError("no connection");
                return;
            }
            if (udpMedia) {
                char live[256];
                snprintf(live, sizeof live,
                         R"({"live": {"frames": %d, "fps": %d, "gop": %d, "key_bytes": %d, "p_bytes": %d, )"
                         R"("packet": 1200}})",
                         kFrames, kFps, kGop, kKeyBytes, kPBytes);
                w->device.Send(live);
            }
            // The stream's 10 s and time for the last frames.
            std::this_thread::sleep_for(std::chrono::seconds(kFrames / kFps + 3));
            arrivals = g_module->Arrivals();
            proxy.Stop();
            dropped += proxy.Dropped();
            queueDropped += proxy.QueueDropped();
        }
        int64_t prev = -2;
        bool chain = false;
        for (const auto& [index, a] : arrivals) {
            delivered.push_back(a.delayMs);
            chain = a.key || (chain && static_cast<int64_t>(index) == prev + 1);
            decodable += chain ? 1 : 0;
            prev = index;
        }
        delays.insert(delays.end(), delivered.end() - static_cast<std::ptrdiff_t>(arrivals.size()),
                      delivered.end());
        delays.insert(delays.end(), static_cast<size_t>(kFrames) - std::min<size_t>(arrivals.size(), kFrames),
                      std::numeric_limits<double>::infinity());
        sent += kFrames;
        ++logic;
    }
    state.counters["delivered_pct"] = sent > 0 ? 100.0 * static_cast<double>(delivered.size()) / sent : 0;
    state.counters["decodable_pct"] = sent > 0 ? 100.0 * decodable / sent : 0;
    state.counters["delay_p50_ms"] = Percentile(delays, 0.5);
    state.counters["delay_p99_ms"] = Percentile(delays, 0.99);
    state.counters["delivered_p99_ms"] = Percentile(delivered, 0.99);
    state.counters["proxy_dropped"] = static_cast<double>(dropped);
    state.counters["queue_dropped"] = static_cast<double>(queueDropped);
    const char* names[] = {"UDP media path", "reliable stream", "TCP cubic"};
    state.SetLabel(std::string(names[path]) +
                   (bottleneck ? ", 8 Mbit/s, " + std::to_string(imp.iQueueBytes / 1000) + " KB queue" : ""));
}

BENCHMARK(BM_LiveStream)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({2, 1, 1})
    ->Args({0, 0, 2})
    ->Args({1, 0, 2})
    ->Args({2, 0, 2})
    ->ArgNames({"path", "loss", "link"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
