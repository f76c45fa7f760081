// Start and stop of the protocol bus repeated a thousand times, several buses at a time:
// no descriptor or thread is left behind (the sanitizers check the memory).
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using bustest::Bus;

namespace {

TEST(BusLifecycle, StartAndStopManyTimesLeakNothing) {
    bustest::UseLoopbackNetwork();
    {
        // The first bus loads what stays for the process (the resolver, the log service).
        Bus warm;
        ASSERT_TRUE(warm.ok());
    }
    const int fds = bustest::CountFds();
    const int threads = bustest::CountThreads();
    const int64_t start = TBX_F_THREAD_MonotonicMs();
    // A thousand starts and stops, four buses at a time (each stop waits out the LAN
    // search's receive wait, so one at a time would take minutes).
    constexpr int kCycles = 1000;
    constexpr int kLanes = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([lane, &failures] {
            for (int i = lane; i < kCycles; i += kLanes) {
                Bus::Options o;
                o.directLogin = i % 10 == 0 ? 0 : 1; // every tenth start runs the network check too
                Bus bus(o);
                // Something crosses the bus in each cycle.
                if (!bus.ok() || !bus.Call(0x101, 0, std::vector<uint8_t>(4, 0), 5000).has_value()) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : lanes) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const int64_t ms = TBX_F_THREAD_MonotonicMs() - start;
    std::printf("%d starts and stops in %lld ms\n", kCycles, static_cast<long long>(ms));
    EXPECT_TRUE(bustest::WaitResources(fds, threads))
        << bustest::CountFds() << " descriptors (" << fds << " before), " << bustest::CountThreads()
        << " threads (" << threads << " before)";
}

} // namespace
