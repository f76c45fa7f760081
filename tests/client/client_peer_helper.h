// Shared by the client core tests: a simulated peer process, the SDK's log lines, a
// stepping clock, resource counts and little-endian byte fixtures. Every test program of
// this folder also writes its log files into a temporary folder of its own (see
// client_peer_helper.cpp), never into the working or source folder.
#pragma once

#include "log_capture.h"
#include "TBX_SYS_Clock.h"
#include "peer_process.h"
#include "test_support.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

// A python peer of peers/ in a child process (see tbxtest::PeerProcess); Start takes the
// script's name within peers/.
class PeerProcess : public tbxtest::PeerProcess {
  public:
    std::string Start(const std::string& script, const std::vector<std::string>& args) {
        return tbxtest::PeerProcess::Start(tbxtest::SourceDir() + "/peers/" + script, args);
    }
};

using LogCapture = tbxtest::MessageCapture;

// A clock that moves on by a fixed step every time it is read, for loops that wait on a
// clock while polling a socket: each read is one step of simulated time.
class SteppingClock {
  public:
    explicit SteppingClock(int64_t stepMs) : step_(stepMs) {}
    _TBX_S_SYS_CLOCK Clock();
    int64_t Reads() const { return now_.load() / step_; }

  private:
    static int64_t Read(void* user);
    int64_t step_;
    std::atomic<int64_t> now_{0};
};

// Open descriptors and threads of this process; waits until both are back at (or below)
// the counts given.
int CountFds();
int CountThreads();
bool WaitResources(int fds, int threads, int timeoutMs = 5000);

// Polls the condition every 5 ms until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 10000);

// Little-endian bytes placed at the offsets of the layout tables.
struct Bytes {
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    Bytes& u32(size_t off, uint32_t v);
    Bytes& u16(size_t off, uint16_t v);
    Bytes& str(size_t off, const std::string& s);
    uint32_t get32(size_t off) const;
    uint16_t get16(size_t off) const;
    std::string text(size_t off, size_t size) const;
};

// A loopback TCP port nobody listens on (bound, then closed).
uint16_t ClosedTcpPort();

// Aims the LAN search of every bus at the loopback broadcast address and ports nobody uses,
// and keeps the log off the console. Call before creating a client record.
void UseLoopbackNetwork();

} // namespace clienttest
