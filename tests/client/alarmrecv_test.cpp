// The alarm receiver against the simulated entry servers (peers/entry_server.py) and
// authentication server (peers/platform_server.py): the entry query, the alarm login and its
// answers, the pushes turned into items, heartbeats and the time-outs on a stepped clock;
// the stream cutter and the login answer reader on byte fixtures.
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_MPI_MON_PrAlarmRecv.h"
#include "TBX_TOOLS_Queue.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using clienttest::Bytes;

// alice can log in with her password. rex's login is answered with a redirect to the address under
// alarm_redirect, and its PORT2 placeholder is filled in at run time.
const char* kTree = R"({"users": {"alice": {"password": "pw"},
                                  "rex": {"alarm_redirect": "127.0.0.1:PORT2"}}})";

// Replaces the five characters of PORT2 with the second server's port; find must succeed, which
// holds as long as kTree keeps the placeholder.
std::string TreeWithRedirect(uint16_t port2) {
    std::string t = kTree;
    t.replace(t.find("PORT2"), 5, std::to_string(port2));
    return t;
}

class AlarmRecv : public ::testing::Test {
  protected:
    // The second server starts first because its port is written into the main server's tree. The
    // entry server runs as a separate process, and its port is read from the sixth character
    // onward of the line Start returns. atoi yields 0 on a malformed line, and the assert then
    // stops the test.
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        ASSERT_TRUE(second_.Start(R"({"users": {"rex": {}}})"));
        ASSERT_TRUE(server_.Start(TreeWithRedirect(second_.port())));
        const std::string first = entry_.Start("entry_server.py", {"--addrs", "127.0.0.1"});
        entryPort_ = static_cast<uint16_t>(atoi(first.c_str() + 5));
        ASSERT_NE(entryPort_, 0) << first;
        // By default the entry server names the main server as the place to authenticate.
        PointEntryAt(server_.port());
    }
    void TearDown() override { TBX_F_MPI_MON_AS_StopAlarmRecvServer(recv_); }
    // Sets the entry server's default answer: the mode chooses how it replies ("answer" normally,
    // "forge_first" in one test), and the address and port name the authentication server handed
    // to the receiver.
    void PointEntryAt(uint16_t port, const std::string& mode = "answer") {
        ASSERT_TRUE(entry_.Command(
            "{\"entry\": {\"default\": {\"mode\": \"" + mode +
            "\", \"auth_addr\": \"127.0.0.1\", \"auth_port\": " + std::to_string(port) + "}}}"));
    }
    // The receiver is started with a clock taken from clock_, so every time-out below moves only
    // when the test advances it. The 77 and the four texts reappear in the login body checked
    // below.
    void Start(const char* user, const char* text4 = "four") {
        const _TBX_S_SYS_CLOCK clock = clock_.Clock();
        recv_ = TBX_F_MPI_MON_AS_StartAlarmRecvServer("127.0.0.1", entryPort_, user, 77, "first", "second",
                                                      "third", text4, &clock);
        ASSERT_NE(recv_, nullptr);
    }
    int32_t State() { return TBX_F_MPI_MON_PR_ARWD_StateForTest(recv_); }
    // Polls the receiver's state until it equals s or the time runs out, 15 s by default.
    bool WaitState(int32_t s, int timeoutMs = 15000) {
        return clienttest::WaitUntil([&] { return State() == s; }, timeoutMs);
    }
    // Counts the entry server's output lines tagged "ENTRY ", one for each entry query it saw.
    size_t EntryQueries() { return entry_.LinesWith("ENTRY ").size(); }
    void LoginAlice() {
        Start("alice");
        ASSERT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN));
    }
    // Asks the server to push one alarm of the given form. cut is passed through as given; a cut
    // of 1 sends the packet one byte short of its layout.
    std::string Push(const std::string& form, const std::string& fields, int cut = 0) {
        return server_.Command("{\"cmd\": \"alarm_push\", \"form\": \"" + form + "\", \"fields\": " + fields +
                               ", \"cut\": " + std::to_string(cut) + "}");
    }

    TBX_C_SYS_ManualClock clock_;
    clienttest::PlatformServer server_;
    clienttest::PlatformServer second_;
    clienttest::PeerProcess entry_;
    uint16_t entryPort_ = 0;
    void* recv_ = nullptr;
};

TEST_F(AlarmRecv, LoginKeepsItsLayoutAndReachesConnected) {
    int32_t s = -1;
    // The login body is 284 bytes: user id at 0 (32 bytes), 77 at 32, the first text at 36 (128),
    // the second at 164 and the third at 196 (32 each), the fourth at 228 (28), the word 2 at 256,
    // and 24 zero bytes from 260. A 27-character fourth text plus its zero fills its 28-byte field
    // exactly.
    Start("alice", "abcdefghijklmnopqrstuvwxyz0"); // 27 characters
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN));
    ASSERT_EQ(TBX_F_MPI_MON_AS_QuerySrvConnState(recv_, &s), 1);
    // Once logged in, the reported connection state is 2.
    EXPECT_EQ(s, 2);
    auto logins = server_.Received(TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN);
    ASSERT_EQ(logins.size(), 1u);
    Bytes b(0);
    b.b = logins[0].body;
    ASSERT_EQ(b.b.size(), 284u);
    EXPECT_EQ(b.text(0, 32), "alice");
    EXPECT_EQ(b.get32(32), 77u);
    EXPECT_EQ(b.text(36, 128), "first");
    EXPECT_EQ(b.text(164, 32), "second");
    EXPECT_EQ(b.text(196, 32), "third");
    EXPECT_EQ(b.text(228, 28), "abcdefghijklmnopqrstuvwxyz0");
    EXPECT_EQ(b.get32(256), 2u);
    for (size_t i = 260; i < 284; ++i) {
        EXPECT_EQ(b.b[i], 0) << i;
    }
    // The entry query carried the user id and the first text.
    auto q = entry_.LinesWith("ENTRY ");
    ASSERT_FALSE(q.empty());
    // The entry query line carries the user id, then the first text, then the further fields
    // matched here.
    EXPECT_NE(q[0].find(" alice first 1 248"), std::string::npos) << q[0];
}

TEST_F(AlarmRecv, PushedAlarmsBecomeItemsAtTheirOffsets) {
    LoginAlice();
    const std::string common =
        R"("name": "gate", "type": 9, "time": 1234605615291184008, "channel": 3, "level": 4, )"
        R"("text": "motion", "v1": 11, "v2": 12)";
    struct Case {
        std::string form;
        std::string extra;
        int32_t type;
        // item offsets of the fields: name, type, time, channel, level, text, v1, v2
        int at[8];
        std::vector<std::pair<int, std::string>> texts;
    };
    // Every common field sits 36 bytes lower in the village form (name at 64 instead of 100), with
    // its ids at 0 and 32 and its extra texts from 348 on; the ordinary forms keep the camera id
    // at 0 and the device id at 68.
    const Case cases[] = {
        {"dev", R"("dev_id": "D1")", 7, {100, 228, 232, 240, 244, 248, 376, 380}, {{68, "D1"}}},
        {"camera",
         R"("dev_id": "D2", "cam_id": "C2")",
         7,
         {100, 228, 232, 240, 244, 248, 376, 380},
         {{0, "C2"}, {68, "D2"}}},
        {"camera_v2",
         R"("dev_id": "D3", "cam_id": "C3", "owner": "O3", "kind": 5)",
         7,
         {100, 228, 232, 240, 244, 248, 376, 380},
         {{0, "C3"}, {32, "O3"}, {68, "D3"}}},
        {"village",
         R"("dev_id": "D4", "cam_id": "C4", "area": "A", "room": "R", "phone": "P", "owner": "W")",
         8,
         {64, 192, 196, 204, 208, 212, 340, 344},
         {{0, "C4"}, {32, "D4"}, {348, "A"}, {380, "R"}, {412, "P"}, {432, "W"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // One byte short of its layout: dropped.
        const std::string r = Push(c.form, "{" + common + ", " + c.extra + "}", 1);
        ASSERT_NE(r.find("\"sent\": 1"), std::string::npos) << r;
        ASSERT_NE(Push(c.form, "{" + common + ", " + c.extra + "}"), "");
        _TBX_S_MPI_MON_PUSH_MSG m{};
        ASSERT_EQ(TBX_F_MPI_MON_AS_GetAlarmMsg(recv_, &m, 10000), 1);
        EXPECT_EQ(m.iType, c.type);
        Bytes d(0);
        d.b.assign(m.byData, m.byData + sizeof m.byData);
        EXPECT_EQ(d.text(c.at[0], 64), "gate");
        EXPECT_EQ(d.get32(c.at[1]), 9u);
        // The 64-bit time lands as the two 32-bit words checked here, 0x11223388 first and
        // 0x11223344 after it.
        EXPECT_EQ(d.get32(c.at[2]), 0x11223388u);
        EXPECT_EQ(d.get32(c.at[2] + 4), 0x11223344u);
        EXPECT_EQ(d.get32(c.at[3]), 3u);
        EXPECT_EQ(d.get32(c.at[4]), 4u);
        EXPECT_EQ(d.text(c.at[5], 128), "motion");
        EXPECT_EQ(d.get32(c.at[6]), 11u);
        EXPECT_EQ(d.get32(c.at[7]), 12u);
        for (const auto& t : c.texts) {
            // Texts are compared over 20 bytes, enough for the short values pushed.
            EXPECT_EQ(d.text(static_cast<size_t>(t.first), 20), t.second) << t.first;
        }
        // Only camera_v2 carries the kind, as a word at 64.
        if (c.form == "camera_v2") {
            EXPECT_EQ(d.get32(64), 5u);
        }
    }
    // An announcement push becomes type 11, with its text at the start of the data.
    ASSERT_NE(Push("anno", R"({"text": "maintenance tonight"})"), "");
    _TBX_S_MPI_MON_PUSH_MSG m{};
    ASSERT_EQ(TBX_F_MPI_MON_AS_GetAlarmMsg(recv_, &m, 10000), 1);
    EXPECT_EQ(m.iType, 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.byData), "maintenance tonight");
    // With a zero wait an empty queue gives 0 at once, which also shows the cut pushes left
    // nothing behind.
    EXPECT_EQ(TBX_F_MPI_MON_AS_GetAlarmMsg(recv_, &m, 0), 0);
}

// A rejected user logs the reason and drops back to idle. It queries the entry server again only
// when the stepped clock reaches 10 s: 9900 ms gives no new query, and the next 100 ms gives
// exactly one.
TEST_F(AlarmRecv, RejectedUserQueriesAgainTenSecondsLater) {
    clienttest::LogCapture log;
    Start("nobody");
    ASSERT_TRUE(log.WaitFor("报警客户端登录失败，原因：用户名错误，用户名：nobody."));
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_IDLE));
    const size_t queries = EntryQueries();
    EXPECT_EQ(queries, 1u);
    clock_.Advance(9900);
    usleep(300 * 1000); // some passes of the thread on the unchanged clock
    EXPECT_EQ(EntryQueries(), queries);
    clock_.Advance(100);
    EXPECT_TRUE(clienttest::WaitUntil([&] { return EntryQueries() == queries + 1; }));
}

// The redirect answer is kept, so after the idle retry delay the receiver logs in on the second
// server directly; the entry server still counts a single query.
TEST_F(AlarmRecv, RedirectConnectsToTheNamedServerWithoutQuery) {
    clienttest::LogCapture log;
    Start("rex");
    const std::string line =
        "报警客户端登录失败，需要重定向服务器：127.0.0.1:" + std::to_string(second_.port()) + ".";
    ASSERT_TRUE(log.WaitFor(line));
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_IDLE));
    clock_.Advance(TBX_D_MPI_MON_ARWD_IDLE_RETRY_MS);
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN));
    EXPECT_EQ(second_.Received(TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN).size(), 1u);
    EXPECT_EQ(EntryQueries(), 1u);
}

TEST_F(AlarmRecv, ForgedEntryAnswersAreIgnored) {
    // Answers from another port, with another transaction id and from an address not asked
    // come first; each names an address nobody serves.
    PointEntryAt(server_.port(), "forge_first");
    // Login still ends on the main server exactly once, so none of the forged answers was taken.
    LoginAlice();
    EXPECT_EQ(server_.Received(TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN).size(), 1u);
}

TEST_F(AlarmRecv, SixtySecondsWithoutAPacketDropTheLink) {
    clienttest::LogCapture log;
    LoginAlice();
    ASSERT_NE(server_.Command(R"({"cmd": "set", "silent": true})"), "");
    // The log is cleared after the server goes silent, so only heartbeats sent from now on count.
    server_.Command(R"({"cmd": "clear"})");
    clock_.Advance(TBX_D_MPI_MON_ARWD_HEARTBEAT_MS);
    // A heartbeat goes out every 20 s; the silent server leaves it unanswered.
    ASSERT_TRUE(
        clienttest::WaitUntil([&] { return !server_.Received(TBX_D_MPI_MON_ARWD_FUNC_HEARTBEAT).empty(); }));
    // The clock has already moved one heartbeat interval; this step brings the total to one
    // millisecond under the link time-out, where the link must still stand, and the next
    // millisecond must drop it.
    clock_.Advance(TBX_D_MPI_MON_ARWD_LINK_TIMEOUT_MS - TBX_D_MPI_MON_ARWD_HEARTBEAT_MS - 1);
    usleep(300 * 1000);
    EXPECT_EQ(State(), TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
    clock_.Advance(1);
    ASSERT_TRUE(log.WaitFor("Connect heartbeat timeout."));
    // The thread writes the line before it drops the link: wait for the state itself.
    EXPECT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_IDLE));
}

TEST_F(AlarmRecv, HeartbeatRequestsOfTheServerAreEchoed) {
    LoginAlice();
    // The server pushes a request with transaction id 4242; the receiver must answer it with a
    // heartbeat packet in direction 1.
    ASSERT_NE(server_.Command(R"({"cmd": "push", "func": 1, "trans": 4242})"), "");
    ASSERT_TRUE(clienttest::WaitUntil([&] {
        for (const auto& p : server_.Received(TBX_D_MPI_MON_ARWD_FUNC_HEARTBEAT)) {
            if (p.direction == 1) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(AlarmRecv, SilentConnectFailsAfterTwentySeconds) {
    clienttest::LogCapture log;
    clienttest::PlatformServer held;
    // The held server leaves the connect hanging, so the receiver stays in CONNECT until exactly
    // the connect time-out has passed on the stepped clock.
    ASSERT_TRUE(held.Start("{}", {"--hold-connects"}));
    PointEntryAt(held.port());
    Start("alice");
    ASSERT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_CONNECT));
    clock_.Advance(TBX_D_MPI_MON_ARWD_CONNECT_TIMEOUT_MS - 1);
    usleep(300 * 1000);
    EXPECT_EQ(State(), TBX_D_MPI_MON_ARWD_STATE_CONNECT);
    clock_.Advance(1);
    ASSERT_TRUE(log.WaitFor("Connect server timeout."));
    // The thread writes the line before it drops the link: wait for the state itself.
    EXPECT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_IDLE));
}

TEST_F(AlarmRecv, RefusedConnectFailsAtOnce) {
    clienttest::LogCapture log;
    // The entry server names a port with nothing listening.
    PointEntryAt(clienttest::ClosedTcpPort());
    Start("alice");
    // The clock never moves: the refusal is seen through the socket's error.
    ASSERT_TRUE(log.WaitFor("Connect server fail."));
    // The thread writes the line before it drops the link: wait for the state itself.
    EXPECT_TRUE(WaitState(TBX_D_MPI_MON_ARWD_STATE_IDLE));
}

TEST(AlarmRecvStart, RefusesSettingsThatDoNotFit) {
    // Each field has a hard limit: host 127 characters, user id and the first two texts 31, the
    // fourth text 27. One character more, or a null host or first text, makes Start return null.
    const std::string s27(27, 'x'), s28(28, 'x'), s31(31, 'x'), s32(32, 'x'), s127(127, 'h'), s128(128, 'h');
    struct Case {
        const char* host;
        const char* user;
        const char* t1;
        const char* t2;
        const char* t4;
        bool ok;
    } cases[] = {
        {s127.c_str(), s31.c_str(), s31.c_str(), s31.c_str(), s27.c_str(), true},
        {s128.c_str(), "u", "", "", "", false},
        {"h", s32.c_str(), "", "", "", false},
        {"h", "u", s32.c_str(), "", "", false}, // the entry query holds 31 characters
        {"h", "u", "", s32.c_str(), "", false},
        {"h", "u", "", "", s28.c_str(), false}, // the 32-bit 2 of the login follows 27
        {nullptr, "u", "", "", "", false},
        {"h", "u", nullptr, "", "", false},
    };
    for (const Case& c : cases) {
        void* r = TBX_F_MPI_MON_AS_StartAlarmRecvServer(c.host, 1, c.user, 0, c.t1, c.t2, "", c.t4);
        // On failure the host length is printed to tell the cases apart.
        EXPECT_EQ(r != nullptr, c.ok) << (c.host ? strlen(c.host) : 0);
        TBX_F_MPI_MON_AS_StopAlarmRecvServer(r);
    }
    int32_t s = 0;
    _TBX_S_MPI_MON_PUSH_MSG m{};
    // With a null handle the query, read and trace calls each return 0.
    EXPECT_EQ(TBX_F_MPI_MON_AS_QuerySrvConnState(nullptr, &s), 0);
    EXPECT_EQ(TBX_F_MPI_MON_AS_GetAlarmMsg(nullptr, &m, 0), 0);
    EXPECT_EQ(TBX_F_MPI_MON_AS_IfShowInfoTraceInfo(nullptr, 1), 0);
}

// ---- The cutter and the login answer on fixtures ----------------------------------------

class AlarmCutter : public ::testing::Test {
  protected:
    // The work data gets one end of a socket pair when init leaves it without a socket, so the
    // cutter has a real descriptor to close when it disconnects. LOGIN is the state in which a
    // login answer counts.
    void SetUp() override {
        ASSERT_EQ(TBX_F_MPI_MON_PR_ARWD_InitWorkData(&w_), 1);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        if (w_.iTcpSocket < 0) {
            w_.iTcpSocket = dup(fds_[0]);
        }
        w_.iState.store(TBX_D_MPI_MON_ARWD_STATE_LOGIN);
    }
    void TearDown() override {
        TBX_F_MPI_MON_PR_ARWD_UninitWorkData(&w_);
        close(fds_[0]);
        close(fds_[1]);
    }
    // Builds a 40-byte head plus a zeroed body: 0xFFFFFFFF at 0, the total length at 4 unless
    // declared overrides it, 0x0100 and 1 at 16 and 18, the function at 20, the result at 32 and
    // the body length at 36. A declared of 0 means the real length is used, so a packet declaring
    // zero has to be built by hand.
    static Bytes Packet(uint32_t func, uint32_t result, size_t bodyLen, uint32_t declared = 0) {
        Bytes p(40 + bodyLen);
        p.u32(0, 0xFFFFFFFF).u32(4, declared != 0 ? declared : static_cast<uint32_t>(40 + bodyLen));
        p.u16(16, 0x0100).u16(18, 1).u32(20, func).u32(32, result).u32(36, static_cast<uint32_t>(bodyLen));
        return p;
    }
    // Places the bytes in the receive buffer as if read from the socket and runs the cutter once;
    // the buffer must hold the whole packet.
    void Feed(const Bytes& p) {
        memcpy(w_.pRecvBuf, p.b.data(), p.b.size());
        w_.iRecvLen = static_cast<int>(p.b.size());
        TBX_F_MPI_MON_PR_ARWD_DoHisRecvData(&w_);
    }
    _TBX_S_MPI_MON_ALARM_RECV_SRV_WORK_DATA w_{};
    int fds_[2] = {-1, -1};
};

// A head that declares less than 40, declares zero or 0x100000, or carries the wrong magic drops
// the link at once and empties the buffer. A packet or head still arriving keeps its bytes and the
// state for the next read.
TEST_F(AlarmCutter, BrokenHeadsDisconnectAndPartsWait) {
    struct Case {
        const char* name;
        uint32_t magic;
        uint32_t declared;
        size_t have;
        bool disconnects;
    } cases[] = {
        {"declared below the head", 0xFFFFFFFF, 39, 40, true}, {"declared zero", 0xFFFFFFFF, 0, 40, true},
        {"too large", 0xFFFFFFFF, 0x100000, 40, true},         {"wrong magic", 0x12345678, 40, 40, true},
        {"part of a packet", 0xFFFFFFFF, 100, 60, false},      {"part of a head", 0xFFFFFFFF, 40, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A disconnect in the previous case closed the socket, so each case gets a fresh
        // descriptor.
        if (w_.iTcpSocket < 0) {
            w_.iTcpSocket = dup(fds_[0]);
        }
        w_.iState.store(TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
        Bytes p(c.have);
        p.u32(0, c.magic);
        if (c.have >= 8) {
            p.u32(4, c.declared);
        }
        Feed(p);
        EXPECT_EQ(w_.iTcpSocket < 0, c.disconnects);
        EXPECT_EQ(w_.iState.load(),
                  c.disconnects ? TBX_D_MPI_MON_ARWD_STATE_IDLE : TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
        EXPECT_EQ(w_.iRecvLen, c.disconnects ? 0 : static_cast<int>(c.have));
        // Each case ends with the link dropped, so the next case starts from its own socket.
        TBX_F_MPI_MON_PR_ARWD_DisconnectServer(&w_);
    }
}

// Each answer field must lie wholly inside the packet. The login id is a word at 300, so a
// 263-byte body gives 303 bytes and misses it, while 264 reaches 304. Result 11 needs the port's
// two bytes at 320, hence a body of 282. Result 3 needs the 32-byte user at 40, hence a body of
// 32. Anything shorter stays in LOGIN.
TEST_F(AlarmCutter, ShortLoginAnswersAreDropped) {
    struct Case {
        uint32_t result;
        size_t body;
        int32_t state;
    } cases[] = {
        {0, 263, TBX_D_MPI_MON_ARWD_STATE_LOGIN}, // login id at 300 missing
        {0, 264, TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN},
        {11, 281, TBX_D_MPI_MON_ARWD_STATE_LOGIN}, // port at 320 missing
        {11, 282, TBX_D_MPI_MON_ARWD_STATE_IDLE},
        {3, 31, TBX_D_MPI_MON_ARWD_STATE_LOGIN}, // rejected user at 40 cut
        {3, 32, TBX_D_MPI_MON_ARWD_STATE_IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + "/" + std::to_string(c.body));
        if (w_.iTcpSocket < 0) {
            w_.iTcpSocket = dup(fds_[0]);
        }
        w_.iState.store(TBX_D_MPI_MON_ARWD_STATE_LOGIN);
        // The address is marked known before each case so that result 3 can be seen to clear it.
        w_.dwSrvAddrKnown = 1;
        Bytes p = Packet(TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN, c.result, c.body);
        // The login id and the redirect address are written only where the body is long enough to
        // hold them.
        if (c.body >= 264) {
            p.u32(300, 0xABCD);
        }
        if (c.body >= 282) {
            p.str(304, "10.1.2.3").u16(320, 7001);
        }
        Feed(p);
        EXPECT_EQ(w_.iState.load(), c.state);
        if (c.state == TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN) {
            EXPECT_EQ(w_.dwAlarmLoginId, 0xABCDu);
        }
        if (c.result == 11 && c.state == TBX_D_MPI_MON_ARWD_STATE_IDLE) {
            EXPECT_STREQ(w_.sSrvAddr, "10.1.2.3");
            EXPECT_EQ(w_.usSrvPort, 7001);
            EXPECT_EQ(w_.dwSrvAddrKnown, 1u);
        }
        if (c.result == 3 && c.state == TBX_D_MPI_MON_ARWD_STATE_IDLE) {
            EXPECT_EQ(w_.dwSrvAddrKnown, 0u);
        }
        TBX_F_MPI_MON_PR_ARWD_DisconnectServer(&w_);
    }
}

TEST_F(AlarmCutter, LoginAnswerCountsOnlyWhileLoggingIn) {
    w_.iState.store(TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
    // A login answer arriving after login is consumed and ignored: its result 3 would otherwise
    // drop the link, yet the socket and the state remain and the buffer is empty.
    Feed(Packet(TBX_D_MPI_MON_ARWD_FUNC_ALARM_LOGIN, 3, 284));
    EXPECT_GE(w_.iTcpSocket, 0);
    EXPECT_EQ(w_.iState.load(), TBX_D_MPI_MON_ARWD_STATE_LOGGED_IN);
    EXPECT_EQ(w_.iRecvLen, 0);
}

} // namespace
