// Protocol bus:
// - BM_BusOrderRoundTrip: an order posted through the bus to a module that answers at
//   once, until its answer comes up through the event callback; p50 and p99 in
//   microseconds;
// - BM_BusIdleCpu: CPU time the process spends per second of wall time with one started
//   bus and nothing to do (percent of one core).
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_OrderMsg.h"

#include "echo_bus_bench_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using echobench::Waiter;

_TBX_S_NXTP_MCSERVER_DATA* StartBus(Waiter* w) {
    echobench::QuietBus();
    return TBX_F_NXTP_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                              &echobench::OnAnswer, w, nullptr, nullptr);
}

void BM_BusOrderRoundTrip(benchmark::State& state) {
    Waiter w;
    _TBX_S_NXTP_MCSERVER_DATA* bus = StartBus(&w);
    if (bus == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    std::vector<double> us = echobench::OrderRoundTrips(state, bus, w, ORDER_CAMERA_CONNECT, 0);
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    echobench::Percentiles(state, us);
}
BENCHMARK(BM_BusOrderRoundTrip)->Iterations(5000)->UseRealTime();

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_BusIdleCpu(benchmark::State& state) {
    Waiter w;
    _TBX_S_NXTP_MCSERVER_DATA* bus = StartBus(&w);
    if (bus == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the start
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        cpu += CpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_BusIdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
