// Log lines per second: with only the record-queue output (how the client runs the log)
// and with daily-file output.
#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// With console and file output off, the queue made here is the log's only output.
void BM_LogToRecordQueue(benchmark::State& state) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    void* q = nullptr;
    TBX_F_TOOLS_QUEUE_InitQueue(&q, 500);
    TBX_F_LOG_SR_SetRecvLogQueue(q);
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    for (auto _ : state) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT TBX_F_PVM_SRSP_SendOrderRespMsg fail.", 2);
        // The host drains the queue as it goes.
        int len = sizeof rec;
        // Taking one record back after each write keeps the queue from filling.
        TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0);
    }
    // The queue is detached before it is freed, so later log lines do not reach freed memory.
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
    state.SetItemsProcessed(state.iterations());
}

void BM_LogToDailyFile(benchmark::State& state) {
    // The folder name carries the process id, so runs at the same time use separate files.
    std::string dir = std::filesystem::temp_directory_path() / ("bench-log-" + std::to_string(getpid()));
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetLogDir(dir.c_str());
    TBX_F_LOG_SR_SetIfWriteLogToFile(1);
    for (auto _ : state) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_PVM_SRSP_DoNetData_NET_TCP_CONNECT TBX_F_PVM_SRSP_SendOrderRespMsg fail.", 2);
    }
    // File output is turned off before the folder is removed.
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_LOG_SR_SetLogDir("");
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LogToRecordQueue);
BENCHMARK(BM_LogToDailyFile);

} // namespace

BENCHMARK_MAIN();
