// LAN search under concurrent use: the table, refresh, trace and modify functions called
// from several threads while the search thread takes a stream of replies; start/stop
// cycles under traffic; transactions run in parallel, each on its own socket.
#include "TBX_MPI_MON_SearchDev.h"

#include "lansearch_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace lantest;

namespace {

// Three threads drive the record for 2.5 s while the peer streams 300 generated version-3 replies.
// Afterwards the table must settle at exactly 300 rows, and no snapshot taken during the run may
// have held a torn row.
TEST(LanSearchConcurrency, TableCallsFromManyThreadsWhileRepliesArrive) {
    LanDevicePeer peer(R"({"devices":[],"generate":{"count":300,"version":3,"kind":0},
                           "sdk_devices":[{"id":5,"text1":"sdk"}]})");
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 1, nullptr, 1), 1);

    std::atomic<bool> stop{false};
    std::atomic<int> maxRows{0};
    std::atomic<int> badRows{0};
    std::vector<std::thread> threads;
    // The reader checks every row of every snapshot. The adapter count must be in 0..5, the
    // version must be the generated 3, and sDevId must hold a NUL. Any other value means a row was
    // copied while it was being written. maxRows shows that rows were seen at all.
    threads.emplace_back([&] {
        while (!stop) {
            auto rows = rec.Table();
            maxRows = std::max<int>(maxRows, static_cast<int>(rows.size()));
            for (const auto& r : rows) {
                if (r.iAdapterNum < 0 || r.iAdapterNum > 5 || r.dwVersion != 3 ||
                    std::memchr(r.sDevId, 0, sizeof r.sDevId) == nullptr) {
                    ++badRows;
                }
            }
            rec.SdkTable();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // 100000 + i % 300 always has six digits, and substr(1) drops the leading 1. So i = 7
            // gives "GEN00007", and i = 307 gives the same id again.
            const std::string id = "GEN" + std::to_string(100000 + i % 300).substr(1);
            TBX_F_MPI_MON_SEARCH_ModifySearchDevName(&rec.m, id.c_str(), "renamed");
            // No row has the id "nobody", so this call runs the id lookup under contention without
            // changing any row.
            TBX_F_MPI_MON_SEARCH_ModifySearchDevId(&rec.m, "nobody", "nobody-else");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // i % 2 switches timed refresh off and on at every pass, with an interval of 1, while
            // the trace switches toggle in step.
            TBX_F_MPI_MON_SEARCH_SetRefreshMode(&rec.m, static_cast<uint32_t>(i % 2), 1);
            TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(&rec.m, "00-11-22-33-44-55", static_cast<uint32_t>(i % 2));
            TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(&rec.m, 5, static_cast<uint32_t>(i % 2));
            TBX_F_MPI_MON_SEARCH_SetSdkDevParam(&rec.m, 5, static_cast<uint32_t>(i));
            // Every 50th pass, roughly every 100 ms given the 2 ms sleep, this thread also forces
            // a LAN search and an SDK search.
            if (i % 50 == 0) {
                TBX_F_MPI_MON_SEARCH_RequRefresh(&rec.m);
                TBX_F_MPI_MON_SEARCH_RequSearchSdkDev(&rec.m);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    // The toggling thread may have stopped with refresh off. Refresh is turned back on so searches
    // keep going until all 300 devices are in the table.
    TBX_F_MPI_MON_SEARCH_SetRefreshMode(&rec.m, 1, 1);
    EXPECT_TRUE(WaitUntil([&] { return rec.Table().size() == 300; }, 30000));
    EXPECT_GT(maxRows.load(), 0);
    EXPECT_EQ(badRows.load(), 0);
}

// Runs six start/stop cycles against 200 devices. The client id from the first start must survive
// every restart, and each stop must clear pWork. The sleep grows by 50 ms per cycle, so each stop
// lands at a different point in the reply stream.
TEST(LanSearchConcurrency, StartAndStopUnderTraffic) {
    LanDevicePeer peer(R"({"devices":[],"generate":{"count":200,"version":1}})");
    ASSERT_TRUE(peer.ok());
    SearchRecord rec(peer);
    uint32_t client = 0;
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(TBX_F_MPI_MON_SEARCH_StartDevSearchServer(&rec.m, 1, nullptr, 1), 1);
        if (cycle == 0) {
            client = rec.m.dwClientId;
        }
        EXPECT_EQ(rec.m.dwClientId, client);
        EXPECT_TRUE(WaitUntil([&] { return !rec.Table().empty(); }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * cycle));
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(&rec.m);
        EXPECT_EQ(rec.m.pWork, nullptr);
    }
}

// Four threads run five transactions each at the same time. Thread t uses type 40+t, and the peer
// answers with result t+1 and t+1 body bytes, each equal to 40+t. For example, type 42 gets result
// 3 and three bytes of 0x2a. An answer handed to the wrong caller therefore fails the check.
TEST(LanSearchConcurrency, ParallelTransactionsEachGetTheirOwnAnswer) {
    LanDevicePeer peer(R"({"devices":[],"transactions":{
        "40":[{"result":1,"body_hex":"28"}], "41":[{"result":2,"body_hex":"2929"}],
        "42":[{"result":3,"body_hex":"2a2a2a"}], "43":[{"result":4,"body_hex":"2b2b2b2b"}]}})");
    ASSERT_TRUE(peer.ok());
    // The transactions go to the peer's two ports over the loopback broadcast. The last line of
    // the test restores the same default target that LanTransaction's TearDown sets.
    ASSERT_EQ(TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", peer.nsPort(), peer.sdkPort()), 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                unsigned char* reply = nullptr;
                int len = 0;
                int result = 0;
                const unsigned char body[1] = {static_cast<unsigned char>(i)};
                int ok = TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(static_cast<uint32_t>(40 + t), body, 1,
                                                                  &reply, &len, &result, 15000);
                bool good = ok == 1 && result == t + 1 && len == t + 1 && reply != nullptr;
                for (int k = 0; good && k < len; ++k) {
                    good = reply[k] == 40 + t;
                }
                failures += good ? 0 : 1;
                // The reply is freed after every attempt, whether it succeeded or not; a null
                // reply is harmless to free.
                std::free(reply);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("255.255.255.255", 28450, 28460);
}

} // namespace
