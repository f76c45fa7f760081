/*
 * Runs a python3 peer script in a child process joined to the test by two pipes, and gives tests
 * ways to talk to it. Start forks the child, keeps the parent ends of the pipes and starts a
 * reader thread that splits stdout into lines in lines_ under mu_ and wakes cv_. Command, WaitLine
 * and ReadLine all wait on that condition variable until their line shows up, closed_ is set or
 * the time runs out. Stop closes stdin, signals and reaps the child, then raises stopping_ so the
 * reader can end and be joined before outFd_ is closed. The free functions reach a peer's TCP
 * control port and poll a condition.
 */
#include "peer_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbxtest {

// Stopping here means the child is reaped and the reader thread joined before the object's members
// go away.
PeerProcess::~PeerProcess() {
    Stop();
}

std::string PeerProcess::Start(const std::string& scriptPath, const std::vector<std::string>& args,
                               int timeoutMs) {
    // A second Start first ends the previous peer, so its pipes and reader thread are released
    // before new ones are made.
    Stop();
    int in[2];
    int out[2];
    // O_CLOEXEC keeps these ends out of any program exec'd by this or another fork; dup2 in the
    // child clears the flag on descriptors 0 and 1, so only those reach the script.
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
    // "-u" makes python unbuffered, so each printed line reaches the pipe at once and the first
    // one can be awaited.
    std::vector<std::string> all = {python, "-u", scriptPath};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must stay alive and unchanged until execvp; the
    // child has its own copy after fork.
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    // In the child the other pipe ends close at exec through O_CLOEXEC; if exec fails, _exit(127)
    // ends the child without running the parent's exit handlers or flushing its copied stdio
    // buffers.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The child's ends are closed in the parent even when fork failed; without this, reads on
    // out[0] would never see end of file after the child exits.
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
    {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.clear();
        // It starts at 1 because Start hands back the first line itself; ReadLine goes on from the
        // second.
        readAt_ = 1;
        closed_ = false;
    }
    // The thread is started only after outFd_ is set, since ReadLoop polls and reads it.
    reader_ = std::thread([this] { ReadLoop(); });
    std::unique_lock<std::mutex> lock(mu_);
    // A peer that exits without printing sets closed_ and ends this wait early instead of using up
    // the whole timeout.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !lines_.empty() || closed_; });
    // With no first line, the peer is stopped so a failed Start leaves no child or thread behind.
    if (lines_.empty()) {
        lock.unlock();
        Stop();
        return "";
    }
    return lines_.front();
}

// Only a line that begins exactly with "PORT " counts: "PORT 5060" gives 5060, while "PORT 0",
// "PORT 70000" or "PORT x" give 0.
uint16_t PeerProcess::PortOf(const std::string& line) {
    if (line.rfind("PORT ", 0) != 0) {
        return 0;
    }
    const long port = strtol(line.c_str() + 5, nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

// Reads stdout in chunks of up to 4096 bytes, keeps the unfinished tail in buffered, and adds each
// complete line without its newline to lines_, waking every waiter. End of file, a read error, or
// a silent poll after stopping_ ends the loop with closed_ set.
void PeerProcess::ReadLoop() {
    std::string buffered;
    char buf[4096];
    for (;;) {
        // A grandchild that inherited the pipe can keep it open after the peer is gone: once
        // Stop has reaped the peer, a quiet pipe ends the loop.
        pollfd p{outFd_, POLLIN, 0};
        // The 50 ms timeout bounds how long Stop's join waits once stopping_ is raised.
        const int ready = poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            if (stopping_) {
                break;
            }
            continue;
        }
        // A poll error other than EINTR gives n = -1 and ends the loop; a hung-up pipe reports
        // readiness and read returns 0.
        const ssize_t n = ready > 0 ? read(outFd_, buf, sizeof buf) : -1;
        if (n <= 0) {
            break;
        }
        buffered.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One chunk may hold several lines or part of one: "a\nb\nc" adds "a" and "b" and keeps
        // "c" until its newline arrives, so a last line without a newline is never added.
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
    // The count taken before writing keeps an "OK" printed for an earlier command from being taken
    // as this one's answer.
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        before = lines_.size();
    }
    const std::string line = json + "\n";
    // A short write counts as failure; the rest of the line is not sent.
    if (inFd_ < 0 || write(inFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mu_);
    // The wait ends on an "OK" at or after index before, on closed_, or on timeout; the trailing
    // !closed_ makes a peer that has closed count as failure even if it printed "OK".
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
    // seen survives across wakeups, so each line is tested by pred once; the search starts at
    // index 0, so the line Start returned is included.
    size_t seen = 0;
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (; seen < lines_.size(); ++seen) {
            if (pred(lines_[seen])) {
                found = lines_[seen];
                return true;
            }
        }
        return closed_;
    });
    return found;
}

std::optional<std::string> PeerProcess::ReadLine(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    // Lines already collected are returned without waiting, and after closed_ the remaining lines
    // still drain before nullopt comes back.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                 [&] { return readAt_ < lines_.size() || closed_; });
    if (readAt_ >= lines_.size()) {
        return std::nullopt;
    }
    return lines_[readAt_++];
}

std::vector<std::string> PeerProcess::Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    // The copy is taken under the lock so the caller can iterate while the reader keeps appending.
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
    // Closing stdin first gives the peer end of file on its commands; SIGTERM follows, then up to
    // 200 checks 10 ms apart, about 2 s, before SIGKILL and a blocking waitpid.
    if (inFd_ >= 0) {
        close(inFd_);
        inFd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 200 && !reaped; ++i) {
            reaped = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped) {
                usleep(10000);
            }
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // stopping_ is raised only once the child is reaped, so the reader still collects its last
    // output; it is lowered after the join so a later Start's reader is not told to stop.
    stopping_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    stopping_ = false;
    // outFd_ is closed only after the join, so the reader never polls a closed or reused
    // descriptor.
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

// Each command uses a new connection and reads until a chunk ends in a newline, end of file, an
// error or the 30 s receive timeout; whatever arrived before a close or timeout is returned.
// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test.
std::string ControlCommand(uint16_t port, const std::string& json) {
    if (port == 0) {
        return "";
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "";
    }
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = json + "\n";
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buf[65536];
            for (;;) {
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                reply.append(buf, static_cast<size_t>(n));
                if (reply.back() == '\n') {
                    reply.pop_back();
                    break;
                }
            }
        }
    }
    close(fd);
    return reply;
}

uint32_t ControlField(const std::string& obj, const char* name) {
    // The key needs exactly one space after the colon: in {"frames": 12} it finds "\"frames\": "
    // and stoull reads 12. The first match wins and the value is cut to 32 bits.
    const std::string key = std::string("\"") + name + "\": ";
    size_t at = obj.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<uint32_t>(std::stoull(obj.substr(at + key.size())));
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs, int pollMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // cond runs before the deadline is checked, so it is tried at least once even with a timeout
    // of 0; steady_clock keeps wall-clock changes from moving the deadline.
    for (;;) {
        if (cond()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

} // namespace tbxtest
