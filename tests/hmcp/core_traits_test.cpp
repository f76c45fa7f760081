// What the HMCP module takes from the module core as traits rather than code of its own:
// the bus stopping gets no NET_TCP_DISCONNECT, a re-routing notice leaves a half-received
// packet whole, a packet declaring more than 0x13FFFFF bytes empties the buffer at its head
// while one just below the limit is waited for, and the contract's lines carry no code.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_HMCP_Protocol.h"
#include "log_capture.h"
#include "module_harness.h"

#include <gtest/gtest.h>

namespace {

using tbxharness::FakeBus;
using tbxharness::UpMsg;
using tbxtest::LogCapture;

// kCam is the id the orders name and kBus the bus connection id the fake bus reports; LogIn
// completes the connect on kBus and Device delivers on it, so the two must match.
constexpr uint32_t kCam = 0x5A5A0011u;
constexpr uint32_t kBus = 0x0B000011u;

// Builds a device packet with a 40-byte head: 0xFFFFFFFF as the first word, the total at 4 (head
// plus body, so an 8-byte body gives 48), the function at 20, the result at 32 and the body length
// at 36, with the body behind.
std::vector<uint8_t> Packet(uint32_t func, int32_t result, const std::vector<uint8_t>& body) {
    Fix f(40);
    f.u32(0, 0xFFFFFFFFu)
        .u32(4, static_cast<uint32_t>(40 + body.size()))
        .u32(20, func)
        .s32(32, result)
        .u32(36, static_cast<uint32_t>(body.size()));
    return f.append(body).b;
}

// Each rig has its own module on a manual clock and a fake bus. logic stays 0 until LogIn reads it
// from the connect request, so LogIn must run before Device.
struct Rig {
    TBX_C_SYS_ManualClock clock{7000000};
    TBX_C_PVM_DP_HMCP_Protocol module{clock.Clock()};
    FakeBus bus{&module};
    uint32_t logic = 0;

    // Init returns 1 when the module accepts the HMCP vendor id.
    Rig() { EXPECT_EQ(bus.Init(TBX_D_VENDOR_ID_HMCP), 1); }

    // A camera logged in.
    void LogIn() {
        std::vector<UpMsg> ups = bus.Order(
            ORDER_CAMERA_CONNECT, 0x80000001u,
            tbxharness::ConnectBody(TBX_D_VENDOR_ID_HMCP, kCam,
                                    {.devId = "dev-7", .port = 8000, .user = "u", .pwd = "p", .ch = 1}));
        ASSERT_EQ(ups.size(), 1u);
        // Word 316 of the connect request is the logical connection id that later deliveries must
        // carry.
        logic = ups[0].U32(316);
        bus.FinishConnect(ups[0], kBus, 0);
        // With the TCP connect finished, a login answer with result 0 and a 72-byte zero body must
        // give exactly one up-call with result 0.
        std::vector<UpMsg> ok = Device(Packet(TBX_D_PVM_DP_HMCP_FUNC_LOGIN, 0, Fix(72).b));
        ASSERT_EQ(ok.size(), 1u);
        ASSERT_EQ(ok[0].Result(), 0);
    }
    std::vector<UpMsg> Device(const std::vector<uint8_t>& bytes) {
        return bus.DeliverData(logic, kBus, bytes);
    }
};

TEST(HmcpCoreTraits, TheBusStoppingGetsNoDisconnect) {
    Rig rig;
    rig.LogIn();
    // Uninit returns no up-calls, so no NET_TCP_DISCONNECT goes out for the live connection, yet
    // the camera table is emptied.
    EXPECT_TRUE(rig.bus.Uninit().empty());
    EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCameraNum(), 0);
}

TEST(HmcpCoreTraits, AReroutingNoticeKeepsTheHalfReceivedPacket) {
    Rig rig;
    rig.LogIn();
    rig.bus.Order(ORDER_OPEN_REALPLAY, 0x80000002u, Fix(8).u32(0, kCam).b);
    const std::vector<uint8_t> open = Packet(TBX_D_PVM_DP_HMCP_FUNC_OPEN_REALPLAY, 0, Fix(8).b);
    // Only 20 of the open answer's 48 bytes arrive, which is less than the 40-byte head, so
    // nothing is answered yet.
    EXPECT_TRUE(rig.Device(std::vector<uint8_t>(open.begin(), open.begin() + 20)).empty());
    EXPECT_TRUE(rig.bus.DeliverRedirect(rig.logic, kBus).empty());
    // The redirect notice kept those 20 bytes, so the remaining 28 complete the packet and yield
    // the open answer.
    std::vector<UpMsg> ok = rig.Device(std::vector<uint8_t>(open.begin() + 20, open.end()));
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].OrderCode(), ORDER_OPEN_REALPLAY);
    EXPECT_EQ(ok[0].Result(), 0);
}

TEST(HmcpCoreTraits, ThePacketLimitIsTheModulesOwn) {
    struct Case {
        uint32_t total;
        bool refused;
    } cases[] = {{0x13FFFFFu, false}, {0x1400000u, true}, {0xFFFFFFFFu, true}};
    for (const Case& c : cases) {
        // A fresh rig per case, so a buffer left by one case cannot reach the next.
        Rig rig;
        rig.LogIn();
        // The capture starts after LogIn, so only this delivery's lines are counted.
        LogCapture log;
        EXPECT_TRUE(rig.Device(Fix(40).u32(0, 0xFFFFFFFFu).u32(4, c.total).b).empty()) << c.total;
        EXPECT_EQ(rig.module.TBX_F_PVM_HMCP_GetCamera(0)->tRecv.iLen, c.refused ? 0 : 40) << c.total;
        EXPECT_EQ(log.Count("TBX_F_PVM_DoCameraProRecvData iPacketSize error."), c.refused ? 1 : 0)
            << c.total;
    }
}

TEST(HmcpCoreTraits, TheContractsLinesCarryNoCode) {
    Rig rig;
    LogCapture log;
    // Eight bytes through each entry point: each contract line logs the length once, and no line
    // carries the module's own prefix.
    rig.bus.Net(std::vector<uint8_t>(8));
    rig.bus.Order(std::vector<uint8_t>(8));
    EXPECT_EQ(log.Count("TBX_F_PVM_InputNetData in_iMsgLen 8"), 1);
    EXPECT_EQ(log.Count("TBX_F_PVM_InputUpOrderData in_iMsgLen 8"), 1);
    EXPECT_EQ(log.Count("TBX_F_PVM_HMCP_"), 0);
}

} // namespace
