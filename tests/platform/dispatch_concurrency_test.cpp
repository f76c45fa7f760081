// The global concurrent queue, barriers, synchronous calls and run-once guards.
#include "PFDispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tbxpf::ConcurrentQueue;
using tbxpf::DispatchQueue;

namespace {

// A gate the tests open once; waits are bounded so a fault fails instead of hanging.
class Gate {
  public:
    // Notifies under the lock: a waiter may destroy the gate as soon as it wakes.
    void open() {
        std::lock_guard<std::mutex> lk(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Counts arrivals; wait() returns once the target is reached.
class Counter {
  public:
    void add() {
        std::lock_guard<std::mutex> lk(m_);
        ++n_;
        cv_.notify_all();
    }
    bool waitFor(int target, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, limit, [&] { return n_ >= target; });
    }
    int value() {
        std::lock_guard<std::mutex> lk(m_);
        return n_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

} // namespace

// 16 player starts and 16 stops may all block at once: each of 32 tasks waits until all 32
// are running, which only works when the pool runs them side by side.
TEST(GlobalQueue, ThirtyTwoBlockedTasksAllRun) {
    Counter arrived;
    Counter finished;
    std::atomic<int> sawAll{0};
    for (int i = 0; i < 32; ++i) {
        DispatchQueue::globalQueue().async([&] {
            arrived.add();
            if (arrived.waitFor(32)) {
                sawAll++;
            }
            finished.add();
        });
    }
    ASSERT_TRUE(finished.waitFor(32, 60s));
    EXPECT_EQ(sawAll.load(), 32);
}

TEST(GlobalQueue, BarrierRunsAfterEveryEarlierTaskAndBeforeEveryLaterOne) {
    DispatchQueue& q = DispatchQueue::globalQueue();
    std::atomic<int> seq{0};
    std::atomic<int> inFlight{0};
    Gate gate;
    Counter earlierStarted;
    Counter done;
    constexpr int kEach = 6;
    std::vector<int> earlierEnd(kEach, -1);
    std::vector<int> laterStart(kEach, -1);
    int barrierAt = -1;
    int barrierSawInFlight = -1;

    for (int i = 0; i < kEach; ++i) {
        q.async([&, i] {
            inFlight++;
            earlierStarted.add();
            gate.wait();
            earlierEnd[i] = seq++;
            inFlight--;
            done.add();
        });
    }
    q.barrierAsync([&] {
        barrierSawInFlight = inFlight.load();
        barrierAt = seq++;
        done.add();
    });
    for (int i = 0; i < kEach; ++i) {
        q.async([&, i] {
            inFlight++;
            laterStart[i] = seq++;
            inFlight--;
            done.add();
        });
    }
    // The earlier tasks run side by side and hold the barrier back.
    ASSERT_TRUE(earlierStarted.waitFor(kEach));
    EXPECT_EQ(done.value(), 0);
    gate.open();
    ASSERT_TRUE(done.waitFor(2 * kEach + 1));

    EXPECT_EQ(barrierSawInFlight, 0);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_LT(earlierEnd[i], barrierAt) << i;
        EXPECT_GT(laterStart[i], barrierAt) << i;
    }
}

TEST(GlobalQueue, SyncCallsReturnAfterTheirTask) {
    DispatchQueue& q = DispatchQueue::globalQueue();
    int value = 0;
    q.sync([&] { value = 1; });
    EXPECT_EQ(value, 1);
    q.barrierSync([&] { value = 2; });
    EXPECT_EQ(value, 2);
}

// A queue of its own runs what was queued before it goes, then joins its threads; it never
// starts more threads than allowed.
TEST(ConcurrentQueueTest, DrainsOnDestructionWithinItsThreadLimit) {
    std::atomic<int> ran{0};
    std::atomic<int> peak{0};
    std::atomic<int> now{0};
    {
        ConcurrentQueue q(3);
        for (int i = 0; i < 50; ++i) {
            q.async([&] {
                const int n = ++now;
                int p = peak.load();
                while (n > p && !peak.compare_exchange_weak(p, n)) {
                }
                std::this_thread::yield();
                --now;
                ran++;
            });
        }
        EXPECT_LE(q.threadCount(), 3);
    }
    EXPECT_EQ(ran.load(), 50);
    EXPECT_LE(peak.load(), 3);
}

TEST(DispatchOnce, RunsOnceWhenManyThreadsArriveTogether) {
    tbxpf::OnceToken token;
    std::atomic<int> runs{0};
    std::atomic<int> sawDone{0};
    bool done = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            tbxpf::dispatchOnce(token, [&] {
                runs++;
                std::this_thread::yield();
                done = true;
            });
            // Every caller returns only after the one run has finished.
            if (done) {
                sawDone++;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawDone.load(), 16);
}
