// Parsing speed of each device stream parser against ffmpeg's demuxer for the same format, on
// the same bytes in memory, in the same run.
//
// The media are camera-like: 20 s of 1080p25 at 4 Mbit/s, H.264 and MPEG-4 Part 2 made by
// ffmpeg at bench time, with 8 kHz A-law audio, wrapped by the writers of
// tests/streamparser/tools. A parser gets the bytes in inputs of 1460 bytes (a network packet)
// or 65536 bytes; the demuxer reads them through libavformat from a read callback over the
// same memory that gives at most as many bytes a call (its own buffer stays 65536 bytes).
// Neither side decodes, and both consumers read every payload byte they are given, in one of
// two forms (the second argument): in place (0) or copied into a buffer of the consumer's first
// (1); the "payload" counter shows how many bytes that is on each side. The demuxer runs with
// its frame parsers off (AVFMT_FLAG_NOPARSE, third argument 1) as well as on: off, it does no
// work the device parsers do not do, but it counts only where it then returns the same units
// as the device parser (as many frames); elsewhere the table takes the demuxer with its
// parsers. After the runs a table gives each parser's speed over the
// demuxer's for the same input size and form (medians when the runs are repeated): the goal is
// at least 1 GB/s per core and twice the demuxer.
//
// The F2-chunk and start-code formats have no demuxer in ffmpeg: their speeds are given alone.
#include "ASFStream.h"
#include "DhStdStream.h"
#include "NewStream.h"
#include "PSStream.h"
#include "RwStream.h"
#include "ShStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(TBX_HAVE_LIBAV)
extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}
#endif

namespace {

struct Files {
    bool ok = false;
    std::string dav, newStream, shStream, m4v, avi, ps, asf;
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
        std::string dir =
            (std::filesystem::temp_directory_path() / "tbx-bench-streamparser-1080p25-4M").string();
        std::filesystem::create_directories(dir);
        std::string tools = std::string(TBX_SOURCE_DIR) + "/tests/streamparser/tools/";
        auto make = [&](const std::string& path, const std::string& cmd) {
            return std::filesystem::exists(path) || Run(cmd + " '" + path + "'");
        };
        // A moving test picture with sensor-like noise; the encoders' rate control holds 4 Mbit/s
        // with a key picture every 2 s, as cameras send.
        const std::string pictures = "testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t";
        const std::string seconds = "20";
        const std::string rate = "-b:v 4M -maxrate 4M -bufsize 4M -g 50 ";
        const std::string src = "ffmpeg -v error -y -f lavfi -i " + pictures + " -t " + seconds + " ";
        const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=8000 -t " + seconds + " ";
        std::string h264 = dir + "/src.h264", alaw = dir + "/src.alaw";
        m.m4v = dir + "/src.m4v";
        m.dav = dir + "/bench.dav";
        m.newStream = dir + "/bench.new";
        m.shStream = dir + "/bench.sh";
        m.avi = dir + "/bench.avi";
        m.ps = dir + "/bench.ps";
        m.asf = dir + "/bench.asf";
        std::string asfHeader = dir + "/header.asf";
        m.ok =
            make(h264, src + "-c:v libx264 -preset veryfast -bf 0 " + rate + "-f h264") &&
            make(m.m4v, src + "-c:v mpeg4 -bf 0 " + rate + "-flags +bitexact -f m4v") &&
            make(alaw, "ffmpeg -v error -y " + sine + "-c:a pcm_alaw -f alaw") &&
            make(m.avi, src + sine + "-c:v mpeg4 -bf 0 " + rate + "-flags +bitexact -c:a pcm_alaw -f avi") &&
            make(m.dav, "python3 " + tools + "write_dhav.py '" + h264 + "' '" + alaw + "'") &&
            make(m.newStream, "python3 " + tools + "write_startcode.py new '" + h264 + "' '" + alaw + "'") &&
            // 4 Mbit/s in 1024-byte chunks: the chunk time steps every 488 chunks.
            make(m.shStream, "python3 " + tools + "write_startcode.py sh --chunks-per-second=488 '" + m.m4v +
                                 "' '" + alaw + "'") &&
            // Key pictures beyond one PES packet are carried in pieces, which the writer does
            // for MPEG-4 only.
            make(m.ps, "python3 " + tools + "write_ps.py m4v '" + m.m4v + "' '" + alaw + "'") &&
            make(asfHeader, "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=8000 -t 0.2 -c:v libx264 -c:a pcm_alaw "
                            "-packet_size 3200 -f asf") &&
            make(m.asf,
                 "python3 " + tools + "write_asf.py '" + asfHeader + "' '" + h264 + "' '" + alaw + "'");
        return m;
    }();
    return f;
}

// Reads every byte of a payload, as a consumer that copies or hashes it would; both sides use it.
// Four sums in turn keep the reads from waiting on one another.
uint64_t Touch(const uint8_t* in_p, size_t in_n) {
    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    // One word at a time: a copy of all four into an array first goes through the stack.
    for (; i + 32 <= in_n; i += 32) {
        uint64_t w0, w1, w2, w3;
        std::memcpy(&w0, in_p + i, sizeof w0);
        std::memcpy(&w1, in_p + i + 8, sizeof w1);
        std::memcpy(&w2, in_p + i + 16, sizeof w2);
        std::memcpy(&w3, in_p + i + 24, sizeof w3);
        s0 += w0;
        s1 += w1;
        s2 += w2;
        s3 += w3;
    }
    for (; i < in_n; ++i) {
        s0 += in_p[i];
    }
    return s0 + s1 + s2 + s3;
}

// Reads a payload in place, or copies it into the consumer's own buffer first and reads that.
uint64_t Consume(const uint8_t* in_p, size_t in_n, bool in_bCopy, std::vector<uint8_t>* io_pBuf) {
    if (!in_bCopy) {
        return Touch(in_p, in_n);
    }
    if (io_pBuf->size() < in_n) {
        io_pBuf->resize(in_n);
    }
    std::memcpy(io_pBuf->data(), in_p, in_n);
    return Touch(io_pBuf->data(), in_n);
}

// Frames and payload bytes of one pass by format and input size ("DHAV/1460"), so the table
// can tell whether the demuxer without its parsers returned the parser's units.
std::map<std::string, std::pair<int64_t, int64_t>>& Units() {
    static std::map<std::string, std::pair<int64_t, int64_t>> u;
    return u;
}

// "DHAV/1460": the format and the input size of a run.
std::string UnitsKey(const char* in_pName, const benchmark::State& state) {
    return std::string(in_pName) + "/" + std::to_string(state.range(0));
}

// The speeds of this run by benchmark name, for the table after the runs.
std::map<std::string, double>& Speeds() {
    static std::map<std::string, double> s;
    return s;
}

// Frames and payload bytes of one pass, as counters.
void PerPass(benchmark::State& state, int64_t in_llFrames, int64_t in_llPayload) {
    const double passes = static_cast<double>(state.iterations());
    state.counters["frames"] = benchmark::Counter(static_cast<double>(in_llFrames) / passes);
    state.counters["payload"] = benchmark::Counter(static_cast<double>(in_llPayload) / passes);
}

template <typename MakeParser>
void Parse(benchmark::State& state, const char* name, const std::string& path, MakeParser make) {
    if (!Media().ok) {
        state.SkipWithError("ffmpeg or python3 could not make the media");
        return;
    }
    const std::vector<uint8_t> bytes = Read(path);
    const size_t chunk = static_cast<size_t>(state.range(0));
    const bool copy = state.range(1) != 0;
    std::vector<uint8_t> copied;
    std::vector<unsigned char> buf(TBX_D_SP_WORK_BUF_SIZE);
    int64_t frames = 0;
    int64_t payload = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        std::unique_ptr<StreamParser> p = make(buf.data());
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            p->ParseData(bytes.data() + at, static_cast<int>(n));
            while (DH_FRAME_INFO* f = p->GetNextFrame()) {
                if (f->nDataLength > 0) {
                    sum += Consume(f->pContent, static_cast<size_t>(f->nDataLength), copy, &copied);
                    ++frames;
                    payload += f->nDataLength;
                }
            }
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    PerPass(state, frames, payload);
    Units()[UnitsKey(name, state)] = {frames / static_cast<int64_t>(state.iterations()),
                                      payload / static_cast<int64_t>(state.iterations())};
}

void BM_Parse_DHAV(benchmark::State& state) {
    Parse(state, "DHAV", Media().dav, [](unsigned char* b) { return std::make_unique<DhStdStream>(b); });
}
void BM_Parse_ProgramStream(benchmark::State& state) {
    Parse(state, "ProgramStream", Media().ps, [](unsigned char* b) { return std::make_unique<PSStream>(b); });
}
void BM_Parse_ASF(benchmark::State& state) {
    Parse(state, "ASF", Media().asf,
          [](unsigned char* b) { return std::make_unique<ASFStream>(b, 3200, 1); });
}
void BM_Parse_MPEG4(benchmark::State& state) {
    Parse(state, "MPEG4", Media().m4v,
          [](unsigned char* b) { return std::make_unique<RwStream>(b, TBX_D_SP_MPEG_RAW, nullptr); });
}
void BM_Parse_AVI(benchmark::State& state) {
    Parse(state, "AVI", Media().avi,
          [](unsigned char* b) { return std::make_unique<RwStream>(b, TBX_D_SP_MPEG_AVI, nullptr); });
}
void BM_Parse_F2Chunks(benchmark::State& state) {
    Parse(state, "F2Chunks", Media().shStream,
          [](unsigned char* b) { return std::make_unique<ShStream>(b); });
}
void BM_Parse_StartCode(benchmark::State& state) {
    Parse(state, "StartCode", Media().newStream,
          [](unsigned char* b) { return std::make_unique<NewStream>(b); });
}

BENCHMARK(BM_Parse_DHAV)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_ProgramStream)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_ASF)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_MPEG4)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_AVI)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_F2Chunks)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_StartCode)->ArgsProduct({{1460, 65536}, {0, 1}})->Unit(benchmark::kMillisecond);

#if defined(TBX_HAVE_LIBAV)

// The bytes the demuxer reads, as a file in memory that gives at most `piece` bytes a read,
// as the parsers get them.
struct MemoryFile {
    const uint8_t* data;
    int64_t size;
    int64_t at;
    int64_t piece;
};

int ReadMemory(void* in_pOpaque, uint8_t* out_pBuf, int in_iSize) {
    auto* m = static_cast<MemoryFile*>(in_pOpaque);
    const int64_t n = std::min<int64_t>({in_iSize, m->size - m->at, m->piece});
    if (n <= 0) {
        return AVERROR_EOF;
    }
    std::memcpy(out_pBuf, m->data + m->at, static_cast<size_t>(n));
    m->at += n;
    return static_cast<int>(n);
}

int64_t SeekMemory(void* in_pOpaque, int64_t in_llOffset, int in_iWhence) {
    auto* m = static_cast<MemoryFile*>(in_pOpaque);
    int64_t to = 0;
    switch (in_iWhence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return m->size;
    case SEEK_SET:
        to = in_llOffset;
        break;
    case SEEK_CUR:
        to = m->at + in_llOffset;
        break;
    case SEEK_END:
        to = m->size + in_llOffset;
        break;
    default:
        return -1;
    }
    if (to < 0 || to > m->size) {
        return -1;
    }
    m->at = to;
    return to;
}

constexpr int kDemuxReadSize = 65536;

// One pass of ffmpeg's demuxer over the bytes: false when it cannot open them.
bool Demux(const std::vector<uint8_t>& in_Bytes, int64_t in_llPiece, const char* in_pFormat, bool in_bCopy,
           bool in_bNoParse, std::vector<uint8_t>* io_pCopy, int64_t* io_pFrames, int64_t* io_pPayload,
           uint64_t* io_pSum) {
    MemoryFile mem{in_Bytes.data(), static_cast<int64_t>(in_Bytes.size()), 0, in_llPiece};
    auto* ioBuf = static_cast<unsigned char*>(av_malloc(kDemuxReadSize));
    AVIOContext* io = avio_alloc_context(ioBuf, kDemuxReadSize, 0, &mem, ReadMemory, nullptr, SeekMemory);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = io;
    if (in_bNoParse) {
        fmt->flags |= AVFMT_FLAG_NOPARSE;
    }
    bool ok = avformat_open_input(&fmt, nullptr, av_find_input_format(in_pFormat), nullptr) == 0;
    if (ok) {
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            *io_pSum += Consume(pkt->data, static_cast<size_t>(pkt->size), in_bCopy, io_pCopy);
            ++*io_pFrames;
            *io_pPayload += pkt->size;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
    } else {
        avformat_free_context(fmt);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return ok;
}

void DemuxBench(benchmark::State& state, const char* name, const std::string& path, const char* format) {
    if (!Media().ok) {
        state.SkipWithError("ffmpeg or python3 could not make the media");
        return;
    }
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<uint8_t> bytes = Read(path);
    int64_t frames = 0;
    int64_t payload = 0;
    uint64_t sum = 0;
    std::vector<uint8_t> copied;
    for (auto _ : state) {
        if (!Demux(bytes, state.range(0), format, state.range(1) != 0, state.range(2) != 0, &copied, &frames,
                   &payload, &sum)) {
            state.SkipWithError("the demuxer could not open the bytes");
            return;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    PerPass(state, frames, payload);
    if (state.range(2) != 0) {
        Units()[UnitsKey(name, state) + "/noparse"] = {frames / static_cast<int64_t>(state.iterations()),
                                                       payload / static_cast<int64_t>(state.iterations())};
    }
}

void BM_Demux_DHAV(benchmark::State& state) {
    DemuxBench(state, "DHAV", Media().dav, "dhav");
}
void BM_Demux_ProgramStream(benchmark::State& state) {
    DemuxBench(state, "ProgramStream", Media().ps, "mpeg");
}
void BM_Demux_ASF(benchmark::State& state) {
    DemuxBench(state, "ASF", Media().asf, "asf");
}
void BM_Demux_MPEG4(benchmark::State& state) {
    DemuxBench(state, "MPEG4", Media().m4v, "m4v");
}
void BM_Demux_AVI(benchmark::State& state) {
    DemuxBench(state, "AVI", Media().avi, "avi");
}

BENCHMARK(BM_Demux_DHAV)->ArgsProduct({{1460, 65536}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demux_ProgramStream)
    ->ArgsProduct({{1460, 65536}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demux_ASF)->ArgsProduct({{1460, 65536}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demux_MPEG4)->ArgsProduct({{1460, 65536}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demux_AVI)->ArgsProduct({{1460, 65536}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

#endif

// Prints as usual and keeps each run's bytes per second.
class SpeedReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& in_Runs) override {
        ConsoleReporter::ReportRuns(in_Runs);
        for (const Run& r : in_Runs) {
            auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) {
                continue;
            }
            // Of repeated runs the median stands for the benchmark; a single run stands alone.
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    Speeds()[r.run_name.str()] = it->second.value;
                }
            } else if (r.repetitions <= 1) {
                Speeds()[r.benchmark_name()] = it->second.value;
            }
        }
    }
};

void PrintRatios() {
    static const char* const kFormats[] = {"DHAV", "ProgramStream", "ASF",      "MPEG4",
                                           "AVI",  "F2Chunks",      "StartCode"};
    const auto& s = Speeds();
    const auto& units = Units();
    auto get = [&](const std::string& name) {
        auto it = s.find(name);
        return it == s.end() ? 0.0 : it->second / 1e9;
    };
    // The demuxer without its parsers where it returned the parser's units, else with them.
    auto demux = [&](const std::string& f, const char* size, const char* form, bool* noParse) {
        const auto parsed = units.find(f + "/" + size);
        const auto raw = units.find(f + "/" + size + "/noparse");
        *noParse = parsed != units.end() && raw != units.end() && parsed->second.first == raw->second.first;
        return get("BM_Demux_" + f + "/" + size + "/" + form + (*noParse ? "/1" : "/0"));
    };
    std::printf("\nformat          form     parser/1460   parser/65536  demuxer/1460    demuxer/65536   "
                "ratio/1460  ratio/65536\n");
    for (const char* f : kFormats) {
        for (const char* form : {"0", "1"}) {
            const std::string base = std::string("BM_Parse_") + f;
            const double small = get(base + "/1460/" + form);
            const double large = get(base + "/65536/" + form);
            bool rawSmall = false;
            bool rawLarge = false;
            const double demuxSmall = demux(f, "1460", form, &rawSmall);
            const double demuxLarge = demux(f, "65536", form, &rawLarge);
            if (small == 0 && large == 0 && demuxSmall == 0 && demuxLarge == 0) {
                continue;
            }
            const char* formName = form[0] == '0' ? "in place" : "copy";
            auto ratio = [](double in_dParser, double in_dDemux) {
                return in_dDemux > 0 ? in_dParser / in_dDemux : 0.0;
            };
            if (demuxSmall > 0 || demuxLarge > 0) {
                std::printf("%-15s %-8s %6.2f GB/s   %6.2f GB/s   %6.2f GB/s %s  %6.2f GB/s %s   %6.2fx     "
                            "%6.2fx\n",
                            f, formName, small, large, demuxSmall, rawSmall ? "np" : "  ", demuxLarge,
                            rawLarge ? "np" : "  ", ratio(small, demuxSmall), ratio(large, demuxLarge));
            } else {
                std::printf("%-15s %-8s %6.2f GB/s   %6.2f GB/s   (no demuxer)\n", f, formName, small, large);
            }
        }
    }
    std::printf("np: the demuxer with its frame parsers off (AVFMT_FLAG_NOPARSE), which returned the "
                "parser's units\n");
}

} // namespace

int main(int argc, char** argv) {
    // Parser and demuxer runs take turns, and the table holds medians: a slow spell of the
    // machine then falls on both sides of a ratio. Flags given on the command line come later
    // and win.
    std::vector<char*> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SpeedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
