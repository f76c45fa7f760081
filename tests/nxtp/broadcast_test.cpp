// The LAN broadcast channel against simulated LAN devices (peers/lan_device.py) on the
// loopback broadcast address: the search table first, then VDC_CONNECT broadcast and sent
// again until a device answers or the wait ends; after the answer everything goes to that
// device alone and only it is heard. The bus runs on a hand-stepped clock.
#include "TBX_NXTP_McBroadcast.h"
#include "TBX_NXTP_Server.h"
#include "TBX_PVM_NetMsg.h"
#include "bus_helper.h"
#include "fake_lan_search.h"
#include "test_support.h"
#include "transfer_peer_helper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;
using logintest::WaitPasses;
using logintest::WaitUntil;

namespace {

// Upper bound in milliseconds for each real-time wait on the bus, the probe and the device
// process; it is also Pump's default timeout.
const int kWait = 10000;
// Vendor id under which the probe module is registered; every Net call and every Probe lookup uses
// it.
const uint32_t kVendor = 1009;

using FakeSearch = p2ptest::FakeLanSearch;

// One "RECV" line of the LAN device: what it got, from where, sent to which address.
struct Recv {
    // Fields follow the order of tokens on a RECV line after its prefix; the length token between
    // type and sender is read but not kept.
    int type = 0;
    std::string from;
    uint16_t fromPort = 0;
    std::vector<uint8_t> bytes;
    std::string to;
};

// Rereads every RECV line the device has printed so far, in output order, so each call returns the
// whole history rather than only new arrivals.
std::vector<Recv> Received(const tbxtest::PeerProcess& dev) {
    std::vector<Recv> out;
    for (const std::string& line : dev.LinesWith("RECV ns ")) {
        // substr(8) drops the eight characters of the "RECV ns " prefix that LinesWith matched.
        std::istringstream in(line.substr(8));
        Recv r;
        int len = 0;
        std::string hex;
        in >> r.type >> len >> r.from >> r.fromPort >> hex >> r.to;
        // The i + 1 < size bound ignores a trailing odd hex digit instead of reading past the
        // string; for example "0a1" yields the single byte 0x0a.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            r.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        out.push_back(r);
    }
    return out;
}

// Takes the text in the 32 bytes from offset 16, up to the first NUL, which is where DeviceMsg
// writes the id; datagrams shorter than 48 bytes give an empty string, so they match no
// ConnectsFor query.
std::string DevIdOf(const Recv& r) {
    return r.bytes.size() >= 48 ? std::string(reinterpret_cast<const char*>(r.bytes.data() + 16),
                                              strnlen(reinterpret_cast<const char*>(r.bytes.data() + 16), 32))
                                : std::string();
}

// Each test gets its own device process, fake search table, manual clock and bus, plus a UDP
// socket bound to loopback that forges datagrams from a port other than the device's.
class Broadcast : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 is needed";
        }
        const std::string config = dir.file("lan.json");
        // LAN-S carries silent_connect, which the second test relies on to keep the bus repeating
        // VDC_CONNECT; only LAN-1 is given a dev_conn_id.
        ASSERT_TRUE(tbxtest::WriteFile(config, Bytes(R"({"vdc_devices": [
            {"dev_id": "LAN-1", "kind": "echo", "dev_conn_id": 20736},
            {"dev_id": "LAN-S", "kind": "echo", "silent_connect": true}]})")));
        const std::string ready = device.Start(tbxtest::SourceDir() + "/peers/lan_device.py", {config});
        // The device prints "READY <port>" once it listens; rfind at position 0 checks the prefix,
        // and the number after its six characters becomes the broadcast port.
        ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
        nsPort = static_cast<uint16_t>(atoi(ready.c_str() + 6));
        Bus::Options o;
        o.lanSearch = &search.iface;
        // clockRecord is a member declared before bus, so the address handed to the bus stays
        // valid for the bus's whole life, and time moves only when the test advances the manual
        // clock.
        clockRecord = clock.Clock();
        o.clock = &clockRecord;
        // Broadcasts go to the loopback broadcast address on the device's port, so the device
        // hears them without a real LAN.
        o.broadcastAddr = "127.255.255.255";
        o.broadcastPort = nsPort;
        bus = std::make_unique<Bus>(o);
        ASSERT_TRUE(bus->ok());
        // The bind below leaves the port at zero, so the kernel picks an ephemeral port for the
        // forging socket.
        stranger = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(stranger, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void TearDown() override {
        // The bus is reset here, ahead of the members' own destruction, so it stops while the
        // device process is still running.
        bus.reset();
        if (stranger >= 0) {
            close(stranger);
        }
    }
    static std::vector<uint8_t> Bytes(const std::string& s) {
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    _TBX_S_NXTP_MCSERVER_DATA* h() const { return bus->handle(); }
    ProbeModule* Probe() const { return probes.Probe(kVendor); }
    // Each round checks cond, otherwise advances the simulated clock by stepMs and waits for one
    // bus pass before checking again; WaitUntil repeats rounds until cond holds or timeoutMs of
    // real time passes.
    bool Pump(const std::function<bool()>& cond, int stepMs = 20, int timeoutMs = kWait) {
        return WaitUntil(
            [&] {
                if (cond()) {
                    return true;
                }
                clock.Advance(stepMs);
                WaitPasses(h(), 1);
                return cond();
            },
            timeoutMs);
    }
    void Net(const std::vector<uint8_t>& m) {
        // Four zero bytes precede the message in the body sent with the probe's up-net order; the
        // call must complete within kWait or the test stops.
        std::vector<uint8_t> body(4, 0);
        body.insert(body.end(), m.begin(), m.end());
        ASSERT_TRUE(bus->Call(ProbeModule::kOrderUpNet, kVendor, body, kWait));
    }
    // The module asks for the device by id on the broadcast host; the bus connection id.
    uint32_t Connect(const char* devId, uint32_t logicId) {
        // Connect returns the value at offset 328 of the first ack whose field at 332 is 1, or 0
        // if none arrives within kWait.
        std::vector<uint8_t> m(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
        TBX_F_PVM_NET_BuildTcpConnectRequ(m.data(), static_cast<int>(m.size()), devId,
                                          TBX_D_PVM_NET_BROADCAST_HOST, 28450, logicId, 0);
        Net(m);
        auto ack = Probe()->WaitNet(
            [&](const auto& n) {
                return S32(n, 0) == NET_TCP_CONNECT && U32(n, 316) == logicId && S32(n, 332) == 1;
            },
            kWait);
        return ack ? U32(*ack, 328) : 0;
    }
    std::optional<std::vector<uint8_t>> Answer(uint32_t logicId) {
        // Looks once, with timeout 0, for the later reply whose field at 332 is 2; tests poll it
        // through Pump so the clock keeps moving.
        return Probe()->WaitNet(
            [&](const auto& n) {
                return S32(n, 0) == NET_TCP_CONNECT && U32(n, 316) == logicId && S32(n, 332) == 2;
            },
            0);
    }
    void SendFromModule(uint32_t logicId, uint32_t busId, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> m(TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE + data.size());
        TBX_F_PVM_NET_BuildSendData(m.data(), static_cast<int>(m.size()), logicId, busId, 0,
                                    TBX_D_PVM_NET_DATA_KIND_COMMAND, data.data(),
                                    static_cast<int>(data.size()));
        Net(m);
    }
    // Joins the payloads of all NET_SEND_DATA messages for busId in arrival order, skipping each
    // head, so the tests can compare against an exact concatenation.
    std::vector<uint8_t> ModuleGot(uint32_t busId) const {
        std::vector<uint8_t> out;
        for (const auto& m : Probe()->NetMsgs()) {
            if (S32(m, 0) == NET_SEND_DATA && U32(m, 24) == busId) {
                out.insert(out.end(), m.begin() + TBX_D_PVM_NET_SEND_DATA_HEAD_SIZE, m.end());
            }
        }
        return out;
    }
    // True once any NET_TCP_DISCONNECT for busId has reached the module, at any time since the
    // test began.
    bool Disconnected(uint32_t busId) const {
        for (const auto& m : Probe()->NetMsgs()) {
            if (S32(m, 0) == NET_TCP_DISCONNECT && U32(m, 24) == busId) {
                return true;
            }
        }
        return false;
    }
    // The count grows with each resend, so tests use it to measure how often VDC_CONNECT was
    // broadcast.
    std::vector<Recv> ConnectsFor(const std::string& id) const {
        std::vector<Recv> out;
        for (const Recv& r : Received(device)) {
            if (r.type == TBX_D_NXTP_VDC_CONNECT && DevIdOf(r) == id) {
                out.push_back(r);
            }
        }
        return out;
    }
    // A datagram from a socket that is not the device's, to the bus's broadcast port.
    void FromStranger(uint16_t port, const std::vector<uint8_t>& d) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(stranger, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    static std::vector<uint8_t> DeviceMsg(uint8_t type, uint32_t session, uint32_t word, const char* id,
                                          uint32_t devConn, const std::vector<uint8_t>& data) {
        // Layout: magic, total length as two bytes low byte first, type, byte 7 set to 1, session,
        // word, id at 16, devConn at 48, data length at 52, data from 56.
        std::vector<uint8_t> m(56 + data.size(), 0);
        bustest::Put32(m, 0, TBX_D_NXTP_VDC_MAGIC);
        m[4] = static_cast<uint8_t>(m.size());
        m[5] = static_cast<uint8_t>(m.size() >> 8);
        m[6] = type;
        m[7] = 1;
        bustest::Put32(m, 8, session);
        bustest::Put32(m, 12, word);
        memcpy(m.data() + 16, id, strlen(id));
        bustest::Put32(m, 48, devConn);
        bustest::Put32(m, 52, static_cast<uint32_t>(data.size()));
        std::copy(data.begin(), data.end(), m.begin() + 56);
        return m;
    }

    tbxtest::TempDir dir;
    ProbeRegistry probes{{kVendor}};
    FakeSearch search;
    tbxtest::PeerProcess device;
    uint16_t nsPort = 0;
    TBX_C_SYS_ManualClock clock;
    _TBX_S_SYS_CLOCK clockRecord;
    std::unique_ptr<Bus> bus;
    int stranger = -1;
};

TEST_F(Broadcast, UnknownDeviceIsBroadcastForThenServedByUnicastAndOnlyItIsHeard) {
    const uint32_t busId = Connect("LAN-1", 0x401);
    ASSERT_NE(busId, 0u);
    // The search does not know the device: nothing is broadcast during its 2 s.
    logintest::Step(h(), clock, 1800, 200);
    EXPECT_TRUE(ConnectsFor("LAN-1").empty());
    // Steps of 100 ms let the broadcast wait run until the device's answer reaches the module.
    ASSERT_TRUE(Pump([&] { return Answer(0x401).has_value(); }, 100));
    auto a = Answer(0x401);
    // The status at offset 12 is 0 on success, while the failing connects in the next test read
    // 1003 there.
    EXPECT_EQ(S32(*a, 12), 0);
    EXPECT_EQ(S32(*a, 336), TBX_D_PVM_NET_CONN_PATH_DIRECT);
    ASSERT_TRUE(WaitUntil([&] { return !ConnectsFor("LAN-1").empty(); }));
    const auto connects = ConnectsFor("LAN-1");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].to, "127.255.255.255");
    EXPECT_EQ(connects[0].bytes.size(), static_cast<size_t>(TBX_D_NXTP_VDC_CONNECT_LEN));
    // The bus's source port and session come from its one VDC_CONNECT; the forged datagrams below
    // reuse both, so only the sender's address differs.
    const uint16_t busPort = connects[0].fromPort;
    const uint32_t session = bustest::U32(connects[0].bytes, 8);
    // The module's bytes (the device's login among them) go to the device alone, and its
    // answers come up unchanged.
    const std::vector<uint8_t> login = Bytes("user=admin;password=secret-77");
    SendFromModule(0x401, busId, login);
    ASSERT_TRUE(Pump([&] { return ModuleGot(busId) == login; }));
    // Every data datagram must go unicast to the device and leave from the same port as the
    // broadcast.
    for (const Recv& r : Received(device)) {
        if (r.type == TBX_D_NXTP_VDC_SEND_DATA) {
            EXPECT_EQ(r.to, "127.0.0.1");
            EXPECT_EQ(r.fromPort, busPort);
        }
    }
    // Another sender with the device's id and channel id is not heard, nor its disconnect.
    FromStranger(busPort,
                 DeviceMsg(TBX_D_NXTP_VDC_DEV_SEND_DATA, session, 0, "LAN-1", 20737, Bytes("forged")));
    FromStranger(busPort, DeviceMsg(TBX_D_NXTP_VDC_DEV_DISCONNECT, session, 0, "LAN-1", 20737, {}));
    const std::vector<uint8_t> more = Bytes("second");
    SendFromModule(0x401, busId, more);
    // If the forged "forged" payload had been passed up, ModuleGot would hold it between the two
    // parts and differ from want.
    std::vector<uint8_t> want = login;
    want.insert(want.end(), more.begin(), more.end());
    ASSERT_TRUE(Pump([&] { return ModuleGot(busId).size() >= want.size(); }));
    EXPECT_EQ(ModuleGot(busId), want);
    EXPECT_FALSE(Disconnected(busId));
    // No more VDC_CONNECT once answered; the module's disconnect reaches the device.
    logintest::Step(h(), clock, 3000, 500);
    // Still the single VDC_CONNECT after three more seconds, so the resending stopped with the
    // answer.
    EXPECT_EQ(ConnectsFor("LAN-1").size(), 1u);
    std::vector<uint8_t> m(TBX_D_PVM_NET_CONN_MSG_SIZE);
    TBX_F_PVM_NET_BuildConnMsg(m.data(), static_cast<int>(m.size()), NET_TCP_DISCONNECT, 0, 0x401, busId);
    Net(m);
    // On failure, every device line is printed, cut to 120 characters, to show what the device saw
    // instead.
    ASSERT_TRUE(
        device.WaitLine([](const std::string& l) { return l == "VDC closed LAN-1"; }, kWait).has_value())
        << [&] {
               std::string all;
               for (auto& l : device.Lines())
                   all += l.substr(0, 120) + "\n";
               return all;
           }();
}

TEST_F(Broadcast, SilentDeviceIsAskedAgainEverySecondAndOnlyThisSessionsAnswerCounts) {
    const uint32_t busId = Connect("LAN-S", 0x411);
    ASSERT_NE(busId, 0u);
    logintest::Step(h(), clock, 2000, 200);
    // The first VDC_CONNECT goes out only after the search's two seconds have passed.
    ASSERT_TRUE(Pump([&] { return ConnectsFor("LAN-S").size() >= 1; }, 100));
    logintest::Step(h(), clock, 3000, 250);
    // Three more seconds bring the total to at least four, one per second, since LAN-S never
    // answers.
    ASSERT_TRUE(Pump([&] { return ConnectsFor("LAN-S").size() >= 4; }, 100));
    const auto connects = ConnectsFor("LAN-S");
    const uint16_t busPort = connects[0].fromPort;
    const uint32_t session = bustest::U32(connects[0].bytes, 8);
    for (const Recv& r : connects) {
        EXPECT_EQ(r.fromPort, busPort); // one port for the whole wait
        EXPECT_EQ(bustest::U32(r.bytes, 8), session);
    }
    // Answers for another device or another session change nothing.
    FromStranger(busPort, DeviceMsg(TBX_D_NXTP_VDC_CONNECT, session, 0, "LAN-OTHER", 1, {}));
    // session ^ 1 flips the lowest bit, giving a session the bus did not start while keeping the
    // right device id.
    FromStranger(busPort, DeviceMsg(TBX_D_NXTP_VDC_CONNECT, session ^ 1, 0, "LAN-S", 1, {}));
    logintest::Step(h(), clock, 400, 200);
    EXPECT_FALSE(Answer(0x411).has_value());
    // The device refuses: the connect fails with 1003.
    FromStranger(busPort, DeviceMsg(TBX_D_NXTP_VDC_CONNECT, session, 5, "LAN-S", 1, {}));
    // Word 5 in the answer makes the bus give up the wait at once instead of asking again.
    ASSERT_TRUE(Pump([&] { return Answer(0x411).has_value(); }));
    EXPECT_EQ(S32(*Answer(0x411), 12), 1003);
    // Nobody answers at all: the connect ends after 30 s.
    ASSERT_NE(Connect("LAN-NOBODY", 0x412), 0u);
    logintest::Step(h(), clock, 29000, 500);
    EXPECT_FALSE(Answer(0x412).has_value());
    // During the 29 s at least 20 VDC_CONNECT are sent, about one per second.
    EXPECT_TRUE(WaitUntil([&] { return ConnectsFor("LAN-NOBODY").size() >= 20; }));
    // Steps of 200 ms cross the 30 s mark, after which the failure answer appears.
    ASSERT_TRUE(Pump([&] { return Answer(0x412).has_value(); }, 200));
    EXPECT_EQ(S32(*Answer(0x412), 12), 1003);
}

TEST_F(Broadcast, DeviceTheSearchFoundWithItsPortIsConnectedByTcpWithoutBroadcast) {
    struct Case {
        const char* dev;
        int kind; // of the row's adapter
        bool tcp;
    };
    // A row whose adapter is not known to answer leads to the broadcast.
    const Case cases[] = {{"LAN-1", TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE, true}, {"LAN-1", 0, false}};
    // The TCP listener stands in for the device's port; binding to port 0 and reading it back with
    // getsockname gives the port the search row will report.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    uint32_t logic = 0x421;
    for (const Case& c : cases) {
        // The row points at the listener's loopback port, with this case's adapter kind.
        search.Add(c.dev, "127.0.0.1", ntohs(a.sin_port), 0, c.kind);
        const size_t before = ConnectsFor(c.dev).size();
        ASSERT_NE(Connect(c.dev, logic), 0u);
        ASSERT_TRUE(Pump([&] { return Answer(logic).has_value(); }, 100));
        EXPECT_EQ(S32(*Answer(logic), 12), 0);
        EXPECT_EQ(S32(*Answer(logic), 336), TBX_D_PVM_NET_CONN_PATH_DIRECT);
        pollfd p{listener, POLLIN, 0};
        // A TCP connect is expected within kWait only in the first case; the second waits just 200
        // ms to confirm none arrives.
        const bool accepted = poll(&p, 1, c.tcp ? kWait : 200) == 1;
        EXPECT_EQ(accepted, c.tcp) << c.kind;
        if (accepted) {
            // The accepted socket is closed at once, since the module's answer was already
            // checked.
            close(accept(listener, nullptr, nullptr));
        }
        if (!c.tcp) {
            // Without a usable row the bus falls back to broadcasting, so a new VDC_CONNECT for
            // the device must appear beyond the earlier count.
            EXPECT_TRUE(WaitUntil([&] { return ConnectsFor(c.dev).size() > before; })) << c.kind;
        } else {
            EXPECT_EQ(ConnectsFor(c.dev).size(), before) << c.kind;
        }
        // Each case needs its own logic id, or Answer would match the reply left over from the
        // previous case.
        ++logic;
    }
    close(listener);
}

} // namespace
