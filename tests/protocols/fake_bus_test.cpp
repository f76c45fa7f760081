// A module driven through FakeBus: the contract's flows byte by byte (connect request and
// answers, in-place and deferred replies, events, stale ids, unhandled codes).
#include "fixture_helper.h"
#include "module_harness.h"
#include "relay_module_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tbxharness::FakeBus;
using tbxharness::IdBody;
using tbxharness::MakeOrder;
using tbxharness::ReplyKeepsRequest;
using tbxharness::UpMsg;

constexpr int kVendor = 1010;
constexpr uint32_t kCam = 0x2F010003u;

std::vector<uint8_t> ConnectBody(uint32_t cam, const char* devId, const char* host, uint16_t port,
                                 int transMode) {
    return tbxharness::ConnectBody(
        kVendor, cam,
        {.devId = devId, .host = host, .port = port, .pwd = "pw", .ch = 1, .transMode = transMode});
}

struct Connected {
    std::vector<uint8_t> request;
    uint32_t logic = 0;
    uint32_t busId = 0x77770001u;
};

// Sends a camera connect, answers the module's connect request, and returns what it used.
Connected Connect(FakeBus& bus, uint32_t transId = 0x80000101u) {
    Connected c;
    c.request =
        MakeOrder(ORDER_CAMERA_CONNECT, kVendor, transId, ConnectBody(kCam, "", "127.0.0.1", 5800, 1));
    std::vector<UpMsg> ups = bus.Order(c.request);
    EXPECT_EQ(ups.size(), 1u);
    if (ups.empty()) {
        return c;
    }
    c.logic = ups[0].U32(316);
    EXPECT_TRUE(bus.AckConnect(ups[0], c.busId).empty());
    std::vector<UpMsg> fin =
        bus.FinishConnect(ups[0], c.busId, 0, TBX_D_PVM_NET_CONN_PATH_DIRECT, "127.0.0.1", 5800);
    EXPECT_EQ(fin.size(), 1u);
    if (!fin.empty()) {
        EXPECT_TRUE(ReplyKeepsRequest(c.request, fin[0], true));
        EXPECT_EQ(fin[0].Result(), 0);
    }
    return c;
}

TEST(FakeBus, ConnectAsksTheBusAndAnswersFromTheKeptOrder) {
    RelayTestModule module;
    FakeBus bus(&module);
    ASSERT_EQ(bus.Init(kVendor), 1);
    const std::vector<uint8_t> request =
        MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000101u, ConnectBody(kCam, "", "127.0.0.1", 5800, 2));
    std::vector<UpMsg> ups = bus.Order(request);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_TRUE(ups[0].IsNet());
    EXPECT_EQ(ups[0].vendorId, static_cast<uint32_t>(kVendor));
    const uint32_t logic = ups[0].U32(316);
    EXPECT_EQ(ups[0].data, Fix(344)
                               .s32(0, NET_TCP_CONNECT)
                               .s32(16, 324)
                               .str(52, "127.0.0.1")
                               .u16(180, 5800)
                               .u32(316, logic)
                               .u8(321, 2)
                               .b);
    // The acknowledgement only stores the bus id; a stale id is ignored.
    EXPECT_TRUE(bus.AckConnect(ups[0], 0x11110001u).empty());
    UpMsg stale = ups[0];
    TBX_F_PVM_MSG_SetU32(stale.data.data() + 316, logic ^ 0x00010000u);
    EXPECT_TRUE(bus.FinishConnect(stale, 0x11110001u, 0).empty());
    // The final answer releases the camera's order, with its transaction id.
    std::vector<UpMsg> fin =
        bus.FinishConnect(ups[0], 0x11110001u, 0, TBX_D_PVM_NET_CONN_PATH_CLOUD, "10.1.2.3", 6000);
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(request, fin[0], true));
    EXPECT_EQ(fin[0].Result(), 0);

    // The connection mode is answered in place.
    const std::vector<uint8_t> q =
        MakeOrder(ORDER_CAMERA_QUERY_CONN_MODE, kVendor, 0x80000102u, Fix(8).u32(0, kCam).b);
    std::vector<UpMsg> qa = bus.Order(q);
    ASSERT_EQ(qa.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(q, qa[0], true));
    EXPECT_EQ(qa[0].S32(28), TBX_D_PVM_NET_CONN_PATH_CLOUD);
    EXPECT_EQ(bus.BadUpCalls(), 0);
}

TEST(FakeBus, AFailedConnectionAnswersTheOrderWithItsResult) {
    RelayTestModule module;
    FakeBus bus(&module);
    ASSERT_EQ(bus.Init(kVendor), 1);
    const std::vector<uint8_t> request =
        MakeOrder(ORDER_CAMERA_CONNECT, kVendor, 0x80000201u, ConnectBody(kCam, "CLOUD1", "", 0, 0));
    std::vector<UpMsg> ups = bus.Order(request);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ups[0].data.data() + 20)), "CLOUD1");
    std::vector<UpMsg> fin = bus.FinishConnect(ups[0], 0, 1003);
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_TRUE(ReplyKeepsRequest(request, fin[0], true));
    EXPECT_EQ(fin[0].Result(), 1003);
    // Answered once only: a repeated answer finds no camera.
    EXPECT_TRUE(bus.FinishConnect(ups[0], 0, 1003).empty());
}

TEST(FakeBus, DataBothWaysAndTheLinkClosing) {
    RelayTestModule module;
    FakeBus bus(&module);
    ASSERT_EQ(bus.Init(kVendor), 1);
    Connected c = Connect(bus);

    // Raw data down goes out as NET_SEND_DATA and is never answered.
    std::vector<uint8_t> raw = Fix(8).u32(0, kCam).u32(4, 3).append({'a', 'b', 'c'}).b;
    std::vector<UpMsg> sent = bus.Order(ORDER_RAW_DATA, 0x00000301u, raw);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Fix(40)
                                .s32(0, NET_SEND_DATA)
                                .s32(16, 23)
                                .u32(20, c.logic)
                                .u32(24, c.busId)
                                .s32(28, 3)
                                .append({'a', 'b', 'c'})
                                .b);

    // Device bytes come up as ORDER_RAW_DATA with transaction id 0.
    std::vector<UpMsg> up = bus.DeliverData(c.logic, c.busId, {1, 2, 3, 4, 5});
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].data, Fix(32)
                              .s32(0, ORDER_RAW_DATA)
                              .u32(12, kVendor)
                              .s32(20, 13)
                              .u32(24, kCam)
                              .u32(28, 5)
                              .append({1, 2, 3, 4, 5})
                              .b);
    // A NET_SEND_DATA without payload, and one for a stale logical id, are ignored.
    EXPECT_TRUE(bus.DeliverData(c.logic, c.busId, {}).empty());
    EXPECT_TRUE(bus.DeliverData(c.logic + 0x10000u, c.busId, {1}).empty());

    // The bus reports the link gone: the camera hears of it once.
    std::vector<UpMsg> gone = bus.DeliverDisconnect(c.logic, c.busId);
    ASSERT_EQ(gone.size(), 1u);
    Fix want = Fix(96).s32(0, ORDER_NOTIFY_DISCONNECT).u32(12, kVendor).s32(20, 72).u32(24, kCam).s32(28, 1);
    want.str(32, "media connection broken");
    EXPECT_EQ(gone[0].data, want.b);
    EXPECT_TRUE(bus.DeliverDisconnect(c.logic, c.busId).empty());
}

TEST(FakeBus, UnhandledAndUnansweredOrdersGetNoReply) {
    RelayTestModule module;
    FakeBus bus(&module);
    ASSERT_EQ(bus.Init(kVendor), 1);
    Connect(bus);
    const size_t before = bus.Log().size();
    for (int code : {int{ORDER_PTZ}, int{ORDER_FORCE_I_FRAME}, int{ORDER_OPEN_REALPLAY}, 0x2A4, 0x12345}) {
        std::vector<uint8_t> body(64, 0);
        TBX_F_PVM_MSG_SetU32(body.data(), kCam);
        EXPECT_TRUE(bus.Order(code, 0x80000400u, body).empty()) << code;
    }
    // Talk audio going down is never answered either.
    _TBX_S_PVM_OB_MEDIA_DATA talk{};
    talk.dwCameraConnId = kCam;
    EXPECT_TRUE(bus.Order(ORDER_MEDIA_DATA, 0x00000401u, tbxharness::BodyBytes(talk)).empty());
    // A message shorter than the order head is dropped.
    EXPECT_TRUE(bus.Order(std::vector<uint8_t>(27, 0)).empty());
    EXPECT_EQ(bus.Log().size(), before);
    // The module's state is unchanged: the camera still answers.
    std::vector<UpMsg> q = bus.Order(ORDER_CAMERA_QUERY_CONN_MODE, 0x80000402u, Fix(8).u32(0, kCam).b);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].Result(), 0);
}

TEST(FakeBus, DisconnectClosesTheLinkAndAnswersInPlace) {
    RelayTestModule module;
    FakeBus bus(&module);
    ASSERT_EQ(bus.Init(kVendor), 1);
    Connected c = Connect(bus);
    const std::vector<uint8_t> order = MakeOrder(ORDER_CAMERA_DISCONNECT, kVendor, 0x80000501u, IdBody(kCam));
    std::vector<UpMsg> ups = bus.Order(order);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, Fix(28).s32(0, NET_TCP_DISCONNECT).s32(16, 8).u32(20, c.logic).u32(24, c.busId).b);
    EXPECT_TRUE(ReplyKeepsRequest(order, ups[1], true));
    // The bus's own notice of that connection finds nothing any more.
    EXPECT_TRUE(bus.DeliverDisconnect(c.logic, c.busId).empty());
    // Uninit twice (and the destructor after it) does nothing more.
    bus.Uninit();
    EXPECT_TRUE(bus.Uninit().empty());
}

TEST(FakeBus, UninitClosesWhatIsOpenAndCountsNoBadCalls) {
    RelayTestModule module;
    FakeBus bus(&module);
    ASSERT_EQ(bus.Init(kVendor), 1);
    Connected c = Connect(bus);
    std::vector<UpMsg> last = bus.Uninit();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(last[0].U32(24), c.busId);
    EXPECT_TRUE(bus.Uninit().empty());
    EXPECT_TRUE(bus.Timer().empty());
    EXPECT_EQ(bus.BadUpCalls(), 0);
}

} // namespace
