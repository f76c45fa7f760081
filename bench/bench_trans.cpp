// Call round trip of the transaction client against the simulated platform server on
// loopback: one request, its echoed reply, with the p50 and p99 of the round trip.
#include "TBX_LOG_Server.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "peer_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The simulated server as a child process; it ends when its stdin closes.
class Peer {
  public:
    // Prefers /usr/bin/python3 when it is executable and otherwise passes plain "python3" to the
    // spawner. The port comes from the string in peer_.first, which must match "PORT %u CONTROL
    // %u" with both numbers. If it does not match, port_ stays 0 and the benchmark skips.
    Peer() {
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        // 0x30101: the function the benchmark calls
        peer_ = peerbench::StartPeer({python, std::string(TBX_SOURCE_DIR) + "/peers/platform_server.py",
                                      "serve", "--echo", "0x30101"});
        unsigned port = 0;
        unsigned control = 0;
        if (std::sscanf(peer_.first.c_str(), "PORT %u CONTROL %u", &port, &control) == 2) {
            port_ = static_cast<uint16_t>(port);
        }
    }
    ~Peer() { peerbench::StopPeer(peer_); }
    uint16_t port() const { return port_; }

  private:
    peerbench::StartedPeer peer_;
    uint16_t port_ = 0;
};

void BM_CallRoundTrip(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // Peer's destructor stops the child when this function returns, including the early return on
    // skip.
    Peer peer;
    // A zero port means the peer announced nothing, so no client is started and the run is
    // skipped.
    auto* client = peer.port()
                       ? TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", peer.port(), nullptr, nullptr, 0)
                       : nullptr;
    if (client == nullptr) {
        state.SkipWithError("simulated server not reachable");
        return;
    }
    // The request is range(0) bytes of 0x5A. The echoed reply must come back with exactly this
    // length.
    std::vector<unsigned char> body(static_cast<size_t>(state.range(0)), 0x5A);
    // buf and cap go to every call by address and are released only once, after the loop, so one
    // reply buffer carries across iterations.
    unsigned char* buf = nullptr;
    int cap = 0;
    std::vector<double> us;
    us.reserve(100000);
    for (auto _ : state) {
        uint32_t result = 0;
        int len = 0;
        const auto start = std::chrono::steady_clock::now();
        int rc = TBX_F_SMP_COM_TRANS_CallRemoteProcess(
            client, 0x30101, body.data(), static_cast<int>(body.size()), &result, &buf, &cap, &len, 15000);
        const auto end = std::chrono::steady_clock::now();
        // A non-zero result or an echo of the wrong length ends the run, so timings from a broken
        // exchange are never recorded.
        if (rc != 0 || len != static_cast<int>(body.size())) {
            state.SkipWithError("call failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
    TBX_F_SMP_COM_TRANS_StopClient(client);
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        // The p50 is the element at size/2, e.g. us[100] of 200 samples. For the p99, min keeps
        // the index in range: with 50 samples 50*99/100 = 49, the last one, and with 1 sample the
        // index is 0.
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    state.SetItemsProcessed(state.iterations());
}

// Each request size runs for at least 3 s of measured time.
BENCHMARK(BM_CallRoundTrip)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
