// Many producers and takers on one queue: every block arrives exactly once, intact, and
// in each producer's order.
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Block layout: producer id (4), sequence (4), length-dependent filler from both.
std::vector<uint8_t> MakeBlock(uint32_t producer, uint32_t seq) {
    // The length runs from 8 to 307 bytes and changes with both numbers, so blocks of many sizes
    // pass through the queue; for example producer 2, sequence 5 gives (185 + 22) % 300 = 207 and
    // a length of 215.
    size_t len = 8 + (seq * 37 + producer * 11) % 300;
    std::vector<uint8_t> b(len);
    // Producer id and sequence are copied in host byte order, the same way CheckBlock reads them
    // back, so the header needs no conversion.
    std::memcpy(b.data(), &producer, 4);
    std::memcpy(b.data() + 4, &seq, 4);
    for (size_t i = 8; i < len; ++i) {
        // The cast wraps the filler modulo 256, and the filler depends on i, so a block that is
        // shifted, cut short or mixed with another fails the byte comparison.
        b[i] = static_cast<uint8_t>(producer * 31 + seq * 7 + i);
    }
    return b;
}

// Rebuilds the expected block from the header the block carries and compares the two. It fails on
// fewer than 8 bytes, a wrong length or any differing byte, and it writes producer and seq even
// when the comparison fails.
bool CheckBlock(const uint8_t* p, int len, uint32_t* producer, uint32_t* seq) {
    if (len < 8) {
        return false;
    }
    std::memcpy(producer, p, 4);
    std::memcpy(seq, p + 4, 4);
    std::vector<uint8_t> expect = MakeBlock(*producer, *seq);
    // The length is compared first, so memcmp never reads past the len bytes that were received.
    return static_cast<size_t>(len) == expect.size() && std::memcmp(expect.data(), p, expect.size()) == 0;
}

struct Params {
    int producers;
    int takers;
    int perProducer;
    int capacity;
};

class QueueStress : public ::testing::TestWithParam<Params> {};

TEST_P(QueueStress, ExactlyOnceIntactInProducerOrder) {
    const Params p = GetParam();
    void* q = nullptr;
    // On success InitQueue returns 1 and stores the queue handle in q, which every thread then
    // shares.
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, p.capacity), 1);

    std::vector<std::thread> producers;
    for (int i = 0; i < p.producers; ++i) {
        // i is captured by value so each thread keeps its own producer id; everything else is
        // taken by reference, and that stays valid because all threads are joined before the test
        // returns.
        producers.emplace_back([&, i] {
            for (int s = 0; s < p.perProducer; ++s) {
                std::vector<uint8_t> b = MakeBlock(static_cast<uint32_t>(i), static_cast<uint32_t>(s));
                // The put is retried with a 100 ms wait until it is accepted, so no block is
                // skipped. Each producer puts its blocks one after another, so its own order is
                // fixed before the queue sees them.
                while (TBX_F_TOOLS_QUEUE_SetData(q, b.data(), static_cast<int>(b.size()), 100) != 1) {
                }
            }
        });
    }

    std::mutex m;
    // Holds the sequences received, one list per producer id; all takers share it under m.
    std::vector<std::vector<uint32_t>> seen(static_cast<size_t>(p.producers));
    std::atomic<int> received{0};
    std::atomic<int> corrupt{0};
    const int total = p.producers * p.perProducer;
    std::vector<std::thread> takers;
    for (int t = 0; t < p.takers; ++t) {
        // Each taker owns its own growable buffer (buf, cap), which GetDataEx reuses from call to
        // call, and frees it once at the end.
        takers.emplace_back([&] {
            unsigned char* buf = nullptr;
            int cap = 0;
            // received counts corrupt blocks as well, so a bad block cannot keep the takers
            // looping forever.
            while (received.load() < total) {
                int len = 0;
                // The 20 ms wait lets a taker recheck received, so it stops soon after another
                // taker takes the last block.
                if (TBX_F_TOOLS_QUEUE_GetDataEx(q, &buf, &len, &cap, 20) != 1) {
                    continue;
                }
                uint32_t prod = 0, seq = 0;
                // The id is range-checked before it indexes seen.
                if (!CheckBlock(buf, len, &prod, &seq) || prod >= static_cast<uint32_t>(p.producers)) {
                    corrupt++;
                } else {
                    std::lock_guard<std::mutex> lock(m);
                    seen[prod].push_back(seq);
                }
                received++;
            }
            TBX_F_TOOLS_QUEUE_FreeMemory(&buf);
        });
    }
    for (auto& t : producers) {
        t.join();
    }
    for (auto& t : takers) {
        t.join();
    }
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(received.load(), total);
    for (int i = 0; i < p.producers; ++i) {
        auto& v = seen[static_cast<size_t>(i)];
        ASSERT_EQ(v.size(), static_cast<size_t>(p.perProducer)) << "producer " << i;
        // With one taker, push order equals take order, so the exact order is checked. With
        // several takers, pushes under m can come in a different order than the queue handed the
        // blocks out, so only the sorted list is checked. A sorted list equal to 0..perProducer-1
        // means every block arrived exactly once.
        if (p.takers == 1) {
            for (int s = 0; s < p.perProducer; ++s) {
                ASSERT_EQ(v[static_cast<size_t>(s)], static_cast<uint32_t>(s)) << "producer " << i;
            }
        } else {
            std::vector<uint32_t> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            for (int s = 0; s < p.perProducer; ++s) {
                ASSERT_EQ(sorted[static_cast<size_t>(s)], static_cast<uint32_t>(s)) << "producer " << i;
            }
        }
    }
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q), 0);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
}

// The first shape checks order. The third, with capacity 1, makes producers wait on almost every
// put.
INSTANTIATE_TEST_SUITE_P(Shapes, QueueStress,
                         ::testing::Values(Params{6, 1, 2000, 16},  // per-producer order
                                           Params{4, 4, 2000, 8},   // exactly once
                                           Params{8, 3, 1000, 1})); // tiny capacity

// Counts every allocation made through the hook, from all threads together.
std::atomic<int> g_allocCalls{0};

void* SometimesFailingAlloc(unsigned long size) {
    // Calls 3, 10, 17, and every seventh after that return nullptr; every other call allocates.
    if (g_allocCalls.fetch_add(1) % 7 == 3) {
        return nullptr;
    }
    return malloc(size);
}

TEST(QueueConcurrency, FailedPutsUnderLoadKeepCountsConsistent) {
    void* q = nullptr;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, 4), 1);
    // The hook applies to the whole process, so it is reset to nullptr before any check that puts
    // data.
    TBX_F_TOOLS_QUEUE_SetAllocHook(SometimesFailingAlloc);
    std::atomic<int> accepted{0};
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int i = 0; i < 4; ++i) {
        producers.emplace_back([&] {
            for (int s = 0; s < 500; ++s) {
                // Only a return of 1 is counted. A put that ran out of room after 50 ms or failed
                // to allocate returns something else.
                if (TBX_F_TOOLS_QUEUE_SetData(q, "data", 4, 50) == 1) {
                    accepted++;
                }
            }
        });
    }
    std::thread taker([&] {
        char buf[8];
        // The taker goes on after the producers are done until the count reaches 0, so every
        // accepted block is taken before the totals are compared.
        while (!done.load() || TBX_F_TOOLS_QUEUE_GetCount(q) > 0) {
            int len = sizeof buf;
            if (TBX_F_TOOLS_QUEUE_GetData(q, buf, &len, 10) == 1) {
                taken++;
            }
        }
    });
    for (auto& t : producers) {
        t.join();
    }
    done = true;
    taker.join();
    TBX_F_TOOLS_QUEUE_SetAllocHook(nullptr);
    // The counts are equal only if no failed put left a block behind and no accepted put was lost.
    EXPECT_EQ(accepted.load(), taken.load());
    // All four places are free again.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetData(q, "x", 1, 0), 1);
    }
    // With no wait, a fifth put to the full capacity-4 queue is refused at once.
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetData(q, "x", 1, 0), 0);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
}

} // namespace
