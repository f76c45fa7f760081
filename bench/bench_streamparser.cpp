// Parsing speed (MB/s) of each device stream parser on streams made by ffmpeg and the writers
// of tests/streamparser/tools, with `ffmpeg -f dhav -i FILE -c copy -f null -` on the same
// "DHAV" file (and `-f mpeg` on the program stream) in the same run for comparison. The inputs
// arrive in chunks of the given size.
#include "ASFStream.h"
#include "DhStdStream.h"
#include "NewStream.h"
#include "PSStream.h"
#include "RwStream.h"
#include "ShStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Files {
    bool ok = false;
    std::string dav, newStream, shStream, raw, avi, ps, asf;
};

std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Run(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

const Files& Media() {
    static Files f = [] {
        Files m;
        std::string dir = (std::filesystem::temp_directory_path() / "tbx-bench-streamparser").string();
        std::filesystem::create_directories(dir);
        std::string tools = std::string(TBX_SOURCE_DIR) + "/tests/streamparser/tools/";
        auto make = [&](const std::string& path, const std::string& cmd) {
            return std::filesystem::exists(path) || Run(cmd + " '" + path + "'");
        };
        // Noise keeps the pictures at a realistic size (some megabytes for the 10 seconds).
        const std::string pictures = "testsrc=size=1280x720:rate=25,noise=alls=30:allf=t";
        const std::string src = "ffmpeg -v error -y -f lavfi -i " + pictures + " -t 10 -g 25 ";
        std::string h264 = dir + "/src.h264", m4v = dir + "/src.m4v", alaw = dir + "/src.alaw";
        m.dav = dir + "/bench.dav";
        m.newStream = dir + "/bench.new";
        m.shStream = dir + "/bench.sh";
        m.raw = dir + "/bench.raw";
        m.avi = dir + "/bench.avi";
        m.ps = dir + "/bench.ps";
        m.asf = dir + "/bench.asf";
        std::string asfHeader = dir + "/header.asf";
        m.ok =
            make(h264, src + "-c:v libx264 -bf 0 -b:v 3M -maxrate 3M -bufsize 1500k -f h264") &&
            make(m4v, src + "-c:v mpeg4 -q:v 4 -flags +bitexact -f m4v") &&
            make(alaw, "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 -c:a "
                       "pcm_alaw -f alaw") &&
            make(m.avi, "ffmpeg -v error -y -f lavfi -i " + pictures +
                            " -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 -g 25 -c:v mpeg4 -q:v 4 "
                            "-flags +bitexact -c:a pcm_alaw -f avi") &&
            make(m.dav, "python3 " + tools + "write_dhav.py '" + h264 + "' '" + alaw + "'") &&
            make(m.newStream, "python3 " + tools + "write_startcode.py new '" + h264 + "' '" + alaw + "'") &&
            make(m.shStream, "python3 " + tools + "write_startcode.py sh '" + m4v + "' '" + alaw + "'") &&
            make(m.raw, "python3 " + tools + "write_startcode.py raw '" + m4v + "' '" + alaw + "'") &&
            // The MPEG-4 pictures (140 to 170 kB) each take three PES packets and are joined.
            make(m.ps, "python3 " + tools + "write_ps.py m4v '" + m4v + "' '" + alaw + "'") &&
            make(asfHeader, "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=8000 -t 0.2 -c:v libx264 -c:a pcm_alaw "
                            "-packet_size 3200 -f asf") &&
            make(m.asf,
                 "python3 " + tools + "write_asf.py '" + asfHeader + "' '" + h264 + "' '" + alaw + "'");
        return m;
    }();
    return f;
}

template <typename MakeParser> void Parse(benchmark::State& state, const std::string& path, MakeParser make) {
    if (!Media().ok) {
        state.SkipWithError("ffmpeg or python3 could not make the media");
        return;
    }
    const std::vector<uint8_t> bytes = Read(path);
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> buf(TBX_D_SP_WORK_BUF_SIZE);
    int64_t frames = 0;
    for (auto _ : state) {
        std::unique_ptr<StreamParser> p = make(buf.data());
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            p->ParseData(bytes.data() + at, static_cast<int>(n));
            while (DH_FRAME_INFO* f = p->GetNextFrame()) {
                benchmark::DoNotOptimize(f->pContent);
                frames += f->nDataLength > 0;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}

void BM_DhStdStream(benchmark::State& state) {
    Parse(state, Media().dav, [](unsigned char* b) { return std::make_unique<DhStdStream>(b); });
}
void BM_NewStream(benchmark::State& state) {
    Parse(state, Media().newStream, [](unsigned char* b) { return std::make_unique<NewStream>(b); });
}
void BM_ShStream(benchmark::State& state) {
    Parse(state, Media().shStream, [](unsigned char* b) { return std::make_unique<ShStream>(b); });
}
void BM_RwStreamMpeg4(benchmark::State& state) {
    Parse(state, Media().raw,
          [](unsigned char* b) { return std::make_unique<RwStream>(b, TBX_D_SP_MPEG_RAW, nullptr); });
}
void BM_RwStreamAvi(benchmark::State& state) {
    Parse(state, Media().avi,
          [](unsigned char* b) { return std::make_unique<RwStream>(b, TBX_D_SP_MPEG_AVI, nullptr); });
}

void BM_PSStream(benchmark::State& state) {
    Parse(state, Media().ps, [](unsigned char* b) { return std::make_unique<PSStream>(b); });
}
void BM_ASFStream(benchmark::State& state) {
    Parse(state, Media().asf, [](unsigned char* b) { return std::make_unique<ASFStream>(b, 3200, 1); });
}

// A file through ffmpeg's own demuxer (process start included).
void FfmpegCopy(benchmark::State& state, const std::string& format, const std::string& path,
                const std::string& map) {
    if (!Media().ok) {
        state.SkipWithError("ffmpeg or python3 could not make the media");
        return;
    }
    const std::string cmd =
        "ffmpeg -v error -f " + format + " -i '" + path + "' " + map + " -c copy -f null - 2>/dev/null";
    for (auto _ : state) {
        if (!Run(cmd)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
void BM_FfmpegDhavCopy(benchmark::State& state) {
    FfmpegCopy(state, "dhav", Media().dav, "");
}
void BM_FfmpegProgramStreamCopy(benchmark::State& state) {
    // Only the video: the A-law audio of stream C0 is no MPEG audio to ffmpeg.
    FfmpegCopy(state, "mpeg", Media().ps, "-map 0:v");
}

BENCHMARK(BM_DhStdStream)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewStream)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShStream)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RwStreamMpeg4)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RwStreamAvi)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PSStream)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ASFStream)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDhavCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegProgramStreamCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
