// Test side of peers/lan_device.py for the LAN device managers: starts the simulated
// device with a JSON configuration on free loopback ports, collects what it reports, and
// aims the LAN settings at it (loopback broadcast, its ports, a stepping clock).
#pragma once

#include "log_capture.h"
#include "peer_process.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lanmgr {

struct Recv {
    std::string socket;
    int type = -1;
    int length = 0;
    std::string fromIp;
    int fromPort = 0;
    std::vector<uint8_t> bytes;
    std::string toIp;
};

// A free UDP port on loopback (bound and released).
uint16_t FreeUdpPort();

class Peer {
  public:
    // "@NS@" and "@LAN@" in the configuration become ports the peer picks itself (nsPort(),
    // lanPort()).
    explicit Peer(std::string configJson);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return nsPort_ != 0; }
    uint16_t nsPort() const { return nsPort_; }
    uint16_t lanPort() const { return lanPort_; }

    std::vector<Recv> Received(const std::function<bool(const Recv&)>& filter = nullptr);
    // As Received, once at least one datagram passes the filter (the peer reports a datagram
    // before it answers, but its line may still be on the way); empty after the time.
    std::vector<Recv> WaitReceived(const std::function<bool(const Recv&)>& filter, int timeoutMs = 5000);
    std::vector<std::string> Lines(const std::string& prefix);
    bool WaitLine(const std::string& prefix, int timeoutMs);
    // No "CHECK bad" line so far.
    bool NoBadChecks();

  private:
    std::string configPath_;
    tbxtest::PeerProcess process_;
    uint16_t nsPort_ = 0;
    uint16_t lanPort_ = 0;
};

// A clock that moves by a fixed step every time it is read, so waits of seconds end after
// a few real polls.
struct SteppingClock {
    std::atomic<int64_t> nowMs{1000000};
    int64_t stepMs = 0;
    static int64_t Read(void* self) {
        auto* c = static_cast<SteppingClock*>(self);
        return c->nowMs.fetch_add(c->stepMs) + c->stepMs;
    }
};

using LogCapture = tbxtest::LogCapture;

} // namespace lanmgr
