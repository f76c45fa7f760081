// HZDH playback pacing: four cameras each play a file of a 25 fps recording whose frames
// arrive in one burst, released by each camera's pacing timer while the bus calls its timer
// every millisecond. Reported: the mean and the 99th percentile of the deviation of the
// intervals between one camera's frames going up from 1000 / 25 ms.
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

using benchmod::Bytes;
// Each of the four cameras uses this id plus its index 0 to 3.
constexpr uint32_t kCam = 0x00010001u;
constexpr int kCameras = 4;
constexpr int kFps = 25;
// 75 frames at 25 fps span 3 seconds of recording per camera, with key frames at 0, 25 and 50.
constexpr int kFrames = 75;

// A 32-byte packet head with the command in byte 0 and the extension length at offset 4, followed
// by the extension itself.
Bytes Head(uint8_t cmd, const Bytes& ext = {}) {
    Bytes p(32 + ext.size());
    p[0] = cmd;
    tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(ext.size()));
    std::copy(ext.begin(), ext.end(), p.begin() + 32);
    return p;
}

// A "ZLAV" video frame of 4 KiB: a key frame (with the frame rate) every 25.
Bytes Zlav(int i) {
    // The payload is left zero, since Bytes(total) zero-fills; only the header fields, extension
    // and tail are written.
    const bool key = i % kFps == 0;
    const Bytes ext = key ? Bytes{0, 0, 0, 0, 0, 0, 0, kFps} : Bytes{};
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + 4096 + 8);
    Bytes f(total);
    memcpy(f.data(), "ZLAV", 4);
    f[4] = key ? 0xFD : 0xFC;
    tbxbo::Put32(f.data() + 12, total);
    tbxbo::Put32(f.data() + 16,
                 (24u << 26) | (5u << 22) | (6u << 17) | (7u << 12) | (8u << 6) | (9u + i / kFps));
    f[22] = static_cast<uint8_t>(ext.size());
    std::copy(ext.begin(), ext.end(), f.begin() + 24);
    memcpy(f.data() + total - 8, "zlav", 4);
    tbxbo::Put32(f.data() + total - 4, total);
    return f;
}

// Keeps the connect requests and the times each camera's media frames went up.
struct TimedSink {
    benchmod::Sink sink;
    std::map<uint32_t, std::vector<std::chrono::steady_clock::time_point>> arrivals;
    size_t total = 0;
    // Forwards every event to the inner sink first, so the driver still sees its connect requests,
    // then timestamps media-data order messages longer than 92 bytes, grouped by the 32-bit value
    // at offset 24.
    static void Callback(void* user, int kind, uint32_t vendor, unsigned char* data, int len) {
        auto* s = static_cast<TimedSink*>(user);
        benchmod::Sink::Callback(&s->sink, kind, vendor, data, len);
        if (kind == TBX_D_PVM_EVENT_KIND_ORDER_MSG && TBX_F_PVM_MSG_GetU32(data) == ORDER_MEDIA_DATA &&
            len > 92) {
            s->arrivals[TBX_F_PVM_MSG_GetU32(data + 24)].push_back(std::chrono::steady_clock::now());
            ++s->total;
        }
    }
};

void BM_HzdhPlaybackPacing4(benchmark::State& state) {
    std::vector<double> deviations;
    for (auto _ : state) {
        // A fresh module and sink each iteration, so pacing state and arrival times never carry
        // over.
        TBX_C_PVM_DP_HZDH_Protocol m;
        TimedSink ts;
        m.TBX_F_PVM_InitDevProtocolModule(TBX_D_VENDOR_ID_HZZL, &TimedSink::Callback, &ts);
        benchmod::Driver<TBX_C_PVM_DP_HZDH_Protocol> d{m, ts.sink, TBX_D_VENDOR_ID_HZZL, 37777};
        Bytes stream;
        for (int i = 0; i < kFrames; ++i) {
            const Bytes f = Zlav(i);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        // 40 zero bytes after the last frame are sent with the stream inside one 0xBB packet, so
        // all 75 frames reach a camera in a single delivery.
        stream.resize(stream.size() + 40, 0);
        const Bytes data = Head(0xBB, stream);
        for (uint32_t c = 0; c < kCameras; ++c) {
            d.ConnectCamera(kCam + c, "admin", "pw");
            d.Deliver(d.Connect(), Head(0xB0));
            // The play order's 160-byte body holds the camera id at offset 0 and the file name
            // from offset 4.
            Bytes start(160);
            tbxbo::Put32(start.data(), kCam + c);
            const char name[] = "RF_0_1714979289_1714979889_6000_3_1_5.dat";
            memcpy(start.data() + 4, name, sizeof name - 1);
            d.Order(ORDER_START_PLAY_RECFILE, start);
            const uint32_t media = d.Connect();
            d.Deliver(media, Head(0xF1));
            d.Deliver(media, data);
        }
        // Drives the module's timer about once per millisecond until all 300 frames have gone up.
        while (ts.total < static_cast<size_t>(kFrames * kCameras)) {
            m.TBX_F_PVM_Timer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Each camera contributes 74 intervals, so two iterations give 592 deviations from 40 ms.
        for (const auto& [cam, times] : ts.arrivals) {
            for (size_t i = 1; i < times.size(); ++i) {
                const double ms = std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count();
                deviations.push_back(std::fabs(ms - 1000.0 / kFps));
            }
        }
        m.TBX_F_PVM_UninitDevProtocolModule();
    }
    std::sort(deviations.begin(), deviations.end());
    double sum = 0;
    for (double v : deviations) {
        sum += v;
    }
    state.counters["mean_dev_ms"] = deviations.empty() ? 0 : sum / static_cast<double>(deviations.size());
    // With 592 values the index is min(591, 586) = 586; the min guards lists too short for the
    // rounded index.
    state.counters["p99_dev_ms"] =
        deviations.empty() ? 0 : deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
}

BENCHMARK(BM_HzdhPlaybackPacing4)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
