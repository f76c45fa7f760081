// Queue put+get throughput: the SDK queue beside a plain mutex + deque of vectors, for
// 64 B, 1 KiB and 64 KiB blocks with 1+1 and 4+4 producer/taker threads.
#include "TBX_TOOLS_Queue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Blocks moved per iteration, split evenly across producers: 20000 with 1 pair, 5000 each with 4.
// The integer division keeps the total a multiple of the pair count.
constexpr int kBlocksPerRun = 20000;
constexpr int kCapacity = 10000;

// Each Put copies the block into a new vector and blocks while the queue is full. Get gives up
// after 20 ms, so a taker can recheck whether the run is over.
struct BaselineQueue {
    std::mutex m;
    std::condition_variable notEmpty;
    std::condition_variable notFull;
    std::deque<std::vector<uint8_t>> items;
    size_t cap = kCapacity;

    void Put(const uint8_t* p, size_t n) {
        std::unique_lock<std::mutex> lock(m);
        notFull.wait(lock, [&] { return items.size() < cap; });
        items.emplace_back(p, p + n);
        notEmpty.notify_one();
    }
    bool Get(std::vector<uint8_t>* out) {
        std::unique_lock<std::mutex> lock(m);
        if (!notEmpty.wait_for(lock, std::chrono::milliseconds(20), [&] { return !items.empty(); })) {
            return false;
        }
        *out = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return true;
    }
};

// Starts as many takers as producers. Takers spin until the shared count reaches the total, so a
// run ends only once every block put has also been taken. Relaxed ordering is enough because only
// the count is compared.
template <typename PutFn, typename GetFn> void RunPairs(int pairs, size_t blockSize, PutFn put, GetFn get) {
    std::vector<uint8_t> block(blockSize, 0x5A);
    const int perProducer = kBlocksPerRun / pairs;
    std::atomic<int> taken{0};
    const int total = perProducer * pairs;
    std::vector<std::thread> threads;
    for (int i = 0; i < pairs; ++i) {
        // Producers and takers capture locals by reference; the joins at the end keep those locals
        // alive until every thread has finished.
        threads.emplace_back([&] {
            for (int k = 0; k < perProducer; ++k) {
                put(block.data(), block.size());
            }
        });
        threads.emplace_back([&] {
            while (taken.load(std::memory_order_relaxed) < total) {
                if (get()) {
                    taken.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

void BM_SdkQueue(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    void* q = nullptr;
    TBX_F_TOOLS_QUEUE_InitQueue(&q, kCapacity);
    for (auto _ : state) {
        RunPairs(
            pairs, size,
            [q](const uint8_t* p, size_t n) {
                // The put repeats until SetData returns 1, so no block is skipped while the queue
                // stays full.
                while (TBX_F_TOOLS_QUEUE_SetData(q, p, static_cast<int>(n), 1000) != 1) {
                }
            },
            [q] {
                // buf and cap are per-thread and persist across calls, passed by address so
                // GetDataEx can update them. len is reset on each call.
                thread_local unsigned char* buf = nullptr;
                thread_local int cap = 0;
                int len = 0;
                return TBX_F_TOOLS_QUEUE_GetDataEx(q, &buf, &len, &cap, 20) == 1;
            });
    }
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
    // Counts the blocks RunPairs actually moves, not kBlocksPerRun, to allow for pair counts that
    // do not divide 20000.
    const int64_t blocks = static_cast<int64_t>(state.iterations()) * (kBlocksPerRun / pairs) * pairs;
    state.SetItemsProcessed(blocks);
    state.SetBytesProcessed(blocks * static_cast<int64_t>(size));
}

void BM_BaselineQueue(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    BaselineQueue q;
    for (auto _ : state) {
        RunPairs(
            pairs, size, [&q](const uint8_t* p, size_t n) { q.Put(p, n); },
            [&q] {
                std::vector<uint8_t> v;
                return q.Get(&v);
            });
    }
    const int64_t blocks = static_cast<int64_t>(state.iterations()) * (kBlocksPerRun / pairs) * pairs;
    state.SetItemsProcessed(blocks);
    state.SetBytesProcessed(blocks * static_cast<int64_t>(size));
}

// Six shapes: 1 or 4 pairs times 64, 1024 or 65536 bytes. Real time is used because the work runs
// on threads other than the timing one.
void Shapes(benchmark::internal::Benchmark* b) {
    for (int pairs : {1, 4}) {
        for (int size : {64, 1024, 65536}) {
            b->Args({pairs, size});
        }
    }
    b->ArgNames({"pairs", "bytes"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SdkQueue)->Apply(Shapes);
BENCHMARK(BM_BaselineQueue)->Apply(Shapes);

} // namespace

BENCHMARK_MAIN();
