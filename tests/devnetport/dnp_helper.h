// The port-mapping server's world for tests: the simulated transfer server its client logs in
// to, TCP services of the simulated device (echo and HTTP) and local sockets that play the
// clients of a mapped port.
#pragma once

#include "TBX_MPI_MON_DevNetPortServer.h"
#include "peer_process.h"
#include "test_support.h"
#include "transfer_peer_helper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dnptest {

// The one wait for a mapping's camera connect and the cloud login (generous for a loaded
// machine; waits end as soon as their condition holds).
constexpr int kWait = 30000;

// Loopback network, no console log; once per program.
void Prepare();

// A TCP service of the simulated device (peers/epmy_device.py): "echo", "sink", "source" or
// "http" (args: --file).
class Service {
  public:
    bool Start(const std::string& service, const std::vector<std::string>& more = {});
    uint16_t port() const { return port_; }
    tbxtest::PeerProcess& peer() { return peer_; }

  private:
    tbxtest::PeerProcess peer_;
    uint16_t port_ = 0;
};

// Sends all bytes on one thread while reading what comes back on the caller's, until as
// many bytes came back as went out, the peer ended or 120 s passed; the bytes read.
std::vector<uint8_t> RoundTrip(int fd, const std::vector<uint8_t>& data);
// Reads until the peer ends the connection (true) or the time is up.
bool ReadToEnd(int fd, std::vector<uint8_t>* out, int timeoutMs = 60000);
// sha256 of the bytes by sha256sum (nobody here wrote it): the hex text.
std::string Sha256(const std::vector<uint8_t>& data);
// Local TCP listeners of the port (ss -ltn): their local addresses, e.g. "127.0.0.1:32301".
std::vector<std::string> Listeners(uint16_t port);
// Polls the condition every 10 ms until it holds or the time is up.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = kWait);

} // namespace dnptest
