// Plain loopback TCP sockets for tests that play a local client: a port nobody listens on
// right now, and a connection to a loopback port. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace tbxtest {

// A loopback TCP port nobody listens on right now (bound, then closed); 0 on failure.
inline uint16_t FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

// A port free for TCP and UDP right now, below the range the kernel hands out for port 0 and
// outgoing connections (ip_local_port_range): a peer that is ended and started again on it
// finds it still free, whatever other tests connect meanwhile. 0 when none is found.
inline uint16_t PortOutsideEphemeralRange() {
    unsigned low = 32768;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        unsigned lo = 0;
        unsigned hi = 0;
        if (fscanf(f, "%u %u", &lo, &hi) == 2 && lo > 11000) {
            low = lo;
        }
        fclose(f);
    }
    const auto bindable = [](int type, uint16_t port) {
        int fd = socket(AF_INET, type, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    };
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<unsigned> range(10000, low - 1);
    for (int i = 0; i < 200; ++i) {
        const auto port = static_cast<uint16_t>(range(pick));
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) {
            return port;
        }
    }
    return 0;
}

// A connected socket to 127.0.0.1:port, or -1.
inline int DialLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace tbxtest
