// The bus's one clock, handed at creation: read once per pass, that pass time handed to the
// modules, the timer callback and the connect time-out stepped by it; and the LAN search
// the bus is handed, started with the bus's settings and clock and stopped with the bus.
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_NetMsg.h"
#include "TBX_SYS_Thread.h"
#include "bus_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>

using bustest::Bus;
using bustest::ProbeModule;
using bustest::ProbeRegistry;
using bustest::S32;
using bustest::U32;

namespace {

constexpr int kWait = 20000;
constexpr uint32_t kSrsp = 1009;

// A clock that counts its reads and remembers what it last gave.
struct CountingClock {
    std::atomic<int64_t> now{5000000};
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> last{0};
    static int64_t Read(void* self) {
        auto* c = static_cast<CountingClock*>(self);
        c->reads.fetch_add(1);
        const int64_t v = c->now.load();
        c->last.store(v);
        return v;
    }
    _TBX_S_SYS_CLOCK Clock() {
        _TBX_S_SYS_CLOCK c;
        c.pfnNow = &CountingClock::Read;
        c.pUser = this;
        return c;
    }
};

// A LAN search that records how the bus uses it and answers look-ups from a map.
struct FakeSearch {
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    int refreshSec = -1;
    std::string filter = "unset";
    uint32_t autoRefresh = 99;
    _TBX_S_SYS_CLOCK clock;
    void* stoppedHandle = nullptr;
    std::map<std::string, _TBX_S_MPI_MON_SEARCH_DEV_DATA> rows;
    _TBX_S_NXTP_LAN_SEARCH iface{&Start, &Stop, &Query, this};

    static void* Start(void* user, int refreshSec, const char* filter, uint32_t autoRefresh,
                       const _TBX_S_SYS_CLOCK* clock) {
        auto* self = static_cast<FakeSearch*>(user);
        self->starts.fetch_add(1);
        self->refreshSec = refreshSec;
        self->filter = filter != nullptr ? filter : "null";
        self->autoRefresh = autoRefresh;
        if (clock != nullptr) {
            self->clock = *clock;
        }
        return self;
    }
    static void Stop(void* user, void* handle) {
        auto* self = static_cast<FakeSearch*>(user);
        self->stoppedHandle = handle;
        self->stops.fetch_add(1);
    }
    static int Query(void* user, void* handle, const char* devId, _TBX_S_MPI_MON_SEARCH_DEV_DATA* out) {
        auto* self = static_cast<FakeSearch*>(user);
        auto it = self->rows.find(devId);
        if (handle != self || it == self->rows.end()) {
            return 0;
        }
        *out = it->second;
        return 1;
    }
};

uint64_t Passes(const Bus& bus) {
    _TBX_S_NXTP_MC_STAT st{};
    TBX_F_NXTP_MC_GetStat(bus.handle(), &st);
    return st.ullPasses;
}

// Waits (in real time) until the bus has made n more passes.
bool WaitPasses(const Bus& bus, uint64_t n) {
    const uint64_t target = Passes(bus) + n;
    const int64_t end = TBX_F_THREAD_MonotonicMs() + kWait;
    while (Passes(bus) < target) {
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        usleep(2000);
    }
    return true;
}

TEST(BusClock, ReadOncePerPassAndTheModulesSeeThatTime) {
    CountingClock clock;
    FakeSearch search;
    ProbeRegistry probes;
    std::atomic<int> timers{0};
    std::atomic<int> badReads{0};
    std::atomic<int> badTimes{0};
    std::atomic<int64_t> lastPassTime{0};
    int64_t readsAtLastTimer = -1;
    probes.OnTimer([&](ProbeModule* probe, const _TBX_S_SYS_CLOCK& passClock) {
        if (probe->VendorId() != static_cast<int>(kSrsp)) {
            return;
        }
        // One read of the bus's clock between two timer steps: the pass's own.
        const int64_t reads = clock.reads.load();
        if (readsAtLastTimer >= 0 && reads - readsAtLastTimer != 1) {
            badReads.fetch_add(1);
        }
        readsAtLastTimer = reads;
        // The module's clock gives that read, however often it is asked.
        const int64_t a = TBX_F_SYS_CLOCK_NowMs(&passClock);
        const int64_t b = TBX_F_SYS_CLOCK_NowMs(&passClock);
        if (a != b || a != clock.last.load()) {
            badTimes.fetch_add(1);
        }
        lastPassTime.store(a);
        timers.fetch_add(1);
    });
    const _TBX_S_SYS_CLOCK c = clock.Clock();
    Bus::Options o;
    o.clock = &c;
    o.lanSearch = &search.iface;
    Bus bus(o);
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(WaitPasses(bus, 5));
    for (int step = 0; step < 20; ++step) {
        clock.now.fetch_add(7 + step);
        // Orders wake the bus, so passes come faster than the socket wait.
        bus.Call(ProbeModule::kOrderUpBurst, kSrsp, {0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0}, kWait);
    }
    ASSERT_TRUE(WaitPasses(bus, 2));
    EXPECT_GT(timers.load(), 10);
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(badTimes.load(), 0);
    EXPECT_EQ(lastPassTime.load(), clock.now.load());
    EXPECT_EQ(TBX_F_NXTP_MC_Now(bus.handle()), clock.now.load());
}

// The timer callback comes once each time the second of the bus's clock changes, whatever
// time passes meanwhile.
TEST(BusClock, TheTimerCallbackFollowsTheSecondsOfTheClock) {
    TBX_C_SYS_ManualClock clock(7000500);
    FakeSearch search;
    const _TBX_S_SYS_CLOCK c = clock.Clock();
    Bus::Options o;
    o.clock = &c;
    o.lanSearch = &search.iface;
    Bus bus(o);
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(WaitPasses(bus, 3));
    EXPECT_EQ(bus.TimerCalls(), 0u);
    clock.Advance(499); // 7000999: same second
    ASSERT_TRUE(WaitPasses(bus, 3));
    EXPECT_EQ(bus.TimerCalls(), 0u);
    clock.Advance(1); // 7001000
    ASSERT_TRUE(WaitPasses(bus, 3));
    EXPECT_EQ(bus.TimerCalls(), 1u);
    clock.Advance(2500); // several seconds at once: one call
    ASSERT_TRUE(WaitPasses(bus, 3));
    EXPECT_EQ(bus.TimerCalls(), 2u);
}

// The bus starts the LAN search it is handed with its own settings and clock and stops
// that search when it stops; look-ups go to it.
TEST(BusClock, TheHandedLanSearchIsStartedLookedUpAndStopped) {
    CountingClock clock;
    FakeSearch search;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA row{};
    std::strcpy(row.sDevId, "DEV-0001");
    row.iAdapterNum = 1;
    std::strcpy(row.tAdapter[0].sIpaddr, "127.0.0.5");
    row.usDevPort = 34567;
    search.rows["DEV-0001"] = row;
    {
        const _TBX_S_SYS_CLOCK c = clock.Clock();
        Bus::Options o;
        o.clock = &c;
        o.lanSearch = &search.iface;
        Bus bus(o);
        ASSERT_TRUE(bus.ok());
        EXPECT_EQ(search.starts.load(), 1);
        EXPECT_EQ(search.refreshSec, 5);
        EXPECT_EQ(search.filter, "");
        EXPECT_EQ(search.autoRefresh, 1u);
        // The search runs on its own thread: it gets the bus's clock, not the pass time.
        EXPECT_EQ(search.clock.pfnNow, c.pfnNow);
        EXPECT_EQ(search.clock.pUser, c.pUser);
        _TBX_S_MPI_MON_SEARCH_DEV_DATA got{};
        EXPECT_EQ(TBX_F_NXTP_MC_INSS_QueryDevData(bus.handle(), "DEV-0001", &got), 1);
        EXPECT_STREQ(got.tAdapter[0].sIpaddr, "127.0.0.5");
        EXPECT_EQ(got.usDevPort, 34567);
        EXPECT_EQ(TBX_F_NXTP_MC_INSS_QueryDevData(bus.handle(), "DEV-0002", &got), 0);
        // Asked again while it runs, the search is not started twice.
        EXPECT_EQ(TBX_F_NXTP_MC_INSS_StartInnerDevSearchServer(bus.handle()), 1);
        EXPECT_EQ(search.starts.load(), 1);
        EXPECT_EQ(search.stops.load(), 0);
    }
    EXPECT_EQ(search.stops.load(), 1);
    EXPECT_EQ(search.stoppedHandle, &search);
}

// A search that cannot start fails the start of the bus.
TEST(BusClock, ASearchThatCannotStartFailsTheBus) {
    _TBX_S_NXTP_LAN_SEARCH refusing{
        [](void*, int, const char*, uint32_t, const _TBX_S_SYS_CLOCK*) -> void* { return nullptr; }, nullptr,
        nullptr, nullptr};
    Bus::Options o;
    o.lanSearch = &refusing;
    Bus bus(o);
    EXPECT_FALSE(bus.ok());
}

// A connect that neither succeeds nor fails is ended as failed once the bus's clock is
// more than 14 s past its start: a listener whose queue is full leaves it pending.
TEST(BusClock, APendingConnectTimesOutByTheClock) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t len = sizeof sa;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
    const uint16_t port = ntohs(sa.sin_port);
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0); // fills the queue

    TBX_C_SYS_ManualClock clock;
    FakeSearch search;
    ProbeRegistry probes({kSrsp});
    const _TBX_S_SYS_CLOCK c = clock.Clock();
    Bus::Options o;
    o.clock = &c;
    o.lanSearch = &search.iface;
    Bus bus(o);
    ASSERT_TRUE(bus.ok());
    std::vector<uint8_t> requ(TBX_D_PVM_NET_TCP_CONNECT_SIZE);
    const uint32_t logic = 0x77;
    TBX_F_PVM_NET_BuildTcpConnectRequ(requ.data(), static_cast<int>(requ.size()), "", "127.0.0.1", port,
                                      logic, 0);
    std::vector<uint8_t> body(4, 0);
    body.insert(body.end(), requ.begin(), requ.end());
    ASSERT_TRUE(bus.Call(ProbeModule::kOrderUpNet, kSrsp, body, kWait).has_value());
    auto answer = [&](int state) {
        return [=](const std::vector<uint8_t>& m) {
            return S32(m, 0) == NET_TCP_CONNECT && U32(m, 316) == logic && S32(m, 332) == state;
        };
    };
    ProbeModule* probe = probes.Probe(kSrsp);
    ASSERT_TRUE(probe->WaitNet(answer(1), kWait).has_value()); // acknowledged, connecting
    clock.Advance(14000);
    ASSERT_TRUE(WaitPasses(bus, 3));
    EXPECT_FALSE(probe->WaitNet(answer(2), 0).has_value()) << "ended at 14 s, not after";
    clock.Advance(1000);
    auto final = probe->WaitNet(answer(2), kWait);
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(S32(*final, 12), TBX_D_PVM_ERRORCODE_OPEN_CONN_FAIL);
    EXPECT_EQ(S32(*final, 336), TBX_D_PVM_NET_CONN_PATH_FAILED);
    close(filler);
    close(lfd);
}

} // namespace
