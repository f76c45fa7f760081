// The result of a running server test read from other threads while the test thread
// writes it (first result, then hourly NAT checks), and tests started and stopped on
// several threads at once. Built and run again under ThreadSanitizer.
#include "TBX_NET_STP_CheckServer.h"

#include "responder_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kConfig =
    R"({"servers": {"127.0.0.1": {"delay": 0, "group": 1, "load": 1, "complete": true}},
                                "nat": {"kinds": [1], "imm": "same"}})";

TEST(ServerTestConcurrency, ResultReadWhileNatChecksRewriteIt) {
    nxtptest::LogCapture log;
    nxtptest::Responder responder;
    uint16_t port = responder.Start(kConfig);
    ASSERT_NE(port, 0);
    const _TBX_S_SYS_CLOCK clock = nxtptest::JumpClock();
    _TBX_S_NET_STP_MC_SERVER_DATA* test = TBX_F_NET_STP_MC_StartCheckServer("127.0.0.1", port, 1, 1, &clock);
    ASSERT_NE(test, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                _TBX_S_NET_STP_CHECK_RESULT_DATA r{};
                if (TBX_F_NET_STP_MC_QueryCheckState(test, &r) == 1) {
                    ++reads;
                    // A read counts as torn unless every field matches one whole result: type 4
                    // value 0 for "same", or type 5 value 2 for "port", each with the fixed server
                    // and public address.
                    bool nat = (r.iNetType == 4 && r.iNetValue == 0) || (r.iNetType == 5 && r.iNetValue == 2);
                    if (r.iResult != 0 || std::strcmp(r.sSrvIpaddr, "127.0.0.1") != 0 ||
                        r.usSrvPort != port || !nat || std::strcmp(r.sPublicIpaddr, "127.0.0.1") != 0) {
                        ++torn;
                    }
                }
            }
        });
    }
    auto type = [&](int32_t want) {
        return nxtptest::WaitResultWhere(
                   test, [&](const _TBX_S_NET_STP_CHECK_RESULT_DATA& r) { return r.iNetType == want; }, 20000)
            .has_value();
    };
    EXPECT_TRUE(type(4));
    for (int round = 0; round < 3; ++round) {
        // Rounds 0 and 2 switch the responder to "port" (type 5) and round 1 switches it back to
        // "same" (type 4), so each hourly check changes the result.
        bool toPort = round % 2 == 0;
        ASSERT_TRUE(responder.Command(toPort ? R"({"nat": {"kinds": [1], "imm": "port"}})"
                                             : R"({"nat": {"kinds": [1], "imm": "same"}})"));
        // One hour of jumped ticks brings on the repeated NAT check.
        nxtptest::JumpTicks(3600 * 1000);
        EXPECT_TRUE(type(toPort ? 5 : 4)) << round;
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    // A positive count shows that the readers really overlapped the writes instead of never seeing
    // a result.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(TBX_F_NET_STP_MC_StopCheckServer(test), 1);
    // The jump offset is shared by every JumpClock, so it is cleared for later tests.
    nxtptest::ResetTicks();
}

TEST(ServerTestConcurrency, TestsStartAndStopOnSeveralThreads) {
    nxtptest::LogCapture log;
    nxtptest::Responder responder;
    uint16_t port = responder.Start(kConfig);
    ASSERT_NE(port, 0);
    std::atomic<int> results{0};
    std::vector<std::thread> owners;
    // Four threads start three tests each, with the NAT check off, on, off (i % 2) and the default
    // clock.
    for (int t = 0; t < 4; ++t) {
        owners.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                _TBX_S_NET_STP_MC_SERVER_DATA* test =
                    TBX_F_NET_STP_MC_StartCheckServer("127.0.0.1", port, static_cast<uint32_t>(i % 2), 0);
                ASSERT_NE(test, nullptr);
                if (i == 2 || t == 0) {
                    if (nxtptest::WaitResult(test, 20000).has_value()) {
                        ++results;
                    }
                } else {
                    // Tests that are not waited for are stopped mid-flow after 50 * (t + i) ms,
                    // from 50 ms up to 200 ms for t = 3, i = 1.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50 * (t + i)));
                }
                EXPECT_EQ(TBX_F_NET_STP_MC_StopCheckServer(test), 1);
            }
        });
    }
    for (auto& t : owners) {
        t.join();
    }
    EXPECT_EQ(results.load(), 3 + 3); // thread 0 waits every time, the others on their last
}

} // namespace
