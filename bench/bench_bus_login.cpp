// Cold start of the protocol bus to logged in at the simulated cloud transfer server
// (peers/transfer_server.py) on loopback, with the time of each step as counters (ms per
// start), so the slowest step shows:
// - BM_BusLoginCold: no known server: bus start, server test (probes), NAT check, link,
//   registration, address query;
// - BM_BusLoginKnownServer: a server known from the last run: bus start, client check,
//   link, registration, address query.
// The steps are read from the bus's login state (and the server test's state) by a
// thread that watches them without pause.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_NET_STP_McServer.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "peer_bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The simulated transfer server, started once for the program.
struct Server {
    Server() {
        peer = peerbench::StartPeer({"python3", std::string(TBX_SOURCE_DIR) + "/peers/transfer_server.py"});
        unsigned value = 0;
        if (std::sscanf(peer.first.c_str(), "PORT %u", &value) == 1) {
            port = static_cast<uint16_t>(value);
        }
    }
    ~Server() { peerbench::StopPeer(peer); }
    peerbench::StartedPeer peer;
    uint16_t port = 0;
};

Server& TheServer() {
    static Server server;
    return server;
}

void Quiet() {
    static const bool done = [] {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        // The LAN search of each bus stays on loopback.
        return TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9) == 1;
    }();
    (void)done;
}

// One start: the time each step took, by name.
std::map<std::string, double> StartOnce(bool known, uint16_t port, bool* ok) {
    std::map<std::string, double> steps;
    const auto t0 = Clock::now();
    _TBX_S_NXTP_MCSERVER_DATA* bus =
        TBX_F_NXTP_CreateProtocolBusServer(0, "127.0.0.1", port, known ? "127.0.0.1" : "", known ? port : 0,
                                           "", 0, 0, "", 0, "", 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    auto last = Clock::now();
    steps["bus_start_ms"] = std::chrono::duration<double, std::milli>(last - t0).count();
    *ok = false;
    if (bus == nullptr) {
        return steps;
    }
    // Step names by (UST state, server test state).
    auto name = [&](int ust, int test) -> std::string {
        switch (ust) {
        case 0:
            return "idle_ms";
        case 1:
            return "check_ms";
        case 2:
            return test == TBX_D_NET_STP_STATE_NAT_CHECK || test == TBX_D_NET_STP_STATE_DONE
                       ? "nat_check_ms"
                       : "server_test_ms";
        case 3:
            return "link_ms";
        case 4:
        case 5:
            return "registration_ms";
        default:
            return "address_query_ms";
        }
    };
    std::string current = name(bus->iUstState.load(), 0);
    const auto deadline = last + std::chrono::seconds(20);
    for (;;) {
        const int ust = bus->iUstState.load();
        _TBX_S_NET_STP_MC_SERVER_DATA* test = bus->pCheckServer;
        const int testState = test != nullptr ? test->iFlowState : 0;
        const auto now = Clock::now();
        const std::string step = ust == TBX_D_NXTP_UST_STATE_ONLINE ? "" : name(ust, testState);
        if (step != current) {
            steps[current] += std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
            current = step;
        }
        if (ust == TBX_D_NXTP_UST_STATE_ONLINE) {
            *ok = true;
            break;
        }
        if (now > deadline) {
            break;
        }
        std::this_thread::yield();
    }
    steps["total_ms"] = std::chrono::duration<double, std::milli>(last - t0).count();
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    return steps;
}

void Run(benchmark::State& state, bool known) {
    Quiet();
    const uint16_t port = TheServer().port;
    if (port == 0) {
        state.SkipWithError("transfer server did not start");
        return;
    }
    std::map<std::string, double> sum;
    int64_t starts = 0;
    for (auto _ : state) {
        bool ok = false;
        const auto steps = StartOnce(known, port, &ok);
        if (!ok) {
            state.SkipWithError("not logged in within 20 s");
            return;
        }
        for (const auto& [k, v] : steps) {
            sum[k] += v;
        }
        state.SetIterationTime(steps.at("total_ms") / 1000.0);
        ++starts;
    }
    for (const auto& [k, v] : sum) {
        state.counters[k] = v / static_cast<double>(starts);
    }
}

void BM_BusLoginCold(benchmark::State& state) {
    Run(state, false);
}
BENCHMARK(BM_BusLoginCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BusLoginKnownServer(benchmark::State& state) {
    Run(state, true);
}
BENCHMARK(BM_BusLoginKnownServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
