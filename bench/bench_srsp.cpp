// SRSP receive path throughput: a logged-in device's media connection fed in 1460-byte
// pieces (one NET_SEND_DATA each, as TCP segments arrive) until every packet has become a
// media event, beside a memcpy of the same pieces into a buffer. The stream is what a
// 25 fps camera sends: a 60 KiB key frame every 25 frames, 8 KiB P frames, and a 320-byte
// A-law audio frame (decoded to PCM on the way) after each video frame.
#include "TBX_LOG_Server.h"
#include "module_bench_support.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_SRSP_Protocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using benchmod::Bytes;
using benchmod::Sink;
constexpr int kPiece = 1460;
constexpr uint32_t kCam = 0x00010001u;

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

Bytes MediaPacket(uint16_t func, uint64_t info, uint32_t ts, size_t n, uint32_t& seed) {
    Bytes body(12 + n);
    tbxbo::Put64(body.data(), info);
    tbxbo::Put32(body.data() + 8, ts);
    for (size_t i = 0; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        body[12 + i] = static_cast<uint8_t>(seed);
    }
    return Packet(func, body);
}

struct Sample {
    Bytes stream;
    int frames = 0;
};

const Sample& MakeSample() {
    static Sample s = [] {
        Sample out;
        uint32_t seed = 12345;
        for (int f = 0; f < 250; ++f) {
            const bool key = f % 25 == 0;
            const uint64_t info =
                1 | static_cast<uint64_t>(key ? 1 : 2) << 4 | 1280ull << 8 | 720ull << 20 | 25ull << 32;
            Bytes v =
                MediaPacket(0x0E01, info, static_cast<uint32_t>(f) * 40, key ? 60 * 1024 : 8 * 1024, seed);
            Bytes a = MediaPacket(0x0E02, 2 | 8000ull << 4 | 16ull << 32 | 1ull << 48,
                                  static_cast<uint32_t>(f) * 40, 320, seed);
            out.stream.insert(out.stream.end(), v.begin(), v.end());
            out.stream.insert(out.stream.end(), a.begin(), a.end());
            out.frames += 2;
        }
        return out;
    }();
    return s;
}

// A module with a logged-in device and an open live view; the media connection's id.
uint32_t StartLive(TBX_C_PVM_DP_SRSP_Protocol& m, Sink& sink) {
    m.TBX_F_PVM_InitDevProtocolModule(TBX_D_VENDOR_ID_SRSP, &Sink::Callback, &sink);
    benchmod::Driver<TBX_C_PVM_DP_SRSP_Protocol> d{m, sink, TBX_D_VENDOR_ID_SRSP, 5800};
    d.ConnectCamera(kCam, "u", "p");
    const uint32_t command = d.Connect();
    Bytes consult(92);
    tbxbo::Put16(consult.data() + 26, 0x0206);
    d.Deliver(command, Packet(0x0101, consult));
    d.Deliver(command, Packet(0x0102, Bytes(528)));
    d.OpenRealPlay(kCam);
    const uint32_t media = d.Connect();
    d.Deliver(media, Packet(0x0221, Bytes(16)));
    return media;
}

// The pieces as the bus hands them over.
std::vector<Bytes> Pieces(uint32_t logic) {
    const Sample& s = MakeSample();
    std::vector<Bytes> out;
    for (size_t at = 0; at < s.stream.size(); at += kPiece) {
        out.push_back(
            benchmod::SendData(logic, s.stream.data() + at, std::min<size_t>(kPiece, s.stream.size() - at)));
    }
    return out;
}

void BM_SrspReceivePath(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    Sink sink;
    TBX_C_PVM_DP_SRSP_Protocol module;
    std::vector<Bytes> pieces = Pieces(StartLive(module, sink));
    const Sample& s = MakeSample();
    for (auto _ : state) {
        for (Bytes& p : pieces) {
            module.TBX_F_PVM_InputNetData(p.data(), static_cast<int>(p.size()));
        }
    }
    if (sink.frames != static_cast<int64_t>(state.iterations()) * s.frames) {
        state.SkipWithError("not every packet became a media event");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(sink.frames), benchmark::Counter::kIsRate);
    module.TBX_F_PVM_UninitDevProtocolModule();
}

void BM_MemcpySameBytes(benchmark::State& state) {
    const Sample& s = MakeSample();
    std::vector<Bytes> pieces = Pieces(1);
    Bytes buf(s.stream.size());
    for (auto _ : state) {
        size_t at = 0;
        for (const Bytes& p : pieces) {
            const size_t n = p.size() - TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE;
            memcpy(buf.data() + at, p.data() + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, n);
            at += n;
        }
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.stream.size()));
}

} // namespace

BENCHMARK(BM_SrspReceivePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
