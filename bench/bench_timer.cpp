// Timer jitter and drift: one periodic 40 ms timer read by its owner for 60 s (set
// TBX_BENCH_TIMER_SECONDS to change), beside a loop that sleeps (period - 1) ms per tick
// for the same time, the way a tick that is not tied to absolute deadlines runs.
//
// Expiry k is due at t0 + k x 40 ms (t0 = the whole millisecond before SetTimer). Under load the service
// skips deadlines it has missed by more than a period rather than bunching them, so each
// arrival is measured against the latest deadline it has passed: lateness is
// (arrival - t0) mod 40 ms, and skipped = expected - expiries counts the lost periods.
// Counters: lateness mean / p99 / max (ms); jitter = standard deviation of the gaps
// between arrivals (ms); drift_ms = mean lateness of the last tenth minus that of the
// first tenth; naive_drift_ms the same for the sleeping loop, measured unfolded
// (arrival k against t0 + k x 40 ms), and naive_end_ms its offset at the end.
#include "TBX_SYS_Thread.h"
#include "TBX_SYS_TimerServer.h"
#include "TBX_TOOLS_Queue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPeriodMs = 40;

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int Seconds() {
    const char* s = std::getenv("TBX_BENCH_TIMER_SECONDS");
    const int v = s != nullptr ? std::atoi(s) : 0;
    return v > 0 ? v : 60;
}

// Mean of the last tenth minus mean of the first tenth.
double Drift(const std::vector<double>& late) {
    const size_t n = late.size();
    const size_t tenth = std::max<size_t>(1, n / 10);
    if (n < 2 * tenth) {
        return 0;
    }
    double first = 0, last = 0;
    for (size_t i = 0; i < tenth; ++i) {
        first += late[i];
        last += late[n - 1 - i];
    }
    return (last - first) / static_cast<double>(tenth);
}

void BM_TimerJitterAndDrift40ms(benchmark::State& state) {
    const int seconds = Seconds();
    for (auto _ : state) {
        void* q = nullptr;
        TBX_F_TOOLS_QUEUE_InitQueue(&q, 10000);
        _TBX_S_SYS_TIMER_WORK_DATA* svc = TBX_F_SYS_TIMER_StartTimerServer(1);

        // The sleeping loop, run at the same time for comparison.
        std::vector<double> naive;
        std::thread naiveThread([&] {
            const double t0 = NowMs();
            while (NowMs() - t0 < seconds * 1000.0) {
                usleep((kPeriodMs - 1) * 1000);
                naive.push_back(NowMs() - (t0 + static_cast<double>(naive.size() + 1) * kPeriodMs));
            }
        });

        // The service keeps whole-millisecond deadlines from its start, at or after t0.
        const double t0 = std::floor(NowMs());
        TBX_F_SYS_TIMER_SetTimer(svc, 1, kPeriodMs, q, nullptr);
        std::vector<double> arrivals;
        while (NowMs() - t0 < seconds * 1000.0) {
            unsigned char buf[16];
            int len = sizeof(buf);
            if (TBX_F_TOOLS_QUEUE_GetData(q, buf, &len, 1000) == 1) {
                arrivals.push_back(NowMs());
            }
        }
        naiveThread.join();
        TBX_F_SYS_TIMER_StopTimerServer(svc);
        TBX_F_TOOLS_QUEUE_FreeQueue(&q);

        std::vector<double> late;
        for (double a : arrivals) {
            late.push_back(std::fmod(a - t0, static_cast<double>(kPeriodMs)));
        }
        double sumGap = 0, sumGap2 = 0;
        for (size_t k = 1; k < arrivals.size(); ++k) {
            const double g = arrivals[k] - arrivals[k - 1];
            sumGap += g;
            sumGap2 += g * g;
        }
        const double gaps = arrivals.size() > 1 ? static_cast<double>(arrivals.size() - 1) : 1;
        const double meanGap = sumGap / gaps;
        std::vector<double> sorted = late;
        std::sort(sorted.begin(), sorted.end());
        double mean = 0;
        for (double l : late) {
            mean += l;
        }
        mean = late.empty() ? 0 : mean / static_cast<double>(late.size());
        state.counters["expiries"] = static_cast<double>(arrivals.size());
        state.counters["expected"] = std::floor(seconds * 1000.0 / kPeriodMs);
        state.counters["skipped"] =
            std::max(0.0, std::floor(seconds * 1000.0 / kPeriodMs) - static_cast<double>(arrivals.size()));
        state.counters["late_mean_ms"] = mean;
        state.counters["late_p99_ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        state.counters["late_max_ms"] = sorted.empty() ? 0 : sorted.back();
        state.counters["gap_mean_ms"] = meanGap;
        state.counters["jitter_ms"] = std::sqrt(std::max(0.0, sumGap2 / gaps - meanGap * meanGap));
        state.counters["drift_ms"] = Drift(late);
        state.counters["naive_drift_ms"] = Drift(naive);
        state.counters["naive_end_ms"] = naive.empty() ? 0 : naive.back();
    }
}

BENCHMARK(BM_TimerJitterAndDrift40ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
