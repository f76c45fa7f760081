// The client interface's environment and lifecycle against the simulated platform server:
// environment, start, create, connect, login and the device tree in the host's order; the
// one record kept for the same address and replaced for another; the setters' limits; a
// bus that never learns the authentication server; stale and null handles and bad texts;
// the per-thread last error and the environment's log queue.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_NXTP_SynServer.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_List.h"
#include "client_host_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::LogCapture;
using clienttest::PlatformServer;

// Password the simulated server holds for the tree's single user; the first test counts it in the
// captured log and expects zero hits, so neither login nor logout may write it out.
const char kPassword[] = "Alice-pw-7731";

// Builds the server's JSON for one user whose nodes form a chain: node 1 under root 0, node 2
// under 1 and node 3 under 2. Children therefore gives {1}, {2} and {3} for parents 0, 1 and 2.
std::string TreeJson() {
    // One connection text, made once by the helper and pasted into both device nodes.
    const std::string conn = clienttest::DirectConn("127.0.0.1", 34567, 1);
    return "{\"users\": {\"alice\": {\"password\": \"" + std::string(kPassword) +
           "\", \"nodes\": ["
           "{\"id\": 1, \"parent\": 0, \"type\": 0, \"name\": \"Site\"},"
           "{\"id\": 2, \"parent\": 1, \"type\": 1, \"vendor\": 2060, \"name\": \"DVR\", \"dev_id\": "
           "\"dvr-2\","
           " \"conn_mode\": 0, \"conn\": \"" +
           conn +
           "\"},"
           "{\"id\": 3, \"parent\": 2, \"type\": 2, \"vendor\": 2060, \"name\": \"Gate\", \"dev_id\": "
           "\"cam-3\","
           " \"conn_mode\": 0, \"conn\": \"" +
           conn + "\"}]}}}";
}

using clienttest::LastError;

// Node ids under the parent in the record's device tree.
std::vector<uint32_t> Children(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t parent) {
    // The list is released at the end on every path, so a failed GetDevList still frees it and the
    // function returns an empty vector.
    void* list = TBX_F_TOOLS_LIST_CreateList();
    std::vector<uint32_t> ids;
    // Only a return of 1 reads the list; any other result leaves ids empty, which then fails the
    // callers' vector comparisons.
    if (TBX_F_MPI_MON_CLT_PR_DevList_GetDevList(client, parent, list) == 1) {
        // MoveFirst puts the cursor at the head before the walk; QueryNextNode returns null after
        // the last node, which ends the loop.
        TBX_F_TOOLS_LIST_MoveFirst(list);
        while (void* block = TBX_F_TOOLS_LIST_QueryNextNode(list)) {
            _TBX_S_MPI_MON_DEV_NODE node;
            // The node block is copied into a typed local before its id is read, so the read does
            // not depend on the block's own alignment.
            memcpy(&node, block, sizeof node);
            ids.push_back(node.dwNodeId);
        }
    }
    TBX_F_TOOLS_LIST_ReleaseList(list);
    return ids;
}

// The environment with the file host serving the client's files; stops the record and
// ends the environment when it goes.
class ClientEnv : public ::testing::Test {
  protected:
    // Each test starts on the loopback network with the client log initialised; if InitClientLog
    // does not return 1, the test stops before touching the record.
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
    }
    // StopClient comes before UninitClientEnv because the record hangs off pClientEnvData, which
    // Record() reads; tests that already stopped the record still pass through here.
    void TearDown() override {
        TBX_F_MPI_MON_CLT_StopClient();
        TBX_F_MPI_MON_CLT_UninitClientEnv();
    }
    // Returns null both when no environment exists and when the environment holds no record; the
    // tests use this to see that StopClient dropped the record.
    _TBX_S_MPI_MON_CLIENT_DATA* Record() {
        return pClientEnvData != nullptr ? pClientEnvData->pClientData : nullptr;
    }

    FileEnv files_;
};

// Follows the host's calls in order: the flag, start, create, language, connect, logout without
// login, login, tree walk, logout, reconnect, and a second login served from caches.
TEST_F(ClientEnv, TheHostsStartUpOrderLogsInAndListsTheTree) {
    PlatformServer server;
    ASSERT_TRUE(server.Start(TreeJson()));
    LogCapture log;
    // The given server is the authentication server itself.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", server.port()), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* started = Record();
    ASSERT_NE(started, nullptr);
    // Create with the address StartClient used hands back the same record rather than making a
    // second one.
    _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", server.port(), 0, 0);
    ASSERT_EQ(client, started);
    // State 3 before any connect, the same value the setter test reads from a record that never
    // connected.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetClientState(client), 3);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetMsgLanguage(client, 1), 1);
    // On failure the streamed text is this thread's last error, so the report shows why the
    // connect failed.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 1) << LastError();
    EXPECT_EQ(client->iClientState.load(), TBX_D_MPI_MON_CLT_STATE_CONNECTED);
    // Exactly one success line; a second one would mean the connect ran twice.
    EXPECT_EQ(log.Count("Connect auth server success!"), 1);

    // Logout without a login id sends nothing.
    TBX_F_MPI_MON_CLT_Logout(client);
    // The login id is still zero here, so the server must hold no logout request at all.
    EXPECT_TRUE(server.Received(TBX_D_MPI_MON_FUNC_USER_LOGOUT).empty());

    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = clienttest::LoginParams();
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    // The out block starts zeroed; LoginEx must return 1 and leave the record logged in with a
    // nonzero login id.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client, "alice", kPassword, "client-1", &params, &out), 1)
        << LastError();
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLoginStatus(client), TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN);
    // Kept to compare with the body of the logout the server receives below.
    const uint32_t loginId = client->dwLoginId.load();
    EXPECT_NE(loginId, 0u);
    EXPECT_EQ(Children(client, 0), std::vector<uint32_t>{1});
    EXPECT_EQ(Children(client, 1), std::vector<uint32_t>{2});
    EXPECT_EQ(Children(client, 2), std::vector<uint32_t>{3});
    // The tree flag is already set once LoginEx returns, with no further request made.
    EXPECT_EQ(client->dwIfDevListReady.load(), 1u);

    // The real logout clears the login id and sends exactly one request, whose 4-byte body is the
    // old id read back through the byte-order helper.
    TBX_F_MPI_MON_CLT_Logout(client);
    EXPECT_EQ(client->dwLoginId.load(), 0u);
    const auto logouts = server.Received(TBX_D_MPI_MON_FUNC_USER_LOGOUT);
    ASSERT_EQ(logouts.size(), 1u);
    ASSERT_EQ(logouts[0].body.size(), 4u);
    EXPECT_EQ(tbxbo::Get32(logouts[0].body.data()), loginId);
    EXPECT_EQ(log.Count("Client logout success!"), 1);
    // Nothing written during login or logout may contain the password.
    EXPECT_EQ(log.Count(kPassword), 0);

    // Connecting again drops the monitor with the old connection; the same login again is
    // answered from the caches without a request.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 1) << LastError();
    // A null hSlpsThread is how the dropped monitor shows; WaitLogins(1) confirms that the first
    // login reached the server.
    EXPECT_EQ(client->hSlpsThread, nullptr);
    ASSERT_TRUE(server.WaitLogins(1));
    ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client, "alice", kPassword, "client-1", &params, &out), 1)
        << LastError();
    // dwIfLoginByCache set to 1 marks the cache path, and the tree is still served from it down to
    // node 3.
    EXPECT_EQ(client->dwIfLoginByCache, 1u);
    EXPECT_EQ(Children(client, 2), std::vector<uint32_t>{3});
    // The server login is the monitor's.
    ASSERT_TRUE(server.WaitLogins(2));
    // dwLoginId turns nonzero only once that monitor login is answered, so it is polled rather
    // than read once.
    EXPECT_TRUE(clienttest::WaitUntil([&] { return client->dwLoginId.load() != 0; }));
}

// Two cases share one closed entry port: a saved auth server that listens and one that refuses.
// Success can only come through the cached auth server, and a refused one must be wiped from the
// saved file.
TEST_F(ClientEnv, ConnectTakesTheCachedAuthenticationServerAndForgetsItWhenRefused) {
    PlatformServer server;
    ASSERT_TRUE(server.Start(TreeJson()));
    // Nothing listens on this port, so no connect can succeed through the entry server.
    const uint16_t entryPort = clienttest::ClosedTcpPort();
    struct Case {
        uint16_t authPort;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {server.port(), 1, "Connect auth server success!"},
        {clienttest::ClosedTcpPort(), 0, "[2]Connect server fail."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authPort);
        // The version must be the current one; the Config test shows that a file of another
        // version is not taken.
        _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
        cfg.dwCfgVer = TBX_D_MPI_MON_CLIENT_CFG_VER;
        tbxbo::CopyText(cfg.sEntrySrvAddr, sizeof cfg.sEntrySrvAddr, "127.0.0.1");
        cfg.usEntrySrvPort = entryPort;
        tbxbo::CopyText(cfg.sAuthSrvAddr, sizeof cfg.sAuthSrvAddr, "127.0.0.1");
        cfg.usAuthSrvPort = c.authPort;
        // Written before CreateClient because the record reads the file when it is made.
        ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg), 1);
        LogCapture log;
        _TBX_S_MPI_MON_CLIENT_DATA* client = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", entryPort, 0, 0);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), c.result);
        // The cache line carries the address and the case's port joined by commas, and must appear
        // exactly once per case.
        EXPECT_EQ(log.Count("获取本地缓存认证服务器IP地址成功!,127.0.0.1," + std::to_string(c.authPort)), 1);
        EXPECT_EQ(log.Count(c.line), 1);
        // On refusal the last error is code 2 and the record has no platform server handle and
        // state 0. The saved file holds an empty auth address with port 0, so a later run will not
        // reach for the refused server.
        if (c.result == 0) {
            int code = 0;
            EXPECT_EQ(LastError(&code), "Connect server fail.");
            EXPECT_EQ(code, 2);
            EXPECT_EQ(client->hPlatformSrv, nullptr);
            EXPECT_EQ(client->iClientState.load(), 0);
            _TBX_S_MPI_MON_CLIENT_CFG_DATA saved{};
            ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&saved), 1);
            EXPECT_EQ(saved.sAuthSrvAddr[0], '\0');
            EXPECT_EQ(saved.usAuthSrvPort, 0);
        }
        // Each case ends with no record, so the next CreateClient makes a fresh one that reads the
        // rewritten file.
        TBX_F_MPI_MON_CLT_StopClient();
    }
}

// Checks which calls reuse the single record and which replace it, and that the old record is gone
// before the new one appears.
TEST_F(ClientEnv, TheSameAddressKeepsTheRecordAnotherReplacesIt) {
    EXPECT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18301), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* first = Record();
    ASSERT_NE(first, nullptr);
    // Started again: nothing happens.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18302), 1);
    EXPECT_EQ(Record(), first);

    // With the same address the existing record comes back, and its offline flag follows the third
    // argument, 1 and then 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", 18301, 1, 0), first);
    EXPECT_EQ(first->dwOfflineMode.load(), 1u);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", 18301, 0, 0), first);
    EXPECT_EQ(first->dwOfflineMode.load(), 0u);
    // The host's destroy leaves the record to the environment.
    TBX_F_MPI_MON_CLT_DestroyClient(first);
    // After the host's destroy the handle still answers, in state 3.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetClientState(first), 3);

    LogCapture log;
    // With another port the first record is destroyed and a second one is made, carrying the new
    // entry address and port.
    _TBX_S_MPI_MON_CLIENT_DATA* second = TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", 18302, 0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Record(), second);
    EXPECT_EQ(std::string(second->sEntrySrvAddr), "127.0.0.1");
    EXPECT_EQ(second->usEntrySrvPort, 18302);
    // The old record went before the new one was made.
    const std::vector<std::string> lines = log.Lines();
    // Index of the first captured line that contains the text, or -1 when none does.
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // Without this assert a missing destroy line would give -1 and pass the ordering check below
    // trivially.
    ASSERT_GE(at("销毁监控客户端对象!"), 0);
    EXPECT_LT(at("销毁监控客户端对象!"), at("创建监控客户端!"));

    // With the connect-special-server flag any address keeps the record.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 1);
    // The special-server flag makes even another address and port return the current record.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CreateClient("127.0.0.9", 9, 0, 0), second);

    // After StopClient the environment holds no record, and the old handle reads as state 0, as
    // the stale handles below do.
    TBX_F_MPI_MON_CLT_StopClient();
    EXPECT_EQ(Record(), nullptr);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetClientState(second), 0);
}

// Starts from the record's defaults, then walks each setter across its edges.
TEST_F(ClientEnv, SettersKeepTheirLimits) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18303), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = Record();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->iCallTimeout.load(), 15000);
    EXPECT_EQ(client->iStreamTimeoutSec.load(), 15);
    EXPECT_EQ(client->iDevCheckInterval.load(), 30);
    EXPECT_EQ(client->dwMsgLanguage.load(), 1u);

    // One row per call: the setter, its expected return, a getter, and the value the getter must
    // then read.
    struct Value {
        std::function<int()> set;
        int result;
        std::function<int()> get;
        int stored;
    };
    auto call = [client] { return client->iCallTimeout.load(); };
    auto media = [client] { return client->iStreamTimeoutSec.load(); };
    auto check = [client] { return client->iDevCheckInterval.load(); };
    auto lang = [client] { return static_cast<int>(client->dwMsgLanguage.load()); };
    // Rows run in order, and each starts from the value the row before left. A response timeout of
    // 0 or below stores 20000, and a media timeout of 0 or below stores 10000. A check interval
    // outside 5 to 3600 is refused with 0 and the previous value stays (4 leaves 5; 3601 and
    // 0xFFFFFFFF leave 3600). Language 5 returns 1 and stores 1.
    const Value values[] = {
        {[&] { return TBX_F_MPI_MON_CLT_SetWaitRespTimeout(client, 0); }, 1, call, 20000},
        {[&] { return TBX_F_MPI_MON_CLT_SetWaitRespTimeout(client, 4500); }, 1, call, 4500},
        {[&] { return TBX_F_MPI_MON_CLT_SetWaitRespTimeout(client, -3); }, 1, call, 20000},
        {[&] { return TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(client, -1); }, 1, media, 10000},
        {[&] { return TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(client, 7); }, 1, media, 7},
        {[&] { return TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(client, 0); }, 1, media, 10000},
        {[&] { return TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(client, 5); }, 1, check, 5},
        {[&] { return TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(client, 4); }, 0, check, 5},
        {[&] { return TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(client, 3600); }, 1, check, 3600},
        {[&] { return TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(client, 3601); }, 0, check, 3600},
        {[&] { return TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(client, 0xFFFFFFFFu); }, 0, check, 3600},
        {[&] { return TBX_F_MPI_MON_CLT_SetMsgLanguage(client, 0); }, 1, lang, 0},
        {[&] { return TBX_F_MPI_MON_CLT_SetMsgLanguage(client, 5); }, 1, lang, 1},
    };
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i].set(), values[i].result);
        EXPECT_EQ(values[i].get(), values[i].stored);
    }

    // The character set goes to the server first: without a connection nothing is stored.
    int code = 0;
    // 2 fails the parameter check; 1 passes it and then fails with code 6 here, leaving dwCharset
    // at 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SetCharset(client, 2), 0);
    EXPECT_EQ(LastError(&code), "TBX_F_MPI_MON_CLT_SetCharset 参数错误：in_iCharset");
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SetCharset(client, 1), 0);
    LastError(&code);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(client->dwCharset.load(), 0u);

    // A null second flag is stored as an empty string; the other flags and the number are stored
    // as given.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SetVendorClientFlag(client, "flag-a", nullptr, "flag-c", 3), 1);
    EXPECT_EQ(std::string(client->sVendorClientFlag1), "flag-a");
    EXPECT_EQ(std::string(client->sVendorClientFlag2), "");
    EXPECT_EQ(std::string(client->sVendorClientFlag3), "flag-c");
    EXPECT_EQ(client->iVendorClientNum, 3);

    // A record that never connected still reads as state 3; the network state logs a
    // change once.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetClientState(client), 3);
    // No disconnect cause has been recorded yet, so the cause reads 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetClientDiscause(client), 0);
    // The capture starts after the record was made, so only the three net-state calls can add
    // these lines.
    LogCapture log;
    TBX_F_MPI_MON_CLT_SetNetState(0);
    TBX_F_MPI_MON_CLT_SetNetState(0);
    TBX_F_MPI_MON_CLT_SetNetState(1);
    // The repeated 0 adds no second disconnect line, the 1 adds one connect line, and the
    // environment's net state ends at 1.
    EXPECT_EQ(log.Count("网卡断开."), 1);
    EXPECT_EQ(log.Count("网卡连接."), 1);
    EXPECT_EQ(pClientEnvData->iNetState.load(), 1);
}

TEST_F(ClientEnv, ABusThatNeverLearnsTheAuthenticationServerFailsConnectAfterItsTries) {
    // The bus's own answer (it never learns the address here), counted; a clock that moves
    // 100 ms per reading stands in for the pauses between the tries.
    static std::atomic<int> tries{0};
    // Static because the hook is a captureless lambda stored as a plain function pointer, which
    // cannot reach a local counter; reset because a static keeps its value across runs of the
    // test.
    tries = 0;
    // Installed before StartClient so the record made there takes it; it forwards to the real bus
    // query and counts each call.
    pClientEnvData->stRecordOpts.pfnBusAuthAddr = [](_TBX_S_MPI_MON_CLIENT_DATA* client, char* addr,
                                                     uint16_t* port) {
        ++tries;
        return TBX_F_NXTP_SYN_GetAuthSrvAddr(client->hNxtpSynSrv, addr, port);
    };
    clienttest::SteppingClock clock(100);
    // Also set before the record is made, so the record's pauses read this clock.
    pClientEnvData->stRecordOpts.stClock = clock.Clock();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", clienttest::ClosedTcpPort()), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* client = Record();
    ASSERT_NE(client, nullptr);
    // Runs once per message language, to check both texts of the same failure.
    for (int language : {1, 0}) {
        TBX_F_MPI_MON_CLT_SetMsgLanguage(client, language);
        tries = 0;
        const int64_t before = clock.Reads();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(client, 4000), 0);
        // Real time stays under 8 s because the pauses are measured on the stepped clock.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(tries.load(), 100);
        // 100 pauses of 100 ms on the record's clock.
        EXPECT_GE((clock.Reads() - before) * 100, 100 * 100);
        int code = 0;
        EXPECT_EQ(LastError(&code),
                  language != 0 ? "Get auth server addr fail." : "获取认证服务器IP地址失败.");
        // The same code 2 as a refused auth server, and the record is left with no server handle
        // and state 0.
        EXPECT_EQ(code, 2);
        EXPECT_EQ(client->hPlatformSrv, nullptr);
        EXPECT_EQ(client->iClientState.load(), 0);
    }
    // The record reads the clock until it is gone.
    TBX_F_MPI_MON_CLT_StopClient();
}

// A stopped record's pointer, kept as a stale handle, must fail every call the way null does, with
// code 12 and the call's own text.
TEST_F(ClientEnv, StaleOrNullHandlesAndBadTextsFailWithTheirCodes) {
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18304), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* stale = Record();
    TBX_F_MPI_MON_CLT_StopClient();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18305), 1);
    _TBX_S_MPI_MON_CLIENT_DATA* live = Record();
    // If the new record landed at the freed address, stale and live are one pointer, and the stale
    // cases could not be told apart.
    if (live == stale) {
        GTEST_SKIP() << "the new record took the old one's address";
    }
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM params = clienttest::LoginParams();
    unsigned char table[TBX_D_NXTP_STORAGE_SRV_TABLE_SIZE];
    // One row per call: its name for the trace, the call, the return it must give on a bad handle,
    // and the expected text, or null where no text is checked.
    struct Call {
        const char* name;
        std::function<int(_TBX_S_MPI_MON_CLIENT_DATA*)> call;
        int failure;
        const char* text;
    };
    // Logout and DisconnectServer return nothing, so their lambdas return 0 and only their error
    // text and code are checked. GetLoginStatus fails with -1, the others with 0.
    const Call calls[] = {
        {"ConnectServer", [](auto* c) { return TBX_F_MPI_MON_CLT_ConnectServer(c, 4000); }, 0,
         "TBX_F_MPI_MON_CLT_ConnectServer 参数错误：in_hMonClient"},
        {"LoginEx", [&](auto* c) { return TBX_F_MPI_MON_CLT_LoginEx(c, "u", "p", "c", &params, nullptr); }, 0,
         "参数错误：in_hMonClient"},
        {"LocalDeviceList", [](auto* c) { return TBX_F_MPI_MON_CLT_LocalDeviceList(c, "u"); }, 0,
         "参数错误：in_hMonClient"},
        {"GetLoginStatus", [](auto* c) { return TBX_F_MPI_MON_CLT_GetLoginStatus(c); }, -1,
         "参数错误：in_hMonClient"},
        {"GetClientState", [](auto* c) { return TBX_F_MPI_MON_CLT_GetClientState(c); }, 0, nullptr},
        {"QueryP2pServerConnState", [](auto* c) { return TBX_F_MPI_MON_CLT_QueryP2pServerConnState(c); }, 0,
         "参数错误：in_hMonClient"},
        {"SetMsgLanguage", [](auto* c) { return TBX_F_MPI_MON_CLT_SetMsgLanguage(c, 0); }, 0,
         "参数错误：in_hMonClient"},
        {"SetWaitRespTimeout", [](auto* c) { return TBX_F_MPI_MON_CLT_SetWaitRespTimeout(c, 1); }, 0,
         "参数错误：in_hMonClient"},
        {"SetWaitMediaStreamTimeout",
         [](auto* c) { return TBX_F_MPI_MON_CLT_SetWaitMediaStreamTimeout(c, 1); }, 0,
         "参数错误：in_hMonClient"},
        {"SetCheckDevStateIntervalTime",
         [](auto* c) { return TBX_F_MPI_MON_CLT_SetCheckDevStateIntervalTime(c, 30); }, 0,
         "参数错误：in_hMonClient"},
        {"SetCharset", [](auto* c) { return TBX_F_MPI_MON_CLT_SetCharset(c, 0); }, 0,
         "TBX_F_MPI_MON_CLT_SetCharset 参数错误：in_hMonClient"},
        {"SetVendorClientFlag",
         [](auto* c) { return TBX_F_MPI_MON_CLT_SetVendorClientFlag(c, "", "", "", 0); }, 0,
         "参数错误：in_hMonClient"},
        {"SetDebugFlag", [](auto* c) { return TBX_F_MPI_MON_CLT_SetDebugFlag(c, 0); }, 0,
         "参数错误：in_hMonClient"},
        {"SetLocalUDP", [](auto* c) { return TBX_F_MPI_MON_CLT_SetLocalUDP(c, 0, 0); }, 0,
         "参数错误：in_hMonClient"},
        {"SetIdleDevP2pConnTimeout", [](auto* c) { return TBX_F_MPI_MON_CLT_SetIdleDevP2pConnTimeout(c, 9); },
         0, "参数错误：in_hMonClient"},
        {"SetIfUdpTransConn", [](auto* c) { return TBX_F_MPI_MON_CLT_SetIfUdpTransConn(c, 1); }, 0,
         "参数错误：in_hMonClient"},
        {"GetStorageSrvAddr", [&](auto* c) { return TBX_F_MPI_MON_CLT_GetStorageSrvAddr(c, table); }, 0,
         "TBX_F_MPI_MON_CLT_GetStorageSrvAddr 参数错误：in_hMonClient"},
        {"GetClientConfigTable",
         [](auto* c) {
             // Out-parameters for the table call; they are never read afterwards.
             int n = 0;
             _TBX_S_MPI_MON_CLIENT_CFG_PARAM* t = nullptr;
             return TBX_F_MPI_MON_CLT_GetClientConfigTable(c, &n, &t);
         },
         0, "参数错误：in_hMonClient"},
        {"Logout",
         [](auto* c) {
             TBX_F_MPI_MON_CLT_Logout(c);
             return 0;
         },
         0, "参数错误：in_hMonClient"},
        {"DisconnectServer",
         [](auto* c) {
             TBX_F_MPI_MON_CLT_DisconnectServer(c);
             return 0;
         },
         0, "TBX_F_MPI_MON_CLT_DisconnectServer 参数错误：in_hMonClient"},
    };
    // Each call runs once with null and once with the stale handle.
    for (const Call& c : calls) {
        for (_TBX_S_MPI_MON_CLIENT_DATA* handle :
             {static_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(nullptr), stale}) {
            SCOPED_TRACE(std::string(c.name) + (handle == nullptr ? " null" : " stale"));
            // The last error is reset first, so the text read afterwards comes from this call
            // alone.
            TBX_F_ERROR_LEI_SetLastErrorInfo(0, "");
            EXPECT_EQ(c.call(handle), c.failure);
            if (c.text != nullptr) {
                int code = 0;
                EXPECT_EQ(LastError(&code), c.text);
                EXPECT_EQ(code, 12);
            }
        }
    }

    // Texts that do not end within their fields.
    const std::string userId32(32, 'u');
    // Used below as the password, which is expected to be refused.
    const std::string pwd64(64, 'p');
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM unterminated = params;
    // memset fills the whole language array, leaving no terminating zero anywhere in it.
    memset(unterminated.sClientLanguage, 'e', sizeof unterminated.sClientLanguage);
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM longOwner = params;
    // The same for the owner field.
    memset(longOwner.sClientOwner, 'o', sizeof longOwner.sClientOwner);
    struct Text {
        std::function<int()> call;
        const char* text;
    };
    // Each call must fail with 0 and code 12, with a text naming the offending parameter.
    const Text texts[] = {
        {[&] { return TBX_F_MPI_MON_CLT_LoginEx(live, userId32.c_str(), "p", "c", &params, nullptr); },
         "参数错误：in_pUserId"},
        {[&] { return TBX_F_MPI_MON_CLT_LoginEx(live, "u", pwd64.c_str(), "c", &params, nullptr); },
         "参数错误：in_pUserPwd"},
        {[&] { return TBX_F_MPI_MON_CLT_LoginEx(live, "u", "p", userId32.c_str(), &params, nullptr); },
         "参数错误：in_pClientId"},
        {[&] { return TBX_F_MPI_MON_CLT_LoginEx(live, "u", "p", "c", &unterminated, nullptr); },
         "参数错误：in_pPrInParam->sClientLanguage"},
        {[&] { return TBX_F_MPI_MON_CLT_LoginEx(live, "u", "p", "c", &longOwner, nullptr); },
         "参数错误：in_pPrInParam->sClientOwner"},
        {[&] { return TBX_F_MPI_MON_CLT_LocalDeviceList(live, userId32.c_str()); }, "参数错误：in_pUserId"},
        {[&] { return TBX_F_MPI_MON_CLT_SetVendorClientFlag(live, "", userId32.c_str(), "", 0); },
         "参数错误：in_sFlag2"},
        {[&] {
             // CreateClient returns a pointer, so the lambda maps it to 1 or 0; 128 characters are
             // refused here, while the record test shows that 127 are taken.
             return TBX_F_MPI_MON_CLT_CreateClient(std::string(128, '1').c_str(), 1, 0, 0) != nullptr ? 1 : 0;
         },
         "TBX_F_MPI_MON_CLT_CreateClient 参数错误：in_pServerAddr"},
    };
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i].call(), 0);
        int code = 0;
        EXPECT_EQ(LastError(&code), texts[i].text);
        EXPECT_EQ(code, 12);
    }
    // The refused address left the record in use alone.
    EXPECT_EQ(Record(), live);
    // State 3 shows the live record is still in use, not just still registered.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetClientState(live), 3);
}

// Runs without the fixture, so no environment exists; calls that need one fail, and last errors
// are checked per thread.
TEST(ClientEnvNone, WithoutEnvironmentCreationFailsAndEachThreadKeepsItsOwnError) {
    ASSERT_EQ(pClientEnvData, nullptr);
    // Start, the flag setter and both log reads all report failure without an environment.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18306), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_SetConnectSpecServer(1), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLogData(64, nullptr, nullptr, 0), 0);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLogNotifyEvent(), nullptr);

    std::string mine;
    int myCode = 0;
    std::string other;
    int otherCode = 0;
    int freshCode = 0;
    // Sets this thread's last error to the no-environment text with code 1.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_CreateClient("127.0.0.1", 1, 0, 0), nullptr);
    // This thread sets its own error, the connect text with code 12; the main thread's error must
    // survive it.
    std::thread t([&] {
        EXPECT_EQ(TBX_F_MPI_MON_CLT_ConnectServer(nullptr, 0), 0);
        other = LastError(&otherCode);
    });
    t.join();
    // A thread that never failed reads code -1.
    std::thread fresh([&] { LastError(&freshCode); });
    fresh.join();
    // Read after both threads ended, so an overwrite by either thread would show here.
    mine = LastError(&myCode);
    EXPECT_EQ(mine, "客户端环境未初始化");
    EXPECT_EQ(myCode, 1);
    EXPECT_EQ(other, "TBX_F_MPI_MON_CLT_ConnectServer 参数错误：in_hMonClient");
    EXPECT_EQ(otherCode, 12);
    EXPECT_EQ(freshCode, -1);

    // A short buffer gets the start of the text; no buffer still gives the code.
    char small[4];
    // With a 4-byte buffer the call still returns 1, and the text is cut to fewer than 4
    // characters, leaving room for the terminator.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastError(nullptr, sizeof small, small), 1);
    EXPECT_LT(strlen(small), sizeof small);
    // No buffer at all still returns 1.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastError(nullptr, 0, nullptr), 1);
}

// Without the fixture the environment is made directly, twice, and its log queue is read through
// GetLogData.
TEST(ClientEnvLog, TheEnvironmentsQueueTakesTheLogRecords) {
    clienttest::UseLoopbackNetwork();
    FileEnv files;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientEnv(), 1);
    // A second init on a live environment also returns 1.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientEnv(), 1);
    ASSERT_NE(TBX_F_MPI_MON_CLT_GetLogNotifyEvent(), nullptr);
    // Going offline puts a line in the queue. Other records may come first, so the loop keeps
    // reading until it finds that line or a read fails.
    TBX_F_MPI_MON_CLT_SetNetState(0);
    int level = -1;
    char text[600];
    bool found = false;
    while (!found && TBX_F_MPI_MON_CLT_GetLogData(sizeof text, &level, text, 1000) == 1) {
        found = strstr(text, "网卡断开.") != nullptr;
    }
    EXPECT_TRUE(found);
    // A small buffer keeps the record's start, terminated.
    TBX_F_MPI_MON_CLT_SetNetState(1);
    char small[8];
    // A buffer of 8 takes the first 7 bytes plus a terminator, so strlen is 7.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetLogData(sizeof small, &level, small, 1000), 1);
    EXPECT_EQ(strlen(small), sizeof small - 1);
    // After uninit there is no environment, and GetLogData returns 0.
    TBX_F_MPI_MON_CLT_UninitClientEnv();
    EXPECT_EQ(pClientEnvData, nullptr);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLogData(sizeof text, &level, text, 0), 0);
}

} // namespace
