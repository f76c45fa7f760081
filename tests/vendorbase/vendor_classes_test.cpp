// The further-vendor module classes on the frame as the bus meets them: construction that
// cannot fail, init with a failure injected at every step, uninit twice, the orders of each
// protocol answered at once while the protocol is not built, every other order dropped,
// short orders refused; and the two independent instances of the HZDH class (built on the
// module core itself, its own tests are in tests/hzdh).
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_PVM_DP_SZQH_Protocol.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "vendor_test_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using tbxharness::FakeBus;
using tbxharness::ReplyKeepsRequest;
using tbxharness::UpMsg;

// Each class with the vendor id the bus registers it under and the orders its protocol
// serves, as its own description lists them; "silent" ones are never answered.
struct VendorClass {
    const char* name;
    int vendorId;
    std::function<TBX_C_PVM_DP_VendorBase*()> make;
    std::vector<int> answered;
    std::vector<int> silent;
};

const std::vector<int> kFive = {ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_OPEN_REALPLAY,
                                ORDER_CLOSE_REALPLAY, ORDER_PTZ};

std::vector<int> FivePlus(std::vector<int> more) {
    std::vector<int> all = kFive;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The class the module registry makes for a vendor id.
std::function<TBX_C_PVM_DP_VendorBase*()> Maker(uint32_t in_dwVendorId) {
    return [in_dwVendorId] {
        return dynamic_cast<TBX_C_PVM_DP_VendorBase*>(TBX_F_PVM_FindModule(in_dwVendorId)->pfnCreate({}));
    };
}

const std::vector<VendorClass>& Classes() {
    static const std::vector<VendorClass> classes = {
        {"GZQH", 2140, Maker(2140), kFive, {}},
        {"ALRS", 2150, Maker(2150), kFive, {}},
        {"OWSP", 1004, Maker(1004), kFive, {}},
        {"BJHB",
         2050,
         Maker(2050),
         FivePlus({ORDER_START_TALK, ORDER_START_GET_ALARM, ORDER_STOP_GET_ALARM}),
         {}},
        {"GZJK",
         2160,
         Maker(2160),
         FivePlus({ORDER_QUERY_RECFILE, ORDER_START_PLAY_RECFILE, ORDER_STOP_PLAY_RECFILE,
                   ORDER_CTRL_PLAY_RECFILE, ORDER_START_TALK, ORDER_STOP_TALK, ORDER_START_GET_ALARM,
                   ORDER_STOP_GET_ALARM, ORDER_CTRL_MEDIA_STREAM, ORDER_GET_CONFIG, ORDER_SET_CONFIG,
                   ORDER_MODIFY_DEV_PWD}),
         {ORDER_MEDIA_DATA}},
        {"SZQH",
         2170,
         Maker(2170),
         FivePlus({ORDER_QUERY_RECFILE, ORDER_START_PLAY_RECFILE, ORDER_STOP_PLAY_RECFILE,
                   ORDER_CTRL_PLAY_RECFILE, ORDER_START_TALK, ORDER_STOP_TALK, ORDER_START_GET_ALARM,
                   ORDER_STOP_GET_ALARM, ORDER_MODIFY_DEV_PWD}),
         {ORDER_MEDIA_DATA}},
    };
    return classes;
}

// Every order code there is, and a few that are not.
const int kAllCodes[] = {0x201, 0x202, 0x203, 0x204, 0x210, 0x211, 0x212, 0x213, 0x214, 0x215, 0x216,
                         0x217, 0x218, 0x220, 0x221, 0x303, 0x223, 0x224, 0x225, 0x226, 0x230, 0x231,
                         0x240, 0x241, 0x250, 0x251, 0x260, 0x261, 0x270, 0x271, 0x272, 0x273, 0x274,
                         0x280, 0x281, 0x282, 0x283, 0x285, 0x286, 0x287, 0x288, 0x290, 0x296, 0x297,
                         0x298, 0x299, 0x29A, 0x29B, 0x29C, 0x29D, 0x2A0, 0x2A1, 0x2A2, 0x2A3, 0x2A4,
                         0x2A5, 0x301, 0x302, 0x101, 0x0,   0x7FF};

bool Has(const std::vector<int>& v, int code) {
    return std::find(v.begin(), v.end(), code) != v.end();
}

// A whole order of the code: its body layout filled (a parseable connection string for a
// connect), the data words 0.
std::vector<uint8_t> WholeOrder(int code, uint32_t transId, uint32_t vendorId) {
    std::vector<uint8_t> body;
    if (code == ORDER_CAMERA_CONNECT) {
        body = vendortest::ConnectBody(0x11110001u, "", "127.0.0.1", 5800);
    } else {
        const int layout = TBX_F_PVM_OB_GetLayoutLen(code);
        body.assign(static_cast<size_t>(layout > 4 ? layout : 4), 0);
        TBX_F_PVM_MSG_SetU32(body.data(), 0x11110001u);
    }
    return tbxharness::MakeOrder(code, vendorId, transId, body);
}

TEST(VendorClasses, ConstructionLeavesAnEmptyUnregisteredModule) {
    for (const VendorClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TBX_C_PVM_DP_VendorBase> m(c.make());
        EXPECT_EQ(m->TBX_F_PVM_DP_GetVendorId(), 0);
        EXPECT_EQ(m->TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(m->TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
        EXPECT_STREQ(m->TBX_F_PVM_DP_GetProCode(), c.name);
        // Orders and a timer before registration reach nobody and break nothing.
        std::vector<uint8_t> o = WholeOrder(ORDER_CAMERA_CONNECT, 1, 0);
        m->TBX_F_PVM_InputUpOrderData(o.data(), static_cast<int>(o.size()));
        m->TBX_F_PVM_Timer();
        // Deleted through the interface, as the bus does, without an init.
    }
}

TEST(VendorClasses, InitFailsAtEachStepAndRecovers) {
    for (const VendorClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        for (int step = 1;; ++step) {
            std::unique_ptr<TBX_I_PVM_DevProtocol> owner(c.make());
            auto* m = static_cast<TBX_C_PVM_DP_VendorBase*>(owner.get());
            FakeBus bus(owner.get());
            m->TBX_F_PVM_DP_SetFaultStepForTest(step);
            if (bus.Init(c.vendorId) == 1) {
                EXPECT_EQ(m->TBX_F_PVM_DP_GetVendorId(), c.vendorId);
                break;
            }
            ++failures;
            ASSERT_LE(failures, 20);
            EXPECT_TRUE(bus.Log().empty());
            EXPECT_EQ(m->TBX_F_PVM_DP_GetVendorId(), 0);
            // What a failed init leaves is released by uninit and the destructor (the
            // address sanitizer reports any leak), and a later init works.
            EXPECT_TRUE(bus.Uninit().empty());
            EXPECT_EQ(bus.Init(c.vendorId), 1);
        }
        EXPECT_GE(failures, 1);
    }
}

TEST(VendorClasses, UninitMayRunTwiceAndDeleteFollows) {
    for (const VendorClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        TBX_I_PVM_DevProtocol* m = c.make();
        FakeBus bus(m);
        ASSERT_EQ(bus.Init(c.vendorId), 1);
        EXPECT_TRUE(bus.Order(WholeOrder(ORDER_CAMERA_DISCONNECT, 0x80000001u, c.vendorId)).size() == 1);
        EXPECT_TRUE(bus.Uninit().empty());
        EXPECT_TRUE(bus.Uninit().empty());
        delete m; // the destructor runs the uninit a third time
        EXPECT_EQ(bus.BadUpCalls(), 0);
    }
}

TEST(VendorClasses, OrdersOfTheProtocolAreAnsweredOthersDropped) {
    for (const VendorClass& c : Classes()) {
        // A module whose protocol is built answers by its flows (its own tests cover them).
        const std::string name = c.name;
        if (name == "GZQH" || name == "ALRS" || name == "OWSP" || name == "SZQH" || name == "BJHB" ||
            name == "GZJK") {
            continue;
        }
        SCOPED_TRACE(c.name);
        std::unique_ptr<TBX_I_PVM_DevProtocol> m(c.make());
        FakeBus bus(m.get());
        ASSERT_EQ(bus.Init(c.vendorId), 1);
        uint32_t trans = 0x80000100u;
        for (int code : kAllCodes) {
            SCOPED_TRACE(code);
            const std::vector<uint8_t> order = WholeOrder(code, ++trans, static_cast<uint32_t>(c.vendorId));
            std::vector<UpMsg> ups = bus.Order(order);
            if (!Has(c.answered, code)) {
                EXPECT_TRUE(ups.empty());
                continue;
            }
            // Answered at once, never by a connection: a camera disconnect always works,
            // the rest says plainly that it is not supported.
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_TRUE(ReplyKeepsRequest(order, ups[0], true));
            EXPECT_EQ(ups[0].vendorId, static_cast<uint32_t>(c.vendorId));
            EXPECT_EQ(ups[0].Result(),
                      code == ORDER_CAMERA_DISCONNECT ? 0 : TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
        }
        for (int code : c.silent) {
            EXPECT_TRUE(bus.Order(WholeOrder(code, ++trans, static_cast<uint32_t>(c.vendorId))).empty());
        }
        // The bus's net messages for connections it never opened reach nothing.
        EXPECT_TRUE(bus.DeliverDisconnect(0x12340000u, 1).empty());
        EXPECT_TRUE(bus.DeliverData(0x12340000u, 1, {1, 2, 3}).empty());
        EXPECT_TRUE(bus.Timer().empty());
        EXPECT_EQ(bus.BadUpCalls(), 0);
    }
}

TEST(VendorClasses, ShortOrdersAreRefusedNeverReadPast) {
    for (const VendorClass& c : Classes()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TBX_I_PVM_DevProtocol> m(c.make());
        FakeBus bus(m.get());
        ASSERT_EQ(bus.Init(c.vendorId), 1);
        std::vector<int> codes = c.answered;
        codes.insert(codes.end(), c.silent.begin(), c.silent.end());
        for (int code : codes) {
            const std::vector<uint8_t> whole =
                WholeOrder(code, 0x80000200u, static_cast<uint32_t>(c.vendorId));
            for (size_t len = 0; len < whole.size(); len += (len < 64 ? 1 : 97)) {
                SCOPED_TRACE(std::to_string(code) + "/" + std::to_string(len));
                std::vector<uint8_t> msg(whole.begin(), whole.begin() + static_cast<long>(len));
                if (len >= 24) {
                    TBX_F_PVM_MSG_SetU32(msg.data() + 20, static_cast<uint32_t>(len - 24));
                }
                std::vector<UpMsg> ups = bus.Order(msg);
                if (len < TBX_D_PVM_ORDER_MSG_HEAD_SIZE || Has(c.silent, code)) {
                    EXPECT_TRUE(ups.empty());
                    continue;
                }
                ASSERT_EQ(ups.size(), 1u);
                EXPECT_TRUE(ReplyKeepsRequest(msg, ups[0], true));
                EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_PROTOCOL_PARAM_ERROR);
            }
        }
    }
}

TEST(VendorClasses, TheTwoHzdhInstancesAreIndependent) {
    TBX_C_PVM_DP_HZDH_Protocol hzdh;
    TBX_C_PVM_DP_HZDH_Protocol hzzl;
    FakeBus busA(&hzdh);
    FakeBus busB(&hzzl);
    ASSERT_EQ(busA.Init(TBX_D_VENDOR_ID_HZDH), 1);
    // A failure injected into one leaves the other alone.
    hzzl.TBX_F_PVM_DP_SetFaultStepForTest(1);
    EXPECT_EQ(busB.Init(TBX_D_VENDOR_ID_HZZL), 0);
    EXPECT_EQ(hzdh.TBX_F_PVM_DP_GetVendorId(), TBX_D_VENDOR_ID_HZDH);
    ASSERT_EQ(busB.Init(TBX_D_VENDOR_ID_HZZL), 1);
    EXPECT_EQ(hzzl.TBX_F_PVM_DP_GetVendorId(), TBX_D_VENDOR_ID_HZZL);

    // Interleaved orders: each answers through its own callback with its own vendor id.
    for (int i = 0; i < 4; ++i) {
        std::vector<UpMsg> a =
            busA.Order(WholeOrder(ORDER_OPEN_REALPLAY, 0x80000300u + i, TBX_D_VENDOR_ID_HZDH));
        std::vector<UpMsg> b = busB.Order(WholeOrder(ORDER_PTZ, 0x80000400u + i, TBX_D_VENDOR_ID_HZZL));
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(a[0].vendorId, static_cast<uint32_t>(TBX_D_VENDOR_ID_HZDH));
        EXPECT_EQ(b[0].vendorId, static_cast<uint32_t>(TBX_D_VENDOR_ID_HZZL));
        EXPECT_EQ(a[0].OrderCode(), ORDER_OPEN_REALPLAY);
        EXPECT_EQ(b[0].OrderCode(), ORDER_PTZ);
    }
    // Taking one down leaves the other answering.
    busA.Uninit();
    EXPECT_EQ(hzdh.TBX_F_PVM_DP_GetVendorId(), 0);
    std::vector<UpMsg> b = busB.Order(WholeOrder(ORDER_CAMERA_DISCONNECT, 0x80000500u, TBX_D_VENDOR_ID_HZZL));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].vendorId, static_cast<uint32_t>(TBX_D_VENDOR_ID_HZZL));
    EXPECT_EQ(busA.Log().size(), 4u);
    EXPECT_EQ(busB.Log().size(), 5u);
    EXPECT_EQ(busA.BadUpCalls() + busB.BadUpCalls(), 0);
}

TEST(VendorClasses, SzqhLogsOrdersOutsideItsProtocol) {
    vendortest::LogCapture log;
    TBX_C_PVM_DP_SZQH_Protocol szqh;
    FakeBus bus(&szqh);
    ASSERT_EQ(bus.Init(TBX_D_VENDOR_ID_SZQH), 1);
    EXPECT_TRUE(bus.Order(WholeOrder(ORDER_GET_CONFIG, 0x80000600u, TBX_D_VENDOR_ID_SZQH)).empty());
    const std::string line = "TBX_F_PVM_InputUpOrderData fail. " + vendortest::PythonGbk("未定义的命令ID");
    bool found = false;
    for (const auto& l : log.Lines()) {
        found = found || (l.level == 2 && l.text == line);
    }
    EXPECT_TRUE(found);
}

} // namespace
