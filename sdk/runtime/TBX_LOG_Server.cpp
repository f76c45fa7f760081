/*
 * Sends each log line through one process-wide LogService record guarded by a single mutex. Emit
 * formats the text into a reused buffer and writes it to the daily or named file and the console.
 * It queues the line with "\r\n" for the local listener and the upload client, and puts a
 * fixed-size record on the host's queue. Flags are atomics stored without the lock; strings, the
 * day count, the buffer and the output pointers change only under the mutex. The stop calls take
 * the pointer under the mutex and end the old worker outside it.
 */
#include "TBX_LOG_Server.h"

#include "TBX_LOG_UpClient.h"
#include "TBX_LOG_Work.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "t_sprintf.h"

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The service's one record; built before main and alive for the whole process, exit included.
struct LogService {
    void* hMutex = TBX_F_THREAD_Mutex_Create();
    std::string sDir;
    std::string sFileName;
    bool bUseNamedFile = false;
    std::atomic<int64_t> llMaxFileSize{0};
    std::atomic<int> iWriteFile{1};
    std::atomic<int> iShowLog{1};
    std::atomic<int> iEnglishHead{0};
    std::atomic<int> iInfoToFile{0};
    // Stored only under the mutex even though atomic, which is what lets SetRecvLogQueue promise
    // that no line still uses a replaced queue.
    std::atomic<void*> hRecordQueue{nullptr};
    std::atomic<TBX_PFN_LOG_WALL_CLOCK> pfnClock{nullptr};
    // Date of the day that iDayLines counts; empty at start, so the first line to a daily file
    // always resets the count.
    char sDate[16] = {};
    int iDayLines = 0;
    // Line buffer shared by every Emit call and grown to fit the longest line so far; it is never
    // shrunk and is only used under the mutex.
    unsigned char* pLine = nullptr;
    int iLineCap = 0;
    _TBX_S_LOG_LISTEN_DATA* pListen = nullptr;
    _TBX_S_LOG_UPC_DATA* pUpClient = nullptr;
};

LogService& Service() {
    // Never destroyed: a thread that outlives main (a stop still running when the program
    // ends) may write one more line while the exit handlers run.
    static LogService* service = new LogService;
    return *service;
}

// Built before main so that the first line of any thread finds it ready.
[[maybe_unused]] LogService& g_forceInit = Service();

time_t Now() {
    TBX_PFN_LOG_WALL_CLOCK clock = Service().pfnClock.load();
    return clock != nullptr ? clock() : time(nullptr);
}

std::string WorkingDir() {
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) {
        return ".";
    }
    return buf;
}

// Makes the folder and its parents (mode 0775) where missing.
void TBX_F_LOG_SR_CreateLogDir(const std::string& dir) {
    std::string path;
    size_t pos = 0;
    // Each pass takes the prefix up to the next slash: for "/a/b/c" the searches start after the
    // leading slash and give "/a", "/a/b", then npos and the whole path, which ends the loop.
    // Errors from mkdir, such as an existing folder, are ignored.
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        path = dir.substr(0, pos);
        if (!path.empty()) {
            mkdir(path.c_str(), 0775);
        }
    }
}

void AppendToFile(const std::string& path, const char* line, bool emptyFirst) {
    // Mode "w" empties the file before the line, "a+" appends; the file is opened and closed for
    // every line, so a failed open just drops that line from the file.
    FILE* f = fopen(path.c_str(), emptyFirst ? "w" : "a+");
    if (f == nullptr) {
        return;
    }
    fputs(line, f);
    fputc('\n', f);
    fclose(f);
}

// Daily file "%s/LogYYYYMMDD.txt", emptied after the line limit; the caller holds the mutex.
void WriteDailyFile(LogService& s, time_t now, const char* line) {
    std::string cwd = WorkingDir();
    std::string dir = s.sDir.empty() ? cwd : s.sDir;
    // Only a folder other than the working one is checked, and any stat failure leads to an
    // attempt to create it.
    if (dir != cwd) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0) {
            TBX_F_LOG_SR_CreateLogDir(dir);
        }
    }
    struct tm tmNow {};
    localtime_r(&now, &tmNow);
    char date[16];
    strftime(date, sizeof date, "%Y%m%d", &tmNow);
    // A new date starts the count again; the count lives only in memory and restarts at zero with
    // the process.
    if (strcmp(date, s.sDate) != 0) {
        snprintf(s.sDate, sizeof s.sDate, "%s", date);
        s.iDayLines = 0;
    }
    bool emptyFirst = false;
    // With the count at 499999 the line is appended and the count becomes 500000; the next line
    // then empties the file, is written first and sets the count to 1.
    if (s.iDayLines >= TBX_D_LOG_DAILY_MAX_LINES) {
        s.iDayLines = 0;
        emptyFirst = true;
    }
    AppendToFile(dir + "/Log" + date + ".txt", line, emptyFirst);
    s.iDayLines++;
}

// The file's size in bytes; -1 when it cannot be read.
int64_t TBX_F_LOG_SR_ReadFileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The size is checked before the write, so with a 1 KiB cap a file of 1000 bytes still gets the
// next line and may pass 1024 bytes; only the line after that empties it. A missing file reads as
// -1 and is created by the append.
void WriteNamedFile(LogService& s, const char* line) {
    int64_t cap = s.llMaxFileSize.load();
    bool emptyFirst = false;
    if (cap > 0 && TBX_F_LOG_SR_ReadFileSize(s.sFileName) >= cap) {
        emptyFirst = true;
    }
    AppendToFile(s.sFileName, line, emptyFirst);
}

// Builds the line from local time; a result of in_iSize or more means the line was cut, and -1 is
// returned so no partial line is output.
int FormatInto(char* out_sLine, int in_iSize, time_t in_tNow, bool in_bPrompt, const char* in_sText) {
    struct tm tmNow {};
    localtime_r(&in_tNow, &tmNow);
    char hms[16];
    strftime(hms, sizeof hms, "%H:%M:%S", &tmNow);
    const char* head;
    if (Service().iEnglishHead.load() != 0) {
        head = in_bPrompt ? "[Prompt]" : "[Log]";
    } else {
        head = in_bPrompt ? "[" TBX_D_LOG_HEAD_PROMPT_GBK "]" : "[" TBX_D_LOG_HEAD_LOG_GBK "]";
    }
    int n = t_snprintf(out_sLine, static_cast<size_t>(in_iSize), "%s    %s  %s", hms, head, in_sText);
    return n < in_iSize ? n : -1;
}

int Emit(const char* in_sText, int in_iLevel, bool prompt) {
    LogService& s = Service();
    const char* text = in_sText != nullptr ? in_sText : "";
    // The time is read before waiting for the mutex, so the stamp is when the call came, and the
    // same value feeds the line, the daily file name and the record.
    time_t now = Now();

    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    size_t textLen = strlen(text);
    bool formatted = false;
    // The bound keeps need from overflowing int. The 50 extra bytes hold the time, the spaces, the
    // longest head and the terminating zero: a 100-byte text needs 150 bytes, and the buffer grows
    // only when its capacity is below that.
    if (textLen < static_cast<size_t>(INT_MAX - 64)) {
        int need = static_cast<int>(textLen) + 50;
        if (s.iLineCap >= need || TBX_F_MEM_MG_AllocDataBuf(&s.pLine, &s.iLineCap, need) == 1) {
            formatted = FormatInto(reinterpret_cast<char*>(s.pLine), s.iLineCap, now, prompt, text) >= 0;
        }
    }
    // When the buffer cannot grow or the line does not fit, no file, console or network output
    // gets the line, yet the record below is still queued.
    if (formatted) {
        char* line = reinterpret_cast<char*>(s.pLine);
        // Log lines go to the file whenever file writing is on; prompt lines need the info-to-file
        // flag as well. The console flag does not tell the two kinds apart.
        bool toFile = s.iWriteFile.load() != 0 && (!prompt || s.iInfoToFile.load() != 0);
        if (toFile) {
            if (!s.bUseNamedFile) {
                WriteDailyFile(s, now, line);
            } else {
                WriteNamedFile(s, line);
            }
        }
        if (s.iShowLog.load() != 0) {
            printf("%s\n", line);
        }
        size_t len = strlen(line);
        // The network outputs get the line with "\r\n" and without the terminating zero.
        std::string wire(line, len);
        wire += "\r\n";
        if (s.pListen != nullptr) {
            TBX_F_LOG_SR_PutListenLine(s.pListen, wire.data(), static_cast<int>(wire.size()));
        }
        if (s.pUpClient != nullptr) {
            TBX_F_LOG_UPC_PutLine(s.pUpClient, wire.data(), static_cast<int>(wire.size()));
        }
    }
    // The record is put under the mutex, so once SetRecvLogQueue has taken a queue away no
    // line still holds it and its owner may free it. The put never waits.
    void* q = s.hRecordQueue.load();
    if (q != nullptr) {
        unsigned char rec[TBX_D_LOG_RECORD_SIZE];
        TBX_F_LOG_SR_BuildRecord(rec, now, in_iLevel, text);
        TBX_F_TOOLS_QUEUE_SetData(q, rec, sizeof rec, 0);
    }
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return 1;
}

} // namespace

int TBX_F_LOG_SR_FormatLine(char* out_sLine, int in_iSize, time_t in_tNow, int in_iPrompt,
                            const char* in_sText) {
    if (out_sLine == nullptr || in_iSize <= 0) {
        return -1;
    }
    return FormatInto(out_sLine, in_iSize, in_tNow, in_iPrompt != 0, in_sText != nullptr ? in_sText : "");
}

// Layout of the 536 bytes: the 19-character time text at 0, zero-padded to 20, then the level as a
// 4-byte int32 in host byte order at 20. From 24 comes "time  message", with the message cut to
// 489 characters. At most 19 + 2 + 489 = 510 bytes land in the 512 bytes from 24, so the body is
// always followed by zeros.
void TBX_F_LOG_SR_BuildRecord(unsigned char* out_pRecord, time_t in_tNow, int in_iLevel,
                              const char* in_sText) {
    memset(out_pRecord, 0, TBX_D_LOG_RECORD_SIZE);
    struct tm tmNow {};
    localtime_r(&in_tNow, &tmNow);
    char stamp[TBX_D_LOG_RECORD_TIME_SIZE] = {};
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmNow);
    memcpy(out_pRecord, stamp, strlen(stamp));
    int32_t level = in_iLevel;
    memcpy(out_pRecord + TBX_D_LOG_RECORD_TIME_SIZE, &level, 4);
    const char* text = in_sText != nullptr ? in_sText : "";
    size_t n = strnlen(text, TBX_D_LOG_RECORD_MSG_CHARS);
    std::string body = std::string(stamp) + "  " + std::string(text, n);
    memcpy(out_pRecord + 24, body.data(), body.size());
}

int TBX_F_LOG_SR_WriteLog(const char* in_sText, int in_iLevel) {
    return Emit(in_sText, in_iLevel, false);
}

int TBX_F_LOG_SR_ShowInfo(const char* in_sText) {
    return Emit(in_sText, TBX_D_LOG_LEVEL_PROMPT, true);
}

int TBX_F_LOG_SR_WriteLogF(int in_iLevel, const char* in_sFormat, ...) {
    char line[1024];
    va_list args;
    va_start(args, in_sFormat);
    vsnprintf(line, sizeof line, in_sFormat, args);
    va_end(args);
    return Emit(line, in_iLevel, false);
}

int TBX_F_LOG_SR_ShowInfoF(const char* in_sFormat, ...) {
    char line[1024];
    va_list args;
    va_start(args, in_sFormat);
    vsnprintf(line, sizeof line, in_sFormat, args);
    va_end(args);
    return Emit(line, TBX_D_LOG_LEVEL_PROMPT, true);
}

int TBX_F_LOG_SR_SetLogDir(const char* in_sDir) {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    // Cut to 255 characters; null or an empty string sends daily files to the working folder.
    s.sDir = in_sDir != nullptr ? std::string(in_sDir).substr(0, 255) : std::string();
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return 1;
}

int TBX_F_LOG_SR_SetLogFileName(const char* in_sPath) {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    if (in_sPath != nullptr) {
        // The name and the switch change together under the mutex because Emit reads both for one
        // line.
        s.sFileName = std::string(in_sPath).substr(0, 255);
        s.bUseNamedFile = true;
    } else {
        s.sFileName.clear();
        s.bUseNamedFile = false;
    }
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return 1;
}

int TBX_F_LOG_SR_SetMaxLogFileSize(int in_iSizeKb) {
    // KiB are turned into bytes in 64 bits, so 2097152 KiB gives 2147483648 bytes without
    // overflow; zero or a negative size removes the cap.
    Service().llMaxFileSize.store(in_iSizeKb > 0 ? static_cast<int64_t>(in_iSizeKb) * 1024 : 0);
    return 1;
}

int TBX_F_LOG_SR_SetRecvLogQueue(void* in_hQueue) {
    LogService& s = Service();
    // Waits for a line being written: after this returns the old queue is no longer used.
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    s.hRecordQueue.store(in_hQueue);
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return 1;
}

int TBX_F_LOG_SR_SetIfShowLog(int in_iFlag) {
    Service().iShowLog.store(in_iFlag != 0);
    return 1;
}

int TBX_F_LOG_SR_SetIfShowInfoWriteFile(int in_iFlag) {
    Service().iInfoToFile.store(in_iFlag != 0);
    return 1;
}

int TBX_F_LOG_SR_SetIfShowEnglishLogHead(int in_iFlag) {
    Service().iEnglishHead.store(in_iFlag != 0);
    return 1;
}

int TBX_F_LOG_SR_SetIfWriteLogToFile(int in_iFlag) {
    Service().iWriteFile.store(in_iFlag != 0);
    return 1;
}

int TBX_F_LOG_SR_StartLogService(int in_iPort) {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    // A running listener keeps its port; the port asked for now is ignored and 1 is returned.
    if (s.pListen != nullptr) {
        TBX_F_THREAD_Mutex_Unlock(s.hMutex);
        return 1;
    }
    s.pListen = TBX_F_LOG_SR_StartLogListenServer(in_iPort);
    int ok = s.pListen != nullptr ? 1 : 0;
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return ok;
}

int TBX_F_LOG_SR_StopLogService() {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    _TBX_S_LOG_LISTEN_DATA* p = s.pListen;
    s.pListen = nullptr;
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    // Stopped outside the mutex: the worker never takes it, but lines must not wait.
    TBX_F_LOG_SR_StopLogListenServer(p);
    return 1;
}

int TBX_F_LOG_SR_GetLogServicePort() {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    // 0 when no listener runs; with a listener started on port 0 this gives the port actually
    // bound.
    int port = s.pListen != nullptr ? TBX_F_LOG_SR_QueryListenPort(s.pListen) : 0;
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return port;
}

int TBX_F_LOG_SR_StartLogUpClient(const char* in_sKind, const char* in_sIdentity, const char* in_sServerIp,
                                  int in_iPort) {
    // Any running client is stopped first; lines logged until the new client is set are not
    // uploaded.
    TBX_F_LOG_SR_StopLogUpClient();
    _TBX_S_LOG_UPC_DATA* p = TBX_F_LOG_UPC_StartLogUpServer(in_sKind, in_sIdentity, in_sServerIp, in_iPort);
    if (p == nullptr) {
        return 0;
    }
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    // Set under the mutex only after the thread runs, so Emit never sees a half-built client.
    s.pUpClient = p;
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    return 1;
}

int TBX_F_LOG_SR_StopLogUpClient() {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    _TBX_S_LOG_UPC_DATA* p = s.pUpClient;
    s.pUpClient = nullptr;
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
    // Ended outside the mutex so logging threads do not wait for the worker; a null pointer is
    // ignored by the stop.
    TBX_F_LOG_UPC_StopLogUpServer(p);
    return 1;
}

void TBX_F_LOG_SR_SetWallClockForTest(TBX_PFN_LOG_WALL_CLOCK in_pfnClock) {
    Service().pfnClock.store(in_pfnClock);
}

// Under the mutex because Emit reads and changes the same count; setting 500000 makes the next
// line empty today's file, as long as the date matches the last line's.
void TBX_F_LOG_SR_SetDailyLineCountForTest(int in_iCount) {
    LogService& s = Service();
    TBX_F_THREAD_Mutex_Lock(s.hMutex);
    s.iDayLines = in_iCount;
    TBX_F_THREAD_Mutex_Unlock(s.hMutex);
}
