// A loopback client of a simulated device that reads the device's answers as whole packets,
// cut by the protocol's own packet cutter (its next-packet and release calls).
#pragma once

#include "loopback_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tbxharness {

template <auto Cut, auto Release> struct CutterClient {
    int fd = -1;
    std::vector<unsigned char> buf; // bytes received and not yet cut

    // Connected to 127.0.0.1:port (fd -1 when that failed), a read waiting 30 s at the most.
    explicit CutterClient(uint16_t port) {
        fd = tbxtest::DialLoopback(port);
        if (fd >= 0) {
            timeval tv{30, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    ~CutterClient() {
        if (fd >= 0) {
            close(fd);
        }
    }
    CutterClient(const CutterClient&) = delete;
    CutterClient& operator=(const CutterClient&) = delete;

    // A packet a generator made (its length, which may be 0 or less for a failure).
    bool Send(const unsigned char* p, int n) { return send(fd, p, static_cast<size_t>(n), 0) == n; }
    bool Send(const void* p, size_t n) { return send(fd, p, n, 0) == static_cast<ssize_t>(n); }
    // Generates a request, sends it and frees it.
    bool SendPacket(const std::function<int(unsigned char**, int*)>& in_gen) {
        unsigned char* p = nullptr;
        int n = 0;
        const bool sent = in_gen(&p, &n) == 1 && Send(static_cast<const void*>(p), static_cast<size_t>(n));
        free(p);
        return sent;
    }
    // Reads until the cutter yields one packet; empty when the connection ends or the read
    // times out first.
    std::vector<unsigned char> Next() {
        unsigned char* pkt = nullptr;
        int cap = 0;
        int pktLen = 0;
        std::vector<unsigned char> out;
        for (;;) {
            int len = static_cast<int>(buf.size());
            const int ok = Cut(buf.data(), &len, &pkt, &cap, &pktLen);
            buf.resize(static_cast<size_t>(len));
            if (ok == 1) {
                out.assign(pkt, pkt + pktLen);
                break;
            }
            unsigned char tmp[1024];
            const ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) {
                break;
            }
            buf.insert(buf.end(), tmp, tmp + n);
        }
        Release(pkt);
        return out;
    }
};

} // namespace tbxharness
