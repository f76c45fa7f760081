// The no-login client against the simulated entry and authentication servers: the server
// found through the entry query, each request's body, the codes of server results and
// transport failures, argument errors without traffic. The RTS creation: an offline record
// in client state 3, and every failure undoing what the call made.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_NoLoginClient.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class NoLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            server_.Start(R"({"users": {"alice": {"password": "old-pw", "email": "alice@example.test"}}})"));
        const std::string first = entry_.Start("entry_server.py", {"--addrs", "127.0.0.1"});
        entryPort_ = static_cast<uint16_t>(atoi(first.c_str() + 5));
        ASSERT_NE(entryPort_, 0) << first;
        ASSERT_TRUE(
            entry_.Command("{\"entry\": {\"default\": {\"auth_addr\": \"127.0.0.1\", \"auth_port\": " +
                           std::to_string(server_.port()) + "}}}"));
        int code = -1;
        char text[128] = "x";
        client_ = TBX_F_MPI_MON_HNP_CreateClient("127.0.0.1", entryPort_, "alice", 0, text, &code);
        ASSERT_NE(client_, nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_STREQ(client_->sAuthSrvAddr, "127.0.0.1");
        EXPECT_EQ(client_->usAuthSrvPort, server_.port());
    }
    void TearDown() override { TBX_F_MPI_MON_HNP_DestroyClient(client_); }

    clienttest::PlatformServer server_;
    clienttest::PeerProcess entry_;
    uint16_t entryPort_ = 0;
    _TBX_S_MPI_MON_HNP_CLIENT_DATA* client_ = nullptr;
};

TEST_F(NoLogin, RegisteredEmailAndServerResults) {
    char email[TBX_D_MPI_MON_HNP_EMAIL_SIZE] = {};
    EXPECT_EQ(TBX_F_MPI_MON_HNP_QueryRegEmail(client_, "alice", email), TBX_D_MPI_MON_HNP_OK);
    EXPECT_STREQ(email, "alice@example.test");
    EXPECT_EQ(TBX_F_MPI_MON_HNP_QueryRegEmail(client_, "ghost", email), TBX_D_MPI_MON_HNP_USER_UNKNOWN);
    // Wrong old password: result 4, another server failure.
    EXPECT_EQ(TBX_F_MPI_MON_HNP_ModifyUserPwd(client_, "alice", "wrong", "new-pw"),
              TBX_D_MPI_MON_HNP_SERVER_FAIL);
    EXPECT_EQ(TBX_F_MPI_MON_HNP_ModifyUserPwd(client_, "alice", "old-pw", "new-pw"), TBX_D_MPI_MON_HNP_OK);
    EXPECT_EQ(TBX_F_MPI_MON_HNP_ModifyUserPwd(client_, "alice", "old-pw", "x"),
              TBX_D_MPI_MON_HNP_SERVER_FAIL);
    // A password whose enciphered form does not fit its 256 bytes.
    EXPECT_EQ(TBX_F_MPI_MON_HNP_ModifyUserPwd(client_, "alice", std::string(200, 'p').c_str(), "x"),
              TBX_D_MPI_MON_HNP_ENCRYPT_FAIL);
}

TEST_F(NoLogin, ResetMailCarriesTheSecondText) {
    EXPECT_EQ(TBX_F_MPI_MON_HNP_SendResetPasswordEmail(client_, "alice", "mobile-app"), TBX_D_MPI_MON_HNP_OK);
    auto got = server_.Received(TBX_D_MPI_MON_HNP_FUNC_SEND_RESET_PWD_EMAIL);
    ASSERT_EQ(got.size(), 1u);
    clienttest::Bytes b(0);
    b.b = got[0].body;
    ASSERT_EQ(b.b.size(), 64u);
    EXPECT_EQ(b.text(0, 32), "alice");
    EXPECT_EQ(b.text(32, 32), "mobile-app");
    EXPECT_EQ(TBX_F_MPI_MON_HNP_SendResetPasswordEmail(client_, "ghost", "t"),
              TBX_D_MPI_MON_HNP_USER_UNKNOWN);
    EXPECT_TRUE(server_.Received(0x30115).empty());
}

TEST_F(NoLogin, ArgumentErrorsSendNothing) {
    char email[TBX_D_MPI_MON_HNP_EMAIL_SIZE];
    server_.Command(R"({"cmd": "clear"})");
    EXPECT_EQ(TBX_F_MPI_MON_HNP_SendResetPasswordEmail(client_, "alice", ""), TBX_D_MPI_MON_HNP_BAD_ARG);
    EXPECT_EQ(TBX_F_MPI_MON_HNP_SendResetPasswordEmail(client_, "", "t"), TBX_D_MPI_MON_HNP_BAD_ARG);
    EXPECT_EQ(TBX_F_MPI_MON_HNP_QueryRegEmail(client_, "", email), TBX_D_MPI_MON_HNP_BAD_ARG);
    EXPECT_TRUE(server_.Received().empty());
    EXPECT_EQ(TBX_F_MPI_MON_HNP_QueryRegEmail(nullptr, "alice", email), TBX_D_MPI_MON_HNP_BAD_ARG);
    char text[64] = {};
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text), 12);
    EXPECT_STREQ(text, "参数错误：in_hMonClient");
}

TEST_F(NoLogin, TransportFailureIsNoAnswer) {
    // The server drops the connection; once the client has seen that, a request fails at
    // once. (A request already waiting when the connection goes runs into its 20 s timeout,
    // which the transaction client's own tests show.)
    ASSERT_TRUE(clienttest::WaitUntil(
        [&] { return server_.Command(R"({"cmd": "conns"})").find("\"open\": 1") != std::string::npos; }));
    ASSERT_NE(server_.Command(R"({"cmd": "close"})"), "");
    ASSERT_TRUE(clienttest::WaitUntil(
        [&] { return TBX_F_SMP_COM_TRANS_CheckConnectState(client_->hTransClient) == 0; }));
    EXPECT_EQ(TBX_F_MPI_MON_HNP_SendResetPasswordEmail(client_, "alice", "t"), TBX_D_MPI_MON_HNP_NO_ANSWER);
}

TEST(NoLoginCreate, LookupCodesComeOutAndNothingIsMade) {
    clienttest::PlatformServer server;
    // "rex" belongs to a server at an address where nobody listens.
    ASSERT_TRUE(server.Start(R"({"users": {"rex": {"belongs": false, "redirect": "127.0.0.3"}}})"));
    clienttest::PeerProcess entry;
    const uint16_t port =
        static_cast<uint16_t>(atoi(entry.Start("entry_server.py", {"--addrs", "127.0.0.1"}).c_str() + 5));
    ASSERT_TRUE(entry.Command("{\"entry\": {\"default\": {\"auth_addr\": \"127.0.0.1\", \"auth_port\": " +
                              std::to_string(server.port()) + "}}}"));
    int code = -1;
    EXPECT_EQ(TBX_F_MPI_MON_HNP_CreateClient("127.0.0.1", port, "ghost", 0, nullptr, &code), nullptr);
    EXPECT_EQ(code, TBX_D_MPI_MON_QUAS_USER_UNKNOWN);
    EXPECT_EQ(server.Accepted(), 1); // the lookup alone
    code = -1;
    EXPECT_EQ(TBX_F_MPI_MON_HNP_CreateClient("127.0.0.1", port, "rex", 0, nullptr, &code), nullptr);
    EXPECT_EQ(code, TBX_D_MPI_MON_HNP_NO_CONNECT);
}

// ---- RTS client -------------------------------------------------------------------------

int FailConnect(_TBX_S_MPI_MON_CLIENT_DATA*, int) {
    return 0;
}

class Rts : public ::testing::Test {
  protected:
    void SetUp() override { clienttest::UseLoopbackNetwork(); }
};

TEST_F(Rts, CreateLeavesAnOfflineRecordInState3) {
    _TBX_S_MPI_MON_CLIENT_DATA* c = TBX_F_MPI_MON_RTS_CreateClient("127.0.0.1", 18311);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->dwOfflineMode.load(), 1u);
    EXPECT_EQ(c->iClientState.load(), TBX_D_MPI_MON_CLT_STATE_LOGGED_IN);
    TBX_F_MPI_MON_RTS_DestroyClient(c);
    EXPECT_EQ(pClientEnvData, nullptr);
}

TEST_F(Rts, EachFailureUndoesWhatTheCallMade) {
    const int fds = clienttest::CountFds();
    const int threads = clienttest::CountThreads();
    // The record cannot be made.
    const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS failFirst{.iFailStep = 1};
    EXPECT_EQ(TBX_F_MPI_MON_RTS_CreateClientLog("127.0.0.1", 18312, 1, 1, 0, &failFirst), nullptr);
    EXPECT_EQ(pClientEnvData, nullptr);
    // The connection step fails: the record goes with the environment (LeakSanitizer
    // reports one left behind).
    EXPECT_EQ(TBX_F_MPI_MON_RTS_CreateClientLog("127.0.0.1", 18312, 1, 1, 0, nullptr, FailConnect), nullptr);
    EXPECT_EQ(pClientEnvData, nullptr);
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
    // An environment that was there before stays; the record made by the call goes.
    ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientEnv(), 1);
    EXPECT_EQ(TBX_F_MPI_MON_RTS_CreateClientEx("127.0.0.1", 18312, nullptr, FailConnect), nullptr);
    ASSERT_NE(pClientEnvData, nullptr);
    EXPECT_EQ(pClientEnvData->pClientData, nullptr);
    TBX_F_MPI_MON_CLT_UninitClientEnv();
    EXPECT_TRUE(clienttest::WaitResources(fds, threads));
}

} // namespace
