// The module core under a small protocol of its own: the policies every module shares, each
// tested once here. A packet that declares too much is refused at its head, a receive buffer
// holds at most its limit without a packet, a device that goes in the middle of the bytes
// stops the cutter, a kept order of a camera that goes is answered once (and not while the
// module stops), time is read only from the clock given at creation, orders served but not
// built are answered from the order table, and a lost order connection leaves the device its
// login and its media while the orders that need it are refused.
#include "TBX_PVM_DP_ModuleCore.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Clock.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

constexpr int kVendor = 4711;
constexpr int kHeadLen = 8;
constexpr uint16_t kMagic = 0xC0DE;
// Packet types of the probe protocol: a ping, "bye" (the device ends itself), the answer to
// a PTZ order (body: the camera connection id) and the PTZ request the module sends.
constexpr uint16_t kPing = 1;
constexpr uint16_t kBye = 2;
constexpr uint16_t kPtzAnswer = 3;
constexpr uint16_t kPtzRequest = 4;
// Steps of the media hold of a camera (body: the camera connection id, then for kHold the
// media type, the frame type and the frame's bytes).
constexpr uint16_t kHoldStart = 5;
constexpr uint16_t kHold = 6;
constexpr uint16_t kHoldRelease = 7;
constexpr uint16_t kHoldDrop = 8;

constexpr int kLoginLimitMs = 10000;
constexpr int kLoggedIn = 2;
constexpr int kCameraGone = TBX_D_PVM_ERRORCODE_NO_CONNECTION;

constexpr int32_t kBuiltOrders[] = {
    // Connection orders and PTZ.
    ORDER_CAMERA_CONNECT, ORDER_CAMERA_DISCONNECT, ORDER_PTZ};
constexpr int32_t kNotBuiltOrders[] = {ORDER_QUERY_RECFILE};

constexpr _TBX_S_PVM_DP_MODULE_PROFILE kProfile = {
    .sProCode = "CPRB",
    .iCameraNumPerDev = 32,
    .iBacklogFactor = 0,
    .iHeadLen = kHeadLen,
    .iLoginOkState = kLoggedIn,
    .iDevShare = TBX_D_PVM_DP_DEV_SHARE_REPLACE_CAMERA,
    .tConnect = {1001, 1001, 1001, 1001, 1001, 1001},
    .tStateLimit = {{TBX_D_PVM_DP_DEV_LOGIN_STATE_CONNECTING, kLoginLimitMs,
                     TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT, nullptr},
                    {}},
    .iHeartbeatMs = 0,
    .iKeepAliveLimitMs = 0,
    .iCameraConnectLimitMs = 0,
    .iCameraConnectLimitResult = 0,
    .iDeleteCameraOnConnectLimit = 0,
    .iTransLimitMs = 0,
    .iConnFailResult = TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL,
    .iOrderConnLostResult = TBX_D_PVM_ERRORCODE_NO_CONNECTION,
    .iMediaConnLostResult = 4,
    .sMediaConnLostText = "media gone",
    .iCameraGoneResult = kCameraGone,
    .iNotBuiltResult = TBX_D_PVM_ERRORCODE_NOT_SUPPORTED,
    .iBadOrderResult = 0,
    .iSwitchModeNoCameraResult = -1,
    .tBuiltOrders = TBX_F_PVM_DP_OrderList(kBuiltOrders),
    .tNotBuiltOrders = TBX_F_PVM_DP_OrderList(kNotBuiltOrders),
    .tSilentOrders = {},
};

std::vector<uint8_t> Packet(uint16_t type, const std::vector<uint8_t>& body = {}, int64_t declared = -1) {
    std::vector<uint8_t> p(kHeadLen + body.size());
    tbxbo::Writer w(p.data(), p.size());
    w.U16(kMagic);
    w.U16(type);
    w.U32(static_cast<uint32_t>(declared >= 0 ? declared : static_cast<int64_t>(p.size())));
    std::copy(body.begin(), body.end(), p.begin() + kHeadLen);
    return p;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<uint8_t> U32Body(uint32_t v) {
    std::vector<uint8_t> b(4);
    tbxbo::Writer(b.data(), b.size()).U32(v);
    return b;
}

class Probe : public TBX_C_PVM_DP_ModuleCoreT<_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA, _TBX_S_PVM_DP_DEV_DATA,
                                              _TBX_S_PVM_DP_CAMERA_DATA> {
  public:
    explicit Probe(const _TBX_S_SYS_CLOCK& in_tClock,
                   const _TBX_S_PVM_DP_MODULE_PROFILE& in_tProfile = kProfile)
        : TBX_C_PVM_DP_ModuleCoreT(in_tProfile, in_tClock) {}
    ~Probe() override { TBX_F_PVM_UninitDevProtocolModule(); }

    bool scan = false;                        // bytes that are no head are kept while a head is looked for
    std::vector<std::pair<int, int>> packets; // type and length of each packet handled
    std::vector<int64_t> refused;             // declared lengths of refused buffers

    int RecvLen(uint32_t in_dwConnId) {
        const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* c = ConnOf(in_dwConnId);
        return c != nullptr ? c->iRecvDataLen : -1;
    }
    _TBX_S_PVM_DP_DEV_DATA* Dev(int in_iPos) const { return DevAt(in_iPos); }
    _TBX_S_PVM_DP_CAMERA_DATA* Camera(uint32_t in_dwCam) { return CameraOf(in_dwCam); }

  protected:
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override {
        if (in_tHead.iOrderCode != ORDER_PTZ) {
            TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoOrderData(in_tHead, in_pMsg, in_iMsgLen);
            return;
        }
        _TBX_S_PVM_DP_DEV_DATA* dev = nullptr;
        _TBX_S_PVM_DP_CAMERA_DATA* cam = CameraOf(in_tHead.dwCameraConnId, &dev);
        if (cam == nullptr) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 1, "Ptz");
            return;
        }
        _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(dev);
        if (conn == nullptr) {
            TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, 2, "Ptz");
            return;
        }
        const std::vector<uint8_t> request = Packet(kPtzRequest, U32Body(in_tHead.dwCameraConnId));
        if (TBX_F_PVM_DP_SaveOrder(cam, in_pMsg, in_iMsgLen) != 1 ||
            TBX_F_PVM_DP_SendProDataToUp(conn, request.data(), static_cast<int>(request.size())) != 1) {
            TBX_F_PVM_DP_SendOrderRespMsg(cam, 3);
        }
    }
    int64_t TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                              const unsigned char* in_pHead, int in_iHeadLen) override {
        tbxbo::Reader r(in_pHead, static_cast<size_t>(in_iHeadLen));
        const uint16_t magic = r.U16();
        r.Skip(2);
        const uint32_t total = r.U32();
        return r.Ok() && magic == kMagic ? static_cast<int64_t>(total) : -1;
    }
    bool TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) override { return scan; }
    int TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*, const unsigned char*, int,
                                       int* out_piDropLen) override {
        *out_piDropLen = 0; // never found: the bytes stay
        return 0;
    }
    void TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                         _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                         int64_t in_llDeclaredLen) override {
        refused.push_back(in_llDeclaredLen);
        TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnProPacketRefused(in_pConn, in_pCamera, in_llDeclaredLen);
    }
    void TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                        const unsigned char* in_pPacket, int in_iPacketLen) override {
        tbxbo::Reader r(in_pPacket, static_cast<size_t>(in_iPacketLen));
        r.Skip(2);
        const int type = r.U16();
        r.Skip(4);
        packets.emplace_back(type, in_iPacketLen);
        _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
        _TBX_S_PVM_DP_DEV_DATA* dev = OwnerOf(in_pConn, &cam);
        if (type == kBye && dev != nullptr) {
            TBX_F_PVM_DP_DeleteDevData(dev);
        } else if (type == kPtzAnswer) {
            if (_TBX_S_PVM_DP_CAMERA_DATA* target = CameraOf(r.U32())) {
                TBX_F_PVM_DP_SendOrderRespMsg(target, 0);
            }
        } else if (type >= kHoldStart && type <= kHoldDrop) {
            _TBX_S_PVM_DP_CAMERA_DATA* target = CameraOf(r.U32());
            if (target == nullptr) {
                return;
            }
            if (type == kHoldStart) {
                TBX_F_PVM_DP_StartHoldingMedia(target);
            } else if (type == kHoldRelease) {
                TBX_F_PVM_DP_ReleaseHeldMedia(target);
            } else if (type == kHoldDrop) {
                TBX_F_PVM_DP_DropHeldMedia(target);
            } else {
                _TBX_S_MON_MEDIA_FRAME_HEAD head{};
                head.iMediaType = r.I32();
                head.iFrameType = r.I32();
                const int n = in_iPacketLen - 20;
                held.push_back(TBX_F_PVM_DP_HoldMedia(target, head, in_pPacket + 20, n));
            }
        }
    }
    void TBX_F_PVM_DP_DeliverHeldMedia(_TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                       const _TBX_S_MON_MEDIA_FRAME_HEAD& in_tHead,
                                       const unsigned char* in_pData, int in_iDataLen) override {
        TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DeliverHeldMedia(in_pCamera, in_tHead, in_pData, in_iDataLen);
        if (deleteOnDeliver) {
            TBX_F_PVM_DP_DeleteCameraData(in_pCamera);
        }
    }

  public:
    std::vector<int> held;        // what each kHold returned
    bool deleteOnDeliver = false; // the first frame handed back deletes its camera
};

class ModuleCore : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(bus.Init(kVendor), 1); }

    std::vector<uint8_t> ConnectBody(uint32_t cam, int ch) {
        return tbxharness::ConnectBody(kVendor, cam, {.port = 5800, .pwd = "pw", .ch = ch});
    }
    // A camera connect whose device logs in at once: the order connection's request.
    UpMsg ConnectLoggedIn(uint32_t cam, int ch, uint32_t trans, uint32_t busId) {
        return ConnectLoggedInOn(bus, cam, ch, trans, busId);
    }
    UpMsg ConnectLoggedInOn(FakeBus& bus, uint32_t cam, int ch, uint32_t trans, uint32_t busId) {
        std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, trans, ConnectBody(cam, ch));
        UpMsg request;
        for (const UpMsg& u : ups) {
            if (u.NetFunc() == NET_TCP_CONNECT) {
                request = u;
            }
        }
        EXPECT_EQ(request.NetFunc(), NET_TCP_CONNECT);
        bus.AckConnect(request, busId);
        std::vector<UpMsg> done = bus.FinishConnect(request, busId, 0);
        EXPECT_EQ(bus.OrderMsgs(ORDER_CAMERA_CONNECT).size(), 1u);
        bus.ClearLog();
        return request;
    }
    static uint32_t Logic(const UpMsg& request) { return request.U32(316); }
    std::vector<UpMsg> Device(const UpMsg& request, uint32_t busId, const std::vector<uint8_t>& bytes) {
        return bus.DeliverData(Logic(request), busId, bytes);
    }
    static std::vector<UpMsg> Answers(const std::vector<UpMsg>& ups, uint32_t trans) {
        std::vector<UpMsg> out;
        for (const UpMsg& u : ups) {
            if (u.IsOrder() && u.TransId() == trans) {
                out.push_back(u);
            }
        }
        return out;
    }

    TBX_C_SYS_ManualClock clock{1000000};
    Probe module{clock.Clock()};
    FakeBus bus{&module};
};

TEST_F(ModuleCore, APacketIsRefusedByTheLengthItDeclares) {
    // The default limit, and a protocol that gives its own (larger) one.
    _TBX_S_PVM_DP_MODULE_PROFILE larger = kProfile;
    larger.iMaxPacketLen = 0x1400000;
    Probe own{clock.Clock(), larger};
    FakeBus ownBus{&own};
    ASSERT_EQ(ownBus.Init(kVendor), 1);
    struct Case {
        Probe* module;
        FakeBus* bus;
        int64_t declared;
        bool kept;
    } cases[] = {
        {&module, &bus, 200, true},
        {&module, &bus, 0x1FFFFF, true},    // one byte below the limit: waited for
        {&module, &bus, 0x200000, false},   // the limit itself: refused at its head
        {&module, &bus, 0xFFFFFFFF, false}, // a length no packet has
        {&own, &ownBus, 0x200000, true},
        {&own, &ownBus, 0x13FFFFF, true},
        {&own, &ownBus, 0x1400000, false},
    };
    const UpMsg conn = ConnectLoggedIn(0x10001u, 1, 0x80000001u, 0x5001);
    const UpMsg ownConn = ConnectLoggedInOn(ownBus, 0x10001u, 1, 0x80000001u, 0x5001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        const uint32_t logic = Logic(c.module == &own ? ownConn : conn);
        c.module->refused.clear();
        std::vector<uint8_t> part = Packet(kPing, std::vector<uint8_t>(92, 0x33), c.declared);
        EXPECT_TRUE(c.bus->DeliverData(logic, 0x5001, part).empty());
        EXPECT_EQ(c.module->RecvLen(logic), c.kept ? 100 : 0);
        EXPECT_EQ(c.module->refused, c.kept ? std::vector<int64_t>{} : std::vector<int64_t>{c.declared});
        if (c.kept) {
            // The bus re-routes the connection: the bytes held go.
            c.bus->DeliverRedirect(logic, 0x5001);
            EXPECT_EQ(c.module->RecvLen(logic), 0);
        }
        // The next whole packet is cut as usual.
        c.module->packets.clear();
        c.bus->DeliverData(logic, 0x5001, Packet(kPing));
        EXPECT_EQ(c.module->packets, (std::vector<std::pair<int, int>>{{kPing, kHeadLen}}));
    }
}

TEST_F(ModuleCore, AReceiveBufferHoldsAtMostItsLimitWithoutAPacket) {
    const UpMsg conn = ConnectLoggedIn(0x10001u, 1, 0x80000001u, 0x5001);
    // Bytes that are no head go at once where the protocol does not search for one.
    Device(conn, 0x5001, std::vector<uint8_t>(3000, 0x77));
    EXPECT_EQ(module.RecvLen(Logic(conn)), 0);
    EXPECT_EQ(module.refused, std::vector<int64_t>{-1});
    // Where it searches, they are kept up to the limit, and the buffer is emptied when more
    // would come.
    module.scan = true;
    module.refused.clear();
    const std::vector<uint8_t> mib(1 << 20, 0x77);
    for (int i = 0; i < TBX_D_PVM_DP_MAX_RECV_BUF_LEN / (1 << 20); ++i) {
        Device(conn, 0x5001, mib);
    }
    EXPECT_EQ(module.RecvLen(Logic(conn)), TBX_D_PVM_DP_MAX_RECV_BUF_LEN);
    EXPECT_TRUE(module.refused.empty());
    Device(conn, 0x5001, {0x77});
    EXPECT_EQ(module.RecvLen(Logic(conn)), 1);
    EXPECT_EQ(module.refused, std::vector<int64_t>{0});
}

TEST_F(ModuleCore, ADeviceThatGoesInTheMiddleOfTheBytesStopsTheCutter) {
    // The module ends the device while packets of the same piece wait behind it: they are
    // never handled, and each live connection is closed once.
    {
        const UpMsg conn = ConnectLoggedIn(0x10001u, 1, 0x80000001u, 0x5001);
        std::vector<UpMsg> ups = Device(conn, 0x5001, Cat({Packet(kPing), Packet(kBye), Packet(kPing)}));
        EXPECT_EQ(module.packets, (std::vector<std::pair<int, int>>{{kPing, kHeadLen}, {kBye, kHeadLen}}));
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(module.TBX_F_PVM_DP_GetDevNum(), 0);
        EXPECT_EQ(module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
        EXPECT_TRUE(Device(conn, 0x5001, Packet(kPing)).empty());
    }
    // The bus loses the connection with half a packet buffered: the bytes go with the
    // record, nothing goes back to the bus, the device keeps its login.
    {
        module.packets.clear();
        const UpMsg conn = ConnectLoggedIn(0x10002u, 1, 0x80000002u, 0x5002);
        const std::vector<uint8_t> ping = Packet(kPing, {1, 2, 3});
        Device(conn, 0x5002, std::vector<uint8_t>(ping.begin(), ping.begin() + 5));
        EXPECT_EQ(module.RecvLen(Logic(conn)), 5);
        std::vector<UpMsg> ups = bus.DeliverDisconnect(Logic(conn), 0x5002);
        EXPECT_TRUE(bus.NetRequests().empty());
        ASSERT_EQ(bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT).size(), 1u);
        EXPECT_EQ(bus.OrderMsgs(ORDER_NOTIFY_DISCONNECT)[0].CameraConnId(), 0x10002u);
        EXPECT_EQ(module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
        ASSERT_EQ(module.TBX_F_PVM_DP_GetDevNum(), 1);
        EXPECT_EQ(module.Dev(0)->iDevLoginState, kLoggedIn);
        EXPECT_EQ(module.Dev(0)->dwOrderProTcpConnId, 0u);
        EXPECT_TRUE(Device(conn, 0x5002, Cat({std::vector<uint8_t>(ping.begin() + 5, ping.end())})).empty());
        EXPECT_TRUE(module.packets.empty());
    }
}

TEST_F(ModuleCore, AKeptOrderIsAnsweredOnceWhenItsCameraGoes) {
    const UpMsg conn = ConnectLoggedIn(0x10001u, 1, 0x80000001u, 0x5001);
    ASSERT_EQ(bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(0x10002u, 2)).size(), 1u);
    bus.ClearLog();
    // The order waits for the device's answer...
    std::vector<UpMsg> ups = bus.Order(ORDER_PTZ, 0x80000003u, tbxharness::IdBody(0x10001u));
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_SEND_DATA);
    EXPECT_TRUE(Answers(ups, 0x80000003u).empty());
    // ...its camera goes: answered once, with the camera-gone result.
    ups = bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000004u, tbxharness::IdBody(0x10001u));
    ASSERT_EQ(Answers(ups, 0x80000003u).size(), 1u);
    EXPECT_EQ(Answers(ups, 0x80000003u)[0].Result(), kCameraGone);
    ASSERT_EQ(Answers(ups, 0x80000004u).size(), 1u);
    EXPECT_EQ(Answers(ups, 0x80000004u)[0].Result(), 0);
    // The device's late answer finds nothing to answer.
    EXPECT_TRUE(Device(conn, 0x5001, Packet(kPtzAnswer, U32Body(0x10001u))).empty());
    EXPECT_EQ(module.TBX_F_PVM_DP_GetDevNum(), 1);

    // An order kept while the module stops is not answered: the bus is going.
    ASSERT_EQ(bus.Order(ORDER_PTZ, 0x80000005u, tbxharness::IdBody(0x10002u)).size(), 1u);
    ups = bus.Uninit();
    EXPECT_TRUE(Answers(ups, 0x80000005u).empty());
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
}

TEST_F(ModuleCore, TimeIsMillisecondsOfTheClockGivenAtCreation) {
    std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(0x10001u, 1));
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
    clock.Advance(kLoginLimitMs - 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(bus.Timer().empty());
    }
    clock.Advance(1);
    ups = bus.Timer();
    ASSERT_EQ(Answers(ups, 0x80000001u).size(), 1u);
    EXPECT_EQ(Answers(ups, 0x80000001u)[0].Result(), TBX_D_PVM_ERRORCODE_LOGIN_TIMEOUT);
    EXPECT_EQ(module.TBX_F_PVM_DP_GetDevNum(), 0);
    EXPECT_EQ(module.TBX_F_PVM_DP_GetLogicTcpConnNum(), 0);
}

TEST_F(ModuleCore, OrdersServedButNotBuiltAreAnsweredAtOnceAndUnknownOnesNever) {
    ConnectLoggedIn(0x10001u, 1, 0x80000001u, 0x5001);
    std::vector<uint8_t> query(TBX_F_PVM_OB_GetLayoutLen(ORDER_QUERY_RECFILE), 0);
    tbxbo::Writer(query.data(), 4).U32(0x10001u);
    std::vector<UpMsg> ups = bus.Order(ORDER_QUERY_RECFILE, 0x80000002u, query);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].TransId(), 0x80000002u);
    EXPECT_EQ(ups[0].Result(), TBX_D_PVM_ERRORCODE_NOT_SUPPORTED);
    std::vector<uint8_t> config(TBX_F_PVM_OB_GetLayoutLen(ORDER_SET_CONFIG), 0);
    EXPECT_TRUE(bus.Order(ORDER_SET_CONFIG, 0x80000003u, config).empty());
}

TEST_F(ModuleCore, ALostOrderConnectionRefusesItsOrdersAndOpensNoSecondLogin) {
    const UpMsg first = ConnectLoggedIn(0x10001u, 1, 0x80000001u, 0x5001);
    bus.DeliverDisconnect(Logic(first), 0x5001);
    bus.ClearLog();
    // An order that needs the order connection is refused at once; nothing is connected.
    std::vector<UpMsg> ups = bus.Order(ORDER_PTZ, 0x80000002u, tbxharness::IdBody(0x10001u));
    ASSERT_EQ(Answers(ups, 0x80000002u).size(), 1u);
    EXPECT_EQ(Answers(ups, 0x80000002u)[0].Result(), 2);
    // A camera connect for the logged-in device is answered at once, with no new login.
    ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000003u, ConnectBody(0x10002u, 2));
    ASSERT_EQ(Answers(ups, 0x80000003u).size(), 1u);
    EXPECT_EQ(Answers(ups, 0x80000003u)[0].Result(), 0);
    EXPECT_TRUE(bus.NetRequests(NET_TCP_CONNECT).empty());
    EXPECT_EQ(module.TBX_F_PVM_DP_GetDevNum(), 1);
    EXPECT_EQ(module.Dev(0)->iDevLoginState, kLoggedIn);
}

// A frame of the hold probe: the camera, the media and frame type, the bytes.
std::vector<uint8_t> HoldFrame(uint32_t cam, int media, int frame, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(12);
    tbxbo::Writer w(body.data(), body.size());
    w.U32(cam);
    w.U32(static_cast<uint32_t>(media));
    w.U32(static_cast<uint32_t>(frame));
    body.insert(body.end(), data.begin(), data.end());
    return Packet(kHold, body);
}

// The frames of ORDER_MEDIA_DATA up-calls: media type and bytes.
std::vector<std::pair<int, std::vector<uint8_t>>> MediaOf(const std::vector<UpMsg>& ups) {
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    for (const UpMsg& u : ups) {
        if (u.IsOrder() && u.OrderCode() == ORDER_MEDIA_DATA && u.data.size() >= 92) {
            out.emplace_back(static_cast<int>(u.U32(28)),
                             std::vector<uint8_t>(u.data.begin() + 92, u.data.end()));
        }
    }
    return out;
}

TEST_F(ModuleCore, FramesThatBeatTheirStreamsAnswerAreHeldFromTheLatestKeyFrame) {
    constexpr uint32_t kCam = 0x10001u;
    const UpMsg conn = ConnectLoggedIn(kCam, 1, 0x80000001u, 0x5001);
    const int video = TBX_D_MON_MEDIA_TYPE_VIDEO;
    const int audio = TBX_D_MON_MEDIA_TYPE_AUDIO;
    const int key = TBX_D_MON_FRAME_TYPE_I;
    const int p = TBX_D_MON_FRAME_TYPE_P;
    auto bytes = [](uint8_t v, size_t n = 5) { return std::vector<uint8_t>(n, v); };
    auto send = [&](const std::vector<uint8_t>& packet) { return Device(conn, 0x5001, packet); };

    // Not holding: nothing is taken.
    EXPECT_TRUE(send(HoldFrame(kCam, video, key, bytes(1))).empty());
    EXPECT_EQ(module.held, std::vector<int>{0});
    // Holding: a P frame and audio before any key frame go; a key frame replaces what was
    // held before it; nothing goes up until the release, then the frames in their order.
    module.held.clear();
    send(Packet(kHoldStart, U32Body(kCam)));
    for (const std::vector<uint8_t>& f :
         {HoldFrame(kCam, video, p, bytes(2)), HoldFrame(kCam, audio, 0, bytes(3)),
          HoldFrame(kCam, video, key, bytes(4)), HoldFrame(kCam, video, p, bytes(5)),
          HoldFrame(kCam, video, key, bytes(6, 9)), HoldFrame(kCam, audio, 0, bytes(7)),
          HoldFrame(kCam, video, p, bytes(8))}) {
        EXPECT_TRUE(send(f).empty());
    }
    EXPECT_EQ(module.held, std::vector<int>(7, 1));
    EXPECT_EQ(module.Camera(kCam)->llHeldMediaBytes, 19);
    std::vector<UpMsg> ups = send(Packet(kHoldRelease, U32Body(kCam)));
    using Got = std::vector<std::pair<int, std::vector<uint8_t>>>;
    EXPECT_EQ(MediaOf(ups), (Got{{video, bytes(6, 9)}, {audio, bytes(7)}, {video, bytes(8)}}));
    // The hold has ended.
    module.held.clear();
    send(HoldFrame(kCam, video, key, bytes(9)));
    EXPECT_EQ(module.held, std::vector<int>{0});

    // A refused stream: what was held goes.
    send(Packet(kHoldStart, U32Body(kCam)));
    send(HoldFrame(kCam, video, key, bytes(10)));
    send(Packet(kHoldDrop, U32Body(kCam)));
    EXPECT_TRUE(MediaOf(send(Packet(kHoldRelease, U32Body(kCam)))).empty());

    // Bounded in bytes and in frames: past either, what was held goes and the hold waits for
    // the next key frame.
    struct Case {
        const char* name;
        size_t frameLen;
        int frames;
    } cases[] = {
        {"bytes", TBX_D_PVM_DP_MAX_HELD_MEDIA_LEN / 4, 5},
        {"frames", 1, TBX_D_PVM_DP_MAX_HELD_MEDIA_NUM + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send(Packet(kHoldStart, U32Body(kCam)));
        send(HoldFrame(kCam, video, key, bytes(11, c.frameLen)));
        for (int i = 1; i < c.frames; ++i) {
            send(HoldFrame(kCam, video, p, bytes(12, c.frameLen)));
        }
        EXPECT_EQ(module.Camera(kCam)->vHeldMedia.size(), 0u);
        send(HoldFrame(kCam, video, p, bytes(13)));
        send(HoldFrame(kCam, video, key, bytes(14)));
        EXPECT_EQ(MediaOf(send(Packet(kHoldRelease, U32Body(kCam)))), (Got{{video, bytes(14)}}));
    }

    // A frame handed back that ends its camera: the frames behind it go with the camera.
    ASSERT_EQ(bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(0x10002u, 2)).size(), 1u);
    send(Packet(kHoldStart, U32Body(kCam)));
    send(HoldFrame(kCam, video, key, bytes(15)));
    send(HoldFrame(kCam, video, p, bytes(16)));
    module.deleteOnDeliver = true;
    EXPECT_EQ(MediaOf(send(Packet(kHoldRelease, U32Body(kCam)))), (Got{{video, bytes(15)}}));
    EXPECT_EQ(module.Camera(kCam), nullptr);
}

} // namespace
