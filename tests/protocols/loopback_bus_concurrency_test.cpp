// A module run by LoopbackBus on its own bus thread against a python peer over real
// loopback sockets: connect answers, bytes in random pieces both ways, the routes of
// device ids and addresses, links that close from either side, and the stop.
#include "module_harness.h"
#include "relay_module_helper.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

using tbxharness::LoopbackBus;
using tbxharness::PeerProcess;
using tbxharness::UpMsg;

// This vendor id is used both to start the bus and in every connect body.
constexpr int kVendor = 1010;
constexpr int kWait = 20000; // generous: a loaded machine may be slow

// The peer script is found through the harness directory the build defines.
const std::string kPeer = std::string(TBX_MODULE_HARNESS_DIR) + "/echo_peer.py";

// Only the device id, host and port vary between tests. The password "pw" and channel 1 are fixed
// here, and the user is Target's default.
std::vector<uint8_t> ConnectBody(uint32_t cam, const char* devId, const char* host, uint16_t port) {
    return tbxharness::ConnectBody(kVendor, cam,
                                   {.devId = devId, .host = host, .port = port, .pwd = "pw", .ch = 1});
}

std::vector<uint8_t> RawBody(uint32_t cam, const std::string& text) {
    _TBX_S_PVM_OB_RAW_DATA r{};
    r.dwCameraConnId = cam;
    // r points into text, so the body is serialised here while text is still alive.
    r.pData = reinterpret_cast<const unsigned char*>(text.data());
    r.iDataLen = static_cast<int>(text.size());
    return tbxharness::BodyBytes(r);
}

// The query body is 8 bytes with the camera id in the first 4. The connection mode is read from
// bytes 4 to 8 of the answer, and -1 is returned when the answer has any other size.
int QueryConnMode(LoopbackBus& bus, uint32_t cam) {
    std::vector<uint8_t> body(8, 0);
    TBX_F_PVM_MSG_SetU32(body.data(), cam);
    LoopbackBus::Reply r = bus.Call(ORDER_CAMERA_QUERY_CONN_MODE, body, kWait);
    EXPECT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, 0);
    return r.body.size() == 8 ? TBX_F_PVM_MSG_GetS32(r.body.data() + 4) : -1;
}

// Every byte the module raised as ORDER_RAW_DATA for a camera, in order.
std::vector<uint8_t> RawBytes(const LoopbackBus& bus, uint32_t cam, std::vector<int>* pieces = nullptr) {
    std::vector<uint8_t> all;
    for (const UpMsg& e : bus.Events()) {
        // Events shorter than the 32-byte head are skipped. Payloads are joined in event order, so
        // pieces[i] is the length of the i-th piece.
        if (e.OrderCode() == ORDER_RAW_DATA && e.CameraConnId() == cam && e.data.size() >= 32) {
            all.insert(all.end(), e.data.begin() + 32, e.data.end());
            if (pieces != nullptr) {
                pieces->push_back(static_cast<int>(e.data.size()) - 32);
            }
        }
    }
    return all;
}

bool WaitRawBytes(const LoopbackBus& bus, uint32_t cam, size_t n) {
    // The loop polls every 10 ms until at least n bytes arrived or kWait ran out. The total may
    // end up above n.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (std::chrono::steady_clock::now() < deadline) {
        if (RawBytes(bus, cam).size() >= n) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

uint16_t StartPeer(PeerProcess& peer) {
    uint16_t port = peer.Start(kPeer);
    EXPECT_NE(port, 0) << "the python peer did not start";
    return port;
}

TEST(LoopbackBus, CarriesBytesBothWaysInRandomPieces) {
    PeerProcess peer;
    const uint16_t port = StartPeer(peer);
    ASSERT_NE(port, 0);
    RelayTestModule module;
    LoopbackBus::Options o;
    // The bus cuts what it delivers into pieces of at most 500 bytes.
    o.maxPiece = 500;
    LoopbackBus bus(o);
    ASSERT_EQ(bus.Start(&module, kVendor), 1);

    const uint32_t cam = bus.NewCameraConnId();
    LoopbackBus::Reply r = bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, "", "127.0.0.1", port), kWait);
    ASSERT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, 0);
    // The connect answer's body is expected to be 1616 bytes, with the camera id in its first
    // word.
    ASSERT_EQ(r.body.size(), 1616u);
    EXPECT_EQ(TBX_F_PVM_MSG_GetU32(r.body.data()), cam);
    // The peer reports each accepted link with the line ACCEPT.
    EXPECT_EQ(peer.ReadLine(kWait), std::optional<std::string>("ACCEPT"));
    EXPECT_EQ(QueryConnMode(bus, cam), TBX_D_PVM_NET_CONN_PATH_DIRECT);

    // The connect request went out with the device's address; the answers came back to it.
    std::vector<UpMsg> reqs = bus.NetRequests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].NetFunc(), NET_TCP_CONNECT);
    // The low 16 bits of the word at offset 180 of the request must be the peer's port.
    EXPECT_EQ(reqs[0].U32(180) & 0xFFFF, port);

    bus.Send(ORDER_RAW_DATA, RawBody(cam, "hello\n"));
    // This command asks the peer for 200000 bytes that must match PseudoRandomBytes(200000, 7).
    bus.Send(ORDER_RAW_DATA, RawBody(cam, "SEND 200000 7\n"));
    // The 6 comes from "hello\n" echoed back ahead of the 200000 bulk bytes.
    ASSERT_TRUE(WaitRawBytes(bus, cam, 6 + 200000));
    std::vector<int> pieces;
    std::vector<uint8_t> got = RawBytes(bus, cam, &pieces);
    ASSERT_EQ(got.size(), 6u + 200000u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 6), "hello\n");
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 6, got.end()), tbxtest::PseudoRandomBytes(200000, 7));
    std::set<int> sizes(pieces.begin(), pieces.end());
    // 200000 bytes in pieces of at most 500 need at least 400 pieces. At least 20 distinct sizes
    // show the cut is not a fixed size.
    EXPECT_GE(pieces.size(), 400u);
    EXPECT_GE(sizes.size(), 20u);
    EXPECT_GE(*sizes.begin(), 1);
    EXPECT_LE(*sizes.rbegin(), 500);
    // 200006 counts the echo and the bulk bytes together.
    EXPECT_EQ(bus.BytesDelivered(), 200006u);

    // A net message injected by the test reaches the module like the bus's own.
    std::vector<LoopbackBus::ConnInfo> conns = bus.Connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].connected);
    // A 43-byte buffer holds a send-data message that carries the three bytes "xyz" on the bus's
    // own connection ids.
    std::vector<uint8_t> inject(43);
    TBX_F_PVM_NET_BuildSendData(inject.data(), 43, conns[0].logicConnId, conns[0].busConnId, 0, 0,
                                reinterpret_cast<const unsigned char*>("xyz"), 3);
    bus.InjectNet(inject);
    // 200009 is the earlier 200006 plus the 3 injected bytes.
    ASSERT_TRUE(WaitRawBytes(bus, cam, 200009));

    int timerCalls = 0;
    // The module's counter is read on the bus thread, so the read does not race the module.
    bus.RunOnBusThread([&] { timerCalls = module.TimerCalls(); });
    EXPECT_GT(timerCalls, 0);
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
    for (const UpMsg& e : bus.Responses()) {
        EXPECT_EQ(e.MsgType(), TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
        // Every response must carry a transaction id with its top bit set.
        EXPECT_NE(e.TransId() & 0x80000000u, 0u);
    }
}

TEST(LoopbackBus, DeviceIdsAndAddressesGoWhereTheTestMapsThem) {
    PeerProcess peer;
    const uint16_t port = StartPeer(peer);
    ASSERT_NE(port, 0);
    RelayTestModule module;
    LoopbackBus bus;
    // Both device ids and the mapped address all lead to the one local peer port.
    bus.MapDevice("CLOUD-7", "127.0.0.1", port);
    bus.MapDevice("LAN-1", "127.0.0.1", port);
    bus.MapAddress("192.0.2.1", 80, "127.0.0.1", port);
    ASSERT_EQ(bus.Start(&module, kVendor), 1);

    struct Case {
        const char* devId;
        const char* host;
        uint16_t hostPort;
        int result;
        int path;
    };
    // The three mapped routes succeed, the cloud id over the cloud path and the other two
    // directly. An unmapped id, a mapped host on an unmapped port, and an empty host all get 1003.
    const Case cases[] = {
        {"CLOUD-7", "", 0, 0, TBX_D_PVM_NET_CONN_PATH_CLOUD},
        {"LAN-1", TBX_D_PVM_NET_BROADCAST_HOST, 0, 0, TBX_D_PVM_NET_CONN_PATH_DIRECT},
        {"", "192.0.2.1", 80, 0, TBX_D_PVM_NET_CONN_PATH_DIRECT},
        {"NOT-MAPPED", "", 0, 1003, -1},
        // Never to an address outside the machine.
        {"", "192.0.2.1", 81, 1003, -1},
        {"", "", 5800, 1003, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.devId) + "/" + c.host);
        const uint32_t cam = bus.NewCameraConnId();
        LoopbackBus::Reply r =
            bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, c.devId, c.host, c.hostPort), kWait);
        ASSERT_EQ(r.callResult, 0);
        EXPECT_EQ(r.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(QueryConnMode(bus, cam), c.path);
        }
    }
    // Each of the three successful connects keeps one connection, and the refused ones leave none.
    EXPECT_EQ(bus.Connections().size(), 3u);
}

TEST(LoopbackBus, LinksClosingFromEitherSide) {
    PeerProcess peer;
    const uint16_t port = StartPeer(peer);
    ASSERT_NE(port, 0);
    RelayTestModule module;
    LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, kVendor), 1);

    // The device closes: the camera is told.
    const uint32_t cam1 = bus.NewCameraConnId();
    ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam1, "", "127.0.0.1", port), kWait).result, 0);
    // CLOSE makes the peer close the link from its side.
    bus.Send(ORDER_RAW_DATA, RawBody(cam1, "CLOSE\n"));
    auto gone = bus.WaitEvent(
        [&](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam1; },
        kWait);
    ASSERT_TRUE(gone.has_value());
    // The notice names the media connection as the reason.
    EXPECT_EQ(gone->S32(28), TBX_D_PVM_DISCONNECT_REASON_MEDIA_CONN);

    // The bus drops a link: the camera is told.
    const uint32_t cam2 = bus.NewCameraConnId();
    ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam2, "", "127.0.0.1", port), kWait).result, 0);
    // cam1's link is already gone, so the one connection left belongs to cam2.
    ASSERT_EQ(bus.Connections().size(), 1u);
    bus.DropConnection(bus.Connections()[0].busConnId);
    EXPECT_TRUE(bus.WaitEvent(
        [&](const UpMsg& e) { return e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam2; },
        kWait));

    // The module closes: the bus carries it out and, as the real bus does, reports the
    // connection gone, which the module takes as a stale id.
    const uint32_t cam3 = bus.NewCameraConnId();
    ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam3, "", "127.0.0.1", port), kWait).result, 0);
    std::vector<uint8_t> body(4);
    TBX_F_PVM_MSG_SetU32(body.data(), cam3);
    LoopbackBus::Reply r = bus.Call(ORDER_CAMERA_DISCONNECT, body, kWait);
    ASSERT_EQ(r.callResult, 0);
    EXPECT_EQ(r.result, 0);
    // The bus removed the closed link. cam3 gets no disconnect notice because its own order ended
    // it.
    EXPECT_TRUE(bus.Connections().empty());
    for (const UpMsg& e : bus.Events()) {
        EXPECT_FALSE(e.OrderCode() == ORDER_NOTIFY_DISCONNECT && e.CameraConnId() == cam3);
    }
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
}

TEST(LoopbackBus, RefusedConnectionsAndUnansweredOrders) {
    // A loopback port nobody listens on.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t deadPort = ntohs(a.sin_port);
    close(s);

    RelayTestModule module;
    LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, kVendor), 1);
    const uint32_t cam = bus.NewCameraConnId();
    LoopbackBus::Reply r = bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, "", "127.0.0.1", deadPort), kWait);
    ASSERT_EQ(r.callResult, 0);
    // A connect to the dead port is answered with 1003 and leaves no connection behind.
    EXPECT_EQ(r.result, 1003);
    EXPECT_TRUE(bus.Connections().empty());

    // An order the module does not answer runs into the caller's time-out.
    std::vector<uint8_t> ptz(20, 0);
    // The body is a 20-byte zeroed PTZ body with the camera id. The module never answers it, so
    // the call must wait the full 300 ms and return 251.
    TBX_F_PVM_MSG_SetU32(ptz.data(), cam);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(bus.Call(ORDER_PTZ, ptz, 300).callResult, 251);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST(LoopbackBus, StopUninitialisesTheModuleOnTheBusThread) {
    PeerProcess peer;
    const uint16_t port = StartPeer(peer);
    ASSERT_NE(port, 0);
    RelayTestModule module;
    LoopbackBus bus;
    ASSERT_EQ(bus.Start(&module, kVendor), 1);
    const uint32_t cam = bus.NewCameraConnId();
    ASSERT_EQ(bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(cam, "", "127.0.0.1", port), kWait).result, 0);
    bus.Stop();
    // Stop uninitialises the module, which leaves no cameras. The last network request must be the
    // link's disconnect.
    EXPECT_EQ(module.CameraCount(), 0);
    std::vector<UpMsg> reqs = bus.NetRequests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().NetFunc(), NET_TCP_DISCONNECT);
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
    bus.Stop(); // a second stop does nothing
    // Orders after the stop go nowhere.
    EXPECT_EQ(bus.Call(ORDER_CAMERA_DISCONNECT, std::vector<uint8_t>(4, 0), 50).callResult, 251);
}

} // namespace
