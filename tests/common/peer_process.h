// A simulated peer (a python3 script of peers/) in a child process, for every test folder:
// its stdout lines are collected by a reader thread (so a chatty peer never blocks on a full
// pipe), its stdin takes JSON command lines that it answers with "OK".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tbxtest {

class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs "python3 -u <scriptPath> <args...>" and waits for its first line; the line, or ""
    // when the peer did not start or printed nothing in time.
    std::string Start(const std::string& scriptPath, const std::vector<std::string>& args = {},
                      int timeoutMs = 60000);
    // The port of a "PORT <n>" line, or 0.
    static uint16_t PortOf(const std::string& line);
    // Sends a JSON line and waits for an "OK" printed after it.
    bool Command(const std::string& json, int timeoutMs = 20000);
    // Waits for a line (any since the start) that satisfies pred; the line.
    std::optional<std::string> WaitLine(const std::function<bool(const std::string&)>& pred, int timeoutMs);
    // The next line after the first that no ReadLine call has returned yet.
    std::optional<std::string> ReadLine(int timeoutMs);
    std::vector<std::string> Lines() const;
    // Lines that start with the prefix.
    std::vector<std::string> LinesWith(const std::string& prefix) const;
    // Ends the peer (SIGTERM, SIGKILL if it lingers) and reaps it.
    void Stop();

  private:
    void ReadLoop();

    int pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t readAt_ = 1;
    bool closed_ = false;
    std::atomic<bool> stopping_{false};
};

// One JSON line to a peer's control port on loopback; its reply line without the newline,
// "" when the peer could not be reached (a reply waits at most 30 s).
std::string ControlCommand(uint16_t port, const std::string& json);
// The number after "name": in a control reply (or one object of it), 0 without one.
uint32_t ControlField(const std::string& obj, const char* name);

// Polls the condition every pollMs until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 10000, int pollMs = 5);

} // namespace tbxtest
