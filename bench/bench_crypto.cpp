// MD5 and RC4 throughput in MB/s (10^6 bytes per second), each row beside the figure that
// `openssl speed` gives for the same algorithm and block size, measured in the same run
// (counter openssl_MB_s; 0 when openssl is missing or refuses the algorithm).
#include "TBX_BST_RC4.h"
#include "TBX_TOOLS_Md5.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kSizes[] = {64, 1024, 16384};

// (algorithm, block size) -> MB/s from openssl speed.
std::map<std::pair<std::string, int>, double> g_openssl;

// Runs openssl speed in its machine-readable mode; the "+F:n:name:bytes_per_second" line
// carries the figure.
double OpensslSpeed(const std::string& args, int size) {
    const std::string cmd =
        "openssl speed -mr -seconds 2 -bytes " + std::to_string(size) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return 0;
    }
    char line[512];
    double bytesPerSecond = 0;
    while (fgets(line, sizeof(line), p) != nullptr) {
        if (strncmp(line, "+F:", 3) == 0) {
            const char* last = strrchr(line, ':');
            if (last != nullptr) {
                bytesPerSecond = atof(last + 1);
            }
        }
    }
    pclose(p);
    return bytesPerSecond / 1e6;
}

void MeasureOpenssl() {
    std::printf("openssl speed, same run (MB/s = 10^6 bytes/s):\n");
    for (int size : kSizes) {
        const double md5 = OpensslSpeed("md5", size);
        const double rc4 = OpensslSpeed("-provider legacy -provider default -evp rc4", size);
        g_openssl[{"md5", size}] = md5;
        g_openssl[{"rc4", size}] = rc4;
        std::printf("  %6d-byte blocks: md5 %9.1f MB/s   rc4 %9.1f MB/s\n", size, md5, rc4);
    }
    std::fflush(stdout);
}

void Report(benchmark::State& state, const char* alg, int size) {
    const double bytes = static_cast<double>(state.iterations()) * size;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ours_MB_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["openssl_MB_s"] = g_openssl[{alg, size}];
}

void BM_Md5(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<char> data(static_cast<size_t>(size), 'm');
    unsigned char digest[16];
    for (auto _ : state) {
        MDString(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    Report(state, "md5", size);
}

void BM_Rc4(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<unsigned char> data(static_cast<size_t>(size), 0x42);
    unsigned char st[256];
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    rc4_init(st, key, sizeof(key));
    for (auto _ : state) {
        rc4_crypt(st, data.data(), size);
        benchmark::DoNotOptimize(data.data());
    }
    Report(state, "rc4", size);
}

BENCHMARK(BM_Md5)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Rc4)->Arg(64)->Arg(1024)->Arg(16384);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    MeasureOpenssl();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
