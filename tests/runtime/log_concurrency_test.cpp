// Lines from many threads while others change the settings: no data races, no lost records.
#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogConcurrency, WritersAndSettersRunTogether) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    void* q = nullptr;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, 100000), 1);
    TBX_F_LOG_SR_SetRecvLogQueue(q);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        int i = 0;
        while (!stop.load()) {
            TBX_F_LOG_SR_SetIfShowEnglishLogHead(i & 1);
            TBX_F_LOG_SR_SetIfShowInfoWriteFile(0);
            TBX_F_LOG_SR_SetLogDir((i & 2) ? "" : "");
            TBX_F_LOG_SR_SetMaxLogFileSize(i & 7);
            ++i;
        }
    });
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                std::string s = "thread " + std::to_string(t) + " line " + std::to_string(i);
                if (i % 2 == 0) {
                    TBX_F_LOG_SR_WriteLog(s.c_str(), 2);
                } else {
                    TBX_F_LOG_SR_ShowInfo(s.c_str());
                }
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    stop = true;
    setter.join();
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q), kThreads * kLines);
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
}

// A host takes its record queue away and frees it while lines are being written: once the
// setter has returned, no line may still put into the freed queue.
TEST(LogConcurrency, ARecordQueueTakenAwayMayBeFreedAtOnce) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                TBX_F_LOG_SR_WriteLog("a line while the queue changes", 2);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        void* q = nullptr;
        ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, 8), 1);
        TBX_F_LOG_SR_SetRecvLogQueue(q);
        std::this_thread::yield();
        TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        TBX_F_TOOLS_QUEUE_FreeQueue(&q);
    }
    stop = true;
    for (auto& w : writers) {
        w.join();
    }
}

} // namespace
