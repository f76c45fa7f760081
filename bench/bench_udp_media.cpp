// A live stream from a device behind the simulated cloud (peers/transfer_server.py,
// peers/p2p_device.py) to a module on the real bus, through the project's impairment proxy at
// 1 % loss each way (and without loss, as the baseline) and 40 ms round trip: 1080p25 at 4 Mbit/s (10 s: a
// 100 kB key frame every 2 s, 18 kB frames between them), once as out-of-band packets over the UDP media path
// and once over the logical connection's reliable stream, in the same run. Reported per path: the share of
// frames delivered, the share delivered and decodable (its reference chain back to a key frame complete) and
// the delivery delay p50/p99 (sending to arrival at the module).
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
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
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

const bool g_init = [] {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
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

// Path 0: the UDP media path; 1: the reliable stream of the same logical connection. Loss in
// per cent each way (0 gives the lossless baseline).
void BM_LiveStream(benchmark::State& state) {
    const bool udpMedia = state.range(0) == 0;
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    World w;
    if (!w.ok) {
        state.SkipWithError("the simulated cloud did not come up");
        return;
    }
    Impairment imp;
    imp.iDelayMs = 20;
    imp.dLoss = loss;
    std::vector<double> delays;
    int decodable = 0;
    int delivered = 0;
    int sent = 0;
    uint64_t dropped = 0;
    uint32_t logic = 0x500;
    for (auto _ : state) {
        // A loss pattern of its own each time: a new proxy seed, device and connection.
        ImpairProxy proxy(w.device.Port(), imp, imp, 45 + logic);
        char setup[256];
        snprintf(
            setup, sizeof setup,
            R"({"cmd": "set", "results": {}, "setup": {"dev_public": ["127.0.0.1", %d], "capability": 1}})",
            proxy.UdpPort());
        Control(w.control, setup);
        g_module->Reset();
        w.service.Serve(!udpMedia);
        if (w.Connect((udpMedia ? "LIVE-UDP-" : "LIVE-TCP-") + std::to_string(logic), logic) != 0) {
            state.SkipWithError("no connection");
            return;
        }
        if (udpMedia) {
            char live[256];
            snprintf(live, sizeof live,
                     R"({"live": {"frames": %d, "fps": %d, "gop": %d, "key_bytes": %d, "p_bytes": %d, )"
                     R"("packet": 1200}})",
                     kFrames, kFps, kGop, kKeyBytes, kPBytes);
            w.device.Send(live);
        }
        // The stream's 10 s and time for the last frames.
        std::this_thread::sleep_for(std::chrono::seconds(kFrames / kFps + 3));
        const auto arrivals = g_module->Arrivals();
        int64_t prev = -2;
        bool chain = false;
        for (const auto& [index, a] : arrivals) {
            delays.push_back(a.delayMs);
            chain = a.key || (chain && static_cast<int64_t>(index) == prev + 1);
            decodable += chain ? 1 : 0;
            prev = index;
        }
        delivered += static_cast<int>(arrivals.size());
        sent += kFrames;
        dropped += proxy.Dropped();
        ++logic;
    }
    state.counters["delivered_pct"] = sent > 0 ? 100.0 * delivered / sent : 0;
    state.counters["decodable_pct"] = sent > 0 ? 100.0 * decodable / sent : 0;
    state.counters["delay_p50_ms"] = Percentile(delays, 0.5);
    state.counters["delay_p99_ms"] = Percentile(delays, 0.99);
    state.counters["proxy_dropped"] = static_cast<double>(dropped);
    state.SetLabel(udpMedia ? "UDP media path" : "reliable stream");
}

BENCHMARK(BM_LiveStream)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
