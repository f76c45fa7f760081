// User-space impairment proxy on loopback, for tests and benchmarks over real sockets
// (the kernel's own traffic shaping is not available everywhere).
//
// Datagram mode: clients send to UdpPort() on 127.0.0.1; each datagram is forwarded to the
// target port from a socket of the proxy, and the target's answers go back to the client
// that spoke last. Works without privileges.
//
// Packet mode (for comparing protocols on equal terms): a TUN device "tbxtun0" with
// 10.77.0.1/24 carries every IPv4 packet to the fake server address 10.77.0.2 (and its
// answers to the fake client address 10.77.0.3) through the proxy, which writes it back
// with the addresses turned round: a client on 10.77.0.1 talking to 10.77.0.2:port reaches
// a server on 10.77.0.1:port, which sees the client as 10.77.0.3. TCP and UDP both pass.
// Making the device needs root and is only done inside a private network namespace (one
// whose only interface is lo).
//
// In both modes every datagram or packet is lost, duplicated, delayed and held back
// (reordered) by the seeded impairment of its direction; with a rate, it first waits its turn
// in that direction's bounded bottleneck queue (QueueDropped() counts the tail drops, which
// Dropped() includes). The proxy runs its own thread;
// everything it shares with the caller is atomic.
#pragma once

#include "rudp_harness.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace tbxrudp {

class ImpairProxy {
  public:
    // Datagram mode. up: client to target, down: target to client.
    ImpairProxy(uint16_t udpTarget, const Impairment& up, const Impairment& down, uint64_t seed);
    // Packet mode; Ok() is false where the device cannot be made.
    struct PacketMode {};
    ImpairProxy(PacketMode, const Impairment& up, const Impairment& down, uint64_t seed);
    static constexpr uint32_t kTunLocalIp = 0x0A4D0001;  // 10.77.0.1, host order
    static constexpr uint32_t kTunServerIp = 0x0A4D0002; // what clients dial
    static constexpr uint32_t kTunClientIp = 0x0A4D0003; // how servers see clients

    ~ImpairProxy();
    ImpairProxy(const ImpairProxy&) = delete;
    ImpairProxy& operator=(const ImpairProxy&) = delete;

    bool Ok() const { return ok_; }
    uint16_t UdpPort() const { return udpPort_; }
    uint64_t Forwarded() const { return forwarded_.load(); }
    uint64_t Dropped() const { return dropped_.load(); }
    uint64_t QueueDropped() const { return queueDropped_.load(); }
    void Stop();

  private:
    void Run();

    Impairment up_;
    Impairment down_;
    uint64_t seed_;
    uint16_t udpTarget_ = 0;
    int clientFd_ = -1; // datagram mode: faces the clients
    int targetFd_ = -1; // datagram mode: faces the target
    int tunFd_ = -1;    // packet mode
    uint16_t udpPort_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> queueDropped_{0};
    std::thread thread_;
};

} // namespace tbxrudp
