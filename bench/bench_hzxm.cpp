// HZXM media stream parser throughput beside memcpy of the same bytes. The stream is what a
// 25 fps camera sends: a 60 KiB key frame every 25 frames, 8 KiB P frames, a 320-byte audio
// frame after each video frame. It arrives in packet bodies of the given size; after each
// body the frames are cut as the live handler does (append, then cut until more is needed).
// The baseline copies the same bodies into a buffer and the same frame payloads out of it.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZXM_StreamParser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

struct Sample {
    Bytes stream;
    std::vector<std::pair<size_t, size_t>> payloads; // offset and size in the stream
};

const Sample& MakeSample() {
    static Sample s = [] {
        Sample out;
        uint32_t x = 12345;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<uint8_t>(x | 0x10); // no zero bytes: no start codes inside
        };
        for (int f = 0; f < 250; ++f) {
            const bool key = f % 25 == 0;
            const uint32_t n = key ? 60 * 1024 : 8 * 1024;
            const uint8_t head[] = {0, 0, 1, static_cast<uint8_t>(key ? 0xFC : 0xFD)};
            out.stream.insert(out.stream.end(), head, head + 4);
            if (key) {
                const uint8_t info[] = {0x13, 25, 1280 / 8, 720 / 8};
                out.stream.insert(out.stream.end(), info, info + 4);
                Put32(out.stream, static_cast<uint32_t>(f) * 40);
            }
            Put32(out.stream, n);
            out.payloads.emplace_back(out.stream.size(), n);
            for (uint32_t i = 0; i < n; ++i) {
                out.stream.push_back(next());
            }
            const uint8_t audio[] = {0, 0, 1, 0xFA, 14, 2, 0x40, 0x01};
            out.stream.insert(out.stream.end(), audio, audio + 8);
            out.payloads.emplace_back(out.stream.size(), 320);
            for (int i = 0; i < 320; ++i) {
                out.stream.push_back(next());
            }
        }
        return out;
    }();
    return s;
}

void BM_HzxmMediaParser(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    const Sample& s = MakeSample();
    const size_t body = static_cast<size_t>(state.range(0));
    Bytes buf(s.stream.size() + body);
    unsigned char* payload = nullptr;
    int cap = 0;
    int payloadLen = 0;
    size_t frames = 0;
    for (auto _ : state) {
        int len = 0;
        _TBX_S_PVM_DP_HZXM_SP_STREAM_STATE st{};
        for (size_t at = 0; at < s.stream.size(); at += body) {
            const size_t n = std::min(body, s.stream.size() - at);
            memcpy(buf.data() + len, s.stream.data() + at, n);
            len += static_cast<int>(n);
            _TBX_S_MON_MEDIA_FRAME_HEAD head{};
            unsigned int error = 0;
            while (TBX_F_PVM_DP_HZXM_SP_GetFrameData(buf.data(), &len, &head, &payload, &cap, &payloadLen,
                                                     &error, &st) == 1) {
                benchmark::DoNotOptimize(payload[payloadLen - 1]);
                ++frames;
            }
        }
        if (len != 0) {
            state.SkipWithError("stream not fully parsed");
            break;
        }
    }
    free(payload);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.stream.size()));
    state.counters["frames"] = static_cast<double>(frames);
}

// The same bodies appended and the same payloads copied out, without parsing or moving the
// remaining bytes to the front.
void BM_MemcpySameBytes(benchmark::State& state) {
    const Sample& s = MakeSample();
    const size_t body = static_cast<size_t>(state.range(0));
    Bytes buf(s.stream.size() + body);
    Bytes payload(64 * 1024);
    for (auto _ : state) {
        for (size_t at = 0; at < s.stream.size(); at += body) {
            const size_t n = std::min(body, s.stream.size() - at);
            memcpy(buf.data() + at, s.stream.data() + at, n);
        }
        for (const auto& [at, size] : s.payloads) {
            memcpy(payload.data(), buf.data() + at, size);
            benchmark::DoNotOptimize(payload[size - 1]);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.stream.size()));
}

BENCHMARK(BM_HzxmMediaParser)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(65536)
    ->ArgName("body")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(65536)
    ->ArgName("body")
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
