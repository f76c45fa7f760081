// Orders through the protocol bus: routing by vendor id, the at-once failure for a vendor
// without a module, the wake-up of the bus thread by a posted order, queues that drop and
// count instead of blocking the bus thread, the bus's own order and its timers.
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"
#include "responder_helper.h"

#include <unistd.h>

#include <gtest/gtest.h>

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;

namespace {

// The vendors of the module registry.
std::vector<uint32_t> Vendors() {
    std::vector<uint32_t> v;
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        v.push_back(TBX_F_PVM_GetModuleList()[i]->dwVendorId);
    }
    return v;
}
const std::vector<uint32_t> kVendors = Vendors();

TEST(BusRouting, AnOrderReachesTheModuleOfItsVendorAndTheAnswerComesUp) {
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    for (uint32_t vendor : kVendors) {
        SCOPED_TRACE(vendor);
        auto r = bus.Call(ORDER_CAMERA_CONNECT, vendor, std::vector<uint8_t>(8, 0), 10000);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(S32(*r, 4), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
        EXPECT_EQ(S32(*r, 16), 0);
        EXPECT_EQ(U32(*r, 28), vendor); // written by the module that got it
    }
    // Each module got exactly its own order.
    for (uint32_t vendor : kVendors) {
        EXPECT_EQ(probes.Probe(vendor)->OrderCodes(), std::vector<int>{ORDER_CAMERA_CONNECT}) << vendor;
    }
    EXPECT_EQ(bus.ForeignThreadCalls(), 0);
}

TEST(BusRouting, AnOrderForAVendorWithoutAModuleFailsAtOnce) {
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    nxtptest::LogCapture log;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    auto r = bus.Call(ORDER_OPEN_REALPLAY, 2107, std::vector<uint8_t>(12, 0), 10000);
    ASSERT_TRUE(r.has_value());
    // Far below any caller's time-out (the wait above would have run 10 s).
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - t0, 5000);
    EXPECT_EQ(S32(*r, 0), ORDER_OPEN_REALPLAY);
    EXPECT_EQ(S32(*r, 4), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    EXPECT_EQ(S32(*r, 16), TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
    EXPECT_EQ(U32(*r, 12), 2107u);
    EXPECT_TRUE(
        log.Has("TBX_F_NXTP_MC_SendOrderDataToProtocol TBX_F_NXTP_MC_QueryVendorDataByVendorId fail."));
    EXPECT_TRUE(log.Has("TBX_F_NXTP_MC_DoMsgQueue TBX_F_NXTP_MC_SendOrderDataToProtocol fail."));
    // An event (no transaction id) or an answer for such a vendor is only dropped.
    const size_t before = bus.UpCount();
    ASSERT_TRUE(bus.Send(bustest::Order(ORDER_MEDIA_DATA, 2107, 0, std::vector<uint8_t>(8, 0))));
    ASSERT_TRUE(bus.Send(bustest::Order(ORDER_OPEN_REALPLAY, 2107, 77, std::vector<uint8_t>(8, 0), 1)));
    // A later order shows that the two were handled.
    ASSERT_TRUE(bus.Call(ORDER_CAMERA_CONNECT, 1009, std::vector<uint8_t>(8, 0), 10000).has_value());
    EXPECT_EQ(bus.UpCount(), before + 1);
}

TEST(BusRouting, ThePostedOrderWakesTheBusThread) {
    // Without the wake-up each order would wait for the rest of a 100 ms socket pass.
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    usleep(300000); // the thread sits in its socket wait
    constexpr int kOrders = 30;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    for (int i = 0; i < kOrders; ++i) {
        ASSERT_TRUE(bus.Call(ORDER_CAMERA_CONNECT, 1009, std::vector<uint8_t>(8, 0), 10000).has_value());
        usleep(2000); // and back into it
    }
    const int64_t ms = TBX_F_THREAD_MonotonicMs() - t0;
    EXPECT_LT(ms, kOrders * 100 / 2) << ms << " ms for " << kOrders << " orders";
}

TEST(BusRouting, AFullModuleEventQueueDropsAndCountsWithoutBlockingTheBusThread) {
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    // One order makes its module raise 10050 events in one go: 10000 fit, the 50 after
    // them and the order's answer are dropped at once.
    std::vector<uint8_t> body(12, 0);
    bustest::Put32(body, 4, 10050);
    bustest::Put32(body, 8, 64);
    ASSERT_TRUE(bus.Send(bustest::Order(ProbeModule::kOrderUpBurst, 1009, bus.NewTransId(), body)));
    // The 10000 events come up in the same pass (with a waiting put the bus thread would
    // first hang for 51 x 2 s).
    auto last = bus.WaitUp(
        [](const std::vector<uint8_t>& m) { return S32(m, 0) == ORDER_MEDIA_DATA && U32(m, 24) == 9999; },
        60000);
    ASSERT_TRUE(last.has_value());
    // And the bus goes on serving orders.
    ASSERT_TRUE(bus.Call(ORDER_CAMERA_CONNECT, 2060, std::vector<uint8_t>(8, 0), 10000).has_value());
    _TBX_S_NXTP_MC_STAT st{};
    ASSERT_EQ(TBX_F_NXTP_MC_GetStat(bus.handle(), &st), 1);
    EXPECT_EQ(st.ullModuleEventDrops, 51u);
    size_t media = 0;
    for (const auto& m : bus.Ups()) {
        media += S32(m, 0) == ORDER_MEDIA_DATA;
    }
    EXPECT_EQ(media, 10000u);
}

TEST(BusRouting, UpCallsThatCarryNothingAreIgnored) {
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    // Straight into the up-callback: length 0, no data, no bus.
    unsigned char byte = 0;
    TBX_F_NXTP_MC_PVM_EventCallback(bus.handle(), TBX_D_PVM_EVENT_KIND_ORDER_MSG, 1009, &byte, 0);
    TBX_F_NXTP_MC_PVM_EventCallback(bus.handle(), TBX_D_PVM_EVENT_KIND_ORDER_MSG, 1009, nullptr, 8);
    TBX_F_NXTP_MC_PVM_EventCallback(nullptr, TBX_D_PVM_EVENT_KIND_ORDER_MSG, 1009, &byte, 1);
    // A net request of a function the bus does not serve, sent by a module.
    std::vector<uint8_t> body(4 + 28, 0); // camera id, then the 28-byte net message
    bustest::Put32(body, 4, NET_REDIRECT_DATA);
    auto r = bus.Call(ProbeModule::kOrderUpNet, 1009, body, 10000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(bus.UpCount(), 1u); // the answer alone
    EXPECT_TRUE(probes.Probe(1009)->NetMsgs().empty());
}

TEST(BusRouting, TheBusAnswersTheDeviceStateQueryItself) {
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    struct Case {
        int32_t count;
        int32_t result;
    };
    // A bad count, and a good one that cannot go out without the cloud login.
    for (Case c : {Case{0, 1}, Case{10001, 1}, Case{3, 3}}) {
        std::vector<uint8_t> body(4, 0);
        bustest::Put32(body, 0, static_cast<uint32_t>(c.count));
        auto r = bus.Call(0x101, 0, body, 10000);
        ASSERT_TRUE(r.has_value()) << c.count;
        EXPECT_EQ(S32(*r, 4), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
        EXPECT_EQ(S32(*r, 16), c.result) << c.count;
    }
    for (uint32_t vendor : kVendors) {
        EXPECT_TRUE(probes.Probe(vendor)->OrderCodes().empty());
    }
}

TEST(BusRouting, TimersRunOnTheBusThread) {
    ProbeRegistry probes;
    const int64_t t0 = TBX_F_THREAD_MonotonicMs();
    Bus bus;
    ASSERT_TRUE(bus.ok());
    usleep(2600000);
    // The timer callback once a second, every module's timer every pass.
    const uint64_t calls = bus.TimerCalls();
    EXPECT_GE(calls, 2u);
    EXPECT_LE(calls, static_cast<uint64_t>((TBX_F_THREAD_MonotonicMs() - t0) / 1000 + 1));
    for (uint32_t vendor : kVendors) {
        EXPECT_GE(probes.Probe(vendor)->Timers(), 10u) << vendor;
    }
    EXPECT_EQ(bus.ForeignThreadCalls(), 0);
}

} // namespace
