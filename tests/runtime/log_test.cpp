/*
 * Tests the log service end to end: how lines are formatted, the fixed-size records it puts into a
 * host's queue, daily and named log files with their limits, and the two network outputs, an
 * upload client that connects out and a loopback listener. Log settings are global to the process,
 * so the LogTest fixture resets them before each test and unhooks the record queue and fake clock
 * after it. Time-dependent tests install FakeClock, which returns g_fakeNow, so the dates in
 * lines, records and file names are fixed. Network peers are plain POSIX sockets on 127.0.0.1.
 */
#include "TBX_LOG_Server.h"
#include "TBX_LOG_UpClient.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two lowercase hex digits per byte, high nibble first, so the byte 0xAB becomes "ab"; this lets
// byte strings compare as readable text.
std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Asks python3 for the GBK encoding of the word as hex, so the expected bytes come from an
// independent encoder; needs python3 on the PATH, and the trailing newline of print is stripped.
std::string PythonGbkHex(const char* word) {
    std::string out;
    std::string cmd = std::string("python3 -c \"print('") + word + "'.encode('gbk').hex())\"";
    EXPECT_EQ(tbxtest::RunCommand(cmd, &out), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// tm_isdst = -1 lets mktime decide whether daylight saving applies, so the result is the local
// wall time given, matching the local times the log prints.
time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return mktime(&t);
}

// Read by FakeClock once it is installed with SetWallClockForTest; each test sets it before the
// writes it wants stamped.
time_t g_fakeNow = 0;
time_t FakeClock() {
    return g_fakeNow;
}

class LogTest : public ::testing::Test {
  protected:
    // Settings persist between tests in one process, so console, file and English head are turned
    // off and the file name and folder are cleared each time.
    void SetUp() override {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_LOG_SR_SetIfShowEnglishLogHead(0);
        TBX_F_LOG_SR_SetLogFileName(nullptr);
        TBX_F_LOG_SR_SetLogDir("");
    }
    void TearDown() override {
        // Unhooks the queue before the test frees it and drops the fake clock so later tests see
        // real time.
        TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        TBX_F_LOG_SR_SetWallClockForTest(nullptr);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_LOG_SR_SetIfShowEnglishLogHead(0);
    }
};

TEST_F(LogTest, HeadWordsAreGbkBytes) {
    EXPECT_EQ(Hex(TBX_D_LOG_HEAD_LOG_GBK), PythonGbkHex("日志"));
    EXPECT_EQ(Hex(TBX_D_LOG_HEAD_PROMPT_GBK), PythonGbkHex("提示"));
}

TEST_F(LogTest, LineFormats) {
    time_t t = LocalTime(2024, 2, 29, 9, 5, 7);
    char line[128];
    struct Case {
        int english;
        int prompt;
        std::string expect;
    } cases[] = {
        {0, 0, std::string("09:05:07    [") + TBX_D_LOG_HEAD_LOG_GBK + "]  hello"},
        {0, 1, std::string("09:05:07    [") + TBX_D_LOG_HEAD_PROMPT_GBK + "]  hello"},
        {1, 0, "09:05:07    [Log]  hello"},
        {1, 1, "09:05:07    [Prompt]  hello"},
    };
    for (const auto& c : cases) {
        TBX_F_LOG_SR_SetIfShowEnglishLogHead(c.english);
        // The layout is HH:MM:SS, four spaces, the head in brackets, two spaces, the text; n is
        // the length without the terminator.
        int n = TBX_F_LOG_SR_FormatLine(line, sizeof line, t, c.prompt, "hello");
        EXPECT_EQ(std::string(line), c.expect);
        EXPECT_EQ(n, static_cast<int>(c.expect.size()));
    }
    // Too small a buffer is reported, not overrun.
    char small[10];
    // Ten bytes cannot hold the nine-character time, the spaces and the head, so the call returns
    // -1 instead of writing past the buffer.
    EXPECT_EQ(TBX_F_LOG_SR_FormatLine(small, sizeof small, t, 0, "hello"), -1);
}

TEST_F(LogTest, RecordLayoutAndTruncation) {
    void* q = nullptr;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, 10), 1);
    TBX_F_LOG_SR_SetRecvLogQueue(q);
    g_fakeNow = LocalTime(2023, 12, 31, 23, 59, 58);
    TBX_F_LOG_SR_SetWallClockForTest(FakeClock);
    std::string msg(600, 'm');
    msg[0] = 'A';
    TBX_F_LOG_SR_WriteLog(msg.c_str(), 2);
    TBX_F_LOG_SR_ShowInfo("progress");

    unsigned char rec[TBX_D_LOG_RECORD_SIZE + 8];
    int len = sizeof rec;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0), 1);
    // A record is 536 bytes: a 20-byte time field (19 characters and a zero), a 4-byte level at
    // offset 20, and text from offset 24.
    ASSERT_EQ(len, 536);
    EXPECT_STREQ(reinterpret_cast<char*>(rec), "2023-12-31 23:59:58");
    EXPECT_EQ(rec[19], 0);
    int32_t level = 0;
    std::memcpy(&level, rec + 20, 4);
    EXPECT_EQ(level, 2);
    std::string text(reinterpret_cast<char*>(rec + 24));
    // The text is the 19-character time, two spaces and the first 489 message characters, 510 in
    // all; the rest of the record up to byte 536 must be zero.
    EXPECT_EQ(text, "2023-12-31 23:59:58  " + msg.substr(0, 489));
    for (int i = 24 + static_cast<int>(text.size()); i < 536; ++i) {
        ASSERT_EQ(rec[i], 0) << i;
    }

    len = sizeof rec;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0), 1);
    std::memcpy(&level, rec + 20, 4);
    // ShowInfo records carry level 3, where WriteLog was given 2.
    EXPECT_EQ(level, 3);
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 24), "2023-12-31 23:59:58  progress");
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
}

// With room for two records the third write is dropped; the two older ones stay in order rather
// than being overwritten.
TEST_F(LogTest, FullRecordQueueDropsTheNewRecord) {
    void* q = nullptr;
    ASSERT_EQ(TBX_F_TOOLS_QUEUE_InitQueue(&q, 2), 1);
    TBX_F_LOG_SR_SetRecvLogQueue(q);
    for (const char* s : {"first", "second", "third"}) {
        TBX_F_LOG_SR_WriteLog(s, 2);
    }
    EXPECT_EQ(TBX_F_TOOLS_QUEUE_GetCount(q), 2);
    unsigned char rec[TBX_D_LOG_RECORD_SIZE];
    int len = sizeof rec;
    TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(rec + 24)).find("first"), std::string::npos);
    len = sizeof rec;
    TBX_F_TOOLS_QUEUE_GetData(q, rec, &len, 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(rec + 24)).find("second"), std::string::npos);
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&q);
}

// Splits on '\n' only; bytes after the last newline are not returned, so a partly written last
// line is ignored.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<uint8_t> bytes = tbxtest::ReadFile(path);
    std::vector<std::string> out;
    std::string cur;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(b);
        }
    }
    return out;
}

TEST_F(LogTest, DailyFileInWorkingFolderRollsOverAndEmptiesAtTheLimit) {
    tbxtest::TempDir dir;
    std::string oldCwd = std::filesystem::current_path();
    // With no log folder set the daily file goes to the working folder, so the test moves into a
    // temporary one and moves back at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    TBX_F_LOG_SR_SetWallClockForTest(FakeClock);
    TBX_F_LOG_SR_SetIfWriteLogToFile(1);
    TBX_F_LOG_SR_SetIfShowEnglishLogHead(1);

    g_fakeNow = LocalTime(2025, 6, 30, 23, 59, 59);
    TBX_F_LOG_SR_WriteLog("day one", 2);
    TBX_F_LOG_SR_ShowInfo("prompts stay out of the file");
    g_fakeNow = LocalTime(2025, 7, 1, 0, 0, 0);
    TBX_F_LOG_SR_WriteLog("day two a", 2);
    TBX_F_LOG_SR_WriteLog("day two b", 2);

    // Files are named Log plus the local date as YYYYMMDD; the write one second after midnight
    // starts a new file, and the ShowInfo line stays out.
    EXPECT_EQ(Lines(dir.file("Log20250630.txt")), std::vector<std::string>{"23:59:59    [Log]  day one"});
    EXPECT_EQ(Lines(dir.file("Log20250701.txt")),
              (std::vector<std::string>{"00:00:00    [Log]  day two a", "00:00:00    [Log]  day two b"}));

    // The line after the day's limit empties the file first.
    TBX_F_LOG_SR_SetDailyLineCountForTest(TBX_D_LOG_DAILY_MAX_LINES);
    // The counter is set to the daily maximum, so this write empties the file before writing and
    // it ends with one line.
    TBX_F_LOG_SR_WriteLog("fresh start", 2);
    EXPECT_EQ(Lines(dir.file("Log20250701.txt")), std::vector<std::string>{"00:00:00    [Log]  fresh start"});

    // Prompt lines join the file when asked.
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(1);
    TBX_F_LOG_SR_ShowInfo("now in the file");
    TBX_F_LOG_SR_SetIfShowInfoWriteFile(0);
    // The fresh-start line plus the prompt make two lines.
    EXPECT_EQ(Lines(dir.file("Log20250701.txt")).size(), 2u);
    ASSERT_EQ(chdir(oldCwd.c_str()), 0);
}

TEST_F(LogTest, DailyFileInAFolderThatIsMade) {
    tbxtest::TempDir dir;
    std::string folder = dir.file("logs/deeper");
    TBX_F_LOG_SR_SetLogDir(folder.c_str());
    TBX_F_LOG_SR_SetWallClockForTest(FakeClock);
    TBX_F_LOG_SR_SetIfWriteLogToFile(1);
    g_fakeNow = LocalTime(2030, 1, 2, 3, 4, 5);
    TBX_F_LOG_SR_WriteLog("into a new folder", 2);
    // The two missing folder levels are made before the file is opened.
    EXPECT_EQ(Lines(folder + "/Log20300102.txt").size(), 1u);
    TBX_F_LOG_SR_SetLogDir("");
}

// A thread still writing lines while the program ends (a window's stop still running when
// the main window closed) finds the service whole until the process is gone.
TEST_F(LogTest, LinesWrittenWhileTheProcessEndsFindTheServiceWhole) {
    // The threadsafe death test style runs the child as a fresh process, so the writing thread
    // starts in the child and not in a fork of a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tbxtest::TempDir dir;
    const std::string folder = dir.file("late");
    EXPECT_EXIT(
        {
            TBX_F_LOG_SR_SetLogDir(folder.c_str());
            TBX_F_LOG_SR_SetIfWriteLogToFile(1);
            tbxtest::LoopWhileTheProcessEnds([] { TBX_F_LOG_SR_WriteLogF(3, "stop %d", 1); });
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")));
}

// The cap is given in KiB, so 1 means about 1024 bytes.
TEST_F(LogTest, NamedFileIsEmptiedAtItsCap) {
    tbxtest::TempDir dir;
    std::string path = dir.file("named.log");
    TBX_F_LOG_SR_SetLogFileName(path.c_str());
    TBX_F_LOG_SR_SetMaxLogFileSize(1);
    TBX_F_LOG_SR_SetIfWriteLogToFile(1);
    std::string chunk(300, 'x');
    for (int i = 0; i < 5; ++i) {
        TBX_F_LOG_SR_WriteLog(chunk.c_str(), 2);
    }
    // Lines of about 320 bytes: after four the file is past 1 KiB, so the fifth empties it.
    EXPECT_EQ(Lines(path).size(), 1u);
    TBX_F_LOG_SR_SetMaxLogFileSize(0);
    TBX_F_LOG_SR_SetLogFileName(nullptr);
}

// ---------------------------------------------------------------- network outputs

int ListenLoopback(unsigned short* port) {
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    *port = ntohs(a.sin_port);
    return fd;
}

bool ReadExactly(int fd, void* buf, size_t n) {
    timeval tv{5, 0};
    // A 5-second receive time-out makes a missing byte fail the read instead of hanging the test;
    // r <= 0 covers both a closed peer and the time-out.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, static_cast<char*>(buf) + got, n - got, 0);
        if (r <= 0) {
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

TEST_F(LogTest, UploadClientSendsHelloThenLines) {
    unsigned short port = 0;
    int lfd = ListenLoopback(&port);
    const char kind[] = "\xBF\xCD\xBB\xA7\xB6\xCB"; // "client" in GBK, as the bus passes it
    ASSERT_EQ(TBX_F_LOG_SR_StartLogUpClient(kind, "client-id-1234", "127.0.0.1", port), 1);
    int cfd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(cfd, 0);
    // The hello is 68 bytes: four marker bytes, the kind in 32 bytes from offset 4, the id in 32
    // bytes from offset 36.
    unsigned char hello[68];
    ASSERT_TRUE(ReadExactly(cfd, hello, sizeof hello));
    EXPECT_EQ(hello[0], 0xFF);
    EXPECT_EQ(hello[1], 0xEF);
    EXPECT_EQ(hello[2], 0x01);
    EXPECT_EQ(hello[3], 0xFF);
    EXPECT_STREQ(reinterpret_cast<char*>(hello + 4), kind);
    EXPECT_STREQ(reinterpret_cast<char*>(hello + 36), "client-id-1234");

    TBX_F_LOG_SR_SetIfShowEnglishLogHead(1);
    TBX_F_LOG_SR_WriteLog("uploaded line", 2);
    std::string expectTail = "[Log]  uploaded line\r\n";
    std::string got;
    char c;
    // Reads byte by byte until it has the 8-character time, the 4 spaces and the expected tail;
    // only the tail is compared because the time is real.
    while (got.size() < 8 + 4 + expectTail.size() && ReadExactly(cfd, &c, 1)) {
        got += c;
    }
    EXPECT_EQ(got.substr(got.size() - expectTail.size()), expectTail);
    EXPECT_EQ(TBX_F_LOG_SR_StopLogUpClient(), 1);
    close(cfd);
    close(lfd);
}

TEST(LogUpClient, HelloTextsAreCutTo31Characters) {
    unsigned char hello[68];
    std::string longText(40, 'k');
    TBX_F_LOG_UPC_BuildHello(hello, longText.c_str(), longText.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hello + 4)), longText.substr(0, 31));
    // 31 characters plus a zero fill each 32-byte field, so offsets 35 and 67 hold the
    // terminators.
    EXPECT_EQ(hello[35], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hello + 36)), longText.substr(0, 31));
    EXPECT_EQ(hello[67], 0);
}

TEST(LogUpClient, RetryScheduleAgainstARefusingPort) {
    unsigned short port = 0;
    int lfd = ListenLoopback(&port);
    // Closing the listener leaves the port without a listener, so each connect attempt is refused
    // at once.
    close(lfd); // nothing listens there now: connections are refused
    _TBX_S_LOG_UPC_DATA* p = TBX_F_LOG_UPC_InitData("k", "id", "127.0.0.1", port);
    ASSERT_NE(p, nullptr);
    std::vector<int64_t> attempts;
    // Passes every 500 ms of (fake) time for a minute.
    for (int64_t now = 100000; now <= 100000 + 60000; now += 500) {
        // A pass that starts an attempt raises iAttemptCount, which records when attempts happen.
        int before = p->iAttemptCount;
        EXPECT_EQ(TBX_F_LOG_UPC_DoWorkPass(p, now, 0), 0);
        if (p->iAttemptCount != before) {
            attempts.push_back(now - 100000);
        }
    }
    // Attempt gaps of 4, 6, 8 and then 10 seconds: the wait grows by 2 s per failure and stays at
    // 10 s.
    std::vector<int64_t> expect = {0, 4000, 10000, 18000, 28000, 38000, 48000, 58000};
    EXPECT_EQ(attempts, expect);
    TBX_F_LOG_UPC_UninitData(p);
}

// A listener whose accept queue is full drops new connections' first packets: a connect to
// it hangs until its time-out. The stop ends such a connect at once.
TEST(LogUpClient, StopEndsAConnectInProgress) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 0 gives the smallest accept queue the kernel allows, so it fills after few
    // connections.
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t l = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &l);
    // Connections nobody accepts fill the queue; one more must then hang.
    std::vector<int> fillers;
    auto hangs = [&] {
        // Non-blocking connect; if the socket is not writable within 300 ms the handshake is
        // stuck, meaning the queue is full; fillers stay open so it remains full.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd pf{fd, POLLOUT, 0};
        return poll(&pf, 1, 300) == 0;
    };
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        full = hangs();
    }
    if (!full) {
        for (int fd : fillers) {
            close(fd);
        }
        close(lfd);
        GTEST_SKIP() << "this kernel accepts connections beyond the listener's queue";
    }
    _TBX_S_LOG_UPC_DATA* p = TBX_F_LOG_UPC_StartLogUpServer("k", "id", "127.0.0.1", ntohs(a.sin_port));
    ASSERT_NE(p, nullptr);
    // The 300 ms gives the worker time to reach its connect so the stop meets it while it hangs.
    usleep(300000); // the worker connects at once, and hangs there
    const int64_t start = TBX_F_THREAD_MonotonicMs();
    TBX_F_LOG_UPC_StopLogUpServer(p);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - start, 1000) << "the stop waited for the connect's time-out";
    for (int fd : fillers) {
        close(fd);
    }
    close(lfd);
}

TEST_F(LogTest, ListenerIsOnLoopbackOnlyAndServesLines) {
    ASSERT_EQ(TBX_F_LOG_SR_StartLogService(0), 1);
    // A second start while running returns 1 and keeps the running service.
    EXPECT_EQ(TBX_F_LOG_SR_StartLogService(0), 1); // already running
    int port = TBX_F_LOG_SR_GetLogServicePort();
    ASSERT_GT(port, 0);

    // The listening socket is bound to 127.0.0.1, not to every address.
    std::string ss;
    // If ss is missing or prints nothing the bind check is skipped; the connect below still runs.
    tbxtest::RunCommand("ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null", &ss);
    if (!ss.empty()) {
        EXPECT_NE(ss.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << ss;
    }

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TBX_F_LOG_SR_SetIfShowEnglishLogHead(1);
    // The worker accepts on its next pass; keep logging until a line arrives.
    std::string got;
    // Each recv waits at most 200 ms, so 50 rounds bound the wait at about 10 s.
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (int i = 0; i < 50 && got.find("\r\n") == std::string::npos; ++i) {
        TBX_F_LOG_SR_WriteLog("to the listener", 2);
        char buf[256];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
            got.append(buf, static_cast<size_t>(r));
        }
    }
    EXPECT_NE(got.find("[Log]  to the listener\r\n"), std::string::npos);
    close(fd);
    EXPECT_EQ(TBX_F_LOG_SR_StopLogService(), 1);
    // The port reads 0 once the service has stopped.
    EXPECT_EQ(TBX_F_LOG_SR_GetLogServicePort(), 0);
}

} // namespace
