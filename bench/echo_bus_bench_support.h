// What the benchmarks of the protocol bus share: a module that answers every order at once,
// in place (the bus makes it for kEchoVendor through its test hook), the bus kept quiet, the
// wait for an order's answer through the bus's event callback, timed order round trips and
// their p50 and p99.
#pragma once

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
#include <cstdint>
#include <mutex>
#include <vector>

namespace echobench {

constexpr uint32_t kEchoVendor = 1009;

// Answers every order at once, in place; a subclass may raise events first.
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
        BeforeAnswer(in_pMsg, in_iMsgLen);
        TBX_F_PVM_ORDER_SetResponse(in_pMsg, in_iMsgLen, 0);
        cb_(user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendor_, in_pMsg, in_iMsgLen);
    }
    void TBX_F_PVM_Timer() override {}

  protected:
    // The order before its answer goes up.
    virtual void BeforeAnswer(unsigned char*, int) {}
    // An order message event up to the bus.
    void Raise(unsigned char* in_pMsg, int in_iMsgLen) {
        cb_(user_, TBX_D_PVM_EVENT_KIND_ORDER_MSG, vendor_, in_pMsg, in_iMsgLen);
    }
    uint32_t vendor() const { return vendor_; }

  private:
    uint32_t vendor_ = 0;
    TBX_PVM_EventCallback cb_ = nullptr;
    void* user_ = nullptr;
};

template <class Module> TBX_I_PVM_DevProtocol* MakeModule(void*, int, uint32_t in_dwVendorId) {
    return in_dwVendorId == kEchoVendor ? new Module : nullptr;
}

// No log output, broadcasts to a port nobody listens on, and the bus making Module for
// kEchoVendor.
template <class Module = EchoModule> void QuietBus() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    _TBX_S_NXTP_MC_TEST_HOOKS hooks{&MakeModule<Module>, nullptr, 0};
    TBX_F_NXTP_MC_SetTestHooks(&hooks);
}

// The transaction id of the last answer the bus's event callback brought.
struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    uint32_t answered = 0;
};

// The bus's event callback; user is the Waiter.
inline void OnAnswer(void* user, unsigned char* data, int len) {
    auto* w = static_cast<Waiter*>(user);
    if (len >= TBX_D_PVM_ORDER_MSG_HEAD_SIZE) {
        std::lock_guard<std::mutex> l(w->mu);
        w->answered = tbxbo::Get32(data + 8);
        w->cv.notify_all();
    }
}

// One iteration a round trip of the order (8 body bytes, for kEchoVendor) posted to the bus
// until its answer reached the waiter; transaction ids count on from trans. Microseconds each.
inline std::vector<double> OrderRoundTrips(benchmark::State& state, _TBX_S_NXTP_MCSERVER_DATA* bus, Waiter& w,
                                           int code, uint32_t trans) {
    unsigned char order[32] = {};
    tbxbo::Put32(order, static_cast<uint32_t>(code));
    tbxbo::Put32(order + 12, kEchoVendor);
    tbxbo::Put32(order + 20, 8);
    std::vector<double> us;
    for (auto _ : state) {
        tbxbo::Put32(order + 8, ++trans);
        const auto t0 = std::chrono::steady_clock::now();
        TBX_F_NXTP_SendMsgData(bus, order, sizeof order, 1000);
        std::unique_lock<std::mutex> l(w.mu);
        w.cv.wait(l, [&] { return w.answered == trans; });
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return us;
}

// The counters p50_us and p99_us of the times (none without times).
inline void Percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) {
        return;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

} // namespace echobench
