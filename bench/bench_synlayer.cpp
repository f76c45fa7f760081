// Synchronous request layer, beside what it stands on, in one run:
// - BM_SynCallRoundTrip: TBX_F_NXTP_SYN_CallRemoteProcess through the layer and the bus
//   to a module that answers at once; p50 and p99 in microseconds (goal: p99 under 1 ms);
// - BM_BusOnlyRoundTrip: the same order posted to the bus directly and its answer taken
//   from the bus's event callback;
// - BM_SynMediaEvents: media events (4 KiB frames) raised by a module, carried by the bus
//   and the layer to a camera's media callback, which puts each into a frame list that
//   another thread empties, as the NXTP camera and the player do; events per second;
// - BM_FrameListPutTake: the frame list's own put/take rate for the same frames.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_VPI_TOOLS_MediaFrameList.h"

#include "echo_bus_bench_support.h"
#include "framelist_bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kVendor = echobench::kEchoVendor;
constexpr int kFrameBytes = 4096;
constexpr int kBurst = 1000;

// Answers every order at once, in place; ORDER_START_GET_ALARM {camera id, n, length}
// first raises n media events of that many data bytes for the camera.
class EchoModule : public echobench::EchoModule {
  protected:
    void BeforeAnswer(unsigned char* in_pMsg, int in_iMsgLen) override {
        if (tbxbo::Get32s(in_pMsg) == ORDER_START_GET_ALARM && in_iMsgLen >= 36) {
            const int n = tbxbo::Get32s(in_pMsg + 28);
            const int len = tbxbo::Get32s(in_pMsg + 32);
            std::vector<unsigned char> ev(static_cast<size_t>(92 + len), 0x5A);
            std::fill(ev.begin(), ev.begin() + 92, 0);
            tbxbo::Put32(ev.data(), ORDER_MEDIA_DATA);
            tbxbo::Put32(ev.data() + 12, vendor());
            tbxbo::Put32(ev.data() + 20, static_cast<uint32_t>(68 + len));
            tbxbo::Put32(ev.data() + 24, tbxbo::Get32(in_pMsg + 24));
            tbxbo::Put32(ev.data() + 36, 10); // H.264
            tbxbo::Put32(ev.data() + 88, static_cast<uint32_t>(len));
            for (int i = 0; i < n; ++i) {
                tbxbo::Put32(ev.data() + 32, static_cast<uint32_t>(i));
                Raise(ev.data(), static_cast<int>(ev.size()));
            }
        }
    }
};

void Quiet() {
    echobench::QuietBus<EchoModule>();
}

_TBX_S_NXTP_SYN_MODULE_DATA* StartLayer() {
    Quiet();
    return TBX_F_NXTP_SYN_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                                  nullptr, nullptr);
}

using echobench::Percentiles;

void BM_SynCallRoundTrip(benchmark::State& state) {
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = StartLayer();
    if (layer == nullptr) {
        state.SkipWithError("layer did not start");
        return;
    }
    unsigned char body[8] = {};
    unsigned char* reply = nullptr;
    int32_t cap = 0, len = 0;
    uint32_t result = 0;
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int ret = TBX_F_NXTP_SYN_CallRemoteProcess(layer, ORDER_CAMERA_QUERY_CONN_MODE, kVendor, body,
                                                         sizeof body, &result, &reply, &cap, &len, 1000);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (ret != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    TBX_F_NXTP_SYN_ReleaseDataBuf(reply);
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    Percentiles(state, us);
}
BENCHMARK(BM_SynCallRoundTrip)->Iterations(5000)->UseRealTime();

void BM_BusOnlyRoundTrip(benchmark::State& state) {
    Quiet();
    echobench::Waiter w;
    _TBX_S_NXTP_MCSERVER_DATA* bus = TBX_F_NXTP_CreateProtocolBusServer(
        0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0, &echobench::OnAnswer, &w, nullptr, nullptr);
    if (bus == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    std::vector<double> us =
        echobench::OrderRoundTrips(state, bus, w, ORDER_CAMERA_QUERY_CONN_MODE, 0x80000000u);
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    Percentiles(state, us);
}
BENCHMARK(BM_BusOnlyRoundTrip)->Iterations(5000)->UseRealTime();

// The camera's side: frames into its list, counted; a player thread takes them.
struct Sink {
    void* list = TBX_F_VPI_TOOLS_MFL_CreateFrameList(TBX_D_VPI_TOOLS_MFL_CAMERA_CAPACITY);
    std::atomic<int64_t> delivered{0};
    std::atomic<int64_t> taken{0};
    std::atomic<bool> stop{false};
    ~Sink() { TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(list); }
    static void OnMedia(void* user, uint32_t, int, uint32_t, _TBX_S_MON_MEDIA_FRAME_HEAD* head,
                        unsigned char* data, int len) {
        auto* self = static_cast<Sink*>(user);
        TBX_F_VPI_TOOLS_MFL_AddFrameData(self->list, head, data, len);
        self->delivered.fetch_add(1);
    }
    void Take() {
        while (!stop.load()) {
            if (framelistbench::TakeFrame(list)) {
                taken.fetch_add(1);
            }
        }
    }
};

void BM_SynMediaEvents(benchmark::State& state) {
    _TBX_S_NXTP_SYN_MODULE_DATA* layer = StartLayer();
    if (layer == nullptr) {
        state.SkipWithError("layer did not start");
        return;
    }
    Sink sink;
    const uint32_t cam = TBX_F_NXTP_SYN_CreateCameraData(
        layer, &Sink::OnMedia, &sink, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::thread player([&] { sink.Take(); });
    unsigned char body[12];
    tbxbo::Put32(body, cam);
    tbxbo::Put32(body + 4, kBurst);
    tbxbo::Put32(body + 8, kFrameBytes);
    unsigned char* reply = nullptr;
    int32_t cap = 0, len = 0;
    uint32_t result = 0;
    for (auto _ : state) {
        // The answer comes up behind the burst: every event has reached the callback once
        // the call returns.
        if (TBX_F_NXTP_SYN_CallRemoteProcess(layer, ORDER_START_GET_ALARM, kVendor, body, sizeof body,
                                             &result, &reply, &cap, &len, 10000) != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    sink.stop.store(true);
    player.join();
    TBX_F_NXTP_SYN_ReleaseDataBuf(reply);
    TBX_F_NXTP_SYN_DeleteCameraData(layer, cam);
    TBX_F_NXTP_SYN_DestroyProtocolBusServer(layer);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    state.SetItemsProcessed(sink.delivered.load());
    state.SetBytesProcessed(sink.delivered.load() * kFrameBytes);
    // A full list drops frames: what the player got of what was delivered.
    state.counters["taken_share"] = sink.delivered.load() > 0 ? static_cast<double>(sink.taken.load()) /
                                                                    static_cast<double>(sink.delivered.load())
                                                              : 0.0;
}
BENCHMARK(BM_SynMediaEvents)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FrameListPutTake(benchmark::State& state) {
    std::vector<unsigned char> payload(kFrameBytes, 0x5A);
    void* l = TBX_F_VPI_TOOLS_MFL_CreateFrameList(TBX_D_VPI_TOOLS_MFL_CAMERA_CAPACITY);
    int64_t frames = 0;
    for (auto _ : state) {
        std::thread putter([&] {
            _TBX_S_MON_MEDIA_FRAME_HEAD h{};
            h.iVideoCodecId = 10;
            for (int n = 0; n < kBurst; ++n) {
                while (TBX_F_VPI_TOOLS_MFL_GetNodeNum(l) >= TBX_D_VPI_TOOLS_MFL_CAMERA_CAPACITY) {
                    std::this_thread::yield();
                }
                h.dwTimestamp = static_cast<uint32_t>(n);
                TBX_F_VPI_TOOLS_MFL_AddFrameData(l, &h, payload.data(), kFrameBytes);
            }
        });
        framelistbench::TakeFrames(l, kBurst);
        putter.join();
        frames += kBurst;
    }
    TBX_F_VPI_TOOLS_MFL_ReleaseFrameList(l);
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * kFrameBytes);
}
BENCHMARK(BM_FrameListPutTake)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
