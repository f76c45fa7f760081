// The HZDH module's receive path for live media: 0xBC packets of a logged-in camera carrying
// "DHAV" frames (vendor 2020, through the stream parser front end) or "ZLAV" frames (vendor
// 2190, the module's own frame parser), cut into pieces as the bus delivers them, up to the
// media events; beside a plain memcpy of the same bytes.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "module_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

namespace {

using benchmod::Bytes;
using benchmod::SendData;
using benchmod::Sink;

// The camera id that StartLive logs in and opens live play for; the sliced media is delivered on
// that camera's media connection.
constexpr uint32_t kCam = 0x00010001u;
// Each 0xBC packet is a 32-byte head followed by at most this many stream bytes, so frames
// straddle packets.
constexpr size_t kPacketBody = 8000; // extension of each 0xBC packet
// Each packet stream is further cut into slices of this size before SendData wraps them, so a
// frame usually arrives over several deliveries.
constexpr size_t kPiece = 1460;      // bytes per delivery

// One wire image per frame kind, built once by MakeSample; frames counts video and audio frames,
// 500 for both kinds.
struct Sample {
    Bytes wire;
    int64_t frames = 0;
};

// Builds one frame as 24 header bytes, the extension, n pseudo-random payload bytes and an 8-byte
// tail, e.g. a DHAV key frame with its 8-byte extension and 60 KiB payload totals 24 + 8 + 61440 +
// 8 = 61480; x carries the xorshift state across calls, so the bytes depend on call order.
Bytes Frame(const char* sign, uint8_t type, uint32_t seq, const Bytes& ext, size_t n, uint32_t& x) {
    const uint32_t total = static_cast<uint32_t>(24 + ext.size() + n + 8);
    Bytes f;
    f.reserve(total);
    f.resize(24);
    memcpy(f.data(), sign, 4);
    f[4] = type;
    // The writer covers bytes 8 to 19: sequence number, total length, then the packed word.
    tbxbo::Writer w(f.data() + 8, 12);
    w.U32(seq);
    w.U32(total);
    w.U32((24u << 26) | (5u << 22) | (6u << 17));
    f[22] = static_cast<uint8_t>(ext.size());
    // Byte 23 holds the low 8 bits of the sum of bytes 0 to 22, so it must be computed after byte
    // 22 is set.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += f[static_cast<size_t>(i)];
    f[23] = static_cast<uint8_t>(sum);
    for (uint8_t b : ext)
        f.push_back(b);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        f.push_back(static_cast<uint8_t>(x | 0x10)); // no signs inside
    }
    // The tail repeats the sign with bit 0x20 set, which lower-cases the ASCII letters, followed
    // by the total length low byte first.
    const char tail[4] = {static_cast<char>(sign[0] | 0x20), static_cast<char>(sign[1] | 0x20),
                          static_cast<char>(sign[2] | 0x20), static_cast<char>(sign[3] | 0x20)};
    for (char c : tail)
        f.push_back(static_cast<uint8_t>(c));
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(total >> (8 * i)));
    return f;
}

// Memoized in a function-local static, so the first caller for a kind pays the build cost outside
// any timed loop and later callers share the same bytes.
const Sample& MakeSample(bool zlav) {
    static Sample s[2];
    Sample& out = s[zlav ? 1 : 0];
    if (!out.wire.empty())
        return out;
    const char* sign = zlav ? "ZLAV" : "DHAV";
    Bytes stream;
    uint32_t x = 12345;
    uint32_t seq = 1, aseq = 1;
    // 250 video frames, a key frame (0xFD, 60 KiB, with an extension) every 25th and 8 KiB
    // otherwise, each followed by a 320-byte audio frame (0xF0).
    for (int f = 0; f < 250; ++f) {
        const bool key = f % 25 == 0;
        const Bytes ext = zlav ? (key ? Bytes{0, 0, 0, 0, 0, 0, 0, 25} : Bytes{})
                               : (key ? Bytes{0x80, 0, 160, 90, 0x81, 0, 2, 25} : Bytes{});
        Bytes v = Frame(sign, key ? 0xFD : 0xFC, seq++, ext, key ? 60 * 1024 : 8 * 1024, x);
        stream.insert(stream.end(), v.begin(), v.end());
        // ZLAV audio takes the next number from the video sequence, while DHAV audio has its own
        // counter starting at 1.
        Bytes a = Frame(sign, 0xF0, zlav ? seq++ : aseq++,
                        zlav ? Bytes{0, 0, 0, 0, 0, 0, 14, 0} : Bytes{0x83, 1, 14, 2}, 320, x);
        stream.insert(stream.end(), a.begin(), a.end());
        out.frames += 2;
    }
    // Packs the concatenated stream into 0xBC packets whose body length is written at offset 4;
    // only the last packet may be shorter than kPacketBody.
    for (size_t at = 0; at < stream.size(); at += kPacketBody) {
        const size_t n = std::min(kPacketBody, stream.size() - at);
        Bytes p(32);
        p[0] = 0xBC;
        tbxbo::Writer(p.data() + 4, 4).U32(static_cast<uint32_t>(n));
        p.insert(p.end(), stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        out.wire.insert(out.wire.end(), p.begin(), p.end());
    }
    return out;
}

// The order matters: the login reply (0xB0) goes on the first connection, and only after
// OpenRealPlay does the second Connect yield the media connection, which then gets its 0xF1 setup;
// the returned id is that media connection.
uint32_t StartLive(TBX_C_PVM_DP_HZDH_Protocol& m, Sink& sink, uint32_t vendor) {
    m.TBX_F_PVM_InitDevProtocolModule(static_cast<int>(vendor), &Sink::Callback, &sink);
    benchmod::Driver<TBX_C_PVM_DP_HZDH_Protocol> d{m, sink, vendor, 37777};
    d.ConnectCamera(kCam, "admin", "pw");
    const uint32_t order = d.Connect();
    Bytes login(32);
    login[0] = 0xB0;
    d.Deliver(order, login);
    d.OpenRealPlay(kCam);
    const uint32_t media = d.Connect();
    Bytes setup(32);
    setup[0] = 0xF1;
    d.Deliver(media, setup);
    return media;
}

void BM_HzdhReceivePath(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    const bool zlav = state.range(0) != 0;
    const uint32_t vendor = zlav ? TBX_D_VENDOR_ID_HZZL : TBX_D_VENDOR_ID_HZDH;
    Sink sink;
    TBX_C_PVM_DP_HZDH_Protocol module;
    const uint32_t media = StartLive(module, sink, vendor);
    const Sample& s = MakeSample(zlav);
    // The SendData wrappers are built before the timed loop, so only the module's input path is
    // measured.
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < s.wire.size(); at += kPiece) {
        pieces.push_back(SendData(media, s.wire.data() + at, std::min<size_t>(kPiece, s.wire.size() - at)));
    }
    for (auto _ : state) {
        for (Bytes& p : pieces) {
            module.TBX_F_PVM_InputNetData(p.data(), static_cast<int>(p.size()));
        }
    }
    // The last frame of a pass may wait for the next pass's bytes.
    if (sink.frames < static_cast<int64_t>(state.iterations()) * (s.frames - 1)) {
        state.SkipWithError("not every frame became a media event");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.wire.size()));
    state.SetLabel(zlav ? "ZLAV (2190)" : "DHAV (2020)");
    module.TBX_F_PVM_UninitDevProtocolModule();
}

// Copies the DHAV wire in the same 1460-byte slices, giving a floor for the receive path at equal
// byte counts.
void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    const Sample& s = MakeSample(false);
    Bytes dst(s.wire.size());
    for (auto _ : state) {
        for (size_t at = 0; at < s.wire.size(); at += kPiece) {
            memcpy(dst.data() + at, s.wire.data() + at, std::min<size_t>(kPiece, s.wire.size() - at));
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.wire.size()));
}

} // namespace

BENCHMARK(BM_HzdhReceivePath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
