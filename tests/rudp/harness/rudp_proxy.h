// User-space impairment proxy on loopback, for tests and benchmarks over real sockets
// (the kernel's own traffic shaping is not available everywhere).
//
// UDP: clients send to UdpPort(); each datagram is forwarded to the target port from a
// socket of the proxy, and the target's answers go back to the client that spoke last.
// Every datagram is lost, duplicated, delayed and held back (reordered) by the seeded
// impairment of its direction.
//
// TCP (optional): a connection accepted on TcpPort() is relayed to the TCP target; each
// chunk read in one direction is written to the other after that direction's delay. A byte
// stream cannot lose or reorder single packets in user space, so only the delay applies;
// packet loss for TCP has to come from a packet filter in front of the proxy.
//
// The proxy runs its own thread; everything it shares with the caller is atomic.
#pragma once

#include "rudp_harness.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace tbxrudp {

class ImpairProxy {
  public:
    // up: client to target, down: target to client. tcpTarget 0 = no TCP relay.
    ImpairProxy(uint16_t udpTarget, const Impairment& up, const Impairment& down, uint64_t seed,
                uint16_t tcpTarget = 0);
    ~ImpairProxy();
    ImpairProxy(const ImpairProxy&) = delete;
    ImpairProxy& operator=(const ImpairProxy&) = delete;

    bool Ok() const { return ok_; }
    uint16_t UdpPort() const { return udpPort_; }
    uint16_t TcpPort() const { return tcpPort_; }
    uint64_t Forwarded() const { return forwarded_.load(); }
    uint64_t Dropped() const { return dropped_.load(); }
    void Stop();

  private:
    void Run();

    Impairment up_;
    Impairment down_;
    uint64_t seed_;
    uint16_t udpTarget_;
    uint16_t tcpTarget_;
    int clientFd_ = -1; // UDP, faces the clients
    int targetFd_ = -1; // UDP, faces the target
    int listenFd_ = -1; // TCP listener
    uint16_t udpPort_ = 0;
    uint16_t tcpPort_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> dropped_{0};
    std::thread thread_;
};

} // namespace tbxrudp
