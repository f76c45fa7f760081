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
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            TBX_F_LOG_SR_SetLogDir(path.c_str());
        }
        TBX_F_LOG_SR_SetIfShowLog(0);
    }
    ~LogFolder() {
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

LogFolder g_logFolder;

int CountDir(const char* path) {
    int n = 0;
    DIR* d = opendir(path);
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(d)) {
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
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

} // namespace

// ---- PeerProcess -------------------------------------------------------------------

PeerProcess::~PeerProcess() {
    Stop();
}

std::string PeerProcess::Start(const std::string& script, const std::vector<std::string>& args) {
    Stop();
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        return "";
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return "";
    }
    // The system interpreter starts fastest (a version manager's wrapper can take seconds);
    // any python3 with its standard library will do.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> all = {python, "-u", tbxtest::SourceDir() + "/peers/" + script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return "";
    }
    pid_ = pid;
    inFd_ = in[1];
    outFd_ = out[0];
    closed_ = false;
    reader_ = std::thread([this] { ReadLoop(); });
    auto first = WaitLine([](const std::string&) { return true; }, 60000);
    if (!first) {
        Stop();
        return "";
    }
    return *first;
}

void PeerProcess::ReadLoop() {
    std::string buffered;
    char buf[4096];
    for (;;) {
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        buffered.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffered.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mu_);
            lines_.push_back(buffered.substr(0, nl));
            buffered.erase(0, nl + 1);
            cv_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

bool PeerProcess::Command(const std::string& json, int timeoutMs) {
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        before = lines_.size();
    }
    std::string line = json + "\n";
    if (inFd_ < 0 || write(inFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (size_t i = before; i < lines_.size(); ++i) {
            if (lines_[i] == "OK") {
                return true;
            }
        }
        return closed_;
    }) && !closed_;
}

std::optional<std::string> PeerProcess::WaitLine(const std::function<bool(const std::string&)>& pred,
                                                 int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& l : lines_) {
            if (pred(l)) {
                found = l;
                return true;
            }
        }
        return closed_;
    });
    return found;
}

std::vector<std::string> PeerProcess::Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

std::vector<std::string> PeerProcess::LinesWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
        if (l.rfind(prefix, 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

void PeerProcess::Stop() {
    if (inFd_ >= 0) {
        close(inFd_);
        inFd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

// ---- LogCapture --------------------------------------------------------------------

LogCapture::LogCapture() {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 100000);
    TBX_F_LOG_SR_SetRecvLogQueue(queue_);
}

LogCapture::~LogCapture() {
    TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
    TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
}

std::vector<std::string> LogCapture::Lines() {
    unsigned char rec[TBX_D_LOG_RECORD_SIZE + 8];
    int len = sizeof rec;
    while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
        rec[sizeof rec - 1] = 0;
        // "YYYY-MM-DD hh:mm:ss  " precedes the message.
        std::string text(reinterpret_cast<char*>(rec + 24));
        lines_.push_back(text.size() > 21 ? text.substr(21) : text);
        len = sizeof rec;
    }
    return lines_;
}

int LogCapture::Count(const std::string& text) {
    int n = 0;
    for (const std::string& l : Lines()) {
        n += l == text;
    }
    return n;
}

bool LogCapture::WaitFor(const std::string& text, int count, int timeoutMs) {
    return WaitUntil([&] { return Count(text) >= count; }, timeoutMs);
}

// ---- SteppingClock -----------------------------------------------------------------

_TBX_S_SYS_CLOCK SteppingClock::Clock() {
    _TBX_S_SYS_CLOCK c;
    c.pfnNow = &SteppingClock::Read;
    c.pUser = this;
    return c;
}

int64_t SteppingClock::Read(void* user) {
    auto* self = static_cast<SteppingClock*>(user);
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
    return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

std::string Bytes::text(size_t off, size_t size) const {
    std::string s;
    for (size_t i = 0; i < size && b.at(off + i) != 0; ++i) {
        s.push_back(static_cast<char>(b.at(off + i)));
    }
    return s;
}

uint16_t ClosedTcpPort() {
    return FreePort(SOCK_STREAM);
}

void UseLoopbackNetwork() {
    static const bool done = [] {
        TBX_F_LOG_SR_SetIfShowLog(0);
        return TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", FreePort(SOCK_DGRAM),
                                                       FreePort(SOCK_DGRAM)) == 1;
    }();
    (void)done;
}

} // namespace clienttest
