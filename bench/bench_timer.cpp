// Timer jitter and drift: one periodic 40 ms timer read by its owner for 60 s (set
// TBX_BENCH_TIMER_SECONDS to change), beside a reference loop on its own thread that sleeps
// to absolute deadlines (t0 + k x 40 ms, clock_nanosleep with TIMER_ABSTIME) for the same
// time, so that both face the same load and neither accumulates its own lateness.
//
// Expiry k is due at t0 + k x 40 ms (t0 = the whole millisecond before SetTimer). Under load the service
// skips deadlines it has missed by more than a period rather than bunching them, and the
// reference loop does the same, so each arrival is measured against the latest deadline it
// has passed: lateness is (arrival - t0) mod 40 ms, and skipped = expected - expiries counts
// the lost periods.
// Counters, for the service and (ref_) for the reference loop: lateness mean / p99 / max
// (ms); jitter = standard deviation of the gaps between arrivals (ms); drift_ms = mean
// lateness of the last tenth minus that of the first tenth; skipped periods. p99_vs_ref and
// jitter_vs_ref are the service's figures over the reference's (at least 1 us each).
#include "TBX_SYS_Thread.h"
#include "TBX_SYS_TimerServer.h"
#include "TBX_TOOLS_Queue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <ctime>
#include <string>
#include <thread>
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

struct TickStats {
    double expiries = 0, skipped = 0, lateMean = 0, lateP99 = 0, lateMax = 0, gapMean = 0, jitter = 0,
           drift = 0;
};

TickStats Measure(const std::vector<double>& in_Arrivals, double in_dT0, int in_iSeconds) {
    TickStats st;
    std::vector<double> late;
    for (double a : in_Arrivals) {
        late.push_back(std::fmod(a - in_dT0, static_cast<double>(kPeriodMs)));
    }
    double sumGap = 0, sumGap2 = 0;
    for (size_t k = 1; k < in_Arrivals.size(); ++k) {
        const double g = in_Arrivals[k] - in_Arrivals[k - 1];
        sumGap += g;
        sumGap2 += g * g;
    }
    const double gaps = in_Arrivals.size() > 1 ? static_cast<double>(in_Arrivals.size() - 1) : 1;
    st.gapMean = sumGap / gaps;
    st.jitter = std::sqrt(std::max(0.0, sumGap2 / gaps - st.gapMean * st.gapMean));
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    for (double l : late) {
        st.lateMean += l;
    }
    st.lateMean = late.empty() ? 0 : st.lateMean / static_cast<double>(late.size());
    st.lateP99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
    st.lateMax = sorted.empty() ? 0 : sorted.back();
    st.drift = Drift(late);
    st.expiries = static_cast<double>(in_Arrivals.size());
    st.skipped = std::max(0.0, std::floor(in_iSeconds * 1000.0 / kPeriodMs) - st.expiries);
    return st;
}

timespec AtMs(double in_dMs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(in_dMs / 1000.0);
    ts.tv_nsec = static_cast<long>((in_dMs - static_cast<double>(ts.tv_sec) * 1000.0) * 1e6);
    return ts;
}

void BM_TimerJitterAndDrift40ms(benchmark::State& state) {
    const int seconds = Seconds();
    for (auto _ : state) {
        void* q = nullptr;
        TBX_F_TOOLS_QUEUE_InitQueue(&q, 10000);
        _TBX_S_SYS_TIMER_WORK_DATA* svc = TBX_F_SYS_TIMER_StartTimerServer(1);

        // The service keeps whole-millisecond deadlines from its start, at or after t0.
        const double t0 = std::floor(NowMs());

        // The reference: absolute deadlines from the same t0; a deadline missed by more than a
        // period is skipped, as the service does.
        std::vector<double> ref;
        std::thread refThread([&] {
            long k = 1;
            while (static_cast<double>(k) * kPeriodMs <= seconds * 1000.0) {
                const timespec due = AtMs(t0 + static_cast<double>(k) * kPeriodMs);
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
                }
                const double now = NowMs();
                ref.push_back(now);
                k = static_cast<long>(std::floor((now - t0) / kPeriodMs)) + 1;
            }
        });

        TBX_F_SYS_TIMER_SetTimer(svc, 1, kPeriodMs, q, nullptr);
        std::vector<double> arrivals;
        while (NowMs() - t0 < seconds * 1000.0) {
            unsigned char buf[16];
            int len = sizeof(buf);
            if (TBX_F_TOOLS_QUEUE_GetData(q, buf, &len, 1000) == 1) {
                arrivals.push_back(NowMs());
            }
        }
        refThread.join();
        TBX_F_SYS_TIMER_StopTimerServer(svc);
        TBX_F_TOOLS_QUEUE_FreeQueue(&q);

        const TickStats s = Measure(arrivals, t0, seconds);
        const TickStats r = Measure(ref, t0, seconds);
        state.counters["expected"] = std::floor(seconds * 1000.0 / kPeriodMs);
        auto put = [&](const std::string& prefix, const TickStats& t) {
            state.counters[prefix + "expiries"] = t.expiries;
            state.counters[prefix + "skipped"] = t.skipped;
            state.counters[prefix + "late_mean_ms"] = t.lateMean;
            state.counters[prefix + "late_p99_ms"] = t.lateP99;
            state.counters[prefix + "late_max_ms"] = t.lateMax;
            state.counters[prefix + "gap_mean_ms"] = t.gapMean;
            state.counters[prefix + "jitter_ms"] = t.jitter;
            state.counters[prefix + "drift_ms"] = t.drift;
        };
        put("", s);
        put("ref_", r);
        constexpr double kFloorMs = 0.001;
        state.counters["p99_vs_ref"] = std::max(s.lateP99, kFloorMs) / std::max(r.lateP99, kFloorMs);
        state.counters["jitter_vs_ref"] = std::max(s.jitter, kFloorMs) / std::max(r.jitter, kFloorMs);
    }
}

BENCHMARK(BM_TimerJitterAndDrift40ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
