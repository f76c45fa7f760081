// The protocol bus's start and stop: the local UDP port, the network check, the twelve
// registrations in their order with a failure injected at each (leaving no descriptor or
// thread behind), the setters and getters of the API and the pending transaction table.
#include "TBX_NET_STP_McServer.h"
#include "TBX_PVM_ModuleRegistry.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"
#include "responder_helper.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

using bustest::Bus;
using bustest::ProbeRegistry;

namespace {

// The vendor ids in the order the bus registers them, with the name its log gives each: the
// module registry's list (whose order the protocol tests check).
std::vector<std::pair<uint32_t, std::string>> Registrations() {
    std::vector<std::pair<uint32_t, std::string>> r;
    for (int i = 0; i < TBX_F_PVM_GetModuleNum(); ++i) {
        r.emplace_back(TBX_F_PVM_GetModuleList()[i]->dwVendorId, TBX_F_PVM_GetModuleList()[i]->sName);
    }
    return r;
}
const std::vector<std::pair<uint32_t, std::string>> kRegistrations = Registrations();

TEST(BusLifecycle, PortZeroPicksAFreePortInTheRangeAndAGivenPortIsKept) {
    for (int i = 0; i < 3; ++i) {
        Bus bus;
        ASSERT_TRUE(bus.ok());
        _TBX_S_NXTP_MC_STAT st{};
        ASSERT_EQ(TBX_F_NXTP_MC_GetStat(bus.handle(), &st), 1);
        EXPECT_GE(st.usLocalUdpPort, 20032);
        EXPECT_LE(st.usLocalUdpPort, 30031);
        EXPECT_EQ(st.iVendorNum, 12);
    }
    // A free port given by the caller is the port the bus listens on.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    Bus::Options o;
    o.localPort = ntohs(sa.sin_port);
    Bus bus(o);
    ASSERT_TRUE(bus.ok());
    _TBX_S_NXTP_MC_STAT st{};
    TBX_F_NXTP_MC_GetStat(bus.handle(), &st);
    EXPECT_EQ(st.usLocalUdpPort, o.localPort);
}

TEST(BusLifecycle, RegistersTheTwelveModulesInOrder) {
    ProbeRegistry probes;
    Bus bus;
    ASSERT_TRUE(bus.ok());
    std::vector<uint32_t> expected;
    for (const auto& r : kRegistrations) {
        expected.push_back(r.first);
        ASSERT_NE(probes.Probe(r.first), nullptr);
        EXPECT_EQ(probes.Probe(r.first)->VendorId(), static_cast<int>(r.first));
    }
    EXPECT_EQ(probes.Asked(), expected);
}

TEST(BusLifecycle, AFailedRegistrationStopsTheStartAndLeavesNothingBehind) {
    bustest::UseLoopbackNetwork();
    for (size_t n = 1; n <= kRegistrations.size(); ++n) {
        SCOPED_TRACE(kRegistrations[n - 1].second);
        // The real classes, so that what they start (timer services) must go too.
        _TBX_S_NXTP_MC_TEST_HOOKS hooks{nullptr, nullptr, static_cast<int32_t>(n)};
        TBX_F_NXTP_MC_SetTestHooks(&hooks);
        const int fds = bustest::CountFds();
        const int threads = bustest::CountThreads();
        nxtptest::LogCapture log;
        Bus bus;
        EXPECT_FALSE(bus.ok());
        EXPECT_TRUE(bustest::WaitResources(fds, threads))
            << bustest::CountFds() << " descriptors, " << bustest::CountThreads() << " threads";
        EXPECT_TRUE(log.Has("TBX_F_NXTP_MC_InitVendorModule TBX_F_NXTP_MC_AddVendorAndInit " +
                            kRegistrations[n - 1].second + " fail."));
        EXPECT_TRUE(log.Has("TBX_F_NXTP_MC_AddVendorAndInit TBX_F_PVM_InitDevProtocolModule fail."));
        EXPECT_TRUE(log.Has("TBX_F_NXTP_MC_StartProtocolBusServer TBX_F_NXTP_MC_InitVendorModule fail."));
        EXPECT_TRUE(log.Has("TBX_F_NXTP_CreateProtocolBusServer TBX_F_NXTP_MC_StartProtocolBusServer fail."));
    }
    TBX_F_NXTP_MC_SetTestHooks(nullptr);
}

TEST(BusLifecycle, ModulesRegisteredBeforeAFailureAreUninitialisedAndDeleted) {
    // The probes count their inits, uninits and deletions in the registry, which outlives
    // them: a probe deleted without its uninit, or not deleted at all, shows here.
    ProbeRegistry probes;
    probes.FailRegistration(9); // GZJK
    {
        Bus bus;
        EXPECT_FALSE(bus.ok());
    }
    EXPECT_EQ(probes.Asked().size(), 9u);
    EXPECT_EQ(probes.Made(), 9);
    EXPECT_EQ(probes.Inits(), 8);   // the ninth was refused
    EXPECT_EQ(probes.Uninits(), 8); // the eight registered ones by the stop sequence
    EXPECT_EQ(probes.Deleted(), 9); // and the refused one at once
}

TEST(BusLifecycle, TheNetworkCheckProbesTheEntryServerUnlessTheLoginIsDirect) {
    // A UDP socket stands for the entry server: the server test's probes reach it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    auto probeArrives = [&](int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) {
            return false;
        }
        uint8_t buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // The plain head (magic) and the probe's function id in the packet head.
        const std::vector<uint8_t> d(buf, buf + (n > 0 ? n : 0));
        return n >= 28 + 40 && bustest::U32(d, 0) == TBX_D_NET_STP_UDP_HEAD_MAGIC &&
               bustest::U32(d, 28 + 20) == USTP_CNRM_TEST_SERVER;
    };
    for (int direct : {1, 0}) {
        SCOPED_TRACE(direct ? "direct login" : "network check");
        Bus::Options o;
        o.entryPort = ntohs(sa.sin_port);
        o.directLogin = direct;
        Bus bus(o);
        ASSERT_TRUE(bus.ok());
        EXPECT_EQ(probeArrives(direct ? 1500 : 10000), direct == 0);
        bus.Destroy();
        while (probeArrives(0)) {
        }
    }
    close(fd);
}

TEST(BusLifecycle, GettersAndSettersWithoutACloudLogin) {
    Bus bus;
    ASSERT_TRUE(bus.ok());
    _TBX_S_NXTP_MCSERVER_DATA* h = bus.handle();
    // Not logged in: state 0 and nothing learned from the cloud.
    EXPECT_EQ(TBX_F_NXTP_QueryServerConnState(h), 0);
    EXPECT_EQ(TBX_F_NXTP_CheckIfLoginServerOver(h), 0);
    char addr[64] = "x";
    uint16_t port = 7;
    EXPECT_EQ(TBX_F_NXTP_GetServerIpaddr(h, addr), 0);
    EXPECT_EQ(TBX_F_NXTP_GetAuthSrvAddr(h, addr, &port), 0);
    unsigned char table[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE];
    EXPECT_EQ(TBX_F_NXTP_GetStorageSrvAddr(h, table), 0);
    EXPECT_EQ(TBX_F_NXTP_GetServerFlag(h, addr), 1);
    EXPECT_STREQ(addr, "");

    struct Case {
        int32_t given, stored;
    };
    for (Case c : {Case{3, 10}, Case{10, 10}, Case{11, 11}, Case{-5, 10}, Case{900, 900}}) {
        EXPECT_EQ(TBX_F_NXTP_SetIdleDevP2pConnTimeout(h, c.given), 1);
        EXPECT_EQ(h->iIdleDevTimeoutSec.load(), c.stored) << c.given;
    }
    EXPECT_EQ(TBX_F_NXTP_SetLocalUDP(h, 1, 9), 1);
    EXPECT_EQ(h->iLocalUdpMode.load(), 1);
    EXPECT_EQ(h->iTalkSendTimeoutSec.load(), 9);
    EXPECT_EQ(TBX_F_NXTP_SetConnectSpecServer(h, 1), 1);
    EXPECT_EQ(TBX_F_NXTP_SetUdpTransConn(h, 1), 1);
    EXPECT_EQ(h->iConnectSpecServer.load() + h->iUdpTransConn.load(), 2);
    EXPECT_EQ(TBX_F_NXTP_SetUserClientInfo(h, "user-1", 3, "client-1"), 1);
    EXPECT_EQ(h->iReRegister.load(), 1);
    // The NIC state keeps the time of its last change only.
    const int64_t t0 = h->llNicStateTime.load();
    EXPECT_EQ(TBX_F_NXTP_SetNicState(h, 1), 1);
    EXPECT_EQ(h->llNicStateTime.load(), t0);
    usleep(20000);
    EXPECT_EQ(TBX_F_NXTP_SetNicState(h, 0), 1);
    EXPECT_GT(h->llNicStateTime.load(), t0);

    // Every function refuses a null handle.
    EXPECT_EQ(TBX_F_NXTP_DestroyProtocolBusServer(nullptr), 0);
    EXPECT_EQ(TBX_F_NXTP_SetUserClientInfo(nullptr, "", 0, ""), 0);
    EXPECT_EQ(TBX_F_NXTP_SendMsgData(nullptr, table, 28, 0), 0);
    EXPECT_EQ(TBX_F_NXTP_QueryServerConnState(nullptr), 0);
    EXPECT_EQ(TBX_F_NXTP_GetServerIpaddr(nullptr, addr), 0);
    EXPECT_EQ(TBX_F_NXTP_GetServerFlag(nullptr, addr), 0);
    EXPECT_EQ(TBX_F_NXTP_GetAuthSrvAddr(nullptr, addr, &port), 0);
    EXPECT_EQ(TBX_F_NXTP_GetStorageSrvAddr(nullptr, table), 0);
    EXPECT_EQ(TBX_F_NXTP_SetLocalUDP(nullptr, 0, 5), 0);
    EXPECT_EQ(TBX_F_NXTP_CheckIfLoginServerOver(nullptr), 0);
    EXPECT_EQ(TBX_F_NXTP_SetIdleDevP2pConnTimeout(nullptr, 20), 0);
    EXPECT_EQ(TBX_F_NXTP_SetConnectSpecServer(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_NXTP_SetUdpTransConn(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_NXTP_SetNicState(nullptr, 1), 0);
}

TEST(BusLifecycle, ServerConnStateFollowsTheUstState) {
    // A record without start: a running bus's login would move the state under the test.
    _TBX_S_NXTP_MCSERVER_DATA rec;
    for (int state = 0; state <= 8; ++state) {
        rec.iUstState.store(state);
        const int expected = state == 3 || state == 5 ? 1 : state == 7 ? 2 : 0;
        EXPECT_EQ(TBX_F_NXTP_QueryServerConnState(&rec), expected) << state;
    }
}

TEST(BusLifecycle, PendingTransactionsAreFoundOnlyByTheirExactId) {
    _TBX_S_NXTP_MCSERVER_DATA rec; // a record without start: the table alone
    const unsigned char requ[3] = {1, 2, 3};
    const uint32_t a = TBX_F_NXTP_MC_AddTransWorkData(&rec, 4, 77, requ, 3);
    ASSERT_NE(a, 0u);
    EXPECT_LT(a & 0xFFFF, 1024u);
    _TBX_S_NXTP_TRANS_WORK_DATA* t = TBX_F_NXTP_MC_QueryTransWorkData(&rec, a);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->iKind, 4);
    EXPECT_EQ(t->dwValue, 77u);
    EXPECT_EQ(t->vRequ, std::vector<unsigned char>(requ, requ + 3));
    EXPECT_EQ(TBX_F_NXTP_MC_DeleteTransWorkData(&rec, a), 1);
    EXPECT_EQ(TBX_F_NXTP_MC_QueryTransWorkData(&rec, a), nullptr);
    // The slot is taken again under a new id; the old id does not reach it.
    uint32_t b;
    do {
        b = TBX_F_NXTP_MC_AddTransWorkData(&rec, 5, 0, nullptr, 0);
        ASSERT_NE(b, 0u);
        if (b == a) {
            TBX_F_NXTP_MC_DeleteTransWorkData(&rec, b);
        }
    } while (b == a);
    EXPECT_EQ(b & 0xFFFF, a & 0xFFFF);
    EXPECT_EQ(TBX_F_NXTP_MC_QueryTransWorkData(&rec, a), nullptr);
    EXPECT_NE(TBX_F_NXTP_MC_QueryTransWorkData(&rec, b), nullptr);
    EXPECT_EQ(TBX_F_NXTP_MC_QueryTransWorkData(&rec, 0xFFFF), nullptr);
    TBX_F_NXTP_MC_DeleteTransWorkData(&rec, b);
}

} // namespace
