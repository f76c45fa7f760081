// The client record: creation with its configuration file, protocol bus, check thread,
// socket server and work thread; a failure injected at each creation step leaves nothing
// behind (threads, descriptors, memory: the sanitizer's leak check runs at exit); the
// configuration rules of a creation; the work thread's timer step with a stepped clock.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrNxtpEvent.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "client_host_helper.h"
#include "client_peer_helper.h"
#include "client_record_helper.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

using clienttest::FileEnv;
using clienttest::Record;

using LastError = clienttest::ErrorInfo;
using clienttest::GetLastError;

// A record made with the helper's defaults starts its bus, work, check and server handles with the
// default timers. Once it goes, the descriptor and thread counts return to where they were.
TEST(ClientRecord, CreationStartsItsThreadsAndDestructionStopsEverything) {
    FileEnv files;
    clienttest::UseLoopbackNetwork();
    // Counts are taken before the record exists, so WaitResources can wait for the same numbers
    // after it is gone.
    const int fds = clienttest::CountFds();
    const int threads = clienttest::CountThreads();
    {
        clienttest::LogCapture log;
        Record rec;
        ASSERT_TRUE(rec.ok());
        EXPECT_EQ(log.Count("[Video Surveillance mode]!"), 1);
        EXPECT_NE(rec->hNxtpSynSrv, nullptr);
        EXPECT_NE(rec->hThread, nullptr);
        EXPECT_NE(rec->stDsct.hThread, nullptr);
        EXPECT_NE(rec->hNetServer, nullptr);
        // Defaults: language 1, a 15000 call timeout, a 15 s stream timeout and a 30 s check
        // interval, with no query interval from the bus yet.
        EXPECT_EQ(rec->dwMsgLanguage.load(), 1u);
        EXPECT_EQ(rec->iCallTimeout.load(), 15000);
        EXPECT_EQ(rec->iStreamTimeoutSec.load(), 15);
        EXPECT_EQ(rec->iDevCheckInterval.load(), 30);
        EXPECT_EQ(rec->iQueryDevStateInterval.load(), 0);
        EXPECT_STREQ(rec->sEntrySrvAddr, "127.0.0.1");
        // With no saved file, the auth server fields hold the entry server's address and port.
        EXPECT_STREQ(rec->sAuthSrvAddr, "127.0.0.1");
        EXPECT_EQ(rec->usAuthSrvPort, 18300);
        EXPECT_GT(clienttest::CountThreads(), threads);
    }
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
    clienttest::LogCapture log;
    // The last argument 1 selects the intercom mode, shown by its log line.
    _TBX_S_MPI_MON_CLIENT_DATA* intercom = TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 18300, 0, 0, 1);
    ASSERT_NE(intercom, nullptr);
    EXPECT_EQ(log.Count("[Building intercom mode]!"), 1);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(intercom);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(nullptr);
}

// Tries every failure point of the creation in turn. The record must not appear, the last error
// must name the step, and all threads and descriptors must be back before the next try.
TEST(ClientRecord, AFailureAtEachCreationStepLeavesNothingBehind) {
    FileEnv files;
    clienttest::UseLoopbackNetwork();
    // The steps that can fail, in order, with the last error each gives.
    struct Step {
        int count;
        int code;
        std::string text;
    };
    // Groups of failure points in creation order, each with its count: 1+5+2+1+1+1+3+8 = 22 in
    // all, so step 23 is the first that succeeds. Resource steps give code 1; service starts give
    // code 9.
    const std::vector<Step> steps = {
        {1, 1, "创建监控客户端失败，原因：分配内存失败."},
        {5, 1, "创建监控客户端失败，原因：初始化列队失败."},
        {2, 1, "创建监控客户端失败，原因：创建互斥锁失败."},
        {1, 1, "创建监控客户端失败，原因：初始化客户端设备列表失败."},
        {1, 1, "创建监控客户端失败，原因：初始化用户设备列表失败."},
        {1, 9, "Start protocol bus service failure."},
        {3, 9, "Start dev state check thread failure."},
        {8, 9, "Start client server failure."},
    };
    const int fds = clienttest::CountFds();
    const int threads = clienttest::CountThreads();
    int n = 0;
    for (const Step& s : steps) {
        for (int i = 0; i < s.count; ++i) {
            ++n;
            SCOPED_TRACE("step " + std::to_string(n));
            // iFailStep = n makes the n-th failure point fail. n runs across all groups, so for
            // example n = 7 is the first mutex failure.
            const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS opts{.iFailStep = n};
            _TBX_S_MPI_MON_CLIENT_DATA* client =
                TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 18300, 0, 0, 0, &opts);
            EXPECT_EQ(client, nullptr);
            // The destroy on the null result comes before the error is read, so it must leave the
            // creation's last error in place.
            TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
            const LastError e = GetLastError();
            EXPECT_EQ(e.code, s.code);
            EXPECT_EQ(e.text, s.text);
            EXPECT_TRUE(clienttest::WaitResources(fds, threads));
        }
    }
    // One step more than there are: the creation succeeds.
    const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS opts{.iFailStep = n + 1};
    _TBX_S_MPI_MON_CLIENT_DATA* client =
        TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 18300, 0, 0, 0, &opts);
    EXPECT_NE(client, nullptr);
    TBX_F_MPI_MON_CLT_PR_DestroyClient(client);
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
}

// A null, empty or 128-character address and a zero port are each refused with code 1 and one
// shared text.
TEST(ClientRecord, BadServerArgumentsFailWithLastErrorOne) {
    FileEnv files;
    clienttest::UseLoopbackNetwork();
    const std::string longAddr(128, 'a');
    struct Case {
        const char* addr;
        uint16_t port;
    };
    for (const Case& c :
         {Case{nullptr, 18300}, Case{"", 18300}, Case{longAddr.c_str(), 18300}, Case{"127.0.0.1", 0}}) {
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_CreateClient(c.addr, c.port, 0, 0, 0), nullptr);
        const LastError e = GetLastError();
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.text, "创建监控客户端失败，原因：参数错误.");
    }
    // 127 characters are still an address.
    Record rec(std::string(127, 'b'), 18300);
    EXPECT_TRUE(rec.ok());
}

// Checks the environment data alone: online from the start, stamped with a time between the
// readings taken around the init, no record yet, and handles that uninit clears.
TEST(ClientEnv, TheEnvironmentStartsOnlineWithItsLogQueueAndMutex) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA env{};
    const int64_t before = static_cast<int64_t>(time(nullptr));
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_InitEnvData(&env), 1);
    EXPECT_EQ(env.iNetState.load(), 1);
    EXPECT_GE(env.llNetStateTime.load(), before);
    EXPECT_LE(env.llNetStateTime.load(), static_cast<int64_t>(time(nullptr)));
    EXPECT_EQ(env.iClientFlag.load(), 0);
    EXPECT_EQ(env.pClientData, nullptr);
    ASSERT_NE(env.hEnvMutex, nullptr);
    ASSERT_NE(env.hLogQueue, nullptr);
    // The log queue holds 500 records.
    unsigned char rec[8] = {};
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(TBX_F_TOOLS_QUEUE_SetData(env.hLogQueue, rec, sizeof rec, 0), 1);
    }
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_SetData(env.hLogQueue, rec, sizeof rec, 0), 0);
    TBX_F_MPI_MON_CLT_PR_UninitEnvData(&env);
    EXPECT_EQ(env.hLogQueue, nullptr);
    EXPECT_EQ(env.hEnvMutex, nullptr);
}

// Saves a configuration for an entry server, then checks what a new record keeps of it.
class Config : public ::testing::Test {
  protected:
    // A configuration saved by an earlier run for the entry server.
    void Save(const std::string& entry, uint16_t port) {
        // Every field gets a nonempty value, so a reset shows as each field cleared.
        _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
        cfg.dwCfgVer = TBX_D_MPI_MON_CLIENT_CFG_VER;
        snprintf(cfg.sEntrySrvAddr, sizeof cfg.sEntrySrvAddr, "%s", entry.c_str());
        cfg.usEntrySrvPort = port;
        snprintf(cfg.sTransSrvAddr, sizeof cfg.sTransSrvAddr, "127.0.0.7");
        cfg.usTransSrvPort = 8301;
        snprintf(cfg.sAuthSrvAddr, sizeof cfg.sAuthSrvAddr, "127.0.0.8");
        cfg.usAuthSrvPort = 8302;
        snprintf(cfg.sBusText, sizeof cfg.sBusText, "flag-1");
        cfg.dwBusValue1 = 3;
        cfg.dwBusValue2 = 4;
        snprintf(cfg.sUserId, sizeof cfg.sUserId, "alice");
        snprintf(cfg.sClientId, sizeof cfg.sClientId, "client-1");
        cfg.stPrInParam.iClientType = 7;
        cfg.stPrOutParam.iPopNum = 2;
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg), 1);
    }
    // One test creates pClientEnvData with new; deleting null in the other tests does nothing, and
    // resetting the pointer leaves later tests without an environment.
    void TearDown() override {
        delete pClientEnvData;
        pClientEnvData = nullptr;
    }
    FileEnv files_;
};

// Same address and port as saved: the file is read, and every cached field survives.
TEST_F(Config, TheSameEntryServerKeepsTheCachedServersAndLastLogin) {
    Save("127.0.0.1", 18300);
    Record rec("127.0.0.1", 18300);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(rec->dwIfReadCfg, 1u);
    const auto cfg = rec.Cfg();
    EXPECT_STREQ(cfg.sAuthSrvAddr, "127.0.0.8");
    EXPECT_EQ(cfg.usAuthSrvPort, 8302);
    EXPECT_STREQ(cfg.sTransSrvAddr, "127.0.0.7");
    EXPECT_STREQ(cfg.sBusText, "flag-1");
    EXPECT_STREQ(cfg.sUserId, "alice");
    EXPECT_STREQ(cfg.sClientId, "client-1");
    EXPECT_EQ(cfg.stPrInParam.iClientType, 7);
    EXPECT_EQ(cfg.stPrOutParam.iPopNum, 2);
}

// The file is read but belongs to another entry server, so it is reset to the new entry, version
// 258, with every cached server, bus value and login cleared.
TEST_F(Config, AConfigurationOfAnotherEntryServerIsReset) {
    Save("entry.example", 8300);
    Record rec("127.0.0.1", 18300);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(rec->dwIfReadCfg, 1u);
    const auto cfg = rec.Cfg();
    EXPECT_EQ(cfg.dwCfgVer, 258u);
    EXPECT_STREQ(cfg.sEntrySrvAddr, "127.0.0.1");
    EXPECT_EQ(cfg.usEntrySrvPort, 18300);
    EXPECT_STREQ(cfg.sAuthSrvAddr, "");
    EXPECT_EQ(cfg.usAuthSrvPort, 0);
    EXPECT_STREQ(cfg.sTransSrvAddr, "");
    EXPECT_STREQ(cfg.sBusText, "");
    EXPECT_EQ(cfg.dwBusValue1, 0u);
    EXPECT_STREQ(cfg.sUserId, "");
    EXPECT_STREQ(cfg.sClientId, "");
    EXPECT_EQ(cfg.stPrInParam.iClientType, 0);
    EXPECT_EQ(cfg.stPrOutParam.iPopNum, 0);
    // Another port of the same address is another entry server too.
    Save("127.0.0.1", 18301);
    // The saved port 18301 differs from the record's 18300, so the saved user id is dropped again.
    Record other("127.0.0.1", 18300);
    EXPECT_STREQ(other.Cfg().sUserId, "");
}

// No file: the read fails with one log line and dwIfReadCfg stays 0, but the record still fills in
// its entry server.
TEST_F(Config, AMissingOrForeignFileIsOnlyShown) {
    {
        clienttest::LogCapture log;
        Record rec("127.0.0.1", 18300);
        ASSERT_TRUE(rec.ok());
        EXPECT_EQ(rec->dwIfReadCfg, 0u);
        EXPECT_EQ(log.Count("读取配置文件失败!"), 1);
        EXPECT_STREQ(rec.Cfg().sEntrySrvAddr, "127.0.0.1");
    }
    // A record of another version is not taken.
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
    snprintf(cfg.sEntrySrvAddr, sizeof cfg.sEntrySrvAddr, "127.0.0.1");
    cfg.usEntrySrvPort = 18300;
    snprintf(cfg.sUserId, sizeof cfg.sUserId, "old");
    // The configuration is serialised into raw bytes so its version can be overwritten before it
    // is saved.
    unsigned char bytes[TBX_D_MPI_MON_CLIENT_CFG_SIZE];
    TBX_F_MPI_MON_CLIENT_CFG_Write(&cfg, bytes, sizeof bytes);
    // Both bytes set to 1 give 0x0101 = 257, whichever byte order the version uses.
    bytes[0] = 1; // version 257
    bytes[1] = 1;
    // Written with version 257, so the file exists but is rejected, and its user id is not taken.
    ASSERT_EQ(
        TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME, 257, 0, bytes, sizeof bytes),
        1);
    Record rec("127.0.0.1", 18300);
    EXPECT_EQ(rec->dwIfReadCfg, 0u);
    EXPECT_STREQ(rec.Cfg().sUserId, "");
}

// Offline, the saved file is not read; with the special-server flag it is not read either, and
// missing servers take the entry address.
TEST_F(Config, OfflineOrWithTheSpecialServerFlagTheFileIsNotRead) {
    Save("127.0.0.1", 18300);
    {
        Record offline("127.0.0.1", 18300, 1);
        ASSERT_TRUE(offline.ok());
        EXPECT_EQ(offline->dwOfflineMode.load(), 1u);
        EXPECT_EQ(offline->dwIfReadCfg, 0u);
    }
    // The special-server flag: no file; missing servers become the entry server.
    pClientEnvData = new _TBX_S_MPI_MON_CLIENT_ENV_DATA();
    pClientEnvData->iConnectSpecServer = 1;
    Record rec("127.0.0.1", 18300);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(rec->dwIfReadCfg, 0u);
    const auto cfg = rec.Cfg();
    EXPECT_STREQ(cfg.sTransSrvAddr, "127.0.0.1");
    EXPECT_EQ(cfg.usTransSrvPort, 18300);
    EXPECT_STREQ(cfg.sAuthSrvAddr, "127.0.0.1");
    EXPECT_EQ(cfg.usAuthSrvPort, 18300);
    EXPECT_STREQ(cfg.sUserId, "");
}

// ---- Work thread timer step ----------------------------------------------------------

std::atomic<int> g_busState{0};

// Bus state hook read by the work thread while the test writes g_busState, hence the atomic.
int FakeBusState(_TBX_S_MPI_MON_CLIENT_DATA*) {
    return g_busState.load();
}

// Each test gets a record on a manual clock whose bus state the test sets. rec_ is declared last,
// so it is destroyed before the clock it reads.
class Timer : public ::testing::Test {
  protected:
    void SetUp() override {
        g_busState = 0;
        rec_ = std::make_unique<Record>(
            "127.0.0.1", 18300, 0,
            _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{.stClock = clock_.Clock(), .pfnBusState = FakeBusState});
        ASSERT_TRUE(rec_->ok());
    }
    void TearDown() override { rec_.reset(); }
    // Moves the record's clock and gives its work thread time for a few passes.
    void Pass(int64_t ms) {
        // The clock moves first; the real sleep of 300 ms then lets the work thread notice the new
        // time.
        clock_.Advance(ms);
        usleep(300000);
    }

    FileEnv files_;
    TBX_C_SYS_ManualClock clock_;
    std::unique_ptr<Record> rec_;
};

// The log lines for the first query sent and for each later one.
const char* const kFirst = "发送查询设备状态的消息数据1.";
const char* const kAgain = "发送查询设备状态的消息数据2.";

// The first query needs both bus state 2 and a ready device list; either one alone sends nothing,
// even after 31 s.
TEST_F(Timer, TheFirstQueryWaitsForTheBusLoginAndTheDeviceList) {
    clienttest::LogCapture log;
    clienttest::FillLists(rec_->get(), {clienttest::P2pParam("d1", "srid-1")}, {});
    (*rec_)->dwIfDevListReady = 0;
    Pass(1000);
    g_busState = 1;
    Pass(31000);
    EXPECT_EQ(log.Count(kFirst), 0);
    g_busState = 2;
    Pass(31000);
    EXPECT_EQ(log.Count(kFirst), 0) << "the device list is not ready";
    (*rec_)->dwIfDevListReady = 1;
    // Pass(0) moves no time, so the first query follows right after the list turns ready.
    Pass(0);
    EXPECT_TRUE(log.WaitFor(kFirst));
    // 100 ms more must bring neither a second first-query line nor a repeat.
    Pass(100);
    EXPECT_EQ(log.Count(kFirst), 1);
    EXPECT_EQ(log.Count(kAgain), 0);
}

// With no interval from the bus, repeats come every 30 s: none at 29 s, the first at 30 s, the
// second 30 s later. An answer of 60 s then stretches the gap.
TEST_F(Timer, WithoutAnIntervalTheQueryGoesEveryThirtySecondsAndTheBusAnswerSetsAnother) {
    clienttest::LogCapture log;
    clienttest::FillLists(rec_->get(), {clienttest::P2pParam("d1", "srid-1")}, {});
    g_busState = 2;
    ASSERT_TRUE(log.WaitFor(kFirst));
    Pass(29000);
    EXPECT_EQ(log.Count(kAgain), 0);
    Pass(1000);
    EXPECT_TRUE(log.WaitFor(kAgain, 1));
    Pass(30000);
    EXPECT_TRUE(log.WaitFor(kAgain, 2));
    // An answer with 5 s keeps the interval; one with 60 s sets it.
    clienttest::FeedBus(rec_->get(), clienttest::QueryAnswer({{"srid-1", 1}}, 5));
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
    // Waiting for the device state proves the 5 s answer was applied before the interval is read.
    ASSERT_TRUE(clienttest::WaitUntil([&] {
        return TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(rec_->get(), "d1", &item) == 1 &&
               item.iDevState == 1;
    }));
    // 5 s does not change the interval, which stays 0.
    EXPECT_EQ((*rec_)->iQueryDevStateInterval.load(), 0);
    clienttest::FeedBus(rec_->get(), clienttest::QueryAnswer({{"srid-1", 1}}, 60));
    ASSERT_TRUE(clienttest::WaitUntil([&] { return (*rec_)->iQueryDevStateInterval.load() == 60; }));
    // 30 s after the last repeat is no longer enough with a 60 s interval; the next 30 s, 60 in
    // all, bring the third repeat.
    Pass(30000);
    EXPECT_EQ(log.Count(kAgain), 2);
    Pass(30000);
    EXPECT_TRUE(log.WaitFor(kAgain, 3));
}

// Replaces the fixture's record with an offline one; the assignment destroys the online record
// first.
TEST_F(Timer, OfflineTheQueryAsksTheOfflineListsOnceTheBusIsLoggedIn) {
    rec_ = std::make_unique<Record>(
        "127.0.0.1", 18300, 1,
        _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{.stClock = clock_.Clock(), .pfnBusState = FakeBusState});
    ASSERT_TRUE(rec_->ok());
    char conn[1024];
    // Connection text for the local device added below, filled in by the general P2P helper.
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "srid-off", "", 0, "u", "", 0, 0);
    TBX_F_THREAD_Mutex_Lock((*rec_)->hLocalModeMutex);
    ASSERT_NE(TBX_F_MPI_MON_MNLD_DM_AddDev(&(*rec_)->stLocalList, 1, 2060, conn, 2, 0, 0), nullptr);
    TBX_F_THREAD_Mutex_Unlock((*rec_)->hLocalModeMutex);
    // Without the cloud login the bus refuses each query with an answer of its own, which
    // the work thread logs: one line per query sent.
    const char* const refused = "TBX_F_MPI_MON_CLT_PR_DoNxtpNoTransData_SRV_QUERY_DEV_STATE iResult error.";
    clienttest::LogCapture log;
    // 31 s with the bus not logged in sends nothing.
    Pass(31000);
    EXPECT_EQ(log.Count(refused), 0);
    g_busState = 2;
    // Once the bus reports 2, the first offline query goes out with no further time passing.
    Pass(0);
    EXPECT_TRUE(log.WaitFor(refused, 1));
    // The next query comes 30 s after the first, not at 29 s.
    Pass(29000);
    EXPECT_EQ(log.Count(refused), 1);
    Pass(1000);
    EXPECT_TRUE(log.WaitFor(refused, 2));
    EXPECT_EQ(log.Count(kFirst) + log.Count(kAgain), 0) << "the online lines are not shown";
}

// Direct devices are probed by connecting to them. The test counts accepted connections on a
// listener and checks the node flags, the push and the item's state after each probe.
TEST_F(Timer, DirectDevicesAreProbedEveryCheckIntervalAndTheirNodesFollow) {
    // A loopback listener stands for the device.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the system pick a free one, which getsockname reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(fd, 8);
    // Non-blocking, so accepts() drains every pending connection and stops when accept returns -1
    // instead of blocking.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    int accepted = 0;
    auto accepts = [&] {
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) {
            close(c);
            ++accepted;
        }
        return accepted;
    };
    // Three nodes for the same device, made with last arguments 3, 2 and 0.
    clienttest::FillLists(rec_->get(), {clienttest::DirectParam("dev-9", "127.0.0.1", ntohs(sa.sin_port))},
                          {clienttest::DevNode(90, "dev-9", 0, 3), clienttest::DevNode(91, "dev-9", 0, 2),
                           clienttest::DevNode(92, "dev-9", 0, 0)});
    // No checks before the first query through the bus.
    Pass(5000);
    EXPECT_EQ(accepts(), 0);
    g_busState = 2;
    // Two one-second passes after the bus logs in; the first probe must follow within them.
    Pass(1000);
    Pass(1000);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return accepts() == 1; }));
    // The check thread decides on its next second; its result reaches the device's nodes.
    Pass(1000);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return clienttest::NodeOnline(rec_->get(), 90) == 1; }));
    EXPECT_EQ(clienttest::NodeOnline(rec_->get(), 91), 1);
    EXPECT_EQ(clienttest::NodeOnline(rec_->get(), 92), 0) << "a directory has no online flag";
    // The node change reaches the host as a push, taken with a wait of 2000.
    auto push = clienttest::TakePush(rec_->get(), 2000);
    ASSERT_TRUE(push);
    // Push type 4, kind 1, for a node that is now online.
    EXPECT_EQ(push->type, 4);
    EXPECT_EQ(push->kind, 1u);
    EXPECT_EQ(push->node.ucIfOnline, 1);
    _TBX_S_MPI_MON_DEV_PARAM_ITEM item{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevParamList_QueryDevConnParam_Lock(rec_->get(), "dev-9", &item), 1);
    EXPECT_EQ(item.iDevState, 1);
    // Probed 10 s ago: not again before 30 s have passed.
    Pass(10000);
    EXPECT_EQ(accepts(), 1);
    // After 1 + 10 + 17 = 28 s since the probe's pass there is still only one connection; 2 s more
    // reaches 30 s and the second probe.
    Pass(17000);
    EXPECT_EQ(accepts(), 1);
    Pass(2000);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return accepts() == 2; }));
    // The device goes away (after the running probe found it): the next probe turns its
    // nodes offline.
    Pass(1000);
    // Closing the listener makes the next probe's connect fail.
    close(fd);
    // 31 s passes the 30 s interval, so a probe runs against the closed port and node 90 goes
    // offline.
    Pass(30000);
    Pass(1000);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return clienttest::NodeOnline(rec_->get(), 90) == 0; }));
}

} // namespace
