// The platform-server call wrapper: online through the simulated platform server, offline
// through a stand-in for the client core's offline dispatcher.
#include "TBX_MEM_Manager.h"
#include "TBX_VP_COM_Server.h"

#include "platform_peer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tbxtest::MessageCapture;
using tbxtest::PlatformPeer;
using tbxtest::WaitUntil;

// Stands in for the client core's record: only its offline-mode flag matters here.
struct FakeClientRecord {
    // Nonzero means offline, as read back by OfflineMode.
    int offline = 0;
};

// Hands the fake record to the wrapper as a client record; only the hooks below read it.
_TBX_S_MPI_MON_CLIENT_DATA* AsClient(FakeClientRecord* r) {
    return reinterpret_cast<_TBX_S_MPI_MON_CLIENT_DATA*>(r);
}

int OfflineMode(_TBX_S_MPI_MON_CLIENT_DATA* c) {
    return reinterpret_cast<FakeClientRecord*>(c)->offline;
}

// Offline dispatcher double: answers one request code from "local lists".
struct DispatchLog {
    // Counts every call, refused ones included.
    int calls = 0;
    _TBX_S_MPI_MON_CLIENT_DATA* client = nullptr;
    uint32_t code = 0;
    std::string body;
    int timeout = 0;
    // Whether the wrapper passed a flag pointer; Dispatch writes through it only for kLocalCode.
    bool flagGiven = false;
} g_dispatch;

// The only code Dispatch answers.
constexpr uint32_t kLocalCode = 0x30201;

// Records what it got, then refuses any other code with 1 and leaves result, buf, cap and outLen
// untouched. For kLocalCode it sets flag and result to 0 and copies the 5 bytes "local" into the
// caller's buffer, returning 4 if that copy fails.
int Dispatch(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t code, const void* body, int len, uint32_t* result,
             unsigned char** buf, int* cap, int* outLen, int timeout, int* flag) {
    ++g_dispatch.calls;
    g_dispatch.client = client;
    g_dispatch.code = code;
    g_dispatch.body.assign(static_cast<const char*>(body), static_cast<size_t>(len));
    g_dispatch.timeout = timeout;
    g_dispatch.flagGiven = flag != nullptr;
    if (code != kLocalCode) {
        return 1;
    }
    *flag = 0;
    *result = 0;
    return TBX_F_MEM_MG_SetDataToBuf(buf, cap, outLen, "local", 5) ? 0 : 4;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class VpCom : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reset before each test, since the log is global and tests count its calls.
        g_dispatch = DispatchLog{};
        TBX_F_VP_COM_SetOfflineHooks(OfflineMode, Dispatch);
    }
    // The hooks are not tied to a server, so they are cleared after every test.
    void TearDown() override { TBX_F_VP_COM_SetOfflineHooks(nullptr, nullptr); }
};

// rc and result start at sentinels (-100 and 0xDEAD), so an output the call never writes can be
// seen.
struct Out {
    int rc = -100;
    uint32_t result = 0xDEAD;
    std::string body;
    bool touched = false;
};

Out Call(_TBX_S_VP_COM_SERVER_DATA* s, uint32_t code, const std::string& body, int timeout = 10000) {
    Out o;
    unsigned char* buf = nullptr;
    int cap = 0;
    // len starts at -1 so that touched also catches a call that only sets the length.
    int len = -1;
    o.rc = TBX_F_VP_COM_TRANS_CallRemoteProcess(s, code, body.data(), static_cast<int>(body.size()),
                                                &o.result, &buf, &cap, &len, timeout);
    o.touched = buf != nullptr || cap != 0 || len != -1;
    if (buf != nullptr && len > 0) {
        o.body.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
    }
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(buf);
    return o;
}

// Expected: -9 for a null server. With a null client record, StartServer fails and logs once.
// Online, it fails and logs the transaction client failure both for a closed port and for a
// 128-character address. The other entry points return 0 on null, and stop and release accept
// null.
TEST_F(VpCom, MissingRecordsAndFailedStarts) {
    MessageCapture log;
    EXPECT_EQ(Call(nullptr, kLocalCode, "x").rc, -9);
    EXPECT_EQ(TBX_F_VP_COM_StartServer(nullptr, "127.0.0.1", 1, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(log.Count("TBX_F_VP_COM_StartServer in_hClientWorkSrv error."), 1);

    FakeClientRecord online;
    EXPECT_EQ(
        TBX_F_VP_COM_StartServer(AsClient(&online), "127.0.0.1", tbxtest::ClosedPort(), nullptr, nullptr, 0),
        nullptr);
    // The transaction client refuses an address of 128 characters, so the start fails.
    const std::string longAddr(128, '1');
    EXPECT_EQ(TBX_F_VP_COM_StartServer(AsClient(&online), longAddr.c_str(), 80, nullptr, nullptr, 0),
              nullptr);
    EXPECT_EQ(log.Count("TBX_F_VP_COM_StartServer TBX_F_SMP_COM_TRANS_StartClient fail."), 2);

    EXPECT_EQ(TBX_F_VP_COM_TRANS_SendRequData(nullptr, 1, "", 0, nullptr, nullptr, 10), 0);
    EXPECT_EQ(TBX_F_VP_COM_SetServerAddr(nullptr, "127.0.0.1", 1), 0);
    EXPECT_EQ(TBX_F_VP_COM_CheckAuthConnState(nullptr), 0);
    EXPECT_EQ(TBX_F_VP_COM_SetReConnect(nullptr), 0);
    EXPECT_EQ(TBX_F_VP_COM_GetReConnectFlag(nullptr), 0);
    TBX_F_VP_COM_StopServer(nullptr);
    TBX_F_VP_COM_TRANS_ReleaseDataBuf(nullptr);
}

TEST_F(VpCom, OfflineRequestsGoToTheDispatcher) {
    FakeClientRecord offline{1};
    // No server behind the port: offline records never connect.
    const std::string longAddr(300, 'a');
    // The start succeeds even with a closed port and a 300-character address, which the online
    // path would refuse.
    _TBX_S_VP_COM_SERVER_DATA* s = TBX_F_VP_COM_StartServer(AsClient(&offline), longAddr.c_str(),
                                                            tbxtest::ClosedPort(), nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);

    Out answered = Call(s, kLocalCode, "body", 2000);
    EXPECT_EQ(answered.rc, 0);
    EXPECT_EQ(answered.result, 0u);
    EXPECT_EQ(answered.body, "local");
    EXPECT_EQ(g_dispatch.client, AsClient(&offline));
    EXPECT_EQ(g_dispatch.code, kLocalCode);
    EXPECT_EQ(g_dispatch.body, "body");
    // The caller's timeout reaches the dispatcher unchanged.
    EXPECT_EQ(g_dispatch.timeout, 2000);
    EXPECT_TRUE(g_dispatch.flagGiven);

    Out refused = Call(s, 0x30101, "other");
    // The dispatcher's refusal comes back as rc, with no output written.
    EXPECT_EQ(refused.rc, 1);
    EXPECT_EQ(refused.result, 0xDEADu) << "nothing filled in";
    EXPECT_FALSE(refused.touched);
    EXPECT_EQ(g_dispatch.calls, 2);

    // Offline, the state check reports 1 and SetReConnect succeeds, but no reconnect flag is left
    // set.
    EXPECT_EQ(TBX_F_VP_COM_CheckAuthConnState(s), 1);
    EXPECT_EQ(TBX_F_VP_COM_SetReConnect(s), 1);
    EXPECT_EQ(TBX_F_VP_COM_GetReConnectFlag(s), 0);
    EXPECT_EQ(TBX_F_VP_COM_SetServerAddr(s, "127.0.0.1", 1), 1);
    // A send without waiting gets -2 offline.
    EXPECT_EQ(TBX_F_VP_COM_TRANS_SendRequData(s, kLocalCode, "x", 1, nullptr, nullptr, 100), -2);
    EXPECT_EQ(g_dispatch.calls, 2) << "a send without waiting never reaches the dispatcher";

    // Until the client core registers its dispatcher, no offline code is answered.
    TBX_F_VP_COM_SetOfflineHooks(OfflineMode, nullptr);
    EXPECT_EQ(Call(s, kLocalCode, "body").rc, 1);
    TBX_F_VP_COM_StopServer(s);
}

TEST_F(VpCom, OnlineCallsGoToTheServerAndFailAtOnceWhenDisconnected) {
    if (!tbxtest::HaveProgram("python3")) {
        GTEST_SKIP() << "python3 runs the simulated server";
    }
    PlatformPeer a;
    PlatformPeer b({"--echo", "0x30102"});
    ASSERT_TRUE(a.ok() && b.ok());
    FakeClientRecord online;
    _TBX_S_VP_COM_SERVER_DATA* s =
        TBX_F_VP_COM_StartServer(AsClient(&online), "127.0.0.1", a.port(), nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(TBX_F_VP_COM_CheckAuthConnState(s), 1);
    // 197121 is kLocalCode in decimal. The peer answers it with result 12 and a hex body that the
    // call reads back as "rej".
    a.Command(R"({"cmd": "answer", "func": 197121, "result": 12, "body": "72656a"})");
    Out r = Call(s, kLocalCode, "q");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.result, 12u) << "the server result is kept apart from the transport result";
    EXPECT_EQ(r.body, "rej");
    // Online, the dispatcher is never consulted, not even for kLocalCode.
    EXPECT_EQ(g_dispatch.calls, 0);
    // A request the server does not know comes back with result 12 and a body, so the call
    // itself succeeds and the caller sees the server's refusal.
    r = Call(s, 0x30777, "q");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.result, 12u);
    EXPECT_FALSE(r.body.empty());
    // A reply without body answers nothing: the caller gets the time-out.
    a.Command(R"({"cmd": "set", "empty_body": true})");
    const int64_t asked = NowMs();
    r = Call(s, 0x30777, "q", 300);
    // 251 is the time-out, reached only after the full 300 ms.
    EXPECT_EQ(r.rc, 251);
    EXPECT_GE(NowMs() - asked, 300);
    a.Command(R"({"cmd": "set", "empty_body": false})");
    uint32_t trans = 0;
    uint32_t extra = 0;
    // SendRequData returns 1 and hands back the trans and extra it used; the peer must log exactly
    // one 0x30152 request with that trans.
    EXPECT_EQ(TBX_F_VP_COM_TRANS_SendRequData(s, 0x30152, "n", 1, &trans, &extra, 5000), 1);
    ASSERT_TRUE(a.WaitReceived(0x30152, [&](const auto& v) { return v.size() == 1 && v[0].trans == trans; }));

    // The server drops us: calls fail at once without sending.
    a.Command(R"({"cmd": "close"})");
    ASSERT_TRUE(WaitUntil([&] { return TBX_F_VP_COM_CheckAuthConnState(s) == 0; }));
    const size_t before = a.Received().size();
    const int64_t start = NowMs();
    // Even with a 30000 ms timeout, the call returns -2 within a second and nothing reaches the
    // peer.
    EXPECT_EQ(Call(s, kLocalCode, "q", 30000).rc, -2);
    EXPECT_LT(NowMs() - start, 1000);
    EXPECT_EQ(TBX_F_VP_COM_TRANS_SendRequData(s, 0x30152, "n", 1, nullptr, nullptr, 100), -2);
    EXPECT_EQ(a.Received().size(), before);

    // The re-login monitor's way back: new address, reconnect.
    EXPECT_EQ(TBX_F_VP_COM_SetServerAddr(s, "127.0.0.1", b.port()), 1);
    EXPECT_EQ(TBX_F_VP_COM_SetReConnect(s), 1);
    ASSERT_TRUE(WaitUntil([&] { return TBX_F_VP_COM_CheckAuthConnState(s) == 1; }));
    // The reconnect flag is clear again once the new connection is up.
    EXPECT_EQ(TBX_F_VP_COM_GetReConnectFlag(s), 0);
    r = Call(s, 0x30102, "again");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "again");
    // b logged exactly one request, so the call was sent once.
    EXPECT_EQ(b.Received(0x30102).size(), 1u);
    TBX_F_VP_COM_StopServer(s);
}

} // namespace
