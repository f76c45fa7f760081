// HZXM module receive path throughput: a logged-in camera's media connection fed in 1460-byte
// pieces (one NET_SEND_DATA each, as TCP segments arrive) until every frame has become a
// media event. The device sends its stream in 8 KiB data packets (message 1412); the stream
// is what a 25 fps camera sends: a 60 KiB key frame every 25 frames, 8 KiB P frames and a
// 320-byte A-law audio frame (decoded to PCM on the way) after each video frame.
#include "TBX_LOG_Server.h"
#include "module_bench_support.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_HZXM_Protocol.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using benchmod::Bytes;
using benchmod::SendData;
using benchmod::Sink;
constexpr int kPiece = 1460;
constexpr size_t kDataBody = 8192;
constexpr uint32_t kCam = 0x00010001u;
constexpr uint32_t kSession = 7;

Bytes Packet(uint16_t id, const uint8_t* body, size_t n) {
    Bytes p(20 + n);
    tbxbo::Writer w(p.data(), p.size());
    w.U8(0xFF);
    w.U8(0);
    w.U16(0);
    w.U32(kSession);
    w.U32(0);
    w.U8(0);
    w.U8(0);
    w.U16(id);
    w.U32(static_cast<uint32_t>(n));
    if (n != 0) {
        memcpy(p.data() + 20, body, n);
    }
    return p;
}

Bytes Json(uint16_t id, const std::string& text) {
    return Packet(id, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

struct Sample {
    Bytes wire; // the 1412 packets as the device sends them
    size_t streamBytes = 0;
    int frames = 0;
};

const Sample& MakeSample() {
    static Sample s = [] {
        Sample out;
        Bytes stream;
        uint32_t x = 12345;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<uint8_t>(x | 0x10); // no zero bytes: no start codes inside
        };
        auto put32 = [&stream](uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                stream.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        };
        for (int f = 0; f < 250; ++f) {
            const bool key = f % 25 == 0;
            const uint32_t n = key ? 60 * 1024 : 8 * 1024;
            const uint8_t head[] = {0, 0, 1, static_cast<uint8_t>(key ? 0xFC : 0xFD)};
            stream.insert(stream.end(), head, head + 4);
            if (key) {
                const uint8_t info[] = {0x13, 25, 1280 / 8, 720 / 8};
                stream.insert(stream.end(), info, info + 4);
                put32(static_cast<uint32_t>(f) * 40);
            }
            put32(n);
            for (uint32_t i = 0; i < n; ++i) {
                stream.push_back(next());
            }
            const uint8_t audio[] = {0, 0, 1, 0xFA, 14, 2, 0x40, 0x01};
            stream.insert(stream.end(), audio, audio + 8);
            for (int i = 0; i < 320; ++i) {
                stream.push_back(next());
            }
            out.frames += 2;
        }
        for (size_t at = 0; at < stream.size(); at += kDataBody) {
            Bytes p = Packet(1412, stream.data() + at, std::min(kDataBody, stream.size() - at));
            out.wire.insert(out.wire.end(), p.begin(), p.end());
        }
        out.streamBytes = stream.size();
        return out;
    }();
    return s;
}

// A module with a logged-in camera and an open live view; the media connection's id.
uint32_t StartLive(TBX_C_PVM_DP_HZXM_Protocol& m, Sink& sink) {
    m.TBX_F_PVM_InitDevProtocolModule(TBX_D_VENDOR_ID_HZXM, &Sink::Callback, &sink);
    benchmod::Driver<TBX_C_PVM_DP_HZXM_Protocol> d{m, sink, TBX_D_VENDOR_ID_HZXM, 34567};
    d.ConnectCamera(kCam, "admin", "pw");
    const uint32_t command = d.Connect();
    d.Deliver(command, Json(1001, "{ \"AliveInterval\" : 20, \"ChannelNum\" : 4, \"DeviceType \" : \"DVR\", "
                                  "\"ExtraChannel\" : 0, \"Ret\" : 100, \"SessionID\" : \"0x00000007\" }"));
    d.OpenRealPlay(kCam);
    const uint32_t media = d.Connect();
    d.Deliver(media, Json(1414, "{ \"Name\" : \"\", \"Ret\" : 100, \"SessionID\" : \"0x00000007\" }"));
    return media;
}

void BM_HzxmReceivePath(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    Sink sink;
    TBX_C_PVM_DP_HZXM_Protocol module;
    const uint32_t media = StartLive(module, sink);
    const Sample& s = MakeSample();
    std::vector<Bytes> pieces;
    for (size_t at = 0; at < s.wire.size(); at += kPiece) {
        pieces.push_back(SendData(media, s.wire.data() + at, std::min<size_t>(kPiece, s.wire.size() - at)));
    }
    for (auto _ : state) {
        for (Bytes& p : pieces) {
            module.TBX_F_PVM_InputNetData(p.data(), static_cast<int>(p.size()));
        }
    }
    if (sink.frames != static_cast<int64_t>(state.iterations()) * s.frames) {
        state.SkipWithError("not every frame became a media event");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.wire.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(sink.frames), benchmark::Counter::kIsRate);
    module.TBX_F_PVM_UninitDevProtocolModule();
}

} // namespace

BENCHMARK(BM_HzxmReceivePath)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
