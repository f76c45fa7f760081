// The server test end to end against the simulated responder on 127.0.0.1-127.0.0.9:
// the choice of server, measured delays, learned servers, the NAT check after the
// latency test (every NAT type and sub-result), forged answers, time-outs and the hourly
// repeat of the NAT check. Time-outs of seconds and hours are reached by moving the SDK's
// tick forward.
#include "TBX_NET_STP_CheckServer.h"

#include "responder_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nxtptest::LogCapture;
using nxtptest::Responder;

namespace {

// Room for the probe passes (three, 200 ms apart), the NAT check and a loaded machine.
const int kResultWaitMs = 20000;

class ServerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        TBX_F_NET_STP_MC_StopCheckServer(test_);
        test_ = nullptr;
        responder_.Stop();
        nxtptest::ResetTicks();
    }

    uint16_t StartResponder(const std::string& json) {
        uint16_t port = responder_.Start(json);
        EXPECT_NE(port, 0) << "the responder did not start";
        return port;
    }

    void StartTest(const std::string& server, uint32_t nat, uint32_t showInfo = 1) {
        const _TBX_S_SYS_CLOCK clock = nxtptest::JumpClock();
        test_ = TBX_F_NET_STP_MC_StartCheckServer(server.c_str(), responder_.Port(), nat, showInfo, &clock);
        ASSERT_NE(test_, nullptr);
    }

    // Probes the responder saw: address -> {index -> from-name bit}.
    std::map<std::string, std::map<int, int>> Probes() const {
        std::map<std::string, std::map<int, int>> out;
        for (const std::string& l : responder_.LinesWith("PROBE ")) {
            std::istringstream in(l.substr(6));
            std::string addr;
            int index = 0;
            int fromName = 0;
            in >> addr >> index >> fromName;
            out[addr][index] = fromName;
        }
        return out;
    }

    // Delays the test measured, from its progress lines: address -> smallest delay.
    static std::map<std::string, int> MeasuredDelays(LogCapture& log) {
        std::map<std::string, int> out;
        for (const std::string& l : log.Lines()) {
            char addr[32] = {};
            int d = 0;
            int n = 0;
            if (std::sscanf(l.c_str(), "Recv resp msg: %31[0-9.], time: %dms, srvnum: %d.", addr, &d, &n) ==
                3) {
                auto it = out.find(addr);
                if (it == out.end() || d < it->second) {
                    out[addr] = d;
                }
            }
        }
        return out;
    }

    void ExpectNoBadRequests() const {
        for (const std::string& l : responder_.LinesWith("BAD")) {
            ADD_FAILURE() << "the responder refused a request: " << l;
        }
    }

    Responder responder_;
    _TBX_S_NET_STP_MC_SERVER_DATA* test_ = nullptr;
};

TEST_F(ServerTest, FastestServersGroupLeastLoadedIsChosenAndDelaysMeasured) {
    LogCapture log;
    // 127.0.0.1 is the given address; it names 127.0.0.2 and 127.0.0.3.
    StartResponder(R"({"servers": {
        "127.0.0.1": {"delay": 30, "group": 1, "load": 50, "complete": true, "list": ["127.0.0.2", "127.0.0.3"]},
        "127.0.0.2": {"delay": 80, "group": 1, "load": 10},
        "127.0.0.3": {"delay": 120, "group": 2, "load": 0}}})");
    StartTest("127.0.0.1", 0);
    auto r = nxtptest::WaitResult(test_, kResultWaitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->iResult, 0);
    EXPECT_STREQ(r->sSrvIpaddr, "127.0.0.2");
    EXPECT_EQ(r->usSrvPort, responder_.Port());
    EXPECT_EQ(r->iNetType, 0); // no NAT check wanted
    EXPECT_STREQ(r->sPublicIpaddr, "");
    EXPECT_EQ(r->usPublicPort, 0);

    // Three probes to each server; only the given address asks for the server list.
    std::map<std::string, std::map<int, int>> probes = Probes();
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes["127.0.0.1"], (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(probes["127.0.0.2"], (std::map<int, int>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(probes["127.0.0.3"], (std::map<int, int>{{0, 0}, {1, 0}, {2, 0}}));
    ExpectNoBadRequests();

    // The injected delays come back: never less, and the best of three close to them.
    std::map<std::string, int> measured = MeasuredDelays(log);
    std::map<std::string, int> injected = {{"127.0.0.1", 30}, {"127.0.0.2", 80}, {"127.0.0.3", 120}};
    for (const auto& [addr, d] : injected) {
        ASSERT_TRUE(measured.count(addr)) << addr;
        EXPECT_GE(measured[addr], d) << addr;
        EXPECT_LE(measured[addr], d + 50) << addr;
    }
    EXPECT_TRUE(log.Has("Start check net..."));
    EXPECT_TRUE(log.Has("Recv server addr: 127.0.0.2."));
    EXPECT_TRUE(log.Has("Recv server addr: 127.0.0.3."));
    // The result stays readable while the test runs on.
    _TBX_S_NET_STP_CHECK_RESULT_DATA again{};
    EXPECT_EQ(TBX_F_NET_STP_MC_QueryCheckState(test_, &again), 1);
    EXPECT_STREQ(again.sSrvIpaddr, "127.0.0.2");
}

TEST_F(ServerTest, NameIsLookedUp) {
    StartResponder(R"({"servers": {"127.0.0.1": {"delay": 0, "group": 4, "load": 3, "complete": true}}})");
    StartTest("localhost", 0, 0);
    auto r = nxtptest::WaitResult(test_, kResultWaitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->iResult, 0);
    EXPECT_STREQ(r->sSrvIpaddr, "127.0.0.1");
    EXPECT_EQ(Probes()["127.0.0.1"], (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(ServerTest, FailedLookupGivesCode1) {
    LogCapture log;
    StartResponder("{}");
    StartTest("", 0); // a name that resolves nowhere, without asking any name server
    auto r = nxtptest::WaitResult(test_, kResultWaitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->iResult, 1);
    EXPECT_TRUE(log.Has("Check net dns fail."));
    // A failed flow stays failed: an hour later it has not turned into a success.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    nxtptest::JumpTicks(3700 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    _TBX_S_NET_STP_CHECK_RESULT_DATA later{};
    ASSERT_EQ(TBX_F_NET_STP_MC_QueryCheckState(test_, &later), 1);
    EXPECT_EQ(later.iResult, 1);
}

// Without an answer that marks the server list complete the test gives up 7 s after the
// flow start with code 2, and not before.
TEST_F(ServerTest, IncompleteListGivesCode2) {
    struct Case {
        const char* what;
        const char* config;
    } cases[] = {
        {"answers without the complete bit",
         R"({"servers": {"127.0.0.1": {"delay": 0, "group": 1, "load": 1}}})"},
        {"no answer", R"({"servers": {}})"},
    };
    for (const Case& c : cases) {
        StartResponder(c.config);
        StartTest("127.0.0.1", 1, 0);
        ASSERT_TRUE(responder_.WaitLine(
            [](const std::string& l) { return l.rfind("PROBE 127.0.0.1 2 ", 0) == 0; }, kResultWaitMs))
            << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        _TBX_S_NET_STP_CHECK_RESULT_DATA r{};
        EXPECT_EQ(TBX_F_NET_STP_MC_QueryCheckState(test_, &r), 0) << c.what;
        nxtptest::JumpTicks(7000);
        auto result = nxtptest::WaitResult(test_, kResultWaitMs);
        ASSERT_TRUE(result.has_value()) << c.what;
        EXPECT_EQ(result->iResult, 2) << c.what;
        TearDown();
    }
}

// Answers forged from another address, and answers that do not echo the probe's tick,
// are not taken: without the checks 127.0.0.2 (forged idle) or 127.0.0.3 (fast and idle
// but echoing wrong ticks) would be chosen.
TEST_F(ServerTest, ForgedAnswersChangeNothing) {
    LogCapture log;
    StartResponder(R"({"servers": {
        "127.0.0.1": {"delay": 40, "group": 1, "load": 20, "complete": true, "list": ["127.0.0.2", "127.0.0.3"]},
        "127.0.0.2": {"delay": 10, "group": 1, "load": 30, "forge_from": "127.0.0.9",
                      "forge": {"load": 0, "list": ["127.0.0.4"]}},
        "127.0.0.3": {"delay": 0, "group": 1, "load": 0, "wrong_tick": true},
        "127.0.0.4": {"delay": 0, "group": 1, "load": 0}}})");
    StartTest("127.0.0.1", 0);
    auto r = nxtptest::WaitResult(test_, kResultWaitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->iResult, 0);
    EXPECT_STREQ(r->sSrvIpaddr, "127.0.0.1");
    std::map<std::string, int> measured = MeasuredDelays(log);
    EXPECT_GE(measured["127.0.0.2"], 10); // the real answer, not the forged one sent at once
    EXPECT_EQ(measured.count("127.0.0.3"), 0u);
    EXPECT_EQ(Probes().count("127.0.0.4"), 0u); // the forged list taught nothing
    ExpectNoBadRequests();
}

// The NAT check runs after the latency test from the test's own UDP port, so the answers
// reach it; each answer combination gives its NAT type and sub-result.
struct NatCase {
    const char* name;
    const char* nat; // the responder's "nat" configuration
    int32_t type;
    int32_t value;
    bool hostAddress; // the first answer reports the host's own address
    bool timeout;     // nothing answers: the tick is moved past the 8 s time-out
};

class ServerTestNat : public ServerTest, public ::testing::WithParamInterface<NatCase> {};

TEST_P(ServerTestNat, GivesItsType) {
    const NatCase& c = GetParam();
    std::string nat = c.nat;
    std::string host = nxtptest::HostAddress();
    if (c.hostAddress) {
        if (host.empty()) {
            GTEST_SKIP() << "the machine has no address besides loopback";
        }
        nat = R"({"kinds": [1], "public": ")" + host + R"("})";
    }
    // A forged answer reports the host's own address (or one like it) as the public one.
    size_t at = nat.find("HOST");
    if (at != std::string::npos) {
        nat.replace(at, 4, host.empty() ? "10.0.0.5" : host);
    }
    StartResponder(
        R"({"servers": {"127.0.0.1": {"delay": 0, "group": 1, "load": 1, "complete": true}}, "nat": )" + nat +
        "}");
    StartTest("127.0.0.1", 1, 0);
    auto first = responder_.WaitLine([](const std::string& l) { return l.rfind("NATREQ 110001 ", 0) == 0; },
                                     kResultWaitMs);
    ASSERT_TRUE(first.has_value()) << "no NAT check request arrived";
    if (c.timeout) {
        _TBX_S_NET_STP_CHECK_RESULT_DATA early{};
        EXPECT_EQ(TBX_F_NET_STP_MC_QueryCheckState(test_, &early), 0);
        nxtptest::JumpTicks(8000);
    }
    auto r = nxtptest::WaitResult(test_, kResultWaitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->iResult, 0);
    EXPECT_STREQ(r->sSrvIpaddr, "127.0.0.1");
    EXPECT_EQ(r->iNetType, c.type);
    EXPECT_EQ(r->iNetValue, c.value);
    // The public address and port are what the server saw: this machine over loopback and
    // the test's own UDP port, the one its probes left from.
    std::istringstream in(first->substr(std::string("NATREQ 110001 ").size()));
    std::string addr, peerAddr;
    uint32_t id = 0;
    int peerPort = 0;
    in >> addr >> id >> peerAddr >> peerPort;
    if (c.type != 0) {
        EXPECT_STREQ(r->sPublicIpaddr, c.hostAddress ? host.c_str() : "127.0.0.1");
        EXPECT_EQ(r->usPublicPort, peerPort);
    }
    EXPECT_GE(peerPort, 30132);
    EXPECT_LE(peerPort, 30132 + 9 * 1000 + 999 + 27);
    ExpectNoBadRequests();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerTestNat,
    ::testing::Values(NatCase{"NoAnswer", R"({"kinds": []})", 0, 0, false, true},
                      NatCase{"OwnAddress", "", 1, 0, true, false},
                      NatCase{"AllThreeKinds", R"({"kinds": [1, 2, 3]})", 2, 0, false, false},
                      NatCase{"Kinds1And3", R"({"kinds": [1, 3]})", 2, 0, false, false},
                      NatCase{"Kinds1And2", R"({"kinds": [1, 2]})", 3, 0, false, false},
                      NatCase{"SecondSeesSame", R"({"kinds": [1], "imm": "same"})", 4, 0, false, false},
                      NatCase{"SecondSilent", R"({"kinds": [1], "imm": "silent"})", 4, 0, false, false},
                      NatCase{"NoSecondServer", R"({"kinds": [1], "second": ""})", 4, 0, false, false},
                      NatCase{"SecondSeesOtherPort", R"({"kinds": [1], "imm": "port"})", 5, 2, false, false},
                      NatCase{"SecondSeesOtherAddr", R"({"kinds": [1], "imm": "addr"})", 5, 3, false, false},
                      // A kind-1 answer from another address reporting a local address, and a
                      // kind-3 answer with another request id: neither is taken.
                      NatCase{"Forged",
                              R"({"kinds": [1], "imm": "same", "forge": true, "forge_public": "HOST"})", 4, 0,
                              false, false}),
    [](const ::testing::TestParamInfo<NatCase>& info) { return std::string(info.param.name); });

// One hour after a NAT check the check runs again and refreshes the NAT fields; it does
// not run again sooner.
TEST_F(ServerTest, NatCheckRepeatsEveryHour) {
    StartResponder(R"({"servers": {"127.0.0.1": {"delay": 0, "group": 1, "load": 1, "complete": true}},
                       "nat": {"kinds": [1], "imm": "same"}})");
    StartTest("127.0.0.1", 1, 0);
    auto r = nxtptest::WaitResult(test_, kResultWaitMs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->iNetType, 4);
    ASSERT_TRUE(responder_.Command(R"({"nat": {"kinds": [1], "imm": "port"}})"));
    size_t requests = responder_.LinesWith("NATREQ 110001").size();
    nxtptest::JumpTicks(3500 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(responder_.LinesWith("NATREQ 110001").size(), requests);
    nxtptest::JumpTicks(100 * 1000);
    auto later = nxtptest::WaitResultWhere(
        test_, [](const _TBX_S_NET_STP_CHECK_RESULT_DATA& x) { return x.iNetType == 5; }, kResultWaitMs);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->iResult, 0);
    EXPECT_EQ(later->iNetValue, 2);
    EXPECT_STREQ(later->sSrvIpaddr, "127.0.0.1");
    EXPECT_GT(responder_.LinesWith("NATREQ 110001").size(), requests);
}

TEST_F(ServerTest, SynCheckServer) {
    StartResponder(R"({"servers": {"127.0.0.1": {"delay": 5, "group": 1, "load": 1, "complete": true}}})");
    _TBX_S_NET_STP_CHECK_RESULT_DATA r{};
    EXPECT_EQ(TBX_F_NET_STP_MC_SynCheckServer("127.0.0.1", responder_.Port(), 0, &r), 1);
    EXPECT_EQ(r.iResult, 0);
    EXPECT_STREQ(r.sSrvIpaddr, "127.0.0.1");
    LogCapture log;
    _TBX_S_NET_STP_CHECK_RESULT_DATA failed{};
    EXPECT_EQ(TBX_F_NET_STP_MC_SynCheckServer("", responder_.Port(), 0, &failed), 0);
    EXPECT_EQ(failed.iResult, 1);
    EXPECT_TRUE(log.Has("Test auth server fail."));
}

TEST_F(ServerTest, StopsWhateverItIsDoing) {
    StartResponder(R"({"servers": {"127.0.0.1": {"delay": 0, "group": 1, "load": 1, "complete": true}},
                       "nat": {"kinds": []}})");
    for (int wait : {0, 1, 50, 300, 900}) {
        StartTest("127.0.0.1", 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(TBX_F_NET_STP_MC_StopCheckServer(test_), 1);
        test_ = nullptr;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
}

} // namespace
