// SRSP playback pacing: a played-back file of a 25 fps recording whose frames arrive in one
// block, released by the module's pacing timer while the bus calls its timer every
// millisecond. Reported: the mean and the 99th percentile of the deviation of the intervals
// between frames going up from 1000 / 25 ms.
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using benchmod::Bytes;
constexpr uint32_t kCam = 0x00010001u;
constexpr int kFps = 25;
constexpr int kFrames = 75;

// Lays out a 20-byte header followed by the body; the word at offset 4 holds the whole packet
// length, header included, so a 92-byte body gives 112.
Bytes Packet(uint16_t func, const Bytes& body) {
    Bytes p(20 + body.size());
    tbxbo::Put32(p.data(), 0xFFFFEEEEu);
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(p.size()));
    tbxbo::Put16(p.data() + 8, func);
    p[10] = 1;
    if (!body.empty()) {
        memcpy(p.data() + 20, body.data(), body.size());
    }
    return p;
}

// Keeps the connect requests and the time each media frame went up.
struct TimedSink {
    benchmod::Sink sink;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    // Every event goes to the driver's sink first, so connect bookkeeping still works. A time is
    // stamped only for media order messages longer than 92 bytes.
    static void Callback(void* user, int kind, uint32_t vendor, unsigned char* data, int len) {
        auto* s = static_cast<TimedSink*>(user);
        benchmod::Sink::Callback(&s->sink, kind, vendor, data, len);
        if (kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG && TBX_F_PVM_MSG_GetU32(data) == ORDER_MEDIA_DATA &&
            len > 92) {
            s->arrivals.push_back(std::chrono::steady_clock::now());
        }
    }
};

void BM_SrspPlaybackPacing(benchmark::State& state) {
    std::vector<double> deviations;
    // Each pass builds its own module and sink, so arrivals never cross passes. Deviations from
    // both passes are pooled into one list.
    for (auto _ : state) {
        TBX_C_PVM_DP_SRSP_Protocol m;
        TimedSink ts;
        m.TBX_F_PVM_InitDevProtocolModule(TBX_D_VENDOR_ID_SRSP, &TimedSink::Callback, &ts);
        benchmod::Driver<TBX_C_PVM_DP_SRSP_Protocol> d{m, ts.sink, TBX_D_VENDOR_ID_SRSP, 5800};
        d.ConnectCamera(kCam, "u", "p");
        const uint32_t command = d.Connect();
        Bytes consult(92);
        tbxbo::Put16(consult.data() + 26, 0x0206);
        d.Deliver(command, Packet(0x0101, consult));
        d.Deliver(command, Packet(0x0102, Bytes(528)));
        Bytes start(160);
        tbxbo::Put32(start.data(), kCam);
        memcpy(start.data() + 4, "/r/a.h264", 9);
        d.Order(ORDER_START_PLAY_RECFILE, start);
        const uint32_t file = d.Connect();
        Bytes answer(364);
        tbxbo::Put32(answer.data() + 140, 1);          // handle
        tbxbo::Put32(answer.data() + 144 + 172, 1);    // has video
        tbxbo::Put32(answer.data() + 144 + 188, kFps); // frame rate
        d.Deliver(file, Packet(0x0311, answer));
        // All 75 frames are handed over before any timer call. Any spacing between arrivals
        // therefore comes from the module's pacing.
        for (int i = 0; i < kFrames; ++i) {
            Bytes f(44 + 4096);
            f[14] = 1;
            // Because `<<` binds tighter than `|`, the end flag lands as 0x20. Frames 0, 25 and 50
            // get bit 0, and only frame 74 gets 0x20.
            f[15] = static_cast<uint8_t>((i % 25 == 0 ? 1 : 0) | (i + 1 == kFrames ? 2 : 0) << 4);
            d.Deliver(file, Packet(0x0313, f));
        }
        // Only the timer releases frames, so it is called about once a millisecond until all 75
        // have been stamped.
        while (ts.arrivals.size() < static_cast<size_t>(kFrames)) {
            m.TBX_F_PVM_Timer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // 75 arrivals give 74 intervals per pass. Each deviation is the distance from 1000/25 = 40
        // ms, so an interval of 43.5 ms yields 3.5.
        for (size_t i = 1; i < ts.arrivals.size(); ++i) {
            const double ms =
                std::chrono::duration<double, std::milli>(ts.arrivals[i] - ts.arrivals[i - 1]).count();
            deviations.push_back(std::fabs(ms - 1000.0 / kFps));
        }
        m.TBX_F_PVM_UninitDevProtocolModule();
    }
    // Sorting lets an index act as a percentile. Two passes give 148 values, and 148*99/100 = 146,
    // so p99 is the 147th smallest.
    std::sort(deviations.begin(), deviations.end());
    double sum = 0;
    for (double v : deviations) {
        sum += v;
    }
    state.counters["mean_dev_ms"] = deviations.empty() ? 0 : sum / static_cast<double>(deviations.size());
    state.counters["p99_dev_ms"] =
        deviations.empty() ? 0 : deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
}

// Each pass spends about 74 × 40 ms ≈ 3 s in real pacing, so the iteration count is fixed at two.
BENCHMARK(BM_SrspPlaybackPacing)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
