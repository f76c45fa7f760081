// Many threads on one transaction client and one call wrapper (run again under
// ThreadSanitizer).
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_VP_COM_Server.h"

#include "platform_peer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tbxtest::PlatformPeer;
using tbxtest::WaitUntil;
using Bytes = std::vector<unsigned char>;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fixture that skips each test when python3 is absent, since every PlatformPeer runs the simulated
// server as a python3 program.
class TransConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 runs the simulated server";
        }
    }
};

TEST_F(TransConcurrency, ParallelCallsEachGetTheirOwnReply) {
    PlatformPeer peer({"--echo", "0x30101"});
    ASSERT_TRUE(peer.ok());
    auto* c = TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", peer.port(), nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    constexpr int kThreads = 12;
    constexpr int kCalls = 40;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread keeps one reply buffer across its 40 calls: buf and cap go back into every
        // call so the client can reuse or grow it, and the buffer is released once after the loop.
        threads.emplace_back([&, t] {
            unsigned char* buf = nullptr;
            int cap = 0;
            for (int i = 0; i < kCalls; ++i) {
                // Body length runs from 1 to 3000 and differs per call; for example, thread 1,
                // call 2 gives (997 + 262) % 3000 + 1 = 1260 bytes. The seed t * 1000 + i is
                // distinct for every call because i stays below 1000, so a reply handed to the
                // wrong caller fails the byte compare.
                const Bytes body = tbxtest::PseudoRandomBytes(1 + (t * 997 + i * 131) % 3000, t * 1000 + i);
                // Starts at 1 so that a call which never writes a zero result is not counted as
                // good.
                uint32_t result = 1;
                int len = 0;
                int rc = TBX_F_SMP_COM_TRANS_CallRemoteProcess(
                    c, 0x30101, body.data(), static_cast<int>(body.size()), &result, &buf, &cap, &len, 20000);
                if (rc == 0 && result == 0 && len == static_cast<int>(body.size()) &&
                    std::memcmp(buf, body.data(), body.size()) == 0) {
                    ++good;
                }
            }
            TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // 12 threads times 40 calls: all 480 replies must come back complete and matched to their own
    // request.
    EXPECT_EQ(good.load(), kThreads * kCalls);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

TEST_F(TransConcurrency, AllWaitsTakenThenStopWakesEveryCaller) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    // 198145 is 0x30601 in decimal, the code every waiting call below uses, so the peer takes
    // those requests but never answers them.
    peer.Command(R"({"cmd": "set", "no_reply": [198145]})");
    auto* c = TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", peer.port(), nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    constexpr int kWaits = 512;
    std::vector<int> results(kWaits, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWaits; ++t) {
        threads.emplace_back([&, t] {
            uint32_t result = 0;
            unsigned char* buf = nullptr;
            int cap = 0;
            int len = 0;
            // Each thread writes only its own slot of results, so no lock is needed; the joins
            // make the values visible to the checks.
            results[t] =
                TBX_F_SMP_COM_TRANS_CallRemoteProcess(c, 0x30601, "w", 1, &result, &buf, &cap, &len, 120000);
            TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
        });
    }
    // Waits until the peer has logged all 512 requests, so every caller is already in its wait
    // before the extra call is made.
    ASSERT_TRUE(peer.WaitReceived(
        0x30601, [](const auto& v) { return v.size() == kWaits; }, 60000));
    uint32_t result = 0;
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    // With 512 calls waiting, one more call is turned away with -3.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CallRemoteProcess(c, 0x30601, "x", 1, &result, &buf, &cap, &len, 1000), -3);

    // Stopping drops the connection: every blocked caller returns with -2 long before its
    // timeout, and the client is freed only after the last one has left.
    const int64_t start = NowMs();
    TBX_F_SMP_COM_TRANS_StopClient(c);
    for (auto& th : threads) {
        th.join();
    }
    // 60000 ms is half the callers' 120000 ms timeout, so passing shows that the stop woke them,
    // not their timeouts.
    EXPECT_LT(NowMs() - start, 60000);
    for (int t = 0; t < kWaits; ++t) {
        EXPECT_EQ(results[t], -2) << t;
    }
}

// Timer callback that takes 150 ms and keeps inside set for the whole run, so StopTimer can be
// called while a run is under way.
struct SlowTimer {
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    static void On(uint32_t, void* user) {
        auto* t = static_cast<SlowTimer*>(user);
        t->inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ++t->calls;
        t->inside = false;
    }
};

TEST_F(TransConcurrency, StoppedTimerNeverRunsAfterStopTimerReturns) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    auto* c = TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", peer.port(), nullptr, nullptr, 0);
    ASSERT_NE(c, nullptr);
    SlowTimer timer;
    // Id 3 is the one StopTimer names below; a return of 1 means the timer started.
    ASSERT_EQ(TBX_F_SMP_COM_TRANS_StartTimer(c, 1, 3, SlowTimer::On, &timer), 1);
    // Waits until a run is in progress, so that StopTimer lands during the callback.
    ASSERT_TRUE(WaitUntil([&] { return timer.inside.load(); }, 10000));
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StopTimer(c, 3), 1);
    // inside is already false and calls is 1, so StopTimer returned only after the running
    // callback had finished.
    EXPECT_FALSE(timer.inside.load());
    const int calls = timer.calls.load();
    EXPECT_EQ(calls, 1);
    // After 2200 ms with no further run the count is unchanged, so the stopped timer has not fired
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(timer.calls.load(), calls);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

// Offline-mode hook that reports every record as online, so wrapper calls go to the server; no
// dispatcher is registered.
int OnlineMode(_TBX_S_MPI_MON_CLIENT_DATA*) {
    return 0;
}

TEST_F(TransConcurrency, WrapperCallsStaySafeWhileAnotherThreadSwapsTheServer) {
    PlatformPeer a({"--echo", "0x30101"});
    PlatformPeer b({"--echo", "0x30101"});
    ASSERT_TRUE(a.ok() && b.ok());
    TBX_F_VP_COM_SetOfflineHooks(OnlineMode, nullptr);
    int owner = 0;
    // owner only serves as a non-null client record; OnlineMode never reads it.
    auto* s = TBX_F_VP_COM_StartServer(reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(&owner), "127.0.0.1",
                                       a.port(), nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            unsigned char* buf = nullptr;
            int cap = 0;
            // Each caller reuses its buffer until stop is set and releases it after the loop.
            while (!stop) {
                const std::string body = "caller " + std::to_string(t);
                uint32_t result = 0;
                int len = 0;
                int rc = TBX_F_VP_COM_TRANS_CallRemoteProcess(
                    s, 0x30101, body.data(), static_cast<int>(body.size()), &result, &buf, &cap, &len, 3000);
                if (rc == 0) {
                    if (std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)) == body) {
                        ++answered;
                    } else {
                        ++unexpected;
                    }
                } else if (rc != -2 && rc != 251 && rc != 252) {
                    ++unexpected;
                }
                // Return values are ignored; these calls only read the connection state at the
                // same time as the swaps.
                TBX_F_VP_COM_CheckAuthConnState(s);
                TBX_F_VP_COM_GetReConnectFlag(s);
                if (rc != 0) {
                    // Short pause after a failure so callers don't spin while no connection is up.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            TBX_F_VP_COM_TRANS_ReleaseDataBuf(buf);
        });
    }
    std::thread swapper([&] {
        for (int i = 0; i < 16; ++i) {
            // The server starts on a, so even i moves it to b and odd i back to a: 16 swaps,
            // ending on a.
            TBX_F_VP_COM_SetServerAddr(s, "127.0.0.1", (i % 2) ? a.port() : b.port());
            TBX_F_VP_COM_SetReConnect(s);
            WaitUntil([&] { return TBX_F_VP_COM_CheckAuthConnState(s) == 1; }, 5000);
            // A call caught on the connection just replaced waits out its timeout: the next
            // swap comes once a call has been answered over the new one.
            const int before = answered.load();
            WaitUntil([&] { return answered.load() > before; }, 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    swapper.join();
    stop = true;
    for (auto& th : callers) {
        th.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(answered.load(), 0);
    // Both peers must have logged echo requests, showing that calls reached each server across the
    // swaps.
    EXPECT_FALSE(a.Received(0x30101).empty());
    EXPECT_FALSE(b.Received(0x30101).empty());
    TBX_F_VP_COM_StopServer(s);
    // The hooks are not tied to s, so they are cleared for later tests.
    TBX_F_VP_COM_SetOfflineHooks(nullptr, nullptr);
}

} // namespace
