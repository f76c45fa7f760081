// Local recording and snapshots at 1080p, each beside the command-line tool doing the same work
// in the same run:
// - the MP4 writer on 1080p25 H.264 (testsrc2, 10 s, x264 defaults with B-frames), one file per
//   iteration closed with one sync, against `ffmpeg -c copy` of the same stream into MP4 followed
//   by `sync` of the file; the tool's time includes its start-up, measured alone beside it;
// - a 1080p snapshot (YUYV to RGB, JPEG at quality 100 with full-resolution colour, written to a
//   file) against `cjpeg -quality 100` of the same RGB pixels, with its default 2x2 colour
//   subsampling and with full-resolution colour (-sample 1x1).
// Inputs are made once by ffmpeg in the temporary folder; outputs go there too.
#include "KXImageSave.h"
#include "KXSPlayerRecorder.h"
#include "MP4Maker.h"
#include "media_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using mediabench::Dir;
using mediabench::Make;
using mediabench::ReadAll;
using mediabench::Run;
using mediabench::SetRate;

struct Stream {
    std::string path;
    std::vector<std::vector<uint8_t>> frames;
};

const Stream& Source() {
    static const Stream stream = [] {
        Stream s;
        s.path =
            Make("testsrc2_1080p25_10s.h264", "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 "
                                              "-pix_fmt yuv420p -c:v libx264 -g 25 -f h264");
        s.frames = mediabench::Packets(s.path);
        return s;
    }();
    return stream;
}

void BM_MP4MakerRecord1080p25(benchmark::State& state) {
    const Stream& s = Source();
    if (s.frames.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    const std::string path = (Dir() / "bench_rec-20240305-060708.mp4").string();
    for (auto _ : state) {
        unlink(path.c_str());
        MP4Maker maker;
        if (!maker.startEx(path)) {
            state.SkipWithError("no file");
            return;
        }
        for (const std::vector<uint8_t>& f : s.frames) {
            maker.initMP4Ex(25, 1920, 1080);
            benchmark::DoNotOptimize(maker.addH264FrameEx(f.data(), f.size()));
        }
        benchmark::DoNotOptimize(maker.stopEx());
    }
    unlink(path.c_str());
    SetRate(state, s.frames.size());
}
BENCHMARK(BM_MP4MakerRecord1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_FfmpegCopyCommand1080p25(benchmark::State& state) {
    const Stream& s = Source();
    const std::string out = (Dir() / "bench_copy.mp4").string();
    const std::string cmd = "ffmpeg -v error -nostdin -y -r 25 -f h264 -i '" + s.path + "' -c copy '" + out +
                            "' && sync '" + out + "'";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    }
    unlink(out.c_str());
    SetRate(state, s.frames.size());
}
BENCHMARK(BM_FfmpegCopyCommand1080p25)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// What the ffmpeg command costs before it does any work: loading and exiting.
void BM_FfmpegCommandStartup(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system("ffmpeg -v error -nostdin -version > /dev/null"));
    }
}
BENCHMARK(BM_FfmpegCommandStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The 1080p picture as the decoder thread holds it, and its RGB pixels as a PPM for cjpeg.
struct Picture {
    KXPicturePtr picture;
    std::string ppm;
};

const Picture& Source1080p() {
    static const Picture pic = [] {
        Picture p;
        const std::string raw = Make("testsrc2_1080p.yuyv", "-f lavfi -i testsrc2=size=1920x1080 -frames:v 1 "
                                                            "-pix_fmt yuyv422 -f rawvideo");
        auto picture = std::make_shared<KXYUV422Picture>(1920, 1080);
        std::vector<uint8_t> bytes = ReadAll(raw);
        if (bytes.size() != picture->bytes.size()) {
            return p;
        }
        picture->bytes = std::move(bytes);
        p.picture = picture;
        const KXImage image = KXImageFromPicture(picture);
        p.ppm = (Dir() / "bench_snapshot.ppm").string();
        std::ofstream out(p.ppm, std::ios::binary);
        out << "P6\n1920 1080\n255\n";
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            out.write(reinterpret_cast<const char*>(&image.pixels[i + 1]), 3);
        }
        return p;
    }();
    return pic;
}

void BM_Snapshot1080p(benchmark::State& state) {
    const Picture& p = Source1080p();
    if (!p.picture) {
        state.SkipWithError("no picture");
        return;
    }
    const std::string folder = (Dir() / "shots").string();
    KXSPlayerRecorder recorder;
    for (auto _ : state) {
        const std::string path = recorder.savePhotosToPath(folder, p.picture);
        if (path.empty()) {
            state.SkipWithError("not saved");
            return;
        }
        unlink(path.c_str());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snapshot1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Arg 0: cjpeg's default 2x2 colour subsampling; 1: full-resolution colour as the snapshot.
void BM_CjpegQuality100Command1080p(benchmark::State& state) {
    const Picture& p = Source1080p();
    const std::string out = (Dir() / "bench_cjpeg.jpg").string();
    const std::string cmd = std::string("cjpeg -quality 100 ") + (state.range(0) ? "-sample 1x1 " : "") +
                            "-outfile '" + out + "' '" + p.ppm + "'";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    }
    unlink(out.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CjpegQuality100Command1080p)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

} // namespace

BENCHMARK_MAIN();
