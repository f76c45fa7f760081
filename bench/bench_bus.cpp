// Protocol bus:
// - BM_BusOrderRoundTrip: an order posted through the bus to a module that answers at
//   once, until its answer comes up through the event callback; p50 and p99 in
//   microseconds;
// - BM_BusIdleCpu: CPU time the process spends per second of wall time with one started
//   bus and nothing to do (percent of one core);
// - BM_BusRoundTripUnderMedia: the same order round trip on a bus that carries 16 live 1080p25
//   streams (4 Mbit/s each: a 100 KB key frame every second, 16.7 KB frames between, the
//   streams spread over each 40 ms), beside one on an idle bus of the same process and a plain
//   round trip between two threads through a condition variable, in alternate turns of one
//   run, so all three see the same machine. Each frame goes down to a module as an order that
//   the module raises again as a media event, so it passes the bus thread's queues twice, as a
//   frame read from a device's socket does (net event queue, then module event queue), and
//   comes up through the same callback as the answers, which copies it as the synchronous layer
//   does. Counters: p50 and p99 in microseconds of each (loaded_, idle_, cv_), the ratios
//   loaded_vs_idle_p50/p99 and loaded_vs_cv_p50/p99, media_mbit_s (media that came up) and
//   media_drops (frames the bus had no room for).
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_OrderMsg.h"

#include "echo_bus_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using echobench::Waiter;

_TBX_S_NXTP_MCSERVER_DATA* StartBus(Waiter* w) {
    echobench::QuietBus();
    return TBX_F_NXTP_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                              &echobench::OnAnswer, w, nullptr, nullptr);
}

void BM_BusOrderRoundTrip(benchmark::State& state) {
    Waiter w;
    _TBX_S_NXTP_MCSERVER_DATA* bus = StartBus(&w);
    if (bus == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    std::vector<double> us = echobench::OrderRoundTrips(state, bus, w, ORDER_CAMERA_CONNECT, 0);
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    echobench::Percentiles(state, us);
}
BENCHMARK(BM_BusOrderRoundTrip)->Iterations(5000)->UseRealTime();

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_BusIdleCpu(benchmark::State& state) {
    Waiter w;
    _TBX_S_NXTP_MCSERVER_DATA* bus = StartBus(&w);
    if (bus == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the start
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        cpu += CpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_BusIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kStreams = 16;
constexpr int kFps = 25;
constexpr size_t kKeyFrameBytes = 100 * 1000;
constexpr size_t kFrameBytes = 16700;

// The echo module, except that a media order going down comes straight back up as a media
// event (a module raising the frames it cut from its device's stream).
class MediaTurnModule : public echobench::EchoModule {
  public:
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override {
        if (in_iMsgLen >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE && tbxbo::Get32s(in_pMsg) == ORDER_MEDIA_DATA) {
            Raise(in_pMsg, in_iMsgLen);
            return;
        }
        EchoModule::TBX_F_PVM_InputUpOrderData(in_pMsg, in_iMsgLen);
    }
};

// The loaded bus's callback: media events are counted and copied (as the synchronous layer
// copies a frame into its camera's list), answers go to the waiter.
struct MediaSink {
    echobench::Waiter waiter;
    std::atomic<uint64_t> bytes{0};
    std::vector<unsigned char> copy = std::vector<unsigned char>(kKeyFrameBytes + 256);
};

void OnMediaOrAnswer(void* user, unsigned char* data, int len) {
    auto* sink = static_cast<MediaSink*>(user);
    if (len >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE && tbxbo::Get32s(data) == ORDER_MEDIA_DATA) {
        const size_t n = std::min(static_cast<size_t>(len), sink->copy.size());
        memcpy(sink->copy.data(), data, n);
        sink->bytes.fetch_add(static_cast<uint64_t>(len));
        return;
    }
    echobench::OnAnswer(&sink->waiter, data, len);
}

// A ping-pong between two threads through one mutex and condition variable.
class CvPingPong {
  public:
    CvPingPong()
        : peer_([this] {
              std::unique_lock<std::mutex> l(mu_);
              for (;;) {
                  cv_.wait(l, [&] { return ping_ != pong_ || quit_; });
                  if (quit_) {
                      return;
                  }
                  pong_ = ping_;
                  cv_.notify_all();
              }
          }) {}
    ~CvPingPong() {
        {
            std::lock_guard<std::mutex> l(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        peer_.join();
    }
    void roundTrip() {
        std::unique_lock<std::mutex> l(mu_);
        const uint64_t want = ++ping_;
        cv_.notify_all();
        cv_.wait(l, [&] { return pong_ == want; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t ping_ = 0;
    uint64_t pong_ = 0;
    bool quit_ = false;
    std::thread peer_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_BusRoundTripUnderMedia(benchmark::State& state) {
    echobench::QuietBus<MediaTurnModule>();
    echobench::Waiter idleWaiter;
    MediaSink sink;
    auto start = [](TBX_PFN_NXTP_EVENT_CALLBACK cb, void* user) {
        return TBX_F_NXTP_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0, cb,
                                                  user, nullptr, nullptr);
    };
    _TBX_S_NXTP_MCSERVER_DATA* idle = start(&echobench::OnAnswer, &idleWaiter);
    _TBX_S_NXTP_MCSERVER_DATA* loaded = start(&OnMediaOrAnswer, &sink);
    if (idle == nullptr || loaded == nullptr) {
        state.SkipWithError("bus did not start");
        TBX_F_NXTP_DestroyProtocolBusServer(idle);
        TBX_F_NXTP_DestroyProtocolBusServer(loaded);
        TBX_F_NXTP_MC_SetTestHooks(nullptr);
        return;
    }
    std::atomic<bool> feeding{true};
    std::atomic<uint64_t> orderDrops{0};
    std::thread feeder([&] {
        std::vector<unsigned char> msg(TBX_D_PVM_ORDER_MSG_HEAD_SIZE + 64 + kKeyFrameBytes, 0x5A);
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t k = 0; feeding.load(); ++k) {
            // Frame k / 16 of stream k % 16, the streams a 16th of a frame time apart.
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(k * 1000000 / (kFps * kStreams)));
            const uint64_t frame = k / kStreams;
            const size_t data = frame % kFps == 0 ? kKeyFrameBytes : kFrameBytes;
            const size_t body = 4 + 64 + data;
            tbxbo::Put32(msg.data(), ORDER_MEDIA_DATA);
            tbxbo::Put32(msg.data() + 4, TBX_D_PVM_ORDER_MSG_TYPE_REQUEST);
            tbxbo::Put32(msg.data() + 8, 0);
            tbxbo::Put32(msg.data() + 12, echobench::kEchoVendor);
            tbxbo::Put32(msg.data() + 16, 0);
            tbxbo::Put32(msg.data() + 20, static_cast<uint32_t>(body));
            tbxbo::Put32(msg.data() + 24, static_cast<uint32_t>(k % kStreams));
            if (TBX_F_NXTP_SendMsgData(loaded, msg.data(), static_cast<int>(24 + body), 0) != 1) {
                orderDrops.fetch_add(1);
            }
        }
    });
    CvPingPong cv;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the streams under way
    const auto mediaStart = std::chrono::steady_clock::now();
    const uint64_t bytes0 = sink.bytes.load();

    unsigned char order[32] = {};
    tbxbo::Put32(order, static_cast<uint32_t>(ORDER_CAMERA_CONNECT));
    tbxbo::Put32(order + 12, echobench::kEchoVendor);
    tbxbo::Put32(order + 20, 8);
    uint32_t trans = 0;
    auto busTrip = [&](_TBX_S_NXTP_MCSERVER_DATA* bus, echobench::Waiter& w) {
        tbxbo::Put32(order + 8, ++trans);
        const auto t0 = std::chrono::steady_clock::now();
        TBX_F_NXTP_SendMsgData(bus, order, sizeof order, 1000);
        std::unique_lock<std::mutex> l(w.mu);
        w.cv.wait(l, [&] { return w.answered == trans; });
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> loadedUs, idleUs, cvUs;
    for (auto _ : state) {
        // One of each per turn, in a turning order, a pause between turns so the run spans
        // several seconds of media.
        const int turn = static_cast<int>(loadedUs.size() % 3);
        for (int i = 0; i < 3; ++i) {
            switch ((turn + i) % 3) {
            case 0:
                loadedUs.push_back(busTrip(loaded, sink.waiter));
                break;
            case 1:
                idleUs.push_back(busTrip(idle, idleWaiter));
                break;
            default: {
                const auto t0 = std::chrono::steady_clock::now();
                cv.roundTrip();
                cvUs.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                break;
            }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - mediaStart).count();
    const double mbit = static_cast<double>(sink.bytes.load() - bytes0) * 8 / 1e6 / seconds;
    feeding.store(false);
    feeder.join();
    _TBX_S_NXTP_MC_STAT stat{};
    TBX_F_NXTP_MC_GetStat(loaded, &stat);
    TBX_F_NXTP_DestroyProtocolBusServer(idle);
    TBX_F_NXTP_DestroyProtocolBusServer(loaded);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    const struct {
        const char* name;
        const std::vector<double>* us;
    } runs[] = {{"loaded", &loadedUs}, {"idle", &idleUs}, {"cv", &cvUs}};
    for (const auto& r : runs) {
        state.counters[std::string(r.name) + "_p50_us"] = Percentile(*r.us, 0.50);
        state.counters[std::string(r.name) + "_p99_us"] = Percentile(*r.us, 0.99);
    }
    for (double p : {0.50, 0.99}) {
        const std::string tag = p < 0.9 ? "p50" : "p99";
        const double l = Percentile(loadedUs, p);
        state.counters["loaded_vs_idle_" + tag] = l / std::max(Percentile(idleUs, p), 1e-9);
        state.counters["loaded_vs_cv_" + tag] = l / std::max(Percentile(cvUs, p), 1e-9);
    }
    state.counters["media_mbit_s"] = mbit;
    state.counters["media_drops"] = static_cast<double>(orderDrops.load() + stat.ullModuleEventDrops);
}
BENCHMARK(BM_BusRoundTripUnderMedia)->Iterations(6000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
