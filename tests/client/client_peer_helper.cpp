/*
 * Test utilities for the client core. A namespace-scope LogFolder sends the SDK's log files into a
 * temporary folder that is removed at exit. SteppingClock hands the SDK a clock that advances on
 * every read, and /proc listings count open descriptors and threads for leak checks. WaitUntil
 * polls a condition against a deadline, and WaitResources builds on it. Bytes writes and reads
 * little-endian fields through bounds-checked at(). FreePort supplies loopback ports to
 * ClosedTcpPort and to the one-time broadcast setup in UseLoopbackNetwork.
 */
#include "client_peer_helper.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace clienttest {

namespace {

// Every program of this folder writes its log files into a folder of its own below the
// build tree, removed at exit: a test never leaves a daily log file in the working folder.
struct LogFolder {
    std::string path;
    LogFolder() {
        const std::string base = std::string(TBX_BINARY_DIR) + "/test-tmp";
        std::filesystem::create_directories(base);
        std::string pattern = base + "/log-XXXXXX";
        // mkdtemp fills in the XXXXXX in place. If it fails, path stays empty, the log directory
        // is left as it was, and the destructor removes nothing.
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            TBX_F_LOG_SR_SetLogDir(path.c_str());
        }
        TBX_F_LOG_SR_SetIfShowLog(0);
    }
    ~LogFolder() {
        // File logging is switched off before the folder is removed, so the logger stops writing
        // into it first.
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

// Constructed during static initialisation and destroyed at exit, so each test program that links
// this file gets its own log folder.
LogFolder g_logFolder;

int CountDir(const char* path) {
    int n = 0;
    DIR* d = opendir(path);
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(d)) {
        // Every name starting with a dot is skipped, which drops the . and .. entries from the
        // count.
        n += e->d_name[0] != '.';
    }
    closedir(d);
    return n;
}

uint16_t FreePort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
    // is then closed, so the port is only likely free, not reserved.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

} // namespace

// ---- LogCapture --------------------------------------------------------------------

// ---- SteppingClock -----------------------------------------------------------------

_TBX_S_SYS_CLOCK SteppingClock::Clock() {
    _TBX_S_SYS_CLOCK c;
    c.pfnNow = &SteppingClock::Read;
    c.pUser = this;
    return c;
}

int64_t SteppingClock::Read(void* user) {
    auto* self = static_cast<SteppingClock*>(user);
    // fetch_add returns the old value, so with a step of 1000 the first read gives 1000 and the
    // second 2000. Reads divides now_ by the step to count them.
    return self->now_.fetch_add(self->step_) + self->step_;
}

// ---- Resources and waits -----------------------------------------------------------

int CountFds() {
    return CountDir("/proc/self/fd") - 1; // the listing's own descriptor
}

int CountThreads() {
    return CountDir("/proc/self/task");
}

bool WaitResources(int fds, int threads, int timeoutMs) {
    return WaitUntil([&] { return CountFds() <= fds && CountThreads() <= threads; }, timeoutMs);
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    const int64_t end = TBX_F_THREAD_MonotonicMs() + timeoutMs;
    for (;;) {
        if (cond()) {
            return true;
        }
        // The deadline is checked after cond, so the condition gets at least one try even with a
        // timeout of 0.
        if (TBX_F_THREAD_MonotonicMs() > end) {
            return false;
        }
        usleep(5000);
    }
}

// ---- Bytes -------------------------------------------------------------------------

Bytes& Bytes::u32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    return *this;
}

Bytes& Bytes::u16(size_t off, uint16_t v) {
    b.at(off) = static_cast<uint8_t>(v);
    b.at(off + 1) = static_cast<uint8_t>(v >> 8);
    return *this;
}

Bytes& Bytes::str(size_t off, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        b.at(off + i) = static_cast<uint8_t>(s[i]);
    }
    return *this;
}

uint32_t Bytes::get32(size_t off) const {
    return static_cast<uint32_t>(b.at(off)) | (static_cast<uint32_t>(b.at(off + 1)) << 8) |
           (static_cast<uint32_t>(b.at(off + 2)) << 16) | (static_cast<uint32_t>(b.at(off + 3)) << 24);
}

uint16_t Bytes::get16(size_t off) const {
    // Each byte is promoted to int before the shift, and the result is cut back to 16 bits.
    return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

std::string Bytes::text(size_t off, size_t size) const {
    std::string s;
    // Stops at the first zero byte or after size bytes, whichever comes first, so fixed-width
    // fields need not be terminated.
    for (size_t i = 0; i < size && b.at(off + i) != 0; ++i) {
        s.push_back(static_cast<char>(b.at(off + i)));
    }
    return s;
}

uint16_t ClosedTcpPort() {
    return FreePort(SOCK_STREAM);
}

void UseLoopbackNetwork() {
    // A function-local static: the lambda runs once per process and later calls do nothing. Both
    // broadcast ports are picked as free at that first call.
    static const bool done = [] {
        TBX_F_LOG_SR_SetIfShowLog(0);
        return TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", FreePort(SOCK_DGRAM),
                                                       FreePort(SOCK_DGRAM)) == 1;
    }();
    (void)done;
}

} // namespace clienttest
