// The transaction client against the simulated platform server (peers/platform_server.py).
#include "TBX_MON_COM_PACKET_SetHead.h"
#include "TBX_SMP_COM_TRANS_Client.h"

#include "platform_peer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tbxtest::Hex;
using tbxtest::MessageCapture;
using tbxtest::PeerPacket;
using tbxtest::PlatformPeer;
using tbxtest::WaitUntil;
using Bytes = std::vector<unsigned char>;

// Written in decimal, 0x30101 is 196865, the id in kEchoFunc's echo list, so the two must change
// together.
constexpr uint32_t kFunc = 0x30101;
// Makes the peer echo kFunc's request bodies.
const char kEchoFunc[] = R"({"cmd": "set", "echo": [196865]})";

// Milliseconds as the client reads them through kFakeClock. The test thread adds to it while the
// client's threads read it, hence the atomic; deadlines are crossed exactly, e.g. 29999 then 1
// more for the 30 s heartbeat.
std::atomic<int64_t> g_now{0};
int64_t FakeClock(void*) {
    return g_now.load();
}
// FakeClock ignores its argument, so the user pointer is null.
const _TBX_S_SYS_CLOCK kFakeClock{FakeClock, nullptr};

// Real monotonic time, used only to measure how long a call blocks, independent of g_now.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the client hands its owner.
struct Sink {
    // Guards both vectors: the callbacks append while the test thread polls counts and states.
    std::mutex m;
    std::vector<Bytes> packets;
    std::vector<int> states;

    // Copies the bytes so the test can inspect the packet after the callback has returned.
    static int OnData(void* user, const unsigned char* data, int len) {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> lock(s->m);
        s->packets.emplace_back(data, data + len);
        return 0;
    }
    // Tests compare the whole sequence, e.g. {1, 0, 1} for connected, dropped and connected again.
    static int OnState(void* user, int state) {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard<std::mutex> lock(s->m);
        s->states.push_back(state);
        return 0;
    }
    size_t PacketCount() {
        std::lock_guard<std::mutex> lock(m);
        return packets.size();
    }
    // Returns a copy, so a comparison never reads the vector while a callback appends to it.
    std::vector<int> States() {
        std::lock_guard<std::mutex> lock(m);
        return states;
    }
};

// The defaults are markers: rc -100, result 0xDEAD and len -1 show that the call left the value
// unset, as the empty-body cases expect for result.
struct Reply {
    int rc = -100;
    uint32_t result = 0xDEAD;
    Bytes body;
    int len = -1;
    bool bufferTouched = false;
    int64_t ms = 0;
};

// Wraps one waiting call. The client may set buf, cap and len; the body is copied only when a
// buffer came back with a positive length, and the buffer always goes to ReleaseDataBuf, which is
// also called with null.
Reply Call(_TBX_S_SMP_COM_TRANS_WORK_DATA* c, uint32_t func, const Bytes& body, int timeout) {
    Reply r;
    unsigned char* buf = nullptr;
    int cap = 0;
    const int64_t start = NowMs();
    r.rc = TBX_F_SMP_COM_TRANS_CallRemoteProcess(c, func, body.data(), static_cast<int>(body.size()),
                                                 &r.result, &buf, &cap, &r.len, timeout);
    r.ms = NowMs() - start;
    // Lets the time-out cases check that no buffer was handed back.
    r.bufferTouched = buf != nullptr || cap != 0;
    if (buf != nullptr && r.len > 0) {
        r.body.assign(buf, buf + r.len);
    }
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
    return r;
}

// Each test runs the peer as a python script, so without python3 every test is skipped in SetUp.
class TransClient : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 runs the simulated server";
        }
    }
    // The data callback is passed only together with a sink; a null clock is passed through when
    // the test keeps real time.
    _TBX_S_SMP_COM_TRANS_WORK_DATA* Start(PlatformPeer& peer, Sink* sink = nullptr,
                                          const _TBX_S_SYS_CLOCK* clock = nullptr) {
        return TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", peer.port(), sink ? Sink::OnData : nullptr, sink,
                                               0, clock);
    }
};

// Calls are synchronous: each one returns with the echoed body, which must match in length and
// content.
TEST_F(TransClient, CallRoundTripsWithWaitingIds) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.Command(kEchoFunc);
    auto* c = Start(peer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(c), 1);
    // Bodies around the 4096-byte read and the 1460-byte send pieces.
    const size_t sizes[] = {1, 1460, 1461, 4096, 70000};
    for (size_t n : sizes) {
        const Bytes body = tbxtest::PseudoRandomBytes(n, n + 1);
        Reply r = Call(c, kFunc, body, 10000);
        EXPECT_EQ(r.rc, 0) << n;
        EXPECT_EQ(r.result, 0u) << n;
        EXPECT_EQ(r.len, static_cast<int>(n)) << n;
        EXPECT_EQ(r.body, body) << n;
    }
    // The peer keeps requests in arrival order, so got[i] belongs to sizes[i].
    std::vector<PeerPacket> got = peer.Received(kFunc);
    ASSERT_EQ(got.size(), std::size(sizes));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].direction, 0u);
        EXPECT_NE(got[i].trans & 0x80000000u, 0u) << "a waiting call's id has the top bit set";
        EXPECT_EQ(got[i].flags, 0u);
        if (i > 0) {
            // Only the low 24 bits of the id count up, with wraparound, beside the top bit:
            // 0x80000005 is followed by 0x80000006. The extra id counts up by one with no mask.
            EXPECT_EQ(got[i].trans & 0xFFFFFF, (got[i - 1].trans + 1) & 0xFFFFFF);
            EXPECT_EQ(got[i].extra, got[i - 1].extra + 1);
        }
    }
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

// A reply without body completes nothing: the call runs into its time-out. Replies with
// a body complete it with the server's result, whatever that is.
TEST_F(TransClient, EmptyBodyReplyLeavesTheCallToItsTimeout) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    MessageCapture log;
    auto* c = Start(peer);
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* name;
        std::string setup;
        int expect;
        uint32_t result;
        std::string body;
    } cases[] = {
        {"empty body", R"({"cmd": "set", "empty_body": true})", 251, 0xDEAD, ""},
        {"empty body, unknown function", R"({"cmd": "answer", "func": 198145, "clear": true})", 251, 0xDEAD,
         ""},
        {"padded by the server", R"({"cmd": "set", "empty_body": false})", 0, 12, "00000000"},
        {"canned body", R"({"cmd": "answer", "func": 198145, "result": 3, "body": "6f6b"})", 0, 3, "6f6b"},
    };
    // 198145 is 0x30601, the function each case below calls.
    peer.Command(R"({"cmd": "answer", "func": 198145, "result": 7})");
    int emptyReplies = 0;
    for (const auto& k : cases) {
        peer.Command(k.setup);
        // Cases expected to time out get 400 ms to keep the test short; answered cases get 20 s so
        // a slow machine does not fail them.
        const int timeout = k.expect == 251 ? 400 : 20000;
        Reply r = Call(c, 0x30601, {1, 2, 3}, timeout);
        EXPECT_EQ(r.rc, k.expect) << k.name;
        EXPECT_EQ(r.result, k.result) << k.name;
        EXPECT_EQ(Hex(r.body.data(), r.body.size()), k.body) << k.name;
        if (k.expect == 251) {
            ++emptyReplies;
            // The call must have waited out its whole budget rather than being ended by the empty
            // reply.
            EXPECT_GE(r.ms, timeout) << k.name;
            EXPECT_FALSE(r.bufferTouched) << k.name;
            // The count grows with each empty reply, 1 and then 2, so each reply must have reached
            // the client and been refused there.
            EXPECT_TRUE(log.WaitFor("TBX_F_SMP_COM_TRANS_PR_DoRecvTrans TBX_F_MEM_MG_SetDataToBuf fail.",
                                    emptyReplies))
                << k.name << ": the reply arrived and was not taken";
        } else {
            EXPECT_LT(r.ms, 10000) << k.name;
        }
    }
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(c), 1) << "an empty reply is no broken stream";
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

// The capture starts before the first start, so both of its failure lines are counted.
TEST_F(TransClient, StartFailsAtOnceOnAClosedPortAndRefusesLongHosts) {
    MessageCapture log;
    const int64_t start = NowMs();
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StartClient("127.0.0.1", tbxtest::ClosedPort(), nullptr, nullptr, 0),
              nullptr);
    // Under 4 s, unlike the silent host, whose three tries take at least 18 s.
    EXPECT_LT(NowMs() - start, 4000) << "a refused connection is not retried";
    EXPECT_EQ(log.Count("连接失败."), 1);
    EXPECT_EQ(log.Count("TBX_F_SMP_COM_TRANS_StartClient TBX_F_SMP_COM_TRANS_PR_ConnectServer fail."), 1);

    // A 128-character host is refused by StartClient and StartClientEx alike; the address error
    // line is counted once over both calls.
    const std::string host(128, 'h');
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StartClient(host.c_str(), 80, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StartClientEx(host.c_str(), 80, nullptr, nullptr, nullptr, nullptr, 1),
              nullptr);
    EXPECT_EQ(log.Count("TBX_F_SMP_COM_TRANS_StartClient in_pServerAddr error."), 1);
    EXPECT_EQ(log.Count("连接失败."), 1) << "no connection was tried";
}

// The three tries add up to 4000 + 6000 + 8000 = 18000 ms at least. One line is logged between
// tries, so twice, and another once at the end.
TEST_F(TransClient, SilentHostGetsTriesOf4And6And8Seconds) {
    PlatformPeer peer({"--hold-connects"});
    ASSERT_TRUE(peer.ok());
    MessageCapture log;
    const int64_t start = NowMs();
    EXPECT_EQ(Start(peer), nullptr);
    const int64_t took = NowMs() - start;
    EXPECT_GE(took, 4000 + 6000 + 8000);
    EXPECT_LT(took, 60000);
    EXPECT_EQ(log.Count("连接超时，重连......................."), 2);
    EXPECT_EQ(log.Count("连接超时."), 1);
}

// With the fake clock the client's time moves only when g_now is raised, so the test picks the
// exact millisecond of each deadline.
TEST_F(TransClient, HeartbeatsEvery30SecondsAndSilenceCutsAt90) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    g_now = 1000000;
    MessageCapture log;
    Sink sink;
    auto* c = Start(peer, &sink, &kFakeClock);
    ASSERT_NE(c, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the worker's first passes

    auto heartbeats = [&] { return peer.Received(1); };
    // At +29999 ms nothing is sent yet; the single millisecond added next reaches 30000 and brings
    // the first heartbeat, which is function 1 with zero ids, no flags and no body.
    g_now += 29999;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(heartbeats().empty()) << "not before 30 s";
    g_now += 1;
    ASSERT_TRUE(peer.WaitReceived(1, [](const auto& v) { return v.size() == 1; }));
    const PeerPacket hb = heartbeats()[0];
    EXPECT_EQ(hb.direction, 0u);
    EXPECT_EQ(hb.trans, 0u);
    EXPECT_EQ(hb.extra, 0u);
    EXPECT_EQ(hb.flags, 0u);
    EXPECT_EQ(hb.body, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the peer's echo arrives

    // From here the server answers nothing; its last packet was the echo at +30 s.
    peer.Command(R"({"cmd": "set", "silent": true})");
    // At +60000 the second heartbeat goes out; the server's last packet is still the echo at
    // +30000.
    g_now += 30000;
    ASSERT_TRUE(peer.WaitReceived(1, [](const auto& v) { return v.size() == 2; }));
    g_now += 59999; // +119.999 s: 89.999 s of silence
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(c), 1);
    // At +120000 the silence since +30000 reaches exactly 90000 ms, which cuts the connection; one
    // millisecond earlier it held.
    g_now += 1;
    EXPECT_TRUE(WaitUntil([&] { return TBX_F_SMP_COM_TRANS_CheckConnectState(c) == 0; }));
    EXPECT_TRUE(log.WaitFor("心跳超时断开连接."));
    EXPECT_TRUE(peer.WaitOpenConns(0));
    EXPECT_EQ(sink.PacketCount(), 0u) << "heartbeat echoes are not handed on";
    // Once the connection is down, a call fails at once with -2 instead of using its 10 s budget.
    Reply r = Call(c, kFunc, {1}, 10000);
    EXPECT_EQ(r.rc, -2);
    EXPECT_LT(r.ms, 5000);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

// Both the plain and the coded request from the server (trans 4660, i.e. 0x1234, extra 85) are
// answered with direction 1, the same ids and no flags, and neither reaches the data callback.
TEST_F(TransClient, ServerHeartbeatRequestsAreEchoedWithTheirIds) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    Sink sink;
    auto* c = Start(peer, &sink);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.WaitOpenConns(1));
    // Clearing first makes Received(1)[0] this round's echo and not the previous one.
    for (bool coded : {false, true}) {
        peer.Command("{\"cmd\": \"clear\"}");
        peer.Command(std::string(R"({"cmd": "push", "func": 1, "trans": 4660, "extra": 85, "coded": )") +
                     (coded ? "true" : "false") + "}");
        ASSERT_TRUE(peer.WaitReceived(1, [](const auto& v) { return !v.empty(); })) << coded;
        const PeerPacket echo = peer.Received(1)[0];
        EXPECT_EQ(echo.direction, 1u);
        EXPECT_EQ(echo.trans, 4660u);
        EXPECT_EQ(echo.extra, 85u);
        EXPECT_EQ(echo.flags, 0u) << "sent back uncoded";
    }
    EXPECT_EQ(sink.PacketCount(), 0u);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

// Each case pushes function 197634 (0x30402) with an 18-byte body, 36 hex digits. The sink must
// get 24 + 18 = 42 bytes, the inner head plus body, the same in every case, whether coded or sent
// a byte at a time.
TEST_F(TransClient, PushedPacketsReachTheDataCallbackDecoded) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    Sink sink;
    MessageCapture log;
    auto* c = Start(peer, &sink);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.WaitOpenConns(1));
    struct Case {
        const char* name;
        std::string extra; // more push fields
        uint32_t direction;
        uint32_t trans;
    } cases[] = {
        {"plain", "", 0, 100},
        {"coded", R"(, "coded": true)", 0, 101},
        {"one byte at a time", R"(, "byte_ms": 2)", 0, 102},
        {"coded, one byte at a time", R"(, "coded": true, "byte_ms": 2)", 0, 103},
        {"response without the wait bit", R"(, "direction": 1)", 1, 104},
    };
    size_t expected = 0;
    for (const auto& k : cases) {
        const std::string body = "0102030405060708090a0b0c0d0e0f101112";
        peer.Command(R"({"cmd": "push", "func": 197634, "body": ")" + body + R"(", "trans": )" +
                     std::to_string(k.trans) + R"(, "extra": 9, "result": 2)" + k.extra + "}");
        ++expected;
        // expected grows by one per case, so each wait needs exactly one new packet in the sink.
        ASSERT_TRUE(WaitUntil([&] { return sink.PacketCount() == expected; })) << k.name;
        Bytes p;
        {
            std::lock_guard<std::mutex> lock(sink.m);
            p = sink.packets.back();
        }
        _TBX_S_SMP_COM_PACKET_HEAD head{};
        ASSERT_EQ(TBX_F_MON_COM_PACKET_ReadComHead(p.data(), static_cast<int>(p.size()), &head), 1) << k.name;
        EXPECT_EQ(head.wVersion, 0x0100) << k.name;
        EXPECT_EQ(head.wDirection, k.direction) << k.name;
        EXPECT_EQ(head.dwFunctionId, 0x30402u) << k.name;
        EXPECT_EQ(head.dwTransId, k.trans) << k.name;
        EXPECT_EQ(head.dwExtraId, 9u) << k.name;
        EXPECT_EQ(head.dwResult, 2u) << k.name;
        ASSERT_EQ(p.size(), 24u + 18u) << k.name;
        EXPECT_EQ(Hex(p.data() + 24, 18), body) << k.name;
    }
    // A response with the wait bit that no call waits for goes nowhere.
    peer.Command(R"({"cmd": "push", "func": 197634, "direction": 1, "trans": 2164260864})");
    // 2164260864 is 0x81000000, so the pushed id carries the top bit; its missing waiter is
    // logged, and the packet count stays as it was.
    EXPECT_TRUE(log.WaitFor("TBX_F_SMP_COM_TRANS_PR_DoRecvTrans no find."));
    EXPECT_EQ(sink.PacketCount(), expected);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

// A lost connection is not an answer: the call that waits on it runs into its own timeout
// (251), while calls made after the loss fail at once (-2).
TEST_F(TransClient, LostConnectionLeavesTheWaitingCallToItsTimeout) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    // The peer never answers 0x30601, so only the injected fault below can end the waiting call.
    peer.Command(R"({"cmd": "set", "no_reply": [198145]})");
    // 40-byte heads with a wrong magic, a total below the head or above the receive limit.
    const std::string tail = "0000000000000000000001000000010300000000000000000000000000000000";
    auto raw = [](const std::string& hex) { return R"({"cmd": "raw", "hex": ")" + hex + R"("})"; };
    const std::string badHead = "TBX_F_SMP_COM_TRANS_PR_DoTcpHisRecvData dwNetHeadFlag error.";
    const std::string tooLarge = "TBX_F_SMP_COM_TRANS_PR_DoTcpHisRecvData iHisRecvDataLen error.";
    struct Case {
        const char* name;
        std::string command;
        std::string logLine;
    } cases[] = {
        {"bad magic", raw("feffffff28000000" + tail), badHead},
        {"total 39", raw("ffffffff27000000" + tail), badHead},
        {"total 16", raw("ffffffff10000000" + tail), badHead},
        {"total 0", raw("ffffffff00000000" + tail), badHead},
        {"total 0x1400000", raw("ffffffff00004001" + tail), tooLarge},
        {"total 4 GiB", raw("ffffffffffffffff" + tail), tooLarge},
        {"server closes", R"({"cmd": "close"})", "断开连接."},
    };
    // The budget of each waiting call; r.ms must reach it, showing that the loss did not wake the
    // call.
    constexpr int kTimeout = 1000;
    for (const auto& k : cases) {
        MessageCapture log;
        // Each case gets a new client and a fresh capture, since the previous client lost its
        // connection; the peer is shared and cleared at the end of the loop.
        auto* c = Start(peer);
        ASSERT_NE(c, nullptr) << k.name;
        ASSERT_TRUE(peer.WaitOpenConns(1)) << k.name;
        // The call runs on another thread so the fault can be injected while it waits, and the
        // wait on the peer makes sure the request has already arrived.
        auto waiting = std::async(std::launch::async, [c] { return Call(c, 0x30601, {1}, kTimeout); });
        ASSERT_TRUE(peer.WaitReceived(0x30601, [](const auto& v) { return !v.empty(); })) << k.name;
        peer.Command(k.command);
        Reply r = waiting.get();
        EXPECT_EQ(r.rc, 251) << k.name;
        EXPECT_GE(r.ms, kTimeout) << k.name << ": not woken by the loss";
        EXPECT_TRUE(WaitUntil([&] { return TBX_F_SMP_COM_TRANS_CheckConnectState(c) == 0; })) << k.name;
        EXPECT_TRUE(log.WaitFor(k.logLine)) << k.name;
        EXPECT_EQ(log.Count(k.logLine), 1) << k.name;
        EXPECT_TRUE(peer.WaitOpenConns(0)) << k.name;
        // Even with a 30 s budget, the call after the loss must return -2 within 1 s.
        Reply after = Call(c, kFunc, {1}, 30000);
        EXPECT_EQ(after.rc, -2) << k.name;
        EXPECT_LT(after.ms, 1000) << k.name;
        TBX_F_SMP_COM_TRANS_StopClient(c);
        peer.Command("{\"cmd\": \"clear\"}");
    }
}

// An answer that came whole before a broken head in the same read reaches its call; the
// connection is dropped after it.
TEST_F(TransClient, AnAnswerBeforeABrokenHeadReachesItsCall) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    peer.Command(R"({"cmd": "set", "no_reply": [198145]})");
    MessageCapture log;
    auto* c = Start(peer);
    ASSERT_NE(c, nullptr);
    // The deleter stops the client on every way out of the test, including a failed ASSERT.
    const std::unique_ptr<void, void (*)(void*)> stop(
        c, [](void* p) { TBX_F_SMP_COM_TRANS_StopClient(static_cast<decltype(c)>(p)); });
    ASSERT_TRUE(peer.WaitOpenConns(1));
    auto waiting = std::async(std::launch::async, [c] { return Call(c, 0x30601, {1}, 30000); });
    uint32_t trans = 0;
    // The waiting call's id is read from the peer's record so that the pushed answer carries it.
    ASSERT_TRUE(peer.WaitReceived(0x30601, [&](const auto& v) {
        if (v.empty()) {
            return false;
        }
        trans = v[0].trans;
        return true;
    }));
    // The same bad head as the bad-magic case above, sent by the peer right after the answer.
    const std::string junk = "feffffff28000000" + std::string(64, '0');
    peer.Command(R"({"cmd": "push", "func": 198145, "direction": 1, "trans": )" + std::to_string(trans) +
                 R"(, "body": "0102", "then_hex": ")" + junk + R"("})");
    Reply r = waiting.get();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, (Bytes{0x01, 0x02}));
    EXPECT_TRUE(log.WaitFor("TBX_F_SMP_COM_TRANS_PR_DoTcpHisRecvData dwNetHeadFlag error."));
    EXPECT_TRUE(WaitUntil([&] { return TBX_F_SMP_COM_TRANS_CheckConnectState(c) == 0; }));
    EXPECT_TRUE(peer.WaitOpenConns(0));
}

// The peer, like the client, drops a connection whose packet announces more than the
// receive limit, as soon as the head is in.
TEST_F(TransClient, PeerClosesOnAPacketAboveTheLimit) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    // A raw socket stands in for the client, so the test sends the peer a head that the client
    // itself would never send.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(peer.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_TRUE(peer.WaitOpenConns(1));
    const std::vector<uint8_t> head = tbxtest::Unhex("ffffffff000040010000000000000000");
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    EXPECT_TRUE(peer.WaitOpenConns(0));
    pollfd p{fd, POLLIN, 0};
    // Up to 10 s for the socket to become readable; a recv of 0 bytes then means an orderly close
    // by the peer.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed by the peer";
    close(fd);
}

TEST_F(TransClient, TimeoutsAndSlowAnswers) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    Sink sink;
    MessageCapture log;
    peer.Command(kEchoFunc);
    auto* c = Start(peer, &sink);
    ASSERT_NE(c, nullptr);
    struct Case {
        int slowMs;
        int timeout;
        int expect;
    } cases[] = {{200, 10000, 0}, {1500, 300, 251}};
    for (const auto& k : cases) {
        peer.Command(R"({"cmd": "set", "slow_ms": )" + std::to_string(k.slowMs) + "}");
        Reply r = Call(c, kFunc, {5, 6}, k.timeout);
        EXPECT_EQ(r.rc, k.expect) << k.slowMs;
        if (k.expect == 251) {
            EXPECT_GE(r.ms, k.timeout);
            // The late answer finds no waiter and is not handed on as a pushed packet.
            EXPECT_TRUE(log.WaitFor("TBX_F_SMP_COM_TRANS_PR_DoRecvTrans no find."));
            EXPECT_EQ(sink.PacketCount(), 0u);
        } else {
            EXPECT_EQ(r.body, Bytes({5, 6}));
        }
    }
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

TEST_F(TransClient, ReconnectGoesToTheNewAddress) {
    PlatformPeer a;
    PlatformPeer b;
    ASSERT_TRUE(a.ok() && b.ok());
    Sink sink;
    MessageCapture log;
    // Started with a state callback and the last argument 0; with that value the client does not
    // reconnect after SetServerAddr drops the connection.
    auto* c =
        TBX_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", a.port(), nullptr, nullptr, Sink::OnState, &sink, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return sink.States() == std::vector<int>{1}; }));
    EXPECT_EQ(Call(c, kFunc, {1}, 10000).rc, 0);

    // Changing the address drops the live connection at once: state 0 and -2 for a call, with peer
    // a left holding no connection.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SetServerAddr(c, "127.0.0.1", b.port()), 1);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(c), 0);
    EXPECT_EQ(Call(c, kFunc, {2}, 10000).rc, -2);
    ASSERT_TRUE(WaitUntil([&] { return sink.States() == std::vector<int>{1, 0}; }));
    EXPECT_TRUE(a.WaitOpenConns(0));
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_GetReConnectFlag(c), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(c), 0) << "no auto-reconnect";

    // Only this request connects to the new address, giving states {1, 0, 1}; the flag reads 0
    // again afterwards, and the reconnect line is logged once.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SetReConnect(c), 1);
    ASSERT_TRUE(WaitUntil([&] { return sink.States() == std::vector<int>{1, 0, 1}; }));
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_GetReConnectFlag(c), 0);
    EXPECT_EQ(log.Count("开始重连."), 1);
    EXPECT_EQ(Call(c, kFunc, {3}, 10000).rc, 0);
    // The first call went to a and the third to b; the second never left the client.
    EXPECT_EQ(b.Received(kFunc).size(), 1u);
    EXPECT_EQ(a.Received(kFunc).size(), 1u);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

TEST_F(TransClient, AutoReconnectAfterTheServerDrops) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    Sink sink;
    MessageCapture log;
    // The last argument 1 lets the client reconnect on its own after the server closes.
    auto* c = TBX_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", peer.port(), nullptr, nullptr, Sink::OnState,
                                                &sink, 1);
    ASSERT_NE(c, nullptr);
    // Stopped on every way out: a client left running would call the sink after it is gone.
    const std::unique_ptr<void, void (*)(void*)> stop(
        c, [](void* p) { TBX_F_SMP_COM_TRANS_StopClient(static_cast<decltype(c)>(p)); });
    ASSERT_TRUE(WaitUntil([&] { return sink.States() == std::vector<int>{1}; }));
    // The client is connected before the peer has taken the connection in: "close" closes
    // only the connections the peer holds.
    ASSERT_TRUE(peer.WaitOpenConns(1));
    peer.Command(R"({"cmd": "close"})");
    ASSERT_TRUE(WaitUntil([&] { return sink.States() == std::vector<int>{1, 0, 1}; }, 20000));
    EXPECT_GE(log.Count("开始自动重连."), 1);
    EXPECT_EQ(Call(c, kFunc, {1}, 10000).rc, 0);
}

TEST_F(TransClient, WorkerConnectGivesUpAfter20SecondsOfItsClock) {
    PlatformPeer peer({"--hold-connects"});
    ASSERT_TRUE(peer.ok());
    // The fake clock starts at 5000000 and is moved only below.
    g_now = 5000000;
    Sink sink;
    MessageCapture log;
    auto* c = TBX_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", peer.port(), nullptr, nullptr, Sink::OnState,
                                                &sink, 0, &kFakeClock);
    ASSERT_NE(c, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the worker's connect is under way
    // At 19999 ms on the client clock, nothing is reported yet; adding the last millisecond
    // reaches 20000, which brings the time-out line and state 0.
    g_now += 19999;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(sink.States().empty());
    EXPECT_EQ(log.Count("连接超时."), 0);
    g_now += 1;
    EXPECT_TRUE(log.WaitFor("连接超时."));
    EXPECT_TRUE(WaitUntil([&] { return sink.States() == std::vector<int>{0}; }));
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(c), 0);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

TEST_F(TransClient, StopDuringAConnectReturnsPromptly) {
    PlatformPeer peer({"--hold-connects"});
    ASSERT_TRUE(peer.ok());
    MessageCapture log;
    auto* c =
        TBX_F_SMP_COM_TRANS_StartClientEx("127.0.0.1", peer.port(), nullptr, nullptr, nullptr, nullptr, 1);
    ASSERT_NE(c, nullptr);
    // The 300 ms give the worker time to begin its connect, so the stop meets a connect in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t start = NowMs();
    TBX_F_SMP_COM_TRANS_StopClient(c);
    EXPECT_LT(NowMs() - start, 5000);
    EXPECT_EQ(log.Count("连接退出."), 1);
}

// Records each fired timer id in order, so a test can count how often a given id ran.
struct TimerLog {
    std::mutex m;
    std::vector<uint32_t> ids;
    static void On(uint32_t id, void* user) {
        auto* t = static_cast<TimerLog*>(user);
        std::lock_guard<std::mutex> lock(t->m);
        t->ids.push_back(id);
    }
    int Count(uint32_t id) {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<int>(std::count(ids.begin(), ids.end(), id));
    }
};

TEST_F(TransClient, TimersRunOnTheClientClock) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    g_now = 7000000;
    MessageCapture log;
    auto* c = Start(peer, nullptr, &kFakeClock);
    ASSERT_NE(c, nullptr);
    TimerLog timers;
    // Here 7 fires every 2 s and 8 every second; a timer with period 0 is refused.
    ASSERT_EQ(TBX_F_SMP_COM_TRANS_StartTimer(c, 2, 7, TimerLog::On, &timers), 1);
    ASSERT_EQ(TBX_F_SMP_COM_TRANS_StartTimer(c, 1, 8, TimerLog::On, &timers), 1);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StartTimer(c, 0, 9, TimerLog::On, &timers), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(timers.Count(7) + timers.Count(8), 0);
    // Each added second fires 8 once, and 7 on even seconds only: second / 2 gives 0, 1, 1, 2.
    for (int second = 1; second <= 4; ++second) {
        g_now += 1000;
        ASSERT_TRUE(WaitUntil([&] { return timers.Count(8) == second; })) << second;
        ASSERT_TRUE(WaitUntil([&] { return timers.Count(7) == second / 2; })) << second;
    }
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StopTimer(c, 7), 1);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StopTimer(c, 7), 0);
    // A 2 s jump raises timer 8 from 4 to 5 calls, not 6: a missed period is not caught up. Timer
    // 7, stopped, stays at 2.
    g_now += 2000;
    ASSERT_TRUE(WaitUntil([&] { return timers.Count(8) == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(timers.Count(7), 2);

    // 256 timers in all.
    int started = 1; // timer 8
    // Hour-long timers from id 101 upward fill the slots; with timer 8 still running, the 256th
    // start is the last one that succeeds.
    while (TBX_F_SMP_COM_TRANS_StartTimer(c, 3600, 100 + started, TimerLog::On, &timers) == 1) {
        ++started;
    }
    EXPECT_EQ(started, 256);
    EXPECT_EQ(log.Count("TBX_F_SMP_COM_TRANS_PR_AddTimer no free pos."), 1);
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

TEST_F(TransClient, RequestsNobodyWaitsForAndRawPackets) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    Sink sink;
    auto* c = Start(peer, &sink);
    ASSERT_NE(c, nullptr);
    uint32_t trans = 0;
    uint32_t extra = 0;
    const Bytes body = {'x', 'y', 'z'};
    // A request sent without waiting gets an id with the top bit clear; its trans and extra come
    // back through the out parameters and must match what the peer saw.
    ASSERT_EQ(TBX_F_SMP_COM_TRANS_SendRequData(c, 0x30152, body.data(), 3, &trans, &extra, 5000), 1);
    EXPECT_EQ(trans & 0x80000000u, 0u);
    ASSERT_TRUE(peer.WaitReceived(0x30152, [](const auto& v) { return v.size() == 1; }));
    PeerPacket p = peer.Received(0x30152)[0];
    EXPECT_EQ(p.trans, trans);
    EXPECT_EQ(p.extra, extra);
    EXPECT_EQ(p.body, "78797a");
    // Its answer is no reply to a waiting call: it goes to the data callback.
    ASSERT_TRUE(WaitUntil([&] { return sink.PacketCount() == 1; }));

    // An inner packet (24-byte inner head + body) gets the 16-byte outer part.
    unsigned char inner[24 + 2];
    _TBX_S_SMP_COM_PACKET_HEAD head{0x0100, 1, 0x30409, 0x11223344, 0x55, 9, 2};
    TBX_F_MON_COM_PACKET_WriteComHead(inner, &head);
    inner[24] = 0xAB;
    inner[25] = 0xCD;
    // sizeof(inner) is 26: the 24-byte head plus the two body bytes, which the peer reports as
    // "abcd" together with the head values set above.
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SendPacketData(c, inner, sizeof(inner), 5000), 1);
    ASSERT_TRUE(peer.WaitReceived(0x30409, [](const auto& v) { return v.size() == 1; }));
    p = peer.Received(0x30409)[0];
    EXPECT_EQ(p.direction, 1u);
    EXPECT_EQ(p.trans, 0x11223344u);
    EXPECT_EQ(p.extra, 0x55u);
    EXPECT_EQ(p.result, 9u);
    EXPECT_EQ(p.body, "abcd");
    TBX_F_SMP_COM_TRANS_StopClient(c);
}

TEST_F(TransClient, DirectCall) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    const uint16_t closed = tbxtest::ClosedPort();
    struct Case {
        const char* name;
        std::string setup; // control command before the call
        uint16_t port;     // 0: the peer
        int timeout;
        int expect;
        uint32_t result;
        std::string body;
        // True where the call must take at least its timeout, false where it must return before
        // it.
        bool usesBudget;
    } cases[] = {
        {"unknown function", "", 0, 5000, 0, 12, "00000000", false},
        {"echo", R"({"cmd": "set", "echo": [229647]})", 0, 5000, 0, 0, "0a0b", false},
        {"answer padded by the server", R"({"cmd": "answer", "func": 229647, "result": 3})", 0, 5000, 0, 3,
         "00000000", false},
        // An answer must carry a body byte: an empty one is no answer.
        {"empty answer", R"({"cmd": "set", "empty_body": true})", 0, 700, 5, 0, "", true},
        {"no answer", R"({"cmd": "set", "empty_body": false, "no_reply": [229647]})", 0, 700, 5, 0, "", true},
        {"bad magic", R"({"cmd": "set", "no_reply": [], "bad_magic": true})", 0, 5000, 5, 0, "", false},
        {"closed port", "", closed, 700, 3, 0, "", true},
    };
    // The cases share one peer, so each setup leaves state the next one clears, e.g. "no_reply":
    // [] undoes the list from the case before it.
    for (const auto& k : cases) {
        if (!k.setup.empty()) {
            peer.Command(k.setup);
        }
        const Bytes body = {0x0a, 0x0b};
        uint32_t result = 0xDEAD;
        unsigned char* buf = nullptr;
        int cap = 0;
        int len = -1;
        const int64_t start = NowMs();
        // 0x3810F is 229647, the id used in the echo and answer setups; a port of 0 in a case
        // means the peer's own.
        const int rc =
            TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess("127.0.0.1", k.port ? k.port : peer.port(), 0x3810F,
                                                        body.data(), 2, &result, &buf, &cap, &len, k.timeout);
        const int64_t took = NowMs() - start;
        EXPECT_EQ(rc, k.expect) << k.name;
        if (rc == 0) {
            EXPECT_EQ(result, k.result) << k.name;
            EXPECT_EQ(len, static_cast<int>(k.body.size() / 2)) << k.name;
            // A negative len is clamped to 0 before hex printing.
            EXPECT_EQ(Hex(buf, len > 0 ? len : 0), k.body) << k.name;
        }
        if (k.usesBudget) {
            EXPECT_GE(took, k.timeout) << k.name << ": the budget is used";
        } else {
            EXPECT_LT(took, k.timeout) << k.name;
        }
        // Released whatever the result, since a failed call may also have left a buffer.
        TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
    }
    std::vector<PeerPacket> got = peer.Received(0x3810F);
    ASSERT_FALSE(got.empty());
    // A direct call sends its request with zero trans and extra ids.
    EXPECT_EQ(got[0].trans, 0u);
    EXPECT_EQ(got[0].extra, 0u);
    EXPECT_EQ(got[0].body, "0a0b");
}

TEST_F(TransClient, DirectCallAnswersHeartbeatsWhileWaiting) {
    PlatformPeer peer;
    ASSERT_TRUE(peer.ok());
    // The 1500 ms delay keeps the direct call waiting long enough for the pushed heartbeat to
    // arrive during it.
    peer.Command(R"({"cmd": "set", "slow_ms": 1500})");
    auto call = std::async(std::launch::async, [&] {
        uint32_t result = 0;
        unsigned char* buf = nullptr;
        int cap = 0;
        int len = 0;
        int rc = TBX_F_SMP_COM_TRANS_DirectCallRemoteProcess("127.0.0.1", peer.port(), 0x3810F, "q", 1,
                                                             &result, &buf, &cap, &len, 10000);
        TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
        return rc;
    });
    ASSERT_TRUE(peer.WaitReceived(0x3810F, [](const auto& v) { return v.size() == 1; }));
    // The heartbeat reaches the direct call's connection while it waits, and it must be echoed
    // with ids 99 and 98 before the call returns 0.
    peer.Command(R"({"cmd": "push", "func": 1, "trans": 99, "extra": 98})");
    EXPECT_EQ(call.get(), 0);
    std::vector<PeerPacket> echo = peer.Received(1);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].direction, 1u);
    EXPECT_EQ(echo[0].trans, 99u);
    EXPECT_EQ(echo[0].extra, 98u);
}

// Every entry point takes a null handle: CallRemoteProcess returns -1, the others 0, and
// StopClient and ReleaseDataBuf must simply return.
TEST_F(TransClient, NullHandlesReportFailure) {
    uint32_t result = 0;
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CallRemoteProcess(nullptr, 1, nullptr, 0, &result, &buf, &cap, &len, 10),
              -1);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SendRequData(nullptr, 1, nullptr, 0, nullptr, nullptr, 10), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SendPacketData(nullptr, buf, 0, 10), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SetServerAddr(nullptr, "127.0.0.1", 1), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SetStateNotifyCallback(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SetAutoReconnect(nullptr, 1), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_SetReConnect(nullptr), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_GetReConnectFlag(nullptr), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_CheckConnectState(nullptr), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StartTimer(nullptr, 1, 1, TimerLog::On, nullptr), 0);
    EXPECT_EQ(TBX_F_SMP_COM_TRANS_StopTimer(nullptr, 1), 0);
    TBX_F_SMP_COM_TRANS_StopClient(nullptr);
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(nullptr);
}

} // namespace
