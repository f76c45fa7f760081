// The simulated platform server (peers/platform_server.py) run as a child process for a
// test, with its control channel and a capture of the SDK's log lines.
#pragma once

#include "log_capture.h"
#include "peer_process.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tbxtest {

struct PeerPacket {
    uint32_t func = 0;
    uint32_t direction = 0;
    uint32_t trans = 0;
    uint32_t extra = 0;
    uint32_t result = 0;
    uint32_t flags = 0;
    std::string body; // hex
};

class PlatformPeer {
  public:
    explicit PlatformPeer(const std::vector<std::string>& extraArgs = {});
    ~PlatformPeer() = default;
    PlatformPeer(const PlatformPeer&) = delete;
    PlatformPeer& operator=(const PlatformPeer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }

    // One control command (a JSON object); returns the reply line ("" when it failed).
    std::string Command(const std::string& json);
    std::vector<PeerPacket> Received(int func = -1);
    // Polls Received(func) until the predicate holds or the time is up.
    bool WaitReceived(int func, const std::function<bool(const std::vector<PeerPacket>&)>& pred,
                      int timeoutMs = 10000);
    int OpenConns();
    bool WaitOpenConns(int count, int timeoutMs = 10000);

  private:
    PeerProcess proc_;
    uint16_t port_ = 0;
    uint16_t control_ = 0;
};

// A loopback port nobody listens on (bound, then closed).
uint16_t ClosedPort();

// Hex text of bytes, and back.
std::string Hex(const void* data, size_t len);
std::vector<uint8_t> Unhex(const std::string& hex);

} // namespace tbxtest
