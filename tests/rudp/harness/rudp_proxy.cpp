#include "rudp_proxy.h"

#include "TBX_SYS_Thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <queue>
#include <random>
#include <vector>

namespace tbxrudp {

namespace {

constexpr size_t kTcpBacklogLimit = 8u << 20; // bytes held per direction before reading pauses

int BindLoopback(int type, uint16_t* port) {
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (type == SOCK_DGRAM) {
        int big = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LoopbackIp());
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LoopbackIp());
    a.sin_port = htons(port);
    return a;
}

struct Item {
    int64_t due;
    uint64_t order;
    int dir; // 0 to the target, 1 to the client
    std::vector<uint8_t> bytes;
    bool operator>(const Item& o) const { return due != o.due ? due > o.due : order > o.order; }
};

struct Chunk {
    int64_t due;
    std::vector<uint8_t> bytes;
    size_t off = 0;
};

struct Pipe {
    std::deque<Chunk> chunks;
    size_t held = 0;
    bool eof = false;  // the source closed
    bool shut = false; // the destination was told
};

struct Relay {
    int a = -1; // client side
    int b = -1; // target side
    Pipe ab;
    Pipe ba;
    bool dead = false;
};

} // namespace

ImpairProxy::ImpairProxy(uint16_t udpTarget, const Impairment& up, const Impairment& down, uint64_t seed,
                         uint16_t tcpTarget)
    : up_(up), down_(down), seed_(seed), udpTarget_(udpTarget), tcpTarget_(tcpTarget) {
    uint16_t unused = 0;
    clientFd_ = BindLoopback(SOCK_DGRAM, &udpPort_);
    targetFd_ = BindLoopback(SOCK_DGRAM, &unused);
    if (clientFd_ < 0 || targetFd_ < 0) {
        return;
    }
    if (tcpTarget_ != 0) {
        listenFd_ = BindLoopback(SOCK_STREAM, &tcpPort_);
        if (listenFd_ < 0 || listen(listenFd_, 8) != 0) {
            return;
        }
    }
    ok_ = true;
    thread_ = std::thread([this] { Run(); });
}

ImpairProxy::~ImpairProxy() {
    Stop();
    for (int fd : {clientFd_, targetFd_, listenFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ImpairProxy::Stop() {
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ImpairProxy::Run() {
    std::mt19937_64 rng(seed_);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> items;
    uint64_t order = 0;
    sockaddr_in client{};
    bool haveClient = false;
    std::vector<std::unique_ptr<Relay>> relays;
    std::vector<uint8_t> buf(70000);

    auto impair = [&](int dir, const uint8_t* data, size_t len, int64_t now) {
        const Impairment& imp = dir == 0 ? up_ : down_;
        if ((imp.iMtu > 0 && len > static_cast<size_t>(imp.iMtu)) || u(rng) < imp.dLoss) {
            dropped_++;
            return;
        }
        const int copies = u(rng) < imp.dDuplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            Item it;
            it.due = now + imp.iDelayMs;
            if (imp.dReorder > 0 && u(rng) < imp.dReorder) {
                it.due +=
                    1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(std::max(1, imp.iReorderMs)));
            }
            it.order = order++;
            it.dir = dir;
            it.bytes.assign(data, data + len);
            items.push(std::move(it));
        }
    };

    auto readPipe = [&](int from, Pipe& p, int delayMs, int64_t now) {
        while (p.held < kTcpBacklogLimit && !p.eof) {
            ssize_t n = read(from, buf.data(), 65536);
            if (n > 0) {
                Chunk c;
                c.due = now + delayMs;
                c.bytes.assign(buf.data(), buf.data() + n);
                p.held += static_cast<size_t>(n);
                p.chunks.push_back(std::move(c));
                continue;
            }
            if (n == 0) {
                p.eof = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            break;
        }
        return true;
    };

    auto writePipe = [&](int to, Pipe& p, int64_t now) {
        while (!p.chunks.empty() && p.chunks.front().due <= now) {
            Chunk& c = p.chunks.front();
            ssize_t n = write(to, c.bytes.data() + c.off, c.bytes.size() - c.off);
            if (n < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            }
            c.off += static_cast<size_t>(n);
            p.held -= static_cast<size_t>(n);
            if (c.off < c.bytes.size()) {
                return true;
            }
            p.chunks.pop_front();
        }
        if (p.eof && p.chunks.empty() && !p.shut) {
            shutdown(to, SHUT_WR);
            p.shut = true;
        }
        return true;
    };

    while (!stop_.load()) {
        int64_t now = TBX_F_THREAD_MonotonicMs();
        int64_t wait = 5;
        if (!items.empty()) {
            wait = std::clamp<int64_t>(items.top().due - now, 0, wait);
        }
        std::vector<pollfd> fds;
        fds.push_back({clientFd_, POLLIN, 0});
        fds.push_back({targetFd_, POLLIN, 0});
        if (listenFd_ >= 0) {
            fds.push_back({listenFd_, POLLIN, 0});
        }
        for (auto& r : relays) {
            short ea = (r->ab.held < kTcpBacklogLimit && !r->ab.eof) ? POLLIN : 0;
            short eb = (r->ba.held < kTcpBacklogLimit && !r->ba.eof) ? POLLIN : 0;
            if (!r->ba.chunks.empty() && r->ba.chunks.front().due <= now) {
                ea |= POLLOUT;
            }
            if (!r->ab.chunks.empty() && r->ab.chunks.front().due <= now) {
                eb |= POLLOUT;
            }
            fds.push_back({r->a, ea, 0});
            fds.push_back({r->b, eb, 0});
            if (!r->ab.chunks.empty() || !r->ba.chunks.empty()) {
                wait = std::min<int64_t>(wait, 1);
            }
        }
        poll(fds.data(), fds.size(), static_cast<int>(wait));
        now = TBX_F_THREAD_MonotonicMs();

        // UDP from clients and from the target.
        while (true) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n =
                recvfrom(clientFd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) {
                break;
            }
            client = from;
            haveClient = true;
            impair(0, buf.data(), static_cast<size_t>(n), now);
        }
        while (true) {
            ssize_t n = recv(targetFd_, buf.data(), buf.size(), 0);
            if (n < 0) {
                break;
            }
            impair(1, buf.data(), static_cast<size_t>(n), now);
        }
        while (!items.empty() && items.top().due <= now) {
            const Item& it = items.top();
            if (it.dir == 0) {
                sockaddr_in to = Loopback(udpTarget_);
                sendto(targetFd_, it.bytes.data(), it.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
                forwarded_++;
            } else if (haveClient) {
                sendto(clientFd_, it.bytes.data(), it.bytes.size(), 0, reinterpret_cast<sockaddr*>(&client),
                       sizeof client);
                forwarded_++;
            }
            items.pop();
        }

        // TCP relays.
        if (listenFd_ >= 0) {
            while (true) {
                int a = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (a < 0) {
                    break;
                }
                int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in to = Loopback(tcpTarget_);
                if (b < 0 || connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                    close(a);
                    if (b >= 0) {
                        close(b);
                    }
                    continue;
                }
                fcntl(b, F_SETFL, fcntl(b, F_GETFL) | O_NONBLOCK);
                int one = 1;
                setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto r = std::make_unique<Relay>();
                r->a = a;
                r->b = b;
                relays.push_back(std::move(r));
            }
        }
        for (auto& r : relays) {
            bool ok = readPipe(r->a, r->ab, up_.iDelayMs, now) &&
                      readPipe(r->b, r->ba, down_.iDelayMs, now) && writePipe(r->b, r->ab, now) &&
                      writePipe(r->a, r->ba, now);
            if (!ok || (r->ab.shut && r->ba.shut)) {
                r->dead = true;
            }
        }
        for (auto it = relays.begin(); it != relays.end();) {
            if ((*it)->dead) {
                close((*it)->a);
                close((*it)->b);
                it = relays.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& r : relays) {
        close(r->a);
        close(r->b);
    }
}

} // namespace tbxrudp
