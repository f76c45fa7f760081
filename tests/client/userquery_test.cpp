// The user lookup at the entry servers against the simulated entry and authentication
// servers (peers/entry_server.py): the entry query round the entry addresses, the TCP
// request to the server it names, the result codes and their log lines; answers counted
// only from an asked address and port and with the query's own transaction id; the user
// queries by datagram and over TCP, whose stream reader drops packets that declare less
// than their own head.
#include "TBX_MPI_MON_PrUserQuery.h"
#include "client_peer_helper.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace {

using clienttest::Bytes;

// The entry host of the tests resolves to these addresses.
std::vector<std::string> g_entryAddrs;

// The resolver the lookups get through env_: only "entry.test" resolves, to g_entryAddrs, anything
// else returns 4. The table has one zeroed entry past the count, so an empty address list still
// yields a table, with count 0, which the lookup reports as an IP table error.
int TestResolve(const char* host, _TBX_S_SYS_IPADDR** table, int* count) {
    if (std::string(host) != "entry.test") {
        return 4;
    }
    *count = static_cast<int>(g_entryAddrs.size());
    *table = static_cast<_TBX_S_SYS_IPADDR*>(calloc(g_entryAddrs.size() + 1, sizeof(_TBX_S_SYS_IPADDR)));
    for (size_t i = 0; i < g_entryAddrs.size(); ++i) {
        snprintf((*table)[i].sIpaddr, sizeof(*table)[i].sIpaddr, "%s", g_entryAddrs[i].c_str());
    }
    return 0;
}

// Splits a peer line on whitespace; field 0 is the line's tag.
std::vector<std::string> Fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string f;
    while (in >> f) {
        out.push_back(f);
    }
    return out;
}

class Lookup : public ::testing::Test {
  protected:
    // One peer process serves the whole suite (starting one takes long on a busy machine);
    // each test sets the answers it needs.
    static void SetUpTestSuite() {
        // Started once for the suite; the first line must hold four fields, the UDP port at 1 and
        // the TCP port at 3, otherwise both stay 0 and SetUp fails every test.
        peer_ = new clienttest::PeerProcess();
        const std::string first =
            peer_->Start("entry_server.py", {"--addrs", "127.0.0.1,127.0.0.2,127.0.0.3"});
        auto f = Fields(first);
        if (f.size() == 4) {
            udpPort_ = static_cast<uint16_t>(std::stoi(f[1]));
            tcpPort_ = static_cast<uint16_t>(std::stoi(f[3]));
        }
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(udpPort_, 0) << "the entry peer did not start";
        // The default step; tests that wait on silence switch to 1000 ms so timeouts pass after
        // fewer clock reads.
        UseClock(300);
        // Lines before this count belong to earlier tests sharing the peer, and PeerLines skips
        // them.
        firstLine_ = peer_->Lines().size();
    }
    // Each read of the lookups' clock moves it on by stepMs.
    void UseClock(int64_t stepMs) {
        // A new clock per call restarts the stepping, and env_ is rebuilt so the lookups read this
        // clock. Because each read moves time on, how many sends a lookup makes before giving up
        // depends on the step, not on real time.
        clock_ = std::make_unique<clienttest::SteppingClock>(stepMs);
        env_ = _TBX_S_MPI_MON_QUAS_ENV{clock_->Clock(), TestResolve};
    }
    // The entry host resolves to the addresses; the peer's answers are reset, then set by
    // the configuration given.
    void StartPeer(const std::vector<std::string>& addrs, const std::string& config = "{}") {
        g_entryAddrs = addrs;
        // Returns every answer section to its default (user datagrams answered, existence answered
        // with 1) so a previous test's setting cannot leak; config is then applied on top.
        ASSERT_TRUE(peer_->Command("{\"entry\": {}, \"lookup\": {}, \"udp_user\": {\"mode\": \"answer\"}, "
                                   "\"exist\": {\"mode\": \"answer\", \"exists\": 1}}"));
        ASSERT_TRUE(peer_->Command(config));
    }
    // Peer lines since the start of the test that begin with the prefix; the wait form
    // waits (real time) until there are at least count of them.
    std::vector<std::string> PeerLines(const std::string& prefix) {
        auto all = peer_->Lines();
        std::vector<std::string> out;
        for (size_t i = firstLine_; i < all.size(); ++i) {
            if (all[i].rfind(prefix, 0) == 0) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    std::vector<std::string> WaitPeerLines(const std::string& prefix, size_t count) {
        // The wait result is ignored; callers check the size of what comes back.
        clienttest::WaitUntil([&] { return PeerLines(prefix).size() >= count; }, 5000);
        return PeerLines(prefix);
    }
    // Always asks as "client-7" at the suite's UDP port; addr and port are copied out only when
    // asked for, and the return is the lookup's result code.
    int Query(const char* user, std::string* addr = nullptr, uint16_t* port = nullptr) {
        char a[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE] = {};
        uint16_t p = 0;
        const int r = TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer("entry.test", udpPort_, user, "client-7", a,
                                                                  &p, &env_);
        if (addr != nullptr) {
            *addr = a;
        }
        if (port != nullptr) {
            *port = p;
        }
        return r;
    }
    // The peer's answer for one user: its result, its flag, and an address written at byte addr_at
    // of the reply, 36 by default or 0 in place of the echoed user id.
    std::string LookupAnswer(const std::string& user, int result, int flag, const std::string& addr,
                             int addrAt = 36) {
        return "{\"lookup\": {\"" + user + "\": {\"result\": " + std::to_string(result) +
               ", \"flag\": " + std::to_string(flag) + ", \"addr\": \"" + addr +
               "\", \"addr_at\": " + std::to_string(addrAt) + "}}}";
    }

    std::unique_ptr<clienttest::SteppingClock> clock_;
    _TBX_S_MPI_MON_QUAS_ENV env_{};
    size_t firstLine_ = 0;
    static clienttest::PeerProcess* peer_;
    static uint16_t udpPort_;
    static uint16_t tcpPort_;
};

clienttest::PeerProcess* Lookup::peer_ = nullptr;
uint16_t Lookup::udpPort_ = 0;
uint16_t Lookup::tcpPort_ = 0;

TEST_F(Lookup, TheEntryQueryIsLaidOutAsTheTableSays) {
    unsigned char buf[TBX_D_MPI_MON_QUAS_AUTH_ADDR_REQU_SIZE];
    // The transaction id given here must come back at byte 52.
    ASSERT_EQ(TBX_F_MPI_MON_PR_QUAS_BuildAuthAddrRequ("alice", "client-7", 0xA1B2C3D4, buf, sizeof buf), 1);
    Bytes b(sizeof buf);
    memcpy(b.b.data(), buf, sizeof buf);
    EXPECT_EQ(b.get32(0), 0xFFABEFC1u);
    for (int i = 4; i < 24; ++i) {
        EXPECT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(b.get16(26), 248);
    EXPECT_EQ(b.get32(28), 0xFFFFFFFFu);
    EXPECT_EQ(b.get32(32), 220u);
    EXPECT_EQ(b.get16(44), 0x0100);
    EXPECT_EQ(b.get16(46), 0);
    EXPECT_EQ(b.get32(48), 0x140005u);
    EXPECT_EQ(b.get32(52), 0xA1B2C3D4u);
    EXPECT_EQ(b.get32(56), 0u);
    EXPECT_EQ(b.get32(60), 0u);
    EXPECT_EQ(b.get32(64), 180u);
    // User id at 68 and client id at 100, 32 bytes each; everything from 132 to the end of the 248
    // bytes is zero.
    EXPECT_EQ(b.text(68, 32), "alice");
    EXPECT_EQ(b.text(100, 32), "client-7");
    for (int i = 132; i < 248; ++i) {
        EXPECT_EQ(buf[i], 0) << i;
    }
    // The checksum is checked by the peer, which computes it on its own.
    StartPeer({"127.0.0.1"}, "{\"entry\": {\"default\": {\"mode\": \"silent\"}}}");
    // A silent entry server makes the lookup time out; with one-second steps it gives up after two
    // sends.
    UseClock(1000);
    EXPECT_EQ(Query("alice"), TBX_D_MPI_MON_QUAS_NO_ANSWER);
    auto entries = WaitPeerLines("ENTRY ", 2);
    ASSERT_EQ(entries.size(), 2u) << "one address is asked twice";
    // Fields: address at 1, transaction id at 2, user at 3, client at 4, the peer's checksum
    // result at 5, length at 6.
    auto f = Fields(entries[0]);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[3], "alice");
    EXPECT_EQ(f[4], "client-7");
    EXPECT_EQ(f[5], "1") << "checksum";
    EXPECT_EQ(f[6], "248");
    EXPECT_NE(f[2], "0") << "a transaction id of its own";
    EXPECT_EQ(Fields(entries[1])[2], f[2]) << "one id for the whole lookup";
}

TEST_F(Lookup, TheServerTheEntryNamesConfirmsTheUser) {
    // Flag 1 means the user belongs to the server asked, so the answer's address is ignored and
    // the entry address itself is returned with the TCP port.
    StartPeer({"127.0.0.1"}, LookupAnswer("alice", 0, 1, "ignored"));
    clienttest::LogCapture log;
    std::string addr;
    uint16_t port = 0;
    EXPECT_EQ(Query("alice", &addr, &port), TBX_D_MPI_MON_QUAS_OK);
    EXPECT_EQ(addr, "127.0.0.1");
    EXPECT_EQ(port, tcpPort_);
    EXPECT_EQ(WaitPeerLines("LOOKUP alice", 1).size(), 1u);
}

TEST_F(Lookup, AUserOfAnotherServerGetsThatServersAddressAndTheSamePort) {
    // The address after the flag, or in place of the echoed user id.
    for (int at : {36, 0}) {
        SCOPED_TRACE(at);
        StartPeer({"127.0.0.1"}, LookupAnswer("bob", 0, 0, "127.0.0.5", at));
        std::string addr;
        uint16_t port = 0;
        EXPECT_EQ(Query("bob", &addr, &port), TBX_D_MPI_MON_QUAS_OK);
        EXPECT_EQ(addr, "127.0.0.5");
        EXPECT_EQ(port, tcpPort_);
    }
}

TEST(LookupAnswer, TheAddressIsReadAfterTheFlagOrInPlaceOfTheUserId) {
    struct Case {
        std::string at0;
        uint32_t flag;
        std::string at36;
        std::string addr;
    };
    // Reading of an 84-byte reply with the echo at 0, flag at 32 and address at 36: a non-empty
    // address at 36 wins; otherwise the text at 0 counts only when it differs from the user id
    // asked; flag 1 gives no address at all. A 47-character address is taken whole.
    const std::vector<Case> cases = {
        {"bob", 0, "10.1.2.3", "10.1.2.3"},
        {"10.1.2.4", 0, "", "10.1.2.4"},
        {"bob", 0, "", ""},         // the echo is no address
        {"bob", 1, "10.1.2.3", ""}, // the user belongs here
        {"10.1.2.4", 0, "10.1.2.3", "10.1.2.3"},
        {"", 0, std::string(47, 'h'), std::string(47, 'h')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at0 + "/" + c.at36);
        Bytes b(84);
        b.str(0, c.at0).u32(32, c.flag).str(36, c.at36);
        uint32_t flag = 99;
        char addr[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
        char text[TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE];
        ASSERT_EQ(TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(b.b.data(), 84, "bob", &flag, addr, text), 1);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(std::string(addr), c.addr);
    }
    // Lengths one short and one long are both refused: only exactly 84 bytes is read.
    Bytes b(85);
    uint32_t flag = 0;
    EXPECT_EQ(TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(b.b.data(), 83, "bob", &flag, nullptr, nullptr), 0);
    EXPECT_EQ(TBX_F_MPI_MON_PR_ReadUserAtAuthSrvReply(b.b.data(), 85, "bob", &flag, nullptr, nullptr), 0);
}

TEST_F(Lookup, ServerResultsMapToTheirCodesAndLogLines) {
    struct Case {
        int server;
        int result;
        std::string line;
    };
    // Server results 3 and 5 share a code and log line; 15 and 22 share a code but not a line;
    // anything unlisted, such as 99, gives the catch-all code with the number in the line.
    const std::vector<Case> cases = {
        {3, TBX_D_MPI_MON_QUAS_USER_UNKNOWN, "查询用户的认证服务器地址失败，原因：用户名不存在."},
        {5, TBX_D_MPI_MON_QUAS_USER_UNKNOWN, "查询用户的认证服务器地址失败，原因：用户名不存在."},
        {15, TBX_D_MPI_MON_QUAS_BAD_USER_ID, "查询用户的认证服务器地址失败，原因：用户名格式错误."},
        {21, TBX_D_MPI_MON_QUAS_BAD_PACKET, "查询用户的认证服务器地址失败，原因：数据包格式错误."},
        {22, TBX_D_MPI_MON_QUAS_BAD_USER_ID, "查询用户的认证服务器地址失败，原因：用户名为空."},
        {99, TBX_D_MPI_MON_QUAS_OTHER, "查询用户的认证服务器地址失败，原因：其它原因失败，失败码：99."},
    };
    StartPeer({"127.0.0.1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ASSERT_TRUE(peer_->Command(LookupAnswer("carol", c.server, 0, "")));
        // A capture per case, so each count sees only that query's lines.
        clienttest::LogCapture log;
        EXPECT_EQ(Query("carol"), c.result);
        EXPECT_EQ(log.Count(c.line), 1);
    }
    // A user the server does not know at all.
    clienttest::LogCapture log;
    // "nobody" has no entry in the peer's lookup answers; the peer's answer for it is mapped like
    // result 3.
    EXPECT_EQ(Query("nobody"), TBX_D_MPI_MON_QUAS_USER_UNKNOWN);
    EXPECT_EQ(log.Count("查询用户的认证服务器地址失败，原因：用户名不存在."), 1);
}

TEST_F(Lookup, AFailedRequestAtTheAuthenticationServerGivesTwo) {
    // The server closes the connection without an answer.
    StartPeer({"127.0.0.1"}, "{\"lookup\": {\"alice\": {\"close\": true}}}");
    clienttest::LogCapture log;
    EXPECT_EQ(Query("alice"), TBX_D_MPI_MON_QUAS_NO_ANSWER);
    EXPECT_EQ(log.Count("查询用户的认证服务器地址失败，原因：连接失败."), 1);
}

TEST_F(Lookup, OnlyAnswersFromAnAskedAddressWithTheOwnTransactionIdCount) {
    // forge_first sends its wrong answers before the right one; the lookup must skip each and
    // still succeed with the right address.
    StartPeer({"127.0.0.1"}, LookupAnswer("alice", 0, 1, ""));
    // Wrong answers (another port, another id, an address not asked: each naming a server
    // 127.0.0.6x) come before the right one, which alone may be taken.
    ASSERT_TRUE(peer_->Command("{\"entry\": {\"default\": {\"mode\": \"forge_first\", \"auth_addr\": "
                               "\"127.0.0.1\"}}}"));
    std::string addr;
    EXPECT_EQ(Query("alice", &addr), TBX_D_MPI_MON_QUAS_OK);
    EXPECT_EQ(addr, "127.0.0.1");
    // Each wrong answer alone is no answer at all.
    UseClock(1000);
    for (const char* mode : {"other_port", "wrong_trans", "forge", "bad_length"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(peer_->Command(std::string("{\"entry\": {\"default\": {\"mode\": \"") + mode +
                                   "\", \"auth_addr\": \"127.0.0.1\"}}}"));
        clienttest::LogCapture log;
        EXPECT_EQ(Query("alice"), TBX_D_MPI_MON_QUAS_NO_ANSWER);
        EXPECT_EQ(log.Count("Query fail."), 1);
    }
    // Real time for any stray TCP request to reach the peer; the only LOOKUP line must be the
    // first query's.
    usleep(100000);
    EXPECT_EQ(PeerLines("LOOKUP").size(), 1u) << "no TCP request after a wrong answer";
}

TEST_F(Lookup, ThreeSilentAddressesAreAskedSixTimesRoundTheTable) {
    StartPeer({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, "{\"entry\": {\"default\": {\"mode\": \"silent\"}}}");
    UseClock(1000);
    std::map<std::string, int> firsts;
    for (int run = 0; run < 3; ++run) {
        const size_t before = PeerLines("ENTRY ").size();
        EXPECT_EQ(Query("alice"), TBX_D_MPI_MON_QUAS_NO_ANSWER);
        // Three addresses asked twice each make six sends per query.
        auto lines = WaitPeerLines("ENTRY ", before + 6);
        ASSERT_EQ(lines.size() - before, 6u);
        std::vector<std::string> order;
        for (size_t i = before; i < lines.size(); ++i) {
            order.push_back(Fields(lines[i])[1]);
        }
        firsts[order[0]]++;
        for (size_t i = 0; i < order.size(); ++i) {
            const int idx = order[i].back() - '1';
            const int next = order[(i + 1) % order.size()].back() - '1';
            EXPECT_EQ(next, (idx + 1) % 3) << "round the table";
        }
    }
    // The start moves with the clock: three runs, each started a few simulated seconds
    // after the last, do not all begin at one address.
    EXPECT_GT(firsts.size(), 1u);
}

TEST_F(Lookup, AHostNameThatDoesNotResolveGivesSixteen) {
    clienttest::LogCapture log;
    char addr[16];
    uint16_t port = 0;
    // An unresolved host and an empty address table both give the DNS failure, each with its own
    // log line; port 1 is never used, since no send is made.
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer("unknown.test", 1, "alice", "", addr, &port, &env_),
              TBX_D_MPI_MON_QUAS_DNS_FAIL);
    EXPECT_EQ(log.Count("DNS fail."), 1);
    g_entryAddrs.clear();
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer("entry.test", 1, "alice", "", addr, &port, &env_),
              TBX_D_MPI_MON_QUAS_DNS_FAIL);
    EXPECT_EQ(log.Count("DNS ip table error."), 1);
}

TEST_F(Lookup, TheDatagramUserQueryTakesOnlyItsOwnAnswer) {
    // The first datagram back is a forged one, which must be skipped; the right answer's text is
    // cut to the 15 characters its field holds.
    StartPeer({"127.0.0.1"}, "{\"udp_user\": {\"mode\": \"forge_first\", \"result\": 0, \"flag\": 1, "
                             "\"addr\": \"10.0.0.8\", \"text\": \"0123456789abcdefXYZ\"}}");
    uint32_t flag = 0;
    char addr[TBX_D_MPI_MON_QUAS_USER_ADDR_SIZE];
    char text[TBX_D_MPI_MON_QUAS_USER_TEXT_SIZE];
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr("127.0.0.1", udpPort_, "dave", &flag, addr, text, &env_),
        0);
    EXPECT_EQ(flag, 1u);
    EXPECT_STREQ(addr, "10.0.0.8");
    EXPECT_STREQ(text, "0123456789abcde") << "the text field holds 15 characters";
    auto q = WaitPeerLines("UDPUSER ", 1);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(Fields(q[0])[3], "dave");
    EXPECT_EQ(Fields(q[0])[4], "1") << "checksum";
    // The server's result is handed back.
    ASSERT_TRUE(peer_->Command("{\"udp_user\": {\"mode\": \"answer\", \"result\": 3}}"));
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr("127.0.0.1", udpPort_, "dave", &flag, addr, text, &env_),
        3);
    // Silence: sent again every 2 s until 20 s have passed.
    ASSERT_TRUE(peer_->Command("{\"udp_user\": {\"mode\": \"silent\"}}"));
    // Silence with one-second steps: 20 simulated seconds at a send every 2 s allows between 4 and
    // 10 sends, depending on how many clock reads each round makes.
    UseClock(1000);
    const size_t before = PeerLines("UDPUSER ").size();
    EXPECT_EQ(
        TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr("127.0.0.1", udpPort_, "dave", &flag, addr, text, &env_),
        TBX_D_MPI_MON_QUAS_UDP_NO_ANSWER);
    // Real time for the last datagrams to be logged by the peer before they are counted.
    usleep(200000);
    const size_t sends = PeerLines("UDPUSER ").size() - before;
    EXPECT_GE(sends, 4u);
    EXPECT_LE(sends, 10u);
}

TEST_F(Lookup, TheExistenceQueryAnswersHeartbeatsAndSkipsOtherTransactions) {
    // The peer first sends a heartbeat request; the query must answer it and still read the
    // existence answer that follows.
    StartPeer({"127.0.0.1"}, "{\"exist\": {\"mode\": \"heartbeat_first\", \"exists\": 1}}");
    uint32_t exists = 9;
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_QueryUserIfExist("127.0.0.1", tcpPort_, "erin", &exists, &env_), 1);
    EXPECT_EQ(exists, 1u);
    // The heartbeat request came back as a response with its own ids.
    auto echo = WaitPeerLines("HBECHO ", 1);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0], "HBECHO 1 4660 85 1");
    EXPECT_EQ(WaitPeerLines("EXIST erin", 1).size(), 1u);

    ASSERT_TRUE(peer_->Command("{\"exist\": {\"mode\": \"wrong_trans_first\", \"exists\": 1}}"));
    exists = 9;
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_QueryUserIfExist("127.0.0.1", tcpPort_, "erin", &exists, &env_), 1);
    EXPECT_EQ(exists, 1u) << "the answer of another transaction was taken";

    ASSERT_TRUE(peer_->Command("{\"exist\": {\"mode\": \"answer\", \"exists\": 0}}"));
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_QueryUserIfExist("127.0.0.1", tcpPort_, "erin", &exists, &env_), 1);
    EXPECT_EQ(exists, 0u);
}

TEST_F(Lookup, APacketDeclaringLessThanItsHeadIsDroppedNotSpunOn) {
    StartPeer({"127.0.0.1"});
    // Each declared length is below the 40-byte head; the reader must drop the packet rather than
    // wait on it, so the query fails well inside 5 s with exists untouched.
    for (int declared : {0, 8, 39}) {
        SCOPED_TRACE(declared);
        ASSERT_TRUE(peer_->Command("{\"exist\": {\"mode\": \"short_then_close\", \"short_len\": " +
                                   std::to_string(declared) + "}}"));
        uint32_t exists = 9;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_QueryUserIfExist("127.0.0.1", tcpPort_, "frank", &exists, &env_), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(exists, 9u);
    }
}

TEST(LookupStream, WholePacketsAreTakenAndBrokenOnesEmptyTheBuffer) {
    // The buffer is built at 76 bytes at least so the flag at 72 can be written, then cut to
    // total, which drops the flag of the 40-byte heartbeat.
    auto packet = [](uint32_t func, uint16_t direction, uint32_t trans, uint32_t total, uint32_t flag) {
        Bytes b(total < 76 ? 76 : total);
        b.u32(0, 0xFFFFFFFF).u32(4, total).u16(16, 0x0100).u16(18, direction).u32(20, func).u32(24, trans);
        b.u32(36, total - 40).u32(72, flag);
        b.b.resize(total);
        return b.b;
    };
    // Heartbeat request, another transaction's answer, then the answer: one call takes all.
    std::vector<uint8_t> stream;
    for (const auto& p :
         {packet(1, 0, 7, 40, 0), packet(0x3011C, 1, 99, 76, 1), packet(0x3011C, 1, 42, 76, 1)}) {
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // The stream is 40 + 76 + 76 = 192 bytes; its first 100 hold the heartbeat and 60 bytes of the
    // next packet.
    const std::vector<uint8_t> half(stream.begin(), stream.begin() + 100);
    std::vector<uint8_t> buf = half;
    int len = static_cast<int>(buf.size());
    uint32_t exists = 0;
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(-1, buf.data(), &len, 42, &exists), 0);
    EXPECT_EQ(len, 60) << "the heartbeat is taken, the partial answer behind it stays";
    buf = stream;
    len = static_cast<int>(buf.size());
    // One call takes all three packets: the heartbeat, the answer for transaction 99, skipped, and
    // the answer for 42, which sets exists and leaves nothing behind.
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(-1, buf.data(), &len, 42, &exists), 1);
    EXPECT_EQ(exists, 1u);
    EXPECT_EQ(len, 0);
    // Declared lengths below the head, from 1 MiB on, or a wrong magic empty the buffer.
    for (uint32_t total : {0u, 16u, 39u, 0x100000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(total);
        Bytes b(80);
        b.u32(0, 0xFFFFFFFF).u32(4, total);
        len = 80;
        EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(-1, b.b.data(), &len, 42, &exists), 0);
        EXPECT_EQ(len, 0);
    }
    Bytes bad(80);
    bad.u32(0, 0x12345678).u32(4, 40);
    len = 80;
    EXPECT_EQ(TBX_F_MPI_MON_PR_QUAS_DoTcpRecvHisData(-1, bad.b.data(), &len, 42, &exists), 0);
    EXPECT_EQ(len, 0);
}

TEST(LookupStream, AConnectTestSucceedsOnlyWhereAConnectionCanBeMade) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free loopback port, read back by getsockname.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t slen = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &slen);
    listen(fd, 4);
    const int fds = clienttest::CountFds();
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ConnectAuthSrvTest("127.0.0.1", ntohs(sa.sin_port), 2000), 1);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_ConnectAuthSrvTest("127.0.0.1", clienttest::ClosedTcpPort(), 2000), 0);
    // The same number of open descriptors shows that neither connect test leaves its socket open.
    EXPECT_EQ(clienttest::CountFds(), fds);
    close(fd);
}

} // namespace
