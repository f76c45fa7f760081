// The vendor frame on its own bus thread (LoopbackBus) against a python device over real
// loopback sockets: login, live view with frames cut from random pieces, a device that
// ends the session in the middle of a stream, links that break, and the stop.
#include "module_harness.h"
#include "test_support.h"
#include "vendor_test_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

constexpr int kVendor = vendortest::Rig::kVendor;
constexpr int kWait = 20000; // generous: a loaded machine may be slow
constexpr int kFrames = 200;

const std::string kPeer = std::string(TBX_SOURCE_DIR) + "/tests/vendorbase/frame_peer.py";

std::vector<uint8_t> FrameData(int i) {
    return tbxtest::PseudoRandomBytes(static_cast<size_t>(1 + (i * 7919) % 6000),
                                      static_cast<uint64_t>(i + 1));
}

size_t MediaCount(const LoopbackBus& bus, uint32_t cam) {
    size_t n = 0;
    for (const UpMsg& e : bus.Events()) {
        n += e.OrderCode() == ORDER_MEDIA_DATA && e.CameraConnId() == cam ? 1 : 0;
    }
    return n;
}

int NetCount(const LoopbackBus& bus, int func) {
    int n = 0;
    for (const UpMsg& m : bus.NetRequests()) {
        n += m.NetFunc() == func ? 1 : 0;
    }
    return n;
}

// Waits for the module's net requests of a function to reach a count (they may follow the
// answer the test waited for).
int WaitNetCount(const LoopbackBus& bus, int func, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (NetCount(bus, func) < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return NetCount(bus, func);
}

LoopbackBus::Reply Connect(LoopbackBus& bus, uint32_t cam, uint16_t port, int channel,
                           const std::string& pwd = "secret-pw", int stream = 0) {
    return bus.Call(ORDER_CAMERA_CONNECT,
                    vendortest::ConnectBody(cam, "", "127.0.0.1", port, "admin", pwd, channel, stream),
                    kWait);
}

TEST(VendorFrameLoopback, LoginLiveViewAndTeardownOverRealSockets) {
    PeerProcess peer;
    const uint16_t port = peer.Start(kPeer);
    ASSERT_NE(port, 0);
    frametest::Module module;
    LoopbackBus::Options o;
    o.maxPiece = 300;
    LoopbackBus bus(o);
    ASSERT_EQ(bus.Start(&module, kVendor), 1);

    const uint32_t cam1 = bus.NewCameraConnId();
    LoopbackBus::Reply r = Connect(bus, cam1, port, 1);
    ASSERT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(peer.ReadLine(kWait), std::optional<std::string>("ACCEPT"));
    EXPECT_EQ(peer.ReadLine(kWait), std::optional<std::string>("LOGIN admin"));

    r = bus.Call(ORDER_OPEN_REALPLAY, vendortest::OpenRealplayBody(cam1, 1), kWait);
    ASSERT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (MediaCount(bus, cam1) < kFrames && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int i = 0;
    for (const UpMsg& e : bus.Events()) {
        if (e.OrderCode() != ORDER_MEDIA_DATA) {
            continue;
        }
        ASSERT_LT(i, kFrames);
        EXPECT_EQ(std::vector<uint8_t>(e.data.begin() + 92, e.data.end()), FrameData(i)) << "frame " << i;
        EXPECT_EQ(e.S32(28 + 28), i % 10 == 0 ? TBX_D_MON_FRAME_TYPE_I : TBX_D_MON_FRAME_TYPE_P);
        ++i;
    }
    EXPECT_EQ(i, kFrames);

    // A second camera of the same device shares its login and connection.
    const uint32_t cam2 = bus.NewCameraConnId();
    r = Connect(bus, cam2, port, 2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(bus.Connections().size(), 2u);

    EXPECT_EQ(bus.Call(ORDER_CLOSE_REALPLAY, tbxharness::IdBody(cam1), kWait).result, 0);
    EXPECT_EQ(bus.Call(ORDER_CAMERA_DISCONNECT, tbxharness::IdBody(cam1), kWait).result, 0);
    EXPECT_EQ(bus.Connections().size(), 1u);
    EXPECT_EQ(bus.Call(ORDER_CAMERA_DISCONNECT, tbxharness::IdBody(cam2), kWait).result, 0);
    const auto closed = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (!bus.Connections().empty() && std::chrono::steady_clock::now() < closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(bus.Connections().empty());
    // One disconnect per connection, also when the bus reports them gone afterwards.
    EXPECT_EQ(WaitNetCount(bus, NET_TCP_DISCONNECT, 2), 2);
    int devs = -1;
    bus.RunOnBusThread(
        [&] { devs = module.TBX_F_PVM_DP_GetDevNum() + module.TBX_F_PVM_DP_GetLogicTcpConnNum(); });
    EXPECT_EQ(devs, 0);
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
}

TEST(VendorFrameLoopback, DeviceEndsTheSessionInTheMiddleOfAStream) {
    PeerProcess peer;
    const uint16_t port = peer.Start(kPeer);
    ASSERT_NE(port, 0);
    frametest::Module module;
    LoopbackBus::Options o;
    o.maxPiece = 4000; // pieces that hold the bye together with frames around it
    LoopbackBus bus(o);
    ASSERT_EQ(bus.Start(&module, kVendor), 1);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint32_t cam = bus.NewCameraConnId();
        // Stream 7: the device sends half the frames, a bye and the other half.
        ASSERT_EQ(Connect(bus, cam, port, 1, "secret-pw", 7).result, 0);
        ASSERT_EQ(bus.Call(ORDER_OPEN_REALPLAY, vendortest::OpenRealplayBody(cam, 7), kWait).result, 0);
        int left = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (left != 0 && std::chrono::steady_clock::now() < deadline) {
            bus.RunOnBusThread([&] { left = module.TBX_F_PVM_DP_GetDevNum(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(left, 0);
        // Nothing after the bye reached the camera.
        EXPECT_LE(MediaCount(bus, cam), static_cast<size_t>(kFrames / 2));
        // The camera layer then drops the camera: answered 0, nothing left to close.
        EXPECT_EQ(bus.Call(ORDER_CAMERA_DISCONNECT, tbxharness::IdBody(cam), kWait).result, 0);
    }
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
}

TEST(VendorFrameLoopback, BrokenLinksAndTheStop) {
    PeerProcess peer;
    const uint16_t port = peer.Start(kPeer);
    ASSERT_NE(port, 0);
    frametest::Module module;
    LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, kVendor), 1);

    // A refused login is the camera's answer; its connection goes.
    const uint32_t refused = bus.NewCameraConnId();
    EXPECT_EQ(Connect(bus, refused, port, 1, "wrong").result, 2004);
    EXPECT_EQ(WaitNetCount(bus, NET_TCP_DISCONNECT, 1), 1);

    const uint32_t cam = bus.NewCameraConnId();
    ASSERT_EQ(Connect(bus, cam, port, 1).result, 0);
    ASSERT_EQ(bus.Call(ORDER_OPEN_REALPLAY, vendortest::OpenRealplayBody(cam, 0), kWait).result, 0);
    std::vector<LoopbackBus::ConnInfo> conns = bus.Connections();
    ASSERT_EQ(conns.size(), 2u);

    // The media link breaks: reason 1 for the camera.
    const size_t from = bus.EventCount();
    bus.DropConnection(conns[1].busConnId);
    auto media =
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT; }, kWait, from);
    ASSERT_TRUE(media.has_value());
    EXPECT_EQ(media->S32(28), TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN);
    EXPECT_EQ(media->CameraConnId(), cam);
    // The order link breaks: reason 200.
    const size_t from2 = bus.EventCount();
    bus.DropConnection(conns[0].busConnId);
    auto order =
        bus.WaitEvent([](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT; }, kWait, from2);
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(order->S32(28), TBX_D_PVM_DISCONNECT_REASON_ORDER_CONN);
    // The module sent nothing back for links the bus closed.
    EXPECT_EQ(NetCount(bus, NET_TCP_DISCONNECT), 1);

    // A new camera of the device, which keeps its login, is answered at once: no second login
    // opens a connection, and the stop has nothing left to close.
    const uint32_t cam2 = bus.NewCameraConnId();
    ASSERT_EQ(Connect(bus, cam2, port, 2).result, 0);
    EXPECT_TRUE(bus.Connections().empty());
    bus.Stop();
    EXPECT_EQ(NetCount(bus, NET_TCP_DISCONNECT), 1);
    for (const UpMsg& m : bus.Responses()) {
        EXPECT_EQ(m.MsgType(), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    }
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
}

} // namespace
