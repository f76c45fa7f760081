// Decoding and conversion of 1080p25 H.264 to YUYV 4:2:2, side by side with ffmpeg doing the
// same work on one thread, and 16 decoder threads at once against one's rate.
// The streams (testsrc2, a key frame per second, no B-frames: 2 s, and 20 s at 4 Mbit/s) are made
// once by ffmpeg in the temporary folder.
//
// BM_DecodeCpuBesideFfmpeg is the figure to compare: the CPU time of the thread that decodes and
// converts every packet of the 20 s clip, ours (the decoder library as the decoder thread drives
// it) and ffmpeg's libraries doing what `ffmpeg -threads 1 -sws_flags bilinear -pix_fmt yuyv422`
// does (one decoder thread, the bilinear scaler into YUYV), on the same packets read beforehand,
// in alternate turns within one run; opening, probing and reading the file are not counted.
// Counters: ours_cpu_ms and ffmpeg_cpu_ms (medians of the turns) and ratio (ours over ffmpeg's;
// goal at or below 1.0).
#include "KXDecoderThread.h"
#include "TQVideoDecode.h"
#include "media_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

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

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The 20 s clip's video packets as ffmpeg's demuxer cuts them, read once.
struct Packets20s {
    std::vector<AVPacket*> packets;
    AVCodecParameters* params = nullptr;
    ~Packets20s() {
        for (AVPacket*& p : packets) {
            av_packet_free(&p);
        }
        avcodec_parameters_free(&params);
    }
};

const Packets20s* LongSource() {
    static Packets20s* source = [] {
        const std::string path =
            mediabench::Make("decode_1920x1080_4M_500.h264",
                             "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v 500 -pix_fmt yuv420p "
                             "-c:v libx264 -b:v 4M -maxrate 4M -bufsize 4M -g 25 -keyint_min 25 "
                             "-sc_threshold 0 -bf 0 -f h264");
        AVFormatContext* fc = nullptr;
        if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) {
            return static_cast<Packets20s*>(nullptr);
        }
        auto* s = new Packets20s;
        const int video = avformat_find_stream_info(fc, nullptr) >= 0
                              ? av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                              : -1;
        if (video >= 0) {
            s->params = avcodec_parameters_alloc();
            avcodec_parameters_copy(s->params, fc->streams[video]->codecpar);
            AVPacket* pkt = av_packet_alloc();
            while (av_read_frame(fc, pkt) >= 0) {
                if (pkt->stream_index == video) {
                    s->packets.push_back(av_packet_clone(pkt));
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
        }
        avformat_close_input(&fc);
        return s;
    }();
    return source;
}

// Ours: the decoder library on each packet's bytes, each picture converted. Returns the thread's
// CPU ms and counts the pictures.
double OursCpuMs(const Packets20s& s, size_t* pictures) {
    std::vector<uint8_t> picture;
    tag_L264Decode ctx{};
    *pictures = 0;
    const double t0 = ThreadCpuMs();
    for (const AVPacket* p : s.packets) {
        if (TQVIDEODECODE_DecodeFrame(&ctx, p->data, p->size, TQVIDEODECODE_SELECTOR_H264,
                                      TQVIDEODECODE_THREADTYPE_SINGLE) == 1 &&
            ctx.iFlag) {
            picture.resize(static_cast<size_t>(ctx.iContextLen));
            *pictures += TQVIDEODECOD_GetBuffer(&ctx, picture.data()) == ctx.iDecodeHeight ? 1 : 0;
        }
    }
    const double t = ThreadCpuMs() - t0;
    TQVIDEODECODE_Delete(&ctx);
    return t;
}

// ffmpeg's: one decoder thread, every picture scaled (bilinear) into YUYV 4:2:2.
double FfmpegCpuMs(const Packets20s& s, size_t* pictures) {
    const AVCodec* codec = avcodec_find_decoder(s.params->codec_id);
    AVCodecContext* cc = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(cc, s.params);
    cc->thread_count = 1;
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> out;
    *pictures = 0;
    if (avcodec_open2(cc, codec, nullptr) < 0) {
        avcodec_free_context(&cc);
        av_frame_free(&f);
        return -1;
    }
    const double t0 = ThreadCpuMs();
    auto drain = [&] {
        while (avcodec_receive_frame(cc, f) == 0) {
            sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                       f->width, f->height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
            const int stride = 2 * ((f->width + 1) & ~1);
            out.resize(static_cast<size_t>(stride) * static_cast<size_t>(f->height));
            uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {stride, 0, 0, 0};
            *pictures +=
                sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) == f->height ? 1 : 0;
            av_frame_unref(f);
        }
    };
    for (const AVPacket* p : s.packets) {
        avcodec_send_packet(cc, p);
        drain();
    }
    avcodec_send_packet(cc, nullptr);
    drain();
    const double t = ThreadCpuMs() - t0;
    sws_freeContext(sws);
    av_frame_free(&f);
    avcodec_free_context(&cc);
    return t;
}

void BM_DecodeCpuBesideFfmpeg(benchmark::State& state) {
    av_log_set_level(AV_LOG_QUIET);
    const Packets20s* s = LongSource();
    if (s == nullptr || s->packets.size() < 500 || s->params == nullptr) {
        state.SkipWithError("ffmpeg could not make or read the 20 s clip");
        return;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    size_t oursPictures = 0;
    size_t theirPictures = 0;
    for (auto _ : state) {
        // Alternate turns, so a change in the machine's load falls on both sides alike.
        for (int turn = 0; turn < static_cast<int>(state.range(0)); ++turn) {
            ours.push_back(OursCpuMs(*s, &oursPictures));
            theirs.push_back(FfmpegCpuMs(*s, &theirPictures));
        }
    }
    if (oursPictures != theirPictures || oursPictures < s->packets.size()) {
        state.SkipWithError("the two sides did not put out every picture");
        return;
    }
    state.counters["ours_cpu_ms"] = Median(ours);
    state.counters["ffmpeg_cpu_ms"] = Median(theirs);
    state.counters["ratio"] = Median(theirs) > 0 ? Median(ours) / Median(theirs) : 0;
    state.counters["pictures"] = static_cast<double>(oursPictures);
}
BENCHMARK(BM_DecodeCpuBesideFfmpeg)->Arg(3)->ArgName("turns")->Iterations(1)->Unit(benchmark::kMillisecond);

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
