// Decoding and conversion of 1080p25 H.264 to YUYV 4:2:2, side by side with the ffmpeg command
// doing the same work on one thread, and 16 decoder threads at once against one's rate.
// The stream (testsrc2, 2 s, a key frame per second, no B-frames) is made once by ffmpeg in the
// temporary folder.
#include "KXDecoderThread.h"
#include "TQVideoDecode.h"
#include "media_bench_support.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Stream {
    std::string path;
    std::vector<std::vector<uint8_t>> packets;
};

using mediabench::Run;
using mediabench::SetRate;

const Stream& Source() {
    static const Stream stream = [] {
        Stream s;
        s.path = mediabench::Make("testsrc2_1080p25.h264",
                                  "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -pix_fmt yuv420p "
                                  "-c:v libx264 -g 25 -bf 0 -f h264");
        s.packets = mediabench::Packets(s.path);
        return s;
    }();
    return stream;
}

// The reference: `ffmpeg -threads 1 -i src -sws_flags bilinear -pix_fmt yuyv422 -f null -`.
void BM_FfmpegCommandOneThread(benchmark::State& state) {
    const Stream& s = Source();
    const std::string cmd = "ffmpeg -v error -nostdin -threads 1 -i '" + s.path +
                            "' -sws_flags bilinear -pix_fmt yuyv422 -f null - 2>/dev/null";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    }
    SetRate(state, s.packets.size());
}
BENCHMARK(BM_FfmpegCommandOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The decoder library as the decoder thread drives it: decode each packet, convert the picture.
void BM_DecodeAndConvert(benchmark::State& state) {
    const Stream& s = Source();
    std::vector<uint8_t> picture;
    for (auto _ : state) {
        tag_L264Decode ctx{};
        for (const auto& p : s.packets) {
            if (TQVIDEODECODE_DecodeFrame(&ctx, p.data(), static_cast<int>(p.size()), 0, 0) == 1 &&
                ctx.iFlag) {
                picture.resize(static_cast<size_t>(ctx.iContextLen));
                benchmark::DoNotOptimize(TQVIDEODECOD_GetBuffer(&ctx, picture.data()));
            }
        }
        TQVIDEODECODE_Delete(&ctx);
    }
    SetRate(state, s.packets.size());
}
BENCHMARK(BM_DecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

class AllPackets : public KXDecodeThreadDataSource, public KXDecodeThreadDelegate {
  public:
    explicit AllPackets(const Stream& s) : stream_(s) {}
    MediaDataFramePtr getVideoData() override {
        const size_t i = next_.fetch_add(1);
        if (i >= stream_.packets.size()) {
            return nullptr;
        }
        MediaDataFramePtr frame = MediaData_FRAME_Copy(stream_.packets[i].data(), stream_.packets[i].size());
        frame->frameType = i % 25 == 0 ? 1 : 2;
        return frame;
    }
    void decodeFeedback(uint64_t, int64_t) override { shown.fetch_add(1); }
    bool done() const { return shown.load() >= stream_.packets.size(); }
    std::atomic<size_t> shown{0};

  private:
    const Stream& stream_;
    std::atomic<size_t> next_{0};
};

// N decoder threads, each decoding the whole stream; frames/s is their total. With one lock per
// decoder the total grows with N up to the number of cores.
void BM_DecoderThreadsAtOnce(benchmark::State& state) {
    const Stream& s = Source();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<AllPackets>> sources;
        std::vector<std::unique_ptr<KXDecoderThread>> threads;
        for (int i = 0; i < n; ++i) {
            sources.push_back(std::make_unique<AllPackets>(s));
            threads.push_back(std::make_unique<KXDecoderThread>());
            threads.back()->setDataSource(sources.back().get());
            threads.back()->setDelegate(sources.back().get());
        }
        for (auto& t : threads) {
            t->start();
        }
        for (auto& src : sources) {
            while (!src->done()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        for (auto& t : threads) {
            t->stop();
        }
    }
    SetRate(state, s.packets.size() * static_cast<size_t>(n));
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_DecoderThreadsAtOnce)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

} // namespace

BENCHMARK_MAIN();
