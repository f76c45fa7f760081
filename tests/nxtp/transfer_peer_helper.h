// The simulated cloud transfer server (peers/transfer_server.py) as a child process, with
// its control channel, and a bus driven on a hand-stepped clock for the login tests.
#pragma once

#include "TBX_NXTP_McServer.h"
#include "TBX_SYS_Clock.h"
#include "peer_process.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace logintest {

struct PeerPacket {
    std::string via; // "plain" or "link"
    uint32_t func = 0;
    uint32_t direction = 0;
    uint32_t trans = 0;
    uint32_t result = 0;
    std::vector<uint8_t> body;
};

class TransferPeer {
  public:
    TransferPeer();
    ~TransferPeer() = default;
    TransferPeer(const TransferPeer&) = delete;
    TransferPeer& operator=(const TransferPeer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // One control command (a JSON object); the reply line, "" when it failed.
    std::string Command(const std::string& json);
    bool Set(const std::string& jsonFields) { return Ok(Command(R"({"cmd": "set", )" + jsonFields + "}")); }
    // Packets received so far (func < 0: all; via "": both ways).
    std::vector<PeerPacket> Received(int func = -1, const std::string& via = "");
    size_t Count(int func, const std::string& via = "") { return Received(func, via).size(); }
    bool Push(uint32_t func, const std::vector<uint8_t>& body, int piece = 0);
    static bool Ok(const std::string& reply) { return reply.find("\"ok\": true") != std::string::npos; }

  private:
    tbxtest::PeerProcess proc_;
    uint16_t port_ = 0;
    uint16_t control_ = 0;
};

// Polls the condition every 5 ms until it holds or the time is up.
using tbxtest::WaitUntil;
std::string Hex(const std::vector<uint8_t>& bytes);

// Waits until the bus thread has run two more passes (each reads the clock once).
bool WaitPasses(_TBX_S_NXTP_MCSERVER_DATA* bus, int passes = 2);
// Moves the manual clock forward in steps, letting the bus run two passes after each.
void Step(_TBX_S_NXTP_MCSERVER_DATA* bus, TBX_C_SYS_ManualClock& clock, int64_t totalMs, int64_t stepMs);

} // namespace logintest
