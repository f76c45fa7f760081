// Protocol bus:
// - BM_BusOrderRoundTrip: an order posted through the bus to a module that answers at
//   once, until its answer comes up through the event callback; p50 and p99 in
//   microseconds;
// - BM_BusIdleCpu: CPU time the process spends per second of wall time with one started
//   bus and nothing to do (percent of one core).
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_NXTP_McServer.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteOrder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Answers every order at once, in place.
class EchoModule : public TBX_I_PVM_DevProtocol {
  public:
    int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                        void* in_pUser) override {
        vendor_ = static_cast<uint32_t>(in_iVendorId);
        cb_ = in_pfnCallback;
        user_ = in_pUser;
        return 1;
    }
    void TBX_F_PVM_UninitDevProtocolModule() override { cb_ = nullptr; }
    void TBX_F_PVM_InputNetData(unsigned char*, int) override {}
    void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) override {
        if (cb_ == nullptr || in_iMsgLen < TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
            return;
        }
        TBX_F_PVM_ORDER_SetResponse(in_pMsg, in_iMsgLen, 0);
        cb_(user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendor_, in_pMsg, in_iMsgLen);
    }
    void TBX_F_PVM_Timer() override {}

  private:
    uint32_t vendor_ = 0;
    TBX_PVM_EventCallback cb_ = nullptr;
    void* user_ = nullptr;
};

TBX_I_PVM_DevProtocol* MakeEcho(void*, int, uint32_t in_dwVendorId) {
    return in_dwVendorId == 1009 ? new EchoModule : nullptr;
}

struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    uint32_t answered = 0;
};

void OnEvent(void* user, unsigned char* data, int len) {
    auto* w = static_cast<Waiter*>(user);
    if (len >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        std::lock_guard<std::mutex> l(w->mu);
        w->answered = tbxbo::Get32(data + 8);
        w->cv.notify_all();
    }
}

_TBX_S_NXTP_MCSERVER_DATA* StartBus(Waiter* w) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    _TBX_S_NXTP_MC_TEST_HOOKS hooks{&MakeEcho, nullptr, 0};
    TBX_F_NXTP_MC_SetTestHooks(&hooks);
    return TBX_F_NXTP_CreateProtocolBusServer(0, "127.0.0.1", 9, "", 0, "", 0, 0, "", 0, "", 0, 1, 0,
                                              &OnEvent, w, nullptr, nullptr);
}

void BM_BusOrderRoundTrip(benchmark::State& state) {
    Waiter w;
    _TBX_S_NXTP_MCSERVER_DATA* bus = StartBus(&w);
    if (bus == nullptr) {
        state.SkipWithError("bus did not start");
        return;
    }
    unsigned char order[32] = {};
    tbxbo::Put32(order, ORDER_CAMERA_CONNECT);
    tbxbo::Put32(order + 12, 1009);
    tbxbo::Put32(order + 20, 8);
    std::vector<double> us;
    uint32_t trans = 0;
    for (auto _ : state) {
        tbxbo::Put32(order + 8, ++trans);
        const auto t0 = std::chrono::steady_clock::now();
        TBX_F_NXTP_SendMsgData(bus, order, sizeof order, 1000);
        std::unique_lock<std::mutex> l(w.mu);
        w.cv.wait(l, [&] { return w.answered == trans; });
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    TBX_F_NXTP_DestroyProtocolBusServer(bus);
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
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
