// The interface's login with its cached shortcut, and the re-login monitor, against the
// simulated platform server: the configuration file keeps a verifier of the password,
// never the password; a repeated login answers from the caches and leaves the server login
// to the monitor; the monitor logs in again after the server dropped the connection, and a
// wrong password at that re-login clears the saved login and reports reason 2. Intervals
// run on a stepped clock; the monitor's pauses are shortened.
#include "TBX_ERROR_LastErrorInfo.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrLoginServer.h"
#include "TBX_MPI_MON_PrPushMsg.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_SYS_ByteOrder.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

namespace {

using clienttest::FileEnv;
using clienttest::PlatformServer;
using clienttest::Record;

const char* const kPwd = "pw-of-alice-42";

// Builds the server's user tree as JSON: alice with the given password and two nodes, id 1 at the
// root and id 2 under it with device id "cam-2", whose connection text comes from the helper for
// "srid-2". The password is spliced in unescaped, so it must hold no quote or backslash.
std::string Tree(const std::string& pwd) {
    return "{\"users\": {\"alice\": {\"password\": \"" + pwd +
           "\", \"all_pop\": 0, \"rights\": [4, 5], \"nodes\": [{\"id\": 1, \"type\": 0, \"name\": "
           "\"Home\"}, "
           "{\"id\": 2, \"parent\": 1, \"type\": 3, \"vendor\": 2060, \"name\": \"Cam\", \"dev_id\": "
           "\"cam-2\", "
           "\"conn_mode\": 2, \"dev_type\": 1, \"conn\": \"" +
           clienttest::P2pConn("srid-2") + "\"}]}}}";
}

// Plain callbacks cannot reach the fixture, so the port BusAuthAddr hands out lives here; SetUp
// sets it from the server before any record is built.
uint16_t g_authPort = 0;

// Given to every record as its bus state callback; it answers 2 whatever the record.
int BusLoggedIn(_TBX_S_MPI_MON_CLIENT_DATA*) {
    return 2;
}

int BusAuthAddr(_TBX_S_MPI_MON_CLIENT_DATA*, char* addr, uint16_t* port) {
    strcpy(addr, "127.0.0.1");
    *port = g_authPort;
    return 1;
}

// One simulated server, one stepped clock and one file environment per test. rec_ is declared
// last, so it is destroyed before the clock and server it uses.
class Monitor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(Tree(kPwd)));
        // Must precede NewRecord, whose record connects to this port and whose callback reads it.
        g_authPort = server_.port();
        NewRecord();
    }
    void TearDown() override {
        // The record goes while server and clock still exist, and the global environment pointer
        // is cleared because a test may have pointed it at a local.
        rec_.reset();
        pClientEnvData = nullptr;
    }
    // A record as at a program start: the configuration file read, connected.
    void NewRecord() {
        // Resetting before make_unique keeps two records from existing at once: without it the new
        // one would read the configuration file and connect while the old one still ran.
        rec_.reset();
        // The record reads the fixture's clock, so its interval checks move only when a test calls
        // clock_.Advance, never with real time alone.
        rec_ = std::make_unique<Record>("127.0.0.1", server_.port(), 0,
                                        _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{.stClock = clock_.Clock(),
                                                                          .pfnBusState = BusLoggedIn,
                                                                          .pfnBusAuthAddr = BusAuthAddr,
                                                                          .iLoginPassMs = 20});
        ASSERT_TRUE(rec_->ok());
        ASSERT_TRUE(clienttest::ConnectPlatform(rec_->get(), server_.port()));
    }
    _TBX_S_MPI_MON_CLIENT_DATA* client() { return rec_->get(); }
    // Every login uses user "alice", client id "client-1" and the helper's default parameters; out
    // may be null.
    int Login(const char* pwd, _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out = nullptr) {
        const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        return TBX_F_MPI_MON_CLT_LoginEx(client(), "alice", pwd, "client-1", &in, out);
    }
    // Moves the clock on in steps, giving the monitor passes in between, until the
    // condition holds.
    bool StepUntil(const std::function<bool()>& cond, int64_t stepMs = 500, int steps = 200) {
        for (int i = 0; i < steps; ++i) {
            if (cond()) {
                return true;
            }
            clock_.Advance(stepMs);
            usleep(30000);
        }
        return cond();
    }
    // The next pushed item of the type, skipping others.
    std::optional<clienttest::Push> TakePushOf(int32_t type, int waitMs = 5000) {
        for (;;) {
            auto p = clienttest::TakePush(client(), waitMs);
            if (!p || p->type == type) {
                return p;
            }
        }
    }

    FileEnv files_;
    PlatformServer server_;
    TBX_C_SYS_ManualClock clock_;
    std::unique_ptr<Record> rec_;
};

TEST_F(Monitor, TheConfigurationKeepsAVerifierAndARepeatedLoginAnswersFromTheCaches) {
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
    ASSERT_EQ(Login(kPwd, &out), 1);
    ASSERT_TRUE(server_.WaitLogins(1));
    ASSERT_EQ(server_.Logins().size(), 1u);
    // The first login of a fresh record goes to the server, so the cache flag is 0.
    EXPECT_EQ(client()->dwIfLoginByCache, 0u);
    EXPECT_EQ(client()->iSlpsState.load(), TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN);
    EXPECT_EQ(out.iPopNum, 2);
    // The file holds the user id and a verifier of the password, never the password itself.
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg), 1);
    EXPECT_STREQ(cfg.sUserId, "alice");
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_IsVerifier(cfg.sUserPwdVerifier), 1);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(cfg.sUserPwdVerifier, kPwd), 1);
    std::vector<uint8_t> file = tbxtest::ReadFile(files_.folder() + "/" + TBX_D_MPI_MON_MNLD_CFG_FILE_NAME);
    ASSERT_FALSE(file.empty());
    // The file is masked byte by byte with one value; unmasking it and searching for the plain
    // password shows the password is absent even under the mask.
    for (uint8_t& b : file) {
        b ^= TBX_D_MPI_MON_MNLD_FILE_MASK;
    }
    EXPECT_EQ(std::string(file.begin(), file.end()).find(kPwd), std::string::npos);

    // The next start: the same user and password are answered from the caches. The server
    // stays silent meanwhile, so a login sent now would be seen unanswered.
    NewRecord();
    server_.Command("{\"cmd\": \"set\", \"silent\": true}");
    // Bounds how long a login sent to the now silent server could block, so a wrong path through
    // the code fails in two seconds instead of stalling.
    client()->iCallTimeout = 2000;
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM cached{};
    ASSERT_EQ(Login(kPwd, &cached), 1);
    // A login id of 0 shows no server login took place; the answer came from the caches.
    EXPECT_EQ(client()->dwLoginId.load(), 0u);
    EXPECT_EQ(client()->dwIfLoginByCache, 1u);
    // Received counts every request since the server started, so the single one is the first
    // record's login.
    EXPECT_TRUE(server_.Received(0x30160).size() == 1u) << "no login request of its own";
    // Both out parameters were zero-initialised, so equal bytes mean the cached result matches the
    // server's field for field.
    EXPECT_EQ(0, memcmp(&cached, &out, sizeof out)) << "the cached login result";
    EXPECT_EQ(clienttest::NodeOnline(client(), 2), 1) << "the cached tree";
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM param{};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_UserDevList_QueryDevParamByDevId(client(), "cam-2", &param), 1);
    // The monitor logs in at the server once it answers again.
    server_.Command("{\"cmd\": \"set\", \"silent\": false}");
    // The monitor's login is the second the server has seen.
    ASSERT_TRUE(server_.WaitLogins(2));
    ASSERT_TRUE(clienttest::WaitUntil([&] {
        return client()->dwLoginId.load() != 0 &&
               client()->iSlpsState.load() == TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN;
    }));
    EXPECT_TRUE(TakePushOf(TBX_D_MPI_MON_PUSH_MSG_TYPE_REFRESH_DEVLIST)) << "the host refreshes its tree";

    // Another password is no cached login: it goes to the server, which refuses it.
    EXPECT_EQ(Login("not-the-password"), 0);
    ASSERT_TRUE(server_.WaitLogins(3));
    EXPECT_EQ(server_.Logins().back(), "LOGIN alice 4");
}

TEST_F(Monitor, AfterTheServerDroppedTheConnectionTheClientLogsInAgain) {
    ASSERT_EQ(Login(kPwd), 1);
    // Kept to prove that the re-login brought a new login id.
    const uint32_t first = client()->dwLoginId.load();
    server_.Command("{\"cmd\": \"close\"}");
    // The connection check every 3 s sees it, the monitor reconnects and logs in again.
    ASSERT_TRUE(StepUntil([&] { return server_.Logins().size() == 2; }));
    ASSERT_TRUE(clienttest::WaitUntil([&] {
        return client()->iSlpsState.load() == TBX_D_MPI_MON_SLPS_STATE_LOGGED_IN &&
               client()->dwLoginId.load() != first;
    }));
    EXPECT_EQ(client()->dwIfReLoginOk.load(), 1u);
    EXPECT_TRUE(TakePushOf(TBX_D_MPI_MON_PUSH_MSG_TYPE_REFRESH_DEVLIST));
    EXPECT_EQ(server_.Received(0x30151).size(), 1u) << "the character set before the login";
}

TEST_F(Monitor, AWrongPasswordAtReLoginClearsTheSavedLoginAndReportsReasonTwo) {
    ASSERT_EQ(Login(kPwd), 1);
    // The server's password changes while the client still holds kPwd, so the monitor's re-login
    // after the close is refused.
    server_.Command("{\"cmd\": \"tree\", \"data\": " + Tree("changed-elsewhere") + "}");
    server_.Command("{\"cmd\": \"close\"}");
    ASSERT_TRUE(StepUntil([&] { return server_.Logins().size() == 2; }));
    auto notice = TakePushOf(TBX_D_MPI_MON_PUSH_MSG_TYPE_RE_LOGIN_NOTIFY);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind, 2u) << "the reason";
    EXPECT_EQ(server_.Logins().back(), "LOGIN alice 4");
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
    // Polled, because the monitor thread writes the file and may finish after the push arrives.
    ASSERT_TRUE(clienttest::WaitUntil(
        [&] { return TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg) == 1 && cfg.sUserId[0] == '\0'; }));
    EXPECT_EQ(cfg.sUserPwdVerifier[0], '\0');
    EXPECT_STREQ(cfg.sClientId, "client-1") << "only user id and password go";
    // Without a saved login the monitor tries no more.
    StepUntil([] { return false; }, 1000, 40);
    EXPECT_EQ(server_.Logins().size(), 2u);
}

TEST_F(Monitor, ANetworkDownForTwoSecondsDropsToWaitingAtOnce) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA env{};
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_InitEnvData(&env), 1);
    // Points the record at this environment, so the monitor reads the network state from env.
    pClientEnvData = &env;
    ASSERT_EQ(Login(kPwd), 1);
    clienttest::LogCapture log;
    env.iNetState = 0;
    // A wall-clock time two seconds back: this check reads time(), not the stepped clock, which is
    // why no clock step is needed.
    env.llNetStateTime = static_cast<int64_t>(time(nullptr)) - 2;
    // No clock step: the 3-second check is not due.
    EXPECT_TRUE(log.WaitFor("服务器监测：网络环境断开状态."));
    EXPECT_EQ(log.Count("服务器监测：检测到服务器断开连接."), 0);
    // The record must go before the pointer is cleared and env uninitialised, since its monitor
    // still reads env until then.
    rec_.reset();
    pClientEnvData = nullptr;
    TBX_F_MPI_MON_CLT_PR_UninitEnvData(&env);
}

TEST_F(Monitor, StateChangesAreSavedTwoSecondsAfterTheFirst) {
    ASSERT_EQ(Login(kPwd), 1);
    // Taken after the login, which may itself have saved, so only the state change is counted.
    const int saves = files_.host().saves.load();
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevState(client(), "cam-2", 0), 1);
    // 1900 ms on, with 200 ms of real time for the monitor to act, there must still be no save;
    // the next 100 ms makes 2000 and exactly one save.
    clock_.Advance(1900);
    usleep(200000);
    EXPECT_EQ(files_.host().saves.load(), saves);
    clock_.Advance(100);
    ASSERT_TRUE(clienttest::WaitUntil([&] { return files_.host().saves.load() == saves + 1; }));
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int count = 0;
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache("alice", &nodes, &count), 1);
    // Node index 1 is cam-2, the second of the two tree nodes.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(nodes[1].ucIfOnline, 0);
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(nodes);
}

TEST_F(Monitor, LoggedInItActivatesPushesOnceAndRefreshesTheListWhenAsked) {
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
    in.iClientType = 2;
    ASSERT_EQ(TBX_F_MPI_MON_CLT_LoginEx(client(), "alice", kPwd, "client-1", &in, nullptr), 1);
    // Set after the login but before the next connection check, which reads them into the
    // activation body.
    client()->dwPushSetting1 = 5;
    client()->dwPushSetting2 = 6;
    client()->dwIfRefreshDevList = 1;
    // The next connection check (3 s on) finds the connection up: activation, then the list.
    ASSERT_TRUE(StepUntil([&] { return !server_.Received(0x30154).empty(); }));
    auto refreshed = TakePushOf(TBX_D_MPI_MON_PUSH_MSG_TYPE_REFRESH_DEVLIST);
    EXPECT_TRUE(refreshed);
    const auto activations = server_.Received(0x3022F);
    ASSERT_EQ(activations.size(), 1u);
    const std::vector<uint8_t>& body = activations[0].body;
    // Body layout: login id at 0, a text from 4, then 32-bit values at 132, 136 and 140, the last
    // two being the push settings set above.
    ASSERT_EQ(body.size(), 144u);
    EXPECT_EQ(tbxbo::Get32(body.data()), client()->dwLoginId.load());
    EXPECT_STREQ(reinterpret_cast<const char*>(body.data() + 4), "serial-0001");
    EXPECT_EQ(tbxbo::Get32(body.data() + 132), 0u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 136), 5u);
    EXPECT_EQ(tbxbo::Get32(body.data() + 140), 6u);
    // Once per login, and the list again only when asked again.
    StepUntil([] { return false; }, 1000, 10);
    EXPECT_EQ(server_.Received(0x3022F).size(), 1u);
    EXPECT_EQ(server_.Received(0x30154).size(), 1u);
}

TEST_F(Monitor, APasswordChangeOrUnregisteringTouchesOnlyTheSavedUser) {
    ASSERT_EQ(Login(kPwd), 1);
    // A user other than the saved one is answered with 1 but leaves the file alone.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_ModifyLocalUserPwd(client(), "someone-else", "x"), 1);
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_ModifyLocalUserPwd(client(), "alice", "new-pw"), 1);
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg{};
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg), 1);
    EXPECT_EQ(TBX_F_MPI_MON_PWDV_CheckVerifier(cfg.sUserPwdVerifier, "new-pw"), 1);
    EXPECT_STREQ(client()->sUserPwd, "new-pw") << "the monitor logs in with the new one";
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_UnregUserWriteFile(client(), "someone-else"), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg), 1);
    EXPECT_STREQ(cfg.sUserId, "alice");
    // Unregistering the saved user wipes everything after the version field, the entry server
    // address included, and keeps the version itself.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_UnregUserWriteFile(client(), "alice"), 1);
    ASSERT_EQ(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&cfg), 1);
    EXPECT_STREQ(cfg.sUserId, "");
    EXPECT_STREQ(cfg.sEntrySrvAddr, "") << "the whole block after the version";
    EXPECT_EQ(cfg.dwCfgVer, static_cast<uint32_t>(TBX_D_MPI_MON_CLIENT_CFG_VER));
}

TEST(LoginExArguments, EachMissingArgumentIsNamed) {
    FileEnv files;
    // A record without a server: the argument checks fail before anything is sent.
    Record rec;
    ASSERT_TRUE(rec.ok());
    struct Case {
        std::function<void(_TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM&)> change;
        const char* user;
        const char* pwd;
        const char* clientId;
        std::string name;
    };
    // Each case breaks exactly one argument and keeps the others valid; the password case passes
    // null, the text cases an empty string.
    const std::vector<Case> cases = {
        {[](auto&) {}, "", "p", "c", "in_pUserId"},
        {[](auto&) {}, "u", nullptr, "c", "in_pUserPwd"},
        {[](auto&) {}, "u", "p", "", "in_pClientId"},
        {[](auto& p) { p.iClientType = 0; }, "u", "p", "c", "in_pPrInParam->iClientType"},
        {[](auto& p) { p.sClientLanguage[0] = 0; }, "u", "p", "c", "in_pPrInParam->sClientLanguage"},
        {[](auto& p) { p.sClientCustomFlag[0] = 0; }, "u", "p", "c", "in_pPrInParam->sClientCustomFlag"},
        {[](auto& p) { p.sClientToken[0] = 0; }, "u", "p", "c", "in_pPrInParam->sClientToken"},
        {[](auto& p) { p.sClientVerNo[0] = 0; }, "u", "p", "c", "in_pPrInParam->sClientVerNo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
        c.change(in);
        EXPECT_EQ(TBX_F_MPI_MON_CLT_LoginEx(rec.get(), c.user, c.pwd, c.clientId, &in, nullptr), 0);
        int code = 0;
        char text[256] = {};
        TBX_F_ERROR_LEI_GetLastErrorInfo(&code, text, sizeof text);
        EXPECT_EQ(code, 12);
        EXPECT_EQ(std::string(text), "参数错误：" + c.name);
    }
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in = clienttest::LoginParams();
    // A null record is refused too; its last error is not checked here.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_LoginEx(nullptr, "u", "p", "c", &in, nullptr), 0);
}

} // namespace
