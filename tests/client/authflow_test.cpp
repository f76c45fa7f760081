// The record's up-orders and transaction slots: 512 waiting calls at most, an answer for a
// slot's ids waking its caller with result and body, ids with and without the wait bit, and
// in offline mode every well-formed up-order reaching the offline dispatcher.
#include "TBX_MPI_MON_PrAuthFlow.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <set>
#include <vector>

namespace {

using clienttest::FileEnv;
using clienttest::Record;

TEST(AuthFlowTrans, The513thWaitingCallFindsNoSlot) {
    clienttest::UseLoopbackNetwork();
    clienttest::LogCapture log;
    Record rec;
    ASSERT_TRUE(rec.ok());
    std::vector<int> slots;
    for (int i = 0; i < TBX_D_MPI_MON_CLT_TRANS_WAIT_NUM; ++i) {
        // Each slot is created with the wait bit set in its transaction id and i as its extra id;
        // the slots are handed out in order, so slot i comes back for call i.
        slots.push_back(TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans(rec.get(), 0x80000000u + i, i));
        ASSERT_EQ(slots.back(), i);
    }
    uint32_t result = 0;
    // With all 512 slots taken, the call fails at once with NO_FREE_POS instead of waiting its 50
    // ms, and logs the lack of a slot once.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess(rec.get(), 0x30203, "abcd", 4, &result, nullptr,
                                                           nullptr, nullptr, 50),
              TBX_D_MPI_MON_CLT_TRANS_NO_FREE_POS);
    EXPECT_EQ(log.Count("TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans no free pos."), 1);
    // One slot back: the call gets it, waits its time-out and frees it again.
    TBX_F_SMP_COM_TRANS_PR_DeleteTrans(rec.get(), 77);
    // The call now gets slot 77; nothing answers within 50 ms, so it returns TIMEOUT.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess(rec.get(), 0x30203, "abcd", 4, &result, nullptr,
                                                           nullptr, nullptr, 50),
              TBX_D_MPI_MON_CLT_TRANS_TIMEOUT);
    // Getting 77 again proves the timed-out call released its slot rather than leaking it.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_TRANS_PR_CreateTrans(rec.get(), 1, 1), 77);
    // Slot 77, taken again at 194, is among these and is freed with the rest.
    for (int s : slots) {
        TBX_F_SMP_COM_TRANS_PR_DeleteTrans(rec.get(), s);
    }
}

TEST(AuthFlowTrans, AnswerWakesTheCallerWithResultAndBody) {
    clienttest::UseLoopbackNetwork();
    Record rec;
    ASSERT_TRUE(rec.ok());
    // The call blocks until an answer or its 20 s time-out, so it runs on another thread while
    // this one answers it.
    auto call = std::async(std::launch::async, [&] {
        uint32_t result = 0;
        unsigned char* buf = nullptr;
        int cap = 0;
        int len = 0;
        const int r = TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess(rec.get(), 0x30203, "abcd", 4, &result,
                                                                   &buf, &cap, &len, 20000);
        // The body buffer comes back to the caller, who releases it with free; len bytes are
        // copied so no terminator is needed.
        std::string body(buf != nullptr ? reinterpret_cast<char*>(buf) : "", static_cast<size_t>(len));
        free(buf);
        return std::make_tuple(r, result, body);
    });
    uint32_t trans = 0;
    uint32_t extra = 0;
    // The ids the call drew are learnt by scanning the slot table under hTransMutex for the slot
    // in use.
    ASSERT_TRUE(clienttest::WaitUntil([&] {
        TBX_F_THREAD_Mutex_Lock(rec->hTransMutex);
        for (const auto& t : rec->stTransWait) {
            if (t.dwInUse != 0) {
                trans = t.dwTransId;
                extra = t.dwExtraId;
            }
        }
        TBX_F_THREAD_Mutex_Unlock(rec->hTransMutex);
        return trans != 0;
    }));
    EXPECT_NE(trans & 0x80000000u, 0u);
    const unsigned char body[] = "reply-body";
    // Another extra id is not this caller's answer.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DoRecvTrans(rec.get(), trans, extra + 1, 0, body, 10), 0);
    // 10 bytes are passed, leaving out the array's terminator; the matching answer returns 1 and
    // wakes the caller with result 49.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_DoRecvTrans(rec.get(), trans, extra, 49, body, 10), 1);
    const auto [r, result, text] = call.get();
    // 0 means the call was answered; the server's result arrives separately in result.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(result, 49u);
    EXPECT_EQ(text, "reply-body");
}

TEST(AuthFlowTrans, IdsCarryTheWaitBitAndCount) {
    clienttest::UseLoopbackNetwork();
    Record rec;
    ASSERT_TRUE(rec.ok());
    std::set<uint32_t> tops;
    uint32_t lastExtra = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = 0, e1 = 0, t2 = 0, e2 = 0;
        // Each round draws a wait id and then a no-wait id, so the two draws are consecutive.
        TBX_F_MPI_MON_CLT_PR_GetWaitTransId(rec.get(), &t1, &e1);
        TBX_F_MPI_MON_CLT_PR_GetNoWaitTransId(rec.get(), &t2, &e2);
        EXPECT_NE(t1 & 0x80000000u, 0u);
        EXPECT_EQ(t2 & 0x80000000u, 0u);
        // The low 24 bits count up by one from one draw to the next and wrap within 24 bits, so
        // 0xFFFFFF would be followed by 0.
        EXPECT_EQ((t2 & 0xFFFFFFu), ((t1 & 0xFFFFFFu) + 1) & 0xFFFFFFu);
        // Extra ids rise by one across both kinds and, checked at 254, across rounds as well.
        EXPECT_EQ(e2, e1 + 1);
        if (i > 0) {
            EXPECT_EQ(e1, lastExtra + 1);
        }
        lastExtra = e2;
        // Over 64 rounds the top byte of the wait ids is collected to see that it varies.
        tops.insert(t1 >> 24);
    }
    EXPECT_GT(tops.size(), 8u); // the high byte is drawn, not a constant
}

// ---- Offline: up-orders to the offline dispatcher ---------------------------------------

class OfflineOrders : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        // The record is made with 1 as its third argument, the form this file uses for its offline
        // records.
        rec_ = std::make_unique<Record>("127.0.0.1", 18300, 1);
        ASSERT_TRUE(rec_->ok());
    }
    // The dispatcher adds nodes on the record's own thread, so the local list is walked under
    // hLocalModeMutex.
    int Nodes(const std::string& name) {
        int n = 0;
        TBX_F_THREAD_Mutex_Lock(rec_->get()->hLocalModeMutex);
        for (auto* p = rec_->get()->stLocalList.pNodeHead; p != nullptr; p = p->pNext) {
            n += name == p->sNodeName ? 1 : 0;
        }
        TBX_F_THREAD_Mutex_Unlock(rec_->get()->hLocalModeMutex);
        return n;
    }
    // A 140-byte body, all zero except the name copied in at offset 8.
    static std::vector<unsigned char> DirBody(const std::string& name) {
        std::vector<unsigned char> b(140);
        memcpy(b.data() + 8, name.data(), name.size());
        return b;
    }
    FileEnv files_;
    std::unique_ptr<Record> rec_;
};

TEST_F(OfflineOrders, UpOrdersReachTheDispatcher) {
    const auto body = DirBody("Home");
    // The body goes out as a no-wait up-order with function 0x30230; in offline mode it reaches
    // the offline dispatcher, which adds one node named "Home".
    ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_TRANS_SendNoWaitRequData(rec_->get(), 0x30230, body.data(),
                                                            static_cast<int>(body.size()), 1000),
              1);
    EXPECT_TRUE(clienttest::WaitUntil([&] { return Nodes("Home") == 1; }));
}

TEST_F(OfflineOrders, MalformedUpOrdersAreDropped) {
    const auto body = DirBody("Bad");
    // The up-order is framed by hand: a 40-byte head with the marker word at 0, the total length
    // at 4, a 16-bit word at 16, the function at 20 and the body length at 36, then the body.
    std::vector<unsigned char> order(40 + body.size());
    tbxbo::Put32(order.data(), 0xFFFFFFFF);
    tbxbo::Put32(order.data() + 4, static_cast<uint32_t>(order.size()));
    tbxbo::Put16(order.data() + 16, 0x0100);
    tbxbo::Put32(order.data() + 20, 0x30230);
    tbxbo::Put32(order.data() + 36, static_cast<uint32_t>(body.size()));
    memcpy(order.data() + 40, body.data(), body.size());
    struct Case {
        const char* name;
        size_t len;
        uint32_t magic;
    } cases[] = {{"wrong magic", order.size(), 0x12345678},
                 {"one byte more", order.size() + 1, 0xFFFFFFFF},
                 {"one byte less", order.size() - 1, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> o = order;
        // Resizing cuts a byte off or appends a zero byte while the head still declares the
        // original length, so the two disagree by one.
        o.resize(c.len);
        tbxbo::Put32(o.data(), c.magic);
        TBX_F_MPI_MON_CLT_PR_ORDER_DoUpOrderData(rec_->get(), o.data(), static_cast<int>(o.size()));
        EXPECT_EQ(Nodes("Bad"), 0);
    }
    // The unchanged frame is taken and adds the node once, so each drop above came from its single
    // change.
    TBX_F_MPI_MON_CLT_PR_ORDER_DoUpOrderData(rec_->get(), order.data(), static_cast<int>(order.size()));
    EXPECT_EQ(Nodes("Bad"), 1);
}

// ---- The flow against the simulated authentication server -----------------------------

class Flow : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        // Alice has a directory "Home" and under it a device "Door" with its own dev_id and
        // connection text; these are the lists the record later downloads.
        ASSERT_TRUE(server_.Start(R"({"users": {"alice": {"password": "pw", "nodes": [
            {"id": 1, "parent": 0, "type": 0, "name": "Home"},
            {"id": 2, "parent": 1, "type": 2, "name": "Door", "dev_id": "D2", "conn_mode": 1,
             "conn": "1,srid-2,,,0,0,0,0"}]}}})"));
        // A manual clock is handed in so the flow's timers move only when a test calls Advance.
        rec_ = std::make_unique<Record>("127.0.0.1", 18300, 0,
                                        _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS{.stClock = clock_.Clock()});
        ASSERT_TRUE(rec_->ok());
        _TBX_S_MPI_MON_CLIENT_DATA* c = rec_->get();
        // The auth server address and the credentials are written under hCfgMutex, which the
        // record's threads also take when reading them.
        TBX_F_THREAD_Mutex_Lock(c->hCfgMutex);
        snprintf(c->sAuthSrvAddr, sizeof c->sAuthSrvAddr, "127.0.0.1");
        c->usAuthSrvPort = server_.port();
        snprintf(c->sUserId, sizeof c->sUserId, "alice");
        snprintf(c->sUserPwd, sizeof c->sUserPwd, "pw");
        snprintf(c->sClientId, sizeof c->sClientId, "client-1");
        TBX_F_THREAD_Mutex_Unlock(c->hCfgMutex);
    }
    // iAuthState is written by the record's threads and read here without a lock, so a volatile
    // read makes each poll load it afresh.
    int32_t State() { return static_cast<volatile int32_t&>(rec_->get()->iAuthState); }
    bool WaitState(int32_t s) {
        return clienttest::WaitUntil([&] { return State() == s; }, 15000);
    }
    void StartByUpOrder() {
        // A body-less up-order with LSP_CONNECT_SERVER is what starts the authentication flow.
        ASSERT_EQ(TBX_F_MPI_MON_CLT_PR_TRANS_SendNoWaitRequData(
                      rec_->get(), TBX_D_MPI_MON_CLT_FUNC_LSP_CONNECT_SERVER, nullptr, 0, 1000),
                  1);
    }

    TBX_C_SYS_ManualClock clock_;
    clienttest::PlatformServer server_;
    std::unique_ptr<Record> rec_;
};

TEST_F(Flow, UpOrderStartsTokenLoginAndHeartbeats) {
    StartByUpOrder();
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN));
    // Exactly one request with function 0x3010C goes out, 192 bytes long, with the client id at
    // its start.
    auto token = server_.Received(0x3010C);
    ASSERT_EQ(token.size(), 1u);
    ASSERT_EQ(token[0].body.size(), 192u);
    EXPECT_STREQ(reinterpret_cast<const char*>(token[0].body.data()), "client-1");
    const std::string id = std::to_string(rec_->get()->dwAuthLoginId);
    // The logins command returns a JSON map from login id to user name; the record's dwAuthLoginId
    // must map to "alice".
    EXPECT_NE(server_.Command(R"({"cmd": "logins"})").find("\"" + id + "\": \"alice\""), std::string::npos);
    // A heartbeat every 10 s.
    server_.Command(R"({"cmd": "clear"})");
    // After the clear, any function-1 packet the server sees was sent once the clock crossed the
    // heartbeat interval.
    clock_.Advance(TBX_D_MPI_MON_CLT_AUTH_HEARTBEAT_MS);
    EXPECT_TRUE(clienttest::WaitUntil([&] { return !server_.Received(1).empty(); }));
}

TEST_F(Flow, WaitingCallsGoOverTheFlowAndGetTheirAnswers) {
    StartByUpOrder();
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN));
    // 199065 is 0x30999; the echo list makes the server return the request body for that function.
    ASSERT_NE(server_.Command(R"({"cmd": "set", "echo": [199065]})"), ""); // 0x30999
    struct Case {
        uint32_t func;
        uint32_t result;
    } cases[] = {{0x30999, 0}, {0x30998, 12}}; // echoed; unknown to the server
    for (const Case& c : cases) {
        // result starts at 99 so a call that leaves it unwritten cannot pass for 0 or 12.
        uint32_t result = 99;
        unsigned char* buf = nullptr;
        int cap = 0;
        int len = 0;
        // Both calls return 0: the round trip worked, and the server's verdict (0 echoed, 12
        // unknown) arrives in result alone.
        EXPECT_EQ(TBX_F_MPI_MON_CLT_PR_TRANS_CallRemoteProcess(rec_->get(), c.func, "ping-body", 9, &result,
                                                               &buf, &cap, &len, 10000),
                  0);
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)), "ping-body");
        }
        free(buf);
    }
}

TEST_F(Flow, SilenceDropsTheFlowAndStalledStepsStop) {
    StartByUpOrder();
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN));
    ASSERT_NE(server_.Command(R"({"cmd": "set", "silent": true})"), "");
    // One millisecond short of the link time-out the flow must stay logged in; the sleep gives the
    // threads time to act if they wrongly would.
    clock_.Advance(TBX_D_MPI_MON_CLT_AUTH_LINK_TIMEOUT_MS - 1);
    usleep(300 * 1000);
    EXPECT_EQ(State(), TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN);
    // The last millisecond crosses the time-out and the silent flow drops to IDLE.
    clock_.Advance(1);
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE));
    // Started once, the flow starts again 10 s later; the silent server leaves the token
    // unanswered and 20 s without progress stop it.
    clock_.Advance(TBX_D_MPI_MON_CLT_AUTH_RESTART_MS);
    // After the restart delay the flow begins again and waits in TOKEN, since the silent server
    // never answers.
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_TOKEN));
    // The same one-millisecond-short check as above, now for the step time-out.
    clock_.Advance(TBX_D_MPI_MON_CLT_AUTH_STEP_TIMEOUT_MS - 1);
    usleep(300 * 1000);
    EXPECT_EQ(State(), TBX_D_MPI_MON_CLT_AUTH_STATE_TOKEN);
    clock_.Advance(1);
    EXPECT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE));
}

TEST_F(Flow, WrongPasswordStopsTheFlow) {
    TBX_F_THREAD_Mutex_Lock(rec_->get()->hCfgMutex);
    // A wrong password under the same config lock.
    snprintf(rec_->get()->sUserPwd, sizeof rec_->get()->sUserPwd, "bad");
    TBX_F_THREAD_Mutex_Unlock(rec_->get()->hCfgMutex);
    clienttest::LogCapture log;
    StartByUpOrder();
    ASSERT_TRUE(log.WaitFor("客户端：客户端登录应答消息，登录失败."));
    // The line comes before the flow stops: wait for the state itself.
    EXPECT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE));
    // A refused login leaves no login id recorded.
    EXPECT_EQ(rec_->get()->dwAuthLoginId, 0u);
}

TEST_F(Flow, LoggedInTheUserListsComeDown) {
    StartByUpOrder();
    // iUserListDownState reaching 2 marks both lists as downloaded.
    ASSERT_TRUE(clienttest::WaitUntil(
        [&] { return static_cast<volatile int32_t&>(rec_->get()->iUserListDownState) == 2; }));
    _TBX_S_MPI_MON_CLIENT_DATA* c = rec_->get();
    TBX_F_THREAD_Mutex_Lock(c->hDevParamListMutex);
    // Two nodes from the server configuration, the list 2 × the node size long, and one parameter
    // entry, since only "Door" has a dev_id.
    EXPECT_EQ(c->iUserNodeNum, 2);
    EXPECT_EQ(c->iUserNodeListLen, 2 * TBX_D_MPI_MON_CLT_USER_NODE_SIZE);
    EXPECT_EQ(c->iDevParamNum, 1);
    TBX_F_THREAD_Mutex_Unlock(c->hDevParamListMutex);
    EXPECT_EQ(c->dwIfUserParamListReady, 1u);
    auto requ = server_.Received(TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST);
    ASSERT_EQ(requ.size(), 1u);
    // The node-list request body is 8 bytes and starts with the login id.
    ASSERT_EQ(requ[0].body.size(), 8u);
    EXPECT_EQ(tbxbo::Get32(requ[0].body.data()), c->dwAuthLoginId);
}

TEST_F(Flow, UserListAnswersOfAnotherLengthAreRefused) {
    for (uint32_t func :
         {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST, TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_DEV_PARAM_LIST}) {
        SCOPED_TRACE(func);
        // The cut setting makes the server's answer for this function one byte shorter.
        ASSERT_NE(server_.Command("{\"cmd\": \"set\", \"cut\": {\"" + std::to_string(func) + "\": 1}}"), "");
        server_.Command(R"({"cmd": "clear"})");
        // Zeroing the last-download time makes the record ask again without waiting out its
        // interval.
        rec_->get()->llUserListDownLastTime = 0; // ask again at once
        // The first round must log in; after a refusal the flow may still be logged in, so logging
        // in again is skipped then.
        if (State() != TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN) {
            StartByUpOrder();
            ASSERT_TRUE(WaitState(TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN));
        }
        ASSERT_TRUE(clienttest::WaitUntil([&] { return !server_.Received(func).empty(); }));
        // The answer came and was refused: back to state 0, the lists not ready.
        EXPECT_TRUE(clienttest::WaitUntil(
            [&] { return static_cast<volatile int32_t&>(rec_->get()->iUserListDownState) == 0; }));
        EXPECT_EQ(rec_->get()->dwIfUserParamListReady, 0u);
    }
}

// A record's data without its threads, for handlers driven by the test alone.
struct BareRecord {
    // Only InitData runs, no thread is started; ok holds whether it returned 1.
    BareRecord() : p(new _TBX_S_MPI_MON_CLIENT_DATA()) { ok = TBX_F_MPI_MON_CLT_PR_InitData(p) == 1; }
    ~BareRecord() {
        // UninitData runs before delete so the record's resources are released before its memory
        // is.
        TBX_F_MPI_MON_CLT_PR_UninitData(p);
        delete p;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* get() const { return p; }
    _TBX_S_MPI_MON_CLIENT_DATA* operator->() const { return p; }
    _TBX_S_MPI_MON_CLIENT_DATA* p;
    bool ok = false;
};

TEST(FlowLists, CountsAreCheckedInSixtyFourBits) {
    BareRecord rec;
    ASSERT_TRUE(rec.ok);
    struct Case {
        uint32_t func;
        size_t len;
        uint32_t count;
        int taken;
    } cases[] = {
        {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST, 48 + 76, 1, 1},
        // 76 (2^30 + 1) wraps to 76 in 32 bits.
        {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST, 48 + 76, 0x40000001u, 0},
        {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST, 48 + 75, 1, 0},
        {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_DEV_PARAM_LIST, 48 + 316, 0x40000001u, 0},
        {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_DEV_PARAM_LIST, 48 + 317, 1, 0},
        {TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_DEV_PARAM_LIST, 48, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + "/" + std::to_string(c.count));
        std::vector<unsigned char> p(c.len);
        // The head is filled as at 299: marker word, total length, function and body length, which
        // is len minus the 40-byte head.
        tbxbo::Put32(p.data(), 0xFFFFFFFF);
        tbxbo::Put32(p.data() + 4, static_cast<uint32_t>(c.len));
        tbxbo::Put32(p.data() + 20, c.func);
        tbxbo::Put32(p.data() + 36, static_cast<uint32_t>(c.len - 40));
        // The count is the body's second word (after the login id); offset 28 is the head's
        // extra id, here a number that fits no case.
        tbxbo::Put32(p.data() + 28, c.count + 1);
        tbxbo::Put32(p.data() + 44, c.count);
        // State 1 stands for a download in progress; iUserNodeNum -1 is a value no taken list can
        // leave behind.
        rec->iUserListDownState = 1;
        rec->iUserNodeNum = -1;
        const int r = c.func == TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST
                          ? TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_NODE_LIST(
                                rec.get(), p.data(), static_cast<int>(p.size()))
                          : TBX_F_MPI_MON_CLT_TRANS_PR_DoNetPacket_MONA_QUERY_USER_DEV_PARAM_LIST(
                                rec.get(), p.data(), static_cast<int>(p.size()));
        if (c.func == TBX_D_MPI_MON_CLT_FUNC_QUERY_USER_NODE_LIST) {
            // Taken, the node list is kept (the parameter list then cannot be asked here).
            EXPECT_EQ(rec->iUserNodeNum == static_cast<int>(c.count), c.taken == 1);
        } else {
            EXPECT_EQ(r, c.taken);
            EXPECT_EQ(rec->iUserListDownState, c.taken == 1 ? 2 : 0);
        }
    }
    // The state is reset before the record is torn down.
    rec->iUserListDownState = 0;
}

TEST(FlowCutter, BrokenHeadsEndTheConnectionAndHugeOnesEmptyTheBuffer) {
    BareRecord rec;
    ASSERT_TRUE(rec.ok);
    struct Case {
        const char* name;
        uint32_t magic;
        uint32_t declared;
        bool ends;
        int left; // bytes left in the port's buffer when it stays
    } cases[] = {
        {"declared below the head", 0xFFFFFFFF, 39, true, 0},
        {"wrong magic", 0x12345678, 40, true, 0},
        {"announced too large", 0xFFFFFFFF, TBX_D_MPI_MON_CLT_AUTH_MAX_PACKET, false, 0},
        {"part of a packet", 0xFFFFFFFF, 100, false, 40},
    };
    constexpr uint32_t kPort = 0x20005;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port is made anew each round because a case that ends the connection deletes it.
        ASSERT_NE(TBX_F_MPI_MON_CLT_PR_CreateNetPortData(rec.get(), kPort), nullptr);
        // Marking the port as the auth port in the LOGGED_IN state lets an ended connection show
        // as a drop to IDLE.
        rec->dwAuthPortId = kPort;
        rec->iAuthState = TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN;
        // Only 40 bytes arrive, exactly one head with no body.
        std::vector<unsigned char> p(40);
        tbxbo::Put32(p.data(), c.magic);
        tbxbo::Put32(p.data() + 4, c.declared);
        TBX_F_MPI_MON_CLT_PR_NetRecvMsg_DATA(rec.get(), kPort, p.data(), static_cast<int>(p.size()));
        _TBX_S_MPI_MON_CLT_NET_PORT_DATA* port =
            TBX_F_MPI_MON_CLT_PR_QueryNetPortDataByPortId(rec.get(), kPort);
        EXPECT_EQ(port == nullptr, c.ends);
        EXPECT_EQ(rec->iAuthState,
                  c.ends ? TBX_D_MPI_MON_CLT_AUTH_STATE_IDLE : TBX_D_MPI_MON_CLT_AUTH_STATE_LOGGED_IN);
        if (port != nullptr) {
            EXPECT_EQ(port->iRecvLen, c.left);
        }
        // Deleting the port and resetting the ids leaves the next case a fresh start.
        TBX_F_MPI_MON_CLT_PR_DeleteNetPortData(rec.get(), kPort);
        rec->dwAuthPortId = 0;
        rec->iAuthState = 0;
    }
}

} // namespace
