// GetPushMsg on the record's push queue: an empty queue gives 0 once the record's clock has
// passed the wait (and not before); items of several producers come out once each and in
// each producer's order.
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PushRequ.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Clock.h"
#include "TBX_TOOLS_Queue.h"
#include "client_platform_helper.h"
#include "client_record_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Each test starts a client on the loopback address after handing the record options a manual
// clock, so the test moves the record's clock by hand instead of waiting in real time.
class GetPushMsg : public ::testing::Test {
  protected:
    void SetUp() override {
        clienttest::UseLoopbackNetwork();
        ASSERT_EQ(TBX_F_MPI_MON_CLT_InitClientLog(0), 1);
        pClientEnvData->stRecordOpts.stClock = clock_.Clock();
        ASSERT_EQ(TBX_F_MPI_MON_CLT_StartClient("127.0.0.1", 18392), 1);
        client_ = pClientEnvData->pClientData;
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        TBX_F_MPI_MON_CLT_StopClient();
        TBX_F_MPI_MON_CLT_UninitClientEnv();
    }
    // Builds one queue item as three 32-bit words: type at byte 0, producer at 4, sequence at 8.
    // GetPushMsg hands the first word back as iType and the other two at byData and byData+4, so
    // Put(9, 1, 2) reads back as iType 9 with data words 1 and 2.
    bool Put(int32_t type, uint32_t producer, uint32_t seq) {
        unsigned char item[TBX_D_MPI_MON_PUSH_MSG_SIZE] = {};
        tbxbo::Put32(item, static_cast<uint32_t>(type));
        tbxbo::Put32(item + 4, producer);
        tbxbo::Put32(item + 8, seq);
        return TBX_F_TOOLS_QUEUE_SetData(client_->hPushMsgQueue, item, sizeof item, 1000) == 1;
    }

    TBX_C_SYS_ManualClock clock_;
    clienttest::FileEnv files_;
    _TBX_S_MPI_MON_CLIENT_DATA* client_ = nullptr;
};

TEST_F(GetPushMsg, AnEmptyQueueGivesZeroOnceTheRecordsClockPassesTheWait) {
    _TBX_S_MPI_MON_PUSH_MSG msg;
    std::atomic<bool> done{false};
    // The waiting call runs on its own thread so this thread can step the clock, and done shows
    // whether it has returned yet.
    auto result = std::async(std::launch::async, [&] {
        const int r = TBX_F_MPI_MON_CLT_GetPushMsg(client_, &msg, 60000);
        done = true;
        return r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    // 100 ms of real time and then 59999 clock units, one short of the wait, must both leave the
    // call still waiting.
    clock_.Advance(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // This unit brings the clock to 60000, so the wait ends and the call gives 0.
    clock_.Advance(1);
    // The ten-second bound stops a wait that never ends from hanging the test.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    // Wait 0 looks once.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetPushMsg(client_, &msg, 0), 0);
    ASSERT_TRUE(Put(9, 1, 2));
    ASSERT_EQ(TBX_F_MPI_MON_CLT_GetPushMsg(client_, &msg, 0), 1);
    EXPECT_EQ(msg.iType, 9);
    EXPECT_EQ(tbxbo::Get32(msg.byData), 1u);
    EXPECT_EQ(tbxbo::Get32(msg.byData + 4), 2u);

    // A null client gives 0 and sets last error 12; a null message also gives 0.
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetPushMsg(nullptr, &msg, 0), 0);
    char text[256];
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetLastErrorEx(sizeof text, text), 12);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetPushMsg(client_, nullptr, 0), 0);
}

TEST_F(GetPushMsg, ItemsOfSeveralProducersComeOutOnceEachInOrder) {
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kEach = 500;
    std::vector<std::thread> producers;
    // Four producers each put 500 items at the same time, tagged with their own index and
    // sequences 0 to 499.
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([this, p] {
            for (uint32_t i = 0; i < kEach; ++i) {
                ASSERT_TRUE(Put(2, p, i));
            }
        });
    }
    // next[p] holds the sequence expected next from producer p. Items from different producers may
    // interleave, but any loss, repeat or reordering within one producer fails the check at 104.
    std::vector<uint32_t> next(kProducers, 0);
    uint32_t taken = 0;
    _TBX_S_MPI_MON_PUSH_MSG msg;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls with wait 0 and yields when the queue is empty; the 30-second deadline ends the loop
    // if items never arrive.
    while (taken < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
        if (TBX_F_MPI_MON_CLT_GetPushMsg(client_, &msg, 0) != 1) {
            std::this_thread::yield();
            continue;
        }
        const uint32_t p = tbxbo::Get32(msg.byData);
        ASSERT_LT(p, kProducers);
        ASSERT_EQ(tbxbo::Get32(msg.byData + 4), next[p]);
        ++next[p];
        ++taken;
    }
    for (auto& t : producers) {
        t.join();
    }
    // All 2000 items came out, and the queue is left empty.
    EXPECT_EQ(taken, kProducers * kEach);
    EXPECT_EQ(TBX_F_MPI_MON_CLT_GetPushMsg(client_, &msg, 0), 0);
}

} // namespace
