// The EPMY module on a fake bus: the probe's connect request byte by byte, the port data
// relayed both ways, the public address copied, a device reused by DevId and ExtParam2, a
// refused or unanswered probe, connection strings refused, the length of ORDER_RAW_DATA
// checked against the message, and the devices ended by the module's uninitialisation.
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_EPMY_Protocol.h"
#include "log_capture.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

constexpr uint32_t kCam = 0x6B6B0001u;
constexpr uint32_t kBus = 0x0C000001u;

std::vector<uint8_t> ConnectBody(uint32_t cam, const std::string& devId = "EP-1", int ext1 = 1, int ext2 = 5,
                                 uint16_t ext3 = 0) {
    return tbxharness::EpmyConnectBody(
        cam, {.devId = devId, .ext1 = ext1, .port = 9000, .ext2 = ext2, .ext3 = ext3});
}

void Put32At(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

std::vector<uint8_t> RawOrder(uint32_t cam, uint32_t statedLen, const std::vector<uint8_t>& data) {
    return Fix(8).u32(0, cam).u32(4, statedLen).append(data).b;
}

struct Rig {
    TBX_C_SYS_ManualClock clock{5000000};
    TBX_C_PVM_DP_EPMY_Protocol module{clock.Clock()};
    FakeBus bus{&module};
    UpMsg probe;

    Rig() { EXPECT_EQ(bus.Init(TBX_D_VENDOR_ID_EPMY), 1); }
    std::vector<UpMsg> Connect(uint32_t cam, const std::vector<uint8_t>& body) {
        std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, body);
        if (ups.size() == 1 && ups[0].NetFunc() == NET_TCP_CONNECT) {
            probe = ups[0];
        }
        (void)cam;
        return ups;
    }
    // Connect and the bus's answers; the connect's answer.
    std::vector<UpMsg> ConnectReady(uint32_t cam = kCam, const std::string& addr = "203.0.113.9",
                                    uint16_t port = 4411) {
        EXPECT_EQ(Connect(cam, ConnectBody(cam)).size(), 1u);
        bus.AckConnect(probe, kBus);
        return bus.FinishConnect(probe, kBus, 0, TBX_D_PVM_NET_CONN_PATH_CLOUD, addr, port);
    }
};

TEST(EpmyModule, ProbeRequestCarriesTheFlagsAndFields) {
    struct Case {
        int ext1, ext2;
        uint8_t flags;
    } cases[] = {{0, 0, 0x01}, {1, 0, 0x09}, {0, 5, 0x51}, {3, 0x1F, 0xF9}, {-1, -1, 0xF9}};
    for (const Case& c : cases) {
        EXPECT_EQ(TBX_F_PVM_EPMY_ConnFlags(c.ext1, c.ext2), c.flags) << c.ext1 << "," << c.ext2;
    }
    Rig rig;
    std::vector<UpMsg> ups = rig.Connect(kCam, ConnectBody(kCam, "EP-1", 1, 5));
    ASSERT_EQ(ups.size(), 1u);
    const UpMsg& p = ups[0];
    ASSERT_EQ(p.NetFunc(), NET_TCP_CONNECT);
    ASSERT_EQ(p.data.size(), 344u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p.data[20])), "EP-1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p.data[52])), "127.0.0.1");
    EXPECT_EQ(p.U32(180) & 0xFFFF, 9000u);
    EXPECT_EQ(p.U32(312) & 0xFFFF, 0u);
    EXPECT_EQ(p.data[320], 0x59);
    EXPECT_EQ(p.U32(340), 1u);
    EXPECT_EQ(p.U32(316) & 0xFFFF, 0u); // the device's slot
}

TEST(EpmyModule, PortDataBothWaysAndThePublicAddress) {
    Rig rig;
    std::vector<UpMsg> ready = rig.ConnectReady();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].OrderCode(), ORDER_CAMERA_CONNECT);
    EXPECT_EQ(ready[0].Result(), 0);
    // Camera to device: the bytes in one NET_SEND_DATA on the probe connection.
    const std::vector<uint8_t> down = {1, 2, 3, 4, 5, 6, 7};
    std::vector<UpMsg> sent = rig.bus.Order(ORDER_RAW_DATA, 0, RawOrder(kCam, 7, down));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].NetFunc(), NET_SEND_DATA);
    EXPECT_EQ(sent[0].U32(20), rig.probe.U32(316));
    EXPECT_EQ(sent[0].U32(24), kBus);
    EXPECT_EQ(sent[0].Body(), down);
    // Device to camera: one ORDER_RAW_DATA event of 32 + n bytes, laid out word by word: code,
    // type 0, transaction 0, vendor, result 0, body length n + 8, the camera's id, a 0 word,
    // the bytes.
    const std::vector<uint8_t> up = {9, 9, 8, 8, 7};
    std::vector<UpMsg> ev = rig.bus.DeliverData(rig.probe.U32(316), kBus, up);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].data, Fix(32)
                              .u32(0, ORDER_RAW_DATA)
                              .u32(12, TBX_D_VENDOR_ID_EPMY)
                              .u32(20, 8 + static_cast<uint32_t>(up.size()))
                              .u32(24, kCam)
                              .append(up)
                              .b);
    // The public address as the bus answered it, in the request sent back as it came: its
    // message type and result are the request's own.
    struct Case {
        int type, result;
    } cases[] = {{0, 0}, {0, 7}, {2, -3}};
    uint32_t trans = 0x80000007u;
    for (const Case& c : cases) {
        std::vector<uint8_t> m = tbxharness::MakeOrder(ORDER_Dev_PublicIpAddr, TBX_D_VENDOR_ID_EPMY, ++trans,
                                                       Fix(136).u32(0, kCam).b, c.type);
        Put32At(m, 16, static_cast<uint32_t>(c.result));
        std::vector<UpMsg> addr = rig.bus.Order(m);
        ASSERT_EQ(addr.size(), 1u) << c.type << "," << c.result;
        EXPECT_EQ(addr[0].data.size(), m.size());
        EXPECT_EQ(addr[0].MsgType(), c.type);
        EXPECT_EQ(addr[0].Result(), c.result);
        EXPECT_EQ(addr[0].TransId(), trans);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&addr[0].data[28])), "203.0.113.9");
        EXPECT_EQ(addr[0].U32(156) & 0xFFFF, 4411u);
        // Everything but the address and the port is the request's.
        EXPECT_TRUE(std::equal(m.begin(), m.begin() + 28, addr[0].data.begin()));
        EXPECT_TRUE(std::equal(m.begin() + 158, m.end(), addr[0].data.begin() + 158));
    }
}

TEST(EpmyModule, StatedRawLengthMustLieWithinTheMessage) {
    Rig rig;
    rig.ConnectReady();
    for (uint32_t stated : {0u, 5u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        tbxtest::LogCapture log;
        EXPECT_TRUE(rig.bus.Order(ORDER_RAW_DATA, 0, RawOrder(kCam, stated, {1, 2, 3, 4})).empty()) << stated;
        // The module's texts spell the order its own way.
        EXPECT_TRUE(log.Saw("TBX_F_PVM_EPMY_DoNetData_ORDER_P2PPort_Data iDataLen " + std::to_string(stated) +
                            " of "))
            << stated;
    }
    std::vector<UpMsg> part = rig.bus.Order(ORDER_RAW_DATA, 0, RawOrder(kCam, 3, {1, 2, 3, 4}));
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].Body(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(EpmyModule, ReuseByDevIdAndExtParam2AnswersAtOnceAndFollowsTheNewerCamera) {
    Rig rig;
    rig.ConnectReady();
    std::vector<UpMsg> again = rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(kCam + 1));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Result(), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 1);
    std::vector<UpMsg> ev = rig.bus.DeliverData(rig.probe.U32(316), kBus, {1});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].CameraConnId(), kCam + 1);
    // Another ExtParam2 is another device with a probe of its own.
    std::vector<UpMsg> other =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000003u, ConnectBody(kCam + 2, "EP-1", 1, 6));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].NetFunc(), NET_TCP_CONNECT);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 2);
    // So is another local port of the same device and ExtParam2: it must get a listener of
    // its own, not an answer 0 for a port nobody listens on.
    std::vector<UpMsg> port2 =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000004u, ConnectBody(kCam + 3, "EP-1", 1, 5, 4567));
    ASSERT_EQ(port2.size(), 1u);
    EXPECT_EQ(port2[0].NetFunc(), NET_TCP_CONNECT);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 3);
}

// A connect that comes while another camera's waits for the probe does not push the earlier
// one out: both get the probe's answer (each by its own transaction), and a device deleted
// meanwhile answers both 6 instead of leaving them to their time-outs.
TEST(EpmyModule, ConnectsWaitingForOneProbeAllGetItsAnswer) {
    for (int result : {0, 0x1D}) {
        Rig rig;
        ASSERT_EQ(rig.Connect(kCam, ConnectBody(kCam)).size(), 1u);
        EXPECT_TRUE(rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(kCam + 1)).empty());
        std::vector<UpMsg> answers = rig.bus.FinishConnect(rig.probe, kBus, result);
        ASSERT_EQ(answers.size(), 2u) << result;
        std::set<uint32_t> trans;
        for (const UpMsg& a : answers) {
            EXPECT_EQ(a.OrderCode(), ORDER_CAMERA_CONNECT);
            EXPECT_EQ(a.Result(), result);
            trans.insert(a.TransId());
        }
        EXPECT_EQ(trans, (std::set<uint32_t>{0x80000001u, 0x80000002u}));
    }
    Rig rig;
    ASSERT_EQ(rig.Connect(kCam, ConnectBody(kCam)).size(), 1u);
    EXPECT_TRUE(rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(kCam + 1)).empty());
    std::vector<UpMsg> bye = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000009u, Fix(4).u32(0, kCam + 1).b);
    int sixes = 0;
    for (const UpMsg& u : bye) {
        sixes += u.OrderCode() == ORDER_CAMERA_CONNECT && u.Result() == 6 ? 1 : 0;
    }
    EXPECT_EQ(sixes, 2);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
}

TEST(EpmyModule, ProbeEnds) {
    // Refused by the bus: its result, the device deleted, the next connect probes afresh.
    Rig rig;
    rig.Connect(kCam, ConnectBody(kCam));
    std::vector<UpMsg> refused = rig.bus.FinishConnect(rig.probe, kBus, 0x1D);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].Result(), 0x1D);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
    ASSERT_EQ(rig.Connect(kCam, ConnectBody(kCam)).size(), 1u);
    EXPECT_EQ(rig.probe.NetFunc(), NET_TCP_CONNECT);
    // Unanswered for 120 s: 6 and deleted, once.
    rig.clock.Advance(119999);
    EXPECT_TRUE(rig.bus.Timer().empty());
    rig.clock.Advance(1);
    std::vector<UpMsg> late = rig.bus.Timer();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].Result(), 6);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
    EXPECT_TRUE(rig.bus.Timer().empty());
    // Closed by the bus once ready: nothing goes back; the next connect probes afresh.
    Rig closed;
    closed.ConnectReady();
    EXPECT_TRUE(closed.bus.DeliverDisconnect(closed.probe.U32(316), kBus).empty());
    std::vector<UpMsg> next = closed.bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(kCam));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].NetFunc(), NET_TCP_CONNECT);
}

TEST(EpmyModule, ConnectRefusedAtOnceAndDisconnect) {
    _TBX_S_PVM_OB_CAMERA_CONNECT noExt3{};
    noExt3.dwCameraConnId = kCam;
    snprintf(noExt3.sConnParam, sizeof noExt3.sConnParam,
             "VendorId=1010,DevId=EP-1,DevIp=127.0.0.1,DevPort=9000,ExtParam1=0,ExtParam2=0");
    struct Case {
        std::vector<uint8_t> body;
        int fault;
        int want;
    } cases[] = {
        {tbxharness::BodyBytes(noExt3), 0, 1},
        {ConnectBody(kCam), 1, 2},
        {ConnectBody(kCam), 3, 6},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(c.fault);
        std::vector<UpMsg> ups = rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, c.body);
        ASSERT_EQ(ups.size(), 1u) << c.want;
        EXPECT_EQ(ups[0].Result(), c.want);
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
    }
    Rig rig;
    rig.ConnectReady();
    std::vector<UpMsg> bye = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000009u, Fix(4).u32(0, kCam).b);
    ASSERT_EQ(bye.size(), 2u);
    EXPECT_EQ(bye[0].NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(bye[0].U32(24), kBus);
    EXPECT_EQ(bye[1].OrderCode(), ORDER_CAMERA_DISCONNECT);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
}

TEST(EpmyModule, UninitEndsEveryDeviceThroughTheRelaysOwnDeletionAndSendsNothing) {
    Rig rig;
    rig.ConnectReady();
    ASSERT_EQ(rig.Connect(kCam + 1, ConnectBody(kCam + 1, "EP-2")).size(), 1u); // still probing
    // The devices are records of the core's table, named by its slot ids.
    EXPECT_EQ(rig.module.TBX_F_PVM_DP_GetDevNum(), 2);
    EXPECT_EQ(rig.probe.U32(316) & 0xFFFF, 1u);
    tbxtest::LogCapture log;
    // The bus is stopping: no probe is closed and no waiting connect is answered.
    EXPECT_TRUE(rig.bus.Uninit().empty());
    EXPECT_EQ(log.Count("TBX_F_PVM_EPMY_DeleteDevData."), 2);
    // 删除设备数据. (the core's own deletion) is not what ends them.
    EXPECT_EQ(log.Count("\xC9\xBE\xB3\xFD\xC9\xE8\xB1\xB8\xCA\xFD\xBE\xDD."), 0);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
}

} // namespace
