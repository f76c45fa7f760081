// Media frame list hand-over: frames put by one thread and taken by another, for 4 KiB
// and 200 KiB frames. The putter waits for room (a full list would drop), so every frame
// is copied in and handed over once; the taker frees each record as a player would.
#include "TBX_VPI_TOOLS_MediaFrameList.h"
#include "framelist_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kCapacity = TBX_D_VPI_TOOLS_MFL_CAMERA_CAPACITY;

void BM_FramePutTake(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int framesPerRun = size > 65536 ? 2000 : 20000;
    std::vector<uint8_t> payload(static_cast<size_t>(size), 0x5A);
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(kCapacity);
    for (auto _ : state) {
        std::thread putter([&] {
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            h.iVideoCodecId = 10;
            for (int n = 0; n < framesPerRun; ++n) {
                while (TBX_F_VPI_TOOLS_MFL_GetNodeNum(l) >= kCapacity) {
                    std::this_thread::yield();
                }
                h.iMediaType = n % 4 == 3 ? 1 : 0;
                h.dwTimestamp = static_cast<uint32_t>(n);
                TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, payload.data(), size);
            }
        });
        framelistbench::TakeFrames(l, framesPerRun);
        putter.join();
    }
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
    const int64_t frames = static_cast<int64_t>(state.iterations()) * framesPerRun;
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * size);
}

BENCHMARK(BM_FramePutTake)
    ->Arg(4096)
    ->Arg(200 * 1024)
    ->ArgName("bytes")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
