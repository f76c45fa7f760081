// Interim log service: console echo and the host's record queue. The daily and named
// files, the local listeners and the upload client come with the full service.
#include "TBX_LOG_Server.h"

#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::atomic<void*> g_hRecordQueue{nullptr};
std::atomic<int> g_iShowLog{1};

void Emit(const char* in_sText, int in_iLevel, const char* in_sHead) {
    if (in_sText == nullptr) {
        return;
    }
    time_t now = time(nullptr);
    struct tm tmNow {};
    localtime_r(&now, &tmNow);
    if (g_iShowLog.load()) {
        char hms[16];
        strftime(hms, sizeof hms, "%H:%M:%S", &tmNow);
        printf("%s    [%s]  %s\n", hms, in_sHead, in_sText);
    }
    void* q = g_hRecordQueue.load();
    if (q != nullptr) {
        unsigned char rec[TBX_D_LOG_RECORD_SIZE] = {};
        char stamp[20] = {};
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmNow);
        memcpy(rec, stamp, strlen(stamp));
        memcpy(rec + 20, &in_iLevel, 4);
        snprintf(reinterpret_cast<char*>(rec + 24), 512, "%s  %.489s", stamp, in_sText);
        TBX_F_TOOLS_QUEUE_SetData(q, rec, sizeof rec, 0);
    }
}

}  // namespace

int TBX_F_LOG_SR_WriteLog(const char* in_sText, int in_iLevel) {
    Emit(in_sText, in_iLevel, "Log");
    return 1;
}

int TBX_F_LOG_SR_ShowInfo(const char* in_sText) {
    Emit(in_sText, 3, "Prompt");
    return 1;
}

int TBX_F_LOG_SR_SetLogDir(const char*) { return 1; }
int TBX_F_LOG_SR_SetLogFileName(const char*) { return 1; }
int TBX_F_LOG_SR_SetMaxLogFileSize(int) { return 1; }
int TBX_F_LOG_SR_SetRecvLogQueue(void* in_hQueue) {
    g_hRecordQueue.store(in_hQueue);
    return 1;
}
int TBX_F_LOG_SR_SetIfShowLog(int in_iFlag) {
    g_iShowLog.store(in_iFlag);
    return 1;
}
int TBX_F_LOG_SR_SetIfShowInfoWriteFile(int) { return 1; }
int TBX_F_LOG_SR_SetIfShowEnglishLogHead(int) { return 1; }
int TBX_F_LOG_SR_SetIfWriteLogToFile(int) { return 1; }
int TBX_F_LOG_SR_StartLogService(int) { return 0; }
int TBX_F_LOG_SR_StopLogService() { return 1; }
int TBX_F_LOG_SR_StartLogUpClient(const char*, const char*, const char*, int) { return 0; }
int TBX_F_LOG_SR_StopLogUpClient() { return 1; }
