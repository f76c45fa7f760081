// The module registry: the twelve modules the bus hosts, in the order it registers them, each
// made by its descriptor's factory with the clock given, and each reading time from that
// clock alone.
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "TBX_SYS_Clock.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

TEST(ModuleRegistry, TheTwelveModulesInRegistrationOrder) {
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {1007, "HMCP"}, {2020, "HZDH"}, {2190, "HZZL"}, {2060, "HZXM"}, {2140, "GZQH"}, {2150, "ALRS"},
        {1004, "OWSP"}, {2050, "BJHB"}, {2160, "GZJK"}, {1009, "SRSP"}, {2170, "SZQH"}, {1010, "EPMY"},
    };
    std::vector<std::pair<uint32_t, std::string>> listed;
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        const _TBX_S_PVM_MODULE_DESC* d = TBX_F_PVM_GetModuleList()[i];
        listed.emplace_back(d->dwVendorId, d->sName);
        EXPECT_EQ(TBX_F_PVM_FindModule(d->dwVendorId), d);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(TBX_F_PVM_FindModule(4242), nullptr);
}

TEST(ModuleRegistry, EveryModuleReadsTimeFromTheClockItWasMadeWith) {
    int timed = 0;
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        const _TBX_S_PVM_MODULE_DESC* d = TBX_F_PVM_GetModuleList()[i];
        SCOPED_TRACE(d->sName);
        TBX_C_SYS_ManualClock clock(5000000);
        std::unique_ptr<TBX_I_PVM_DevProtocol> module(d->pfnCreate(clock.Clock()));
        ASSERT_NE(module, nullptr);
        FakeBus bus(module.get());
        ASSERT_EQ(bus.Init(static_cast<int>(d->dwVendorId)), 1);
        // A camera connect whose connection the bus never answers.
        // The port relay has its own string: a device id and its port-data mode.
        const std::vector<uint8_t> body =
            d->dwVendorId == TBX_D_VENDOR_ID_EPMY
                ? tbxharness::EpmyConnectBody(0x10001u, {.devId = "EP-1", .port = 5800})
                : tbxharness::ConnectBody(static_cast<int>(d->dwVendorId), 0x10001u,
                                          {.port = 5800, .pwd = "pw", .ch = 1});
        std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, body);
        ASSERT_EQ(ups.size(), 1u);
        if (ups[0].IsOrder()) {
            // A module whose flows this build does not carry: answered at once from its
            // order table.
            EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
            continue;
        }
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
        ++timed;
        // However long the system runs, nothing ends while the module's clock stands...
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_TRUE(bus.Timer().empty());
        }
        // ...and its time limit ends the wait once the clock moves on.
        clock.Advance(24LL * 3600 * 1000);
        ups = bus.Timer();
        ASSERT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
        EXPECT_NE(bus.OrderMsgs(ORDER_CAMERA_CONNECT)[0].Result(), 0);
        bus.Uninit();
    }
    EXPECT_GE(timed, 2) << "SRSP and HZXM log in";
}

} // namespace
