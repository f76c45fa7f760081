// Shared pieces of the socket server tests: an event collector whose records are read
// straight from the byte offsets of the record layout (not through the server's own
// reader), plain POSIX peers, and a log-line capture.
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace netcomtest {

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One event record, read field by field from its offsets.
struct Event {
    int32_t event = 0;
    uint16_t transport = 0;
    uint16_t localPort = 0;
    uint32_t portId = 0;
    std::string peer;
    uint16_t peerPort = 0;
    uint16_t reserved = 0;
    uint32_t seq = 0;
    int32_t dataLen = 0;
    std::vector<uint8_t> data;
    bool wellFormed = false;

    // Event 4 body.
    int32_t ConnectResult() const { return data.size() >= 4 ? static_cast<int32_t>(Le32(data.data())) : -1; }
    std::string ConnectText() const {
        if (data.size() < 260) {
            return "<short>";
        }
        const char* t = reinterpret_cast<const char*>(data.data() + 4);
        return std::string(t, strnlen(t, 256));
    }
};

inline Event ParseEvent(const uint8_t* p, int len) {
    Event e;
    if (len < 64) {
        return e;
    }
    e.event = static_cast<int32_t>(Le32(p));
    e.transport = Le16(p + 4);
    e.localPort = Le16(p + 6);
    e.portId = Le32(p + 8);
    const char* ip = reinterpret_cast<const char*>(p + 12);
    size_t n = strnlen(ip, 40);
    e.peer.assign(ip, n);
    e.peerPort = Le16(p + 52);
    e.reserved = Le16(p + 54);
    e.seq = Le32(p + 56);
    e.dataLen = static_cast<int32_t>(Le32(p + 60));
    e.data.assign(p + 64, p + len);
    e.wellFormed = n < 40 && e.dataLen == len - 64 && e.reserved == 0;
    return e;
}

// Collects the events of a server; an optional hook runs inside the callback.
struct Collector {
    std::mutex m;
    std::vector<Event> events;
    std::function<int(const Event&)> hook; // its result is the callback's; 1 without a hook

    static int Callback(void* user, const unsigned char* data, int len) {
        auto* self = static_cast<Collector*>(user);
        Event e = ParseEvent(data, len);
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->events.push_back(e);
        }
        return self->hook ? self->hook(e) : 1;
    }

    std::vector<Event> Of(int32_t type) {
        std::lock_guard<std::mutex> lock(m);
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.event == type) {
                out.push_back(e);
            }
        }
        return out;
    }
    size_t CountOf(int32_t type) { return Of(type).size(); }
    // Bytes of the data events of one port id, in order.
    std::vector<uint8_t> DataOf(uint32_t portId) {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint8_t> out;
        for (const Event& e : events) {
            if (e.event == 3 && e.portId == portId) {
                out.insert(out.end(), e.data.begin(), e.data.end());
            }
        }
        return out;
    }
};

// A server without thread whose events go to a collector.
struct Server {
    Collector col;
    _TBX_S_NET_SELECT_MCSERVER_DATA* p = nullptr;
    explicit Server(int udpWait = 0, TBX_C_SYS_ManualClock* clock = nullptr) {
        // The failure lines the tests provoke stay out of the console and of log files.
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        _TBX_S_SYS_CLOCK c;
        if (clock != nullptr) {
            c = clock->Clock();
        }
        p = TBX_F_NETCOM_StartNetServerByNoThread(Collector::Callback, &col, udpWait,
                                                  clock != nullptr ? &c : nullptr);
    }
    ~Server() {
        if (p != nullptr) {
            TBX_F_NETCOM_CloseNetServer(p);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Runs passes of up to 10 ms until the condition holds or in_iMs have passed.
    bool PumpUntil(const std::function<bool()>& cond, int in_iMs = 10000) {
        int64_t end = TBX_F_THREAD_MonotonicMs() + in_iMs;
        while (!cond()) {
            if (TBX_F_THREAD_MonotonicMs() > end) {
                return false;
            }
            TBX_F_NETCOM_DoNetEvent(p, 10);
        }
        return true;
    }
    void Passes(int n, int timeout = 10) {
        for (int i = 0; i < n; ++i) {
            TBX_F_NETCOM_DoNetEvent(p, timeout);
        }
    }
};

// Descriptor closed at the end of the scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    void Reset() {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
    }
    operator int() const { return fd; }
};

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A blocking TCP client connected to 127.0.0.1:port (rcvbuf > 0 sets SO_RCVBUF first).
inline Fd TcpClient(uint16_t port, int rcvbuf = 0) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (rcvbuf > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    }
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        return Fd();
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// A listening TCP socket on a free loopback port.
inline Fd TcpListener(uint16_t* port) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 16) != 0) {
        return Fd();
    }
    *port = LocalPort(fd);
    return fd;
}

inline Fd UdpSocket(uint16_t* port) {
    Fd fd(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        return Fd();
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    *port = LocalPort(fd);
    return fd;
}

inline bool SendAll(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        ssize_t r = send(fd, p, len, MSG_NOSIGNAL);
        if (r <= 0) {
            return false;
        }
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

// Reads exactly n bytes (blocking, with the socket's receive timeout).
inline std::vector<uint8_t> RecvExactly(int fd, size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) {
            out.resize(got);
            return out;
        }
        got += static_cast<size_t>(r);
    }
    return out;
}

inline bool SendUdp(int fd, uint16_t port, const void* data, size_t len) {
    sockaddr_in a = Loopback(port);
    return sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == static_cast<ssize_t>(len);
}

inline std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u ^ seed;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

// Collects the log lines written while it lives.
class LogCapture {
  public:
    LogCapture() {
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetIfWriteLogToFile(0);
        TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 5000);
        TBX_F_LOG_SR_SetRecvLogQueue(queue_);
    }
    ~LogCapture() {
        TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Number of lines containing the text so far.
    int Count(const std::string& text) {
        Drain();
        int n = 0;
        for (const std::string& l : lines_) {
            if (l.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    bool Saw(const std::string& text) { return Count(text) > 0; }

  private:
    void Drain() {
        unsigned char rec[TBX_D_LOG_RECORD_SIZE];
        int len = sizeof rec;
        while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
            lines_.emplace_back(reinterpret_cast<const char*>(rec + 24));
            len = sizeof rec;
        }
    }
    void* queue_ = nullptr;
    std::vector<std::string> lines_;
};

} // namespace netcomtest
