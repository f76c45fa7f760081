// The EPMY listen mode on a fake bus with real loopback sockets: the listener on the chosen
// address (as the kernel lists it), each local client on a bus connection of its own, bytes
// sent before that connection is up arriving first, closes and resets on either side, and
// the listener's failures (a port already taken, the record not made), a device's disconnect
// closing its clients, and probe and socket ids that share their low bits.
#include "loopback_socket.h"
#include "../protocols/fixture_helper.h"
#include "TBX_PVM_DP_EPMY_Protocol.h"
#include "module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using tbxharness::FakeBus;
using tbxharness::UpMsg;

constexpr uint32_t kCam = 0x6B6B0001u;
constexpr uint32_t kProbeBus = 0x0C000001u;

uint16_t FreePort() {
    const uint16_t port = tbxtest::FreeTcpPort();
    EXPECT_NE(port, 0);
    return port;
}

int Dial(uint16_t port) {
    return tbxtest::DialLoopback(port);
}

// The kernel's listening TCP sockets as `ss -ltn` prints them.
std::string ListeningSockets() {
    std::string out;
    FILE* p = popen("ss -ltnH", "r");
    if (p == nullptr) {
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    pclose(p);
    return out;
}

std::vector<uint8_t> ConnectBody(uint16_t listenPort) {
    return tbxharness::EpmyConnectBody(
        kCam, {.devId = "EP-L", .ext1 = 1, .port = 9000, .ext2 = 2, .ext3 = listenPort});
}

struct Rig {
    TBX_C_SYS_ManualClock clock{5000000};
    TBX_C_PVM_DP_EPMY_Protocol module{clock.Clock()};
    FakeBus bus{&module};
    uint16_t port = FreePort();
    UpMsg probe;

    Rig() { EXPECT_EQ(bus.Init(TBX_D_VENDOR_ID_EPMY), 1); }
    ~Rig() { bus.Uninit(); }
    void Connect() {
        std::vector<UpMsg> ups = bus.Order(ORDER_CAMERA_CONNECT, 0x80000001u, ConnectBody(port));
        ASSERT_EQ(ups.size(), 1u);
        ASSERT_EQ(ups[0].NetFunc(), NET_TCP_CONNECT);
        probe = ups[0];
        bus.AckConnect(probe, kProbeBus);
    }
    // The probe's success: the up-calls (the connect's answer, the probe's close).
    std::vector<UpMsg> Listen() {
        Connect();
        return bus.FinishConnect(probe, kProbeBus, 0);
    }
    // Timer passes until want(up-calls so far) holds; those up-calls.
    std::vector<UpMsg> PumpUntil(const std::function<bool(const std::vector<UpMsg>&)>& want) {
        std::vector<UpMsg> all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!want(all) && std::chrono::steady_clock::now() < end) {
            std::vector<UpMsg> ups = bus.Timer();
            all.insert(all.end(), ups.begin(), ups.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(want(all)) << "condition not reached";
        return all;
    }
    // A local client and the bus connection asked for it.
    UpMsg Accept(int fd) {
        (void)fd;
        std::vector<UpMsg> ups = PumpUntil([](const std::vector<UpMsg>& u) { return !u.empty(); });
        if (ups.size() != 1 || ups[0].NetFunc() != NET_TCP_CONNECT) {
            ADD_FAILURE() << "no connect request for the client";
            return {};
        }
        return ups[0];
    }
    // Reads n bytes from the client while the module is polled.
    std::vector<uint8_t> ClientRead(int fd, size_t n) {
        std::vector<uint8_t> got;
        PumpUntil([&](const std::vector<UpMsg>&) {
            uint8_t buf[65536];
            ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                got.insert(got.end(), buf, buf + r);
            }
            return got.size() >= n;
        });
        return got;
    }
    // Whether the client sees its connection end (EOF or reset) while the module is polled.
    bool ClientSeesEnd(int fd) {
        bool ended = false;
        PumpUntil([&](const std::vector<UpMsg>&) {
            uint8_t buf[4096];
            ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            ended = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            return ended;
        });
        return ended;
    }
};

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(EpmyListen, ProbeSuccessOpensTheListenerOnLoopbackOnlyByDefault) {
    struct Case {
        const char* addr; // null: the default
        const char* listed;
    } cases[] = {{nullptr, "127.0.0.1:"}, {"0.0.0.0", "0.0.0.0:"}};
    for (const Case& c : cases) {
        Rig rig;
        if (c.addr != nullptr) {
            rig.module.TBX_F_PVM_EPMY_SetListenAddr(c.addr);
        }
        std::vector<UpMsg> ups = rig.Listen();
        ASSERT_EQ(ups.size(), 2u);
        EXPECT_EQ(ups[0].OrderCode(), ORDER_CAMERA_CONNECT);
        EXPECT_EQ(ups[0].Result(), 0);
        // The probe is closed again: clients get connections of their own.
        EXPECT_EQ(ups[1].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(ups[1].U32(20), rig.probe.U32(316));
        EXPECT_EQ(ups[1].U32(24), kProbeBus);
        const std::string listed = ListeningSockets();
        const std::string want = std::string(c.listed) + std::to_string(rig.port) + " ";
        EXPECT_NE(listed.find(want), std::string::npos) << listed;
        if (c.addr == nullptr) {
            EXPECT_EQ(listed.find("0.0.0.0:" + std::to_string(rig.port) + " "), std::string::npos);
            EXPECT_EQ(listed.find("*:" + std::to_string(rig.port) + " "), std::string::npos);
        }
        // A second connect of the ready device is answered at once.
        std::vector<UpMsg> again = rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000002u, ConnectBody(rig.port));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].Result(), 0);
        // Disconnect closes the listener.
        rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000003u, Fix(4).u32(0, kCam).b);
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPortNum(), 0);
        EXPECT_EQ(Dial(rig.port), -1);
    }
}

TEST(EpmyListen, EachClientGetsItsOwnConnectionAndEarlyBytesArriveFirst) {
    Rig rig;
    rig.Listen();
    int a = Dial(rig.port);
    ASSERT_GE(a, 0);
    UpMsg reqA = rig.Accept(a);
    const uint32_t idA = reqA.U32(316);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reqA.data[20])), "EP-L");
    EXPECT_EQ(reqA.data[320], TBX_F_PVM_EPMY_ConnFlags(1, 2));
    EXPECT_EQ(reqA.U32(340), 1u);
    ASSERT_NE(rig.module.TBX_F_PVM_EPMY_GetPort(idA), nullptr);
    // Bytes before the transport is up wait, in order, and go first in one message.
    ASSERT_EQ(send(a, "hello ", 6, 0), 6);
    rig.PumpUntil([&](const std::vector<UpMsg>&) {
        return rig.module.TBX_F_PVM_EPMY_GetPort(idA)->vPending.size() == 6;
    });
    ASSERT_EQ(send(a, "world", 5, 0), 5);
    rig.PumpUntil([&](const std::vector<UpMsg>&) {
        return rig.module.TBX_F_PVM_EPMY_GetPort(idA)->vPending.size() == 11;
    });
    EXPECT_TRUE(rig.bus.AckConnect(reqA, 0xB0000001u).empty());
    std::vector<UpMsg> up = rig.bus.FinishConnect(reqA, 0xB0000001u, 0);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].NetFunc(), NET_SEND_DATA);
    EXPECT_EQ(up[0].U32(20), idA);
    EXPECT_EQ(up[0].U32(24), 0xB0000001u);
    EXPECT_EQ(up[0].Body(), Bytes("hello world"));
    // Then bytes flow at once both ways.
    ASSERT_EQ(send(a, "more", 4, 0), 4);
    std::vector<UpMsg> more = rig.PumpUntil([](const std::vector<UpMsg>& u) { return !u.empty(); });
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].Body(), Bytes("more"));
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    for (size_t off = 0; off < big.size(); off += 60000) {
        std::vector<uint8_t> part(big.begin() + off, big.begin() + std::min(big.size(), off + 60000));
        EXPECT_TRUE(rig.bus.DeliverData(idA, 0xB0000001u, part).empty());
    }
    EXPECT_EQ(rig.ClientRead(a, big.size()), big);
    // A second client: another id, another bus connection.
    int b = Dial(rig.port);
    ASSERT_GE(b, 0);
    UpMsg reqB = rig.Accept(b);
    EXPECT_NE(reqB.U32(316), idA);
    rig.bus.FinishConnect(reqB, 0xB0000002u, 0);
    rig.bus.DeliverData(reqB.U32(316), 0xB0000002u, Bytes("to b"));
    EXPECT_EQ(rig.ClientRead(b, 4), Bytes("to b"));
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPortNum(), 3);
    // The camera's disconnect ends the device: both bus connections, both clients, the listener.
    std::vector<UpMsg> bye = rig.bus.Order(ORDER_CAMERA_DISCONNECT, 0x80000005u, Fix(4).u32(0, kCam).b);
    std::vector<uint32_t> closedBus;
    for (const UpMsg& m : bye) {
        if (m.NetFunc() == NET_TCP_DISCONNECT) {
            closedBus.push_back(m.U32(24));
        }
    }
    std::sort(closedBus.begin(), closedBus.end());
    EXPECT_EQ(closedBus, (std::vector<uint32_t>{0xB0000001u, 0xB0000002u}));
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ(bye.back().OrderCode(), ORDER_CAMERA_DISCONNECT);
    EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPortNum(), 0);
    EXPECT_TRUE(rig.ClientSeesEnd(a));
    EXPECT_TRUE(rig.ClientSeesEnd(b));
    EXPECT_EQ(Dial(rig.port), -1);
    close(a);
    close(b);
}

// How a connection ends, and what the other side sees.
TEST(EpmyListen, ACloseOrResetOnEitherSideClosesTheOther) {
    enum How { kClientClose, kClientReset, kClientHalfClose, kBusClose, kTransportRefused, kWriteFails };
    for (How how :
         {kClientClose, kClientReset, kClientHalfClose, kBusClose, kTransportRefused, kWriteFails}) {
        SCOPED_TRACE(how);
        Rig rig;
        rig.Listen();
        int fd = Dial(rig.port);
        ASSERT_GE(fd, 0);
        UpMsg req = rig.Accept(fd);
        const uint32_t id = req.U32(316);
        const uint32_t busId = 0xB0000009u;
        if (how == kTransportRefused) {
            // The bus could not reach the device: the client's socket is closed.
            rig.bus.FinishConnect(req, busId, 0x1D);
            EXPECT_TRUE(rig.ClientSeesEnd(fd));
            EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPort(id), nullptr);
            close(fd);
            continue;
        }
        rig.bus.FinishConnect(req, busId, 0);
        if (how == kBusClose || how == kWriteFails) {
            std::vector<UpMsg> ups;
            if (how == kBusClose) {
                ups = rig.bus.DeliverDisconnect(id, busId);
                EXPECT_TRUE(ups.empty()); // nothing goes back for a close the bus made
            } else {
                rig.module.TBX_F_PVM_DP_SetFaultStepForTest(1);
                ups = rig.bus.DeliverData(id, busId, Bytes("lost"));
                ASSERT_EQ(ups.size(), 1u);
                EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
                EXPECT_EQ(ups[0].U32(24), busId);
            }
            EXPECT_TRUE(rig.ClientSeesEnd(fd));
            close(fd);
        } else {
            if (how == kClientReset) {
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                close(fd);
            } else if (how == kClientHalfClose) {
                shutdown(fd, SHUT_WR);
            } else {
                close(fd);
            }
            std::vector<UpMsg> ups = rig.PumpUntil([](const std::vector<UpMsg>& u) { return !u.empty(); });
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_EQ(ups[0].NetFunc(), NET_TCP_DISCONNECT);
            EXPECT_EQ(ups[0].U32(20), id);
            EXPECT_EQ(ups[0].U32(24), busId);
            if (how == kClientHalfClose) {
                EXPECT_TRUE(rig.ClientSeesEnd(fd));
                close(fd);
            }
        }
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPort(id), nullptr);
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPortNum(), 1); // the listener stays
    }
}

// A probe of another device and a local client's socket may share the low 16 bits of
// their ids; the bus's messages still reach the right one.
TEST(EpmyListen, ProbeAndSocketIdsNeverMixUp) {
    Rig rig;
    rig.Listen();
    int a = Dial(rig.port);
    ASSERT_GE(a, 0);
    UpMsg reqA = rig.Accept(a);
    const uint32_t idA = reqA.U32(316);
    rig.bus.FinishConnect(reqA, 0xB0000001u, 0);
    // A port-data device in the next slot: its probe id carries that slot.
    const tbxharness::EpmyTarget portData{.devId = "EP-P", .port = 9000, .ext2 = 3};
    std::vector<UpMsg> ups =
        rig.bus.Order(ORDER_CAMERA_CONNECT, 0x80000004u, tbxharness::EpmyConnectBody(kCam + 1, portData));
    ASSERT_EQ(ups.size(), 1u);
    const uint32_t probeB = ups[0].U32(316);
    EXPECT_EQ(probeB & 0xFFFF, idA & 0xFFFF) << "the case this test is about did not arise";
    EXPECT_NE(probeB, idA);
    rig.bus.FinishConnect(ups[0], 0xC0000002u, 0);
    // To the probe: a raw-data event; to the client: its socket.
    std::vector<UpMsg> ev = rig.bus.DeliverData(probeB, 0xC0000002u, Bytes("probe"));
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].OrderCode(), ORDER_RAW_DATA);
    EXPECT_EQ(ev[0].CameraConnId(), kCam + 1);
    EXPECT_TRUE(rig.bus.DeliverData(idA, 0xB0000001u, Bytes("client")).empty());
    EXPECT_EQ(rig.ClientRead(a, 6), Bytes("client"));
    close(a);
}

TEST(EpmyListen, ListenerFailuresAnswer21And22) {
    struct Case {
        bool portTaken;
        int fault;
        int want;
    } cases[] = {{true, 0, TBX_D_PVM_DP_EPMY_RESULT_LISTEN_FAIL},
                 {false, 1, TBX_D_PVM_DP_EPMY_RESULT_LISTEN_FAIL},
                 {false, 2, TBX_D_PVM_DP_EPMY_RESULT_LISTEN_RECORD_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Rig rig;
        int taken = -1;
        if (c.portTaken) {
            taken = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(rig.port);
            ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(listen(taken, 1), 0);
        }
        rig.Connect();
        rig.module.TBX_F_PVM_DP_SetFaultStepForTest(c.fault);
        std::vector<UpMsg> ups = rig.bus.FinishConnect(rig.probe, kProbeBus, 0);
        ASSERT_EQ(ups.size(), 2u);
        EXPECT_EQ(ups[0].Result(), c.want);
        EXPECT_EQ(ups[1].NetFunc(), NET_TCP_DISCONNECT);
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetPortNum(), 0);
        if (!c.portTaken) {
            EXPECT_EQ(Dial(rig.port), -1);
        }
        // The device waits in state 1 until its time runs out; no second answer then.
        ASSERT_NE(rig.module.TBX_F_PVM_EPMY_GetDev(0), nullptr);
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDev(0)->iState, TBX_D_PVM_DP_EPMY_DEV_PROBING);
        rig.clock.Advance(TBX_D_PVM_DP_EPMY_PROBE_LIMIT_MS);
        rig.bus.Timer();
        EXPECT_EQ(rig.module.TBX_F_PVM_EPMY_GetDevNum(), 0);
        EXPECT_TRUE(rig.bus.OrderMsgs(ORDER_CAMERA_CONNECT).size() == 1u);
        if (taken >= 0) {
            close(taken);
        }
    }
}

} // namespace
